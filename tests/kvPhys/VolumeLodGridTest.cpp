/*
 * Tests colour lookup in voxel layers that hold several levels of detail, from packing one colour
 * up to whole rays of samples. A position is answered from its own level or, where that level is
 * empty, by blending eight cells of the next coarser one, and cached levels keep their answers in
 * a sliding window of 8 x 4 x 4 cells. The window tests come first, then the set that owns or
 * borrows the windows, then the grid that reads layers through them. ColourFixture supplies a
 * ready grid and layer to many of the grid tests. PlainLocate and PlainLocator work the same
 * answers out slowly, the first to compare within a tolerance and the second bit for bit, counters
 * included. Cached lookups need Setup on the buffers first, and the layer and cache counters are
 * indexed by level + 1.
 */
#include "kvPhys/VolumeLodGrid.h"

#include "Database/Layer.h"
#include "Database/VLod.h"
#include "Support/TempDir.h"
#include "kv_t/PythonCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

namespace
{
using ke::database::CellPos;
using ke::database::ILayer;
using ke::database::LayerManager;

// Packing and unpacking use different scales: a channel is multiplied by 256 on the way in and
// divided by 255 on the way out. This makes 1.0 survive the round trip exactly, while 0.5 comes
// back as 128/255, about 0.502.
TEST(QvLodColour, PackAndUnpack)
{
    const float colours[][4] = {{1.0f, 0.5f, 0.0f, 2.0f},
                                {-1.0f, std::numeric_limits<float>::quiet_NaN(), 0.999f, 0.25f}};
    // Red sits in the lowest byte and alpha in the highest. Here 1.0 gives FF, 0.5 gives 80, 0.0
    // gives 00 and 2.0 is clamped to FF, which reads FF0080FF from alpha down to red.
    EXPECT_EQ(QvLodPackColour(colours[0]), 0xFF0080FFu);
    // -1 and NaN both become 0, since NaN fails each comparison. 0.999 x 256 is 255.7, already
    // past the upper clamp, so it gives FF, and 0.25 gives 64, or 40 in hex.
    EXPECT_EQ(QvLodPackColour(colours[1]), 0x40FF0000u);
    // Every channel alone, over a sweep through 0 and 1 and the edges of
    // the truncation: channel x 256, truncated, clamped to 0..255.
    const float edges[] = {-0.0f,
                           1e-40f,
                           255.0f / 256.0f,
                           std::nextafter(255.0f / 256.0f, 0.0f),
                           1e30f,
                           -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::infinity()};
    std::vector<float> values(std::begin(edges), std::end(edges));
    // Steps of 1/1024 put four samples in each byte value, from -0.03 up to about 1.044, so both
    // clamps and the truncation inside a byte are crossed.
    for (int i = 0; i <= 1100; ++i)
        values.push_back(static_cast<float>(i) / 1024.0f - 0.03f);
    for (const float v : values)
        for (int c = 0; c < 4; ++c)
        {
            // The other three channels stay 0, so a channel that leaked into its neighbour's byte
            // would show up in the packed word.
            float one[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            one[c] = v;
            const float scaled = v * 256.0f;
            // The upper clamp is tested before the cast because converting a float that is too
            // large for uint32_t is undefined; the cast sees values between 0 and 255 alone.
            const uint32_t byte = scaled >= 255.0f ? 255u : (scaled > 0.0f ? static_cast<uint32_t>(scaled) : 0u);
            ASSERT_EQ(QvLodPackColour(one), byte << (8 * c)) << v << " in channel " << c;
        }
    float rgba[4];
    QvLodUnpackColour(0x00000080u, rgba);
    EXPECT_EQ(rgba[0], 128.0f / 255.0f);
    EXPECT_EQ(rgba[3], 0.0f);
}

// Follows one level's window through small moves, a jump and extreme coordinates. Contents carry
// over wherever the old and new windows overlap, and the counters tell which path cleared the
// rest.
TEST(KvLevelBuffer, WindowMovesClearOnlyEnteringCells)
{
    KvLevelBufferSet set;
    // The range is clamped to levels 0 to 2, so level 3 gets no entries.
    ASSERT_EQ(set.Setup(KvLevelBufferSet::Range(-3, 2)), 0);
    EXPECT_EQ(set.firstLevel, 0);
    EXPECT_EQ(set.lastLevel, 2);
    EXPECT_EQ(set.levels[3].entries, nullptr);
    KvLevelBufferSet::LevelRecord& b = set.levels[1];
    EXPECT_EQ(b.CellCount(), 128);
    // INT_MAX marks a window that has not been placed yet. Any ordinary cell is far from it, so
    // the first Follow becomes a full reset and no separate "unplaced" flag is needed.
    EXPECT_EQ(b.originX, INT_MAX);
    EXPECT_EQ(b.entriesReset, 128u) << "Setup resets every entry";

    const int32_t first[3] = {-5, 2, 7};
    EXPECT_FALSE(b.InWindow(first));
    // The window moves by the least amount that covers the cell. Coming down from INT_MAX, that
    // puts its low corner on the cell itself, hence origin -5. The reset adds 128 to the 128
    // entries that Setup had already counted.
    b.Follow(first);
    EXPECT_TRUE(b.InWindow(first));
    EXPECT_EQ(b.fullResets, 1u);
    EXPECT_EQ(b.entriesReset, 256u);
    EXPECT_EQ(b.originX, -5);

    // Fills the whole window with level 3 as a marker, so a cell that was kept can be told from a
    // cleared one, whose level is -1.
    for (int32_t z = 7; z < 11; ++z)
        for (int32_t y = 2; y < 6; ++y)
            for (int32_t x = -5; x < 3; ++x)
                b.At(x, y, z) = QvLodCell{1, 3, 32};

    const struct
    {
        int32_t shift[3];
        // A slice is 32 cells at one z, a row is 8 cells along x, and a partial row is one in
        // which x movement alone brings cells in. Each entering cell belongs to just one of the
        // three kinds.
        uint64_t cells, slices, rows, partial;
    } moves[] = {
        {{1, 0, 0}, 16, 0, 0, 16},                  // one column per row
        {{0, 1, 0}, 32, 0, 4, 0},                   // one row per slice
        {{0, 0, -1}, 32, 1, 0, 0},                  // one slice
        {{-2, -1, 0}, 4 * 8 + 4 * 3 * 2, 0, 4, 12}, // a row per slice, two columns per other row
    };
    for (const auto& m : moves)
    {
        // The counters run on over the life of the record, so each move is measured against the
        // values just before it.
        const uint64_t cells = b.entriesReset, slices = b.clearedSlices, rows = b.clearedRows, partial = b.partialRows;
        b.Scroll(m.shift);
        EXPECT_EQ(b.entriesReset - cells, m.cells) << m.shift[0] << m.shift[1] << m.shift[2];
        EXPECT_EQ(b.clearedSlices - slices, m.slices);
        EXPECT_EQ(b.clearedRows - rows, m.rows);
        EXPECT_EQ(b.partialRows - partial, m.partial);
    }
    // The four moves sum to (-1, 0, -1), which takes the origin from (-5, 2, 7) to (-6, 2, 6).
    EXPECT_EQ(b.originX, -6);
    EXPECT_EQ(b.originY, 2);
    EXPECT_EQ(b.originZ, 6);
    // Cell (-1, 4, 8) lies inside every window visited so far, so its marker must have survived
    // four moves. Cell (-6, 4, 8) came in with the last one and must read as cleared.
    EXPECT_EQ(b.At(-1, 4, 8).level, 3) << "cells that stay keep their contents";
    EXPECT_EQ(b.At(-6, 4, 8).level, -1);
    EXPECT_EQ(b.fullResets, 1u);

    const int32_t jump[3] = {8, 0, 0}; // the window's size
    b.Scroll(jump);
    EXPECT_EQ(b.fullResets, 2u);
    EXPECT_EQ(b.At(-1, 4, 8).level, -1);
    // Covering INT_MAX on y by the least move puts the origin at INT_MAX - 3, so the window's end
    // lies one past the largest int32_t. A 32-bit origin + size would overflow in the InWindow
    // check below.
    const int32_t far[3] = {INT_MIN, INT_MAX, 0};
    b.Follow(far);
    EXPECT_TRUE(b.InWindow(far));
    EXPECT_EQ(b.fullResets, 3u);
}

// After any move within the window's size, a cell of the new window is
// cleared exactly when the old window did not cover it, and the slices,
// rows and part rows counted add up to those cells.
TEST(KvLevelBuffer, ScrollsClearExactlyTheCellsThatEnter)
{
    // Covers each axis alone, both signs, and mixtures. The shift of -8 is the limit: old and new
    // windows share no cell, and the counts must still account for all 128.
    const int32_t shifts[][3] = {{1, 0, 0},  {-3, 0, 0},  {7, 0, 0},  {0, -2, 0}, {0, 0, 3},
                                 {2, 1, 0},  {-1, 0, -1}, {5, -3, 2}, {0, 3, -3}, {-8, 0, 0},
                                 {-1, 0, 0}, {0, 1, 0},   {0, -1, 0}, {0, 0, 1},  {0, 0, -1}};
    for (const auto& shift : shifts)
    {
        SCOPED_TRACE(testing::Message() << shift[0] << " " << shift[1] << " " << shift[2]);
        KvLevelBufferSet set;
        ASSERT_EQ(set.Setup(KvLevelBufferSet::Range(0, 0)), 0);
        KvLevelBufferSet::LevelRecord& b = set.levels[0];
        const int32_t start[3] = {-3, 6, 1};
        b.Follow(start);
        // Level 2 serves as the marker here, distinct from the -1 of a cleared cell.
        for (int32_t z = 1; z < 5; ++z)
            for (int32_t y = 6; y < 10; ++y)
                for (int32_t x = -3; x < 5; ++x)
                    b.At(x, y, z) = QvLodCell{1, 2, 32};
        const uint64_t before = b.entriesReset;
        b.Scroll(shift);
        uint64_t entered = 0;
        for (int32_t z = b.originZ; z < b.originZ + 4; ++z)
            for (int32_t y = b.originY; y < b.originY + 4; ++y)
                for (int32_t x = b.originX; x < b.originX + 8; ++x)
                {
                    // The old window covered x -3..4, y 6..9 and z 1..4. The test is written out
                    // from these numbers instead of using InWindow, so it does not depend on the
                    // code being tested.
                    const bool old = x >= -3 && x < 5 && y >= 6 && y < 10 && z >= 1 && z < 5;
                    entered += !old;
                    ASSERT_EQ(b.At(x, y, z).level, old ? 2 : -1) << x << " " << y << " " << z;
                }
        EXPECT_EQ(b.entriesReset - before, entered);
        // For the shift (5, -3, 2): 2 slices give 64 cells, 3 rows in each of the 2 kept slices
        // give 48, and 5 cells in the one kept row of each give 10, together 122. The counters are
        // read without a baseline, so the full reset made by Follow must not have touched them.
        EXPECT_EQ(b.clearedSlices * 32 + b.clearedRows * 8 + b.partialRows * uint64_t(std::abs(shift[0])), entered);
    }
}

// Setup's range: the first level in the low half, the last in the high
// half, each clamped; an empty range sets nothing up.
TEST(KvLevelBufferSet, SetupClampsItsRangeAndClearEmptiesTheSet)
{
    // A first level past the last one leaves no level in use, as with 5..2, whose ends are kept as
    // given. The last level is clamped from above but not from below, which lets 0..-1 stay empty,
    // while 20..30 shrinks to the single level 14.
    struct Case
    {
        int32_t first, last, wantFirst, wantLast;
    } cases[] = {{0, 20, 0, 14}, {0, -1, 0, -1}, {5, 2, 5, 2}, {-4, 3, 0, 3}, {20, 30, 14, 14}};
    // One set serves all the cases, so each Setup must also drop the arrays of the range before
    // it: the second case expects no entries on levels the first had filled.
    KvLevelBufferSet set;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.first << ".." << c.last);
        ASSERT_EQ(set.Setup(KvLevelBufferSet::Range(c.first, c.last)), 0);
        EXPECT_EQ(set.firstLevel, c.wantFirst);
        EXPECT_EQ(set.lastLevel, c.wantLast);
        for (int32_t level = 0; level < KvLevelBufferSet::kLevels; ++level)
        {
            const KvLevelBufferSet::LevelRecord& record = set.levels[level];
            const bool used = level >= c.wantFirst && level <= c.wantLast;
            ASSERT_EQ(record.entries != nullptr, used) << level;
            // Flag 1 goes with arrays the set allocated itself; lent entries leave the flag at 0,
            // and Clear must not free those.
            EXPECT_EQ(record.flags, used ? 1u : 0u);
            if (used)
            {
                // Packs the three dimensions into decimal digits, so 844 stands for 8 x 4 x 4.
                // Entry 127 below is therefore the last of the array.
                EXPECT_EQ(record.dimX * 100 + record.dimY * 10 + record.dimZ, 844);
                EXPECT_EQ(record.originZ, INT_MAX);
                EXPECT_EQ(record.entries[127].level, -1);
                EXPECT_EQ(record.entries[127].rgba, 0u) << "a fresh array is zero";
            }
        }
    }
    set.Clear();
    set.Clear(); // owned arrays are freed once
    // After Clear the range reads 0..0, the same as a set holding level 0 alone. The null entries
    // pointer is what shows that nothing is set up.
    EXPECT_EQ(set.firstLevel, 0);
    EXPECT_EQ(set.lastLevel, 0);
    EXPECT_EQ(set.levels[0].entries, nullptr);
}

