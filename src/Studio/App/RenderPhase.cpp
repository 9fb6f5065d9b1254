// The render phase of a frame: accept a pending screenshot, start the
// graphics frame, and for each view (one on a monitor, one or two for a VR
// headset) bind its target and draw the voxel-scene pass, the client's or
// server's scene, the studio's dummy objects (the post-process chain), the
// window copy, the UI and the objects over the UI; present, then serve the
// screenshot and step the object thumbnail. Nothing is drawn or presented
// while the application is in the background. An object thumbnail draws
// only the voxel scene.
//
// Also the main view (view context 0) and the studio's render targets.

#include "Core/Math/CommandLine.h"
#include "Core/System/Log.h"
#include "Core/Thread/Thread.h"
#include "Core/Time/Clock.h"
#include "Studio/App/DevRenderSettings.h"
#include "Studio/App/Context.h"
#include "Studio/App/ProcessObjects.h"
#include "Studio/App/ScriptDrawObjects.h"
#include "Studio/App/SessionHooks.h"
#include "Studio/App/Studio.h"
#include "Studio/App/StudioInternal.h"
#include "Studio/Render/ChannelRendering.h"
#include "Studio/Render/GeometryRender.h"
#include "Studio/Render/PostprocessEffect.h"
#include "Studio/Render/Render.h"
#include "VR/VR.h"

