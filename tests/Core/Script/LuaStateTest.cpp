/*
 * Drives a Lua state from opening to closing and checks it from both sides: through scripts given
 * to Run, Eval and RunError, and through the C++ calls made on lua. After Open, script paths
 * resolve in the project folder; after OpenSystemMode, or OpenLua with InitLua, the system scripts
 * and dofile can still be reached. Script errors are looked for in the error list of session 0,
 * the program's own messages in the log. The time tests also write the process-wide frame clock,
 * so they hold a guard that puts it back.
 */
#include "Core/Script/LuaState.h"

#include "Core/Asset/Asset.h"
#include "Core/File/FileSystem.h"
#include "Core/Math/Random.h"
#include "Core/Time/FrameBudget.h"
#include "Core/Script/LuaStateFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using ::testing::HasSubstr;
using ke::LuaResult;
using ke::test::LuaStateFixture;

// A bound class to stand for the program's value types.
struct Probe
{
    int value = 0;
};

// Both callers bind between OpenLua, which creates the state, and InitLua. The ketypestr entry
// holds the same name that type() gives for a Probe value in scripts.
void BindProbe(ke::LuaState& lua)
{
    auto type = lua.state->NewUsertype<Probe>("Probe");
    type.Constructors([] { return Probe{}; });
    type.Set("ketypestr", std::string("Probe"));
    type.Property("value", &Probe::value);
}

// Keeps the process-wide frame clock as it was.
class FrameBudgetGuard
{
public:
    // Get hands out a reference to the shared clock, and the member takes a copy of it. The
    // destructor assigns that copy back, also when an ASSERT leaves the test early.
    FrameBudgetGuard() : m_saved(ke::FrameBudget::Get()) {}
    ~FrameBudgetGuard() { ke::FrameBudget::Get() = m_saved; }

private:
    ke::FrameBudget m_saved;
};

using LuaStateLifeTest = LuaStateFixture;

TEST_F(LuaStateLifeTest, OpeningAnOpenStateIsRefusedAndChangesNothing)
{
    Open();
    Run("marker = 7");
    // The second OpenLua must fail before it touches the running state. The global set above would
    // be nil if the state had been made anew.
    EXPECT_FALSE(lua.OpenLua(ProjectRoot(), SystemRoot()));
    EXPECT_TRUE(Logged("Init Lua Error, Lua state already initialized!"));
    EXPECT_EQ(Eval<int>("return marker"), 7);
}

TEST_F(LuaStateLifeTest, SandboxLeavesNoFileProcessOrDebugAccess)
{
    OpenSystemMode();
    // dofile is still there in system mode, since system scripts load one another with it. The
    // names below are gone even now.
    EXPECT_EQ(Eval<std::string>("return type(dofile)"), "function");
    for (const char* name : {"require", "io", "os", "package", "utf8"})
        EXPECT_EQ(Eval<std::string>(std::string("return type(") + name + ")"), "nil") << name;
    // Only the traceback of the debug library, for the error handler.
    EXPECT_EQ(Eval<std::string>("local n = {} for k in pairs(debug) do n[#n + 1] = k end return table.concat(n, ',')"),
              "traceback");

    // This has to come before ExitSystemScriptMode: ke/bootstrap.lua lies under the system root,
    // and the same path is not found once the project root is active.
    ASSERT_TRUE(lua.DoFile("ke/bootstrap.lua"));
    lua.ExitSystemScriptMode();
    for (const char* name : {"dofile", "require", "loadfile"})
        EXPECT_EQ(Eval<std::string>(std::string("return type(") + name + ")"), "nil") << name;
}

TEST_F(LuaStateLifeTest, ExitingSystemModeRemovesLoadersDespiteAHostileGlobalsMetatable)
{
    OpenSystemMode();
    // Lua calls __newindex when a key that is absent is assigned, even if the value is nil.
    // Clearing a global that is already gone would therefore raise here, so the removal has to
    // work without this metatable.
    Run("setmetatable(_G, {__newindex = function() error('no writes') end})");
    lua.ExitSystemScriptMode();
    // rawget reads the table itself, so the answer does not depend on the metatable set above.
    EXPECT_EQ(Eval<std::string>("return type(rawget(_G, 'dofile')) .. type(rawget(_G, 'loadfile'))"), "nilnil");
}

