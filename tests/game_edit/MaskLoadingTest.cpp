// Mask loading over an in-memory database: both masks against brute force
// over random voxels, cells skipped by the sphere and the clip box, the
// coarse check, full BTs inside full neighbours, one mask without the other,
// and the sphere test itself.

#include "game_edit/MaskLoading.h"

#include "Support/LoggerFixture.h"
#include "kvRendScene/kvRendVolumeSettings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

namespace
{
using ke::database::CellPos;
using ke::database::LayerManager;
using ke::database::VLod;
using Cache = EffectCache<64>;
using Pen = _KvVPlotterHead::Pen;

// Voxel shift 0 at LOD 0; one cache over the box (0, 0, 0) .. (64, 64, 64).
struct MaskFixture
{
    std::unique_ptr<LayerManager> manager = LayerManager::CreateInMemory(13);
    _KvRendVolumeSettings settings;
    _KvVPlotterHead head{0};
    std::unique_ptr<Cache> cache = std::make_unique<Cache>();
    EffectCacheBoxes boxes;

    explicit MaskFixture(int lods = 6)
    {
        head.SetLevels(0, 1, 0, -1);
        head.Init(0, &settings, manager.get(), "t");
        EXPECT_EQ(head.PrepareLayers(0), 0);
        head.lodRecordCount = lods;
        EffectCacheLayout layout;
        AABB3i box{0, 0, 0, 64, 64, 64};
        layout.Build({64, 64, 64}, 0, box, nullptr, 0);
        boxes = layout.CacheBoxes({0, 0, 0});
    }
    VLod& Volume(int lod) { return *head.levelCaches[size_t(lod)].Lod(Pen::kVolumeSlot); }
    bool Set(int32_t x, int32_t y, int32_t z) { return Volume(0).IsVoxelSet({x, y, z}); }
    // The coarser levels from LOD 0; LOD 1 emptied again, so that window A
    // reads LOD 0 alone.
    void BuildLods()
    {
        head.GenLODsInBox(head.slotLayer[0], 0, 4, true, nullptr, false, 0);
        Volume(1).Clear();
    }
    void Load(bool volume, bool visibility, const MaskLoadParams& params)
    {
        ASSERT_EQ(cache->Init(&head, 0, boxes), 0);
        LoadMask(*cache, volume, visibility, params);
    }
    bool Bit(const Cache::MaskTable& table, int x, int y, int z)
    {
        const int i = Cache::MaskCell(x, y, z);
        const uint8_t* brick = cache->Brick(table.brick[size_t(i)]);
        if (!brick)
            return false;
        const uint32_t n = ke::database::MortonSlotTable[x & 7] + ke::database::MortonSlotTable[64 + (y & 7)] +
                           ke::database::MortonSlotTable[128 + (z & 7)];
        return (brick[n >> 3] >> (n & 7)) & 1;
    }
    uint8_t State(const Cache::MaskTable& table, int cell) { return table.flags[size_t(cell)] & Cache::kStateMask; }
};

class MaskLoadingTest : public ke::test::LoggerFixture
{
};

TEST_F(MaskLoadingTest, BothMasksMatchBruteForceOverRandomVoxels)
{
    MaskFixture f;
    std::mt19937 rng(104);
    std::uniform_int_distribution<int32_t> coord(-8, 71);
    std::bernoulli_distribution dense(0.7);
    // Solid slabs with holes, and some voxels just outside the box, whose
    // faces decide the surface along its border.
    for (int32_t z = -8; z < 72; ++z)
        for (int32_t y = -8; y < 20; ++y)
            for (int32_t x = -8; x < 72; ++x)
                if (dense(rng))
                    f.Volume(0).SetVoxel({x, y, z});
    for (int i = 0; i < 4000; ++i)
        f.Volume(0).SetVoxel({coord(rng), coord(rng), coord(rng)});
    f.BuildLods();
    f.Load(true, true, {1, std::nullopt, std::nullopt});
    int surface = 0;
    for (int z = 0; z < 64; ++z)
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
            {
                const bool set = f.Set(x, y, z);
                ASSERT_EQ(f.Bit(f.cache->volume, x, y, z), set) << x << " " << y << " " << z;
                const bool open = !f.Set(x - 1, y, z) || !f.Set(x + 1, y, z) || !f.Set(x, y - 1, z) ||
                                  !f.Set(x, y + 1, z) || !f.Set(x, y, z - 1) || !f.Set(x, y, z + 1);
                ASSERT_EQ(f.Bit(f.cache->visibility, x, y, z), set && open) << x << " " << y << " " << z;
                surface += set && open;
            }
    EXPECT_GT(surface, 1000);
    for (int i = 0; i < 512; ++i)
    {
        EXPECT_NE(f.State(f.cache->volume, i), Cache::kNotLoaded) << i;
        EXPECT_EQ(f.cache->volume.flags[size_t(i)] & (Cache::kPendingFirst | Cache::kPendingSecond), 0);
    }
}

TEST_F(MaskLoadingTest, CellsOutsideTheSphereOrClipBoxStayNotLoaded)
{
    MaskFixture f;
    for (int32_t x = 0; x < 64; ++x)
        f.Volume(0).SetVoxel({x, 3, 3});
    f.BuildLods();
    // A sphere around (4, 4, 4) of radius 6 reaches the cells next to the
    // first one, not those two cells away.
    f.Load(true, true, {0, std::nullopt, EditSphere{4, 4, 4, 6}});
    EXPECT_EQ(f.State(f.cache->volume, 0), Cache::kMixed);
    EXPECT_EQ(f.State(f.cache->volume, 1), Cache::kMixed);
    EXPECT_EQ(f.State(f.cache->volume, 8), Cache::kEmpty);
    EXPECT_EQ(f.State(f.cache->visibility, 64), Cache::kEmpty);
    for (int cell : {2, 7, 16, 128, 1 + 8 + 64})
    {
        EXPECT_EQ(f.State(f.cache->volume, cell), Cache::kNotLoaded) << cell;
        EXPECT_EQ(f.State(f.cache->visibility, cell), Cache::kNotLoaded) << cell;
    }
    // A clip box that touches the cells x 16 .. 24 only at its face skips
    // the cells below.
    f.Load(true, false, {0, AABB3i{16, 0, 0, 30, 8, 8}, std::nullopt});
    EXPECT_EQ(f.State(f.cache->volume, 1), Cache::kNotLoaded);
    EXPECT_EQ(f.State(f.cache->volume, 2), Cache::kMixed);
    EXPECT_EQ(f.State(f.cache->volume, 3), Cache::kMixed);
    EXPECT_EQ(f.State(f.cache->volume, 4), Cache::kNotLoaded);
}

TEST_F(MaskLoadingTest, TheCoarseCheckMarksCellsEmptyWithoutTheFineLevel)
{
    MaskFixture f;
    f.Volume(0).SetVoxel({1, 1, 1});
    f.Volume(0).SetVoxel({9, 1, 1});
    f.BuildLods();
    // LOD 3's voxel over the first fine BT cleared: that cell reads empty.
    f.Volume(3).Clear();
    f.Volume(3).SetVoxel({8, 0, 0});
    f.Load(true, true, {1, std::nullopt, std::nullopt});
    EXPECT_EQ(f.State(f.cache->volume, 0), Cache::kEmpty);
    EXPECT_EQ(f.State(f.cache->visibility, 0), Cache::kEmpty);
    EXPECT_EQ(f.State(f.cache->volume, 1), Cache::kMixed);
    EXPECT_TRUE(f.Bit(f.cache->visibility, 9, 1, 1));
    // Every empty cell shares the zero brick.
    EXPECT_EQ(f.cache->volume.brick[0], f.cache->volume.brick[100]);
    EXPECT_EQ(f.cache->volume.brick[0], f.cache->visibility.brick[0]);

    // Without the coarse check, or without a pen three levels coarser, the
    // fine BT is read.
    f.Load(true, false, {0, std::nullopt, std::nullopt});
    EXPECT_EQ(f.State(f.cache->volume, 0), Cache::kMixed);
    f.head.lodRecordCount = 3;
    f.Load(true, false, {1, std::nullopt, std::nullopt});
    EXPECT_EQ(f.State(f.cache->volume, 0), Cache::kMixed);
}

TEST_F(MaskLoadingTest, TheCoarseCheckReachesAFilesLargestVoxels)
{
    // A file's levels may have voxels of up to 2^30 DC: three levels above
    // voxels of 2^27 a coarse BT spans 2^33, past every int position.
    const std::unique_ptr<LayerManager> manager = LayerManager::CreateInMemory(13);
    ke::database::ILayer* volume = manager->GetLayer(int32_t(manager->CreateLayer()));
    volume->name = "volume";
    for (int32_t shift = 27; shift <= 30; ++shift)
        volume->AddLod(3, shift);
    const int32_t v = 1 << 27;
    volume->GetLod(0)->SetVoxel({v, 0, 0});
    volume->GetLod(3)->SetVoxel({0, 0, 0});
    _KvVPlotterHead head{0};
    head.Init(0, nullptr, manager.get(), "");
    head.slotLayer[0] = 0;
    head.lodRecordCount = 4;
    head.BindPens();
    EffectCacheLayout layout;
    AABB3i box{0, 0, 0, 8 * v, 8 * v, 8 * v};
    ASSERT_EQ(layout.Build({32, 32, 32}, 27, box, nullptr, 0), 0);
    const auto cache = std::make_unique<Cache>();
    ASSERT_EQ(cache->Init(&head, 0, layout.CacheBoxes({0, 0, 0})), 0);
    ASSERT_NE(cache->CoarsePen(), nullptr);
    LoadMask(*cache, true, true, {1, std::nullopt, std::nullopt});
    EXPECT_EQ(cache->volume.flags[0] & Cache::kStateMask, Cache::kMixed);
    EXPECT_EQ(cache->visibility.flags[0] & Cache::kStateMask, Cache::kMixed);
}

TEST_F(MaskLoadingTest, AFullBtInsideFullNeighboursHasNoSurface)
{
    MaskFixture f;
    // The database's full BT in 3 x 3 x 3 cells.
    for (int32_t z = 0; z < 3; ++z)
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 3; ++x)
            {
                bool created = false;
                f.Volume(0).GetBtForWrite({x, y, z}).SetBtId(ke::database::kFullBtId, true, created);
            }
    f.BuildLods();
    f.Load(true, true, {1, std::nullopt, std::nullopt});
    const int centre = 1 + 8 + 64;
    EXPECT_EQ(f.State(f.cache->volume, centre), Cache::kFull);
    const uint8_t* brick = f.cache->Brick(f.cache->volume.brick[centre]);
    EXPECT_TRUE(std::all_of(brick, brick + 64, [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(f.State(f.cache->visibility, centre), Cache::kEmpty);
    EXPECT_EQ(f.State(f.cache->volume, 0), Cache::kFull);
    EXPECT_EQ(f.State(f.cache->visibility, 0), Cache::kMixed);
    EXPECT_TRUE(f.Bit(f.cache->visibility, 0, 5, 5));
    EXPECT_FALSE(f.Bit(f.cache->visibility, 1, 5, 5));
}

TEST_F(MaskLoadingTest, EachMaskLoadsAlone)
{
    MaskFixture f;
    f.Volume(0).SetVoxel({3, 3, 3});
    f.BuildLods();
    f.Load(false, true, {1, std::nullopt, std::nullopt});
    EXPECT_TRUE(std::all_of(f.cache->volume.flags.begin(), f.cache->volume.flags.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(f.Bit(f.cache->visibility, 3, 3, 3));
    f.Load(true, false, {1, std::nullopt, std::nullopt});
    EXPECT_TRUE(std::all_of(f.cache->visibility.flags.begin(), f.cache->visibility.flags.end(),
                            [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(f.Bit(f.cache->volume, 3, 3, 3));
}

TEST(SphereTouchesBoxTest, TruncatedClampedCentreStrictlyWithinTheRadius)
{
    struct Case
    {
        EditSphere s;
        bool touches;
    };
    const AABB3i box{0, 0, 0, 8, 8, 8};
    const Case cases[] = {
        {{4, 4, 4, 0.5f}, true},      {{11, 4, 4, 3}, false},     {{11, 4, 4, 3.01f}, true},
        {{-2.5f, 4, 4, 2.5f}, false}, {{-2.5f, 4, 4, 2.6f}, true}, {{8.9f, 4, 4, 0.95f}, true},
        {{20, 20, 20, 20.8f}, true},  {{20, 20, 20, 20.7f}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SphereTouchesBox(box, c.s), c.touches) << c.s.x << " " << c.s.radius;
}
} // namespace
