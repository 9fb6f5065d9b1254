#pragma once

// RAtomChangeDetector: the hook through which the region invalidation may
// keep a render node's data when the change inside the region is negligible
// for that node's RAtom at its level of detail. No voxel source is ever bound
// to it in this program, so GetVoxelFromRAtom answers -1 (cannot judge: the
// caller invalidates the node) while enabled, 0 when disabled, and no
// statistic moves. The renderer owns one, made by Init and deleted by
// RemoveAll. Main thread only.
//
// Stats::Print logs, at info level and only with printStats set:
//   "Stats 1: totalEfficiency {:.1f}%, negligibleRaCnt {}, min/maxNegligibleLodIdx ({},{}),
//    avgTestedVoxelCntPerNegligibleRa {:.1f}"
//   "Stats 2: fullyTestedRaCnt {}, avgTestedVoxelCntPerRa {:.1f}, encounteredRaCnt {},
//    min/maxEncounteredLodIdx ({},{})"
// (each one line), the efficiency from the totals since creation.

#include "kv_t/Geometry.h"

#include <cstdint>

namespace KERendVolume
{

struct _RendKEVVGraphNode;

class RAtomChangeDetector
{
public:
    struct Stats
    {
        uint8_t printStats = 0;
        int32_t groupingMode = 0;
        int32_t encounteredRaCnt = 0;
        uint64_t encounteredRaTotal = 0;
        int32_t minEncounteredLodIdx = 1000, maxEncounteredLodIdx = -1;
        int32_t fullyTestedRaCnt = 0;
        int32_t testedVoxelCnt = 0;
        int32_t negligibleRaCnt = 0;
        uint64_t negligibleRaTotal = 0;
        int32_t minNegligibleLodIdx = 1000, maxNegligibleLodIdx = -1;
        int32_t negligibleTestedVoxelCnt = 0;

        void Print() const;
    };

    uint8_t enabled = 1;

    // Counters since the last reset to 0 and the LOD ranges emptied; the
    // totals since creation stay.
    void ResetStats(int32_t groupingMode, bool printStats);
    int32_t GetVoxelFromRAtom(const _RendKEVVGraphNode& node, const AABB3i& regionBounds, bool& negligible);
    const Stats& GetStats() const { return m_stats; }

private:
    Stats m_stats;
};

} // namespace KERendVolume
