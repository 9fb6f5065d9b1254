/*
 * Checks capacity rounding: counts of zero or less give 0, those up to 32 a power of two, and
 * large ones grow in quarter steps, so 4097 gives 4096 + 1024 = 5120.
 */
#include "kv_t/Capacity.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace
{
TEST(CapacityTest, RoundsUpByTheStepsOfItsRange)
{
    struct Case
    {
        int64_t n;
        int64_t capacity;
    };
    const Case cases[] = {
        {-5, 0}, {0, 0}, {1, 1}, {3, 4}, {17, 32}, {31, 32}, {32, 32},
        {33, 48}, {48, 48}, {49, 64}, {100, 128}, {255, 256},
        {257, 320}, {320, 320}, {321, 384}, {385, 448}, {449, 512},
        {1000, 1024}, {4097, 5120}, {(1ll << 40) + 1, (1ll << 40) + (1ll << 38)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KvGrowCapacity(c.n), c.capacity) << c.n;
}
} // namespace
