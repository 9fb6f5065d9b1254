#include "Database/BtHandle.h"

#include "Database/Layer.h"

#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace ke::database
{
namespace
{
// The handle and iterator behaviour is the same on both storages.
class BtHandleTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        manager = GetParam() ? LayerManager::CreateTemporary(~uint64_t(0), dir.Path().string())
                             : LayerManager::CreateInMemory(13);
        layer = manager->GetLayer(int32_t(manager->CreateLayer()));
        layer->AddLod(3, 0);
        layer->AddNextLod();
        layer->AddNextLod();
    }
    void Put(uint32_t lod, CellPos c, uint8_t byte0 = 1)
    {
        BtHandle h = layer->GetBtForWrite(lod, c);
        h.GetBtForWrite()[0] = byte0;
    }
    std::vector<CellPos> Walk(ReadBtIterator it)
    {
        std::vector<CellPos> cells;
        for (; it.IsValid(); it.Next())
            cells.push_back(it.GetBtPosition());
        return cells;
    }

    test::TempDir dir;
    std::unique_ptr<LayerManager> manager;
    ILayer* layer = nullptr;
};

TEST_P(BtHandleTest, HandlesCreateCopyAndRemoveBts)
{
    ReadBtHandle empty;
    EXPECT_TRUE(empty.IsNull());
    EXPECT_FALSE(empty.HasBt());
    EXPECT_FALSE(layer->ReadBtIteratorAll(0, false).IsValid());

    BtHandle h = layer->GetBtForWrite(0, {0, 0, 0});
    EXPECT_FALSE(h.HasBt());
    EXPECT_EQ(h.GetBtId(), kNoBt);
    bool created = false;
    uint8_t* bt = h.GetBtForWrite(created);
    EXPECT_TRUE(created);
    EXPECT_EQ(bt[0], 0);
    EXPECT_EQ(layer->GetBtCount(0), 1u);

    h.Seek({1, 0, 0});
    h.SetBtId(kFullBtId, false, created);
    EXPECT_TRUE(created);
    EXPECT_TRUE(h.IsFull());
    EXPECT_TRUE(h.IsDictionaryBt());
    EXPECT_EQ(layer->GetDictionaryRefCount(0), 1u);
    h.SetBtId(kZeroBtId, false, created);
    EXPECT_FALSE(created);
    EXPECT_TRUE(h.IsFull());
    const uint8_t* copy = h.GetBtForWrite(created);
    EXPECT_FALSE(created);
    EXPECT_EQ(copy[63], 0xFF);
    EXPECT_FALSE(h.IsDictionaryBt());
    EXPECT_EQ(layer->GetDictionaryRefCount(0), 0u);
    h.SetCellByte(7);
    EXPECT_EQ(h.GetCellByte(), 7);

    ReadBtHandle parent = layer->GetBtForRead(1, {0, 0, 0});
    EXPECT_TRUE(parent.HasContent(true));
    EXPECT_FALSE(parent.HasBt());

    h.RemoveBt();
    h.Seek({0, 0, 0});
    h.RemoveBt();
    EXPECT_EQ(layer->GetBtCount(0), 0u);
    parent.Seek({1, 1, 1});
    parent.Seek({0, 0, 0});
    EXPECT_FALSE(parent.HasContent(false));
}

TEST_P(BtHandleTest, SeekBtReadsTheBtOfTheCellItMovesTo)
{
    // Cells in the same group, in other groups and in other pages, with and
    // without a BT (every other one has one, its first byte its number).
    const CellPos cells[] = {{0, 0, 0}, {1, 0, 0}, {3, 2, 1}, {4, 0, 0}, {40, 0, 0}, {-1, -7, 2}, {100, -50, 3}};
    for (size_t i = 0; i < std::size(cells); i += 2)
        Put(0, cells[i], uint8_t(i + 1));
    ReadBtHandle reader = layer->GetBtForRead(0, {0, 0, 0});
    // Twice over, so that each cell is also reached from another one.
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < std::size(cells); ++i)
        {
            const CellPos c = cells[i];
            const uint8_t* bt = reader.SeekBt(c.x, c.y, c.z);
            EXPECT_EQ(bt, reader.GetBt()) << i;
            if (i % 2 == 0)
            {
                ASSERT_NE(bt, nullptr) << i;
                EXPECT_EQ(bt[0], i + 1) << i;
            }
            else
                EXPECT_EQ(bt, nullptr) << i;
        }
}

