// Shutdown, on the main dispatcher thread after the frame loop has stopped
// (or after a failed start-up): logs why the program closes, saves the user
// configuration and releases what start-up made, ending with the window
// system. Every step skips what does not exist.

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/System/Log.h"
#include "Core/Thread/AsyncCallScheduler.h"
#include "Core/Thread/Dispatcher.h"
#include "Core/Thread/ThreadPool.h"
#include "Core/UI/SystemWindow.h"
#include "Core/UI/WindowSystem.h"
#include "Renderer/Effect.h"
#include "Renderer/Material.h"
#include "Renderer/ShaderGlobals.h"
#include "Renderer/Textures/Sampler.h"
#include "Renderer/Textures/SkyboxTexture.h"
#include "Studio/App/Context.h"
#include "Studio/App/ScriptDrawObjects.h"
#include "Studio/App/SessionHooks.h"
#include "Studio/App/ServerPorts.h"
#include "Studio/App/Studio.h"
#include "Studio/App/StudioInternal.h"
#include "UI/UIMeshPresenter.h"
#include "kv_t/ElmPool.h"
#include "kv_t/KvTimerRegistry.h"
#include "VR/VR.h"

namespace ke::studio
{
void Studio::Deinit()
{
    Context& context = GetContext();
    const std::string reason = context.GetExitReason().empty()
                                   ? "unknown (mWannaExitApp never set - direct Deinit or abnormal shutdown)"
                                   : context.GetExitReason();
    KE_LOG_INFO("Closing Kelvora Studio, reason: {}", reason);

    if (const auto& shutdownMcp = GetSessionHooks().shutdownMcp)
        shutdownMcp();
    if (const auto& closeClient = GetSessionHooks().closeClient)
        closeClient();
    if (PublishesServerPorts(context))
        context.DeleteServerPortsFile();
    const SessionHooks& hooks = GetSessionHooks();
    // The server application's clients come back once it runs again; a
    // studio's own client goes with it.
    if (context.GetFlavour() == Flavour::Server && hooks.serverDisconnectClients)
        hooks.serverDisconnectClients("Server is restarting");
    if (hooks.serverClose)
        hooks.serverClose();
    if (hooks.serverDestroy)
        hooks.serverDestroy();
    if (hooks.tearDownObjectWorld)
        hooks.tearDownObjectWorld();

    SaveUserConfig();
    GetUserConfig().changed.Disconnect(this);
    GetContext().DisableVR();

    if (GetAdapter())
        GetAdapter()->Flush(true);
    // The textured quads hold adapter textures.
    DestroyScriptDrawObjects();
    // The scheduler's calls would run on the pools: it goes while they still run.
    context.StopAsyncCalls();

    if (ThreadPools* pools = ThreadPools::Global())
        pools->StopAll(false);

    if (const std::shared_ptr<Dispatcher>& dispatcher = context.GetMainDispatcher())
        dispatcher->Stop(false);

    if (ThreadPools* pools = ThreadPools::Global())
        pools->Release();
    StopMainThreadWatchdog();

    // The engine's registered timers go back to their pool before the pools
    // are freed, not at static destruction after them.
    kvTimerRegistry.ReleaseAll();
    kvFreeAllTContPools();

    // The asset database outlives the renderer: what it loaded that holds
    // the adapter's objects goes first, each user before what it uses. The
    // texture arrays (the voxel object's kind among them), light probes and
    // normal tables make their textures themselves on first use and hold
    // them as long as the asset holds them.
    for (const KEType type :
         {KEType(renderer::kMaterialTypeId), KEType(renderer::kSkyboxTextureTypeId), CoreTypeId::Texture,
          CoreTypeId::TextureArray, CoreTypeId::VPuzzleTextureArray, CoreTypeId::LightProbeTexture,
          CoreTypeId::HUNormalsTexture, KEType(renderer::kSamplerTypeId), KEType(renderer::kEffectTypeId)})
        for (const Assets::AssetPtr& asset : Assets::GetAssetsByType(type))
            asset->UnloadValue();
    // The renderer goes with its adapter; nothing reaches it afterwards.
    if (mRenderer)
        mRenderTargets.Release(*mRenderer);
    // A UI mesh still alive here belongs to a window nobody closed.
    if (const size_t left = ui::UIMeshPresenter::CountLiveMeshes(); left > 0)
    {
        KE_LOG_WARN("Studio::Deinit: {} UI render objects still alive (leaked window?), releasing", left);
        ui::UIMeshPresenter::ReleaseLiveMeshes();
    }
    renderer::SetRenderer(nullptr);
    // The shadow target's textures belong to the adapter.
    mShadowRenderTarget.reset();
    renderer::CascadeShadowMapTarget().reset();
    mRenderer.reset();
    context.SetSystemWindow(nullptr);
    if (mLifecycleWatchInstalled)
    {
        RemoveAppLifecycleWatch(&detail::OnAppLifecycleEvent, this);
        mLifecycleWatchInstalled = false;
    }
    if (mWindowSystemStarted)
    {
        StopWindowSystem();
        mWindowSystemStarted = false;
    }
}
} // namespace ke::studio