TEST_F(LuaStateLifeTest, EveryLoaderRefusesBinaryChunks)
{
    OpenSystemMode();
    // string.dump gives the precompiled form of a function. Its bytes go through a std::string
    // into a file, so the loaders that take a path can be tried with the same kind of chunk as
    // load.
    const std::string binary = Eval<std::string>("return string.dump(function() return 42 end)");
    WriteScript("binary.lua", binary);
    const std::string binaryPath = ProjectRoot().generic_string() + "/binary.lua";

    // The global load, even when the script asks for binary chunks.
    EXPECT_EQ(Eval<std::string>("local f, e = load(string.dump(function() end), 'x', 'b') return e"),
              "attempt to load a binary chunk (mode is 't')");
    // load returns nil and a message when it refuses a chunk; select(2, ...) keeps the message.
    EXPECT_EQ(Eval<std::string>("return select(2, load(string.dump(function() end)))"),
              "attempt to load a binary chunk (mode is 't')");
    // Text loads as before, with or without the other arguments.
    EXPECT_EQ(Eval<int>("return load('return 3')()"), 3);
    // Mode 'b' does not shut out text here: the mode asked for is replaced by 't'. The fourth
    // argument still becomes the chunk's globals, so x is 5.
    EXPECT_EQ(Eval<int>("return load('return x', 'x', 'b', {x = 5})()"), 5);
    // An environment passed as nil differs from one left out. The chunk gets nil as its _ENV, and
    // reading the global x fails on that upvalue, so the loader must pass on the number of
    // arguments it was given.
    EXPECT_THAT(RunError("load('return x', 'x', 't', nil)()"), HasSubstr("upvalue '_ENV'"));
    // loadfile while it exists.
    EXPECT_THAT(Eval<std::string>("local f, e = loadfile('" + binaryPath + "', 'b') return e"),
                HasSubstr("attempt to load a binary chunk"));
    // The program's own file and asset loaders.
    auto asset = ke::Assets::GetAssetByPath(binaryPath);
    // The asset itself is found and loaded, binary or not; the refusal comes when its content is
    // run as a chunk.
    ASSERT_TRUE(asset);
    EXPECT_FALSE(lua.DoFile(asset.get(), "binary.lua"));
    EXPECT_TRUE(Logged("attempt to load a binary chunk"));
    ke::lua::Object out;
    EXPECT_FALSE(lua.DoFileAsset(asset.get(), out, "binary.lua"));
    // The state goes on.
    EXPECT_EQ(Eval<int>("return 1 + 1"), 2);
}

TEST_F(LuaStateLifeTest, DoFileResolvesAgainstTheActiveRootAndRefusesParentSteps)
{
    WriteScript("sub/value.lua", "return 'project'");
    // The three bytes are the UTF-8 byte order mark, which Lua would not accept as source text, so
    // it has to be skipped. The last hex escape ends at the 'r' of return, which is no hex digit.
    WriteScript("bom.lua", "\xEF\xBB\xBFreturn 'no mark'");
    Open();

    auto first = [](const LuaResult& result) { return result.values.at(0).As<std::string>(); };
    EXPECT_EQ(first(lua.DoFile("sub/value.lua")), "project");
    EXPECT_EQ(first(lua.DoFile("sub\\value.lua")), "project");
    EXPECT_EQ(first(lua.DoFile("bom.lua")), "no mark");

    struct Refused
    {
        const char* path;
        std::string logged;
    };
    // The check looks for two dots anywhere in the path, so a..b.lua is refused too, although it
    // has no parent step. Backslashes become slashes first, as the logged sub/../value.lua shows.
    // The last row is a system script, which the project root does not have.
    const std::vector<Refused> refused = {
        {"../value.lua", "Lua error, DoFile - relative paths with '..' are not allowed: ../value.lua"},
        {"a..b.lua", "Lua error, DoFile - relative paths with '..' are not allowed: a..b.lua"},
        {"sub\\..\\value.lua", "relative paths with '..' are not allowed: sub/../value.lua"},
        {"missing.lua", "Lua error, DoFile - file not found: " + ProjectRoot().generic_string() + "/missing.lua"},
        {"ke/bootstrap.lua", "Lua error, DoFile - file not found: "},
    };
    for (const Refused& entry : refused)
    {
        const LuaResult result = lua.DoFile(entry.path);
        EXPECT_FALSE(result) << entry.path;
        EXPECT_TRUE(result.values.empty());
        EXPECT_TRUE(Logged(entry.logged)) << entry.logged;
    }
    // Only logged: the scripts' error hook does not hear of them.
    EXPECT_TRUE(lua.GetErrorsBySessionId(0).empty());
}

