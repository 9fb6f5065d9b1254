// The plotter head over an in-memory layer manager: slot names, layer
// preparation with its failure codes and auxiliary slots, the notes of
// layers taken over, the parameter setters, LOD generation (logical sum,
// levels created for kinds without a rule, box growth), box clearing and
// content bounds.

#include "game_volume/kvVolumePlotterHead/PlotterHead.h"

#include "Support/LoggerFixture.h"
#include "kvRendScene/kvRendVolumeSettings.h"
#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace plotter_head_test
{
using ke::database::CellPos;
using ke::database::ILayer;
using ke::database::LayerManager;

struct Fixture
{
    std::unique_ptr<LayerManager> manager = LayerManager::CreateInMemory(13);
    _KvRendVolumeSettings settings;
    _KvVPlotterHead head{0};

    // A "volume" layer with LOD 0 at the SDP and the given number of LODs.
    ILayer* AddVolume(int32_t sdp, uint32_t lods, const char* name = "volume")
    {
        ILayer* layer = manager->GetLayer(int32_t(manager->CreateLayer()));
        layer->name = name;
        layer->SetLodGenMethod(1, true);
        layer->AddLod(3, sdp);
        for (uint32_t l = 1; l < lods; ++l)
            layer->AddNextLod();
        return layer;
    }
    void Bind(const std::string& prefix = "surface0", int32_t baseSdp = 13)
    {
        head.SetLevels(baseSdp, 1, 0, -1);
        head.Init(0, &settings, manager.get(), prefix);
    }
};

class PlotterHeadTest : public ke::test::LoggerFixture
{
};

TEST_F(PlotterHeadTest, SlotNamesFollowThePrefix)
{
    Fixture f;
    f.Bind("impex");
    EXPECT_EQ(f.head.slotName[11], "impex/rend/n16");
    f.Bind("");
    EXPECT_EQ(f.head.slotName[11], "rend/n16");
    EXPECT_EQ(f.head.slotName[42], "");
    EXPECT_STREQ(_KvVPlotterHead::GetStdLayerName(41), "rend/n32");
    EXPECT_EQ(_KvVPlotterHead::GetStdLayerName(42), nullptr);
    EXPECT_EQ(f.head.lodRecordCount, 20);
    EXPECT_EQ(f.head.averageDepth, 1);
}

TEST_F(PlotterHeadTest, PreparingLayersCreatesTheMissingOnesOnce)
{
    Fixture f;
    f.Bind();
    ASSERT_EQ(f.head.PrepareLayers(0), 0);
    ILayer* volume = f.manager->GetLayerChecked(f.head.slotLayer[0]);
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->name, "surface0/volume");
    EXPECT_EQ(volume->GetLodCount(), 15u);
    EXPECT_EQ(volume->GetLod(0)->GetVoxelShift(), 13);
    EXPECT_EQ(f.head.lodRecordCount, 15);
    // "rend/shine" is shifted by 5 after its creation; slot 42 is three
    // levels coarser than the volume; slots 41 and 42 are the first two
    // auxiliary slots, so the masks take auxiliary indices 2..30.
    EXPECT_EQ(f.manager->GetLayerChecked(f.head.slotLayer[16])->GetLod(0)->GetVoxelShift(), 18);
    EXPECT_EQ(f.manager->GetLayerChecked(f.head.slotLayer[42])->GetLod(0)->GetVoxelShift(), 16);
    EXPECT_EQ(f.manager->GetLayerChecked(f.head.slotLayer[41 + 2])->name, "bedrock mask");
    EXPECT_EQ(f.manager->GetLayerChecked(f.head.slotLayer[41 + 30])->name, "chromium mask");
    // In the volume material table's order: base material 25 is steel.
    EXPECT_EQ(f.manager->GetLayerChecked(f.head.slotLayer[41 + 2 + 25])->name, "steel mask");
    EXPECT_EQ(f.head.slotLayer[41 + 31], -1);
    // Every standard slot, slot 42 and the 29 masks.
    EXPECT_EQ(f.manager->GetLayerCount(), 42u + 1u + 29u);
    EXPECT_EQ(f.head.PrepareLayers(0), -2);
}

TEST_F(PlotterHeadTest, LoadingModeFindsBareNamesAsWords)
{
    Fixture f;
    f.AddVolume(13, 4);
    f.Bind();
    ASSERT_EQ(f.head.PrepareLayers(1), 0);
    EXPECT_EQ(f.head.slotLayer[0], 0);
    EXPECT_EQ(f.head.lodRecordCount, 4);
    EXPECT_EQ(f.manager->GetLayerChecked(f.head.slotLayer[6])->name, "surface0/rend/color32");
}

