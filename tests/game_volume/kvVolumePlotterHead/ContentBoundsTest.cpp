// A pen's content bounds against brute force over random volumes in every
// mode (BTs, exact voxels, coarse, with a limit box, with a transform), the
// content of the finer pen that is skipped, and the warning of a long scan
// on a stepping clock.

#include "game_volume/kvVolumePlotterHead/PlotterHead.h"

#include "Support/LoggerFixture.h"
#include "kvRendScene/kvRendVolumeSettings.h"

#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace
{
using ke::database::CellPos;
using ke::database::LayerManager;
using ke::database::VLod;
using Pen = _KvVPlotterHead::Pen;

struct BoundsFixture
{
    std::unique_ptr<LayerManager> manager = LayerManager::CreateInMemory(13);
    _KvRendVolumeSettings settings;
    _KvVPlotterHead head{0};
    BoundsFixture()
    {
        head.SetLevels(1, 1, 0, -1);
        head.Init(0, &settings, manager.get(), "t");
        EXPECT_EQ(head.PrepareLayers(0), 0);
    }
    Pen& PenAt(int lod) { return head.levelCaches[size_t(lod)]; }
    VLod& Volume(int lod) { return *PenAt(lod).Lod(Pen::kVolumeSlot); }
};

bool Same(const AABB3i& a, const AABB3i& b)
{
    return a.minX == b.minX && a.minY == b.minY && a.minZ == b.minZ && a.maxX == b.maxX && a.maxY == b.maxY &&
           a.maxZ == b.maxZ;
}

std::string Text(const AABB3i& b)
{
    return std::to_string(b.minX) + "," + std::to_string(b.minY) + "," + std::to_string(b.minZ) + " .. " +
           std::to_string(b.maxX) + "," + std::to_string(b.maxY) + "," + std::to_string(b.maxZ);
}

AABB3i Empty()
{
    AABB3i b;
    b.InitEmpty(true);
    return b;
}

bool Overlap(const AABB3i& b, int32_t x, int32_t y, int32_t z, int32_t e)
{
    return x < b.maxX && x + e > b.minX && y < b.maxY && y + e > b.minY && z < b.maxZ && z + e > b.minZ;
}

class ContentBoundsTest : public ke::test::LoggerFixture
{
};

TEST_F(ContentBoundsTest, EveryModeMatchesBruteForceOnRandomVolumes)
{
    std::mt19937 rng(112);
    for (int round = 0; round < 100; ++round)
    {
        BoundsFixture f;
        Pen& pen = f.PenAt(0);
        const int32_t v = pen.VoxelSize(); // 2 DC at voxel shift 1
        const int32_t bt = 8 * v;
        std::uniform_int_distribution<int32_t> coord(-60, 60), count(1, 40);
        std::vector<CellPos> voxels;
        const int n = count(rng);
        for (int i = 0; i < n; ++i)
        {
            const CellPos p{coord(rng) * v, coord(rng) * v / 2 * 2, coord(rng) * v};
            f.Volume(0).SetVoxel(p);
            voxels.push_back(p);
        }
        AABB3i exact = Empty(), bts = Empty(), limited = Empty(), limitedBts = Empty(), turned = Empty();
        const int32_t lx = coord(rng) * v / 2;
        const AABB3i limit{lx, -40, -100, lx + 50, 61, 77};
        const auto down = [bt](int32_t x) { return int32_t(int64_t(x) & ~int64_t(bt - 1)); };
        const AABB3i aligned{down(limit.minX), down(limit.minY), down(limit.minZ), down(limit.maxX + bt - 1),
                             down(limit.maxY + bt - 1), down(limit.maxZ + bt - 1)};
        // 90 degrees about y: (x, y, z) -> (z, y, -x), columns of M.
        const float m[16] = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 3.5f, 0, 0, 1};
        for (const CellPos& p : voxels)
        {
            exact.Extend({p.x, p.y, p.z, p.x + v, p.y + v, p.z + v});
            const CellPos c{down(p.x), down(p.y), down(p.z)};
            bts.Extend({c.x, c.y, c.z, c.x + bt, c.y + bt, c.z + bt});
            if (Overlap(limit, p.x, p.y, p.z, v) && Overlap(aligned, p.x, p.y, p.z, v))
                limited.Extend({p.x, p.y, p.z, p.x + v, p.y + v, p.z + v});
            if (Overlap(aligned, c.x, c.y, c.z, bt))
                limitedBts.Extend({c.x, c.y, c.z, c.x + bt, c.y + bt, c.z + bt});
            for (int k = 0; k < 8; ++k)
            {
                const float x = float(p.x + (k & 1) * v), y = float(p.y + ((k >> 1) & 1) * v),
                            z = float(p.z + ((k >> 2) & 1) * v);
                const int32_t q[3] = {int32_t(std::trunc(z + 3.5f)), int32_t(y), int32_t(std::trunc(-x))};
                turned.minX = std::min(turned.minX, q[0]);
                turned.minY = std::min(turned.minY, q[1]);
                turned.minZ = std::min(turned.minZ, q[2]);
                turned.maxX = std::max(turned.maxX, q[0]);
                turned.maxY = std::max(turned.maxY, q[1]);
                turned.maxZ = std::max(turned.maxZ, q[2]);
            }
        }
        AABB3i r;
        pen.CalcContentAABB(r, true, nullptr, nullptr, nullptr, false);
        ASSERT_TRUE(Same(r, exact)) << round << ": " << Text(r) << " vs " << Text(exact);
        pen.CalcContentAABB(r, false, nullptr, nullptr, nullptr, false);
        ASSERT_TRUE(Same(r, bts)) << round << ": " << Text(r) << " vs " << Text(bts);
        pen.CalcContentAABB(r, false, nullptr, nullptr, nullptr, true);
        ASSERT_TRUE(Same(r, bts)) << round;
        pen.CalcContentAABB(r, true, nullptr, &limit, nullptr, false);
        ASSERT_TRUE(Same(r, limited)) << round << ": " << Text(r) << " vs " << Text(limited);
        pen.CalcContentAABB(r, false, nullptr, &limit, nullptr, false);
        ASSERT_TRUE(Same(r, limitedBts)) << round << ": " << Text(r) << " vs " << Text(limitedBts);
        pen.CalcContentAABB(r, true, nullptr, nullptr, m, false);
        ASSERT_TRUE(Same(r, turned)) << round << ": " << Text(r) << " vs " << Text(turned);
    }
}

