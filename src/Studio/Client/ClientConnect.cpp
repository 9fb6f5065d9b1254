// Connecting the client's two streams to its server: the connect request,
// the connect task on "LongPool" (the sign-in upkeep, the Corvane manager
// poll, the engine-build check, the connect itself), the stream
// notifications on the main thread, the status texts and the UI ping.
//
// A connect task only touches the client through its shared record: the
// client waits for running tasks (cancelled) before it goes, and the tasks
// post their stream notifications to the main dispatcher guarded by the
// record's alive flag.

#include "Studio/Client/ClientConnect.h"

#include "Core/Math/CommandLine.h"
#include "Core/Services/CrashRptUtils.h"
#include "Core/System/Log.h"
#include "Core/Thread/Dispatcher.h"
#include "Core/Thread/ThreadPool.h"
#include "Core/Time/FrameClock.h"
#include "Network/Http/CorvaneManager.h"
#include "Network/Http/DeviceAuth.h"
#include "Network/Http/PlatformSettings.h"
#include "Studio/App/BuildInfo.h"
#include "Studio/App/ConnectionOptions.h"
#include "Studio/App/Context.h"
#include "Studio/App/WorldLink.h"
#include "Studio/Client/Client.h"
#include "game_core/kvStreaming.h"

#include <fmt/format.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <optional>
#include <thread>
#include <utility>

namespace ke::studio
{
namespace
{
using State = network::ClientStream::ClientState;

// Stands for a client whose own commit is unknown: CheckEngineBuild compares with this exact text
// and then skips the check.
const char* const kZeroCommit = "0000000000000000000000000000000000000000";

// May be null, so HasOption, Option and ConnectStreams test the pointer before they use it.
const CommandLine* Options()
{
    return GetContext().GetCommandLine();
}

bool HasOption(const char* name)
{
    const CommandLine* options = Options();
    return options && options->HasOption(name);
}

// No command line and an absent option both give an empty string; code that must tell absent from
// empty asks HasOption.
std::string Option(const char* name)
{
    const CommandLine* options = Options();
    return options ? options->GetOption(name, std::string()) : std::string();
}

// ReadyToAcknowledge counts as well, so a connection whose handshake still waits for its
// acknowledge is not started over.
bool ReadyOrConnected(const network::ClientStream* stream)
{
    if (!stream)
        return false;
    const State state = stream->GetClientState();
    return state == State::ReadyToAcknowledge || state == State::Connected;
}

// The scene stream's state as the plain number the status texts are chosen by; without a scene
// stream it reads as 0.
int UiState()
{
    const auto& stream = GetSceneStream();
    return stream ? static_cast<int>(stream->GetClientState()) : 0;
}

void SetBothStates(State state)
{
    for (auto* stream : {GetVoxelStream().get(), GetSceneStream().get()})
        if (stream)
            stream->SetClientState(state);
}
} // namespace

namespace detail
{
// Returns the value of the first non-empty h parameter, if it has at most 64 characters, all of
// them letters, digits, '-' or '_'. For "x?a=1&h=Ab-9#top" the query is cut to "a=1&h=Ab-9", a=1
// is passed over and "Ab-9" comes back. A value that breaks the rule gives an empty result at
// once; no later h is tried.
std::string HandoffCode(std::string_view url)
{
    const size_t question = url.find('?');
    if (question == std::string_view::npos)
        return {};
    std::string_view query = url.substr(question + 1);
    // Without a '#' find gives npos, and substr then keeps the whole query.
    query = query.substr(0, query.find('#'));
    while (!query.empty())
    {
        const size_t amp = query.find('&');
        const std::string_view parameter = query.substr(0, amp);
        // The size test passes over a bare "h=", so a later h that has a value can still be found.
        if (parameter.size() > 2 && parameter.starts_with("h="))
        {
            const std::string_view code = parameter.substr(2);
            if (code.size() > 64)
                return {};
            // The cast is needed because isalnum is undefined for negative values, which a plain
            // char can hold for bytes above 127.
            for (const char c : code)
                if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
                    return {};
            return std::string(code);
        }
        // The last parameter has no '&' behind it. Without this break npos + 1 would wrap to 0 and
        // the same query would be scanned forever.
        if (amp == std::string_view::npos)
            break;
        query = query.substr(amp + 1);
    }
    return {};
}

// Needs the prefix and then nothing but decimal digits, at least one: "release/iteration12"
// passes, while "release/iteration" and "release/iteration12a" do not.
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

// An empty server commit, an unknown client commit or equal commits skip the check. Differing
// commits pass only if both sides name the same numbered release branch; two different builds of
// any other shared branch, say "main", are refused.
EngineVerdict CheckEngineBuild(std::string_view serverBranch, std::string_view serverCommit,
                               std::string_view clientBranch, std::string_view clientCommit)
{
    if (serverCommit.empty() || clientCommit == kZeroCommit || serverCommit == clientCommit)
        return EngineVerdict::Skipped;
    if (serverBranch == clientBranch && IsReleaseBranch(clientBranch))
        return EngineVerdict::SameReleaseLine;
    return EngineVerdict::Refused;
}

// Commits are cut to 12 characters for display; a shorter one is shown whole, since substr stops
// at the end of the text.
std::string EngineMismatchText(std::string_view serverBranch, std::string_view serverCommit,
                               std::string_view clientBranch, std::string_view clientCommit)
{
    return fmt::format("This world runs engine build {} ({}). Your client is {} ({}). Download the matching client "
                       "to connect.",
                       serverCommit.substr(0, 12), serverBranch, clientCommit.substr(0, 12), clientBranch);
}

// Anything but exactly 40 hex digits, a null commit included, turns into the zero commit, so a
// build without a usable commit is not refused for it.
std::string ClientEngineCommit()
{
    const std::string commit = GetBuildInfo().commit ? GetBuildInfo().commit : "";
    if (commit.size() != 40)
        return kZeroCommit;
    for (const char c : commit)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return kZeroCommit;
    return commit;
}

// A null branch becomes an empty one, which IsReleaseBranch rejects, so it cannot pass as a shared
// release line.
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

// The first source with something to say wins: the standalone search, then the stored status in
// state 1, then the stored reason in states 2 and 6, and last a fixed text for the state. In state
// 1 "boot" gives "Server is being booted.", while an unlisted "waiting" gives "Waiting".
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
        return UpperFirst(in.statusText);
    }
    // With no reason stored, both states fall through to their fixed texts in the switch.
    if ((in.state == 2 || in.state == 6) && !in.errorText.empty())
        return in.errorText;
    switch (in.state)
    {
    // State 0 still shows the last stored status, which is how "Canceled." can stay visible after
    // a cancelled connect; with nothing stored the text is empty.
    case 0: return UpperFirst(in.statusText);
    case 1: return "Connecting";
    case 2: return "Failed to connect";
    case 4: return "Ready to acknowledge";
    case 5: return "Connected";
    case 6: return "Disconnected for unknown reason";
    default: return {};
    }
}

