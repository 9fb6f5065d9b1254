// The standalone client's own server (StandaloneServer.h): the search, the
// launch of "kelvora-server", the ports-file wait and the retries.

#include "Core/Math/CommandLine.h"
#include "Core/System/KELog.h"
#include "Core/System/Log.h"
#include "Core/Time/FrameBudget.h"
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

// All three are in seconds. The ports-file wait is counted in steps, so the limit amounts to 40
// polls.
constexpr float kPortsFileStep = 0.25f;
constexpr float kPortsFileLimit = 10.0f;
constexpr float kRetrySeconds = 2.0f;

void SetStartupStatus(const std::string& text)
{
    KELog::Get().SetString("App Startup Status", text);
}

// Looks for the server beside the running executable. If the link cannot be read, the bare name is
// left, which posix_spawn takes relative to the working directory, as it does not search PATH.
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
    // argv points into the strings of words, so words must be complete before the first pointer is
    // taken and must live until the spawn returns. The list ends with a null pointer, and its
    // first entry is the program's path.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    // The error number is the return value, not errno. Success only means that a process was made;
    // whether it stays up is found out later by CheckLaunchedServer.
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
// The server gets the mode this client was started with; when both options are given,
// "standalone-mir" wins.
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
    mLaunch = std::move(launch);
}

// True while the launched process still runs. Otherwise it gives the reason in why, except when
// there is no process to ask about, where why stays as it was.
bool StandaloneServerLauncher::CheckLaunchedServer(std::string& why)
{
    if (mServerPid <= 0)
        return false;
    int status = 0;
    // WNOHANG makes this a poll that returns 0 while the child runs, so the frame is not held up.
    // Once the child has ended, the call also reaps it.
    const pid_t ended = waitpid(mServerPid, &status, WNOHANG);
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
    // A reaped process id can be given to another process, so it must not be asked about again.
    mServerPid = 0;
    return false;
}

// Ends the search and hands over to the polling part of Update, also when the start failed: the
// error then stays in the status while Update goes on trying to connect.
void StandaloneServerLauncher::LaunchLocalServer(const CommandLine* commandLine)
{
    Context& context = GetContext();
    mLookingForLocalServer = false;
    mLaunchedLocalServer = true;
    mPolling = true;
    const std::vector<std::string> arguments = detail::StandaloneServerArguments(commandLine, context.IsWindowless());
    // Must happen before the start. Update takes a readable ports file as the sign that the new
    // server is up, and one left by an earlier server would give that sign too soon.
    context.DeleteServerPortsFile();
    std::string error;
    pid_t pid = 0;
    // A launch function given through SetLaunch takes the place of the real spawn.
    const bool started = mLaunch ? mLaunch(arguments, pid, error) : SpawnServer(arguments, pid, error);
    if (started)
    {
        mServerPid = pid;
        mStatus = "No running server found. Launched a local server, waiting for it to boot.";
        SetStartupStatus("Starting local server");
    }
    else
    {
        KE_LOG_ERROR("Could not start the local server {}", error);
        mLaunchError = "Could not start the local server " + error + ".";
        mStatus = mLaunchError;
        SetStartupStatus("Local server failed to start");
    }
    mPollTimer = kPortsFileStep;
    mPortsFileWait = 0.0f;
}

// Called repeatedly, it moves through stages: the first call connects; a "localhost" client then
// looks for a running server and launches one if that fails; polling retries until connected;
// after that only the status text is animated. Each stage returns before the next one, and no
// later step leads back to an earlier stage.
void StandaloneServerLauncher::Update(State state, const std::string& host, const CommandLine* commandLine,
                                      const std::function<void()>& connect)
{
    if (!mStarted)
    {
        connect();
        if (host == "localhost")
        {
            mLookingForLocalServer = true;
            mStatus = "Looking for a running local server.";
        }
        else
        {
            mPolling = true;
            mStatus = "Connecting to server at " + host + ".";
        }
        mStarted = true;
        SetStartupStatus("Searching for server");
        return;
    }

    if (mLookingForLocalServer)
    {
        // Only a failed attempt leads to a launch; in the other states the search goes on with the
        // next call.
        if (state == State::FailedToConnect)
            LaunchLocalServer(commandLine);
        else if (state == State::Connected)
        {
            mLookingForLocalServer = false;
            mStatus.clear();
            SetStartupStatus("Connected to local server");
        }
        else if (state == State::Connecting)
            SetStartupStatus("Connecting to local server");
        return;
    }

    if (mPolling)
    {
        mPollTimer -= static_cast<float>(FrameBudget::Get().deltaTime);
        if (mPollTimer > 0.0f)
            return;
        // The usual pause between tries; the ports-file wait below shortens it to its own step.
        mPollTimer = kRetrySeconds;
        if (state == State::Connected)
        {
            mPolling = false;
            mStatus.clear();
            SetStartupStatus("Connected to local server; loading game there");
            if (mLaunchedLocalServer)
                RaiseClientWindow();
        }
        else if (state == State::Connecting)
            SetStartupStatus("Connecting to local server");
        else if (state == State::Unknown || state == State::FailedToConnect)
        {
            std::string why;
            // The process id is tested first because CheckLaunchedServer also returns false
            // without a process, and then gives no reason. After an end has been noticed the id is
            // 0, so it is logged once.
            if (mLaunchedLocalServer && mServerPid > 0 && !CheckLaunchedServer(why))
            {
                KE_LOG_ERROR("The local server '{}' ended before it was up: {}", "kelvora-server", why);
                mLaunchError = "The local server ended before it was up: " + why + ".";
            }
            uint16_t voxelPort = 0;
            uint16_t uiPort = 0;
            // While the launched server boots, no connection is tried until its ports file can be
            // read. After 40 polls, or once an error is known, connecting goes ahead without the
            // file. The ports read here are not used further; only the success counts.
            if (mLaunchedLocalServer && mLaunchError.empty() && mPortsFileWait < kPortsFileLimit &&
                !GetContext().ReadServerPorts(voxelPort, uiPort))
            {
                mPortsFileWait += kPortsFileStep;
                mPollTimer = kPortsFileStep;
                return;
            }
            connect();
            if (!mLaunchError.empty())
                mStatus = mLaunchError;
            else if (mLaunchedLocalServer)
                mStatus = "Local server is up; connecting to it.";
            else
                mStatus = "Waiting for server at " + host + ".";
            SetStartupStatus("Waiting for server");
        }
        return;
    }

    static const char* const before[] = {" ", ". ", ".. ", "... "};
    static const char* const after[] = {" ", " .", " ..", " ..."};
    // Four pictures a second, repeating each second: at 2.6 s, 10.4 rounds down to 10, and 10 % 4
    // picks entry 2, two dots on each side.
    const auto k = static_cast<int64_t>(std::floor(FrameBudget::Get().appTime * 4.0)) % 4;
    std::string text = before[k];
    text.append("Connected to local server; loading game there").append(after[k]);
    SetStartupStatus(text);
}
} // namespace ke::studio
