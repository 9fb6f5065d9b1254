#pragma once

// The server end of one named message stream: listens on a port, accepts
// clients up to its limits, and runs one receiving thread (the dispatcher
// "server") that reads every connection, writes their queued output and
// emits the state and message signals.
//
// An idle server costs no processor time: the thread waits on all sockets,
// the listening socket and an eventfd at once (and for room on sockets with
// output left to write), without a time-out unless a removed connection is
// still writing its last status or waiting for its peer to close (2 s at
// most), or a disconnect is under way. Any thread that needs it to act calls
// WakeUp, which keeps at most one wake-up in flight. After a failed accept
// (the process out of descriptors, say) the listener is not waited on for
// 100 ms, the peer left in the backlog, and the failure is warned about once
// every 15 s: the peer would otherwise wake every wait at once.
//
// Connections in their handshake (accepted, not yet acknowledged) have
// limits of their own and no client slot: at most maxHandshakesPerAddress
// from one remote address and maxHandshakes in all. A connection beyond them
// ends the oldest handshake of its own address, or, past the total, of the
// address holding the most, with status 12 "too many connections in their
// handshake". One whose client handshake has not been answered
// handshakeTimeoutSeconds (kHandshakeTimeoutSeconds, 10) after it was
// accepted is closed with status 12 "handshake not completed within 10 s".
// Silent connections so never take a client slot, and no sender thread. An
// answered one holds a client slot and waits for its acknowledgment as long
// as its client takes: the client acknowledges when it is ready, and that
// time is not its silence.
// A connection ended after a failure stays open, drained, until its last
// status is written and its peer has closed (2 s at most); past
// kMaxClosingConnections of them the one that waited longest is closed.
//
// A connection whose queued output passes its cap (maxQueuedOutput, 128 MiB
// by default; ClientConnection.h) is ended in the pass that sees it: the
// warning "TcpServer 'S': client N (host:port) does not read: its queued
// output passed the limit of L bytes; disconnecting it", its queue freed,
// and status 12 "client does not read: its queued output passed the limit
// of L bytes", which it reads if it reads again within disconnectTimeoutSeconds
// (5 s), the time a disconnect allows.
//
// Client slots: with maximum M and extra E, a client handshake that arrives
// while M clients are bound (connected or waiting for their acknowledgment)
// is refused with status 11 "server is full"; while E such refusals are
// still being written on top of M bound clients, a new connection is closed
// at once without a message and signalled refused with client id 0.

