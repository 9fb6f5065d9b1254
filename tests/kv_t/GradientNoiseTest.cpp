/*
 * Checks gradient noise in two and three dimensions, its summed octaves and the random direction
 * table. The noise hashes lattice cells through a shared random table, so one test recomputes the
 * gradients from that table by hand. Optional wrap masks are ANDed with the cell coordinates and
 * set the period. Coordinates with exact float sums are used wherever two results must match bit
 * for bit.
 */
#include "kv_t/GradientNoise.h"

#include "kv_t/RandTable.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace
{
float Noise3(float x, float y, float z, const uint32_t* wrap = nullptr)
{
    const float p[3] = {x, y, z};
    return kvGradientNoise3(p, wrap);
}

float Noise2(float x, float y, const uint32_t* wrap = nullptr)
{
    const float p[2] = {x, y};
    return kvGradientNoise2(p, wrap);
}

TEST(GradientNoise, ZeroAtLatticePoints)
{
    // A mask of 255 keeps the low eight bits of a cell coordinate, which gives a period of 256.
    const uint32_t wrap[3] = {255, 255, 255};
    for (const float x : {0.0f, 1.0f, -1.0f, 17.0f, -300.0f, 4096.0f})
        for (const float y : {0.0f, 3.0f, -2.0f})
        {
            EXPECT_EQ(Noise2(x, y), 0.0f) << x << ", " << y;
            EXPECT_EQ(Noise3(x, y, -5.0f), 0.0f) << x << ", " << y;
            EXPECT_EQ(Noise3(x, y, 7.0f, wrap), 0.0f) << x << ", " << y;
        }
}

TEST(GradientNoise, CornerGradientsComeFromTheRandomTable)
{
    // Half way along x on the row y = 0: only the corners (0, 0) and (1, 0)
    // count, each with weight 0.5 and offset +-0.5 along x.
    const auto gradientX = [](uint32_t i) {
        // The hash chains two lookups: the low 12 bits of one entry's raw bits index the table
        // again, and the low four bits of that entry pick one of 16 gradients. Just the x part is
        // listed.
        const uint32_t inner = std::bit_cast<uint32_t>(kvRandTable[i]);
        const uint32_t h = std::bit_cast<uint32_t>(kvRandTable[inner & 4095]) & 15;
        const float gx[16] = {1, -1, 1, -1, 1, -1, 1, -1, 0, 0, 0, 0, 1, -1, 0, 0};
        return gx[h];
    };
    // Weight 0.5 times offset 0.5 gives 0.25; the right corner is subtracted because the point
    // lies to its left.
    EXPECT_FLOAT_EQ(Noise2(0.5f, 0.0f), 0.25f * gradientX(0) - 0.25f * gradientX(1));
}

TEST(GradientNoise, WrapMasksRepeatTheNoise)
{
    const uint32_t wrap[3] = {255, 255, 255};
    for (const float x : {0.375f, 3.25f, 200.75f}) // exact after + 256
    {
        EXPECT_EQ(Noise2(x, 1.5f, wrap), Noise2(x + 256.0f, 1.5f, wrap)) << x;
        EXPECT_EQ(Noise3(x, 1.5f, 2.75f, wrap), Noise3(x + 256.0f, 1.5f, 2.75f, wrap)) << x;
        // 2.75 - 256 = -253.25 lies in cell -254 at fraction 0.75, and -254 & 255 = 2, the cell of
        // 2.75.
        EXPECT_EQ(Noise3(x, 1.5f, 2.75f, wrap), Noise3(x, 1.5f + 256.0f, 2.75f - 256.0f, wrap)) << x;
    }
    // The comparisons above would also hold for noise that was 0 throughout; this rules that out.
    EXPECT_NE(Noise3(3.25f, 1.5f, 2.75f), 0.0f);
}

TEST(GradientNoise, NegativeCoordinatesUseTheCellBelow)
{
    // -0.25 lies in cell -1 at fraction 0.75, and cell -1 hashes as cell
    // 4095 of the table.
    EXPECT_EQ(Noise3(-0.25f, 0.5f, 0.5f), Noise3(4095.75f, 0.5f, 0.5f));
    EXPECT_EQ(Noise2(0.5f, -0.25f), Noise2(0.5f, 4095.75f));
    const uint32_t wrap[3] = {255, 255, 255};
    EXPECT_EQ(Noise3(-0.25f, 0.5f, 0.5f, wrap), Noise3(255.75f, 0.5f, 0.5f, wrap));
}

TEST(GradientNoise, StaysBoundedAndOddInputIsClamped)
{
    for (int i = 0; i < 2000; ++i)
    {
        // The samples run from -100 to about 245.8, so both signs and many cells are covered.
        const float x = static_cast<float>(i) * 0.173f - 100.0f;
        EXPECT_LE(std::fabs(Noise3(x, x * 0.37f, -x * 0.71f)), 1.5f) << x;
        EXPECT_LE(std::fabs(Noise2(x, x * 0.37f)), 1.5f) << x;
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // A NaN coordinate is treated as 0.
    EXPECT_EQ(Noise3(nan, 0.5f, 0.5f), Noise3(0.0f, 0.5f, 0.5f));
    EXPECT_EQ(Noise3(inf, -inf, 1e30f), 0.0f) << "clamped to lattice points";
    EXPECT_EQ(Noise2(nan, -1e38f), 0.0f);
}

TEST(KvNoiseOctaves, TurbulenceSumsAbsoluteOctaves)
{
    KvNoiseOctaves octaves;
    octaves.Init(0, 0.5f, 2.0f, 2.0f, 2.0f, 2.0f);
    // The marker -7 cannot be a stored term, since those are absolute values.
    for (float& term : octaves.last)
        term = -7.0f;
    const float p[3] = {0.375f, 1.625f, 2.25f}; // exact after + 256
    EXPECT_EQ(octaves.Turbulence(p), 0.0f);
    EXPECT_EQ(octaves.last[0], -7.0f) << "nothing stored without octaves";

    octaves.Init(3, 0.5f, 2.0f, 2.0f, 2.0f, 2.0f);
    float expected = 0.0f;
    for (int o = 0; o < 3; ++o)
    {
        const float scale = static_cast<float>(1 << o);
        const float term = std::fabs(Noise3(p[0] * scale, p[1] * scale, p[2] * scale) * octaves.amplitude[o]);
        // Init leaves the stored terms alone; the marker is replaced when Turbulence runs.
        EXPECT_EQ(octaves.last[o], -7.0f);
        expected += term;
    }
    EXPECT_FLOAT_EQ(octaves.Turbulence(p), expected);
    EXPECT_EQ(octaves.last[1], std::fabs(Noise3(p[0] * 2, p[1] * 2, p[2] * 2) * 0.5f));
    EXPECT_EQ(octaves.last[3], -7.0f);

    octaves.octaveCount = 40; // at most sixteen are summed
    EXPECT_GT(octaves.Turbulence(p), 0.0f);

    octaves.Init(4, 0.5f, 2.0f, 2.0f, 2.0f, 2.0f);
    octaves.wrap[0] = octaves.wrap[1] = octaves.wrap[2] = 255;
    // Octave o doubles the shift o times, and 256 * 2^o is still a multiple of the period, so the
    // whole sum repeats.
    const float shifted[3] = {p[0] + 256.0f, p[1], p[2]};
    EXPECT_EQ(octaves.Turbulence(p), octaves.Turbulence(shifted));
}

TEST(KvRandTable, DirectionNextWalksTheTableAndWraps)
{
    // The walk position is shared by the process, so this needs to be its first user: the first
    // call must return entry 0.
    for (int32_t i = 0; i < kvRandTableSize; ++i)
        ASSERT_EQ(kvRandTableDirectionNext(), kvRandDirTable.directions[i]) << i;
    EXPECT_EQ(kvRandTableDirectionNext(), kvRandDirTable.directions[0]) << "the 4,097th call";
    EXPECT_EQ(kvRandTableDirectionNext(), kvRandDirTable.directions[1]);
}
} // namespace
