// The 32-bit colour average against a per-voxel reference, over whole levels
// (on the calling thread and as FramePool jobs) and box lists, with its
// rounding edges and the removal of BTs without children; the 4-bit colour
// block average: where each child's image lands, which voxels count with
// and without a volume layer, and blocks left alone.

#include "game_volume/kvVolumePlotterHead/PlotterHead.h"

#include "Core/Thread/ThreadPool.h"
#include "Support/LoggerFixture.h"
#include "kvRendScene/kvRendVolumeVideo/PrecompiledRAtomManag.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <memory>
#include <vector>

namespace colour_averages_test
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

// The jobs cover what the finer levels hold, not only the cells of level
// 2's BTs: a voxel added far from them gets its mean, over all space and
// in one large box.
TEST_F(ColourAveragesTest, JobsCoverContentTheCoarserLevelsDoNotYetHold)
{
    auto* pools = new ke::ThreadPools(false);
    List box{List::BOX_LIST, {{-1024, 0, 0, 64, 64, 64}}};
    for (const List& list : {List{}, box})
    {
        SCOPED_TRACE(list.type == List::ALL_SPACE ? "all space" : "box");
        Fixture f;
        f.Fill(64);
        ASSERT_EQ(_KvVPlotterHead::_CalcAverage32bitRGBFast(f.layer, 1, List{}), 0);
        ASSERT_EQ(_KvVPlotterHead::_CalcAverage32bitRGBFast(f.layer, 2, List{}), 0);
        f.layer->GetLod(0)->SetVoxelAttr32({-1000, 5, 5}, Rgb(2047, 0, 1023));
        ASSERT_EQ(_KvVPlotterHead::_CalcAverage32bitRGBFast(f.layer, 1, list), 0);
        EXPECT_EQ(f.layer->GetLod(1)->GetVoxelAttr32({-1000, 4, 4}, 0), Rgb(2047, 0, 1023));
        EXPECT_EQ(Mismatches(f.layer, 1, 64), 0);
    }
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

    // A box over the whole int range counts its cells without overflow and
    // takes the stale BT too.
    List whole;
    whole.type = List::BOX_LIST;
    whole.Add({INT32_MIN, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX});
    ASSERT_EQ(_KvVPlotterHead::_CalcAverage32bitRGBFast(f.layer, 1, whole), 0);
    EXPECT_EQ(Mismatches(f.layer, 1, 16), 0);
    EXPECT_EQ(f.layer->GetLod(1)->GetVoxelAttr32({512, 0, 0}, 0), 0u);

    // An empty list does nothing; a level below 1 is refused.
    List none;
    none.type = List::BOX_LIST;
    EXPECT_EQ(_KvVPlotterHead::_CalcAverage32bitRGBFast(f.layer, 1, none), 0);
    EXPECT_EQ(_KvVPlotterHead::_CalcAverage32bitRGBFast(f.layer, 0, List{}), -1);
    EXPECT_TRUE(Logged("Can't read from lod <0"));
}
// Levels scaled until their voxels reach both ends of the int range: the
// box of the whole range, scaled (2, 4, 4) past it, averages every voxel as
// the walk over all space does, and so does a box of the top voxel alone.
TEST_F(ColourAveragesTest, BoxesReachTheCellsPastTheIntRangeOnceScaled)
{
    const uint32_t colour = Rgb(2047, 2047, 1023);
    const CellPos voxels[] = {{0, -2048, 0}, {0, 2047, 2047}, {-2048, 0, -2048}, {2047, 5, 0}};
    List whole;
    whole.type = List::BOX_LIST;
    whole.Add({INT32_MIN, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX});
    List top;
    top.type = List::BOX_LIST;
    top.Add({0, 2047 << 20, 2047 << 20, 1 << 21, INT32_MAX, INT32_MAX});
    const struct
    {
        const char* what;
        List list;
        size_t averaged;
    } cases[] = {{"all space", List{}, 4}, {"whole range", whole, 4}, {"top voxel", top, 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Fixture f;
        for (const CellPos& p : voxels)
            f.layer->GetLod(0)->SetVoxelAttr32(p, colour);
        for (uint32_t l = 0; l < 3; ++l)
            f.layer->GetLod(l)->ShiftLevel(20, 20);
        ASSERT_EQ(_KvVPlotterHead::_CalcAverage32bitRGBFast(f.layer, 1, c.list), 0);
        size_t averaged = 0;
        for (const CellPos& p : voxels)
            averaged += f.layer->GetLod(1)->GetVoxelAttr32({p.x * (1 << 20), p.y * (1 << 20), p.z * (1 << 20)}, 0) ==
                        colour;
        EXPECT_EQ(averaged, c.averaged);
        EXPECT_EQ(f.layer->GetLod(1)->GetBtCount(), c.averaged);
    }
}

// 4-bit colour blocks: endpoints RGB565 in the low 32 bits, one 2-bit index
// per slot above.
constexpr uint64_t Uniform(uint32_t c565) { return uint64_t(c565) | uint64_t(c565) << 16; }
constexpr uint32_t kRed = 31, kBlue = 31u << 11, kGreen = 63u << 5;

struct BlockFixture
{
    std::unique_ptr<LayerManager> manager = LayerManager::CreateInMemory(13);
    ILayer* colour = nullptr;
    ILayer* volume = nullptr;

    BlockFixture()
    {
        colour = manager->GetLayer(int32_t(manager->CreateLayer()));
        colour->SetLodGenMethod(12, true);
        colour->AddLod(3, 0);
        colour->AddNextLod();
    }
    void AddVolume()
    {
        volume = manager->GetLayer(int32_t(manager->CreateLayer()));
        volume->SetLodGenMethod(1, true);
        volume->AddLod(3, 0);
    }
    uint64_t* Bt(uint32_t lod, CellPos cell)
    {
        return reinterpret_cast<uint64_t*>(colour->GetLod(lod)->GetCachedBtForWrite(cell).GetBtForWrite());
    }
    // Every block of child i of target cell 0 one colour.
    void FillChild(int i, uint32_t c565)
    {
        uint64_t* bt = Bt(0, {i & 1, (i >> 1) & 1, i >> 2});
        std::fill(bt, bt + 8, Uniform(c565));
    }
    uint64_t TargetBlock(int i) { return colour->GetLod(1)->GetBtForRead({0, 0, 0}).GetBt64()[i]; }
};

// The decoded colour of a slot of a block.
std::array<float, 3> SlotColour(uint64_t block, int slot)
{
    float palette[4][3];
    KERendVolume::DecodeRGB565PairToPalette(uint32_t(block), palette);
    const float* c = palette[(block >> (32 + 2 * slot)) & 3];
    return {c[0], c[1], c[2]};
}

void ExpectNear(const std::array<float, 3>& got, const std::array<float, 3>& want, float tolerance)
{
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(got[c], want[c], tolerance) << "channel " << c;
}

TEST_F(ColourAveragesTest, EachChildsImageBecomesItsBlock)
{
    BlockFixture f;
    const uint32_t colours[8] = {kRed, kGreen, kBlue, kRed | kGreen, kGreen | kBlue, kRed | kBlue, 0x7BEF, 0xFFFF};
    for (int i = 0; i < 8; ++i)
        f.FillChild(i, colours[i]);
    ASSERT_EQ(_KvVPlotterHead::CalcAverage4bitRGB(f.colour, nullptr, 1, List{}), 0);
    for (int i = 0; i < 8; ++i)
    {
        float palette[4][3];
        KERendVolume::DecodeRGB565PairToPalette(uint32_t(Uniform(colours[i])), palette);
        for (int slot = 0; slot < 16; ++slot)
        {
            SCOPED_TRACE(testing::Message() << "child " << i << " slot " << slot);
            ExpectNear(SlotColour(f.TargetBlock(i), slot), {palette[0][0], palette[0][1], palette[0][2]}, 1e-4f);
        }
    }

    // Only block 3 of child 5 coloured, black elsewhere: target slots 6 and
    // 7 of block 5 get the means of its two x halves, the others index 0.
    BlockFixture one;
    uint64_t* bt = one.Bt(0, {1, 0, 1});
    std::fill(bt, bt + 8, uint64_t(0));
    // Endpoint 0 red, endpoint 1 blue; slot 2 blue, all others red.
    bt[3] = uint64_t(kRed) | uint64_t(kBlue) << 16 | uint64_t(3) << (32 + 4);
    ASSERT_EQ(_KvVPlotterHead::CalcAverage4bitRGB(one.colour, nullptr, 1, List{}), 0);
    const uint64_t block = one.TargetBlock(5);
    ExpectNear(SlotColour(block, 6), {1, 0, 0}, 1.0f / 31);
    ExpectNear(SlotColour(block, 7), {0.875f, 0, 0.125f}, 2.0f / 27);
    for (int slot = 0; slot < 16; ++slot)
        EXPECT_TRUE(slot == 6 || slot == 7 || ((block >> (32 + 2 * slot)) & 3) == 0) << slot;
}

TEST_F(ColourAveragesTest, VolumeBitsOrColourSayWhichVoxelsCount)
{
    // Black children leave their target blocks as they were.
    BlockFixture black;
    black.FillChild(0, 0);
    black.FillChild(1, kRed);
    uint64_t* target = black.Bt(1, {0, 0, 0});
    std::fill(target, target + 8, uint64_t(0x1234));
    ASSERT_EQ(_KvVPlotterHead::CalcAverage4bitRGB(black.colour, nullptr, 1, List{}), 0);
    EXPECT_EQ(black.TargetBlock(0), 0x1234u);
    EXPECT_NE(black.TargetBlock(1), 0x1234u);

    // With a volume layer only its voxels count, black ones included, and
    // children over an absent volume BT are skipped.
    BlockFixture f;
    f.AddVolume();
    for (int i = 0; i < 8; ++i)
        f.FillChild(i, i == 2 ? 0 : kGreen);
    std::fill(f.Bt(1, {0, 0, 0}), f.Bt(1, {0, 0, 0}) + 8, uint64_t(0x1234));
    // Child 0's slot 0 and child 2's slot 0 (y 4), both in volume BT (0, 0, 0).
    f.volume->GetLod(0)->SetVoxel({0, 0, 0});
    f.volume->GetLod(0)->SetVoxel({0, 4, 0});
    ASSERT_EQ(_KvVPlotterHead::CalcAverage4bitRGB(f.colour, f.volume, 1, List{}), 0);
    ExpectNear(SlotColour(f.TargetBlock(0), 0), {0, 1, 0}, 1e-4f);
    EXPECT_EQ(f.TargetBlock(0) >> 32, 0u) << "one colour, index 0 everywhere";
    EXPECT_NE(f.TargetBlock(2), 0x1234u) << "a black voxel in the volume counts";
    EXPECT_EQ(f.TargetBlock(4), 0x1234u) << "no volume voxel";
    EXPECT_EQ(f.TargetBlock(1), 0x1234u) << "volume BT (1, 0, 0) absent";
}

TEST_F(ColourAveragesTest, BlockJobsOnFramePoolWriteWhatOneThreadWrites)
{
    auto build = [](BlockFixture& f) {
        uint32_t seed = 3;
        for (int x = 0; x < 32; ++x)
            for (int y = 0; y < 16; ++y)
                for (int z = 0; z < 16; ++z)
                {
                    uint64_t* bt = f.Bt(0, {x, y, z});
                    for (int q = 0; q < 8; ++q)
                    {
                        seed = seed * 1103515245u + 12345u;
                        const uint64_t ends = seed;
                        seed = seed * 1103515245u + 12345u;
                        bt[q] = ends | uint64_t(seed) << 32;
                    }
                }
    };
    BlockFixture alone, pooled;
    build(alone);
    build(pooled);
    ASSERT_EQ(_KvVPlotterHead::CalcAverage4bitRGB(alone.colour, nullptr, 1, List{}), 0);
    auto* pools = new ke::ThreadPools(false);
    pooled.colour->AddNextLod();
    pooled.colour->AddNextLod();
    ASSERT_EQ(_KvVPlotterHead::CalcAverage4bitRGB(pooled.colour, nullptr, 1, List{}), 0);
    ASSERT_EQ(_KvVPlotterHead::CalcAverage4bitRGB(pooled.colour, nullptr, 2, List{}), 0);
    ASSERT_EQ(_KvVPlotterHead::CalcAverage4bitRGB(pooled.colour, nullptr, 3, List{}), 0);
    pooled.colour->GetLod(1)->Clear();
    ASSERT_EQ(_KvVPlotterHead::CalcAverage4bitRGB(pooled.colour, nullptr, 1, List{}), 0);
    pools->StopAll(false);
    pools->Release();
    uint64_t count = 0;
    for (auto it = alone.colour->GetLod(1)->ReadBtIteratorAll(false); it.IsValid(); it.Next(), ++count)
    {
        auto other = pooled.colour->GetLod(1)->GetBtForRead(it.GetBtPosition());
        ASSERT_TRUE(other.HasBt());
        ASSERT_TRUE(std::equal(it.GetBt(), it.GetBt() + 64, other.GetBt()));
    }
    EXPECT_EQ(count, 16u * 8 * 8);
    EXPECT_EQ(pooled.colour->GetLod(1)->GetBtCount(), count);
}
} // namespace colour_averages_test
