#pragma once

// KvSlotTable: the voxel engine's growable table of indexed slots with a
// free-slot list and a presence bitmap. An id is a slot index; it stays valid
// for the life of its element, and a released id is the next one handed out.
// A free entry holds the index of the next free slot; after each growth step
// the new slots are handed out lowest first.
//
// A slot's element is either a record the table takes from the element's
// pool and gives back on release (KvSlotElms::PoolRecords) or a pointer the
// caller stores and destroys itself (KvSlotElms::CallerStored). Acquire and
// growth failures return -1 with the table as it was.
//
// The table takes no lock: tables that several threads touch are locked by
// their users around every operation.

#include "kv_t/ElmPool.h"

#include <cstdint>
#include <cstring>
#include <new>

enum class KvSlotElms
{
    PoolRecords,
    CallerStored,
};

template <class TRecord, KvSlotElms kElms = KvSlotElms::PoolRecords>
class KvSlotTable
{
public:
    // growthStep slots at a time; the bitmap holds ceil(capacity / 32) words
    // rounded up to a multiple of bitmapWordStep.
    KvSlotTable(uint32_t growthStep, uint32_t bitmapWordStep) : m_growthStep(growthStep), m_bitmapWordStep(bitmapWordStep)
    {
    }
    // Records still in the table stay with their pool: at exit the calling
    // thread's pool cache may already be gone.
    ~KvSlotTable() { FreeArrays(); }
    KvSlotTable(const KvSlotTable&) = delete;
    KvSlotTable& operator=(const KvSlotTable&) = delete;

    // A new id, or -1 when the table cannot grow or the pool has no record
    // (the slot is then released again). Pool-record tables store a record,
    // zeroed when clear is set; caller-stored tables leave the slot null.
    int32_t Acquire(bool clear)
    {
        if (m_freeHead < 0 && !Grow())
            return -1;
        const int32_t index = m_freeHead;
        m_freeHead = static_cast<int32_t>(static_cast<uint32_t>(m_entries[index]));
        m_entries[index] = 0;
        m_bitmap[index >> 5] |= 1u << (index & 31);
        if (m_highWater < index + 1)
            m_highWater = index + 1;
        ++m_used;
        if constexpr (kElms == KvSlotElms::PoolRecords)
        {
            void* record = TContPool<TRecord>::AllocCached();
            if (!record)
            {
                Release(index);
                return -1;
            }
            if (clear)
                std::memset(record, 0, sizeof(TRecord));
            m_entries[index] = reinterpret_cast<uint64_t>(record);
        }
        return index;
    }

    // Acquire(false) handing out the record as the pool left it.
    int32_t AcquireWithRecord(TRecord*& record)
        requires(kElms == KvSlotElms::PoolRecords)
    {
        const int32_t index = Acquire(false);
        record = index < 0 ? nullptr : Get(index);
        return index;
    }

    // The caller's element for a slot it acquired.
    void Set(int32_t index, TRecord* element)
        requires(kElms == KvSlotElms::CallerStored)
    {
        if (IsUsed(index))
            m_entries[index] = reinterpret_cast<uint64_t>(element);
    }

    // Frees the slot, giving a pool record back to its pool; a free slot is
    // left alone. The high-water mark drops by one when the top slot goes,
    // never further.
    void Release(int32_t index)
    {
        if (!IsUsed(index))
            return;
        if constexpr (kElms == KvSlotElms::PoolRecords)
            TContPool<TRecord>::FreeCached(Get(index));
        m_bitmap[index >> 5] &= ~(1u << (index & 31));
        --m_used;
        m_entries[index] = static_cast<uint32_t>(m_freeHead);
        m_freeHead = index;
        if (index + 1 == m_highWater)
            --m_highWater;
    }

    // An id is present when it is not negative, lies below 32 x bitmapWords
    // and its bit is set.
    bool IsUsed(int32_t index) const
    {
        return index >= 0 && static_cast<uint64_t>(index) < uint64_t(m_bitmapWords) * 32 &&
               (m_bitmap[index >> 5] >> (index & 31) & 1u);
    }
    TRecord* Get(int32_t index) const { return reinterpret_cast<TRecord*>(m_entries[index]); }

    // Empties the table from the highest slot down, giving pool records back;
    // caller-stored elements still in it are the caller's to destroy first.
    // The next Acquire grows the table from nothing.
    void Clear()
    {
        if constexpr (kElms == KvSlotElms::PoolRecords)
            for (int32_t i = m_highWater - 1; i >= 0; --i)
                if (IsUsed(i))
                    TContPool<TRecord>::FreeCached(Get(i));
        FreeArrays();
    }

    // Growth stops at this many slots; tests use it to run the table dry.
    void SetCapacityLimit(uint32_t limit) { m_capacityLimit = limit; }

    uint32_t GetCapacity() const { return m_capacity; }
    uint32_t GetBitmapWords() const { return m_bitmapWords; }
    int32_t GetHighWaterMark() const { return m_highWater; }
    int32_t GetUsedCount() const { return m_used; }

private:
    void FreeArrays()
    {
        delete[] m_entries;
        delete[] m_bitmap;
        m_entries = nullptr;
        m_bitmap = nullptr;
        m_capacity = 0;
        m_bitmapWords = 0;
        m_freeHead = -1;
        m_highWater = 0;
        m_used = 0;
    }

    bool Grow()
    {
        const uint64_t capacity = static_cast<uint64_t>(m_capacity) + m_growthStep;
        if (capacity > m_capacityLimit)
            return false;
        auto* entries = new (std::nothrow) uint64_t[capacity]();
        if (!entries)
            return false;
        uint32_t words = static_cast<uint32_t>((capacity + 31) / 32);
        words = (words + m_bitmapWordStep - 1) / m_bitmapWordStep * m_bitmapWordStep;
        uint32_t* bitmap = m_bitmap;
        if (words > m_bitmapWords)
        {
            bitmap = new (std::nothrow) uint32_t[words]();
            if (!bitmap)
            {
                delete[] entries;
                return false;
            }
            if (m_bitmapWords)
                std::memcpy(bitmap, m_bitmap, m_bitmapWords * sizeof(uint32_t));
            delete[] m_bitmap;
            m_bitmapWords = words;
        }
        if (m_capacity)
            std::memcpy(entries, m_entries, m_capacity * sizeof(uint64_t));
        delete[] m_entries;
        m_entries = entries;
        m_bitmap = bitmap;
        // The new slots join the free list in ascending order.
        for (uint64_t i = capacity; i-- > m_capacity;)
        {
            m_entries[i] = static_cast<uint32_t>(m_freeHead);
            m_freeHead = static_cast<int32_t>(i);
        }
        m_capacity = static_cast<uint32_t>(capacity);
        return true;
    }

    uint32_t m_growthStep;
    uint32_t m_bitmapWordStep;
    uint32_t m_capacityLimit = INT32_MAX;
    uint32_t m_capacity = 0;
    int32_t m_highWater = 0;
    uint64_t* m_entries = nullptr;
    uint32_t m_bitmapWords = 0;
    uint32_t* m_bitmap = nullptr;
    int32_t m_freeHead = -1;
    int32_t m_used = 0;
};

// The lookup every physics and collision caller uses: the slot's element for
// a present id, null for -1, a released id or one at or beyond 32 x
// bitmapWords.
namespace QvObjArray
{
template <class TRecord, KvSlotElms kElms>
TRecord* GetValid(const KvSlotTable<TRecord, kElms>& table, int32_t id)
{
    return table.IsUsed(id) ? table.Get(id) : nullptr;
}
} // namespace QvObjArray
