// Errors and prints of scripts: the logging path, the contract with the
// Lua-side error handler ("ke/errorHandler.lua"), which records errors and
// prints in numbered sessions, the runs for the AI tools, and the globals
// "Log", "LogErr" and "OnLuaError".

#include "Core/Services/CrashRptUtils.h"
#include "Core/Script/LuaState.h"
#include "Core/Script/LuaStateInternal.h"
#include "Core/System/Log.h"
#include "Core/System/LogSetup.h"
#include "Core/System/PeerText.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>

namespace ke
{
namespace script::detail
{
// Script texts reach the log escaped and bounded: a server's scripts run on
// the client, and their lines must neither forge records nor drive a
// terminal, nor fill the in-app log lists with texts of any size.
void LogFrom(CoreMessageLevel level, const char* function, const std::string& text)
{
    // The cut comes before the escaping, so the limit counts bytes of the script's text and not
    // the characters escaping adds.
    system::detail::LogMessage(level, __FILE__, __LINE__, function,
                               EscapePeerLines(CutWithCount(text, kMaxScriptLogBytes)));
}

namespace
{
// Log(...) and LogErr(...): the tostring forms of the arguments, logged as
// one line and returned, one per argument.
int LogValues(lua_State* L, CoreMessageLevel level, const char* function)
{
    const int count = lua_gettop(L);
    // Each luaL_tolstring below leaves its string on the stack, so the loop needs one more slot
    // per argument. The check raises a Lua error when the stack cannot grow, and it stands before
    // the C++ strings are created so that this error skips no destructor.
    luaL_checkstack(L, count, "too many arguments");
    std::string line;
    std::string failure;
    try
    {
        for (int i = 1; i <= count; ++i)
        {
            size_t length = 0;
            // Honours __tostring and pushes the result. The length is passed on because a Lua
            // string may contain zero bytes.
            const char* text = luaL_tolstring(L, i, &length);
            // No separator is added: Log("a", 1, true) logs "a1true".
            line.append(text, length);
        }
        LogFrom(level, function, line);
        // The converted strings are the top count values of the stack, in argument order, which is
        // what Lua takes as the results; the original arguments below them are discarded.
        return count;
    }
    catch (const std::exception& error)
    {
        failure = error.what();
    }
    // The error is raised after the catch block, so the C++ exception has been fully handled
    // before control leaves through Lua. Only its text is carried over.
    RaiseLuaError(L, failure);
}

int LuaLog(lua_State* L)
{
    return LogValues(L, CoreMessageLevel::Info, "LuaLogGlobal");
}

int LuaLogErr(lua_State* L)
{
    return LogValues(L, CoreMessageLevel::Error, "LuaLogErrGlobal");
}

void OnLuaError(const std::string& message, const std::string& traceback)
{
    const std::string text = message + "\n" + traceback;
    LogFrom(CoreMessageLevel::Debug, "OnLuaError", "Lua reported: '" + text + "'");
    // Both the log line above and the captured message carry the traceback; a capture that returns
    // false leaves a warning with the full text.
    if (!crashrpt::CaptureMessage(crashrpt::LevelError, text))
        LogFrom(CoreMessageLevel::Warn, "OnLuaError", "Failed to report Lua error: " + text);
}
} // namespace

void InstallErrorGlobals(lua_State* L)
{
    // The log functions are registered as raw C functions because they take and return a varying
    // number of values; OnLuaError has a fixed signature and goes through the binding layer. Each
    // lua_setglobal pops what was pushed, so the stack ends as it began.
    lua_pushcfunction(L, &LuaLog);
    lua_setglobal(L, "Log");
    lua_pushcfunction(L, &LuaLogErr);
    lua_setglobal(L, "LogErr");
    ke::lua::PushFunction(L, "OnLuaError", &OnLuaError);
    lua_setglobal(L, "OnLuaError");
}
} // namespace script::detail

namespace
{
// Session ids of the AI tools' runs, shared by every state of the process.
std::atomic<uint64_t> g_lastMcpSession{0};

std::vector<std::string> StringValues(const ke::lua::Table& table)
{
    std::vector<std::string> texts;
    table.ForEach([&](const ke::lua::Object&, const ke::lua::Object& value) {
        // Tests the actual type, so a number in the table is skipped and not converted to text.
        if (value.Type() == LUA_TSTRING)
            texts.push_back(value.As<std::string>());
    });
    return texts;
}

// A numeric count as an integer; a missing, non-numeric or NaN count is 1.
int64_t CountOf(const ke::lua::Object& count)
{
    if (count.Type() != LUA_TNUMBER)
        return 1;
    // Integers are returned directly, because a detour through double would round counts above
    // 2^53.
    if (count.Is<int64_t>())
        return count.As<int64_t>();
    const double value = count.As<double>();
    if (std::isnan(value))
        return 1;
    // Casting a double outside the int64_t range is undefined behaviour, so both ends are clamped
    // first. 2^63 is itself one above the largest int64_t, hence the >= in the upper test. Values
    // in between lose their fraction: 2.7 becomes 2.
    if (value <= -0x1.0p63)
        return std::numeric_limits<int64_t>::min();
    if (value >= 0x1.0p63)
        return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(value);
}

// The text of one error record of the handler's table "errors".
std::string ErrorRecordText(const ke::lua::Table& record)
{
    // An absent field reads as an empty string, and the code below leaves out empty parts with
    // their separators. Place "a.lua:3", message "boom", count 2 and stack trace "trace" give
    // "a.lua:3: boom (2)", a line break and "trace".
    auto field = [&](const char* name) { return record.Get<std::optional<std::string>>(name).value_or(""); };
    const std::string place = field("place");
    const std::string infoStr = field("infoStr");
    const std::string values = field("values");
    const std::string stackTrace = field("stackTrace");
    const int64_t count = CountOf(record.Get("count"));
    std::string text;
    if (!place.empty())
        text += place + ": ";
    text += field("message");
    if (count > 1)
        text += " (" + std::to_string(count) + ")";
    for (const std::string* part : {&infoStr, &values, &stackTrace})
        if (!part->empty())
            text += "\n" + *part;
    return text;
}

std::string FormatNumber(double value)
{
    // The first call only measures. The second writes the digits and puts its terminator over the
    // string's own, hence size() + 1. The format keeps six decimals, so 3 becomes "3.000000"; a
    // failed measurement gives an empty string.
    const int size = std::snprintf(nullptr, 0, "%f", value);
    std::string text(static_cast<size_t>(size > 0 ? size : 0), '\0');
    std::snprintf(text.data(), text.size() + 1, "%f", value);
    return text;
}
} // namespace

void LuaState::OnAnyError(const std::string& text)
{
    // Only logs and never calls into Lua, so failures met while reporting an error can end here
    // without starting another report.
    script::detail::LogFrom(CoreMessageLevel::Warn, "ke::LuaState::OnAnyError", text);
}

void LuaState::ReportError(const std::string& text)
{
    // Offers the text to one receiver: the "error" callback if there is one, otherwise the global
    // generateError. Without a state the text is dropped here, and only ReportAndLogError still
    // logs it.
    if (!state)
        return;
    // The hook lookup reports nothing itself: a failing "Callbacks" must not
    // report its own failure back through "Callbacks" again.
    std::optional<ke::lua::Function> hook;
    try
    {
        // If the lookup throws, hook stays empty and generateError is still tried.
        hook = FindCallback("error");
    }
    catch (const std::exception& error)
    {
        OnAnyError(std::string("Lua error, reading Callbacks.error failed: ") + error.what());
    }
    if (hook)
    {
        hook->Call(text, 0);
        return;
    }
    try
    {
        const ke::lua::Object generate = state->Get("generateError");
        if (generate.Type() == LUA_TFUNCTION)
            generate.As<ke::lua::Function>().Call(text);
    }
    catch (const std::exception& error)
    {
        OnAnyError(std::string("Lua error, reading generateError failed: ") + error.what());
    }
}

void LuaState::ReportAndLogError(const std::string& text)
{
    ReportError(text);
    OnAnyError(text);
}

std::optional<ke::lua::Table> LuaState::ErrorHandlerTable() const
{
    if (!state)
        return std::nullopt;
    try
    {
        // The global is read anew on each call, so a handler that scripts install or replace later
        // is picked up.
        const ke::lua::Object handler = state->Get("errHandler");
        if (handler.Is<ke::lua::Table>())
            return handler.As<ke::lua::Table>();
    }
    catch (const std::exception&)
    {
        // A global table whose metamethod raises has no handler.
    }
    return std::nullopt;
}

// True means that a handler table was found, not that its setSessionId succeeded: the outcome of
// the call is not passed on.
bool LuaState::SetSessionId(uint64_t id)
{
    if (!state)
    {
        KE_LOG_ERROR("Lua error handler set session ID called but Lua state is not initialized!");
        return false;
    }
    std::optional<ke::lua::Table> handler = ErrorHandlerTable();
    if (!handler)
    {
        KE_LOG_ERROR("Lua error handler table not found!");
        return false;
    }
    try
    {
        // The handler is passed first as self, as in errHandler:setSessionId(id).
        safeCaller.Call(handler->Get("setSessionId"), *handler, id);
    }
    catch (const std::exception& error)
    {
        OnAnyError(error.what());
    }
    return true;
}

void LuaState::ClearSession(uint64_t id)
{
    // Also covers a missing state, for which the lookup returns nothing. Unlike SetSessionId, this
    // stays silent when there is no handler.
    std::optional<ke::lua::Table> handler = ErrorHandlerTable();
    if (!handler)
        return;
    try
    {
        safeCaller.Call(handler->Get("clearSession"), *handler, id);
    }
    catch (const std::exception& error)
    {
        OnAnyError(error.what());
    }
}

std::optional<std::vector<std::string>> LuaState::CallSessionGetter(const ke::lua::Table& handler,
                                                                    const char* name, uint64_t id)
{
    const ke::lua::Object getter = handler.Get(name);
    // The two kinds of empty answer differ. No value means the handler has no such function, and
    // the callers then read its plain field; an empty list means the getter exists but failed or
    // returned no table, and the callers accept that as the answer.
    if (getter.Type() != LUA_TFUNCTION)
        return std::nullopt;
    const LuaResult result = safeCaller.Call(getter, handler, id);
    if (!result || result.values.empty() || result.values.front().Type() != LUA_TTABLE)
        return std::vector<std::string>{};
    return StringValues(result.values.front().As<ke::lua::Table>());
}

std::vector<std::string> LuaState::GetErrorsBySessionId(uint64_t id)
{
    std::vector<std::string> texts;
    try
    {
        const std::optional<ke::lua::Table> handler = ErrorHandlerTable();
        if (!handler)
            return texts;
        if (std::optional<std::vector<std::string>> found = CallSessionGetter(*handler, "getErrorsBySessionId", id))
            return std::move(*found);
        // Fallback for a handler without the getter. The id plays no part here: every table found
        // in "errors" is turned into text, and other values are skipped.
        const ke::lua::Object errors = handler->Get("errors");
        if (errors.Type() != LUA_TTABLE)
            return texts;
        errors.As<ke::lua::Table>().ForEach([&](const ke::lua::Object&, const ke::lua::Object& record) {
            if (record.Is<ke::lua::Table>())
                texts.push_back(ErrorRecordText(record.As<ke::lua::Table>()));
        });
        return texts;
    }
    catch (const std::exception& error)
    {
        OnAnyError(error.what());
        // Texts gathered before the exception are dropped, so the caller gets a complete list or
        // an empty one.
        return {};
    }
}

std::vector<std::string> LuaState::GetPrintsBySessionId(uint64_t id)
{
    try
    {
        const std::optional<ke::lua::Table> handler = ErrorHandlerTable();
        if (!handler)
            return {};
        if (std::optional<std::vector<std::string>> found = CallSessionGetter(*handler, "getPrintsBySessionId", id))
            return std::move(*found);
        // The fallback field is a single string, so it comes back as one entry however many lines
        // it holds.
        const auto prints = handler->Get<std::optional<std::string>>("prints");
        if (prints && !prints->empty())
            return {*prints};
        return {};
    }
    catch (const std::exception& error)
    {
        OnAnyError(error.what());
        return {};
    }
}

std::string LuaState::LuaToString(const ke::lua::Object& value)
{
    if (!state)
    {
        KE_LOG_ERROR("LuaToString called but Lua state is not initialized!");
        return "Lua state not initialized";
    }
    ke::lua::Object tostring;
    try
    {
        // Uses the global tostring, so a version replaced by scripts takes effect. Failures are
        // returned as text and not thrown, which lets callers put the result straight into a
        // message.
        tostring = state->Get("tostring");
    }
    catch (const std::exception& error)
    {
        return error.what();
    }
    if (tostring.Type() != LUA_TFUNCTION)
        return "Lua tostring function not found or returned unexpected type";
    const LuaResult result = tostring.As<ke::lua::Function>().Call(value);
    if (!result)
        return result.error;
    // The standard tostring returns a string, so 3 comes out as "3". The other cases serve a
    // replaced tostring that returns something else; a number 3 from it would read "3.000000".
    const int type = result.values.empty() ? LUA_TNIL : result.values.front().Type();
    switch (type)
    {
    case LUA_TNIL:
        return "nil";
    case LUA_TBOOLEAN:
        return result.values.front().As<bool>() ? "true" : "false";
    case LUA_TNUMBER:
        return FormatNumber(result.values.front().As<double>());
    case LUA_TSTRING:
        return result.values.front().As<std::string>();
    default:
        KE_LOG_ERROR("Lua tostring returned unexpected type: {}", type);
        return "Lua tostring returned unexpected type: " + std::to_string(type);
    }
}

std::string LuaState::OutputText(const ke::lua::Object& value, const std::optional<ke::lua::Table>& errHandler)
{
    // A table is shown by the handler's own "valueToString" when it has one.
    if (value.Type() == LUA_TTABLE && errHandler)
    {
        try
        {
            const ke::lua::Object toText = errHandler->Get("valueToString");
            if (toText.Type() == LUA_TFUNCTION)
            {
                const LuaResult text = toText.As<ke::lua::Function>().Call(*errHandler, value);
                // Any other outcome, such as a failed call or a result that is not a string, falls
                // through to LuaToString.
                if (text && !text.values.empty() && text.values.front().Type() == LUA_TSTRING)
                    return text.values.front().As<std::string>();
            }
        }
        catch (const std::exception& error)
        {
            OnAnyError(error.what());
        }
    }
    return LuaToString(value);
}

void LuaState::RunLuaForMcp(RunLuaMessage& message)
{
    if (!state)
    {
        message.errors.push_back("Error: no lua state, probably in loading state now, try again later");
        return;
    }
    if (message.code.empty())
    {
        message.errors.push_back("Error: no lua code given to run");
        return;
    }
    // The increment comes first, so ids start at 1 and no run shares the 0 that endSession sets.
    const uint64_t session = ++g_lastMcpSession;
    // The result is ignored on purpose of the flow below: without a handler the code still runs,
    // and its failure text is reported directly.
    SetSessionId(session);
    // Call this only after the errors and prints have been read, and on every path once the
    // session is set. It switches to session 0 before clearing, so the cleared session is no
    // longer the current one.
    auto endSession = [&] {
        SetSessionId(0);
        ClearSession(session);
    };

    // Mode "t" accepts source text only, not precompiled chunks. The leading "=" makes Lua show
    // the rest of the name unchanged in error messages.
    const LuaResult loaded = baseLoad.Call(message.code, "=[mcp:run_lua]", "t");
    if (!loaded || loaded.values.empty() || loaded.values.front().Type() != LUA_TFUNCTION)
    {
        message.errors = GetErrorsBySessionId(session);
        if (message.errors.empty())
        {
            // A syntax error is not a failed call: load returns nil and a message, so the text is
            // then in the second value.
            if (!loaded)
                message.errors.push_back(loaded.error);
            else if (loaded.values.size() > 1)
                message.errors.push_back(LuaToString(loaded.values[1]));
        }
        endSession();
        return;
    }
    const ke::lua::Object& chunk = loaded.values.front();

    bool succeeded = false;
    std::vector<ke::lua::Object> values;
    std::string failure;
    ke::lua::Object handler;
    try
    {
        // If this lookup throws, handler stays empty and the chunk is called directly.
        handler = state->Get("generateError");
    }
    catch (const std::exception& error)
    {
        OnAnyError(error.what());
    }
    // Declared outside the block because the budget, which supplies the text, is destroyed at its
    // end, before the results are converted and the handler is queried.
    std::string stopped;
    {
        LuaCallBudget budget(*this);
        if (ke::lua::IsCallable(handler))
        {
            // xpcall makes the script's own handler the message handler.
            LuaResult result = baseXpcall.Call(chunk, handler);
            // Three outcomes are told apart: the xpcall call itself failed; it returned true and
            // the chunk's values; or it returned false and what the message handler returned.
            if (!result)
                failure = result.error;
            else if (!result.values.empty() && result.values.front().Is<bool>() && result.values.front().As<bool>())
            {
                succeeded = true;
                // Skips the leading status, so a chunk "return 4, 5" yields true, 4, 5 here and
                // keeps 4 and 5.
                values.assign(result.values.begin() + 1, result.values.end());
            }
            else if (result.values.size() > 1)
                failure = LuaToString(result.values[1]);
            else
                failure = "nil";
        }
        else
        {
            // A direct call has no status value in front, so the results are taken whole.
            LuaResult result = chunk.As<ke::lua::Function>().Call();
            succeeded = result.ok;
            failure = result.error;
            values = std::move(result.values);
        }
        // Checked after both branches, so a stopped run counts as failed and loses its values even
        // if the call reported success.
        if (budget.Stopped())
        {
            succeeded = false;
            values.clear();
            stopped = budget.Error();
        }
    }

    if (succeeded)
    {
        // Converting results can run script code. It happens while the session is still set, so
        // errors the handler records meanwhile are included in the lists read next.
        const std::optional<ke::lua::Table> errHandler = ErrorHandlerTable();
        for (const ke::lua::Object& value : values)
            message.results.push_back(OutputText(value, errHandler));
    }
    message.errors = GetErrorsBySessionId(session);
    message.prints = GetPrintsBySessionId(session);
    endSession();
    // The stop text is appended after errors has been assigned, since the assignment would
    // overwrite it. For other failures the call's own text is added only when the session recorded
    // no error, which avoids listing the same failure twice.
    if (!stopped.empty())
    {
        OnAnyError(stopped);
        message.errors.push_back(stopped);
    }
    else if (!succeeded && message.errors.empty())
        message.errors.push_back(failure);
}

int LuaPanic(lua_State* L)
{
    KE_LOG_ERROR("Lua is in a panic state and will now abort the application!");
    if (lua_type(L, -1) == LUA_TSTRING)
        KE_LOG_ERROR("Error message: {}", lua_tostring(L, -1));
    // Returning from a panic function makes Lua call abort, so these log lines are the last thing
    // done here.
    return 0;
}
} // namespace ke
