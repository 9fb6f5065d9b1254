#include "Database/Private/MemoryBtStorage.h"

#include "Database/BtPool.h"
#include "Database/LoadLimiter.h"

#include "Support/HeapBytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace ke::database
{
namespace
{
using ke::test::HeapBytesInUse;

// Cells far apart (other buckets, other groups) and side by side (one group).
std::vector<CellPos> SpreadCells()
{
    std::vector<CellPos> cells;
    for (int32_t i = 0; i < 40; ++i)
        cells.push_back({i * 8, -i * 16, i * 1000});
    for (int32_t i = 0; i < 64; ++i)
        cells.push_back({5000 + (i & 3), 7000 + ((i >> 2) & 3), 9000 + (i >> 4)});
    return cells;
}

TEST(MemoryBtStorageTest, ALayerThatHoldsNothingAllocatesAlmostNothing)
{
    LoadLimiter limiter(~uint64_t(0));
    auto dictionary = BtPool::CreateDictionary({});
    const size_t before = HeapBytesInUse();
    std::vector<std::unique_ptr<BtStorage>> layers;
    for (int i = 0; i < 16; ++i)
        layers.push_back(CreateMemoryBtStorage(13, dictionary.get(), limiter));
    const size_t perLayer = (HeapBytesInUse() - before) / layers.size();
    EXPECT_LT(perLayer, 16u * 1024u);

    // Looking at cells of a layer that holds nothing finds nothing and makes nothing.
    auto accessor = layers[0]->CreateAccessor(0, {1, 2, 3});
    const size_t afterAccessor = HeapBytesInUse();
    EXPECT_FALSE(accessor->Exists());
    EXPECT_EQ(accessor->GetBt(), nullptr);
    EXPECT_FALSE(accessor->HasContent(false));
    accessor->Seek(29, {0, 0, 0});
    EXPECT_FALSE(accessor->HasContent(true));
    EXPECT_EQ(HeapBytesInUse(), afterAccessor);
    EXPECT_EQ(layers[0]->GetBtCount(0), 0u);
}

TEST(MemoryBtStorageTest, CellsInBucketsMadeOnDemandKeepTheirBtsAndGoAway)
{
    LoadLimiter limiter(~uint64_t(0));
    auto dictionary = BtPool::CreateDictionary({});
    auto storage = CreateMemoryBtStorage(13, dictionary.get(), limiter);
    storage->SetDeduplication(false);
    const std::vector<CellPos> cells = SpreadCells();
    auto accessor = storage->CreateAccessor(0, cells[0]);
    for (size_t i = 0; i < cells.size(); ++i)
    {
        accessor->Seek(0, cells[i]);
        bool created = false;
        uint8_t* bt = accessor->GetBtForWrite(&created);
        ASSERT_TRUE(created);
        std::memset(bt, int(i + 1), 64);
        accessor->SetCellByte(uint8_t(i));
    }
    EXPECT_EQ(storage->GetBtCount(0), cells.size());
    for (size_t i = 0; i < cells.size(); ++i)
    {
        accessor->Seek(0, cells[i]);
        ASSERT_TRUE(accessor->Exists());
        EXPECT_EQ(accessor->GetBt()[63], uint8_t(i + 1));
        EXPECT_EQ(accessor->GetCellByte(), uint8_t(i));
        // Every coarser LOD up to the top knows of the BT below it.
        accessor->Seek(29, {cells[i].x >> 29, cells[i].y >> 29, cells[i].z >> 29});
        EXPECT_TRUE(accessor->HasContent(true));
    }
    for (const CellPos& cell : cells)
    {
        accessor->Seek(0, cell);
        accessor->RemoveBt();
    }
    EXPECT_EQ(storage->GetBtCount(0), 0u);
    accessor->Seek(29, {0, 0, 0});
    EXPECT_FALSE(accessor->HasContent(true));
    accessor->Seek(0, cells[0]);
    EXPECT_FALSE(accessor->Exists());
}
// A writer that marked a parent group at LOD 1, whose group then went away
// (and, in one case, whose record another group at LOD 1 took), marks the
// right group when it next writes below the same parent group.
TEST(MemoryBtStorageTest, AParentGroupThatWentAwayIsFoundAnew)
{
    for (const bool reused : {false, true})
    {
        SCOPED_TRACE(reused ? "record reused" : "record freed");
        LoadLimiter limiter(~uint64_t(0));
        auto dictionary = BtPool::CreateDictionary({});
        auto storage = CreateMemoryBtStorage(13, dictionary.get(), limiter);
        auto writer = storage->CreateAccessor(0, {0, 0, 0});
        writer->GetBtForWrite(nullptr);
        // Clearing the only BT frees the parent groups of every LOD above.
        writer->RemoveBt();
        // LOD-1 group (16, 0, 0) shares the bucket of group (0, 0, 0).
        auto other = storage->CreateAccessor(0, {128, 0, 0});
        if (reused)
            other->GetBtForWrite(nullptr);
        // Same LOD-0 group and octant, so the octant was empty again.
        writer->Seek(0, {2, 0, 0});
        writer->GetBtForWrite(nullptr);

        auto reader = storage->CreateAccessor(1, {1, 0, 0});
        EXPECT_TRUE(reader->HasContent(true));
        reader->Seek(1, {0, 0, 0});
        EXPECT_FALSE(reader->HasContent(true));
        reader->Seek(1, {64, 0, 0});
        EXPECT_EQ(reader->HasContent(true), reused);
        reader->Seek(1, {65, 0, 0});
        EXPECT_FALSE(reader->HasContent(true));
        reader->Seek(29, {0, 0, 0});
        EXPECT_TRUE(reader->HasContent(true));
    }
}
} // namespace
} // namespace ke::database
