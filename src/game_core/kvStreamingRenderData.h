#pragma once

// The render data records of the voxel stream and two engine stores:
// - RARec (24 bytes): an RAtom position and its time range, the record of
//   render lists and FRAME_COMPLETED; RARecArray is the client's growable
//   received render list.
// - CompressedRACache: the payloads of RAtom states sent in the current
//   frame, so that a state wanted by several clients is serialised and
//   compressed once. It lives for one frame.
// Main thread only.

#include "game_core/NonShrinkingBuffer.h"

#include <cstdint>

namespace ke::kvstreaming
{
// The highest server entity or source index a client maps: entities travel
// in 16 bits, where 0xFFFF names none, and a peer's larger index would size
// the maps. The renderer's maps refuse 0xFFFF as well: a source made for it
// would never be mapped, so each announcement of it would leave one more.
constexpr uint32_t kMaxServerIndex = 65534;

// An RAtom's place as the voxel files and messages hold it: node
// coordinates in units of the node's edge, level SDP - 13, server entity.
struct RAtomPos
{
    int32_t x = 0, y = 0, z = 0;
    int8_t level = 0;
    uint8_t reserved = 0;
    uint16_t entityId = 0xFFFF; // none
};
static_assert(sizeof(RAtomPos) == 16);

struct RARec
{
    RAtomPos pos;
    int32_t timeFrom = 0;
    int32_t timeTo = 0;

    // x, y, z -1, level 255, no entity, times 0.
    static RARec Empty();
};
static_assert(sizeof(RARec) == 24);

class RARecArray
{
public:
    RARecArray() = default;
    ~RARecArray() { Release(); }
    RARecArray(const RARecArray&) = delete;
    RARecArray& operator=(const RARecArray&) = delete;

    // Grows the array: by one rounding step from max(capacity, 2) + 1 when
    // minCount <= 0, else to the rounding of minCount unless the capacity
    // already holds it. New elements are the empty record, or all zero
    // with zeroNew; the old ones are copied and the old array zeroed and
    // freed. Null, keeping the old array, when allocation fails.
    RARec* Grow(bool zeroNew, int64_t minCount);
    void Release();

    RARec* elements = nullptr;
    uint32_t capacity = 0;
    uint32_t count = 0;
};

struct CompressedRACacheSlot
{
    uint8_t valid = 0;
    int16_t type = -1;
    uint32_t length = 0;
    uint32_t uncomprDataSizeHint = 0;
    // A new slot's request names no RAtom.
    RARec request = RARec::Empty();
    StreamBuffer payload;

    // Empties the slot and frees its buffer.
    void Release();
};

class CompressedRACache
{
public:
    static constexpr int32_t kSlots = 200;

    // n slots (at most 200) in use, emptied; the buffers of the others freed.
    void Init(int32_t n);
    // Every used slot emptied, its buffer kept for the next frame.
    void ResetFrame();
    // Every slot emptied and its buffer freed.
    void ReleaseAll();
    // The byte capacity of the used slots' buffers.
    uint64_t GetMemorySize() const;

    int32_t SlotCount() const { return m_count; }
    CompressedRACacheSlot& Slot(int32_t i) { return m_slots[i]; }

private:
    int32_t m_count = kSlots;
    CompressedRACacheSlot m_slots[kSlots];
};
} // namespace ke::kvstreaming
