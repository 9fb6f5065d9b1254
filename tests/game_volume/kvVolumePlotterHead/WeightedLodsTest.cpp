// The brightness and gradient LOD rebuilds of C32 colours and N16 normals:
// a plate lit on one side keeps its lit colour and normal, a half-space
// keeps its outward normals, the fallbacks to plain averages, whole-space
// lists and box growth, and the refusals.

#include "game_volume/kvVolumePlotterHead/DebugDrawSink.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"

#include "Support/LoggerFixture.h"
#include "kvRendScene/kvRendVolumeSettings.h"
#include "kv_t/ColorWord.h"
#include "kv_t/tSampleAttr.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

namespace weighted_lods_test
{
using ke::database::CellPos;
using ke::database::ILayer;
using ke::database::LayerManager;
using ke::database::VLod;
using N16 = KE_SAMPLE_ATTR::_N16Sample;
using List = _KvVPlotterHead::SpatialList;

constexpr int kVolume = 0, kColor32 = 6, kNormals = 11;
constexpr uint16_t kUp = 32704, kDown = 192, kPlusX = 16511;

struct WeightedFixture
{
    std::unique_ptr<LayerManager> manager = LayerManager::CreateInMemory(13);
    _KvRendVolumeSettings settings;
    _KvVPlotterHead head{0};
    WeightedFixture()
    {
        head.SetLevels(0, 1, 0, -1);
        head.Init(0, &settings, manager.get(), "t");
        EXPECT_EQ(head.PrepareLayers(0), 0);
    }
    int Index(int slot) const { return head.slotLayer[size_t(slot)]; }
    VLod& Lod(int slot, uint32_t level) { return *manager->GetLayer(Index(slot))->GetLod(level); }
    void Voxel(uint32_t level, CellPos p, uint32_t colour, uint16_t normal)
    {
        Lod(kVolume, level).SetVoxel(p);
        if (colour != 0)
            Lod(kColor32, level).SetVoxelAttr32(p, colour);
        if (normal != 0)
            Lod(kNormals, level).SetVoxelAttr16({p.x, p.z, p.y}, normal);
    }
    uint32_t Colour(uint32_t level, CellPos p) { return Lod(kColor32, level).GetVoxelAttr32(p, 0); }
    uint16_t Normal(uint32_t level, CellPos p) { return Lod(kNormals, level).GetVoxelAttr16({p.x, p.z, p.y}, 0); }
    // A plate two voxels thick in y over x, z in 0..n: bright facing +y on
    // top, dark facing -y below.
    void Plate(int32_t n)
    {
        for (int32_t z = 0; z < n; ++z)
            for (int32_t x = 0; x < n; ++x)
            {
                Voxel(0, {x, 1, z}, PackVec3_11_11_10({0.9f, 0.9f, 0.9f}), kUp);
                Voxel(0, {x, 0, z}, PackVec3_11_11_10({0.1f, 0.1f, 0.1f}), kDown);
            }
    }
};

float Red(uint32_t code) { return UnpackVec3_11_11_10(code)[0]; }

List Boxes(std::vector<AABB3i> boxes)
{
    List list;
    list.type = List::BOX_LIST;
    list.boxes = std::move(boxes);
    return list;
}

class WeightedLodsTest : public ke::test::LoggerFixture
{
};

TEST_F(WeightedLodsTest, BrightnessKeepsTheLitSideOfAPlateOverWholeSpace)
{
    WeightedFixture f;
    f.Plate(16);
    // Stale content without children: the whole-space clear removes it.
    f.Voxel(1, {64, 64, 64}, 0x12345, kUp);
    ASSERT_EQ(f.head.GenLODsBrightnessInBox(0, 2, true, nullptr), 0);
    for (uint32_t level : {1u, 2u})
        for (CellPos p : {CellPos{0, 0, 0}, CellPos{12, 0, 4}})
        {
            const CellPos q{p.x >> level << level, 0, p.z >> level << level};
            EXPECT_NEAR(Red(f.Colour(level, q)), 0.9f, 0.009f) << level;
            EXPECT_EQ(f.Normal(level, q), kUp) << level;
        }
    EXPECT_EQ(f.Colour(1, {64, 64, 64}), 0u);
    EXPECT_EQ(f.Normal(1, {64, 64, 64}), 0);
}

TEST_F(WeightedLodsTest, BrightnessFallsBackToPlainAverages)
{
    WeightedFixture f;
    const List one = Boxes({{0, 0, 0, 2, 2, 2}});
    // N16 children without colours: the plain mean of +x and +y, the colour
    // left as it was.
    f.Voxel(0, {0, 0, 0}, 0, kPlusX);
    f.Voxel(0, {1, 0, 0}, 0, kUp);
    f.Lod(kColor32, 1).SetVoxelAttr32({0, 0, 0}, 77);
    ASSERT_EQ(f.head.CalcLodBrightnessWeightedAverage(f.Index(kNormals), 1, 1, one), 0);
    ASSERT_EQ(f.head.CalcLodBrightnessWeightedAverage(f.Index(kColor32), 1, 1, one), 0);
    const KvVec3f n = N16::DecodeNormal(f.Normal(1, {0, 0, 0}));
    EXPECT_NEAR(n.x, n.y, 0.02f);
    EXPECT_GT(n.x, 0.6f);
    EXPECT_EQ(f.Colour(1, {0, 0, 0}), 77u);
    // Without the colour layer there are no colour children either: the
    // normals get the same plain mean.
    WeightedFixture g;
    g.Voxel(0, {0, 0, 0}, 0, kPlusX);
    g.Voxel(0, {1, 0, 0}, 0, kUp);
    g.head.slotLayer[kColor32] = -1;
    ASSERT_EQ(g.head.CalcLodBrightnessWeightedAverage(g.Index(kNormals), 1, 1, one), 0);
    EXPECT_EQ(g.Normal(1, {0, 0, 0}), f.Normal(1, {0, 0, 0}));

    // The brightest child has no normal and no empty neighbour: weights are
    // all 0.01, the colour is the plain mean.
    WeightedFixture h;
    for (int32_t z = -1; z <= 2; ++z)
        for (int32_t y = -1; y <= 2; ++y)
            for (int32_t x = -1; x <= 2; ++x)
                h.Lod(kVolume, 0).SetVoxel({x, y, z});
    h.Voxel(0, {0, 0, 0}, PackVec3_11_11_10({0.8f, 0.8f, 0.8f}), 0);
    h.Voxel(0, {1, 1, 1}, PackVec3_11_11_10({0.2f, 0.2f, 0.2f}), kDown);
    ASSERT_EQ(h.head.CalcLodBrightnessWeightedAverage(h.Index(kColor32), 1, 1, one), 0);
    EXPECT_NEAR(Red(h.Colour(1, {0, 0, 0})), 0.5f, 0.001f);
}

TEST_F(WeightedLodsTest, BrightnessRebuildsOnlyTheGrownBox)
{
    WeightedFixture f;
    f.Plate(32);
    // One voxel grows to the level's BT: 16 DC of C32 cells at level 1.
    const AABB3i voxel{0, 0, 0, 1, 1, 1};
    ASSERT_EQ(f.head.GenLODsBrightnessInBox(0, 1, true, &voxel), 0);
    EXPECT_NE(f.Colour(1, {14, 0, 2}), 0u);
    EXPECT_EQ(f.Colour(1, {16, 0, 0}), 0u);
}

TEST_F(WeightedLodsTest, BadCallsAreRefusedOrDoNothing)
{
    WeightedFixture f;
    f.Plate(8);
    EXPECT_EQ(f.head.CalcLodBrightnessWeightedAverage(f.Index(kColor32), 1, 1, List{}), -1);
    EXPECT_TRUE(Logged("CalcLodBrightnessWeightedAverage"));
    EXPECT_EQ(f.head.CalcLodGradientWeightedAverage(f.Index(kNormals), 1, 1, List{}), -1);
    EXPECT_EQ(f.head.CalcLodBrightnessWeightedAverage(f.Index(kColor32), 1, 1, Boxes({})), 0);
    EXPECT_EQ(f.head.CalcLodBrightnessWeightedAverage(f.Index(kColor32), 0, 1, Boxes({{0, 0, 0, 8, 8, 8}})), -1);
    EXPECT_EQ(f.head.GenLODsBrightnessInBox(2, 2, true, nullptr), 0);
    // Levels from a script at the int limits build nothing.
    EXPECT_EQ(f.head.GenLODsBrightnessInBox(INT_MAX, INT_MAX, true, nullptr), 0);
    EXPECT_EQ(f.head.GenLODsBrightnessInBox(INT_MAX - 1, INT_MAX, true, nullptr), -2);
    EXPECT_EQ(f.head.GenLODsBrightnessInBox(INT_MIN, 0, true, nullptr), -2);
    EXPECT_EQ(f.Lod(kColor32, 1).GetBtCount(), 0u);
    f.head.slotLayer[kNormals] = -1;
    EXPECT_EQ(f.head.GenLODsBrightnessInBox(0, 2, true, nullptr), -3);
    EXPECT_EQ(f.Lod(kColor32, 1).GetBtCount(), 0u);
}

struct Lines : KvDebugDrawSink
{
    std::vector<std::array<float, 6>> lines;
    void DrawLine(const float from[3], const float to[3], const float*, const float*, float, int32_t) override
    {
        lines.push_back({from[0], from[1], from[2], to[0], to[1], to[2]});
    }
};

TEST_F(WeightedLodsTest, GradientKeepsTheOutwardNormalsOfAHalfSpace)
{
    // Occupied below y = 0; the surface's children face +y or +x, the +x
    // ones dark.
    WeightedFixture f;
    for (int32_t z = 0; z < 16; ++z)
        for (int32_t y = -16; y < 0; ++y)
            for (int32_t x = 0; x < 16; ++x)
                f.Lod(kVolume, 0).SetVoxel({x, y, z});
    for (int32_t z = 0; z < 16; ++z)
        for (int32_t x = 0; x < 16; ++x)
        {
            const bool up = ((x + z) & 1) == 0;
            f.Voxel(0, {x, -1, z}, PackVec3_11_11_10({up ? 0.9f : 0.1f, 0.5f, 0.5f}), up ? kUp : kPlusX);
        }
    Lines sink;
    KvSetDebugDrawSink(&sink);
    ASSERT_EQ(f.head.GenLODsInBox(f.Index(kNormals), 0, 1, true, nullptr, true, 0), 0);
    ASSERT_EQ(f.head.GenLODsInBox(f.Index(kColor32), 0, 1, true, nullptr, true, 0), 0);
    KvSetDebugDrawSink(nullptr);
    const KvVec3f n = N16::DecodeNormal(f.Normal(1, {4, -2, 6}));
    EXPECT_GT(n.y, 0.99f);
    EXPECT_NEAR(Red(f.Colour(1, {4, -2, 6})), 0.9f, 0.01f);
    // One line per coloured voxel of level 1, 3 voxels of 2 DC along +y.
    ASSERT_EQ(sink.lines.size(), 64u);
    size_t inner = 0;
    for (const auto& l : sink.lines)
        if (l[0] == 4.0f && l[1] == -2.0f && l[2] == 6.0f)
        {
            EXPECT_FLOAT_EQ(l[4] - l[1], 6.0f);
            EXPECT_FLOAT_EQ(l[3], l[0]);
            ++inner;
        }
    EXPECT_EQ(inner, 1u);
}

TEST_F(WeightedLodsTest, GradientOfEqualDensitiesIsThePlainAverage)
{
    WeightedFixture f;
    for (int32_t z = -16; z < 16; ++z)
        for (int32_t y = -16; y < 16; ++y)
            for (int32_t x = -16; x < 16; ++x)
                f.Lod(kVolume, 0).SetVoxel({x, y, z});
    f.Voxel(0, {0, 0, 0}, 0, kPlusX);
    f.Voxel(0, {1, 0, 0}, 0, kUp);
    ASSERT_EQ(f.head.CalcLodGradientWeightedAverage(f.Index(kNormals), 1, 1, Boxes({{0, 0, 0, 2, 2, 2}})), 0);
    const KvVec3f n = N16::DecodeNormal(f.Normal(1, {0, 0, 0}));
    EXPECT_NEAR(n.x, n.y, 0.02f);
    // Opposite normals cancel: the voxel stays as it was.
    f.Voxel(0, {2, 0, 0}, 0, kPlusX);
    f.Voxel(0, {3, 0, 0}, 0, N16::EncodeNormal({-1.0f, 0.0f, 0.0f}));
    f.Lod(kNormals, 1).SetVoxelAttr16({2, 0, 0}, 555);
    ASSERT_EQ(f.head.CalcLodGradientWeightedAverage(f.Index(kNormals), 1, 1, Boxes({{2, 0, 0, 4, 2, 2}})), 0);
    EXPECT_EQ(f.Normal(1, {2, 0, 0}), 555);
    f.head.slotLayer[kVolume] = -1;
    EXPECT_EQ(f.head.CalcLodGradientWeightedAverage(f.Index(kNormals), 1, 1, Boxes({{0, 0, 0, 2, 2, 2}})), -1);
}
} // namespace weighted_lods_test
