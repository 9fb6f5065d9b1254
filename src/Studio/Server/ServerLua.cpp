// The server Lua state: opening (counter, sandbox, registration, bootstrap,
// safe loaders, sync reset, client counters, precompile), closing, the
// reload while the server runs, and bringing the clients back in line.

#include "Core/Asset/Assets.h"
#include "Core/File/Paths.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Lua/LuaRegCore.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/System/Log.h"
#include "Core/Time/FrameClock.h"
#include "Scene/ConfigMap.h"
#include "Scene/LuaScene.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"
#include "Scene/ServerScene.h"
#include "Studio/App/Context.h"
#include "Studio/App/KE.h"
#include "Studio/Kelvora/SceneThumbnails.h"
#include "Studio/Server/Server.h"
#include "Studio/Server/ServerInternal.h"
#include "Studio/Server/ServerScriptSync.h"

#include <exception>
#include <optional>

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
    m_lua.EndBootstrap();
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
    m_lua.CloseLua();
}

void Server::ReloadLua()
{
    KE_LOG_INFO("Server Reload Lua");
    if (m_scene)
        m_scene->SetProcessState("Reloading Lua");
    KE_LOG_INFO("Server::ReloadLua - UnregisterLua");
    UnregisterLua();
    FrameClock::Get().Reset();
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
    // The scripts' announcements; voxel data announces itself once the
    // voxel streaming is in this build.
    AnnounceScriptsToClient(*m_scene, clientId);
}
void Server::LuaReg(lua::StateView lua, bool server)
{
    if (server)
    {
        auto type = LuaRegisterTypedClass<Server>(lua, "Server");
        type.Property("settings", [](const Server& self) {
            const auto* scene = dynamic_cast<const scene::ServerScene*>(self.m_scene.get());
            return scene ? scene->GetSettings() : std::shared_ptr<scene::ServerSceneSettings>();
        });
        // Thumbnails.
        type.Function("CaptureObjectThumbnail",
                      [](Server& self, std::optional<lua::Reference> target, std::optional<lua::Reference> options) {
                          return LuaRequestObjectThumbnail(self.m_scene.get(), target.value_or(lua::Reference()),
                                                           options.value_or(lua::Reference()));
                      });
        type.Function("MakeThumbnailForAsset",
                      [](Server& self, std::optional<lua::Reference> asset, std::optional<lua::Reference> options) {
                          return LuaMakeAssetThumbnail(self.m_scene, asset ? Asset::FromLuaObj(*asset) : nullptr,
                                                       options.value_or(lua::Reference()));
                      });
    }
    LuaDocClass doc("Server", false, true);
    doc.AddProperties({{"settings : ServerSceneSettings : readonly",
                        "Server-side scene debug / behaviour settings (voxel cache draw flags, op-bounds "
                        "visualization, etc.)."}});
    // Thumbnails.
    doc.AddFunctions({
        {"CaptureObjectThumbnail", {"target : Object", "opts : table?"}, {"string"},
         "Captures a thumbnail of a single object (no UI, sky or other objects) with this process' renderer into "
         "AppData/Studio/Screenshots and returns the file path ('' on error, e.g. headless server). target: Object, "
         "or nil for the selected voxel object. opts: size (Vec2|number, default 512), bgColor (Color, default "
         "transparent), jpg (bool, default false = png), name (string, default datetime), camPos+camRot (Vec3, "
         "explicit camera), focus+radius (Vec3+number, exact auto-framing bounds in meters, e.g. from "
         "vd:GetAABounds()), warmupFrames (int)."},
        {"MakeThumbnailForAsset", {"asset : Asset", "opts : table?"}, {"string"},
         "Renders a 128px transparent PNG thumbnail of the asset into '<asset source folder>/.ke-thumbnails/<asset "
         "id>.png' via the object-thumbnail capture. VoxelFile assets only (for now): a temporary object holding "
         "the asset's voxel data is created and destroyed around the capture. Requests are queued if another "
         "thumbnail is already running. opts: dir + up (Vec3) override the default front-left view; fromObject "
         "(Object) captures that object's LIVE voxel content (its entity) instead of materializing the asset's "
         "file content - use it when the thumbnail should include unsaved edits, and pass dir/up in WORLD space "
         "then (without fromObject they are OBJECT-LOCAL, the asset renders unrotated at the origin - convert with "
         "objRot:GetInversed(); see ED.MakeThumbnail, which handles both). Returns the target file path ('' on "
         "error, e.g. headless server or unsupported type)."},
    });
    doc.PushToLua(lua);
}
} // namespace ke::studio
