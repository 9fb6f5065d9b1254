#pragma once

// ke::studio::Studio: the application object. Its constructor runs the whole
// program: it sets up logging, creates the main dispatcher, starts the
// dispatcher's thread with the start-up (Init), frame (RunFrame) and
// shutdown (Deinit) callbacks and waits in the join until that thread has
// ended. Every studio operation runs on the main dispatcher thread.
//
// Start-up (StartUp.cpp) fixes the data folders, opens the log file, prints
// the banner, loads the user configuration, opens the window (or runs
// windowless), starts the thread pools, the asset source and the folder
// watcher, and sets up video on the graphics adapter. A frame
// (FrameLoop.cpp) polls events, updates the sides the process holds,
// renders (RenderPhase.cpp), throttles the rate and stops the dispatcher
// after a frame in which an exit was requested. Shutdown (Shutdown.cpp) logs
// "Closing Kelvora Studio, reason: {}", saves the configuration and tears
// down what start-up made, in reverse.
//
// The sessions and the MCP server come in through the program's hooks
// (SessionHooks.h): start-up creates and initialises each the flavour runs,
// each frame runs their pre-update hooks and phases (and makes the voxel
// scene once the sides are ready), shutdown closes them. A
// host that installs no hook for one (a test's) gets one start-up line
// saying it runs without it, and every step that would call it skips it.
//
// Result: InitFailed() is true exactly when start-up failed; the program's
// exit code is 1 then, else 0.

#include "Core/Image/Image.h"
#include "Core/Math/CommandLine.h"
#include "Core/KEAny/Guid.h"
#include "Core/Misc/Signal.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/Thread/Dispatcher.h"
#include "Graphics/Adapter.h"
#include "Renderer/Renderer.h"
#include "Studio/App/DevRenderSettings.h"
#include "Studio/App/GraphicsOptions.h"
#include "Studio/App/MainRenderTargets.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace ke::studio
{
class VR;

struct Recti32
{
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const Recti32&) const = default;
};

class Studio : public sigslot::slot_owner
{
public:
    explicit Studio(const CommandLine& commandLine);
    ~Studio() override;
    Studio(const Studio&) = delete;
    Studio& operator=(const Studio&) = delete;

    bool InitFailed() const { return mInitFailed; }

    // Start-up, frame and shutdown: main dispatcher thread only.
    bool Init();
    void RunFrame(Dispatcher& dispatcher);
    void Deinit();

    // The size in which the 3-D view renders, and where it lies in the
    // window (origin at the bottom left).
    Recti32 GetRenderSize() const;
    Recti32 GetViewportRect() const;

    // The flavour's configuration file in the user data folder.
    FilePath UserConfigFileName() const;
    void LoadUserConfig();
    void SaveUserConfig();

    // Hands a link to the ready client, or holds it while the client is not
    // ready (world links only, latest wins).
    void DeliverWorldLink(const std::string& link);

    void HandleAppLifecycleEvent(uint32_t type);

    // The voxel scene, made once per run when it can be used (VoxelScene.cpp):
    // the start-up profile's last steps, the voxel scene with the flavour's
    // side and image-based lighting, then the server scene with the
    // scheduled Corvane load and the client scene's binding. Nothing once
    // the voxel scene exists, or in a program without one.
    void CreateVoxelSceneNow();

    // The watchdog timer's state: the stuck time (seconds) and whether a
    // report may be made.
    struct WatchdogState
    {
        double stuckTime = 40.0;
        bool armed = true;
    };
    // One watchdog tick (watchdog thread): with no debugger attached and the
    // main-thread watch point older than the stuck time, one critical line
    // "Main thread is stuck on '{}' for at least {} s" per stall.
    static void WatchdogTick(WatchdogState& state);
    // The auto-exit timer's callback: requests the exit with "auto-exit-after
    // timer elapsed ({})".
    static void AutoExitTick(float seconds);

    // --- developer render settings (DevRenderSettings.cpp) ---
    // Every frame in the pre-update: renderer flags, shadows, fog, sun and
    // the shadow cascades from the "Dev/" values.
    void ApplyDevRenderSettings();
    // Remakes the shadow target when "Dev/ShadowQuality" names a new level.
    void ApplyShadowQuality();
    // The main camera's projection for this frame.
    CameraProjection GetMainProjection();
    // The main render target and the channel view's targets
    // (MainRenderTargets.h): made, resized and bound for each view, cleared
    // with the running thumbnail's background or the context's background
    // colour.
    RenderTargetPtr CreateRenderTarget(uint32_t width, uint32_t height);
    std::vector<RenderTargetPtr> CreateChannelRenderTarget(uint32_t width, uint32_t height, uint32_t count);
    void PrepareRenderTargets(uint32_t width, uint32_t height);
    // The render-channel debug view's object: made once the view is on,
    // given the channel number every frame.
    void UpdateChannelRendering(int32_t channelView);
    graphics::IRenderTarget* GetMainRenderTarget() const { return mRenderTargets.main.Get(); }
    // View context 0 of the renderer's frame: the running thumbnail's camera,
    // else the main camera (first moved to the capture's pose while a
    // capture runs or in capture mode, unless the client keeps its camera).
    void SetupMainView();
    bool CanEnableIBL() const;

