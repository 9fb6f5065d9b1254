// The client object's construction, Init, frame phases, closing and
// destruction.

#include "Studio/Client/Client.h"

#include "Audio/Audio.h"
#include "Core/Asset/AssetSource.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FileStream.h"
#include "Core/File/FileSystem.h"
#include "Core/File/FileWatcher.h"
#include "Core/File/Paths.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/Math/CommandLine.h"
#include "Core/Math/Quaternion.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/System/KELog.h"
#include "Core/System/Log.h"
#include "Core/Services/OSServices.h"
#include "Core/Thread/Dispatcher.h"
#include "Core/Thread/ThreadPool.h"
#include "Core/Thread/Timer.h"
#include "Core/Time/FrameBudget.h"
#include "Core/Time/ScopeTimeGuard.h"
#include "Core/UI/Input.h"
#include "Core/UI/InputEventRecord.h"
#include "UI/UI.h"
#include "UI/UIMeshPresenter.h"
#include "Network/Http/DeviceAuth.h"
#include "Network/Http/Jobs/HttpJobs.h"
#include "Renderer/RenderStats.h"
#include "Scene/Component.h"
#include "Scene/ConfigMap.h"
#include "Scene/Scene.h"
#include "Scene/SyncApplier.h"
#include "Scene/Script.h"
#include "Studio/App/ConnectionOptions.h"
#include "Studio/App/Context.h"
#include "Core/Misc/MemoryUsageReport.h"
#include "Studio/Kelvora/FirstScene.h"
#include "Studio/App/TimerScope.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>

