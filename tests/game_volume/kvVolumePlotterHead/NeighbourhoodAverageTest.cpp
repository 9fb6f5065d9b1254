// The neighbourhood average of 16-bit layers: plain normal and colour means
// over one and several finer levels, the radius mode's sphere over the 27
// cells, box limits, failures, the generator's kinds, the same results on
// FramePool.

#include "game_volume/kvVolumePlotterHead/PlotterHead.h"

#include "Core/Thread/ThreadPool.h"
#include "game_volume/kvVolumePlotterHead/LodCodes.h"
#include "kvRendScene/kvRendVolumeSettings.h"
#include "kv_t/tSampleAttr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace neighbourhood_average_test
{
using ke::database::CellPos;
using ke::database::ILayer;
using ke::database::LayerManager;
using ke::database::VLod;
using KE_SAMPLE_ATTR::_N16Sample;
using List = _KvVPlotterHead::SpatialList;

constexpr uint16_t kRed = 0x001F, kGreen = 0x07E0, kBlue = 0xF800;

struct Fixture
{
    std::unique_ptr<LayerManager> manager = LayerManager::CreateInMemory(13);
    _KvRendVolumeSettings settings;
    ILayer* layer = nullptr;

    // Level 0 at voxel shift 2, then the given number of coarser levels.
    explicit Fixture(uint32_t kind, uint32_t coarser = 1)
    {
        layer = manager->GetLayer(int32_t(manager->CreateLayer()));
        layer->SetLodGenMethod(kind, true);
        layer->AddLod(3, 2);
        for (uint32_t l = 0; l < coarser; ++l)
            layer->AddNextLod();
    }
    // Plotter positions; the layer stores (x, z, y).
    void Set(uint32_t level, const CellPos& p, uint16_t code) { layer->GetLod(level)->SetVoxelAttr16({p.x, p.z, p.y}, code); }
    uint16_t Get(uint32_t level, const CellPos& p) { return layer->GetLod(level)->GetVoxelAttr16({p.x, p.z, p.y}, 0); }
    template <int Kind>
    int Run(int level, int depth, const List& list, float radius)
    {
        return _KvVPlotterHead::_CalcLodAverageRGB<Kind>(&settings, manager.get(), 0, level, depth, list, radius);
    }
};

KvVec3f Normalised(const KvVec3f& v)
{
    return v / KvLength(v);
}

TEST(NeighbourhoodAverageTest, PlainMeansOfNormalsAndColours)
{
    // Normals: the direction of the unweighted sum; one child keeps its own.
    Fixture n(22);
    const uint16_t x = _N16Sample::EncodeNormal({1, 0, 0}), y = _N16Sample::EncodeNormal({0, 1, 0});
    n.Set(0, {64, 64, 64}, x);
    n.Set(0, {68, 68, 64}, y);
    n.Set(0, {68, 68, 68}, y);
    n.Set(0, {96, 64, 64}, y);
    n.Set(1, {200, 64, 64}, x);
    ASSERT_EQ(n.Run<22>(1, 1, List{}, 0), 0);
    const KvVec3f sum = _N16Sample::DecodeNormal(x) + _N16Sample::DecodeNormal(y) * 2;
    EXPECT_EQ(n.Get(1, {64, 64, 64}), _N16Sample::EncodeNormal(Normalised(sum)));
    EXPECT_EQ(n.Get(1, {96, 64, 64}), _N16Sample::EncodeNormal(Normalised(_N16Sample::DecodeNormal(y))));
    EXPECT_EQ(n.Get(1, {200, 64, 64}), x) << "no children: left as it was";
    EXPECT_EQ(n.Get(1, {72, 64, 64}), 0);

    // Colours: the mean of the non-empty children's channels, dithered, one
    // dither step of three entries per value written.
    Fixture c(14);
    c.Set(0, {0, 0, 0}, kRed);
    c.Set(0, {4, 0, 4}, kGreen);
    c.Set(0, {4, 4, 4}, kBlue);
    c.Set(0, {0, 4, 0}, 0xFFFF);
    c.settings.dither.cursor = 3000;
    ASSERT_EQ(c.Run<14>(1, 1, List{}, 0), 0);
    EXPECT_EQ(c.settings.dither.cursor, 3003);
    const KvVec3f mean = UnpackVec3_5_6_5(c.Get(1, {0, 0, 0}));
    for (int ch = 0; ch < 3; ++ch)
        EXPECT_NEAR(mean[ch], 0.5f, 1.0f / 31) << ch;

    // Over three levels a child with a subtree stands for its subtree's mean.
    Fixture deep(14, 2);
    deep.Set(1, {0, 0, 0}, 0xFFFF);
    for (const CellPos& p : {CellPos{0, 0, 0}, CellPos{4, 4, 4}})
        deep.Set(0, p, kRed);
    deep.Set(1, {8, 0, 0}, kGreen);
    ASSERT_EQ(deep.Run<14>(2, 3, List{}, 0), 0);
    const KvVec3f sub = UnpackVec3_5_6_5(deep.Get(2, {0, 0, 0}));
    EXPECT_NEAR(sub.x, 0.5f, 1.0f / 31);
    EXPECT_NEAR(sub.y, 0.5f, 1.0f / 63);
    EXPECT_EQ(sub.z, 0.0f) << "the stored white of the child is not used";
}

TEST(NeighbourhoodAverageTest, TheRadiusModeWeighsChildrenInTheSphere)
{
    // The voxel at p has its centre at p + 4; children of the 27 cells sit at
    // +-0.5, 1.5, 2.5 child edges from it. With factor 1 the 88 inside are
    // green and the 128 outside red: the result is pure green.
    const CellPos p{64, 64, 64};
    const auto inside = [](int i, int j, int k) {
        const int a = std::abs(2 * i - 5), b = std::abs(2 * j - 5), c = std::abs(2 * k - 5);
        return (a < 5 && b < 5 && c < 5) || (a + b + c == 7 && (a == 5 || b == 5 || c == 5));
    };
    Fixture f(14);
    int counted = 0;
    for (int k = 0; k < 6; ++k)
        for (int j = 0; j < 6; ++j)
            for (int i = 0; i < 6; ++i)
            {
                counted += inside(i, j, k) ? 1 : 0;
                f.Set(0, {p.x - 8 + 4 * i, p.y - 8 + 4 * j, p.z - 8 + 4 * k}, inside(i, j, k) ? kGreen : kRed);
            }
    ASSERT_EQ(counted, 88);
    const List one{List::BOX_LIST, {{p.x, p.y, p.z, p.x + 8, p.y + 8, p.z + 8}}};
    ASSERT_EQ(f.Run<14>(1, 1, one, 1.0f), 0);
    EXPECT_EQ(f.Get(1, p), kGreen);

    // One own child and one neighbour's child at (2.5, 0.5, 0.5) edges: the
    // neighbour adds its weight; at (2.5, 1.5, 0.5) it lies outside.
    struct Case
    {
        CellPos neighbour;
        bool adds;
    } cases[] = {{{76, 64, 64}, true}, {{76, 72, 64}, false}};
    for (const Case& c : cases)
    {
        Fixture g(14);
        g.Set(0, {68, 68, 68}, kRed);
        g.Set(0, c.neighbour, kGreen);
        ASSERT_EQ(g.Run<14>(1, 1, one, 1.0f), 0);
        const KvVec3f v = UnpackVec3_5_6_5(g.Get(1, p));
        EXPECT_EQ(v.y > 0, c.adds) << c.neighbour.x << "," << c.neighbour.y;
        EXPECT_GT(v.x, 0.9f);
    }

    // Without children of its own a voxel is left alone, neighbours or not.
    Fixture h(14);
    h.Set(0, {76, 64, 64}, kGreen);
    h.Set(1, p, kBlue);
    ASSERT_EQ(h.Run<14>(1, 1, one, 1.0f), 0);
    EXPECT_EQ(h.Get(1, p), kBlue);
}

TEST(NeighbourhoodAverageTest, BoxesFailuresAndTheGenerator)
{
    Fixture f(22);
    const uint16_t x = _N16Sample::EncodeNormal({1, 0, 0});
    f.Set(0, {0, 0, 0}, x);
    f.Set(0, {64, 0, 0}, x);
    const List box{List::BOX_LIST, {{0, 0, 0, 8, 8, 8}}};
    ASSERT_EQ(f.Run<22>(1, 1, box, 0), 0);
    EXPECT_NE(f.Get(1, {0, 0, 0}), 0);
    EXPECT_EQ(f.Get(1, {64, 0, 0}), 0) << "outside the box";
    EXPECT_EQ(f.Run<22>(1, 1, List{List::BOX_LIST, {}}, 0), 0);
    EXPECT_EQ(f.Run<22>(2, 1, List{}, 0), -1) << "no level 2";
    EXPECT_EQ(f.Run<22>(0, 1, List{}, 0), -1) << "no level below 0";
    EXPECT_EQ(_KvVPlotterHead::_CalcLodAverageRGB<22>(nullptr, f.manager.get(), 5, 1, 1, List{}, 0), -1);

    // The generator averages normals and 16-bit colours; a head without
    // renderer settings dithers with its own source.
    _KvVPlotterHead head{0};
    head.layerManager = f.manager.get();
    head.averageDepth = 2;
    ASSERT_EQ(head.GenLODsInBox(0, 0, 3, true, nullptr, false, 0), 0);
    EXPECT_EQ(f.Get(2, {64, 0, 0}), _N16Sample::EncodeNormal(Normalised(_N16Sample::DecodeNormal(x))));
    ILayer* colour = f.manager->GetLayer(int32_t(f.manager->CreateLayer()));
    colour->SetLodGenMethod(14, true);
    colour->AddLod(3, 2);
    colour->GetLod(0)->SetVoxelAttr16({8, 8, 8}, 0xFFFF);
    ASSERT_EQ(head.GenLODsInBox(1, 0, 2, true, nullptr, false, 0), 0);
    EXPECT_EQ(colour->GetLod(2)->GetVoxelAttr16({8, 8, 8}, 0), 0xFFFF);
}

// A layer whose file gave it 1-bit values under a 16-bit kind: its BTs hold
// 64 bytes, which 16-bit slots of its own addressing reach past. Neither
// mode reads it.
TEST(NeighbourhoodAverageTest, ALayerOfNarrowerValuesIsNotAveraged)
{
    for (const float radius : {0.0f, 1.0f})
    {
        Fixture f(1);
        f.layer->SetLodGenMethod(22, false);
        uint8_t* bt = f.layer->GetLod(0)->GetCachedBtForWrite({0, 0, 0}).GetBtForWrite();
        std::fill(bt, bt + 64, uint8_t(0xFF));
        EXPECT_EQ(f.Run<22>(1, 1, List{}, radius), -1) << radius;
        EXPECT_EQ(f.layer->GetLod(1)->GetBtCount(), 0u) << radius;
    }
}

// Scaled towards and past an int BT edge (BT shift 26, 32 and 33 at the
// averaged level), the voxels at both ends of the int range and on both
// sides of the origin get their child's normal, plain or in the radius
// mode, over all space or a box of the whole int range: scaled for the
// layer's cells, that box reaches past the int range.
TEST(NeighbourhoodAverageTest, LevelsPastAnIntBtEdgeAverageTheirOwnChildren)
{
    const uint16_t x = _N16Sample::EncodeNormal({1, 0, 0});
    const uint16_t kept = _N16Sample::EncodeNormal(Normalised(_N16Sample::DecodeNormal(x)));
    const List whole{List::BOX_LIST, {{INT32_MIN, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX}}};
    const struct
    {
        int32_t delta;
        float radius;
        List list;
        uint64_t bts;
    } cases[] = {
        {20, 0.0f, List{}, 4}, {20, 0.0f, whole, 4}, {20, 1.0f, whole, 4}, {26, 0.0f, List{}, 4},
        {26, 1.0f, List{}, 4}, {26, 0.0f, whole, 4}, {26, 1.0f, whole, 4}, {27, 0.0f, List{}, 2},
        {27, 1.0f, List{}, 2}, {27, 0.0f, whole, 2}, {27, 1.0f, whole, 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "delta " << c.delta << " radius " << c.radius << " boxes "
                                        << c.list.boxes.size());
        Fixture f(22);
        // Level-0 voxel indices: the lowest, -1, 0 and the highest that the
        // int range holds once scaled.
        const int32_t end = 1 << (29 - c.delta);
        const int32_t indices[] = {-end, -1, 0, end - 1};
        for (const int32_t i : indices)
            f.Set(0, {4 * i, 4 * i, 4 * i}, x);
        for (uint32_t l = 0; l < 2; ++l)
            f.layer->GetLod(l)->ShiftLevel(c.delta, c.delta);
        ASSERT_EQ(f.layer->GetLod(1)->GetBtShift(), 6 + c.delta);
        ASSERT_EQ(f.Run<22>(1, 1, c.list, c.radius), 0);
        const int64_t parent = int64_t(1) << (3 + c.delta);
        for (const int32_t i : indices)
        {
            const int32_t p = int32_t((i >> 1) * parent);
            EXPECT_EQ(f.Get(1, {p, p, p}), kept) << "index " << i;
        }
        EXPECT_EQ(f.layer->GetLod(1)->GetBtCount(), c.bts) << "only the parents' cells";
    }
}

TEST(NeighbourhoodAverageTest, FramePoolJobsGiveTheSameNormals)
{
    // 80 BT cells of level 1 (8 x 4 x 8 level-0 voxels each), well over the
    // 50 that stay on the calling thread.
    const auto fill = [](Fixture& f) {
        for (int32_t z = 0; z < 32; ++z)
            for (int32_t y = 0; y < 20; ++y)
                for (int32_t x = 0; x < 32; ++x)
                    if ((x * 7 + y * 3 + z) % 5 != 0)
                        f.Set(0, {4 * x, 4 * y, 4 * z},
                              _N16Sample::EncodeNormal(Normalised({float(x % 5) - 2.1f, float(y % 3) - 0.7f, 1.0f})));
    };
    Fixture single(22), pooled(22);
    fill(single);
    fill(pooled);
    ASSERT_EQ(single.Run<22>(1, 1, List{}, 0), 0);
    auto* pools = new ke::ThreadPools(false);
    ASSERT_GT(pools->GetPool(false).GetThreadCount(), 0u);
    ASSERT_EQ(pooled.Run<22>(1, 1, List{}, 0), 0);
    pools->StopAll(false);
    pools->Release();
    int64_t voxels = 0, mismatches = 0;
    for (int32_t z = 0; z < 16; ++z)
        for (int32_t y = 0; y < 10; ++y)
            for (int32_t x = 0; x < 16; ++x)
            {
                const CellPos p{8 * x, 8 * y, 8 * z};
                voxels += single.Get(1, p) != 0 ? 1 : 0;
                mismatches += single.Get(1, p) != pooled.Get(1, p) ? 1 : 0;
            }
    EXPECT_EQ(voxels, 16 * 10 * 16);
    EXPECT_EQ(mismatches, 0);
}
} // namespace neighbourhood_average_test
