#pragma once

// The server end of one client's connection to a server stream: the server
// protocol over the accepted socket. It reads and writes on the server's
// receiving thread only (Receive, FlushOutbox); its messages are framed on a
// dispatcher thread of its own ("connection N sender"), started with its
// first message, into an outbox that the receiving thread hands to the
// socket. A status that is its first message is framed by the caller, and so
// is a message queued on the receiving thread while nothing waits to be
// framed (an answer from a message handler costs no thread hop); such a
// caller never waits for room. Each message reaches the socket as its header
// and its own payload, without being copied into one buffer; the socket
// takes the payload and sends what the kernel left of it from there.
//
// Back-pressure: the socket's pending bytes are topped up only while below
// kOutboxLimit, and a sender stops after adding a message that brings the
// outbox to kOutboxLimit or more, until the receiving thread takes from it or
// the connection closes. A slow client so stalls only its own sender and
// holds about twice the limit plus one message.
//
// Queued output has a cap: what waits to be framed and what the outbox holds
// (each message its bytes and kQueuedMessageCost for its bookkeeping) stays
// within maxQueuedOutput. A message that would pass it is dropped and marks
// the connection overflowed: later messages but a Status are dropped too,
// and the server's receiving thread (HasOverflowed, DropQueuedOutput) frees
// what is queued and ends the connection with a Status. Answers the
// receiving thread makes (echoes of pings) count as any other message, so a
// peer that sends and never reads is ended rather than held.
//
// Protocol failures are answered with a Status message (state 0, the code,
// the text) and reported to the owner, which removes the connection. Whether
// a client slot is free is the owner's answer when the handshake arrives.

#include "Core/Thread/Dispatcher.h"
#include "Core/Thread/Mutex.h"
#include "Network/Stream/Network.h"
#include "Network/Stream/Protocol.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ke::network
{
class ClientConnection;

// What a connection calls on the server that accepted it; all but WakeUp and
// OnReceivingThread on the server's receiving thread.
class IClientConnectionOwner
{
public:
    virtual bool OnClientHandshake(ClientConnection& connection) = 0;
    // True refuses the handshake that just arrived with "server is full".
    virtual bool IsServerFull() = 0;
    virtual void OnWaitingForClientAcknowledgment(uint64_t clientId, const std::string& connectionTicket) = 0;
    virtual void OnClientConnect(ClientConnection& connection) = 0;
    virtual void OnConnectionLost(ClientConnection& connection) = 0;
    virtual void RemoveClient(ClientConnection& connection, const std::string& reason) = 0;
    virtual void OnMessage(uint64_t clientId, NetMsgType type, const NetMsgTimestamps& timestamps, XFile& payload) = 0;
    virtual void WakeUp() = 0;
    virtual bool OnReceivingThread() const = 0;

protected:
    ~IClientConnectionOwner() = default;
};

struct ClientConnectionSettings
{
    uint64_t hashKey = 0;
    uint64_t maxMessageSize = kDefaultMaxMessageSize;
    uint64_t maxQueuedOutput = kDefaultMaxQueuedOutput;
};

class ClientConnection final : public ProtocolServer
{
public:
    static constexpr uint64_t kOutboxLimit = 128 * 1024;

    using Settings = ClientConnectionSettings;

    ClientConnection(SocketPtr socket, IClientConnectionOwner* owner, uint64_t number, const std::string& streamName,
                     uint32_t streamingVersion, const Settings& settings);
    ~ClientConnection() override;

    // Frames the message on the sending thread; the completion runs on the
    // receiving thread once the socket has taken every byte up to it.
    void QueueMsg(NetMsgType type, MessagePriority priority, XFile payload,
                  std::function<void()> completion) override;
    void SendMsg(NetMsgType type, MessagePriority priority, XFile payload);

    // One read step: true when the read took all it asked for, so that more
    // may be waiting.
    bool Receive();
    // Hands outbox messages to the socket: true while work remains.
    bool FlushOutbox();
    // Reads and drops whatever input is waiting.
    void DrainInput();
    // Ends the connection as a protocol failure would: the status, then the
    // owner's RemoveClient.
    void Refuse(uint16_t code, const std::string& text);
    // Outbox entries plus messages still to be framed.
    uint64_t GetSendQueueSize();
    // The bytes the queued output counts against its cap.
    uint64_t GetQueuedOutputBytes() const { return m_queuedBytes.load(); }
    uint64_t GetMaxQueuedOutput() const { return m_maxQueuedOutput; }
    // A message was dropped at the cap, and the connection is to end.
    bool HasOverflowed() const { return m_overflowed.load(); }
    // Frees the outbox without sending it (the socket keeps what it holds,
    // so that the stream stays whole); receiving thread.
    void DropQueuedOutput();

    void SetClientId(uint64_t id);
    uint64_t GetClientId() const { return m_clientId.load(); }
    void SetToBeRemoved();
    bool IsToBeRemoved() const { return m_toBeRemoved.load(); }
    // False once a write failed.
    bool IsWritable() const { return m_connected.load(); }
    Socket& GetSocket() { return *m_socket; }
    uint64_t GetNumber() const { return m_number; }
    // When it was accepted, in seconds since start-up.
    double GetAcceptTime() const { return m_acceptTime; }
    // Its handshake was refused because the server was full.
    bool IsExtra() const { return m_extra; }

private:
    void OnConnectionLost() override;
    void OnError(const std::string& text, uint16_t code) override;
    void OnWaitingForAcknowledgment() override;
    void OnConnected() override;
    void OnUserMessage(uint32_t type, const NetMsgTimestamps& timestamps, XFile& payload) override;
    bool BindSession() override;
    bool IsServerFull() override;

    // Frames into the outbox; a framing sender then waits for room. The cost
    // was counted when the message was queued.
    void BuildMessage(NetMsgType type, double queueTime, XFile& payload, std::function<void()>& completion,
                      bool waitForRoom, uint64_t cost);
    void Fail();
    // Counts the cost against the cap: false, marking the overflow, when it
    // does not fit or the connection has overflowed already.
    bool Reserve(uint64_t cost);

    struct Entry
    {
        std::array<uint8_t, kHeaderSize> header;
        XFile payload;
        std::function<void()> completion;
        uint64_t cost = 0;
        uint64_t Size() const { return kHeaderSize + payload.data.size(); }
    };

    SocketPtr m_socket;
    IClientConnectionOwner* m_owner;
    Network* m_network;
    const uint64_t m_number;
    const double m_acceptTime;
    bool m_extra = false;
    std::atomic<uint64_t> m_clientId{kNoClientId};
    // Guards the sender: started by the first message, stopped by Close.
    Mutex m_senderLock;
    std::unique_ptr<Dispatcher> m_sendingDispatcher KE_GUARDED_BY(m_senderLock);
    std::atomic<uint64_t> m_unframed{0};
    const uint64_t m_maxQueuedOutput;
    std::atomic<uint64_t> m_queuedBytes{0};
    std::atomic<bool> m_overflowed{false};
    std::atomic<bool> m_connected{true};
    std::atomic<bool> m_toBeRemoved{false};
    // Guards the outbox, its byte count, its next index and the closed flag; a
    // sender waits on the condition under it for room.
    std::mutex m_outboxLock;
    std::condition_variable m_outboxCondition;
    std::deque<Entry> m_outbox;
    uint64_t m_outboxBytes = 0;
    // The index of the next message put into the outbox.
    uint64_t m_outboxIndex = 0;
    bool m_closed = false;
    std::vector<std::function<void()>> m_completedCallbacks;
    std::vector<uint8_t> m_receiveBuffer;
};
} // namespace ke::network
