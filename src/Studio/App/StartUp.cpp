// Start-up in two halves: Init0 brings up what everything else needs (data
// folders, log file, banner, user configuration, window, thread pools, the
// application's asset source, the folder watcher, crash reporting); Init then
// creates the sessions, sets up video, initialises the sessions and the render
// set-up, and starts the watchdog and the auto-exit timer. A false result ends
// the program with exit code 1.

#include "Core/Asset/AssetSourceNames.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FileSystem.h"
#include "Core/File/FileWatcher.h"
#include "Core/File/Paths.h"
#include "Core/Lua/CoreTypes.h"
#include "Core/Math/Vector.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/Script/LuaLimits.h"
#include "Core/System/KELog.h"
#include "Core/System/Log.h"
#include "Core/System/LogSetup.h"
#include "Core/Services/OSServices.h"
#include "Core/Thread/AsyncCallScheduler.h"
#include "Core/Thread/Thread.h"
#include "Core/Thread/ThreadPool.h"
#include "Core/UI/SystemWindow.h"
#include "Core/UI/WindowSystem.h"
#include "Graphics/GraphicsTypes.h"
#include "Renderer/RendererEnums.h"
#include "Studio/App/BuildInfo.h"
#include "Studio/App/Context.h"
#include "Studio/App/EnumText.h"
#include "Studio/App/ProcessObjects.h"
#include "Studio/App/SessionHooks.h"
#include "Studio/App/StartupProfiler.h"
#include "Studio/App/Studio.h"
#include "Studio/App/StudioInternal.h"
#include "Studio/App/WorldLink.h"
#include "Studio/Render/Render.h"
#include "VR/VR.h"
#include "kv_t/PrintStream.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <cmath>
#include <ctime>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ke::studio
{
namespace
{
constexpr float kDefaultAutoExitSeconds = 30.0f;

// The type registry is filled once per process, however many studios run.
void RegisterTypesOnce()
{
    // The flag belongs to the process, not to a Studio object. A second caller waits until the
    // first has finished; if the registration throws, the flag stays unset and the next call tries
    // again.
    static std::once_flag once;
    std::call_once(once, [] {
        if (const auto& registerTypes = GetSessionHooks().registerTypes)
        {
            // A hook replaces the three registrations below rather than adding to them, so it has
            // to cover the core, graphics and renderer types itself where they are needed.
            registerTypes();
            return;
        }
        RegisterCoreTypes();
        graphics::RegisterGraphicsTypes();
        renderer::RegisterRendererTypes();
    });
}

// The time is local and written with dashes, 14:07:09 as "14-07-09". It resolves to seconds, so
// two starts of one flavour within the same second get the same name.
std::string LogFileName(const std::string& flavour)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return fmt::format("{} {:%Y-%m-%d %H-%M-%S}.log", flavour, local);
}

CoreMessageLevel ReadLogLevel(const CommandLine& commandLine)
{
    // Preset so that the result is defined even if the conversion writes nothing.
    CoreMessageLevel level = CoreMessageLevel::Info;
    KETypeStringToEnum(level, commandLine.GetOption("log-level", std::string("Info")));
    return level;
}

// The word goes into the log file's name and the banner. Both sides together give "Studio"; a
// context that runs neither falls through to "Client".
const char* FlavourWord(const Context& context)
{
    if (context.RunsServer() && context.RunsClient())
        return "Studio";
    return context.RunsServer() ? "Server" : "Client";
}

// NaN serves as the mark for a missing key, because a real value such as (0, 0, 0) must stay
// usable. One bad component rejects the whole vector: (1, 2, inf) gives nullopt, just as an absent
// key does.
std::optional<TVector3<float>> FiniteVector(const ConfigMapBasic& config, std::string_view key)
{
    constexpr float kNone = std::numeric_limits<float>::quiet_NaN();
    const TVector3<float> value = config.Get<TVector3<float>>(key, {kNone, kNone, kNone});
    if (!std::isfinite(value.x) || !std::isfinite(value.y) || !std::isfinite(value.z))
        return std::nullopt;
    return value;
}
} // namespace

void detail::ApplySavedCameraPose(const ConfigMapBasic& config, CameraView& camera)
{
    // Position and rotation are taken independently: whichever is missing or not finite leaves the
    // camera's present value alone, so a damaged rotation does not cost the saved position.
    if (const std::optional<TVector3<float>> position = FiniteVector(config, "Camera/Position"))
        camera.position = *position;
    if (const std::optional<TVector3<float>> rotation = FiniteVector(config, "Camera/Rotation"))
        camera.SetEulerAngles(*rotation);
}

