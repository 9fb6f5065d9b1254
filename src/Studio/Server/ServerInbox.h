#pragma once

// ke::studio::ServerInbox: the hand-off from the stream's receiving thread to
// the server's frame. The receiving thread records connection events and
// queues received messages; the main thread takes them once per frame. The
// inbox owns its lock and everything that lock guards; every member function
// takes the lock for its own duration and is safe from either thread.

#include "Core/File/XFile.h"
#include "Core/Session/SessionProtocol.h"
#include "Core/Thread/Mutex.h"
#include "Network/Http/CorvaneManager.h"
#include "Network/Stream/NetMessage.h"

#include <cstdint>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ke::studio
{
// One received message waiting in a queue.
struct IncomingMessage
{
    uint64_t clientId = 0;
    XFile data;
    NetMsgType type = NetMsgType::Normal;
    NetMsgTimestamps timestamps;
    // Read once on receipt, for a session message (type 2) only.
    std::optional<network::SessionHeader> header;
    bool processed = false;

    // The session message's id; 0 for any other message.
    uint32_t MessageId() const { return header ? header->messageId : 0; }
};

using TicketCheck = std::shared_future<network::CorvaneManager::TicketVerification>;

class ServerInbox
{
public:
    // Receiving thread: the stream's connection events and messages.
    void ClientLost(uint64_t clientId);
    // A connection that ended before it was connected: what its handshake
    // started is forgotten.
    void ClientRefused(uint64_t clientId);
    // A client waits for its acknowledgment; `check` is its ticket check
    // under way, or invalid without one.
    void ClientWaiting(uint64_t clientId, const TicketCheck& check);
    void ClientConnected(uint64_t clientId, bool loopback);
    void PushMessage(IncomingMessage message);

    // Main thread: moves the connections and losses since the last call
    // into the outputs and appends the received messages to `messages`.
    void TakeArrivals(std::vector<uint64_t>& connected, std::vector<uint64_t>& lost,
                      std::vector<IncomingMessage>& messages);
    // The client's ticket check (invalid without one); Take also forgets it.
    TicketCheck PeekTicketCheck(uint64_t clientId) const;
    TicketCheck TakeTicketCheck(uint64_t clientId);
    void SetVoxelBudget(uint64_t clientId, int32_t megabytes);
    bool IsLoopback(uint64_t clientId) const;
    bool HasNoMessages() const;
    size_t GetTicketCheckCount() const;

    // Forgets what is known of the clients (loopback, budgets).
    void ClearClients();
    // Forgets every event, message and ticket check still waiting.
    void ClearPending();

private:
    // Guards every member below.
    mutable Mutex m_lock;
    std::vector<uint64_t> m_connectedIds KE_GUARDED_BY(m_lock);
    std::vector<uint64_t> m_lostIds KE_GUARDED_BY(m_lock);
    // Connected clients whose peer address is a loopback one.
    std::set<uint64_t> m_loopbackIds KE_GUARDED_BY(m_lock);
    std::map<uint64_t, int32_t> m_voxelBudgets KE_GUARDED_BY(m_lock);
    std::vector<IncomingMessage> m_incoming KE_GUARDED_BY(m_lock);
    // Ticket checks under way, by client.
    std::map<uint64_t, TicketCheck> m_ticketChecks KE_GUARDED_BY(m_lock);
};
} // namespace ke::studio
