/*
 * Holds ke::ui::RoundPx to the bits std::round gives, first for chosen edge values and then for
 * 400,000 pseudo-random floats, through one shared comparing helper.
 */
#include "UI/UIRound.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace
{
// The same bits as std::round, NaN for NaN.
void ExpectSameAsStdRound(float value)
{
    const float expected = std::round(value);
    const float got = ke::ui::RoundPx(value);
    // NaN is unequal even to itself, so it is tested by kind. The bit comparison for the rest also
    // tells -0.0 from 0.0, which == would not.
    if (std::isnan(expected))
        EXPECT_TRUE(std::isnan(got)) << value;
    else
        EXPECT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(expected)) << value;
}

TEST(UIRoundTest, EdgesMatchTheLibrary)
{
    constexpr float kInf = std::numeric_limits<float>::infinity();
    // The largest float under 0.5. Adding 0.5 to it gives 1.0 in float arithmetic, so floor(x +
    // 0.5) would yield 1 where std::round yields 0.
    const float below = std::nextafter(0.5F, 0.0F);
    // 8388607.5 is the largest float that still has a fraction; from 8388608 (2 to the 23rd) on,
    // floats are whole and must come back unchanged.
    for (const float value :
         {0.0F, -0.0F, 0.5F, -0.5F, 1.5F, -1.5F, 2.5F, -2.5F, below, -below, 0.3F, -0.3F, 0.7F, -0.7F,
          1e-45F, -1e-45F, 8388607.5F, -8388607.5F, 8388608.0F, 16777215.0F, 3e9F, -3e9F, 1e38F, kInf, -kInf,
          std::numeric_limits<float>::quiet_NaN(), std::nextafter(1.5F, 2.0F), std::nextafter(1.5F, 1.0F)})
        ExpectSameAsStdRound(value);
}

TEST(UIRoundTest, RandomBitPatternsMatchTheLibrary)
{
    // The fixed seed repeats the same values on every run. Each draw has 32 random bits, so NaNs,
    // infinities and denormals can come up too.
    std::mt19937 random(7);
    for (int i = 0; i < 200000; ++i)
        ExpectSameAsStdRound(std::bit_cast<float>(static_cast<uint32_t>(random())));
    // Pixel-sized values, where nearly every layout value lies.
    std::uniform_real_distribution<float> pixels(-5000.0F, 5000.0F);
    for (int i = 0; i < 200000; ++i)
        ExpectSameAsStdRound(pixels(random));
}
} // namespace