// While a standalone client is still searching for its server, states 0 and 2 both read as
// "Connecting", so an early failed attempt does not show as a failure.
std::string ShortStatus(bool standaloneSearching, int state)
{
    if (standaloneSearching && (state == 0 || state == 2))
        return "Connecting";
    if (state == 0)
        return {};
    return network::ClientStream::StateName(static_cast<State>(state));
}
} // namespace detail

// Hands out copies, so the caller can go on using the texts without the lock while a connect task
// changes the originals.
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

// Both texts change under one lock; with two separate calls Get could return the new status beside
// the old reason.
void ConnectionStatus::SetStatusAndReason(std::string status, std::string reason)
{
    const MutexLock lock(mStatusMutex);
    mConnectionStatus = std::move(status);
    mDisconnectReason = std::move(reason);
}

// The url is kept until the next StartConnect or Clear, so it stays readable for as long as the
// mismatch is the latest result.
void ConnectionStatus::SetEngineMismatch(std::string manifestUrl, std::string status, std::string reason)
{
    const MutexLock lock(mStatusMutex);
    mEngineMismatchUrl = std::move(manifestUrl);
    mConnectionStatus = std::move(status);
    mDisconnectReason = std::move(reason);
}

// Drops the last attempt's failure but leaves the status text, which stays on show until something
// sets a new one.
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

// Only records the wish; UpdateConnectRequest starts the connect on a later pass. If both streams
// are already up the call does nothing, so the stored url keeps matching the live connection.
void Client::ConnectToCorvane(const std::string& url)
{
    if (ReadyOrConnected(GetVoxelStream().get()) && ReadyOrConnected(GetSceneStream().get()))
        return;
    ApplyServerPorts(url);
    SetCorvaneURL(url);
    // The sign-in upkeep may need the network: the connect task does it.
    m_connectRequest = true;
}

