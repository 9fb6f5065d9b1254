// The OpenXR back end's frame on the tests' runtime, on a lavapipe Vulkan
// adapter with a small X window of its own:
// - Frame: UpdateFrame, both views (UpdateView, GetRenderTarget, Commit) and
//   SubmitFrame, next to the same runtime calls made bare on the back end's
//   own handles; "bare_over_ours" is the bare calls' time over ours (the
//   share of the frame that the runtime and the loader take).
// - Allocations: 300 frames once the swap chains exist, counted by a
//   counting operator new, for the back end's frames and for the bare calls
//   (the runtime and the loader allocate too); "backend_allocs_per_frame" is
//   the difference, what the back end itself allocates.
// - Pacing: with the runtime waiting for its 90 Hz display periods, the
//   frames the back end completes per second.
//
//   xvfb-run -a build/release/bin/VRBench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include "Core/Math/Camera.h"
#include "Graphics/GraphicsTypes.h"
#include "VR/OpenXR.h"
#include "VR/OpenXRInput.h"

#include "Support/Ratio.h"
#include "Support/CountingAllocator.h"
#include "Support/VulkanWindow.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
// The handles the back end makes, seen on their way to the loader.
struct SeenHandles
{
    // The bare calls work on these handles, so whatever BareFrame needs from the back end has to
    // be recorded here first.
    XrInstance instance = XR_NULL_HANDLE;
    XrSession session = XR_NULL_HANDLE;
    XrSpace appSpace = XR_NULL_HANDLE;
    // Filled in the order of first acquire, and read by BareFrame with the view number as the
    // index.
    XrSwapchain swapchains[2] = {XR_NULL_HANDLE, XR_NULL_HANDLE};
};
// There is one record for the whole process, and it describes the session created last. Bare calls
// therefore act on the newest back end, which must still be alive.
SeenHandles gSeen;

// RTLD_NEXT searches the libraries after the one that holds this code, so the result is the
// loader's function. Calling the same name directly would enter the hook again and recurse without
// end.
template <typename Function>
Function Next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}
} // namespace

// The back end's calls pass through these on their way to the loader.
extern "C" XRAPI_ATTR XrResult XRAPI_CALL xrCreateSession(XrInstance instance, const XrSessionCreateInfo* info,
                                                          XrSession* session)
{
    // The lookup runs once, on the first call. In the acquire hook below this matters most,
    // because that one runs inside measured frames.
    static const auto next = Next<PFN_xrCreateSession>("xrCreateSession");
    const XrResult result = next(instance, info, session);
    // xrPollEvent takes an instance and not a session, so the instance has to be kept as well.
    gSeen.instance = instance;
    gSeen.session = *session;
    // A new session brings new swap chains. Without this reset, slot 0 would keep a chain of the
    // previous session, and both new chains would fall through to slot 1, each overwriting the
    // other.
    gSeen.swapchains[0] = gSeen.swapchains[1] = XR_NULL_HANDLE;
    return result;
}

extern "C" XRAPI_ATTR XrResult XRAPI_CALL xrCreateReferenceSpace(XrSession session,
                                                                 const XrReferenceSpaceCreateInfo* info, XrSpace* space)
{
    static const auto next = Next<PFN_xrCreateReferenceSpace>("xrCreateReferenceSpace");
    const XrResult result = next(session, info, space);
    // Each call replaces the previous handle, so the bare frame locates everything relative to the
    // reference space created last.
    gSeen.appSpace = *space;
    return result;
}

extern "C" XRAPI_ATTR XrResult XRAPI_CALL xrAcquireSwapchainImage(XrSwapchain swapchain,
                                                                  const XrSwapchainImageAcquireInfo* info,
                                                                  uint32_t* index)
{
    static const auto next = Next<PFN_xrAcquireSwapchainImage>("xrAcquireSwapchainImage");
    // Acquires of A, B, A, B leave the slots as {A, B}: A fills slot 0, B differs from it and goes
    // to slot 1, and repeats change nothing. This holds for two chains; a third would replace slot
    // 1. BareFrame's own acquires pass through here too, so both sides of the comparison pay for
    // this check.
    if (gSeen.swapchains[0] == XR_NULL_HANDLE)
        gSeen.swapchains[0] = swapchain;
    else if (gSeen.swapchains[0] != swapchain)
        gSeen.swapchains[1] = swapchain;
    return next(swapchain, info, index);
}