TEST_F(PlotterHeadTest, PrepareLayerCodesAndCoarserLayers)
{
    Fixture f;
    f.Bind();
    EXPECT_EQ(f.head.PrepareLayer(92, "x", 0, 0, 1, 4, 1, -1), -6);
    EXPECT_EQ(f.head.PrepareLayer(50, "x", 0, 0, 1, 4, 1, -1), -3);
    f.head.slotLayer[0] = int32_t(f.manager->CreateLayer());
    EXPECT_EQ(f.head.PrepareLayer(50, "x", 0, 0, 1, 4, 1, -1), -4);

    Fixture g;
    g.AddVolume(10, 6);
    g.Bind();
    g.head.slotLayer[0] = 0;
    EXPECT_EQ(g.head.PrepareLayer(50, "fine", 9, 0, 1, 4, 1, -1), -5);
    ASSERT_EQ(g.head.PrepareLayer(50, "coarse", -3, 0, 1, 4, 1, -1), 0);
    ILayer* coarse = g.manager->GetLayerChecked(g.head.slotLayer[50]);
    EXPECT_EQ(coarse->GetLod(0)->GetVoxelShift(), 13);
    EXPECT_EQ(coarse->GetLodCount(), 3u);
    for (int j = 0; j < 3; ++j)
        EXPECT_EQ(g.head.levelCaches[size_t(j)].slots[50].lodIndex, -1) << j;
    EXPECT_EQ(g.head.levelCaches[3].slots[50].lodIndex, 0);
    EXPECT_EQ(g.head.levelCaches[3].slots[50].voxelSdp, 13);
    EXPECT_EQ(g.head.PrepareLayer(50, "again", -3, 0, 1, 4, 1, -1), -2);
}

TEST_F(PlotterHeadTest, LayersTakenOverAreNotedOnceInEight)
{
    Fixture f;
    f.AddVolume(13, 2);
    f.AddVolume(13, 2, "kept");
    f.Bind();
    f.head.slotLayer[0] = 0;
    f.head.BindPens();
    _KvVPlotterHead::ResetOnceFlags();
    kvtest::KvOutCapture capture;
    const auto printed = [&capture](const std::string& text) {
        size_t n = 0;
        for (size_t at = capture.Text().find(text); at != std::string::npos; at = capture.Text().find(text, at + 1))
            ++n;
        return n;
    };
    // The 1st and the 9th use are noted; after a reset the next one is again.
    for (int slot = 50; slot < 59; ++slot)
        ASSERT_EQ(f.head.PrepareLayer(slot, "kept", 0, 0, 1, 4, 1, 1), 0);
    EXPECT_EQ(printed("Using pre-existing LMan layer (idx=1 name=\"kept\")"), 2u);
    _KvVPlotterHead::ResetOnceFlags();
    ASSERT_EQ(f.head.PrepareLayer(59, "kept", 0, 0, 1, 4, 1, 1), 0);
    EXPECT_EQ(printed("Using pre-existing LMan layer"), 3u);
    // An auxiliary request for a name the manager holds counts the same way.
    ASSERT_GE(f.head.PrepareGetAuxLayer("kept", false, 0, -1, 1, 4), 0);
    ASSERT_GE(f.head.PrepareGetAuxLayer("kept", false, 0, -1, 1, 4), 0);
    EXPECT_EQ(printed("Layer \"kept\" (and some others) already exists in LMan"), 1u);
}

TEST_F(PlotterHeadTest, AuxiliarySlotsAreFoundReusedAndRunOut)
{
    Fixture f;
    f.AddVolume(13, 3);
    f.Bind();
    ASSERT_EQ(f.head.PrepareLayers(1), 0);
    const size_t layers = f.manager->GetLayerCount();
    EXPECT_EQ(f.head.GetAuxLayer("sand mask", false, 0, -1, 1, 4, 1), 3);
    EXPECT_EQ(f.manager->GetLayerCount(), layers);
    // The masks took 2..30; the rest of the low range, then the high range.
    for (int a = 31; a < 41; ++a)
        EXPECT_EQ(f.head.PrepareGetAuxLayer("low" + std::to_string(a), false, 0, -1, 1, 4), a);
    for (int a = 41; a < 51; ++a)
        EXPECT_EQ(f.head.PrepareGetAuxLayer("high" + std::to_string(a), true, 0, -1, 1, 4), a);
    EXPECT_EQ(f.head.PrepareGetAuxLayer("none", true, 0, -1, 1, 4), -1);
    EXPECT_EQ(f.head.PrepareGetAuxLayer("none", false, 0, -1, 1, 4), -1);
    EXPECT_TRUE(Logged("cannot provide aux layer, all were used up already"));
}

