#pragma once

// Diagnostics of the light-probe tables, run only when the sample table's
// build is asked for them: a self-test of the 4-bit sample-state brick and
// the planned layout of probe data in 64-byte bricks for twelve storage
// configurations. Everything prints on kvOut; main thread only.
//
// _LProbeSampleStatusBT is a 64-byte brick of 128 states of 4 bits: state i
// is bits 4(i mod 8) to 4(i mod 8) + 3 of little-endian u32 word i / 8.
//
// A layout code: bit 0 full (every texel of the specular probe, else only its
// outer shell), bits 1-3 the specular resolution - 2, bits 4-5 the diffuse
// resolution - 1 (0: no diffuse part; used only when full). States take 4
// bits per sample in whole u32 words, data 32 bits per sample.

#include <cstdint>

namespace KERendVolume
{

struct _LProbeSampleStatusBT
{
    static constexpr int32_t kStates = 128;
    uint32_t words[16];

    uint32_t Get(int32_t i) const { return (words[i / 8] >> (4 * (i % 8))) & 0xF; }
    void Set(int32_t i, uint32_t v)
    {
        const int32_t shift = 4 * (i % 8);
        words[i / 8] = (words[i / 8] & ~(0xFu << shift)) | ((v & 0xF) << shift);
    }

    // 1000 rounds of writing all 128 states from the fixed random table and
    // reading them back; prints "_LProbeSampleStatusBT test: Tested " n
    // " writes/reads, " fails " fails detected.\n" (grouped by ','), in the
    // error type when any failed. Returns the fails.
    static int64_t SelfTest(_LProbeSampleStatusBT& brick);
};

// Where one block of probe data lies in a sequence of 64-byte bricks.
struct _LProbeBTSpan
{
    int32_t size;
    uint16_t firstBT; // 0xFFFF: not placed
    uint16_t btCount;
    uint8_t offset;     // in the first brick
    uint8_t firstBytes; // used in the first brick
    uint8_t btSize;     // 64
    uint8_t lastBytes;  // used in the last brick

    // Place this span's samples after what total holds and grow total by it.
    void AllocStates(_LProbeBTSpan& total, int32_t samples);
    void AllocData(_LProbeBTSpan& total, int32_t samples);
    void Print(bool newline) const;
};

struct _LProbeMemoryLayout
{
    _LProbeBTSpan specStates, specData, diffStates, diffData, total;
};

// A code whose specular field is 0 has no layout: every span, the total too,
// has size 0 and firstBT 0xFFFF.
_LProbeMemoryLayout ComputeLProbeMemoryLayout(uint32_t code);
// "FULL "|"COMPACT " S "^3 + " d "^3:" and its spans, for S 7 and 8, d 0, 3
// and 4, both forms.
void PrintLProbeMemoryLayouts();

} // namespace KERendVolume