namespace
{
using ke::studio::OpenXR;
using ke::studio::VR;
using ke::studio::XrInputAction;
using FrameStatus = VR::UpdateStatus;

// The window is built on the first call and shared by the benchmarks until the process exits. The
// result can be null, which MakeRunningBackEnd checks before it does anything else.
ke::graphics::IAdapter* Adapter()
{
    static ke::bench::VulkanWindow window(ke::graphics::RegisterGraphicsTypes, 320, 240,
                                          ke::graphics::VSyncMode::Disabled);
    return window.adapter.get();
}

// A back end on the tests' runtime with the given script, its session
// running and its swap chains made, or none.
std::unique_ptr<OpenXR> MakeRunningBackEnd(const std::string& script)
{
    if (!Adapter())
        return nullptr;
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "kelvora-vr-bench-script.txt";
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before the back end starts the runtime. Truncating drops the script of an earlier
    // benchmark, since the path is the same each time.
    std::ofstream(path, std::ios::trunc) << script;
    // The loader picks its runtime from this variable, so it must be set before the back end is
    // constructed. The last argument replaces a value inherited from the shell, which could name
    // an installed headset runtime.
    setenv("XR_RUNTIME_JSON", KE_XR_TEST_RUNTIME_JSON, 1);
    setenv("KE_XR_TEST_SCRIPT", path.string().c_str(), 1);
    unsetenv("KE_XR_TEST_RECORD");
    auto vr = std::make_unique<OpenXR>(Adapter());
    if (!vr->IsValid())
        return nullptr;
    const ke::CameraView camera;
    // An OpenXR session becomes ready through events that take some polling, so the first updates
    // may return another status. The first Ok ends the wait; ten updates without one give null,
    // and the caller skips its benchmark.
    for (int frame = 0; frame < 10; ++frame)
        if (vr->UpdateFrame(camera, 1.0f) == FrameStatus::Ok)
            return vr;
    return nullptr;
}

// One frame as the client's frame loop runs it, its status already Ok.
void RenderViewsAndSubmit(OpenXR& vr)
{
    for (int32_t view = 0; view < 2; ++view)
    {
        vr.UpdateView(view);
        // The target is fetched but nothing is drawn into it, which keeps rendering cost out of
        // the figures. DoNotOptimize keeps the otherwise unused result alive.
        benchmark::DoNotOptimize(vr.GetRenderTarget(view));
        vr.Commit(view);
    }
    vr.SubmitFrame();
}

// A status other than Ok ends the frame after the update, with no views and no submit. Nothing is
// returned, so callers count the frame either way.
void BackEndFrame(OpenXR& vr, const ke::CameraView& camera)
{
    if (vr.UpdateFrame(camera, 1.0f) == FrameStatus::Ok)
        RenderViewsAndSubmit(vr);
}

// The runtime calls of one back-end frame, made directly on its handles.
class BareFrame
{
public:
    // OpenXR reads the type field of output structures as well, so it has to be set before the
    // first call. The arrays are members and get this once, not in each measured frame.
    BareFrame()
    {
        for (XrView& view : m_views)
            view = {XR_TYPE_VIEW, nullptr, {}, {}};
        for (XrCompositionLayerProjectionView& view : m_projectionViews)
            view = {XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW, nullptr, {}, {}, {}};
    }

