// Loading a node's render data: its RAtom state at the requested time is
// brought into memory from the stream and, through the VRAM resources
// (KEVVVramAlloc.cpp), into video memory; the node's status follows the
// outcome. A load that fails leaves nothing drawable behind: the node
// returns to INVALIDATED with its ei released.

#include "kvRendKEVV/KEVVRenderer.h"

#include "kvRendKEVV/KEVVRendContext.h"
#include "kv_t/ElmPool.h"
#include "kv_t/PrintStream.h"

namespace KERendVolume
{
namespace
{
using StateRec = _PrecompiledRAtomManag::_RAtomStateRec;

// Byte counts decide here, not element counts. FreeStateData can keep those counts, so a state
// whose memory was freed still answers true and can be read from the stream again.
bool HasRenderableData(const StateRec& state)
{
    return state.tsegms.header.dataSize > 0 || state.geom.dataSize > 0;
}

// The caller owns the flag, so each message with its own flag in m_loadNotes appears once for as
// long as that flag stays set. The text colour goes back to grey afterwards, because kvOut keeps
// the message type between writes.
void PrintOnce(bool& shown, int16_t type, const std::string& text)
{
    if (shown)
        return;
    shown = true;
    kvOut.SetMsgType(type).WriteStr(text.c_str()).SetMsgType(kvMsgGrey);
}

// Frees the state's data in the stream's memory; its byte counts stay
// unless clearCounts.
void FreeStateData(_PrecompiledRAtomManag& stream, StateRec& state, bool clearCounts)
{
    // The block manager is chosen by the segment size the state itself reports, so this has to be
    // read from the same state that is being released.
    state.tsegms.Release(stream.GetSizedElmMan(state.tsegms.GetTSegmSize()), false);
    state.geom.Release(stream.GetSizedElmMan(state.geom.GetGChunkSize()), false);
    // With the counts kept, HasRenderableData stays true and a later load knows there is something
    // to fetch. With the counts cleared, the state reads as one that holds nothing.
    if (clearCounts)
    {
        state.tsegms.header.dataSize = 0;
        state.geom.dataSize = 0;
    }
    state.loaded = 0;
}
} // namespace

// Null until a render context exists, so callers test the result before using it.
KEVVVram* _KEVVRenderer::Vram() const
{
    return m_context ? &m_context->GetVram() : nullptr;
}

// Returns the index of the timeline for the node's cell, or -2 when there is none. The cell is the
// position shifted right by the node's sdp: x = 24576 at sdp 13 is cell 3. A hit is cached in
// ratlIdx, and a miss leaves the caches reset.
int32_t _KEVVRenderer::_FindNodeTimeline(const _Source& source, _RendKEVVGraphNode* node)
{
    if (!source.inStream)
        return -2;
    const auto& timelines = source.inStream->GetTimelineMan();
    const uint32_t sdp = node->GetSdp();
    const int32_t x = node->pos[0] >> sdp, y = node->pos[1] >> sdp, z = node->pos[2] >> sdp;
    if (node->ratlIdx >= 0 && timelines.IsAllocated(node->ratlIdx))
    {
        // An allocated slot is not proof enough. The cached index counts only while the timeline
        // there still has this node's cell coordinates.
        const auto& line = timelines.GetTimeline(node->ratlIdx);
        if (line.x == x && line.y == y && line.z == z)
            return node->ratlIdx;
    }
    // A state index means something only within its timeline, so both caches fall together. The
    // interval from -1 to -1 is empty: no time passes both the lower and the upper test, which
    // forces a new search.
    node->ratlIdx = node->rastIdx = -2;
    node->rastTimeBegin = node->rastTimeEnd = -1;
    // Timelines are keyed by level, which is sdp minus 13, so sdp 15 searches level 2.
    const int32_t found = timelines.FindTimeline(x, y, z, static_cast<int8_t>(int32_t(sdp) - 13));
    if (found >= 0 && timelines.IsAllocated(found))
    {
        node->ratlIdx = found;
        return found;
    }
    return -2;
}

// Finds the state covering the time and caches its index and interval on the node. After a search
// without result rastIdx is -1, as opposed to the -2 that stands for a dropped cache.
int32_t _KEVVRenderer::_FindNodeState(const _Source& source, _RendKEVVGraphNode* node, int32_t time)
{
    const int32_t timeline = _FindNodeTimeline(source, node);
    if (timeline < 0)
    {
        node->rastIdx = -1;
        return -1;
    }
    const auto& line = source.inStream->GetTimelineMan().GetTimeline(timeline);
    // The interval is half open: a cached state from 10 to 20 answers for time 19, while time 20
    // searches again. The comparison with line.count keeps an old index from reaching past the end
    // of the states.
    if (node->rastIdx >= 0 && node->rastIdx < line.count && time >= node->rastTimeBegin && time < node->rastTimeEnd)
        return node->rastIdx;
    const int32_t state = line.FindStateAtTime(time);
    node->rastIdx = state >= 0 ? state : -1;
    node->rastTimeBegin = state >= 0 ? line.states[state].timeFrom : -1;
    node->rastTimeEnd = state >= 0 ? line.states[state].timeTo : -1;
    return node->rastIdx;
}

void _KEVVRenderer::SortGElmsByOcclusion(_PrecompiledRAtomManag& stream, StateRec& state) const
{
    const uint8_t mode = m_streaming.gelmSortMode;
    // Mode 0 turns sorting off. Mode 2 passes 1 to the sort and every other mode passes 0.
    if (mode == 0 || state.geom.dataSize <= 0 || state.geom.header.gelmCount <= 0)
        return;
    // A state that cannot be sorted says so itself (once) and stays as it is.
    state.geom.SortGElmsByOcclusion(stream.GetSizedElmMan(state.geom.GetGChunkSize()), mode == 2 ? 1 : 0);
}

// Changes a node's status together with what depends on it: its ei, the parent's empty octants,
// the clients' marks and, on request, the children. Mark code 9 makes clients forget the node, 11
// and 12 set and clear EMPTY, 13 and 14 set and clear NOSURF; other values such as -1 and 255 add
// nothing. Marks are touched only on a server renderer and for a node that belongs to an entity.
void _KEVVRenderer::_SetNodeStatus(_RendKEVVGraphNode* node, uint32_t status, int32_t markCode, bool releaseEi,
                                   bool cleanupChildren, bool freeChildrenAtOnce)
{
    // The index is cleared along with the release, so a later call cannot give the same slot back
    // twice.
    if (releaseEi && node->eidx >= 0)
    {
        _ReleaseRAtomExtInfo(node->eidx);
        node->eidx = -1;
    }
    const bool server = m_streaming.isServerRenderer && node->entityIdx >= 0;
    // Read before SetStatus overwrites it, since the EMPTY mark follows the change and not the
    // status alone. DATA to EMPTY sets the mark, EMPTY to STANDBY clears it, and EMPTY to EMPTY
    // sends nothing.
    const uint32_t old = node->GetStatus();
    const _RAtomTimePos key = node->entityIdx >= 0 ? NodeMarkKey(*node) : _RAtomTimePos{};
    if (server && (old == NODE_STATUS_EMPTY) != (status == NODE_STATUS_EMPTY))
        SetClientEmptyMark(key, status == NODE_STATUS_EMPTY, nullptr);
    node->SetStatus(status);
    if (status == NODE_STATUS_EMPTY && node->parent)
    {
        // Bit sdp of each coordinate tells which half of the parent the node lies in. At sdp 13
        // the position (8192, 0, 8192) gives bits 1, 0, 1, hence octant 5, and 0x20 is added to
        // the parent's empty mask.
        const uint32_t sdp = node->GetSdp();
        const uint32_t octant = (node->pos[0] >> sdp & 1) | (node->pos[1] >> sdp & 1) << 1 |
                                (node->pos[2] >> sdp & 1) << 2;
        node->parent->SetOctEmpty(node->parent->GetOctEmpty() | 1u << octant);
    }
    // Covers just the octants without a child node; their keys are derived from this node, as
    // there is no child to take them from.
    const auto clearChildMarks = [&] {
        for (uint32_t i = 0; i < 8; ++i)
            if (!node->child[i])
            {
                const _RAtomTimePos childKey = ChildMarkKey(*node, i);
                SetClientEmptyMark(childKey, false, nullptr);
                SetClientNosurfMark(childKey, false, nullptr);
            }
    };
    // Invalidating a node withdraws both marks whatever the mark code, so clients do not go on
    // treating it as empty or surfaceless. The switch below runs later, so a code that sets a mark
    // has the last word.
    if (server && (markCode == 9 || status == NODE_STATUS_INVALIDATED))
    {
        SetClientEmptyMark(key, false, nullptr);
        SetClientNosurfMark(key, false, nullptr);
        const _Entity* entity = GetLiveEntity(node->entityIdx);
        // Nodes at the finest level have marks for their octants one level further down. Sdp 0 has
        // no level below it.
        if (markCode == 9 && cleanupChildren && entity && node->GetSdp() <= entity->nodeSdpRange[1] &&
            node->GetSdp() > 0)
            clearChildMarks();
    }
    if (server)
        switch (markCode)
        {
        case 9: ForgetNodeOnClients(key, node->streamedToClientMask); break;
        case 11: SetClientEmptyMark(key, true, nullptr); break;
        case 12: SetClientEmptyMark(key, false, nullptr); break;
        case 13: SetClientNosurfMark(key, true, nullptr); break;
        case 14: SetClientNosurfMark(key, false, nullptr); break;
        default: break;
        }
    if (cleanupChildren)
    {
        for (_RendKEVVGraphNode* child : node->child)
            if (child)
                _CleanupNode(child, true, freeChildrenAtOnce, nullptr);
        // Runs after the children were cleaned up, so it also reaches any slot that is empty by
        // then.
        if (server && node->GetSdp() > 0)
            clearChildMarks();
    }
}

// Frees the node's state in the input stream if the source asks for that, then forgets the cached
// timeline and state. Without force, a node with no cached state frees nothing.
void _KEVVRenderer::_ReleaseStreamResource(_RendKEVVGraphNode* node, bool force)
{
    const _Entity* entity = GetLiveEntity(node->entityIdx);
    const _Source* source = entity ? GetSource(entity->sourceId) : nullptr;
    if (source && source->inStream && source->releaseStreamData && (node->rastIdx >= 0 || force))
    {
        // The cached begin time lies inside the cached interval, so this arrives at the state that
        // was loaded last and not at the one for a newly requested time.
        const int32_t state = _FindNodeState(*source, node, node->rastTimeBegin);
        if (state >= 0)
        {
            StateRec& rec = source->inStream->GetTimelineMan().GetTimeline(node->ratlIdx).states[state];
            if (HasRenderableData(rec))
            {
                // The byte counts stay, because the state can still be fetched from the stream
                // again.
                FreeStateData(*source->inStream, rec, false);
                PrintOnce(m_loadNotes.releaseIn, kvMsgYellow,
                          "Note: _KEVVRenderer::_ReleaseStreamResource: Needs to remove data from client memory if it "
                          "wasn't removed automatically when copied to local memory.\n");
            }
        }
    }
    // Done even when nothing was freed, so the next lookup starts from the node's position.
    node->rastTimeBegin = node->rastTimeEnd = -1;
    node->rastIdx = node->ratlIdx = -2;
}

// Counterpart for the output stream, where the state at time 0 is the one released. It searches by
// position because the indices cached on the node belong to the input stream.
void _KEVVRenderer::_ReleaseOutStreamResource(_RendKEVVGraphNode* node)
{
    const _Entity* entity = GetLiveEntity(node->entityIdx);
    const _Source* source = entity ? GetSource(entity->sourceId) : nullptr;
    if (!source || !source->outStream)
        return;
    auto& timelines = source->outStream->GetTimelineMan();
    const uint32_t sdp = node->GetSdp();
    const int32_t timeline = timelines.FindTimeline(node->pos[0] >> sdp, node->pos[1] >> sdp, node->pos[2] >> sdp,
                                                    static_cast<int8_t>(int32_t(sdp) - 13));
    if (timeline < 0 || !timelines.IsAllocated(timeline))
        return;
    auto& line = timelines.GetTimeline(timeline);
    const int32_t state = line.FindStateAtTime(0);
    if (state < 0 || !HasRenderableData(line.states[state]))
        return;
    // Clearing the counts makes a second call stop at the HasRenderableData test above.
    FreeStateData(*source->outStream, line.states[state], true);
    PrintOnce(m_loadNotes.releaseOut, kvMsgYellow,
              "Note: _KEVVRenderer::_ReleaseOutStreamResource: Needs to remove data from client memory if it wasn't "
              "removed automatically when copied to local memory.\n");
}

// Takes an ei slot, links it to the node and fills it in. It overwrites node->eidx, so a slot held
// earlier must have been released first, as _LoadNodeKEVVRenderData does. On failure it returns -1
// and leaves the node untouched.
int32_t _KEVVRenderer::_AddRAtomExtInfo(_RendKEVVGraphNode* node, const _Entity& entity, const _Source& source)
{
    KEVVVram* vram = Vram();
    const int32_t slot = vram ? vram->AcquireEi() : -1;
    if (slot < 0)
    {
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("Error: _KEVVRenderer::_AddRAtomExtInfo: Failed to allocate new ei!\n")
            .SetMsgType(kvMsgGrey);
        return -1;
    }
    node->eidx = slot;
    _RAtomExtendedInfo& ei = *vram->GetEi(slot);
    const int32_t sdp = int32_t(node->GetSdp());
    // INT32_MAX is taken as no minimum level and counts as 0.
    const int32_t minLevel = source.streamInfo.minLevel == INT32_MAX ? 0 : source.streamInfo.minLevel;
    // The level relative to the stream's minimum, kept in five bits: sdp 15 with a minLevel of -2
    // gives 15 - 13 + 2 = 4.
    ei.flags = static_cast<uint32_t>(sdp - 13 - minLevel) & 0x1F;
    ei.useWord = static_cast<uint32_t>(sdp) & 0x1F;
    std::copy(node->pos, node->pos + 3, ei.pos);
    // Only the first active camera decides whether the entity's transform is stored with the ei.
    const int32_t camera = BitMask64FindFirst(m_cameras.active_cam_mask);
    if (camera >= 0 && entity.cameraRecords[camera].transformed)
    {
        using KEVolume::_AtlasGraph::_TransfRec;
        // A transform already attached to the slot is reused. If the pool has none to give, the ei
        // stays without one and the call still succeeds.
        if (!ei.transform)
        {
            if (TContTypeRecord* pool = TContPool<_TransfRec>::Record())
                pool->SetDisplayName("_RAtomExtendedInfo::TransfRec");
            ei.transform = static_cast<_TransfRec*>(TContPool<_TransfRec>::AllocCached());
        }
        if (ei.transform)
        {
            ei.transform->transform.Copy(entity.transform);
            // Set after Copy, so no id taken over from the entity's transform can remain.
            ei.transform->transform.id = -1;
        }
    }
    return slot;
}

// The node's eidx is left as it is; the caller has to reset it.
void _KEVVRenderer::_ReleaseRAtomExtInfo(int32_t slot)
{
    if (KEVVVram* vram = Vram())
        vram->ReleaseEi(slot);
}

// Returns 0 when the node is settled for this time, which includes having nothing to draw, and -1
// otherwise. After dropping what the node held, it takes one of three paths: a state with data is
// read and uploaded, a state without data gets only a status, and with no state at all the
// timeline or the client's marks decide. With deferred set, nothing is read or uploaded, and a
// node that would need either is invalidated.
int _KEVVRenderer::_LoadNodeKEVVRenderData(_RendKEVVGraphNode* node, _Entity& entity, _Source& source,
                                           int32_t& evictionFloor, int32_t time, bool deferred,
                                           VRAMMultiDataConsumer& consumer)
{
    if (node->GetStatus() == NODE_STATUS_FREED)
        return 0;
    if (node->eidx >= 0)
    {
        _ReleaseRAtomExtInfo(node->eidx);
        node->eidx = -1;
    }
    // Must come before _FindNodeState, which overwrites the cached interval and with it the way
    // back to the old state. A node with no cached interval also passes this test, as -1 to -1
    // contains no time.
    if (time < node->rastTimeBegin || time >= node->rastTimeEnd)
        _ReleaseStreamResource(node, false);
    _ReleaseOutStreamResource(node);
    if (!source.inStream)
        return -1;
    _PrecompiledRAtomManag& stream = *source.inStream;
    const bool client = m_streaming.isClientRenderer != 0;
    // A server makes its clients forget a node that failed; a client has nobody to tell.
    const int32_t failMark = client ? -1 : 9;
    const int32_t stateIdx = _FindNodeState(source, node, time);
    const int32_t timeline = node->ratlIdx;
    // Above the finest level there can be more detail below the node, so it gets DATA; at the
    // finest level it gets TERM_DATA.
    const uint32_t dataStatus = node->GetSdp() > entity.nodeSdpRange[1] ? NODE_STATUS_DATA : NODE_STATUS_TERM_DATA;
    StateRec* state = stateIdx >= 0 ? &stream.GetTimelineMan().GetTimeline(timeline).states[stateIdx] : nullptr;

    if (state && HasRenderableData(*state))
    {
        KEVVVram* vram = Vram();
        const int32_t tsegms = state->tsegms.header.dataSize > 0 ? state->tsegms.header.count : 0;
        if (tsegms > 0)
        {
            const _RAtomTSegmMan::_Mat* mat = vram ? vram->TSegms().GetMat(0) : nullptr;
            // Without video memory or a material both sizes are 0, so any tsegm with a positive
            // size is refused. Smaller tsegms than the renderer's pass: 4x4 fits where 8x8 is
            // provided.
            const int32_t W = mat ? mat->tsegmSize[0] : 0, H = mat ? mat->tsegmSize[1] : 0;
            const int32_t w = state->tsegms.header.resX, h = state->tsegms.header.resY;
            if (w > W || h > H)
            {
                PrintOnce(m_loadNotes.tooSmall, kvMsgRed,
                          "Error: _KEVVRenderer::_LoadNodeKEVVRenderData: Renderer's RAtom tsegms too small with " +
                              std::to_string(W) + "x" + std::to_string(H) +
                              " samples while the stream's tsegm are " + std::to_string(w) + "x" + std::to_string(h) +
                              " samples.\n");
                return -1;
            }
            // The positions table of the gchunk upload holds no more.
            if (tsegms > KEVVVram::kMaxTSegmsPerState)
            {
                PrintOnce(m_loadNotes.tooMany, kvMsgRed,
                          "Error: _KEVVRenderer::_LoadNodeKEVVRenderData: There are too many tsegms in the streamed "
                          "RAtom state: " +
                              std::to_string(tsegms) + " required, " + std::to_string(KEVVVram::kMaxTSegmsPerState) +
                              " provided by the renderer (hard-coded, can be fixed trivially).\n");
                return -1;
            }
        }
        if (!state->IsLoaded())
        {
            // What an earlier load left half way would be read twice.
            if (!deferred)
                FreeStateData(stream, *state, false);
            // Just clients ask the stream for grouping, and a negative mode counts as none.
            const int32_t grouping = client ? std::max(m_params.raGroupingMode, 0) : 0;
            // The deferred test comes first, so a deferred load never reaches the stream.
            if (deferred || stream._SeekAndLoadRAtomStateData(state->fileIndex, uint32_t(timeline),
                                                              uint32_t(stateIdx), false, grouping) != 0)
            {
                _SetNodeStatus(node, NODE_STATUS_INVALIDATED, 9, true, true, false);
                return -1;
            }
        }
        // Provisional: a failure in the steps below turns it back into INVALIDATED.
        node->SetStatus(dataStatus);

        int32_t gelms = state->geom.dataSize > 0 ? state->geom.header.gelmCount : 0;
        // With grouping on, the header's own count is used only if the upper four flag bits equal
        // 0x40; otherwise the stream counts the gelms, and that number sizes the chunks and the
        // upload.
        if (gelms > 0 && m_params.raGroupingMode > 0 && (state->geom.header.flags & 0xF0) != 0x40)
            gelms = stream.CountSiblingEncodedGElms(timeline, stateIdx, m_params.raGroupingMode);
        // Rounded up, so one gelm more than a full chunk takes two. Without a usable buffer the
        // result is 0 and the gelms are left out without failing the load.
        const int32_t chunks = vram && vram->HasUsableBuffer() && gelms > 0
                                   ? (gelms + KEVVVram::kGelmsPerChunk - 1) / KEVVVram::kGelmsPerChunk
                                   : 0;
        if (tsegms > 0 || chunks > 0)
        {
            // The ei was already released at the top, so there is none to give back here, and the
            // children stay.
            if (deferred)
            {
                _SetNodeStatus(node, NODE_STATUS_INVALIDATED, failMark, false, false, false);
                return -1;
            }
            const int32_t ei = _AddRAtomExtInfo(node, entity, source);
            bool failed = ei < 0;
            VRAMRoom room;
            if (!failed)
            {
                room = _AllocVRAMResource(node, int32_t(node->GetMinUsageListIdEP()) + 1, evictionFloor, chunks,
                                          tsegms);
                // Only what was asked for has to be there: a state without tsegms may come back
                // with no material.
                failed = (tsegms > 0 && room.material < 0) || (chunks > 0 && room.buffer < 0);
            }
            if (!failed && tsegms > 0)
                failed = _LoadTSegms(node, stream, *state, ei, int32_t(node->GetSdp()) - entity.nodeSdpRange[1],
                                     room, time, consumer) < 0;
            if (!failed && chunks > 0)
            {
                // Sorting has to precede the upload, which would otherwise copy the gelms in their
                // old order.
                SortGElmsByOcclusion(stream, *state);
                failed = _UploadKEVVRAtomGChunks(node, stream, *state, ei, room, gelms, consumer) < 0;
            }
            if (failed)
            {
                // Gives back the ei taken above, whichever step failed, and keeps the children.
                _SetNodeStatus(node, NODE_STATUS_INVALIDATED, failMark, true, false, false);
                return -1;
            }
        }
        // A server streams the gelms in the order its clients draw them.
        if (m_streaming.isServerRenderer && chunks == 0)
            SortGElmsByOcclusion(stream, *state);
        return 0;
    }
    if (state)
    {
        // A state without data is a valid answer: the node gets its data status, and a server
        // tells its clients NOSURF. On a client the code becomes 255, which changes no mark.
        int32_t mark = 13;
        if (client)
        {
            if (source.nosurfMarks.Find(NodeMarkKey(*node)))
                PrintOnce(m_loadNotes.nosurfMarked, kvMsgRed,
                          "BUG: _KEVVRenderer::_LoadNodeKEVVRenderData: No renderable data RAST in node with NOSURF "
                          "mark - why is it processed here instead of in the scan-phase?\n");
            else
                PrintOnce(m_loadNotes.nosurfSent, kvMsgRed,
                          "BUG: _KEVVRenderer::_LoadNodeKEVVRenderData: Client should not receive any no-rend-data "
                          "RASTs - these should be all covered with MARK_NOSURF marks/messages received from "
                          "Server!\n");
            mark = 255;
        }
        _SetNodeStatus(node, dataStatus, mark, false, false, false);
        return 0;
    }
    if (!client)
    {
        // A timeline without a state at this time may have one at another, hence STANDBY; with no
        // timeline the node is EMPTY. Code 11 marks it EMPTY for the clients in both cases.
        _SetNodeStatus(node, timeline >= 0 ? NODE_STATUS_STANDBY : NODE_STATUS_EMPTY, 11, false, false, false);
        return -1;
    }
    const _RAtomTimePos key = NodeMarkKey(*node);
    // With no state of its own, a client relies on the server's marks, and EMPTY is asked before
    // NOSURF. If neither is there, the node keeps its status and the call returns -1.
    if (source.emptyMarks.Find(key))
    {
        _SetNodeStatus(node, NODE_STATUS_EMPTY, -1, false, false, false);
        return 0;
    }
    if (source.nosurfMarks.Find(key))
    {
        _SetNodeStatus(node, dataStatus, 255, false, false, false);
        return 0;
    }
    return -1;
}

} // namespace KERendVolume
