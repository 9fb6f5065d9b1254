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

#include "Core/Thread/Dispatcher.h"
#include "Core/Thread/Mutex.h"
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
                                             uint64_t maxMessageSize = kDefaultMaxMessageSize);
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
              const Guid& sessionGuid, bool autoAcknowledge);

    void StartSending();
    void StartReceiving();
    void Send(NetMsgType type, double queueTime, XFile& payload);
    // Frames the header; false when the message is dropped.
    bool Frame(NetMsgType type, double queueTime, XFile& payload, std::array<uint8_t, kHeaderSize>& header);
    // Runs a write on the sending thread, counted until it ends.
    void PostWrite(const char* name, uint32_t priority, std::function<void()> write) KE_REQUIRES(m_writeLock);
    void Receive();
    // Waits for input: without sleeping while the last read that got bytes
    // is recent, then up to 20 ms. True when there is some.
    bool AwaitInput();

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
    std::unique_ptr<Dispatcher> m_sendingDispatcher;
    std::unique_ptr<Dispatcher> m_receivingDispatcher;
};
} // namespace ke::network