TEST_F(ContentBoundsTest, EmptyPensAndTheFinerPensContent)
{
    BoundsFixture f;
    AABB3i r;
    f.PenAt(1).CalcContentAABB(r, true, &f.PenAt(0), nullptr, nullptr, false);
    EXPECT_EQ(r.minX, INT_MAX);
    EXPECT_EQ(r.maxX, INT_MIN);
    // One voxel of LOD 1 (voxel 4 DC, BT 32 DC) in each of two octants; the
    // finer pen has the BT under the first octant only.
    f.Volume(1).SetVoxel({0, 0, 0});
    f.Volume(1).SetVoxel({20, 0, 0});
    f.Volume(0).SetVoxel({6, 6, 6}); // finer BT cell (0, 0, 0): octant 0
    f.PenAt(1).CalcContentAABB(r, true, &f.PenAt(0), nullptr, nullptr, false);
    EXPECT_TRUE(Same(r, {20, 0, 0, 24, 4, 4})) << Text(r);
    f.PenAt(1).CalcContentAABB(r, true, nullptr, nullptr, nullptr, false);
    EXPECT_TRUE(Same(r, {0, 0, 0, 24, 4, 4})) << Text(r);
    // By BTs, a BT with finer data below it is the finer pen's to report.
    f.PenAt(1).CalcContentAABB(r, false, &f.PenAt(0), nullptr, nullptr, false);
    EXPECT_EQ(r.minX, INT_MAX) << Text(r);
    f.PenAt(1).CalcContentAABB(r, false, nullptr, nullptr, nullptr, false);
    EXPECT_TRUE(Same(r, {0, 0, 0, 32, 32, 32})) << Text(r);
    // A broken transform: corners that come out NaN count as 0, infinite
    // ones as the ends of the int range.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float broken[16] = {nan, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, inf, -inf, 1};
    f.PenAt(1).CalcContentAABB(r, true, nullptr, nullptr, broken, false);
    EXPECT_TRUE(Same(r, {0, 2147483520, INT_MIN, 0, 2147483520, INT_MIN})) << Text(r);
    // A voxel partly inside the limit counts whole; an inverted limit walks
    // nothing.
    const AABB3i limit{21, 1, 1, 22, 2, 2};
    f.PenAt(1).CalcContentAABB(r, true, nullptr, &limit, nullptr, false);
    EXPECT_TRUE(Same(r, {20, 0, 0, 24, 4, 4})) << Text(r);
    const AABB3i inverted{22, 1, 1, 21, 2, 2};
    f.PenAt(1).CalcContentAABB(r, true, nullptr, &inverted, nullptr, false);
    EXPECT_EQ(r.minX, INT_MAX);
}

