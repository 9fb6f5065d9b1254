// The 11:11:10 colour word: packing rounds and clamps each field, unpacking
// gives the fractions and 1.0, and every word survives unpack then pack.

#include "kv_t/ColorWord.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(ColorWordTest, PackRoundsAndClampsEachField)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        KvVec3f rgb;
        uint32_t word;
    };
    const Case cases[] = {
        {{1, 1, 1}, 0xFFFFFFFFu},
        {{0.5f, 0.5f, 0.5f}, 0x80200400u},
        {{1, 0, 0}, 0x7FFu},
        {{0, 1, 0}, 0x3FF800u},
        {{0, 0, 1}, 0xFFC00000u},
        {{0, 0, 0}, 0u},
        {{-0.5f, -3, -1e9f}, 0u},
        {{2, 1.5f, 7}, 0xFFFFFFFFu},
        {{nan, 0, nan}, 0u},
        // Just below and at the rounding step of the first red level.
        {{0.4f / 2047.0f, 0, 0}, 0u},
        {{0.5f / 2047.0f, 0, 0}, 1u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PackVec3_11_11_10(c.rgb), c.word) << c.rgb.x << " " << c.rgb.y << " " << c.rgb.z;
}

TEST(ColorWordTest, UnpackGivesTheFractionsAndOne)
{
    EXPECT_EQ(UnpackVec3_11_11_10(0xFFFFFFFFu), (std::array<float, 4>{1, 1, 1, 1}));
    EXPECT_EQ(UnpackVec3_11_11_10(0), (std::array<float, 4>{0, 0, 0, 1}));
    const auto v = UnpackVec3_11_11_10(0x80200400u);
    EXPECT_FLOAT_EQ(v[0], 1024.0f / 2047.0f);
    EXPECT_FLOAT_EQ(v[1], 1024.0f / 2047.0f);
    EXPECT_FLOAT_EQ(v[2], 512.0f / 1023.0f);
    EXPECT_EQ(UnpackVec3_11_11_10(0x7FFu)[1], 0.0f);
    EXPECT_EQ(UnpackVec3_11_11_10(0xFFC00000u)[2], 1.0f);
}

TEST(ColorWordTest, EveryFieldValueSurvivesUnpackThenPack)
{
    for (uint32_t r = 0; r < 2048; ++r)
    {
        const uint32_t word = r | ((2047 - r) << 11) | ((r & 1023) << 22);
        const auto v = UnpackVec3_11_11_10(word);
        ASSERT_EQ(PackVec3_11_11_10({v[0], v[1], v[2]}), word) << r;
    }
}
