#pragma once

// The renderer's statistics: _Stats, plain 64-bit counters zeroed by every
// renderer reset and counting from there, and NodeStats, the summary of
// one or more entities' node trees. Both print on kvOut with numbers
// grouped in thousands by ','; _Stats::Print also logs its text at debug
// level. Main thread only.
//
// _Stats::Print(multiline) writes six groups, separated by "\n" (then one
// "\n" after the last) or by ", " (nothing after the last):
//   "Roots prepare/pos_call:updated:skipped/kill=" a " / " b ":" c ":" d " / " e
//   "Nodes scan/withData=" a " / " b
//   "Nodes alloc/alloc_fail=" a " / " b
//   "      RenderStart:Pass:End/RenderGraph/RenderNode calls=" a ":" b ":" c " / " d " / " e
//   "      DrawNode calls=" a
//   "VResource segm_alloc/realloc/alloc_fail/search=" a " / " b " / " c " / " d

#include <cstdint>

namespace KERendVolume
{

struct _Stats
{
    uint64_t nodeScanCnt;
    uint64_t nodeScanWithDataCnt;
    uint64_t nodeAllocCnt;
    uint64_t nodeAllocFailCnt;
    uint64_t rootPrepareCnt;
    uint64_t rootKillCnt;
    uint64_t rootPosCallCnt;
    uint64_t rootPosUpdatedCnt;
    uint64_t rootPosSkippedCnt;
    uint64_t vresSearchCnt;
    uint64_t vresSegmAllocCnt;
    uint64_t vresReallocCnt;
    uint64_t vresAllocFailCnt;
    uint64_t renderStartCnt;
    uint64_t renderPassCnt;
    uint64_t renderEndCnt;
    uint64_t renderGraphCnt;
    uint64_t renderNodeCnt;
    uint64_t drawNodeCnt;
    uint64_t dbRaStreamCnt, dbRaGChunkSum, dbRaGelmSum, dbRaTSegmSum;
    uint64_t vvRaStreamCnt, vvRaGChunkSum, vvRaGelmSum, vvRaTSegmSum;
    uint64_t streamNodeKeptCnt, streamNodeDeprioCnt;
    uint64_t rootPosUpdateCallCnt, rootPosUpdateSkipCnt;

    void Print(bool multiline) const;
};

struct NodeStats
{
    int8_t minDepth = 127, maxDepth = -128;
    int8_t minSdp = 127, maxSdp = -128;
    uint32_t nodeC = 0;
    uint32_t emptyFlagC = 0;
    uint32_t nosurfFlagC = 0;
    uint32_t statusC[9] = {};
    uint32_t unknownStatusC = 0;
    uint32_t nullChildObjC = 0;
    uint32_t validChildObjC = 0;
    uint32_t validChildEmptyFlagC = 0;
};

// indent + "Node stats - totals:\n", then one line per field, each after
// indent + two spaces; the unknown-status line in type 12 when it counts any.
void PrintNodeStatsTotals(const NodeStats& totals, const char* indent);

} // namespace KERendVolume