// The head's bounds over levels built by the logical sum: the voxel-exact
// union equals a brute-force scan of level 0, the fast variant too, and by
// BTs both stay within a BT edge of it.
TEST_F(ContentBoundsTest, HeadBoundsOverLevelsMatchBruteForce)
{
    std::mt19937 rng(115);
    for (int round = 0; round < 20; ++round)
    {
        BoundsFixture f;
        const int32_t v = f.PenAt(0).VoxelSize();
        std::uniform_int_distribution<int32_t> coord(-90, 90), count(1, 30);
        AABB3i brute = Empty();
        for (int i = 0, n = count(rng); i < n; ++i)
        {
            const CellPos p{coord(rng) * v, coord(rng) * v, coord(rng) * v};
            f.Volume(0).SetVoxel(p);
            brute.Extend({p.x, p.y, p.z, p.x + v, p.y + v, p.z + v});
        }
        const int last = f.head.lodRecordCount - 1;
        ASSERT_EQ(f.head.GenLODsInBox(f.head.slotLayer[0], 0, last, true, nullptr, false, 0), 0);
        AABB3i r;
        f.head.GetContentAABB(r, 0, last, true);
        ASSERT_TRUE(Same(r, brute)) << round << ": " << Text(r) << " vs " << Text(brute);
        f.head.GetContentAABBDcFast(r, 0, last, true);
        ASSERT_TRUE(Same(r, brute)) << round << ": " << Text(r) << " vs " << Text(brute);
        const int32_t bt = 8 * v;
        for (bool fast : {false, true})
        {
            if (fast)
                f.head.GetContentAABBDcFast(r, 0, last, false);
            else
                f.head.GetContentAABB(r, 0, last, false);
            EXPECT_TRUE(r.minX <= brute.minX && r.minX > brute.minX - bt && r.maxZ >= brute.maxZ &&
                        r.maxZ < brute.maxZ + bt)
                << round << (fast ? " fast: " : ": ") << Text(r) << " vs " << Text(brute);
        }
    }
}

TEST_F(ContentBoundsTest, TheFastVariantGrowsOnlyBeyondACoarseLevelsGranularity)
{
    // Levels filled independently: level 0 holds (8..10) in x, level 1
    // (voxel 4 DC) either within its own voxel edge of it or beyond.
    struct Case
    {
        int32_t coarseX;
        int32_t minX, maxX;
    };
    const Case cases[] = {{8, 8, 10}, {4, 4, 10}, {12, 8, 16}};
    for (const Case& c : cases)
    {
        BoundsFixture f;
        f.Volume(0).SetVoxel({8, 0, 0});
        f.Volume(1).SetVoxel({c.coarseX, 0, 0});
        AABB3i r;
        f.head.GetContentAABBDcFast(r, 0, 1, true);
        EXPECT_EQ(r.minX, c.minX) << c.coarseX;
        EXPECT_EQ(r.maxX, c.maxX) << c.coarseX;
    }
}

TEST_F(ContentBoundsTest, HeadBoundsTakeTheFilterAndTheTransform)
{
    BoundsFixture f;
    f.Volume(0).SetVoxel({0, 0, 0});
    f.Volume(0).SetVoxel({40, 2, 2});
    AABB3i r;
    const AABB3i filter{32, -64, -64, 64, 64, 64};
    f.head.GetContentAABB(r, -2, 99, true, &filter);
    EXPECT_TRUE(Same(r, {40, 2, 2, 42, 4, 4})) << Text(r);
    f.head.GetContentAABBDcFast(r, -2, 99, true, &filter);
    EXPECT_TRUE(Same(r, {40, 2, 2, 42, 4, 4})) << Text(r);
    const float shift[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 100, 0, 0, 1};
    f.head.GetContentAABB(r, 0, 0, true, nullptr, shift);
    EXPECT_TRUE(Same(r, {100, 0, 0, 142, 4, 4})) << Text(r);
    const AABB3i nothing{200, 200, 200, 201, 201, 201};
    f.head.GetContentAABBDcFast(r, 0, 99, false, &nothing);
    EXPECT_EQ(r.minX, INT_MAX);
    EXPECT_EQ(r.maxX, INT_MIN);
}

// Each reading one step later than the last.
double g_step = 0.0, g_now = 0.0;
double SteppingClock() { return g_now += g_step; }

// A scan is timed from its start to its end: only one of more than 0.75 s
// is reported, by either variant.
TEST_F(ContentBoundsTest, OnlyALongScanIsReported)
{
    BoundsFixture f;
    f.Volume(0).SetVoxel({2, 2, 2}); // one voxel of edge 2
    KvSetContentScanClock(&SteppingClock);
    const struct
    {
        double step;
        size_t reported;
    } cases[] = {{0.5, 0}, {0.75, 0}, {0.76, 1}, {30.0, 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.step);
        g_step = c.step;
        const size_t before = CountLogged("GetContentAABB : duration is suspiciously long");
        const size_t beforeFast = CountLogged("GetContentAABBDcFast : duration is suspiciously long");
        AABB3i r;
        f.head.GetContentAABB(r, 0, 1, true);
        EXPECT_TRUE(Same(r, {2, 2, 2, 4, 4, 4})) << Text(r);
        EXPECT_EQ(CountLogged("GetContentAABB : duration is suspiciously long") - before, c.reported);
        f.head.GetContentAABBDcFast(r, 0, 1, true);
        EXPECT_EQ(CountLogged("GetContentAABBDcFast : duration is suspiciously long") - beforeFast, c.reported);
    }
    KvSetContentScanClock(nullptr);
}
} // namespace
