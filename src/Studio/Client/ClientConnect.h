#pragma once

// The connection's status texts, the shared record of the connect tasks and
// the pure rules of the client's connecting, link and standalone code, so
// that they are checked without streams or a server: the handoff code of a
// Corvane URL, the engine-build check, the status texts, the world key of a
// URL and the local server's process arguments. Any thread, any input.

#include "Core/Thread/Mutex.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ke
{
class CommandLine;
}

namespace ke::studio
{
// The status texts of the client's connection: the latest status (the
// Corvane manager's stage, "Canceled.", "Client version mismatch"), why the
// connection failed or ended, and the download of the matching client after
// a refused engine build. The connect task on "LongPool" writes them, the
// main thread writes and reads them; every member takes mStatusMutex.
class ConnectionStatus
{
public:
    struct Texts
    {
        std::string status;
        std::string disconnectReason;
        std::string engineMismatchUrl;
    };
    Texts Get() const;
    void SetStatus(std::string status);
    void SetDisconnectReason(std::string reason);
    void SetStatusAndReason(std::string status, std::string reason);
    void SetEngineMismatch(std::string manifestUrl, std::string status, std::string reason);
    // A connect starts: no reason and no mismatch yet; the status stays.
    void StartConnect();
    void Clear();

private:
    // Guards the three texts below.
    mutable Mutex mStatusMutex;
    std::string mConnectionStatus KE_GUARDED_BY(mStatusMutex);
    std::string mDisconnectReason KE_GUARDED_BY(mStatusMutex);
    std::string mEngineMismatchUrl KE_GUARDED_BY(mStatusMutex);
};
} // namespace ke::studio

namespace ke::studio::detail
{
// The connect tasks of one client: how many still run, and whether the
// client is still there for their posted notifications (also the handoff
// poll's answer).
struct ConnectTasks
{
    // Guards the count and the flag below; a std::mutex, since `idle` waits
    // on it.
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
    bool alive = true;
};

// The "h=" parameter of the URL's query when it is 1 to 64 letters,
// digits, '-' or '_'; else empty.
std::string HandoffCode(std::string_view url);

// "release/iteration" followed by one or more decimal digits.
bool IsReleaseBranch(std::string_view branch);

enum class EngineVerdict
{
    Skipped,         // no server commit, a client without commit, same commit
    SameReleaseLine, // different commits on the same release branch
    Refused,
};
EngineVerdict CheckEngineBuild(std::string_view serverBranch, std::string_view serverCommit,
                               std::string_view clientBranch, std::string_view clientCommit);
// The user's text of a refused build.
std::string EngineMismatchText(std::string_view serverBranch, std::string_view serverCommit,
                               std::string_view clientBranch, std::string_view clientCommit);
// The client's build identity: the configured commit, forty zeros when the
// build has none.
std::string ClientEngineCommit();
std::string ClientEngineBranch();

// The text with its first character upper-cased.
std::string UpperFirst(std::string text);
// GetConnectionStatusDetailed from its inputs (state as its number).
struct StatusInputs
{
    bool standaloneSearching = false; // standalone and looking or polling
    std::string standaloneStatus;
    std::string statusText;
    std::string errorText;
    int state = 0;
};
std::string DetailedStatus(const StatusInputs& inputs);
// GetConnectionStatus from its inputs.
std::string ShortStatus(bool standaloneSearching, int state);

// The world key: the parsed world link (or the trimmed URL) cut at '?' or
// '#', without trailing slashes.
std::string WorldKey(std::string_view url);
bool SameWorld(std::string_view a, std::string_view b);
// The value after the first "mid=" anywhere in the URL, up to '&'.
std::string LinkMakerId(std::string_view url);

// The local server's option: "--standalone-server", or its "-max" or
// "-mir" form when the client has that option ("-mir" wins over "-max"),
// then "--windowless" "1" for a windowless client.
std::vector<std::string> StandaloneServerArguments(const CommandLine* commandLine, bool windowless);
} // namespace ke::studio::detail
