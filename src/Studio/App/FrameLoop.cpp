// One frame of the application: the update callback of the main dispatcher.
// Every phase runs under a named KELog timer (the "ZIDu/" timers hold the
// current frame and are copied to "SUF/" at each frame start); the sides
// that do not exist in this build are skipped at every step.

#include "Core/Asset/Assets.h"
#include "Core/File/FileWatcher.h"
#include "Core/File/Paths.h"
#include "Core/Math/CommandLine.h"
#include "Core/Math/Vector.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/System/ExitSignals.h"
#include "Core/System/KELog.h"
#include "Core/System/Log.h"
#include "Core/Thread/Dispatcher.h"
#include "Core/Thread/Thread.h"
#include "Core/Time/Clock.h"
#include "Core/Time/FrameBudget.h"
#include "Core/Time/ScopeTimeGuard.h"
#include "Core/UI/Input.h"
#include "Core/UI/SystemWindow.h"
#include "Core/UI/WindowSystem.h"
#include "Studio/App/Context.h"
#include "Studio/App/GraphicsOptions.h"
#include "Studio/App/ScriptDrawObjects.h"
#include "Studio/App/ServerPorts.h"
#include "Studio/App/SessionHooks.h"
#include "Studio/App/Studio.h"
#include "Studio/App/StudioInternal.h"

#include <algorithm>
#include <cmath>

