#pragma once

// Float-to-integer truncation toward zero that saturates at the i32 range
// and gives 0 for NaN: computed values and records received from peers may
// hold anything, and a conversion out of range is undefined.

#include <cstdint>

inline int32_t TruncToInt(float v)
{
    if (!(v == v))
        return 0;
    if (v >= 2147483648.0f)
        return INT32_MAX;
    if (v <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}
