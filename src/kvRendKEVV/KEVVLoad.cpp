// The load phase: the node requests that the last scan left in the usage
// lists are loaded within the frame's budget, and a server streams the nodes
// that have data to its clients within their per-frame limits.

#include "kvRendKEVV/KEVVRenderer.h"

#include "Core/System/KELog.h"
#include "Core/System/Log.h"
#include "kvRendKEVV/KEVVRendContext.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

namespace KERendVolume
{
namespace
{
using StateRec = _PrecompiledRAtomManag::_RAtomStateRec;

// Compared with a client's clientState. A client in this state is queued only for nodes that
// already have data and sit in a forced list.
constexpr uint32_t kStalling = 3;
constexpr int64_t kSummaryIntervalMs = 30000;
// Applies while neither stream counter has moved since the last summary.
constexpr int64_t kIdleSummaryIntervalMs = 600000;
constexpr int64_t kDbSizeWarningIntervalMs = 30000;

std::string GroupedString(int64_t value)
{
    return kvInt64ToStrGrouped(value, 0, '0', ',');
}

// The value passes through float, so only about seven significant digits survive whatever number
// of decimals is asked for.
std::string Fixed(double value, uint32_t decimals)
{
    return kvFloatToStrPrec(static_cast<float>(value), decimals, false);
}

// Falls evenly with the list number: list 1 gives 1019, list 2 gives 1015 and list 254 gives 0. A
// larger listId would make the product negative, which must not be converted to an unsigned type.
uint64_t PriorityWeight(uint32_t listId)
{
    return static_cast<uint64_t>((254.0 - listId) * 4.031496);
}

// What a state's RA data message is expected to weigh once compressed, from
// its counts alone: the gelms and TSegm bytes, shrunk by how well the
// geometry's encoding compresses.
uint64_t StreamedSize(const StateRec& state)
{
    // Widened before multiplying so that large counts cannot overflow 32 bits. With 1000 gelms of
    // 16 bytes and 4000 TSegm bytes, raw is 20000, and encoding 0 makes that 5000. A negative
    // dataSize counts as 0.
    const uint64_t raw = uint64_t{state.geom.header.gelmSize} * state.geom.header.gelmCount +
                         uint64_t(std::max(state.tsegms.header.dataSize, 0));
    const uint8_t encoding = state.geom.header.flags;
    const double factor = encoding == 0 ? 0.25 : encoding == 1 ? 0.13 : 0.43;
    return uint64_t(double(raw) * factor);
}

// The share of a database node's cube that the entity's content covers.
float DatabaseNodeCost(const _RendKEVVGraphNode& node, const AABB3i& content)
{
    const int32_t lows[3] = {content.minX, content.minY, content.minZ};
    const int32_t highs[3] = {content.maxX, content.maxY, content.maxZ};
    if (!content.IsValid(true) || (lows[0] == highs[0] && lows[1] == highs[1] && lows[2] == highs[2]))
        return 1.0f;
    // 64-bit, so that position plus edge cannot overflow near the end of the int32 range.
    const int64_t edge = int64_t{1} << node.GetSdp();
    int64_t extent[3];
    for (int axis = 0; axis < 3; ++axis)
    {
        const int64_t lo = std::max<int64_t>(node.pos[axis], lows[axis]);
        const int64_t hi = std::min<int64_t>(int64_t{node.pos[axis]} + edge, highs[axis]);
        // No overlap on one axis means no overlap at all, yet the node still costs the minimum, so
        // a long run of such nodes does use up the limit.
        if (lo >= hi)
            return 0.05f;
        extent[axis] = hi - lo;
    }
    std::sort(extent, extent + 3);
    const double cost = double(extent[2]) * double(extent[1]) / (double(edge) * double(edge));
    return cost < 0.05 ? 0.05f : static_cast<float>(cost);
}
} // namespace

// The inner braces end the time guard's life before StopTime is called, so the guard measures the
// steps alone and lies wholly inside the logged interval.
void _KEVVRenderer::LoadPhase(VRAMMultiDataConsumer& consumer)
{
    KELog::Get().StartTime("NEW/KEVVRenderer - Load Phase");
    {
        const KEVVTimeGuard guard(m_clock, 0.07, "Update", 5.0, static_cast<uint64_t>(m_frameInfo.lastFrameIndex),
                                  m_updateGuardRate, __FILE__, __LINE__, __func__);
        _LoadPhaseSteps(consumer);
    }
    KELog::Get().StopTime("NEW/KEVVRenderer - Load Phase");
}

// Runs in a fixed order: counters are reset, the usage lists are scanned into a load queue and a
// stream queue, the loads are carried out, the budget is told the results, and only then are nodes
// streamed. Database nodes are compiled during the scan itself, while stream sources wait for the
// load loop. Streaming comes last so that a node that gets its data in this frame can also be sent
// in this frame.
void _KEVVRenderer::_LoadPhaseSteps(VRAMMultiDataConsumer& consumer)
{
    m_loadCounters = {};
    m_entities.SetFrameTime(static_cast<int32_t>(m_frameInfo.lastFrameIndex), m_clock.NowMs());
    m_entities.ReleaseDue();

    // Entry nodes load smallest raw priority first.
    if (NodeCameraRecord* head = m_nodeMan.GetUsageList(2).head)
    {
        // The records are copied out first because unlinking and relinking changes the very list
        // being walked. The sort is stable, so entry nodes of equal priority keep their order.
        m_entryScratch.clear();
        for (NodeCameraRecord* record = head; record; record = record->next)
            m_entryScratch.push_back(record);
        std::stable_sort(m_entryScratch.begin(), m_entryScratch.end(),
                         [](const NodeCameraRecord* l, const NodeCameraRecord* r) {
                             return l->GetRawPriority() < r->GetRawPriority();
                         });
        for (NodeCameraRecord* record : m_entryScratch)
        {
            // Saved and written back around the unlinking, so that the record is linked again with
            // the priority it was sorted by.
            const uint32_t raw = record->GetRawPriority();
            m_nodeMan.UnlinkRecord(record);
            record->SetRawPriority(raw);
        }
        // Linked from last to first, which leaves the smallest priority at the head when each link
        // goes in at the front.
        for (auto it = m_entryScratch.rbegin(); it != m_entryScratch.rend(); ++it)
            m_nodeMan.LinkRecord(*it, 2);
    }

    // Grants file eis by age in frames.
    if (KEVVVram* vram = Vram())
        for (int32_t i = 0; i < vram->Buffers().GetActiveCount(); ++i)
            vram->Buffers().GetBuffer(vram->Buffers().GetActive(i))->SetCurrentTime(
                static_cast<int32_t>(m_frameInfo.lastFrameIndex & 0x3FFFFF));

    m_loadRequests.clear();
    m_streamQueue.clear();
    const bool server = m_streaming.isServerRenderer != 0;
    // List 0 is not scanned. Going upwards puts the forced lists first, so they are first to use
    // the limits and the stream queue. A node can have several records; its first one decides the
    // list it is loaded under.
    for (uint32_t list = 1; list < uint32_t(_NodeMan::kUsageLists); ++list)
        for (NodeCameraRecord* record = m_nodeMan.GetUsageList(list).head; record; record = record->next)
        {
            _RendKEVVGraphNode* node = record->node;
            const uint32_t status = node->GetStatus();
            if (status == NODE_STATUS_NEW || status == NODE_STATUS_INVALIDATED)
                _RequestNodeLoad(*record, list);
            else if (server && IsDataStatus(status))
            {
                // A node with data is queued once for each camera slot that wants it, unless that
                // slot's bit in streamedToClientMask says it has been handled. A stalling client
                // still gets list 1, and list 2 when entry nodes are enforced.
                const uint32_t slot = record->GetCamera();
                const ClientRecord& client = m_streaming.GetClientRec(int32_t(slot));
                if (!(node->streamedToClientMask >> slot & 1) && client.HoldsRealClient() &&
                    (list == 1 || (list == 2 && m_params.enforceLoadEntryNodes) ||
                     uint32_t(client.clientState) != kStalling))
                    m_streamQueue.push_back({node, record->word});
            }
            // Set after the record is handled, because _RequestNodeLoad reads the flag to tell a
            // node's first record from later ones.
            node->SetLoadPhaseSeen(true);
        }

    {
        const KEVVTimeGuard guard(m_clock, 0.06, "LoadRenderData", 3.0,
                                  static_cast<uint64_t>(m_frameInfo.lastFrameIndex), m_loadDataGuardRate, __FILE__,
                                  __LINE__, __func__);
        int32_t evictionFloor = INT32_MAX;
        const int64_t loopStart = m_clock.NowUs();
        for (const LoadRequest& request : m_loadRequests)
            _LoadNodeKEVVRenderData(request.node, *request.entity, *request.source, evictionFloor, request.time,
                                    request.deferred, consumer);
        // Clamped, since a clock that stepped back would otherwise turn into a huge unsigned time.
        m_loadCounters.loopUs = static_cast<uint64_t>(std::max<int64_t>(m_clock.NowUs() - loopStart, 0));
    }

    if (m_context)
    {
        // Category 0 is database nodes and category 1 is stream nodes, the same numbers
        // _RequestNodeLoad uses to read the limits. The counters are complete only after the load
        // loop, so this must not move above it.
        LoadBudget& budget = m_context->GetLoadBudget();
        budget.SetRequested(0, m_loadCounters.dbRequested, m_loadCounters.dbWeight);
        budget.SetRequested(1, m_loadCounters.streamRequested, m_loadCounters.streamWeight);
        // Compiles are the database preparation's work: their time per node
        // sizes the next frames' limit to the frame's time budget.
        budget.SetDone(0, m_loadCounters.dbCompiled, m_loadCounters.dbCompileUs);
        budget.SetDone(1, m_loadCounters.streamWithin, m_loadCounters.loopUs);
        budget.SetCamera(m_context->GetViewCamera().pose);
    }
    // The stream queue holds bare node pointers. StreamNodes empties it before freed nodes are
    // released, so no entry outlives its node.
    StreamNodes();
    _ReleaseFreedNodes();

    // Reports when nodes cost much less than one unit each. At a ratio of 1.05, 20 requests
    // costing 10 exceed 12.6 and print, and the ratio becomes 2. The next frame's threshold is
    // then about 23.9, so the same load stays quiet for a while.
    const LoadCounters& c = m_loadCounters;
    if (c.dbRequested > 10 && c.dbRequested > m_compileCostRatio * c.dbRequestedCost * 1.2)
    {
        kvOut.SetMsgType(kvMsgYellow)
            .WriteStr(("Interesting RA compile cost ratio: required_prep=" + std::to_string(c.dbRequested) + ":" +
                       Fixed(c.dbRequestedCost, 2) + " .. actually_prep=" + std::to_string(c.dbWithin) + ":" +
                       Fixed(c.dbWithinCost, 2) + "\n")
                          .c_str())
            .SetMsgType(kvMsgGrey);
        m_compileCostRatio = std::min(c.dbRequested / std::max(double(c.dbRequestedCost), 1.0), 10.0);
    }
    // Decays by one percent a frame towards 1.05 (0.0105 / 0.01), so a lasting imbalance is
    // reported again later.
    m_compileCostRatio = m_compileCostRatio * 0.99 + 0.0105;
}

// Handles one record of a node that has no valid data. Each record may queue the node for its own
// client, but the load is counted and started only for the node's first record in the phase.
// Database nodes are compiled here at once; stream nodes are added to m_loadRequests, with a flag
// telling the loop to defer those over the limit or without a state.
void _KEVVRenderer::_RequestNodeLoad(const NodeCameraRecord& record, uint32_t listId)
{
    _RendKEVVGraphNode* node = record.node;
    const bool forced = listId == 1 || (listId == 2 && m_params.enforceLoadEntryNodes);
    // An unforced node is loaded only when its parent is too large for some camera and it is not
    // itself too small for all of them. A node without a parent skips the first test.
    if (!forced && ((node->parent && !node->parent->GetTooLargeForSome()) || node->GetTooSmallForAll()))
        return;
    _Entity* entity = GetLiveEntity(node->entityIdx);
    _Source* source = entity ? GetSource(entity->sourceId) : nullptr;
    if (!source || (!source->inStream && !source->dbCollection))
        return;
    // Forced nodes are never over. The stream limit counts nodes, while the database limit counts
    // cost, so twenty nodes at 0.05 use up one unit. The test comes before counting: with a limit
    // of 16, the sixteenth unforced stream request is within and the seventeenth is over.
    bool over = false;
    if (!forced && m_context)
    {
        const LoadBudget& budget = m_context->GetLoadBudget();
        over = source->inStream ? m_loadCounters.streamRequested >= budget.GetLimit(1)
                                : m_loadCounters.dbRequestedCost >= float(budget.GetLimit(0));
    }
    if (m_streaming.isServerRenderer && !over)
    {
        // Queued before the node has data, in the hope that it is loaded in this phase;
        // StreamNodes drops it if not. This stands before the seen check because each interested
        // client needs an entry of its own.
        const ClientRecord& client = m_streaming.GetClientRec(int32_t(record.GetCamera()));
        if (client.HoldsRealClient() && uint32_t(client.clientState) != kStalling)
            m_streamQueue.push_back({node, record.word});
    }
    if (node->GetLoadPhaseSeen())
        return;
    if (!source->inStream)
    {
        const float cost = DatabaseNodeCost(*node, _GetEntityDataBox(*entity, true, false));
        // Demand is counted even when the node is over the limit, as the budget shares out time by
        // what was asked for.
        ++m_loadCounters.dbRequested;
        m_loadCounters.dbRequestedCost += cost;
        if (!over)
        {
            ++m_loadCounters.dbWithin;
            m_loadCounters.dbWithinCost += cost;
        }
        m_loadCounters.dbWeight += PriorityWeight(listId);
        // Forced nodes too stay within the frame's budget, in items and in
        // time: what clients ask for never makes a frame compile more, and
        // the first frames, before the budget has measured a compile, stop
        // once they have spent the frame's time.
        const LoadBudget* budget = m_context ? &m_context->GetLoadBudget() : nullptr;
        // Without a context there is no limit on items or time.
        const float limit = budget ? float(budget->GetLimit(0)) : float(INT_MAX);
        const double timeUs = budget ? budget->GetCurrentBudget() : HUGE_VAL;
        if (!over && m_streaming.isServerRenderer && m_loadCounters.dbCompiledCost < limit &&
            double(m_loadCounters.dbCompileUs) < timeUs)
        {
            // Both tests look at what was spent before this node, so the last compile may
            // overshoot either limit. The count covers attempts, including those _CompileDBNode
            // gives up on.
            m_loadCounters.dbCompiledCost += cost;
            const int64_t start = m_clock.NowUs();
            _CompileDBNode(node, *entity, *source);
            m_loadCounters.dbCompileUs += uint64_t(std::max<int64_t>(m_clock.NowUs() - start, 0));
            ++m_loadCounters.dbCompiled;
        }
        return;
    }
    const bool client = m_streaming.isClientRenderer != 0;
    // A client looks up states at time 0, a server at the entity's stream time.
    const int32_t time = client ? 0 : entity->streamTime;
    // A marked node is known to have nothing to load, so it uses none of the limit and is not
    // deferred even when over. A node whose state is not found is deferred in every case. Both
    // still add to the weight and go to the load loop.
    bool answered = false, missing = false;
    if (client && (source->emptyMarks.Find(NodeMarkKey(*node)) || source->nosurfMarks.Find(NodeMarkKey(*node))))
        answered = true;
    else if (_FindNodeState(*source, node, time) >= 0)
    {
        ++m_loadCounters.streamRequested;
        if (!over)
            ++m_loadCounters.streamWithin;
    }
    else
        missing = true;
    m_loadCounters.streamWeight += PriorityWeight(listId);
    m_loadRequests.push_back({node, entity, source, time, (over && !answered) || missing});
}

// Returns true with key and size filled when the node's state has geometry to send. Otherwise the
// client gets a no-surface mark, its bit is set so the scan will not queue the node again, and
// false keeps the caller from sending node data. The source must have an inStream, which
// StreamNodes checks before choosing this method.
bool _KEVVRenderer::_PrepareToStreamVVNode(int32_t slot, _RendKEVVGraphNode* node, _RAtomTimePos& key,
                                           uint64_t& size)
{
    const _Entity* entity = GetLiveEntity(node->entityIdx);
    const _Source* source = entity ? GetSource(entity->sourceId) : nullptr;
    const int32_t state = source ? _FindNodeState(*source, node, entity->streamTime) : -1;
    const StateRec* rec =
        state >= 0 ? &source->inStream->GetTimelineMan().GetTimeline(node->ratlIdx).states[state] : nullptr;
    // timeFrom fills the low half and timeTo the high half: 10 and 20 give 0x140000000A. The casts
    // to uint32_t keep a negative timeFrom from spilling its sign into the high half. Without a
    // state the pair is (0, 1).
    const uint64_t timeKey = rec ? uint64_t(uint32_t(rec->timeFrom)) | uint64_t(uint32_t(rec->timeTo)) << 32
                                 : uint64_t{1} << 32;
    key = _RAtomTimePos(node->entityIdx, node->pos, node->GetSdp(), timeKey);
    if (rec && rec->geom.header.gchunkCount > 0)
    {
        size = StreamedSize(*rec);
        ++m_stats.vvRaStreamCnt;
        m_stats.vvRaGChunkSum += uint64_t(rec->geom.header.gchunkCount);
        m_stats.vvRaGelmSum += rec->geom.header.gelmCount;
        m_stats.vvRaTSegmSum += uint64_t(std::max<int16_t>(rec->tsegms.header.count, 0));
        return true;
    }
    // Clients key their marks by the time pair (0, 1), as the node data
    // message carries it; a mark under the state's range would never be
    // found and the node would wait for data that never comes.
    SetClientNosurfMark(NodeMarkKey(*node), true, nullptr);
    node->streamedToClientMask |= uint64_t{1} << slot;
    return false;
}

// Uses the format of material 0 when there is one, else the one pbrMode implies. Formats other
// than DXT1 with alpha and PBR_FMT0 are encoded as plain RGBA.
uint8_t _KEVVRenderer::_OutStreamSampleFormat() const
{
    using SF = StateRec::_TSegmData::SampleFormat;
    const KEVVVram* vram = Vram();
    const _RAtomTSegmMan::_Mat* material = vram ? vram->TSegms().GetMat(0) : nullptr;
    const int32_t format = material ? material->format : m_params.pbrMode == 1 ? _RAtomTSegmMan::_Mat::TEXTURE_PBR_FMT0
                                                                                : _RAtomTSegmMan::_Mat::TEXTURE_RGBA8888;
    switch (format)
    {
    case _RAtomTSegmMan::_Mat::TEXTURE_DXT1_with_ALPHA: return SF::FORMAT_S3TC_DXT1;
    case _RAtomTSegmMan::_Mat::TEXTURE_PBR_FMT0: return SF::FORMAT_KE_ENCODED;
    default: return SF::FORMAT_R8G8B8A8;
    }
}

// Encodes the node into the source's outStream, where PrepareToStreamDBNode later finds its size.
// The status changes only at the very end, so a node whose encoding fails, or for which no ext
// info can be added, keeps its old status and is requested again by a later scan.
void _KEVVRenderer::_CompileDBNode(_RendKEVVGraphNode* node, const _Entity& entity, const _Source& source)
{
    if (!m_dbNodeEncoder || !source.outStream || !source.dbCollection)
        return;
    const uint32_t sdp = node->GetSdp();
    const bool finest = sdp <= entity.nodeSdpRange[1];
    const int32_t gelms =
        m_dbNodeEncoder->EncodeNode(source.dbCollection, *source.outStream, node->pos, sdp, finest, _OutStreamSampleFormat());
    // A negative count is a failure, and the node's previous ext info is left in place. Zero is a
    // success: the node is given data status without ext info, and streaming answers it with a
    // no-surface mark.
    if (gelms < 0)
        return;
    if (node->eidx >= 0)
        _ReleaseRAtomExtInfo(node->eidx);
    node->eidx = -1;
    if (gelms > 0)
    {
        const int32_t ei = _AddRAtomExtInfo(node, entity, source);
        if (ei < 0)
            return;
        // Capped to fit 16 bits, so 40000 gelms are stored as 32767. The streaming code here only
        // asks whether there is at least one.
        Vram()->GetEi(ei)->gelmCount = int16_t(std::min(gelms, int32_t(INT16_MAX)));
    }
    node->SetStatus(finest ? NODE_STATUS_TERM_DATA : NODE_STATUS_DATA);
}

// The counterpart of _PrepareToStreamVVNode for nodes compiled from a database. Whether there is
// geometry is decided by the ext info's gelm count; the outStream is consulted only for the size.
// A node missing there is still sent, charged with a default size.
bool _KEVVRenderer::PrepareToStreamDBNode(int32_t slot, _RendKEVVGraphNode* node, _RAtomTimePos& key,
                                          uint64_t& size)
{
    key = NodeMarkKey(*node);
    const KEVVVram* vram = Vram();
    const _RAtomExtendedInfo* ei = vram && node->eidx >= 0 ? vram->GetEi(node->eidx) : nullptr;
    if (!ei || ei->gelmCount < 1)
    {
        SetClientNosurfMark(key, true, nullptr);
        node->streamedToClientMask |= uint64_t{1} << slot;
        return false;
    }
    const _Entity* entity = GetLiveEntity(node->entityIdx);
    const _Source* source = entity ? GetSource(entity->sourceId) : nullptr;
    if (source && source->outStream)
    {
        const auto& timelines = source->outStream->GetTimelineMan();
        const uint32_t sdp = node->GetSdp();
        // Timelines are found by cell and level: at sdp 14 a position of 32768 is cell 2 on level
        // 1. Database content has no animation here, so the state at time 0 is taken.
        const int32_t line = timelines.FindTimeline(node->pos[0] >> sdp, node->pos[1] >> sdp, node->pos[2] >> sdp,
                                                    static_cast<int8_t>(int32_t(sdp) - 13));
        const int32_t state = line >= 0 && timelines.IsAllocated(line) ? timelines.GetTimeline(line).FindStateAtTime(0)
                                                                       : -1;
        if (state >= 0)
        {
            const StateRec& rec = timelines.GetTimeline(line).states[state];
            size = StreamedSize(rec);
            if (rec.geom.header.gchunkCount > 0)
            {
                ++m_stats.dbRaStreamCnt;
                m_stats.dbRaGChunkSum += uint64_t(rec.geom.header.gchunkCount);
                m_stats.dbRaGelmSum += rec.geom.header.gelmCount;
                m_stats.dbRaTSegmSum += uint64_t(std::max<int16_t>(rec.tsegms.header.count, 0));
            }
            return true;
        }
    }
    size = 9999;
    const int64_t now = m_clock.NowMs();
    // INT64_MIN means not warned yet and is tested first, because subtracting it from the current
    // time would overflow.
    if (m_lastDbSizeWarningMs == INT64_MIN || now - m_lastDbSizeWarningMs >= kDbSizeWarningIntervalMs)
    {
        m_lastDbSizeWarningMs = now;
        static const char* const kText =
            "Warning: _KEVVRenderer::PrepareToStreamDBNode(): cannot calculate RAST size - the RAST doesn't seem to "
            "be in the out_stream_encoder - using a default of 10KB which is highly inaccurate!";
        kvOut.SetMsgType(kvMsgYellow).WriteStr(kText).WriteStr("\n").SetMsgType(kvMsgGrey);
        KE_LOG_WARN("{}", kText);
    }
    return true;
}

// Charges the node to the client's frame totals and queues its data message. The minimum count
// wins over both maxima: with a minimum of 4, a client at 3 nodes gets a fourth even if its bytes
// are used up. Forced nodes pass all limits but are still charged. A node turned away here keeps
// its bit clear, so the next scan can queue it again.
void _KEVVRenderer::_StreamNodeToClient(int32_t slot, _RendKEVVGraphNode* node, uint32_t listId,
                                        const _RAtomTimePos& key, uint64_t size, uint64_t* bytes, int32_t* counts)
{
    const ClientRecord& client = m_streaming.GetClientRec(slot);
    const bool forced = listId == 1 || (listId == 2 && m_streaming.enforceStreamEntryNodes);
    if (counts[slot] >= client.minRastsPerFrame && !forced &&
        (bytes[slot] >= client.maxBytesPerFrame || counts[slot] >= client.maxRastsPerFrame))
        return;
    bytes[slot] += size;
    ++counts[slot];
    const KEVVVram* vram = Vram();
    // One bit per octant. A child that is absent, marked empty or still without data goes into
    // neither mask, so the code sent to the client can tell it apart from a child that was loaded
    // and found bare.
    uint8_t withoutGeometry = 0, withGeometry = 0;
    for (uint32_t i = 0; i < 8; ++i)
    {
        const _RendKEVVGraphNode* child = node->child[i];
        if ((node->GetOctEmpty() >> i & 1) || !child || !IsDataStatus(child->GetStatus()))
            continue;
        const _RAtomExtendedInfo* ei = vram && child->eidx >= 0 ? vram->GetEi(child->eidx) : nullptr;
        (ei && ei->gelmCount >= 1 ? withGeometry : withoutGeometry) |= uint8_t(1u << i);
    }
    const uint16_t code = EncodeChildStateCode(uint8_t(node->GetOctEmpty()), withoutGeometry, withGeometry);
    const uint32_t sdp = node->GetSdp();
    const int32_t cell[3] = {node->pos[0] >> sdp, node->pos[1] >> sdp, node->pos[2] >> sdp};
    // The bit is set only when queueing succeeds, which leaves a failed message to be tried again.
    // Its size stays charged to this frame.
    if (QueueNodeData(slot, cell, int32_t(sdp) - 13, node->entityIdx, key.key, code) == 0)
        node->streamedToClientMask |= uint64_t{1} << slot;
}

// Works through the queue in scan order, so the lists with the lowest numbers use up each client's
// limits first. The totals are local and start at zero in every call, which is what makes the
// limits apply per frame.
void _KEVVRenderer::StreamNodes()
{
    if (!m_streaming.isServerRenderer)
        return;
    uint64_t bytes[_CameraMan::kSlots] = {};
    int32_t counts[_CameraMan::kSlots] = {};
    for (const StreamItem& item : m_streamQueue)
    {
        _RendKEVVGraphNode* node = item.node;
        // The queue also holds nodes that were only requested in this phase, and those may still
        // have no data.
        if (!IsDataStatus(node->GetStatus()))
            continue;
        // The word packs the slot in its low 6 bits and the list in the next 8: 133 is slot 5 in
        // list 2.
        const int32_t slot = int32_t(item.word & 0x3F);
        const _Entity* entity = GetLiveEntity(node->entityIdx);
        const _Source* source = entity ? GetSource(entity->sourceId) : nullptr;
        if (!source)
            continue;
        _RAtomTimePos key;
        uint64_t size = 0;
        const bool prepared = source->inStream ? _PrepareToStreamVVNode(slot, node, key, size)
                                               : PrepareToStreamDBNode(slot, node, key, size);
        if (prepared)
            _StreamNodeToClient(slot, node, item.word >> 6 & 0xFF, key, size, bytes, counts);
    }
    if (printFrameNodePrepStats)
    {
        std::string line;
        for (int32_t slot = 0; slot < _CameraMan::kSlots; ++slot)
        {
            const ClientRecord& client = m_streaming.GetClientRec(slot);
            if (!client.HoldsRealClient() || counts[slot] <= 0)
                continue;
            // The byte figure is the sum of the estimated sizes, in units of 1000 bytes.
            const std::string piece = "((cl#" + std::to_string(slot) + " -> " + Fixed(bytes[slot] / 1000.0, 1) +
                                      "KB / " + GroupedString(counts[slot]) + " RASTS of " +
                                      std::to_string(client.minRastsPerFrame) + ")) ";
            kvOut.SetMsgType(kvMsgMagenta).WriteStr(piece.c_str()).SetMsgType(kvMsgGrey);
            line += piece;
        }
        if (!line.empty())
        {
            kvOut.WriteStr("\n");
            KE_LOG_INFO("{}", line);
        }
    }
    m_streamQueue.clear();

    const int64_t now = m_clock.NowMs();
    // The first summary comes at once. Later ones wait 30 seconds if something was streamed since,
    // or 10 minutes if not.
    const bool changed =
        m_stats.dbRaStreamCnt != m_lastSummaryCounts[0] || m_stats.vvRaStreamCnt != m_lastSummaryCounts[1];
    if (m_lastStreamSummaryMs != INT64_MIN &&
        now - m_lastStreamSummaryMs < (changed ? kSummaryIntervalMs : kIdleSummaryIntervalMs))
        return;
    m_lastStreamSummaryMs = now;
    m_lastSummaryCounts[0] = m_stats.dbRaStreamCnt;
    m_lastSummaryCounts[1] = m_stats.vvRaStreamCnt;
    const auto part = [](uint64_t n, uint64_t gelms, uint64_t gchunks, uint64_t tsegms) {
        // Avoids dividing by zero before anything was streamed. With 4 RAs, 4001 gelms print as
        // 1000 ge/RA, and 10 gchunks as the total 10 with 2.5/RA.
        const uint64_t d = std::max<uint64_t>(n, 1);
        return GroupedString(int64_t(n)) + " RAs, " + GroupedString(int64_t(gelms / d)) + " ge/RA " + GroupedString(int64_t(gchunks)) +
               " gch, (" + Fixed(double(gchunks) / double(d), 1) + "/RA) " + GroupedString(int64_t(tsegms)) + " ts, (" +
               Fixed(double(tsegms) / double(d), 1) + "/RA)";
    };
    const _Stats& s = m_stats;
    const std::string text =
        "DB RAs: " + part(s.dbRaStreamCnt, s.dbRaGelmSum, s.dbRaGChunkSum, s.dbRaTSegmSum) +
        "  VV RAs: " + part(s.vvRaStreamCnt, s.vvRaGelmSum, s.vvRaGChunkSum, s.vvRaTSegmSum) +
        ", Node Deprio/all:" +
        Fixed(100.0 * double(s.streamNodeDeprioCnt) /
                  double(std::max<uint64_t>(s.streamNodeDeprioCnt + s.streamNodeKeptCnt, 1)),
              2);
    kvOut.SetMsgType(kvMsgGreen).WriteStr(text.c_str()).WriteStr("\n").SetMsgType(kvMsgGrey);
    KE_LOG_DEBUG("{}", text);
}

} // namespace KERendVolume