TEST_F(PlotterHeadTest, CleanupEmptiesTheSlotsAndKeepsTheLayers)
{
    Fixture f;
    f.Bind();
    ASSERT_EQ(f.head.PrepareLayers(0), 0);
    const size_t layers = f.manager->GetLayerCount();
    f.head.CleanupData();
    for (int s = 0; s < _KvVPlotterHead::kSlotCount; ++s)
    {
        EXPECT_EQ(f.head.slotLayer[size_t(s)], -1);
        EXPECT_EQ(f.head.levelCaches[2].slots[size_t(s)].voxelEdge, 1);
    }
    EXPECT_EQ(f.manager->GetLayerCount(), layers);
}

TEST_F(PlotterHeadTest, ParameterSetters)
{
    Fixture f;
    f.Bind();
    f.head.SetLevels(13, 2, 3, -1);
    EXPECT_EQ(f.head.auxSdpOffset, 3);
    f.head.SetLevels(13, 2, 3, 5);
    EXPECT_EQ(f.head.auxSdpOffset, 5);
    f.head.averageRadius = 0.5f;
    f.head.SetLodFlag(false);
    EXPECT_EQ(f.head.averageDepth, 2);
    EXPECT_EQ(f.head.averageRadius, 0.5f);
    f.head.SetLodFlag(true);
    EXPECT_EQ(f.head.averageDepth, 1);
    EXPECT_EQ(f.head.averageRadius, 0.0f);
    EXPECT_EQ(f.head.levelCaches[19].flag, 1);

    f.head.SetPenAabbs({0, 0, 0}, {16384, 16384, 16384}, 0);
    EXPECT_EQ(f.head.levelCaches[7].penBox.minX, -(1 << 27));
    EXPECT_EQ(f.head.levelCaches[7].penBox.maxZ, 1 << 27);
    f.head.SetPenAabbs({1, 0, 0}, {2, 2, 2}, 1);
    EXPECT_EQ(f.head.levelCaches[0].penBox.maxX, 8192 + (2 << 13));
    EXPECT_EQ(f.head.levelCaches[1].penBox.maxX, 8192 + (2 << 14));
    // A step that takes the shift below zero halves the extent; one that
    // takes it past the 64-bit range saturates at the int32 limits, and a
    // zero extent stays a point however far it is shifted.
    f.head.SetPenAabbs({0, 0, 0}, {1 << 20, 8, 0}, -13);
    EXPECT_EQ(f.head.levelCaches[2].penBox.maxX, 1 << 7);
    EXPECT_EQ(f.head.levelCaches[1].penBox.maxY, 8);
    EXPECT_EQ(f.head.levelCaches[2].penBox.maxY, 0);
    f.head.SetPenAabbs({0, 0, 0}, {1, -1, 0}, INT_MAX);
    EXPECT_EQ(f.head.levelCaches[3].penBox.maxX, INT32_MAX);
    EXPECT_EQ(f.head.levelCaches[3].penBox.minX, INT32_MIN);
    EXPECT_EQ(f.head.levelCaches[3].penBox.maxY, INT32_MIN);
    EXPECT_EQ(f.head.levelCaches[3].penBox.maxZ, 0);
}

TEST_F(PlotterHeadTest, WholeHeadLevelShiftRoundTrips)
{
    Fixture f;
    f.AddVolume(13, 3);
    f.Bind();
    ASSERT_EQ(f.head.PrepareLayers(1), 0);
    const auto& e = f.head.levelCaches[1].slots[0];
    ASSERT_EQ(e.voxelSdp, 14);
    f.head.ShiftAllVoxelSdp(-1);
    EXPECT_EQ(f.head.baseSdp, 12);
    EXPECT_EQ(e.voxelSdp, 13);
    EXPECT_EQ(e.voxelEdge, 1 << 13);
    EXPECT_EQ(f.manager->GetLayer(0)->GetLod(1)->GetBtEdge(), 1 << 16);
    f.head.ShiftAllVoxelSdp(1);
    EXPECT_EQ(e.voxelSdp, 14);
    EXPECT_EQ(e.voxelEdge, 1 << 14);
    EXPECT_EQ(f.manager->GetLayer(0)->GetLod(1)->GetVoxelShift(), 14);
    // Shifts past the edge's 32 bits leave no edge rather than an undefined one.
    f.head.ShiftAllVoxelSdp(40);
    EXPECT_EQ(e.voxelEdge, 0);
    f.head.ShiftAllVoxelSdp(-40);
    EXPECT_EQ(e.voxelSdp, 14);
    f.head.levelCaches[1].slots[0].voxelEdge = 1 << 14;
    f.head.ShiftAllVoxelSdp(-33);
    EXPECT_EQ(e.voxelEdge, 0);

    // Every entry comes back from a shift and its reverse, the ones at SDP 0
    // (records below a layer that starts coarser) and those shifted past the
    // edge's 32 bits included.
    Fixture fresh;
    fresh.AddVolume(13, 3);
    fresh.Bind();
    ASSERT_EQ(fresh.head.PrepareLayers(1), 0);
    std::vector<std::pair<int32_t, int32_t>> before;
    for (const auto& pen : fresh.head.levelCaches)
        for (const auto& slot : pen.slots)
            before.emplace_back(slot.voxelSdp, slot.voxelEdge);
    for (const int delta : {-1, 40, -40})
    {
        fresh.head.ShiftAllVoxelSdp(delta);
        fresh.head.ShiftAllVoxelSdp(-delta);
        std::vector<std::pair<int32_t, int32_t>> after;
        for (const auto& pen : fresh.head.levelCaches)
            for (const auto& slot : pen.slots)
                after.emplace_back(slot.voxelSdp, slot.voxelEdge);
        EXPECT_EQ(after, before) << delta;
    }
}