// Lent entries: level i of the range uses block i - first; Setup keeps
// their colours, and Clear leaves them (level 255 in every entry).
TEST(KvLevelBufferSet, LentStorageIsUsedInBlocksAndNeverFreed)
{
    // Level 7 and a recognisable colour mark entries nobody has touched. The array has room for a
    // block per level although the range uses three of them.
    std::vector<QvLodCell> storage(KvLevelBufferSet::kLevels * KvLevelBufferSet::kLevelEntries,
                                   QvLodCell{0xABCDu, 7, 16});
    {
        // The inner scope ends the set before the storage is checked, so the destructor is covered
        // along with Clear. The vector stays the sole owner of the memory.
        KvLevelBufferSet set;
        ASSERT_EQ(set.Setup(KvLevelBufferSet::Range(2, 4), storage.data()), 0);
        for (int32_t level = 2; level <= 4; ++level)
        {
            EXPECT_EQ(set.levels[level].entries, storage.data() + (level - 2) * KvLevelBufferSet::kLevelEntries);
            EXPECT_EQ(set.levels[level].flags, 0u);
            // Lent entries are reset on Setup just as owned ones are, since whatever the lender
            // left in them must not pass for cached colour.
            EXPECT_EQ(set.levels[level].entriesReset, 128u);
        }
        set.Clear();
    }
    for (size_t i = 0; i < 3 * KvLevelBufferSet::kLevelEntries; ++i)
    {
        // Level and kind decide whether an entry holds an answer. The colour may be left over from
        // earlier use and means nothing while the level is -1.
        ASSERT_EQ(storage[i].level, -1) << i;
        ASSERT_EQ(storage[i].kind, 0) << i;
        ASSERT_EQ(storage[i].rgba, 0xABCDu) << i;
    }
    EXPECT_EQ(storage[3 * KvLevelBufferSet::kLevelEntries].level, 7) << "beyond the range: untouched";
}

// The head's context: its layers and flags word, the box of everything and
// zeroed counters, then the set over the lent entries.
TEST(KvLevelBufferSetEx, InitTakesTheHeadsContextAndSetsUp)
{
    std::vector<QvLodCell> storage(KvLevelBufferSet::kLevels * KvLevelBufferSet::kLevelEntries);
    std::unique_ptr<LayerManager> manager = LayerManager::CreateInMemory(13);
    ILayer* volume = manager->GetLayer(int32_t(manager->CreateLayer()));
    // One layer is named and the remaining pointers are null, which is how a missing layer is
    // passed on to Init.
    ILayer* layers[KvLevelBufferSetEx::kLayers] = {volume};
    KvLevelBufferSetEx ex;
    // The counters and the box are given other values first, so the checks below pass only if Init
    // itself overwrites them.
    ex.statistics[3][4] = 9;
    ex.box = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(ex.Init(layers, 0x1234u, KvLevelBufferSet::Range(0, 3), storage.data()), 0);
    EXPECT_EQ(ex.layers[0], volume);
    EXPECT_EQ(ex.layers[6], nullptr);
    EXPECT_EQ(ex.flags, 0x1234u);
    EXPECT_EQ(ex.box.minX, INT_MIN);
    EXPECT_EQ(ex.box.maxY, INT_MAX);
    EXPECT_EQ(ex.statistics[3][4], 0u);
    // The range starts at level 0, so level 3 uses the fourth block of the storage.
    EXPECT_EQ(ex.set.levels[3].entries, storage.data() + 3 * KvLevelBufferSet::kLevelEntries);

    // A grid lent the set looks up through it.
    QvVolumeLodGrid grid;
    // The grid keeps a plain pointer to the set, so the set has to outlive the grid's use of it.
    // Here ex is declared first and is therefore destroyed last.
    grid.lentBuffers = &ex.set;
    QvLodSample out;
    const int32_t p[3] = {0, 0, 0};
    const float none[4] = {0, 0, 0, 0};
    // The grid has no layers and its own buffers were not set up, so nothing is found. The lookup
    // is still counted, and the counter that moves shows which set was used.
    grid.LocateLevels(0xFF, p, 1, 3, out, 0, none);
    EXPECT_EQ(ex.set.levels[1].lookups, 1u);
    EXPECT_EQ(grid.buffers.levels[1].lookups, 0u);
}

// A 32-bit colour layer with levels 0 to 3 (level L voxels 2^L wide).
struct ColourFixture
{
    // Declared before the grid, so that it is destroyed after it: the grid holds raw pointers to
    // layers obtained from this manager.
    std::unique_ptr<LayerManager> manager = LayerManager::CreateInMemory(13);
    ILayer* layer = nullptr;
    QvVolumeLodGrid grid;
    const float defaultColour[4] = {0.1f, 0.2f, 0.3f, 0.4f};

    ColourFixture()
    {
        // Gives the layer levels 0 to 3 and sets the grid's windows up for the same range, so a
        // test may cache any level that can hold a colour.
        layer = manager->GetLayer(int32_t(manager->CreateLayer()));
        layer->SetLodGenMethod(15, true);
        for (int l = 0; l < 4; ++l)
            layer->AddNextLod();
        grid.colour32 = layer;
        EXPECT_EQ(grid.buffers.Setup(KvLevelBufferSet::Range(0, 3)), 0);
    }
    // Positions are in finest voxels at whatever level is written: at level 2, (4, 8, 0) is the
    // cell with index (1, 2, 0). The write creates storage where there was none. A value of 0
    // counts as no colour when it is read back.
    void Set(uint32_t level, CellPos p, uint32_t value)
    {
        ke::database::VLod* lod = layer->GetLod(level);
        ke::database::BtHandle h = lod->GetBtForWrite(lod->CellOf(p));
        reinterpret_cast<uint32_t*>(h.GetBtForWrite())[lod->SlotOf(p)] = value;
    }
    // Red and green take 11 bits and blue the top 10. Nothing is masked, so red and green must
    // stay within 2047 and blue within 1023, or they spill into other bits. Encode(0, 0, 0) is 0,
    // which reads as no colour.
    static uint32_t Encode(uint32_t r, uint32_t g, uint32_t b) { return r | g << 11 | b << 22; }
    // Levels from firstCached up go through the windows and lower ones read the layers directly.
    // Passing 99, beyond any level, therefore turns caching off, while 0 caches from the finest
    // level.
    QvLodRange Locate(int32_t x, int32_t y, int32_t z, int32_t level, int32_t maxLevel, QvLodSample& out,
                      int32_t firstCached, uint32_t flags = 0xFF)
    {
        const int32_t p[3] = {x, y, z};
        return grid.LocateLevels(flags, p, level, maxLevel, out, firstCached, defaultColour);
    }
};