    // Expects a running session and swap chains that the back end has already acquired once, since
    // the handles come from gSeen. Results of the calls are dropped; only their cost is of
    // interest.
    void Run()
    {
        ke::studio::XrInputState& input = ke::studio::GetXrInputState();
        XrEventDataBuffer event{XR_TYPE_EVENT_DATA_BUFFER, nullptr, {}};
        // The runtime overwrites the type with that of the event it delivers, so the buffer is
        // reset before the next poll. An empty queue returns XR_EVENT_UNAVAILABLE, which ends the
        // loop.
        while (xrPollEvent(gSeen.instance, &event) == XR_SUCCESS)
            event = {XR_TYPE_EVENT_DATA_BUFFER, nullptr, {}};

        // The null path means the set is not limited to one hand. The sync must precede the reads
        // below, because the state getters return what the last sync captured.
        const XrActiveActionSet active{input.actionSet, XR_NULL_PATH};
        const XrActionsSyncInfo sync{XR_TYPE_ACTIONS_SYNC_INFO, nullptr, 1, &active};
        xrSyncActions(gSeen.session, &sync);
        // Three reads for each of two hands make 6; with the 2 camera vectors, 2 grips, 2
        // trackpads and 11 buttons that follow, a frame reads 23 action states.
        for (int hand = 0; hand < 2; ++hand)
        {
            Float(XrInputAction::GrabObject, input.handPaths[hand]);
            Pose(XrInputAction::HandPose, input.handPaths[hand]);
            Pose(XrInputAction::PointerPose, input.handPaths[hand]);
        }
        for (XrInputAction action : {XrInputAction::MoveCamera, XrInputAction::RotateCamera})
            Vector(action);
        Float(XrInputAction::GripLeft, XR_NULL_PATH);
        Float(XrInputAction::GripRight, XR_NULL_PATH);
        for (XrInputAction action : {XrInputAction::TrackpadLeft, XrInputAction::TrackpadRight})
            Vector(action);
        for (XrInputAction action :
             {XrInputAction::ThumbStickClickLeft, XrInputAction::ThumbStickClickRight, XrInputAction::AButtonLeft,
              XrInputAction::BButtonLeft, XrInputAction::AButtonRight, XrInputAction::BButtonRight,
              XrInputAction::MenuClickLeft, XrInputAction::MenuClickRight, XrInputAction::ShoulderClickLeft,
              XrInputAction::ShoulderClickRight, XrInputAction::QuitSession})
            Boolean(action);

        const XrFrameWaitInfo waitInfo{XR_TYPE_FRAME_WAIT_INFO, nullptr};
        // Blocks until the runtime wants the next frame and yields the predicted display time. The
        // view and space queries and xrEndFrame all use that time, so this call comes before them.
        xrWaitFrame(gSeen.session, &waitInfo, &m_frameState);
        const XrFrameBeginInfo beginInfo{XR_TYPE_FRAME_BEGIN_INFO, nullptr};
        xrBeginFrame(gSeen.session, &beginInfo);
        const XrViewLocateInfo locateInfo{XR_TYPE_VIEW_LOCATE_INFO, nullptr,
                                          XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO,
                                          m_frameState.predictedDisplayTime, gSeen.appSpace};
        XrViewState viewState{XR_TYPE_VIEW_STATE, nullptr, 0};
        uint32_t viewCount = 0;
        xrLocateViews(gSeen.session, &locateInfo, &viewState, 2, &viewCount, m_views);
        // Two spaces for each of two hands, so four locate calls a frame, all relative to the
        // application space.
        for (int hand = 0; hand < 2; ++hand)
            for (XrSpace space : {input.handSpaces[hand], input.pointerSpaces[hand]})
            {
                XrSpaceLocation location{XR_TYPE_SPACE_LOCATION, nullptr, 0, {}};
                xrLocateSpace(space, gSeen.appSpace, m_frameState.predictedDisplayTime, &location);
            }

        // OpenXR requires acquire, wait, release in this order for each image, and the release
        // before the frame that shows it ends. The index goes unused because nothing is drawn.
        for (int view = 0; view < 2; ++view)
        {
            const XrSwapchainImageAcquireInfo acquire{XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO, nullptr};
            uint32_t index = 0;
            xrAcquireSwapchainImage(gSeen.swapchains[view], &acquire, &index);
            const XrSwapchainImageWaitInfo wait{XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO, nullptr, XR_INFINITE_DURATION};
            xrWaitSwapchainImage(gSeen.swapchains[view], &wait);
            const XrSwapchainImageReleaseInfo release{XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO, nullptr};
            xrReleaseSwapchainImage(gSeen.swapchains[view], &release);
            // The layer repeats the pose and field of view just located, so the runtime is told
            // the viewpoint that belongs to this display time.
            m_projectionViews[view].pose = m_views[view].pose;
            m_projectionViews[view].fov = m_views[view].fov;
            m_projectionViews[view].subImage.swapchain = gSeen.swapchains[view];
        }
        const XrCompositionLayerProjection projection{XR_TYPE_COMPOSITION_LAYER_PROJECTION, nullptr, 0,
                                                      gSeen.appSpace, 2, m_projectionViews};
        // Layers are passed as pointers to a common header whose fields open every layer
        // structure. The projection and its views must stay alive until xrEndFrame returns.
        const XrCompositionLayerBaseHeader* layers[] = {
            reinterpret_cast<const XrCompositionLayerBaseHeader*>(&projection)};
        const XrFrameEndInfo endInfo{XR_TYPE_FRAME_END_INFO,          nullptr, m_frameState.predictedDisplayTime,
                                     XR_ENVIRONMENT_BLEND_MODE_OPAQUE, 1,       layers};
        xrEndFrame(gSeen.session, &endInfo);
    }

private:
    // Looks the action handle up in the input state shared with the back end. A null path as hand
    // asks for the state without a filter by hand.
    static XrActionStateGetInfo Info(XrInputAction action, XrPath hand)
    {
        return {XR_TYPE_ACTION_STATE_GET_INFO, nullptr, ke::studio::GetXrInputState().Action(action), hand};
    }
    // Like the three helpers after it, this reads into a local that is thrown away. The getter
    // must match the type the action was created with, or OpenXR returns an error instead of a
    // state.
    void Float(XrInputAction action, XrPath hand)
    {
        const XrActionStateGetInfo info = Info(action, hand);
        XrActionStateFloat state{XR_TYPE_ACTION_STATE_FLOAT, nullptr, 0, 0, 0, 0};
        xrGetActionStateFloat(gSeen.session, &info, &state);
    }
    void Vector(XrInputAction action)
    {
        const XrActionStateGetInfo info = Info(action, XR_NULL_PATH);
        XrActionStateVector2f state{XR_TYPE_ACTION_STATE_VECTOR2F, nullptr, {}, 0, 0, 0};
        xrGetActionStateVector2f(gSeen.session, &info, &state);
    }
    void Pose(XrInputAction action, XrPath hand)
    {
        const XrActionStateGetInfo info = Info(action, hand);
        XrActionStatePose state{XR_TYPE_ACTION_STATE_POSE, nullptr, 0};
        xrGetActionStatePose(gSeen.session, &info, &state);
    }
    void Boolean(XrInputAction action)
    {
        const XrActionStateGetInfo info = Info(action, XR_NULL_PATH);
        XrActionStateBoolean state{XR_TYPE_ACTION_STATE_BOOLEAN, nullptr, 0, 0, 0, 0};
        xrGetActionStateBoolean(gSeen.session, &info, &state);
    }

