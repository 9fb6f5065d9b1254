// The 32-bit colour average against a per-voxel reference, over whole levels
// (on the calling thread and as FramePool jobs) and box lists, with its
// rounding edges and the removal of BTs without children.

#include "game_volume/kvVolumePlotterHead/PlotterHead.h"

#include "Core/Thread/ThreadPool.h"
#include "Support/LoggerFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace
{
using ke::database::CellPos;
using ke::database::ILayer;
using ke::database::LayerManager;
using ke::database::VLod;
using List = _KvVPlotterHead::SpatialList;

uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return r | g << 11 | b << 22; }

struct Fixture
{
    std::unique_ptr<LayerManager> manager = LayerManager::CreateInMemory(13);
    ILayer* layer = nullptr;

    Fixture()
    {
        layer = manager->GetLayer(int32_t(manager->CreateLayer()));
        layer->SetLodGenMethod(15, true);
        layer->AddLod(3, 0);
        layer->AddNextLod();
        layer->AddNextLod();
    }
    // Random colours, a quarter of them 0, over n^3 voxels from the origin.
    void Fill(int n, int32_t origin = 0)
    {
        uint32_t seed = 5;
        for (int x = 0; x < n; ++x)
            for (int y = 0; y < n; ++y)
                for (int z = 0; z < n; ++z)
                {
                    seed = seed * 1103515245u + 12345u;
                    const uint32_t v = seed >> 4;
                    if ((seed >> 30) != 0)
                        layer->GetLod(0)->SetVoxelAttr32({origin + x, y, z}, v == 0 ? 1 : v);
                }
    }
};

// Whether the voxel at p of level l + 1 holds the mean of the non-zero
// children: per channel the exact mean rounded, either neighbour where the
// mean lies on a half (the rule's float sums may land on either side).
bool MatchesReference(VLod& source, CellPos p, uint32_t got)
{
    const int32_t e = 1 << source.GetVoxelShift();
    int64_t sum[3] = {0, 0, 0};
    int64_t n = 0;
    for (int i = 0; i < 8; ++i)
    {
        const uint32_t v = source.GetVoxelAttr32({p.x + (i & 1) * e, p.y + ((i >> 1) & 1) * e, p.z + (i >> 2) * e}, 0);
        if (v == 0)
            continue;
        sum[0] += v & 2047;
        sum[1] += (v >> 11) & 2047;
        sum[2] += v >> 22;
        ++n;
    }
    if (n == 0)
        return got == 0;
    if (got == 1 && sum[0] * 2 < n && sum[1] * 2 < n && sum[2] * 2 < n)
        return true;
    const uint32_t channel[3] = {got & 2047, (got >> 11) & 2047, got >> 22};
    for (int c = 0; c < 3; ++c)
    {
        const int64_t rounded = (2 * sum[c] + n) / (2 * n);
        const bool half = (2 * sum[c]) % (2 * n) == n;
        if (int64_t(channel[c]) != rounded && !(half && int64_t(channel[c]) == rounded - 1))
            return false;
    }
    return true;
}

// Voxels of level l (over the extent in DC) that differ from the reference.
int Mismatches(ILayer* layer, uint32_t l, int32_t extent, int32_t originX = 0)
{
    VLod& source = *layer->GetLod(l - 1);
    VLod& target = *layer->GetLod(l);
    const int32_t e = 1 << target.GetVoxelShift();
    int bad = 0;
    for (int32_t x = originX; x < originX + extent; x += e)
        for (int32_t y = 0; y < extent; y += e)
            for (int32_t z = 0; z < extent; z += e)
                bad += MatchesReference(source, {x, y, z}, target.GetVoxelAttr32({x, y, z}, 0)) ? 0 : 1;
    return bad;
}

class ColourAveragesTest : public ke::test::LoggerFixture
{
};