// Reads and clears the flag in one step, so one request leads to one connect at most.
bool Client::TakeConnectRequest()
{
    return std::exchange(m_connectRequest, false);
}

// There are two ways to a connect. With no server named on the command line, or with
// connect-by-url, each one needs a request from ConnectToCorvane. With server-ip or corvane-url
// alone, the first unconnected pass connects by itself, and m_serverConnectStarted keeps later
// passes from repeating it.
void Client::UpdateConnectRequest()
{
    const double now = FrameClock::Get().appTime;
    // The second test covers a clock that has gone back: without it no ping would go out until the
    // time had passed the old mark again.
    if (now - m_lastUiPing >= 0.5 || now < m_lastUiPing)
    {
        m_lastUiPing = now;
        SendUiPing();
    }
    PollPendingHandoff();
    if (IsConnected())
        return;
    const bool serverNamed = HasOption("server-ip") || HasOption("corvane-url");
    if (!serverNamed || HasOption("connect-by-url"))
    {
        if (!TakeConnectRequest())
            return;
        // The request is already used up here, so a blocked switch is not tried again on the next
        // pass.
        if (NeedsRestartToOpen(mCorvaneURL))
        {
            BlockWorldSwitch(mCorvaneURL);
            return;
        }
        ConnectToServer();
    }
    else if (!m_serverConnectStarted)
    {
        m_serverConnectStarted = true;
        // A request still pending is dropped, because the connect started here already uses the
        // url stored with it.
        m_connectRequest = false;
        ConnectToServer();
    }
}

// The handlers are installed before ConnectStreams queues its task, so the new attempt's first
// state changes already reach them.
void Client::ConnectToServer()
{
    m_connectionStatus.SetDisconnectReason({});
    if (!m_connectTasks)
        m_connectTasks = std::make_shared<detail::ConnectTasks>();
    // Both streams' status reports, and the UI stream's state changes, go to
    // the main thread; the handlers run on the streams' threads.
    std::weak_ptr<detail::ConnectTasks> tasks = m_connectTasks;
    // The closures hold a bare pointer to the client, so the work runs only if the record still
    // exists and is alive. StopConnectTasks clears alive, which turns work still waiting in the
    // dispatcher into a no-op.
    auto post = [tasks](const char* name, std::function<void()> work) {
        const auto dispatcher = GetContext().GetMainDispatcher();
        if (!dispatcher)
            return;
        dispatcher->Post(name, [tasks, work = std::move(work)] {
            const auto shared = tasks.lock();
            if (shared && shared->alive)
                work();
        });
    };
    auto statusOf = [this, post](State state, const network::StatusMessage* status) {
        if (state != State::StatusMessage)
            return;
        // The message is copied because the work runs later, when the pointer given to the handler
        // may no longer be valid. A null stays null, and OnConnectionStatus logs it.
        std::optional<network::StatusMessage> copy;
        if (status)
            copy = *status;
        post("set status message", [this, state, copy] { OnConnectionStatus(state, copy ? &*copy : nullptr); });
    };
    if (auto& voxel = GetVoxelStream())
        voxel->SetStateHandler(statusOf);
    if (auto& stream = GetSceneStream())
        stream->SetStateHandler([this, post, statusOf](State state, const network::StatusMessage* status) {
            statusOf(state, status);
            // Each state is passed on, StatusMessage included; OnStreamStateChanged ignores the
            // ones it has no branch for.
            post("set state change", [this, state] { OnStreamStateChanged(state); });
        });
    else
        KE_LOG_ERROR("ui stream not created");
    ConnectStreams(mCorvaneURL);
}

// Applies to a standalone client only. If the ports cannot be read yet, the streams keep the ones
// they have; ConnectStreams calls this again, so ports that turn up later are still used.
void Client::ApplyServerPorts(const std::string& /*url*/)
{
    if (!GetContext().IsStandalone())
        return;
    uint16_t voxelPort = 0;
    uint16_t uiPort = 0;
    if (!GetContext().ReadServerPorts(voxelPort, uiPort))
    {
        KE_LOG_INFO("Standalone client: server.xml not available yet, using default ports");
        return;
    }
    if (auto& voxel = GetVoxelStream())
        voxel->SetPort(voxelPort);
    if (auto& ui = GetSceneStream())
        ui->SetPort(uiPort);
    KE_LOG_INFO("Standalone client using server ports from server.xml (voxel={}, ui={})", voxelPort, uiPort);
}