TEST_F(PlotterHeadTest, GenLodsResults)
{
    Fixture f;
    ILayer* volume = f.AddVolume(0, 1);
    ILayer* colour = f.AddVolume(0, 1, "rend/color1");
    colour->SetLodGenMethod(10, true);
    f.Bind();
    volume->GetLod(0)->SetVoxel({5, 9, 17});
    EXPECT_EQ(f.head.GenLODsInBox(7, 0, 3, true, nullptr, false, 0), -3);
    EXPECT_EQ(f.head.GenLODsInBox(0, 2, 2, true, nullptr, false, 1), 0);
    EXPECT_EQ(volume->GetLodCount(), 1u);
    EXPECT_EQ(f.head.GenLODsInBox(0, 1, 2, true, nullptr, false, 0), -2);
    // Levels from a script: below the first, at the int limits, inverted.
    struct Levels
    {
        int from, to, result;
    };
    for (const Levels& c : {Levels{-1, 2, -2}, Levels{-5, 0, -2}, Levels{INT_MIN, INT_MIN + 2, -2},
                            Levels{INT_MAX, INT_MAX, 0}, Levels{INT_MAX - 1, INT_MAX, -2}, Levels{3, -3, 0}})
        EXPECT_EQ(f.head.GenLODsInBox(0, c.from, c.to, true, nullptr, false, 0), c.result) << c.from << " " << c.to;
    EXPECT_EQ(volume->GetLodCount(), 1u);

    ASSERT_EQ(f.head.GenLODsInBox(0, 0, 4, true, nullptr, false, 0), 0);
    ASSERT_EQ(volume->GetLodCount(), 5u);
    for (uint32_t l = 1; l < 5; ++l)
    {
        EXPECT_EQ(volume->GetLod(l)->GetVoxelShift(), int32_t(l));
        EXPECT_TRUE(volume->GetLod(l)->IsVoxelSet({5, 9, 17})) << l;
        EXPECT_FALSE(volume->GetLod(l)->IsVoxelSet({40, 9, 17})) << l;
        EXPECT_EQ(volume->GetLod(l)->GetBtCount(), 1u);
    }
    // A kind without a rule in this build only gets its levels.
    ASSERT_EQ(f.head.GenLODsInBox(1, 0, 3, true, nullptr, false, 0), 0);
    EXPECT_EQ(colour->GetLodCount(), 4u);
    // Kind 17 gets no rule, whose 16-bit average would corrupt its 128-bit
    // BTs: levels only, and one line however often it is asked.
    ILayer* bt8 = f.manager->GetLayer(int32_t(f.manager->CreateLayer()));
    bt8->SetLodGenMethod(17, true);
    bt8->AddLod(3, 0);
    bt8->GetLod(0)->GetCachedBtForWrite({0, 0, 0}).GetBtForWrite()[0] = 9;
    _KvVPlotterHead::ResetOnceFlags();
    for (int call = 0; call < 2; ++call)
        ASSERT_EQ(f.head.GenLODsInBox(2, 0, 2, true, nullptr, false, 0), 0);
    EXPECT_EQ(bt8->GetLodCount(), 3u);
    EXPECT_EQ(bt8->GetLod(1)->GetBtCount(), 0u);
    EXPECT_EQ(CountLogged("layer kind 17"), 1u);

    // A box elsewhere leaves the voxel out; a box holding it brings it in.
    volume->GetLod(0)->SetVoxel({1000, 0, 0});
    const AABB3i far{2000, 0, 0, 2001, 1, 1};
    ASSERT_EQ(f.head.GenLODsInBox(0, 0, 1, false, &far, false, 0), 0);
    EXPECT_FALSE(volume->GetLod(1)->IsVoxelSet({1000, 0, 0}));
    const AABB3i near{1000, 0, 0, 1001, 1, 1};
    ASSERT_EQ(f.head.GenLODsInBox(0, 0, 1, true, &near, false, 0), 0);
    EXPECT_TRUE(volume->GetLod(1)->IsVoxelSet({1000, 0, 0}));
    EXPECT_TRUE(volume->GetLod(1)->IsVoxelSet({5, 9, 17}));
}

