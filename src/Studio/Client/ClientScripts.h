#pragma once

// ke::studio::ClientScripts: the client session's Lua state and what it keeps
// about it, a part that `Client` owns. Open fills a new state (the program
// and Corvane script folders, the installed registration with the client
// flag, the web members of the session's jobs, the script drawing) under the
// script-state counter the server announced; RunBootstrap runs the program's
// "ke/bootstrap.lua" as its own script (AreProgramScriptsRunning is true
// meanwhile) and starts the sync buffers of that counter. A reload (of the
// state, and of the UI windows with it) is only requested here: the session
// runs it at its next pre-update hook.
//
// The registration lives above this library: the program installs it
// (SetRegistration) before the first Open; Open without one throws
// std::runtime_error("Client::RegisterLua: no Lua registration installed").
//
// Main dispatcher thread only.

#include "Core/File/FilePath.h"
#include "Core/Script/LuaState.h"

#include <cstdint>
#include <functional>
#include <string>

namespace ke
{
class HttpJobs;
namespace lua
{
class StateView;
}
} // namespace ke

namespace ke::studio
{
// The registration of one Lua state: the state, the client flag, the
// server flag.
using LuaRegistration = std::function<void(lua::StateView, bool client, bool server)>;

class ClientScripts
{
public:
    ClientScripts();
    ClientScripts(const ClientScripts&) = delete;
    ClientScripts& operator=(const ClientScripts&) = delete;

    // The per-state registration every Open runs.
    static void SetRegistration(LuaRegistration registration);

    // Open, and the web members of the jobs (when given) over the Corvane
    // folder, which `corvaneFolder` gives now and at each web call; the
    // globals of the session's parts are the caller's, between Open and
    // RunBootstrap.
    void Open(const std::function<FilePath()>& corvaneFolder, const FilePath& scriptFolder, HttpJobs* jobs);
    void RunBootstrap();
    void Close() { mLuaState.CloseLua(); }
    bool AreProgramScriptsRunning() const { return mProgramScriptDepth != 0; }

    LuaState& State() { return mLuaState; }
    const LuaState& State() const { return mLuaState; }
    // Calls Callbacks[name](url) when the state is open and defines it.
    void CallUrlCallback(const char* name, const std::string& url);
    // The late update's collection: a full cycle when asked for, else a
    // step; nothing while the state is closed.
    void CollectGarbage(bool fullCycle);

    // A reload of the state (and of the UI windows) at the next pre-update
    // hook.
    void SetReloadRequested(bool requested) { mReloadLuaRequested = requested; }
    bool IsReloadRequested() const { return mReloadLuaRequested; }
    void RequestWindowsReload() { mReloadWindowsRequested = true; }
    bool IsWindowsReloadRequested() const { return mReloadWindowsRequested; }
    void ClearWindowsReload() { mReloadWindowsRequested = false; }

    // The script-state counter the server announced, and the one the open
    // state was registered under.
    uint32_t GetSession() const { return mLuaSession; }
    uint32_t GetSessionRegistered() const { return mLuaSessionRegistered; }
    void SetSession(uint32_t announced) { mLuaSession = announced; }
    void SetSessions(uint32_t announced, uint32_t registered)
    {
        mLuaSession = announced;
        mLuaSessionRegistered = registered;
    }

private:
    LuaState mLuaState;
    bool mReloadLuaRequested = false;
    bool mReloadWindowsRequested = false;
    uint32_t mLuaSession = 0;
    uint32_t mLuaSessionRegistered = 0;
    // Above 0 while the program's own scripts run (the bootstrap).
    int mProgramScriptDepth = 0;
};
} // namespace ke::studio
