#pragma once

// EffectCacheLayout: how an edit box is split over edit caches. Along each
// axis the box is covered by up to 16 segments of whole BTs (8 voxels); the
// caches are the cells of the product of the three segment lists. Each
// cache has a full box (what it loads) and a core box (what it may change):
// neighbouring full boxes overlap by twice the margin, while the cores tile
// the BT-aligned edit box without overlap. With margin 0 and no flag each
// core is its full box.
//
// A layout whose box needs more than 16 segments on an axis, has no extent
// on an axis, gets more than 4 margin entries, a negative margin sum on an
// axis, a cache edge outside 8 .. 64 voxels or a voxel shift outside
// 0 .. kMaxVoxelShift is refused: Build returns -1 and the axis count is -1
// (too long, too many entries, bad margin, edge or shift) or 0 (no extent);
// callers must not use it. Cache positions outside the grid give
// empty boxes. Plain value: one thread at a time.

#include "kv_t/Geometry.h"
#include "kv_t/Vec3.h"

#include <array>
#include <cstdint>

// A margin around the edit box, in voxels per axis; a non-zero flag adds one
// voxel on every axis and grows the edit box itself by one voxel.
struct EffectCacheMargin
{
    int32_t x = 0, y = 0, z = 0;
    uint8_t flag = 0;
};

struct EffectCacheSegment
{
    uint16_t start = 0; // BTs from the grid origin
    uint16_t coreStart = 0;
    uint8_t length = 0; // BTs
    uint8_t coreLength = 0;
};

// The boxes of one cache (DC), with its segments' values per axis.
struct EffectCacheBoxes
{
    AABB3i clippedEditBox; // the core box within the aligned edit box
    KvVec3i segmentStart, segmentLength;
    AABB3i fullBox;
    KvVec3i coreStart, coreLength;
    AABB3i coreBox;
};

struct EffectCacheLayout
{
    static constexpr int kMaxSegments = 16;
    static constexpr int kMaxMargins = 4;
    // The largest voxel shift whose BT edge (8 << shift) is an int.
    static constexpr int32_t kMaxVoxelShift = 27;

    int32_t voxelShift = 0;
    int32_t voxelEdge = 1;
    int32_t btShift = 3;
    int32_t btEdge = 8;
    KvVec3i cacheEdge{};    // voxels: 32 or 64
    KvVec3i cacheEdgeBts{}; // cacheEdge >> 3
    // The edit box aligned outward to voxels (grown by one voxel when a
    // margin entry's flag asks for it).
    AABB3i editBox{};
    bool grown = false;
    // The edit box extended by the margins and aligned outward to BTs; its
    // minimum is the grid origin.
    AABB3i grownBox{};
    KvVec3i totalBts{}, coreOffsetBts{}, coreLengthBts{}, marginBts{};
    std::array<std::array<EffectCacheSegment, kMaxSegments>, 3> segments{};
    KvVec3i segmentCount{};

    // Caches of 32 voxels when the box's widest extent is below 96 voxels,
    // else 64; the layout is reset and built with one margin entry.
    EffectCacheLayout& Setup(int32_t shift, const AABB3i& box, const KvVec3i& margin, uint8_t flag);
    // 0, or -1 as the header says; box becomes the aligned edit box.
    int Build(const KvVec3i& edgeVoxels, int32_t shift, AABB3i& box, const EffectCacheMargin* margins, int count);
    // 0 for a refused layout.
    int32_t CacheCount() const
    {
        return segmentCount.x < 1 || segmentCount.y < 1 || segmentCount.z < 1
                   ? 0
                   : segmentCount.x * segmentCount.y * segmentCount.z;
    }
    // Cache n of 0 .. CacheCount() - 1, x fastest; (-1, -1, -1) for a
    // refused layout.
    KvVec3i CacheCoords(int32_t n) const;
    EffectCacheBoxes CacheBoxes(const KvVec3i& cache) const;
};
