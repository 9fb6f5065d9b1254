// Hidden-voxel removal over a solid cube, in empty space, through boxes and
// with the y/z exchange of 16-bit layers, on the calling thread and on
// FramePool, with its warnings and the default layer list.

#include "game_volume/kvVolumePlotterHead/PlotterHead.h"

#include "Core/Thread/ThreadPool.h"
#include "Support/LoggerFixture.h"
#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>

namespace hidden_voxels_test
{
using ke::database::CellPos;
using ke::database::ILayer;
using ke::database::LayerManager;
using ke::database::VLod;
using Range = _KvVPlotterHead::LodRange;

struct Fixture
{
    std::unique_ptr<LayerManager> manager = LayerManager::CreateInMemory(13);
    _KvVPlotterHead head{0};
    ILayer* volume = nullptr;

    explicit Fixture(uint32_t lods = 1)
    {
        volume = Add(1, lods);
        head.layerManager = manager.get();
        head.slotLayer[0] = 0;
        head.levelCaches[0].slots[0].voxelEdge = 1;
    }
    ILayer* Add(uint32_t kind, uint32_t lods)
    {
        ILayer* layer = manager->GetLayer(int32_t(manager->CreateLayer()));
        layer->SetLodGenMethod(kind, true);
        layer->AddLod(3, 0);
        for (uint32_t l = 1; l < lods; ++l)
            layer->AddNextLod();
        return layer;
    }
    // A solid cube of n voxels per axis from the origin at LOD l, coloured
    // throughout in the colour layer.
    void Cube(ILayer* colour, uint32_t l, int32_t n)
    {
        const int32_t e = 1 << l;
        for (int32_t x = 0; x < n; ++x)
            for (int32_t y = 0; y < n; ++y)
                for (int32_t z = 0; z < n; ++z)
                {
                    volume->GetLod(l)->SetVoxel({x * e, y * e, z * e});
                    colour->GetLod(l)->SetVoxelAttr32({x * e, y * e, z * e}, 0x12345);
                }
    }
};

int64_t NonZero32(VLod& lod)
{
    int64_t n = 0;
    for (auto it = lod.ReadBtIteratorAll(false); it.IsValid(); it.Next())
        for (int k = 0; it.HasBt() && k < 16; ++k)
            n += it.GetBt32()[k] != 0 ? 1 : 0;
    return n;
}

class HiddenVoxelsTest : public ke::test::LoggerFixture
{
};

TEST_F(HiddenVoxelsTest, ASolidCubeKeepsOnlyItsSurface)
{
    Fixture f;
    ILayer* colour = f.Add(15, 1);
    f.Cube(colour, 0, 32);
    const auto r = f.head.RemoveHiddenVoxels({0, 0}, 1, false, nullptr, true, 0);
    // 27,000 values go; the 256 colour BTs in the eight volume BTs without a
    // surface voxel count one each instead of their 16 values.
    EXPECT_EQ(r.cleared, 27000 - 256 * 15);
    EXPECT_EQ(r.visited, 2048);
    EXPECT_EQ(NonZero32(*colour->GetLod(0)), 5768);
    // Interior BTs (4 x 2 x 2 voxels, none with an empty neighbour) went.
    EXPECT_EQ(r.removed, int32_t(2048 - colour->GetLod(0)->GetBtCount()));
    EXPECT_EQ(colour->GetLod(0)->GetVoxelAttr32({31, 5, 5}, 0), 0x12345u) << "+x neighbour empty";
    EXPECT_EQ(colour->GetLod(0)->GetVoxelAttr32({30, 5, 5}, 0), 0u);

    // The same over two levels, split into FramePool jobs over LOD 1's BTs
    // with the coarser levels on the calling thread.
    auto* pools = new ke::ThreadPools(false);
    Fixture two(2);
    ILayer* c2 = two.Add(15, 2);
    two.Cube(c2, 0, 32);
    two.Cube(c2, 1, 16);
    const auto pooled = two.head.RemoveHiddenVoxels({0, 1}, 1, false, nullptr, true, 0);
    pools->StopAll(false);
    pools->Release();
    EXPECT_EQ(pooled.cleared, 27000 - 256 * 15 + 14 * 14 * 14);
    EXPECT_EQ(NonZero32(*c2->GetLod(0)), 5768);
    EXPECT_EQ(NonZero32(*c2->GetLod(1)), 16 * 16 * 16 - 14 * 14 * 14);

    // A range to the end of the int range stops at the layer's last level.
    Fixture open(2);
    ILayer* c3 = open.Add(15, 2);
    open.Cube(c3, 1, 16);
    EXPECT_EQ(open.head.RemoveHiddenVoxels({0, INT_MAX}, 1, false, nullptr, true, 0).cleared, 14 * 14 * 14);
    EXPECT_EQ(NonZero32(*c3->GetLod(1)), 16 * 16 * 16 - 14 * 14 * 14);
}

// The jobs cover what the finer levels hold, not only the cells of the
// coarser level's BTs: a colour BT added in empty space at level 0, under
// no BT of level 1 (built before it), is cleared too.
TEST_F(HiddenVoxelsTest, JobsCoverContentTheCoarserLevelsDoNotYetHold)
{
    auto* pools = new ke::ThreadPools(false);
    const uint32_t workers = pools->GetPool(false).GetThreadCount();
    Fixture f(2);
    ILayer* colour = f.Add(15, 2);
    f.Cube(colour, 0, 32);
    f.Cube(colour, 1, 16);
    ASSERT_GE(colour->GetLod(1)->GetBtCount(), workers);
    colour->GetLod(0)->SetVoxelAttr32({-1000, 5, 5}, 7);
    const auto r = f.head.RemoveHiddenVoxels({0, 0}, 1, false, nullptr, true, 0);
    pools->StopAll(false);
    pools->Release();
    EXPECT_EQ(r.cleared, 27000 - 256 * 15 + 1);
    EXPECT_EQ(colour->GetLod(0)->GetVoxelAttr32({-1000, 5, 5}, 0), 0u);
    EXPECT_EQ(NonZero32(*colour->GetLod(0)), 5768);
}

TEST_F(HiddenVoxelsTest, EmptySpaceBoxesAndTheExchangedLayout)
{
    // A colour BT without a volume BT is cleared and, asked to, removed.
    Fixture f;
    ILayer* colour = f.Add(15, 1);
    colour->GetLod(0)->SetVoxelAttr32({100, 0, 0}, 7);
    auto r = f.head.RemoveHiddenVoxels({0, 0}, 1, false, nullptr, true, 0);
    EXPECT_EQ(r.cleared, 1);
    EXPECT_EQ(r.removed, 1);
    EXPECT_EQ(colour->GetLod(0)->GetBtCount(), 0u);

    // A box off the voxel grid warns twice and is still processed.
    Fixture boxed;
    ILayer* c = boxed.Add(15, 1);
    boxed.Cube(c, 0, 8);
    boxed.head.levelCaches[0].slots[0].voxelEdge = 2;
    const AABB3i box{1, 0, 0, 9, 8, 7};
    r = boxed.head.RemoveHiddenVoxels({0, 0}, 1, false, &box, false, 0);
    EXPECT_TRUE(Logged("Low corner"));
    EXPECT_TRUE(Logged("Upper corner"));
    EXPECT_EQ(r.cleared, 6 * 6 * 6);
    EXPECT_EQ(r.removed, 0);

    // Levels scaled past an int BT edge (BT shift 33) still take a box's
    // cells below the origin: the lone colour BT there has no volume.
    Fixture coarse;
    ILayer* far = coarse.Add(15, 1);
    far->GetLod(0)->SetVoxelAttr32({-1, -1, -1}, 7);
    coarse.volume->GetLod(0)->SetVoxel({0, 0, 0});
    coarse.volume->GetLod(0)->ShiftLevel(30, 30);
    far->GetLod(0)->ShiftLevel(30, 30);
    const AABB3i around{-8, -8, -8, 8, 8, 8};
    r = coarse.head.RemoveHiddenVoxels({0, 0}, 1, false, &around, true, 0);
    EXPECT_EQ(r.cleared, 1);
    EXPECT_EQ(r.removed, 1);
    EXPECT_EQ(far->GetLod(0)->GetBtCount(), 0u);

    // At BT shift 32 the 32-bit layer's y and z cells are 2^30 DC, -2 to 1
    // over the int range: the whole range's box, scaled (2, 4, 4) past it,
    // still takes the lone colour BTs at both ends.
    Fixture ends;
    ILayer* outer = ends.Add(15, 1);
    outer->GetLod(0)->SetVoxelAttr32({0, -4, 0}, 7);
    outer->GetLod(0)->SetVoxelAttr32({0, 3, 3}, 7);
    ends.volume->GetLod(0)->SetVoxel({0, 0, 0});
    ends.volume->GetLod(0)->ShiftLevel(29, 29);
    outer->GetLod(0)->ShiftLevel(29, 29);
    const AABB3i all{INT32_MIN, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX};
    r = ends.head.RemoveHiddenVoxels({0, 0}, 1, false, &all, true, 0);
    EXPECT_EQ(r.cleared, 2);
    EXPECT_EQ(r.removed, 2);
    EXPECT_EQ(outer->GetLod(0)->GetBtCount(), 0u);

    // A 16-bit BT at cell (1, 0, 0) covers voxels from (4, 0, 0) with its
    // 4-voxel side along z: only the value of the lone volume voxel stays.
    Fixture exchanged;
    ILayer* n16 = exchanged.Add(22, 1);
    exchanged.volume->GetLod(0)->SetVoxel({5, 1, 3});
    uint8_t* bt = n16->GetLod(0)->GetCachedBtForWrite({1, 0, 0}).GetBtForWrite();
    std::fill(bt, bt + 64, uint8_t(0xFF));
    r = exchanged.head.RemoveHiddenVoxels({0, 0}, 1, false, nullptr, true, 0);
    EXPECT_EQ(r.cleared, 31);
    EXPECT_EQ(n16->GetLod(0)->GetVoxelAttr16({5, 3, 1}, 0), 0xFFFFu);
}

// A box over several levels reaches, at each coarser level, every BT it
// meets once: here level 2's BTs (16 DC along x) over the box's end at 40,
// in empty space, are cleared and each counted once; the BT past the box
// stays. For a 32-bit layer and for the exchanged 16-bit one.
TEST_F(HiddenVoxelsTest, ABoxReachesTheBtsOverItsEndAtCoarserLevels)
{
    const CellPos inside[] = {{16, 0, 0}, {32, 0, 0}, {36, 36, 36}};
    const CellPos beyond{48, 0, 0};
    for (uint32_t kind : {15u, 22u})
    {
        SCOPED_TRACE(kind);
        Fixture f(3);
        ILayer* layer = f.Add(kind, 3);
        VLod& lod = *layer->GetLod(2);
        const auto set = [&](const CellPos& p) {
            return kind == 15 ? lod.SetVoxelAttr32(p, 7) : lod.SetVoxelAttr16({p.x, p.z, p.y}, 7);
        };
        for (const CellPos& p : inside)
            ASSERT_EQ(set(p), 0);
        ASSERT_EQ(set(beyond), 0);
        const AABB3i box{0, 0, 0, 40, 40, 40};
        const auto r = f.head.RemoveHiddenVoxels({0, 2}, 1, false, &box, true, 0);
        EXPECT_EQ(r.cleared, 3);
        EXPECT_EQ(r.visited, 3);
        EXPECT_EQ(r.removed, 3);
        EXPECT_EQ(lod.GetBtCount(), 1u);
    }
}

TEST_F(HiddenVoxelsTest, WarningsMissingLayersAndTheDefaultList)
{
    Fixture f;
    ILayer* colour = f.Add(15, 1);
    f.Cube(colour, 0, 8);
    kvtest::KvOutCapture capture;
    const auto r = f.head.RemoveHiddenVoxels({0, 0}, 1, true, nullptr, false, 0);
    EXPECT_NE(capture.Text().find("cannot use surface LOD data"), std::string::npos);
    EXPECT_EQ(r.cleared, 6 * 6 * 6);
    EXPECT_EQ(f.head.RemoveHiddenVoxels({0, 0}, 9, false, nullptr, false, 0).cleared, -1);

    // A 1-bit attribute layer warns once until reset.
    _KvVPlotterHead::ResetHiddenVoxelWarnings();
    f.Add(1, 1);
    capture.Clear();
    f.head.RemoveHiddenVoxels({0, 0}, 2, false, nullptr, false, 0);
    f.head.RemoveHiddenVoxels({0, 0}, 2, false, nullptr, false, 0);
    const std::string text = capture.Text();
    EXPECT_NE(text.find("Not tested for attribBitC=1!"), std::string::npos);
    EXPECT_EQ(text.find("attribBitC"), text.rfind("attribBitC"));

    // The default list: slot 6 only here, the other slots hold no layer.
    Fixture list;
    ILayer* c32 = list.Add(15, 1);
    list.Cube(c32, 0, 8);
    list.head.slotLayer[6] = 1;
    const auto sum = list.head.RemoveHiddenVoxelsInLayers({0, 0}, nullptr, 0, true, false, nullptr, false, 0);
    EXPECT_EQ(sum.cleared, 6 * 6 * 6);
}
} // namespace hidden_voxels_test
