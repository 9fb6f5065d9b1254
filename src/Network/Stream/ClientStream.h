#pragma once

// Named, versioned message streams as the sessions see them.
//
// ClientStream owns at most one client connection at a time, turns its
// signals into one client state with change notifications, forwards sends
// only while Connected and lets its owner acknowledge the connection and
// install the message handler at that moment. State changes and messages
// arrive on the connection's receiving thread and call the handlers there;
// changes that come before a state handler is installed are kept and
// replayed, in order, when one is. Connect holds the new connection before
// it starts, so a handler may pass ReadyToAcknowledge on to another thread
// that acknowledges. SendMsg, Acknowledge, Disconnect, Reset and
// SetStateHandler belong to the owner's thread; Connect, whose opening of
// the socket blocks, may run on a task of the owner's instead: a lock
// serializes its hand-over of the connection with the owner's calls, and
// GetClient shares the connection, so a Connect that replaces it never
// destroys it under the owner. Disconnect and Reset must not be called from
// a handler.
//
// CreateServerStream builds the server end (TcpServer.h) from its
// configuration.

#include "Core/File/XFile.h"
#include "Core/KEAny/Guid.h"
#include "Core/Misc/Signal.h"
#include "Core/Thread/Mutex.h"
#include "Network/Stream/IKvClient.h"
#include "Network/Stream/IKvServer.h"
#include "Network/Stream/Protocol.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace ke::network
{
struct ClientStreamConfig
{
    std::string host;
    uint16_t port = 0;
    uint32_t streamingVersion = 0;
    std::string connectionTicket;
    bool autoAcknowledge = false;
    // The largest message accepted once connected.
    uint64_t maxMessageSize = kDefaultMaxMessageSize;
    // When the connection gives up on a server that does not answer or does
    // not read (TcpClient.h).
    double handshakeTimeoutSeconds = kHandshakeTimeoutSeconds;
    uint64_t maxQueuedOutput = kDefaultMaxQueuedOutput;
};

struct ServerStreamConfig
{
    std::string name;
    uint16_t port = 0;
    uint32_t streamingVersion = 0;
    uint32_t maxConnections = 0;
    int32_t extraConnections = 0;
    bool tryNextPorts = false;
    uint64_t maxMessageSize = kDefaultMaxMessageSize;
    // Non-zero: messages carry the keyed CRC both ways.
    uint64_t hashKey = 0;
    double disconnectTimeoutSeconds = 5.0;
};

class ClientStream : public sigslot::slot_owner
{
public:
    enum class ClientState : uint32_t
    {
        Unknown = 0,
        Connecting = 1,
        FailedToConnect = 2,
        StatusMessage = 3,
        ReadyToAcknowledge = 4,
        Connected = 5,
        Disconnected = 6,
    };

    using MessageHandler = std::function<void(NetMsgType, const NetMsgTimestamps&, XFile&)>;
    using StateHandler = std::function<void(ClientState, const StatusMessage*)>;
    using CreationCallback = std::function<void(IKvClient*, IKvClient::StateSignalType&,
                                                IKvClient::MessageSignalType&)>;

    // A received message filed by the owner.
    struct StoredMessage
    {
        NetMsgType type{};
        NetMsgTimestamps timestamps;
        XFile payload;
    };

    // The held-message store keeps, per tag, at most this many records of
    // at most this many payload bytes together: the peer fills it.
    static constexpr size_t kStoreMaxMessages = 64;
    static constexpr uint64_t kStoreMaxBytes = 16 * 1024 * 1024;

    ClientStream(std::string name, const ClientStreamConfig& config);
    ~ClientStream() override;

    static const char* StateName(ClientState state);

    void Connect(const CreationCallback& onCreate = nullptr);
    bool SendMsg(NetMsgType type, MessagePriority priority, XFile payload);
    bool Acknowledge(XFile payload, MessageHandler handler);
    void SetStateHandler(StateHandler handler);
    void SetConnectionTicket(const std::string& ticket);
    void SetSessionGuid(const Guid& guid) { m_sessionGuid = guid; }
    void SetByUrl(bool byUrl) { m_byUrl = byUrl; }
    // Where the next Connect goes (the owner's thread, between connects).
    void SetHost(const std::string& host) { m_host = host; }
    void SetPort(uint16_t port) { m_port = port; }
    const std::string& GetHost() const { return m_host; }
    uint16_t GetPort() const { return m_port; }
    bool GetByUrl() const { return m_byUrl; }
    const std::string& GetConnectionTicket() const { return m_connectionTicket; }
    void SetClientState(ClientState state);
    void ChangeState(ClientState state, const StatusMessage* status);
    void Disconnect();
    void Reset();
    // Files the message under its tag and id, replacing a record of the same
    // pair; a record that does not fit the tag's bounds pushes out the lowest
    // ids first, one larger than the byte bound is dropped. Any thread.
    void StoreMessage(StoredMessage message, uint32_t tag, int32_t id);
    // Removes and returns the record of that tag and id, if it is held.
    std::optional<StoredMessage> TakeMessage(uint32_t tag, int32_t id);

    ClientState GetClientState() const { return m_clientState.load(); }
    // How many connections Connect has started: each is acknowledged once.
    uint64_t GetConnectionNumber() const { return m_connectionNumber.load(); }
    const std::string& GetName() const { return m_name; }
    // The connection, null when there is none; it lives while it is held.
    std::shared_ptr<IKvClient> GetClient() const;

private:
    struct Shelf
    {
        // Guards messages and bytes.
        Mutex lock;
        // By id, so that the lowest ids go first.
        std::map<int32_t, StoredMessage> messages KE_GUARDED_BY(lock);
        uint64_t bytes KE_GUARDED_BY(lock) = 0;
    };

    struct StateSlot : sigslot::slot_owner
    {
        ClientStream* stream = nullptr;
        void OnState(IKvClient::StateSignal state, const StatusMessage* status);
        void OnMessage(NetMsgType type, const NetMsgTimestamps& timestamps, XFile& payload);
    };

    // A connection with the receiver of its signals: the client, declared
    // last, goes first, so its threads end before the receiver.
    struct Connection
    {
        std::unique_ptr<StateSlot> slot;
        std::unique_ptr<IKvClient> client;
    };

    void OnMessageClient(NetMsgType type, const NetMsgTimestamps& timestamps, XFile& payload);

    // Guards the shelves by tag (each shelf has its own lock for its content).
    Mutex m_storeLock;
    std::map<uint32_t, std::unique_ptr<Shelf>> m_messageStore KE_GUARDED_BY(m_storeLock);
    std::string m_name;
    std::string m_host;
    uint16_t m_port = 0;
    bool m_byUrl = false;
    uint32_t m_streamingVersion = 0;
    std::string m_connectionTicket;
    Guid m_sessionGuid;
    bool m_autoAcknowledge = false;
    uint64_t m_maxMessageSize = kDefaultMaxMessageSize;
    double m_handshakeTimeoutSeconds = kHandshakeTimeoutSeconds;
    uint64_t m_maxQueuedOutput = kDefaultMaxQueuedOutput;
    std::atomic<ClientState> m_clientState{ClientState::Unknown};
    std::atomic<uint64_t> m_connectionNumber{0};
    // Guards the connection: Connect hands it over on its own thread while
    // the owner sends, acknowledges and disconnects on its.
    mutable Mutex m_connectionLock;
    std::shared_ptr<Connection> m_connection KE_GUARDED_BY(m_connectionLock);
    // Guards the message handler: set by the owner, called by the receiving
    // thread.
    Mutex m_handlerLock;
    MessageHandler m_messageHandler KE_GUARDED_BY(m_handlerLock);
    // Guards the state handler and the states that came before it was set.
    Mutex m_pendingLock;
    StateHandler m_stateHandler KE_GUARDED_BY(m_pendingLock);
    std::vector<std::pair<ClientState, std::optional<StatusMessage>>> m_pendingStates KE_GUARDED_BY(m_pendingLock);
};

std::unique_ptr<ClientStream> CreateClientStream(const std::string& name, const ClientStreamConfig& config);

// Logs "Creating stream '{}'" and "Streaming version '{}'", then listens
// with at least 2 connections (a smaller maximum is raised to 2) and the
// configuration's extra ones, and sets the server modes. Null when the
// server cannot listen. The bound port goes to `boundPort` when given.
std::unique_ptr<IKvServer> CreateServerStream(const ServerStreamConfig& config, uint64_t serverModes,
                                              const std::function<void(IKvServer*, IKvServer::StateSignalType&,
                                                                       IKvServer::MessageSignalType&)>& onCreate,
                                              uint16_t* boundPort = nullptr);
} // namespace ke::network
