/*
 * Manages the memory of the received render list and of the one-frame cache of RAtom payloads. The
 * array grows by replacing its whole block, so pointers into it do not outlive a growth. The cache
 * keeps emptying a slot apart from freeing its buffer, and Init sets how many slots ResetFrame and
 * GetMemorySize then cover.
 */
#include "game_core/kvStreamingRenderData.h"

#include "kv_t/Capacity.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace ke::kvstreaming
{
RARec RARec::Empty()
{
    RARec rec;
    rec.pos.x = rec.pos.y = rec.pos.z = -1;
    rec.pos.level = -1; // 255 on the wire
    rec.pos.entityId = 0xFFFF;
    return rec;
}

RARec* RARecArray::Grow(bool zeroNew, int64_t minCount)
{
    int64_t wanted;
    if (minCount <= 0)
        wanted = KvGrowCapacity(std::max<int64_t>(capacity, 2) + 1);
    else
    {
        wanted = KvGrowCapacity(minCount);
        if (capacity >= wanted)
            return elements;
    }
    // The capacity field has 32 bits, so a larger count would be cut by the cast below.
    if (wanted > UINT32_MAX)
        return nullptr;
    auto* grown = new (std::nothrow) RARec[static_cast<size_t>(wanted)];
    if (grown == nullptr)
        return nullptr;
    if (elements != nullptr)
    {
        // The whole capacity is copied, not just count elements, so records written beyond count
        // survive.
        std::copy(elements, elements + capacity, grown);
        std::memset(static_cast<void*>(elements), 0, sizeof(RARec) * capacity);
    }
    const RARec fresh = RARec::Empty();
    for (int64_t i = capacity; i < wanted; ++i)
    {
        if (zeroNew)
            std::memset(static_cast<void*>(grown + i), 0, sizeof(RARec));
        else
            grown[i] = fresh;
    }
    delete[] elements;
    elements = grown;
    capacity = static_cast<uint32_t>(wanted);
    return elements;
}

void RARecArray::Release()
{
    delete[] elements;
    elements = nullptr;
    capacity = 0;
    count = 0;
}

void CompressedRACacheSlot::Release()
{
    valid = 0;
    type = -1;
    length = 0;
    uncomprDataSizeHint = 0;
    // This request has coordinates 0, unlike RARec::Empty; valid 0 is what keeps the slot from
    // matching.
    request = RARec{};
    payload.Release();
}

void CompressedRACache::Init(int32_t n)
{
    m_count = std::clamp(n, 0, kSlots);
    for (int32_t i = m_count; i < kSlots; ++i)
        m_slots[i].Release();
    ResetFrame();
}

void CompressedRACache::ResetFrame()
{
    for (int32_t i = 0; i < m_count; ++i)
    {
        CompressedRACacheSlot& slot = m_slots[i];
        slot.valid = 0;
        slot.type = -1;
        slot.length = 0;
        slot.payload.used = 0;
    }
}

void CompressedRACache::ReleaseAll()
{
    for (CompressedRACacheSlot& slot : m_slots)
        slot.Release();
}

uint64_t CompressedRACache::GetMemorySize() const
{
    uint64_t sum = 0;
    for (int32_t i = 0; i < m_count; ++i)
        sum += m_slots[i].payload.ByteCapacity();
    return sum;
}
} // namespace ke::kvstreaming