TEST_F(LuaStateLifeTest, DoFileOfAScriptErrorReportsItWithItsSourcePosition)
{
    WriteScript("boom.lua", "local x = 1\n\nerror('boom')\n");
    Open();
    const LuaResult result = lua.DoFile("boom.lua");
    EXPECT_FALSE(result);
    // A quote and a bracket stand before the line number because Lua writes the name of a chunk
    // loaded from a string as [string "name"].
    EXPECT_THAT(result.error, HasSubstr("boom.lua\"]:3: boom"));
    EXPECT_THAT(result.error, HasSubstr("stack traceback:"));
    EXPECT_TRUE(SessionHasError(0, "boom.lua\"]:3: boom"));
    EXPECT_TRUE(Logged("boom.lua\"]:3: boom"));
}

TEST_F(LuaStateLifeTest, DofileFromLuaReturnsTheValuesAndChecksItsArgument)
{
    // Without the fixture's Open the state stays in system mode, so scripts can still call dofile.
    ASSERT_TRUE(lua.OpenLua(ProjectRoot(), SystemRoot()));
    ASSERT_TRUE(lua.InitLua());
    EXPECT_EQ(Eval<std::string>("local a, b = dofile('ke/bootstrap.lua') return type(Callbacks)"), "table");
    // The number is not turned into a string, as many of Lua's own string arguments would be.
    EXPECT_THAT(RunError("dofile(5)"), HasSubstr("dofile: stack index 1, expected string, received number"));
    // A missing file gives no values at all. A single nil would make select('#', ...) return 1.
    EXPECT_EQ(Eval<int>("return select('#', dofile('nothing/here.lua'))"), 0);
}

TEST_F(LuaStateLifeTest, TypeNamesBoundValueTypesByTheirClass)
{
    ASSERT_TRUE(lua.OpenLua(ProjectRoot(), SystemRoot()));
    BindProbe(lua);
    ASSERT_TRUE(lua.InitLua());
    // For plain userdata Lua's own type() says "userdata"; here the bound class name comes back.
    // The built-in types keep their names, and a call without an argument still raises.
    EXPECT_EQ(Eval<std::string>("return type(Probe.new())"), "Probe");
    EXPECT_EQ(Eval<std::string>("return type(Probe.new()) == Probe.ketypestr and 'same' or 'differs'"), "same");
    EXPECT_EQ(Eval<std::string>("return type({}) .. type(1) .. type(nil) .. type(print)"), "tablenumbernilfunction");
    EXPECT_THAT(RunError("return type()"), HasSubstr("value expected"));
}

TEST_F(LuaStateLifeTest, MathRandomTakesItsFormsInOrder)
{
    Open();
    // Two integers give an integer with both ends included. The float forms below leave the upper
    // end out, and one float among the two is enough to choose them, as with 1.5 and 2.
    EXPECT_TRUE(Eval<bool>("for i = 1, 200 do local v = math.random(1, 6) "
                           "if math.type(v) ~= 'integer' or v < 1 or v > 6 then return false end end return true"));
    EXPECT_TRUE(Eval<bool>("for i = 1, 200 do local v = math.random(1.0, 6.0) "
                           "if math.type(v) ~= 'float' or v < 1 or v >= 6 then return false end end return true"));
    EXPECT_TRUE(Eval<bool>("for i = 1, 200 do local v = math.random(1.5, 2) "
                           "if v < 1.5 or v >= 2 then return false end end return true"));
    // One integer n means 1 to n. With 300 draws a missing value is practically ruled out, and
    // #seen == 3 shows that none lies above 3.
    EXPECT_TRUE(Eval<bool>("local seen = {} for i = 1, 300 do seen[math.random(3)] = true end "
                           "return seen[1] and seen[2] and seen[3] and #seen == 3"));
    EXPECT_TRUE(Eval<bool>("for i = 1, 200 do local v = math.random() if v < 0 or v >= 1 then return false end end "
                           "return true"));
    // The full integer range holds 2^64 values, one more than a 64-bit count can express, so the
    // width must not be computed as max - min + 1. Zero is a form of its own, not the empty range
    // 1 to 0.
    EXPECT_EQ(Eval<std::string>("return math.type(math.random(math.mininteger, math.maxinteger)) .. "
                                "math.type(math.random(0))"),
              "integerinteger");

    // One float is refused even when it is whole, like 3.0, and the string '1' is not converted to
    // a number.
    for (const char* code : {"math.random(2.5)", "math.random(3.0)", "math.random(1, 2, 3)", "math.random('1')"})
        EXPECT_THAT(RunError(code), HasSubstr("no matching function")) << code;
    EXPECT_THAT(RunError("math.random(5, 1)"), HasSubstr("interval is empty"));
    EXPECT_THAT(RunError("math.random(-1)"), HasSubstr("interval is empty"));
    EXPECT_THAT(RunError("math.randomseed(0/0)"), HasSubstr("no integer representation"));
}