TEST_P(BtHandleTest, IteratorsWalkInMortonOrderInsideTheirBox)
{
    Put(0, {0, 1, 0});
    Put(0, {1, 0, 0});
    Put(0, {0, 0, 0});
    Put(0, {-5, 3, 9});
    const std::vector<CellPos> all = Walk(layer->ReadBtIteratorAll(0, false));
    ASSERT_EQ(all.size(), 4u);
    const std::vector<CellPos> firstThree(all.end() - 3, all.end());
    EXPECT_EQ(firstThree, (std::vector<CellPos>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    EXPECT_EQ(all[0], (CellPos{-5, 3, 9}));

    EXPECT_EQ(Walk(layer->ReadBtIteratorAabb(0, {0, 0, 0, 8, 8, 8}, false)), (std::vector<CellPos>{{0, 0, 0}}));
    EXPECT_EQ(Walk(layer->ReadBtIteratorAabb(0, {3, 0, 0, 8, 8, 8}, false)), (std::vector<CellPos>{{0, 0, 0}}));

    // LOD 1 has no BTs, but BTs below its cells.
    EXPECT_TRUE(Walk(layer->ReadBtIteratorAll(1, false)).empty());
    const std::vector<CellPos> below = Walk(layer->ReadBtIteratorAll(1, true));
    EXPECT_EQ(below.size(), 2u);
    ReadBtIterator it = layer->ReadBtIteratorAll(1, true);
    EXPECT_FALSE(it.HasBt());
    ReadBtIterator moved = std::move(it);
    EXPECT_FALSE(it.IsValid());
    EXPECT_TRUE(moved.IsValid());
}

// A level scaled up so far that its BT edge no longer fits an int (BT shift
// 31 and up) floors a box to cells -1 and 0 instead of dividing by that
// edge; scaled back, it finds its BTs where they were.
TEST_P(BtHandleTest, BoxIteratorsOnLevelsCoarserThanAnIntEdgeFloorTheBox)
{
    Put(0, {-1, -1, -1});
    Put(0, {0, 0, 0});
    VLod& lod = *layer->GetLod(0);
    for (const int32_t delta : {28, 29, 40})
    {
        SCOPED_TRACE(delta);
        lod.ShiftLevel(delta, delta);
        EXPECT_EQ(lod.GetBtEdge(), 0);
        for (const AABB3i& box : {AABB3i{-1 << 30, -1 << 30, -1 << 30, 1 << 30, 1 << 30, 1 << 30},
                                  AABB3i{INT32_MIN, INT32_MIN, INT32_MIN, 0, 0, 0}})
        {
            EXPECT_EQ(Walk(layer->ReadBtIteratorAabb(0, box, false)), (std::vector<CellPos>{{-1, -1, -1}}));
            std::vector<BtRef> found;
            layer->GatherBtsInAabb(0, box, found);
            EXPECT_EQ(found.size(), 1u);
        }
        // INT32_MAX, where a box aligned out to the level saturates, ends
        // after cell 0.
        EXPECT_TRUE(Walk(layer->ReadBtIteratorAabb(0, {0, 0, 0, 1 << 30, 1 << 30, 1 << 30}, false)).empty());
        EXPECT_EQ(Walk(layer->ReadBtIteratorAabb(0, {0, 0, 0, INT32_MAX, INT32_MAX, INT32_MAX}, false)),
                  (std::vector<CellPos>{{0, 0, 0}}));
        AABB3i whole{-5, -5, -5, 5, 5, 5};
        whole.AlignToStep(int64_t(1) << (delta + 3));
        EXPECT_EQ(Walk(layer->ReadBtIteratorAabb(0, whole, false)), (std::vector<CellPos>{{-1, -1, -1}, {0, 0, 0}}));
        EXPECT_EQ(lod.RemoveBtsInAabb({1, 1, 1, 2, 2, 2}), 0u);
        lod.ShiftLevel(-delta, -delta);
        EXPECT_EQ(Walk(layer->ReadBtIteratorAabb(0, {0, 0, 0, 8, 8, 8}, false)), (std::vector<CellPos>{{0, 0, 0}}));
    }
}

// A 32-bit level's cells are half a BT edge long on x and a quarter on y and
// z, so its box, scaled (2, 4, 4) into the 1-bit grid, reaches four times
// past the int range. Walked in 64 bits, the whole-range box and a box of
// the far cells find every cell the level holds out there, in the order of
// the whole-level walk: at BT shift 20 cells past 2^29 DC, at BT shift 32
// cells -2 and 1 of y and z (DC -2^31 and 2^30 up).
TEST_P(BtHandleTest, GridBoxIteratorsReachCellsPastTheIntRangeOnceScaled)
{
    ILayer* wide = manager->GetLayer(int32_t(manager->CreateLayer()));
    wide->valueWidthCode = 5;
    wide->AddLod(3, 0);
    VLod& lod = *wide->GetLod(0);
    const AABB3i whole{INT32_MIN, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX};
    const struct
    {
        int32_t delta;
        std::vector<CellPos> cells;
        AABB3i far; // DC
        std::vector<CellPos> inFar;
    } cases[] = {
        {17,
         {{0, 0, 0}, {0, (1 << 13) - 1, 0}, {0, -(1 << 13), 0}, {(1 << 12) - 1, 5, -(1 << 13)}, {0, 1 << 11, 1}},
         {0, 1 << 29, -(1 << 30), 1 << 19, INT32_MAX, 1 << 30},
         {{0, (1 << 13) - 1, 0}, {0, 1 << 11, 1}}},
        {29, {{0, -2, 0}, {0, 1, 0}, {-1, -1, 1}, {0, 0, -2}}, {0, 1 << 30, 0, INT32_MAX, INT32_MAX, INT32_MAX},
         {{0, 1, 0}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.delta);
        lod.ShiftLevel(c.delta, c.delta);
        for (const CellPos& cell : c.cells)
            wide->GetBtForWrite(0, cell).GetBtForWrite()[0] = 1;
        const std::vector<CellPos> all = Walk(wide->ReadBtIteratorAll(0, false));
        ASSERT_EQ(all.size(), c.cells.size());
        GridBox box = GridBox::Scaled(whole, 2, 4, 4);
        box.AlignToStep(lod.GetBtEdge64());
        EXPECT_EQ(Walk(lod.ReadBtIteratorAabb(box, false)), all);
        uint64_t written = 0;
        for (BtIterator it = lod.BtIteratorAabb(box, false); it.IsValid(); it.Next())
            written += it.GetBtForWrite()[0];
        EXPECT_EQ(written, c.cells.size());

        std::vector<CellPos> far;
        for (const CellPos& cell : all)
            if (std::find(c.inFar.begin(), c.inFar.end(), cell) != c.inFar.end())
                far.push_back(cell);
        ASSERT_EQ(far.size(), c.inFar.size());
        box = GridBox::Scaled(c.far, 2, 4, 4);
        box.AlignToStep(lod.GetBtEdge64());
        EXPECT_EQ(Walk(lod.ReadBtIteratorAabb(box, false)), far);
        wide->ClearLod(0);
        lod.ShiftLevel(-c.delta, -c.delta);
    }
}

TEST_P(BtHandleTest, RemovingWhileIteratingEmptiesTheLod)
{
    for (int i = 0; i < 40; ++i)
        Put(0, {i * 7 - 100, i % 5, -i});
    Put(1, {3, 3, 3});
    uint64_t removed = 0;
    for (BtIterator it = layer->BtIteratorAll(0, false); it.IsValid(); it.Next())
    {
        it.RemoveBt();
        ++removed;
    }
    EXPECT_EQ(removed, 40u);
    EXPECT_EQ(layer->GetBtCount(0), 0u);
    EXPECT_FALSE(layer->ReadBtIteratorAll(0, false).IsValid());
    EXPECT_EQ(Walk(layer->ReadBtIteratorAll(1, false)), (std::vector<CellPos>{{3, 3, 3}}));
}

// The whole-LOD gathering against the read iterator over the same box: the
// same cells with the same bytes, in any order, over seeded BTs (dictionary
// ones among them), negative cells and content on other LODs.
TEST_P(BtHandleTest, TheWholeLodGatheringGivesTheIteratorsBts)
{
    std::mt19937 rng(17);
    std::uniform_int_distribution<int32_t> coord(-40, 40);
    for (int n = 0; n < 600; ++n)
    {
        const uint32_t lod = n % 5 == 0 ? 1 : 0;
        BtHandle h = layer->GetBtForWrite(lod, {coord(rng), coord(rng), coord(rng)});
        std::memset(h.GetBtForWrite(), n % 3 == 0 ? 0xFF : int(rng() & 0xFF), 64);
        h.GetBtForWrite()[n % 64] = uint8_t(n);
    }
    using Seen = std::vector<std::pair<std::array<int32_t, 3>, std::vector<uint8_t>>>;
    const auto sorted = [](Seen seen) {
        std::sort(seen.begin(), seen.end());
        return seen;
    };
    for (const AABB3i& box : {AABB3i{-1 << 20, -1 << 20, -1 << 20, 1 << 20, 1 << 20, 1 << 20},
                              AABB3i{-208, -96, -320, 208, 240, 160}})
        for (const uint32_t lod : {0u, 1u})
        {
            Seen walked, iterated;
            std::vector<BtRef> found;
            layer->GatherBtsInAabb(lod, box, found);
            for (const BtRef& f : found)
                walked.push_back({{f.cell.x, f.cell.y, f.cell.z}, std::vector<uint8_t>(f.bt, f.bt + 64)});
            for (ReadBtIterator it = layer->ReadBtIteratorAabb(lod, box, false); it.IsValid(); it.Next())
            {
                const CellPos c = it.GetBtPosition();
                iterated.push_back({{c.x, c.y, c.z}, std::vector<uint8_t>(it.GetBt(), it.GetBt() + 64)});
            }
            EXPECT_GT(iterated.size(), lod == 0 ? 40u : 2u);
            EXPECT_EQ(sorted(walked), sorted(iterated)) << "LOD " << lod;
        }
}

INSTANTIATE_TEST_SUITE_P(Storages, BtHandleTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Paged" : "InMemory"; });
} // namespace
} // namespace ke::database
