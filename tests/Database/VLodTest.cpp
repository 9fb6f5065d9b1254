#include "Database/VLod.h"

#include "Database/Layer.h"
#include "Support/HeapBytes.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>

#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace ke::database
{
namespace
{
struct LayerMaker
{
    std::unique_ptr<LayerManager> manager = LayerManager::CreateInMemory(13);
    ILayer* Layer(uint32_t method)
    {
        ILayer* layer = manager->GetLayer(int32_t(manager->CreateLayer()));
        layer->SetLodGenMethod(method, true);
        layer->AddLod(3, 0);
        layer->AddNextLod();
        return layer;
    }
};
} // namespace

TEST(VLodTest, SlotsAndCellsFollowTheWidthTable)
{
    LayerMaker db;
    struct Case
    {
        uint32_t method;
        CellPos p;
        CellPos cell;
        uint32_t slot;
    };
    const Case cases[] = {
        {10, {-1, -1, -1}, {-1, -1, -1}, 511},
        {10, {1, 0, 0}, {0, 0, 0}, 1},
        {10, {0, 2, 0}, {0, 0, 0}, 16},
        {12, {9, 4, 4}, {1, 1, 1}, 1},
        {14, {3, 3, 1}, {0, 0, 0}, 31},
        {14, {0, 0, 2}, {0, 0, 1}, 0},
        {16, {1, 0, 1}, {0, 0, 0}, 5},
    };
    for (const Case& c : cases)
    {
        VLod* lod = db.Layer(c.method)->GetLod(0);
        EXPECT_EQ(lod->CellOf(c.p), c.cell) << c.method;
        EXPECT_EQ(lod->SlotOf(c.p), c.slot) << c.method;
    }
    EXPECT_EQ(MortonSlotTable[64 + 3], 18u);
}

TEST(VLodTest, VoxelsReadDefaultsUntilWrittenAndSetOnlyChangesWhenNeeded)
{
    LayerMaker db;
    VLod* bits = db.Layer(10)->GetLod(0);
    EXPECT_FALSE(bits->IsVoxelSet({5, 5, 5}));
    bits->SetVoxel({-1, -1, -1});
    EXPECT_TRUE(bits->IsVoxelSet({-1, -1, -1}));
    EXPECT_FALSE(bits->IsVoxelSet({-2, -1, -1}));
    ReadBtHandle h = bits->GetBtForRead({-1, -1, -1});
    ASSERT_TRUE(h.HasBt());
    EXPECT_EQ(h.GetBt()[63], 0x80);
    EXPECT_EQ(PopCountBytes(h.GetBt(), 64), 1u);
    const BtId id = h.GetBtId();
    bits->SetVoxel({-1, -1, -1});
    EXPECT_EQ(bits->GetBtForRead({-1, -1, -1}).GetBtId(), id);

    VLod* nibbles = db.Layer(12)->GetLod(0);
    EXPECT_EQ(nibbles->GetVoxelAttr4({0, 0, 0}, 9), 9u);
    nibbles->GetBtForWrite({0, 0, 0}).GetBtForWrite()[2] = 0xA0;
    EXPECT_EQ(nibbles->GetVoxelAttr4({1, 0, 1}, 0), 10u); // slot 5
    VLod* shorts = db.Layer(14)->GetLod(0);
    EXPECT_EQ(shorts->GetVoxelAttr16({0, 0, 0}, 77), 77);
    EXPECT_EQ(shorts->GetVoxelAttr16Ref({0, 0, 0}).value, nullptr);
    {
        // A BT written through a handle is private only while the handle
        // lives: leaving it turns a dictionary-equal content back into a
        // dictionary BT.
        BtHandle h16 = shorts->GetBtForWrite({0, 0, 0});
        reinterpret_cast<uint16_t*>(h16.GetBtForWrite())[31] = 1234;
    }
    EXPECT_EQ(shorts->GetVoxelAttr16({3, 3, 1}, 0), 1234);
    EXPECT_EQ(*shorts->GetVoxelAttr16Ref({3, 3, 1}).value, 1234);
}

TEST(VLodTest, ClearAndRemoveInBoxCountTheirBts)
{
    LayerMaker db;
    VLod* lod = db.Layer(10)->GetLod(0);
    EXPECT_EQ(lod->Clear(), 0u);
    for (int x = 0; x < 4; ++x)
        lod->SetVoxel({x * 8, 0, 0});
    AABB3i bad{1, 0, 0, 0, 8, 8};
    EXPECT_EQ(lod->RemoveBtsInAabb(bad), 0u);
    EXPECT_EQ(lod->RemoveBtsInAabb({0, 0, 0, 16, 8, 8}), 2u);
    EXPECT_EQ(lod->GetBtCount(), 2u);
    EXPECT_EQ(lod->Clear(), 2u);
    EXPECT_EQ(lod->GetBtCount(), 0u);
}

TEST(VLodTest, EveryThreadGetsItsOwnCachedHandle)
{
    LayerMaker db;
    auto* layer = db.Layer(10);
    VLod* lod = layer->GetLod(0);
    lod->SetVoxel({0, 0, 0});
    ReadBtHandle* mine = &lod->GetCachedBtForRead({0, 0, 0});
    ReadBtHandle* theirs = nullptr;
    std::thread([&] { theirs = &lod->GetCachedBtForRead({0, 0, 0}); }).join();
    EXPECT_NE(mine, theirs);
    EXPECT_EQ(&lod->GetCachedBtForRead({8, 0, 0}), mine);
    db.manager->RemoveAllLayers(); // destroys both cached handles
}

// What a caller that keeps cached handles across calls watches: the count
// grows with every level destroyed, and only then.
TEST(VLodTest, TheDestroyedCountGrowsWithEveryLevelDestroyed)
{
    const uint64_t before = VLod::DestroyedCount();
    {
        LayerMaker db;
        ILayer* layer = db.Layer(10);
        const uint32_t levels = layer->GetLodCount();
        ASSERT_GE(levels, 2u);
        layer->GetLod(0)->SetVoxel({0, 0, 0});
        layer->GetLod(0)->Clear();
        EXPECT_EQ(VLod::DestroyedCount(), before);
        db.manager->RemoveAllLayers();
        EXPECT_EQ(VLod::DestroyedCount(), before + levels);
    }
}

// Layers made and dropped again, as a loader or a test terrain does, leave
// no cached-handle entries behind on the thread that used and dropped them.
TEST(VLodTest, LodsDroppedOnTheirThreadLeaveNoCachedEntries)
{
    const auto heapBytes = [] { return int64_t(test::HeapBytesInUse()); };
    const auto cycle = [] {
        LayerMaker db;
        ILayer* layer = db.Layer(10);
        for (uint32_t i = 0; i < layer->GetLodCount(); ++i)
        {
            layer->GetLod(i)->SetVoxel({8, 0, 0});
            ASSERT_TRUE(layer->GetLod(i)->IsVoxelSet({8, 0, 0}));
            layer->GetLod(i)->GetCachedBtForRead({0, 0, 0});
        }
    };
    cycle(); // the thread's own maps
    const int64_t before = heapBytes();
    for (int i = 0; i < 300; ++i)
        cycle();
    EXPECT_LT(heapBytes() - before, 4096);
}

TEST(VLodTest, RawBtHelpers)
{
    uint8_t zero[64] = {}, ones[64], one[64] = {};
    std::memset(ones, 0xFF, 64);
    one[0] = 1;
    const AABB3i empty = BtOccupiedBounds(zero, {0, 0, 0}, 3);
    EXPECT_EQ(empty.minX, INT_MAX);
    const AABB3i full = BtOccupiedBounds(ones, {8, 0, -8}, 3);
    EXPECT_EQ(full.minX, 8);
    EXPECT_EQ(full.maxX, 16);
    EXPECT_EQ(full.minZ, -8);
    EXPECT_EQ(full.maxZ, 0);
    const AABB3i single = BtOccupiedBounds(one, {0, 0, 0}, 3);
    EXPECT_EQ(single.maxX - single.minX, 1);
    EXPECT_EQ(single.maxY, 1);
    EXPECT_TRUE(BtDiffers(zero, one));
    EXPECT_FALSE(BtDiffers(one, one));

    uint32_t linear[2];
    MortonWordToLinear(uint64_t(1) << 9 | uint64_t(1) << 32, linear); // x1=1,x0=1 -> x=3; z=2
    EXPECT_EQ(linear[0], 1u << 3);
    EXPECT_EQ(linear[1], 1u);

    uint8_t target[64] = {}, source[64] = {};
    target[5] = 9;
    source[6] = 7;
    MergeBt(3, target, source);
    EXPECT_EQ(target[5], 9);
    EXPECT_EQ(target[6], 7);
    uint8_t nib[64] = {0x21}, nibSource[64] = {0x30};
    MergeBt(2, nib, nibSource);
    EXPECT_EQ(nib[0], 0x31);
}
TEST(VLodTest, AttributeWritesLandInTheirSlotAndTryGetReportsMissingBts)
{
    LayerMaker db;
    VLod* words = db.Layer(15)->GetLod(1);
    // Voxel shift 1: a 32-bit BT spans 4 x 2 x 2 voxels of edge 2.
    EXPECT_EQ(words->TryGetVoxelAttr32({6, 2, 2}), (std::pair<uint32_t, bool>{0, false}));
    EXPECT_EQ(words->SetVoxelAttr32({6, 2, 2}, 0xDEADBEEF), 0);
    EXPECT_EQ(words->TryGetVoxelAttr32({6, 2, 2}), (std::pair<uint32_t, bool>{0xDEADBEEF, true}));
    // Slot Morton(3, 1, 1) = 1 + 8 + 2 + 4: the last word of the BT.
    ReadBtHandle h = words->GetBtForRead({0, 0, 0});
    ASSERT_TRUE(h.HasBt());
    EXPECT_EQ(h.GetBt32()[15], 0xDEADBEEFu);
    EXPECT_EQ(PopCountBytes(h.GetBt(), 60), 0u);
    EXPECT_EQ(words->TryGetVoxelAttr32({0, 0, 0}), (std::pair<uint32_t, bool>{0, true}));
    EXPECT_EQ(words->TryGetVoxelAttr32({8, 0, 0}).second, false);

    VLod* shorts = db.Layer(14)->GetLod(0);
    EXPECT_EQ(shorts->SetVoxelAttr16({-1, -1, -1}, 0xABCD), 0);
    EXPECT_EQ(shorts->GetVoxelAttr16({-1, -1, -1}, 0), 0xABCD);
    EXPECT_EQ(shorts->GetBtForRead({-1, -1, -1}).GetBt()[63], 0xAB);
    EXPECT_EQ(shorts->GetVoxelAttr16({-2, -1, -1}, 7), 0);
}

// A level scaled so far up that its BT edge no longer fits an int still
// addresses every int position: shifts past 31 floor to cells and voxels
// -1 and 0, as the exact shift does, and scaled back the level finds each
// voxel where it was written.
TEST(VLodTest, LevelsScaledPastAnIntBtEdgeKeepAddressingTheirVoxels)
{
    for (const int32_t delta : {28, 30, 40})
    {
        SCOPED_TRACE(delta);
        LayerMaker db;
        VLod* bits = db.Layer(10)->GetLod(0);
        VLod* shorts = db.Layer(14)->GetLod(0);
        bits->SetVoxel({0, 0, 0});
        bits->SetVoxel({-1, -1, -1});
        shorts->SetVoxelAttr16({-1, -1, -1}, 0xABCD);
        bits->ShiftLevel(delta, delta);
        shorts->ShiftLevel(delta, delta);
        EXPECT_TRUE(bits->IsVoxelSet({12345, 0, 67}));
        EXPECT_TRUE(bits->IsVoxelSet({-(1 << 27), -5, -1}));
        EXPECT_EQ(shorts->GetVoxelAttr16({-(1 << 27), -1, -7}, 0), 0xABCD);
        EXPECT_EQ(shorts->GetVoxelAttr16({0, 0, 0}, 7), 7);
        EXPECT_EQ(bits->SetVoxel({INT32_MAX, 0, 0}), 0);
        bits->ShiftLevel(-delta, -delta);
        EXPECT_TRUE(bits->IsVoxelSet({INT32_MAX >> std::min(delta, 31), 0, 0}));
        EXPECT_TRUE(bits->IsVoxelSet({-1, -1, -1}));
        EXPECT_FALSE(bits->IsVoxelSet({1, 1, 1}));
    }
}

// A typed access of a level of another width (a layer that a file names
// as a colour or normal layer may have any width) answers as for a voxel
// without BT and writes nothing: read by its own slots, a 1-bit level's
// last voxel lies 2 KiB past the BT as a 32-bit value.
TEST(VLodTest, TypedAccessOfAnotherWidthAnswersTheFallbackAndWritesNothing)
{
    LayerMaker db;
    // Methods of widths 0, 2, 3, 4, 5 and 6.
    for (const uint32_t method : {10u, 12u, 13u, 14u, 15u, 16u})
    {
        VLod* lod = db.Layer(method)->GetLod(0);
        const uint32_t width = lod->GetValueWidthCode();
        SCOPED_TRACE(testing::Message() << "width " << width);
        {
            BtHandle h = lod->GetBtForWrite({0, 0, 0});
            std::memset(h.GetBtForWrite(), 0xFF, 64);
        }
        // The BT's last voxel, and one of a cell without BT.
        for (const CellPos p : {CellPos{7, 7, 7}, CellPos{64, 0, 0}})
        {
            if (width != 0)
            {
                EXPECT_FALSE(lod->IsVoxelSet(p));
                EXPECT_FALSE(VoxelReader(*lod).IsVoxelSet(p));
                EXPECT_EQ(lod->SetVoxel(p), -1);
            }
            if (width != 2)
            {
                EXPECT_EQ(lod->GetVoxelAttr4(p, 9), 9u);
            }
            if (width != 4)
            {
                EXPECT_EQ(lod->GetVoxelAttr16(p, 77), 77);
                EXPECT_EQ(lod->GetVoxelAttr16Ref(p).value, nullptr);
                EXPECT_EQ(lod->SetVoxelAttr16(p, 1), -1);
            }
            if (width != 5)
            {
                EXPECT_EQ(lod->GetVoxelAttr32(p, 77), 77u);
                EXPECT_EQ(lod->TryGetVoxelAttr32(p), (std::pair<uint32_t, bool>{0, false}));
                EXPECT_EQ(lod->SetVoxelAttr32(p, 1), -1);
            }
            if (width != 6)
            {
                EXPECT_EQ(lod->GetVoxelAttr64(p, 77), 77u);
            }
        }
        EXPECT_EQ(lod->GetBtCount(), 1u) << "a refused write makes no BT";
        ReadBtHandle h = lod->GetBtForRead({0, 0, 0});
        ASSERT_TRUE(h.HasBt());
        EXPECT_EQ(PopCountBytes(h.GetBt(), 64), 512u) << "a refused write leaves the BT as it was";
    }
}

// Bit counts of all-set and seeded random bytes against byte-by-byte
// counts, over lengths that end inside a word and span many words.
TEST(VLodTest, PopCountsMatchByteByByteCounts)
{
    std::mt19937 rng(3);
    std::vector<uint8_t> ones(2100, 0xFF), random(2100);
    for (uint8_t& b : random)
        b = uint8_t(rng());
    for (const size_t length : {size_t(0), size_t(7), size_t(64), size_t(253), size_t(248 * 8 + 5), size_t(2100)})
        for (const std::vector<uint8_t>* bytes : {&ones, &random})
        {
            uint64_t expected = 0;
            for (size_t i = 0; i < length; ++i)
                expected += uint64_t(std::popcount((*bytes)[i]));
            EXPECT_EQ(PopCountBytes(bytes->data(), length), expected) << length;
        }
}

// Box fills against the same voxels written one by one, for every width
// they take, at two voxel sizes, over seeded boxes that start and end inside
// BTs, span whole ones, sit at negative positions or are one voxel thin.
TEST(VLodTest, BoxFillsLeaveWhatVoxelByVoxelWritesLeave)
{
    std::mt19937 rng(23);
    for (const uint32_t method : {10u, 13u, 14u, 15u, 16u})
        for (const uint32_t level : {0u, 1u})
        {
            SCOPED_TRACE(testing::Message() << "method " << method << " level " << level);
            LayerMaker db;
            VLod& filled = *db.Layer(method)->GetLod(level);
            VLod& plain = *db.Layer(method)->GetLod(level);
            const int32_t edge = 1 << filled.GetVoxelShift();
            const size_t bytes = filled.GetValueWidthCode() == 0 ? 0 : size_t(1) << (filled.GetValueWidthCode() - 3);
            for (int box = 0; box < 12; ++box)
            {
                std::uniform_int_distribution<int32_t> corner(-40, 30), side(0, 25);
                const CellPos first{corner(rng), corner(rng), corner(rng)};
                const CellPos last{first.x + side(rng), first.y + side(rng), first.z + (box == 0 ? 0 : side(rng))};
                const uint64_t value = (uint64_t(rng()) << 32 | rng()) | 1;
                ASSERT_EQ(filled.FillBox(first, last, value), 0);
                const auto start = [edge](int32_t v) { return v >= 0 ? (v + edge - 1) / edge * edge : v / edge * edge; };
                for (int32_t z = start(first.z); z <= last.z; z += edge)
                    for (int32_t y = start(first.y); y <= last.y; y += edge)
                        for (int32_t x = start(first.x); x <= last.x; x += edge)
                        {
                            if (bytes == 0)
                            {
                                plain.SetVoxel({x, y, z});
                                continue;
                            }
                            uint8_t* bt = plain.GetCachedBtForWrite(plain.CellOf({x, y, z})).GetBtForWrite();
                            std::memcpy(bt + plain.SlotOf({x, y, z}) * bytes, &value, bytes);
                        }
            }
            ReadBtIterator a = filled.ReadBtIteratorAll(false), b = plain.ReadBtIteratorAll(false);
            uint64_t bts = 0;
            for (; a.IsValid() && b.IsValid(); a.Next(), b.Next(), ++bts)
            {
                ASSERT_EQ(a.GetBtPosition(), b.GetBtPosition()) << "BT " << bts;
                ASSERT_EQ(std::memcmp(a.GetBt(), b.GetBt(), 64), 0) << "BT " << bts;
            }
            EXPECT_FALSE(a.IsValid() || b.IsValid());
            EXPECT_GT(bts, 20u);
        }
    LayerMaker db;
    EXPECT_EQ(db.Layer(12)->GetLod(0)->FillBox({0, 0, 0}, {7, 7, 7}, 3), -1) << "4-bit levels are not filled";
    EXPECT_EQ(db.manager->GetLayer(0)->GetBtCount(0), 0u);
}

// A cell key holds 2^20 cells each side of the origin, on every axis of
// every width's own cell grid: voxel writes beyond are refused and leave no
// BT, and reads there answer the default, in both storages, even where the
// key cut to its 21 bits names a cell that holds a voxel.
TEST(VLodTest, VoxelsBeyondTheCellsAKeyHoldsAreRefusedAndReadAsAbsent)
{
    constexpr int32_t k21 = 1 << 21, k22 = 1 << 22, k23 = 1 << 23, k24 = 1 << 24;
    struct Case
    {
        uint32_t method, level;
        CellPos p;
        bool inside;
    };
    const Case cases[] = {
        {10, 0, {k23 - 1, -k23, 0}, true},
        {10, 0, {k23, 0, 0}, false},
        {10, 0, {0, -k23 - 1, 0}, false},
        {10, 0, {INT32_MAX, INT32_MIN, INT32_MAX}, false},
        {10, 1, {k24 - 1, 0, -k24}, true},
        {10, 1, {0, 0, k24}, false},
        // 16 bits: 4 x 4 x 2 voxels a BT, so z reaches half as far.
        {14, 0, {k22 - 1, -k22, k21 - 1}, true},
        {14, 0, {0, 0, k21}, false},
        {14, 0, {k22, 0, 0}, false},
        // 32 bits: 4 x 2 x 2.
        {15, 0, {-k22, k21 - 1, -k21}, true},
        {15, 0, {0, k21, 0}, false},
    };
    for (const bool paged : {false, true})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << (paged ? "paged " : "memory ") << c.method << " level " << c.level
                                            << " at " << c.p.x << ", " << c.p.y << ", " << c.p.z);
            test::TempDir dir;
            auto m = paged ? LayerManager::CreateTemporary(~uint64_t(0), dir.Path().string())
                           : LayerManager::CreateInMemory(13);
            ILayer* layer = m->GetLayer(int32_t(m->CreateLayer()));
            layer->SetLodGenMethod(c.method, true);
            layer->AddLod(3, 0);
            layer->AddNextLod();
            VLod* lod = layer->GetLod(c.level);
            const int expected = c.inside ? 0 : -1;
            if (c.method == 10)
            {
                EXPECT_EQ(lod->SetVoxel(c.p), expected);
                EXPECT_EQ(lod->IsVoxelSet(c.p), c.inside);
                EXPECT_EQ(VoxelReader(*lod).IsVoxelSet(c.p), c.inside);
            }
            else if (c.method == 14)
            {
                EXPECT_EQ(lod->SetVoxelAttr16(c.p, 0x1234), expected);
                EXPECT_EQ(lod->GetVoxelAttr16(c.p, 7), c.inside ? 0x1234 : 7);
                EXPECT_EQ(lod->GetVoxelAttr16Ref(c.p).value != nullptr, c.inside);
            }
            else
            {
                EXPECT_EQ(lod->SetVoxelAttr32(c.p, 0xFEEDu), expected);
                EXPECT_EQ(lod->TryGetVoxelAttr32(c.p), (std::pair<uint32_t, bool>{c.inside ? 0xFEEDu : 0, c.inside}));
                EXPECT_EQ(lod->GetVoxelAttr32(c.p, 9), c.inside ? 0xFEEDu : 9u);
            }
            EXPECT_EQ(lod->GetBtCount(), c.inside ? 1u : 0u);
        }

    for (const bool paged : {false, true})
    {
        SCOPED_TRACE(paged ? "paged" : "memory");
        test::TempDir dir;
        auto m = paged ? LayerManager::CreateTemporary(~uint64_t(0), dir.Path().string())
                       : LayerManager::CreateInMemory(13);
        ILayer* layer = m->GetLayer(int32_t(m->CreateLayer()));
        layer->SetLodGenMethod(10, true);
        layer->AddLod(3, 0);
        VLod* lod = layer->GetLod(0);
        // Cell 2^26 + 5 has the key of cell 5, and its page the key of page 0.
        ASSERT_EQ(lod->SetVoxel({40, 0, 0}), 0);
        EXPECT_FALSE(lod->IsVoxelSet({(1 << 29) + 40, 0, 0}));

        // A box fill is whole or refused: one that ends on the edge fills
        // two BTs, one that passes it by a voxel writes nothing.
        EXPECT_EQ(lod->FillBox({k23 - 16, 0, 0}, {k23 - 1, 7, 7}, 1), 0);
        EXPECT_EQ(lod->GetBtCount(), 3u);
        EXPECT_TRUE(lod->IsVoxelSet({k23 - 1, 7, 7}));
        EXPECT_EQ(lod->FillBox({k23 - 8, 8, 0}, {k23, 15, 7}, 1), -1);
        EXPECT_EQ(lod->FillBox({0, 0, -k23 - 1}, {0, 0, 0}, 1), -1);
        EXPECT_EQ(lod->GetBtCount(), 3u);
        EXPECT_FALSE(lod->IsVoxelSet({k23 - 8, 8, 0}));
    }
}
} // namespace ke::database
