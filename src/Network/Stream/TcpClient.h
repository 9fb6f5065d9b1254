#pragma once

// The client end of one stream connection: the client protocol over a TCP
// socket, read on a dispatcher thread named after the stream with
// " incoming" and written, one whole message at a time in posting order: on
// the caller's thread while nothing waits to be written before it and the
// kernel takes it without waiting, else (and for what the kernel left) on a
// thread named with " outgoing". States and user messages are reported through
// the two signals of IKvClient on the receiving thread, from Run on: a
// connection that has only been created sends, reads and reports nothing, so
// that its owner holds it before anything can react to its first state.
//
// Sending opens when the connection is ready to acknowledge (manual
// acknowledgment) or connected, and closes on Disconnect, which follows a
// lost socket and every local protocol failure. The Connected state is
// emitted after the sending lock is released, so its slots may send.
//
// The receiving thread waits for input up to 20 ms at a time (so that it
// sees a stop request); for 50 us after a read that got bytes it looks for
// more without sleeping first, so that an answer that comes back within that
// while costs it no wake-up, and an idle connection costs no processor time.
// A write that the server does not take blocks only the sending thread;
// destroying the connection aborts such a write.
//
// Giving up: a server that stays silent for handshakeTimeoutSeconds while
// this end waits on it before it is connected, or that does not read while
// this end queues past maxQueuedOutput (each message its bytes and
// kQueuedMessageCost; answers to its pings count too), ends the connection
// from this end: a warning line, the status {state 0, local, code 12, "the
// server did not complete the handshake within 10 s" or "the server does not
// read: the queued output passed the limit of L bytes"}, then Disconnected.
// Past the cap every later message is dropped and what waits is freed.
//
// The handshake's time counts only the server's silence: it runs from Run to
// the server's handshake and from a manual Acknowledge to the server's
// acknowledgment, not while the owner takes its time to acknowledge (it
// builds its first scene, say). Input that has arrived is read before the
// time is judged, so a receiving thread held up by a slow handler does not
// count its own delay either; an idle one waits no further than the
// deadline, so an answer that comes after it finds the connection ended.

#include "Core/Thread/Dispatcher.h"
#include "Core/Thread/Mutex.h"
#include "Core/Time/Clock.h"
#include "Network/Stream/IKvClient.h"
#include "Network/Stream/Protocol.h"

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace ke::network
{
struct TcpClientSettings
{
    // The largest message accepted once connected.
    uint64_t maxMessageSize = kDefaultMaxMessageSize;
    double handshakeTimeoutSeconds = kHandshakeTimeoutSeconds;
    uint64_t maxQueuedOutput = kDefaultMaxQueuedOutput;
    // The clock the handshake's time is judged on (tests hand in their own).
    std::function<double()> clock = SecondsSinceStartup;
};

class TcpClient final : public IKvClient, public ProtocolClient
{
public:
    // Runs inside Create before the socket opens, so that the caller's slots
    // are connected before any signal fires.
    using CreationCallback = std::function<void(IKvClient*, StateSignalType&, MessageSignalType&)>;

    // Connects (blocking); null after a warning when the server cannot be
    // reached.
    static std::unique_ptr<TcpClient> Create(const std::string& name, uint32_t streamingVersion,
                                             const std::string& connectionTicket, const Guid& sessionGuid,
                                             bool autoAcknowledge, const AddressPtr& address,
                                             const CreationCallback& onCreate,
                                             const TcpClientSettings& settings = {});
    ~TcpClient() override;

    // Starts both threads and sends the handshake; once per connection.
    void Run();

    bool SendMsg(NetMsgType type, MessagePriority priority, XFile payload) override;
    bool Acknowledge(XFile payload) override;
    uint64_t GetSendQueueSize() override;
    void Disconnect() override;
    const uint32_t* GetServerModes() override { return Protocol::GetServerModes(); }

private:
    TcpClient(const std::string& name, uint32_t streamingVersion, const std::string& connectionTicket,
              const Guid& sessionGuid, bool autoAcknowledge, const TcpClientSettings& settings);

    void StartSending();
    void StartReceiving();
    void Send(NetMsgType type, double queueTime, XFile& payload);
    // Frames the header; false when the message is dropped.
    bool Frame(NetMsgType type, double queueTime, XFile& payload, std::array<uint8_t, kHeaderSize>& header);
    // Runs a write on the sending thread, counted (with its cost) until it
    // ends.
    void PostWrite(const char* name, uint32_t priority, uint64_t cost, std::function<void()> write)
        KE_REQUIRES(m_writeLock);
    void Receive();
    // Waits for input: without sleeping while the last read that got bytes
    // is recent, then up to 20 ms or until the handshake's deadline. True
    // when there is some.
    bool AwaitInput();
    // Before the connection is connected: gives up when the server has been
    // silent past the deadline and nothing from it waits to be read. True
    // when it gave up.
    bool HandshakeTimedOut();
    // Counts a message's cost against the cap; false when it does not fit
    // (the first time, the receiving thread is told to give up).
    bool Reserve(uint64_t cost) KE_REQUIRES(m_writeLock);
    // Ends the connection from this end with a local status; receiving
    // thread, once.
    void GiveUp(const std::string& text);

    void OnConnectionLost() override;
    void OnStatusMessage(const StatusMessage& status) override;
    void OnReadyToAcknowledge() override;
    void OnReadyToSend() override;
    void OnUserMessage(uint32_t type, const NetMsgTimestamps& timestamps, XFile& payload) override;
    void QueueMsg(NetMsgType type, MessagePriority priority, XFile payload) override;
    bool IsAutoAcknowledge() override { return m_autoAcknowledge; }

    Network* m_network;
    const bool m_autoAcknowledge;
    bool m_connectionLost = false;  // receiving thread only
    bool m_moreWaiting = false;     // receiving thread only: the last read was full
    // Receiving thread only: when the bytes of the last read that got some
    // had been consumed (their handlers run).
    std::chrono::steady_clock::time_point m_lastInput;
    std::atomic<bool> m_reading{false};
    SocketPtr m_socket;
    std::vector<uint8_t> m_receiveBuffer;
    StateSignalType m_stateSignal;
    MessageSignalType m_messageSignal;
    // Guards the sending state (0 disconnected, 1 sending): the receiving
    // thread sets it, every sender reads it.
    Mutex m_sendingLock;
    uint32_t m_sendingState KE_GUARDED_BY(m_sendingLock) = 0;
    // Guards the count of writes handed to the sending thread and not yet
    // ended: a caller writes at once only while it is 0.
    Mutex m_writeLock;
    uint64_t m_postedWrites KE_GUARDED_BY(m_writeLock) = 0;
    // Guarded by m_writeLock: the cost of what waits to be written, and
    // whether a message was dropped at the cap (read by the sending thread
    // without it, to drop what still waits).
    const uint64_t m_maxQueuedOutput;
    uint64_t m_queuedBytes KE_GUARDED_BY(m_writeLock) = 0;
    std::atomic<bool> m_overflowed{false};
    const double m_handshakeTimeoutSeconds;
    const std::function<double()> m_clock;
    // When the server's silence ends the handshake: set at Run and by a
    // manual Acknowledge (any thread), infinite while the owner is to
    // acknowledge.
    std::atomic<double> m_handshakeDeadline{0.0};
    bool m_gaveUp = false; // receiving thread only
    std::unique_ptr<Dispatcher> m_sendingDispatcher;
    std::unique_ptr<Dispatcher> m_receivingDispatcher;
};
} // namespace ke::network