    XrFrameState m_frameState{XR_TYPE_FRAME_STATE, nullptr, 0, 0, XR_FALSE};
    XrView m_views[2];
    XrCompositionLayerProjectionView m_projectionViews[2];
};

void BM_OpenXRFrame(benchmark::State& state)
{
    std::unique_ptr<OpenXR> vr = MakeRunningBackEnd("");
    if (!vr)
        return state.SkipWithError("no OpenXR back end on the tests' runtime");
    const ke::CameraView camera;
    // Holds no handles of its own: it borrows those of vr, so it may run only while vr exists.
    BareFrame bare;
    ke::bench::Ratio(
        state, "bare_over_ours", [&] { BackEndFrame(*vr, camera); }, [&] { bare.Run(); });
}
BENCHMARK(BM_OpenXRFrame)->Unit(benchmark::kMicrosecond);

void BM_OpenXRFrameAllocations(benchmark::State& state)
{
    constexpr int kFrames = 300;
    std::unique_ptr<OpenXR> vr = MakeRunningBackEnd("");
    if (!vr)
        return state.SkipWithError("no OpenXR back end on the tests' runtime");
    const ke::CameraView camera;
    BareFrame bare;
    uint64_t ours = 0;
    uint64_t theirs = 0;
    for (auto _ : state)
    {
        // Three readings of one counter separate the two loops. Readings of 1000, 1900 and 2500
        // give 900 for the back end and 600 for the bare calls, a difference of 300, or one
        // allocation per frame over 300 frames.
        const uint64_t before = ke::bench::AllocationCount();
        // The back end goes first because its acquires put the swap chain handles into gSeen,
        // which the bare loop reads.
        for (int frame = 0; frame < kFrames; ++frame)
            BackEndFrame(*vr, camera);
        const uint64_t between = ke::bench::AllocationCount();
        for (int frame = 0; frame < kFrames; ++frame)
            bare.Run();
        ours += between - before;
        theirs += ke::bench::AllocationCount() - between;
    }
    const double frames = static_cast<double>(state.iterations()) * kFrames;
    state.counters["frame_allocs_per_frame"] = static_cast<double>(ours) / frames;
    state.counters["bare_allocs_per_frame"] = static_cast<double>(theirs) / frames;
    // Both totals become doubles before the subtraction; as unsigned integers, a larger bare count
    // would wrap to a huge value instead of going negative.
    state.counters["backend_allocs_per_frame"] = (static_cast<double>(ours) - static_cast<double>(theirs)) / frames;
}
BENCHMARK(BM_OpenXRFrameAllocations)->Unit(benchmark::kMillisecond);

void BM_OpenXRPacing(benchmark::State& state)
{
    // At 90 Hz this is one second of display periods, so an iteration takes about a second when
    // the back end keeps up.
    constexpr int kFrames = 90;
    std::unique_ptr<OpenXR> vr = MakeRunningBackEnd("pace\n");
    if (!vr)
        return state.SkipWithError("no OpenXR back end on the tests' runtime");
    const ke::CameraView camera;
    double seconds = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        for (int frame = 0; frame < kFrames; ++frame)
            BackEndFrame(*vr, camera);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Three iterations make 270 frames; in 3.0 seconds that is 90 per second, and in 6.0 seconds,
    // with every other period missed, 45.
    state.counters["frames_per_second"] = static_cast<double>(state.iterations()) * kFrames / seconds;
}
// A paced frame mostly sleeps, which CPU time would not show, hence real time. The fixed iteration
// count keeps the run to a few seconds.
BENCHMARK(BM_OpenXRPacing)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
} // namespace
