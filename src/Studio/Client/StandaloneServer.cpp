// The standalone client's own server (StandaloneServer.h): the search, the
// launch of "kelvora-server", the ports-file wait and the retries.

#include "Core/Math/CommandLine.h"
#include "Core/System/KELog.h"
#include "Core/System/Log.h"
#include "Core/Time/FrameClock.h"
#include "Core/UI/SystemWindow.h"
#include "Studio/App/Context.h"
#include "Studio/Client/ClientConnect.h"
#include "Studio/Client/StandaloneServer.h"

#include <SDL.h>
#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ke::studio
{
namespace
{
using State = network::ClientStream::ClientState;

constexpr float kPortsFileStep = 0.25f;
constexpr float kPortsFileLimit = 10.0f;
constexpr float kRetrySeconds = 2.0f;

void SetStartupStatus(const std::string& text)
{
    KELog::Get().SetString("App Startup Status", text);
}

std::string ServerProgramPath()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return "kelvora-server";
    return (self.parent_path() / "kelvora-server").string();
}

// The server launched here opens its own window after ours and so lies on
// top of it; once it answers, the user is given back the window they play in.
void RaiseClientWindow()
{
    if (const SystemWindow* window = GetContext().GetSystemWindow(); window && window->GetSDLWindow())
        SDL_RaiseWindow(window->GetSDLWindow());
}

// Spawns the server program with the arguments.
bool SpawnServer(const std::vector<std::string>& arguments, pid_t& pid, std::string& error)
{
    const std::string path = ServerProgramPath();
    std::vector<std::string> words;
    words.push_back(path);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const int result = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
    if (result != 0)
    {
        error = fmt::format("'{}': {}", path, std::strerror(result));
        return false;
    }
    KE_LOG_INFO("Launched the local server '{}' (process {})", path, pid);
    return true;
}
} // namespace

namespace detail
{
std::vector<std::string> StandaloneServerArguments(const CommandLine* commandLine, bool windowless)
{
    std::vector<std::string> arguments{"--standalone-server"};
    if (commandLine && commandLine->HasOption("standalone-mir"))
        arguments[0] = "--standalone-server-mir";
    else if (commandLine && commandLine->HasOption("standalone-max"))
        arguments[0] = "--standalone-server-max";
    if (windowless)
    {
        arguments.emplace_back("--windowless");
        arguments.emplace_back("1");
    }
    return arguments;
}
} // namespace detail

void StandaloneServerLauncher::SetLaunch(Launch launch)
{
    m_launch = std::move(launch);
}

bool StandaloneServerLauncher::CheckLaunchedServer(std::string& why)
{
    if (m_serverPid <= 0)
        return false;
    int status = 0;
    const pid_t ended = waitpid(m_serverPid, &status, WNOHANG);
    if (ended == 0)
        return true;
    if (ended < 0)
        why = fmt::format("waitpid failed: {}", std::strerror(errno));
    else if (WIFEXITED(status))
        why = fmt::format("it exited with status {}", WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        why = fmt::format("it was ended by signal {}", WTERMSIG(status));
    else
        why = "it ended";
    m_serverPid = 0;
    return false;
}

void StandaloneServerLauncher::LaunchLocalServer(const CommandLine* commandLine)
{
    Context& context = GetContext();
    m_lookingForLocalServer = false;
    m_launchedLocalServer = true;
    m_polling = true;
    const std::vector<std::string> arguments = detail::StandaloneServerArguments(commandLine, context.IsWindowless());
    context.DeleteServerPortsFile();
    std::string error;
    pid_t pid = 0;
    const bool started = m_launch ? m_launch(arguments, pid, error) : SpawnServer(arguments, pid, error);
    if (started)
    {
        m_serverPid = pid;
        m_status = "No running server found. Launched a local server, waiting for it to boot.";
        SetStartupStatus("Starting local server");
    }
    else
    {
        KE_LOG_ERROR("Could not start the local server {}", error);
        m_launchError = "Could not start the local server " + error + ".";
        m_status = m_launchError;
        SetStartupStatus("Local server failed to start");
    }
    m_pollTimer = kPortsFileStep;
    m_portsFileWait = 0.0f;
}

void StandaloneServerLauncher::Update(State state, const std::string& host, const CommandLine* commandLine,
                                      const std::function<void()>& connect)
{
    if (!m_started)
    {
        connect();
        if (host == "localhost")
        {
            m_lookingForLocalServer = true;
            m_status = "Looking for a running local server.";
        }
        else
        {
            m_polling = true;
            m_status = "Connecting to server at " + host + ".";
        }
        m_started = true;
        SetStartupStatus("Searching for server");
        return;
    }

    if (m_lookingForLocalServer)
    {
        if (state == State::FailedToConnect)
            LaunchLocalServer(commandLine);
        else if (state == State::Connected)
        {
            m_lookingForLocalServer = false;
            m_status.clear();
            SetStartupStatus("Connected to local server");
        }
        else if (state == State::Connecting)
            SetStartupStatus("Connecting to local server");
        return;
    }

    if (m_polling)
    {
        m_pollTimer -= static_cast<float>(FrameClock::Get().deltaTime);
        if (m_pollTimer > 0.0f)
            return;
        m_pollTimer = kRetrySeconds;
        if (state == State::Connected)
        {
            m_polling = false;
            m_status.clear();
            SetStartupStatus("Connected to local server; loading game there");
            if (m_launchedLocalServer)
                RaiseClientWindow();
        }
        else if (state == State::Connecting)
            SetStartupStatus("Connecting to local server");
        else if (state == State::Unknown || state == State::FailedToConnect)
        {
            std::string why;
            if (m_launchedLocalServer && m_serverPid > 0 && !CheckLaunchedServer(why))
            {
                KE_LOG_ERROR("The local server '{}' ended before it was up: {}", "kelvora-server", why);
                m_launchError = "The local server ended before it was up: " + why + ".";
            }
            uint16_t voxelPort = 0;
            uint16_t uiPort = 0;
            if (m_launchedLocalServer && m_launchError.empty() && m_portsFileWait < kPortsFileLimit &&
                !GetContext().ReadServerPorts(voxelPort, uiPort))
            {
                m_portsFileWait += kPortsFileStep;
                m_pollTimer = kPortsFileStep;
                return;
            }
            connect();
            if (!m_launchError.empty())
                m_status = m_launchError;
            else if (m_launchedLocalServer)
                m_status = "Local server is up; connecting to it.";
            else
                m_status = "Waiting for server at " + host + ".";
            SetStartupStatus("Waiting for server");
        }
        return;
    }

    static const char* const before[] = {" ", ". ", ".. ", "... "};
    static const char* const after[] = {" ", " .", " ..", " ..."};
    const auto k = static_cast<int64_t>(std::floor(FrameClock::Get().appTime * 4.0)) % 4;
    std::string text = before[k];
    text.append("Connected to local server; loading game there").append(after[k]);
    SetStartupStatus(text);
}
} // namespace ke::studio
