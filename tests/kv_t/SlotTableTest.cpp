/*
 * Checks how a slot table hands out indices, grows in whole steps and behaves when it cannot grow.
 * Acquire takes an index, Release gives it back for a later Acquire, and Clear drops the capacity
 * along with the slots. By default a slot's record comes from the pool of its class, so the tests
 * compare that pool's used count before and after; with CallerStored the slot holds a pointer the
 * test sets. The pools outlive the tables, so each test clears its table before it ends.
 */
#include "kv_t/SlotTable.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
struct Record
{
    uint64_t a, b;
};

// Its own class so that the used count of its pool is this file's alone.
struct Spring
{
    uint64_t a, b, c;
};

// Its own class: a pool that has never added a block.
struct Dry
{
    uint64_t a;
};
} // namespace

TEST(KvSlotTable, GrowsInStepsHandsOutLowestFirstAndReusesTheLastFreed)
{
    KvSlotTable<Record> table(4, 16);
    Record* record = nullptr;
    for (int32_t i = 0; i < 6; ++i)
        ASSERT_EQ(table.AcquireWithRecord(record), i);
    EXPECT_EQ(table.GetCapacity(), 8u);
    EXPECT_EQ(table.GetHighWaterMark(), 6);
    EXPECT_EQ(table.GetUsedCount(), 6);

    table.Release(2);
    EXPECT_FALSE(table.IsUsed(2));
    table.Release(2); // a free slot is left alone
    EXPECT_EQ(table.GetUsedCount(), 5);
    table.Release(5); // the top slot lowers the high-water mark
    EXPECT_EQ(table.GetHighWaterMark(), 5);
    // The free slots 2 and 5 come back last freed first: 5, then 2, although 2 is lower.
    EXPECT_EQ(table.Acquire(false), 5);
    EXPECT_NE(table.Get(5), nullptr);
    EXPECT_EQ(table.Acquire(false), 2);
    EXPECT_FALSE(table.IsUsed(-1));
    // The capacity is 8, so 8 is the first index outside the table.
    EXPECT_FALSE(table.IsUsed(8));

    table.Clear();
    EXPECT_EQ(table.GetCapacity(), 0u);
    EXPECT_EQ(table.Acquire(false), 0);
    EXPECT_EQ(table.GetCapacity(), 4u);
    table.Clear();
}

TEST(KvSlotTable, GetValidFindsOnlyPresentIds)
{
    KvSlotTable<Record, KvSlotElms::CallerStored> table(1024, 32);
    Record records[3] = {};
    for (int32_t i = 0; i < 3; ++i)
    {
        ASSERT_EQ(table.Acquire(true), i);
        EXPECT_EQ(QvObjArray::GetValid(table, i), nullptr); // a fresh slot holds null
        table.Set(i, &records[i]);
    }
    EXPECT_EQ(QvObjArray::GetValid(table, 1), &records[1]);
    table.Release(1);
    // 32 words of 32 bits cover ids 0 to 1023, so beyond is 1024, the first id without a bit. Of
    // the ids below, 1 was released and 3 never acquired; the others lie outside the bitmap.
    const int32_t beyond = int32_t(table.GetBitmapWords() * 32);
    for (const int32_t id : {-1, 1, 3, beyond, beyond + 1, INT32_MIN, INT32_MAX})
        EXPECT_EQ(QvObjArray::GetValid(table, id), nullptr) << id;

    EXPECT_EQ(table.Acquire(false), 1); // the released id comes back first
    table.Release(2);
    EXPECT_EQ(table.GetHighWaterMark(), 2);
    ASSERT_EQ(table.Acquire(false), 2);
    // Freeing 1 below the top leaves the mark at 3; freeing 2 then lowers it to 2.
    table.Release(1);
    table.Release(2);
    EXPECT_EQ(table.GetHighWaterMark(), 2) << "drops by one only, even with lower slots free";
    table.Clear();
}

