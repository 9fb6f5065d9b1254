// The local AI session: a terminal in the Corvane folder running Claude Code,
// which reaches this client through the client-side MCP server.

#include "Core/File/FilePath.h"
#include "Core/File/Paths.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/Services/OSServices.h"
#include "Core/System/Log.h"
#include "Studio/App/Context.h"
#include "Studio/Client/Client.h"

#include <string>

namespace ke::studio
{
namespace
{
// Where the MISSING_CLAUDE text sends the user; a user setting.
constexpr const char* kClaudeDownloadKey = "AI/ClaudeCodeDownloadUrl";
constexpr const char* kClaudeDownloadDefault = "https://docs.anthropic.com/en/docs/claude-code/setup";

bool OnPath(const char* name) { return !system::FindExecutableOnPath(name).empty(); }
} // namespace

std::string Client::StartAISession()
{
    if (!OnPath("py") && !OnPath("python3") && !OnPath("python"))
        return "MISSING_PYTHON: Python 3 is required to run the local AI bridge and the kelvo CLI. Install Python, "
               "then start the AI session again.";
    if (!OnPath("claude"))
        return "MISSING_CLAUDE: Claude Code is required. Install it from " +
               GetUserConfig().Get<std::string>(kClaudeDownloadKey, kClaudeDownloadDefault) +
               ", then start the AI session again.";
    mContext.InitMCP(false);
    mContext.CopyCorvaneAIFiles(mCorvaneFolder, true);
    const std::string folder = PathToUtf8(mCorvaneFolder);
    // The folder is one argument of env's chdir, never part of a command line.
    if (system::LaunchProcess({"x-terminal-emulator", "-T", "Kelvora AI Session", "-e", "env", "-C", folder, "claude"},
                              false))
    {
        KE_LOG_INFO("StartAISession: AI bridge up, terminal opened in {}", folder);
        return "OK: AI session starting - a terminal running Claude Code opened in " + folder + ".";
    }
    KE_LOG_ERROR("StartAISession: prereqs ok + bridge up, but failed to open a terminal in {}", folder);
    return "NO_TERMINAL: The AI bridge is running, but a terminal could not be opened automatically. Open one in " +
           folder + " and run: claude";
}

std::string Client::StartAISessionFromScript()
{
    // A Corvane's scripts come from whatever server the client joined: they
    // must not start local programs. Only the program's own scripts, run
    // while the state is being built, may.
    if (!mScripts.AreProgramScriptsRunning())
        return "UNSUPPORTED: A Corvane's scripts cannot start a local AI session; start it from the program "
               "(the --ai-session option).";
    return StartAISession();
}
} // namespace ke::studio