// Follows one voxel from an uncached read to a cached fill and then a hit, watching the counters
// to tell which path gave the answer.
TEST(QvVolumeLodGrid, LayerColoursDecodeAndAreCached)
{
    ColourFixture f;
    f.Set(0, {5, 6, 7}, ColourFixture::Encode(2047, 0, 1023));
    QvLodSample s;
    QvLodRange r = f.Locate(5, 6, 7, 0, 3, s, 99); // uncached
    EXPECT_EQ(r.low, 0);
    EXPECT_EQ(r.high, 0);
    EXPECT_EQ(s.kind, 32);
    EXPECT_EQ(s.level, 0);
    EXPECT_EQ(s.rgba[0], 1.0f);
    EXPECT_EQ(s.rgba[1], 0.0f);
    EXPECT_EQ(s.rgba[2], 1.0f);
    // Index 1 belongs to level 0, because the counters are indexed by level + 1.
    EXPECT_EQ(f.grid.layerHits[1], 1u);
    EXPECT_EQ(f.grid.buffers.levels[0].lookups, 0u);

    // The first cached query finds its window unplaced, resets it, samples the layer and stores
    // the result. That is the second layer hit; the next query must leave that count alone.
    r = f.Locate(5, 6, 7, 0, 3, s, 0);
    EXPECT_EQ(r.low, 0);
    EXPECT_EQ(f.grid.buffers.levels[0].fullResets, 1u) << "the first cached query resets the window";
    EXPECT_EQ(f.grid.resamples[1], 1u);
    r = f.Locate(5, 6, 7, 0, 3, s, 0);
    EXPECT_EQ(f.grid.cacheHits[1], 1u);
    EXPECT_EQ(f.grid.layerHits[1], 2u) << "the hit did not sample the layer";
    EXPECT_EQ(s.kind, 32);
    EXPECT_EQ(s.rgba[0], 1.0f) << "packed 255 unpacks to 1";
    EXPECT_EQ(s.rgba[3], 1.0f);

    // The first query put the window's low corner on (5, 6, 7), so it covers x 5..12. Cell 9 is
    // inside it and moves nothing; cell 13 is one past the end and moves the window by one column,
    // which clears one cell in each of its 16 rows.
    f.Set(0, {9, 6, 7}, ColourFixture::Encode(0, 2047, 0));
    f.Locate(9, 6, 7, 0, 3, s, 0);
    // 256 is the 128 entries reset by Setup plus the 128 of the first window reset.
    EXPECT_EQ(f.grid.buffers.levels[0].entriesReset, 256u) << "in the window: nothing cleared";
    f.Locate(13, 6, 7, 0, 3, s, 0);
    EXPECT_EQ(f.grid.buffers.levels[0].partialRows, 16u) << "one column per row";

    // A cell stores colour, level and kind but not the flags it was sampled with. A caller that
    // changes flags keeps getting the old answer until the cell is cleared.
    f.Locate(9, 6, 7, 0, 3, s, 0, QvVolumeLodGrid::kColour16);
    EXPECT_EQ(s.kind, 32) << "cached: the flags of the first query stand";
    EXPECT_EQ(s.rgba[1], 1.0f);
}

// A 4-bit palette layer at level 0: voxels (1, 0, 0) and (5, 2, 3) lie in
// blocks 0 and 7, slot 1 and slot 9, of one BT; the wider layers take turns.
TEST(QvVolumeLodGrid, PaletteBlocksGiveTheColourOfTheVoxelsIndex)
{
    std::unique_ptr<LayerManager> manager = LayerManager::CreateInMemory(13);
    ILayer* palette = manager->GetLayer(int32_t(manager->CreateLayer()));
    palette->SetLodGenMethod(12, true);
    palette->AddNextLod();
    ColourFixture f;
    f.grid.palette4 = palette;
    ke::database::VLod* lod = palette->GetLod(0);
    {
        // The eight 64-bit blocks each cover 4 x 2 x 2 voxels. Voxel (5, 2, 3) is in the upper
        // half on every axis, which gives block 7, and at (1, 0, 1) inside it, which gives slot 1
        // + 8 = 9.
        ke::database::BtHandle h = lod->GetBtForWrite(lod->CellOf({0, 0, 0}));
        uint64_t blocks[8] = {};
        // The low 32 bits hold two 16-bit colours with red in the lowest 5 bits and blue in the
        // top 5. The high 32 bits hold sixteen 2-bit indices, so slot s starts at bit 32 + 2s.
        const uint64_t endpoints = 31u | uint64_t(31u << 11) << 16; // red, then blue
        // Index 3 selects the second colour, blue, for voxel (1, 0, 0). The block's other indices
        // stay 0 and select the first colour, red.
        blocks[0] = endpoints | uint64_t(3) << (32 + 2 * 1);
        blocks[7] = endpoints | uint64_t(1) << (32 + 2 * 9);
        std::memcpy(h.GetBtForWrite(), blocks, sizeof blocks);
    }
    // Where kind is 0 the expected colour is the fixture's default, with level 255 as the sign
    // that nothing was found.
    const struct
    {
        int32_t x, y, z;
        uint32_t flags;
        uint8_t kind;
        float rgb[3];
    } cases[] = {
        {1, 0, 0, 0xFF, 4, {0, 0, 1}},
        {0, 0, 0, QvVolumeLodGrid::kPalette4, 4, {1, 0, 0}}, // index 0 of a non-zero block
        // Blue is not brighter than red: entry 1 is 10/27 of the way.
        {5, 2, 3, QvVolumeLodGrid::kPalette4, 4, {17.0f / 27, 0, 10.0f / 27}},
        {1, 0, 0, QvVolumeLodGrid::kColour32, 0, {0.1f, 0.2f, 0.3f}},
        {1, 4, 0, QvVolumeLodGrid::kPalette4, 0, {0.1f, 0.2f, 0.3f}}, // block 2 is 0
        {9, 0, 0, QvVolumeLodGrid::kPalette4, 0, {0.1f, 0.2f, 0.3f}}, // no BT
    };
    for (const auto& c : cases)
    {
        const int32_t p[3] = {c.x, c.y, c.z};
        QvLodSample s;
        // Calls the sampler directly, so neither the windows nor blending with coarser levels can
        // supply a colour.
        f.grid.SampleLayers(s, 0, c.flags, p, f.defaultColour);
        EXPECT_EQ(s.kind, c.kind) << c.x << " " << c.y << " " << c.z;
        EXPECT_EQ(s.level, c.kind ? 0 : 255);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(s.rgba[i], c.rgb[i], 1e-6f) << c.x << " " << c.y << " " << c.z << " " << i;
    }
    EXPECT_EQ(f.grid.layerHits[1], 3u);
    // A layer is counted as missed only when the flags let it be tried. The cases that ask for the
    // palette alone therefore add nothing for the 32-bit layer.
    EXPECT_EQ(f.grid.layerMisses[1], 4u) << "the 32-bit layer twice, the palette twice";

    // Voxel (1, 0, 0) now has a colour in both layers, so the kind shows which one was asked
    // first.
    f.Set(0, {1, 0, 0}, ColourFixture::Encode(2047, 0, 0));
    QvLodSample s;
    const int32_t p[3] = {1, 0, 0};
    f.grid.SampleLayers(s, 0, 0xFF, p, f.defaultColour);
    EXPECT_EQ(s.kind, 32) << "the 32-bit layer comes first";
}

// A voxel database may name a layer of any width as a colour layer: a
// level whose values are not the kind's width gives no colour, neither
// sampled nor located, instead of reading its BT by the wrong slots (a 1-bit
// level's last voxel would be 2 KiB past the BT read as 32-bit colours).
TEST(QvVolumeLodGrid, ALayerOfAnotherWidthHoldsNoColours)
{
    const struct
    {
        uint32_t method;                              // the layer's kind
        // A pointer to member lets one table put the same kind of layer into different places of
        // the grid.
        ke::database::ILayer* QvVolumeLodGrid::*slot; // where the grid has it
        uint32_t flags;
    } cases[] = {
        {10, &QvVolumeLodGrid::colour32, QvVolumeLodGrid::kColour32},
        {14, &QvVolumeLodGrid::colour32, QvVolumeLodGrid::kColour32},
        {15, &QvVolumeLodGrid::colour16, QvVolumeLodGrid::kColour16},
        {10, &QvVolumeLodGrid::palette4, QvVolumeLodGrid::kPalette4},
    };
    for (const auto& c : cases)
    {
        std::unique_ptr<LayerManager> manager = LayerManager::CreateInMemory(13);
        ILayer* layer = manager->GetLayer(int32_t(manager->CreateLayer()));
        layer->SetLodGenMethod(c.method, true);
        layer->AddNextLod();
        ke::database::VLod* lod = layer->GetLod(0);
        for (const CellPos p : {CellPos{0, 0, 0}, CellPos{7, 7, 7}})
        {
            ke::database::BtHandle h = lod->GetBtForWrite(lod->CellOf(p));
            // Fills the start of the storage with ones, so a reader that ignored the layer's width
            // would see a non-zero value at the origin and report a colour instead of the expected
            // nothing.
            std::memset(h.GetBtForWrite(), 0xFF, 64);
        }
        QvVolumeLodGrid grid;
        grid.*c.slot = layer;
        ASSERT_EQ(grid.buffers.Setup(KvLevelBufferSet::Range(0, 0)), 0);
        const float none[4] = {0.1f, 0.2f, 0.3f, 0.4f};
        for (const int32_t v : {0, 7})
        {
            const int32_t p[3] = {v, v, v};
            QvLodSample s;
            grid.SampleLayers(s, 0, c.flags, p, none);
            EXPECT_EQ(s.kind, 0) << "method " << c.method << " at " << v;
            EXPECT_EQ(s.level, 255);
            EXPECT_EQ(s.rgba[0], 0.1f);
            // LocateLevels runs uncached, with the level range limited to 0. A range of -1 shows
            // that it refuses the layer as SampleLayers does.
            const QvLodRange r = grid.LocateLevels(c.flags, p, 0, 0, s, 99, none);
            EXPECT_EQ(r.low, -1) << "method " << c.method << " at " << v;
        }
    }
}