namespace ke::studio
{
namespace
{
constexpr double kConfigSavePeriod = 60.0;
constexpr double kCounterPeriod = 0.1;

constexpr const char* kAccumulatingTimers[] = {
    "ZIDu/Update Frame - PreUpdate", "ZIDu/Update Frame - Client", "ZIDu/Update Frame - Server",
    "ZIDu/Update Frame - FirstScene"};
constexpr const char* kQueryCounters[] = {"Raycasts", "VV-Raycasts", "GetOverlaps", "CapsuleOverlaps"};
constexpr const char* kQueryTimers[] = {"ZIDu/Raycasts", "ZIDu/VV-Raycasts", "ZIDu/GetOverlaps",
                                        "ZIDu/CapsuleOverlaps"};

// A frame-rate cap option: below 1 is no cap.
int32_t ReadCap(const CommandLine& commandLine, const char* option, int32_t defaultValue)
{
    const int32_t value = commandLine.GetOptionInt(option, defaultValue);
    return value < 1 ? 0 : value;
}
} // namespace

void Studio::RunFrame(Dispatcher& dispatcher)
{
    FrameBudget& clock = FrameBudget::Get();
    clock.BeginFrame();
    BeginFrameProfile();
    UpdateFrame();
    clock.MarkUpdateDone();
    RenderFrame();
    // What scripts drew lasts one frame.
    ClearScriptDrawItems();
    ThrottleFps(0);
    if (const SessionHooks& hooks = GetSessionHooks(); hooks.voxelSceneEndFrame)
        hooks.voxelSceneEndFrame();
    clock.EndFrame();
    KELog& log = KELog::Get();
    log.StopTime("ZIDu/Frame");
    log.StartTime("ZIDu/Out of Frame");
    if (GetContext().IsExitRequested())
        dispatcher.Stop(false);
}

void Studio::BeginFrameProfile()
{
    KELog& log = KELog::Get();
    log.StopTime("ZIDu/Out of Frame");
    log.StartTime("ZIDu/Frame");
    for (const KELog::TimerEntry& timer : log.GetTimesWithPrefix("ZIDu/"))
        log.CopyTime(timer.name, "SUF/" + timer.name.substr(5));
    for (const char* name : kAccumulatingTimers)
        log.ResetTime(name);
    for (const char* name : kQueryCounters)
        log.SetValue(name, 0.0f);
    for (const char* name : kQueryTimers)
        log.ResetTime(name);
}

void Studio::UpdateFrame()
{
    const TimerScope scope("ZIDu/Update Frame");
    PreUpdate();
    const SessionHooks& hooks = GetSessionHooks();
    // The server's update phases run only while its scene (and with it the
    // voxel scene) exists; each phase runs the server's part before the
    // client's.
    const bool server = hooks.serverHasScene && hooks.serverHasScene();
    if (server)
        hooks.serverEarlyUpdate();
    if (!UpdateFrameVR())
        GetContext().RequestExitApp("VR session ended (UpdateFrameVR)");
    if (hooks.clientEarlyUpdate)
        hooks.clientEarlyUpdate();
    FrameBudget& clock = FrameBudget::Get();
    // The fixed steps of the sides; the clock advances even without one, so
    // that a side added later finds it in step.
    while (clock.FixedStepDue())
    {
        if (server)
            hooks.serverFixedUpdate();
        if (hooks.clientFixedUpdate)
            hooks.clientFixedUpdate();
        clock.AdvanceFixedStep();
    }
    if (server)
        hooks.serverUpdate();
    if (hooks.clientUpdate)
        hooks.clientUpdate();
    if (server)
        hooks.serverLateUpdate();
    if (hooks.clientLateUpdate)
        hooks.clientLateUpdate();
    // A view that the updates resized renders at its new aspect ratio from
    // this frame on (the main view is rebuilt from the camera next).
    if (GiveClientScreenSizes(true))
        GetContext().GetMainCamera().SetProjection(GetMainProjection());
    Update();
}

void Studio::Update()
{
    SetupMainView();
    UpdateConnection();
    UpdateServerPortsFile();
}

void Studio::UpdateServerPortsFile()
{
    Context& context = GetContext();
    const auto& streamPorts = GetSessionHooks().serverStreamPorts;
    if (mServerPortsWritten || !PublishesServerPorts(context) || !streamPorts)
        return;
    uint16_t voxelPort = 0;
    uint16_t uiPort = 0;
    if (streamPorts(voxelPort, uiPort))
        mServerPortsWritten = context.WriteServerPorts(voxelPort, uiPort);
}

void Studio::PreUpdate()
{
    const TimerScope scope("ZIDu/Update Frame - PreUpdate", true);
    Context& context = GetContext();
    CollectDispatcherStats();
    // Before the projection below: a thumbnail that starts this frame has
    // its camera by then.
    UpdateObjectThumbnail();

    if (context.IsWindowless() || !context.GetSystemWindow())
    {
        context.SetFramebufferSize(1600, 900);
    }
    else
    {
        const SystemWindow& window = *context.GetSystemWindow();
        context.SetFramebufferSize(window.GetScreenWidth(), window.GetScreenHeight());
    }
    context.SetDisplayScale(1.0f);
    GiveClientScreenSizes(false);

    if (mRenderer)
        mRenderer->currentEye = 0;
    context.GetMainCamera().SetProjection(GetMainProjection());

    PollEvents();
    if (const auto& clientPreUpdate = GetSessionHooks().clientPreUpdate)
        clientPreUpdate();

    const double realTime = FrameBudget::Get().appTime;
    if (mNextConfigSaveTime == 0.0)
        mNextConfigSaveTime = realTime + kConfigSavePeriod;
    if (realTime >= mNextConfigSaveTime)
        SaveUserConfig();

    const TVector2<float> scale = GetUserConfig().Get<TVector2<float>>("Renderer/ViewportScale", {1.0f, 1.0f});
    context.SetViewportScale(ClampViewportScale(scale.x), ClampViewportScale(scale.y));

    ApplyDevRenderSettings();
    PublishFrameStats();
    if (const SessionHooks& hooks = GetSessionHooks();
        hooks.serverRunVoxelBenchmark && FrameBudget::Get().appFrame == 15 && context.GetCommandLine() &&
        context.GetCommandLine()->HasOption("run-voxel-server-benchmark"))
        hooks.serverRunVoxelBenchmark();

    // The file changes of the context's, the server's and the client's
    // watchers reach the asset database once per frame, so a file new in a
    // Corvane folder becomes an asset before the sessions look for it;
    // paths that are never assets are dropped first. A lost batch of
    // notifications (Rescan) has no file of its own to report. The server
    // and the client then sort the whole list into their own work.
    const SessionHooks& hooks = GetSessionHooks();
    std::vector<FileChange> changes;
    if (FileSystemWatcher* watcher = context.GetFileWatcher())
        changes = watcher->GetChanges();
    for (const auto* take : {&hooks.serverTakeFileChanges, &hooks.clientTakeFileChanges})
        if (*take)
        {
            std::vector<FileChange> more = (*take)();
            changes.insert(changes.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
        }
    for (const FileChange& change : changes)
    {
        const std::string path = PathToUtf8(change.path);
        if (change.action == FileChangeAction::Rescan || IsIgnoredAssetPath(path))
            continue;
        Assets::UpdateAssetByFile(path, static_cast<int32_t>(change.action),
                                  change.oldPath.empty() ? std::string() : PathToUtf8(change.oldPath));
    }
    if (hooks.serverFileChanges)
        hooks.serverFileChanges(changes);
    if (hooks.clientFileChanges)
        hooks.clientFileChanges(changes);
    if (hooks.serverPreUpdate)
        hooks.serverPreUpdate();
}

void Studio::PollEvents()
{
    Context& context = GetContext();
    Input& input = Input::Instance();
    input.BeginFrame();
    PolledEvent polled;
    while (PollEvent(polled))
    {
        if (polled.kind == PolledEvent::Kind::Quit)
        {
            // The request is handled from here on: the shutdown's scripts run.
            system::ClearExitSignal();
            context.RequestExitApp("SDL_EVENT_QUIT event (window close / SIGINT / SIGTERM)");
            continue;
        }
        if (polled.kind == PolledEvent::Kind::DisplayLost)
        {
            // Nothing can be shown any more: the program closes as on SIGTERM.
            context.RequestExitApp("display lost: " + polled.text);
            continue;
        }
        // A dropped URL and the full-screen shortcuts stop here: the
        // client's scripts never see them as a drop or a key.
        bool ordinary = !detail::HandleLinkEvent(polled, [this](const std::string& link) { DeliverWorldLink(link); });
        if (polled.kind == PolledEvent::Kind::ToggleFullScreen)
        {
            ordinary = false;
            if (SystemWindow* window = context.GetSystemWindow())
                window->ToggleFullScreen();
        }
        if (ordinary)
        {
            input.RecordEvent(*polled.event);
            if (const auto& clientEvent = GetSessionHooks().clientEvent)
                clientEvent(*polled.event);
        }
        if (context.GetSystemWindow() && context.GetSystemWindow()->HandleEvent(*polled.event))
            context.RequestExitApp("app window requested close (HandleEvent)");
    }
}

void Studio::PublishFrameStats()
{
    const FrameBudget& clock = FrameBudget::Get();
    KELog& log = KELog::Get();
    log.SetValue("Frames/Current Frame", static_cast<float>(clock.appFrame));
    const double delta = clock.realDeltaTime;
    log.SetValue("Frames/FPS", delta > 0.0 ? static_cast<float>(std::round(1.0 / delta)) : 0.0f);
    mCounterSeconds += delta;
    if (mCounterSeconds >= kCounterPeriod)
    {
        log.UpdateRates(mCounterSeconds);
        mCounterSeconds = 0.0;
    }
}

void Studio::CollectDispatcherStats()
{
    Context& context = GetContext();
    context.ClearFrameTaskTimes();
    if (!context.GetMainDispatcher())
        return;
    for (const Dispatcher::TaskRecord& record : context.GetMainDispatcher()->GetStats().records)
    {
        if (record.name != nullptr && *record.name != '\0')
            context.AddFrameTaskTime(record.name, record.firstRunMicros * 1e-6);
        if (record.secondName != nullptr)
            context.AddFrameTaskTime(record.secondName, record.secondRunMicros * 1e-6);
    }
}

void Studio::DeliverWorldLink(const std::string& link)
{
    const detail::LinkSink& client = GetSessionHooks().clientOnUniversalLink;
    detail::DeliverWorldLink(mHeldWorldLink, mClientReady ? client : detail::LinkSink(), link);
}

void Studio::OnClientInitialized()
{
    mClientReady = true;
    detail::HandOverHeldWorldLink(mHeldWorldLink, GetSessionHooks().clientOnUniversalLink);
}

void Studio::ThrottleFps(int32_t minimumRate)
{
    KE_SCOPE_TIME_GUARD(0.1, "ThrottleFps", true, 10.0, ScopeTimeGuard::kNoFrame, 1.0);
    const Context& context = GetContext();
    const CommandLine& commandLine = *mCommandLine;
    // Read once per process, on the first call.
    static detail::FrameThrottle throttle = [&commandLine] {
        detail::ThrottleCaps caps;
        caps.maxNullRendererServer = ReadCap(commandLine, "max-nullrenderer-server-fps", 30);
        caps.idleNullRendererServer = ReadCap(commandLine, "idle-nullrenderer-server-fps", 10);
        caps.maxRenderingServer = ReadCap(commandLine, "max-rendering-server-fps", 30);
        caps.maxClient = ReadCap(commandLine, "max-client-fps", 0);
        return detail::FrameThrottle(caps, &SecondsSinceStartup, &Thread::SleepPrecise);
    }();

    detail::ThrottleInput input;
    input.runsServer = context.RunsServer();
    input.runsClient = context.RunsClient();
    input.nullRenderer = GetAdapter() && GetAdapter()->GetType() == graphics::AdapterType::Null;
    if (const auto& clientCount = GetSessionHooks().serverClientCount)
        input.serverClients = clientCount();
    input.minimumRate = minimumRate;
    throttle.Step(input);
}
} // namespace ke::studio
