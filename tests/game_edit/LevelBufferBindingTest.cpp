// Binding an instant-edit cache's level buffer set: what it records, the
// unbounded box, the per-level state zeroed and the level range set up
// (clamped), also over a set bound before.

#include "game_edit/LevelBufferBinding.h"

#include <gtest/gtest.h>

#include <climits>

namespace
{
TEST(LevelBufferBinding, RecordsTheSourceAndSetsUpTheLevels)
{
    const int source = 0;
    const int words[4] = {1, 2, 3, 4};
    const void* data[4] = {&words[0], &words[1], &words[2], &words[3]};
    KvEditLevelBufferSet set;
    set.state[3].lookups = 9;
    struct Case
    {
        int32_t first, last, wantFirst, wantLast;
    } cases[] = {{0, 14, 0, 14}, {2, 5, 2, 5}, {-3, 40, 0, 14}};
    for (const Case& c : cases)
    {
        ASSERT_EQ(BindLevelBufferSet(set, &source, 7, 11, data, 0xABCDull, c.first, c.last), 0);
        EXPECT_EQ(set.source, &source);
        EXPECT_EQ(set.ids[0], 7);
        EXPECT_EQ(set.ids[1], 11);
        EXPECT_EQ(set.data[2], &words[2]);
        EXPECT_EQ(set.flags, 0xABCDull);
        EXPECT_EQ(set.box.minX, INT_MIN);
        EXPECT_EQ(set.box.maxZ, INT_MAX);
        EXPECT_EQ(set.state[3].lookups, 0u);
        EXPECT_EQ(set.set.firstLevel, c.wantFirst);
        EXPECT_EQ(set.set.lastLevel, c.wantLast);
        for (int32_t level = 0; level < KvLevelBufferSet::kLevels; ++level)
        {
            const bool inRange = level >= c.wantFirst && level <= c.wantLast;
            EXPECT_EQ(set.set.levels[level].entries != nullptr, inRange) << level;
            if (inRange)
            {
                EXPECT_EQ(set.set.levels[level].originX, INT_MAX);
                EXPECT_EQ(set.set.levels[level].entries[127].level, -1);
            }
        }
    }
}
} // namespace