// The address comes from one of three sources. The server_url option sets both hosts here; failing
// that, a url, given or from corvane-url, is left for the task to resolve through the Corvane
// manager; failing that, server-ip and server-port are applied here. The connect itself runs in
// the task pushed at the end.
void Client::ConnectStreams(std::string url)
{
    // Comes first so that a server-port option or the manager's answer can still replace these
    // ports.
    ApplyServerPorts(url);
    const ClientStreamOptions voxelOptions = MakeVoxelStreamClientOptions();
    const ClientStreamOptions uiOptions = MakeSceneStreamClientOptions();
    const std::pair<network::ClientStream*, const ClientStreamOptions*> streams[] = {
        {GetVoxelStream().get(), &voxelOptions}, {GetSceneStream().get(), &uiOptions}};

    std::string ticket = Option("connection_ticket");
    if (ticket.empty())
        ticket = network::GetPlatformSettings().developmentConnectionTicket;
    // Fills only an empty ticket: one the stream already holds is kept, then the option counts,
    // then the platform setting.
    for (const auto& [stream, options] : streams)
        if (stream && stream->GetConnectionTicket().empty() && !ticket.empty())
            stream->SetConnectionTicket(ticket);

    const bool byServerUrl = HasOption("server_url");
    if (byServerUrl)
    {
        const std::string base = Option("server_url");
        for (const auto& [stream, options] : streams)
            if (stream)
            {
                std::string host = base;
                host.append(options->urlSuffix);
                stream->SetHost(host);
                stream->SetByUrl(true);
            }
    }
    if (url.empty())
        url = Option("corvane-url");
    // server_url beats a url: with both present the manager is not asked.
    const bool managerMode = !byServerUrl && !url.empty();
    if (!byServerUrl && url.empty())
    {
        // A "server-port" that is no port from 1 to 65534 leaves both streams
        // on their ports; said once per process, however often this runs.
        static std::atomic<bool> refusalReported{false};
        // exchange returns the earlier value, so the argument is true the first time this is
        // reached and false from then on.
        const std::optional<uint16_t> serverPort =
            Options() ? GetServerPortOption(*Options(), !refusalReported.exchange(true)) : std::optional<uint16_t>{};
        for (const auto& [stream, options] : streams)
            if (stream)
            {
                if (HasOption("server-ip"))
                    stream->SetHost(Option("server-ip"));
                // One option serves both streams because each adds its own offset: with 7000, an
                // offset of 0 gives 7000 and an offset of 1 gives 7001.
                if (serverPort)
                    stream->SetPort(static_cast<uint16_t>(*serverPort + options->portOffset));
                stream->SetByUrl(false);
            }
    }

    if (!m_connectTasks)
        m_connectTasks = std::make_shared<detail::ConnectTasks>();
    // The task captures this copy, which keeps the mutex and the condition variable alive until
    // the task is done with them.
    const auto tasks = m_connectTasks;
    {
        // Counted before the task is queued, so StopConnectTasks also waits for a task that has
        // not begun to run.
        std::lock_guard lock(tasks->mutex);
        ++tasks->running;
    }
    auto task = [this, tasks, url, managerMode] {
        {
            std::lock_guard lock(tasks->mutex);
            // A task that starts after the stop must not touch the client. It gives back its count
            // by hand, since Done does not exist yet.
            if (!tasks->alive)
            {
                --tasks->running;
                tasks->idle.notify_all();
                return;
            }
        }
        // Gives the count back whether RunConnectTask returns or throws. It is declared outside
        // the try, so the count drops only after the catch has finished with the streams; a waiter
        // released earlier could destroy the client under it.
        struct Done
        {
            detail::ConnectTasks& tasks;
            ~Done()
            {
                std::lock_guard lock(tasks.mutex);
                --tasks.running;
                tasks.idle.notify_all();
            }
        } done{*tasks};
        try
        {
            RunConnectTask(url, managerMode);
        }
        catch (const std::exception& error)
        {
            // Without this the streams would be left in Connecting, and on the detached thread an
            // escaping exception would end the process.
            KE_LOG_ERROR("Connect task failed: {}", error.what());
            SetBothStates(State::FailedToConnect);
        }
    };
    // A detached thread is enough without a pool, because waiting goes by the running count and
    // not by a join.
    if (ThreadPools::Global())
        GetLongPool().Push(std::move(task));
    else
        std::thread(std::move(task)).detach();
}

