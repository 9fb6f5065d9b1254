// Region invalidation on a server: the data nodes whose cubes touch an
// edited box or capsule return to INVALIDATED, so that the load phase loads
// them again and every client drops its copy.

#include "kvRendKEVV/KEVVGeometry.h"
#include "kvRendKEVV/KEVVRendContext.h"
#include "kvRendKEVV/KEVVRenderer.h"

#include "kvPhys/CDRec.h"
#include "kv_t/PrintStream.h"
#include "kv_t/TruncToInt.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace KERendVolume
{

namespace
{
// Looks at x alone, so a box meant as empty must have minX > maxX. A box with minX == maxX is not
// empty.
bool IsEmpty(const AABB3i& box)
{
    return box.minX > box.maxX;
}

// g is 64-bit, so the sums cannot wrap before they are saturated to the int range.
AABB3i Grown(const AABB3i& box, int64_t g)
{
    return {SaturateToInt(box.minX - g), SaturateToInt(box.minY - g), SaturateToInt(box.minZ - g),
            SaturateToInt(box.maxX + g), SaturateToInt(box.maxY + g), SaturateToInt(box.maxZ + g)};
}

// Strict on both sides: a region that only shares a face does not touch.
bool BoxTouches(const AABB3i& region, const AABB3i& cube)
{
    // A region 0..8 misses a cube 8..16, as 8 < 8 fails, but a flat region 4..4 still touches a
    // cube 0..8.
    return region.minX < cube.maxX && cube.minX < region.maxX && region.minY < cube.maxY && cube.minY < region.maxY &&
           region.minZ < cube.maxZ && cube.minZ < region.maxZ;
}

// Bits 0, 1 and 2 of i pick the upper half in x, y and z. For a box of -8..8 on each axis, i = 5
// gives x 0..8, y -8..0, z 0..8. The 64-bit sum keeps the midpoint right for coordinates near the
// int limits.
AABB3i OctantCube(const AABB3i& box, uint32_t i)
{
    const int32_t mx = int32_t((int64_t{box.minX} + box.maxX) >> 1);
    const int32_t my = int32_t((int64_t{box.minY} + box.maxY) >> 1);
    const int32_t mz = int32_t((int64_t{box.minZ} + box.maxZ) >> 1);
    return {i & 1 ? mx : box.minX, i & 2 ? my : box.minY, i & 4 ? mz : box.minZ,
            i & 1 ? box.maxX : mx, i & 2 ? box.maxY : my, i & 4 ? box.maxZ : mz};
}

// A margin of dilation << shift, the shift taken modulo 32 as the engine's
// shifts do; dilations below 0 count as 0.
int64_t Margin(int32_t dilation, int32_t shift)
{
    // Dilation 3 with shift 4 gives 48. Even INT32_MAX << 31 fits in 64 bits, so the cap sees the
    // true product.
    return std::min<int64_t>(int64_t{std::max(dilation, 0)} << (uint32_t(shift) & 31), INT32_MAX);
}

bool IsIdentity(const KvTransform& t)
{
    return t.kind == kvTransformIdentity;
}

// One matching mask is enough. A negative index means the source has none of that kind, and
// indices wrap at 64: collection 70 is tested with bit 6.
bool Selected(const _KEVVRenderer::_Source* source, const _KEVVRenderer::SourceMask& mask)
{
    if (!source)
        return false;
    if (source->dbCollectionIdx >= 0 && (mask.dbCollections >> (uint32_t(source->dbCollectionIdx) & 63) & 1))
        return true;
    return source->inStreamIdx >= 0 && (mask.streams >> (uint32_t(source->inStreamIdx) & 63) & 1);
}

// The capsule against a cube's bounding sphere, counted and with its closest
// axis point kept as the collision detection's own capsule-sphere tests do.
bool CapsuleTouches(const KvCapsule& capsule, const AABB3i& cube)
{
    CountCDStat(kCDStatCapsPoint);
    return capsule.TouchesAABB3iSphere(cube, &CDScratch.axisPoint);
}

} // namespace

// Lets at most the first call per frame and print state report. With hierStatsSkipEndFrame = 10,
// frames 2 to 10 stay silent apart from a single notice, while frames 0, 1 and 11 onwards print.
bool _KEVVRenderer::InvalidationPrints(InvalidatePrintState& state)
{
    const int64_t frame = m_frameInfo.lastFrameIndex;
    if (frame == state.lastFrame && state.callsInFrame >= 1)
        return false;
    state.callsInFrame = frame == state.lastFrame ? state.callsInFrame + 1 : 1;
    state.lastFrame = frame;
    if (frame < 2 || frame > m_debug.hierStatsSkipEndFrame)
        return true;
    if (state.skipNoticePending)
    {
        state.skipNoticePending = false;
        kvOut.WriteStr("Skipping debug Entity node hierarchy stats for frames ")
            .WriteStr("(")
            .WriteInt(2)
            .WriteStr(",")
            .WriteInt64(m_debug.hierStatsSkipEndFrame)
            .WriteStr(")")
            .WriteStr("\n");
    }
    return false;
}

// Shared frame of the box and capsule calls: it picks the live entities whose source is selected
// and hands each to walk. The change detector's statistics are reset before the loop and printed
// after it, so they cover one call.
template <class EntityWalk>
void _KEVVRenderer::InvalidateEntities(InvalidatePrintState& state, const SourceMask& sources, const EntityWalk& walk)
{
    if (!m_streaming.isServerRenderer)
        return;
    // Asked once, ahead of the loop, so a call that selects no entity still uses up this frame's
    // report.
    const bool prints = InvalidationPrints(state);
    const int32_t groupingMode = m_params.raGroupingMode < 0 ? 0 : m_params.raGroupingMode;
    if (m_changeDetector)
        m_changeDetector->ResetStats(groupingMode, false);
    for (int32_t e = 0; e < m_entities.table.GetHighWaterMark(); ++e)
    {
        _Entity* entity = GetLiveEntity(e);
        if (!entity || !Selected(GetSource(entity->sourceId), sources) || IsEmpty(entity->rootAABB))
            continue;
        walk(*entity);
        if (!prints)
            continue;
        NodeStats totals;
        CollectNodeStats(e, totals);
        kvOut.WriteStr("Frm ")
            .WriteInt64(m_frameInfo.lastFrameIndex)
            .WriteStr(" Entity #")
            .WriteInt(e)
            .WriteStr(" node hierarchy stats after invalidate:\n");
        PrintNodeStatsTotals(totals, "  ");
    }
    if (m_changeDetector)
        m_changeDetector->GetStats().Print();
}

// Goes depth first through the octants the region reaches, then handles the node itself. The
// node's own cube is not tested here: the caller must have done that, and cube must be the node's
// cube, since the children's cubes are halved from it. bounds is the region's box in entity space
// and serves the change detector alone.
template <class Touches>
void _KEVVRenderer::_InvalidateNode(const Touches& touches, const AABB3i& bounds, int32_t dilation,
                                    _RendKEVVGraphNode* node, const AABB3i& cube, int32_t flags)
{
    const int32_t sdp = int32_t(node->GetSdp());
    const int32_t* bias = m_context ? m_context->GetInvalidationSdpBias() : nullptr;
    // Without a context both biases are 1, so the shift is sdp - 7 and one unit of dilation is
    // 1/64 of the child's edge. For sdp 12 and dilation 2 the margin is 2 << 5 = 64 around
    // children of edge 2048.
    const int64_t margin = Margin(dilation, sdp - (bias ? bias[0] : 1) - (bias ? bias[1] : 1) - 5);
    for (uint32_t i = 0; i < 8; ++i)
    {
        const AABB3i child = OctantCube(cube, i);
        if (!touches(Grown(child, margin)))
            continue;
        if (node->child[i])
            _InvalidateNode(touches, bounds, dilation, node->child[i], child, flags);
        else if ((node->GetOctEmpty() >> i & 1) && (flags & kInvalidateReopenEmptyOctants))
        {
            // An octant recorded as empty has no child node to invalidate. Clearing its bit is
            // what stops it from counting as empty, after the clients have forgotten its mark.
            uint64_t everyone = ~uint64_t{0};
            ForgetNodeOnClients(ChildMarkKey(*node, i), everyone);
            node->SetOctEmpty(node->GetOctEmpty() & ~(1u << i));
        }
    }
    // Nodes that are new, freed, already invalidated or supernodes stop here, so a repeated edit
    // does not release the same node twice. Their children have been visited above.
    const uint32_t status = node->GetStatus();
    if (status != NODE_STATUS_EMPTY && status != NODE_STATUS_STANDBY && !IsDataStatus(status))
        return;
    _Entity* entity = GetLiveEntity(node->entityIdx);
    if (entity && entity->GetCollectionIdx() >= 0 && m_changeDetector)
    {
        // An edit the detector finds negligible leaves this node's data in place; the children
        // were judged separately.
        bool negligible = false;
        if (m_changeDetector->GetVoxelFromRAtom(*node, bounds, negligible) >= 0 && negligible)
            return;
    }
    // The reload must look the node's state up afresh in the changed
    // streams, not reuse the cached one.
    _ReleaseStreamResource(node, false);
    _ReleaseOutStreamResource(node);
    SetNodeStatus(node, NODE_STATUS_INVALIDATED, false, false, false);
    // Every client forgets it, also one whose copy is still on its way.
    uint64_t everyone = ~uint64_t{0};
    ForgetNodeOnClients(NodeMarkKey(*node), everyone);
    // Has an effect only through bits the call above cleared in everyone; with all ones left the
    // mask stays as it is.
    node->streamedToClientMask &= everyone;
    if (!(m_debug.debugMask & 4) || !entity)
        return;
    // Reads the corners as arrays, so AABB3i must keep its members in the order min x, y, z, max
    // x, y, z.
    const int32_t* lo = &cube.minX;
    const int32_t* hi = &cube.maxX;
    int32_t shrunk[6];
    for (int a = 0; a < 3; ++a)
    {
        // Takes 2.5 percent of the edge off each side, so boxes of neighbouring nodes do not
        // coincide: an edge of 4096 gives an inset of 102.
        const auto inset = int32_t(float(int64_t{hi[a]} - lo[a]) * 0.05f / 2.0f);
        shrunk[a] = lo[a] + inset;
        shrunk[3 + a] = hi[a] - inset;
    }
    const KvMatrix4 m = entity->transform.GetMatrix();
    const KvVec3f origin = KvMapPoint(m.m, {float(shrunk[0]), float(shrunk[1]), float(shrunk[2])});
    DebugBoxShape shape{origin, {}};
    // Each edge is the difference of two mapped corners, which cancels the translation and keeps
    // rotation and scale.
    for (int a = 0; a < 3; ++a)
    {
        KvVec3f far{float(shrunk[0]), float(shrunk[1]), float(shrunk[2])};
        far[a] = float(shrunk[3 + a]);
        shape.edges[a] = KvMapPoint(m.m, far) - origin;
    }
    const float red[3] = {1.0f, 0.0f, 0.0f};
    DebugDrawShape(shape, 1.0f, red, 300);
}

void _KEVVRenderer::InvalidateBox(const AABB3i& box, int32_t dilation, const SourceMask& sources, int32_t flags,
                                  int32_t regionIsLocal)
{
    // A region that is not local is tested by mapping each cube's bounding sphere with the
    // entity's matrix. That sphere is larger than the cube, so nodes slightly beside the region
    // can be invalidated too.
    InvalidateEntities(m_invalidateBoxPrint, sources, [&](_Entity& entity) {
        const AABB3i data = _GetEntityDataBox(entity, true, true);
        // An empty data box switches off the filters on data, and the root slots alone decide.
        const bool dataValid = !IsEmpty(data);
        // The same scale as in _InvalidateNode: one unit of dilation is 1/64 of the root cube's
        // edge.
        const int64_t rootMargin = Margin(dilation, int32_t(entity.rootNodeSdp) - 6);
        if (dataValid && regionIsLocal && !BoxTouches(box, Grown(data, rootMargin)))
            return;
        const bool mapped = !IsIdentity(entity.transform) && !regionIsLocal;
        KvBoxWithMatrix oriented{};
        AABB3i bounds = box;
        if (mapped)
        {
            oriented.Set(box, entity.transform.GetMatrix().m);
            bounds = oriented.GetTransformedAABB3i();
        }
        const auto touches = [&](const AABB3i& cube) {
            return mapped ? oriented.SphereOfBoxTouches(cube) : BoxTouches(box, cube);
        };
        // The counterpart of the early test for local regions; it has to wait until oriented is
        // set up, because touches uses it.
        if (dataValid && !regionIsLocal && !touches(Grown(data, rootMargin)))
            return;
        for (RootSlot& slot : entity.rootSlots)
        {
            if (!slot.node || (dataValid && !BoxTouches(slot.box, data)))
                continue;
            // Tests the root cube on behalf of _InvalidateNode, which tests children only.
            if (touches(Grown(slot.box, rootMargin)))
                _InvalidateNode(touches, bounds, dilation, slot.node, slot.box, flags);
        }
    });
}

// Follows the same steps as InvalidateBox, but maps the capsule into entity space once per entity
// instead of mapping every cube outwards. Each test also counts in the collision statistics and
// overwrites the shared axis point.
void _KEVVRenderer::InvalidateCapsule(const KvCapsule& capsule, int32_t dilation, const SourceMask& sources,
                                      int32_t flags, int32_t regionIsLocal)
{
    InvalidateEntities(m_invalidateCapsulePrint, sources, [&](_Entity& entity) {
        const AABB3i data = _GetEntityDataBox(entity, true, true);
        const bool dataValid = !IsEmpty(data);
        const int64_t rootMargin = Margin(dilation, int32_t(entity.rootNodeSdp) - 6);
        if (dataValid && regionIsLocal && !CapsuleTouches(capsule, Grown(data, rootMargin)))
            return;
        const KvCapsule local = !IsIdentity(entity.transform) && !regionIsLocal
                                    ? KvCapsuleTransform(capsule, entity.transform.GetMatrix().m)
                                    : capsule;
        const AABB3i bounds = local.GetAABB3i();
        const auto touches = [&](const AABB3i& cube) { return CapsuleTouches(local, cube); };
        if (dataValid && !regionIsLocal && !touches(Grown(data, rootMargin)))
            return;
        for (RootSlot& slot : entity.rootSlots)
        {
            if (!slot.node || (dataValid && !BoxTouches(slot.box, data)))
                continue;
            if (touches(Grown(slot.box, rootMargin)))
                _InvalidateNode(touches, bounds, dilation, slot.node, slot.box, flags);
        }
    });
}

void _KEVVRenderer::InvalidateAllNodes()
{
    // The box spans -33554432 to 33554432 on each axis in the space outside the entities. All mask
    // bits are set, yet entities without a source, or whose source has neither index, are still
    // passed over.
    constexpr int32_t kHalf = 1 << 25;
    InvalidateBox({-kHalf, -kHalf, -kHalf, kHalf, kHalf, kHalf}, 0, {~uint64_t{0}, ~uint64_t{0}}, 3, 0);
}

} // namespace KERendVolume
