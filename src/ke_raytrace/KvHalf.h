#pragma once

// KvHalf: the ray tracer's 16-bit float, IEEE 754 binary16 (1 sign bit, 5
// exponent bits with bias 15, 10 mantissa bits) in one unsigned 16-bit word.
// Every map of the tracer and the sky pyramid stores its channels this way.
//
// Half to float is exact: subnormals, infinities and NaNs included.
// Float to half truncates toward zero and never rounds: a float below
// 2^-24 in magnitude becomes a signed zero, one from 2^-24 up to 2^-14 a
// subnormal half, one of 65,536 or more a signed infinity (65,504 up to
// 65,536 give 65,504); infinities and NaNs keep their top 10 mantissa bits,
// so a NaN whose top 10 bits are zero becomes an infinity.
//
// Arithmetic on halves is done in float and converted back with this rule.
// Both conversions are pure functions, safe on any thread, and inline: the
// maps and the sky convert every texel they touch.

#include <bit>
#include <cstdint>

struct KvHalf
{
    uint16_t bits = 0;

    static KvHalf FromFloat(float value);
    float ToFloat() const;
};

// One texel of a half-float RGB map: six bytes, R first.
struct KvHalfRGB
{
    KvHalf r, g, b;
};

static_assert(sizeof(KvHalf) == 2 && sizeof(KvHalfRGB) == 6);

inline KvHalf KvHalf::FromFloat(float value)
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

inline float KvHalf::ToFloat() const
{
    // The exponent and mantissa bits moved into a float's place read as the
    // value times 2^-112 (a subnormal half as a subnormal float); the exact
    // product by 2^112 rebiases both. Infinities and NaNs get the top
    // exponent instead.
    const uint32_t sign = static_cast<uint32_t>(bits & 0x8000u) << 16;
    const uint32_t magnitude = static_cast<uint32_t>(bits & 0x7FFFu) << 13;
    const float value = (bits & 0x7C00u) == 0x7C00u ? std::bit_cast<float>(magnitude | 0x7F800000u)
                                                    : std::bit_cast<float>(magnitude) * 0x1p112f;
    return std::bit_cast<float>(std::bit_cast<uint32_t>(value) | sign);
}

