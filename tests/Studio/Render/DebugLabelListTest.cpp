/*
 * Checks that a label list starts its ids at 0 and then goes one above the largest key present:
 * with keys 0, 1 and 5 the next is 6, and the gap stays open.
 */
#include "Studio/Render/DebugLabelList.h"

#include <gtest/gtest.h>

namespace
{
TEST(DebugLabelListTest, NewIdsFollowTheLargestAndMarkTheListChanged)
{
    ke::studio::DebugLabelList list;
    EXPECT_EQ(list.AddLabel(1, 2, 3, "first", 7, 0xFF0000FFu), 0);
    EXPECT_TRUE(list.changed);
    EXPECT_EQ(list.AddLabel(0, 0, 0, "second", 0, 0), 1);
    list.labels[5] = {};
    EXPECT_EQ(list.AddLabel(0, 0, 0, "after five", 0, 0), 6);
    const ke::studio::DebugLabel& first = list.labels.at(0);
    EXPECT_EQ(first.text, "first");
    EXPECT_EQ(first.value, 7);
    EXPECT_EQ(first.position[2], 3.0f);
    EXPECT_EQ(first.color, 0xFF0000FFu);
}
} // namespace
