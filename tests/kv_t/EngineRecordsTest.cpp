/*
 * Checks the start values that a plotter region takes on Init, and the building of a render slot
 * table and the release of a handle into it, on a local table and on the process-wide one.
 */
#include "kv_t/EngineRecords.h"

#include "kv_t/Transform.h"

#include <gtest/gtest.h>

#include <climits>

namespace
{
TEST(KvPlotterRegion, StartValues)
{
    KvPlotterRegion region{};
    // A non-zero tag goes in first, so the 0 expected below has to come from Init and not from the
    // value-initialisation above.
    region.tag = 9;
    region.Init();
    EXPECT_EQ(region.tag, 0);
    EXPECT_EQ(region.box.minX, INT_MAX);
    EXPECT_EQ(region.box.maxZ, INT_MIN);
    EXPECT_EQ(region.idRange.first, -1);
    EXPECT_EQ(region.idRange.second, -1);
    EXPECT_EQ(region.idRange.third, 1);
    EXPECT_EQ(region.value, -1);
    EXPECT_EQ(region.levelRange.first, 1);
    EXPECT_EQ(region.levelRange.second, 0xFF00);
    EXPECT_EQ(region.levelRange.third, 0xFF);

    // Each of the three differs from its reset value, so a reset that skipped the third would
    // leave 7 here.
    region.idRange = {5, 6, 7};
    KvPlotterRegion::ResetIdRange(region.idRange);
    EXPECT_EQ(region.idRange.third, 1);
}

TEST(KvRenderSlotTable, ConstructAndReleaseHandle)
{
    KvRenderSlotTable table;
    EXPECT_EQ(table.header.firstWord, -1);
    EXPECT_EQ(table.header.freeListHead, -1);
    EXPECT_EQ(table.header.usedCount, 0);
    ASSERT_EQ(table.slotCount, 256);
    const KvMatrix4 identity = KvMatrix4::Identity();
    for (int i = 0; i < table.slotCount; ++i)
        for (int k = 0; k < 16; ++k)
            ASSERT_EQ(table.slots[i].matrix[k], identity.m[k]) << i;
    EXPECT_EQ(table.slots[1].flags, 0xBu);
    EXPECT_EQ(table.slots[1].first.a, 0);
    EXPECT_EQ(table.slots[200].second.b, 0);

    table.Construct(); // again: the first slots are freed (ASan checks it)
    EXPECT_EQ(kvRenderSlotTable.slots[1].flags, 0xBu) << "the process-wide table is built at start-up";

    // Three non-zero words show that the release clears the caller's handle, which takes it by
    // reference.
    KvRenderSlotHandle handle{{1, 2, 3}};
    KvRenderSlotTable::ReleaseHandle(table, handle);
    EXPECT_EQ(handle.words[0], 0u);
    EXPECT_EQ(handle.words[1], 0u);
    EXPECT_EQ(handle.words[2], 0u);
}
} // namespace
