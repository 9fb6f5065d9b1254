#pragma once

// KvSlotTable: the voxel engine's growable table of pooled record pointers
// with a free-slot list and a presence bitmap. A free entry holds the index
// of the next free slot; slots are handed out lowest first after each growth
// step, and a released slot is the next one handed out. Releasing a slot
// gives its record back to the record's element pool. The table takes no
// lock: its owner uses it from one thread at a time.

#include "kv_t/ElmPool.h"

#include <cstdint>
#include <cstring>
#include <new>

template <class TRecord>
class KvSlotTable
{
public:
    // growthStep slots at a time; the bitmap grows to a multiple of
    // bitmapWordStep 32-bit words.
    KvSlotTable(uint32_t growthStep, uint32_t bitmapWordStep) : m_growthStep(growthStep), m_bitmapWordStep(bitmapWordStep)
    {
    }
    ~KvSlotTable() { FreeArrays(); }
    KvSlotTable(const KvSlotTable&) = delete;
    KvSlotTable& operator=(const KvSlotTable&) = delete;

    // A cleared slot, or -1 when the table cannot grow.
    int32_t Acquire()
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
        return index;
    }

    // A record taken from the pool into a fresh slot: the slot, or -1 with
    // nothing changed. The record arrives as the pool hands it out.
    int32_t AcquireWithRecord(TRecord*& record)
    {
        record = static_cast<TRecord*>(TContPool<TRecord>::AllocCached());
        if (!record)
            return -1;
        const int32_t index = Acquire();
        if (index < 0)
        {
            TContPool<TRecord>::FreeCached(record);
            record = nullptr;
            return -1;
        }
        m_entries[index] = reinterpret_cast<uint64_t>(record);
        return index;
    }

    // Gives the record back to its pool and frees the slot; a free slot is
    // left alone.
    void Release(int32_t index)
    {
        if (!IsUsed(index))
            return;
        TContPool<TRecord>::FreeCached(Get(index));
        m_bitmap[index >> 5] &= ~(1u << (index & 31));
        --m_used;
        m_entries[index] = static_cast<uint32_t>(m_freeHead);
        m_freeHead = index;
        if (index + 1 == m_highWater)
            --m_highWater;
    }

    bool IsUsed(int32_t index) const
    {
        return index >= 0 && static_cast<uint32_t>(index) < m_capacity && (m_bitmap[index >> 5] >> (index & 31) & 1u);
    }
    TRecord* Get(int32_t index) const { return reinterpret_cast<TRecord*>(m_entries[index]); }

    // Frees both arrays and empties the table; records still in it are the
    // caller's to give back first.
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

    uint32_t GetCapacity() const { return m_capacity; }
    int32_t GetHighWaterMark() const { return m_highWater; }
    int32_t GetUsedCount() const { return m_used; }

private:
    bool Grow()
    {
        const uint64_t capacity = static_cast<uint64_t>(m_capacity) + m_growthStep;
        if (capacity > INT32_MAX)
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
        {
            std::memcpy(entries, m_entries, m_capacity * sizeof(uint64_t));
            std::memset(m_entries, 0, m_capacity * sizeof(uint64_t));
        }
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
    uint32_t m_capacity = 0;
    int32_t m_highWater = 0;
    uint64_t* m_entries = nullptr;
    uint32_t m_bitmapWords = 0;
    uint32_t* m_bitmap = nullptr;
    int32_t m_freeHead = -1;
    int32_t m_used = 0;
};
