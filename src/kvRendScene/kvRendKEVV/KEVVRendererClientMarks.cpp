// The client half's node marks (EMPTY: no voxels, NOSURF: nothing to draw)
// received from the server, and the nodes it tells the client to forget.

#include "kvRendScene/kvRendKEVV/KEVVRenderer.h"

#include "Core/System/Log.h"
#include "kv_t/PrintStream.h"

#include <string>

namespace KERendVolume
{
namespace
{
// The two times share one 64-bit word, timeFrom in the low half and timeTo in the high half: 3 and
// 5 give 0x0000000500000003. Both go through uint32_t first, so a negative time does not spread
// its sign bits into the other half. The entity is passed in separately because rec carries the
// server's number while the mark tables are keyed by the client's.
_RAtomTimePos KeyOf(const ke::kvstreaming::RARec& rec, int32_t entity)
{
    _RAtomTimePos key;
    key.x = rec.pos.x;
    key.y = rec.pos.y;
    key.z = rec.pos.z;
    key.SetLevel(rec.pos.level);
    key.SetEntityId(entity);
    key.key = static_cast<uint32_t>(rec.timeFrom) | uint64_t{static_cast<uint32_t>(rec.timeTo)} << 32;
    return key;
}

// The box is half-open on each axis: a position on the minimum is inside and one on the maximum is
// not, so boxes that share a face never both claim a point.
bool Inside(const AABB3i& box, const int32_t p[3])
{
    return box.minX <= p[0] && p[0] < box.maxX && box.minY <= p[1] && p[1] < box.maxY && box.minZ <= p[2] &&
           p[2] < box.maxZ;
}
} // namespace

namespace
{
// Prints the first call and then one in each `every`: with 100 that is calls 1, 101, 201. The
// counter also advances on silent calls, so it must be kept per kind of failure, or a frequent one
// would hide a rare one.
void Report(uint64_t& count, uint64_t every, int16_t type, const std::string& text)
{
    if (count++ % every == 0)
        kvOut.SetMsgType(type).WriteStr(text.c_str()).SetMsgType(kvMsgGrey);
}

// One kind of mark: report counters 0 unmapped, 1 no entity, 2 no source,
// 3 already there. NOSURF failures are errors, also logged every time.
void ChangeMark(_KEVVRenderer& renderer, uint64_t counts[4], const ke::kvstreaming::RARec& rec, bool set,
                bool nosurf)
{
    const std::string site = std::string("_KvStreaming::ChangeClient") + (nosurf ? "Nosurf" : "Empty") + "NodeMark";
    const std::string failure = nosurf ? "Error: " : "Warning: ";
    const int16_t type = nosurf ? kvMsgRed : kvMsgYellow;
    // 0xFFFF stands for no entity. It becomes -1, which the map answers with -1, so such a record
    // ends in the unmapped branch below.
    const int32_t server = rec.pos.entityId == 0xFFFF ? -1 : rec.pos.entityId;
    const int32_t c = renderer.Streaming().entityMap.Get(server);
    if (c < 0)
    {
        if (nosurf)
            KE_LOG_CRITICAL("Error: {}: Server-side kevv_rend entity #{} doesn't map to any Client-side one!", site,
                            server);
        Report(counts[0], 100, type,
               failure + site + "(.., " + (set ? "true" : "false") + "): Server-side entity #" +
                   std::to_string(server) + " doesn't map to any Client-side one!\n");
        return;
    }
    _KEVVRenderer::_Entity* entity = renderer.GetLiveEntity(c);
    if (!entity)
    {
        if (nosurf)
            KE_LOG_CRITICAL("Error: {}: Client-side entity #{} doesn't seem to exist!", site, c);
        Report(counts[1], 100, type,
               failure + site + ": Client-side entity #" + std::to_string(c) + " doesn't seem to exist!\n");
        return;
    }
    // Marks belong to the source, not the entity, so entities showing one source share its tables.
    // The entity id inside the key keeps their marks apart.
    _KEVVRenderer::_Source* source = renderer.GetSource(entity->sourceId);
    if (!source)
    {
        if (nosurf)
            KE_LOG_CRITICAL("Error: {}: Source #{} doesn't seem to exist!", site, entity->sourceId);
        Report(counts[2], 100, kvMsgYellow,
               failure + site + ": Source #" + std::to_string(entity->sourceId) + " doesn't seem to exist!\n");
        return;
    }
    RASTHashTable& marks = nosurf ? source->nosurfMarks : source->emptyMarks;
    // Built with the client index c. ForgetNodeCachedStatus builds its key the same way, and both
    // must stay alike or it would no longer find the marks set here.
    const _RAtomTimePos key = KeyOf(rec, c);
    // Removal needs no lookup first, and clearing a mark that is not there is not reported. Only
    // setting looks for an existing key, so a repeated mark is reported and not inserted a second
    // time.
    if (!set)
        marks.Remove(key);
    else if (marks.Find(key))
        Report(counts[3], 2000, kvMsgYellow,
               "Warning: " + site + ": Client-side " + (nosurf ? "nosurf" : "empty") + " mark e" + std::to_string(c) +
                   "m" + std::to_string(rec.pos.level) + "i(" + std::to_string(rec.pos.x) + "," +
                   std::to_string(rec.pos.y) + "," + std::to_string(rec.pos.z) + ")t(" + std::to_string(rec.timeFrom) +
                   "," + std::to_string(rec.timeTo) + ") already exists - won't add it!\n");
    else
        marks.Insert(key);
}
} // namespace

// The two kinds count their reports in separate sets, entry 0 here and entry 1 for NOSURF, so a
// flood of one does not silence the other.
void _KEVVRenderer::ChangeClientEmptyNodeMark(const ke::kvstreaming::RARec& rec, bool set)
{
    ChangeMark(*this, m_markReports[0], rec, set, false);
}

void _KEVVRenderer::ChangeClientNosurfNodeMark(const ke::kvstreaming::RARec& rec, bool set)
{
    ChangeMark(*this, m_markReports[1], rec, set, true);
}

// Drops what the client remembers of one node so that it can be asked for again: first the marks,
// then the parent's record of the child, then the node's own state. Returns -1 for an unusable
// entity or SDP, -2 for a position outside the root box, -4 when no root covers it, else 0. Of
// args, 0 allows the parent update, 1 resets the stream indices, 2 invalidates the node and 5 is
// handed on to SetNodeStatus.
int _KEVVRenderer::ForgetNodeCachedStatus(int32_t clientEntity, const int32_t dc[3], int32_t sdp, int32_t timeFrom,
                                          int32_t timeTo, const int32_t args[6])
{
    _Entity* entity = GetLiveEntity(clientEntity);
    // An entity whose box is inverted has no volume yet. The SDP limits keep the level below
    // within 0 to 17 and the shifts within the width of the integers.
    if (!entity || entity->rootAABB.maxX < entity->rootAABB.minX || sdp < 13 || sdp > 30)
        return -1;
    if (_Source* source = GetSource(entity->sourceId))
    {
        ke::kvstreaming::RARec rec;
        // Turns the position into node coordinates at the asked SDP. The right shift rounds down,
        // also below zero: at SDP 13, 20000 becomes 2 and -1 stays -1.
        rec.pos.x = dc[0] >> sdp;
        rec.pos.y = dc[1] >> sdp;
        rec.pos.z = dc[2] >> sdp;
        rec.pos.level = static_cast<int8_t>(sdp - 13);
        rec.timeFrom = timeFrom;
        rec.timeTo = timeTo;
        const _RAtomTimePos key = KeyOf(rec, clientEntity);
        source->emptyMarks.Remove(key);
        source->nosurfMarks.Remove(key);
    }
    // Comes after the marks are removed, so a result of -2 or -4 still means that the marks for
    // the position are gone.
    if (!Inside(entity->rootAABB, dc))
        return -2;
    const int32_t r = entity->rootNodeSdp;
    // The slot index alone does not prove that the slot's node covers the position, so the slot's
    // own box is tested before its node is used.
    RootSlot& slot = entity->rootSlots[RootSlotIndex(dc[0] >> r, dc[1] >> r, dc[2] >> r)];
    _RendKEVVGraphNode* root = Inside(slot.box, dc) ? slot.node : nullptr;
    if (!root)
        return -4;
    // Down through the child holding the position, to the SDP asked.
    _RendKEVVGraphNode* node = root;
    _RendKEVVGraphNode* above = nullptr;
    // Ends at the asked SDP, or with node null where the tree has no child. Even then `above` is
    // the last node visited, so a parent can be updated although the child itself does not exist.
    while (node && static_cast<int32_t>(node->GetSdp()) > sdp)
    {
        above = node;
        const int32_t half = static_cast<int32_t>(node->GetSdp()) - 1;
        // Bit 0 is the x half, bit 1 the y half and bit 2 the z half. In a node of SDP 15 at the
        // origin, the position (20000, 100, 17000) shifted by 14 gives 1, 0, 1 and so octant 5.
        const uint32_t octant = uint32_t((dc[0] - node->pos[0]) >> half & 1) |
                                uint32_t((dc[1] - node->pos[1]) >> half & 1) << 1 |
                                uint32_t((dc[2] - node->pos[2]) >> half & 1) << 2;
        node = node->child[octant];
    }
    const bool updateParent = args[0] != 0;
    // Only the direct parent, one SDP above the asked one, holds the child's empty bit. If the
    // descent stopped higher up, there is no such bit to correct.
    if (node != root && above && static_cast<int32_t>(above->GetSdp()) == sdp + 1 && updateParent)
    {
        const uint32_t octant = uint32_t((dc[0] - above->pos[0]) >> sdp & 1) |
                                uint32_t((dc[1] - above->pos[1]) >> sdp & 1) << 1 |
                                uint32_t((dc[2] - above->pos[2]) >> sdp & 1) << 2;
        const uint32_t status = above->GetStatus();
        // Status follows from the old empty bit, so the bit is cleared only afterwards. A parent
        // counted as terminal or wholly empty because of this child loses that claim, and a
        // non-terminal one falls back to plain data.
        if (above->GetOctEmpty() >> octant & 1)
        {
            if (status == NODE_STATUS_TERM_DATA)
                above->SetStatus(NODE_STATUS_DATA);
            else if (status == NODE_STATUS_EMPTY)
                above->SetStatus(NODE_STATUS_INVALIDATED);
        }
        else if (status == NODE_STATUS_NON_TERM_DATA)
            above->SetStatus(NODE_STATUS_DATA);
        above->SetOctEmpty(above->GetOctEmpty() & ~(1u << octant));
    }
    if (node && static_cast<int32_t>(node->GetSdp()) == sdp)
    {
        // Releasing stream resources (args 3 and 4) has nothing to do here:
        // a client node holds its data in its source's stream state.
        if (args[1] != 0)
        {
            node->ratlIdx = node->rastIdx = -2;
            node->rastTimeBegin = node->rastTimeEnd = -1;
        }
        if (args[2] != 0)
            SetNodeStatus(node, NODE_STATUS_INVALIDATED, false, args[5] != 0, false);
    }
    // Also the result when the tree holds no node at the asked SDP; the marks and perhaps the
    // parent have been dealt with by then.
    return 0;
}

} // namespace KERendVolume
