#include "kvPhys/VSegmAccessor.h"

#include "Database/BtHandle.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
using namespace ke::database;

// A layer with a fine LOD of 8-DC BTs (segment level 0) and its coarse LOD
// of 16-DC BTs; a segment of 2 x 1 x 1 cells of 16 DC at the origin. Cell 0
// holds one voxel in brick (0, 0, 0); cell 1 is empty.
class VSegmAccessor : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        manager = GetParam() ? LayerManager::CreateTemporary(~uint64_t(0), dir.Path().string())
                             : LayerManager::CreateInMemory(13);
        ASSERT_TRUE(manager);
        layer = manager->GetLayer(int32_t(manager->CreateLayer()));
        layer->AddLod(3, 0);
        layer->AddNextLod();
        layer->GetBtForWrite(0, {0, 0, 0}).GetBtForWrite()[5] = 0x81;
        layer->GetBtForWrite(1, {0, 0, 0}).GetBtForWrite()[0] = 0x01;
        segment.source = 0x00000000u;
        segment.shape = 1u << 17; // LOD 0, level 0, 2 x 1 x 1 cells
        segment.xy = 0;
        segment.z = 0;
        segment.cellMask = 0x3;
        cache.Reset(131072);
    }

    ke::test::TempDir dir;
    std::unique_ptr<LayerManager> manager;
    ILayer* layer = nullptr;
    _KvVSegm segment{};
    KvCDTerrainBtCache cache;
};

const int32_t kCell0[3] = {0, 0, 0};
const int32_t kCell1[3] = {1, 0, 0};

TEST_P(VSegmAccessor, FetchesBricksAndLearnsEmptyCells)
{
    _KvVSegmAccessor accessor(segment, *layer, &cache);
    EXPECT_EQ(accessor.cellSize, 16);
    EXPECT_EQ(accessor.cellReach, 14);
    EXPECT_EQ(accessor.cells[0], 2);
    EXPECT_EQ(accessor.cells[1], 1);

    _KvVSegmCursor cursor(accessor);
    const int32_t full[3] = {0, 0, 0}, empty[3] = {1, 0, 0};
    ASSERT_EQ(accessor.FetchBrick(cursor, kCell0, full), 2);
    EXPECT_EQ(cursor.brick[5], 0x81);
    EXPECT_EQ(accessor.FetchBrick(cursor, kCell0, empty), 1);
    EXPECT_EQ(segment.cellMask, 0x3u);

    // A second query in the same step finds both bricks in the cache.
    const uint64_t hits = cache.hits;
    _KvVSegmCursor again(accessor);
    ASSERT_EQ(accessor.FetchBrick(again, kCell0, full), 2);
    EXPECT_EQ(again.brick[5], 0x81);
    EXPECT_EQ(accessor.FetchBrick(again, kCell0, empty), 1);
    EXPECT_EQ(cache.hits, hits + 2);

    // The empty cell: 0 and its bit cleared, then its group's seven other
    // bricks are cache hits giving 1.
    _KvVSegmCursor other(accessor);
    const int32_t first[3] = {2, 0, 0};
    EXPECT_EQ(accessor.FetchBrick(other, kCell1, first), 0);
    EXPECT_EQ(segment.cellMask, 0x1u);
    const uint64_t before = cache.hits;
    const int seeks = accessor.seeks;
    for (int i = 1; i < 8; ++i)
    {
        const int32_t b[3] = {2 + (i & 1), i >> 1 & 1, i >> 2 & 1};
        EXPECT_EQ(accessor.FetchBrick(other, kCell1, b), 1) << i;
    }
    EXPECT_EQ(cache.hits, before + 7);
    EXPECT_EQ(accessor.seeks, seeks);
}

TEST_P(VSegmAccessor, WithoutACacheEveryFetchReadsTheDatabase)
{
    _KvVSegmAccessor accessor(segment, *layer, nullptr);
    const int32_t full[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i)
    {
        _KvVSegmCursor cursor(accessor);
        ASSERT_EQ(accessor.FetchBrick(cursor, kCell0, full), 2);
        EXPECT_EQ(cursor.brick[5], 0x81);
    }
    EXPECT_EQ(accessor.fetches, 2 + 3);
    EXPECT_EQ(accessor.seeks, 3 * 3);
}

INSTANTIATE_TEST_SUITE_P(Storage, VSegmAccessor, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Temporary" : "InMemory"; });
} // namespace
