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
// Both conversions are pure functions, safe on any thread.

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