namespace ke::studio
{
namespace
{
constexpr double kSkippedFrameInterval = 1.0 / 60.0;

// False while the scene pass is held back: no client, voxel rendering
// switched off by a script, or a screen transition still fading.
bool SceneFlagForPass(bool hasClient)
{
    if (!hasClient || IsRenderingOff())
        return false;
    if (!GetContext().IsScreenTransitionEnabled())
        return true;
    const auto* transition =
        dynamic_cast<const ScreenTransitionEffect*>(FindRenderObjectByName("ScreenTransitionEffect"));
    return !transition || transition->progress > 1.0f;
}
} // namespace

void Studio::RenderFrame()
{
    const bool draw = ScheduleCapture();
    const TimerScope scope("ZIDu/Render Frame");
    if (!draw)
    {
        // Capture mode with nothing to capture: no drawing, at most 60
        // frames a second.
        const double now = SecondsSinceStartup();
        const double wait = kSkippedFrameInterval - (now - mLastSkippedFrameTime);
        if (wait > 0.0)
            Thread::SleepPrecise(wait);
        mLastSkippedFrameTime = SecondsSinceStartup();
        return;
    }
    if (mInBackground || !GetAdapter())
        return;
    const Context& context = GetContext();
    const bool hasClient = context.RunsClient();
    const bool hasServer = context.RunsServer();
    VR* vr = hasClient ? context.GetVR() : nullptr;
    const auto status = static_cast<VR::UpdateStatus>(mVRStatus);
    uint32_t viewCount = 1;
    if (vr)
    {
        if (status != VR::UpdateStatus::Ok && status != VR::UpdateStatus::ShouldNotRender)
            return;
        viewCount = vr->IsMultiView() ? 1 : 2;
    }
    {
        const TimerScope start("ZIDu/Render Start Frame");
        GetAdapter()->BeginFrame();
    }
    if (hasServer || (hasClient && (!vr || status != VR::UpdateStatus::ShouldNotRender)))
    {
        for (mRenderer->currentEye = 0; mRenderer->currentEye != viewCount; ++mRenderer->currentEye)
            RenderView(static_cast<uint32_t>(mRenderer->currentEye), viewCount, vr);
        mRenderer->currentEye = 0;
        if (vr)
            mRenderer->SetRenderTarget(nullptr);
    }
    // The runtime shows a frame it took; otherwise the window is presented.
    if (!vr || !vr->SubmitFrame())
    {
        const TimerScope present("ZIDu/Render Present");
        GetAdapter()->Present(nullptr);
    }
    ServeCapture();
    StepObjectThumbnail();
}

void Studio::RenderView(uint32_t view, uint32_t viewCount, VR* vr)
{
    Context& context = GetContext();
    const SessionHooks& hooks = GetSessionHooks();
    graphics::IAdapter* adapter = GetAdapter();
    // A side this program does not run has no hook; its passes draw nothing.
    const bool hasClient = context.RunsClient();
    const bool hasServer = context.RunsServer();
    const bool thumbnail = context.GetObjectThumbnails().IsRunning();
    const auto& views = mRenderer->contextStack.back();
    const renderer::Context::Viewport viewport =
        view < views.size() ? views[view].viewport : renderer::Context::Viewport{0, 0, 0, 0};
    graphics::ViewportState viewState;
    viewState.viewport = {viewport[0], viewport[1], viewport[2], viewport[3]};
    viewState.scissorEnabled = true;
    viewState.scissor = viewState.viewport;

    // The view's target: the eye's image of the runtime, else the main
    // target sized to the view.
    graphics::RefPtr<graphics::IRenderTarget> target;
    if (vr)
    {
        vr->UpdateView(static_cast<int32_t>(view));
        target = vr->GetRenderTarget(static_cast<int32_t>(view));
        if (target)
        {
            const std::array<uint8_t, 4>& background = context.GetBackgroundColor();
            graphics::ClearValue clear[2]{};
            for (size_t i = 0; i < 4; ++i)
                clear[1].color[i] = static_cast<float>(background[i]) / 255.0f;
            clear[0].depthStencil = {1.0f, 0};
            mRenderer->SetRenderTarget(target.Get());
            adapter->ClearRenderTarget(target.Get(),
                                       graphics::Bits(graphics::RTAttachmentFlags::DepthAndStencil) |
                                           graphics::Bits(graphics::RTAttachmentFlags::Color0),
                                       clear, graphics::GfxResourceStateTransitionMode::Transition);
        }
    }
    else
    {
        if (viewport[2] > 0 && viewport[3] > 0)
            PrepareRenderTargets(static_cast<uint32_t>(viewport[2]), static_cast<uint32_t>(viewport[3]));
        target = GetMainRenderTarget();
    }
    mRenderer->SetRenderTarget(target.Get());

    const bool rememberedSceneFlag = context.GetRenderSceneFlag();
    context.SetRenderSceneFlag(SceneFlagForPass(hasClient));
    {
        const TimerScope pass("ZIDu/Render Kelvora");
        const graphics::ScopedRegion region(adapter, "Kelvora rendering");
        const bool voxelScene = hooks.hasVoxelScene && hooks.hasVoxelScene();
        if (context.GetChannelView() != 0 && !mRenderTargets.channels.empty())
        {
            // The render-channel view draws the voxel side into the channel
            // targets, which its render object shows.
            mRenderer->SetRenderTarget(mRenderTargets.channels.front().Get());
            adapter->SetViewport(&viewState);
            if (voxelScene)
                hooks.voxelSceneRender(viewCount);
            if (hasServer && hooks.serverRender)
                hooks.serverRender(view);
            mRenderer->SetRenderTarget(target.Get());
        }
        else
        {
            adapter->SetViewport(&viewState);
            if (voxelScene)
            {
                const TimerScope voxels("NEW/FirstScene::Render");
                hooks.voxelSceneRender(viewCount);
            }
            if (hasServer && !thumbnail && hooks.serverRender)
                hooks.serverRender(view);
        }
    }
    if (!thumbnail)
    {
        const TimerScope scene("ZIDu/Render Client or Server Scene");
        GeometryRender::RenderPassFilter = -1;
        if (hasClient)
        {
            if (hooks.clientRenderScene)
                hooks.clientRenderScene(view);
        }
        else if (hasServer && hooks.serverRender)
            hooks.serverRender(view);
    }
    context.SetRenderSceneFlag(rememberedSceneFlag);
    if (!thumbnail)
    {
        const TimerScope dummies("ZIDu/Render Dummy Objects");
        // The post-process effects read and replace the bound target.
        mRenderer->SetRenderTarget(target.Get());
        GeometryRender::RenderPassFilter = -1;
        RenderDummyObjects(false, view);
    }
    if (hasServer || (hasClient && !vr))
    {
        const TimerScope blit("ZIDu/Render Blit");
        if (graphics::IRenderTarget* current = mRenderer->currentRenderTarget.Get())
        {
            const Recti32 window = GetViewportRect();
            const graphics::Rect to{window.x, window.y, window.width, window.height};
            adapter->BlitRenderTarget(current, &viewState.viewport, nullptr, &to,
                                      graphics::Bits(graphics::RTAttachmentFlags::Color0),
                                      graphics::GfxResourceStateTransitionMode::Transition);
        }
    }
    if (hasClient)
        RenderClientUI(view, vr != nullptr);
    if (vr)
        vr->Commit(static_cast<int32_t>(view));
}

RenderTargetPtr Studio::CreateRenderTarget(uint32_t width, uint32_t height)
{
    return mRenderer ? CreateMainRenderTarget(*mRenderer, width, height) : RenderTargetPtr();
}

std::vector<RenderTargetPtr> Studio::CreateChannelRenderTarget(uint32_t width, uint32_t height, uint32_t count)
{
    return mRenderer ? CreateChannelRenderTargets(*mRenderer, width, height, count) : std::vector<RenderTargetPtr>();
}

void Studio::PrepareRenderTargets(uint32_t width, uint32_t height)
{
    if (!mRenderer)
        return;
    Context& context = GetContext();
    RenderTargetFrame frame;
    frame.depthBufferMode = mGraphicsOptions.depthBufferMode;
    frame.shadowTarget = mShadowRenderTarget.get();
    if (const auto& count = GetSessionHooks().volumeEntityCount)
        frame.entityCount = count();
    const ObjectThumbnailRequest& thumbnail = context.GetObjectThumbnails().GetRunning();
    if (thumbnail.active)
    {
        width = static_cast<uint32_t>(thumbnail.renderWidth);
        height = static_cast<uint32_t>(thumbnail.renderHeight);
        std::copy(thumbnail.background.begin(), thumbnail.background.end(), frame.clearColor);
    }
    else
        for (size_t i = 0; i < 4; ++i)
            frame.clearColor[i] = static_cast<float>(context.GetBackgroundColor()[i]) / 255.0f;
    int32_t channelView = context.GetChannelView();
    mRenderTargets.Prepare(*mRenderer, width, height, frame, channelView);
    context.SetChannelView(channelView);
    UpdateChannelRendering(channelView);
}

void Studio::UpdateChannelRendering(int32_t channelView)
{
    // Made at the first frame with the view on, after the post-process
    // chain; it stays, drawing nothing, once the view is off.
    auto* object = static_cast<ChannelRendering*>(FindRenderObjectByName("ChannelRendering"));
    if (object == nullptr && channelView != 0 && !mRenderTargets.channels.empty())
    {
        auto made = std::make_unique<ChannelRendering>();
        object = made.get();
        AddDummyObject(std::move(made));
    }
    if (object == nullptr)
        return;
    object->SetChannelNumber(channelView);
    if (channelView == 0)
        return;
    // Channel targets that could not be made anew (a new size, more
    // entities) leave none: the object must not keep the released ones.
    if (mRenderTargets.channels.empty())
    {
        object->SetSourceRenderTarget(nullptr);
        return;
    }
    object->SetSourceRenderTarget(mRenderTargets.channels.front().Get());
    object->SetChannelCount(channelView + 1);
}

void Studio::SetupMainView()
{
    // With a VR back end the views are the eyes' (UpdateFrameVR).
    if (!mRenderer || GetContext().GetVR())
        return;
    Context& context = GetContext();
    renderer::Context view;
    const ObjectThumbnailRequest& thumbnail = context.GetObjectThumbnails().GetRunning();
    if (thumbnail.active)
        view = renderer::Context({0, 0, thumbnail.renderWidth, thumbnail.renderHeight}, thumbnail.pose,
                                 thumbnail.projection, TMatrix4<float>());
    else
    {
        const CaptureState& capture = GetProcessObjects().capture;
        CameraView& camera = context.GetMainCamera();
        if ((capture.captureMode || capture.countdown != 0) && !capture.keepCamera)
        {
            camera.position = {capture.overridePosition[0], capture.overridePosition[1], capture.overridePosition[2]};
            camera.SetEulerAngles(
                {capture.overrideRotation[0], capture.overrideRotation[1], capture.overrideRotation[2]});
        }
        const Recti32 rect = GetRenderSize();
        view = renderer::Context({rect.x, rect.y, rect.width, rect.height}, camera.GetWorldMatrix(),
                                 camera.GetProjectionMatrix(), TMatrix4<float>());
    }
    mRenderer->UseOneView();
    mRenderer->SetViewContext(0, view);
}

bool Studio::CanEnableIBL() const
{
    return studio::CanEnableIBL(*mCommandLine, GetContext().GetAppDataPath());
}

void Studio::ApplyShadowQuality()
{
    if (mRenderer)
        detail::ApplyShadowQuality(*mRenderer, ShadowFieldRefs());
}

void Studio::ApplyDevRenderSettings()
{
    if (!mRenderer)
        return;
    VoxelRenderModes modes;
    if (const auto& read = GetSessionHooks().voxelRenderModes)
        modes = read();
    detail::ApplyDevRenderSettings(*mRenderer, ShadowFieldRefs(), mIBLEnabled, GetContext().GetBackgroundColor(), modes);
}

CameraProjection Studio::GetMainProjection()
{
    const Context& context = GetContext();
    detail::MainProjectionInput input;
    // While an object thumbnail renders, its framing's projection.
    const ObjectThumbnailRequest& thumbnail = context.GetObjectThumbnails().GetRunning();
    input.thumbnailProjection = thumbnail.active ? &thumbnail.projection : nullptr;
    input.useUIViewRect = context.UseUIViewRect();
    const Recti32 viewport = GetViewportRect();
    input.viewportWidth = static_cast<float>(viewport.width);
    input.viewportHeight = static_cast<float>(viewport.height);
    input.renderWidth = static_cast<float>(context.GetFramebufferWidth()) * context.GetViewportScaleX();
    input.renderHeight = static_cast<float>(context.GetFramebufferHeight()) * context.GetViewportScaleY();
    CameraProjection sceneCamera;
    const auto& sceneProjection = GetSessionHooks().clientSceneCameraProjection;
    if (sceneProjection && sceneProjection(sceneCamera))
        input.sceneCamera = &sceneCamera;
    input.mainCamera = GetContext().GetMainCamera().GetProjection();
    if (const auto& depthRange = GetSessionHooks().voxelDepthRange)
        depthRange(input.depthLower, input.depthUpper);
    return detail::ComputeMainProjection(input);
}

detail::ShadowFields Studio::ShadowFieldRefs()
{
    return {mAppliedShadowQuality, mShadowCascadeCount, mShadowMapSize, mShadowVoxelsPerTexel, mShadowRenderTarget};
}
} // namespace ke::studio
