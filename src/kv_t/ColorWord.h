#pragma once

// The 11:11:10 colour word of the voxel colour layers ("rend/color32" and
// "rend/color32bck"): red in bits 0-10, green in bits 11-21, blue in bits
// 22-31, each a fraction of its field's maximum (2047, 2047, 1023). The word
// 0 means no colour to every reader, which is why writers pass a minimum.
// Plain functions of their arguments: any thread.

#include "kv_t/Vec3.h"

#include <array>
#include <cstdint>

namespace kvColorWordDetail
{
// trunc(scale * v + 0.5) within 0..scale; NaN and negative values give 0.
constexpr uint32_t Quantise(float v, float scale)
{
    const float q = scale * v + 0.5f;
    if (!(q >= 1.0f))
        return 0;
    return q >= scale ? uint32_t(scale) : uint32_t(q);
}
} // namespace kvColorWordDetail

// Each component of (r, g, b) in 0..1 to its field, rounded to nearest and
// clamped: (1, 1, 1) is 0xFFFFFFFF, (0.5, 0.5, 0.5) 0x80200400.
constexpr uint32_t PackVec3_11_11_10(const KvVec3f& rgb)
{
    return kvColorWordDetail::Quantise(rgb.x, 2047.0f) | kvColorWordDetail::Quantise(rgb.y, 2047.0f) << 11 |
           kvColorWordDetail::Quantise(rgb.z, 1023.0f) << 22;
}

// The word's three fractions and 1.0 as a fourth component: every bit set
// gives (1, 1, 1, 1). PackVec3_11_11_10 of the first three gives the word.
constexpr std::array<float, 4> UnpackVec3_11_11_10(uint32_t word)
{
    return {float(word & 0x7FFu) / 2047.0f, float((word >> 11) & 0x7FFu) / 2047.0f,
            float((word >> 22) & 0x3FFu) / 1023.0f, 1.0f};
}
