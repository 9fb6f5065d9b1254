#include "kv_t/MutexRegistry.h"

#include "kv_t/PrintStream.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

int KvMutexRegistry::Alloc(int32_t count)
{
    if (m_entries || count <= 0)
        return -1;
    m_entries = new (std::nothrow) KvMutexRegistryEntry[size_t(count)];
    if (!m_entries)
        return -1;
    m_count = count;
    return 0;
}

int KvMutexRegistry::Wait(int32_t index, uint32_t timeoutMs)
{
    if (index < 0 || index >= m_count || !m_entries[index].m_mutex)
        return -1;
    return kvOsMutexWait(m_entries[index].m_mutex, timeoutMs);
}

int KvMutexRegistry::Release(int32_t index)
{
    if (index < 0 || index >= m_count || !m_entries[index].m_mutex)
        return -1;
    return kvOsMutexRelease(m_entries[index].m_mutex);
}

void KvMutexRegistry::CleanUp()
{
    TPrintIndentScope scope(kvOut, 1, "Cleaning up Mutexes..");
    for (int32_t i = 0; i < m_count; ++i)
    {
        if (m_entries[i].m_mutex)
            kvOsMutexClose(m_entries[i].m_mutex);
        m_entries[i].m_mutex = nullptr;
    }
    delete[] m_entries;
    m_entries = nullptr;
    m_count = 0;
    kvOut.WriteStr("done.\n");
}

int KvSharedMemMapping::Close()
{
    int result = 0;
    if (m_view)
    {
        result = munmap(m_view, m_viewSize) == 0 ? 0 : -1;
        m_view = nullptr;
        m_viewSize = 0;
    }
    if (m_fileMapping >= 0)
    {
        result = close(m_fileMapping) == 0 ? 0 : -1;
        m_fileMapping = -1;
    }
    return result;
}

int32_t kvFindFreeSharedBlock(const void* table, size_t tableSize, int64_t minKey)
{
    const auto* bytes = static_cast<const unsigned char*>(table);
    if (!bytes || tableSize < kvSharedTableHeaderSize)
        return -1;
    // Little-endian fields, read byte-wise: the table need not be aligned.
    auto readU32 = [](const unsigned char* p) {
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    };
    const int32_t claimed = int32_t(readU32(bytes));
    const size_t fitting = (tableSize - kvSharedTableHeaderSize) / kvSharedTableEntrySize;
    const int32_t count = claimed < 0 ? 0 : int32_t(std::min(size_t(claimed), fitting));
    int32_t best = -1;
    int64_t bestKey = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        const unsigned char* entry = bytes + kvSharedTableHeaderSize + size_t(i) * kvSharedTableEntrySize;
        // Workers publish a slot by its state word: an acquire load (when
        // aligned) orders the key read after it.
        auto* stateWord = const_cast<unsigned char*>(entry + 28);
        const bool aligned = reinterpret_cast<uintptr_t>(stateWord) % alignof(int32_t) == 0;
        const int32_t state =
            aligned ? std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(stateWord)).load(std::memory_order_acquire)
                    : int32_t(readU32(stateWord));
        if (state != 0 && state != -1 && state != 5)
            continue;
        const int64_t key = int64_t(uint64_t(readU32(entry + 64)) | uint64_t(readU32(entry + 68)) << 32);
        if (key < minKey)
            continue;
        if (best < 0 || key < bestKey)
        {
            best = i;
            bestKey = key;
        }
    }
    return best;
}
