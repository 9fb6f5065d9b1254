/*
 * Tests the clock conversions and the timer built on them. Timing checks use lower bounds that a
 * sleep guarantees and wide upper bounds, since a busy machine can delay any step. The timer tests
 * follow its life: a first Measure starts it, Pause freezes the elapsed time, Resume lets it run
 * on, and added microseconds move its start.
 */
#include "kv_t/KvTimer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>

namespace
{
void SleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

TEST(KvClock, CounterConversion)
{
    EXPECT_EQ(kvCounterToNs(123456789, 10000000), 12345678900u) << "10 MHz multiplies by 100";
    // A year of a 24 MHz counter: counter * 1e9 would overflow 64 bits.
    const uint64_t year = 24000000ull * 86400 * 365;
    // The 12 extra ticks at 24 MHz are exactly 500 ns, which must survive next to a year of whole
    // seconds.
    EXPECT_EQ(kvCounterToNs(year + 12, 24000000), 86400ull * 365 * 1000000000 + 500);
    EXPECT_EQ(kvCounterToNs(1000000007, 1000000000), 1000000007u);
    // 3 / 3579545 s is about 838.1 ns.
    EXPECT_EQ(kvCounterToNs(3, 3579545), 838u) << "sub-tick remainders truncate";
}

TEST(KvClock, ReadingsCountFromTheOrigin)
{
    // The order matters: the finest reading is taken first, so the later, coarser ones cannot be
    // smaller.
    const uint64_t ns = kvTimeNowNs();
    const int64_t us = kvTimeNowUs();
    const int32_t ms = kvTimeNowMs();
    EXPECT_GE(us, int64_t(ns / 1000));
    EXPECT_GE(ms, int32_t(ns / 1000000));
    EXPECT_LT(ns, 24ull * 3600 * 1000000000) << "a test process is younger than a day";
    EXPECT_TRUE(kvClockConfig.initialised);
    EXPECT_EQ(kvClockConfig.ticksPerSecond, 1000000000);
    EXPECT_DOUBLE_EQ(kvClockConfig.secondsPerTick, 1e-9);
}

// A tick reading and the clock's at the same moment: taken again while a
// preemption came between them, which on a busy machine would shift one
// span against the other by a whole time slice.
std::pair<uint64_t, int64_t> TicksAndUsTogether()
{
    for (;;)
    {
        const int64_t before = kvTimeNowUs();
        const uint64_t ticks = kvTicksNow();
        // The tick reading sits between two clock readings, and the pair is accepted when those
        // are at most 20 us apart.
        if (kvTimeNowUs() - before <= 20)
            return {ticks, before};
    }
}

// Ticks measure what the clock measures, within the span's own jitter.
TEST(KvClock, TicksMeasureTheClocksTime)
{
    for (int i = 0; i < 3; ++i)
    {
        const auto [ticks, us] = TicksAndUsTogether();
        SleepMs(5);
        const auto [ticksAfter, usAfter] = TicksAndUsTogether();
        const int64_t clockUs = usAfter - us;
        ASSERT_GE(ticksAfter, ticks);
        const int64_t tickUs = kvTicksToUs(ticksAfter - ticks);
        // The sleep lasts at least 5000 us; the 100 us of slack covers the gaps within the two
        // paired readings.
        EXPECT_GE(tickUs, 4900);
        EXPECT_NEAR(double(tickUs), double(clockUs), 0.02 * double(clockUs) + 200.0);
        EXPECT_NEAR(kvTicksToSeconds(ticksAfter - ticks) * 1e6, double(tickUs), 1.0)
            << "the microseconds are the seconds truncated, at the same rate";
    }
    EXPECT_EQ(kvTicksToUs(0), 0);
    EXPECT_EQ(kvTicksToSeconds(0), 0.0);
}

TEST(KvTimer, FirstMeasureStartsTheTimer)
{
    _KvTimer timer;
    timer.Measure();
    EXPECT_EQ(timer.m_flags, uint32_t(_KvTimer::kStarted));
    EXPECT_LT(timer.m_elapsed, 1000000);
    SleepMs(5);
    timer.Measure();
    EXPECT_GE(timer.m_elapsed, 5000000);
    EXPECT_GE(timer.m_elapsedUs, 5000);
    EXPECT_NEAR(double(timer.m_elapsedUs), double(timer.m_elapsed / 1000), 1.0);
}

TEST(KvTimer, PausedTimeDoesNotCount)
{
    _KvTimer timer;
    timer.Measure();
    SleepMs(2);
    timer.Pause();
    // This is the elapsed time in nanoseconds at the pause, which Measure reports until Resume.
    const uint64_t frozen = timer.m_frozen;
    SleepMs(10);
    timer.Measure();
    EXPECT_EQ(timer.m_elapsed, int64_t(frozen));
    timer.Pause();
    timer.Measure();
    EXPECT_EQ(timer.m_elapsed, int64_t(frozen)) << "a second pause changes nothing";

    timer.Resume();
    timer.Measure();
    EXPECT_GE(timer.m_elapsed, int64_t(frozen));
    // The margin of 8 ms is below the 10 ms slept while paused, so counting the pause would break
    // the bound.
    EXPECT_LT(timer.m_elapsed, int64_t(frozen) + 8000000) << "the 10 ms paused do not count";
}

TEST(KvTimer, AddedMicrosecondsCountAtOnceAndLater)
{
    _KvTimer plain;
    plain.Measure();
    _KvTimer added;
    // CopyTimes leaves the flags out, so the started flag is set by hand; without it the next
    // Measure would start the timer afresh.
    added.m_flags = plain.m_flags;
    added.CopyTimes(plain);
    added.m_name.Assign("kept");
    _KvTimer copy;
    copy.CopyTimes(added);
    EXPECT_EQ(copy.m_flags, 0u) << "flags and name are not copied";
    EXPECT_EQ(copy.m_name.CStr(), nullptr);

    added.AddMicroseconds(500);
    // The added time shows at once, without another Measure.
    EXPECT_EQ(added.m_elapsedUs, plain.m_elapsedUs + 500);
    // The plain timer is measured first, so time passing between the two calls can only widen the
    // difference beyond 500000 ns.
    plain.Measure();
    added.Measure();
    EXPECT_GE(added.m_elapsed - plain.m_elapsed, 500000);
    EXPECT_LT(added.m_elapsed - plain.m_elapsed, 1500000);
    EXPECT_STREQ(added.m_name.CStr(), "kept");

    // Hours of microseconds: the nanoseconds pass 2^63 / 10^9 microseconds.
    for (const int64_t us : {int64_t{10'000'000'000}, int64_t{-10'000'000'000}, int64_t{1'000'000'000'000'000}})
    {
        _KvTimer shifted;
        shifted.CopyTimes(plain);
        shifted.AddMicroseconds(us);
        // Adding time moves the start back by 1000 ns per microsecond. The unsigned difference is
        // read as signed so that the negative case works, and 10^15 us gives 10^18 ns, which still
        // fits in int64.
        EXPECT_EQ(int64_t(plain.m_start - shifted.m_start), 1000 * us) << us;
    }
}
} // namespace
