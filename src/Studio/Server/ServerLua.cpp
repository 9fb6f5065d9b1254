// The server Lua state: opening (counter, sandbox, registration, bootstrap,
// safe loaders, sync reset, client counters, precompile), closing, the
// reload while the server runs, and bringing the clients back in line.

#include "Core/Asset/Assets.h"
#include "Network/Http/Jobs/HttpJobs.h"
#include "Core/File/Paths.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/Lua/LuaRegCore.h"
#include "Core/System/Log.h"
#include "Core/Time/FrameBudget.h"
#include "Scene/ConfigMap.h"
#include "Scene/LuaScene.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"
#include "Scene/ServerScene.h"
#include "Studio/App/Context.h"
#include "Studio/App/KE.h"
#include "Studio/Server/Server.h"
#include "Studio/Server/ServerInternal.h"
#include "Studio/Server/ServerScriptSync.h"

#include <exception>

namespace ke::studio
{
namespace
{
// Until the program-wide registration is installed: the core, scene and
// script classes, which is what the server scripts of this build can reach.
void RegisterCoreAndScene(LuaState& lua)
{
    const lua::StateView state(lua.state->Lua());
    LuaDocClass::LuaDocBegin();
    LuaReg_Core(lua, false);
    scene::LuaRegSceneClasses(state);
    scene::LuaRegScripting(state);
    try
    {
        LuaDocClass::LuaDocEnd();
    }
    catch (const std::exception& error)
    {
        // The documentation names classes of later subsystems; the classes
        // themselves work all the same.
        KE_LOG_DEBUG("Server Lua documentation incomplete: {}", error.what());
    }
}

} // namespace

void Server::RegisterLua()
{
    KE_LOG_INFO("Server Register Lua");
    ++luaStateCounter;
    m_insertedPrefabs.clear();
    if (m_scene)
        m_scene->SetProcessState("Opening Lua State");
    m_lua.OpenLua(m_corvaneFolder, m_systemScriptsFolder);
    if (Hooks().registerLua)
        Hooks().registerLua(m_lua);
    else
        RegisterCoreAndScene(m_lua);
    m_lua.InitLua();
    const lua::StateView state(m_lua.state->Lua());
    // KE, Config and the class Server are bound by the program's
    // registration only; Server holds the members bound so far (thumbnails).
    Context& context = GetContext();
    const bool programClasses = static_cast<bool>(Hooks().registerLua);
    if (programClasses)
        state.Set("Server", this);
    else
        state.Set("Server", lua::Nil{});
    if (KE* ke = context.GetKE(); ke && programClasses)
        state.Set("KE", ke);
    else
        state.Set("KE", lua::Nil{});
    scene::ConfigMap::Instance().SetCorvaneId(m_corvaneId);
    if (programClasses)
        state.Set("Config", &scene::ConfigMap::Instance());
    else
        state.Set("Config", lua::Nil{});
    if (m_scene)
        state.Set("Scene", m_scene);
    else
        state.Set("Scene", lua::Nil{});
    if (m_scene)
        m_scene->SetProcessState("Run bootstrap.lua");
    m_lua.DoFile("ke/bootstrap.lua");
    m_lua.ExitSystemScriptMode();
    KE_LOG_INFO("Exited System Script Mode");
    KE_LOG_INFO("Lua Sync Reset");
    m_lua.ResetSyncBuffers(luaStateCounter);
    if (m_scene)
        m_scene->SetProcessState("Reset Client Contexts");
    for (auto& entry : m_clientContexts)
        if (entry.second)
            entry.second->SetLuaStateCounter(luaStateCounter);
    SendMessages();
    m_lua.PrecompileAllScripts();
}

void Server::UnregisterLua()
{
    KE_LOG_INFO("Server Close Lua");
    if (m_scene)
        m_scene->SetProcessState("Closing Lua State");
    for (auto& entry : m_clientContexts)
        if (entry.second)
            entry.second->ResetUI();
    if (m_scene)
        m_scene->DestroyTransientObjects(true);
    // Their callbacks belong to the state that closes.
    if (m_httpJobs)
        m_httpJobs->Clear();
    m_lua.CloseLua();
}

void Server::ReloadLua()
{
    KE_LOG_INFO("Server Reload Lua");
    if (m_scene)
        m_scene->SetProcessState("Reloading Lua");
    KE_LOG_INFO("Server::ReloadLua - UnregisterLua");
    UnregisterLua();
    FrameBudget::Get().Reset();
    KE_LOG_INFO("Server::ReloadLua - RegisterLua");
    RegisterLua();
    KE_LOG_INFO("Server::ReloadLua - SyncOnAfterLuaReset");
    SyncOnAfterLuaReset();
    KE_LOG_INFO("Server Reload Lua - Compile All Scripts");
    if (m_scene)
        m_scene->LoadScripts();
    KE_LOG_INFO("Server Reload Lua - Attach All Scripts");
    if (m_scene)
        m_scene->AttachAllScripts();
    KE_LOG_INFO("Server Reload Lua Done");
}

void Server::SyncOnAfterLuaReset()
{
    for (auto& entry : m_clientContexts)
        SyncLuaObjectsToClient(entry.first);
    SendSyncMessages();
}

void Server::SyncLuaObjectsToClient(uint64_t clientId)
{
    m_lua.AddClientSyncBuffer(clientId);
    if (!m_scene || !m_scene->GetRoot() || !m_lua.IsOpen())
        return;
    // The syncing scripts and VoxelData components the client has not seen.
    AnnounceScriptsToClient(*m_scene, clientId);
}
} // namespace ke::studio
