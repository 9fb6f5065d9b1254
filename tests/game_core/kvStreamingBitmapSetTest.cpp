// The streaming's bitmap-set record released whole and twice, with borrowed
// bitmaps left to their owner; the leak checker sees anything not freed.

#include "game_core/kvStreamingBitmapSet.h"

#include "../kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using namespace ke::kvstreaming;

TEST(kvStreamingBitmapSet, ReleaseFreesEveryOwnedPartAndCanRepeat)
{
    kvtest::KvOutCapture capture;
    // Sixteen values are exactly one 4 x 4 bitmap; all odd entries share them.
    std::vector<uint32_t> borrowed(16, 7);
    BitmapSetRecord record;
    record.buffer = new uint8_t[256];
    for (uint8_t*& buffer : record.table.buffers)
        buffer = new uint8_t[32];
    ASSERT_EQ(record.tile.Init(BitmapSetRecord::kTileEdge, BitmapSetRecord::kTileEdge, true), 0);
    for (int i = 0; i < BitmapSetEntryTable::kEntries; ++i)
    {
        ASSERT_EQ(record.table.entries[i].first.Init(8, 8, true), 0);
        // Odd entries look at data the record does not own.
        ASSERT_EQ(record.table.entries[i].second.Init(4, 4, i % 2 == 0, i % 2 ? borrowed.data() : nullptr), 0);
    }
    // The second pass meets a record that is already released. A pointer left set by the first
    // pass would be freed twice here.
    for (int pass = 0; pass < 2; ++pass)
    {
        ReleaseBitmapSet(record);
        EXPECT_EQ(record.buffer, nullptr);
        EXPECT_EQ(record.tile.data, nullptr);
        for (uint8_t* buffer : record.table.buffers)
            EXPECT_EQ(buffer, nullptr);
        for (const BitmapSetEntry& entry : record.table.entries)
        {
            EXPECT_EQ(entry.first.data, nullptr);
            EXPECT_EQ(entry.second.data, nullptr);
            EXPECT_EQ(entry.second.width, 0);
        }
    }
    // The shared pixels are still intact after both passes, although every odd entry has dropped
    // its pointer to them.
    EXPECT_EQ(borrowed[3], 7u);
    EXPECT_EQ(capture.Text(), "");
}

TEST(kvStreamingBitmapSet, ReleasingTheEntriesAloneLeavesTheTile)
{
    BitmapSetRecord record;
    ASSERT_EQ(record.tile.Init(BitmapSetRecord::kTileEdge, BitmapSetRecord::kTileEdge, true), 0);
    ASSERT_EQ(record.table.entries[5].first.Init(8, 8, true), 0);
    record.table.buffers[1] = new uint8_t[8];
    // Frees what the table holds, entries and buffers, and does not reach the tile beside it.
    ReleaseBitmapSetEntries(record.table);
    EXPECT_EQ(record.table.entries[5].first.data, nullptr);
    EXPECT_EQ(record.table.buffers[1], nullptr);
    EXPECT_NE(record.tile.data, nullptr);
    // The full release must cope with a table that was emptied before it, and it frees the tile
    // that was left.
    ReleaseBitmapSet(record);
    EXPECT_EQ(record.tile.data, nullptr);
}
} // namespace
