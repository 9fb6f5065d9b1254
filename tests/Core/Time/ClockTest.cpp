#include "Core/Time/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace
{
// The coarse clock stands in for the exact one where a start is read often
// and milliseconds do not matter: it must never run ahead of it, nor fall
// far behind.
TEST(Clock, TheCoarseClockIsNeverAheadOfTheExactOneNorFarBehind)
{
    for (int i = 0; i < 10000; ++i)
    {
        const double before = ke::SecondsSinceStartup();
        const double coarse = ke::CoarseSecondsSinceStartup();
        const double after = ke::SecondsSinceStartup();
        ASSERT_LE(coarse, after) << i;
        // Generous: a loaded machine may run its timer late.
        ASSERT_GE(coarse, before - 0.1) << i;
    }
}

// Each lap starts where the previous one ended: the laps of a stopwatch
// started after another one add up to no more than that one's time, and
// would pass it by the first lap if Lap did not restart.
TEST(Clock, StopwatchLapsStartAtThePreviousLapAndAddUpToTheWhole)
{
    const ke::Stopwatch whole;
    ke::Stopwatch laps;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double first = laps.Lap();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double second = laps.Lap();
    const double total = whole.ElapsedSeconds();
    EXPECT_GE(first, 0.02);
    EXPECT_GE(second, 0.02);
    EXPECT_LE(first + second, total);
}
} // namespace
