#pragma once

// ke::LuaState owns the Lua state of one side (the server's, or a client's).
// It opens the state with a fixed, sandboxed set of libraries and program
// globals, loads the Lua-side error handler through which every call into a
// script function goes (the safe caller), runs script files and script
// assets, keeps the "Time" table current, notifies scripts through the
// "Callbacks" table, and collects the errors and prints of scripts per
// session.
//
// Sandbox: chunks load as text only, everywhere (binary chunks could break
// the VM); there is no package, io, os or utf8 library, and of the debug
// library only debug.traceback. Every native read or write of a value that
// scripts control runs inside a protected call: a script that replaces
// "Time" or "Callbacks" with something hostile gets a Lua error in its own
// output, and the program goes on.
//
// Limits: the state's memory cap and the time budgets of the calls into it
// (LuaLimits.h) take the process's LuaLimitSettings at OpenLua. Every run
// made for a peer or an AI tool, every callback of "Callbacks" and every
// script file run here has the process's budget of one call.
//
// Script paths resolve against the system root (the application's script
// folder) from OpenLua until ExitSystemScriptMode, against the project root
// afterwards. Used only on the owner's thread; nothing here is locked.

#include "Core/File/FilePath.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/LuaLimits.h"
#include "Core/Script/LuaSyncBuffer.h"
#include "Core/Script/RunLuaMessage.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ke
{
class Asset;

// The outcome of running Lua code: its status, the error text with its
// traceback when it failed, and the returned values while it succeeded.
using LuaResult = ke::lua::ProtectedResult;

class LuaState : public LuaSyncBuffers
{
public:
    // The server passes true and its list of connected client ids; a client
    // false and null.
    LuaState(bool isServer, const std::vector<uint64_t>* clientIds);
    ~LuaState();
    LuaState(const LuaState&) = delete;
    LuaState& operator=(const LuaState&) = delete;

    // Life cycle --------------------------------------------------------

    // Opens the state in system script mode. False when it is open already.
    bool OpenLua(const FilePath& projectRoot, const FilePath& systemRoot);
    // Runs "ke/errorHandler.lua" and keeps its "__callSafely" as the safe
    // caller.
    bool InitLua();
    // Leaves system script mode and removes the file-loading globals.
    void ExitSystemScriptMode();
    // Releases every kept function and closes the state; it can be opened
    // again.
    void CloseLua();
    bool IsOpen() const { return state != nullptr; }

    // Script loading ----------------------------------------------------

    // Runs the script file at the active root plus `path`; parent steps are
    // refused.
    LuaResult DoFile(const std::string& path);
    // Runs the text of a script asset as a chunk named chunkName.
    LuaResult DoFile(Asset* asset, const std::string& chunkName);
    // Runs a script asset through its compiled wrapper (compiled once per
    // state and cached) and stores the table or userdata it returns.
    bool DoFileAsset(Asset* asset, ke::lua::Object& out, const std::string& chunkName);
    // Compiles a script asset into the cache without running its body.
    bool PrecompileObjScript(Asset* asset);
    // Precompiles every Lua script asset below the active root.
    void PrecompileAllScripts();
    // Runs Lua text; on failure errorText holds the error and the result is
    // empty.
    LuaResult DoScript(const std::string& code, std::string& errorText);
    LuaResult DoScript(const std::string& code);
    // The text of a script file below the active root, else below the system
    // root; empty when neither holds it.
    std::string ReadScriptText(const std::string& name);

    // Calls into scripts --------------------------------------------------

    // Runs "__callSafely" of the error handler: called with a function and
    // its arguments, it calls the function and records its errors.
    ke::lua::Function& GetSafeCaller() { return safeCaller; }
    // True when the global "Callbacks" is a table whose entry `name` is a
    // function.
    bool GetCallback(const std::string& name);
    // Calls the "Callbacks" entry `name` through the safe caller when it
    // exists; the results are dropped. False when there is no such entry.
    template <typename... A>
    bool CallCallback(const std::string& name, A&&... args);
    void CallbackUpdate(double dt);
    void CallbackOnClose();
    void CallbackUniversalLink(const std::string& url);

    // Per frame -----------------------------------------------------------

    // Writes the "Time" table from the frame clock, taking back a time scale
    // that a script stored in its field "timeScale".
    void UpdateTimeTable();
    // Takes a time scale that a script stored in "Time.TimeScale".
    void ReadTimeScale();
    // Two full collections.
    void CollectGarbage();
    // One incremental step.
    void StepGarbageCollector();

    // Errors and prints -----------------------------------------------------

    // Logs an error text at warning level.
    void OnAnyError(const std::string& text);
    // Hands an error text to the scripts: "Callbacks.error", else the
    // global "generateError".
    void ReportError(const std::string& text);
    void ReportAndLogError(const std::string& text);
    // Moves the error handler to a session: from then on errors and prints
    // belong to it (0 is the default session).
    bool SetSessionId(uint64_t id);
    void ClearSession(uint64_t id);
    std::vector<std::string> GetErrorsBySessionId(uint64_t id);
    std::vector<std::string> GetPrintsBySessionId(uint64_t id);
    // The text that "tostring" gives for the value.
    std::string LuaToString(const ke::lua::Object& value);
    // Runs message.code in a session of its own and fills in its returned
    // values, errors and prints. A run stopped by its budget has that one
    // error, which is also logged.
    void RunLuaForMcp(RunLuaMessage& message);

    LuaLimits& Limits() { return m_limits; }

    // The open state; empty while closed. The owner registers its classes
    // and sets its globals on it directly.
    std::unique_ptr<ke::lua::State> state;

private:
    // The entry `name` of "Callbacks" when it is a function. Throws
    // std::runtime_error when a script's metamethod raises.
    std::optional<ke::lua::Function> FindCallback(const std::string& name) const;
    // The safe caller's call of the function under the process's budget of
    // one call; a stop is reported and logged.
    template <typename... A>
    void CallSafely(const ke::lua::Function& function, A&&... args);
    // FindCallback; a failure is reported as the script's error.
    std::optional<ke::lua::Function> FindCallbackReported(const std::string& name);
    // The global "errHandler" when it is a table (or an indexable userdata).
    std::optional<ke::lua::Table> ErrorHandlerTable() const;
    // The strings of the table that the handler's getter `name` returns for
    // the session, or nullopt when the handler has no such function.
    std::optional<std::vector<std::string>> CallSessionGetter(const ke::lua::Table& handler, const char* name,
                                                              uint64_t id);
    // The text of one value that an AI tool's run returned.
    std::string OutputText(const ke::lua::Object& value, const std::optional<ke::lua::Table>& errHandler);
    const std::string& ActivePrefix() const { return systemScriptMode ? systemPrefix : projectPrefix; }
    const FilePath& ActiveRoot() const { return systemScriptMode ? systemRoot : projectRoot; }
    // Installs the program's globals of OpenLua.
    void InstallGlobals();

    // Outlives the state, whose allocator it is.
    LuaLimits m_limits;
    bool systemScriptMode = false;
    FilePath projectRoot;
    FilePath systemRoot;
    std::string projectPrefix;
    std::string systemPrefix;
    ke::lua::Function safeCaller;
    // Compiled script wrappers by the script asset's file path.
    std::map<std::string, ke::lua::Function> precompiled;
    // The base library's own load and xpcall, out of the scripts' reach.
    ke::lua::Function baseLoad;
    ke::lua::Function baseXpcall;
};

// The panic function of every state: logs the error that was raised outside
// any protected call; the Lua library then ends the process.
int LuaPanic(lua_State* L);

template <typename... A>
bool LuaState::CallCallback(const std::string& name, A&&... args)
{
    std::optional<ke::lua::Function> callback = FindCallbackReported(name);
    if (!callback)
        return false;
    CallSafely(*callback, std::forward<A>(args)...);
    return true;
}

template <typename... A>
void LuaState::CallSafely(const ke::lua::Function& function, A&&... args)
{
    std::string stopped;
    {
        LuaCallBudget budget(*this);
        safeCaller.Call(function, std::forward<A>(args)...);
        stopped = budget.Error();
    }
    // Its own report comes after the budget, which would stop it too.
    if (!stopped.empty())
        ReportAndLogError(stopped);
}
} // namespace ke