// The order matters: the paths come before the log folder built from them, and the user
// configuration and the windowless flag before the window. Three things make it return false: the
// paths, the window, and a "server" option given to a program that runs no server. What was set up
// by then is not undone here.
bool Studio::Init0()
{
    Context& context = GetContext();
    const CommandLine& commandLine = *mCommandLine;

    // The HasOption test is needed because the fallback is 1: without it, leaving the option out
    // would mean windowless. An explicit 0 turns the mode off.
    context.SetWindowless(commandLine.HasOption("windowless") && commandLine.GetOptionInt("windowless", 1) != 0);
    // Every Lua state of the run takes these when it opens.
    LuaLimitSettings& luaLimits = GetLuaLimitSettings();
    // The fallbacks come from a fresh LuaLimitSettings, not from the current settings, so values
    // from an earlier start in this process do not carry over.
    luaLimits.callBudgetSeconds = commandLine.GetOptionDouble("lua-call-budget", LuaLimitSettings{}.callBudgetSeconds);
    // The option is in units of 2^20 bytes: 64 becomes 67108864. The default is shifted down first
    // so that it survives the shift back up, less any part below one unit.
    luaLimits.memoryLimitBytes = commandLine.GetOptionUInt64("lua-memory-limit-mb", LuaLimitSettings{}.memoryLimitBytes >> 20)
                                 << 20;

    FilePath programFolder = commandLine.GetProgramPath();
    // Made absolute before the file name is cut off, so that a program path without a folder part
    // still yields a folder.
    MakeAbsolutePath(programFolder);
    programFolder = RemoveFileName(programFolder);

    RegisterTypesOnce();

    if (!InitPaths(programFolder))
    {
        KE_LOG_ERROR("Failed to initialize paths");
        return false;
    }
    // This build has no cloud storage: a server takes its common assets from
    // the folder.
    if (context.RunsServer())
        context.SetUseS3ForCommonAssets(false);

    mFlavourName = FlavourWord(context);

    // The persist folder wins when there is one; otherwise the logs go below the user data path.
    const FilePath logFolder =
        JoinPath(context.GetPersistFolder().empty() ? context.GetUserDataPath() : context.GetPersistFolder(), "Logs");
    FileSystem::CreateDir(logFolder);
    const FilePath logFile = JoinPath(logFolder, LogFileName(mFlavourName));
    KE_LOG_INFO("log file : {}", PathToUtf8(logFile));
    // A log file that cannot be registered is only a warning; start-up goes on without it.
    if (!RegisterLogFile(logFile))
        KE_LOG_WARN("Failed to register log file.");

    KE_LOG_INFO("Kelvora");
    KE_LOG_INFO("{}", mFlavourName);
    // The messages above went out under the level in force before; the requested one holds from
    // here on.
    SetLogLevel(ReadLogLevel(commandLine));

    const BuildInfo& build = GetBuildInfo();
    const WindowSystemVersion sdl = GetWindowSystemVersion();
    KE_LOG_INFO("Version (Major.Minor.Revision.Build): {}.{}.{}", build.major, build.minor, build.build);
    KE_LOG_INFO("Build config: {}", fmt::format("{}/Linux x64/{}", mFlavourName, build.buildType));
    KE_LOG_INFO("Git branch: {}", build.branch);
    KE_LOG_INFO("Git hash: {}", build.commit);
    KE_LOG_INFO("SDL version: {}.{}.{}", sdl.major, sdl.minor, sdl.patch);
    KE_LOG_INFO("System: {}", KETypeEnumName(system::GetOS()));
    KE_LOG_INFO("Log Level: {}", static_cast<int>(ReadLogLevel(commandLine)));
    KE_LOG_INFO("Windowless mode: {}", context.IsWindowless());

    KE_LOG_INFO("App Data Path: {}", PathToUtf8(context.GetAppDataPath()));
    KE_LOG_INFO("User Data Path: {}", PathToUtf8(context.GetUserDataPath()));
    KE_LOG_INFO("Persist folder: {}", PathToUtf8(context.GetPersistFolder()));
    KE_LOG_INFO("Common Assets Path: {}", PathToUtf8(context.GetCommonAssetsPath()));

    const std::string rule(77, '-');
    KE_LOG_INFO("{}", rule);
    KE_LOG_INFO("Command line:");
    KE_LOG_INFO("{}", RedactedCommandLineText(commandLine));
    KE_LOG_INFO("{}", rule);

    KE_LOG_INFO("Loading user config, file {}", PathToUtf8(UserConfigFileName()));
    LoadUserConfig();

    if (!InitWindow())
    {
        KE_LOG_ERROR("Failed to initialize window");
        return false;
    }

    // An owner left from an earlier start gives up its reference before a new one takes its place.
    // The new object's pointer is not kept: Studio::Deinit reaches it through
    // ThreadPools::Global() and releases it there.
    if (ThreadPools* previous = ThreadPools::Global())
        previous->Release();
    new ThreadPools(false); // installs itself as the global owner with one reference

    KE_LOG_INFO("Init Assets: App Data");
    Assets::AddSource(PathToUtf8(context.GetAppDataPath()), kAppDataSource, true, false, true, false);
    if (const auto& convert = GetSessionHooks().convertOldPrefabs)
        convert(PathToUtf8(context.GetAppDataPath()) + "/Sdk/Corvane");

    auto watcher = std::make_unique<FileSystemWatcher>();
    // Set up while still held here; after the move the local pointer is null.
    watcher->Init(context.GetAppDataPath());
    context.SetFileWatcher(std::move(watcher));

    if (commandLine.HasOption("hide-system-console"))
    {
        // Only the callback and file bits are masked out; the other flags of kvOut stay as they
        // were.
        kvOut.SetFlags(kvOut.GetFlags() & ~(kvPrintCallbackOutput | kvPrintFileOutput));
        kvOut.SetOutputCallback(nullptr);
    }

    InitCrastReporting(programFolder);

    // A program that runs both sides passes this test, since RunsServer is true for it.
    if (!context.RunsServer() && commandLine.HasOption("server"))
    {
        KE_LOG_ERROR("Specified to run Server, but this is not Server app.");
        return false;
    }
    if (commandLine.HasOption("channel-rendering"))
        context.SetChannelView(1);
    // Assigned either way, so a start without the option also switches the mode off.
    GetProcessObjects().capture.captureMode = commandLine.HasOption("render-mode-capture");
    return true;
}

