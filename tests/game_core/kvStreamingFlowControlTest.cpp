/*
 * Checks the flow control parts one at a time with chosen times and byte counts, then joined in a
 * FlowRecord. The silence, lag and data volume parts turn their input into a state of FLOWING,
 * JAMMING or STALLING and a fraction, and Combine merges these with the peer's report. Times are
 * passed in as microseconds, so the results do not depend on a clock. The objects keep state
 * between Update calls, so the order of the calls and the growing times are part of what is
 * tested.
 */
#include "game_core/kvStreamingFlowControl.h"

#include <gtest/gtest.h>

namespace ke::kvstreaming::FlowControl
{
// The fraction falls in a straight line between the thresholds: 125 ms of silence gives (200 -
// 125) / 150 = 0.5. Exactly 50 ms still flows and exactly 200 ms already stalls. An arrival of -1
// counts as flowing, not as a long silence.
TEST(StreamingFlowControl, SilenceBands)
{
    const Settings settings;
    struct Case
    {
        int64_t arrival;
        int32_t state;
        float fraction;
    };
    // now = 1 s; silenceLow 50 ms, silenceHigh 200 ms.
    for (const Case c : {Case{-1, FLOWING, 1.0f}, Case{1000000, FLOWING, 1.0f}, Case{950000, FLOWING, 1.0f},
                         Case{875000, JAMMING, 0.5f}, Case{800001, JAMMING, 0.0f}, Case{800000, STALLING, 0.0f}})
    {
        SilenceDetector silence;
        silence.Update(1000000, c.arrival, settings);
        EXPECT_EQ(silence.state, c.state) << c.arrival;
        EXPECT_NEAR(silence.fraction, c.fraction, 1e-4) << c.arrival;
    }
}

TEST(StreamingFlowControl, LagPeakFadesOncePerSecond)
{
    const Settings settings;
    LagStats stats;
    stats.maxOffset = 0;
    stats.offset = stats.offsetWithDelay = -300000; // 300 ms behind the fastest
    LagDetector lag;
    PeerReport peer;
    lag.Update(0, stats, peer, settings);
    EXPECT_EQ(lag.smoothedLagUs, 300000);
    EXPECT_EQ(lag.state, STALLING);
    EXPECT_EQ(lag.recvLagState, STALLING);

    stats.offset = stats.offsetWithDelay = 0; // back to fast
    lag.Update(500000, stats, peer, settings); // d = 0.5: keeps 0.05^0.5
    EXPECT_NEAR(static_cast<double>(lag.smoothedLagUs), 300000 * 0.2236068, 2.0);
    EXPECT_EQ(lag.state, FLOWING);
    EXPECT_EQ(lag.recvLagState, FLOWING);
    // A whole second has passed since the last update, so the old peak is gone completely; a
    // factor of 0.05 alone would leave about 3,354.
    lag.Update(1500000, stats, peer, settings);
    EXPECT_EQ(lag.smoothedLagUs, 0);

    Settings sending = settings;
    // With this source the peer's reported lag decides: the local stats show no lag at all, yet
    // 140 ms from the peer gives JAMMING.
    sending.deviationSource = SENDING_LAG;
    peer.lagUs = 140000;
    LagDetector bySender;
    bySender.Update(0, stats, peer, sending);
    EXPECT_EQ(bySender.state, JAMMING);
    EXPECT_NEAR(bySender.fraction, 0.5f, 1e-4);
}

// A peer's send time is any 64-bit value: the transit bookkeeping stops at
// the ends of the range, so a forged time at either end reads as the
// largest lag against an honest one instead of wrapping around.
TEST(StreamingFlowControl, ForgedSendTimesSaturateTheLag)
{
    const Settings settings;
    struct Case
    {
        int64_t forged;
        int64_t honest;
    };
    for (const Case c : {Case{INT64_MAX, 5000000}, Case{INT64_MIN, 5000000}, Case{INT64_MIN + 1, -5000000}})
    {
        FlowRecord record;
        record.ReportReceivedMessage(0, 0, c.forged, 10000000, 0, 1000000, 1000000, 100, 4);
        record.ReportReceivedMessage(0, 1, c.honest, 10000000, 0, 2000000, 2000000, 100, 4);
        // The earliest possible send time comes last in each case, so the newest message is the
        // one furthest behind when the lag is read.
        record.ReportReceivedMessage(0, 2, INT64_MIN, 10000000, 0, 3000000, 3000000, 100, 4);
        record.lag.Update(3000000, record.lagStats, record.peerReport, settings);
        EXPECT_GE(record.lag.lagDevUs, 0) << c.forged;
        EXPECT_EQ(record.lag.state, STALLING) << c.forged;
        EXPECT_LE(record.lag.recvLagUs, record.lag.lagDevUs) << c.forged;
    }
}

TEST(StreamingFlowControl, TokenBucketCapsAndOverdraws)
{
    Settings settings;
    settings.stallingSendRate = 1000000; // 1 MB/s
    DataVolumeControl bucket;
    bucket.Update(0, 0, settings);
    EXPECT_EQ(bucket.limit, 1000000);
    EXPECT_EQ(bucket.state, FLOWING);
    bucket.Update(5000000, 0, settings); // idle: at most 0.2 s worth
    EXPECT_EQ(bucket.balance, 200000);
    // The cap must not cut the balance before the spending is taken off: 200,000 + 100,000 -
    // 400,000 = -100,000, while capping first would give -200,000.
    bucket.Update(5100000, 400000, settings); // earned 100 kB, spent 400 kB
    EXPECT_EQ(bucket.balance, -100000);
    EXPECT_EQ(bucket.state, STALLING);
    EXPECT_EQ(bucket.fraction, 0.0f);
    // The byte count is a running total, so passing 400,000 again spends nothing more.
    bucket.Update(5100000, 400000, settings); // no time passed: unchanged
    EXPECT_EQ(bucket.balance, -100000);
    bucket.Update(5300000, 400000, settings);
    EXPECT_EQ(bucket.balance, 100000);
    EXPECT_EQ(bucket.state, FLOWING);
}

TEST(StreamingFlowControl, LimitsFollowMeasuredRateAndPeerTrouble)
{
    Settings settings;
    settings.minSendRate = 100000;
    TrafficHistory history;
    // 20 kB sent in each 100-ms bin over the first 0.4 s: 200 kB/s.
    for (int64_t t = 0; t < 400000; t += 10000)
        history.AddSent(t / 10000, 0, t, 2000, 11);
    history.Stamp(3, 300000);
    DataVolumeControl bucket;
    bucket.Update(0, 0, settings);
    // Set by hand below the measured rate, so that the adjustment has to raise it.
    bucket.limit = 150000;
    PeerReport peer;
    bucket.AdjustLimits(300000, history, peer, settings, false, 0, 1);
    // The window [100 ms, 200 ms] overlaps bins 0-1, 1-2 and 2-3 ms: 60 kB
    // over 299.999 ms, raised by 10 %.
    EXPECT_NEAR(static_cast<double>(bucket.limit), 200000.67 * 1.1, 5.0);
    const int64_t raised = bucket.limit;
    bucket.AdjustLimits(350000, history, peer, settings, false, 0, 1);
    EXPECT_EQ(bucket.limit, raised) << "adjusts at most every 100 ms";

    peer.Unpack(0x330054C9u); // lag JAMMING
    bucket.AdjustLimits(400000, history, peer, settings, true, 0, 1);
    // Trouble cuts the limit to three quarters, here from about 220,001 to 165,000.
    EXPECT_EQ(bucket.limit, static_cast<int64_t>(static_cast<float>(raised) * 0.75f));
    // From 120,000 the cut ends at the floor of 100,000 and goes no lower.
    bucket.limit = 120000;
    peer.Unpack(1u | (20u << 2)); // message frequency 20 %
    bucket.AdjustLimits(500000, history, peer, settings, false, 0, 1);
    EXPECT_EQ(bucket.limit, settings.minSendRate);
}

TEST(StreamingFlowControl, CombineTakesTheWorst)
{
    FlowRecord record;
    record.silence.state = JAMMING;
    record.silence.fraction = 0.4f;
    record.lag.state = FLOWING;
    record.lag.fraction = 1.0f;
    record.dataVolume.state = FLOWING;
    // The report packs a state into the lowest two bits and a percentage from bit 2, with a second
    // such pair at bits 23 and 25.
    record.peerReport.Unpack(1u | (70u << 2) | (1u << 23) | (90u << 25));
    record.Combine();
    EXPECT_EQ(record.summary.localState, JAMMING);
    EXPECT_FLOAT_EQ(record.summary.localFraction, 0.4f);
    // The local JAMMING at 0.4 does not enter the final result; the smaller of the peer's 70 % and
    // 90 % sets the fraction.
    EXPECT_EQ(record.summary.finalState, FLOWING);
    EXPECT_NEAR(record.summary.finalFraction, 0.7f, 1e-6);
    // Changing this state alone is enough to stall the final result and bring its fraction to 0.
    record.dataVolume.state = STALLING;
    record.Combine();
    EXPECT_EQ(record.summary.finalState, STALLING);
    EXPECT_EQ(record.summary.finalFraction, 0.0f);
    EXPECT_STREQ(FlowStateName(7, false), "invalid");
    EXPECT_STREQ(FlowStateName(2, true), "JAM");
}
TEST(StreamingFlowControl, TheEngineBlockStartsAFrameOnItsOwnRecord)
{
    EngineFlowControl block;
    EXPECT_EQ(block.renderingFrameIdx, -1);
    block.StartFrame(41, 1'000'000);
    block.StartFrame(42, 1'016'000);
    EXPECT_EQ(block.renderingFrameIdx, 42);
    EXPECT_EQ(block.ownFlow.history.FrameIndex(), 42);
    EXPECT_EQ(block.ownFlow.history.FrameTime(), 1'016'000);
}
} // namespace ke::kvstreaming::FlowControl
