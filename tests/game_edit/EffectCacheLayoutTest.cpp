// The split of an edit box over caches: the cache edge, segment lists with
// and without margins, refused layouts, cache numbering, positions outside
// the grid, and, over random boxes, cores and clipped boxes that tile
// exactly what they should.

#include "game_edit/EffectCacheLayout.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>

namespace
{
bool IsEmpty(const AABB3i& b) { return b.minX == INT_MAX && b.maxX == INT_MIN && b.minY == INT_MAX; }
bool Same(const AABB3i& a, const AABB3i& b)
{
    return a.minX == b.minX && a.minY == b.minY && a.minZ == b.minZ && a.maxX == b.maxX && a.maxY == b.maxY &&
           a.maxZ == b.maxZ;
}
int64_t Volume(const AABB3i& b)
{
    return int64_t(b.maxX - b.minX) * int64_t(b.maxY - b.minY) * int64_t(b.maxZ - b.minZ);
}
bool Inside(const AABB3i& a, const AABB3i& b)
{
    return a.minX >= b.minX && a.minY >= b.minY && a.minZ >= b.minZ && a.maxX <= b.maxX && a.maxY <= b.maxY &&
           a.maxZ <= b.maxZ;
}
bool Overlap(const AABB3i& a, const AABB3i& b)
{
    return a.minX < b.maxX && b.minX < a.maxX && a.minY < b.maxY && b.minY < a.maxY && a.minZ < b.maxZ &&
           b.minZ < a.maxZ;
}

int BuildX(EffectCacheLayout& layout, int32_t edge, int32_t shift, AABB3i box, EffectCacheMargin margin)
{
    return layout.Build({edge, edge, edge}, shift, box, &margin, 1);
}
} // namespace

TEST(EffectCacheLayoutTest, TheCacheEdgeGrowsAtNinetySixVoxels)
{
    struct Case
    {
        int32_t widestVoxels;
        int32_t edge;
    };
    for (const Case& c : {Case{1, 32}, Case{95, 32}, Case{96, 64}, Case{500, 64}})
    {
        EffectCacheLayout layout;
        // Voxel shift 2: the extent is measured in voxels, not DC.
        layout.Setup(2, {0, 0, 0, 8, 4 * c.widestVoxels, 8}, {0, 0, 0}, 0);
        EXPECT_EQ(layout.cacheEdge, (KvVec3i{c.edge, c.edge, c.edge})) << c.widestVoxels;
        EXPECT_EQ(layout.cacheEdgeBts.x, c.edge / 8);
    }
}

TEST(EffectCacheLayoutTest, ABoxWithinOneCacheIsOneCacheOfItsBtAlignedBox)
{
    EffectCacheLayout layout;
    layout.Setup(1, {-5, 7, 30, 20, 21, 41}, {0, 0, 0}, 0);
    ASSERT_EQ(layout.segmentCount, (KvVec3i{1, 1, 1}));
    // Voxel-aligned to 2, then BT-aligned to 16.
    EXPECT_TRUE(Same(layout.editBox, {-6, 6, 30, 20, 22, 42}));
    const EffectCacheBoxes b = layout.CacheBoxes({0, 0, 0});
    EXPECT_TRUE(Same(b.fullBox, {-16, 0, 16, 32, 32, 48}));
    EXPECT_TRUE(Same(b.coreBox, b.fullBox));
    EXPECT_TRUE(Same(b.clippedEditBox, layout.editBox));
    EXPECT_EQ(b.segmentLength, (KvVec3i{3, 2, 2}));
}

