/*
 * Lets the ray tracer work on job slots in shared memory through a private copy. TryLock takes the
 * block's mutex and copies its slots, Slots hands out that copy, and Unlock writes changed
 * statuses back and releases the mutex. There is a single copy, so just one block may be locked at
 * a time, and pointers from Slots end with Unlock.
 */
#include "proj_demo_interact/RemoteJobBlocks.h"

#include "game_core/ProjIPCSharedMem.h"
#include "kv_t/MutexRegistry.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace
{
constexpr size_t kSlotCount = 8;
constexpr size_t kFirstSlot = 24;
constexpr size_t kSlotSize = kvSharedTableEntrySize;
constexpr size_t kKind = 12;
constexpr size_t kJobOffset = 16;
constexpr size_t kState = 28;

std::atomic_ref<int32_t> StateWord(uint8_t* slot)
{
    return std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(slot + kState));
}
} // namespace

KvProjRemoteJobBlocks::KvProjRemoteJobBlocks(KvProjIPCSharedMem& blocks, KvMutexRegistry& mutexes)
    : m_blocks(blocks), m_mutexes(mutexes)
{
}

KvProjRemoteJobBlocks::~KvProjRemoteJobBlocks()
{
    if (m_madeMutexes)
        m_mutexes.CleanUp();
}

int KvProjRemoteJobBlocks::Attach(_KERaytrace& tracer)
{
    const int32_t count = m_blocks.CountBlocks(false);
    if (m_mutexes.GetCount() == 0 && count > 0)
    {
        if (m_mutexes.Alloc(count) != 0)
            return -1;
        // Set before the mutexes are made, so the destructor also cleans up after a loop that
        // failed halfway.
        m_madeMutexes = true;
        for (int32_t i = 0; i < count; ++i)
            if (!(m_mutexes.GetEntries()[i].m_mutex = kvOsMutexCreate()))
                return -1;
    }
    if (m_mutexes.GetCount() < count)
        return -1;
    tracer.State().remoteBlocks = this;
    return 0;
}

int32_t KvProjRemoteJobBlocks::BlockCount()
{
    return m_blocks.CountBlocks(false);
}

bool KvProjRemoteJobBlocks::TryLock(int32_t block)
{
    if (!KvMutexRegistry::IsAcquired(m_mutexes.Wait(block, 0)))
        return false;
    m_read.clear();
    uint64_t size = 0;
    uint8_t* view = Bytes(block, size);
    // A block without a view still locks, with no slots, so the caller must unlock it too. The
    // size check keeps size - kFirstSlot from wrapping. A view of 4096 bytes fits 56 slots, so a
    // claim of 100 is cut to 56.
    if (view && size >= kFirstSlot)
    {
        int32_t claimed;
        std::memcpy(&claimed, view + kSlotCount, sizeof claimed);
        const size_t fitting = (size - kFirstSlot) / kSlotSize;
        const size_t count = claimed < 0 ? 0 : std::min(size_t(claimed), fitting);
        for (size_t i = 0; i < count; ++i)
        {
            uint8_t* slot = view + kFirstSlot + i * kSlotSize;
            Slot s;
            // Loaded before the other fields: the acquire load makes what the worker wrote ahead
            // of this status visible to the copies below.
            s.status = StateWord(slot).load(std::memory_order_acquire);
            std::memcpy(&s.kind, slot + kKind, sizeof s.kind);
            std::memcpy(&s.jobOffset, slot + kJobOffset, sizeof s.jobOffset);
            m_read.push_back(s);
        }
    }
    m_slots = m_read;
    return true;
}

void KvProjRemoteJobBlocks::Unlock(int32_t block)
{
    uint64_t size = 0;
    uint8_t* view = Bytes(block, size);
    // Slots the tracer left alone are not written, so a status a worker stored meanwhile is not
    // overwritten with the older copy.
    for (size_t i = 0; view && i < m_slots.size(); ++i)
        if (m_slots[i].status != m_read[i].status)
            StateWord(view + kFirstSlot + i * kSlotSize).store(m_slots[i].status, std::memory_order_release);
    m_read.clear();
    m_slots.clear();
    m_mutexes.Release(block);
}

KvRemoteJobBlocks::Slot* KvProjRemoteJobBlocks::Slots(int32_t, int32_t& count)
{
    count = int32_t(m_slots.size());
    return m_slots.data();
}

uint8_t* KvProjRemoteJobBlocks::Bytes(int32_t block, uint64_t& size)
{
    if (block < 0 || block >= m_blocks.CountBlocks(false))
    {
        size = 0;
        return nullptr;
    }
    const KvSharedMemMapping& mapping = m_blocks.Block(block);
    size = mapping.m_view ? mapping.m_viewSize : 0;
    return static_cast<uint8_t*>(mapping.m_view);
}
