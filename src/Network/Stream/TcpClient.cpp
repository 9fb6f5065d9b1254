#include "Network/Stream/TcpClient.h"

#include "Core/System/Log.h"
#include "Core/Thread/Thread.h"
#include "Core/Time/Clock.h"
#include "kv_t/Assert.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>

namespace ke::network
{
namespace
{
// How long one receive pass waits for input, and sleeps once reading ended.
constexpr int kReceiveWaitMs = 20;
// How long the receiving thread looks for input without sleeping after a
// read that got some: an answer that comes back within it costs no wake-up
// from sleep, which is a large part of a loopback round trip.
constexpr std::chrono::microseconds kInputSpin{50};
} // namespace

TcpClient::TcpClient(const std::string& name, uint32_t streamingVersion, const std::string& connectionTicket,
                     const Guid& sessionGuid, bool autoAcknowledge, const TcpClientSettings& settings)
    : ProtocolClient(name, streamingVersion, connectionTicket, sessionGuid), m_network(&Network::Instance()),
      m_autoAcknowledge(autoAcknowledge), m_maxQueuedOutput(settings.maxQueuedOutput),
      m_handshakeTimeoutSeconds(settings.handshakeTimeoutSeconds), m_clock(settings.clock)
{
    SetMaxMessageSize(settings.maxMessageSize);
}

std::unique_ptr<TcpClient> TcpClient::Create(const std::string& name, uint32_t streamingVersion,
                                             const std::string& connectionTicket, const Guid& sessionGuid,
                                             bool autoAcknowledge, const AddressPtr& address,
                                             const CreationCallback& onCreate, const TcpClientSettings& settings)
{
    KE_LOG_DEBUG("TcpClient::Create; '{}'", name);
    std::unique_ptr<TcpClient> client(
        new TcpClient(name, streamingVersion, connectionTicket, sessionGuid, autoAcknowledge, settings));
    if (onCreate)
        onCreate(client.get(), client->m_stateSignal, client->m_messageSignal);
    client->m_socket = client->m_network->TcpOpen(address);
    if (!client->m_socket)
    {
        KE_LOG_WARN("TcpClient: Failed to connect to the server");
        return nullptr;
    }
    return client;
}

void TcpClient::Run()
{
    m_reading.store(true);
    m_handshakeDeadline.store(m_clock() + m_handshakeTimeoutSeconds);
    StartSending();
    Start();
    StartReceiving();
}

TcpClient::~TcpClient()
{
    if (m_socket)
        m_socket->Abort();
    for (auto* dispatcher : {m_receivingDispatcher.get(), m_sendingDispatcher.get()})
        if (dispatcher)
        {
            dispatcher->Stop(false);
            dispatcher->Join();
        }
    m_receivingDispatcher.reset();
    m_sendingDispatcher.reset();
}

void TcpClient::StartSending()
{
    m_sendingDispatcher = std::make_unique<Dispatcher>(GetName() + " outgoing", 0, true);
    m_sendingDispatcher->Start(nullptr, nullptr, nullptr);
    KE_LOG_INFO("Sending dispatcher is running for connection={}", GetName());
}

void TcpClient::StartReceiving()
{
    m_receivingDispatcher = std::make_unique<Dispatcher>(GetName() + " incoming", 0, true);
    m_receivingDispatcher->Start(nullptr, nullptr, [this](Dispatcher&) { Receive(); });
}

void TcpClient::Receive()
{
    if (m_connectionLost || !m_reading.load())
    {
        Thread::Sleep(kReceiveWaitMs / 1000.0);
        return;
    }
    if (HandshakeTimedOut())
        return;
    // A read that took all it asked for may have left more: it is read
    // without waiting first.
    if (!m_moreWaiting && !AwaitInput())
        return;
    uint16_t code = 0;
    bool refused = false;
    const int got = ReadAndConsume(*m_network, *m_socket, m_receiveBuffer, GetHashKey(), kNoClientId, code, refused,
                                   m_moreWaiting);
    if (got > 0)
        m_lastInput = std::chrono::steady_clock::now();
    if (got < 0)
    {
        m_connectionLost = true;
        ConnectionLost();
        return;
    }
    if (refused)
    {
        std::string text = TakeError();
        if (text.empty())
            text = GetStatusMessageText(code);
        OnStatusMessage({0, 0, code, std::move(text)});
    }
}

bool TcpClient::HandshakeTimedOut()
{
    if (GetPhase() == Connected || m_clock() < m_handshakeDeadline.load())
        return false;
    // What came while this thread was held up elsewhere ended the server's
    // silence before the deadline was judged: it is read first.
    if (m_moreWaiting || m_network->WaitReadable(*m_socket, 0))
        return false;
    GiveUp(fmt::format("the server did not complete the handshake within {} s", m_handshakeTimeoutSeconds));
    return true;
}

bool TcpClient::AwaitInput()
{
    // The spin yields, so that a thread queued on this core (the caller that
    // answers, say) runs at once.
    const auto end = m_lastInput + kInputSpin;
    while (std::chrono::steady_clock::now() < end)
    {
        if (m_network->WaitReadable(*m_socket, 0))
            return true;
        Thread::Yield();
    }
    // An idle thread judges the deadline when it comes, before it reads what
    // arrives later.
    int waitMs = kReceiveWaitMs;
    if (GetPhase() != Connected)
    {
        const double left = m_handshakeDeadline.load() - m_clock();
        if (left * 1000.0 < waitMs)
            waitMs = std::max(0, static_cast<int>(std::ceil(left * 1000.0)));
    }
    return m_network->WaitReadable(*m_socket, waitMs);
}

void TcpClient::QueueMsg(NetMsgType type, MessagePriority priority, XFile payload)
{
    const double queueTime = SecondsSinceStartup();
    // A ping's payload becomes its time.
    const uint64_t cost =
        kHeaderSize + (type == NetMsgType::PingRequest ? 8 : payload.data.size()) + kQueuedMessageCost;
    ke::MutexLock lock(m_writeLock);
    if (!Reserve(cost))
        return;
    if (m_postedWrites == 0)
    {
        std::array<uint8_t, kHeaderSize> header;
        if (!Frame(type, queueTime, payload, header))
        {
            m_queuedBytes -= cost;
            return;
        }
        if (!m_network->QueueWrite(*m_socket, header.data(), header.size(), std::move(payload)))
        {
            m_queuedBytes -= cost;
            KE_LOG_WARN("TcpClient::SendMsg: failed to send a message to server");
            return;
        }
        // What the kernel left stays pending in the socket, which holds the
        // payload; the sending thread waits for it, and later messages go
        // behind it.
        if (m_network->GetPendingWrites(*m_socket) > 0)
            PostWrite("TcpClient::QueueMsg", static_cast<uint32_t>(priority), cost, [this] {
                if (m_network->Write(*m_socket, nullptr, 0) < 0 && !m_overflowed.load())
                    KE_LOG_WARN("TcpClient::SendMsg: failed to send a message to server");
            });
        else
            m_queuedBytes -= cost;
        return;
    }
    auto holder = std::make_shared<XFile>(std::move(payload));
    PostWrite("TcpClient::QueueMsg", static_cast<uint32_t>(priority), cost,
              [this, type, holder, queueTime] { Send(type, queueTime, *holder); });
}

bool TcpClient::Reserve(uint64_t cost)
{
    if (m_overflowed.load())
        return false;
    if (m_queuedBytes + cost <= m_maxQueuedOutput)
    {
        m_queuedBytes += cost;
        return true;
    }
    m_overflowed.store(true);
    if (m_receivingDispatcher)
        m_receivingDispatcher->Post("output over its limit", [this] {
            GiveUp(fmt::format("the server does not read: the queued output passed the limit of {} bytes",
                               m_maxQueuedOutput));
        });
    return false;
}

void TcpClient::GiveUp(const std::string& text)
{
    if (m_gaveUp || m_connectionLost)
        return;
    m_gaveUp = true;
    KE_LOG_WARN("TcpClient '{}': {}; disconnecting", GetName(), text);
    // A write the server does not take ends, and what waits behind it is
    // dropped.
    m_socket->Abort();
    const StatusMessage status{0, 0, 12, text};
    m_stateSignal.Emit(StateSignal::StatusMessage, &status);
    ConnectionLost();
}

void TcpClient::PostWrite(const char* name, uint32_t priority, uint64_t cost, std::function<void()> write)
{
    ++m_postedWrites;
    m_sendingDispatcher->Post(name, priority, [this, cost, write = std::move(write)] {
        // Counted down however the write ends.
        struct Ended
        {
            TcpClient& client;
            uint64_t cost;
            ~Ended()
            {
                ke::MutexLock lock(client.m_writeLock);
                --client.m_postedWrites;
                client.m_queuedBytes -= cost;
            }
        } ended{*this, cost};
        write();
    });
}

bool TcpClient::Frame(NetMsgType type, double queueTime, XFile& payload, std::array<uint8_t, kHeaderSize>& header)
{
    if (type == NetMsgType::PingRequest)
        StampPingRequest(payload);
    if (payload.data.size() > std::numeric_limits<uint32_t>::max())
    {
        KE_LOG_WARN("TcpClient::SendMsg: a message of {} bytes has no wire form, dropped", payload.data.size());
        return false;
    }
    WriteHeader(static_cast<uint32_t>(type), queueTime, payload, GetHashKey(), header);
    return true;
}

void TcpClient::Send(NetMsgType type, double queueTime, XFile& payload)
{
    // Past the cap what still waits is dropped.
    if (m_overflowed.load())
        return;
    std::array<uint8_t, kHeaderSize> header;
    if (!Frame(type, queueTime, payload, header))
        return;
    if (m_network->Write(*m_socket, header.data(), header.size(), payload.data.data(), payload.data.size()) !=
        static_cast<int64_t>(header.size() + payload.data.size()))
        KE_LOG_WARN("TcpClient::SendMsg: failed to send a message to server");
}

bool TcpClient::SendMsg(NetMsgType type, MessagePriority priority, XFile payload)
{
    ke::MutexLock lock(m_sendingLock);
    switch (m_sendingState)
    {
    case 0:
        if (type == NetMsgType::PingRequest)
            return true;
        KE_LOG_WARN("TcpClient::SendMsg: attempt to send a message to disconnected server; message dropped");
        return false;
    case 1: QueueMsg(type, priority, std::move(payload)); return true;
    default:
        KE_LOG_ERROR("unknown sending behavior");
        KE_ASSERT(!"the sending state is 0 or 1");
        return false;
    }
}

bool TcpClient::Acknowledge(XFile payload)
{
    // From here on the server is waited on again.
    const double deadline = m_clock() + m_handshakeTimeoutSeconds;
    if (!SendMsg(NetMsgType::Acknowledgment, MessagePriority::Protocol, std::move(payload)))
        return false;
    m_handshakeDeadline.store(deadline);
    return true;
}

uint64_t TcpClient::GetSendQueueSize()
{
    ke::MutexLock lock(m_sendingLock);
    switch (m_sendingState)
    {
    case 0: return 0;
    case 1: return m_sendingDispatcher->GetQueueSize();
    default:
        KE_LOG_ERROR("unknown sending behavior");
        KE_ASSERT(!"the sending state is 0 or 1");
        return 0;
    }
}

void TcpClient::Disconnect()
{
    m_receivingDispatcher->Invoke("disconnect", [this] {
        KE_LOG_WARN("TcpClient: Connection to server lost");
        m_reading.store(false);
        ke::MutexLock lock(m_sendingLock);
        m_sendingState = 0;
    });
}

void TcpClient::OnConnectionLost()
{
    m_connectionLost = true;
    Disconnect();
    m_stateSignal.Emit(StateSignal::Disconnected, nullptr);
}

void TcpClient::OnStatusMessage(const StatusMessage& status)
{
    if (status.state > 1)
        KE_LOG_ERROR("unknown state");
    m_stateSignal.Emit(StateSignal::StatusMessage, &status);
    // A failure of this end ends the connection: nothing more is read or
    // sent on it, so no end of the socket would ever be seen, and the owner
    // is told at once that it is gone.
    if (status.state == 0 && status.fromPeer == 0)
        OnConnectionLost();
}

void TcpClient::OnReadyToAcknowledge()
{
    // The server has answered: until the owner acknowledges, the time is
    // the owner's. Before sending opens, so that no acknowledgment's
    // deadline is overwritten.
    m_handshakeDeadline.store(std::numeric_limits<double>::infinity());
    {
        ke::MutexLock lock(m_sendingLock);
        m_sendingState = 1;
    }
    m_stateSignal.Emit(StateSignal::ReadyToAcknowledge, nullptr);
}

void TcpClient::OnReadyToSend()
{
    KE_LOG_INFO("TcpClient: {} successfully connected", GetName());
    {
        ke::MutexLock lock(m_sendingLock);
        m_sendingState = 1;
    }
    m_stateSignal.Emit(StateSignal::Connected, nullptr);
}

void TcpClient::OnUserMessage(uint32_t type, const NetMsgTimestamps& timestamps, XFile& payload)
{
    m_messageSignal.Emit(static_cast<NetMsgType>(type), timestamps, payload);
}
} // namespace ke::network
