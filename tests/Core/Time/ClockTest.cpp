#include "Core/Time/Clock.h"

#include <gtest/gtest.h>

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
} // namespace
