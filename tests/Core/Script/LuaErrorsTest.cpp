/*
 * Runs Lua text in the fixture's state and checks which words each failure, print and returned
 * value leaves, and where they end up: in the run's message, in a session's records or in the log.
 * Most tests call Open(), change the script side (errHandler, Callbacks, tostring) through Run(),
 * and then look at what the C++ calls give. Run() fails the test when its script gives an error,
 * so scripts meant to fail go through RunForMcp, RunError or a callback. The state is closed after
 * each test, so replaced globals do not reach the next one.
 */
#include "Core/Script/LuaState.h"

#include "Core/Script/LuaStateFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using ke::LuaResult;
using ke::test::LuaStateFixture;

using LuaErrorsTest = LuaStateFixture;

// The message carries both directions: the call reads code and fills results, errors and prints in
// the same object.
ke::RunLuaMessage RunForMcp(ke::LuaState& lua, const std::string& code)
{
    ke::RunLuaMessage message;
    message.code = code;
    lua.RunLuaForMcp(message);
    return message;
}

TEST_F(LuaErrorsTest, McpRunGivesTheTextOfEveryReturnedValue)
{
    Open();
    // print puts a tab between its arguments and makes one entry. The trailing nil counts as a
    // returned value, so three results come back, not two.
    const ke::RunLuaMessage run = RunForMcp(lua, "print('hello', 2) return 1, 'text', nil");
    EXPECT_THAT(run.results, ElementsAre("1", "text", "nil"));
    EXPECT_THAT(run.errors, IsEmpty());
    EXPECT_THAT(run.prints, ElementsAre("hello\t2"));
}

TEST_F(LuaErrorsTest, McpRunShowsTablesThroughTheHandlersValueToString)
{
    Open();
    EXPECT_THAT(RunForMcp(lua, "return {answer = 42}").results, ElementsAre("{answer = 42}"));
    // With the handler's function gone, a table shows as "table: " and an address that differs
    // from run to run, so only the start is compared.
    Run("errHandler.valueToString = nil");
    EXPECT_THAT(RunForMcp(lua, "return {answer = 42}").results.at(0), StartsWith("table: "));
}

TEST_F(LuaErrorsTest, McpRunFailuresComeBackAsErrors)
{
    Open();
    const ke::RunLuaMessage syntax = RunForMcp(lua, "return = 1");
    EXPECT_THAT(syntax.results, IsEmpty());
    // Must hold before errors[0] is read below; an ASSERT leaves the test here instead of indexing
    // an empty list.
    ASSERT_EQ(syntax.errors.size(), 1u);
    EXPECT_THAT(syntax.errors[0], StartsWith("[mcp:run_lua]:1:"));

    // A failing run drops its results but keeps what it printed before the error. A raised error
    // also brings a traceback after the message.
    const ke::RunLuaMessage raised = RunForMcp(lua, "print('before') error('boom')");
    EXPECT_THAT(raised.results, IsEmpty());
    ASSERT_EQ(raised.errors.size(), 1u);
    EXPECT_THAT(raised.errors[0], StartsWith("[mcp:run_lua]:1: boom\nstack traceback:"));
    EXPECT_THAT(raised.prints, ElementsAre("before"));

    // The escape byte and "Lua" open a precompiled chunk. The length of 5 counts the escape, three
    // letters and the last byte; the run takes source text only.
    const ke::RunLuaMessage binary = RunForMcp(lua, std::string("\x1bLua\x54", 5));
    EXPECT_THAT(binary.errors.at(0), HasSubstr("attempt to load a binary chunk"));

    EXPECT_THAT(RunForMcp(lua, "").errors, ElementsAre("Error: no lua code given to run"));
    lua.CloseLua();
    EXPECT_THAT(RunForMcp(lua, "return 1").errors,
                ElementsAre("Error: no lua state, probably in loading state now, try again later"));
}

TEST_F(LuaErrorsTest, SessionsKeepTheirErrorsAndPrintsApart)
{
    Open();
    // The update callback fails in session zero first; the run then calls the same function
    // itself. The second failure has to land in the run's message, end it before return 1, and
    // leave session zero's count at one.
    Run("print('in session zero') Callbacks.update = function() error('zero failed') end");
    lua.CallbackUpdate(0.1);

    const ke::RunLuaMessage run =
        RunForMcp(lua, "print('in the run') Callbacks.update() return 1");
    EXPECT_THAT(run.prints, ElementsAre("in the run"));
    EXPECT_THAT(run.errors, ElementsAre(HasSubstr("zero failed")));
    EXPECT_THAT(run.results, IsEmpty());

    EXPECT_THAT(lua.GetPrintsBySessionId(0), ElementsAre("in session zero"));
    ASSERT_EQ(lua.GetErrorsBySessionId(0).size(), 1u);
    lua.ClearSession(0);
    EXPECT_THAT(lua.GetErrorsBySessionId(0), IsEmpty());
}