// Covers the ways of finding nothing: an empty space uncached and cached, a start at the top
// level, a repeated query, and levels out of range.
TEST(QvVolumeLodGrid, NothingUpToMaxLevel)
{
    ColourFixture f;
    for (const int32_t firstCached : {99, 0})
    {
        QvLodSample s;
        // The colour is not checked here. When coarser levels are tried and hold nothing, the
        // output does not keep the caller's default, unlike the search below that starts at its
        // top level.
        const QvLodRange r = f.Locate(100, 100, 100, 0, 2, s, firstCached);
        EXPECT_EQ(r.low, -1);
        EXPECT_EQ(r.high, -1);
        EXPECT_EQ(s.level, 255);
        EXPECT_EQ(s.kind, 0);
    }
    QvLodSample top;
    f.Locate(100, 100, 100, 2, 2, top, 99);
    EXPECT_EQ(top.level, 255);
    EXPECT_EQ(top.rgba[0], 0.1f) << "at the top level: the caller's default colour";
    // The cached pass of the loop has already stored "searched, nothing found" for this cell. The
    // repeat must be answered from that entry, which differs from a cleared one that would be
    // sampled again.
    const uint64_t resamples = f.grid.resamples[1];
    QvLodSample again;
    const QvLodRange r = f.Locate(100, 100, 100, 0, 2, again, 0);
    EXPECT_EQ(f.grid.resamples[1], resamples) << "the empty slot is not resampled";
    EXPECT_EQ(again.level, 255) << "an empty slot is no colour";
    EXPECT_EQ(again.kind, 0);
    EXPECT_EQ(r.low, -1);

    QvLodSample odd;
    // A start level above 14 or below 0 is answered with nothing, whatever the top level is.
    EXPECT_EQ(f.Locate(0, 0, 0, 20, 40, odd, 0).low, -1);
    EXPECT_EQ(f.Locate(0, 0, 0, -3, 40, odd, 0).low, -1);
    EXPECT_EQ(odd.level, 255);
}

// A level that held no BT at one call may hold one at the next, and lose
// it again: each uncached call reads the levels as they are then.
TEST(QvVolumeLodGrid, EachCallSeesTheLevelsAsTheyAreThen)
{
    ColourFixture f;
    // Colours level 2 over x, y and z 0..15, enough for every level-2 corner that the position (5,
    // 6, 7) can reach through level 1.
    for (int32_t z = 0; z < 4; ++z)
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 4; ++x)
                f.Set(2, {4 * x, 4 * y, 4 * z}, ColourFixture::Encode(1023, 1023, 511));
    const auto levelAt = [&f] {
        QvLodSample s;
        // Caching is off, so a remembered answer cannot hide a change in the layer.
        f.Locate(5, 6, 7, 0, 3, s, 99);
        return s.level;
    };
    EXPECT_EQ(levelAt(), 2) << "levels 0 and 1 hold no BT: blended from level 2";
    f.Set(0, {5, 6, 7}, ColourFixture::Encode(2047, 0, 0));
    EXPECT_EQ(levelAt(), 0);
    // Level-1 centres are at odd coordinates, so around (5, 6, 7) the lower corner is (5, 5, 7),
    // with weights 0, 1/2 and 0. The other corners still come from level 2, but the reported level
    // is the finest among the corners that found colour, which is 1.
    f.Set(1, {5, 5, 7}, ColourFixture::Encode(0, 2047, 0)); // the first level-1 corner
    f.layer->GetLod(0)->Clear();
    EXPECT_EQ(levelAt(), 1) << "level 0 is empty again";
    f.layer->GetLod(1)->Clear();
    EXPECT_EQ(levelAt(), 2);
}

// An uncached call samples each corner its blends share once, and counts
// a miss in each layer tried, also where a level's LODs hold no BT. From
// (5, 6, 7) at level 0: 8 level-1 corners, and 3 x 3 x 2 level-2 corners
// around them, all coloured in the 32-bit layer.
TEST(QvVolumeLodGrid, UncachedCallsCountEachSharedCornerOnce)
{
    ColourFixture f;
    ILayer* colour16 = f.manager->GetLayer(int32_t(f.manager->CreateLayer()));
    colour16->SetLodGenMethod(14, true);
    // The 16-bit layer gets its levels but no voxels. It is still tried wherever the 32-bit layer
    // has no colour, and each try counts as a miss.
    for (int l = 0; l < 4; ++l)
        colour16->AddNextLod();
    f.grid.colour16 = colour16;
    for (int32_t z = 0; z < 4; ++z)
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 4; ++x)
                f.Set(2, {4 * x, 4 * y, 4 * z}, ColourFixture::Encode(1023, 1023, 511));
    QvLodSample s;
    // The level-1 corners lie at x 5 and 7, y 5 and 7, z 7 and 9. Their own level-2 corners fall
    // on x 2, 6, 10, y 2, 6, 10 and z 6, 10, which makes 18 different places out of the 64 that
    // eight separate blends would visit.
    EXPECT_EQ(f.Locate(5, 6, 7, 0, 3, s, 99).low, 2);
    EXPECT_EQ(f.grid.layerMisses[1], 2u) << "level 0: both layers";
    EXPECT_EQ(f.grid.layerMisses[2], 16u) << "level 1: 8 corners, both layers";
    EXPECT_EQ(f.grid.layerHits[3], 18u);
    // The 32-bit layer answers at level 2 and ends the search there, so the 16-bit layer is not
    // tried and adds no miss.
    EXPECT_EQ(f.grid.layerMisses[3], 0u);
    EXPECT_EQ(f.grid.layerHits[1] + f.grid.layerHits[2], 0u);
}

TEST(QvVolumeLodGrid, CoarseCornersBlendTrilinearly)
{
    ColourFixture f;
    // Level 1 cells (2 DC) around the origin: corner centres at 1 and 3.
    const uint32_t reds[8] = {2047, 0, 1024, 300, 0, 2047, 0, 0};
    for (int j = 0; j < 8; ++j)
        if (j != 7)
            f.Set(1, {2 * (j & 1), 2 * ((j >> 1) & 1), 2 * ((j >> 2) & 1)}, ColourFixture::Encode(reds[j], 2047, 0));

    for (const int32_t firstCached : {99, 0})
    {
        QvLodSample s;
        // Exactly on a level-1 cell centre: the lower corner alone.
        QvLodRange r = f.Locate(1, 1, 1, 0, 3, s, firstCached);
        EXPECT_EQ(r.low, 1);
        EXPECT_EQ(s.level, 1);
        EXPECT_EQ(s.kind, 32);
        EXPECT_NEAR(s.rgba[0], 1.0f, 1.0f / 255.0f);

        // Half way along x, y and z: the seven coloured corners averaged.
        r = f.Locate(2, 2, 2, 0, 3, s, firstCached);
        // At (2, 2, 2) every corner weighs 1/8. Dividing the sum by the blended alpha of 7/8
        // leaves the plain mean of the seven, here 5418 / 2047 / 7, or about 0.378 for red.
        float expected = 0.0f;
        for (int j = 0; j < 7; ++j)
            expected += static_cast<float>(reds[j]) / 2047.0f;
        EXPECT_NEAR(s.rgba[0], expected / 7.0f, 1.0f / 255.0f);
        EXPECT_NEAR(s.rgba[1], 1.0f, 1.0f / 255.0f);
        EXPECT_NEAR(s.rgba[3], 1.0f, 1.0f / 255.0f);
        EXPECT_EQ(r.low, 1);
        EXPECT_EQ(r.high, 1);
    }
}

