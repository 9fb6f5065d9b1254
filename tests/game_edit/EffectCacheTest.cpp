// The edit cache: Init's binding (pens, windows with and without their
// fallback, colour handles) and its discarding of every cell, the brick
// arena across page ends, and the result and timing records.

#include "game_edit/EffectCache.h"

#include "Support/LoggerFixture.h"
#include "kv_t/OutputCapture.h"
#include "kvRendScene/kvRendVolumeSettings.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>

namespace
{
using ke::database::LayerManager;
using Cache = EffectCache<64>;

struct HeadFixture
{
    std::unique_ptr<LayerManager> manager = LayerManager::CreateInMemory(13);
    _KvRendVolumeSettings settings;
    _KvVPlotterHead head{0};

    explicit HeadFixture(int lods)
    {
        head.SetLevels(0, 1, 0, -1);
        head.Init(0, &settings, manager.get(), "t");
        EXPECT_EQ(head.PrepareLayers(0), 0);
        head.lodRecordCount = lods;
    }
};

EffectCacheBoxes OneCache()
{
    EffectCacheLayout layout;
    layout.Setup(0, {0, 0, 0, 64, 64, 64}, {0, 0, 0}, 0);
    return layout.CacheBoxes({0, 0, 0});
}

class EffectCacheTest : public ke::test::LoggerFixture
{
};

TEST_F(EffectCacheTest, InitBindsThePensWindowsAndHandles)
{
    HeadFixture f(15);
    auto cache = std::make_unique<Cache>();
    // LOD 1's volume holds no BT yet: window A has no fallback.
    ASSERT_EQ(cache->Init(&f.head, 0, OneCache()), 0);
    EXPECT_EQ(cache->Pen(), &f.head.levelCaches[0]);
    EXPECT_EQ(cache->CoarsePen(), &f.head.levelCaches[3]);
    EXPECT_TRUE(cache->windowABound);
    EXPECT_FALSE(cache->windowAFallback);
    EXPECT_TRUE(cache->windowBBound);
    EXPECT_FALSE(cache->colorHandles[Cache::COLOR32].IsNull());
    EXPECT_FALSE(cache->colorHandles[Cache::COLOR4BCK].IsNull());
    // 64 voxels take caches of 32.
    EXPECT_EQ(cache->FullBox().maxX, 32);

    f.head.levelCaches[1].Lod(_KvVPlotterHead::Pen::kVolumeSlot)->SetVoxel({0, 0, 0});
    ASSERT_EQ(cache->Init(&f.head, 0, OneCache()), 0);
    EXPECT_TRUE(cache->windowAFallback);

    // The last three pens have no pen three levels coarser.
    ASSERT_EQ(cache->Init(&f.head, 12, OneCache()), 0);
    EXPECT_EQ(cache->CoarsePen(), nullptr);
    EXPECT_FALSE(cache->windowBBound);
    EXPECT_TRUE(cache->windowABound);
    EXPECT_FALSE(cache->windowAFallback);
}

TEST_F(EffectCacheTest, InitDiscardsEveryCellAndStartsTheArenaOver)
{
    HeadFixture f(4);
    auto cache = std::make_unique<Cache>();
    cache->Init(&f.head, 0, OneCache());
    for (int i = 0; i < 20000; ++i)
        cache->AllocBrick(64);
    EXPECT_EQ(cache->PageCount(), 2u);
    cache->volume.brick[7] = 0;
    cache->volume.flags[7] = Cache::kMixed | Cache::kPendingFirst;
    cache->color.brick[16383] = 64;
    cache->color.flags[16383] = Cache::kEmpty;
    cache->metallicity.flags[0] = Cache::kFull;
    cache->timing.init = 5;
    ASSERT_EQ(cache->Init(&f.head, 1, OneCache()), 0);
    const auto clean = [](const auto& table) {
        return std::all_of(table.brick.begin(), table.brick.end(), [](uint32_t b) { return b == Cache::kNoBrick; }) &&
               std::all_of(table.flags.begin(), table.flags.end(), [](uint8_t b) { return b == 0; });
    };
    EXPECT_TRUE(clean(cache->volume) && clean(cache->visibility) && clean(cache->color) && clean(cache->albedo) &&
                clean(cache->normal) && clean(cache->roughness) && clean(cache->metallicity));
    EXPECT_EQ(cache->Brick(0), nullptr);
    EXPECT_EQ(cache->AllocBrick(64).first, 0u);
    // The pages stay for the next edit, the timing slots for the caller.
    EXPECT_EQ(cache->PageCount(), 2u);
    EXPECT_GE(cache->timing.init, 5u);
}

TEST_F(EffectCacheTest, BricksAcrossAPageEndReadBackAsWritten)
{
    auto cache = std::make_unique<Cache>();
    constexpr uint32_t kPerPage = Cache::kPageSize / 64;
    std::vector<uint32_t> offsets;
    for (uint32_t i = 0; i < kPerPage + 100; ++i)
    {
        const auto [offset, memory] = cache->AllocBrick(64);
        ASSERT_EQ(memory, cache->Brick(offset)) << i;
        std::memset(memory, int(i * 7 + 1) & 0xFF, 64);
        offsets.push_back(offset);
        if (i + 1 == kPerPage)
        {
            // The brick that fills page 0 stays in it; page 1 is ready.
            EXPECT_EQ(offset, Cache::kPageSize - 64);
            EXPECT_EQ(cache->PageCount(), 2u);
        }
        if (i == kPerPage)
        {
            EXPECT_EQ(offset, (cache->PageCount() - 1) << 20);
        }
    }
    EXPECT_EQ(cache->PageCount(), 2u);
    for (uint32_t i = 0; i < offsets.size(); ++i)
    {
        const uint8_t* b = cache->Brick(offsets[i]);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b[0], uint8_t(i * 7 + 1)) << i;
        ASSERT_EQ(b[63], uint8_t(i * 7 + 1)) << i;
    }
    EXPECT_EQ(cache->Brick(uint32_t(cache->UsedBytes())), nullptr);
    EXPECT_EQ(cache->Brick(uint32_t(cache->UsedBytes()) - 1), cache->Brick(offsets.back()) + 63);
    EXPECT_EQ(cache->Brick(5u << 20), nullptr);