// Sessions are created before video and initialised after it, since video set-up can fail and end
// the start-up. In a program with both sides the server is set up before the client is
// initialised. Steps that only log an error, such as a misplaced MCP option, do not stop the
// start.
bool Studio::Init()
{
    // Start-up, every frame and the shutdown run on this thread: its timers
    // are the watchdog's watch points.
    Thread::SetMainThread();
    AppStartupProfiler::Get().Mark("Studio::Init");
    if (!Init0())
        return false;
    Context& context = GetContext();
    const CommandLine& commandLine = *mCommandLine;
    KE_LOG_INFO("Initializing Studio");
    const VoxelRenderModes modes = ReadVoxelRenderModes(commandLine, context.RunsServer());
    if (const auto& store = GetSessionHooks().setVoxelRenderModes)
        store(modes);
    mIBLEnabled = CanEnableIBL();

    KELog::Get().StartTime("KE Studio Startup Time");
    KELog::Get().SetString("App Startup Status", "Initializing");

    // Needs the thread pools made in Init0, as the scheduler's calls run on them; Deinit stops it
    // before the pools for the same reason.
    context.StartAsyncCalls();
    // Connected only after Init0 has loaded the configuration, so loading cannot trigger a save.
    // Deinit disconnects with the same object pointer.
    GetUserConfig().changed.Connect(this, &Studio::SaveUserConfig);

    detail::ApplySavedCameraPose(GetUserConfig(), context.GetMainCamera());

    context.SetStandaloneServer(context.IsStandalone());

    // The server option takes precedence: when both are given, the client option is not looked at,
    // even if the server branch only logs its error.
    if (commandLine.HasOption("mcp-with-ke-server"))
    {
        if (!context.RunsServer())
            KE_LOG_ERROR("Used mcp-with-ke-server but not running server");
        else
            context.InitMCP(true);
    }
    else if (commandLine.HasOption("mcp-with-ke-client"))
    {
        if (!context.RunsClient())
            KE_LOG_ERROR("Used mcp-with-ke-client but not running client");
        else
            context.InitMCP(false);
    }
    ReportAbsentSubsystems();

    if (context.RunsClient())
    {
        AppStartupProfiler::Get().Mark("Studio::Init Create Client");
        KE_LOG_INFO("Create Client");
        KELog::Get().SetValue("App/RunsClient", 1.0f);
        // Empty here: the client finds its Corvane URL when it initialises.
        KE_LOG_INFO("Create Client URL: {}", mCorvaneURL);
        const SessionHooks& hooks = GetSessionHooks();
        if (hooks.createClient)
        {
            hooks.createClient(mCorvaneURL);
            // Sent only after the client was created. The last pair is the framebuffer size times
            // the viewport scale: 1920 x 1080 with scales of 0.5 gives 960 x 540.
            if (hooks.clientSetScreenSizes)
            {
                const int32_t width = context.GetFramebufferWidth();
                const int32_t height = context.GetFramebufferHeight();
                hooks.clientSetScreenSizes(width, height, static_cast<float>(width), static_cast<float>(height),
                                           static_cast<float>(width) * context.GetViewportScaleX(),
                                           static_cast<float>(height) * context.GetViewportScaleY());
            }
        }
    }
    // The common assets are added before the preload below, so that it can draw on them too. An
    // empty path is no failure.
    if (context.RunsServer())
    {
        AppStartupProfiler::Get().Mark("Studio::Init Create Server");
        if (context.UseS3ForCommonAssets())
            KE_LOG_ERROR("mUseS3ForCommonAssets set but built without AWS");
        else if (!context.GetCommonAssetsPath().empty())
            Assets::AddSource(PathToUtf8(context.GetCommonAssetsPath()), kCommonAssetsSource, false, false, true,
                              false);
        else
            KE_LOG_INFO("Common assets path is empty!");
        KE_LOG_INFO("Create Server");
        KELog::Get().SetValue("App/RunsServer", 1.0f);
    }

    // Effects (900), textures (901), materials (902), samplers (903),
    // light-probe, skybox and normal-set textures (906 to 908), texture
    // arrays (909), blend and depth-stencil parameters (1012, 1013), shader
    // files (1016), Lua files (152) and prefabs (617) are loaded before video.
    Assets::PreloadAssets({900, 901, 902, 903, 906, 907, 908, 909, 1012, 1013, 1016, 152, 617});

    AppStartupProfiler::Get().Mark("Studio::Init Init Video");
    if (!InitVideo())
    {
        // Deinit logs this reason when closing; without one it would report "unknown".
        context.RequestExitApp("Failed to initialize video - graphics adapter/context creation failed, see the "
                               "errors above");
        KE_LOG_ERROR("Failed to initialize video");
        return false;
    }

    // Comes before InitScene, which is handed the VR object.
    if (context.RunsClient())
        InitVR();

    const SessionHooks& hooks = GetSessionHooks();
    if (context.RunsServer() && hooks.serverCreate)
    {
        AppStartupProfiler::Get().Mark("Studio::Init Init Server");
        hooks.serverCreate();
    }
    if (context.RunsClient())
        if (const auto& initClient = GetSessionHooks().initClient)
        {
            AppStartupProfiler::Get().Mark("Studio::Init Init Client");
            initClient();
        }
    // The client is initialised: links held until now reach it.
    if (context.RunsClient() && GetSessionHooks().clientOnUniversalLink)
        OnClientInitialized();

    // The voxel scene is not made here: the frames make it once the sides
    // are ready (UpdateConnection).
    AppStartupProfiler::Get().Mark("Studio::Init Init Scene");
    SetMainCamera(&GetContext().GetMainCamera());
    InitScene(commandLine, GetContext().GetVR());
    AppStartupProfiler::Get().Mark("Studio::Init Init the rest");
    // Started after the long steps above, so they are not watched.
    InitMainThreadWatchdog();

    if (commandLine.HasOption("auto-exit-after"))
    {
        float seconds = commandLine.GetOptionFloat("auto-exit-after", kDefaultAutoExitSeconds);
        // No elapsed time reaches a delay that is not a number: the run
        // would never end.
        if (std::isnan(seconds))
            seconds = kDefaultAutoExitSeconds;
        KE_LOG_INFO("Auto exit timer after {} setup", seconds);
        // Started at the end of Init, so the time spent starting up is not part of the delay.
        StartAutoExitTimer(seconds);
    }

    KE_LOG_INFO("Studio::Init done.");
    AppStartupProfiler::Get().Mark("Studio::Init Finished");
    return true;
}

// Without the option, or with an empty name, VR stays off and start-up continues.
void Studio::InitVR()
{
    const std::string name = mCommandLine->GetOption("vr", std::string());
    if (!name.empty())
        GetContext().EnableVR(name);
}

// Missing hooks are a supported set-up, hence information and not errors. The tests mirror the
// guards in Init: a program with both sides and no session hooks logs the first two lines and runs
// on.
void Studio::ReportAbsentSubsystems() const
{
    const Context& context = GetContext();
    const CommandLine& commandLine = *mCommandLine;
    if (context.RunsClient() && !GetSessionHooks().createClient)
        KE_LOG_INFO("This program registers no client session; running without it");
    if (context.RunsServer() && !GetSessionHooks().serverCreate)
        KE_LOG_INFO("This program registers no server session; running without it");
    if ((commandLine.HasOption("mcp-with-ke-server") || commandLine.HasOption("mcp-with-ke-client")) &&
        !GetSessionHooks().initMcp)
        KE_LOG_INFO("This program registers no MCP tool server; running without it");
}
} // namespace ke::studio
