#pragma once

// Services of the shared-memory worker blocks: the table of operating-system
// mutexes through which the blocks lock their command tables, closing a mapped
// block, and choosing a free entry of a block's command table.
//
// The owner locks an entry with Wait(index, 0), goes on only when
// IsAcquired(result), and unlocks with Release(index). The registry table
// itself is not locked; only its owner changes it.

#include "kv_t/OsMutex.h"

#include <cstddef>
#include <cstdint>

struct KvMutexRegistryEntry
{
    void* m_ownerData = nullptr; // belongs to the code that created the entry
    KvOsMutex* m_mutex = nullptr;
};

class KvMutexRegistry
{
public:
    KvMutexRegistry() = default;
    KvMutexRegistry(const KvMutexRegistry&) = delete;
    KvMutexRegistry& operator=(const KvMutexRegistry&) = delete;

    // Creates count empty entries for the owner to fill; -1 when the registry
    // already has entries, count is not positive or memory is exhausted.
    int Alloc(int32_t count);

    // The wait result of the entry's mutex (kvWaitAcquired, kvWaitAbandoned,
    // kvWaitTimeout, kvWaitFailed), or -1 for an index outside 0 .. count - 1
    // or an entry without a mutex.
    int Wait(int32_t index, uint32_t timeoutMs);
    static bool IsAcquired(int waitResult) { return waitResult == kvWaitAcquired; }
    // 0, or -1 on failure, for an index out of range or an entry without mutex.
    int Release(int32_t index);
    // Closes every mutex and frees the table, reporting "Cleaning up Mutexes.."
    // and "done." on kvOut.
    void CleanUp();

    int32_t GetCount() const { return m_count; }
    KvMutexRegistryEntry* GetEntries() const { return m_entries; }

private:
    int32_t m_count = 0;
    KvMutexRegistryEntry* m_entries = nullptr;
};

// A mapped shared-memory block: the descriptor of its mapping (-1 when none)
// and its view (null when none) with the view's length.
struct KvSharedMemMapping
{
    int m_fileMapping = -1;
    void* m_view = nullptr;
    size_t m_viewSize = 0;

    // Unmaps the view when there is one, then closes the mapping when there is
    // one; the fields are cleared either way. The result is that of the last
    // step done (0 success, -1 failure), 0 when there was nothing to do.
    int Close();
};

// Layout of a command table as far as the search reads it: a 32-bit entry
// count at the start and, from byte 16, entries of 72 bytes, each with a
// 32-bit state at byte 28 and a signed 64-bit key at byte 64 (little-endian).
constexpr size_t kvSharedTableHeaderSize = 16;
constexpr size_t kvSharedTableEntrySize = 72;

// Index of the reusable entry (state 0, -1 or 5) with the smallest key not
// below minKey (the first on equal keys), or -1. tableSize is the number of
// readable bytes at table: entries beyond it are never read, whatever count
// the table claims.
int32_t kvFindFreeSharedBlock(const void* table, size_t tableSize, int64_t minKey);
