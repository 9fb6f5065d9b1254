/*
 * Gives the streams of one session a common client id. Acquire creates a binding for a session's
 * first stream, adds later streams that show the same ticket, and returns -1 for a refusal;
 * Release takes a stream out and drops the binding with its last one. Both work on m_bindings
 * under m_lock.
 */
#include "Network/Stream/ClientIdRegistry.h"

#include "Core/System/Log.h"

#include <algorithm>

namespace ke::network
{
ClientIdRegistry& ClientIdRegistry::Instance()
{
    static ClientIdRegistry registry;
    return registry;
}

int64_t ClientIdRegistry::Acquire(const Guid& session, const std::string& streamName,
                                  const std::string& connectionTicket)
{
    ke::MutexLock lock(m_lock);
    // A session of default value gets a fresh id each time and no binding, so Release has nothing
    // to undo for it.
    if (session == Guid{})
        return static_cast<int64_t>(m_nextId++);
    const auto it = m_bindings.find(session);
    if (it == m_bindings.end())
    {
        const uint64_t id = m_nextId++;
        m_bindings.emplace(session, std::make_shared<Binding>(Binding{id, connectionTicket, {streamName}}));
        return static_cast<int64_t>(id);
    }
    Binding& binding = *it->second;
    if (std::find(binding.streams.begin(), binding.streams.end(), streamName) != binding.streams.end())
    {
        KE_LOG_WARN("ClientIdRegistry: stream '{}' is already bound to session {} (client {}), refusing", streamName,
                    session.ToHexString(), binding.clientId);
        return -1;
    }
    if (binding.connectionTicket != connectionTicket)
    {
        KE_LOG_WARN("ClientIdRegistry: stream '{}' presented session {} (client {}) with a different ticket, refusing",
                    streamName, session.ToHexString(), binding.clientId);
        return -1;
    }
    // If the session's first stream got id 5, this one gets 5 as well.
    binding.streams.push_back(streamName);
    return static_cast<int64_t>(binding.clientId);
}

void ClientIdRegistry::Release(const Guid& session, const std::string& streamName)
{
    if (session == Guid{})
        return;
    ke::MutexLock lock(m_lock);
    const auto it = m_bindings.find(session);
    if (it == m_bindings.end())
        return;
    auto& streams = it->second->streams;
    streams.erase(std::remove(streams.begin(), streams.end(), streamName), streams.end());
    // Once the binding is gone, the same session starts over with a new id and may bring another
    // ticket.
    if (streams.empty())
        m_bindings.erase(it);
}
} // namespace ke::network
