#pragma once

// ke::studio::StandaloneServerLauncher: the standalone client's search for
// its server, one Update per frame. It first asks for a connection to the
// host; on "localhost" it looks for a local server that already runs, and
// when none answers (the UI stream FailedToConnect) it launches one with
// StandaloneServerArguments, waits for its ports file (checked every 0.25 s,
// 10 s at most, not at all once the launch failed or the process ended),
// then asks again every 2 s until the UI stream is Connected. Another host
// is only polled every 2 s. The progress is the status text (the detailed
// connection status while searching) and the "App Startup Status" value.
//
// The launch runs the installed launcher, unset "kelvora-server" from this
// executable's folder (posix_spawn with an argument vector, never a shell).
// Main thread only; the timers run on the frame clock.

#include "Network/Stream/ClientStream.h"

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace ke
{
class CommandLine;
}

namespace ke::studio
{
class StandaloneServerLauncher
{
public:
    // Starts the local server with its arguments: true when the process
    // runs, else false with the reason.
    using Launch = std::function<bool(const std::vector<std::string>& arguments, pid_t& pid, std::string& error)>;
    void SetLaunch(Launch launch);

    // One frame of the search with the UI stream in `state`; `connect` asks
    // the client for a connection to `host`.
    void Update(network::ClientStream::ClientState state, const std::string& host, const CommandLine* commandLine,
                const std::function<void()>& connect);

    // Looking for a running local server, or polling for a server.
    bool IsSearching() const { return mLookingForLocalServer || mPolling; }
    bool IsPolling() const { return mPolling; }
    const std::string& GetStatus() const { return mStatus; }
    // The seconds waited so far for the launched server's ports file.
    float GetPortsFileWait() const { return mPortsFileWait; }

    // True while the launched server process still runs; reaps it once it
    // has ended (the reason in `why`).
    bool CheckLaunchedServer(std::string& why);

private:
    void LaunchLocalServer(const CommandLine* commandLine);

    Launch mLaunch;
    bool mStarted = false;
    bool mLookingForLocalServer = false;
    bool mLaunchedLocalServer = false;
    bool mPolling = false;
    float mPollTimer = 3.0f;
    float mPortsFileWait = 0.0f;
    std::string mStatus;
    // Why the launched server is not there (failed to start, ended early);
    // empty while it may be booting.
    std::string mLaunchError;
    pid_t mServerPid = 0;
};
} // namespace ke::studio
