#pragma once

// Conversions to i32 that saturate at its range: computed values and records
// received from peers may hold anything, and a conversion out of range is
// undefined (float) or wraps (a wider integer).

#include <algorithm>
#include <cstdint>

// Truncation toward zero; NaN gives 0.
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

// The same for a double: positions a script or a device reports.
inline int32_t TruncToInt(double v)
{
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

// A 64-bit integer held to the i32 range.
inline int32_t SaturateToInt(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}
