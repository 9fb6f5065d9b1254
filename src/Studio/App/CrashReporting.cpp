// Crash reporting of a run: starts the local crash-report layer and tags the
// run so that a report says which program, build and world it came from.
//
// Nothing is sent: the report endpoint of this build is empty, so reports
// stay in the user data folder's ".sentry-native". Links given on the command
// line may carry tickets in their query or passwords in their user part; they
// reach the tags only through RedactUrlQuery.

#include "Core/File/Paths.h"
#include "Core/Services/CrashRptUtils.h"
#include "Core/System/Log.h"
#include "Core/System/LogSetup.h"
#include "Studio/App/BuildInfo.h"
#include "Studio/App/Context.h"
#include "Studio/App/Studio.h"
#include "Studio/App/WorldLink.h"

#include <fmt/format.h>

namespace ke::studio
{
namespace
{
// No report endpoint: reports are written locally and never uploaded.
constexpr const char* kCrashReportDsn = "";
constexpr const char* kCommitLinkTemplate = "https://git.kelvora.io/kelvora/studio/commit/{}";

void SetLinkTag(const char* name, const std::string& link)
{
    if (!link.empty())
        crashrpt::SetTag(name, RedactUrlQuery(link).c_str());
}
} // namespace

void Studio::InitCrastReporting(const FilePath& programFolder)
{
    const Context& context = GetContext();
    const CommandLine& commandLine = *mCommandLine;
    const BuildInfo& build = GetBuildInfo();

    const bool debug = commandLine.HasOption("sentry-debug");
    const FilePath handler = commandLine.GetOptionPath("sentry-crashpad", JoinPath(programFolder, "crashpad_handler.exe"));
    const std::string version = fmt::format("{}.{}.{}", build.major, build.minor, build.build);

    if (!crashrpt::Init(kCrashReportDsn, version, build.branch, build.commit, build.buildType, GetLogFiles(),
                        context.GetUserDataPath(), handler, debug))
        KE_LOG_WARN("Failed to initialize crash reporting subsystem");

    crashrpt::SetTag("flavour-run", mFlavourName.c_str());
    crashrpt::SetTag("flavour-build", mFlavourName.c_str());
    crashrpt::SetTag("Commit URL", fmt::format(fmt::runtime(kCommitLinkTemplate), build.commit).c_str());
    crashrpt::SetTag("Build Time", build.buildTime);
    SetLinkTag("Corvane URL", commandLine.GetOption("corvane-url", std::string()));
    SetLinkTag("Framing URL", commandLine.GetOption("framing-url", std::string()));
}
} // namespace ke::studio
