/*
 * Checks the sleep state and reason names at the ends of their ranges, and the values a fresh
 * motion history starts with.
 */
#include "kv_t/PhysSleepState.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
TEST(PhysSleepState, NamesAndInvalidValues)
{
    EXPECT_STREQ(kvPhysSleepStateName(0, false), "Sleeping");
    // State 3 and reason 13 are the last valid values, so 4, 14 and -1 must give "Invalid" in both
    // the long and the abbreviated form.
    EXPECT_STREQ(kvPhysSleepStateName(3, true), "Awk");
    EXPECT_STREQ(kvPhysSleepStateName(4, false), "Invalid");
    EXPECT_STREQ(kvPhysSleepReasonName(1, false), "HostoryTooShort");
    EXPECT_STREQ(kvPhysSleepReasonName(13, true), "FrcStuck");
    EXPECT_STREQ(kvPhysSleepReasonName(14, false), "Invalid");
    EXPECT_STREQ(kvPhysSleepReasonName(-1, true), "Invalid");
}

TEST(PhysSleepState, InitHistory)
{
    KvPhysKineticProps props;
    // The non-zero fill makes a history field that InitHistory leaves unset fail the comparisons
    // below.
    std::memset(&props, 0x5A, sizeof props);
    props.InitHistory();
    for (const auto& sample : props.history)
    {
        EXPECT_EQ(sample.stamps[0], -1);
        EXPECT_EQ(sample.stamps[1], -1);
        for (const auto& vector : sample.vectors)
        {
            EXPECT_EQ(vector[0], 0.0f);
            EXPECT_EQ(vector[1], 0.0f);
            EXPECT_EQ(vector[2], 0.0f);
            EXPECT_EQ(vector[3], 1.0f);
        }
    }
    EXPECT_FLOAT_EQ(props.historyFactor, 0.9f);
}
} // namespace
