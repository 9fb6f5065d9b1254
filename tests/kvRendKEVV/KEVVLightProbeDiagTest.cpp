/*
 * Checks how light-probe sample states and data are packed into 64-byte bricks, and how that
 * packing is printed. One test writes 4-bit states into a single brick and reads them back, the
 * next compares computed spans with a hand-worked table, and the last captures the printed text.
 * Some printed numbers repeat rows of the table, so a change to the packing rules has to be
 * carried through both.
 */
#include "kvRendKEVV/KEVVLightProbeDiag.h"

#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace KERendVolume
{
namespace
{
TEST(KEVVLightProbeDiagTest, StatusBrickPacksFourBitStatesAndPassesItsSelfTest)
{
    _LProbeSampleStatusBT brick{};
    // State i sits in word i / 8 at bit 4 * (i % 8). States 9 and 8 therefore share word 1 as 0xA0
    // | 0x3 = 0xA3, and state 127 is the top nibble of word 15.
    brick.Set(9, 0xA);
    brick.Set(8, 0x3);
    brick.Set(127, 0x1F); // only the low 4 bits are kept
    EXPECT_EQ(brick.words[1], 0xA3u);
    EXPECT_EQ(brick.words[15], 0xF0000000u);
    // Writing 0 has to clear the old four bits and leave state 9 in the same word alone; a write
    // that only ORs bits in would fail here.
    brick.Set(8, 0);
    EXPECT_EQ(brick.Get(9), 0xAu);
    EXPECT_EQ(brick.Get(8), 0u);

    kvtest::KvOutCapture out;
    EXPECT_EQ(_LProbeSampleStatusBT::SelfTest(brick), 0);
    EXPECT_EQ(out.Text(), "_LProbeSampleStatusBT test: Tested 128,000 writes/reads, 0 fails detected.\n");
}

// In the codes below, bit 0 selects FULL, the next three bits hold the specular resolution less 2,
// and the bits from 4 up hold the diffuse one less 1. FULL 8 + 4 is thus (3 * 8 + 6) * 2 + 1.
struct SpanCase
{
    const char* name;
    uint32_t code;
    _LProbeBTSpan specStates, specData, diffStates, diffData, total;
};

void ExpectSpan(const _LProbeBTSpan& got, const _LProbeBTSpan& want, const std::string& what)
{
    EXPECT_EQ(got.size, want.size) << what;
    EXPECT_EQ(got.firstBT, want.firstBT) << what;
    EXPECT_EQ(got.btCount, want.btCount) << what;
    EXPECT_EQ(got.offset, want.offset) << what;
    EXPECT_EQ(got.firstBytes, want.firstBytes) << what;
    EXPECT_EQ(got.lastBytes, want.lastBytes) << what;
}

TEST(KEVVLightProbeDiagTest, MemoryLayoutsPackStatesAndDataIntoBricks)
{
    // An absent span starts at brick 0xFFFF, so it cannot be mistaken for an empty one in brick 0.
    constexpr _LProbeBTSpan none{0, 0xFFFF, 0, 0, 0, 64, 0};
    const SpanCase cases[] = {
        // The outer shell of 7^3: 218 samples, 112 bytes of states, 872 of data.
        {"COMPACT 7 + 3", (2 * 8 + 5) * 2,
         {112, 0, 2, 0, 64, 64, 48},
         {872, 1, 15, 48, 16, 64, 24},
         none,
         none,
         {984, 0, 16, 0, 64, 64, 24}},
        // Whole bricks: the data starts a new brick, the diffuse data shares the states' last one.
        {"FULL 8 + 4", (3 * 8 + 6) * 2 + 1,
         {256, 0, 4, 0, 64, 64, 64},
         {2048, 4, 32, 0, 64, 64, 64},
         {32, 36, 1, 0, 32, 64, 32},
         {256, 36, 5, 32, 32, 64, 32},
         {2592, 0, 41, 0, 64, 64, 32}},
        // Both spans start in brick 0, the states alone in it.
        {"FULL 3 + 0", 1 * 2 + 1,
         {16, 0, 1, 0, 16, 64, 16},
         {108, 0, 2, 16, 48, 64, 60},
         none,
         none,
         {124, 0, 2, 0, 64, 64, 60}},
        {"no specular field", 0x31, none, none, none, none, none},
    };
    for (const SpanCase& c : cases)
    {
        // A sample takes half a byte of state and four bytes of data. For 3^3 that is 14 bytes of
        // states, padded to 16, and 27 * 4 = 108 of data.
        const _LProbeMemoryLayout layout = ComputeLProbeMemoryLayout(c.code);
        ExpectSpan(layout.specStates, c.specStates, std::string(c.name) + " spec states");
        ExpectSpan(layout.specData, c.specData, std::string(c.name) + " spec data");
        ExpectSpan(layout.diffStates, c.diffStates, std::string(c.name) + " diff states");
        ExpectSpan(layout.diffData, c.diffData, std::string(c.name) + " diff data");
        ExpectSpan(layout.total, c.total, std::string(c.name) + " total");
    }
}

TEST(KEVVLightProbeDiagTest, PrintsTwelveLayouts)
{
    kvtest::KvOutCapture out;
    PrintLProbeMemoryLayouts();
    const std::string text = out.Text();
    EXPECT_EQ(text.rfind("COMPACT 7^3 + 0^3:\n"
                         "  Spec states: From bt[0] @0(64B, 0B left) .. 1 full w/ 64B (=64B) .. bt[1] @48, "
                         "size=112B (0.000000->1.000000 .. 1.750000)\n"
                         "  Spec data: From bt[1] @48(16B, 0B left) .. 13 full w/ 64B (=832B) .. bt[15] @24, "
                         "size=872B (1.750000->2.000000 .. 15.375000)\n"
                         "  Total: From bt[0] @0(64B, 0B left) .. 15 full w/ 64B (=960B) .. bt[15] @24, size=984B "
                         "(0.000000->1.000000 .. 15.375000)\n"
                         "FULL 7^3 + 0^3:\n",
                         0),
              0u)
        << text;
    size_t headers = 0;
    // Each header holds "^3:" once, since its first "^3" is followed by a space. The ++at steps
    // past a hit, or find would return it for ever.
    for (size_t at = 0; (at = text.find("^3:", at)) != std::string::npos; ++at)
        ++headers;
    EXPECT_EQ(headers, 12u);
    EXPECT_NE(text.find("FULL 8^3 + 4^3:\n"), std::string::npos);
    EXPECT_NE(text.find("  Diff data: From bt[36] @32(32B, 0B left)"), std::string::npos);
}

} // namespace
} // namespace KERendVolume
