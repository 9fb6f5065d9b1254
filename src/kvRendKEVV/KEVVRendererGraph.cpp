// The renderer's operations on the render-node graph: allocating and
// linking nodes, child empty marks, the nodes' camera records, clean-up and
// the node statistics.

#include "kvRendKEVV/KEVVRenderer.h"
#include "kvRendKEVV/KEVVReportPacing.h"

#include "Core/System/Log.h"
#include "kv_t/ElmPool.h"
#include "kv_t/KvTimer.h"
#include "kv_t/PrintStream.h"

#include <bit>
#include <cstring>

namespace KERendVolume
{

namespace
{
using NodePool = TContPool<_RendKEVVGraphNode>;
// NodeMarkKey and ChildMarkKey share this pair, so a node's own key equals the key its parent
// builds for that octant.
constexpr uint64_t kMarkTimePair = uint64_t{1} << 32; // t0 = 0, t1 = 1
// Shortest gap between two printed discrepancy reports; those in between are still counted.
constexpr int64_t kDiscrepancyIntervalMs = 3000;
} // namespace

int64_t KEVVClock::NowUs() const
{
    if (!m_manual)
        return kvTimeNowUs();
    // A manual clock moves only when it is read, and the caller gets the time before the step.
    // With m_us at 100 and a step of 5, two readings give 100 and 105.
    const int64_t now = m_us;
    m_us += m_stepPerReadingUs;
    return now;
}

KEVVTimeGuard::KEVVTimeGuard(const KEVVClock& clock, double limitSeconds, const char* name, double intervalSeconds,
                             uint64_t frame, ke::ScopeTimeGuard::RateLimit& rateLimit, const char* file, int line,
                             const char* function)
    : m_clock(clock), m_startUs(clock.NowUs()), m_limit(limitSeconds), m_name(name), m_interval(intervalSeconds),
      m_frame(frame), m_rateLimit(rateLimit), m_file(file), m_line(line), m_function(function)
{
}

KEVVTimeGuard::~KEVVTimeGuard()
{
    // One reading serves both the elapsed time and the rate limit; a second would push a manual
    // clock on by another step.
    const int64_t nowUs = m_clock.NowUs();
    const double elapsed = double(nowUs - m_startUs) * 1e-6;
    // The limit is tested first, so a scope that stays within it does not touch the rate limit.
    // The negated comparison also keeps quiet when the limit is NaN.
    if (!(elapsed > m_limit) || !ke::ScopeTimeGuard::ShouldReport(&m_rateLimit, double(nowUs) * 1e-6, m_interval, 1.0))
        return;
    // The core guard's own text; that guard measures nothing itself.
    ke::ScopeTimeGuard text(m_limit, m_name, false, m_interval, m_frame);
    text.SetLocation(m_file, m_line, m_function);
    kvOut.SetMsgType(kvMsgYellow).WriteStr((text.FormatReport(elapsed) + "\n").c_str()).SetMsgType(kvMsgGrey);
}

// Both tables are indexed by the status value, so their order must follow the enum, with
// NODE_STATUS_DATA last. A new status needs an entry in each.
const char* GetNodeStatusName(uint32_t status, bool shortName)
{
    static const char* const kLong[] = {"NODE_STATUS_NEW",       "NODE_STATUS_INVALIDATED", "NODE_STATUS_FREED",
                                        "NODE_STATUS_EMPTY",     "NODE_STATUS_SUPERNODE",   "NODE_STATUS_STANDBY",
                                        "NODE_STATUS_TERM_DATA", "NODE_STATUS_NON_TERM_DATA", "NODE_STATUS_DATA"};
    static const char* const kShort[] = {"NEW", "INV", "FREED", "EMPTY", "SUPER", "STANDBY", "TERMDT", "NON-TERMDT",
                                         "DATA"};
    if (status > NODE_STATUS_DATA)
        return "unknown";
    return shortName ? kShort[status] : kLong[status];
}

// Hands out a node that belongs to nothing yet; _CreateChildNode and _CreateRootNode link it and
// count it in the entity. Returns null when the node limit is reached or the pool gives nothing,
// and both cases raise the same failure count.
_RendKEVVGraphNode* _KEVVRenderer::_AllocNode()
{
    // Named once per process: the name takes the pool's lock.
    static const bool poolNamed = [] {
        if (TContTypeRecord* pool = NodePool::Record())
            pool->SetDisplayName("RendKEVVGraphNode");
        return true;
    }();
    (void)poolNamed;
    // A negative limit means no limit, while 0 refuses every node.
    auto* node = m_nodeLimit >= 0 && m_nodesInUse >= m_nodeLimit
                     ? nullptr
                     : static_cast<_RendKEVVGraphNode*>(NodePool::AllocCached());
    if (!node)
    {
        ++m_stats.nodeAllocFailCnt;
        return nullptr;
    }
    // Links, masks and empty marks start at zero. The indices and list ids set below need another
    // start value, because zero is a real entity, index or list.
    std::memset(node, 0, sizeof(*node));
    node->entityIdx = -1;
    node->eidx = node->ratlIdx = node->rastIdx = -2;
    node->rastTimeBegin = node->rastTimeEnd = -1;
    node->SetStatus(NODE_STATUS_NEW);
    node->SetMinUsageListIdEP(_NodeMan::kNoList);
    node->SetMinUsageListIdRaw(_NodeMan::kNoList);
    node->id = m_nodeMan.nextNodeId++;
    ++m_nodesInUse;
    ++m_stats.nodeAllocCnt;
    return node;
}

// Resets the indices and returns the memory, nothing more. Links from a parent, a root slot or a
// camera record must be gone before the call; _CleanupNode sees to that.
void _KEVVRenderer::FreeNode(_RendKEVVGraphNode* node)
{
    node->entityIdx = -1;
    node->rastTimeBegin = node->rastTimeEnd = -1;
    node->eidx = node->ratlIdx = node->rastIdx = -2;
    NodePool::FreeCached(node);
    --m_nodesInUse;
}

_RAtomTimePos _KEVVRenderer::NodeMarkKey(const _RendKEVVGraphNode& node)
{
    return _RAtomTimePos(node.entityIdx, node.pos, node.GetSdp(), kMarkTimePair);
}

// Bits 0, 1 and 2 of the octant pick the upper half in x, y and z. For a node of SDP 5, octant 5
// (binary 101) lies at +16, +0, +16 and has SDP 4. The node's SDP must be at least 1, or the shift
// count would wrap.
_RAtomTimePos _KEVVRenderer::ChildMarkKey(const _RendKEVVGraphNode& node, uint32_t octant)
{
    const uint32_t sdp = node.GetSdp();
    const int32_t half = int32_t{1} << (sdp - 1);
    const int32_t pos[3] = {node.pos[0] + int32_t(octant & 1) * half, node.pos[1] + int32_t(octant >> 1 & 1) * half,
                            node.pos[2] + int32_t(octant >> 2 & 1) * half};
    return _RAtomTimePos(node.entityIdx, pos, sdp - 1, kMarkTimePair);
}

// Creates one child, links it under the parent and picks its first status. On failure it returns
// -1 with *out null and leaves parent and entity untouched. The octant should be free, since its
// link is overwritten without a look.
int _KEVVRenderer::_CreateChildNode(_Entity& entity, const _Source& source, _RendKEVVGraphNode* parent,
                                    uint32_t octant, const int32_t pos[3], int32_t ratlIdx, int32_t rastIdx,
                                    int32_t timeBegin, int32_t timeEnd, uint32_t childEmptyMask, uint64_t camMask,
                                    _RendKEVVGraphNode** out)
{
    _RendKEVVGraphNode* node = _AllocNode();
    if (out)
        *out = node;
    if (!node)
        return -1;
    parent->child[octant] = node;
    // The node count sits in the low bits of entityFlags. Masking the sum keeps a carry from
    // running into the flags above it.
    entity.entityFlags = (entity.entityFlags & ~kEntityNodeCountMask) |
                         ((entity.entityFlags + 1) & kEntityNodeCountMask);
    node->entityIdx = parent->entityIdx;
    node->SetDepth(parent->GetDepth() + 1);
    node->parent = parent;
    node->SetSdp(parent->GetSdp() - 1);
    std::memcpy(node->pos, pos, sizeof(node->pos));
    node->ratlIdx = ratlIdx;
    node->rastIdx = rastIdx;
    node->rastTimeBegin = timeBegin;
    node->rastTimeEnd = timeEnd;
    node->eidx = -1;
    // A child may belong only to cameras its parent belongs to; _UpdateNodeCameraRecord keeps the
    // same rule later.
    node->belongsToCamMask = parent->belongsToCamMask & camMask;

    const uint32_t sdp = node->GetSdp();
    const uint32_t maxSdp = entity.nodeSdpRange[0];
    const uint32_t minSdp = entity.nodeSdpRange[1];
    // nodeSdpRange holds the larger bound first. Nodes above it are too big to carry data and only
    // hold the tree together.
    if (sdp > maxSdp)
        node->SetStatus(NODE_STATUS_SUPERNODE);
    else if (m_streaming.isServerRenderer)
    {
        const _PrecompiledRAtomManag* stream = source.inStream;
        // Standby means that the timeline is known and has at least one entry, but no entry has
        // been chosen for this node. The checks before GetTimeline guard the index, so their order
        // matters.
        const bool standby = ratlIdx >= 0 && stream && stream->GetTimelineMan().IsAllocated(ratlIdx) && rastIdx < 0 &&
                             stream->GetTimelineMan().GetTimeline(ratlIdx).count >= 1;
        node->SetStatus(standby ? NODE_STATUS_STANDBY : NODE_STATUS_INVALIDATED);
    }
    else
    {
        // The mark lookup that follows needs entityIdx, pos and SDP, which is why they are filled
        // in above. Without a mark the node stays invalidated.
        node->SetStatus(NODE_STATUS_INVALIDATED);
        // A NOSURF mark says the state has nothing to draw: no load needed.
        if (source.nosurfMarks.Find(NodeMarkKey(*node)))
            node->SetStatus(sdp > minSdp ? NODE_STATUS_DATA : NODE_STATUS_TERM_DATA);
    }

    // The smallest nodes cannot be split, so all eight octants count as empty. This writes the
    // marks directly and sends nothing to clients.
    if (sdp <= minSdp)
        node->SetOctEmpty(0xFF);
    else if (sdp <= maxSdp && !source.inStream)
    {
        // Only differences are passed on, so clients get no mark that changes nothing. If the
        // marks were 0x0C and the wanted mask 0x0A, the first call would clear 0x04 and the second
        // set 0x02.
        const uint32_t octEmpty = node->GetOctEmpty();
        _SetChildEmptyMarks(node, octEmpty & ~childEmptyMask, false, true);
        _SetChildEmptyMarks(node, childEmptyMask & ~octEmpty, true, true);
    }
    return 0;
}

// Sets or clears the given octants and leaves the others alone. A server that notifies sends one
// mark per octant, keyed by the child's place, whether or not a child node exists. Returns the
// mask cut to eight bits.
uint32_t _KEVVRenderer::_SetChildEmptyMarks(_RendKEVVGraphNode* node, uint32_t octantMask, bool set, bool notify)
{
    octantMask &= 0xFF;
    if (notify && m_streaming.isServerRenderer)
        for (uint32_t i = 0; i < 8; ++i)
            if (octantMask >> i & 1)
                SetClientEmptyMark(ChildMarkKey(*node, i), set, nullptr);
    node->SetOctEmpty(set ? node->GetOctEmpty() | octantMask : node->GetOctEmpty() & ~octantMask);
    return octantMask;
}

// Brings one camera's record and its bit in belongsToCamMask into line with the latest decision.
// Decision 2 drops the camera.
void _KEVVRenderer::_UpdateNodeCameraRecord(_RendKEVVGraphNode* node, uint32_t camera, uint32_t decision,
                                            uint32_t listId, uint32_t rawPriority)
{
    const uint64_t bit = uint64_t{1} << camera;
    NodeCameraRecord* record = m_nodeMan.GetNodeCameraRecord(node, camera);
    // A parent outside the camera overrides the decision, so parents have to be updated before
    // their children.
    if ((node->parent && !(node->parent->belongsToCamMask & bit)) || decision == 2)
    {
        if ((node->belongsToCamMask & bit) && record)
            m_nodeMan.RemoveNodeCameraRecord(record);
        node->belongsToCamMask &= ~bit;
        return;
    }
    if (!record)
    {
        // The bit is set only if the record was really added; otherwise the mask would promise a
        // record that lookups cannot find.
        if (m_nodeMan.AddNodeCameraRecord(node, camera, listId, rawPriority) == 0)
            node->belongsToCamMask |= bit;
        else
            node->belongsToCamMask &= ~bit;
        return;
    }
    node->belongsToCamMask |= bit;
    // A root node's record keeps the list and priority it was made with.
    if (!node->parent)
        return;
    // A list id of kNoList or above leaves the record in no list, but the record itself stays.
    if (record->GetListId() != listId)
    {
        m_nodeMan.UnlinkRecord(record);
        if (listId < _NodeMan::kNoList)
            m_nodeMan.LinkRecord(record, listId);
    }
    record->SetRawPriority(rawPriority);
}

void _KEVVRenderer::_UpdateSupernodeCameraRecords(_RendKEVVGraphNode* node)
{
    // Only cameras whose bit differs need work. With a node mask of 0110 and an active mask of
    // 0011 the difference is 0101: camera 0 gains a record and camera 2 loses its own.
    const uint64_t changed = node->belongsToCamMask ^ m_cameras.active_cam_mask;
    node->belongsToCamMask = m_cameras.active_cam_mask;
    for (int32_t c = BitMask64FindFirst(changed); c >= 0; c = BitMask64FindNext(changed, c + 1))
    {
        const uint64_t bit = uint64_t{1} << c;
        if (m_cameras.active_cam_mask & bit)
        {
            // Taking the bit back after a failed add makes it differ again, so the next call
            // retries.
            if (m_nodeMan.AddNodeCameraRecord(node, uint32_t(c), 0, 0) != 0)
                node->belongsToCamMask &= ~bit;
        }
        else if (NodeCameraRecord* record = m_nodeMan.GetNodeCameraRecord(node, uint32_t(c)))
            m_nodeMan.RemoveNodeCameraRecord(record);
    }
}

// Compares record and bit for each camera slot and reports a mismatch without repairing it.
void _KEVVRenderer::CheckCameraRecords(const _RendKEVVGraphNode* node)
{
    if (!m_cleanupNoteShown)
    {
        m_cleanupNoteShown = true;
        kvOut.SetMsgType(kvMsgYellow)
            .WriteStr("NOTE: _KEVVRenderer::_CleanupNode: remove this whole debugging piece of code once the bug is "
                      "not happening anymore\n")
            .SetMsgType(kvMsgGrey);
    }
    for (uint32_t c = 0; c < uint32_t(_NodeMan::kCameraSlots); ++c)
    {
        const bool hasRecord = m_nodeMan.GetNodeCameraRecord(node, c) != nullptr;
        const bool hasBit = (node->belongsToCamMask >> c & 1) != 0;
        if (hasRecord == hasBit)
            continue;
        // Counted before the rate limit, so the printed total includes mismatches that got no
        // message.
        ++m_discrepancyCount;
        const int64_t now = m_clock.NowMs();
        if (!ReportDue(now, m_lastDiscrepancyMs, kDiscrepancyIntervalMs))
            continue;
        kvOut.SetMsgType(kvMsgYellow)
            .WriteStr("\nWarning: _KEVVRenderer::_CleanupNode: discrepancy between node_man.GetNodeCameraRecord and "
                      "node.belongsToCamMask (")
            .WriteInt64(m_discrepancyCount)
            .WriteStr(" occurences so far)\n\n")
            .SetMsgType(kvMsgGrey);
        KE_LOG_WARN("_KEVVRenderer::_CleanupNode: discrepancy between node_man.GetNodeCameraRecord ({}) and "
                    "node.belongsToCamMask ({}) - {} occurences so far",
                    hasRecord, hasBit, m_discrepancyCount);
    }
}

// Strips a node of its resources, marks and camera records. With detach it also removes the whole
// subtree and unlinks the node; without it the node keeps its children and its place in the tree.
void _KEVVRenderer::_CleanupNode(_RendKEVVGraphNode* node, bool detach, bool freeAtOnce, RootSlot* rootSlot)
{
    // Children go first because each one clears its link in this node, which must still be valid
    // then.
    if (detach)
        for (_RendKEVVGraphNode* child : node->child)
            if (child)
                _CleanupNode(child, true, freeAtOnce, nullptr);
    // What the node kept in its stream and its out-stream goes with it: a
    // server's memory does not grow with every node it ever compiled.
    _ReleaseStreamResource(node, false);
    _ReleaseOutStreamResource(node);
    // The children are gone already; the clients' marks of their octants go too.
    _SetNodeStatus(node, NODE_STATUS_INVALIDATED, 9, true, detach, freeAtOnce);
    // Has to run before the records are removed and the mask is zeroed, or there would be nothing
    // left to compare.
    CheckCameraRecords(node);
    const uint64_t mask = node->belongsToCamMask;
    for (int32_t c = BitMask64FindFirst(mask); c >= 0; c = BitMask64FindNext(mask, c + 1))
        if (NodeCameraRecord* record = m_nodeMan.GetNodeCameraRecord(node, uint32_t(c)))
            m_nodeMan.RemoveNodeCameraRecord(record);
    node->belongsToCamMask = 0;
    if (!detach)
        return;
    // The entity may already be gone, in which case there is no count to lower.
    if (_Entity* entity = m_entities.table.IsUsed(node->entityIdx) ? m_entities.table.Get(node->entityIdx) : nullptr)
        entity->entityFlags = (entity->entityFlags & ~kEntityNodeCountMask) |
                              ((entity->entityFlags - 1) & kEntityNodeCountMask);
    if (_RendKEVVGraphNode* parent = node->parent)
    {
        for (_RendKEVVGraphNode*& link : parent->child)
            if (link == node)
                link = nullptr;
    }
    else if (rootSlot)
    {
        // A root has no parent link, so its slot must be cleared instead. A caller that passes no
        // slot has to drop its own pointer.
        rootSlot->box.InitEmpty(true);
        rootSlot->node = nullptr;
    }
    node->SetStatus(NODE_STATUS_NEW);
    if (freeAtOnce)
        FreeNode(node);
    else
    {
        // A deferred node keeps its memory and still counts against the node limit until
        // _ReleaseFreedNodes runs, so a pointer held elsewhere can still read the FREED status.
        node->SetStatus(NODE_STATUS_FREED);
        m_freedNodes.push_back(node);
    }
}

void _KEVVRenderer::SetNodeStatus(_RendKEVVGraphNode* node, uint32_t status, bool forgetOnClients,
                                  bool cleanupChildren, bool freeChildrenAtOnce)
{
    // A node that leaves its data gives back its video memory.
    if (node->eidx >= 0)
    {
        // Resetting the index keeps a second status change from releasing the same entry twice.
        _ReleaseRAtomExtInfo(node->eidx);
        node->eidx = -1;
    }
    if (cleanupChildren)
        for (_RendKEVVGraphNode* child : node->child)
            if (child)
                _CleanupNode(child, true, freeChildrenAtOnce, nullptr);
    // The key is built from the entity index, so a node without an entity has nothing clients
    // could forget.
    if (forgetOnClients && m_streaming.isServerRenderer && node->entityIdx >= 0)
        ForgetNodeOnClients(NodeMarkKey(*node), node->streamedToClientMask);
    node->SetStatus(status);
}

// Call this only when nobody can still hold a pointer to a deferred node.
void _KEVVRenderer::_ReleaseFreedNodes()
{
    for (_RendKEVVGraphNode* node : m_freedNodes)
        FreeNode(node);
    m_freedNodes.clear();
}

namespace
{
void AddNodeStats(const _RendKEVVGraphNode* node, uint32_t depth, NodeStats& totals)
{
    // Nodes deeper than 31 are left out of the totals, but the walk still goes on through their
    // children.
    if (depth <= 31)
    {
        ++totals.nodeC;
        const auto d = static_cast<int8_t>(depth);
        const auto sdp = static_cast<int8_t>(node->GetSdp());
        totals.minDepth = std::min(totals.minDepth, d);
        totals.maxDepth = std::max(totals.maxDepth, d);
        totals.minSdp = std::min(totals.minSdp, sdp);
        totals.maxSdp = std::max(totals.maxSdp, sdp);
        // Counts every empty mark, while validChildEmptyFlagC below counts only marks on octants
        // that have a child. Marks 0x05 with a single child in octant 0 add 2 here and 1 there.
        totals.emptyFlagC += static_cast<uint32_t>(std::popcount(node->GetOctEmpty()));
        // The test keeps an unexpected status from indexing past the counters.
        if (node->GetStatus() <= NODE_STATUS_DATA)
            ++totals.statusC[node->GetStatus()];
        else
            ++totals.unknownStatusC;
        for (uint32_t i = 0; i < 8; ++i)
        {
            if (!node->child[i])
                ++totals.nullChildObjC;
            else
            {
                ++totals.validChildObjC;
                totals.validChildEmptyFlagC += node->GetOctEmpty() >> i & 1;
            }
        }
    }
    for (const _RendKEVVGraphNode* child : node->child)
        if (child)
            AddNodeStats(child, depth + 1, totals);
}
} // namespace

// Totals are reset for each call and do not add up over entities. If the entity is not live, the
// result is -1 and totals stay as they were.
int _KEVVRenderer::CollectNodeStats(int32_t entityId, NodeStats& totals) const
{
    const _Entity* entity = GetLiveEntity(entityId);
    if (!entity)
        return -1;
    totals = NodeStats{};
    for (const RootSlot& slot : entity->rootSlots)
        if (slot.node)
            AddNodeStats(slot.node, 0, totals);
    return 0;
}

} // namespace KERendVolume
