#pragma once

// User-IO responses: pooled records of 104 bytes that name what a user's
// input or output concerned (three texts) and keep two chains of entity-list
// elements whose links come from their own pool
// (TContTypeRecord::GetUserIoResponseChain). Records come from the pool
// TContTypeRecord::GetKvUserIoResponse and are looked up by a small index in
// the process-wide registry kvUserIoResponseRegistry, which also holds a
// table of 1024 request records.
//
// At exit, or earlier through ReleaseAll, every registered response releases
// its three texts, gives both chains back link by link and goes back to its
// pool, highest index first. The registry's calls may come from any thread;
// a response itself is used by one thread at a time.

#include "kv_t/SimpleChain.h"
#include "kv_t/StrHandle.h"

#include <cstdint>
#include <mutex>
#include <vector>

struct _KvUserIoResponse
{
    struct EntityListElm
    {
        int32_t entityId = 0;
        uint32_t flags = 0;
    };
    using EntityLink = _TSimpleChain_<EntityListElm>;

    // A free element keeps the pool's link here, so nothing the destructor
    // reads lies in the first 8 bytes.
    uint64_t poolLinkRoom = 0;
    TStrHandle texts[3];
    EntityLink* entityLists[2] = {};
    int32_t values[6] = {};
    uint64_t time = 0;

    // Gives both chains' links back to their pool (skipped once it is gone).
    void ReleaseEntityLists();
};
static_assert(sizeof(_KvUserIoResponse) == 104);

class KvUserIoResponseRegistry
{
public:
    static constexpr int32_t kRequestCount = 1024;
    enum : uint32_t
    {
        kRequestSet = 0x1,
    };
    struct Request
    {
        uint32_t flags = 0;
        int32_t values[5] = {};
        uint64_t value64 = 0;
    };

    // Creates both pools first, so that they outlive the registry.
    KvUserIoResponseRegistry();
    ~KvUserIoResponseRegistry();
    KvUserIoResponseRegistry(const KvUserIoResponseRegistry&) = delete;
    KvUserIoResponseRegistry& operator=(const KvUserIoResponseRegistry&) = delete;

    // Registers a response taken from its pool at the lowest free index; -1
    // for null, for a response already registered or when the registry cannot
    // grow.
    int32_t Add(_KvUserIoResponse* response);
    // The response at index, null when none is registered there.
    _KvUserIoResponse* Get(int32_t index);
    int32_t CountRegistered();
    // From the highest occupied index down: releases the texts and both
    // chains, gives the response back to its pool and clears the index.
    void ReleaseAll();

    // Stores the six values and marks the record set; false for an index
    // outside 0..1023.
    bool SetRequest(int32_t index, const int32_t values[5], uint64_t value64);
    // The record at index (all zero until set); a zero record outside the
    // table.
    Request GetRequest(int32_t index);

private:
    bool IsOccupied(size_t index) const { return (m_occupied[index / 64] >> (index % 64)) & 1; }

    // Guards the responses, their occupancy bits and the request table.
    std::recursive_mutex m_mutex;
    std::vector<_KvUserIoResponse*> m_responses;
    std::vector<uint64_t> m_occupied; // one bit per index
    Request m_requests[kRequestCount];
};

extern KvUserIoResponseRegistry kvUserIoResponseRegistry;
