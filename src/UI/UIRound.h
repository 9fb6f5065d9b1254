#pragma once

// RoundPx: std::round for floats (halves away from zero; signed zeros,
// infinities and NaN as they come), written inline. The layout and the
// meshes round every pixel position and size several times a frame, and
// the library's roundf is a call the compiler keeps out of line.

#include <cmath>
#include <cstdint>

namespace ke::ui
{
inline float RoundPx(float value)
{
    // From 2^23 on every float is whole; the test also lets NaN through.
    if (!(std::fabs(value) < 8388608.0F))
        return value;
    // Below 2^23 the whole part fits an int and value - whole is exact.
    const float whole = static_cast<float>(static_cast<int32_t>(value));
    const float rounded = std::fabs(value - whole) >= 0.5F ? whole + std::copysign(1.0F, value) : whole;
    return std::copysign(rounded, value);
}
} // namespace ke::ui
