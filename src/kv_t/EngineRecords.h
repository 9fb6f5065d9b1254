#pragma once

// Start values of two records of the voxel engine: the volume plotter's
// region record and the render slot table of the voxel renderer.

#include "kv_t/Geometry.h"

#include <cstdint>

// What the plotter keeps in these fields is its own business; only their
// start values are fixed here.
struct KvPlotterRegion
{
    struct IdRange
    {
        int64_t first;
        int32_t second;
        int32_t third;
    };
    struct LevelRange
    {
        int32_t first;
        int32_t second;
        uint8_t third;
    };

    uint16_t tag;
    AABB3i box;
    IdRange idRange;
    int64_t value;
    LevelRange levelRange;

    // Tag 0, an empty box, id range (-1, -1, 1), value -1, level range
    // (1, 0xFF00, 0xFF).
    void Init();
    static void ResetIdRange(IdRange& range);
    static void ResetLevelRange(LevelRange& range);
};

struct KvRenderSlot
{
    struct Field
    {
        int32_t a;
        uint16_t b;
    };

    uint32_t flags;
    Field first;
    Field second;
    float matrix[16]; // laid out as in KvTransform
};

// Three 64-bit words naming a render slot.
struct KvRenderSlotHandle
{
    uint64_t words[3];
};

struct KvRenderSlotTable
{
    struct Header
    {
        int32_t firstWord;
        int32_t secondWord;
        int32_t freeListHead;
        int32_t usedCount;
    };

    Header header{};
    int32_t slotCount = 0;
    KvRenderSlot* slots = nullptr;

    KvRenderSlotTable() { Construct(); }
    ~KvRenderSlotTable();
    KvRenderSlotTable(const KvRenderSlotTable&) = delete;
    KvRenderSlotTable& operator=(const KvRenderSlotTable&) = delete;

    // Frees any slots, then: header (-1, 0, free list -1, 0 used), 256 slots with zeroed fields and
    // identity matrices (no slots when memory is short), and slot 1 cleared
    // with flags 0xB.
    void Construct();
    // Zeroes the handle; nothing else is released.
    static void ReleaseHandle(KvRenderSlotTable& table, KvRenderSlotHandle& handle);
};

// The voxel renderer's slot table, built before the program's main code runs.
extern KvRenderSlotTable kvRenderSlotTable;
