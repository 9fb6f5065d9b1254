// Connecting the client's two streams to its server: the connect request,
// the connect task on "LongPool" (the sign-in upkeep, the Corvane manager
// poll, the engine-build check, the connect itself), the stream
// notifications on the main thread, the status texts, the UI ping and the
// connection watch.
//
// A connect task only touches the client through its shared record: the
// client waits for running tasks (cancelled) before it goes, and the tasks
// post their stream notifications to the main dispatcher guarded by the
// record's alive flag.

#include "Studio/Client/ClientServerConnection.h"

#include "Core/Math/CommandLine.h"
#include "Core/Services/CrashRptUtils.h"
#include "Core/System/Log.h"
#include "Core/System/PeerText.h"
#include "Core/Thread/Dispatcher.h"
#include "Core/Thread/ThreadPool.h"
#include "Core/Time/FrameBudget.h"
#include "Network/Http/CorvaneManager.h"
#include "Network/Http/DeviceAuth.h"
#include "Network/Http/PlatformSettings.h"
#include "Scene/Scene.h"
#include "Studio/App/ConnectionOptions.h"
#include "Studio/App/Context.h"
#include "Studio/App/WorldLink.h"
#include "Studio/Client/Client.h"
#include "game_core/kvStreaming.h"

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <optional>
#include <thread>
#include <utility>