TEST(EffectCacheLayoutTest, MarginsOverlapNeighboursAndCoresTileTheCore)
{
    EffectCacheLayout layout;
    // 80 voxels along x at shift 0, caches of 4 BTs, a margin of 8 voxels
    // (1 BT): the grown box is 12 BTs, the core BTs 1 .. 11.
    ASSERT_EQ(BuildX(layout, 32, 0, {0, 0, 0, 80, 8, 8}, {8, 0, 0, 0}), 0);
    EXPECT_EQ(layout.marginBts.x, 1);
    EXPECT_EQ(layout.totalBts.x, 12);
    EXPECT_EQ(layout.coreOffsetBts.x, 1);
    EXPECT_EQ(layout.coreLengthBts.x, 10);
    ASSERT_EQ(layout.segmentCount.x, 5);
    const auto& s = layout.segments[0];
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(s[size_t(i)].start, 2 * i) << i;
        EXPECT_EQ(s[size_t(i)].length, 4) << i;
        EXPECT_EQ(s[size_t(i)].coreStart, 2 * i + 1) << i;
        EXPECT_EQ(s[size_t(i)].coreLength, 2) << i;
    }
    EXPECT_TRUE(Same(layout.CacheBoxes({0, 0, 0}).fullBox, {-8, 0, 0, 24, 8, 8}));
    EXPECT_TRUE(Same(layout.CacheBoxes({0, 0, 0}).coreBox, {0, 0, 0, 16, 8, 8}));
    EXPECT_TRUE(Same(layout.CacheBoxes({4, 0, 0}).fullBox, {56, 0, 0, 88, 8, 8}));
    EXPECT_TRUE(Same(layout.CacheBoxes({4, 0, 0}).coreBox, {64, 0, 0, 80, 8, 8}));

    // The flag adds a voxel to the margin and grows the edit box by one.
    ASSERT_EQ(BuildX(layout, 32, 1, {3, 2, 2, 9, 4, 4}, {0, 0, 0, 1}), 0);
    EXPECT_TRUE(layout.grown);
    EXPECT_TRUE(Same(layout.editBox, {0, 0, 0, 12, 6, 6}));
    EXPECT_TRUE(Same(layout.grownBox, {-16, -16, -16, 16, 16, 16}));
}

TEST(EffectCacheLayoutTest, LayoutsThatCannotBeServedAreRefused)
{
    EffectCacheLayout layout;
    // 16 caches of 4 BTs reach 64 BTs; 68 need a 17th.
    EXPECT_EQ(BuildX(layout, 32, 0, {0, 0, 0, 64 * 8, 8, 8}, {}), 0);
    EXPECT_EQ(layout.segmentCount.x, 16);
    EXPECT_EQ(BuildX(layout, 32, 0, {0, 0, 0, 68 * 8, 8, 8}, {}), -1);
    EXPECT_EQ(layout.segmentCount.x, -1);
    EXPECT_EQ(layout.CacheCount(), 0);
    EXPECT_EQ(layout.CacheCoords(0), (KvVec3i{-1, -1, -1}));
    // A margin that eats a whole cache never advances.
    EXPECT_EQ(BuildX(layout, 32, 0, {0, 0, 0, 200, 8, 8}, {16, 0, 0, 0}), -1);

    // A negative margin would put cores outside their full boxes, margins
    // past the int range would wrap, and a cache edge beyond 64 voxels
    // would outgrow the cache's tables.
    EXPECT_EQ(BuildX(layout, 32, 0, {0, 0, 0, 200, 8, 8}, {-8, 0, 0, 0}), -1);
    const EffectCacheMargin wide[2] = {{INT32_MAX, 0, 0, 1}, {INT32_MAX, 0, 0, 0}};
    AABB3i wideBox{0, 0, 0, 8, 8, 8};
    EXPECT_EQ(layout.Build({32, 32, 32}, 0, wideBox, wide, 2), -1);
    EXPECT_EQ(BuildX(layout, 128, 0, {0, 0, 0, 1000, 8, 8}, {}), -1);
    EXPECT_EQ(layout.CacheCount(), 0);

    const EffectCacheMargin five[5] = {};
    AABB3i box{0, 0, 0, 8, 8, 8};
    EXPECT_EQ(layout.Build({32, 32, 32}, 0, box, five, 5), -1);
    EXPECT_EQ(layout.segmentCount, (KvVec3i{-1, -1, -1}));

    // A file's coarsest levels may have voxels of 2^30 DC: from 2^28 on a BT
    // edge is no int, and a negative shift no voxel.
    EXPECT_EQ(BuildX(layout, 32, 27, {0, 0, 0, 1 << 30, 8, 8}, {}), 0);
    for (const int32_t shift : {28, 30, -1, 64})
    {
        EXPECT_EQ(BuildX(layout, 32, shift, {0, 0, 0, 8, 8, 8}, {}), -1) << shift;
        layout.Setup(shift, {-(1 << 30), 0, 0, 1 << 30, 8, 8}, {0, 0, 0}, 0);
        EXPECT_EQ(layout.CacheCount(), 0) << shift;
    }

    // Empty and inverted boxes lay out nothing.
    for (const AABB3i& b : {AABB3i{0, 0, 0, 8, 0, 8}, AABB3i{8, 0, 0, 0, 8, 8}})
    {
        layout.Setup(0, b, {0, 0, 0}, 0);
        EXPECT_EQ(layout.CacheCount(), 0);
        EXPECT_TRUE(IsEmpty(layout.CacheBoxes({0, 0, 0}).fullBox));
    }
}