#include "Core/Thread/Dispatcher.h"
#include "Core/Thread/Mutex.h"
#include "Network/Stream/ClientConnection.h"
#include "Network/Stream/IKvServer.h"
#include "Network/Stream/Network.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ke::network
{
inline constexpr uint32_t kMaxHandshakesPerAddress = 16;
inline constexpr uint32_t kMaxHandshakes = 128;
// Connections ended after a failure that still wait for their last status
// to be written and their peer to close, at most.
inline constexpr size_t kMaxClosingConnections = 64;

struct TcpServerSettings
{
    // Non-zero: every message carries the keyed CRC, checked both ways.
    uint64_t hashKey = 0;
    uint64_t maxMessageSize = kDefaultMaxMessageSize;
    // How long DisconnectClient waits for the status to be written.
    double disconnectTimeoutSeconds = 5.0;
    // The cap of each connection's queued output (ClientConnection.h).
    uint64_t maxQueuedOutput = kDefaultMaxQueuedOutput;
    // The limits of connections in their handshake (tests shorten them).
    double handshakeTimeoutSeconds = kHandshakeTimeoutSeconds;
    uint32_t maxHandshakesPerAddress = kMaxHandshakesPerAddress;
    uint32_t maxHandshakes = kMaxHandshakes;
};

class TcpServer final : public IKvServer, public IClientConnectionOwner
{
public:
    using InitCallback = std::function<void(IKvServer*, StateSignalType&, MessageSignalType&)>;

    using Settings = TcpServerSettings;

    struct WakeUpStats
    {
        uint64_t writes = 0;
        // The most wake-ups ever found pending at once.
        int64_t mostPending = 0;
    };

    // Limits: maximum (0 is taken as 1) and extra (negative is taken as 16).
    // The callback runs once, before the first connection is accepted. Null
    // when no port could be bound.
    static std::unique_ptr<TcpServer> Create(const std::string& name, uint32_t streamingVersion, uint16_t port,
                                             std::pair<uint32_t, int32_t> limits, const InitCallback& onInit,
                                             bool tryNextPorts, uint16_t* boundPort,
                                             const Settings& settings = {});
    ~TcpServer() override;

    void SetServerModes(uint64_t modes) override { m_serverModes.store(modes); }
    bool SendMsg(uint64_t clientId, NetMsgType type, MessagePriority priority, XFile payload) override;
    void DisconnectClient(uint64_t clientId, std::string reason, DisconnectCallback onDone) override;
    uint32_t GetClientCount() override;
    void GetClientIds(std::vector<uint64_t>& out) override;
    std::string GetClientName(uint64_t clientId) override;
    uint64_t GetSendQueueSize(uint64_t clientId) override;
    uint16_t GetPort() override { return m_port; }

    void WakeUp() override;
    bool OnReceivingThread() const override;

    // Finished passes of the receiving thread, and what WakeUp did.
    uint64_t GetReceivePassCount() const { return m_receivePasses.load(); }
    WakeUpStats GetWakeUpStats();

private:
    using ConnectionPtr = std::shared_ptr<ClientConnection>;

    struct Removal
    {
        std::string reason;
        DisconnectCallback onDone;
        double start = 0.0;
    };

    TcpServer(const std::string& name, uint32_t streamingVersion, std::pair<uint32_t, int32_t> limits,
              const Settings& settings);

    void StartReceiving();
    void Receive();
    void AcceptNewClients();
    // Makes room for one more connection in its handshake.
    void LimitHandshakes(const std::string& host);
    // Whether a connection in its handshake has been answered and waits for
    // its client's acknowledgment, which no time-out cuts short.
    static bool WaitsOnItsClient(const ClientConnection& connection);
    void CheckHandshakeTimeouts();
    uint64_t GetBoundCount();
    void ConsumeWakeup();
    void CheckRemovals();
    // Ends a connection whose queued output passed its cap: the log line,
    // its queue freed, the status 12.
    void EndOverflowed(ClientConnection& connection);
    void FlushClosing();
    int WaitTimeout() const;
    ConnectionPtr GetClientConnection(uint64_t clientId);
    void FinishRemoval(uint64_t clientId);
    void RemoveById(uint64_t clientId, const std::string& reason);
    void Remove(ClientConnection& connection, const std::string& reason, bool linger);

    bool OnClientHandshake(ClientConnection& connection) override;
    bool IsServerFull() override;
    void OnWaitingForClientAcknowledgment(uint64_t clientId, const std::string& connectionTicket) override;
    void OnClientConnect(ClientConnection& connection) override;
    void OnConnectionLost(ClientConnection& connection) override;
    void RemoveClient(ClientConnection& connection, const std::string& reason) override;
    void OnMessage(uint64_t clientId, NetMsgType type, const NetMsgTimestamps& timestamps, XFile& payload) override;

    const std::string m_name;
    const uint32_t m_streamingVersion;
    std::atomic<uint64_t> m_serverModes{~0ull};
    const uint32_t m_maxConnections;
    const int32_t m_extraConnections;
    const Settings m_settings;
    StateSignalType m_stateSignal;
    MessageSignalType m_messageSignal;
    Network* m_network;

    // Guarded by m_clientsLock: the connected clients, the bound ones still
    // waiting for their acknowledgment, and the disconnects under way.
    Mutex m_clientsLock;
    std::unordered_map<uint64_t, ConnectionPtr> m_connected KE_GUARDED_BY(m_clientsLock);
    std::unordered_map<uint64_t, ConnectionPtr> m_waiting KE_GUARDED_BY(m_clientsLock);
    std::map<uint64_t, Removal> m_removals KE_GUARDED_BY(m_clientsLock);

    // Receiving thread only.
    std::unordered_map<ClientConnection*, ConnectionPtr> m_pending;
    std::vector<ConnectionPtr> m_snapshot;
    // What the pass waits on and what the wait found ready, the snapshot's
    // sockets in its order; kept, so that a pass allocates nothing for them.
    WaitSet m_waitSet;
    WaitReady m_ready;
    // The pass has yet to flush the outboxes, so that a wake-up from its own
    // thread is not needed.
    bool m_flushAhead = false;
    // Removed after a failure, kept until their last status is written and
    // their peer has closed (their input drained meanwhile), or until their
    // time is up.
    struct Closing
    {
        ConnectionPtr connection;
        double deadline = 0.0;
        // The status is out and sending has ended.
        bool shut = false;
    };
    std::vector<Closing> m_closing;
    // A connection ended for not reading went this pass: its memory is
    // handed back to the system once the pass lets go of it.
    bool m_releaseFreedMemory = false;

    ListenSocketPtr m_listener;
    WakeEvent m_wake;
    // Guards the armed flag and the wake-up figures: any thread wakes the
    // receiving thread, which re-arms.
    Mutex m_wakeLock;
    bool m_wakeArmed KE_GUARDED_BY(m_wakeLock) = true;
    WakeUpStats m_wakeStats KE_GUARDED_BY(m_wakeLock);
    std::atomic<uint64_t> m_receivePasses{0};
    std::atomic<std::thread::id> m_receivingThread{};
    // After a failed accept, when the listener is waited on again (0: it
    // is).
    double m_acceptResume = 0.0;
    uint64_t m_nextConnectionNumber = 1;
    uint16_t m_port = 0;
    WarningThrottle m_receiveWarning, m_sendWarning, m_idsWarning, m_acceptWarning;
    std::unique_ptr<Dispatcher> m_receiving;
};
} // namespace ke::network