namespace ke::studio
{
namespace
{
using State = network::ClientStream::ClientState;

// How long after a return to the foreground a loss still leads to an automatic reconnect: with a
// return at 100 s, a loss at 119 s reconnects and one at 121 s does not.
constexpr double kReconnectWindowSeconds = 20.0;

// The application time the connection watch compares with.
double AppTime()
{
    return FrameBudget::Get().appTime;
}

// Can be null, which the two helpers below treat as no option given.
const CommandLine* Options()
{
    return GetContext().GetCommandLine();
}

bool HasOption(const char* name)
{
    const CommandLine* options = Options();
    return options && options->HasOption(name);
}

// A missing option and one with an empty value both give an empty string; use HasOption where the
// difference matters.
std::string Option(const char* name)
{
    const CommandLine* options = Options();
    return options ? options->GetOption(name, std::string()) : std::string();
}

// A missing stream counts as not connected, while one that still waits for its acknowledgement
// counts as up.
bool ReadyOrConnected(const network::ClientStream* stream)
{
    if (!stream)
        return false;
    const State state = stream->GetClientState();
    return state == State::ReadyToAcknowledge || state == State::Connected;
}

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

ClientServerConnection::ClientServerConnection(Client& client, Context& context) : mClient(client), mContext(context)
{
}

ClientServerConnection::~ClientServerConnection() = default;

// Does not connect by itself: it stores the URL and leaves a request that UpdateConnectRequest
// picks up. It does nothing when both streams are up; with just one up it goes on.
void ClientServerConnection::ConnectToCorvane(const std::string& url)
{
    if (ReadyOrConnected(GetVoxelStream().get()) && ReadyOrConnected(GetSceneStream().get()))
        return;
    ApplyServerPorts(url);
    mClient.SetCorvaneURL(url);
    // The sign-in upkeep may need the network: the connect task does it.
    mConnectRequest = true;
}

// Reading the request clears it, so several requests made before the next update lead to one
// connect.
bool ClientServerConnection::TakeConnectRequest()
{
    return std::exchange(mConnectRequest, false);
}

std::string ClientServerConnection::GetStandaloneServerHost() const
{
    const CommandLine* options = mClient.GetCommandLine();
    if (options && options->HasOption("standalone-server-ip"))
        return options->GetOption("standalone-server-ip", std::string());
    return "localhost";
}

// The callback holds the local host by reference, so it may only be run during this Update call
// and must not be stored.
void ClientServerConnection::UpdateStandaloneConnection()
{
    const std::string host = GetStandaloneServerHost();
    const auto& ui = GetSceneStream();
    const State state = ui ? ui->GetClientState() : State::Unknown;
    mStandaloneServer.Update(state, host, mClient.GetCommandLine(), [this, &host] { ConnectToCorvane(host); });
}

void ClientServerConnection::UpdateConnectionUpkeep()
{
    const double now = FrameBudget::Get().appTime;
    // The second test covers a clock that went back: with a last ping at 100 s and the clock now
    // at 3 s, the first test alone would hold back pings for 97.5 s.
    if (now - mLastUiPing >= 0.5 || now < mLastUiPing)
    {
        mLastUiPing = now;
        SendUiPing();
    }
    mClient.PollPendingHandoff();
}

// Starts a connect in one of two ways. Normally it waits for a request. When the command line
// names a server, and "connect-by-url" is not given, it connects once without a request, and later
// requests start nothing here while the started flag is set.
void ClientServerConnection::UpdateConnectRequest()
{
    const bool serverNamed = HasOption("server-ip") || HasOption("corvane-url");
    if (!serverNamed || HasOption("connect-by-url"))
    {
        if (!TakeConnectRequest())
            return;
        const std::string& url = mClient.GetCorvaneURL();
        // The request is already used up at this point, so a URL that needs a restart is passed to
        // BlockWorldSwitch once and not again on each update.
        if (mClient.NeedsRestartToOpen(url))
        {
            mClient.BlockWorldSwitch(url);
            return;
        }
        ConnectToServer();
    }
    else if (!mServerConnectStarted)
    {
        mServerConnectStarted = true;
        // A request that is already waiting is covered by this connect.
        mConnectRequest = false;
        ConnectToServer();
    }
}

// Creates the record on first use. Handlers get a weak reference, so they do not keep it alive; a
// connect task holds a shared one.
std::weak_ptr<detail::ConnectTasks> ClientServerConnection::GetTasksRecord()
{
    if (!mConnectTasks)
        mConnectTasks = std::make_shared<detail::ConnectTasks>();
    return mConnectTasks;
}

// Posts work for the main thread. The alive flag is tested when the work runs, not when it is
// posted, so work that is still queued when StopConnectTasks clears the flag is skipped and does
// not use a client that is gone. Without a dispatcher the work is dropped.
void ClientServerConnection::PostGuarded(const std::weak_ptr<detail::ConnectTasks>& tasks, const char* name,
                                         std::function<void()> work)
{
    const auto dispatcher = GetContext().GetMainDispatcher();
    if (!dispatcher)
        return;
    dispatcher->Post(name, [tasks, work = std::move(work)] {
        const auto shared = tasks.lock();
        if (shared && shared->alive)
            work();
    });
}

// Ignores states other than a status message, so the stream handlers can call it for each state
// they get.
void ClientServerConnection::PostStatus(const std::weak_ptr<detail::ConnectTasks>& tasks, State state,
                                        const network::StatusMessage* status)
{
    if (state != State::StatusMessage)
        return;
    // The handler's pointer may not outlive the handler call, while the work runs later on another
    // thread, so the message is copied. A null one stays null, and OnConnectionStatus reports it.
    std::optional<network::StatusMessage> copy;
    if (status)
        copy = *status;
    PostGuarded(tasks, "set status message",
                [this, state, copy] { OnConnectionStatus(state, copy ? &*copy : nullptr); });
}

// Status messages go through the main dispatcher, but the engine is told directly, on the thread
// that runs the handler.
void ClientServerConnection::InstallVoxelStateHandler()
{
    auto& voxel = GetVoxelStream();
    if (!voxel)
        return;
    // The voxel streaming engine that receives on this stream acknowledges
    // the server: once it is bound to the stream it gets every state too.
    voxel->SetStateHandler(
        [this, tasks = GetTasksRecord(), stream = voxel.get()](State state, const network::StatusMessage* status) {
            PostStatus(tasks, state, status);
            // The stream pointer is used just for this comparison: an engine bound to no stream,
            // or to another one, is not told.
            if (kvstreaming::Engine().GetClientStream() == stream)
                kvstreaming::Engine().OnClientStreamState(state);
        });
}

// The handler goes in before the state is tested, so that a ReadyToAcknowledge arriving after the
// test still reaches the engine through it.
void ClientServerConnection::OnVoxelStreamingBound()
{
    InstallVoxelStateHandler();
    // Before the engine was bound, the stream's ReadyToAcknowledge reached
    // no one: the stream still waits, and the server sends nothing until
    // it is acknowledged.
    network::ClientStream* voxel = GetVoxelStream().get();
    if (voxel && kvstreaming::Engine().GetClientStream() == voxel &&
        voxel->GetClientState() == State::ReadyToAcknowledge)
        kvstreaming::Engine().OnClientStreamState(State::ReadyToAcknowledge);
}

// Clears the reason left by the last connection, installs the handlers, then starts the connect.
// The handlers must be in place first, or early state changes would go unseen. A missing UI stream
// is logged, but the connect goes on with the voxel stream.
void ClientServerConnection::ConnectToServer()
{
    mConnectionStatus.SetDisconnectReason({});
    // Both streams' status reports, and the UI stream's state changes, go to
    // the main thread; the handlers run on the streams' threads.
    InstallVoxelStateHandler();
    if (auto& stream = GetSceneStream())
        stream->SetStateHandler([this, tasks = GetTasksRecord()](State state, const network::StatusMessage* status) {
            PostStatus(tasks, state, status);
            // Posted for each state, after the status report; OnStreamStateChanged picks the ones
            // it acts on.
            PostGuarded(tasks, "set state change", [this, state] { OnStreamStateChanged(state); });
        });
    else
        KE_LOG_ERROR("ui stream not created");
    ConnectStreams(mClient.GetCorvaneURL());
}

// Runs at the request and again in ConnectStreams, so a server.xml that appears between the two is
// still used. When the ports cannot be read, the streams keep the ones they have.
void ClientServerConnection::ApplyServerPorts(const std::string& /*url*/)
{
    if (!mContext.IsStandalone())
        return;
    uint16_t voxelPort = 0;
    uint16_t uiPort = 0;
    if (!mContext.ReadServerPorts(voxelPort, uiPort))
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

// Called by ConnectStreams when neither "server_url" nor a URL chooses the server. Host and port
// are independent: an option that is missing leaves that part of the stream as it is.
void ClientServerConnection::ApplyServerAddressOptions()
{
    const ClientStreamOptions voxelOptions = MakeVoxelStreamClientOptions();
    const ClientStreamOptions uiOptions = MakeSceneStreamClientOptions();
    const std::pair<network::ClientStream*, const ClientStreamOptions*> streams[] = {
        {GetVoxelStream().get(), &voxelOptions}, {GetSceneStream().get(), &uiOptions}};
    // A "server-port" that is no port from 1 to 65534 leaves both streams on
    // their ports; said once per process, however often this runs.
    static std::atomic<bool> refusalReported{false};
    // The exchange gives false on the first call, which lets that call report, and true
    // afterwards. It is evaluated only when there are options, so a call without them does not use
    // up the report.
    const std::optional<uint16_t> serverPort =
        Options() ? GetServerPortOption(*Options(), !refusalReported.exchange(true)) : std::optional<uint16_t>{};
    for (const auto& [stream, options] : streams)
        if (stream)
        {
            if (HasOption("server-ip"))
                stream->SetHost(Option("server-ip"));
            // One option serves both streams through their offsets: 7000 with an offset of 1 gives
            // 7001. The highest accepted value, 65534, with an offset of 1 gives 65535, which
            // still fits in 16 bits.
            if (serverPort)
                stream->SetPort(static_cast<uint16_t>(*serverPort + options->portOffset));
            stream->SetByUrl(false);
        }
}

// Chooses how the server is found, then starts the connect task. "server_url" wins; next comes the
// given URL or the "corvane-url" option, which is resolved through the manager; the address
// options are used last.
void ClientServerConnection::ConnectStreams(std::string url)
{
    ApplyServerPorts(url);
    const ClientStreamOptions voxelOptions = MakeVoxelStreamClientOptions();
    const ClientStreamOptions uiOptions = MakeSceneStreamClientOptions();
    const std::pair<network::ClientStream*, const ClientStreamOptions*> streams[] = {
        {GetVoxelStream().get(), &voxelOptions}, {GetSceneStream().get(), &uiOptions}};

    std::string ticket = Option("connection_ticket");
    if (ticket.empty())
        ticket = network::GetPlatformSettings().developmentConnectionTicket;
    // A ticket the stream already has is kept, and an empty one is not set. In manager mode the
    // manager's ticket replaces it later.
    for (const auto& [stream, options] : streams)
        if (stream && stream->GetConnectionTicket().empty() && !ticket.empty())
            stream->SetConnectionTicket(ticket);

    const bool byServerUrl = HasOption("server_url");
    if (byServerUrl)
    {
        // Both streams share the base and differ in the suffix their options add.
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
    // With "server_url" given this is false even when there is a URL, so the manager is not asked
    // and the build check is not made.
    const bool managerMode = !byServerUrl && !url.empty();
    if (!byServerUrl && url.empty())
        ApplyServerAddressOptions();

    if (!mConnectTasks)
        mConnectTasks = std::make_shared<detail::ConnectTasks>();
    // The task captures this shared pointer, so the record outlives the client if the task does.
    const auto tasks = mConnectTasks;
    {
        std::lock_guard lock(tasks->mutex);
        // Counted here and not when the task starts, so that the stop functions also wait for a
        // task that is still queued in the pool.
        ++tasks->running;
    }
    auto task = [this, tasks, url, managerMode] {
        {
            std::lock_guard lock(tasks->mutex);
            // A task that starts after the stop leaves without touching the client. Done does not
            // exist yet at this point, so the count is taken down by hand.
            if (!tasks->alive)
            {
                --tasks->running;
                tasks->idle.notify_all();
                return;
            }
        }
        // Takes the count down on each way out, including an exception. It is declared outside the
        // try block, so the failure state set in the catch is written before a waiting client is
        // released. It is also built after the lock above has ended, because its destructor locks
        // the same mutex.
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
        // An exception that left a plain thread's function would end the process; here it becomes
        // a log line and the failed state.
        try
        {
            RunConnectTask(url, managerMode);
        }
        catch (const std::exception& error)
        {
            KE_LOG_ERROR("Connect task failed: {}", error.what());
            SetBothStates(State::FailedToConnect);
        }
    };
    // Without the pools a detached thread does the work. It need not be joined, since the stop
    // functions wait for the count and not for the thread.
    if (ThreadPools::Global())
        GetLongPool().Push(std::move(task));
    else
        std::thread(std::move(task)).detach();
}

// Runs on a pool or plain thread and may block. In manager mode it polls until the server is
// ready, takes over address, port and ticket, and checks the build; then, in both modes, it
// connects the two streams.
void ClientServerConnection::RunConnectTask(const std::string& url, bool managerMode)
{
    // ResetConnection leaves this flag set. If it stayed set, the poll below would end as
    // cancelled after its first answer.
    mCancelConnect = false;
    mConnectionStatus.StartConnect();
    SetBothStates(State::Connecting);
    RefreshAuthToken();

    if (managerMode)
    {
        network::CorvaneManager::CorvaneServerInfo info;
        bool cancelled = false;
        bool ready = false;
        // Asks the manager about once a second until it is ready, fails or is cancelled. Two
        // answers that are neither ready nor an error, followed by "ready", take two waits, so
        // about two seconds plus the calls.
        for (;;)
        {
            const bool ok = network::CorvaneManager::Instance().GetCorvaneServer(info, url);
            bool failed = !ok;
            // An error text is also kept as the disconnect reason; other answers change just the
            // status shown.
            if (info.status == "error")
                mConnectionStatus.SetStatusAndReason(info.message, info.message);
            else
                mConnectionStatus.SetStatus(info.status);
            if (info.status == "error")
            {
                KE_LOG_ERROR("GetCorvaneServer({}) failed with message {}", RedactUrlQuery(url),
                             EscapePeerText(info.message));
                failed = true;
            }
            // Tested before "ready", so a cancel that comes during the request wins even if the
            // server has become ready.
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
            // The cancel flag goes along so that the wait need not run its full second.
            deviceauth::GetClock()->Sleep(1.0, mCancelConnect);
        }
        if (!ready)
        {
            if (cancelled)
                mConnectionStatus.SetStatus("Canceled.");
            // A cancel is not a failure: it puts the streams back to Unknown.
            SetBothStates(cancelled ? State::Unknown : State::FailedToConnect);
            return;
        }
        const std::pair<network::ClientStream*, uint16_t> streams[] = {{GetVoxelStream().get(), info.port},
                                                                        {GetSceneStream().get(), info.portUI}};
        for (const auto& [stream, port] : streams)
            if (stream)
            {
                stream->SetHost(info.address);
                // For "localhost" the streams keep the ports they already have, such as those
                // ApplyServerPorts read from server.xml.
                if (info.address != "localhost")
                    stream->SetPort(port);
                stream->SetByUrl(false);
                stream->SetConnectionTicket(info.connectionTicket);
            }
        // Checked before the streams connect, so a refused server gets no connection.
        // CheckServerBuild has already set the texts for the user.
        if (!CheckServerBuild(info.engineBranch, info.engineCommit, info.engineManifestUrl))
        {
            SetBothStates(State::FailedToConnect);
            return;
        }
    }

    // Nothing a previous connection left may be taken for this one's (the
    // UI stream's messages are dropped on the main thread, once it is ready).
    // In a process that runs the server the engine streams as the server: its
    // receive state holds the clients' messages and index records.
    if (!GetContext().RunsServer())
        kvstreaming::Engine().ResetClientReceiveState();
    // Generated once, outside the loop, because both streams must carry the same session.
    const Guid session = Guid::Generate();
    KE_LOG_INFO("Connecting streams as client session {}", session.ToHexString());
    for (auto* stream : {GetVoxelStream().get(), GetSceneStream().get()})
        if (stream)
        {
            stream->SetSessionGuid(session);
            stream->Connect();
        }
    if (managerMode)
    {
        // The hand-off code is redeemed after the connects have been started; a URL without a code
        // skips this.
        const std::string code = detail::HandoffCode(url);
        if (!code.empty())
            network::CorvaneManager::Instance().RedeemHandoff(url, code);
    }
}

// Returns true when the check was skipped or both builds are of the same release line. A refusal
// leaves the switch by its break and fills in the mismatch texts.
bool ClientServerConnection::CheckServerBuild(const std::string& serverBranch, const std::string& serverCommit,
                                              const std::string& manifestUrl)
{
    const std::string clientBranch = detail::ClientEngineBranch();
    const std::string clientCommit = detail::ClientEngineCommit();
    switch (detail::CheckEngineBuild(serverBranch, serverCommit, clientBranch, clientCommit))
    {
    case detail::EngineVerdict::Skipped: return true;
    case detail::EngineVerdict::SameReleaseLine:
        KE_LOG_INFO("Engine build differs within {}: server {} vs client {} - allowed, same release branch",
                    clientBranch, EscapePeerText(serverCommit), clientCommit);
        return true;
    case detail::EngineVerdict::Refused: break;
    }
    mConnectionStatus.SetEngineMismatch(manifestUrl, "Client version mismatch",
                                         detail::EngineMismatchText(serverBranch, serverCommit, clientBranch,
                                                                    clientCommit));
    // The manager's texts, whoever runs it, stay one log line.
    KE_LOG_WARN("Engine build mismatch: server {}:{} vs client {}:{}", EscapePeerText(serverBranch),
                EscapePeerText(serverCommit), clientBranch, clientCommit);
    return false;
}

// Cancels the connect tasks and waits until none is left. The flag goes first so that a running
// poll can end; a queued task leaves at its alive test. The wait gives up the mutex while it
// sleeps, which the tasks need to count down. It must not be called from a connect task, which
// would wait for itself.
void ClientServerConnection::StopConnectTasks()
{
    mCancelConnect = true;
    const auto tasks = mConnectTasks;
    if (!tasks)
        return;
    std::unique_lock lock(tasks->mutex);
    tasks->alive = false;
    tasks->idle.wait(lock, [&] { return tasks->running == 0; });
}

// Waits without cancelling and leaves the alive flag set, so notifications already posted still
// run. A manager poll is waited for until it ends by itself.
void ClientServerConnection::StopConnectTasksWhenDone()
{
    const auto tasks = mConnectTasks;
    if (!tasks)
        return;
    std::unique_lock lock(tasks->mutex);
    tasks->idle.wait(lock, [&] { return tasks->running == 0; });
}

// Needs both streams, and a stream waiting for its acknowledgement already counts.
bool ClientServerConnection::IsConnected() const
{
    return ReadyOrConnected(GetVoxelStream().get()) && ReadyOrConnected(GetSceneStream().get());
}

std::string ClientServerConnection::GetConnectionStatus() const
{
    const bool searching = mContext.IsStandalone() && mStandaloneServer.IsSearching();
    return detail::ShortStatus(searching, UiState());
}

std::string ClientServerConnection::GetConnectionStatusDetailed()
{
    detail::StatusInputs inputs;
    inputs.standaloneSearching = mContext.IsStandalone() && mStandaloneServer.IsSearching();
    inputs.standaloneStatus = mStandaloneServer.GetStatus();
    // Both texts are taken with one call into a local copy, which can then be moved from without
    // changing the stored ones.
    ConnectionStatus::Texts texts = mConnectionStatus.Get();
    inputs.statusText = std::move(texts.status);
    inputs.errorText = std::move(texts.disconnectReason);
    inputs.state = UiState();
    return detail::DetailedStatus(inputs);
}

// Sends an empty ping, and just while the UI stream is connected.
void ClientServerConnection::SendUiPing()
{
    auto& stream = GetSceneStream();
    if (stream && stream->GetClientState() == State::Connected)
        stream->SendMsg(NetMsgType::PingRequest, network::MessagePriority::Protocol, XFile());
}

// Runs on the main thread through PostGuarded. ReadyToAcknowledge starts the session and Connected
// tags crash reports with the URL, its query redacted; other states need nothing here.
void ClientServerConnection::OnStreamStateChanged(State state)
{
    auto& stream = GetSceneStream();
    if (!stream)
        return;
    if (state == State::ReadyToAcknowledge)
    {
        // The server sends nothing before the acknowledgement: what is queued
        // now, and the message ids, are a previous connection's.
        mClient.ResetReceivedMessages();
        mClient.ResetInitialAssetSync();
        // The one byte tells the server whether this client runs in VR.
        XFile payload;
        payload.WriteUInt8(mContext.GetVR() ? 1 : 0);
        // The stream keeps the callback, so it gets a weak reference and tests the alive flag
        // before it uses the client.
        std::weak_ptr<detail::ConnectTasks> tasks = mConnectTasks;
        stream->Acknowledge(std::move(payload),
                            [this, tasks](NetMsgType type, const NetMsgTimestamps& timestamps, XFile& message) {
                                // Text messages are ignored, normal ones go to the client within
                                // this call, and other types are logged as errors.
                                if (type == NetMsgType::Text)
                                    return;
                                if (type == NetMsgType::Normal)
                                {
                                    const auto shared = tasks.lock();
                                    if (shared && shared->alive)
                                        mClient.OnClientBinMessage(message, timestamps);
                                    return;
                                }
                                KE_LOG_ERROR("unexpected message type {}", static_cast<uint32_t>(type));
                            });
    }
    else if (state == State::Connected)
        crashrpt::SetTag("Corvane URL", RedactUrlQuery(mClient.GetCorvaneURL()).c_str());
}

// State 0 is logged as an error and 1 as information, and both texts become the disconnect reason.
// Another value, or a null message, leaves the reason unchanged.
void ClientServerConnection::OnConnectionStatus(State kind, const network::StatusMessage* status)
{
    if (kind != State::StatusMessage)
        return;
    if (!status)
    {
        KE_LOG_ERROR("expecting valid message");
        return;
    }
    // The server writes the text: a line feed in it would forge log lines.
    if (status->state == 0)
        KE_LOG_ERROR("Error status message: {}", EscapePeerText(status->text));
    else if (status->state == 1)
        KE_LOG_INFO("Info status message: {}", EscapePeerText(status->text));
    else
    {
        KE_LOG_WARN("message->mStatus not handled");
        return;
    }
    // The text is stored as it came; the escaping above is just for the log.
    mConnectionStatus.SetDisconnectReason(status->text);
}

void ClientServerConnection::RefreshAuthToken()
{
    deviceauth::SignInSession(mContext.GetUserDataPath()).Upkeep();
}

// Turns the streams' failures into one loss, cleans up after it, and reconnects if the loss came
// with the app going to or coming from the background. A failure seen on several frames counts
// once: the first clears the healthy flag, and the next ones find it cleared until a frame without
// failure sets it again.
void ClientServerConnection::Watch()
{
    // Both are asked every frame, so that each reports its own failure.
    const bool voxelFailed = IsConnectionFailed(GetVoxelStream().get());
    const bool failed = IsConnectionFailed(GetSceneStream().get()) || voxelFailed;
    if (!failed)
        mConnectionHealthy = true;
    else if (mConnectionHealthy)
    {
        mConnectionLost = true;
        mConnectionHealthy = false;
        // Reconnects after a loss in the background or within the window after it, but not when
        // the player disconnected or there is no URL to return to.
        if (!mDisconnectedByUser && !mClient.GetCorvaneURL().empty() && (mInBackground || AppTime() < mReconnectUntil))
            mReconnectRequested = true;
    }

    // Reached in the same call for a failure found above, and in the next Watch for a disconnect
    // by the player, which sets the flag itself.
    if (mConnectionLost)
    {
        mConnectionLost = false;
        ++mLossesHandled;
        // The empty reason keeps the one already stored, such as the server's last status text.
        ResetConnection("");
        if (scene::Scene* scene = mClient.GetScene())
            scene->ClearObjectsById(true);
        // After a failure the streams and the status texts are left as they are; a disconnect by
        // the player resets them and asks for a fresh Lua state.
        if (mDisconnectedByUser)
        {
            mDisconnectedByUser = false;
            for (auto* stream : {GetVoxelStream().get(), GetSceneStream().get()})
                if (stream)
                    stream->Reset();
            mConnectionStatus.Clear();
            mClient.SetLuaReloadRequested(true);
        }
    }

    // A loss in the background is remembered until the app is back in front. This comes after the
    // cleanup above, so the old connection is closed before the new request is made.
    if (mReconnectRequested && !mInBackground)
    {
        mReconnectRequested = false;
        // Closing the window allows one automatic reconnect for each return to the foreground.
        mReconnectUntil = 0.0;
        // A copy, because ConnectToCorvane sets the client's URL while it still uses its argument.
        const std::string url = mClient.GetCorvaneURL();
        KE_LOG_INFO("Connection lost across app background/resume - reconnecting to '{}'", RedactUrlQuery(url));
        ++mReconnectCount;
        ConnectToCorvane(url);
    }
}

void ClientServerConnection::OnEnterForeground()
{
    mInBackground = false;
    mReconnectUntil = AppTime() + kReconnectWindowSeconds;
}

// Sets the flag that keeps Watch from reconnecting, closes the streams, and marks the connection
// as lost so that the next Watch does the rest of the cleanup even if no stream reports a failure.
void ClientServerConnection::DisconnectByUser(const std::string& reason)
{
    KE_LOG_INFO("Disconnect requested by the player - returning to the Connect screen");
    mReconnectRequested = false;
    mDisconnectedByUser = true;
    mReconnectUntil = 0.0;
    ResetConnection(reason);
    mConnectionLost = true;
}

// Closes both streams and tells a running connect task to stop, but does not wait for it;
// StopConnectTasks does that. An empty reason leaves the stored one in place.
void ClientServerConnection::ResetConnection(const std::string& reason)
{
    if (!reason.empty())
        mConnectionStatus.SetDisconnectReason(reason);
    mCancelConnect = true;
    for (auto* stream : {GetVoxelStream().get(), GetSceneStream().get()})
        if (stream)
            stream->Disconnect();
    mClient.ForgetAwaitedAssets();
}
} // namespace ke::studio
