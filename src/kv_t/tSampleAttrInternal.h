#pragma once

// Generation of the hyperuniform normal set, used by _HUSet::Init when the
// set file cannot be loaded (and by tests and benchmarks).
//
// Level k holds 2^k - 1 samples. The first level relaxes 255 directions of the
// random direction table; every later level doubles the set with copies of
// the existing samples and relaxes only the copies, the older samples staying
// fixed, so every prefix of 2^k - 1 samples is evenly spread by itself. After
// each level the new samples are balanced between the z halfspaces and
// interleaved so that even sample indices hold z < 0 (entry i + 1 is sample i,
// so odd entries are the negative hemisphere).

#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"
#include "kv_t/tSampleAttr.h"

#include <cmath>
#include <cstdint>
#include <memory>

namespace KE_SAMPLE_ATTR
{
constexpr float kvHUSphereArea = 12.566371f;

inline bool HUVerbose(uint32_t flags)
{
    return (flags & kvHUSetVerbose) != 0;
}

// Plain decimal text of a count or index.
inline const char* HUPlain(int64_t value)
{
    return kvInt64ToStrGrouped(value, 0, '0', 0);
}

inline void HUErrorLine(const char* text)
{
    kvOut.SetMsgType(kvMsgRed).WriteStr(text).SetMsgType(kvMsgGrey);
}

// Grid cell coordinate of a unit-vector component for res cells per axis;
// the generation grid and the lookup tables share it.
inline int32_t HUCellCoord(float c, int32_t res)
{
    const auto r = static_cast<float>(res);
    return static_cast<int32_t>(std::floor(c * 0.49f * r + 0.5f * r));
}

struct _DirSetHelper
{
    struct Sample
    {
        float x, y, z;
    };
    // A sample in the cell-sorted copy of a relaxation pass.
    struct CellSample
    {
        float x, y, z;
        int32_t index;
    };

    std::unique_ptr<Sample[]> samples;
    int32_t count = 0;
    int32_t res = 0; // cells per axis
    int32_t res2 = 0;
    // Work arrays of a relaxation pass: the samples sorted by cell (within a
    // cell the highest index first), where each cell starts in that order
    // (res^3 + 1 entries), the cell of each sample, and the slots of the
    // neighbours within reach of the sample being moved.
    std::unique_ptr<CellSample[]> cellSamples;
    std::unique_ptr<int32_t[]> cellStart;
    std::unique_ptr<int32_t[]> cellOf;
    std::unique_ptr<int32_t[]> nearSlots;

    static constexpr int32_t kRelaxPasses = 150;

    // Levels minPow..maxPow; 0, or -1 when memory is short.
    int PrepareSet(int32_t minPow, int32_t maxPow, uint32_t flags);
    // n samples keeping the first ones of the previous level, a grid for n.
    int _Alloc(int32_t n);
    // Relaxes samples [moveBegin, moveEnd] against all samples below count.
    void _CalcHyperuniformSubset(int32_t moveBegin, int32_t moveEnd, int32_t passes, uint32_t flags);
    // Moves the samples of [begin, end] nearest to z = 0 across until the
    // range holds as many z < 0 samples as z >= 0 ones, or one more.
    void DistributeToHalfspaces(int32_t begin, int32_t end, uint32_t flags);
    void MoveClosestToOtherHalfspace(int32_t begin, int32_t end, bool fromNegative);
    // With parity 1, even positions get z < 0 and odd ones z >= 0.
    void Interleave(int32_t begin, int32_t end, int32_t parity);
    void PrintCellCounts() const;
    void SortIntoCells();
    void Free();

    int32_t CellIndex(float x, float y, float z) const;
};
} // namespace KE_SAMPLE_ATTR