// SciPy's linear map_coordinates over the coarse cells is the reference for
// a level without colour: level 1 holds random colours on 6 x 6 x 6 cells
// (centres at 2k + 1), level 0 nothing; every fine position between the
// centres blends to within 1/255 of it, cached or not.
// Interpolate leaves each corner in its scratch sample as the blend took
// it: the corner's own answer with red, green and blue times alpha. Of the
// level-1 corners around (2, 2, 2) six hold colour, corner 6 blends one
// level-2 corner and corner 7 finds nothing (the given colour).
TEST(QvVolumeLodGrid, InterpolateLeavesTheWeighedCornersInScratch)
{
    ColourFixture f;
    for (int j = 0; j < 6; ++j)
        f.Set(1, {2 * (j & 1), 2 * ((j >> 1) & 1), 2 * ((j >> 2) & 1)}, ColourFixture::Encode(300 * j, 2047, 7));
    // Corner 6 is at (1, 3, 3), whose level-2 corners include (-2, 6, 6). Corner 7 is at (3, 3, 3)
    // and its level-2 corners start at x = 2, so this colour reaches corner 6 alone.
    f.Set(2, {-2, 6, 6}, ColourFixture::Encode(0, 0, 1023));
    const int32_t p[3] = {2, 2, 2};
    QvLodSample scratch[8], out;
    const QvLodRange r = f.grid.Interpolate(0xFF, p, 1, 3, scratch, out, 99, f.defaultColour);
    // The range spans the levels that gave colour: 1 from the six direct corners and 2 from corner
    // 6. The blend itself reports the finer of them.
    EXPECT_EQ(r.low, 1);
    EXPECT_EQ(r.high, 2);
    EXPECT_EQ(out.level, 1);
    EXPECT_EQ(scratch[6].level, 2);
    EXPECT_EQ(scratch[7].level, 255);
    for (int j = 0; j < 8; ++j)
    {
        QvLodSample corner;
        // Locates the same corner on its own, from the same start level to the same top level, so
        // the scratch entry can be compared exactly.
        f.Locate(1 + 2 * (j & 1), 1 + 2 * ((j >> 1) & 1), 1 + 2 * ((j >> 2) & 1), 1, 3, corner, 99);
        SCOPED_TRACE(j);
        EXPECT_EQ(scratch[j].level, corner.level);
        EXPECT_EQ(scratch[j].kind, corner.kind);
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(scratch[j].rgba[c], corner.rgba[c] * corner.rgba[3]);
        EXPECT_EQ(scratch[j].rgba[3], corner.rgba[3]);
    }
}

// An uncached blend reads the layers of each shared corner once, layer by
// layer: with a 32-bit layer that holds a few voxels over a palette layer
// of random blocks (a quarter of them 0), each corner left in scratch is
// what SampleLayers gives there, weighed, and both count the same hits
// and misses. The positions cross the palette BTs' edges (8 x 4 x 4).
TEST(QvVolumeLodGrid, UncachedCornersReadAsSampleLayers)
{
    ColourFixture f;
    ILayer* palette = f.manager->GetLayer(int32_t(f.manager->CreateLayer()));
    palette->SetLodGenMethod(12, true);
    palette->AddNextLod();
    f.grid.palette4 = palette;
    // A fixed seed repeats the same sequence from run to run, so a failing position can be found
    // again.
    std::mt19937 random(77);
    ke::database::VLod* lod = palette->GetLod(0);
    // The filled region spans x -8..15 and y and z -4..7, which contains all the sampled positions
    // and the corners one voxel beyond them, negative ones included.
    for (int32_t z = -4; z < 8; z += 4)
        for (int32_t y = -4; y < 8; y += 4)
            for (int32_t x = -8; x < 16; x += 8)
            {
                ke::database::BtHandle h = lod->GetBtForWrite(lod->CellOf({x, y, z}));
                uint64_t blocks[8];
                for (uint64_t& block : blocks)
                    block = random() % 4 == 0 ? 0 : (uint64_t(random()) << 32 | random());
                std::memcpy(h.GetBtForWrite(), blocks, sizeof blocks);
            }
    for (int i = 0; i < 6; ++i)
        f.Set(0, {int32_t(random() % 8), int32_t(random() % 4), int32_t(random() % 4)}, ColourFixture::Encode(5, 6, 7));

    // A second grid reads the same layers one corner at a time. Keeping it apart gives it counters
    // of its own to compare at the end.
    QvVolumeLodGrid single;
    single.colour32 = f.grid.colour32;
    single.palette4 = palette;
    for (int32_t z = -2; z < 6; ++z)
        for (int32_t y = -2; y < 6; y += 3)
            for (int32_t x = -3; x < 12; x += 2)
            {
                SCOPED_TRACE(testing::Message() << x << " " << y << " " << z);
                const int32_t p[3] = {x, y, z};
                QvLodSample scratch[8], out;
                // At level 0 cells are one voxel wide, so the lower corner is the position itself
                // and the other seven have weight 0. They are read and left in scratch all the
                // same, which is what the test looks at.
                f.grid.Interpolate(0xFF, p, 0, 0, scratch, out, 99, f.defaultColour);
                for (int j = 0; j < 8; ++j)
                {
                    const int32_t corner[3] = {x + (j & 1), y + ((j >> 1) & 1), z + ((j >> 2) & 1)};
                    QvLodSample want;
                    single.SampleLayers(want, 0, 0xFF, corner, f.defaultColour);
                    ASSERT_EQ(scratch[j].level, want.level) << j;
                    ASSERT_EQ(scratch[j].kind, want.kind) << j;
                    for (int c = 0; c < 3; ++c)
                        ASSERT_EQ(scratch[j].rgba[c], want.rgba[c] * want.rgba[3]) << j;
                    ASSERT_EQ(scratch[j].rgba[3], want.rgba[3]) << j;
                }
            }
    EXPECT_EQ(f.grid.layerHits[1], single.layerHits[1]);
    EXPECT_EQ(f.grid.layerMisses[1], single.layerMisses[1]);
    // Guards against a run in which nearly all corners are empty and the comparisons above prove
    // little.
    EXPECT_GT(single.layerHits[1], single.layerMisses[1] / 4) << "the palette gives most corners a colour";
}

// Writes the coarse cells and sample points into a Python script, runs it and compares the blend
// with its output. The test needs python3 with NumPy and SciPy and fails where they are missing.
TEST(QvVolumeLodGrid, EmptyLevelsBlendAsLinearMapCoordinates)
{
    ASSERT_TRUE(kvtest::HasPython3()) << "python3 is missing";
    ColourFixture f;
    std::mt19937 random(55);
    // Channels start at 1, so no cell encodes to 0 and reads as empty. Red and green are doubled
    // to use most of their 11 bits.
    std::uniform_int_distribution<uint32_t> channel(1, 1023);
    std::ostringstream cells;
    for (int32_t z = 0; z < 6; ++z)
        for (int32_t y = 0; y < 6; ++y)
            for (int32_t x = 0; x < 6; ++x)
            {
                const uint32_t r = channel(random) * 2, g = channel(random) * 2, b = channel(random);
                f.Set(1, {2 * x, 2 * y, 2 * z}, ColourFixture::Encode(r, g, b));
                cells << "c[:, " << x << ", " << y << ", " << z << "] = [" << r / 2047.0 << ", " << g / 2047.0 << ", "
                      << b / 1023.0 << "]\n";
            }
    // Positions 1 to 11 map to cell indices 0 to 5, since (p - 1) / 2 is the index; position 4
    // becomes 1.5, half way between two centres. Staying inside that range keeps how SciPy treats
    // points beyond the array out of the comparison.
    std::uniform_int_distribution<int32_t> fine(1, 11);
    std::vector<std::array<int32_t, 3>> points(200);
    std::ostringstream where;
    for (auto& p : points)
    {
        for (int32_t& a : p)
            a = fine(random);
        // Cell index space: centre k sits at 2k + 1.
        where << "p.append([" << (p[0] - 1) / 2.0 << ", " << (p[1] - 1) / 2.0 << ", " << (p[2] - 1) / 2.0 << "])\n";
    }
    const std::string script = "import numpy as np\nfrom scipy import ndimage\nc = np.zeros((3, 6, 6, 6))\n" +
                               cells.str() + "p = []\n" + where.str() + R"(q = np.array(p).T
for k in range(3):
    print(' '.join('%.9f' % v for v in ndimage.map_coordinates(c[k], q, order=1)))
)";
    ke::test::TempDir dir;
    const auto output = kvtest::RunPython(dir / "blend.py", script);
    ASSERT_TRUE(output) << "python3-scipy is missing";
    std::istringstream lines(*output);
    std::vector<float> reference[3];
    // The script prints one line per channel with the points in order, so the values are read
    // channel by channel.
    for (std::vector<float>& values : reference)
    {
        values.resize(points.size());
        for (float& v : values)
            ASSERT_TRUE(lines >> v);
    }
    for (const int32_t firstCached : {99, 0})
        for (size_t i = 0; i < points.size(); ++i)
        {
            QvLodSample s;
            const QvLodRange r = f.Locate(points[i][0], points[i][1], points[i][2], 0, 3, s, firstCached);
            EXPECT_EQ(r.low, 1);
            EXPECT_EQ(s.level, 1);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(s.rgba[c], reference[c][i], 1.0f / 255)
                    << firstCached << " point " << i << " channel " << c;
        }
}
// The sampler along rays against a plain evaluation of what it answers: a
// level's own colour, else the alpha-weighted trilinear blend of the eight
// surrounding cells of the next level, recursively, in double precision
// and without any cache. Level 2 holds an 8 x 8 x 8 block of random
// colours, level 1 and level 0 a few of their own inside it. Uncached
// samples match to 1e-5; cached ones keep 8 bits a channel per cached level
// and match to 1.5/255. Rays are random, along each axis, start inside the
// coloured block, or miss it.
struct PlainSample
{
    double rgba[4] = {0, 0, 0, 0};
    int32_t level = 255;
};

