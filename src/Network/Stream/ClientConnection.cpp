/*
 * Carries one client's messages both ways over an accepted socket. Outgoing messages enter through
 * QueueMsg, which charges their cost against a cap; BuildMessage gives them a header and appends
 * them to the outbox, and FlushOutbox hands them to the socket and later runs their completions.
 * Incoming bytes go through Receive, and the protocol's callbacks pass on to the owner. A cost
 * stays charged until its message is dropped or leaves the outbox, and m_unframed covers the span
 * from queueing to the outbox, so both counters must be settled on each path.
 */
#include "Network/Stream/ClientConnection.h"

#include "Core/System/FreedMemory.h"
#include "Core/System/Log.h"
#include "Core/Time/Clock.h"

#include <cstring>
#include <limits>
#include <utility>

namespace ke::network
{
ClientConnection::ClientConnection(SocketPtr socket, IClientConnectionOwner* owner, uint64_t number,
                                   const std::string& streamName, uint32_t streamingVersion, const Settings& settings)
    : ProtocolServer(streamName, streamingVersion, false, settings.hashKey), m_socket(std::move(socket)),
      m_owner(owner), m_network(&Network::Instance()), m_number(number), m_acceptTime(SecondsSinceStartup()),
      m_maxQueuedOutput(settings.maxQueuedOutput)
{
    SetMaxMessageSize(settings.maxMessageSize);
    Start();
}

// The closed flag has to be set before the join: a sender waiting for room in BuildMessage wakes
// only for room or for that flag. The join has to finish before the members go, because the posted
// work uses this object.
ClientConnection::~ClientConnection()
{
    {
        std::lock_guard lock(m_outboxLock);
        m_closed = true;
    }
    m_outboxCondition.notify_all();
    ke::MutexLock lock(m_senderLock);
    if (m_sendingDispatcher)
    {
        m_sendingDispatcher->Stop(false);
        m_sendingDispatcher->Join();
    }
}

void ClientConnection::QueueMsg(NetMsgType type, MessagePriority priority, XFile payload,
                                std::function<void()> completion)
{
    // Taken at the call, so the header carries the time of queueing even when the sender thread
    // frames the message much later.
    const double queueTime = SecondsSinceStartup();
    // A ping's payload becomes its time.
    const uint64_t cost = kHeaderSize + (type == NetMsgType::PingRequest ? 8 : payload.data.size()) +
                          kQueuedMessageCost;
    // The status that ends a connection always goes in.
    if (type == NetMsgType::Status)
        m_queuedBytes.fetch_add(cost);
    else if (!Reserve(cost))
        return;
    // m_unframed grows only under this lock, so once it reads zero here no other caller can slip a
    // message in before this one is framed.
    ke::MutexLock lock(m_senderLock);
    // Nothing queued or being framed: framing here keeps the order. The
    // receiving thread empties the outbox itself, so it must not wait.
    if (m_unframed.load() == 0 && m_owner->OnReceivingThread())
    {
        m_unframed.fetch_add(1);
        BuildMessage(type, queueTime, payload, completion, false, cost);
        return;
    }
    // Raised before the post, so that a later message from the receiving thread sees a nonzero
    // count and is not framed at once, ahead of this one.
    m_unframed.fetch_add(1);
    if (!m_sendingDispatcher)
    {
        // A connection ended before it ever sent anything (a silent one, one
        // refused at its handshake) costs no thread: its status is framed
        // here, into an empty outbox.
        if (type == NetMsgType::Status)
        {
            BuildMessage(type, queueTime, payload, completion, true, cost);
            return;
        }
        m_sendingDispatcher =
            std::make_unique<Dispatcher>("connection " + std::to_string(m_number) + " sender", 0, true);
        m_sendingDispatcher->Start(nullptr, nullptr, nullptr);
    }
    auto holder = std::make_shared<XFile>(std::move(payload));
    auto done = std::make_shared<std::function<void()>>(std::move(completion));
    m_sendingDispatcher->Post("ClientConnection::QueueMsg", static_cast<uint32_t>(priority),
                              [this, type, holder, done, queueTime, cost] {
                                  BuildMessage(type, queueTime, *holder, *done, true, cost);
                              });
}

// Adds first and checks the sum after, so two threads cannot both take the last room. With a cap
// of 1000 and 900 queued, a cost of 200 makes 1100 and is taken back, while 100 lands exactly on
// the cap and passes. After one refusal smaller messages that would fit are refused too.
bool ClientConnection::Reserve(uint64_t cost)
{
    if (m_overflowed.load())
        return false;
    if (m_queuedBytes.fetch_add(cost) + cost <= m_maxQueuedOutput)
        return true;
    m_queuedBytes.fetch_sub(cost);
    // The receiving thread ends the connection; its own messages are seen
    // in the same pass.
    if (!m_overflowed.exchange(true))
        m_owner->WakeUp();
    return false;
}

void ClientConnection::DropQueuedOutput()
{
    std::deque<Entry> dropped;
    {
        std::lock_guard lock(m_outboxLock);
        // The waiting entries have already used up their indexes, so the counter returns to that
        // of the oldest. With 7, 8 and 9 waiting and 10 next, the status that follows gets 7,
        // right after the last message handed to the socket.
        if (!m_outbox.empty())
            std::memcpy(&m_outboxIndex, m_outbox.front().header.data() + kHeaderIndexOffset, sizeof m_outboxIndex);
        dropped.swap(m_outbox);
        m_outboxBytes = 0;
        for (const Entry& entry : dropped)
            m_queuedBytes.fetch_sub(entry.cost);
    }
    m_outboxCondition.notify_all();
    // What a peer that never read made the server queue can be hundreds of
    // megabytes; the process gives it back rather than stay at that peak.
    dropped.clear();
    ReleaseFreedMemory();
}

void ClientConnection::SendMsg(NetMsgType type, MessagePriority priority, XFile payload)
{
    QueueMsg(type, priority, std::move(payload), nullptr);
}

void ClientConnection::BuildMessage(NetMsgType type, double queueTime, XFile& payload,
                                    std::function<void()>& completion, bool waitForRoom, uint64_t cost)
{
    // Counted until it is in the outbox or dropped, so that the queue never
    // looks empty while a message is being framed; a dropped one gives its
    // cost back.
    struct Framed
    {
        std::atomic<uint64_t>& count;
        std::atomic<uint64_t>& bytes;
        uint64_t cost;
        bool done = false;
        void Done()
        {
            if (!std::exchange(done, true))
                count.fetch_sub(1);
        }
        ~Framed()
        {
            // Reached on the early returns only; a message in the outbox keeps its charge until
            // FlushOutbox or DropQueuedOutput takes it out.
            if (!done)
                bytes.fetch_sub(cost);
            Done();
        }
    } framed{m_unframed, m_queuedBytes, cost};
    // Past the cap only the ending status is still sent.
    if (m_overflowed.load() && type != NetMsgType::Status)
        return;
    if (!m_connected.load())
    {
        KE_LOG_WARN("Server '{}': trying to send a message to disconnected client {}", GetName(),
                    ClientIdText(GetClientId()));
        return;
    }
    if (type == NetMsgType::PingRequest)
        StampPingRequest(payload);
    if (payload.data.size() > std::numeric_limits<uint32_t>::max())
    {
        KE_LOG_WARN("Server '{}': a message of {} bytes has no wire form, dropped", GetName(), payload.data.size());
        return;
    }
    Entry entry;
    WriteHeader(static_cast<uint32_t>(type), queueTime, payload, GetHashKey(), entry.header);
    entry.payload = std::move(payload);
    entry.completion = std::move(completion);
    entry.cost = cost;
    {
        // The overflow is checked again under the lock because the cap may have been hit, and the
        // outbox emptied, while this message was being framed. Without the second check it could
        // still land in the outbox after the drop.
        std::lock_guard lock(m_outboxLock);
        // The index is taken where the order is, so that a status after a
        // dropped queue goes on from the last message sent.
        if (m_overflowed.load() && type != NetMsgType::Status)
            return;
        const uint64_t index = m_outboxIndex++;
        std::memcpy(entry.header.data() + kHeaderIndexOffset, &index, sizeof index);
        m_outboxBytes += entry.Size();
        m_outbox.push_back(std::move(entry));
        // Done inside the lock, so that GetSendQueueSize, which takes the same lock, does not
        // count the message twice.
        framed.Done();
    }
    m_owner->WakeUp();
    if (!waitForRoom)
        return;
    std::unique_lock lock(m_outboxLock);
    // The message is already in, so even one larger than the limit gets through. With 100 KiB in
    // the outbox, a 50 KiB message is added and then holds this thread until FlushOutbox brings
    // the total below 128 KiB.
    m_outboxCondition.wait(lock, [this] { return m_closed || m_outboxBytes < kOutboxLimit; });
}

// Completions still waiting are dropped unrun. Closing the outbox releases a sender waiting for
// room, and clearing m_connected makes BuildMessage drop later messages.
void ClientConnection::Fail()
{
    KE_LOG_WARN("Server '{}': failed to send a message to client {}: {}", GetName(), ClientIdText(GetClientId()),
                "the socket refused the bytes");
    m_connected.store(false);
    m_completedCallbacks.clear();
    {
        std::lock_guard lock(m_outboxLock);
        m_closed = true;
    }
    m_outboxCondition.notify_all();
}

bool ClientConnection::FlushOutbox()
{
    if (!m_connected.load())
        return false;
    int64_t pending = m_network->GetPendingWrites(*m_socket);
    bool took = false;
    // The check comes before each entry, so the last one may exceed the limit by nearly its whole
    // size. A negative count stands for a failed socket.
    while (pending >= 0 && static_cast<uint64_t>(pending) < kOutboxLimit)
    {
        Entry entry;
        {
            std::lock_guard lock(m_outboxLock);
            if (m_outbox.empty())
                break;
            entry = std::move(m_outbox.front());
            m_outbox.pop_front();
            m_outboxBytes -= entry.Size();
            // The charge ends here, though the socket may still hold the bytes: the cap covers
            // only what has not been handed over.
            m_queuedBytes.fetch_sub(entry.cost);
        }
        took = true;
        if (!m_network->QueueWrite(*m_socket, entry.header.data(), entry.header.size(), std::move(entry.payload)))
        {
            pending = -1;
            break;
        }
        if (entry.completion)
            m_completedCallbacks.push_back(std::move(entry.completion));
        pending = m_network->GetPendingWrites(*m_socket);
    }
    if (took)
        m_outboxCondition.notify_all();
    if (pending < 0)
    {
        Fail();
        return false;
    }
    // Completions wait for the whole socket queue to drain, not for their own message, so one that
    // is due may be held up by messages handed over after it.
    if (pending == 0)
    {
        // A callback may queue more; it goes into the next round.
        auto callbacks = std::move(m_completedCallbacks);
        m_completedCallbacks.clear();
        for (auto& callback : callbacks)
            callback();
    }
    std::lock_guard lock(m_outboxLock);
    return !m_outbox.empty() || !m_completedCallbacks.empty() || pending > 0;
}

bool ClientConnection::Receive()
{
    uint16_t code = 0;
    bool refused = false;
    bool filled = false;
    const int got =
        ReadAndConsume(*m_network, *m_socket, m_receiveBuffer, GetHashKey(), GetClientId(), code, refused, filled);
    if (got == 0)
        return false;
    if (got < 0)
    {
        ConnectionLost();
        return false;
    }
    if (!refused)
        return filled;
    // The protocol's own error text comes first; the general text for the code fills in, because
    // OnError sends no status for an empty one.
    std::string text = TakeError();
    if (text.empty())
        text = GetStatusMessageText(code);
    m_receiveBuffer.clear();
    m_phase.store(Failed);
    OnError(text, code);
    return false;
}

void ClientConnection::Refuse(uint16_t code, const std::string& text)
{
    m_phase.store(Failed);
    OnError(text, code);
}

bool ClientConnection::DrainInput()
{
    uint8_t scratch[4096];
    for (int i = 0; i < 64; ++i)
    {
        const int got = m_network->Read(*m_socket, scratch, sizeof scratch);
        if (got < 0)
            return true;
        if (got == 0)
            break;
    }
    return false;
}

uint64_t ClientConnection::GetSendQueueSize()
{
    std::lock_guard lock(m_outboxLock);
    return m_outbox.size() + m_unframed.load();
}

void ClientConnection::SetClientId(uint64_t id)
{
    if (m_clientId.exchange(id) != kNoClientId)
        KE_LOG_ERROR("client id assigned twice");
}

void ClientConnection::SetToBeRemoved()
{
    if (m_toBeRemoved.exchange(true))
        KE_LOG_ERROR("unexpected");
}

void ClientConnection::OnConnectionLost()
{
    m_owner->OnConnectionLost(*this);
}

// The status is queued before the owner is told to remove the connection, and QueueMsg lets it in
// even past the cap. An empty text skips the status, yet the removal still follows.
void ClientConnection::OnError(const std::string& text, uint16_t code)
{
    if (!text.empty())
    {
        KE_LOG_INFO("Sending error status message to client {} : '{}'", ClientIdText(GetClientId()), text);
        XFile status;
        status.WriteUInt8(0);
        status.WriteUInt16(code);
        status.WritePackedString(text);
        QueueMsg(NetMsgType::Status, MessagePriority::Protocol, std::move(status), nullptr);
    }
    m_owner->RemoveClient(*this, text);
}

void ClientConnection::OnWaitingForAcknowledgment()
{
    m_owner->OnWaitingForClientAcknowledgment(GetClientId(), GetConnectionTicket());
}

void ClientConnection::OnConnected()
{
    m_owner->OnClientConnect(*this);
}

void ClientConnection::OnUserMessage(uint32_t type, const NetMsgTimestamps& timestamps, XFile& payload)
{
    m_owner->OnMessage(GetClientId(), static_cast<NetMsgType>(type), timestamps, payload);
}

bool ClientConnection::BindSession()
{
    return m_owner->OnClientHandshake(*this);
}

bool ClientConnection::IsServerFull()
{
    m_extra = m_owner->IsServerFull();
    return m_extra;
}
} // namespace ke::network
