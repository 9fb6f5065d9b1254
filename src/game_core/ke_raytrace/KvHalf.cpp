#include "game_core/ke_raytrace/KvHalf.h"

#include <bit>

KvHalf KvHalf::FromFloat(float value)
{
    const uint32_t f = std::bit_cast<uint32_t>(value);
    const uint16_t sign = static_cast<uint16_t>((f >> 16) & 0x8000u);
    const int32_t biased = static_cast<int32_t>((f >> 23) & 0xFFu);
    const uint32_t mantissa = f & 0x7FFFFFu;
    const int32_t e = biased - 127;
    uint16_t bits;
    if (biased == 0xFF)
        bits = static_cast<uint16_t>(sign | 0x7C00u | (mantissa >> 13));
    else if (e < -24)
        bits = sign;
    else if (e <= -15)
        // The implicit one joins the mantissa, which shifts into the
        // subnormal range: (1.m) x 2^e = ((1 << 23) | m) x 2^(e - 23).
        bits = static_cast<uint16_t>(sign | ((0x800000u | mantissa) >> (-e - 1)));
    else if (e <= 15)
        bits = static_cast<uint16_t>(sign | ((e + 15) << 10) | (mantissa >> 13));
    else
        bits = static_cast<uint16_t>(sign | 0x7C00u);
    return KvHalf{bits};
}

float KvHalf::ToFloat() const
{
    const uint32_t sign = static_cast<uint32_t>(bits & 0x8000u) << 16;
    const uint32_t exponent = (bits >> 10) & 0x1Fu;
    uint32_t mantissa = bits & 0x3FFu;
    if (exponent == 0x1F)
        return std::bit_cast<float>(sign | 0x7F800000u | (mantissa << 13));
    if (exponent != 0)
        return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
    if (mantissa == 0)
        return std::bit_cast<float>(sign);
    // A subnormal half is a normal float: shift the mantissa up to its
    // implicit one and lower the exponent as many steps.
    uint32_t floatExponent = 113;
    while ((mantissa & 0x400u) == 0)
    {
        mantissa <<= 1;
        --floatExponent;
    }
    return std::bit_cast<float>(sign | (floatExponent << 23) | ((mantissa & 0x3FFu) << 13));
}