// Reference sampler: answers from the level itself, or else blends eight recursive answers from
// the next level. Nothing is remembered between corners, so from level 0 to level 3 it may read up
// to 8 x 8 x 8 voxels at the top.
PlainSample PlainLocate(ColourFixture& f, int32_t level, int32_t top, const int64_t p[3])
{
    const CellPos at{int32_t(p[0]), int32_t(p[1]), int32_t(p[2])};
    if (const uint32_t v = f.layer->GetLod(uint32_t(level))->GetVoxelAttr32(at, 0); v != 0)
        return {{double(v & 0x7ff) / 2047.0, double((v >> 11) & 0x7ff) / 2047.0, double(v >> 22) / 1023.0, 1.0}, level};
    if (level >= top)
        return {};
    // Cells of the next level are e wide with their centres at h + k * e, where h is half the
    // width.
    const int64_t e = int64_t{1} << (level + 1), h = e / 2;
    int64_t c0[3];
    double w[3];
    for (int a = 0; a < 3; ++a)
    {
        // Rounds down to the centre at or below the position. The double remainder keeps this
        // right for negatives: with e = 2 and p = -2, p - h is -3, its remainder becomes 1, and
        // the centre is -3 with weight 1/2.
        c0[a] = h + (p[a] - h - ((p[a] - h) % e + e) % e);
        w[a] = double(p[a] - c0[a]) / double(e);
    }
    PlainSample out;
    double sum[4] = {0, 0, 0, 0};
    for (int j = 0; j < 8; ++j)
    {
        const int64_t corner[3] = {c0[0] + (j & 1) * e, c0[1] + ((j >> 1) & 1) * e, c0[2] + ((j >> 2) & 1) * e};
        const PlainSample c = PlainLocate(f, level + 1, top, corner);
        // A corner without colour adds neither colour nor weight; the division at the end then
        // spreads the rest over the corners that have some.
        if (c.level == 255)
            continue;
        out.level = std::min(out.level, c.level);
        const double weight = ((j & 1) ? w[0] : 1 - w[0]) * ((j & 2) ? w[1] : 1 - w[1]) * ((j & 4) ? w[2] : 1 - w[2]);
        for (int k = 0; k < 3; ++k)
            sum[k] += c.rgba[k] * c.rgba[3] * weight;
        sum[3] += c.rgba[3] * weight;
    }
    if (out.level == 255)
        return out;
    // Undoes the alpha weighting. The sum can be 0 although a corner has colour, when that
    // corner's weight is 0; dividing by 1 then gives zeros instead of NaN.
    for (int k = 0; k < 4; ++k)
        out.rgba[k] = sum[k] / (sum[3] == 0.0 ? 1.0 : sum[3]);
    return out;
}

TEST(QvVolumeLodGrid, RaysSampleAsThePlainBlend)
{
    ColourFixture f;
    std::mt19937 random(111);
    std::uniform_int_distribution<uint32_t> channel(1, 1023);
    const auto colour = [&] {
        return ColourFixture::Encode(channel(random) * 2, channel(random) * 2, channel(random));
    };
    // Eight cells of width 4 cover 0..31 on each axis.
    for (int32_t z = 0; z < 8; ++z)
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 8; ++x)
                f.Set(2, {4 * x, 4 * y, 4 * z}, colour());
    std::uniform_int_distribution<int32_t> inside(4, 27);
    // Odd and even turns put 20 voxels each on levels 1 and 0, so rays meet places where the
    // finest level present changes from one step to the next.
    for (int i = 0; i < 40; ++i)
        f.Set(uint32_t(i % 2), {inside(random), inside(random), inside(random)}, colour());

    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    struct Ray
    {
        float origin[3];
        float direction[3];
    };
    std::vector<Ray> rays;
    const auto randomDirection = [&](float d[3]) {
        for (;;)
        {
            for (int a = 0; a < 3; ++a)
                d[a] = unit(random);
            const float n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            // Very short vectors are drawn again, since dividing by a length near 0 would give a
            // poor direction or none at all.
            if (n > 0.1f)
            {
                for (int a = 0; a < 3; ++a)
                    d[a] /= n;
                return;
            }
        }
    };
    for (int i = 0; i < 12; ++i)
    {
        Ray r{{16 + 24 * unit(random), 16 + 24 * unit(random), 16 + 24 * unit(random)}, {}};
        randomDirection(r.direction);
        rays.push_back(r);
    }
    for (int i = 0; i < 6; ++i)
    {
        Ray r{{float(inside(random)), float(inside(random)), float(inside(random))}, {0, 0, 0}};
        r.direction[i % 3] = i < 3 ? 1.0f : -1.0f;
        // Starts outside the block on the ray's axis: 32 unit steps lead from -6 to 25, or from 38
        // down to 7.
        r.origin[i % 3] = i < 3 ? -6.0f : 38.0f;
        rays.push_back(r);
    }
    for (int i = 0; i < 6; ++i)
    {
        Ray r{{float(inside(random)), float(inside(random)), float(inside(random))}, {}};
        randomDirection(r.direction);
        rays.push_back(r);
    }
    for (int i = 0; i < 3; ++i)
    {
        Ray r{{200, 200 + 40.0f * float(i), 200}, {}};
        randomDirection(r.direction);
        // Non-negative directions from 200 and up lead away from the block, so these rays stay
        // where there is no colour.
        for (float& d : r.direction)
            d = std::fabs(d);
        rays.push_back(r);
    }

    constexpr int32_t kSteps = 32;
    // The expected samples depend on position alone, so they are worked out once and shared by the
    // three cache settings. Ray n at step t is at index n * kSteps + t.
    std::vector<PlainSample> expectedAt;
    for (const Ray& ray : rays)
        for (int32_t t = 0; t < kSteps; ++t)
        {
            int64_t q[3];
            for (int a = 0; a < 3; ++a)
                q[a] = std::lround(ray.origin[a] + ray.direction[a] * float(t));
            expectedAt.push_back(PlainLocate(f, 0, 3, q));
        }
    for (const int32_t firstCached : {99, 1, 0})
    {
        // A new grid for each setting keeps windows filled under one choice of cached levels from
        // answering for another.
        QvVolumeLodGrid grid;
        grid.colour32 = f.layer;
        ASSERT_EQ(grid.buffers.Setup(KvLevelBufferSet::Range(0, 3)), 0);
        const float tolerance = firstCached == 99 ? 1e-5f : 1.5f / 255.0f;
        int found = 0;
        for (size_t n = 0; n < rays.size(); ++n)
            for (int32_t t = 0; t < kSteps; ++t)
            {
                int32_t p[3];
                for (int a = 0; a < 3; ++a)
                    p[a] = int32_t(std::lround(rays[n].origin[a] + rays[n].direction[a] * float(t)));
                QvLodSample s;
                const QvLodRange r = grid.LocateLevels(0xFF, p, 0, 3, s, firstCached, f.defaultColour);
                const PlainSample& expected = expectedAt[n * kSteps + size_t(t)];
                ASSERT_EQ(s.level, expected.level) << firstCached << " ray " << n << " step " << t;
                // Where nothing is expected the colour is left unchecked, because it carries no
                // meaning at level 255.
                if (expected.level == 255)
                {
                    EXPECT_EQ(s.kind, 0);
                    EXPECT_EQ(r.low, -1);
                    continue;
                }
                ++found;
                EXPECT_EQ(r.low, expected.level);
                EXPECT_EQ(s.kind, 32);
                for (int k = 0; k < 4; ++k)
                    EXPECT_NEAR(s.rgba[k], expected.rgba[k], tolerance)
                        << firstCached << " ray " << n << " step " << t << " channel " << k;
            }
        // 27 rays of 32 steps make 864 samples, so this asks for colour at almost half of them.
        EXPECT_GT(found, 400) << "most steps meet colour";
    }
}
} // namespace

// The locator written out as plainly as its definition reads: every corner
// located anew, each voxel read through its LOD's own single-voxel reads,
// every window moved cell by cell. The grid must answer as this does bit
// for bit (colour, level, kind, range) and count its windows the same way.
class PlainLocator
{
    // The coarsest level that has a window here. It also caps the search, whatever maxLevel the
    // caller passes.
    static constexpr int32_t kLast = 3;
    // Handed to blends as the colour of a corner that finds nothing. Its alpha of 0 turns the
    // weighed red, green and blue into 0 as well, so such a corner adds nothing to the sum.
    static constexpr float kPlaceholderColour[4] = {1, 0, 0, 0};

public:
    // One cached level: a box of 8 x 4 x 4 cells whose low corner is origin. INT_MAX marks it as
    // unplaced, which makes the first lookup clear everything.
    struct Window
    {
        int32_t origin[3] = {INT_MAX, INT_MAX, INT_MAX};
        QvLodCell cells[128] = {};
        uint64_t lookups = 0, hits = 0, moves = 0, cleared = 0;
    };

    // The bounds are the lowest and then the highest corner position, both inclusive. They limit
    // the positions of blend corners, not the position that is asked for.
    PlainLocator(ILayer* colour32, ILayer* colour16, int32_t firstCached, const int32_t bounds[6])
        : m_colour32(colour32), m_colour16(colour16), m_firstCached(firstCached)
    {
        std::copy_n(bounds, 6, m_bounds);
        for (Window& w : windows)
            for (QvLodCell& c : w.cells)
                c.level = -1;
    }

