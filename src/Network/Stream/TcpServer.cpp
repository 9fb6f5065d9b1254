/*
 * A single receiving thread serves the listening socket and its connections: one call of Receive
 * waits for input, a wake-up or the nearest deadline, then reads, accepts, applies time-outs and
 * removals, and flushes output. A connection starts in m_pending, is also listed in m_waiting once
 * its handshake gave it a client id, and moves to m_connected when it counts as connected; one
 * ended for a failure can linger in m_closing. m_clientsLock guards the maps keyed by client id,
 * through which other threads send and disconnect. Signals are emitted with that lock released.
 */
#include "Network/Stream/TcpServer.h"

#include "Core/System/FreedMemory.h"
#include "Core/System/Log.h"
#include "Core/Time/Clock.h"
#include "Network/Stream/ClientIdRegistry.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ke::network
{
namespace
{
// Bounds how often one call of Receive goes back to sockets whose reads were full, so that a peer
// sending without a pause cannot hold up accepting, time-outs and flushing.
constexpr int kMaxReadPasses = 64;
// How often the thread looks again while a removed connection lingers (its
// socket is not among those waited on).
constexpr int kFlushPollMs = 2;
// How long a connection removed after a failure may take to write its last
// status, and its peer to close, before it is closed regardless.
constexpr double kLingerSeconds = 2.0;
// Only chooses between a warning and an info line in FinishRemoval; it ends nothing.
constexpr double kSlowDisconnectSeconds = 5.0;
// How long the listener is left alone after a failed accept: the peer stays
// in the backlog, which would keep the wait waking at once (out of
// descriptors, say) and the thread spinning.
constexpr double kAcceptPauseSeconds = 0.1;
} // namespace

// Limits of {0, -1} become one connection and 16 extra ones, so that AcceptNewClients turns
// sockets away from 17 places taken.
TcpServer::TcpServer(const std::string& name, uint32_t streamingVersion, std::pair<uint32_t, int32_t> limits,
                     const Settings& settings)
    : m_name(name), m_streamingVersion(streamingVersion), m_maxConnections(std::max<uint32_t>(limits.first, 1)),
      m_extraConnections(limits.second < 0 ? 16 : limits.second), m_settings(settings),
      m_network(&Network::Instance())
{
}

// The slots are connected first and the thread is started last, so no connection is accepted
// before the caller listens and the port is known. On failure the server whose pointer onInit
// received is destroyed and null is returned, so onInit's copy must not be used after that.
std::unique_ptr<TcpServer> TcpServer::Create(const std::string& name, uint32_t streamingVersion, uint16_t port,
                                             std::pair<uint32_t, int32_t> limits, const InitCallback& onInit,
                                             bool tryNextPorts, uint16_t* boundPort, const Settings& settings)
{
    std::unique_ptr<TcpServer> server(new TcpServer(name, streamingVersion, limits, settings));
    if (onInit)
        onInit(server.get(), server->m_stateSignal, server->m_messageSignal);
    KE_LOG_INFO("Creating Server socket on port {}{} with max {} connections + {} extra", port,
                tryNextPorts ? " (will try the next ports if it's taken)" : "", server->m_maxConnections,
                server->m_extraConnections);
    const int attempts = tryNextPorts ? 100 : 1;
    std::string error;
    for (int i = 0; i < attempts && !server->m_listener; ++i)
    {
        // The step is 50 ports: from 8000 it tries 8000, 8050, 8100 and so on, up to 12950 at the
        // hundredth attempt.
        const auto candidate = static_cast<uint16_t>(port + 50 * i);
        server->m_listener = server->m_network->Listen(candidate, error);
        if (!server->m_listener)
            KE_LOG_WARN("TcpServer: failed to bind the listening socket on port {}: {}", candidate, error);
    }
    if (!server->m_listener)
    {
        KE_LOG_WARN("TcpServer: failed to create the listening socket after {} attempt(s): {}", attempts, error);
        return nullptr;
    }
    if (!server->m_wake.IsValid())
    {
        KE_LOG_WARN("TcpServer: failed to create the wake-up event");
        return nullptr;
    }
    // Asked of the socket rather than taken from the candidate, because binding port 0 lets the
    // system choose the number.
    server->m_port = server->m_listener->GetPort();
    if (boundPort)
        *boundPort = server->m_port;
    KE_LOG_INFO("TcpServer '{}' listening on port {}", name, server->m_port);
    server->StartReceiving();
    return server;
}

TcpServer::~TcpServer()
{
    if (m_receiving)
    {
        // The stop request must precede the signal. The other way round the thread could consume
        // the signal, go back to a wait without a time-out and leave Join waiting for it.
        m_receiving->Stop(false);
        m_wake.Signal();
        m_receiving->Join();
        m_receiving.reset();
    }
    // Connections join their senders, which may still call WakeUp.
    std::unordered_map<uint64_t, ConnectionPtr> connected, waiting;
    {
        // Swapped out so that the connections are destroyed after the lock is released, since
        // their destruction joins threads.
        ke::MutexLock lock(m_clientsLock);
        connected.swap(m_connected);
        waiting.swap(m_waiting);
    }
    // The sessions bound here are let go with their connections: a server of
    // this stream made later in the process takes them again (a client that
    // reconnects is no second connection of its session).
    for (const auto& [id, connection] : connected)
        ClientIdRegistry::Instance().Release(connection->GetSessionGuid(), m_name);
    // Connections in m_waiting are in m_pending too, so this loop releases their sessions. Those
    // without a client id hold none, and those in m_closing gave theirs up in Remove.
    for (const auto& [address, connection] : m_pending)
        if (connection->GetClientId() != kNoClientId)
            ClientIdRegistry::Instance().Release(connection->GetSessionGuid(), m_name);
    connected.clear();
    waiting.clear();
    m_pending.clear();
    m_snapshot.clear();
    m_closing.clear();
}

bool TcpServer::OnReceivingThread() const
{
    return m_receivingThread.load() == std::this_thread::get_id();
}

// The thread stores its id before its first pass, because Remove and WakeUp tell by that id
// whether they run on it.
void TcpServer::StartReceiving()
{
    m_receiving = std::make_unique<Dispatcher>("server", 0, true);
    m_receiving->Start(
        [this] {
            m_receivingThread.store(std::this_thread::get_id());
            return true;
        },
        nullptr, [this](Dispatcher&) { Receive(); });
}

// In milliseconds; -1 waits without limit. Receive shortens the result when a deadline is nearer.
int TcpServer::WaitTimeout() const
{
    // Output left on a connection's socket wakes the wait when the socket
    // has room again.
    if (!m_closing.empty())
        return kFlushPollMs;
    return -1;
}

// One pass of the receiving thread. The snapshot holds shared references, so a connection that its
// own handler takes out of the maps stays alive until the pass ends. It is built before the wait
// and not changed until the end, although the maps may change in between.
void TcpServer::Receive()
{
    m_snapshot.clear();
    // The nearest end of a disconnect or of a handshake bounds the wait.
    bool anyDeadline = false;
    double nearestDeadline = 0.0;
    {
        ke::MutexLock lock(m_clientsLock);
        for (const auto& [id, connection] : m_connected)
            m_snapshot.push_back(connection);
        for (const auto& [id, removal] : m_removals)
        {
            const double deadline = removal.start + m_settings.disconnectTimeoutSeconds;
            nearestDeadline = anyDeadline ? std::min(nearestDeadline, deadline) : deadline;
            anyDeadline = true;
        }
    }
    for (const auto& [address, connection] : m_pending)
    {
        // Also covers the connections in m_waiting, which are in m_pending as well; adding that
        // map too would read them twice per pass.
        m_snapshot.push_back(connection);
        if (WaitsOnItsClient(*connection))
            continue;
        const double deadline = connection->GetAcceptTime() + m_settings.handshakeTimeoutSeconds;
        nearestDeadline = anyDeadline ? std::min(nearestDeadline, deadline) : deadline;
        anyDeadline = true;
    }

    // Zero means that accepting is not paused. During a pause its end counts as a deadline, or an
    // otherwise idle server would not wake to listen again.
    if (m_acceptResume > 0.0)
    {
        if (SecondsSinceStartup() >= m_acceptResume)
            m_acceptResume = 0.0;
        else
        {
            nearestDeadline = anyDeadline ? std::min(nearestDeadline, m_acceptResume) : m_acceptResume;
            anyDeadline = true;
        }
    }

    m_waitSet.listener = m_acceptResume > 0.0 ? nullptr : m_listener.get();
    m_waitSet.wake = &m_wake;
    m_waitSet.sockets.clear();
    // Sockets are added in snapshot order: index i means the same connection in m_snapshot,
    // m_waitSet.sockets and m_ready.readable.
    for (const auto& connection : m_snapshot)
        m_waitSet.sockets.push_back(&connection->GetSocket());
    int timeout = WaitTimeout();
    if (anyDeadline)
    {
        const double left = std::max(0.0, nearestDeadline - SecondsSinceStartup());
        // Rounded up: 0.4 ms left becomes 1 ms, where cutting it to 0 would spin the thread until
        // the deadline. A deadline already passed gives 0, a look without waiting.
        const int deadlineMs = static_cast<int>(std::ceil(left * 1000.0));
        // The -1 needs its own case, as min would prefer it to a real deadline. With 1251 ms left
        // the wait is 1251 ms, but 2 ms while a connection lingers in m_closing.
        timeout = timeout < 0 ? deadlineMs : std::min(timeout, deadlineMs);
    }
    std::string error;
    if (m_network->Wait(m_waitSet, timeout, error, &m_ready) < 0)
    {
        KE_LOG_WARN("TcpServer: waiting for input failed: {}", error);
        ++m_receivePasses;
        return;
    }

    // Connections removed during this pass stay in the snapshot but are no
    // longer read. Only the sockets with input are read, and again only
    // those whose read was full; what comes later wakes the next wait.
    auto live = [](const ConnectionPtr& connection) {
        return connection->GetPhase() != Protocol::Failed && connection->GetPhase() != Protocol::Disconnected;
    };
    // While this is set, WakeUp calls made on this thread write no signal, since the flush below
    // sends what they announce.
    m_flushAhead = true;
    for (int pass = 0; pass < kMaxReadPasses; ++pass)
    {
        bool any = false;
        for (size_t i = 0; i < m_snapshot.size(); ++i)
            if (m_ready.readable[i])
            {
                // The phase is checked again before each read, because a handler run earlier in
                // this pass may have ended this connection. A read that was not full clears the
                // flag and takes the socket out of the later rounds.
                m_ready.readable[i] = live(m_snapshot[i]) && m_snapshot[i]->Receive();
                any |= m_ready.readable[i] != 0;
            }
        if (!any)
            break;
    }
    if (m_ready.listener)
        AcceptNewClients();
    // Judged after the reads, so that a handshake that had already arrived when the pass began is
    // not refused as late.
    CheckHandshakeTimeouts();
    if (m_ready.wake)
        ConsumeWakeup();
    for (const auto& connection : m_snapshot)
        if (live(connection) && connection->HasOverflowed())
            EndOverflowed(*connection);
    CheckRemovals();

    // Cleared before the flush rather than after it: output that this thread queues during the
    // loop may belong to a connection already flushed, and must wake the next wait.
    m_flushAhead = false;
    for (const auto& connection : m_snapshot)
        if (live(connection))
            connection->FlushOutbox();
    FlushClosing();
    m_snapshot.clear();
    m_waitSet.sockets.clear();
    // A peer that never read leaves behind what its connection buffered
    // for it, freed with the connection (the snapshot held its last
    // reference): the process gives it back rather than stay at that peak.
    if (std::exchange(m_releaseFreedMemory, false))
        ReleaseFreedMemory();
    ++m_receivePasses;
}

// The queue is emptied before Refuse, so that what Refuse queues for the peer neither waits behind
// the backlog nor is dropped with it.
void TcpServer::EndOverflowed(ClientConnection& connection)
{
    const uint64_t limit = connection.GetMaxQueuedOutput();
    const Address& peer = connection.GetSocket().GetPeer();
    KE_LOG_WARN("TcpServer '{}': client {} ({}) does not read: its queued output passed the limit of {} bytes; "
                "disconnecting it",
                m_name, ClientIdText(connection.GetClientId()), peer.ToString(), limit);
    connection.DropQueuedOutput();
    connection.Refuse(12, fmt::format("client does not read: its queued output passed the limit of {} bytes", limit));
}

// Ends lingering connections in two steps: write what is left and shut the sending side, then drop
// input until the peer ends or the deadline passes. A connection refused at 10 s with a linger of
// 2 s goes at 10.05 s if its peer closes then, and at 12 s if the peer stays silent.
void TcpServer::FlushClosing()
{
    const double now = SecondsSinceStartup();
    std::erase_if(m_closing, [&](Closing& closing) {
        ClientConnection& connection = *closing.connection;
        // What the peer still sends is dropped as it comes, until it ends:
        // input that came after the last read would reset the connection at
        // its close, under the status the peer has yet to read.
        const bool ended = connection.DrainInput();
        const bool late = now >= closing.deadline;
        if (!closing.shut)
        {
            const bool busy = connection.FlushOutbox() || connection.GetSendQueueSize() > 0;
            // Kept for another round only while more time can help: an unwritable socket, a peer
            // that has ended or a passed deadline each stop the waiting for leftover output.
            if (busy && connection.IsWritable() && !late && !ended)
                return false;
            m_network->ShutdownSend(connection.GetSocket());
            closing.shut = true;
        }
        const bool done = ended || late || !connection.IsWritable();
        m_releaseFreedMemory |= done && connection.HasOverflowed();
        return done;
    });
}

// Counts clients that hold an id, connected or still to acknowledge. Connections whose handshake
// has not been accepted yet are not included.
uint64_t TcpServer::GetBoundCount()
{
    ke::MutexLock lock(m_clientsLock);
    return m_connected.size() + m_waiting.size();
}

bool TcpServer::IsServerFull()
{
    // Leaves the extra places out: with 10 connections and 16 extra the server is full at 10
    // clients, while AcceptNewClients still takes sockets in until 26 places are used.
    return GetBoundCount() >= m_maxConnections;
}

// Takes connections until Accept has no more to give, so one report of the listener serves the
// whole backlog.
void TcpServer::AcceptNewClients()
{
    for (;;)
    {
        bool failed = false;
        std::string error;
        SocketPtr socket = m_network->Accept(*m_listener, failed, error);
        if (failed)
        {
            if (m_acceptWarning.Pass())
                KE_LOG_WARN("TcpServer: accept failed: {}", error);
            m_acceptResume = SecondsSinceStartup() + kAcceptPauseSeconds;
        }
        if (!socket)
            return;
        // A connection being refused as extra keeps its place until its sending side is shut, so
        // refusals in progress count towards the limit. With a limit of 26, 20 bound clients and 6
        // such refusals turn the next socket away.
        const auto refusing = std::count_if(m_closing.begin(), m_closing.end(), [](const Closing& closing) {
            return !closing.shut && closing.connection->IsExtra();
        });
        const uint64_t limit = m_maxConnections + static_cast<uint64_t>(m_extraConnections);
        if (GetBoundCount() + static_cast<uint64_t>(refusing) >= limit)
        {
            // Closed without a status for the peer; the slots learn of it through a state with
            // client id 0 and an empty ticket. The loop goes on, as the rest of the backlog has to
            // be taken too.
            socket.reset();
            KE_LOG_WARN("TcpServer: silently rejecting a connection attempt: too many clients");
            m_stateSignal.Emit(ServerState{0, {}, StateSignal::ClientConnectionRefused, {}});
            continue;
        }
        // Called before the new connection enters m_pending, so the newcomer is not counted and
        // cannot be chosen to make way for itself.
        LimitHandshakes(socket->GetPeer().host);
        // Numbers grow in order of acceptance, and LimitHandshakes relies on that to find the
        // oldest connection.
        const uint64_t number = m_nextConnectionNumber++;
        KE_LOG_INFO("TcpServer '{}': connection #{} attempting to connect, the client id is assigned on handshake",
                    m_name, number);
        auto connection = std::make_shared<ClientConnection>(
            std::move(socket), this, number, m_name, m_streamingVersion,
            ClientConnection::Settings{m_settings.hashKey, m_settings.maxMessageSize, m_settings.maxQueuedOutput});
        connection->SetServerModes(m_serverModes.load());
        // Keyed by the object's address, as there is no client id before the handshake.
        m_pending.emplace(connection.get(), connection);
    }
}

// Makes room for one more handshake by refusing at most one connection. The limit per address is
// checked first; the total limit matters only when the newcomer's own address is within its share.
void TcpServer::LimitHandshakes(const std::string& host)
{
    // Per address: how many, and the oldest (the lowest number).
    std::unordered_map<std::string, std::pair<uint32_t, ConnectionPtr>> byHost;
    for (const auto& [address, connection] : m_pending)
    {
        auto& [count, oldest] = byHost[connection->GetSocket().GetPeer().host];
        ++count;
        if (!oldest || connection->GetNumber() < oldest->GetNumber())
            oldest = connection;
    }
    // A shared reference, because Refuse may lead to the connection being taken out of m_pending
    // while it is still running.
    ConnectionPtr victim;
    const auto own = byHost.find(host);
    if (own != byHost.end() && own->second.first >= m_settings.maxHandshakesPerAddress)
        victim = own->second.second;
    else if (m_pending.size() >= m_settings.maxHandshakes)
    {
        // The address holding the most pays, so that one flood cannot push
        // out the single handshakes of everybody else.
        uint32_t most = 0;
        // With a total limit of 100, an address holding 90 handshakes loses its oldest one, while
        // ten addresses with one each keep theirs. Between addresses holding equally many, the
        // map's iteration order decides.
        for (const auto& [name, entry] : byHost)
            if (entry.first > most)
            {
                most = entry.first;
                victim = entry.second;
            }
    }
    if (victim)
        victim->Refuse(12, "too many connections in their handshake");
}

bool TcpServer::WaitsOnItsClient(const ClientConnection& connection)
{
    // Answered: the client acknowledges when it is ready (once it has built
    // its first scene, say), and it holds a client slot meanwhile.
    return connection.GetPhase() == Protocol::Acknowledgment;
}

// The time runs from acceptance and not from the last input, so a client that sends its handshake
// byte by byte gains nothing by it.
void TcpServer::CheckHandshakeTimeouts()
{
    if (m_pending.empty())
        return;
    const double now = SecondsSinceStartup();
    // Collected first and refused afterwards: a refusal can erase from m_pending, which would
    // invalidate the iteration.
    std::vector<ConnectionPtr> late;
    for (const auto& [address, connection] : m_pending)
        if (!WaitsOnItsClient(*connection) && now - connection->GetAcceptTime() >= m_settings.handshakeTimeoutSeconds)
            late.push_back(connection);
    for (const ConnectionPtr& connection : late)
        connection->Refuse(12, fmt::format("handshake not completed within {} s", m_settings.handshakeTimeoutSeconds));
}

// Wakes the receiving thread from any thread. Only the first call after ConsumeWakeup writes to
// the event, so a thousand messages queued before the thread gets to run cost one write. After a
// failed write the flag stays armed and the next call tries again.
void TcpServer::WakeUp()
{
    // Output queued during a pass before its flush goes out with that flush.
    if (OnReceivingThread() && m_flushAhead)
        return;
    ke::MutexLock lock(m_wakeLock);
    if (!m_wakeArmed)
        return;
    if (m_wake.Signal())
    {
        m_wakeArmed = false;
        ++m_wakeStats.writes;
    }
    else
        KE_LOG_WARN("TcpServer: wakeup event write failed");
}

void TcpServer::ConsumeWakeup()
{
    const int64_t count = m_wake.Consume();
    if (count < 0)
    {
        KE_LOG_WARN("TcpServer: wakeup event read failed");
        return;
    }
    if (count == 0)
        return;
    ke::MutexLock lock(m_wakeLock);
    // Armed again before the pass flushes its output. A sender that still found the flag down had
    // queued its output already, so this pass sends it; a later sender signals anew.
    m_wakeArmed = true;
    m_wakeStats.mostPending = std::max(m_wakeStats.mostPending, count);
}

TcpServer::WakeUpStats TcpServer::GetWakeUpStats()
{
    ke::MutexLock lock(m_wakeLock);
    return m_wakeStats;
}

// --- Connection events (receiving thread) ----------------------------------

bool TcpServer::OnClientHandshake(ClientConnection& connection)
{
    if (!m_pending.contains(&connection))
        KE_LOG_ERROR("handshake from an unknown connection");
    const Guid& session = connection.GetSessionGuid();
    if (session == Guid{})
        KE_LOG_WARN("TcpServer '{}': client '{}' presented no session guid - its id will not match the id of its "
                    "other stream",
                    m_name, connection.GetClientName());
    // The registry ties the session to this stream's name and gives -1 if that pair is already
    // bound. A successful call must be matched by Release, in Remove or the destructor, or the
    // client could not reconnect to this stream.
    const int64_t id = ClientIdRegistry::Instance().Acquire(session, m_name, connection.GetConnectionTicket());
    if (id == -1)
    {
        KE_LOG_WARN("TcpServer '{}': refusing connection with session {}, this stream is already bound to it", m_name,
                    session.ToHexString());
        // No client id has been set here, so Remove does not call Release and the earlier
        // connection keeps its binding to the session.
        return false;
    }
    connection.SetClientId(static_cast<uint64_t>(id));
    {
        ke::MutexLock lock(m_clientsLock);
        // Listed by id as well, since DisconnectClient has to find the connection from another
        // thread and m_pending is not under the lock.
        m_waiting[static_cast<uint64_t>(id)] = m_pending[&connection];
    }
    KE_LOG_INFO("TcpServer '{}': client session {} is client id {}", m_name, session.ToHexString(), id);
    return true;
}

void TcpServer::OnWaitingForClientAcknowledgment(uint64_t clientId, const std::string& connectionTicket)
{
    KE_LOG_INFO("TcpServer: connection to client {} established, waiting for acknowledgment to consider it "
                "connected",
                clientId);
    // The slots cannot send to this client yet: SendMsg looks in m_connected only and returns
    // false until OnClientConnect has run.
    m_stateSignal.Emit(ServerState{clientId, connectionTicket, StateSignal::ClientWaitingForAcknowledgment, {}});
}

void TcpServer::OnClientConnect(ClientConnection& connection)
{
    const uint64_t id = connection.GetClientId();
    if (id == kNoClientId)
        KE_LOG_ERROR("a connection without a client id can't be connected");
    KE_LOG_INFO("TcpServer '{}': client {} successfully connected", m_name, id);
    const auto it = m_pending.find(&connection);
    if (it == m_pending.end())
    {
        KE_LOG_ERROR("TcpServer '{}': client {} connected from an unknown connection", m_name, id);
        return;
    }
    ConnectionPtr shared = std::move(it->second);
    m_pending.erase(it);
    {
        // Both maps change under one lock, so that another thread does not find the client missing
        // or counted twice in between.
        ke::MutexLock lock(m_clientsLock);
        m_waiting.erase(id);
        m_connected[id] = std::move(shared);
    }
    // Emitted once the client is in m_connected and the lock is free, so that a slot can already
    // call SendMsg with this id.
    m_stateSignal.Emit(ServerState{id, connection.GetConnectionTicket(), StateSignal::ClientConnected, {},
                                   connection.GetSocket().IsLoopbackPeer()});
}

void TcpServer::OnConnectionLost(ClientConnection& connection)
{
    // No linger, since a lost socket cannot carry a last status.
    Remove(connection, "connection lost", false);
}

void TcpServer::RemoveClient(ClientConnection& connection, const std::string& reason)
{
    Remove(connection, reason, true);
}

// Takes a connection out of the maps, frees its session and reports it: as refused if it was still
// in m_pending, as lost, with the reason, if it was connected. Must run on the receiving thread,
// which uses m_pending and m_closing without a lock.
void TcpServer::Remove(ClientConnection& connection, const std::string& reason, bool linger)
{
    if (!OnReceivingThread())
        KE_LOG_ERROR("must be called on receiving thread");
    const uint64_t id = connection.GetClientId();
    // Keeps the object alive until the end of the call: the maps may have held the last
    // references, and the argument is only a reference to it.
    ConnectionPtr removed;
    ServerState state{id, connection.GetConnectionTicket(), StateSignal::ClientConnectionRefused, {}};
    if (const auto it = m_pending.find(&connection); it != m_pending.end())
    {
        removed = std::move(it->second);
        m_pending.erase(it);
        if (id != kNoClientId)
        {
            ClientIdRegistry::Instance().Release(connection.GetSessionGuid(), m_name);
            ke::MutexLock lock(m_clientsLock);
            m_waiting.erase(id);
        }
    }
    else if (id == kNoClientId)
    {
        KE_LOG_ERROR("TcpServer '{}': removing an unknown connection", m_name);
        return;
    }
    else
    {
        ke::MutexLock lock(m_clientsLock);
        const auto it = m_connected.find(id);
        // The object is compared as well as the id, so a second removal does nothing and cannot
        // hit another connection registered under the same id.
        if (it == m_connected.end() || it->second.get() != &connection)
            return;
        removed = std::move(it->second);
        m_connected.erase(it);
        ClientIdRegistry::Instance().Release(connection.GetSessionGuid(), m_name);
        state.state = StateSignal::ClientConnectionLost;
        state.reason = reason;
    }
    if (linger && removed->IsWritable())
    {
        // A peer ended for not reading gets the time a disconnect allows to
        // read its status, should it read again.
        const double time = removed->HasOverflowed() ? m_settings.disconnectTimeoutSeconds : kLingerSeconds;
        // A flood of peers that never close would hold a socket each for
        // the whole wait: past the bound the one that waited longest goes,
        // its status first handed to the socket (a small one fits in what a
        // peer that sent nothing left of the send buffer) and its unread
        // input dropped, so that the close delivers the status.
        if (m_closing.size() >= kMaxClosingConnections)
        {
            ClientConnection& oldest = *m_closing.front().connection;
            oldest.DrainInput();
            oldest.FlushOutbox();
            m_releaseFreedMemory |= oldest.HasOverflowed();
            m_closing.erase(m_closing.begin());
        }
        // From here on FlushClosing alone looks after it, as it is in none of the maps that
        // Receive builds its wait from.
        m_closing.push_back(Closing{removed, SecondsSinceStartup() + time});
    }
    m_stateSignal.Emit(state);
}

void TcpServer::OnMessage(uint64_t clientId, NetMsgType type, const NetMsgTimestamps& timestamps, XFile& payload)
{
    {
        // A client under DisconnectClient stays in m_connected until FinishRemoval, so its
        // messages have to be filtered here. The lock is released before the signal, whose slots
        // may call back into the server.
        ke::MutexLock lock(m_clientsLock);
        const auto it = m_connected.find(clientId);
        if (it != m_connected.end() && it->second->IsToBeRemoved())
        {
            if (m_receiveWarning.Pass())
                KE_LOG_WARN("Server '{}': receiving a message from client={} which is going to be removed, "
                            "discarding",
                            m_name, clientId);
            return;
        }
    }
    m_messageSignal.Emit(clientId, type, timestamps, payload);
}

// --- Operations of any thread ----------------------------------------------

TcpServer::ConnectionPtr TcpServer::GetClientConnection(uint64_t clientId)
{
    ke::MutexLock lock(m_clientsLock);
    const auto it = m_connected.find(clientId);
    if (it == m_connected.end())
        return nullptr;
    if (it->second->IsToBeRemoved())
    {
        if (m_sendWarning.Pass())
            KE_LOG_WARN("Server '{}': sending a message to client={} which is going to be removed, discarding",
                        m_name, clientId);
        return nullptr;
    }
    // Returned as a shared reference, so that the connection survives if the receiving thread
    // removes it while the caller is still queueing.
    return it->second;
}

// True means that the message was handed to the connection's queue, not that it was sent.
bool TcpServer::SendMsg(uint64_t clientId, NetMsgType type, MessagePriority priority, XFile payload)
{
    const ConnectionPtr connection = GetClientConnection(clientId);
    if (!connection)
        return false;
    connection->QueueMsg(type, priority, std::move(payload), nullptr);
    return true;
}

// Starts a disconnect and returns before the client is gone. The connection is marked, a status is
// queued, and FinishRemoval later does the removal on the receiving thread. For an unknown id, or
// a client already being disconnected, onDone is not called.
void TcpServer::DisconnectClient(uint64_t clientId, std::string reason, DisconnectCallback onDone)
{
    if (OnReceivingThread())
        KE_LOG_ERROR("can't be called on receiving thread");
    const double start = SecondsSinceStartup();
    ke::MutexLock lock(m_clientsLock);
    auto it = m_connected.find(clientId);
    if (it == m_connected.end())
    {
        it = m_waiting.find(clientId);
        if (it == m_waiting.end())
            return;
    }
    ClientConnection& connection = *it->second;
    if (connection.IsToBeRemoved())
        return;
    // From here on GetClientConnection turns new messages for this client away, so that they do
    // not queue up behind its last status.
    connection.SetToBeRemoved();
    m_removals[clientId] = Removal{reason, std::move(onDone), start};
    XFile status;
    status.WriteUInt8(0);
    status.WriteUInt16(12);
    // Only the peer gets the replacement text; m_removals keeps the empty reason, and the state
    // signal reports it as empty.
    status.WritePackedString(reason.empty() ? "reason not provided" : reason);
    // The callbacks capture the id rather than the connection, which may be gone when they run.
    // The task is posted before WakeUp, so that the receiving thread finds it once woken.
    connection.QueueMsg(NetMsgType::Status, MessagePriority::Protocol, std::move(status), [this, clientId] {
        m_receiving->Post("remove client", [this, clientId] { FinishRemoval(clientId); });
        WakeUp();
    });
    // The receiving thread may be waiting without a time-out: it must see the
    // new deadline.
    WakeUp();
}

// The fallback for a peer that does not take its status: with a time-out of 10 s, a disconnect
// begun at 100 s is finished by the first pass from 110 s on.
void TcpServer::CheckRemovals()
{
    std::vector<uint64_t> late;
    {
        ke::MutexLock lock(m_clientsLock);
        if (m_removals.empty())
            return;
        const double now = SecondsSinceStartup();
        for (const auto& [id, removal] : m_removals)
            if (now - removal.start >= m_settings.disconnectTimeoutSeconds)
                late.push_back(id);
    }
    // Done after the lock is released, because FinishRemoval takes it itself.
    for (const uint64_t id : late)
        FinishRemoval(id);
}

// Reached from the task posted once the status is done with, or from CheckRemovals at the
// deadline. Whichever comes first erases the entry and the other returns, so onDone runs once for
// each disconnect. It runs on the receiving thread without the lock, even if the connection had
// been lost in the meantime.
void TcpServer::FinishRemoval(uint64_t clientId)
{
    Removal removal;
    {
        ke::MutexLock lock(m_clientsLock);
        const auto it = m_removals.find(clientId);
        if (it == m_removals.end())
            return;
        removal = std::move(it->second);
        m_removals.erase(it);
    }
    RemoveById(clientId, removal.reason);
    const double took = SecondsSinceStartup() - removal.start;
    // The second test matters for short time-outs: with one of 3 s, a removal forced at 3 s still
    // gets the warning.
    if (took > kSlowDisconnectSeconds || took >= m_settings.disconnectTimeoutSeconds)
        KE_LOG_WARN("it took {}s to disconnect client {}, probably broken connection", took, clientId);
    else
        KE_LOG_INFO("it took {}s to disconnect client {}", took, clientId);
    if (removal.onDone)
        removal.onDone(this, clientId);
}

void TcpServer::RemoveById(uint64_t clientId, const std::string& reason)
{
    if (!OnReceivingThread())
        KE_LOG_ERROR("must be called on receiving thread");
    // The reference is copied so that the lock can be released before Remove, which takes it
    // again.
    ConnectionPtr connection;
    {
        ke::MutexLock lock(m_clientsLock);
        if (const auto it = m_connected.find(clientId); it != m_connected.end())
            connection = it->second;
        else if (const auto waiting = m_waiting.find(clientId); waiting != m_waiting.end())
            connection = waiting->second;
    }
    if (connection)
        Remove(*connection, reason, false);
}

// Includes clients being disconnected, which GetClientIds leaves out, so the two can differ.
// Clients yet to acknowledge are in neither.
uint32_t TcpServer::GetClientCount()
{
    ke::MutexLock lock(m_clientsLock);
    return static_cast<uint32_t>(m_connected.size());
}

// Appends to the vector without clearing it.
void TcpServer::GetClientIds(std::vector<uint64_t>& out)
{
    ke::MutexLock lock(m_clientsLock);
    for (const auto& [id, connection] : m_connected)
    {
        if (!connection->IsToBeRemoved())
            out.push_back(id);
        else if (m_idsWarning.Pass())
            KE_LOG_WARN("client {} ignored as it's going to be removed", id);
    }
}

// Returns a copy, usable after the connection has gone; empty for an id that is not connected.
std::string TcpServer::GetClientName(uint64_t clientId)
{
    ke::MutexLock lock(m_clientsLock);
    const auto it = m_connected.find(clientId);
    return it == m_connected.end() ? std::string() : it->second->GetClientName();
}

// Zero stands for an empty queue as well as for an id that is not connected.
uint64_t TcpServer::GetSendQueueSize(uint64_t clientId)
{
    ke::MutexLock lock(m_clientsLock);
    const auto it = m_connected.find(clientId);
    return it == m_connected.end() ? 0 : it->second->GetSendQueueSize();
}
} // namespace ke::network
