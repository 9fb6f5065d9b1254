#include "Scene/TransformSlots.h"

#include "Core/Thread/Mutex.h"
#include "kv_t/Assert.h"

#include <cstdint>
#include <new>

#if KE_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace ke::scene::detail
{
namespace
{
// Each block is aligned to its size, so a slot finds its block from its own
// address and carries no pointer to it.
constexpr size_t kBlockBytes = 64 * 1024;
constexpr size_t kHeaderBytes = 512;
constexpr uint32_t kSlotsPerBlock = uint32_t((kBlockBytes - kHeaderBytes) / kTransformSlotStride);
static_assert(kHeaderBytes % kTransformSlotAlignment == 0 && kTransformSlotStride % kTransformSlotAlignment == 0);

void Poison([[maybe_unused]] void* memory, [[maybe_unused]] size_t bytes)
{
#if KE_ADDRESS_SANITIZER
    ASAN_POISON_MEMORY_REGION(memory, bytes);
#endif
}

void Unpoison([[maybe_unused]] void* memory, [[maybe_unused]] size_t bytes)
{
#if KE_ADDRESS_SANITIZER
    ASAN_UNPOISON_MEMORY_REGION(memory, bytes);
#endif
}

class ThreadSlots;

// Guarded by its thread's lock. The free slots are kept as indices in the
// header, so that a free slot is never written.
struct SlotBlock
{
    ThreadSlots* const slots;
    SlotBlock* previousWithFree = nullptr;
    SlotBlock* nextWithFree = nullptr;
    bool listed = false;
    uint32_t live = 0;
    uint32_t cut = 0; // slots cut so far, from the first
    uint32_t freeCount = 0;
    uint16_t free[kSlotsPerBlock];

    explicit SlotBlock(ThreadSlots* owner) : slots(owner) {}

    void* SlotAt(uint32_t index)
    {
        return reinterpret_cast<char*>(this) + kHeaderBytes + size_t(index) * kTransformSlotStride;
    }
    uint32_t IndexOf(void* slot) const
    {
        return uint32_t(size_t(static_cast<char*>(slot) - reinterpret_cast<const char*>(this) - kHeaderBytes) /
                        kTransformSlotStride);
    }
};
static_assert(sizeof(SlotBlock) <= kHeaderBytes && kSlotsPerBlock <= UINT16_MAX + 1u);

SlotBlock* BlockOf(void* slot)
{
    return reinterpret_cast<SlotBlock*>(reinterpret_cast<uintptr_t>(slot) & ~uintptr_t{kBlockBytes - 1});
}

// The blocks of one thread. It goes when its thread has ended and its last
// block has gone, on whichever thread frees the last transform.
class ThreadSlots
{
public:
    void* Take()
    {
        const MutexLock hold(m_lock);
        SlotBlock* block = m_withFree;
        uint32_t index = 0;
        if (block)
        {
            index = block->free[--block->freeCount];
            if (block->freeCount == 0)
                Unlist(block);
        }
        else
        {
            if (!m_cutting || m_cutting->cut == kSlotsPerBlock)
                m_cutting = NewBlock(); // a full block goes once its slots came back
            block = m_cutting;
            index = block->cut++;
        }
        ++block->live;
        void* const slot = block->SlotAt(index);
        Unpoison(slot, kTransformSlotBytes);
        return slot;
    }

    static void GiveBack(void* slot) noexcept
    {
        SlotBlock* const block = BlockOf(slot);
        ThreadSlots* const slots = block->slots;
        if (slots->GiveBackToBlock(block, slot))
            delete slots;
    }

    void ThreadEnded()
    {
        bool last = false;
        {
            const MutexLock hold(m_lock);
            m_threadEnded = true;
            if (m_cutting && m_cutting->live == 0)
                DeleteBlock(m_cutting);
            m_cutting = nullptr;
            last = m_blocks == 0;
        }
        if (last)
            delete this;
    }

private:
    // Whether these slots have gone with it.
    bool GiveBackToBlock(SlotBlock* block, void* slot) noexcept
    {
        const MutexLock hold(m_lock);
        KE_ASSERT(block->live > 0);
        Poison(slot, kTransformSlotBytes);
        if (--block->live == 0)
        {
            if (block->listed)
                Unlist(block);
            if (block == m_cutting)
                block->cut = block->freeCount = 0;
            else
                DeleteBlock(block);
        }
        else
        {
            block->free[block->freeCount++] = uint16_t(block->IndexOf(slot));
            if (!block->listed)
                List(block);
        }
        return m_threadEnded && m_blocks == 0;
    }

    SlotBlock* NewBlock() KE_REQUIRES(m_lock)
    {
        void* const memory = ::operator new(kBlockBytes, std::align_val_t{kBlockBytes});
        auto* const block = new (memory) SlotBlock(this);
        Poison(block->SlotAt(0), kBlockBytes - kHeaderBytes);
        ++m_blocks;
        return block;
    }

    void DeleteBlock(SlotBlock* block) KE_REQUIRES(m_lock)
    {
        Unpoison(block, kBlockBytes);
        block->~SlotBlock();
        ::operator delete(block, std::align_val_t{kBlockBytes});
        --m_blocks;
    }

    void List(SlotBlock* block) KE_REQUIRES(m_lock)
    {
        block->listed = true;
        block->previousWithFree = nullptr;
        block->nextWithFree = m_withFree;
        if (m_withFree)
            m_withFree->previousWithFree = block;
        m_withFree = block;
    }

    void Unlist(SlotBlock* block) KE_REQUIRES(m_lock)
    {
        block->listed = false;
        (block->previousWithFree ? block->previousWithFree->nextWithFree : m_withFree) = block->nextWithFree;
        if (block->nextWithFree)
            block->nextWithFree->previousWithFree = block->previousWithFree;
    }

    // Taken by this thread to make a transform and by any thread to free
    // one of them.
    Mutex m_lock;
    // The block that new slots are cut from; none once the thread has ended.
    SlotBlock* m_cutting KE_GUARDED_BY(m_lock) = nullptr;
    // The blocks with free slots, the one that got its first back last first.
    SlotBlock* m_withFree KE_GUARDED_BY(m_lock) = nullptr;
    size_t m_blocks KE_GUARDED_BY(m_lock) = 0;
    bool m_threadEnded KE_GUARDED_BY(m_lock) = false;
};

struct ThreadSlotsHolder
{
    ThreadSlots* slots = nullptr;
    ~ThreadSlotsHolder();
};
thread_local bool t_slotsGone = false;
thread_local ThreadSlotsHolder t_slots;

ThreadSlotsHolder::~ThreadSlotsHolder()
{
    if (slots)
        slots->ThreadEnded();
    t_slotsGone = true;
}
} // namespace

void* TakeTransformSlot()
{
    if (!t_slotsGone) [[likely]]
    {
        if (!t_slots.slots)
            t_slots.slots = new ThreadSlots;
        return t_slots.slots->Take();
    }
    // A transform made by another thread-local object's destructor after
    // this thread's slots had gone: from slots that never go.
    static ThreadSlots* const late = new ThreadSlots;
    return late->Take();
}

void GiveBackTransformSlot(void* slot) noexcept
{
    ThreadSlots::GiveBack(slot);
}
} // namespace ke::scene::detail