    // Screenshots (Screenshots.cpp). ScheduleCapture runs first in the render
    // phase and answers whether this frame is drawn; ServeCapture runs after
    // present.
    bool ScheduleCapture();
    void ServeCapture();
    // The presented frame, or an empty image and the reason.
    Image TakeScreenshot(std::string& reason);
    void SaveScreenshotFile(const std::vector<uint8_t>& bytes);
    struct CaptureFraming
    {
        std::array<float, 3> position{};
        std::array<float, 3> rotation{};
    };
    bool ResolveCaptureTarget(const Guid& id, float distance, bool hasHint, const std::array<float, 3>& hint,
                              float radius, CaptureFraming& framing, std::string& outError);

    // Object thumbnails (ObjectThumbnail.cpp): the pre-update's camera of
    // the running thumbnail, the warm-up step after present, the capture.
    void UpdateObjectThumbnail();
    void StepObjectThumbnail();
    void CaptureObjectThumbnailNow();

private:
    bool Init0();
    bool InitPaths(const FilePath& programFolder);
    bool InitWindow();
    bool InitVideo();
    // Creates the back end that option "vr" names once the adapter exists;
    // an invalid one is dropped and the run goes on without VR.
    void InitVR();
    // The VR frame, before the client's early update: the back end's frame
    // update, its poses into the input state and one view per eye; false
    // when the session ended and the application should exit.
    bool UpdateFrameVR();
    // One view of the render phase: its target (the eye's image with VR),
    // the voxel-scene pass, the client's or server's scene, the dummy
    // objects, the window copy and the UI.
    void RenderView(uint32_t view, uint32_t viewCount, VR* vr);
    // The watchdog thread with its 1 s timer, unless
    // "disable-main-thread-watchdog"; true when installed.
    bool InitMainThreadWatchdog();
    bool StartWatchdogTimer(double stuckTime);
    void StopMainThreadWatchdog();
    static void StartAutoExitTimer(float seconds);
    // Starts the local crash-report layer and tags the run (failure only warns).
    void InitCrastReporting(const FilePath& programFolder);
    // A host that runs the shell without a session hook (a tool, a test)
    // says once which session it runs without.
    void ReportAbsentSubsystems() const;

    void BeginFrameProfile();
    void UpdateFrame();
    void Update();
    void PreUpdate();
    void PollEvents();
    void PublishFrameStats();
    void CollectDispatcherStats();
    // Every frame: the voxel scene on a server once a frame has passed, on a
    // client once both its streams are up; the client's connection upkeep
    // and, without a server in the process, a connect that is due.
    void UpdateConnection();
    bool HasServerObject() const;
    void RenderFrame();
    void ThrottleFps(int32_t minimumRate);
    // Writes the ports file once the server's stream servers listen; tried
    // every frame until a write succeeds.
    void UpdateServerPortsFile();
    // Marks the client ready and hands it the held world link.
    void OnClientInitialized();

    bool mServerPortsWritten = false;
    // Set by CreateVoxelSceneNow; the scene lives until shutdown.
    bool mVoxelSceneCreated = false;
    std::string mHeldWorldLink;
    bool mClientReady = false;
    std::string mFlavourName;
    std::string mCorvaneURL;
    std::unique_ptr<CommandLine> mCommandLine;
    double mNextConfigSaveTime = 0.0;
    double mCounterSeconds = 0.0;
    bool mInitFailed = false;
    bool mInBackground = false;
    GraphicsOptions mGraphicsOptions;
    int32_t mAppliedShadowQuality = 0;
    int32_t mShadowMapSize = 1024;
    bool mIBLEnabled = false;
    // --- developer render settings ---
    int32_t mShadowCascadeCount = 1;
    float mShadowVoxelsPerTexel = 2.0f;
    std::shared_ptr<renderer::RenderTarget> mShadowRenderTarget;
    detail::ShadowFields ShadowFieldRefs();
    MainRenderTargets mRenderTargets;
    // The last measured centre of each voxel entity's live bounds in the
    // entity's own axes over its scale.
    std::unordered_map<int32_t, std::array<float, 3>> mFramingCache;
    double mLastSkippedFrameTime = 0.0;
    // --- the client's view sizes and render steps ---
    // Hands the client the window, viewport and render sizes; with
    // onlyWhenChanged, only when the viewport or render size differs from
    // those given last. True when the client was given them.
    bool GiveClientScreenSizes(bool onlyWhenChanged);
    std::array<float, 4> mClientViewSizes{};
    // The client's UI and the objects over it: over the 3D view on the
    // window's back buffer, or into the eye's image with VR.
    void RenderClientUI(uint32_t view, bool vr);

    // The renderer, which owns the graphics adapter; also in the renderer's
    // process-wide slot while it lives.
    std::unique_ptr<renderer::Renderer> mRenderer;
    graphics::IAdapter* GetAdapter() const { return mRenderer ? mRenderer->adapter.get() : nullptr; }
    // What the VR back end's last UpdateFrame said (a VR::UpdateStatus);
    // the back end itself is the context's (Context::GetVR), driven by
    // UpdateFrameVR and the render phase.
    int32_t mVRStatus = 4;
    // The user configuration's file, bound to the main dispatcher thread.
    std::unique_ptr<ConfigFile> mUserConfigFile;
    // Its thread runs from the end of start-up to shutdown.
    std::unique_ptr<Dispatcher> mWatchdogDispatcher;
    bool mLifecycleWatchInstalled = false;
    bool mWindowSystemStarted = false;
};

// Runs one studio over the command line; true when start-up failed.
bool RunStudio(const CommandLine& commandLine);
} // namespace ke::studio
