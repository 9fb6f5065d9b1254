/*
 * Gathers client events and messages under one lock and hands them over in batches. Connections,
 * losses and messages pile up in vectors until TakeArrivals empties them, while stores keyed by
 * client id keep what is known of a client between events. Since the three kinds leave in separate
 * vectors, the order between them is lost: a client that came and went between two calls is in
 * both id lists. A ticket check stays until it is taken, replaced or forgotten with its client.
 */
#include "Studio/Server/ServerInbox.h"

namespace ke::studio
{
// Messages already queued from this client are kept, so the taker can receive a message and the
// loss of its sender in the same call.
void ServerInbox::ClientLost(uint64_t clientId)
{
    const MutexLock lock(m_lock);
    m_lostIds.push_back(clientId);
    m_loopbackIds.erase(clientId);
    m_voxelBudgets.erase(clientId);
    m_ticketChecks.erase(clientId);
}

void ServerInbox::ClientRefused(uint64_t clientId)
{
    const MutexLock lock(m_lock);
    m_voxelBudgets.erase(clientId);
    m_ticketChecks.erase(clientId);
}

void ServerInbox::ClientWaiting(uint64_t clientId, const TicketCheck& check)
{
    const MutexLock lock(m_lock);
    m_voxelBudgets.erase(clientId);
    // An invalid check removes the entry, so that a check left from an earlier wait under the same
    // id is not taken for this one's.
    if (check.valid())
        m_ticketChecks[clientId] = check;
    else
        m_ticketChecks.erase(clientId);
}

void ServerInbox::ClientConnected(uint64_t clientId, bool loopback)
{
    const MutexLock lock(m_lock);
    m_connectedIds.push_back(clientId);
    if (loopback)
        m_loopbackIds.insert(clientId);
    else
        m_loopbackIds.erase(clientId);
}

void ServerInbox::PushMessage(IncomingMessage message)
{
    const MutexLock lock(m_lock);
    m_incoming.push_back(std::move(message));
}

void ServerInbox::TakeArrivals(std::vector<uint64_t>& connected, std::vector<uint64_t>& lost,
                               std::vector<IncomingMessage>& messages)
{
    const MutexLock lock(m_lock);
    // Swapping puts the caller's old contents into the inbox, so both id vectors must come in
    // empty or their ids would be handed out again by the next call. Messages are appended
    // instead, so the caller may still hold unprocessed ones.
    connected.swap(m_connectedIds);
    lost.swap(m_lostIds);
    for (IncomingMessage& message : m_incoming)
        messages.push_back(std::move(message));
    m_incoming.clear();
}

TicketCheck ServerInbox::PeekTicketCheck(uint64_t clientId) const
{
    const MutexLock lock(m_lock);
    const auto found = m_ticketChecks.find(clientId);
    return found == m_ticketChecks.end() ? TicketCheck{} : found->second;
}

TicketCheck ServerInbox::TakeTicketCheck(uint64_t clientId)
{
    const MutexLock lock(m_lock);
    const auto found = m_ticketChecks.find(clientId);
    if (found == m_ticketChecks.end())
        return {};
    // Copied out first, because the erase invalidates `found`.
    TicketCheck check = found->second;
    m_ticketChecks.erase(found);
    return check;
}

void ServerInbox::SetVoxelBudget(uint64_t clientId, int32_t megabytes)
{
    const MutexLock lock(m_lock);
    m_voxelBudgets[clientId] = megabytes;
}

bool ServerInbox::IsLoopback(uint64_t clientId) const
{
    const MutexLock lock(m_lock);
    return m_loopbackIds.contains(clientId);
}

bool ServerInbox::HasNoMessages() const
{
    const MutexLock lock(m_lock);
    return m_incoming.empty();
}

size_t ServerInbox::GetTicketCheckCount() const
{
    const MutexLock lock(m_lock);
    return m_ticketChecks.size();
}

void ServerInbox::ClearClients()
{
    const MutexLock lock(m_lock);
    // Ticket checks and queued events stay; ClearPending drops those.
    m_loopbackIds.clear();
    m_voxelBudgets.clear();
}

void ServerInbox::ClearPending()
{
    const MutexLock lock(m_lock);
    m_ticketChecks.clear();
    m_incoming.clear();
    m_connectedIds.clear();
    m_lostIds.clear();
}
} // namespace ke::studio
