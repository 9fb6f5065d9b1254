// The render phase of a frame: accept a pending screenshot, start the
// graphics frame, prepare and bind the main render target for the view,
// draw the view, the studio's dummy objects (the post-process chain), the
// window copy, the UI and the objects over the UI, present, then serve the
// screenshot and step the object thumbnail. Nothing is drawn or presented
// while the application is in the background.
//
// Also the main view (view context 0) and the studio's render targets.

#include "Core/Math/CommandLine.h"
#include "Core/System/Log.h"
#include "Core/Thread/Thread.h"
#include "Core/Time/Clock.h"
#include "Studio/App/DevRenderSettings.h"
#include "Studio/App/Context.h"
#include "Studio/App/ProcessObjects.h"
#include "Studio/App/SessionHooks.h"
#include "Studio/App/Studio.h"
#include "Studio/App/StudioInternal.h"
#include "Studio/Render/ChannelRendering.h"
#include "Studio/Render/Render.h"
#include "VR/VR.h"

namespace ke::studio
{
namespace
{
constexpr double kSkippedFrameInterval = 1.0 / 60.0;
} // namespace

void Studio::RenderFrame()
{
    const TimerScope scope("ZIDu/Render Frame");
    if (mInBackground || !GetAdapter())
        return;
    if (GetContext().GetVR())
    {
        RenderFrameVR();
        return;
    }
    if (!ScheduleCapture())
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
    {
        const TimerScope start("ZIDu/Render Start Frame");
        GetAdapter()->BeginFrame();
    }
    const Recti32 size = GetRenderSize();
    if (size.width > 0 && size.height > 0)
        PrepareRenderTargets(static_cast<uint32_t>(size.width), static_cast<uint32_t>(size.height));
    // The voxel scene and the client's or server's scene draw into the main
    // target, which the blit below copies to the window.
    mRenderer->SetRenderTarget(GetMainRenderTarget());
    if (const auto& serverRender = GetSessionHooks().serverRender)
    {
        // The server's voxel scene and its own scene, inside the frame.
        const TimerScope pass("ZIDu/Render Kelvora");
        const graphics::ScopedRegion region(GetAdapter(), "Kelvora rendering");
        serverRender(0);
    }
    RenderClientView(0);
    {
        const TimerScope dummies("ZIDu/Render Dummy Objects");
        // The post-process effects read and replace the bound main target.
        mRenderer->SetRenderTarget(GetMainRenderTarget());
        RenderDummyObjects(false, 0);
    }
    if (graphics::IRenderTarget* main = GetMainRenderTarget())
    {
        const graphics::RenderTargetDesc& desc = *main->GetDesc();
        const Recti32 viewport = GetViewportRect();
        const graphics::Rect from{0, 0, static_cast<int32_t>(desc.width), static_cast<int32_t>(desc.height)};
        const graphics::Rect to{viewport.x, viewport.y, viewport.width, viewport.height};
        const TimerScope blit("ZIDu/Render Blit");
        GetAdapter()->BlitRenderTarget(main, &from, nullptr, &to, graphics::Bits(graphics::RTAttachmentFlags::Color0),
                                       graphics::GfxResourceStateTransitionMode::Transition);
    }
    RenderClientUI(0);
    {
        const TimerScope overUI("ZIDu/Render Over UI");
        RenderObjectsOverUI(false, 0);
    }
    {
        const TimerScope present("ZIDu/Render Present");
        GetAdapter()->Present(nullptr);
    }
    ServeCapture();
    StepObjectThumbnail();
}

void Studio::RenderFrameVR()
{
    VR* vr = GetContext().GetVR();
    const auto status = static_cast<VR::UpdateStatus>(mVRStatus);
    if (status != VR::UpdateStatus::Ok && status != VR::UpdateStatus::ShouldNotRender)
        return;
    GetAdapter()->BeginFrame();
    if (status == VR::UpdateStatus::Ok)
    {
        const int32_t passes = vr->IsMultiView() ? 1 : 2;
        const std::array<uint8_t, 4>& background = GetContext().GetBackgroundColor();
        graphics::ClearValue clear[2]{};
        for (size_t i = 0; i < 4; ++i)
            clear[1].color[i] = static_cast<float>(background[i]) / 255.0f;
        clear[0].depthStencil = {1.0f, 0};
        for (int32_t view = 0; view < passes; ++view)
        {
            const TimerScope scope("ZIDu/Render VR View");
            // The view's matrices and viewport are those of its eye.
            mRenderer->currentEye = static_cast<uint64_t>(view);
            vr->UpdateView(view);
            graphics::IRenderTarget* target = vr->GetRenderTarget(view);
            if (target != nullptr)
            {
                mRenderer->SetRenderTarget(target);
                GetAdapter()->ClearRenderTarget(target,
                                                graphics::Bits(graphics::RTAttachmentFlags::DepthAndStencil) |
                                                    graphics::Bits(graphics::RTAttachmentFlags::Color0),
                                                clear, graphics::GfxResourceStateTransitionMode::Transition);
                RenderClientView(static_cast<uint32_t>(view));
                RenderDummyObjects(false, static_cast<uint64_t>(view));
                RenderObjectsOverUI(false, static_cast<uint64_t>(view));
                // The image goes back to the runtime with its drawing submitted.
                GetAdapter()->Flush(false);
            }
            vr->Commit(view);
        }
        mRenderer->SetRenderTarget(nullptr);
        mRenderer->currentEye = 0;
    }
    // The runtime shows a frame it took; otherwise the window is presented.
    if (!vr->SubmitFrame())
        GetAdapter()->Present(nullptr);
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
    if (channelView != 0 && !mRenderTargets.channels.empty())
    {
        object->SetSourceRenderTarget(mRenderTargets.channels.front().Get());
        object->SetChannelCount(channelView + 1);
    }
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