// Blocks for as long as the manager keeps answering with a stage other than "ready" or "error", so
// it must stay off the main thread. Both streams are connected only after the server is ready and
// its build accepted; without manager mode those two steps are skipped.
void Client::RunConnectTask(const std::string& url, bool managerMode)
{
    mCancelConnect = false;
    m_connectionStatus.StartConnect();
    SetBothStates(State::Connecting);
    RefreshAuthToken();

    if (managerMode)
    {
        network::CorvaneManager::CorvaneServer info;
        bool cancelled = false;
        bool ready = false;
        for (;;)
        {
            const bool ok = network::CorvaneManager::Instance().GetCorvaneServer(info, url);
            bool failed = !ok;
            if (info.status == "error")
                m_connectionStatus.SetStatusAndReason(info.message, info.message);
            else
                m_connectionStatus.SetStatus(info.status);
            if (info.status == "error")
            {
                // The query can carry the code that HandoffCode reads, so the url goes through
                // RedactUrlQuery before it is logged.
                KE_LOG_ERROR("GetCorvaneServer({}) failed with message {}", RedactUrlQuery(url), info.message);
                failed = true;
            }
            // Tested before "ready", so a server that comes up just after a cancel is not
            // connected to.
            if (mCancelConnect.load())
            {
                cancelled = true;
                break;
            }
            if (info.status == "ready")
            {
                ready = true;
                break;
            }
            if (failed)
                break;
            // A cancel during the sleep is acted on only after one more GetCorvaneServer call,
            // because the flag is tested behind that call.
            deviceauth::GetClock()->Sleep(1.0, mCancelConnect);
        }
        if (!ready)
        {
            if (cancelled)
                m_connectionStatus.SetStatus("Canceled.");
            // A cancel ends in Unknown and not in FailedToConnect, so it is not reported as a
            // failure.
            SetBothStates(cancelled ? State::Unknown : State::FailedToConnect);
            return;
        }
        const std::pair<network::ClientStream*, uint16_t> streams[] = {{GetVoxelStream().get(), info.port},
                                                                        {GetSceneStream().get(), info.portUI}};
        for (const auto& [stream, port] : streams)
            if (stream)
            {
                stream->SetHost(info.address);
                // For "localhost" the stream keeps the port it already has, such as one that
                // ApplyServerPorts took from server.xml.
                if (info.address != "localhost")
                    stream->SetPort(port);
                stream->SetByUrl(false);
                stream->SetConnectionTicket(info.connectionTicket);
            }
        // Checked before Connect, so a refused build opens neither stream.
        if (!CheckServerBuild(info.engineBranch, info.engineCommit, info.engineManifestUrl))
        {
            SetBothStates(State::FailedToConnect);
            return;
        }
    }

    // Nothing a previous connection left may be taken for this one's.
    kvstreaming::Engine().ResetClientReceiveState();
    ResetReceivedMessages();
    // Both streams get the same new id before they connect, so the pair shares one session that
    // differs from the last attempt's.
    const Guid session = Guid::Generate();
    KE_LOG_INFO("Connecting streams as client session {}", session.ToHexString());
    for (auto* stream : {GetVoxelStream().get(), GetSceneStream().get()})
        if (stream)
        {
            stream->SetSessionGuid(session);
            stream->Connect();
        }
    // Comes after both Connect calls, so a failed build check or a cancelled poll leaves the code
    // unredeemed.
    if (managerMode)
    {
        const std::string code = detail::HandoffCode(url);
        if (!code.empty())
            network::CorvaneManager::Instance().RedeemHandoff(url, code);
    }
}

// On a refusal the status, the reason and the manifest url are stored before false is returned;
// setting the streams to FailedToConnect is left to the caller.
bool Client::CheckServerBuild(const std::string& serverBranch, const std::string& serverCommit,
                              const std::string& manifestUrl)
{
    const std::string clientBranch = detail::ClientEngineBranch();
    const std::string clientCommit = detail::ClientEngineCommit();
    switch (detail::CheckEngineBuild(serverBranch, serverCommit, clientBranch, clientCommit))
    {
    case detail::EngineVerdict::Skipped: return true;
    case detail::EngineVerdict::SameReleaseLine:
        KE_LOG_INFO("Engine build differs within {}: server {} vs client {} - allowed, same release branch",
                    clientBranch, serverCommit, clientCommit);
        return true;
    case detail::EngineVerdict::Refused: break;
    }
    m_connectionStatus.SetEngineMismatch(manifestUrl, "Client version mismatch",
                                         detail::EngineMismatchText(serverBranch, serverCommit, clientBranch,
                                                                    clientCommit));
    KE_LOG_WARN("Engine build mismatch: server {}:{} vs client {}:{}", serverBranch, serverCommit, clientBranch,
                clientCommit);
    return false;
}

