#pragma once

// Sums and differences of 64-bit integers that stop at the ends of the
// range instead of wrapping: for values a peer or a file chooses, such as
// times and expiries, whose overflow would be undefined.

#include <cstdint>
#include <limits>

inline int64_t SaturatingAdd(int64_t a, int64_t b)
{
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return sum;
}

inline int64_t SaturatingSub(int64_t a, int64_t b)
{
    int64_t difference = 0;
    if (__builtin_sub_overflow(a, b, &difference))
        return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return difference;
}

// A coordinate as an int32 truncated toward zero, stopping at the ends of
// the range; NaN gives 0. For positions a script or a device reports, whose
// plain conversion would be undefined past the range.
inline int32_t SaturatingInt32(double value)
{
    if (!(value == value))
        return 0;
    if (value >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}
