#include "game_core/kvStreamingTraffic.h"

#include <gtest/gtest.h>

namespace ke::kvstreaming
{
TEST(StreamingTrafficHistory, TimeBinsWrapAndKeysReplace)
{
    TrafficHistory history;
    for (int64_t t : {0, 999999, 1000000})
        history.AddSent(1, 0, t, 10, 4);
    const TrafficHistogram& seconds = history.Sent().seconds;
    EXPECT_EQ(seconds.bins[0].count, 2u);
    EXPECT_EQ(seconds.bins[1].count, 1u);
    history.AddSent(1, 0, 16000000, 7, 4);
    EXPECT_EQ(seconds.bins[0].count, 1u);
    EXPECT_EQ(seconds.bins[0].from, 16000000);
    EXPECT_EQ(seconds.TimeBin(999999).count, 0u) << "a bin filled one revolution earlier reads empty";

    const TrafficHistogram& indices = history.Sent().indices;
    EXPECT_EQ(indices.bins[1].count, 1u) << "a repeated index replaces its slot";
    EXPECT_EQ(indices.bins[1].sum, 7u);
    EXPECT_EQ(history.Sent().types.bins[4].count, 4u);
    EXPECT_EQ(history.Sent().total, 37u);
    EXPECT_EQ(history.Received().count, 0u);

    EXPECT_EQ(seconds.Aggregate(5, 5, true).count, 0u);
    const TrafficBin fine = history.SentWindowStats(950000, 1000000);
    EXPECT_EQ(fine.from, 900000);
    EXPECT_EQ(fine.to, 1099999);
    EXPECT_EQ(fine.sum, 20u);
    EXPECT_EQ(fine.count, 2u);
    history.Reset();
    EXPECT_EQ(history.SentWindowStats(0, 20000000).count, 0u);
}
} // namespace ke::kvstreaming