namespace ke::studio
{
namespace
{
// The first two limits are in seconds, the log period in milliseconds: the memory line comes every
// 30 s. A guarded step that takes 0.7 s passes the 0.5 s limit and is reported.
constexpr double kPhaseLimitSeconds = 0.5;
constexpr double kPhaseReportInterval = 1.0;
constexpr double kMemoryLogPeriodMs = 30000.0;

// A stream's starting address and version; connecting later applies the
// rest of its options.
network::ClientStreamConfig StreamConfig(const ClientStreamOptions& options)
{
    network::ClientStreamConfig config;
    config.host = options.host;
    config.port = options.port;
    config.streamingVersion = options.version;
    return config;
}

constexpr const char* kUpdateFrameTimer = "ZIDu/Update Frame - Client";

// A phase step that runs longer than half a second is reported, at most
// once a second per step.
#define KE_CLIENT_GUARD(name)                                                                        \
    static ScopeTimeGuard::RateLimit guardRate;                                                      \
    ScopeTimeGuard guard(kPhaseLimitSeconds, name, true, kPhaseReportInterval);                     \
    guard.SetLocation(__FILE__, __LINE__, name, &guardRate)
} // namespace

namespace
{
// Not owning. The constructor sets it as its last step and the destructor clears it near its end,
// so GetClient() gives null during construction but still answers while the scripts' finalizers
// run.
Client* g_client = nullptr;
} // namespace

Client* GetClient()
{
    return g_client;
}

// Returns the slot itself, not the stream, so that the constructor can fill it and Shutdown can
// empty it. The slot is null before the first client and after a shutdown, hence callers check it.
// As a function-local static it outlives the client object.
std::unique_ptr<network::ClientStream>& GetSceneStream()
{
    static std::unique_ptr<network::ClientStream> stream;
    return stream;
}

std::unique_ptr<network::ClientStream>& GetVoxelStream()
{
    static std::unique_ptr<network::ClientStream> stream;
    return stream;
}

namespace
{
// The failed state last logged per stream name: a failure is logged once
// when a stream enters it, not every frame it stays failed, since the late
// update asks about both streams each frame. New streams start unreported.
std::map<std::string, network::ClientStream::ClientState>& ReportedStreamFailures()
{
    static std::map<std::string, network::ClientStream::ClientState> reported;
    return reported;
}
} // namespace

// A missing stream counts as not failed. With repeated calls, FailedToConnect is logged on the
// first one and stays quiet while the state holds; a change to Disconnected is logged again. Any
// state that is not a failure erases the entry, so the next failure is logged anew.
bool IsConnectionFailed(const network::ClientStream* stream)
{
    if (!stream)
        return false;
    const auto state = stream->GetClientState();
    const bool failed = state == network::ClientStream::ClientState::FailedToConnect ||
                        state == network::ClientStream::ClientState::Disconnected;
    std::map<std::string, network::ClientStream::ClientState>& reported = ReportedStreamFailures();
    if (!failed)
        reported.erase(stream->GetName());
    else if (const auto [at, added] = reported.try_emplace(stream->GetName(), state); added || at->second != state)
    {
        at->second = state;
        KE_LOG_INFO("Stream '{}' failed with state '{}'", stream->GetName(), network::ClientStream::StateName(state));
    }
    return failed;
}

// Sets up what does not need the scene: folders, asset sources, both streams and the HTTP jobs.
// The scene, audio and UI wait for Init, so the other methods check for them before use.
Client::Client() : mContext(GetContext())
{
    KE_LOG_INFO("Creating Client");
    mCommandLine = mContext.GetCommandLine();

    mScriptFolder = JoinPath(mContext.GetAppDataPath(), "Studio/Script");
    mCorvaneFolder = JoinPath(mContext.GetUserDataPath(), "Corvane-Client");
    mAssetSync.onReceived = [this](const std::shared_ptr<Asset>& asset) { OnAssetSyncedIn(asset); };
    SetShaderReportHooks({});
    // The folder is made before it is registered as an asset source; the same order holds for the
    // common assets below.
    FileSystem::CreateDir(mCorvaneFolder);
    Assets::AddSource(PathToUtf8(mCorvaneFolder), "Corvane-Client", false, false, false, true);
    const FilePath commonAssets = JoinPath(mContext.GetUserDataPath(), "Common Assets");
    FileSystem::CreateDir(commonAssets);
    Assets::AddSource(PathToUtf8(commonAssets), "Common Assets-Client", false, false, false, true);

    // The map is keyed by stream name and the new streams reuse the names, so an entry left by an
    // earlier client would swallow the first failure of this one.
    ReportedStreamFailures().clear();
    GetSceneStream() =
        std::make_unique<network::ClientStream>("scene-stream", StreamConfig(MakeSceneStreamClientOptions()));
    GetVoxelStream() =
        std::make_unique<network::ClientStream>("voxel-stream", StreamConfig(MakeVoxelStreamClientOptions()));

    KE_LOG_INFO("Copying Lua Api to user data path");
    const FilePath luaApi = JoinPath(mContext.GetUserDataPath(), "LuaApi");
    FileSystem::CreateDir(luaApi);
    const FilePath luaApiSource = JoinPath(mContext.GetAppDataPath(), "Studio/LuaApi");
    // The copy overwrites files of the same name, so changes made to them in the user's folder
    // last only until the next client is created. If the application ships no such folder, the
    // user's folder is still made and the copy is skipped.
    if (IsDirectory(luaApiSource))
        FileSystem::Copy(luaApi, luaApiSource, FileSystem::CopyRecursive | FileSystem::CopyOverwriteExisting);

    // Needs both the main dispatcher and the global thread pool. Without either, mHttpJobs stays
    // null and DeliverHttpResults returns at once.
    if (mContext.GetMainDispatcher() && ThreadPools::Global())
        mHttpJobs = std::make_unique<HttpJobs>(*mContext.GetMainDispatcher(), GetLongPool());

    if (Dispatcher::Current())
    {
        Timer memory(true);
        // The callback captures nothing, so the detached timer does not depend on this client
        // being alive.
        memory.Start(kMemoryLogPeriodMs, [](int32_t) {
            KE_LOG_INFO("Memory usage: {} MB, Total memory: {} MB", system::GetProcessMemoryMB(),
                        system::GetSystemRamMB());
        });
        memory.Detach();
    }
    // The callback holds a bare this pointer, which is why the destructor replaces it with an
    // empty one before it takes anything down.
    mContext.SetMemoryContributor(MemoryPart::ClientScene, [this](MemoryUsageReport& report) {
        AddSceneMemoryUsage(mScene.get(), report);
        AddMemoryStats(report);
    });
    g_client = this;
}

// The order matters: first the outside callback and the alive flag are dropped, then Shutdown
// takes down the scene and the windows while the Lua state is still open, and only then does the
// state close. The HTTP jobs and the global pointer go last, after the finalizers have run.
Client::~Client()
{
    mContext.SetMemoryContributor(MemoryPart::ClientScene, {});
    if (mAlive)
        *mAlive = false;
    Shutdown();
    // Closing the state runs the scripts' finalizers, which may still call
    // into the client: it closes while every member is there.
    mScripts.Close();
    mHttpJobs.reset();
    if (g_client == this)
        g_client = nullptr;
}

// The result is only whether the folder watcher started. On false, the scene, audio and UI have
// been created all the same.
bool Client::Init(bool /*runsServer*/)
{
    KE_LOG_INFO("Init Client");
    InitUrlCorvaneLink();

    // Removing and recreating the folder drops what an earlier run left there. The AI files are
    // copied afterwards, since the removal would take them too.
    FileSystem::Remove(mCorvaneFolder);
    FileSystem::CreateDir(mCorvaneFolder);
    mContext.CopyCorvaneAIFiles(mCorvaneFolder, true);

    if (!FileStream::ReadTextFile(JoinPath(mContext.GetAppDataPath(), "Sdk/Assets/UI/EULA.txt"), mEULA))
        mEULA.clear();
    mCredits = BuildCredits(JoinPath(mContext.GetAppDataPath(), "Studio/Credits"));

    KE_LOG_INFO("Create Client Scene");
    // The client's own scene class: its voxel step carries every VoxelData's
    // state into the renderer entity that stands for it.
    mScene = std::make_unique<scene::ClientScene>("ClientScene", &mScripts.State(), mContext.GetMainDispatcher().get(),
                                                  mContext.GetAsyncCalls(), &mContext.GetMainCamera(), false,
                                                  mCommandLine);
    mScene->SetCorvaneFolder(PathToUtf8(mCorvaneFolder));
    // SetScreenSizes may have run before there was a scene; it kept the sizes in the members, and
    // the new scene gets them here.
    mScene->SetViewportSize(mViewportSize[0], mViewportSize[1]);

    mAudio = audio::OpenAudioDevice();
    ConfigMapBasic& config = GetUserConfig();
    mAudio->SetMasterVolume(config.Get<float>("Editor/MasterVolume", 0.5f));
    mAudio->SetSoundVolume(config.Get<float>("Editor/SoundVolume", 1.0f));
    mAudio->SetMusicVolume(config.Get<float>("Editor/MusicVolume", 1.0f));

    // Runs once the scene and audio exist and before InitUI, which starts the window scripts.
    RegisterLua();

    InitUI();
    // The start-up's own request: its status only goes to the log.
    if (mCommandLine && mCommandLine->HasOption("ai-session"))
        StartAISession();

    auto watcher = std::make_unique<FileSystemWatcher>();
    const bool watching = watcher->Init(mCorvaneFolder);
    // Kept even when its start failed; GetFileChanges asks IsRunning before it reads from it.
    mCorvaneWatcher = std::move(watcher);
    return watching;
}

void Client::BindVoxelScene(scene::IVoxelWorld* voxels)
{
    if (mScene)
        mScene->SetVoxelScene(voxels);
    // Told after the scene has its voxel world, and also when there is no scene yet.
    mConnection.OnVoxelStreamingBound();
}

std::array<int32_t, 4> Client::GetUIViewRect() const
{
    // Four zeros as long as there is no user interface.
    return mUserInterface ? mUserInterface->GetViewportRectPx() : std::array<int32_t, 4>{};
}

void Client::InitUI()
{
    mUserInterface = std::make_unique<ui::UI>(&mScripts.State());
    mWidgetRenderer = std::make_unique<ui::UIMeshPresenter>();
    if (mScripts.State().state)
    {
        const lua::StateView lua(mScripts.State().state->Lua());
        // Lua gets raw pointers to the UI object and into its configuration. A restart resets that
        // object in place and never replaces it, so the pointers hold until the client's members
        // are destroyed, which is after the Lua state has closed.
        lua.Set("UI", mUserInterface.get());
        // The style overrides the scripts set reach the windows at the
        // manager's next update.
        lua.Set("Cfg", &mUserInterface->mConfig.config);
    }
    StartUI();
}

// Runs at Init and again after each UI restart, so the scale settings are read afresh from the
// user's configuration each time.
void Client::StartUI()
{
    mUserInterface->Init(mContext.GetAppDataPath());
    mUserInterface->RestartWindowScripts();
    mUserInterface->ShowStartupWindows();
    ConfigMapBasic& config = GetUserConfig();
    mUserInterface->SetAdaptiveScale(config.Get<bool>("UI/AdaptiveScale", false));
    mUserInterface->SetUseDisplayScale(config.Get<bool>("UI/UseDisplayScale", true));
    mUserInterface->SetUserScale(config.Get<float>("UI/UserUIScale", 1.0f));
}

void Client::ResetUI()
{
    // The screen labels' window goes with the others.
    mScreenLabelWindow.reset();
    mScreenLabelWidgets.clear();
    mUserInterface->Reset();
}

void Client::UpdateUI()
{
    if (!mUserInterface)
        return;
    if (mUIRestartPending)
    {
        // Cleared before the rebuild, so a request raised while the windows start again is kept
        // for the next update.
        mUIRestartPending = false;
        ResetUI();
        StartUI();
    }
    mUserInterface->SetDisplayScale(mContext.GetDisplayScale());
    // The platform reports no safe area: the whole window.
    mUserInterface->SetSafeArea({0, 0, mWindowSizePx[0], mWindowSizePx[1]});
    mUserInterface->Update({static_cast<float>(mWindowSizePx[0]), static_cast<float>(mWindowSizePx[1])});
}

std::string Client::BuildCredits(const FilePath& creditsFolder)
{
    std::string credits;
    if (!IsDirectory(creditsFolder))
        return credits;
    for (const FilePath& relative : FileSystem::GetFiles(creditsFolder, {}, -1))
    {
        std::string text;
        if (!FileStream::ReadTextFile(JoinPath(creditsFolder, PathToUtf8(relative)), text))
            continue;
        // This text goes to the front wherever the listing has it. With the files A, Kelvora, Z,
        // the loop holds A, then Kelvora + A, then appends Z: the result is Kelvora, A, Z. It also
        // gets no heading line, unlike the others.
        if (relative.filename() == "Kelvora.txt")
        {
            std::string front = text;
            front.append("\n\n").append(credits);
            credits = std::move(front);
        }
        else
            credits.append("\n\n======== ").append(PathToUtf8(relative.stem())).append(" ========\n").append(text);
    }
    return credits;
}

void Client::SetScreenSizes(int32_t windowWidth, int32_t windowHeight, float viewportWidth, float viewportHeight,
                            float renderWidth, float renderHeight)
{
    mWindowSizePx[0] = windowWidth;
    mWindowSizePx[1] = windowHeight;
    mViewportSize[0] = viewportWidth;
    mViewportSize[1] = viewportHeight;
    mRenderSize[0] = renderWidth;
    mRenderSize[1] = renderHeight;
    Input::Instance().SetWindowSize(windowWidth, windowHeight);
    if (mScene)
        mScene->SetViewportSize(viewportWidth, viewportHeight);
}

void Client::ReportSettledShaderCompiles()
{
    // A requested reload comes first, so the asset sync, shader reports and input routing below
    // already work with the reloaded scripts.
    if (mScripts.IsReloadRequested())
        ReloadClientLua();
    UpdateInitialAssetSync();
    UpdateShaderReports();
    RouteInputEvents();
}

void Client::EarlyUpdate()
{
    const TimerScope frame(kUpdateFrameTimer, true);
    const TimerScope phase("ZIDu/Client - Early Update");
    if (mScripts.State().IsOpen())
        mScripts.State().UpdateTimeTable();
    CheckDeveloperChords();
    if (mContext.IsStandalone())
        UpdateStandaloneConnection();
    {
        const TimerScope receive("ZIDu/Client Receive Messages");
        // Messages are taken in before the script callbacks and the scene's update, so both see
        // what arrived this frame.
        ReceiveUIandSyncMessages();
    }
    {
        const TimerScope callbacks("ZIDu/Client Callbacks.update()");
        KE_CLIENT_GUARD("Client::Callbacks.update");
        if (mScene)
            mScene->SetProcessState("Call Callbacks.Update");
        if (mScripts.State().IsOpen())
            mScripts.State().CallbackUpdate(FrameBudget::Get().deltaTime);
    }
    if (mScene)
        mScene->OnUpdate();
}

void Client::FixedUpdate()
{
    const TimerScope frame(kUpdateFrameTimer, true);
    const TimerScope phase("ZIDu/Client - Fixed Update");
    KE_CLIENT_GUARD("Client::FixedUpdate");
    if (mScripts.State().IsOpen())
        mScripts.State().UpdateTimeTable();
    if (mScene)
        mScene->FixedUpdate();
}

void Client::Update()
{
    const TimerScope frame(kUpdateFrameTimer, true);
    const TimerScope phase("ZIDu/Client - Update");
    KE_CLIENT_GUARD("Client::Update");
    if (mScripts.State().IsOpen())
        mScripts.State().UpdateTimeTable();
    if (mScene)
    {
        const TimerScope scene("ZIDu/Client Update Scene");
        mScene->Update();
    }
}

// The order carries data through the frame: the scene, labels, HTTP results and UI run first, and
// the messages they queue leave in the same frame with SendMessages.
void Client::LateUpdate()
{
    const TimerScope frame(kUpdateFrameTimer, true);
    const TimerScope phase("ZIDu/Client - Late Update");
    KE_CLIENT_GUARD("Client::LateUpdate");
    if (mScene)
        mScene->LateUpdate();
    UpdateScreenLabels();
    DeliverHttpResults();
    {
        const TimerScope ui("ZIDu/Client Update UI");
        UpdateUI();
    }
    renderer::RenderStats::BeginFrame();
    {
        const TimerScope send("ZIDu/Client Send Messages");
        SendMessages();
    }
    mConnection.Watch();
    {
        const TimerScope gc("NEW/Client Update - Lua Collect Garbage");
        if (mScripts.State().IsOpen())
            mScripts.CollectGarbage(mCommandLine && mCommandLine->GetOptionBool("lua-force-full-gc-cycle", false));
    }
    if (mAudio)
    {
        // The listener looks along the camera's forward axis, -z.
        const CameraView& camera = mContext.GetMainCamera();
        mAudio->UpdateListener(camera.position, QuatRotateVector(camera.rotation, {0.0f, 1.0f, 0.0f}),
                               QuatRotateVector(camera.rotation, {0.0f, 0.0f, -1.0f}));
    }
    // Counts down in real time, independent of the game's time scale. The last step may overshoot:
    // 0.010 s left and a 0.016 s frame give -0.006, and from then on the value stays put.
    if (mThrottleTime > 0.0f)
        mThrottleTime -= static_cast<float>(FrameBudget::Get().realDeltaTime);
    // Read at the end, after the frame's scripts have had their chance to change it.
    if (mScripts.State().IsOpen())
        mScripts.State().ReadTimeScale();
}

void Client::AddMemoryStats(MemoryUsageReport& report) const
{
    if (mUserInterface)
        mUserInterface->CollectMemoryStats(report);
    if (mAudio)
        mAudio->GetMemoryUsage(report);
    const auto& stream = GetSceneStream();
    // The shared pointer keeps the connection alive while its queue is read. Without a connection
    // the item is still reported, as 0.
    const std::shared_ptr<network::IKvClient> connection = stream ? stream->GetClient() : nullptr;
    report.AddItems("Net Send Queue", connection ? connection->GetSendQueueSize() : 0);
}

void Client::DeliverHttpResults()
{
    if (!mScripts.State().IsOpen() || !mHttpJobs)
        return;
    mHttpJobs->Deliver(static_cast<int32_t>(mScripts.GetSession()));
}

std::vector<FileChange> Client::GetFileChanges()
{
    if (!mCorvaneWatcher || !mCorvaneWatcher->IsRunning())
        return {};
    return mCorvaneWatcher->GetChanges();
}

void Client::CloseApp()
{
    mContext.RequestExitApp("Client::CloseApp() (Lua CloseApp or client request)");
}

// Has to run before Shutdown, which disconnects the streams and destroys the scene.
void Client::OnClose()
{
    if (mScene)
        mScene->SetProcessState("Callbacks.OnClose");
    if (mScripts.State().IsOpen())
        mScripts.State().CallbackOnClose();
    // What the scripts queued in that callback still reaches the server.
    SendMessages();
}

void Client::Shutdown()
{
    StopConnectTasks();
    // The slots are statics, not members, so they would outlive the client if they were not
    // emptied here. Empty slots are skipped, which allows a second call.
    for (auto* slot : {&GetVoxelStream(), &GetSceneStream()})
        if (*slot)
        {
            (*slot)->Disconnect();
            slot->reset();
        }
    if (mCorvaneWatcher)
        mCorvaneWatcher->Stop();
    mSyncApplier.reset();
    // The windows' scripts and meshes go while the Lua state and the
    // renderer are still there.
    if (mUserInterface)
        ResetUI();
    // A pending restart would otherwise start the windows again at the next UpdateUI.
    mUIRestartPending = false;
    mWidgetRenderer.reset();
    if (mScene)
        mScene->DestroyAllAndCollectGarbage();
    mScene.reset();
}

void Client::ResetConnection(const std::string& reason)
{
    mConnection.ResetConnection(reason);
    // Only marks the restart; the windows are rebuilt in the next UpdateUI, not inside this call,
    // which may come from one of their own scripts.
    mUIRestartPending = true;
}

void Client::DisconnectByUser(const std::string& reason)
{
    mConnection.DisconnectByUser(reason);
    mUIRestartPending = true;
}

void Client::InitCorvaneClient()
{
    // An all-default id means that none was received; the client then stays with its present
    // folder.
    if (mCorvaneId == Guid{})
    {
        KE_LOG_WARN("InitCorvaneClient: no corvane id received, keeping '{}'", PathToUtf8(mCorvaneFolder));
        return;
    }
    mWorld.NoteLoaded();
    std::string name = "Corvane-Client-";
    name.append(mCorvaneId.ToHexString());
    const FilePath folder = JoinPath(mContext.GetUserDataPath(), name);
    // The scripts and shaders of an earlier session give way to the bundle.
    PurgeSyncedScriptFiles(folder);
    // The same Corvane again: source, scene and watcher already point at this folder, so the purge
    // above was all that was needed. The first session never ends here, because the starting
    // folder has no id in its name.
    if (folder == mCorvaneFolder)
        return;
    // Made before it is named: a reader of the log may use the folder at once.
    FileSystem::CreateDir(folder);
    KE_LOG_INFO("InitCorvaneClient: corvane folder '{}'", PathToUtf8(folder));
    mCorvaneFolder = folder;
    // The client's Corvane source now serves the Corvane's own folder.
    if (AssetSource* source = Assets::GetSource("Corvane-Client"))
    {
        // The source keeps its name and only changes its folder, so lookups by "Corvane-Client" go
        // on working. Shaders are reloaded only if the new folder already holds shader files.
        source->Init(PathToUtf8(folder), "Corvane-Client", false, false);
        if (!Assets::GetAssetsByType(CoreTypeId::ShaderFile, "Corvane-Client").empty())
            ScheduleShaderReload();
    }
    // The workspace file (when absent) comes with the AI-tool files.
    mContext.CopyCorvaneAIFiles(folder, true);
    // The folder's name is the only name a client knows its Corvane by.
    if (mScene)
        mScene->SetCorvaneInfo(PathToUtf8(folder), PathToUtf8(folder.filename()));
    if (mCorvaneWatcher)
    {
        mCorvaneWatcher->Stop();
        mCorvaneWatcher->Init(folder);
    }
}

// On false, without a scene or an active camera, the caller's projection is left untouched.
bool Client::GetSceneCameraProjection(CameraProjection& projection) const
{
    if (!mScene)
        return false;
    const std::shared_ptr<scene::Camera> camera = mScene->GetActiveCamera();
    if (!camera)
        return false;
    projection = camera->GetProjection();
    return true;
}
} // namespace ke::studio