TEST(EffectCacheLayoutTest, CachesOfTheLargestVoxelsSpanTheIntRange)
{
    // Voxels of 2^25 DC, as a coarse level of a wide terrain has them: one
    // cache of 8 BTs spans 2^31 DC, whose box still has int corners.
    EffectCacheLayout layout;
    ASSERT_EQ(BuildX(layout, 64, 25, {-(1 << 30), 0, 0, 1 << 30, 1 << 28, 1 << 28}, {}), 0);
    ASSERT_EQ(layout.segmentCount, (KvVec3i{1, 1, 1}));
    const EffectCacheBoxes boxes = layout.CacheBoxes({0, 0, 0});
    EXPECT_TRUE(Same(boxes.fullBox, {-(1 << 30), 0, 0, 1 << 30, 1 << 28, 1 << 28}));
    EXPECT_TRUE(Same(boxes.coreBox, boxes.fullBox));
    EXPECT_TRUE(Same(boxes.clippedEditBox, boxes.fullBox));
}

TEST(EffectCacheLayoutTest, CachesAreNumberedXFastestAndOutsideTheGridAreEmpty)
{
    EffectCacheLayout layout;
    layout.Setup(0, {0, 0, 0, 100, 70, 200}, {0, 0, 0}, 0);
    ASSERT_EQ(layout.segmentCount, (KvVec3i{2, 2, 4}));
    EXPECT_EQ(layout.CacheCount(), 16);
    EXPECT_EQ(layout.CacheCoords(1), (KvVec3i{1, 0, 0}));
    EXPECT_EQ(layout.CacheCoords(2 * 2), (KvVec3i{0, 0, 1}));
    EXPECT_EQ(layout.CacheCoords(15), (KvVec3i{1, 1, 3}));
    for (const KvVec3i& c : {KvVec3i{-1, 0, 0}, KvVec3i{2, 0, 0}, KvVec3i{0, 2, 0}, KvVec3i{0, 0, 4}})
    {
        const EffectCacheBoxes b = layout.CacheBoxes(c);
        EXPECT_TRUE(IsEmpty(b.fullBox) && IsEmpty(b.coreBox) && IsEmpty(b.clippedEditBox)) << c.x << c.y << c.z;
    }
}

TEST(EffectCacheLayoutTest, RandomLayoutsTileTheirBoxesExactly)
{
    std::mt19937 rng(61);
    std::uniform_int_distribution<int32_t> pos(-3000, 3000), ext(1, 700), shift(0, 3), margin(0, 3), flag(0, 1);
    int built = 0;
    for (int round = 0; round < 300; ++round)
    {
        const int32_t s = shift(rng);
        const int32_t x = pos(rng), y = pos(rng), z = pos(rng);
        const AABB3i box{x, y, z, x + ext(rng), y + ext(rng), z + ext(rng)};
        EffectCacheLayout layout;
        layout.Setup(s, box, {margin(rng), margin(rng), margin(rng)}, uint8_t(flag(rng)));
        if (layout.CacheCount() <= 0)
            continue;
        ++built;
        const int32_t bt = 8 << s;
        const auto down = [bt](int32_t v) { return int32_t(int64_t(v) & ~int64_t(bt - 1)); };
        const auto up = [bt, down](int32_t v) { return down(v + bt - 1); };
        const AABB3i& e = layout.editBox;
        const AABB3i core{down(e.minX), down(e.minY), down(e.minZ), up(e.maxX), up(e.maxY), up(e.maxZ)};
        ASSERT_TRUE(Inside(box, e));
        int64_t coreVolume = 0, clippedVolume = 0;
        std::vector<AABB3i> cores;
        for (int32_t n = 0; n < layout.CacheCount(); ++n)
        {
            const EffectCacheBoxes b = layout.CacheBoxes(layout.CacheCoords(n));
            ASSERT_TRUE(Inside(b.coreBox, b.fullBox)) << round;
            ASSERT_TRUE(Inside(b.coreBox, core)) << round;
            ASSERT_LE(b.fullBox.maxX - b.fullBox.minX, layout.cacheEdge.x << s);
            for (const AABB3i& other : cores)
                ASSERT_FALSE(Overlap(other, b.coreBox)) << round;
            cores.push_back(b.coreBox);
            coreVolume += Volume(b.coreBox);
            clippedVolume += Volume(b.clippedEditBox);
        }
        EXPECT_EQ(coreVolume, Volume(core)) << round;
        EXPECT_EQ(clippedVolume, Volume(e)) << round;
    }
    EXPECT_GT(built, 250);
}