// This is final for the record: alive is not set again, so a task that starts later returns at
// once. Calling it from inside a connect task would hang, since that task's own count would never
// reach 0.
void Client::StopConnectTasks()
{
    mCancelConnect = true;
    const auto tasks = m_connectTasks;
    if (!tasks)
        return;
    std::unique_lock lock(tasks->mutex);
    tasks->alive = false;
    // wait releases the mutex while it sleeps, which lets the tasks lock it to take their count
    // down.
    tasks->idle.wait(lock, [&] { return tasks->running == 0; });
}

// Neither cancels nor clears alive, so running connects finish normally and new ones can follow;
// the wait lasts as long as any manager polling does.
void Client::StopConnectTasksWhenDone()
{
    const auto tasks = m_connectTasks;
    if (!tasks)
        return;
    std::unique_lock lock(tasks->mutex);
    tasks->idle.wait(lock, [&] { return tasks->running == 0; });
}

bool Client::IsConnected() const
{
    return ReadyOrConnected(GetVoxelStream().get()) && ReadyOrConnected(GetSceneStream().get());
}

std::string Client::GetConnectionStatus() const
{
    const bool searching = GetContext().IsStandalone() && m_standaloneServer.IsSearching();
    return detail::ShortStatus(searching, UiState());
}

std::string Client::GetConnectionStatusDetailed()
{
    detail::StatusInputs inputs;
    inputs.standaloneSearching = GetContext().IsStandalone() && m_standaloneServer.IsSearching();
    inputs.standaloneStatus = m_standaloneServer.GetStatus();
    // One Get yields a status and a reason that were stored together; the stream state is read
    // separately and may be newer.
    ConnectionStatus::Texts texts = m_connectionStatus.Get();
    inputs.statusText = std::move(texts.status);
    inputs.errorText = std::move(texts.disconnectReason);
    inputs.state = UiState();
    return detail::DetailedStatus(inputs);
}

// Stricter than IsConnected: in ReadyToAcknowledge no ping goes out.
void Client::SendUiPing()
{
    auto& stream = GetSceneStream();
    if (stream && stream->GetClientState() == State::Connected)
        stream->SendMsg(NetMsgType::PingRequest, network::MessagePriority::Protocol, XFile());
}

void Client::OnStreamStateChanged(State state)
{
    auto& stream = GetSceneStream();
    if (!stream)
        return;
    if (state == State::ReadyToAcknowledge)
    {
        // Reset before Acknowledge, because messages can arrive once the handler is handed over,
        // and a later reset could wipe what they brought.
        ResetInitialAssetSync();
        XFile payload;
        payload.WriteUInt8(0);
        std::weak_ptr<detail::ConnectTasks> tasks = m_connectTasks;
        stream->Acknowledge(std::move(payload),
                            [this, tasks](NetMsgType type, const NetMsgTimestamps& timestamps, XFile& message) {
                                if (type == NetMsgType::Text)
                                    return;
                                if (type == NetMsgType::Normal)
                                {
                                    // Tested for each message, so that after StopConnectTasks has
                                    // cleared alive a late one is dropped and does not reach the
                                    // client.
                                    const auto shared = tasks.lock();
                                    if (shared && shared->alive)
                                        OnClientBinMessage(message, timestamps);
                                    return;
                                }
                                KE_LOG_ERROR("unexpected message type {}", static_cast<uint32_t>(type));
                            });
    }
    else if (state == State::Connected)
        crashrpt::SetTag("Corvane URL", RedactUrlQuery(mCorvaneURL).c_str());
}

// A status state of 0 is logged as an error and 1 as information; any other value is logged and
// its text dropped.
void Client::OnConnectionStatus(State kind, const network::StatusMessage* status)
{
    if (kind != State::StatusMessage)
        return;
    if (!status)
    {
        KE_LOG_ERROR("expecting valid message");
        return;
    }
    if (status->state == 0)
        KE_LOG_ERROR("Error status message: {}", status->text);
    else if (status->state == 1)
        KE_LOG_INFO("Info status message: {}", status->text);
    else
    {
        KE_LOG_WARN("message->mStatus not handled");
        return;
    }
    // Information texts are stored too, so if the connection then fails or ends, the last one
    // received is what DetailedStatus shows as the reason.
    m_connectionStatus.SetDisconnectReason(status->text);
}
} // namespace ke::studio