TEST_F(LuaStateLifeTest, RandomseedReseedsTheSharedEngine)
{
    Open();
    Run("math.randomseed(7)");
    std::mt19937_64 reference(7);
    // Calling the engine draws from it and moves it on, so each comparison needs a fresh seed on
    // both sides.
    EXPECT_EQ(ke::Random::GetEngine()(), reference());
    // Low 32 bits of the number, integer or float.
    Run("math.randomseed(0x100000007)");
    EXPECT_EQ(ke::Random::GetEngine()(), std::mt19937_64(7)());
    // 12.75 loses its fraction and seeds like 12, so both first draws agree.
    EXPECT_TRUE(Eval<bool>("math.randomseed(12.75) local a = math.random(1, 1000000) "
                           "math.randomseed(12) return a == math.random(1, 1000000)"));
}

using LuaStateTimeTest = LuaStateFixture;

TEST_F(LuaStateTimeTest, TimeTableShowsTheFrameBudgetAndTakesBackTheTimeScale)
{
    FrameBudgetGuard keep;
    ke::FrameBudget& clock = ke::FrameBudget::Get();
    clock = ke::FrameBudget{};
    // The first frame has no earlier one to measure from, and the table shows a step of 0.01 for
    // it, hence the 100 frames per second checked below.
    clock.BeginFrameAt(10.0);
    Open();
    EXPECT_DOUBLE_EQ(Eval<double>("return Time.realDeltaTime"), 0.01);
    EXPECT_EQ(Eval<std::string>("return math.type(Time.frame) .. math.type(Time.appFrame)"), "integerinteger");
    EXPECT_TRUE(Eval<bool>("return Time.dt == Time.deltaTime and Time.fdt == Time.fixedDeltaTime "
                           "and math.abs(Time.fps - 100) < 1e-9"));

    // Both keys ask for a scale. timeScale wins with 0.5, and timeScaleToSet is cleared, so its 3
    // cannot be applied by a later update.
    Run("Time.timeScale = 0.5 Time.timeScaleToSet = 3");
    lua.UpdateTimeTable();
    EXPECT_DOUBLE_EQ(clock.timeScale, 0.5);
    EXPECT_TRUE(Eval<bool>("return Time.timeScaleToSet == nil and Time.timeScale == 0.5"));
    clock.EndFrame();
    // The frame starts 0.05 after the last one, and the scale of 0.5 makes that 0.025. The checks
    // allow a small error because 10.05 - 10.0 is not exact in binary.
    clock.BeginFrameAt(10.05);
    lua.UpdateTimeTable();
    EXPECT_NEAR(Eval<double>("return Time.deltaTime"), 0.025, 1e-9);
    EXPECT_NEAR(Eval<double>("return Time.unscaledDeltaTime"), 0.05, 1e-9);

    Run("Time.TimeScale = 2");
    lua.ReadTimeScale();
    EXPECT_DOUBLE_EQ(clock.timeScale, 2.0);

    // Scales that would keep the fixed steps of a frame going without end.
    const struct
    {
        const char* assign;
        // The scale expected after the row. The rows share one clock and depend on their order:
        // NaN and infinity keep the value before them, 2.0 from above and later the 3.0 of the
        // previous row, while large finite values are clamped to the bound with their sign kept.
        double scale;
    } cases[] = {
        {"Time.timeScale = 0/0", 2.0},
        {"Time.timeScale = math.huge", 2.0},
        {"Time.timeScale = 1e300", ke::FrameBudget::kMaxTimeScale},
        {"Time.timeScale = -1e300", -ke::FrameBudget::kMaxTimeScale},
        {"Time.timeScale = 3", 3.0},
        {"Time.TimeScale = -math.huge", 3.0},
        {"Time.TimeScale = 1e9", ke::FrameBudget::kMaxTimeScale},
    };
    for (const auto& c : cases)
    {
        Run(c.assign);
        lua.UpdateTimeTable();
        lua.ReadTimeScale();
        EXPECT_DOUBLE_EQ(clock.timeScale, c.scale) << c.assign;
        // Takes the key away again, so that the value of one row is not read in the next.
        Run("Time.TimeScale = nil");
    }
}