TEST_F(PlotterHeadTest, ClearingABoxOfASixteenBitLayerExchangesYAndZ)
{
    Fixture f;
    ILayer* layer = f.manager->GetLayer(int32_t(f.manager->CreateLayer()));
    layer->SetLodGenMethod(22, true);
    layer->AddLod(3, 0);
    // Data position (x, z, y) scaled (2, 2, 4): the box below meets the cell
    // whose data box starts at (0, 0, 64).
    auto& bt = layer->GetLod(0)->GetCachedBtForWrite({0, 0, 8});
    bt.GetBtForWrite()[0] = 1;
    const AABB3i box{0, 16, 0, 4, 20, 4};
    EXPECT_EQ(f.head._ClearLodInBox(layer, 1, box), -1);
    EXPECT_EQ(f.head._ClearLodInBox(layer, 0, box), 1);
    EXPECT_EQ(layer->GetLod(0)->GetBtCount(), 0u);
}

TEST_F(PlotterHeadTest, ClearingBoxesOfTheSixtyFourBitLayerAndAtTheIntExtremes)
{
    Fixture f;
    ILayer* layer = f.manager->GetLayer(int32_t(f.manager->CreateLayer()));
    layer->SetLodGenMethod(16, true);
    layer->AddLod(3, 0);
    // Scaled (4, 4, 4): the voxel box from 8 to 10 meets the cells 32 to 40.
    for (int32_t x : {0, 4, 5})
        layer->GetLod(0)->GetCachedBtForWrite({x, 0, 0}).GetBtForWrite()[0] = 1;
    EXPECT_EQ(f.head._ClearLodInBox(layer, 0, AABB3i{8, 0, 0, 10, 1, 1}), 1);
    EXPECT_EQ(layer->GetLod(0)->GetBtCount(), 2u);
    // The whole int32 range scales and aligns without wrapping: everything goes.
    EXPECT_EQ(f.head._ClearLodInBox(layer, 0, AABB3i{INT_MIN, INT_MIN, INT_MIN, INT_MAX, INT_MAX, INT_MAX}), 2);
    EXPECT_EQ(layer->GetLod(0)->GetBtCount(), 0u);
    // At BT shift 32 the cells are 2^30 DC: -2 to 1 hold the int range, and
    // the whole range's box, scaled past it, still clears the outer ones.
    layer->GetLod(0)->ShiftLevel(29, 29);
    for (const CellPos c : {CellPos{-2, -2, -2}, CellPos{1, 1, 1}, CellPos{1, -2, 0}})
        layer->GetLod(0)->GetCachedBtForWrite(c).GetBtForWrite()[0] = 1;
    EXPECT_EQ(f.head._ClearLodInBox(layer, 0, AABB3i{INT_MIN, INT_MIN, INT_MIN, INT_MAX, INT_MAX, INT_MAX}), 3);
    EXPECT_EQ(layer->GetLod(0)->GetBtCount(), 0u);
}

TEST_F(PlotterHeadTest, ContentBounds)
{
    Fixture f;
    ILayer* volume = f.AddVolume(0, 2);
    f.Bind();
    ASSERT_EQ(f.head.PrepareLayers(1), 0);
    AABB3i box;
    f.head.GetContentAABB(box, -3, 99, true);
    EXPECT_EQ(box.minX, INT32_MAX);
    EXPECT_EQ(box.maxX, INT32_MIN);
    volume->GetLod(0)->SetVoxel({3, 4, 5});
    f.head.GetContentAABB(box, 0, 0, true);
    EXPECT_EQ(box.minX, 3);
    EXPECT_EQ(box.maxZ, 6);
    f.head.GetContentAABB(box, 0, 0, false);
    EXPECT_EQ(box.minX, 0);
    EXPECT_EQ(box.maxX, 8);
}
} // namespace plotter_head_test
