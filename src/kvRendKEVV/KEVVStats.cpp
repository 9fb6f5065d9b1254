/*
 * Turns the renderer's counters and node tree summaries into readable text on kvOut. The counter
 * report is first built as one string, so kvOut and the debug log get the same groups, while the
 * node summary is written piece by piece and goes to kvOut only. Both read the numbers and change
 * none of them.
 */
#include "kvRendKEVV/KEVVStats.h"

#include "Core/System/Log.h"
#include "kvRendKEVV/KEVVGraphNode.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"

#include <string>

namespace KERendVolume
{

namespace
{
std::string GroupedUnsignedString(uint64_t value)
{
    return kvUInt64ToStrGrouped(value, 0, ' ', ',');
}
} // namespace

void _Stats::Print(bool multiline) const
{
    // Follows each group but the last: a line break puts every group on its own line, a comma
    // keeps the report on one.
    const char* s = multiline ? "\n" : ", ";
    std::string text;
    text += "Roots prepare/pos_call:updated:skipped/kill=" + GroupedUnsignedString(rootPrepareCnt) + " / " + GroupedUnsignedString(rootPosCallCnt) +
            ":" + GroupedUnsignedString(rootPosUpdatedCnt) + ":" + GroupedUnsignedString(rootPosSkippedCnt) + " / " + GroupedUnsignedString(rootKillCnt) + s;
    text += "Nodes scan/withData=" + GroupedUnsignedString(nodeScanCnt) + " / " + GroupedUnsignedString(nodeScanWithDataCnt) + s;
    text += "Nodes alloc/alloc_fail=" + GroupedUnsignedString(nodeAllocCnt) + " / " + GroupedUnsignedString(nodeAllocFailCnt) + s;
    text += "      RenderStart:Pass:End/RenderGraph/RenderNode calls=" + GroupedUnsignedString(renderStartCnt) + ":" +
            GroupedUnsignedString(renderPassCnt) + ":" + GroupedUnsignedString(renderEndCnt) + " / " + GroupedUnsignedString(renderGraphCnt) + " / " +
            GroupedUnsignedString(renderNodeCnt) + s;
    text += "      DrawNode calls=" + GroupedUnsignedString(drawNodeCnt) + s;
    text += "VResource segm_alloc/realloc/alloc_fail/search=" + GroupedUnsignedString(vresSegmAllocCnt) + " / " +
            GroupedUnsignedString(vresReallocCnt) + " / " + GroupedUnsignedString(vresAllocFailCnt) + " / " + GroupedUnsignedString(vresSearchCnt);
    kvOut.WriteStr(text.c_str());
    // The last group carries no separator, so the closing line break is written here; the logged
    // text ends without one.
    if (multiline)
        kvOut.WriteStr("\n");
    KE_LOG_DEBUG(text);
}

void PrintNodeStatsTotals(const NodeStats& totals, const char* indent)
{
    const std::string p = std::string(indent) + "  ";
    const auto line = [&p](const char* label, uint32_t value) {
        kvOut.WriteStr(p.c_str()).WriteStr(label).WriteStr(kvUIntToStrGrouped(value, 0, ' ', ',')).WriteStr("\n");
    };
    const auto range = [&p](const char* label, int8_t lo, int8_t hi) {
        // Both bounds print as unsigned bytes, so a summary still at its starting 127 and -128
        // reads 127..128.
        kvOut.WriteStr(p.c_str())
            .WriteStr(label)
            .WriteUInt(uint8_t(lo))
            .WriteStr("..")
            .WriteUInt(uint8_t(hi))
            .WriteStr("\n");
    };
    kvOut.WriteStr(indent).WriteStr("Node stats - totals:\n");
    line("nodeC:          ", totals.nodeC);
    range("depthRange:     ", totals.minDepth, totals.maxDepth);
    range("sdpRange:       ", totals.minSdp, totals.maxSdp);
    line("emptyFlagC:     ", totals.emptyFlagC);
    line("nosurfFlagC:    ", totals.nosurfFlagC);
    line("nullChildObjC:  ", totals.nullChildObjC);
    line("validChildObjC: ", totals.validChildObjC);
    line("validChildEmptyFlagC: ", totals.validChildEmptyFlagC);
    // The bound is inclusive, so NODE_STATUS_DATA must stay below 9, the size of statusC.
    for (uint32_t s = 0; s <= NODE_STATUS_DATA; ++s)
    {
        const std::string label = std::string(GetNodeStatusName(s, false)) + " nodes: ";
        line(label.c_str(), totals.statusC[s]);
    }
    // The type must be set before the line it colours, and goes to grey afterwards so that later
    // output is not red; the caller's own type is not restored.
    kvOut.SetMsgType(totals.unknownStatusC != 0 ? kvMsgRed : kvMsgGrey);
    line("unknown status nodes: ", totals.unknownStatusC);
    kvOut.SetMsgType(kvMsgGrey);
}

} // namespace KERendVolume
