/*
 * Checks the window that caches the BTs around a centre cell of one LOD: where a looked-up entry
 * comes from, when a changed one goes back to the layer, and which voxels count as surface. Most
 * of the tests build a small two-LOD layer, bind a window to it, move or query the window, and
 * then compare its counters, tags and masks with the layer. Changes made through a window reach
 * the layer when their cell leaves the window or on Reset, so the tests do one of these before
 * they read the layer.
 */
#include "Database/BtWindow.h"

#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace ke::database
{
namespace
{
// An in-memory layer with LODs 0 and 1 and one bit per voxel. The manager owns the layer, so the
// plain pointer is good only as long as this object lives.
struct Db
{
    std::unique_ptr<LayerManager> manager = LayerManager::CreateInMemory(13);
    ILayer* layer;
    Db()
    {
        layer = manager->GetLayer(int32_t(manager->CreateLayer()));
        layer->SetLodGenMethod(10, true);
        layer->AddLod(3, 0);
        layer->AddNextLod();
    }
    void Fill(uint32_t lod, CellPos cell, uint8_t value)
    {
        BtHandle h = layer->GetBtForWrite(lod, cell);
        std::memset(h.GetBtForWrite(), value, 64);
    }
};
} // namespace

TEST(BtWindowTest, MissingCellsComeFromTheCoarserLodOrTheFloor)
{
    Db db;
    {
        BtHandle parent = db.layer->GetBtForWrite(1, {0, 0, 0});
        uint64_t* words = reinterpret_cast<uint64_t*>(parent.GetBtForWrite());
        // Each parent voxel covers 2 x 2 x 2 child voxels, which are one byte of the child BT. One
        // 64-bit word of the parent therefore describes a whole child BT, and its bits 0 and 7
        // become bytes 0 and 7 below.
        words[0] = ~uint64_t(0);    // over child (0, 0, 0)
        words[1] = 0x0000000000000081; // over child (1, 0, 0): parent voxels 0 and 7
    }
    _KvVBTCache<4> window;
    ASSERT_EQ(window.Bind(db.layer, 0, true), 0);
    window.Lookup({0, 0, 0});
    EXPECT_TRUE(window.EntryAt({0, 0, 0}).full);
    EXPECT_TRUE(window.EntryAt({0, 0, 0}).tag & _KvVBTCache<4>::kDerived);
    const uint8_t* partial = window.Lookup({1, 0, 0});
    EXPECT_EQ(partial[0], 0xFF);
    EXPECT_EQ(partial[1], 0x00);
    EXPECT_EQ(partial[7], 0xFF);
    EXPECT_FALSE(window.EntryAt({1, 0, 0}).full);
    EXPECT_EQ(window.GetCounters().derived, 2u);

    _KvVBTCache<4> floored;
    floored.Bind(db.layer, 0, false);
    floored.SetFloor(0);
    // The tag is still zero because nothing has looked this cell up yet; the lookup then fills the
    // entry from the floor, without a fetch from the layer.
    EXPECT_TRUE(floored.EntryAt({0, -1, 0}).tag == 0);
    floored.Lookup({0, -1, 0});
    EXPECT_TRUE(floored.EntryAt({0, -1, 0}).full);
    EXPECT_EQ(floored.GetCounters().belowFloor, 1u);
    EXPECT_EQ(floored.GetCounters().fetched, 0u);
    EXPECT_EQ(_KvVBTCache<4>().Bind(nullptr, 0, false), -1);
}

// The window reads and writes occupancy bits: a level of wider values (a
// layer taken by its name may have any width) is not bound, reads empty,
// and an entry written through the window goes nowhere, as with no layer.
TEST(BtWindowTest, ALevelOfWiderValuesIsNotBoundAndKeepsItsBts)
{
    kvtest::KvOutCapture out;
    for (const uint32_t method : {10u, 12u, 13u, 14u, 15u, 16u})
    {
        SCOPED_TRACE(method);
        auto manager = LayerManager::CreateInMemory(13);
        ILayer* layer = manager->GetLayer(int32_t(manager->CreateLayer()));
        layer->SetLodGenMethod(method, true);
        layer->AddLod(3, 0);
        layer->AddNextLod();
        for (uint32_t lod : {0u, 1u})
            std::memset(layer->GetBtForWrite(lod, {0, 0, 0}).GetBtForWrite(), 0x5A, 64);
        // Method 10 is the one in the list that stores single bits, so it alone is expected to
        // bind.
        const bool bits = method == 10;
        for (ILayer* bound : {layer, static_cast<ILayer*>(nullptr)})
        {
            _KvVBTCache<4> window;
            EXPECT_EQ(window.Bind(bound, 0, true), bound && bits ? 0 : -1);
            EXPECT_EQ(window.Lookup({0, 0, 0})[0], bound && bits ? 0x5A : 0x00);
            // Both writes need a usable buffer even when nothing is bound. With a bound layer the
            // second one creates cell (1, 0, 0), which is why the count below is 2 instead of 1.
            window.LookupForWrite({0, 0, 0})[0] = 0x11;
            window.LookupForWrite({1, 0, 0})[0] = 0x22;
            window.Reset();
        }
        EXPECT_EQ(layer->GetBtForRead(0, {0, 0, 0}).GetBt()[0], bits ? 0x11 : 0x5A);
        EXPECT_EQ(layer->GetBtCount(0), bits ? 2u : 1u);
        EXPECT_EQ(layer->GetBtForRead(1, {0, 0, 0}).GetBt()[0], 0x5A);
    }
}

TEST(BtWindowTest, ShiftsKeepWhatStaysAndWriteBackWhatLeaves)
{
    Db db;
    kvtest::KvOutCapture out;
    {
        _KvVBTCache<4> window;
        window.Bind(db.layer, 0, false);
        // Visits all 64 cells of the window, which spans -1 to 2 on each axis around centre 0.
        for (int z = -1; z <= 2; ++z)
            for (int y = -1; y <= 2; ++y)
                for (int x = -1; x <= 2; ++x)
                    window.Lookup({x, y, z});
        window.LookupForWrite({-1, 0, 0})[0] = 0x11;
        window.SetCentre({3, 0, 0}, true);
        // Around centre 3 the window spans x = 2 to 5. Only the plane x = 2 was there before, so 4
        // x 4 = 16 entries move, and the one changed cell, at x = -1, is written back.
        EXPECT_EQ(window.GetCounters().moved, 16u);
        EXPECT_EQ(window.GetCounters().writtenBack, 1u);
        EXPECT_EQ(db.layer->GetBtForRead(0, {-1, 0, 0}).GetBt()[0], 0x11);
        // Entries are addressed from the centre: -1 from 3 is cell x = 2, which stayed and so
        // still carries a valid tag.
        EXPECT_EQ(window.EntryAt({-1, 0, 0}).tag & _KvVBTCache<4>::kGenerationMask, window.Generation());
        // Around centre 7 the window spans x = 6 to 9 and shares no cell with 2 to 5, so nothing
        // is kept.
        window.SetCentre({7, 0, 0}, true);
        EXPECT_EQ(window.Generation(), 1u);
        window.Reset();
    }
    // Checked after the window is gone, so that anything its destruction prints would count too.
    EXPECT_EQ(out.Text(), "");
}

TEST(BtWindowTest, SurfaceMasksOfSmallCases)
{
    Db db;
    // Three cases far enough apart not to touch: a full BT alone, a full BT with six full
    // neighbours, and a single voxel.
    db.Fill(0, {0, 0, 0}, 0xFF);
    db.Fill(0, {10, 0, 0}, 0xFF);
    for (CellPos n : {CellPos{9, 0, 0}, CellPos{11, 0, 0}, CellPos{10, 1, 0}, CellPos{10, -1, 0}, CellPos{10, 0, 1},
                      CellPos{10, 0, -1}})
        db.Fill(0, n, 0xFF);
    {
        BtHandle h = db.layer->GetBtForWrite(0, {20, 0, 0});
        h.GetBtForWrite()[9] = 0x10;
    }
    _KvVBTCache<6> window;
    window.Bind(db.layer, 0, false);
    uint64_t mask[8];
    // GetBt brings the window to the cell, and GetSurfaceMask counts from the centre, so (0, 0, 0)
    // names a different BT after each move.
    window.GetBt({0, 0, 0});
    ASSERT_TRUE(window.GetSurfaceMask({0, 0, 0}, mask));
    uint64_t bits = 0;
    for (uint64_t w : mask)
        bits += uint64_t(std::popcount(w));
    // A lone full BT shows its outer shell: 512 voxels less the inner 6 x 6 x 6 = 216 leaves 296.
    EXPECT_EQ(bits, 296u);
    window.GetBt({10, 0, 0});
    EXPECT_FALSE(window.GetSurfaceMask({0, 0, 0}, mask));
    window.GetBt({20, 0, 0});
    EXPECT_TRUE(window.GetSurfaceMask({0, 0, 0}, mask));
    // Byte 9 of the BT is byte 1 of the second 64-bit word, hence the shift by 8.
    EXPECT_EQ(mask[1], uint64_t(0x10) << 8);
}

// The slice-wise mask against a voxel-by-voxel reading of the database, on
// seeded random neighbourhoods: sparse, dense, full and absent BTs and BTs
// of full and empty 4 x 4 x 4 words around the centre, and the fetches it
// makes against those such a reading needs.
TEST(BtWindowTest, SurfaceMasksMatchAVoxelByVoxelReading)
{
    const auto voxelSet = [](ILayer& layer, int32_t x, int32_t y, int32_t z) {
        // The arithmetic shift and the mask agree for negative positions: x = -1 is voxel 7 of
        // cell -1, and x = 8 is voxel 0 of cell 1.
        ReadBtHandle h = layer.GetBtForRead(0, {x >> 3, y >> 3, z >> 3});
        if (!h.HasBt())
            return false;
        // Each table part spreads one coordinate over its own bits, so adding them interleaves x,
        // y and z: (7, 0, 0) gives 1 + 8 + 64 = 73, which is bit 1 of byte 9.
        const uint32_t n = MortonSlotTable[size_t(x & 7)] + MortonSlotTable[64 + size_t(y & 7)] +
                           MortonSlotTable[128 + size_t(z & 7)];
        return ((h.GetBt()[n >> 3] >> (n & 7)) & 1) != 0;
    };
    std::mt19937 rng(11);
    for (int round = 0; round < 40; ++round)
    {
        SCOPED_TRACE(round);
        Db db;
        for (int32_t z = -1; z <= 1; ++z)
            for (int32_t y = -1; y <= 1; ++y)
                for (int32_t x = -1; x <= 1; ++x)
                {
                    // Kind 0 leaves the cell absent, 1 is full, 2 sets about one voxel in 8, 3
                    // about 15 in 16, and 4 chooses for each word.
                    const uint32_t kind = rng() % 5;
                    if (kind == 0)
                        continue;
                    BtHandle h = db.layer->GetBtForWrite(0, {x, y, z});
                    uint8_t* bytes = h.GetBtForWrite();
                    // Kind 4: each 4 x 4 x 4 word full, empty or dense.
                    const uint32_t words = rng();
                    for (int i = 0; i < 64; ++i)
                    {
                        // Two random bits decide each word of kind 4: 0 is full, 1 is empty, 2 and
                        // 3 are dense. Other kinds get 3, which leaves the choice to the kind.
                        const uint32_t word = kind == 4 ? (words >> (2 * (i / 8))) & 3 : 3;
                        bytes[i] = kind == 1 || word == 0 ? uint8_t(0xFF)
                                   : word == 1            ? uint8_t(0)
                                   : kind == 2            ? uint8_t(rng() & rng() & rng())
                                                          : uint8_t(~(rng() & rng() & rng() & rng()));
                    }
                }
        uint64_t expected[8] = {};
        uint64_t lookedUp = 0;
        for (uint32_t n = 0; n < 512; ++n)
        {
            // Undoes the interleaving: n = 73 has bits 0, 3 and 6 set and gives x = 7, y = 0, z =
            // 0.
            const int32_t x = int32_t((n & 1) | ((n >> 2) & 2) | ((n >> 4) & 4)),
                          y = int32_t(((n >> 1) & 1) | ((n >> 3) & 2) | ((n >> 5) & 4)),
                          z = int32_t(((n >> 2) & 1) | ((n >> 4) & 2) | ((n >> 6) & 4));
            if (!voxelSet(*db.layer, x, y, z))
                continue;
            const int32_t steps[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
            for (int dir = 0; dir < 6; ++dir)
            {
                const int32_t p[3] = {x + steps[dir][0], y + steps[dir][1], z + steps[dir][2]};
                // The step leaves the centre BT, so the reading needs the neighbour across this
                // face. dir >> 1 is the axis: 0 for x, 1 for y, 2 for z.
                if (p[dir >> 1] < 0 || p[dir >> 1] > 7)
                    lookedUp |= uint64_t(1) << dir;
                if (!voxelSet(*db.layer, p[0], p[1], p[2]))
                {
                    expected[n >> 6] |= uint64_t(1) << (n & 63);
                    // Stopping at the first empty neighbour is part of the expected result: the
                    // later directions are not read for this voxel, and lookedUp must not claim
                    // their faces.
                    break;
                }
            }
        }
        _KvVBTCache<4> window;
        window.Bind(db.layer, 0, false);
        uint64_t mask[8];
        const bool any = window.GetSurfaceMask({0, 0, 0}, mask);
        // The masks are compared below even when there is no surface, so a false result must still
        // come with eight zero words.
        EXPECT_EQ(any, std::any_of(std::begin(expected), std::end(expected), [](uint64_t w) { return w != 0; }));
        for (int w = 0; w < 8; ++w)
            EXPECT_EQ(mask[w], expected[w]) << "word " << w;
        const CellPos across[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
        // A tag of the current generation shows that the window looked the cell up. The reading
        // above went straight to the layer and left no trace in these tags.
        for (int dir = 0; dir < 6; ++dir)
            EXPECT_EQ((window.EntryAt(across[dir]).tag & _KvVBTCache<4>::kGenerationMask) == window.Generation(),
                      ((lookedUp >> dir) & 1) != 0)
                << "looked up across face " << dir;
    }
}
} // namespace ke::database
