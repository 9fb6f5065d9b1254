/*
 * Checks the 16-bit float type in both directions. Widening is tried on all 65536 codes, against
 * Imath in memory and against numpy through a file handed to a Python script; narrowing is tried
 * on a regular sample of float patterns and on a table of edge values. Narrowing has to cut off
 * towards zero, not round, so Imath serves as reference for widening alone.
 */
#include "ke_raytrace/KvHalf.h"

#include "Support/ExternalTool.h"
#include "Support/TempDir.h"

#include <Imath/half.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <vector>

namespace
{
// The index of an entry is its half code. The counter is wider than 16 bits because a uint16_t
// could never reach 65536 and the loop would not end.
std::vector<float> AllHalvesAsFloats()
{
    std::vector<float> floats(65536);
    for (uint32_t code = 0; code < 65536; ++code)
        floats[code] = KvHalf{static_cast<uint16_t>(code)}.ToFloat();
    return floats;
}

TEST(KvHalfTest, EveryCodeConvertsToTheFloatImathGives)
{
    const std::vector<float> floats = AllHalvesAsFloats();
    int mismatches = 0;
    for (uint32_t code = 0; code < 65536; ++code)
    {
        Imath::half reference;
        reference.setBits(static_cast<uint16_t>(code));
        const float expected = static_cast<float>(reference);
        const uint32_t ours = std::bit_cast<uint32_t>(floats[code]);
        // NaNs need only both be NaN, as their payloads may differ. Everything else is compared by
        // bits, since == would accept -0 for +0.
        const bool same = std::isnan(expected) ? std::isnan(floats[code]) : std::bit_cast<uint32_t>(expected) == ours;
        // The increment runs for each mismatch, so the total stays right while just the first five
        // are printed.
        if (!same && ++mismatches <= 5)
            ADD_FAILURE() << "code 0x" << std::hex << code << ": " << floats[code] << " against " << expected;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(KvHalfTest, EveryCodeConvertsToTheFloatNumpyGives)
{
    ASSERT_TRUE(ke::test::HaveTool(ke::test::Python3())) << "python3 is missing";
    const ke::test::TempDir temp;
    const std::vector<float> floats = AllHalvesAsFloats();
    const auto path = temp / "halves.f32";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the script opens the file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(floats.data()), floats.size() * 4);
    EXPECT_EQ(ke::test::RunTool(ke::test::Python3() + " " + KE_RAYTRACE_CHECKS + " halves " +
                                ke::test::ShellQuote(path.string()))
                  .value_or("python3 or numpy failed"),
              "ok\n");
}

TEST(KvHalfTest, FloatsTruncateToTheHalfAtOrBelowThem)
{
    // Every 512th float pattern of both signs: |h| <= |x| < the next half up,
    // and the sign kept; from 65536 on, infinity.
    int failures = 0;
    // The counter has 64 bits because a 32-bit one would wrap from 0xFFFFFE00 to 0 and loop
    // forever. A half drops 13 of the 23 mantissa bits, so a step of 512 still puts 16 samples on
    // each normal half.
    for (uint64_t pattern = 0; pattern < 0x100000000ull; pattern += 512)
    {
        const float x = std::bit_cast<float>(static_cast<uint32_t>(pattern));
        if (std::isnan(x))
            continue;
        const KvHalf h = KvHalf::FromFloat(x);
        const float magnitude = std::fabs(x);
        const float low = std::fabs(h.ToFloat());
        bool ok = std::signbit(h.ToFloat()) == std::signbit(x);
        if (magnitude >= 65536.0f)
            ok = ok && (h.bits & 0x7FFFu) == 0x7C00u;
        else
            ok = ok && low <= magnitude && magnitude < KvHalf{static_cast<uint16_t>((h.bits & 0x7FFFu) + 1)}.ToFloat();
        if (!ok && ++failures <= 5)
            ADD_FAILURE() << x << " gave half 0x" << std::hex << h.bits;
    }
    EXPECT_EQ(failures, 0);
}

TEST(KvHalfTest, TheEdgesOfTheRangeTruncate)
{
    struct Case
    {
        float value;
        uint16_t bits;
    };
    // Truncation decides the close cases: 1.9 x 2^-25 is 0.95 of the smallest subnormal and still
    // becomes zero. A NaN keeps just its top ten mantissa bits, so one with none of them set comes
    // out with the code of infinity.
    const Case cases[] = {
        {1.0f, 0x3C00},
        {-2.0f, 0xC000},
        {1.0009765f, 0x3C00},  // just below 1 + 2^-10
        {65504.0f, 0x7BFF},
        {65535.9f, 0x7BFF},    // still below 65536
        {65536.0f, 0x7C00},
        {1e30f, 0x7C00},
        {-INFINITY, 0xFC00},
        {std::ldexp(1.0f, -14), 0x0400},  // smallest normal
        {std::ldexp(1.0f, -15), 0x0200},  // subnormal
        {std::ldexp(1.0f, -24), 0x0001},  // smallest subnormal
        {std::ldexp(1.9f, -25), 0x0000},  // below it: zero
        {-std::ldexp(1.0f, -30), 0x8000}, // signed zero
        {std::bit_cast<float>(0x7F800001u), 0x7C00}, // a NaN without top mantissa bits
        {std::bit_cast<float>(0x7FC00000u), 0x7E00},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KvHalf::FromFloat(c.value).bits, c.bits) << c.value;
}
} // namespace
