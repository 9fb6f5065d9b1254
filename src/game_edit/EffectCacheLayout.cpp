/*
 * Cuts an edit box into a grid of overlapping caches whose cores meet without gap or overlap.
 * Setup picks a cache edge and calls Build, which aligns the box, grows it by the margins and
 * divides each axis into segments on its own. CacheCoords turns a running number into a grid
 * position, and CacheBoxes turns that position into DC boxes. A refused layout is marked by a
 * segment count below 1, which both lookups answer with an outside position or empty boxes.
 */
#include "game_edit/EffectCacheLayout.h"

#include <algorithm>
#include <climits>

namespace
{
AABB3i EmptyBox()
{
    AABB3i box;
    box.InitEmpty(true);
    return box;
}

// The step must be a power of two. The mask rounds towards minus infinity for negative values as
// well: -5 with step 8 gives -8, where a division would give 0.
int64_t AlignDown(int64_t v, int64_t step) { return v & ~(step - 1); }
int64_t AlignUp(int64_t v, int64_t step) { return AlignDown(v + step - 1, step); }
bool FitsInt32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

int32_t& Min(AABB3i& b, int axis) { return axis == 0 ? b.minX : axis == 1 ? b.minY : b.minZ; }
int32_t& Max(AABB3i& b, int axis) { return axis == 0 ? b.maxX : axis == 1 ? b.maxY : b.maxZ; }
} // namespace

// Build's result is not passed on; a caller recognises a refused box by the segment counts.
EffectCacheLayout& EffectCacheLayout::Setup(int32_t shift, const AABB3i& box, const KvVec3i& margin, uint8_t flag)
{
    const int64_t widest = std::max({int64_t(box.maxX) - box.minX, int64_t(box.maxY) - box.minY,
                                     int64_t(box.maxZ) - box.minZ});
    // Build refuses the shifts that have no edge; they must not shift here.
    const bool shiftFits = shift >= 0 && shift <= kMaxVoxelShift;
    // Below 96 voxels on the longest axis the caches are 32 voxels wide, from there on 64: a box
    // of 1600 DC at shift 4 has 100 voxels and gets 64.
    const int32_t edge = shiftFits && (widest >> shift) < 96 ? 32 : 64;
    *this = EffectCacheLayout{};
    editBox = grownBox = EmptyBox();
    // Build rewrites the box it is given, so it works on a copy.
    AABB3i aligned = box;
    const EffectCacheMargin entry{margin.x, margin.y, margin.z, flag};
    Build({edge, edge, edge}, shift, aligned, &entry, 1);
    return *this;
}

int EffectCacheLayout::Build(const KvVec3i& edgeVoxels, int32_t shift, AABB3i& box, const EffectCacheMargin* margins,
                             int count)
{
    // A BT edge (8 voxels) past the int range has no box of int corners:
    // the voxels of a file's coarsest levels can be that large.
    if (shift < 0 || shift > kMaxVoxelShift)
    {
        segmentCount = {-1, -1, -1};
        return -1;
    }
    voxelShift = shift;
    voxelEdge = 1 << shift;
    btShift = shift + 3;
    btEdge = 8 * voxelEdge;
    cacheEdge = edgeVoxels;
    cacheEdgeBts = {edgeVoxels.x >> 3, edgeVoxels.y >> 3, edgeVoxels.z >> 3};
    // A cache holds at most 64 voxels per axis and at least one BT.
    const auto edgeFits = [](int32_t e) { return e >= 8 && e <= 64; };
    if (count > kMaxMargins || !edgeFits(edgeVoxels.x) || !edgeFits(edgeVoxels.y) || !edgeFits(edgeVoxels.z))
    {
        segmentCount = {-1, -1, -1};
        return -1;
    }
    std::array<int64_t, 3> margin{0, 0, 0};
    grown = false;
    for (int i = 0; i < count; ++i)
    {
        // A flagged entry counts one voxel more than it states, so a margin of 2 becomes 3. Any
        // flag also widens the edit box itself by one voxel per side below.
        const int64_t extra = margins[i].flag != 0 ? 1 : 0;
        margin[0] += margins[i].x + extra;
        margin[1] += margins[i].y + extra;
        margin[2] += margins[i].z + extra;
        grown = grown || margins[i].flag != 0;
    }
    // A negative margin would leave cores outside their full boxes.
    if (std::min({margin[0], margin[1], margin[2]}) < 0)
    {
        segmentCount = {-1, -1, -1};
        return -1;
    }
    const int64_t v = voxelEdge, bt = btEdge;
    for (int axis = 0; axis < 3; ++axis)
    {
        int64_t lo = AlignDown(Min(box, axis), v);
        int64_t hi = AlignUp(Max(box, axis), v);
        if (grown)
        {
            lo -= v;
            hi += v;
        }
        const int64_t grownLo = AlignDown(lo - margin[size_t(axis)] * v, bt);
        const int64_t grownHi = AlignUp(hi + margin[size_t(axis)] * v, bt);
        const int64_t coreLo = AlignDown(lo, bt);
        const int64_t coreHi = AlignUp(hi, bt);
        // Tested before the narrowing casts. The core corners need no test of their own, as they
        // lie within the grown ones. On refusal, axes handled earlier are already rewritten in
        // box.
        if (!FitsInt32(grownLo) || !FitsInt32(grownHi))
        {
            segmentCount = {-1, -1, -1};
            return -1;
        }
        Min(box, axis) = int32_t(lo);
        Max(box, axis) = int32_t(hi);
        Min(grownBox, axis) = int32_t(grownLo);
        Max(grownBox, axis) = int32_t(grownHi);
        // The margin rounded up to whole BTs: 2 voxels take one BT of 8.
        const int32_t m = int32_t((margin[size_t(axis)] * v + bt - 1) / bt);
        const int32_t total = int32_t((grownHi - grownLo) / bt);
        const int32_t c0 = int32_t((coreLo - grownLo) / bt);
        const int32_t c1 = int32_t((coreHi - grownLo) / bt);
        marginBts[axis] = m;
        totalBts[axis] = total;
        coreOffsetBts[axis] = c0;
        coreLengthBts[axis] = c1 - c0;
        // A box without extent on an axis has nothing to lay out.
        if (hi <= lo)
        {
            segmentCount[axis] = 0;
            continue;
        }
        const int32_t e = cacheEdgeBts[axis];
        int32_t axisCount = -1;
        int32_t start = 0, length = 0;
        for (int i = 0; i < kMaxSegments && axisCount < 0; ++i)
        {
            // Neighbours share 2m BTs, so one core ends where the next begins. Box 0..100 at shift
            // 0 with margin 2 and edge 64 has m = 1 and 14 BTs in total: segments 0..8 and 6..14,
            // cores 1..7 and 7..14. If the edge is no larger than 2m, start never advances, the
            // loop runs out and the axis keeps -1.
            start = i == 0 ? 0 : start + length - 2 * m;
            const int32_t coreStart = i == 0 ? c0 : start + m;
            length = std::min(e, total - start);
            const bool last = start + length == total;
            // The last core runs to the end of the core range instead of stopping m before the
            // segment's end, as no neighbour follows to take the rest.
            const int32_t coreLength = last ? c1 - coreStart : start + length - m - coreStart;
            segments[size_t(axis)][size_t(i)] = {uint16_t(start), uint16_t(coreStart), uint8_t(length),
                                                 uint8_t(coreLength)};
            if (last)
                axisCount = i + 1;
        }
        segmentCount[axis] = axisCount;
    }
    editBox = box;
    return std::min({segmentCount.x, segmentCount.y, segmentCount.z}) >= 1 ? 0 : -1;
}

