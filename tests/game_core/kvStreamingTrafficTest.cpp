/*
 * Checks how a traffic history files sends and receipts into fixed-size histograms by frame, time,
 * index and type. AddSent and AddReceived feed separate channels, and the tests read the bins
 * directly and through lookups. Time and keyed bins are reused as rings, so results depend on
 * which entry holds a slot now, while type bins accumulate. Reset clears bins and totals in place
 * but keeps the frame stamp and last serials.
 */
#include "game_core/kvStreamingTraffic.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace ke::kvstreaming
{
TEST(StreamingTrafficHistory, TimeBinsWrapAndKeysReplace)
{
    TrafficHistory history;
    for (int64_t t : {0, 999999, 1000000})
        history.AddSent(1, 0, t, 10, 4);
    // A reference, so the checks after the fourth send see the updated bins. At width 1000000,
    // times 0 and 999999 share bin 0.
    const TrafficHistogram& seconds = history.Sent().seconds;
    EXPECT_EQ(seconds.bins[0].count, 2u);
    EXPECT_EQ(seconds.bins[1].count, 1u);
    // The 16 bins span 16000000, so this time wraps: 16000000 / 1000000 = 16, and 16 % 16 = 0. Bin
    // 0 drops its two old sends.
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

    EXPECT_EQ(seconds.AggregateBins(5, 5, true).count, 0u);
    // The window widens to whole fine bins of 100000: 950000 lies in the bin from 900000, 1000000
    // in the one ending at 1099999.
    const TrafficBin fine = history.SentWindowStats(950000, 1000000);
    EXPECT_EQ(fine.from, 900000);
    EXPECT_EQ(fine.to, 1099999);
    EXPECT_EQ(fine.sum, 20u);
    EXPECT_EQ(fine.count, 2u);
    history.Reset(0, 0);
    EXPECT_EQ(history.SentWindowStats(0, 20000000).count, 0u);
}

// The lookups of one key answer only for the key their bin holds now.
TEST(StreamingTrafficHistory, KeyLookupsAnswerForTheKeyTheirBinHolds)
{
    TrafficHistory history(16, 4, 4, 16, 8, 100000);
    history.Reset(100, 0);
    // Indices are 2, 3 and 7. From origin 100, frame 105 gives 5 % 4 = 1, as 101 does; index 7
    // gives 7 % 4 = 3.
    for (const int64_t frame : {100, 101, 105})
        history.AddSent(frame - 98, frame, 0, 10, 3);
    const TrafficHistory::Channel& sent = history.Sent();
    struct Case
    {
        TrafficBin got;
        // A from of -1 marks an empty answer, as for a replaced key or frame 99, which lies before
        // the origin.
        int64_t from;
        uint64_t count;
    };
    // 105 takes the slot of 101, and sequence 7 that of 3.
    for (const Case& c : {Case{sent.frames.StreamKeyBin(100), 100, 1}, Case{sent.frames.StreamKeyBin(101), -1, 0},
                          Case{sent.frames.StreamKeyBin(105), 105, 1}, Case{sent.frames.StreamKeyBin(99), -1, 0},
                          Case{sent.indices.SequenceBin(7), 7, 1}, Case{sent.indices.SequenceBin(2), 2, 1},
                          Case{sent.indices.SequenceBin(3), -1, 0}, Case{sent.indices.SequenceBin(11), -1, 0},
                          Case{sent.indices.SequenceBin(-1), -1, 0},
                          Case{sent.types.CategoryBin(3), 3, 3}, Case{sent.types.CategoryBin(0), -1, 0},
                          Case{sent.types.CategoryBin(8), -1, 0}, Case{sent.types.CategoryBin(-1), -1, 0}})
    {
        EXPECT_EQ(c.got.from, c.from);
        EXPECT_EQ(c.got.count, c.count);
    }
    EXPECT_EQ(sent.frames.StreamKeyBin(105).sum, 10u);
}

TEST(StreamingTrafficHistory, ResetStartsOverInPlaceWithItsOrigins)
{
    TrafficHistory history;
    history.Stamp(12, 3400);
    // Forty steps overfill the 32 frame bins and 16 index bins, so Reset meets rings that have
    // wrapped.
    for (int64_t i = 0; i < 40; ++i)
    {
        history.AddSent(100 + i, i, 50000 * i, 9, int16_t(i % 50));
        history.AddReceived(7 + i, i, 50000 * i + 5, 3, int16_t(i % 7));
    }
    const auto histograms = [](const TrafficHistory::Channel& c) {
        return std::array<const TrafficHistogram*, 5>{&c.frames, &c.seconds, &c.fine, &c.indices, &c.types};
    };
    // Collected before any reset, in the same channel and histogram order as the n++ walk below,
    // so each pointer meets its own histogram.
    std::vector<const TrafficBin*> storage;
    for (const TrafficHistory::Channel* c : {&history.Sent(), &history.Received()})
        for (const TrafficHistogram* h : histograms(*c))
            storage.push_back(h->bins.data());
    struct Case
    {
        int64_t frameOrigin, timeOrigin;
    };
    for (const Case& c : {Case{0, 0}, Case{77, 123456}})
    {
        history.Reset(c.frameOrigin, c.timeOrigin);
        size_t n = 0;
        for (const TrafficHistory::Channel* channel : {&history.Sent(), &history.Received()})
        {
            EXPECT_EQ(channel->total, 0u);
            EXPECT_EQ(channel->count, 0u);
            EXPECT_EQ(channel->lastIndex, -1);
            EXPECT_EQ(channel->lastFrame, -1);
            EXPECT_EQ(channel->lastTime, -1);
            const auto all = histograms(*channel);
            const int32_t kinds[5] = {TrafficHistogram::KEYS_WITH_ORIGIN, TrafficHistogram::TIME_BINS,
                                      TrafficHistogram::TIME_BINS, TrafficHistogram::KEYS, TrafficHistogram::CATEGORIES};
            const size_t sizes[5] = {32, 16, 16, 16, 50};
            const int64_t widths[5] = {1000000, 1000000, 100000, 1000000, 1000000};
            // The frame origin reaches only the frame histogram, the time origin both time
            // histograms.
            const int64_t origins[5] = {c.frameOrigin, c.timeOrigin, c.timeOrigin, 0, 0};
            for (size_t i = 0; i < 5; ++i)
            {
                const TrafficHistogram& h = *all[i];
                EXPECT_EQ(h.kind, kinds[i]) << i;
                EXPECT_EQ(h.bins.size(), sizes[i]) << i;
                EXPECT_EQ(h.width, widths[i]) << i;
                EXPECT_EQ(h.origin, origins[i]) << i;
                EXPECT_EQ(h.lastIndex, -1) << i;
                EXPECT_EQ(h.lastKey, -1) << i;
                EXPECT_EQ(h.bins.data(), storage[n++]) << "no allocation " << i;
                for (const TrafficBin& bin : h.bins)
                    ASSERT_TRUE(bin.from == -1 && bin.to == -1 && bin.sum == 0 && bin.count == 0) << i;
            }
        }
        // The stamp and the serials survive.
        EXPECT_EQ(history.FrameIndex(), 12);
        EXPECT_EQ(history.FrameTime(), 3400);
        // The loop's last indices, 100 + 39 and 7 + 39, remain although each channel's lastIndex
        // is back at -1.
        EXPECT_EQ(history.LastSentSerial(), 139);
        EXPECT_EQ(history.LastReceivedSerial(), 46);
    }

    TrafficHistogram h;
    h.SetUp(TrafficHistogram::KEYS, 16, 0, 0);
    h.Record(3, 5);
    // Key 3 still has a slot among four bins, so a count left from Record would show.
    h.SetUp(TrafficHistogram::KEYS, 4, 0, 0);
    EXPECT_EQ(h.bins.size(), 4u);
    EXPECT_EQ(h.bins[3].count, 0u);
    h.SetUp(TrafficHistogram::KEYS, 0, 0, 0);
    EXPECT_TRUE(h.bins.empty());
}
} // namespace ke::kvstreaming
