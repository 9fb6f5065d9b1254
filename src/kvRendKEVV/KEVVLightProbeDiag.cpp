/*
 * Tests the storage of probe sample states and works out how a probe's states and data are packed
 * into 64-byte bricks. ComputeLProbeMemoryLayout decodes a layout code and places up to four spans
 * in turn; a running total carries the end of one placement to the next, so their order decides
 * the offsets. Place does the arithmetic, and PrintLProbeMemoryLayouts runs the calculation for
 * twelve codes and prints the spans.
 */
#include "kvRendKEVV/KEVVLightProbeDiag.h"

#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"
#include "kv_t/RandTable.h"

#include <algorithm>
#include <cstring>

namespace KERendVolume
{
namespace
{
constexpr int32_t kSelfTestRounds = 1000;
// The self-test reads the random table modulo this prime.
constexpr int32_t kRandEntries = 4007;
constexpr int32_t kBrickBytes = 64;
// Its size of 0 is what makes the printing leave out a span that was never placed.
constexpr _LProbeBTSpan kUnplaced{0, 0xFFFF, 0, 0, 0, kBrickBytes, 0};

uint32_t StateAt(int32_t entry)
{
    // Truncates to a 4-bit state: 0.5 gives 8, and 1.0 would give 16 but is held to 15.
    const auto v = static_cast<int32_t>(16.0f * kvRandTable[entry]);
    return static_cast<uint32_t>(std::clamp(v, 0, 15));
}

// take: bytes placed in total's last brick; fits: a new block that needs one brick.
void Place(_LProbeBTSpan& span, _LProbeBTSpan& total, int32_t bytes, bool roundTakeDown, bool fits)
{
    // The span starts at the next multiple of 4 after the bytes in use. A full last brick gives
    // 64, which leaves nothing to take and sends the span to a new brick.
    const int32_t b = (total.lastBytes + 3) & ~3;
    int32_t take = std::min(kBrickBytes - b, bytes);
    if (roundTakeDown)
        take &= ~3;
    span.size = bytes;
    span.btSize = kBrickBytes;
    const int32_t totalBricks = total.firstBT + total.btCount;
    if (take > 0)
    {
        span.firstBT = static_cast<uint16_t>(totalBricks - 1);
        span.offset = static_cast<uint8_t>(b);
        span.firstBytes = static_cast<uint8_t>(take);
    }
    else
    {
        take = 0;
        span.firstBT = static_cast<uint16_t>(totalBricks);
        span.offset = 0;
        span.firstBytes = static_cast<uint8_t>(fits ? bytes : kBrickBytes);
    }
    const int32_t rest = bytes - take;
    // Example: 1372 bytes after a total of 3 bricks with 44 bytes in the last. 20 bytes go into
    // brick 2 at offset 44, and the other 1352 need 21 full bricks and one of 8 bytes, so btCount
    // is 23 and lastBytes 8.
    span.btCount = static_cast<uint16_t>(rest / kBrickBytes + (rest % kBrickBytes != 0) + (take > 0));
    // A last brick filled to the end counts as 64, not 0; with no rest, the span ends in the
    // shared brick and has just the bytes taken there.
    span.lastBytes = static_cast<uint8_t>(rest % kBrickBytes != 0 ? rest % kBrickBytes : rest > 0 ? kBrickBytes : take);

    total.size += bytes;
    total.btCount = static_cast<uint16_t>(span.firstBT + span.btCount - total.firstBT);
    // The span's lastBytes leaves out what lay before it in the brick, but the total must include
    // it: 12 bytes placed at offset 44 make the total's lastBytes 56.
    const bool sharesOneBrick = take > 0 && span.btCount == 1;
    total.lastBytes = static_cast<uint8_t>(span.lastBytes + (sharesOneBrick ? b : 0));
    // Several small spans can share brick 0, so the total's first count is moved to the end of the
    // newest one.
    if (span.firstBT == 0)
        total.firstBytes = static_cast<uint8_t>(span.offset + span.firstBytes);
}

const char* Fixed6(double v)
{
    return kvDoubleToStrPrec(v, 6, false);
}
} // namespace

int64_t _LProbeSampleStatusBT::SelfTest(_LProbeSampleStatusBT& brick)
{
    int64_t matches = 0, mismatches = 0;
    for (int32_t r = 0; r < kSelfTestRounds; ++r)
    {
        // Odd rounds write over the states of the round before, so they also show whether Set
        // replaces old bits; even rounds start from zero.
        if (r % 2 == 0)
            std::memset(brick.words, 0, sizeof brick.words);
        const int32_t start = (3 * r) % kRandEntries;
        for (int32_t i = 0; i < kStates; ++i)
            brick.Set(i, StateAt((start + i) % kRandEntries));
        // Reading starts only after all states are written, so a Set that disturbs a neighbour is
        // caught as well. The expected values come from the same table entries again.
        for (int32_t i = 0; i < kStates; ++i)
        {
            if (brick.Get(i) == StateAt((start + i) % kRandEntries))
                ++matches;
            else
                ++mismatches;
        }
    }
    kvOut.SetMsgType(mismatches > 0 ? kvMsgRed : kvMsgGrey)
        .WriteStr("_LProbeSampleStatusBT test: Tested ")
        .WriteStr(kvInt64ToStrGrouped(matches + mismatches, 0, '0', ','))
        .WriteStr(" writes/reads, ")
        .WriteStr(kvInt64ToStrGrouped(mismatches, 0, '0', ','))
        .WriteStr(" fails detected.\n")
        .SetMsgType(kvMsgGrey);
    return mismatches;
}

void _LProbeBTSpan::AllocStates(_LProbeBTSpan& total, int32_t samples)
{
    // Four bits a sample, rounded up to whole 32-bit words: 218 samples are 872 bits, so 28 words
    // or 112 bytes.
    Place(*this, total, 4 * ((4 * samples + 31) / 32), true, samples <= _LProbeSampleStatusBT::kStates);
}

void _LProbeBTSpan::AllocData(_LProbeBTSpan& total, int32_t samples)
{
    // Four bytes a sample; the last argument holds for up to 16 samples, which is one brick.
    Place(*this, total, 4 * samples, false, samples < 16 || 4 * samples == kBrickBytes);
}

void _LProbeBTSpan::Print(bool newline) const
{
    // Leaves out a first brick entered part way and a last one not filled: 23 bricks from offset
    // 44 with 8 bytes in the last give 21.
    const int32_t full = btCount - (offset != 0 ? 1 : 0) - (btCount > 1 && lastBytes < btSize ? 1 : 0);
    kvOut.WriteStr("From bt[")
        .WriteInt(firstBT)
        .WriteStr("] @")
        .WriteInt(offset)
        .WriteStr("(")
        .WriteInt(firstBytes)
        .WriteStr("B, ")
        .WriteInt(kBrickBytes - firstBytes - offset)
        .WriteStr("B left) .. ")
        .WriteInt(full)
        .WriteStr(" full w/ ")
        .WriteInt(btSize)
        .WriteStr("B (=")
        .WriteInt(full * btSize)
        .WriteStr("B)");
    const int32_t lastBT = firstBT + btCount - 1;
    if (btCount > 1)
    {
        kvOut.WriteStr(" .. bt[")
            .WriteInt(lastBT)
            .WriteStr("] @")
            .WriteInt(lastBytes)
            .WriteStr(", size=")
            .WriteInt(size)
            .WriteStr("B");
    }
    // Positions in units of bricks: brick 2 at offset 44 is 2.6875, and 8 bytes into brick 24 is
    // 24.125.
    kvOut.WriteStr(" (")
        .WriteStr(Fixed6(firstBT + offset / 64.0))
        .WriteStr("->")
        .WriteStr(Fixed6(firstBT + (firstBytes + offset) / 64.0));
    if (btCount >= 2)
        kvOut.WriteStr(" .. ").WriteStr(Fixed6(lastBT + lastBytes / 64.0));
    kvOut.WriteStr(")");
    if (newline)
        kvOut.WriteStr("\n");
}

_LProbeMemoryLayout ComputeLProbeMemoryLayout(uint32_t code)
{
    _LProbeMemoryLayout layout{kUnplaced, kUnplaced, kUnplaced, kUnplaced, kUnplaced};
    // Bit 0 means full, bits 1 to 3 hold the specular size less 2 (0 for none), bits 4 and 5 the
    // diffuse size less 1. Code 43 is full, 7 and 3.
    const uint32_t specField = (code >> 1) & 7;
    if (specField == 0)
        return layout;
    const int32_t s = static_cast<int32_t>(specField) + 2;
    const bool full = (code & 1) != 0;
    const uint32_t diffField = (code >> 4) & 3;
    const int32_t d = full && diffField != 0 ? static_cast<int32_t>(diffField) + 1 : 0;
    // A compact probe keeps only the surface of the cube: for size 7, 343 - 125 = 218 samples.
    const int32_t specSamples = full ? s * s * s : s * s * s - (s - 2) * (s - 2) * (s - 2);

    // Begins with one empty brick, so the first placement finds brick 0 as the last brick and
    // fills it from offset 0.
    layout.total = {0, 0, 1, 0, 0, kBrickBytes, 0};
    layout.specStates.AllocStates(layout.total, specSamples);
    layout.specData.AllocData(layout.total, specSamples);
    if (d > 0)
    {
        layout.diffStates.AllocStates(layout.total, d * d * d);
        layout.diffData.AllocData(layout.total, d * d * d);
    }
    if (layout.total.lastBytes == 0)
        --layout.total.btCount;
    return layout;
}

void PrintLProbeMemoryLayouts()
{
    static constexpr int32_t kDiffRes[3] = {0, 3, 4};
    for (int32_t i = 0; i < 12; ++i)
    {
        // The index's bit 0 picks full or compact, bit 1 the specular size, and the quotient by 4
        // the diffuse size.
        const int32_t s = (i & 2) == 0 ? 7 : 8;
        const int32_t d = kDiffRes[(i / 4) % 3];
        const int32_t full = i & 1;
        const auto code = static_cast<uint32_t>(((d ? d - 1 : 0) * 8 + (s - 2)) * 2 + full);
        const _LProbeMemoryLayout layout = ComputeLProbeMemoryLayout(code);
        kvOut.WriteStr(full ? "FULL " : "COMPACT ").WriteInt(s).WriteStr("^3 + ").WriteInt(d).WriteStr("^3:");
        if (layout.total.size == 0)
        {
            kvOut.WriteStr("-\n");
            continue;
        }
        kvOut.WriteStr("\n");
        const struct
        {
            const char* label;
            const _LProbeBTSpan& span;
        } rows[] = {{"  Spec states: ", layout.specStates},
                    {"  Spec data: ", layout.specData},
                    {"  Diff states: ", layout.diffStates},
                    {"  Diff data: ", layout.diffData},
                    {"  Total: ", layout.total}};
        for (const auto& row : rows)
        {
            // Compact layouts have no diffuse spans even where the code names a diffuse size, so
            // those rows drop out here.
            if (row.span.size == 0)
                continue;
            kvOut.WriteStr(row.label);
            row.span.Print(true);
        }
    }
}

} // namespace KERendVolume
