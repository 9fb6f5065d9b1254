// The collect phase: per camera, the nodes to draw of every visible entity,
// found by walking its graph front to back wherever the camera (colour
// passes) or the shadow map's texel size (shadow passes) wants finer nodes,
// and handed to the render passes or, with passes off, to the legacy chains
// of post-render records.

#include "kvRendKEVV/KEVVRenderer.h"

#include "Core/System/Log.h"
#include "kvRendKEVV/KEVVGeometry.h"
#include "kvRendKEVV/KEVVRendContext.h"
#include "kvRendKEVV/KEVVReportPacing.h"
#include "kv_t/ElmPool.h"
#include "kv_t/PrintStream.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace KERendVolume
{
namespace
{
// Reserved ids that RenderStart compares with the camera slots' client records to find this
// renderer's own camera.
constexpr uint64_t kServerGid = ~uint64_t{0} - 1;      // -2
constexpr uint64_t kLocalClientGid = ~uint64_t{0} - 2; // -3

// Half-open range: first 4 and count 3 cover passes 4, 5 and 6. A negative first stands for a
// group that has no passes.
bool InRange(int32_t pass, int32_t first, int32_t count)
{
    return first >= 0 && pass >= first && pass < first + count;
}
} // namespace

// Empties the record before a collect. The null node is what tells Consider that no candidate has
// been accepted yet; the negative radius remains until an entity is walked with a pick request in
// force.
void _KEVVRenderer::_NodePickRec::Reset()
{
    point[0] = point[1] = point[2] = -1;
    centre[0] = centre[1] = centre[2] = radius = -1.0f;
    entityIdx = -1;
    nearest[0] = nearest[1] = nearest[2] = distance = -1.0f;
    sdp = -1000;
    hasTransform = 0;
    std::fill(matrix, matrix + 16, 0.0f);
    matrix[0] = matrix[5] = matrix[10] = matrix[15] = 1.0f;
    box.InitEmpty(true);
    shape = {};
    node = nullptr;
}

// Offers one drawn node as the pick result and keeps it if it is nearer than the best so far.
// Because the record is not reset between entities, the winner is the nearest over the whole
// collect.
void _KEVVRenderer::_NodePickRec::Consider(int32_t entityIndex, const _Entity& entity,
                                           const _RendKEVVGraphNode* candidate, int32_t level, const AABB3i& nodeBox)
{
    const KvVec3f lo{float(nodeBox.minX), float(nodeBox.minY), float(nodeBox.minZ)};
    const KvVec3f hi{float(nodeBox.maxX), float(nodeBox.maxY), float(nodeBox.maxZ)};
    // Boxes that the pick sphere does not touch are rejected before the distance is worked out.
    if (!KvSphereTouchesAABB(lo, hi, {centre[0], centre[1], centre[2]}, radius))
        return;
    const int32_t los[3] = {nodeBox.minX, nodeBox.minY, nodeBox.minZ};
    const int32_t his[3] = {nodeBox.maxX, nodeBox.maxY, nodeBox.maxZ};
    float clamped[3];
    double h = 0.0;
    for (int axis = 0; axis < 3; ++axis)
    {
        // Clamping gives the closest point of the box: for x = 50 and a box of 100..200 it is 100,
        // with a difference of 50. A point inside the box keeps its coordinates and has distance
        // 0.
        clamped[axis] = float(std::clamp(point[axis], los[axis], his[axis]));
        const double d = double(clamped[axis]) - point[axis];
        h += d * d;
    }
    // The node test must come first: after Reset the distance is -1, whose square of 1 would turn
    // away nearly all first candidates. On a tie the earlier candidate stays.
    if (node && h >= double(distance) * distance)
        return;
    const KvMatrix4 m = entity.transform.GetMatrix();
    entityIdx = entityIndex;
    sdp = level;
    distance = float(std::sqrt(h));
    hasTransform = entity.transform.kind != kvTransformIdentity;
    std::copy(m.m, m.m + 16, matrix);
    const KvVec3f mapped = KvMapPoint(matrix, {clamped[0], clamped[1], clamped[2]});
    nearest[0] = mapped.x;
    nearest[1] = mapped.y;
    nearest[2] = mapped.z;
    box = nodeBox;
    shape.origin = KvMapPoint(matrix, lo);
    // Moves the low corner along one axis at a time and maps it. Subtracting the mapped origin
    // cancels the translation and leaves the edge as a vector, so a rotated or scaled box comes
    // out right.
    for (int axis = 0; axis < 3; ++axis)
    {
        KvVec3f corner = lo;
        (axis == 0 ? corner.x : axis == 1 ? corner.y : corner.z) = axis == 0 ? hi.x : axis == 1 ? hi.y : hi.z;
        const KvVec3f end = KvMapPoint(matrix, corner);
        shape.edges[axis] = {end.x - shape.origin.x, end.y - shape.origin.y, end.z - shape.origin.z};
    }
    node = candidate;
}

// The guard is declared first and so lives until the three steps have finished, which makes its
// time cover the collect, the draw and the end together.
void _KEVVRenderer::RenderStartWithoutTarget()
{
    const KEVVTimeGuard guard(m_clock, 0.1, "Render", 5.0, static_cast<uint64_t>(m_frameInfo.lastFrameIndex),
                              m_renderGuardRate, __FILE__, __LINE__, __func__);
    RenderStart();
    DrawCollectedRAs(0, nullptr);
    RenderEnd();
}

void _KEVVRenderer::RenderStart()
{
    ++m_stats.renderStartCnt;
    // The request is copied once, so a change to pickRequest during the collect cannot mix two
    // requests in one result.
    m_pickFrame = pickRequest;
    m_pick.Reset();
    if (KEVVVram* vram = Vram())
        vram->currentMaterial = 0;
    // A chain that no draw consumed holds records of eis that a later load
    // may release: a collect starts from empty chains.
    FreePostrenderRecs();
    // An inverted range that _RenderNode narrows with min and max. If no node contributes, the
    // nearest distance stays above the farthest.
    m_nearestDist = 1.0e38f;
    m_farthestDist = 0.0f;
    const uint64_t active = m_cameras.active_cam_mask;
    const int64_t now = m_clock.NowMs();
    if (m_streaming.isClientRenderer && std::popcount(active) > 1 && ReportDue(now, m_lastClientCamerasWarningMs, 10000))
    {
        KE_LOG_WARN("_KEVVRenderer::RenderStart: More than one rendering camera enabled on client");
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("Warning: _KEVVRenderer::RenderStart: More than one rendering camera enabled on client\n")
            .SetMsgType(kvMsgGrey);
    }
    // Looks for the active camera whose client record carries this renderer's own id. The loop
    // does not stop at a match, so the last matching slot wins.
    int32_t slot = -1;
    for (int32_t c = BitMask64FindFirst(active); c >= 0; c = BitMask64FindNext(active, c + 1))
    {
        const uint64_t gid = m_streaming.GetClientRec(c).gid;
        if ((m_streaming.isServerRenderer && gid == kServerGid) ||
            (m_streaming.isClientRenderer && gid == kLocalClientGid))
            slot = c;
    }
    // Without a match the collect still goes ahead, with slot 0. The message tells whether that
    // slot's record is the server's, which makes the fallback acceptable.
    if (slot < 0)
    {
        slot = 0;
        if (ReportDue(now, m_lastCameraWarningMs, 300000))
        {
            const bool acceptable = m_streaming.isServerRenderer && m_streaming.GetClientRec(0).gid == kServerGid;
            KE_LOG_WARN("_KEVVRenderer::RenderStart: server camera not set in cameras.active_cam_mask - it is "
                        "acceptable if the 0th client record is set correctly to SERVER_GID (y/n): {}",
                        acceptable ? "y" : "n");
            kvOut.SetMsgType(acceptable ? kvMsgYellow : kvMsgRed)
                .WriteStr("Warning: _KEVVRenderer::RenderStart: server camera not set in cameras.active_cam_mask - "
                          "it is acceptable if the 0th client record is set correctly to SERVER_GID (y/n): ")
                .WriteStr(acceptable ? "y" : "n")
                .WriteStr("\n")
                .SetMsgType(kvMsgGrey);
        }
    }
    // A suspended collect is skipped unless it is forced; the chains have been emptied above
    // either way.
    if (!collectSuspended || collectForced)
        RenderCollectRAs(slot);
    if (showNodePrioListSizes)
        DebugShowUsageListSizes(30, 4096.0f, 3.0f);
}

void _KEVVRenderer::FreePostrenderRecs()
{
    for (_KvRendVPostrenderRec*& head : m_postrender)
        while (head)
        {
            // The link is read before the record goes back to the pool, after which its contents
            // may no longer be used. The heads end up null while the array keeps its size for the
            // next collect.
            _KvRendVPostrenderRec* next = head->next;
            TContPool<_KvRendVPostrenderRec>::FreeCached(head);
            head = next;
        }
}

// Empties both places where collected nodes can wait, the chains and the pass buckets, without
// asking whether passes are enabled. It goes through kMaxPasses and not the current total, so
// buckets of passes no longer in use are cleared too.
void _KEVVRenderer::_DropCollected()
{
    FreePostrenderRecs();
    if (m_renderPasses)
        for (int32_t p = 0; p < RenderPassArr::kMaxPasses; ++p)
            m_renderPasses->GetPass(p)->ClearBuckets();
}

// Walks the live entities that have a root box, both visibility flags and a non-empty pass mask.
// With passes on, an entity is walked once for each colour or shadow pass, because refinement and
// culling differ between them.
void _KEVVRenderer::RenderCollectRAs(int32_t slot)
{
    const RenderPassArr& passes = RenderPasses();
    for (int32_t id = 0; id < m_entities.table.GetHighWaterMark(); ++id)
    {
        const _Entity* entity = GetLiveEntity(id);
        if (!entity || entity->rootAABB.maxX < entity->rootAABB.minX ||
            (entity->renderFlags & (kRenderLocallyVisible | kRenderGloballyVisible)) !=
                (kRenderLocallyVisible | kRenderGloballyVisible) ||
            entity->entityPassMask == 0)
            continue;
        if (!passes.passesEnabled)
        {
            // With passes off one walk is enough. The pass number is held at 0 or above, since the
            // first colour pass may be negative when there is none.
            RenderCollectEntityRAs(std::max(passes.GetFirstColorPass(), 0), slot, id);
            continue;
        }
        for (int32_t p = 0; p < passes.GetTotalPasses(); ++p)
            if (InRange(p, passes.GetFirstColorPass(), passes.GetColorPassCount()) ||
                InRange(p, passes.GetFirstShadowPass(), passes.GetShadowPassCount()))
                RenderCollectEntityRAs(p, slot, id);
    }
}

void _KEVVRenderer::RenderCollectEntityRAs(int32_t pass, int32_t slot, int32_t entityIdx)
{
    _Entity* entity = GetLiveEntity(entityIdx);
    if (!entity)
        return;
    // Restarted for each walk, so after several passes the box covers the nodes of the last one.
    // It comes before the early returns below so that an entity that cannot be walked does not
    // keep an old box.
    entity->renderBox.InitEmpty(true);
    const _Source* source = GetSource(entity->sourceId);
    if (!source || entity->rootAABB.maxX < entity->rootAABB.minX)
        return;
    const KvMatrix4 m = entity->transform.GetMatrix();
    const KvVec3f origin = KvMapPoint(m.m, {0, 0, 0});
    // Comparisons with NaN are false, so the plane test in _RenderGraph would cull nothing for
    // such an entity. The walk is therefore given up here.
    if (std::isnan(origin.x) || std::isnan(origin.y) || std::isnan(origin.z))
    {
        if (ReportDue(m_clock.NowMs(), m_lastNaNWarningMs, 60000))
        {
            KE_LOG_ERROR("KEVVRenderer::RenderCollectEntityRAs: Entity {} db_segm_ptr_tr.tr record not filled in "
                         "correctly, some values are NaN",
                         entityIdx);
            kvOut.SetMsgType(kvMsgRed)
                .WriteStr("Error: KEVVRenderer::RenderCollectEntityRAs: Entity ")
                .WriteInt(entityIdx)
                .WriteStr(" db_segm_ptr_tr.tr record not filled in correctly, some values are NaN\n")
                .SetMsgType(kvMsgGrey);
        }
        return;
    }
    if (m_pickFrame.radius >= 0.0f)
    {
        const KvVec3f p = KvMapPoint(m.m, {m_pickFrame.point[0], m_pickFrame.point[1], m_pickFrame.point[2]});
        const KvVec3f c = KvMapPoint(m.m, {m_pickFrame.centre[0], m_pickFrame.centre[1], m_pickFrame.centre[2]});
        m_pick.point[0] = int32_t(p.x);
        m_pick.point[1] = int32_t(p.y);
        m_pick.point[2] = int32_t(p.z);
        m_pick.centre[0] = c.x;
        m_pick.centre[1] = c.y;
        m_pick.centre[2] = c.z;
        m_pick.radius = m_pickFrame.radius;
    }
    const AABB3i clip = _GetEntityDataBox(*entity, true, true);
    // An empty data box does not hide the entity: the root box takes its place and the roots below
    // are not tested against a clip.
    const bool clipped = clip.minX <= clip.maxX && clip.minY <= clip.maxY && clip.minZ <= clip.maxZ;
    KvOBB basis = KvOBB::FromAABB3iAndMatrix(clipped ? clip : entity->rootAABB, m.m);
    // The edges are rebuilt as those of a root cube: the length of each matrix row, which is the
    // scale along that axis, times the root's edge. For a root SDP of 13 and a scale of 2 that is
    // 2 x 8192 = 16384.
    const float edge = float(int64_t{1} << entity->rootNodeSdp);
    basis.edges = {KvLength(KvVec3f{m.m[0], m.m[1], m.m[2]}) * edge, KvLength(KvVec3f{m.m[4], m.m[5], m.m[6]}) * edge,
                   KvLength(KvVec3f{m.m[8], m.m[9], m.m[10]}) * edge};
    for (RootSlot& rootSlot : entity->rootSlots)
    {
        _RendKEVVGraphNode* root = rootSlot.node;
        if (!root)
            continue;
        const uint32_t status = root->GetStatus();
        if (status != NODE_STATUS_SUPERNODE && !IsDataStatus(status))
            continue;
        // The edge is kept in 64 bits so that position plus size cannot overflow near the end of
        // the coordinate range. A root that merely touches the clip box is skipped: one covering
        // 0..8192 lies outside a clip that starts at 8192.
        const int64_t size = int64_t{1} << root->GetSdp();
        if (clipped && (clip.minX >= root->pos[0] + size || root->pos[0] >= clip.maxX ||
                        clip.minY >= root->pos[1] + size || root->pos[1] >= clip.maxY ||
                        clip.minZ >= root->pos[2] + size || root->pos[2] >= clip.maxZ))
            continue;
        // The roots share orientation and edge length, so a copy with its own mapped origin is
        // enough.
        KvOBB box = basis;
        box.origin = KvMapPoint(m.m, {float(root->pos[0]), float(root->pos[1]), float(root->pos[2])});
        _RenderGraph(pass, slot, root, box, *entity, *source);
    }
}

// Draws this node or goes down into its children. The children are checked before any of them is
// visited: if a visible one is not ready, this node is drawn in their place, so that coarse and
// fine versions of the same region do not overlap and no gap opens. Returns -1 for a node that has
// neither data nor supernode status when no refinement is wanted, otherwise 0.
int _KEVVRenderer::_RenderGraph(int32_t pass, int32_t slot, _RendKEVVGraphNode* node, const KvOBB& box,
                                _Entity& entity, const _Source& source)
{
    ++m_stats.renderGraphCnt;
    const RenderPassArr& passes = RenderPasses();
    const uint32_t status = node->GetStatus();
    const bool data = IsDataStatus(status);
    const bool colour = !passes.passesEnabled || InRange(pass, passes.GetFirstColorPass(), passes.GetColorPassCount());
    RenderPass* target = RenderPasses().GetPass(pass);
    bool refine = false;
    if (colour)
        refine = node->tooLargeCamMask >> slot & 1;
    else if (target)
    {
        const RenderPassView& view = target->GetView();
        const float largest = std::max({box.edges.x, box.edges.y, box.edges.z});
        // A shadow pass refines while a 64th of the node's longest edge exceeds the scaled texel
        // size. With a texel of 100 and a factor of 1, an edge of 8192 gives 128 and is refined;
        // its children of 4096 give 64 and are not.
        refine = largest / 64.0f > float(std::max(view.texelDc[0], view.texelDc[1])) * view.lodFactor;
    }
    // Answers 0 even when the conditions prevent drawing, as for a slot held by a real client or a
    // node without an extended info index.
    const auto draw = [&] {
        if (data && !m_streaming.GetClientRec(slot).HoldsRealClient() && m_cameras.cameras[slot].sceneLocal &&
            node->eidx >= 0)
            _RenderNode(pass, slot, node, entity);
        return 0;
    };
    if (!refine)
    {
        if (data)
            return draw();
        // A supernode is not drawn from data of its own, so it falls through to its children even
        // though no refinement was asked for.
        if (status != NODE_STATUS_SUPERNODE)
            return -1;
        if (!m_supernodeNoteShown)
        {
            m_supernodeNoteShown = true;
            kvOut.SetMsgType(kvMsgYellow)
                .WriteStr("Note: _KEVVRenderer::_RenderGraph: Trying to render a supernode - sub-rendering of such "
                          "node is enforced!.\n")
                .SetMsgType(kvMsgGrey);
        }
    }
    // Such a node is drawn as it is, even where a finer one is wanted, and its children are not
    // looked at.
    if (status == NODE_STATUS_TERM_DATA)
        return draw();
    uint32_t marked = 0, empty = 0;
    for (uint32_t i = 0; i < 8; ++i)
    {
        if (node->GetOctEmpty() >> i & 1)
        {
            ++empty;
            continue;
        }
        _RendKEVVGraphNode* child = node->child[i];
        // A child that is neither marked empty nor present would leave a hole, so the node itself
        // is drawn.
        if (!child)
            return draw();
        const KvOBB childBox = box.GetOctant(i);
        KvVec3f centre;
        float radius = 0.0f;
        childBox.GetBoundingSphere(centre, radius);
        bool culled = false;
        if (!colour && target)
        {
            // A sphere is outside when it lies wholly behind one plane. At a signed distance of
            // -5, a radius of 3 gives -2 and is culled, while a radius of 6 gives 1 and is kept.
            for (const float* plane : target->GetView().planes)
                culled = culled || plane[0] * centre.x + plane[1] * centre.y + plane[2] * centre.z + plane[3] + radius < 0;
        }
        else
            culled = (child->outOfFrustumCamMask >> slot & 1) &&
                     !(ignoreServerFrustumMarks && m_streaming.isServerRenderer);
        // Culled children are left out before their data is examined, so an unseen child that is
        // not loaded does not hold the visible ones at the coarser level.
        if (culled)
            continue;
        const uint32_t childStatus = child->GetStatus();
        if (childStatus != NODE_STATUS_SUPERNODE && childStatus != NODE_STATUS_STANDBY)
        {
            bool hit = true;
            if (m_streaming.isClientRenderer && child->eidx == -1)
            {
                // On a client, a child without an extended info index counts as ready if the
                // source has marked it in nosurfMarks. Otherwise the parent is drawn, and one
                // warning is printed per 200000 such misses.
                hit = source.nosurfMarks.Find(NodeMarkKey(*child)) != nullptr;
                if (!hit && m_nosurfMissCountdown-- <= 1)
                {
                    m_nosurfMissCountdown = 200000;
                    kvOut.SetMsgType(kvMsgYellow)
                        .WriteStr("Warning: there should be no ei_fail, yet there seem to be many below depth ~ 5\n")
                        .SetMsgType(kvMsgGrey);
                }
            }
            if (!IsDataStatus(childStatus) || !hit)
                return draw();
        }
        marked |= 1u << i;
    }
    if (empty == 8)
        return draw();
    // Not all octants are empty, yet none is marked: the remaining ones were culled, so there is
    // nothing to draw and the node must not stand in for them.
    if (!marked)
        return 0;
    const int64_t half = int64_t{1} << (node->GetSdp() - 1);
    const int32_t* cam = entity.cameraRecords[slot].camPos;
    // Each bit tells on which side of the node's centre the camera lies, which gives the camera's
    // own octant.
    const uint32_t u = uint32_t(node->pos[0] + half < cam[0]) | uint32_t(node->pos[1] + half < cam[1]) << 1 |
                       uint32_t(node->pos[2] + half < cam[2]) << 2;
    for (uint32_t i = 0; i < 8; ++i)
    {
        // Flipping the bits of i visits the camera's octant first and the opposite one last, hence
        // front to back. For u = 5 the order is 5, 4, 7, 6, 1, 0, 3, 2.
        const uint32_t v = u ^ i;
        if (marked >> v & 1)
            _RenderGraph(pass, slot, node->child[v], box.GetOctant(v), entity, source);
    }
    return 0;
}

// Hands one node to the pass, or to a chain when passes are off, then updates the pick and the
// near and far distances. A node without chunks or a material is dropped, though by then it has
// already widened the entity's render box.
void _KEVVRenderer::_RenderNode(int32_t pass, int32_t slot, _RendKEVVGraphNode* node, _Entity& entity)
{
    ++m_stats.renderNodeCnt;
    const int32_t size = int32_t{1} << node->GetSdp();
    entity.renderBox.Extend({node->pos[0], node->pos[1], node->pos[2], node->pos[0] + size, node->pos[1] + size,
                             node->pos[2] + size});
    KEVVVram* vram = Vram();
    _RAtomExtendedInfo* ei = vram ? vram->GetEi(node->eidx) : nullptr;
    const int32_t material = ei && ei->chunks ? vram->MaterialOfEi(*ei) : -1;
    if (material < 0)
        return;
    // The node keeps 16 pass bits.
    const uint32_t passBit = pass >= 0 && pass < 16 ? 1u << pass : 0;
    RenderPassArr& passes = RenderPasses();
    const KvMatrix4 m = entity.transform.GetMatrix();
    if (passes.passesEnabled)
    {
        const float half = float(size) * 0.5f;
        const KvVec3f centre =
            KvMapPoint(m.m, {float(ei->pos[0]) + half, float(ei->pos[1]) + half, float(ei->pos[2]) + half});
        RenderPass* target = passes.GetPass(pass);
        if (!target)
            return;
        target->AddRA(centre, &entity, node, ei);
        // The bit is added to those present, so a node drawn in several passes keeps the marks of
        // the earlier ones.
        node->SetRenderPassMask(node->GetRenderPassMask() | passBit);
        if (showShadowSubpassRAIndex == target->subI && target->purpose == SHADOW)
        {
            // Shrinks the outline by a hundredth of the edge, 81 units for an edge of 8192, so
            // that the outlines of adjacent nodes do not coincide.
            const int32_t inset = int32_t(float(size) * 0.01f);
            const AABB3i debugBox{node->pos[0] + inset,        node->pos[1] + inset,        node->pos[2] + inset,
                                  node->pos[0] + size - inset, node->pos[1] + size - inset, node->pos[2] + size - inset};
            const float red[3] = {1.0f, 0.0f, 0.0f};
            DebugDrawBox(debugBox, 3.0f, red, 1);
        }
        // Shadow passes stop here: their nodes must not influence the pick or the camera's depth
        // range.
        if (target->purpose != COLOR)
            return;
    }
    else
    {
        node->SetRenderPassMask(node->GetRenderPassMask() | passBit);
        const _CompiledQuadBuffer* buffer = vram->Buffers().GetBuffer(KEVVVram::BufferOfEi(*ei));
        const int32_t bufferSlot = buffer ? buffer->activePosition : -1;
        if (bufferSlot < 0)
            return;
        // Two chain heads belong to each pair of material and buffer slot, and this code fills the
        // first. Were kMaxActive 4, material 1 with slot 2 would give (4 + 2) x 2 = 12, and the
        // array would grow to 16 heads.
        const size_t index = (size_t(material) * _CompiledQuadBufferMan::kMaxActive + size_t(bufferSlot)) * 2;
        // Whole materials, so that the draw finds every material's chains.
        if (m_postrender.size() <= index + 1)
            m_postrender.resize((size_t(material) + 1) * _CompiledQuadBufferMan::kMaxActive * 2, nullptr);
        auto* rec = static_cast<_KvRendVPostrenderRec*>(TContPool<_KvRendVPostrenderRec>::AllocCached());
        // When the pool yields no record the node is left out, and the chain stays intact because
        // its head has not been touched yet.
        if (!rec)
            return;
        *rec = {0xFFFFFF, &entity, ei, m_postrender[index]};
        // Records go in at the head, so a chain runs from the newest to the oldest, the reverse of
        // the order in which the nodes were found.
        m_postrender[index] = rec;
    }
    if (m_pickFrame.radius >= 0.0f && float(size) >= m_pickFrame.minNodeEdge * 8192.0f)
        m_pick.Consider(node->entityIdx, entity, node, int32_t(node->GetSdp()),
                        {node->pos[0], node->pos[1], node->pos[2], node->pos[0] + size, node->pos[1] + size,
                         node->pos[2] + size});
    const CameraRecord& camera = m_cameras.cameras[slot];
    if (!camera.localA && !camera.localB)
        return;
    const int64_t half = size / 2;
    KvVec3f mid{float(node->pos[0] + half), float(node->pos[1] + half), float(node->pos[2] + half)};
    if (entity.transform.kind != kvTransformIdentity)
        mid = KvMapPoint(m.m, mid);
    // Half the diagonal of a cube is 0.866 of its edge, which bounds the node by a sphere whatever
    // its rotation.
    const float l = 0.8660254f * float(size);
    const float d = KvLength(KvVec3f{mid.x - camera.pose[12], mid.y - camera.pose[13], mid.z - camera.pose[14]});
    // The floor keeps the near distance above zero when the camera is inside the sphere. For an
    // edge of 8192 and d = 5000, d - l is about -2094, so a factor of 1 gives 128, while the far
    // distance becomes about 12094.
    m_nearestDist = std::min(m_nearestDist, std::max({d - l, 0.0f, float(size) / 64.0f * nearFloorFactor}));
    m_farthestDist = std::max(m_farthestDist, d + l);
}

} // namespace KERendVolume
