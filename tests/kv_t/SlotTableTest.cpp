#include "kv_t/SlotTable.h"

#include <gtest/gtest.h>

namespace
{
struct Record
{
    uint64_t a, b;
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
    EXPECT_EQ(table.Acquire(), 5);
    EXPECT_EQ(table.Get(5), nullptr);
    EXPECT_EQ(table.Acquire(), 2);
    EXPECT_FALSE(table.IsUsed(-1));
    EXPECT_FALSE(table.IsUsed(8));

    for (int32_t i = table.GetHighWaterMark() - 1; i >= 0; --i)
        table.Release(i);
    table.FreeArrays();
    EXPECT_EQ(table.GetCapacity(), 0u);
    EXPECT_EQ(table.Acquire(), 0);
}
