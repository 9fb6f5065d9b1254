// The session's steps over its Lua state (ClientScripts.h): opening it with
// the globals of the session's parts (RegisterLua), closing it
// (UnregisterLua) and replacing it while the client runs (ReloadClientLua).

#include "Audio/Audio.h"
#include "Core/File/FileSystem.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/System/Log.h"
#include "Core/Time/FrameBudget.h"
#include "Core/UI/Input.h"
#include "Network/Http/Jobs/HttpJobs.h"
#include "Scene/ConfigMap.h"
#include "Scene/Scene.h"
#include "Studio/App/Context.h"
#include "Studio/App/KE.h"
#include "Studio/Client/Client.h"
#include "Studio/Render/PostprocessEffect.h"
#include "Studio/Render/Render.h"
#include "UI/UI.h"

#include <fmt/format.h>

#include <chrono>
#include <utility>

namespace ke::studio
{
namespace
{
FileSystem::OpStats Difference(const FileSystem::OpStats& after, const FileSystem::OpStats& before)
{
    FileSystem::OpStats stats;
    stats.stat = after.stat - before.stat;
    stats.open = after.open - before.open;
    stats.dir = after.dir - before.dir;
    return stats;
}
} // namespace

void Client::LuaReg(lua::StateView lua, bool client)
{
    if (client)
    {
        auto type = LuaRegisterTypedClass<Client>(lua, "Client");
        BindScriptApi(type);
    }
    LuaDocClass doc("Client", false, true);
    DocumentScriptApi(doc);
    doc.PushToLua(lua);
}

void Client::RegisterLua()
{
    KE_LOG_INFO("Client::RegisterLua");
    if (mScene)
        mScene->SetProcessState("Opening lua state");
    // The folder moves once the server names the Corvane (InitCorvaneClient):
    // the web members ask for it at each call.
    mScripts.Open([this] { return mCorvaneFolder; }, mScriptFolder, mHttpJobs.get());
    const lua::StateView lua(mScripts.State().state->Lua());

    lua.Set("Input", &Input::Instance());
    lua.Set("Client", this);
    // Not owning: the device outlives the state.
    if (mAudio)
        lua.Set("Audio", mAudio.get());
    else
        lua.Set("Audio", lua::Nil{});
    // The manager comes after the first registration (InitUI sets it and
    // its style map then).
    if (mUserInterface)
        lua.Set("UI", mUserInterface.get());
    else
        lua.Set("UI", lua::Nil{});
    if (KE* ke = mContext.GetKE())
        lua.Set("KE", ke);
    else
        lua.Set("KE", lua::Nil{});
    if (mUserInterface)
        lua.Set("Cfg", &mUserInterface->mConfig.config);
    else
        lua.Set("Cfg", lua::Nil{});
    scene::ConfigMap::Instance().SetCorvaneId(mCorvaneId);
    lua.Set("Config", &scene::ConfigMap::Instance());
    if (mScene)
        lua.Set("Scene", mScene.get());
    else
        lua.Set("Scene", lua::Nil{});

    if (mScene)
        mScene->SetProcessState("Run bootstrap.lua");
    mScripts.RunBootstrap();
    if (mScene)
        mScene->SetProcessState("Open Lua done");
}

void Client::UnregisterLua()
{
    if (mScene)
        mScene->SetProcessState("Closing lua state");
    KE_LOG_INFO("Client::UnregisterLua");
    if (mScene)
        mScene->DestroyTransientObjects(false);
    // The labels stay queued, without the tables of the closing state.
    ReleaseScreenLabelProperties();
    mScripts.Close();
}

void Client::ReloadClientLua()
{
    const auto start = std::chrono::steady_clock::now();
    const FileSystem::OpStats before = FileSystem::GetOpStats();
    mScripts.SetReloadRequested(false);
    // A colour the old scripts asked for does not outlive them.
    if (auto* screenColor = dynamic_cast<ScreenColorEffect*>(FindRenderObjectByName("ScreenColorEffect")))
        screenColor->showNow = screenColor->keepShowing = false;
    if (mAudio)
        mAudio->StopAll();
    if (mScene)
        mScene->ClearObjectsById(false);
    if (mHttpJobs)
        mHttpJobs->Clear();
    if (mUserInterface)
        mUserInterface->ResetInteraction();
    UnregisterLua();
    // The new scripts see a scene that starts at time 0, frame 0.
    FrameBudget::Get().Reset();
    if (mScene)
        mScene->SetupRootObject();
    RegisterLua();
    if (mUserInterface && mScripts.IsWindowsReloadRequested())
    {
        mScreenLabelWindow.reset();
        mScreenLabelWidgets.clear();
        mUserInterface->DestroyAllWindows();
        mUserInterface->LoadUI();
    }
    else if (mUserInterface)
    {
        mUserInterface->DestroyScriptWindows();
        mUserInterface->RestartWindowScripts();
    }
    mScripts.ClearWindowsReload();
    if (mScene)
    {
        mScene->LoadScripts();
        mScene->AttachAllScripts();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    KE_LOG_INFO("ReloadClientLua done in {:.3f} s, {}", seconds,
                Difference(FileSystem::GetOpStats(), before).ToString());
}
} // namespace ke::studio
