// The logical sum of 1-bit layers against a per-voxel reference: whole
// levels on the calling thread, split into FramePool jobs and called from a
// FramePool worker; boxes that recompute only the octants over children they
// meet; the progress line and the failure codes.

#include "game_volume/kvVolumePlotterHead/PlotterHead.h"

#include "Core/Thread/ThreadPool.h"
#include "Support/LoggerFixture.h"
#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

namespace logical_sum_test
{
using ke::database::CellPos;
using ke::database::ILayer;
using ke::database::LayerManager;
using ke::database::VLod;

struct Fixture
{
    std::unique_ptr<LayerManager> manager = LayerManager::CreateInMemory(13);
    _KvVPlotterHead head{0};
    ILayer* layer = nullptr;
    std::vector<CellPos> voxels;

    explicit Fixture(uint32_t lods = 1)
    {
        layer = manager->GetLayer(int32_t(manager->CreateLayer()));
        layer->SetLodGenMethod(1, true);
        layer->AddLod(3, 0);
        for (uint32_t l = 1; l < lods; ++l)
            layer->AddNextLod();
    }
    void Set(CellPos p)
    {
        layer->GetLod(0)->SetVoxel(p);
        voxels.push_back(p);
    }
    // One voxel in each LOD-0 BT of an n x n x n block of them.
    void FillBlock(int n)
    {
        uint32_t seed = 11;
        for (int x = 0; x < n; ++x)
            for (int y = 0; y < n; ++y)
                for (int z = 0; z < n; ++z)
                {
                    seed = seed * 1103515245u + 12345u;
                    const int32_t o = int32_t((seed >> 8) % 512);
                    Set({8 * x + (o & 7), 8 * y + ((o >> 3) & 7), 8 * z + (o >> 6)});
                }
    }
};

// The set voxels of a level, read BT by BT.
std::set<std::tuple<int, int, int>> SetVoxels(VLod& lod)
{
    std::set<std::tuple<int, int, int>> result;
    const int32_t bs = lod.GetBtShift(), vs = lod.GetVoxelShift();
    for (auto it = lod.ReadBtIteratorAll(false); it.IsValid(); it.Next())
    {
        if (!it.HasBt())
            continue;
        const CellPos c = it.GetBtPosition();
        for (int32_t x = 0; x < 8; ++x)
            for (int32_t y = 0; y < 8; ++y)
                for (int32_t z = 0; z < 8; ++z)
                {
                    const CellPos p{(c.x << bs) + (x << vs), (c.y << bs) + (y << vs), (c.z << bs) + (z << vs)};
                    if (lod.IsVoxelSet(p))
                        result.insert({p.x, p.y, p.z});
                }
    }
    return result;
}

// What the level above must hold: the parent of every set voxel.
std::set<std::tuple<int, int, int>> Parents(VLod& source)
{
    std::set<std::tuple<int, int, int>> result;
    const int32_t mask = ~((1 << (source.GetVoxelShift() + 1)) - 1);
    for (const auto& [x, y, z] : SetVoxels(source))
        result.insert({x & mask, y & mask, z & mask});
    return result;
}

// The edge of a block of level 0 voxels that a whole-level sum on that many
// workers splits into jobs: more than 100 BTs per worker, and a level 2 with
// at least one BT per worker, so that the jobs are cells of level 2.
int BlockEdgeForJobs(uint32_t workers)
{
    int n = 8;
    while (uint32_t(n * n * n) <= 100 * workers || uint32_t((n / 4) * (n / 4) * (n / 4)) < workers)
        n += 4;
    return n;
}

class LogicalSumTest : public ke::test::LoggerFixture
{
};

TEST_F(LogicalSumTest, WholeLevelsMatchThePerVoxelReference)
{
    Fixture f;
    f.FillBlock(4);
    f.Set({-3, 100, 7});
    f.Set({-3, 101, 6});
    ASSERT_EQ(f.head._CalcLodLogicalSum(f.layer, 1, false, nullptr, 0), 0);
    ASSERT_EQ(f.head._CalcLodLogicalSum(f.layer, 2, false, nullptr, 0), 0);
    EXPECT_EQ(SetVoxels(*f.layer->GetLod(1)), Parents(*f.layer->GetLod(0)));
    EXPECT_EQ(SetVoxels(*f.layer->GetLod(2)), Parents(*f.layer->GetLod(1)));
    // One voxel of a group gives exactly one voxel above it.
    Fixture one;
    one.Set({13, 2, 5});
    ASSERT_EQ(one.head._CalcLodLogicalSum(one.layer, 1, false, nullptr, 0), 0);
    EXPECT_EQ(SetVoxels(*one.layer->GetLod(1)), (std::set<std::tuple<int, int, int>>{{12, 2, 4}}));
}

TEST_F(LogicalSumTest, FramePoolJobsAndWorkerCallsGiveTheSameLevel)
{
    auto* pools = new ke::ThreadPools(false);
    const uint32_t workers = pools->GetPool(false).GetThreadCount();
    const int n = BlockEdgeForJobs(workers);
    Fixture f(4);
    f.FillBlock(n);
    const auto want = Parents(*f.layer->GetLod(0));
    ASSERT_EQ(f.head._CalcLodLogicalSum(f.layer, 1, false, nullptr, 0), 0);
    for (int level = 2; level <= 3; ++level)
        ASSERT_EQ(f.head._CalcLodLogicalSum(f.layer, level, false, nullptr, 0), 0);
    EXPECT_EQ(SetVoxels(*f.layer->GetLod(1)), want);

    // Again from a cleared level, now split into jobs over level 2's cells.
    f.layer->GetLod(1)->Clear();
    ASSERT_EQ(f.head._CalcLodLogicalSum(f.layer, 1, false, nullptr, 0), 0);
    EXPECT_EQ(SetVoxels(*f.layer->GetLod(1)), want);

    // On a FramePool worker the level is built inline instead of waiting for
    // jobs queued behind it.
    f.layer->GetLod(1)->Clear();
    auto onWorker = pools->GetPool(false).TaskWithResultAndArguments(
        [&] { return f.head._CalcLodLogicalSum(f.layer, 1, false, nullptr, 0); });
    ASSERT_EQ(onWorker.get(), 0);
    EXPECT_EQ(SetVoxels(*f.layer->GetLod(1)), want);
    pools->StopAll(false);
    pools->Release();
}

TEST_F(LogicalSumTest, BoxesRecomputeOnlyTheOctantsOverChildrenTheyMeet)
{
    Fixture f(2);
    // Stale bits in every octant of the existing target BT at cell 0.
    uint8_t* target = f.layer->GetLod(1)->GetCachedBtForWrite({0, 0, 0}).GetBtForWrite();
    std::fill(target, target + 64, uint8_t(0xFF));
    f.Set({1, 1, 1});
    f.Set({9, 0, 0});
    // The box meets child 0 only (DC 0..8 on every axis).
    const AABB3i box{0, 0, 0, 8, 8, 8};
    ASSERT_EQ(f.head._CalcLodLogicalSum(f.layer, 1, false, &box, 0), 0);
    VLod& lod1 = *f.layer->GetLod(1);
    EXPECT_TRUE(lod1.IsVoxelSet({0, 0, 0}));
    EXPECT_FALSE(lod1.IsVoxelSet({2, 0, 0})) << "octant 0 recomputed";
    EXPECT_TRUE(lod1.IsVoxelSet({10, 2, 0})) << "octant 1 kept its stale bits";
    EXPECT_TRUE(lod1.IsVoxelSet({14, 14, 14})) << "octant 7 kept its stale bits";

    // A target BT that did not exist gets all eight octants, absent children 0.
    Fixture fresh(2);
    fresh.Set({1, 1, 1});
    fresh.Set({9, 0, 0});
    ASSERT_EQ(fresh.head._CalcLodLogicalSum(fresh.layer, 1, false, &box, 0), 0);
    EXPECT_EQ(SetVoxels(*fresh.layer->GetLod(1)), Parents(*fresh.layer->GetLod(0)));

    // An inverted box does nothing.
    const AABB3i inverted{8, 0, 0, 0, 8, 8};
    fresh.layer->GetLod(1)->Clear();
    EXPECT_EQ(fresh.head._CalcLodLogicalSum(fresh.layer, 1, false, &inverted, 0), 0);
    EXPECT_EQ(fresh.layer->GetLod(1)->GetBtCount(), 0u);
}

// Scaled past an int BT edge, a box around the origin meets the target's
// cells -1 and 0, which both get their sums.
TEST_F(LogicalSumTest, BoxesOnLevelsPastAnIntBtEdgeReachBothCellsAtTheOrigin)
{
    Fixture f(2);
    f.Set({-1, -1, -1});
    f.Set({1, 1, 1});
    for (uint32_t l = 0; l < 2; ++l)
        f.layer->GetLod(l)->ShiftLevel(28, 28);
    const AABB3i box{-5, -5, -5, 5, 5, 5};
    ASSERT_EQ(f.head._CalcLodLogicalSum(f.layer, 1, false, &box, 0), 0);
    VLod& lod1 = *f.layer->GetLod(1);
    EXPECT_EQ(lod1.GetBtCount(), 2u);
    EXPECT_TRUE(lod1.IsVoxelSet({-1, -1, -1}));
    EXPECT_TRUE(lod1.IsVoxelSet({0, 0, 0}));
}

// The jobs cover what the two levels hold, not what the coarser levels
// held before: a voxel added far from the block, under no BT of level 2,
// and a stale target BT there both get their sums.
TEST_F(LogicalSumTest, JobsCoverContentTheCoarserLevelsDoNotYetHold)
{
    auto* pools = new ke::ThreadPools(false);
    const uint32_t workers = pools->GetPool(false).GetThreadCount();
    const int n = BlockEdgeForJobs(workers);
    Fixture f(4);
    f.FillBlock(n);
    for (int level = 1; level <= 3; ++level)
        ASSERT_EQ(f.head._CalcLodLogicalSum(f.layer, level, false, nullptr, 0), 0);
    ASSERT_GE(f.layer->GetLod(2)->GetBtCount(), workers);
    f.Set({-1000, 5, 5});
    f.layer->GetLod(1)->Clear();
    f.layer->GetLod(1)->SetVoxel({2000, 0, 0});
    ASSERT_EQ(f.head._CalcLodLogicalSum(f.layer, 1, false, nullptr, 0), 0);
    EXPECT_EQ(SetVoxels(*f.layer->GetLod(1)), Parents(*f.layer->GetLod(0)));
    pools->StopAll(false);
    pools->Release();
}

// At a voxel shift of 8 the last cells a key holds end at the int range's
// end, where a box aligned out to them saturates: a box up to it and the
// FramePool jobs over a block there both reach the last cell.
TEST_F(LogicalSumTest, BoxesAndJobsReachTheLastCellsBelowTheIntRangeEnd)
{
    auto* pools = new ke::ThreadPools(false);
    const uint32_t workers = pools->GetPool(false).GetThreadCount();
    const int n = BlockEdgeForJobs(workers);
    for (const bool jobs : {false, true})
    {
        SCOPED_TRACE(jobs ? "FramePool jobs" : "box");
        Fixture f(4);
        for (uint32_t l = 0; l < 4; ++l)
            f.layer->GetLod(l)->ShiftLevel(8, 8);
        // Cells 2^20 - n .. 2^20 - 1 of LOD 0 (edge 2048) on x, one voxel each.
        const int side = jobs ? n : 1;
        for (int x = 0; x < side; ++x)
            for (int y = 0; y < side; ++y)
                for (int z = 0; z < side; ++z)
                    f.Set({((ke::database::kBtCellLimit - side + x) << 11) + (7 << 8), (y << 11) + (x % 8 << 8),
                           (z << 11) + (y % 8 << 8)});
        const AABB3i box{INT32_MAX - 2047, 0, 0, INT32_MAX, 2048, 2048};
        if (jobs)
        {
            // Levels 2 and 3 built, so that the jobs are cells of level 2.
            for (int level = 1; level <= 3; ++level)
                ASSERT_EQ(f.head._CalcLodLogicalSum(f.layer, level, false, nullptr, 0), 0);
            ASSERT_GE(f.layer->GetLod(2)->GetBtCount(), workers);
            f.layer->GetLod(1)->Clear();
        }
        ASSERT_EQ(f.head._CalcLodLogicalSum(f.layer, 1, false, jobs ? nullptr : &box, 0), 0);
        EXPECT_EQ(SetVoxels(*f.layer->GetLod(1)), Parents(*f.layer->GetLod(0)));
    }
    pools->StopAll(false);
    pools->Release();
}

TEST_F(LogicalSumTest, ProgressLineAndFailures)
{
    Fixture f(5);
    // 37 BTs at LOD 4 (edge 128) inside the box, three far outside it.
    for (int32_t i = 0; i < 37; ++i)
        f.layer->GetLod(4)->SetVoxel({i * 128, 0, 0});
    for (int32_t i = 0; i < 3; ++i)
        f.layer->GetLod(4)->SetVoxel({1 << 20, i * 128, 0});
    const AABB3i box{0, 0, 0, 38 * 128, 256, 256};
    kvtest::KvOutCapture capture;
    ASSERT_EQ(f.head._CalcLodLogicalSum(f.layer, 5, false, &box, 1), 0);
    EXPECT_EQ(capture.Text(), "37/40BTs@LOD#4  ");
    EXPECT_TRUE(Logged("Downsampled 37/40 BTs from LOD 4"));
    EXPECT_EQ(f.layer->GetLodCount(), 6u) << "the missing level was added";

    EXPECT_EQ(f.head._CalcLodLogicalSum(nullptr, 1, false, nullptr, 0), -1);
    EXPECT_EQ(f.head._CalcLodLogicalSum(f.layer, 8, false, nullptr, 0), -1);
    EXPECT_EQ(f.head._CalcLodLogicalSum(f.layer, 0, false, nullptr, 0), -1);
}
} // namespace logical_sum_test
