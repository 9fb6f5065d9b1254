// The pure rules of ClientConnect.h: the handoff code, the engine-build
// check, the status texts and the world keys of Corvane URLs, with the
// connection's status record. They need no client, stream or server.

#include "Studio/Client/ClientConnect.h"

#include "Network/Stream/ClientStream.h"
#include "Studio/App/BuildInfo.h"
#include "Studio/App/WorldLink.h"

#include <fmt/format.h>

#include <cctype>
#include <utility>

namespace ke::studio
{
namespace
{
using State = network::ClientStream::ClientState;

// Turns URLs, build names and connection states into keys, verdicts and texts, and keeps the
// connection's three status strings behind one mutex. The functions in detail keep no state.
// SameWorld compares the keys that WorldKey makes, and CheckEngineBuild leans on IsReleaseBranch
// and on the zero commit that ClientEngineCommit gives for an unusable build. ConnectionStatus
// changes strings that belong together under one lock, so that Get never returns half an update.
const char* const kZeroCommit = "0000000000000000000000000000000000000000";

std::string_view Trim(std::string_view text)
{
    const char* const space = " \t\r\n\f\v";
    const size_t first = text.find_first_not_of(space);
    // Blank text ends here, so the length below is worked out from two real positions: "  ab " has
    // first 2 and last 3, which gives 2 characters.
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}
} // namespace

namespace detail
{
// The first h= parameter with a value decides: when its code is too long or holds another
// character, the result is empty and a later h= is not tried. "?a=1&h=Xy_9#top" gives "Xy_9".
std::string HandoffCode(std::string_view url)
{
    const size_t question = url.find('?');
    if (question == std::string_view::npos)
        return {};
    std::string_view query = url.substr(question + 1);
    // The fragment goes before the split, or it would stick to the last parameter. Without a '#',
    // find gives npos and substr keeps the whole query.
    query = query.substr(0, query.find('#'));
    while (!query.empty())
    {
        const size_t amp = query.find('&');
        const std::string_view parameter = query.substr(0, amp);
        // A bare "h=" has size 2 and is passed over, so a later h= with a value still counts.
        if (parameter.size() > 2 && parameter.starts_with("h="))
        {
            const std::string_view code = parameter.substr(2);
            if (code.size() > 64)
                return {};
            // The cast matters: isalnum is undefined for a negative char, which a byte above 127
            // can be.
            for (const char c : code)
                if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
                    return {};
            return std::string(code);
        }
        if (amp == std::string_view::npos)
            break;
        query = query.substr(amp + 1);
    }
    return {};
}

// At least one digit must follow the prefix and nothing else may: "release/iteration12" passes,
// "release/iteration" and "release/iteration12b" do not.
bool IsReleaseBranch(std::string_view branch)
{
    constexpr std::string_view prefix = "release/iteration";
    if (!branch.starts_with(prefix) || branch.size() == prefix.size())
        return false;
    for (const char c : branch.substr(prefix.size()))
        if (c < '0' || c > '9')
            return false;
    return true;
}

EngineVerdict CheckEngineBuild(std::string_view serverBranch, std::string_view serverCommit,
                               std::string_view clientBranch, std::string_view clientCommit)
{
    // There is nothing to compare when the server names no commit or the client does not know its
    // own, and nothing to refuse when both are equal.
    if (serverCommit.empty() || clientCommit == kZeroCommit || serverCommit == clientCommit)
        return EngineVerdict::Skipped;
    // Different commits are let through only on one and the same numbered release branch. Two
    // builds of a branch named "main" with different commits are refused.
    if (serverBranch == clientBranch && IsReleaseBranch(clientBranch))
        return EngineVerdict::SameReleaseLine;
    return EngineVerdict::Refused;
}

std::string EngineMismatchText(std::string_view serverBranch, std::string_view serverCommit,
                               std::string_view clientBranch, std::string_view clientCommit)
{
    // Commits are cut to 12 characters for display; a shorter or empty one is shown as it is,
    // since substr from 0 does not throw.
    return fmt::format("This world runs engine build {} ({}). Your client is {} ({}). Download the matching client "
                       "to connect.",
                       serverCommit.substr(0, 12), serverBranch, clientCommit.substr(0, 12), clientBranch);
}

std::string ClientEngineCommit()
{
    // A null commit becomes an empty string, because a std::string must not be built from a null
    // pointer. The length test then turns it into the zero commit.
    const std::string commit = GetBuildInfo().commit ? GetBuildInfo().commit : "";
    if (commit.size() != 40)
        return kZeroCommit;
    // One character that is no hex digit makes the whole commit unusable, and CheckEngineBuild
    // then skips the comparison.
    for (const char c : commit)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return kZeroCommit;
    return commit;
}

std::string ClientEngineBranch()
{
    return GetBuildInfo().branch ? GetBuildInfo().branch : "";
}

std::string UpperFirst(std::string text)
{
    if (!text.empty())
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

// The first source that has something to say wins: the standalone search, the server's stage while
// connecting, the error of a failed or ended connection, and last a fixed text for the state.
std::string DetailedStatus(const StatusInputs& in)
{
    if (in.standaloneSearching && !in.standaloneStatus.empty())
        return in.standaloneStatus;
    if (in.state == 1 && !in.statusText.empty())
    {
        static const std::pair<const char*, const char*> stages[] = {
            {"queued", "Server waiting in queue to run."}, {"boot", "Server is being booted."},
            {"download", "Server is downloading Corvane data."}, {"init", "Server is booting up."},
            {"launch", "Server is booting up."}, {"ready", "Server ready for connections."}};
        for (const auto& [stage, text] : stages)
            if (in.statusText == stage)
                return text;
        // A stage missing from the table is still shown, in the server's own words with a capital
        // first letter.
        return UpperFirst(in.statusText);
    }
    if ((in.state == 2 || in.state == 6) && !in.errorText.empty())
        return in.errorText;
    switch (in.state)
    {
    case 0: return UpperFirst(in.statusText);
    case 1: return "Connecting";
    case 2: return "Failed to connect";
    case 4: return "Ready to acknowledge";
    case 5: return "Connected";
    case 6: return "Disconnected for unknown reason";
    // State 3 and unknown numbers have no text, so the result is empty.
    default: return {};
    }
}

std::string ShortStatus(bool standaloneSearching, int state)
{
    // While the standalone search runs, an idle or failed stream (0 or 2) still reads as
    // connecting, because the search is not over.
    if (standaloneSearching && (state == 0 || state == 2))
        return "Connecting";
    if (state == 0)
        return {};
    return network::ClientStream::StateName(static_cast<State>(state));
}

// Two URLs of one world must give the same key, so query, fragment and trailing slashes are
// dropped. Text that ParseWorldLink does not accept is trimmed instead: " abc//?h=1 " becomes
// "abc". Upper and lower case stay distinct here.
std::string WorldKey(std::string_view url)
{
    std::string key = ParseWorldLink(url);
    if (key.empty())
        key = std::string(Trim(url));
    key = key.substr(0, key.find_first_of("?#"));
    while (!key.empty() && key.back() == '/')
        key.pop_back();
    return key;
}

bool SameWorld(std::string_view a, std::string_view b)
{
    // An empty URL names no world, so two empty ones are not the same world either.
    if (a.empty() || b.empty())
        return false;
    return WorldKey(a) == WorldKey(b);
}

std::string LinkMakerId(std::string_view url)
{
    const size_t at = url.find("mid=");
    if (at == std::string_view::npos)
        return {};
    // The 4 skips "mid=" itself; the value runs to the next '&' or to the end, so "?mid=42&h=x"
    // gives "42".
    const std::string_view rest = url.substr(at + 4);
    return std::string(rest.substr(0, rest.find('&')));
}
} // namespace detail

// Returns copies made under the lock, so the caller can use them while other calls change the
// status.
ConnectionStatus::Texts ConnectionStatus::Get() const
{
    const MutexLock lock(mStatusMutex);
    return {mConnectionStatus, mDisconnectReason, mEngineMismatchUrl};
}

void ConnectionStatus::SetStatus(std::string status)
{
    const MutexLock lock(mStatusMutex);
    mConnectionStatus = std::move(status);
}

void ConnectionStatus::SetDisconnectReason(std::string reason)
{
    const MutexLock lock(mStatusMutex);
    mDisconnectReason = std::move(reason);
}

void ConnectionStatus::SetStatusAndReason(std::string status, std::string reason)
{
    const MutexLock lock(mStatusMutex);
    mConnectionStatus = std::move(status);
    mDisconnectReason = std::move(reason);
}

// All three strings change under one lock: a reader that sees the manifest URL also sees the
// status and reason that go with it.
void ConnectionStatus::SetEngineMismatch(std::string manifestUrl, std::string status, std::string reason)
{
    const MutexLock lock(mStatusMutex);
    mEngineMismatchUrl = std::move(manifestUrl);
    mConnectionStatus = std::move(status);
    mDisconnectReason = std::move(reason);
}

// Drops what the last attempt left behind but keeps the status text, which Clear empties as well.
void ConnectionStatus::StartConnect()
{
    const MutexLock lock(mStatusMutex);
    mDisconnectReason.clear();
    mEngineMismatchUrl.clear();
}

void ConnectionStatus::Clear()
{
    const MutexLock lock(mStatusMutex);
    mConnectionStatus.clear();
    mDisconnectReason.clear();
    mEngineMismatchUrl.clear();
}
} // namespace ke::studio