TEST_F(LuaErrorsTest, HandlerWithoutGettersFallsBackToItsRecords)
{
    Open();
    // Without the getters the records are read directly. A count of 3 adds " (3)", while 1 and the
    // not-a-number 0/0 add nothing. An empty or absent place gives no "place: " prefix, the stack
    // trace, infoStr and values each start a new line, and the entry that is no table is skipped.
    Run(R"(errHandler.getErrorsBySessionId = nil
        errHandler.getPrintsBySessionId = nil
        errHandler.errors = {
            {place = "world.lua:3", message = "bad value", count = 3, stackTrace = "stack traceback:\n\tworld.lua:3"},
            {message = "once", count = 1, infoStr = "info", values = "x = 1"},
            {place = "", message = "no place", count = 0/0},
            "not a record",
        }
        errHandler.prints = "printed")");
    EXPECT_THAT(lua.GetErrorsBySessionId(0),
                ElementsAre("world.lua:3: bad value (3)\nstack traceback:\n\tworld.lua:3", "once\ninfo\nx = 1",
                            "no place"));
    // prints is a plain string here instead of a list, and counts as one entry; when it is empty,
    // it gives no entry at all.
    EXPECT_THAT(lua.GetPrintsBySessionId(0), ElementsAre("printed"));
    Run("errHandler.prints = ''");
    EXPECT_THAT(lua.GetPrintsBySessionId(0), IsEmpty());
}

TEST_F(LuaErrorsTest, SessionOperationsNeedTheHandlerTable)
{
    // No state is open yet, so the call has to refuse and log. After Open() the missing handler
    // table gives a different log text.
    EXPECT_FALSE(lua.SetSessionId(1));
    EXPECT_TRUE(Logged("Lua error handler set session ID called but Lua state is not initialized!"));
    Open();
    Run("errHandler = nil");
    EXPECT_FALSE(lua.SetSessionId(1));
    EXPECT_TRUE(Logged("Lua error handler table not found!"));
    EXPECT_THAT(lua.GetErrorsBySessionId(0), IsEmpty());
    // There is no result to check; the call only has to return without a handler table.
    lua.ClearSession(0);
    // A run goes on without the handler; its failure text is the run's own.
    const ke::RunLuaMessage run = RunForMcp(lua, "error('alone')");
    EXPECT_THAT(run.errors, ElementsAre(HasSubstr("alone")));
}

TEST_F(LuaErrorsTest, LuaToStringFollowsWhatTostringGives)
{
    Open();
    auto text = [&](const std::string& code) { return lua.LuaToString(Run(code).values.at(0)); };
    EXPECT_EQ(text("return 1.5"), "1.5");
    EXPECT_EQ(text("return true"), "true");
    EXPECT_EQ(text("return setmetatable({}, {__tostring = function() return 'custom' end})"), "custom");
    // An error raised inside __tostring does not leave LuaToString; its message becomes the text.
    EXPECT_THAT(text("return setmetatable({}, {__tostring = function() error('no text') end})"),
                HasSubstr("no text"));

    // The global tostring is looked up anew for each conversion, so these replacements take effect
    // at once and have to come last. A returned number is written with six decimals, 2.5 as
    // "2.500000", whereas 1.5 above was already a string from the real tostring.
    Run("tostring = function(v) return 2.5 end");
    EXPECT_EQ(text("return 1"), "2.500000");
    Run("tostring = function(v) return nil end");
    EXPECT_EQ(text("return 1"), "nil");
    // 5 is the type number of a table, LUA_TTABLE.
    Run("tostring = function(v) return {} end");
    EXPECT_EQ(text("return 1"), "Lua tostring returned unexpected type: 5");
    Run("tostring = nil");
    EXPECT_EQ(text("return 1"), "Lua tostring function not found or returned unexpected type");
}

TEST_F(LuaErrorsTest, LogJoinsTheTextFormsAndReturnsThem)
{
    Open();
    // A nil argument comes back as the string "nil"; a real nil would make the concatenation
    // raise.
    EXPECT_EQ(Eval<std::string>("local a, b, c = Log(1, nil, 'x') return a .. '|' .. b .. '|' .. c"), "1|nil|x");
    EXPECT_EQ(Eval<int>("return select('#', Log(1, nil, {}))"), 3);
    // The log line joins the texts with nothing between them, unlike print with its tabs.
    EXPECT_TRUE(Logged("1niltable: "));
    EXPECT_TRUE(Logged("1nilx"));
    Run("LogErr('bad ', 2)");
    EXPECT_TRUE(Logged("bad 2"));
    EXPECT_THAT(RunError("Log(setmetatable({}, {__tostring = function() error('cannot show') end}))"),
                HasSubstr("cannot show"));
}

