/*
 * Rounds an element count up to a step between powers of two, with finer steps from 256 on.
 */
#include "kv_t/Capacity.h"

#include <bit>

int64_t KvGrowCapacity(int64_t n)
{
    if (n <= 0)
        return 0;
    const auto value = static_cast<uint64_t>(n);
    if (std::has_single_bit(value))
        return n;
    if (n < 32)
        return static_cast<int64_t>(std::bit_ceil(value));
    const int64_t p = static_cast<int64_t>(std::bit_floor(value));
    const int steps = n < 256 ? 2 : 4;
    // 100 tries 96 and ends at 128; 300 gets 320.
    for (int k = 1; k < steps; ++k)
    {
        const int64_t candidate = p + p * k / steps;
        if (candidate >= n)
            return candidate;
    }
    return 2 * p;
}
