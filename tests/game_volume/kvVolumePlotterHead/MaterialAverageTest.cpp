// The material value rule of 4-bit layers: means over the children set in
// the volume, voxels off the volume, BTs left alone, absent children and
// BTs in the upper half of a volume BT.

#include "game_volume/kvVolumePlotterHead/PlotterHead.h"

#include "Support/LoggerFixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace material_average_test
{
using ke::database::CellPos;
using ke::database::ILayer;
using ke::database::LayerManager;
using ke::database::VLod;

struct Fixture
{
    std::unique_ptr<LayerManager> manager = LayerManager::CreateInMemory(13);
    _KvVPlotterHead head{0};
    ILayer* volume = nullptr;
    ILayer* material = nullptr;

    Fixture()
    {
        volume = Add(1);
        material = Add(110);
        head.layerManager = manager.get();
        head.slotLayer[0] = 0;
    }
    ILayer* Add(uint32_t kind)
    {
        ILayer* layer = manager->GetLayer(int32_t(manager->CreateLayer()));
        layer->SetLodGenMethod(kind, true);
        layer->AddLod(3, 0);
        layer->AddNextLod();
        return layer;
    }
    void Set(uint32_t lod, CellPos p, uint32_t value)
    {
        VLod& l = *material->GetLod(lod);
        const uint32_t n = l.SlotOf(p);
        uint8_t* bt = l.GetCachedBtForWrite(l.CellOf(p)).GetBtForWrite();
        bt[n >> 1] = uint8_t((bt[n >> 1] & ~(15u << (4 * (n & 1)))) | value << (4 * (n & 1)));
    }
    // The eight level-0 children of the level-1 voxel at p, with their
    // values and whether each is in the volume; step is a level-0 voxel's
    // edge.
    void Group(CellPos p, const uint32_t values[8], uint32_t inVolume, int32_t step = 1)
    {
        for (int g = 0; g < 8; ++g)
        {
            const CellPos q{p.x + (g & 1) * step, p.y + ((g >> 1) & 1) * step, p.z + (g >> 2) * step};
            Set(0, q, values[g]);
            if ((inVolume >> g) & 1)
                volume->GetLod(0)->SetVoxel(q);
        }
    }
    uint32_t Get(CellPos p) { return material->GetLod(1)->GetVoxelAttr4(p, 99); }
};

class MaterialAverageTest : public ke::test::LoggerFixture
{
};

TEST_F(MaterialAverageTest, MeansOverTheChildrenInTheVolume)
{
    Fixture f;
    const uint32_t values[8] = {15, 15, 15, 0, 0, 0, 0, 0};
    f.Group({0, 0, 0}, values, 0xFF);
    f.Group({0, 2, 0}, values, 0x07);
    // Its own volume bit unset: 0 whatever its children hold.
    f.Group({2, 0, 0}, values, 0xFF);
    // The upper half of the level-1 volume BT along y.
    const uint32_t full[8] = {15, 15, 15, 15, 15, 15, 15, 15};
    f.Group({0, 8, 0}, full, 0xFF);
    // Over child 1, whose BT is absent, a stale value and a volume bit.
    f.Set(1, {8, 0, 0}, 7);
    for (CellPos p : {CellPos{0, 0, 0}, CellPos{0, 2, 0}, CellPos{8, 0, 0}, CellPos{0, 8, 0}})
        f.volume->GetLod(1)->SetVoxel(p);

    EXPECT_EQ(f.head._CalcLodMaterialAverage(1, 1, nullptr), 3);
    EXPECT_EQ(f.Get({0, 0, 0}), 5u) << "45 / 8";
    EXPECT_EQ(f.Get({0, 2, 0}), 15u) << "45 / 3";
    EXPECT_EQ(f.Get({2, 0, 0}), 0u);
    EXPECT_EQ(f.Get({8, 0, 0}), 0u);
    EXPECT_EQ(f.Get({0, 8, 0}), 15u);
}

TEST_F(MaterialAverageTest, BtsThatComeOutZeroOrLackTheirVolumeAreLeftAlone)
{
    Fixture f;
    const uint32_t zeros[8] = {};
    f.Group({0, 0, 0}, zeros, 0xFF);
    f.volume->GetLod(1)->SetVoxel({0, 0, 0});
    f.Set(1, {0, 0, 0}, 3);
    // Children far away without any volume BT.
    const uint32_t full[8] = {15, 15, 15, 15, 15, 15, 15, 15};
    f.Group({64, 0, 0}, full, 0);
    f.Set(1, {64, 0, 0}, 4);
    EXPECT_EQ(f.head._CalcLodMaterialAverage(1, 1, nullptr), 0);
    EXPECT_EQ(f.Get({0, 0, 0}), 3u);
    EXPECT_EQ(f.Get({64, 0, 0}), 4u);

    const AABB3i inverted{8, 0, 0, 0, 8, 8};
    EXPECT_EQ(f.head._CalcLodMaterialAverage(1, 1, &inverted), 0);
    EXPECT_EQ(f.head._CalcLodMaterialAverage(7, 1, nullptr), -1);
    EXPECT_EQ(f.head._CalcLodMaterialAverage(1, 2, nullptr), -1);

    // A box reaches only its own BTs.
    Fixture boxed;
    boxed.Group({0, 0, 0}, full, 0xFF);
    boxed.Group({64, 0, 0}, full, 0xFF);
    boxed.volume->GetLod(1)->SetVoxel({0, 0, 0});
    boxed.volume->GetLod(1)->SetVoxel({64, 0, 0});
    const AABB3i box{0, 0, 0, 2, 2, 2};
    EXPECT_EQ(boxed.head._CalcLodMaterialAverage(1, 1, &box), 1);
    EXPECT_EQ(boxed.Get({0, 0, 0}), 15u);
    EXPECT_EQ(boxed.Get({64, 0, 0}), 99u);
}

// Levels scaled until their voxels reach both ends of the int range: over
// all space, over the box of the whole range (y and z scaled past it) and
// over a box of the top group alone, every group in reach is averaged.
TEST_F(MaterialAverageTest, LevelsScaledToTheEndsOfTheIntRangeAverageEveryGroup)
{
    constexpr int32_t kStep = 1 << 27;
    const CellPos groups[] = {{-16, -16, -16}, {14, 14, 14}, {0, 14, -16}, {14, 0, 0}};
    const AABB3i whole{INT32_MIN, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX};
    const AABB3i top{14 * kStep, 14 * kStep, 14 * kStep, INT32_MAX, INT32_MAX, INT32_MAX};
    const struct
    {
        const char* what;
        const AABB3i* box;
        int64_t averaged;
    } cases[] = {{"all space", nullptr, 4}, {"whole range", &whole, 4}, {"top group", &top, 1}};
    const uint32_t full[8] = {15, 15, 15, 15, 15, 15, 15, 15};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Fixture f;
        for (ILayer* layer : {f.volume, f.material})
            for (uint32_t l = 0; l < 2; ++l)
                layer->GetLod(l)->ShiftLevel(27, 27);
        for (const CellPos& g : groups)
        {
            const CellPos p{g.x * kStep, g.y * kStep, g.z * kStep};
            f.Group(p, full, 0xFF, kStep);
            f.volume->GetLod(1)->SetVoxel(p);
        }
        EXPECT_EQ(f.head._CalcLodMaterialAverage(1, 1, c.box), c.averaged);
        int64_t averaged = 0;
        for (const CellPos& g : groups)
            averaged += f.Get({g.x * kStep, g.y * kStep, g.z * kStep}) == 15u;
        EXPECT_EQ(averaged, c.averaged);
    }
}
} // namespace material_average_test