TEST_F(LuaErrorsTest, ScriptTextsCannotForgeLogRecords)
{
    Open();
    // The doubled backslashes reach Lua as escapes, so the string holds a real newline, carriage
    // return and escape byte. In the log a tab follows the newline, so no text from a script
    // starts a line, and the other two show as visible codes.
    Run("Log('a\\n[2027-01-03 07:00:00.000] [studio] [error] forged\\r\\27[2J')");
    EXPECT_TRUE(Logged("a\n\t[2027-01-03 07:00:00.000] [studio] [error] forged\\r\\x1b[2J"));
    // A line that already begins with a tab gets no second one.
    lua.OnAnyError("x.lua:1: boom\nstack traceback:\n\t[C]: in ?");
    EXPECT_TRUE(Logged("x.lua:1: boom\n\tstack traceback:\n\t[C]: in ?"));

    // A huge text is cut before a character, and says how much is left out.
    const auto shown = [&](const std::string& tail) {
        for (const std::string& line : LoggedLines())
            if (line.find(tail) != std::string::npos)
                return line.size();
        return size_t{0};
    };
    // 65535 + 3 + 1000 = 66538: the script gets its text back whole, only the log is cut.
    EXPECT_EQ(Eval<int>("return #Log(string.rep('x', 65535) .. '\\u{20AC}' .. string.rep('y', 1000))"), 66538);
    // A cut at 65536 bytes would split the three-byte character that starts after byte 65535. It
    // moves back before that character, which leaves out 3 + 1000 = 1003 bytes.
    EXPECT_GT(shown("x ... (1003 more bytes)"), 65535u);
    EXPECT_LT(shown("x ... (1003 more bytes)"), 65700u);
    // One-byte characters are cut exactly at the limit: 200000 - 65536 = 134464.
    lua.OnAnyError(std::string(200000, 'e'));
    EXPECT_GT(shown("e ... (134464 more bytes)"), 0u);
    // Bytes that are no UTF-8 are cut at the limit, not walked back over.
    lua.OnAnyError(std::string(70000, '\x80'));
    // 70000 - 65536 = 4464 bytes are left out, and each kept byte is written as the four
    // characters \x80, hence the factor 4.
    EXPECT_GT(shown("\\x80 ... (4464 more bytes)"), 4u * 65536u);
}

TEST_F(LuaErrorsTest, OnLuaErrorReportsOrLogsThatItCouldNot)
{
    Open();
    Run("OnLuaError('message', 'traceback')");
    EXPECT_TRUE(Logged("Lua reported: 'message\n\ttraceback'"));
    EXPECT_TRUE(Logged("Failed to report Lua error: message\n\ttraceback"));
    // Arguments are checked strictly: the number 1 is not turned into a string.
    EXPECT_THAT(RunError("OnLuaError(1)"), HasSubstr("OnLuaError: stack index 1, expected string"));
}

TEST_F(LuaErrorsTest, ReportErrorPrefersTheScriptsHook)
{
    Open();
    // While the hook exists it receives the text and the code 0, and the session records nothing.
    Run("reported = {} Callbacks.error = function(text, code) reported[#reported + 1] = text .. '/' .. code end");
    lua.ReportError("first");
    EXPECT_EQ(Eval<std::string>("return reported[1]"), "first/0");
    EXPECT_FALSE(SessionHasError(0, "first"));

    Run("Callbacks.error = nil");
    lua.ReportError("second");
    EXPECT_TRUE(SessionHasError(0, "second"));

    // With neither hook nor generateError the session gets no record, but ReportAndLogError still
    // writes to the log.
    Run("generateError = nil");
    lua.ReportAndLogError("third");
    EXPECT_FALSE(SessionHasError(0, "third"));
    EXPECT_TRUE(Logged("third"));
}

TEST_F(LuaErrorsTest, SafeCallerRecordsTheErrorAndReturnsTheResults)
{
    Open();
    const ke::lua::Function add = Run("return function(a, b) return a + b end").values.at(0).As<ke::lua::Function>();
    const LuaResult sum = lua.GetSafeCaller().Call(add, 2, 3);
    ASSERT_TRUE(sum);
    EXPECT_EQ(sum.values.at(0).As<int>(), 5);

    // A failed call still tests as true and merely has no values. A caller has to look at values,
    // since the error itself goes to the session and the log.
    const LuaResult failed = lua.GetSafeCaller().Call(add, 2, ke::lua::Nil{});
    EXPECT_TRUE(failed);
    EXPECT_THAT(failed.values, IsEmpty());
    EXPECT_TRUE(SessionHasError(0, "attempt to perform arithmetic on a nil value"));
    EXPECT_TRUE(Logged("attempt to perform arithmetic on a nil value"));
}
} // namespace