    // A brick that does not fit the rest of a page starts the next one.
    auto other = std::make_unique<Cache>();
    other->AllocBrick(Cache::kPageSize - 40);
    const auto [offset, memory] = other->AllocBrick(64);
    EXPECT_EQ(offset, 1u << 20);
    EXPECT_EQ(memory, other->Brick(offset));
    EXPECT_EQ(other->UsedBytes(), (1u << 20) + 64);
}

TEST_F(EffectCacheTest, ResultsMergeNonEmptyBoxesAndAddCounts)
{
    EffectResult into, from;
    EXPECT_EQ(into.boxes[3].minX, INT_MAX);
    into.boxes[0] = {0, 0, 0, 4, 4, 4};
    into.removedVoxels = 3;
    from.boxes[0] = {-4, 2, 2, 2, 8, 3};
    from.boxes[2] = {10, 10, 10, 12, 12, 12};
    // A box that is empty on x only is still skipped.
    from.boxes[4] = {5, 0, 0, 4, 9, 9};
    from.removedVoxels = 4;
    into.Merge(from);
    EXPECT_EQ(into.boxes[0].minX, -4);
    EXPECT_EQ(into.boxes[0].maxY, 8);
    EXPECT_EQ(into.boxes[0].maxZ, 4);
    EXPECT_EQ(into.boxes[2].minX, 10);
    EXPECT_EQ(into.boxes[4].minX, INT_MAX);
    EXPECT_EQ(into.removedVoxels, 7u);
    into.Reset();
    EXPECT_EQ(into.boxes[0].maxX, INT_MIN);
    EXPECT_EQ(into.removedVoxels, 0u);
}

TEST_F(EffectCacheTest, TimingSumsAveragesAndPrintsItsLine)
{
    EffectTiming t{1500, 500, 0, 0, 0};
    EffectTiming u{3, 2, 1, 7, 9};
    t.Add(u);
    EXPECT_EQ(t.Sum(), 2022u);
    const EffectTiming a = t.Average(2);
    EXPECT_EQ(a.init, 751u);
    EXPECT_EQ(a.flushDb, 4u);
    // An edit whose caches all dropped out averages over none: zeros, not
    // a division by zero.
    EXPECT_EQ(t.Average(0).Sum(), 0u);
    kvtest::KvOutCapture out;
    EffectTiming{}.Print();
    EXPECT_EQ(out.Text(), "init=0.00ms=0.0% load=0.00ms=0.0% effect=0.00ms=0.0% flushModif=0.00ms=0.0% "
                          "flushDb=0.00ms=0.0% sum=0.00ms\n");
    out.Clear();
    EffectTiming{1500, 500, 0, 0, 0}.Print();
    EXPECT_EQ(out.Text(), "init=1.50ms=75.0% load=0.50ms=25.0% effect=0.00ms=0.0% flushModif=0.00ms=0.0% "
                          "flushDb=0.00ms=0.0% sum=2.00ms\n");
}
} // namespace
