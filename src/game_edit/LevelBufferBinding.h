#pragma once

// The level buffer set of an instant-edit cache: a KvLevelBufferSet bound
// to the record it reads from, two ids naming what in that record, four
// data pointers, the record's flags word for the two ids, a box of interest
// and per-level lookup state. The cache owns the set; one thread uses it.

#include "kvPhys/VolumeLodGrid.h"
#include "kv_t/Geometry.h"

#include <cstdint>

struct KvEditLevelBufferSet
{
    struct LevelState
    {
        uint64_t lookups, hits, misses, moves, resets;
    };

    const void* source = nullptr;
    int32_t ids[2] = {};
    const void* data[4] = {};
    uint64_t flags = 0;
    AABB3i box{};
    LevelState state[KvLevelBufferSet::kLevels] = {};
    KvLevelBufferSet set;
};

// Records the source, ids, pointers and flags, makes the box unbounded
// (INT_MIN to INT_MAX), zeroes the per-level state and sets up the levels
// first..last (clamped to 0..14); Setup's result: 0, or -1 when the
// windows cannot be allocated (the set then empty).
int BindLevelBufferSet(KvEditLevelBufferSet& set, const void* source, int32_t firstId, int32_t secondId,
                       const void* const data[4], uint64_t flags, int32_t firstLevel, int32_t lastLevel);
