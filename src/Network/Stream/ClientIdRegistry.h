#pragma once

// One client id for all streams of one client session: every server stream
// asks for an id at a connection's handshake and releases it when the
// connection goes. Streams of one session Guid share the id as long as they
// present the session's ticket and each stream name is bound once; a zero
// Guid always gets a fresh id. Ids start at 1 and are never reused; -1 (all
// bits set) means refused. Safe from any thread.

#include "Core/KEAny/Guid.h"
#include "Core/Thread/Mutex.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace ke::network
{
class ClientIdRegistry
{
public:
    struct Binding
    {
        uint64_t clientId = 0;
        std::string connectionTicket;
        std::vector<std::string> streams;
    };

    static ClientIdRegistry& Instance();

    int64_t Acquire(const Guid& session, const std::string& streamName, const std::string& connectionTicket);
    void Release(const Guid& session, const std::string& streamName);

private:
    struct GuidHash
    {
        size_t operator()(const Guid& guid) const { return std::hash<uint64_t>()(guid.hi ^ (guid.lo * 31)); }
    };

    // Guards the bindings and the next id: every stream's thread acquires and
    // releases.
    Mutex m_lock;
    std::unordered_map<Guid, std::shared_ptr<Binding>, GuidHash> m_bindings KE_GUARDED_BY(m_lock);
    uint64_t m_nextId KE_GUARDED_BY(m_lock) = 1;
};
} // namespace ke::network