// x runs fastest, then y, then z: in a grid 3 wide and 2 high, n = 7 is {1, 0, 1}. An n past the
// last cache gets a z outside the grid, for which CacheBoxes returns empty boxes.
KvVec3i EffectCacheLayout::CacheCoords(int32_t n) const
{
    const int32_t nx = segmentCount.x, ny = segmentCount.y;
    // A refused layout has no caches: the position lies outside its grid.
    if (CacheCount() <= 0)
        return {-1, -1, -1};
    return {n % nx, (n / nx) % ny, n / (nx * ny)};
}

EffectCacheBoxes EffectCacheLayout::CacheBoxes(const KvVec3i& cache) const
{
    EffectCacheBoxes out{EmptyBox(), {}, {}, EmptyBox(), {}, {}, EmptyBox()};
    for (int axis = 0; axis < 3; ++axis)
        if (cache[axis] < 0 || cache[axis] >= segmentCount[axis])
            return out;
    for (int axis = 0; axis < 3; ++axis)
    {
        const EffectCacheSegment& s = segments[size_t(axis)][size_t(cache[axis])];
        out.segmentStart[axis] = s.start;
        out.segmentLength[axis] = s.length;
        out.coreStart[axis] = s.coreStart;
        out.coreLength[axis] = s.coreLength;
        // A copy, because Min needs a mutable box and this method is const.
        AABB3i origin = grownBox;
        // In 64 bits: a cache of the largest voxels spans 2^31 DC, though its
        // corners, inside the grown box, are ints.
        const int64_t o = Min(origin, axis), bt = btEdge;
        Min(out.fullBox, axis) = int32_t(o + bt * s.start);
        Max(out.fullBox, axis) = int32_t(o + bt * (s.start + s.length));
        Min(out.coreBox, axis) = int32_t(o + bt * s.coreStart);
        Max(out.coreBox, axis) = int32_t(o + bt * (s.coreStart + s.coreLength));
    }
    // Since cores do not overlap, each part of the edit box falls to one cache. In the example of
    // Build, the cores 0..48 and 48..104 are clipped to 0..48 and 48..100.
    AABB3i clip{std::max(out.coreBox.minX, editBox.minX), std::max(out.coreBox.minY, editBox.minY),
                std::max(out.coreBox.minZ, editBox.minZ), std::min(out.coreBox.maxX, editBox.maxX),
                std::min(out.coreBox.maxY, editBox.maxY), std::min(out.coreBox.maxZ, editBox.maxZ)};
    if (clip.maxX >= clip.minX && clip.maxY >= clip.minY && clip.maxZ >= clip.minZ)
        out.clippedEditBox = clip;
    return out;
}