    // Reads the layers directly for uncached levels, else goes through the level's window, and in
    // both cases falls back on blending the next level. It returns the finest and coarsest level
    // that gave colour, or the default range for nothing, with the same result in out as level 255
    // and kind 0.
    QvLodRange Locate(uint32_t flags, const int32_t p[3], int32_t level, int32_t maxLevel, QvLodSample& out,
                      const float colour[4])
    {
        const int32_t top = std::min(kLast, maxLevel);
        Nothing(out, colour);
        if (level < 0 || level > 14)
            return {};
        if (level < m_firstCached || level > kLast)
        {
            // Nothing is stored on this path, so a change in the layers shows at once.
            Sample(flags, level, p, out, colour);
            if (out.kind != 0)
                return {level, level};
            if (level < top)
                return Interpolate(flags, p, level + 1, top, out, kPlaceholderColour);
            // At the top level no blend is tried, and out keeps the colour given by the caller.
            return {};
        }
        Window& w = windows[level];
        // The shift rounds down for negative positions too: -5 >> 1 is -3, the cell that covers -6
        // and -5.
        const int32_t cell[3] = {p[0] >> level, p[1] >> level, p[2] >> level};
        ++w.lookups;
        if (Inside(w.origin, cell))
            ++w.hits;
        else
            Move(w, cell);
        // The slot depends on the cell's coordinates modulo the window's size, not on the origin,
        // so cells that stay in the window need no copying when it moves. Cell (-5, 2, 7) has x 3,
        // y 2, z 3 and slot 3 + (12 + 2) * 8 = 115.
        QvLodCell& slot = w.cells[(cell[0] & 7) + ((cell[2] & 3) * 4 + (cell[1] & 3)) * 8];
        // A slot has three states: level -1 for cleared, a non-zero kind for a colour, and kind 0
        // with a level above its own for "searched and empty". The last is a hit too, and saves
        // repeating a fruitless search.
        if (slot.kind != 0 || slot.level > level)
        {
            ++cacheHits[level + 1];
            if (slot.kind == 0)
                return {};
            for (int c = 0; c < 4; ++c)
                out.rgba[c] = static_cast<float>((slot.rgba >> (8 * c)) & 255u) / 255.0f;
            out.level = static_cast<uint8_t>(slot.level);
            out.kind = slot.kind;
            // The slot stores one level, so a hit returns it for both ends of the range, even if
            // the first answer was blended from several levels.
            return {slot.level, slot.level};
        }
        ++resamples[level + 1];
        Sample(flags, level, p, out, colour);
        if (out.kind != 0)
        {
            // The slot keeps 8 bits a channel while out keeps its full floats, so the query that
            // fills a slot can differ slightly from the hits that follow.
            slot = QvLodCell{Pack(out.rgba), static_cast<int8_t>(level), out.kind};
            return {level, level};
        }
        if (level >= top)
        {
            // Storing level + 1 with kind 0 marks the cell as searched and empty; level -1 would
            // cause another search at each query.
            slot = QvLodCell{Pack(colour), static_cast<int8_t>(level + 1), 0};
            return {};
        }
        // The recursion works on coarser levels and can move their windows, but not this one, so
        // the slot reference is still good for the store that follows.
        const QvLodRange r = Interpolate(flags, p, level + 1, top, out, kPlaceholderColour);
        slot = QvLodCell{Pack(out.rgba), static_cast<int8_t>(out.level == 255 ? level + 1 : out.level), out.kind};
        return r;
    }

    Window windows[kLast + 1];
    // Indexed by level + 1. Levels run up to 14, so index 15 is the highest used and 16 entries
    // are enough.
    uint64_t cacheHits[16] = {}, resamples[16] = {}, layerHits[16] = {}, layerMisses[16] = {};

private:
    static void Nothing(QvLodSample& out, const float colour[4])
    {
        std::copy_n(colour, 4, out.rgba);
        out.level = 255;
        out.kind = 0;
    }
    static uint32_t Pack(const float rgba[4])
    {
        uint32_t packed = 0;
        for (int c = 0; c < 4; ++c)
        {
            const float scaled = rgba[c] * 256.0f;
            packed |= (scaled >= 255.0f ? 255u : (scaled > 0.0f ? static_cast<uint32_t>(scaled) : 0u)) << (8 * c);
        }
        return packed;
    }
    static bool Inside(const int32_t origin[3], const int32_t cell[3])
    {
        // 64-bit sizes keep origin + size from overflowing, above all while the origin is still
        // INT_MAX.
        const int64_t size[3] = {8, 4, 4};
        for (int a = 0; a < 3; ++a)
            if (cell[a] < int64_t{origin[a]} || cell[a] >= int64_t{origin[a]} + size[a])
                return false;
        return true;
    }
    // The smallest move that covers the cell; the cells that enter are
    // cleared, all of them on a jump of the window's size or more.
    void Move(Window& w, const int32_t cell[3])
    {
        ++w.moves;
        const int64_t size[3] = {8, 4, 4};
        int32_t origin[3];
        bool partial = true;
        for (int a = 0; a < 3; ++a)
        {
            const int64_t d = int64_t{cell[a]} - w.origin[a];
            // With the origin at 5 on x, cell 3 gives a shift of -2, cell 13 gives 8 - 8 + 1 = 1,
            // and cells 5 to 12 give 0.
            const int64_t shift = d < 0 ? d : (d >= size[a] ? d - size[a] + 1 : 0);
            // A shift of -8 on x passes as partial and +8 does not, yet both clear the whole
            // window, since no cell of the new one was inside the old.
            partial = partial && shift >= -size[a] && shift < size[a];
            origin[a] = static_cast<int32_t>(w.origin[a] + shift);
        }
        for (int32_t z = origin[2]; z < origin[2] + 4; ++z)
            for (int32_t y = origin[1]; y < origin[1] + 4; ++y)
                for (int32_t x = origin[0]; x < origin[0] + 8; ++x)
                {
                    const int32_t c[3] = {x, y, z};
                    if (partial && Inside(w.origin, c))
                        continue;
                    // The entering cell takes over the slot of a cell that has just left, so the
                    // old answer has to be wiped. The colour may stay, as level and kind decide
                    // whether it is read.
                    QvLodCell& entry = w.cells[(x & 7) + ((z & 3) * 4 + (y & 3)) * 8];
                    entry.level = -1;
                    entry.kind = 0;
                    ++w.cleared;
                }
        // The new origin is stored last because the loop still asks the old window which cells it
        // covered.
        std::copy_n(origin, 3, w.origin);
    }
    // Asks the 32-bit layer and then the 16-bit one, and stops at the first non-zero value. A
    // layer whose flag is set must exist, since its pointer is followed without a check; one that
    // lacks the level is passed over and counts no miss.
    void Sample(uint32_t flags, int32_t level, const int32_t p[3], QvLodSample& out, const float colour[4])
    {
        const CellPos at{p[0], p[1], p[2]};
        const auto decode = [&](float r, float g, float b, uint8_t kind) {
            out = QvLodSample{{r, g, b, 1.0f}, static_cast<uint8_t>(level), kind};
            ++layerHits[level + 1];
        };
        if ((flags & QvVolumeLodGrid::kColour32) && m_colour32->IsLodIndexValid(uint32_t(level)))
        {
            if (const uint32_t v = m_colour32->GetLod(uint32_t(level))->GetVoxelAttr32(at, 0); v != 0)
                return decode(float(v & 0x7ff) / 2047.0f, float((v >> 11) & 0x7ff) / 2047.0f, float(v >> 22) / 1023.0f,
                              32);
            ++layerMisses[level + 1];
        }
        if ((flags & QvVolumeLodGrid::kColour16) && m_colour16->IsLodIndexValid(uint32_t(level)))
        {
            // Red takes the lowest 5 bits, green the next 6 and blue the top 5, each divided by
            // its own largest value.
            if (const uint32_t v = m_colour16->GetLod(uint32_t(level))->GetVoxelAttr16(at, 0); v != 0)
                return decode(float(v & 0x1f) / 31.0f, float((v >> 5) & 0x3f) / 63.0f, float(v >> 11) / 31.0f, 16);
            ++layerMisses[level + 1];
        }
        Nothing(out, colour);
    }
    // Blends the eight cells of the given level around the position. Here level is the level of
    // the corners themselves, whereas PlainLocate takes the finer level and blends the next one.
    QvLodRange Interpolate(uint32_t flags, const int32_t p[3], int32_t level, int32_t top, QvLodSample& out,
                           const float colour[4])
    {
        const int64_t e = int64_t{1} << level, h = e / 2;
        int64_t c0[3];
        float w[3];
        for (int a = 0; a < 3; ++a)
        {
            // Rounds down to a cell centre for negative positions as well. The weights come from
            // this centre and are not changed when a corner is moved to the bounds below.
            c0[a] = h + (p[a] - h - (((p[a] - h) % e) + e) % e);
            w[a] = static_cast<float>(p[a] - c0[a]) / static_cast<float>(e);
        }
        Nothing(out, colour);
        // 255 is above any real level, so the first corner with colour sets the lowest level and
        // its kinds.
        int32_t u = 255, hi = -1, found = 0;
        uint8_t kinds = 0;
        QvLodSample corners[8];
        for (int j = 0; j < 8; ++j)
        {
            // With an upper x bound of 41 and level 2, position 41 has the corners 38 and 42. The
            // second is moved to 41 and keeps its weight of 3/4.
            int32_t corner[3];
            for (int a = 0; a < 3; ++a)
                corner[a] =
                    static_cast<int32_t>(std::clamp<int64_t>(c0[a] + ((j >> a) & 1) * e, m_bounds[a], m_bounds[3 + a]));
            const QvLodRange r = Locate(flags, corner, level, top, corners[j], colour);
            // Weighing comes before the check for an empty corner, because the sum below runs over
            // all eight corners, coloured or not.
            for (int c = 0; c < 3; ++c)
                corners[j].rgba[c] = corners[j].rgba[c] * corners[j].rgba[3];
            if (corners[j].kind == 0)
                continue;
            ++found;
            hi = std::max(hi, r.high);
            // The kind describes the finest level alone: a finer corner replaces what was gathered
            // and an equal one joins it, so 16-bit and 32-bit colour at the same level give 48.
            if (r.low < u)
                kinds = corners[j].kind;
            else if (r.low == u)
                kinds = static_cast<uint8_t>(kinds | corners[j].kind);
            u = std::min(u, r.low);
        }
        // With no coloured corner, out still has the given colour with level 255 and kind 0 from
        // the start of the method.
        if (found == 0)
            return {};
        float blended[4] = {0, 0, 0, 0};
        for (int j = 0; j < 8; ++j)
        {
            // The results are compared bit for bit, so the order of these float products and sums
            // is part of the reference: regrouping them could change the last bit.
            const float weight =
                ((j & 1) ? w[0] : 1 - w[0]) * ((j & 2) ? w[1] : 1 - w[1]) * ((j & 4) ? w[2] : 1 - w[2]);
            for (int c = 0; c < 4; ++c)
                blended[c] = blended[c] + corners[j].rgba[c] * weight;
        }
        // When the coloured corners all have weight 0 the alpha sum may be 0; dividing by 1 avoids
        // NaN.
        const float d = blended[3] == 0.0f ? 1.0f : blended[3];
        for (int c = 0; c < 4; ++c)
            out.rgba[c] = blended[c] / d;
        out.level = static_cast<uint8_t>(u);
        out.kind = kinds;
        return {u, hi};
    }