TEST_F(LuaStateTimeTest, AReplacedTimeIsRemadeOrReportedAndTheProgramGoesOn)
{
    FrameBudgetGuard keep;
    ASSERT_TRUE(lua.OpenLua(ProjectRoot(), SystemRoot()));
    BindProbe(lua);
    ASSERT_TRUE(lua.InitLua());

    // A value that is neither a table nor a userdata is replaced.
    Run("Time = 42");
    lua.UpdateTimeTable();
    EXPECT_EQ(Eval<std::string>("return type(Time)"), "table");

    // One that refuses the writes is the script's error.
    Run("Time = setmetatable({}, {__newindex = function() error('Time is frozen') end})");
    // The raising write must not escape into the C++ caller; it ends up in the session's errors.
    lua.UpdateTimeTable();
    EXPECT_TRUE(SessionHasError(0, "Time is frozen"));
    // A userdata is kept, not replaced like the number above, but Probe has only the property
    // value, so the write of realDeltaTime fails.
    Run("Time = Probe.new()");
    lua.UpdateTimeTable();
    lua.ReadTimeScale();
    EXPECT_TRUE(SessionHasError(0, "Probe: no writable member named realDeltaTime"));
    Run("Time = setmetatable({}, {__index = function() error('no reading') end})");
    lua.ReadTimeScale();
    EXPECT_TRUE(SessionHasError(0, "no reading"));
    EXPECT_EQ(Eval<int>("return 3"), 3);
}

using LuaStateCallbackTest = LuaStateFixture;

TEST_F(LuaStateCallbackTest, CallbacksRunThroughTheSafeCaller)
{
    Open();
    Run("seen = {} Callbacks.update = function(dt) seen.dt = dt end "
        "Callbacks.onUniversalLink = function(url) seen.url = url end "
        "Callbacks.onClose = function() seen.closed = true end "
        "Callbacks.notAFunction = 5");
    // Only a function counts as a callback: the number 5 and the absent name both give an empty
    // result.
    EXPECT_TRUE(lua.GetCallback("update"));
    EXPECT_FALSE(lua.GetCallback("notAFunction"));
    EXPECT_FALSE(lua.GetCallback("missing"));
    lua.CallbackUpdate(0.25);
    lua.CallbackUniversalLink("kelvora://world/1");
    lua.CallbackOnClose();
    EXPECT_TRUE(Logged("LuaState::CallbackOnClose - calling the callback now"));
    EXPECT_EQ(Eval<std::string>("return seen.dt .. ' ' .. seen.url .. ' ' .. tostring(seen.closed)"),
              "0.25 kelvora://world/1 true");

    // An error inside a callback stays with the error handler.
    Run("Callbacks.update = function() error('update failed') end");
    lua.CallbackUpdate(0.1);
    lua.CallbackUpdate(0.1);
    // The second identical error does not add a new text but raises the count shown in brackets.
    EXPECT_TRUE(SessionHasError(0, "update failed (2)"));

    // Lua lets a string be indexed through its metatable, so a lookup that merely avoids errors is
    // not enough; the value has to be a table.
    Run("Callbacks = 'not a table'");
    EXPECT_FALSE(lua.GetCallback("update"));
    lua.CallbackOnClose();
    EXPECT_TRUE(Logged("LuaState::CallbackOnClose - callback not found!"));
}

