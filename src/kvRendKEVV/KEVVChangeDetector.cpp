/*
 * Resets and logs the statistics of a test for negligible changes, and answers that test without
 * ever finding a change negligible. ResetStats starts new counts and decides whether Print logs
 * anything; the two totals behind the efficiency figure are not reset there and carry on.
 */
#include "kvRendKEVV/KEVVChangeDetector.h"

#include "Core/System/Log.h"

#include <algorithm>

namespace KERendVolume
{

void RAtomChangeDetector::Stats::Print() const
{
    if (!printStats)
        return;
    // The floor of 1 avoids a division by zero: 30 negligible of 120 gives 25.0, none of none
    // gives 0.0.
    const double efficiency =
        static_cast<double>(negligibleRaTotal) / static_cast<double>(std::max<uint64_t>(encounteredRaTotal, 1)) * 100.0;
    KE_LOG_INFO("Stats 1: totalEfficiency {:.1f}%, negligibleRaCnt {}, min/maxNegligibleLodIdx ({},{}), "
                "avgTestedVoxelCntPerNegligibleRa {:.1f}",
                efficiency, negligibleRaCnt, minNegligibleLodIdx, maxNegligibleLodIdx,
                static_cast<double>(negligibleTestedVoxelCnt) / std::max(negligibleRaCnt, 1));
    KE_LOG_INFO("Stats 2: fullyTestedRaCnt {}, avgTestedVoxelCntPerRa {:.1f}, encounteredRaCnt {}, "
                "min/maxEncounteredLodIdx ({},{})",
                fullyTestedRaCnt, static_cast<double>(testedVoxelCnt) / std::max(fullyTestedRaCnt, 1),
                encounteredRaCnt, minEncounteredLodIdx, maxEncounteredLodIdx);
}

void RAtomChangeDetector::ResetStats(int32_t groupingMode, bool printStats)
{
    // Minimum starts high and maximum at -1 so that a running comparison takes the first index for
    // both; a logged (1000,-1) means none was recorded.
    m_stats.minEncounteredLodIdx = m_stats.minNegligibleLodIdx = 1000;
    m_stats.maxEncounteredLodIdx = m_stats.maxNegligibleLodIdx = -1;
    m_stats.encounteredRaCnt = m_stats.fullyTestedRaCnt = m_stats.testedVoxelCnt = 0;
    m_stats.negligibleRaCnt = m_stats.negligibleTestedVoxelCnt = 0;
    m_stats.groupingMode = groupingMode;
    m_stats.printStats = printStats ? 1 : 0;
}

int32_t RAtomChangeDetector::GetVoxelFromRAtom(const _RendKEVVGraphNode&, const AABB3i&, bool& negligible)
{
    negligible = false;
    if (!enabled)
        return 0;
    // No voxel source is bound: the change cannot be judged.
    return -1;
}

} // namespace KERendVolume
