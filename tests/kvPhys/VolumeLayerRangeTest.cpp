// A changed region reaches the physics voxel caches: the brick cache forgets
// the bricks of the selected collections inside the box, and segment volumes
// on those collections reopen the cells there that their walk closed.

#include "kvPhys/VolumeLayerRange.h"

#include "kvPhys/CDTerrainBtCache.h"
#include "kvPhys/CDVolume.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysPool.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace
{
uint8_t Probe(KvCDTerrainBtCache& cache, const KvCDBtKey& key)
{
    uint8_t bytes[KvCDTerrainBtCache::kBrickBytes];
    return cache.Lookup(bytes, key);
}

TEST(VolumeLayerRange, TheBrickCacheForgetsTheBoxOfTheSelectedCollections)
{
    KvCDTerrainBtCache cache;
    cache.Reset(1 << 20);
    const uint8_t brick[KvCDTerrainBtCache::kBrickBytes] = {1};
    // Bricks of 16 DC (level 4): collection 1 at x 0 and 5, collection 2 at 0.
    const KvCDBtKey inside{0, 0, 0, 1u | 7u << 16, 0, 4}, outside{5, 0, 0, 1u | 7u << 16, 0, 4},
        other{0, 0, 0, 2u, 0, 4}, negative{-1, -1, -1, 1u, 0, 4};
    cache.Store(brick, inside);
    cache.StoreEmpty(outside);
    cache.Store(brick, other);
    cache.Store(brick, negative);
    const KvPhysVoxelCaches caches{nullptr, &cache};
    EXPECT_EQ(KvVolumeLayerRangeAABB(caches, {-3, -2, -2, 16, 9, 9}, 1u << 1, 2), -1) << "only kind 3";
    EXPECT_EQ(Probe(cache, inside), KvCDTerrainBtCache::kBrick);
    EXPECT_EQ(KvVolumeLayerRangeAABB(caches, {-3, -2, -2, 16, 9, 9}, 1u << 1, 3), 2);
    EXPECT_NE(Probe(cache, inside), KvCDTerrainBtCache::kBrick);
    EXPECT_NE(Probe(cache, negative), KvCDTerrainBtCache::kBrick);
    EXPECT_EQ(Probe(cache, outside), KvCDTerrainBtCache::kEmpty);
    EXPECT_EQ(Probe(cache, other), KvCDTerrainBtCache::kBrick) << "collection 2 not selected";
    // A box that only touches a brick's edge leaves it; the whole space takes it.
    EXPECT_EQ(KvVolumeLayerRangeAABB(caches, {96, 0, 0, 200, 16, 16}, 1u << 1, 3), 0);
    EXPECT_EQ(KvVolumeLayerRangeAABB(caches, {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX},
                                     ~uint64_t(0), 3),
              2);
}

TEST(VolumeLayerRange, SegmentsOnTheCollectionReopenTheirCellsInTheBox)
{
    QvObjWorld& world = QvObjWorld::Get();
    // 4 x 2 x 1 cells of 32 DC (level 1) from cell (-2, 0, 0) in collection 0,
    // every cell closed; the same on collection 3.
    const auto add = [&world](uint32_t collection) {
        auto* segment = kvphys::PoolTake<_KvVSegm>();
        *segment = {collection | 4u << 16, 1u << 12 | 3u << 17 | 1u << 19, int32_t(uint32_t(-2) & 0x1ffffu), 0, 0};
        const int32_t slot = world.AllocLegacyCDVolume();
        world.cdVolumes.Get(slot)->SetComplexVolume(CDV_COMPLEX_VSEGM, segment);
        return std::pair{slot, segment};
    };
    const auto [slot0, segment0] = add(0);
    const auto [slot3, segment3] = add(3);
    // x -40..-20 meets cells -2 and -1, y 0..40 both rows.
    const KvPhysVoxelCaches caches{&world, nullptr};
    EXPECT_EQ(KvVolumeLayerRangeAABB(caches, {-40, 0, 0, -20, 40, 8}, 1u, 3), 4);
    EXPECT_EQ(segment0->cellMask, 0x33u);
    EXPECT_EQ(segment3->cellMask, 0u);
    // Open cells stay open and are not counted again.
    EXPECT_EQ(KvVolumeLayerRangeAABB(caches, {-64, 0, 0, 0, 32, 32}, 1u | 1u << 3, 3), 2);
    EXPECT_EQ(segment0->cellMask, 0x33u);
    EXPECT_EQ(segment3->cellMask, 0x3u);
    world.ReleaseCDVolume(slot0);
    world.ReleaseCDVolume(slot3);
    QvObjWorld::TearDown();
}
} // namespace
