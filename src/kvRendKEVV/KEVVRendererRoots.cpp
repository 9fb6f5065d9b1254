// The entities' root grids: choosing the root node size, preparing the 512
// root slots and keeping them centred on a reference point.

#include "kvRendKEVV/KEVVRenderer.h"
#include "kvRendKEVV/KEVVReportPacing.h"

#include "Core/System/Log.h"
#include "kv_t/PrintStream.h"
#include "kv_t/TruncToInt.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <string>
#include <vector>

namespace KERendVolume
{

namespace
{
// Eight cells of 2^28 around the origin still fit 32-bit DC.
constexpr int32_t kMaxRootNodeSdp = 28;
// Shortest gap between two inconsistency reports from UpdateEntityRootPosByPoint.
constexpr int64_t kInconsistencyIntervalMs = 1000;

// The largest extent of the box with its corners rounded outward to
// multiples of the power of two step.
int64_t AlignedExtent(const AABB3i& box, int64_t step)
{
    // Widened to 64 bits, because the difference of two 32-bit corners can exceed the int32 range.
    const int64_t mins[3] = {box.minX, box.minY, box.minZ};
    const int64_t maxs[3] = {box.maxX, box.maxY, box.maxZ};
    int64_t extent = 0;
    for (int a = 0; a < 3; ++a)
    {
        // Masking with -step rounds down for negative values too. With a step of 8, a side from -3
        // to 10 becomes -8 to 16, an extent of 24. A step of 0 leaves the corners as they are.
        const int64_t lo = step > 0 ? mins[a] & -step : mins[a];
        const int64_t hi = step > 0 ? (maxs[a] + step - 1) & -step : maxs[a];
        extent = std::max(extent, hi - lo);
    }
    return extent;
}

// Gives 5 for 40, and -1 for zero or less, which lets the caller's std::max fall back on its other
// operand.
int32_t Log2Floor(int64_t v)
{
    return v > 0 ? std::bit_width(static_cast<uint64_t>(v)) - 1 : -1;
}
} // namespace

// Works from the given stream info, or from the source's own when none is passed. An unknown
// source is fatal only without info; otherwise it merely shows as coder -1 in the log.
int32_t _KEVVRenderer::CalculateOptimalVVEntityRootNodeSdp(int32_t sourceId,
                                                            const _PrecompiledRAtomManag::StreamRootInfo* info)
{
    const _Source* source = GetSource(sourceId);
    if (!info)
    {
        if (!source)
            return -1;
        info = &source->streamInfo;
    }
    const int32_t coder = source ? source->inStreamIdx : -1;
    KE_LOG_INFO("CalculateOptimalVVEntityRootNodeSdp: Calculating optimal entity root node size for stream entity "
                "(source #{}, coder #{}) ...",
                sourceId, coder);
    kvOut.WriteStr("CalculateOptimalVVEntityRootNodeSdp: Calculating optimal entity root node size for stream entity "
                   "(source #")
        .WriteInt(sourceId)
        .WriteStr(", coder #")
        .WriteInt(coder)
        .WriteStr(") ...\n");
    // A stream without states keeps its levels at the int32 limits.
    const auto toSdp = [](int32_t level) { return SaturateToInt(int64_t{level} + 13); };
    // Smallest level first, as CalculateOptimalRootNodeSdpFromAABB expects. The sum is made in 64
    // bits and saturated, so a level at INT32_MAX does not wrap to a negative SDP.
    const int32_t range[2] = {toSdp(info->minLevel), toSdp(info->maxLevel)};
    return CalculateOptimalRootNodeSdpFromAABB(info->boxDC, range, true);
}

// The result depends only on the LOD and its voxel SDP; the box and elmEntrySdp just feed the
// verbose text. With rootBtElmLod 6 the entry at index 2 is used, and if that is 9 the element has
// SDP 13 and the root 14. An index outside the list gives -1.
int32_t _KEVVRenderer::CalculateOptimalAtlasEntityRootNodeSdp(int32_t elmEntrySdp, int32_t rootBtElmLod,
                                                              const std::vector<int32_t>& lodVoxelSdps,
                                                              const AABB3i& tightGeometryAABBDc, bool verbose)
{
    const int32_t wholeRootBTElmLodI = rootBtElmLod - 4;
    if (wholeRootBTElmLodI < 0 || size_t(wholeRootBTElmLodI) >= lodVoxelSdps.size())
        return -1;
    const int32_t wholeRootBTElmVxSdp = lodVoxelSdps[size_t(wholeRootBTElmLodI)];
    const int32_t wholeRootBTElmSdp = wholeRootBTElmVxSdp + 4;
    const int32_t safeRootSupernodeSdp = wholeRootBTElmVxSdp + 5;
    if (verbose)
    {
        const AABB3i& b = tightGeometryAABBDc;
        // An empty box has its corners swapped, and a size worked out from it would mean nothing.
        const std::string size =
            b.minX > b.maxX ? std::string("invalid")
                            : fmt::format("({:.2f},{:.2f},{:.2f})", double(int64_t{b.maxX} - b.minX) / 8192.0,
                                          double(int64_t{b.maxY} - b.minY) / 8192.0,
                                          double(int64_t{b.maxZ} - b.minZ) / 8192.0);
        const std::string text = fmt::format(
            "tightGeometryAABBDc size[m]={} elm_entry_sdp={} wholeRootBTElmLodI={} wholeRootBTElmVxSdp={} "
            "wholeRootBTElmSdp={} safeEntryDataNodeSdp={} safeRootSupernodeSdp={}",
            size, elmEntrySdp, wholeRootBTElmLodI, wholeRootBTElmVxSdp, wholeRootBTElmSdp, wholeRootBTElmSdp,
            safeRootSupernodeSdp);
        KE_LOG_DEBUG("CalculateOptimalAtlasEntityRootNodeSdp: {}", text);
        kvOut.WriteStr("CalculateOptimalAtlasEntityRootNodeSdp: ").WriteStr(text.c_str()).WriteStr("\n");
    }
    return safeRootSupernodeSdp;
}

// Looks for a small root size whose grid of eight cells per axis still covers the box, while a
// root stays one level above the largest data node. An invalid box gives -1, the same value that
// makes _PrepareRoot take rootHintMax.
int32_t _KEVVRenderer::CalculateOptimalRootNodeSdpFromAABB(const AABB3i& box, const int32_t rastSdpRange[2],
                                                            bool verbose)
{
    if (box.minX > box.maxX)
    {
        if (verbose)
        {
            kvOut.SetMsgType(kvMsgYellow)
                .WriteStr("Warning: CalculateOptimalVVEntityRootNodeSdp: Cannot calculate optimal entity root node "
                          "size because AABB is not valid\n")
                .SetMsgType(kvMsgGrey);
            KE_LOG_DEBUG("Warning: CalculateOptimalVVEntityRootNodeSdp: Cannot calculate optimal entity root node size "
                         "because AABB is not known");
        }
        return -1;
    }
    // The low end of the range only appears in the report; the high end sets the floor for the
    // root size.
    const int64_t lo = rastSdpRange[0];
    const int64_t hi = rastSdpRange[1];
    const int64_t geomSize = AlignedExtent(box, 0);
    // The first guess is an eighth of the extent, rounded up to a power of two. An extent below 8
    // gives 0, which AlignedExtent takes as no rounding.
    const int64_t m = geomSize / 8 > 0 ? static_cast<int64_t>(std::bit_ceil(static_cast<uint64_t>(geomSize / 8))) : 0;
    // The extent is measured again on that grid, since rounding outward can add a cell. A box from
    // 0 to 1000 gives m = 128 and d = 1024; d / 8 * 2 is 256, so the safe SDP is 8 if the range
    // allows it.
    const int64_t d = AlignedExtent(box, m);
    // In 64 bits: any range of 32-bit values still compares and prints.
    const int64_t safe = std::max<int64_t>(Log2Floor(d / 8 * 2), hi + 1);
    int64_t better = safe;
    // One size smaller is tried if it stays above the data range. The box from 0 to 1000 fills
    // exactly 8 cells of 128, so 7 is taken. Shifted to 100 to 1100 it touches 9 cells and stays
    // at 8. The bound of 62 keeps the shift within int64.
    if (safe > hi + 1 && safe - 1 < 62)
    {
        const int64_t v = int64_t{1} << (safe - 1);
        if (AlignedExtent(box, v) / v <= 8)
            better = safe - 1;
    }
    // The hint is applied last and so wins over both the box and the data range. Taking the
    // minimum before the cast keeps the value within int32.
    const auto optimal = static_cast<int32_t>(std::min<int64_t>(better, m_params.rootHintMax));
    if (verbose)
    {
        kvOut.SetMsgType(kvMsgGreen)
            .WriteStr("CalculateOptimalVVEntityRootNodeSdp: Optimal entity root node calculated based on AABB as "
                      "follows:\n")
            .WriteStr("    in: geomSize=")
            .WriteInt64(geomSize)
            .WriteStr(" RAST-mSDP-range=")
            .WriteInt64(lo - 13)
            .WriteStr("..")
            .WriteInt64(hi - 13)
            .WriteStr(" root-mSDP-hints=")
            .WriteInt(m_params.rootHintMin - 13)
            .WriteStr("..")
            .WriteInt(m_params.rootHintMax - 13)
            .WriteStr("\n")
            .WriteStr("   out: safe->better->optimal mSDP: ")
            .WriteInt64(safe - 13)
            .WriteStr(" -> ")
            .WriteInt64(better - 13)
            .WriteStr(" -> ")
            .WriteInt(optimal - 13)
            .WriteStr("\n")
            .SetMsgType(kvMsgGrey);
        KE_LOG_INFO("CalculateOptimalVVEntityRootNodeSdp: Optimal entity root node calculated based on AABB as "
                    "follows:\n    in: geomSize={} RAST-mSDP-range={}..{} root-mSDP-hints={}..{}\n   out: "
                    "safe->better->optimal mSDP: {} -> {} -> {}",
                    geomSize, lo - 13, hi - 13, m_params.rootHintMin - 13, m_params.rootHintMax - 13, safe - 13,
                    better - 13, optimal - 13);
    }
    return optimal;
}

// Makes an unplaced root: the caller still has to set pos and the slot's box. The parent stays
// null, which is how _CleanupNode and _UpdateNodeCameraRecord tell a root. On failure the slot is
// not changed.
_RendKEVVGraphNode* _KEVVRenderer::_CreateRootNode(_Entity& entity, RootSlot& slot)
{
    _RendKEVVGraphNode* node = _AllocNode();
    if (!node)
        return nullptr;
    node->entityIdx = entity.entityId;
    node->SetDepth(0);
    node->SetSdp(entity.rootNodeSdp);
    node->SetStatus(NODE_STATUS_SUPERNODE);
    entity.entityFlags = (entity.entityFlags & ~kEntityNodeCountMask) | ((entity.entityFlags + 1) & kEntityNodeCountMask);
    slot.node = node;
    return node;
}

// Rebuilds the entity's whole root grid around the point. The old roots are released before the
// size is checked, so an invalid hint leaves the entity without a grid.
void _KEVVRenderer::_PrepareRoot(int32_t entityId, const int32_t point[3], int32_t rootNodeSdpHint)
{
    _Entity* entity = GetLiveEntity(entityId);
    if (!entity)
        return;
    _ReleaseEntityRoots(*entity);
    const int32_t sdp = rootNodeSdpHint == -1 ? m_params.rootHintMax : rootNodeSdpHint;
    if (rootNodeSdpHint == -1)
        KE_LOG_DEBUG("_PrepareRoot: Preparing root of entity #{} with default root node SDP=", entityId);
    else
        KE_LOG_DEBUG("_PrepareRoot: Preparing root of entity #{} based on root node SDP hint={}", entityId,
                     rootNodeSdpHint);
    // Zero is refused as well, because UpdateEntityRootPosByPoint reads a root SDP of 0 as no
    // grid.
    if (sdp < 1 || sdp > kMaxRootNodeSdp)
    {
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("Error: _KEVVRenderer::_PrepareRoot: Invalid root node SDP ")
            .WriteInt(sdp)
            .WriteStr(" for entity #")
            .WriteInt(entityId)
            .WriteStr("!\n")
            .SetMsgType(kvMsgGrey);
        return;
    }
    entity->rootNodeSdp = static_cast<uint8_t>(sdp);
    entity->rootAABB.InitEmpty(true);
    // These corners stand for not placed. They differ from the cells of a grid near the origin, so
    // the walk at the end replaces the provisional nodes with placed ones.
    const AABB3i unset{INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN};
    for (RootSlot& slot : entity->rootSlots)
    {
        _RendKEVVGraphNode* node = _CreateRootNode(*entity, slot);
        if (!node)
        {
            // All slots or none: a grid that cannot be filled at the start is given back as a
            // whole.
            _ReleaseEntityRoots(*entity);
            return;
        }
        node->pos[0] = node->pos[1] = node->pos[2] = INT_MIN;
        slot.box = unset;
    }
    ++m_stats.rootPrepareCnt;
    // The fast path is refused here, so the walk really runs and the moves it makes are not
    // reported as an inconsistency.
    UpdateEntityRootPosByPoint(entityId, point, false);
}

// Keeps a window of 8 by 8 by 8 root cells centred on the point. A slot is found from the cell's
// coordinates, not from its place in the window, so cells that remain inside keep their nodes and
// subtrees.
void _KEVVRenderer::UpdateEntityRootPosByPoint(int32_t entityId, const int32_t point[3], bool fastPathAllowed)
{
    _Entity* entity = GetLiveEntity(entityId);
    if (!entity || entity->rootNodeSdp == 0)
        return;
    // The shortcut does not look at the point: once every slot has been placed, a fast call
    // changes only the counters.
    if (m_params.fastEntityRootScan && fastPathAllowed && entity->rootPositioned)
    {
        ++m_stats.rootPosCallCnt;
        ++m_stats.rootPosSkippedCnt;
        ++m_stats.rootPosUpdateCallCnt;
        ++m_stats.rootPosUpdateSkipCnt;
        return;
    }
    ++m_stats.rootPosCallCnt;
    ++m_stats.rootPosUpdateCallCnt;
    const int32_t s = entity->rootNodeSdp;
    const int64_t edge = int64_t{1} << s;
    // First cell of the window: the point is rounded to the nearest cell corner, then four cells
    // are taken off. With s = 10 and a coordinate of 1500, the corner is 1 and the base -3, so the
    // window runs from -3072 to 5120.
    int64_t base[3];
    for (int a = 0; a < 3; ++a)
        base[a] = ((int64_t{point[a]} + edge / 2) >> s) - 4;
    AABB3i box;
    box.InitEmpty(true);
    bool changed = false, complete = true;
    for (int32_t i = 0; i < kRootSlots; ++i)
    {
        // The low three bits of i step through x, the next three through y and the rest through z.
        const int64_t cell[3] = {base[0] + (i & 7), base[1] + (i >> 3 & 7), base[2] + (i >> 6)};
        int32_t lo[3], hi[3];
        for (int a = 0; a < 3; ++a)
        {
            // Near the ends of the int32 range the corners saturate instead of wrapping. With s =
            // 28, cell 8 would start at 2^31 and is held at INT_MAX.
            lo[a] = static_cast<int32_t>(std::clamp<int64_t>(cell[a] << s, INT_MIN, INT_MAX));
            hi[a] = static_cast<int32_t>(std::clamp<int64_t>((cell[a] << s) + edge, INT_MIN, INT_MAX));
        }
        // Done before the skip below, so the box covers the whole window, including cells that
        // keep their node or fail to get one.
        box.Extend({lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]});
        RootSlot& slot = entity->rootSlots[RootSlotIndex(int32_t(cell[0]), int32_t(cell[1]), int32_t(cell[2]))];
        // Comparing the lower corner is enough, since all cells of one grid share the same edge.
        if (slot.box.minX == lo[0] && slot.box.minY == lo[1] && slot.box.minZ == lo[2])
            continue;
        // The old root goes with its subtree, at once, and the slot is cleared before a new node
        // is put in. Freeing first also makes room under the node limit.
        if (slot.node)
            _CleanupNode(slot.node, true, true, &slot);
        changed = true;
        _RendKEVVGraphNode* node = _CreateRootNode(*entity, slot);
        if (!node)
        {
            // Out of nodes: the slot stays unset, so that the next walk (the
            // fast one too) tries again instead of keeping an empty cell.
            slot.box = {INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN};
            complete = false;
            continue;
        }
        node->pos[0] = lo[0];
        node->pos[1] = lo[1];
        node->pos[2] = lo[2];
        slot.box = {lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]};
    }
    // This is a reference, so the comparison has to come before rootAABB is overwritten.
    const AABB3i& old = entity->rootAABB;
    const bool boxChanged = old.minX != box.minX || old.minY != box.minY || old.minZ != box.minZ ||
                            old.maxX != box.maxX || old.maxY != box.maxY || old.maxZ != box.maxZ;
    entity->rootAABB = box;
    // One failed slot keeps the flag at 0, which shuts the fast path until a later walk fills the
    // grid.
    entity->rootPositioned = complete ? 1 : 0;
    if (changed)
        ++m_stats.rootPosUpdatedCnt;
    // A forced walk is expected to move cells and stays quiet. Only a call that allowed the fast
    // path, yet walked and found a change, goes on to report.
    if (!fastPathAllowed || !(changed || boxChanged))
        return;
    const int64_t now = m_clock.NowMs();
    if (!ReportDue(now, m_lastInconsistencyMs, kInconsistencyIntervalMs))
        return;
    kvOut.SetMsgType(kvMsgRed)
        .WriteStr("UpdateEntityRootPosByPoint: inconsistency found in entity #")
        .WriteInt(entityId)
        .WriteStr(" (root aabb ")
        .WriteStr(boxChanged ? "" : "NOT")
        .WriteStr(" changed)\n")
        .SetMsgType(kvMsgGrey);
}

} // namespace KERendVolume
