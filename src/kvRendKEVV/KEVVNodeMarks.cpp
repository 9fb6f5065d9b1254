// The client half's node marks: what the server says of a node (EMPTY: no
// voxels; NOSURF: nothing to draw) kept per client source, where the graph
// and the load phase look it up, and the forgetting of a node whose data
// changed on the server.

#include "kvRendKEVV/KEVVRenderer.h"

#include "Core/System/Log.h"
#include "kv_t/PrintStream.h"

#include <algorithm>
#include <string>

namespace KERendVolume
{

namespace
{
// Column indices into m_markReports, whose row 0 is for EMPTY and row 1 for NOSURF, so each kind
// of report is throttled on its own.
enum MarkReport
{
    kUnmapped = 0,
    kNoEntity = 1,
    kNoSource = 2,
    kExists = 3,
    kLevel = 4,
};

// The first occurrence and every every-th after it.
bool Due(int64_t& count, int64_t every)
{
    // Silent calls count too: with every = 100 the calls 1, 100 and 200 report.
    ++count;
    return count == 1 || count % every == 0;
}

// "Level m5 lies outside entity #3's node mSDP range (1,7) - dropped!\n"
std::string LevelOutsideText(int32_t mSdp, int32_t entity, int32_t lowSdp, int32_t highSdp)
{
    // mSdp is already a level, while the two bounds are sdp values and lose 13 here: 14 and 20
    // print as (1,7).
    return "Level m" + std::to_string(mSdp) + " lies outside entity #" + std::to_string(entity) +
           "'s node mSDP range (" + std::to_string(lowSdp - 13) + "," + std::to_string(highSdp - 13) +
           ") - dropped!\n";
}

// The child state codes of the finest nodes mark their octants, one level below.
int32_t LowestMarkSdp(const _KEVVRenderer::_Entity& entity)
{
    // A finest sdp of 14 allows marks down to 13; the floor of 0 keeps the later shift counts from
    // going negative.
    return std::max(int32_t{entity.nodeSdpRange[1]} - 1, 0);
}

int32_t HighestNodeSdp(const _KEVVRenderer::_Entity& entity)
{
    // Root nodes may be coarser than the entity's node range, so the larger of the two is the
    // limit.
    return std::max<int32_t>(entity.nodeSdpRange[0], entity.rootNodeSdp);
}

// The upper bounds are exclusive: a box from 0 to 8 holds 7 but not 8, so a point on the face
// between two neighbours belongs to one of them.
bool InBox(const int32_t p[3], const AABB3i& box)
{
    return box.minX <= p[0] && p[0] < box.maxX && box.minY <= p[1] && p[1] < box.maxY && box.minZ <= p[2] &&
           p[2] < box.maxZ;
}
} // namespace

// Applies a mark the server sent. The key names the server's entity, so it is mapped to the
// client's entity and on to that entity's source, whose table holds the mark. If a step of this
// chain fails, the mark is dropped, not kept for later.
void _KEVVRenderer::ChangeClientNodeMark(const _RAtomTimePos& key, bool set, bool empty)
{
    int64_t* counts = m_markReports[empty ? 0 : 1];
    const char* name = empty ? "ChangeClientEmptyNodeMark" : "ChangeClientNosurfNodeMark";
    // The NOSURF failures are errors: a node drawn without its surface shows.
    const char* failure = empty ? "Warning: _KvStreaming::" : "Error: _KvStreaming::";
    const int32_t s = key.GetEntityId();
    const int32_t c = m_streaming.entityMap.Get(s);
    if (c < 0)
    {
        // The log gets every NOSURF failure, whereas the console output below is thinned out by
        // Due.
        if (!empty)
            KE_LOG_CRITICAL("Error: _KvStreaming::ChangeClientNosurfNodeMark: Server-side kevv_rend entity #{} doesn't "
                            "map to any Client-side one!",
                            s);
        if (Due(counts[kUnmapped], 100))
            kvOut.SetMsgType(empty ? kvMsgYellow : kvMsgRed)
                .WriteStr(failure)
                .WriteStr(name)
                .WriteStr("(.., ")
                .WriteStr(set ? "true" : "false")
                .WriteStr("): Server-side entity #")
                .WriteInt(s)
                .WriteStr(" doesn't map to any Client-side one!\n")
                .SetMsgType(kvMsgGrey);
        return;
    }
    const _Entity* entity = GetLiveEntity(c);
    if (!entity)
    {
        if (!empty)
            KE_LOG_CRITICAL("Error: _KvStreaming::ChangeClientNosurfNodeMark: Client-side entity #{} doesn't seem to "
                            "exist!",
                            c);
        if (Due(counts[kNoEntity], 100))
            kvOut.SetMsgType(empty ? kvMsgYellow : kvMsgRed)
                .WriteStr(failure)
                .WriteStr(name)
                .WriteStr(": Client-side entity #")
                .WriteInt(c)
                .WriteStr(" doesn't seem to exist!\n")
                .SetMsgType(kvMsgGrey);
        return;
    }
    _Source* source = GetSource(entity->sourceId);
    if (!source)
    {
        if (!empty)
            KE_LOG_CRITICAL("Error: _KvStreaming::ChangeClientNosurfNodeMark: Source #{} doesn't seem to exist!",
                            entity->sourceId);
        if (Due(counts[kNoSource], 100))
            kvOut.SetMsgType(kvMsgYellow)
                .WriteStr(failure)
                .WriteStr(name)
                .WriteStr(": Source #")
                .WriteInt(entity->sourceId)
                .WriteStr(" doesn't seem to exist!\n")
                .SetMsgType(kvMsgGrey);
        return;
    }
    const int32_t level = key.GetLevel();
    // Levels are sdp minus 13, so 13 is added back before the range test.
    if (!InNodeSdpRange(*entity, level + 13))
    {
        // Such a mark could never have been stored: a clear has nothing to do.
        if (set && Due(counts[kLevel], 100))
            kvOut.SetMsgType(kvMsgYellow)
                .WriteStr("Warning: _KvStreaming::")
                .WriteStr(name)
                .WriteStr(": ")
                .WriteStr(LevelOutsideText(level, c, LowestMarkSdp(*entity), HighestNodeSdp(*entity)).c_str())
                .SetMsgType(kvMsgGrey);
        return;
    }
    // Stored under the client's entity id, because the graph, the load phase and
    // ForgetNodeCachedStatus look marks up by that id.
    _RAtomTimePos local = key;
    local.SetEntityId(c);
    RASTHashTable& table = empty ? source->emptyMarks : source->nosurfMarks;
    if (!set)
    {
        // Clearing a mark that was never set is not reported.
        table.Remove(local);
        return;
    }
    if (!table.Find(local))
    {
        table.Insert(local);
        return;
    }
    // A duplicate leaves the table as it is; only the first and every 2000th are reported.
    if (!Due(counts[kExists], 2000))
        return;
    // The 64-bit time key is printed as its two signed 32-bit halves, low one first.
    const auto low = static_cast<int32_t>(local.key & 0xFFFFFFFF);
    const auto high = static_cast<int32_t>(local.key >> 32);
    const std::string where = std::to_string(c) + "m" + std::to_string(local.GetLevel()) + "i(" +
                              std::to_string(local.x) + "," + std::to_string(local.y) + "," + std::to_string(local.z) +
                              ")t(" + std::to_string(low) + "," + std::to_string(high) + ")";
    kvOut.SetMsgType(kvMsgYellow)
        .WriteStr("Warning: _KvStreaming::")
        .WriteStr(name)
        .WriteStr(empty ? ": Client-side empty mark e" : ": Client-side nosurf mark e")
        .WriteStr(where.c_str())
        .WriteStr(" already exists - won't add it!\n")
        .SetMsgType(kvMsgGrey);
}

void _KEVVRenderer::ChangeClientEmptyNodeMark(const _RAtomTimePos& key, bool set)
{
    ChangeClientNodeMark(key, set, true);
}

void _KEVVRenderer::ChangeClientNosurfNodeMark(const _RAtomTimePos& key, bool set)
{
    ChangeClientNodeMark(key, set, false);
}

// Both ends are included. With a node range of 20 down to 14 and a root sdp of 22, the values 13
// to 22 pass.
bool _KEVVRenderer::InNodeSdpRange(const _Entity& entity, int32_t sdp)
{
    // Above 30 a cell position no longer fits the DC range.
    const int32_t highest = std::min(HighestNodeSdp(entity), 30);
    return sdp >= LowestMarkSdp(entity) && sdp <= highest;
}

// Descends from the root slot to the node that covers p at exactly this sdp, or returns null. The
// root and ancestor are filled in even then: ancestor is the last node visited that is coarser
// than sdp, which lets the caller correct a parent whose child does not exist.
_RendKEVVGraphNode* _KEVVRenderer::_FindNodeAt(int32_t entityId, const int32_t p[3], int32_t sdp,
                                              _RendKEVVGraphNode*& root, _RendKEVVGraphNode*& ancestor) const
{
    root = ancestor = nullptr;
    const _Entity* entity = GetLiveEntity(entityId);
    // Shifting a 32-bit position by 32 or more is undefined, so such a root sdp is turned away
    // first.
    if (!entity || entity->rootNodeSdp > 31)
        return nullptr;
    const uint32_t r = entity->rootNodeSdp;
    const RootSlot& slot = entity->rootSlots[RootSlotIndex(p[0] >> r, p[1] >> r, p[2] >> r)];
    // The slot index alone does not prove that p lies in this root, hence the box test.
    if (!slot.node || !InBox(p, slot.box))
        return nullptr;
    root = slot.node;
    _RendKEVVGraphNode* node = root;
    while (node && int32_t(node->GetSdp()) > sdp)
    {
        ancestor = node;
        // A child is half as wide as its node, so bit sdp - 1 of the offset picks the side. For a
        // node at x = 0 with sdp 15, p.x = 20000 has bit 14 set and goes to the upper half.
        const uint32_t shift = node->GetSdp() - 1;
        const uint32_t octant = uint32_t((p[0] - node->pos[0]) >> shift & 1) |
                                uint32_t((p[1] - node->pos[1]) >> shift & 1) << 1 |
                                uint32_t((p[2] - node->pos[2]) >> shift & 1) << 2;
        node = node->child[octant];
    }
    // Also null when the root itself is finer than the requested sdp; root is still set in that
    // case.
    return node && int32_t(node->GetSdp()) == sdp ? node : nullptr;
}

// Drops what the client remembers of a node, as far as the flags ask. Returns -1 for an unusable
// entity or sdp, -2 for a point outside the root box, -4 when there is no root, and otherwise 0,
// even if the node itself does not exist.
int _KEVVRenderer::ForgetNodeCachedStatus(int32_t entityId, const int32_t p[3], int32_t sdp, uint64_t timePair,
                                          const ForgetFlags& flags)
{
    _Entity* entity = GetLiveEntity(entityId);
    // A box whose maximum lies below its minimum holds no point at all.
    if (!entity || entity->rootAABB.maxX < entity->rootAABB.minX)
        return -1;
    // The SDP becomes a shift count: one that names no node of the entity is refused.
    if (!InNodeSdpRange(*entity, sdp))
    {
        if (Due(m_forgetLevelReports, 100))
            kvOut.SetMsgType(kvMsgYellow)
                .WriteStr("Warning: _KvStreaming::ForgetNodeCachedStatus: ")
                .WriteStr(LevelOutsideText(sdp - 13, entityId, LowestMarkSdp(*entity), HighestNodeSdp(*entity))
                              .c_str())
                .SetMsgType(kvMsgGrey);
        return -1;
    }
    const _RAtomTimePos key(entityId, p, uint32_t(sdp), timePair);
    // The marks go before the position and graph tests, so they are removed even when the call
    // then returns -2 or -4.
    if (_Source* source = GetSource(entity->sourceId))
    {
        source->emptyMarks.Remove(key);
        source->nosurfMarks.Remove(key);
    }
    if (!InBox(p, entity->rootAABB))
        return -2;
    _RendKEVVGraphNode* root = nullptr;
    _RendKEVVGraphNode* ancestor = nullptr;
    _RendKEVVGraphNode* node = _FindNodeAt(entityId, p, sdp, root, ancestor);
    if (!root)
        return -4;
    const auto reset = [&](_RendKEVVGraphNode* n) {
        if (flags.resetIds)
        {
            n->ratlIdx = n->rastIdx = -2;
            n->rastTimeBegin = n->rastTimeEnd = -1;
        }
        if (flags.releaseStream)
            _ReleaseStreamResource(n, true);
        if (flags.releaseOutStream)
            _ReleaseOutStreamResource(n);
        if (flags.setInvalidated)
            SetNodeStatus(n, NODE_STATUS_INVALIDATED, false, flags.cleanUpChildren, false);
    };
    // A root has no parent to correct, so it is finished here.
    if (int32_t(root->GetSdp()) == sdp)
    {
        reset(root);
        return 0;
    }
    // Only a direct parent qualifies. If the tree ends higher up, the octant computed from sdp
    // would not describe that ancestor's children.
    if (ancestor && int32_t(ancestor->GetSdp()) == sdp + 1 && flags.updateParent)
    {
        const uint32_t octant = uint32_t((p[0] - ancestor->pos[0]) >> sdp & 1) |
                                uint32_t((p[1] - ancestor->pos[1]) >> sdp & 1) << 1 |
                                uint32_t((p[2] - ancestor->pos[2]) >> sdp & 1) << 2;
        const uint32_t status = ancestor->GetStatus();
        // If the parent took this octant for empty, a status resting on that is withdrawn:
        // TERM_DATA becomes DATA and EMPTY becomes INVALIDATED. For an octant not marked empty,
        // NON_TERM_DATA goes back to DATA.
        if (ancestor->GetOctEmpty() >> octant & 1)
        {
            if (status == NODE_STATUS_TERM_DATA)
                ancestor->SetStatus(NODE_STATUS_DATA);
            else if (status == NODE_STATUS_EMPTY)
                ancestor->SetStatus(NODE_STATUS_INVALIDATED);
        }
        else if (status == NODE_STATUS_NON_TERM_DATA)
            ancestor->SetStatus(NODE_STATUS_DATA);
        // Clears just this octant: for octant 5 a mask of 0x21 becomes 0x01.
        ancestor->SetOctEmpty(ancestor->GetOctEmpty() & ~(1u << octant));
    }
    // Without a node the marks and the parent have still been brought up to date, so the result is
    // 0 as well.
    if (node)
        reset(node);
    return 0;
}

} // namespace KERendVolume
