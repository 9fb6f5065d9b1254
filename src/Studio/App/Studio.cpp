/*
 * Runs the program's whole life inside one constructor call: the calling thread fills the
 * process-wide context, opens the log, starts the main dispatcher and blocks in Join until the
 * callbacks have run their course. The context gets raw pointers to the command line and channel
 * targets owned here, so the destructor clears both before the members are destroyed. RunStudio
 * afterwards only reads whether start-up failed.
 */
#include "Studio/App/Studio.h"

#include "Core/File/Paths.h"
#include "Core/Services/CrashRptUtils.h"
#include "Core/System/Log.h"
#include "Core/System/LogSetup.h"
#include "Studio/App/Context.h"
#include "Studio/App/StartupProfiler.h"
#include "VR/VR.h"

namespace ke::studio
{
Studio::Studio(const CommandLine& commandLine)
{
    AppStartupProfiler::Get().Mark("Studio::Studio");
    Context& context = GetContext();

    FilePath appData = commandLine.GetProgramPath();
    MakeAbsolutePath(appData);
    // A program at /opt/app/studio gets /opt/app/Data, whatever the working directory.
    appData = JoinPath(RemoveFileName(appData), "Data");
    MakeAbsolutePath(appData);
    context.SetAppDataPath(appData);

    mWatchdogDispatcher = std::make_unique<Dispatcher>("watch_dog_dispatcher", 0, true);
    mCommandLine = std::make_unique<CommandLine>(commandLine);
    context.SetCommandLine(mCommandLine.get());
    context.SetChannelTargets(&mRenderTargets.channels);

    InitLogger("studio", CoreMessageLevel::Info, mCommandLine->HasOption("force-stdout-logsink"),
               CoreMessageLevel::Error);
    KE_LOG_INFO("Logger Initialized");

    InitDispatcher();
    Dispatcher& dispatcher = *context.GetMainDispatcher();
    dispatcher.Start(
        [this] {
            if (Init())
                return true;
            // A reason that Init has already given is more exact, so the general text only fills
            // an empty one.
            if (GetContext().GetExitReason().empty())
                GetContext().RequestExitApp("Studio::Init() failed - see the errors above");
            mInitFailed = true;
            return false;
        },
        [this](bool) { Deinit(); }, [this](Dispatcher& caller) { RunFrame(caller); });
    dispatcher.Join();

    CloseDispatcher();
    crashrpt::Close();
    ShutdownLogger();
}

Studio::~Studio()
{
    GetContext().SetChannelTargets(nullptr);
    GetContext().SetCommandLine(nullptr);
}

bool RunStudio(const CommandLine& commandLine)
{
    const auto studio = std::make_unique<Studio>(commandLine);
    return studio->InitFailed();
}
} // namespace ke::studio
