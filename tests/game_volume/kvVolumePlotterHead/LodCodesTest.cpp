// The LOD kernels' value codes (C32 with its 0 -> 1 rule and brightness, C16
// decoding) and their addressing, checked against the
// database's own cells and slots, with the child order by width and the
// target-level walk.

#include "game_volume/kvVolumePlotterHead/LodCodes.h"

#include "kv_t/TruncToInt.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <set>
#include <vector>

namespace
{
using ke::database::CellPos;
using ke::database::ILayer;
using ke::database::LayerManager;

TEST(LodCodesTest, ColourCodes)
{
    EXPECT_EQ(KvEncodeC32({0, 0, 0}), 1u);
    EXPECT_EQ(KvEncodeC32({1, 1, 1}), 0xFFFFFFFFu);
    EXPECT_EQ(KvEncodeC32({2, -1, 0}), 0x7FFu);
    EXPECT_FLOAT_EQ(KvBrightnessC32(0x7FF), 0.299f);
    EXPECT_FLOAT_EQ(KvBrightnessC32(0x3FF800), 0.587f);
    EXPECT_FLOAT_EQ(KvBrightnessC32(0xFFC00000u), 0.114f);
    const KvVec3f white = UnpackVec3_5_6_5(0xFFFF);
    EXPECT_EQ(white, (KvVec3f{1, 1, 1}));
    EXPECT_EQ(UnpackVec3_5_6_5(0x07E0), (KvVec3f{0, 1, 0}));
}

TEST(LodCodesTest, AddressingAgreesWithTheDatabase)
{
    auto manager = LayerManager::CreateInMemory(13);
    for (uint32_t kind : {1u, 14u, 15u})
    {
        ILayer* layer = manager->GetLayer(int32_t(manager->CreateLayer()));
        layer->SetLodGenMethod(kind, true);
        layer->AddLod(3, 2);
        auto& lod = *layer->GetLod(0);
        const KvLodAddress address{1u << lod.GetValueWidthCode()};
        const auto agree = [&](std::initializer_list<CellPos> points) {
            const int32_t s = lod.GetBtShift(), v = lod.GetVoxelShift();
            for (const CellPos& p : points)
            {
                SCOPED_TRACE(testing::Message()
                             << "kind " << kind << " BT shift " << s << " at " << p.x << "," << p.y << "," << p.z);
                const CellPos q = address.DatabasePosition(p);
                EXPECT_EQ(address.BtCell(p, s), lod.CellOf(q));
                EXPECT_EQ(address.Slot(q, v), lod.SlotOf(q));
                const KvPosition64 o = address.BtOrigin(address.BtCell(p, s), s);
                EXPECT_EQ(address.BtCell({SaturateToInt(o.x), SaturateToInt(o.y), SaturateToInt(o.z)}, s),
                          address.BtCell(p, s));
                EXPECT_LE(o.x, p.x);
                EXPECT_LE(o.y, p.y);
                EXPECT_LE(o.z, p.z);
            }
        };
        agree({CellPos{0, 0, 0}, CellPos{-4, 8, 100}, CellPos{-1000, -36, 52}, CellPos{60, -4, -8}});
        const int32_t v = lod.GetVoxelShift();
        // Children of a voxel of the coarser level are eight slots from its own.
        const CellPos p{-16, 8, 24};
        for (int c = 0; c < 8; ++c)
        {
            const KvVec3i d = address.ChildOffset(c);
            const CellPos child{p.x + (d.x << v), p.y + (d.y << v), p.z + (d.z << v)};
            EXPECT_EQ(address.Slot(address.DatabasePosition(child), v), address.Slot(address.DatabasePosition(p), v) + c)
                << "kind " << kind << " child " << c;
        }
        // Scaled past an int BT edge (BT shift 33), every int position lies
        // in cell -1 or 0 on each axis and a cell's origin stays in its cell.
        lod.ShiftLevel(28, 28);
        agree({CellPos{0, 0, 0}, CellPos{-1, 5, -7}, CellPos{INT32_MIN, INT32_MAX, -(1 << 30)},
               CellPos{1 << 29, -2, INT32_MAX}});
    }
    const KvLodAddress n16{16}, c32{32};
    EXPECT_EQ(n16.ChildOffset(4), (KvVec3i{0, 1, 0}));
    EXPECT_EQ(n16.ChildOffset(2), (KvVec3i{0, 0, 1}));
    EXPECT_EQ(c32.ChildOffset(2), (KvVec3i{0, 1, 0}));
    EXPECT_EQ(c32.ChildOffset(4), (KvVec3i{0, 0, 1}));
    const ke::database::GridBox it = n16.IteratorBox({0, 0, 0, 64, 64, 64});
    EXPECT_EQ((std::array<int64_t, 3>{it.maxX, it.maxY, it.maxZ}), (std::array<int64_t, 3>{128, 128, 256}));
}

TEST(LodCodesTest, TheWalkVisitsTheVoxelsOfEachBoxInItsBts)
{
    auto manager = LayerManager::CreateInMemory(13);
    ILayer* layer = manager->GetLayer(int32_t(manager->CreateLayer()));
    layer->SetLodGenMethod(15, true);
    layer->AddLod(3, 0);
    layer->AddNextLod();
    // Finer data only: the cell is reported without a BT of its own.
    layer->GetLod(0)->SetVoxelAttr32({1, 1, 1}, 5);
    _KvVPlotterHead::SpatialList list;
    list.type = _KvVPlotterHead::SpatialList::BOX_LIST;
    list.Add({0, 0, 0, 6, 4, 2});
    std::vector<CellPos> seen;
    KvWalkTargetLevel(*layer->GetLod(1), 32, list, [&](const CellPos& p, const AABB3i&) { seen.push_back(p); });
    const std::vector<CellPos> want = {{0, 0, 0}, {2, 0, 0}, {4, 0, 0}, {0, 2, 0}, {2, 2, 0}, {4, 2, 0}};
    EXPECT_EQ(seen, want);
}

// Scaled past an int BT edge on every axis (BT shift 33 and 34), the cells
// -1 and 0 hold every int position on their side of the origin: a box over the whole int range visits each
// of their voxels that lies inside it, at its own position.
TEST(LodCodesTest, TheWalkOnALevelPastAnIntBtEdgeVisitsTheVoxelsInsideTheBox)
{
    for (const int32_t delta : {30, 31})
    {
        SCOPED_TRACE(delta);
        auto manager = LayerManager::CreateInMemory(13);
        ILayer* layer = manager->GetLayer(int32_t(manager->CreateLayer()));
        layer->SetLodGenMethod(15, true);
        layer->AddLod(3, 0);
        auto& lod = *layer->GetLod(0);
        lod.SetVoxelAttr32({-1, -1, -1}, 5);
        lod.SetVoxelAttr32({0, 0, 0}, 5);
        lod.ShiftLevel(delta, delta);
        _KvVPlotterHead::SpatialList list;
        list.type = _KvVPlotterHead::SpatialList::BOX_LIST;
        list.Add({INT32_MIN, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX});
        std::set<std::array<int64_t, 3>> seen;
        KvWalkTargetLevel(lod, 32, list, [&](const CellPos& p, const AABB3i&) { seen.insert({p.x, p.y, p.z}); });
        // Each octant's voxels on the level's voxel grid.
        std::set<std::array<int64_t, 3>> want;
        const int64_t step = int64_t(1) << delta;
        for (const int64_t sign : {-1, 1})
            for (int64_t x = sign < 0 ? -step : 0; x >= INT32_MIN && x <= INT32_MAX; x += sign * step)
                for (int64_t y = sign < 0 ? -step : 0; y >= INT32_MIN && y <= INT32_MAX; y += sign * step)
                    for (int64_t z = sign < 0 ? -step : 0; z >= INT32_MIN && z <= INT32_MAX; z += sign * step)
                        want.insert({x, y, z});
        EXPECT_EQ(seen, want);
    }
}

// At BT shift 32 a 32-bit level's y and z cells are a quarter of the BT
// edge, 2^30 DC: cells -2 to 1 hold the int range, and the box of the whole
// int range, scaled (2, 4, 4) for them, reaches past it. Every voxel of the
// 2 x 4 x 4 cells is visited once.
TEST(LodCodesTest, TheWalkAtBtShift32VisitsTheQuarterCellsAtBothEnds)
{
    auto manager = LayerManager::CreateInMemory(13);
    ILayer* layer = manager->GetLayer(int32_t(manager->CreateLayer()));
    layer->SetLodGenMethod(15, true);
    layer->AddLod(3, 0);
    auto& lod = *layer->GetLod(0);
    for (int32_t z = -4; z < 4; ++z)
        for (int32_t y = -4; y < 4; ++y)
            for (int32_t x = -4; x < 4; ++x)
                lod.SetVoxelAttr32({x, y, z}, 5);
    lod.ShiftLevel(29, 29);
    ASSERT_EQ(lod.GetBtShift(), 32);
    _KvVPlotterHead::SpatialList list;
    list.type = _KvVPlotterHead::SpatialList::BOX_LIST;
    list.Add({INT32_MIN, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX});
    std::set<std::array<int64_t, 3>> seen;
    size_t visits = 0;
    KvWalkTargetLevel(lod, 32, list, [&](const CellPos& p, const AABB3i&) {
        seen.insert({p.x, p.y, p.z});
        ++visits;
    });
    EXPECT_EQ(visits, 512u);
    EXPECT_EQ(seen.size(), 512u);
    EXPECT_TRUE(seen.contains({INT32_MIN, INT32_MIN, INT32_MIN}));
    EXPECT_TRUE(seen.contains({3 << 29, 3 << 29, 3 << 29}));
}
} // namespace
