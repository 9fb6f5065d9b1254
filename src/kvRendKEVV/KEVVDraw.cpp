// The draw phase: what the collect phase gathered becomes material
// bindings, per-RA constants and one gelm range per gchunk on the draw
// target. With sibling grouping, the RAs of one parent (and in mode 2 its
// neighbour along x) that share a material and a buffer share one binding
// and one set of constants; their gelms are encoded relative to the
// group's origin.

#include "kvRendKEVV/KEVVRenderer.h"

#include "Core/System/Log.h"
#include "kvRendKEVV/KEVVDrawColours.h"
#include "kvRendKEVV/KEVVRendContext.h"
#include "kv_t/ElmPool.h"
#include "kv_t/PrintStream.h"

#include <cstring>

namespace KERendVolume
{
namespace
{
// Two parents with eight children each is the most that grouping can gather, so a caller's array
// of this length holds any group.
constexpr int32_t kMaxGroup = 16;
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
} // namespace

// Chooses one of two paths. With render passes enabled, the pass object's buckets are walked and
// the post-render chains are not touched; otherwise the chains are drawn material by material and
// the pass argument goes unused. Each path prints its note once.
void _KEVVRenderer::DrawCollectedRAs(int32_t pass, KEVVDrawTarget* target)
{
    ++m_stats.renderPassCnt;
    if (RenderPasses().passesEnabled)
    {
        if (!m_passPathNoteShown)
        {
            m_passPathNoteShown = true;
            kvOut.SetMsgType(kvMsgGreen)
                .WriteStr("_KEVVRenderer::DrawCollectedRAs: Using render-passes code path\n")
                .SetMsgType(kvMsgGrey);
        }
        DrawCollectedRAsInPassObject(pass, target);
        return;
    }
    if (!m_legacyPathNoteShown)
    {
        m_legacyPathNoteShown = true;
        kvOut.SetMsgType(kvMsgYellow)
            .WriteStr("_KEVVRenderer::DrawCollectedRAs: Using legacy render-pass code path\n")
            .SetMsgType(kvMsgGrey);
    }
    // The table holds two chain heads for each of kMaxActive buffer slots of a material, so this
    // division gives the number of materials.
    const auto materials = int32_t(m_postrender.size() / (2 * _CompiledQuadBufferMan::kMaxActive));
    for (int32_t m = 0; m < materials; ++m)
        _DrawMaterialPostrenderRecs(m, target);
}

void _KEVVRenderer::DrawCollectedRAsInPassObject(int32_t pass, KEVVDrawTarget* target)
{
    RenderPass* object = RenderPasses().GetPass(pass);
    KEVVVram* vram = Vram();
    if (!object || !vram)
        return;
    // Passes outside 0..15 get no bit, which also keeps the shift count in range.
    const uint32_t passBit = pass >= 0 && pass < 16 ? 1u << pass : 0;
    for (int32_t b = 0; b < RenderPass::kBuckets; ++b)
        for (const RenderPass::BucketItem& item : object->GetBucket(b))
        {
            // Grouping marks drawn nodes in their 16-bit pass mask; a pass
            // past those bits (many shadow maps) has no mark to test and
            // draws each RA alone instead of skipping them all.
            if ((m_params.raGroupingMode != 1 && m_params.raGroupingMode != 2) || passBit == 0)
                DrawCollectedRA(pass, b, item, target);
            else
            {
                // A set bit means the node still waits to be drawn in this pass. A sibling drawn
                // with an earlier item's group has lost its bit, so its own item ends here instead
                // of drawing it twice.
                if (!(item.node->GetRenderPassMask() & passBit))
                    continue;
                _RendKEVVGraphNode* group[kMaxGroup];
                const int32_t count = _CollectRASiblings(pass, item.node, group);
                // group[0] need not be item.node, since the group is gathered in child order. The
                // first member goes through the full path with binding and constants; the others
                // add only their ranges under that same state.
                _RAtomExtendedInfo* first = vram->GetEi(group[0]->eidx);
                if (first)
                    DrawCollectedRA(pass, b, {item.entity, group[0], first}, target);
                for (int32_t i = 1; i < count; ++i)
                    if (const _RAtomExtendedInfo* ei = vram->GetEi(group[i]->eidx))
                        _DrawRAGeometry(*ei, target);
                // Cleared after drawing and for the whole group, so that later bucket items of
                // these nodes are skipped in this pass while their bits for other passes stay.
                for (int32_t i = 0; i < count; ++i)
                    group[i]->SetRenderPassMask(group[i]->GetRenderPassMask() & ~passBit);
            }
            // A group counts as one item, and items skipped above are not counted.
            ++m_drawStats.bucketItemCnt;
        }
}

// Fills out with the undrawn nodes that can share the binding and constants of the given node, and
// returns their number, which is at least 1. The array must have room for kMaxGroup entries.
int32_t _KEVVRenderer::_CollectRASiblings(int32_t pass, _RendKEVVGraphNode* node, _RendKEVVGraphNode** out) const
{
    const _RendKEVVGraphNode* parent = node->parent;
    const KEVVVram* vram = Vram();
    const _RAtomExtendedInfo* reference = vram ? vram->GetEi(node->eidx) : nullptr;
    if (!parent || !reference)
    {
        out[0] = node;
        return 1;
    }
    const _RendKEVVGraphNode* parents[2] = {parent, nullptr};
    if (m_params.raGroupingMode == 2 && parent->parent)
    {
        const uint32_t s = parent->GetSdp();
        // Bit s of the parent's position on each axis gives its child index under the grandparent,
        // and flipping bit 0 of that index gives the neighbour along x. With s = 3 and position
        // (8, 0, 8) the octant is 1 + 0 + 4 = 5, so the neighbour is child 4, which may be null.
        const uint32_t octant = (uint32_t(parent->pos[0]) >> s & 1) + 2 * (uint32_t(parent->pos[1]) >> s & 1) +
                                4 * (uint32_t(parent->pos[2]) >> s & 1);
        parents[1] = parent->parent->child[octant ^ 1];
    }
    const int32_t material = vram->MaterialOfEi(*reference);
    const int32_t buffer = KEVVVram::BufferOfEi(*reference);
    const uint32_t passBit = pass >= 0 && pass < 16 ? 1u << pass : 0;
    int32_t count = 0;
    for (const _RendKEVVGraphNode* p : parents)
        for (uint32_t i = 0; p && i < 8 && count < kMaxGroup; ++i)
        {
            _RendKEVVGraphNode* child = p->child[i];
            const _RAtomExtendedInfo* ei = child && child->eidx >= 0 ? vram->GetEi(child->eidx) : nullptr;
            // A different material or buffer would need its own BindMaterial, so such a child is
            // left out and drawn from its own item.
            if (ei && (child->GetRenderPassMask() & passBit) && vram->MaterialOfEi(*ei) == material &&
                KEVVVram::BufferOfEi(*ei) == buffer)
                out[count++] = child;
        }
    // The caller reads group[0] without looking at the count, so the node itself stands in when no
    // child matched.
    if (count == 0)
        out[count++] = node;
    return count;
}

void _KEVVRenderer::DrawCollectedRA(int32_t pass, int32_t bucket, const RenderPass::BucketItem& item,
                                    KEVVDrawTarget* target)
{
    KEVVVram* vram = Vram();
    // An RA without chunks has no material to look up and takes the warning branch with -1.
    const int32_t material = vram && item.ei->chunks ? vram->MaterialOfEi(*item.ei) : -1;
    if (material < 0)
    {
        // INT64_MIN marks that no warning was given yet. It is tested first because subtracting it
        // from the clock would overflow. After that the warning comes at most once in 30 s.
        if (m_lastNoGeometryWarningMs == INT64_MIN || m_clock.NowMs() - m_lastNoGeometryWarningMs >= 30000)
        {
            m_lastNoGeometryWarningMs = m_clock.NowMs();
            KE_LOG_WARN("_KEVVRenderer::DrawCollectedRAsInPassObject: no geometry in this RA - why was it collected "
                        "for drawing?");
        }
        return;
    }
    _LoadTSegmMaterial(material, -1);
    if (target)
        target->BindMaterial(uint32_t(vram->TSegms().GetMat(material)->frameworkTextureIndex),
                             uint32_t(KEVVVram::BufferOfEi(*item.ei)));
    ++m_drawStats.bindMaterialCnt;
    _DrawNodeInPass(pass, bucket, item, target);
}

void _KEVVRenderer::_DrawNodeInPass(int32_t pass, int32_t bucket, const RenderPass::BucketItem& item,
                                    KEVVDrawTarget* target)
{
    _DrawRA(RenderPasses().GetPass(pass), bucket, *item.ei, *static_cast<const _Entity*>(item.entity), target);
}

// The null pass makes _DrawRA lower the LOD countdown as a colour pass would and leave out the
// bucket palette.
void _KEVVRenderer::_DrawNode(const _KvRendVPostrenderRec& rec, KEVVDrawTarget* target)
{
    _DrawRA(nullptr, 0, *rec.extInfo, *static_cast<const _Entity*>(rec.entity), target);
}

void _KEVVRenderer::_DrawRA(const RenderPass* pass, int32_t bucket, _RAtomExtendedInfo& ei, const _Entity& entity,
                            KEVVDrawTarget* target)
{
    ++m_stats.drawNodeCnt;
    uint32_t multiplicative[kRAColours], additive[kRAColours];
    // White multiplicative and zero additive colours leave the RA unchanged. The steps below run
    // in a fixed order: occluder shading first, then LOD and tint, which may replace both sets,
    // then the bucket palette, which replaces the multiplicative set.
    std::fill(multiplicative, multiplicative + kRAColours, 0xFFFFFFFFu);
    std::fill(additive, additive + kRAColours, 0u);
    const int32_t level = int32_t(ei.useWord & 0x1F);
    if (!lightOccluders.empty() && (entity.renderFlags & kRenderStatic))
        m_occluderParams.ShadeRA(lightOccluders.data(), lightOccluders.size(), ei.pos, int32_t{1} << level,
                                 multiplicative, ei.transform ? &ei.transform->transform : nullptr);
    RAColourSettings settings;
    settings.lodDebugMode = lodDebugMode;
    settings.lodDebugColAmount = lodDebugColAmount;
    std::memcpy(settings.lodDebugColors, lodDebugColors, sizeof(settings.lodDebugColors));
    // Other pass purposes must not lower the countdown in ei.flags, or an RA drawn in several
    // passes would run it down faster than its colour draws.
    ApplyLodAndTint(settings, ei.flags, !pass || pass->purpose == COLOR, entity.colorTint, multiplicative, additive);
    if (pass && depthBucketAffinityColor)
        ApplyBucketAffinityColour(bucket, multiplicative);
    if (target)
    {
        int32_t position[3] = {ei.pos[0], ei.pos[1], ei.pos[2]};
        // Snaps the position down to the origin shared by the group, so it does not matter which
        // member came first. At level 3, x = 24 becomes 16 in mode 1 and 0 in mode 2, where the
        // pair of parents spans four RAs along x. Below level 30 the product 3 * bit still fits in
        // an int32_t.
        if (m_params.raGroupingMode > 0 && level < 30)
        {
            const int32_t bit = int32_t{1} << level;
            position[0] &= ~(m_params.raGroupingMode == 2 ? 3 * bit : bit);
            position[1] &= ~bit;
            position[2] &= ~bit;
        }
        target->SetRAConstants(position, level,
                               entity.transform.kind == kvTransformMatrix ? entity.transform.matrix : nullptr,
                               kIdentity, multiplicative, additive, (entity.useAltMaterial & 1u) != 0);
    }
    _DrawRAGeometry(ei, target);
}

void _KEVVRenderer::_DrawRAGeometry(const _RAtomExtendedInfo& ei, KEVVDrawTarget* target)
{
    for (const QuadChunkLink* chunk = ei.chunks; chunk; chunk = chunk->next)
    {
        // The gelm count sits in the top 11 bits of word 0 and the chunk index in the low 20 bits
        // of word 1. Chunk 5 therefore starts at gelm 5 * kGelmsPerChunk.
        const uint32_t count = chunk->value.word0 >> 21;
        if (target)
            target->DrawRange((chunk->value.word1 & 0xFFFFF) * uint32_t(KEVVVram::kGelmsPerChunk), count);
        // The counters advance without a target too, so the statistics do not depend on one being
        // installed.
        ++m_drawStats.drawRangeCnt;
        m_drawStats.gelmCnt += count;
    }
    ++m_drawStats.raCnt;
}

void _KEVVRenderer::_DrawMaterialPostrenderRecs(int32_t material, KEVVDrawTarget* target)
{
    KEVVVram* vram = Vram();
    const _RAtomTSegmMan::_Mat* mat = vram ? vram->TSegms().GetMat(material) : nullptr;
    if (!mat)
        return;
    // The chains must survive until the last pass of the frame, because each pass walks them
    // again. When no pass count is set, every draw is the last.
    const bool lastDraw = !framePassCountSet || currentPassIdx == framePassCount - 1;
    bool bound = false;
    for (int32_t s = 0; s < _CompiledQuadBufferMan::kMaxActive; ++s)
        for (int32_t chain = 0; chain < 2; ++chain)
        {
            // A reference into the table, so advancing head in the freeing loop below also empties
            // the table entry.
            _KvRendVPostrenderRec*& head =
                m_postrender[(size_t(material) * _CompiledQuadBufferMan::kMaxActive + size_t(s)) * 2 + size_t(chain)];
            if (!head)
                continue;
            // The material is loaded at the first chain that has records, so a material with
            // nothing collected costs no load. The target is still bound per chain, as the buffer
            // changes with the slot.
            if (!bound)
            {
                bound = true;
                _LoadTSegmMaterial(material, -1);
            }
            if (target && s < vram->Buffers().GetActiveCount())
                target->BindMaterial(uint32_t(mat->frameworkTextureIndex), uint32_t(vram->Buffers().GetActive(s)));
            ++m_drawStats.bindMaterialCnt;
            for (_KvRendVPostrenderRec* rec = head; rec; rec = rec->next)
            {
                const auto& entity = *static_cast<const _Entity*>(rec->entity);
                // With a pass count set, an entity needs both visibility flags and its bit in the
                // pass mask. The range test comes before the shift, which is defined only for
                // 0..63.
                const bool passes = !framePassCountSet ||
                                    ((entity.renderFlags & (kRenderLocallyVisible | kRenderGloballyVisible)) ==
                                         (kRenderLocallyVisible | kRenderGloballyVisible) &&
                                     currentPassIdx >= 0 && currentPassIdx < 64 &&
                                     (entity.entityPassMask >> currentPassIdx & 1));
                if (rec->extInfo->chunks && passes)
                    _DrawNode(*rec, target);
            }
            if (lastDraw)
                while (head)
                {
                    // The link is read before the record goes back to the pool. The loop leaves
                    // head null, so the next collect starts from an empty chain.
                    _KvRendVPostrenderRec* next = head->next;
                    TContPool<_KvRendVPostrenderRec>::FreeCached(head);
                    head = next;
                }
        }
}

} // namespace KERendVolume
