#pragma once

// The voxel world's unit of length, and float-to-integer conversions of
// computed values: they saturate at the i32 range and give 0 for NaN, so no
// input is undefined; in-range values convert as a cast (truncation) or as
// rounding with halves away from zero.

#include "kv_t/TruncToInt.h"

#include <cmath>
#include <cstdint>

namespace kvphys
{
// World units (DC) per metre, and metres per DC.
inline constexpr float kDcPerMetre = 8192.0f;
inline constexpr float kDcToMetres = 1.0f / kDcPerMetre;

using ::TruncToInt;

inline int32_t RoundToInt(float v)
{
    return TruncToInt(std::round(v));
}

// Whether the offset (dx, dy, dz) lies within reach, ends included. Exact
// for any offsets and reaches built from i32 positions, radii and swells,
// whose squares outgrow 64 bits.
inline bool WithinIntReach(int64_t reach, int64_t dx, int64_t dy, int64_t dz)
{
    using Wide = __int128;
    return Wide(reach) * reach >= Wide(dx) * dx + Wide(dy) * dy + Wide(dz) * dz;
}
} // namespace kvphys