TEST_F(LuaStateCallbackTest, ARaisingCallbacksTableIsTheScriptsErrorAndTheProgramGoesOn)
{
    Open();
    Run("Callbacks = setmetatable({}, {__index = function(_, key) error('no callback ' .. key) end})");
    // Here the lookup itself raises, before there is any function to call. That error has to be
    // caught as well, and it is reported under the key that was looked up.
    EXPECT_FALSE(lua.GetCallback("update"));
    lua.CallbackUpdate(0.1);
    lua.CallbackOnClose();
    lua.ReportError("plain report");
    EXPECT_TRUE(SessionHasError(0, "no callback update"));
    EXPECT_TRUE(SessionHasError(0, "no callback onClose"));
    // The report went on to the handler's generateError.
    EXPECT_TRUE(SessionHasError(0, "plain report"));
    EXPECT_EQ(Eval<int>("return 4"), 4);
}

using LuaStateFailureTest = LuaStateFixture;

TEST_F(LuaStateFailureTest, DeepRecursionFailsTheRunAndLeavesTheStateUsable)
{
    Open();
    // The + 1 keeps the call from being a tail call. A tail call would reuse its frame and loop
    // without end instead of filling the stack.
    EXPECT_THAT(RunError("local function f(n) return f(n + 1) + 1 end return f(1)"), HasSubstr("stack overflow"));
    // Here the recursion runs through the __index handler rather than a plain call. Lua may report
    // this as a C stack overflow, which the same substring matches.
    EXPECT_THAT(RunError("local t = setmetatable({}, {__index = function(t, k) return t[k] end}) return t.x"),
                HasSubstr("stack overflow"));
    Run("function Recurse() return Recurse() + 1 end Callbacks.update = Recurse");
    lua.CallbackUpdate(0.1);
    EXPECT_TRUE(SessionHasError(0, "stack overflow"));
    EXPECT_EQ(Eval<int>("return 5"), 5);
}

TEST_F(LuaStateFailureTest, GarbageCollectionRunsFinalizersAndSurvivesRaisingOnes)
{
    Open();
    // Nothing refers to the two tables after their statements, so one full collection finalizes
    // both. The __gc field is already in the metatable when it is set, which Lua requires in order
    // to mark an object for finalization.
    Run("collected = 0 "
        "setmetatable({}, {__gc = function() collected = collected + 1 end}) "
        "setmetatable({}, {__gc = function() error('finalizer failed') end})");
    lua.CollectGarbage();
    EXPECT_EQ(Eval<int>("return collected"), 1);
    lua.StepGarbageCollector();
    EXPECT_EQ(Eval<int>("return 6"), 6);
}

TEST_F(LuaStateFailureTest, ClosingReleasesEverythingAndTheStateOpensAgain)
{
    Open();
    Run("Callbacks.update = function() end");
    // This handle outlives the state it came from. Its Call has to fail below instead of reaching
    // into the closed state.
    ke::lua::Function kept = lua.GetSafeCaller();
    lua.CloseLua();
    EXPECT_FALSE(lua.IsOpen());
    EXPECT_FALSE(lua.GetCallback("update"));
    EXPECT_FALSE(lua.DoFile("ke/bootstrap.lua"));
    EXPECT_TRUE(Logged("Lua error, DoFile called but Lua state is not initialized!"));
    EXPECT_FALSE(kept.Call(1));

    Open();
    EXPECT_EQ(Eval<std::string>("return type(Callbacks.update)"), "nil");
}

TEST_F(LuaStateFailureTest, InitLuaNeedsTheHandlerAndItsSafeCaller)
{
    // A system root inside the project folder, found through its source.
    const ke::FilePath system = ProjectRoot() / "system";
    ASSERT_TRUE(ke::FileSystem::CreateDir(system));
    ASSERT_TRUE(lua.OpenLua(ProjectRoot(), system));
    EXPECT_FALSE(lua.InitLua());
    EXPECT_TRUE(Logged("Lua failed to dofile(errorHandler.lua)"));
    // An open state refuses OpenLua, so it is closed before the second attempt.
    lua.CloseLua();

    // The handler now loads and defines its table, but the table has no __callSafely, so InitLua
    // gets one step further and fails there.
    WriteScript("system/ke/errorHandler.lua", "errHandler = {}");
    ASSERT_TRUE(lua.OpenLua(ProjectRoot(), system));
    EXPECT_FALSE(lua.InitLua());
    EXPECT_TRUE(Logged("Lua __callSafely was not found."));
    // Calls through the missing safe caller fail without harm.
    EXPECT_FALSE(lua.GetSafeCaller().Call());
}
} // namespace