TEST(KvSlotTable, BitmapWordsFollowEachTablesRounding)
{
    struct Case
    {
        // capacity is slots rounded up to a multiple of step. words covers it at 32 bits a word,
        // in multiples of wordStep: 48 slots need 1.5 words, so 2 when wordStep is 1.
        uint32_t step, wordStep, slots, capacity, words;
    } const cases[] = {
        {512, 16, 1, 512, 16},       // springs
        {16, 1, 17, 32, 1},          // car properties
        {16, 1, 33, 48, 2},          //
        {1024, 32, 1, 1024, 32},     // objects, joint groups
        {1024, 32, 1025, 2048, 64},  //
        {512, 16, 513, 1024, 32},    // meshes
        {256, 8, 257, 512, 16},      // the 256-slot tables
    };
    for (const Case& c : cases)
    {
        KvSlotTable<Record, KvSlotElms::CallerStored> table(c.step, c.wordStep);
        for (uint32_t i = 0; i < c.slots; ++i)
            ASSERT_EQ(table.Acquire(false), int32_t(i));
        EXPECT_EQ(table.GetCapacity(), c.capacity) << c.step << " " << c.slots;
        EXPECT_EQ(table.GetBitmapWords(), c.words) << c.step << " " << c.slots;
        table.Clear();
    }
}

TEST(KvSlotTable, PoolRecordsSurviveGrowthAreZeroedOnAskAndGoBackOnClear)
{
    TContTypeRecord* pool = TContPool<Spring>::Record();
    const uint32_t usedBefore = pool->CountUsedElms();
    KvSlotTable<Spring> table(512, 16);
    std::vector<Spring*> records;
    for (int32_t i = 0; i < 512; ++i)
    {
        ASSERT_EQ(table.Acquire(true), i);
        Spring* spring = table.Get(i);
        EXPECT_EQ(spring->a | spring->b | spring->c, 0u);
        // Never 0, so a record zeroed or swapped by the growth below is noticed, slot 0 included.
        spring->a = uint64_t(i) + 1;
        records.push_back(spring);
    }
    // Slot 512 is one past the first step, so this call grows the table to 1024 while the 512
    // pointers already handed out must stay valid.
    EXPECT_EQ(table.Acquire(true), 512);
    EXPECT_EQ(table.GetCapacity(), 1024u);
    for (int32_t i = 0; i < 512; ++i)
    {
        ASSERT_EQ(table.Get(i), records[size_t(i)]);
        ASSERT_EQ(table.Get(i)->a, uint64_t(i) + 1);
    }
    EXPECT_EQ(pool->CountUsedElms(), usedBefore + 513);
    table.Clear();
    EXPECT_EQ(pool->CountUsedElms(), usedBefore);
    EXPECT_EQ(table.GetUsedCount(), 0);
    EXPECT_EQ(table.Acquire(false), 0);
    table.Clear();
}

TEST(KvSlotTable, FullTableThatCannotGrowRefusesWithNothingChanged)
{
    TContTypeRecord* pool = TContPool<Spring>::Record();
    KvSlotTable<Spring> table(4, 1);
    table.SetCapacityLimit(4);
    for (int32_t i = 0; i < 4; ++i)
        ASSERT_EQ(table.Acquire(false), i);
    // Read while the table is full, so a refused Acquire that still took a pool record would show.
    const uint32_t used = pool->CountUsedElms();
    EXPECT_EQ(table.Acquire(true), -1);
    EXPECT_EQ(table.GetUsedCount(), 4);
    EXPECT_EQ(table.GetCapacity(), 4u);
    EXPECT_EQ(table.GetHighWaterMark(), 4);
    EXPECT_EQ(pool->CountUsedElms(), used);
    table.Release(3);
    EXPECT_EQ(table.Acquire(false), 3);
    table.Clear();
}

TEST(KvSlotTable, APoolWithoutARecordLeavesTheTableAsItWas)
{
    TContTypeRecord* pool = TContPool<Dry>::Record();
    // Under a limit of 1 the pool adds no block, so the failure comes from the pool and not from
    // the table's own growth.
    pool->SetCapacityLimit(1);
    KvSlotTable<Dry> table(8, 1);
    EXPECT_EQ(table.Acquire(true), -1);
    EXPECT_EQ(table.GetUsedCount(), 0);
    EXPECT_EQ(table.GetHighWaterMark(), 0);
    EXPECT_FALSE(table.IsUsed(0));
    EXPECT_EQ(pool->GetCapacity(), 0u);

    // A limit of 0 lets the pool grow again, and the same table then starts at slot 0 as if the
    // failed call had not happened.
    pool->SetCapacityLimit(0);
    EXPECT_EQ(table.Acquire(true), 0);
    EXPECT_EQ(table.GetUsedCount(), 1);
    table.Clear();
    EXPECT_EQ(pool->CountUsedElms(), 0u);
}