    ILayer* m_colour32;
    ILayer* m_colour16;
    int32_t m_firstCached;
    int32_t m_bounds[6];
};

// Colour at every level, with holes at each so that corners fall through to
// coarser levels, in a 32-bit and a 16-bit layer; rays at random, along each
// axis through the cell centres of every level (where weights are 0 or 1/2),
// from inside coloured voxels and out of the coloured block, under every
// split between uncached and cached levels, with and without bounds.
TEST(QvVolumeLodGrid, RaysLocateAsThePlainAlgorithmBitForBit)
{
    std::unique_ptr<LayerManager> manager = LayerManager::CreateInMemory(13);
    ILayer* colour32 = manager->GetLayer(int32_t(manager->CreateLayer()));
    ILayer* colour16 = manager->GetLayer(int32_t(manager->CreateLayer()));
    colour32->SetLodGenMethod(15, true);
    colour16->SetLodGenMethod(14, true);
    for (int l = 0; l < 4; ++l)
    {
        colour32->AddNextLod();
        colour16->AddNextLod();
    }
    std::mt19937 random(1111);
    const auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(random) < p; };
    // Blue always has its lowest bit set, so the value cannot be 0 and pass for an empty voxel.
    // The 16-bit values set their lowest bit for the same reason.
    const auto value32 = [&] { return (random() & 0x7fe) | (random() & 0x7ff) << 11 | ((random() & 0x3ff) | 1) << 22; };
    const auto value16 = [&] { return static_cast<uint16_t>((random() & 0xffff) | 1); };
    std::vector<std::array<int32_t, 3>> solid;
    // The flag must match the layer's own width, since it alone decides the type through which the
    // storage is written.
    const auto set = [&](ILayer* layer, uint32_t level, CellPos p, bool wide) {
        ke::database::VLod* lod = layer->GetLod(level);
        ke::database::BtHandle h = lod->GetBtForWrite(lod->CellOf(p));
        if (wide)
            reinterpret_cast<uint32_t*>(h.GetBtForWrite())[lod->SlotOf(p)] = value32();
        else
            reinterpret_cast<uint16_t*>(h.GetBtForWrite())[lod->SlotOf(p)] = value16();
    };
    // Level L voxels are 2^L wide; the coloured block spans 0..47.
    const double fill[4] = {0.04, 0.08, 0.5, 0.7};
    for (uint32_t level = 0; level < 4; ++level)
    {
        const int32_t step = 1 << level;
        for (int32_t z = 0; z < 48; z += step)
            for (int32_t y = 0; y < 48; y += step)
                for (int32_t x = 0; x < 48; x += step)
                    if (chance(fill[level]))
                    {
                        // Each coloured voxel goes to one layer: about three in ten to the 16-bit
                        // one, except at level 3, which is 32-bit throughout. A search limited to
                        // 16-bit colour therefore finds nothing there, which exercises the empty
                        // slots.
                        const bool wide = level == 3 || !chance(0.3);
                        set(wide ? colour32 : colour16, level, {x, y, z}, wide);
                        // Remembers the finest coloured voxels so that some rays can start inside
                        // one.
                        if (level == 0)
                            solid.push_back({x, y, z});
                    }
    }

    struct Ray
    {
        float origin[3];
        float direction[3];
    };
    std::vector<Ray> rays;
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const auto direction = [&](float d[3]) {
        float n = 0;
        while (n < 0.1f)
        {
            for (int a = 0; a < 3; ++a)
                d[a] = unit(random);
            n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        }
        for (int a = 0; a < 3; ++a)
            d[a] /= n;
    };
    for (int i = 0; i < 16; ++i)
    {
        Ray r{{24 + 30 * unit(random), 24 + 30 * unit(random), 24 + 30 * unit(random)}, {}};
        direction(r.direction);
        rays.push_back(r);
    }
    // Centre lines of level 1, 2 and 3 cells: every coordinate off the
    // axis is h + k e for that level.
    for (int level = 1; level <= 3; ++level)
        for (int axis = 0; axis < 3; ++axis)
            for (const float sign : {1.0f, -1.0f})
            {
                const int32_t e = 1 << level, h = e / 2;
                // At level 3, with e = 8 and h = 4, the ray runs through 20, 28 and 12, leaving
                // out its own axis. These are cell centres, so the weights across the ray are 0 at
                // that level.
                Ray r{{float(h + e * 2), float(h + e * 3), float(h + e * 1)}, {0, 0, 0}};
                r.origin[axis] = sign > 0 ? -4.0f : 52.0f;
                r.direction[axis] = sign;
                rays.push_back(r);
            }
    for (int i = 0; i < 10; ++i)
    {
        const auto& at = solid[random() % solid.size()];
        Ray r{{float(at[0]), float(at[1]), float(at[2])}, {}};
        direction(r.direction);
        rays.push_back(r);
    }

    const int32_t everything[6] = {INT_MIN, INT_MIN, INT_MIN, INT_MAX, INT_MAX, INT_MAX};
    // The box cuts into the coloured block on each side, so corners near its faces really are
    // moved by the bounds.
    const int32_t box[6] = {2, 5, 3, 41, 38, 44};
    const float colour[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    constexpr int32_t kSteps = 40;
    const struct
    {
        const int32_t* bounds;
        int32_t firstCached, maxLevel;
        uint32_t flags;
    } cases[] = {
        {everything, 99, 3, 0xFF},
        {everything, 0, 3, 0xFF},
        {everything, 1, 3, 0xFF},
        {everything, 2, 2, 0xFF},
        {everything, 3, 3, QvVolumeLodGrid::kColour16},
        {box, 99, 3, 0xFF},
        {box, 1, 3, 0xFF},
        {box, 99, 2, QvVolumeLodGrid::kColour16},
    };
    for (const auto& c : cases)
    {
        const int32_t* bounds = c.bounds;
        const int32_t firstCached = c.firstCached, maxLevel = c.maxLevel;
        const uint32_t flags = c.flags;
        SCOPED_TRACE(testing::Message() << "bounds " << bounds[0] << " firstCached " << firstCached << " maxLevel "
                                        << maxLevel << " flags " << flags);
        // Grid and reference both start empty in each case and then see the same queries in the
        // same order. The windows and counters depend on that history, so the calls must stay
        // paired.
        QvVolumeLodGrid grid;
        grid.colour32 = colour32;
        grid.colour16 = colour16;
        std::copy_n(bounds, 6, grid.bounds);
        ASSERT_EQ(grid.buffers.Setup(KvLevelBufferSet::Range(0, 3)), 0);
        PlainLocator plain(colour32, colour16, firstCached, bounds);
        int found = 0;
        for (size_t n = 0; n < rays.size(); ++n)
            for (int32_t t = 0; t < kSteps; ++t)
            {
                int32_t p[3];
                for (int a = 0; a < 3; ++a)
                    p[a] = int32_t(std::lround(rays[n].origin[a] + rays[n].direction[a] * float(t)));
                QvLodSample got{}, want{};
                const QvLodRange r = grid.LocateLevels(flags, p, 0, maxLevel, got, firstCached, colour);
                const QvLodRange w = plain.Locate(flags, p, 0, maxLevel, want, colour);
                // Compares bytes instead of values, which also tells -0 from 0 and lets identical
                // NaN patterns count as equal.
                ASSERT_EQ(std::memcmp(got.rgba, want.rgba, sizeof got.rgba), 0)
                    << "ray " << n << " step " << t << ": " << got.rgba[0] << " " << got.rgba[1] << " " << got.rgba[2]
                    << " " << got.rgba[3] << " against " << want.rgba[0] << " " << want.rgba[1] << " " << want.rgba[2]
                    << " " << want.rgba[3];
                ASSERT_EQ(got.level, want.level) << "ray " << n << " step " << t;
                ASSERT_EQ(got.kind, want.kind) << "ray " << n << " step " << t;
                ASSERT_EQ(r.low, w.low) << "ray " << n << " step " << t;
                ASSERT_EQ(r.high, w.high) << "ray " << n << " step " << t;
                found += got.level != 255;
            }
        // 44 rays of 40 steps make 1760 samples, so more than 586 have to find colour.
        EXPECT_GT(found, int(rays.size()) * kSteps / 3) << "most steps meet colour";
        for (int32_t level = 0; level <= 3; ++level)
        {
            const KvLevelBufferSet::LevelRecord& b = grid.buffers.levels[level];
            const PlainLocator::Window& w = plain.windows[level];
            EXPECT_EQ(b.lookups, w.lookups) << level;
            EXPECT_EQ(b.windowHits, w.hits) << level;
            EXPECT_EQ(b.windowMoves, w.moves) << level;
            // Setup counts its reset of the 128 entries, while the reference starts its count at
            // 0.
            EXPECT_EQ(b.entriesReset - 128, w.cleared) << level;
            EXPECT_EQ(b.originX, w.origin[0]) << level;
            EXPECT_EQ(b.originZ, w.origin[2]) << level;
        }
        for (int32_t i = 0; i < 16; ++i)
        {
            EXPECT_EQ(grid.cacheHits[i], plain.cacheHits[i]) << i;
            EXPECT_EQ(grid.resamples[i], plain.resamples[i]) << i;
            // Blended corners of uncached levels are remembered
            // within a call, so their layers are read less often.
            if (firstCached <= maxLevel)
            {
                EXPECT_EQ(grid.layerHits[i], plain.layerHits[i]) << i;
                EXPECT_EQ(grid.layerMisses[i], plain.layerMisses[i]) << i;
            }
        }
    }
}