TEST_F(ColourAveragesTest, WholeLevelsMatchThePerVoxelReference)
{
    Fixture f;
    f.Fill(24);
    f.layer->GetLod(0)->SetVoxelAttr32({-5, 3, 2}, Rgb(2047, 0, 1023));
    const List all;
    ASSERT_EQ(_KvVPlotterHead::_CalcAverage32bitRGBFast(f.layer, 1, all), 0);
    ASSERT_EQ(_KvVPlotterHead::_CalcAverage32bitRGBFast(f.layer, 2, all), 0);
    EXPECT_EQ(Mismatches(f.layer, 1, 24), 0);
    EXPECT_EQ(Mismatches(f.layer, 2, 24), 0);
    EXPECT_EQ(f.layer->GetLod(1)->GetVoxelAttr32({-6, 2, 2}, 0), Rgb(2047, 0, 1023));

    // Again with FramePool: the level is split into jobs over level 2's cells.
    auto* pools = new ke::ThreadPools(false);
    Fixture pooled;
    pooled.Fill(64);
    ASSERT_EQ(_KvVPlotterHead::_CalcAverage32bitRGBFast(pooled.layer, 1, all), 0);
    ASSERT_EQ(_KvVPlotterHead::_CalcAverage32bitRGBFast(pooled.layer, 2, all), 0);
    ASSERT_EQ(_KvVPlotterHead::_CalcAverage32bitRGBFast(pooled.layer, 1, all), 0);
    EXPECT_EQ(Mismatches(pooled.layer, 1, 64), 0);
    pools->StopAll(false);
    pools->Release();
}

TEST_F(ColourAveragesTest, RoundingEdgesAndZeroVoxels)
{
    Fixture f;
    VLod& lod0 = *f.layer->GetLod(0);
    // Three red 1, three green 1, two blue 1: every channel rounds to 0.
    const uint32_t small[8] = {Rgb(1, 0, 0), Rgb(1, 0, 0), Rgb(1, 0, 0), Rgb(0, 1, 0),
                               Rgb(0, 1, 0), Rgb(0, 1, 0), Rgb(0, 0, 1), Rgb(0, 0, 1)};
    for (int i = 0; i < 8; ++i)
        lod0.SetVoxelAttr32({i & 1, (i >> 1) & 1, i >> 2}, small[i]);
    // One non-zero voxel among zeros keeps its colour.
    lod0.SetVoxelAttr32({2, 0, 0}, Rgb(2047, 0, 0));
    const List all;
    ASSERT_EQ(_KvVPlotterHead::_CalcAverage32bitRGBFast(f.layer, 1, all), 0);
    EXPECT_EQ(f.layer->GetLod(1)->GetVoxelAttr32({0, 0, 0}, 7), 1u);
    EXPECT_EQ(f.layer->GetLod(1)->GetVoxelAttr32({2, 0, 0}, 7), Rgb(2047, 0, 0));
    EXPECT_EQ(f.layer->GetLod(1)->GetVoxelAttr32({4, 0, 0}, 7), 0u);
}

TEST_F(ColourAveragesTest, BoxListsAndBtsWithoutChildren)
{
    Fixture f;
    f.Fill(16);
    // A stale BT far from the colours, and one inside the box.
    f.layer->GetLod(1)->SetVoxelAttr32({512, 0, 0}, 5);
    f.layer->GetLod(1)->SetVoxelAttr32({48, 0, 0}, 5);
    List list;
    list.type = List::BOX_LIST;
    list.Add({0, 0, 0, 64, 16, 16});
    ASSERT_EQ(_KvVPlotterHead::_CalcAverage32bitRGBFast(f.layer, 1, list), 0);
    EXPECT_EQ(Mismatches(f.layer, 1, 16), 0);
    EXPECT_EQ(f.layer->GetLod(1)->GetVoxelAttr32({48, 0, 0}, 0), 0u) << "removed inside the box";
    EXPECT_EQ(f.layer->GetLod(1)->GetVoxelAttr32({512, 0, 0}, 0), 5u) << "kept outside the box";

    // An empty list does nothing; a level below 1 is refused.
    List none;
    none.type = List::BOX_LIST;
    EXPECT_EQ(_KvVPlotterHead::_CalcAverage32bitRGBFast(f.layer, 1, none), 0);
    EXPECT_EQ(_KvVPlotterHead::_CalcAverage32bitRGBFast(f.layer, 0, List{}), -1);
    EXPECT_TRUE(Logged("Can't read from lod <0"));
}
} // namespace
