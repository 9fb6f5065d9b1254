// Video memory for node loads: room in a TSegm material and a gchunk
// buffer, made by evicting nodes whose best usage list is worse than the
// requester's (never an entity root); the state's TSegms copied into the
// material's slots and its gelms decoded and sent in pieces of one chunk.
// Every transfer goes through the VRAM data consumer; a transfer it refuses
// fails the load, so no node is drawn over slots that were never written.

#include "kvRendKEVV/KEVVRenderer.h"

#include "Core/System/Log.h"
#include "kvRendKEVV/KEVVTSegm.h"
#include "kv_t/Bitmap.h"
#include "kv_t/PrintStream.h"

#include <algorithm>
#include <climits>
#include <string>

namespace KERendVolume
{
namespace
{
using StateRec = _PrecompiledRAtomManag::_RAtomStateRec;
using Vertex = _CompiledQuadBuffer::_PtRendVertex;

void PrintOnce(bool& shown, int16_t type, const std::string& text)
{
    if (shown)
        return;
    shown = true;
    kvOut.SetMsgType(type).WriteStr(text.c_str()).SetMsgType(kvMsgGrey);
}

// The first and every nth occurrence.
void PrintEvery(int64_t& count, int64_t n, int16_t type, const char* text)
{
    // With n = 100 the 1st, 101st and 201st calls print, since the count is tested before it
    // grows.
    if (count++ % n == 0)
        kvOut.SetMsgType(type).WriteStr(text).SetMsgType(kvMsgGrey);
}

int32_t LoaderFormat(uint8_t sampleFormat)
{
    using SF = StateRec::_TSegmData::SampleFormat;
    using TF = _RAtomTSegmMan::_Mat::FrameworkTextureFormat;
    switch (sampleFormat)
    {
    case SF::FORMAT_R8G8B8A8: return TF::TEXTURE_RGBA8888;
    case SF::FORMAT_KE_ENCODED: return TF::TEXTURE_PBR_FMT0;
    case SF::FORMAT_S3TC_DXT1: return TF::TEXTURE_DXT1_with_ALPHA;
    case SF::FORMAT_ETC2_PTALPHA: return TF::TEXTURE_ETC2_PTALPHA;
    default: return -1;
    }
}

// Numbers a node among its siblings by the position bits at its level. Mode 1 takes one bit per
// axis and gives 0..7; mode 2 adds the next higher x bit and gives 0..15. Position (3, 0, 1) at
// level 0 gives 1 + 4 = 5 in mode 1 and 1 + 2 + 8 = 11 in mode 2.
int32_t SiblingGroup(const int32_t pos[3], uint32_t level, int32_t mode)
{
    // Bits from 31 on read as 0, which keeps the shift within the width of the position.
    const auto bit = [&](int axis, uint32_t at) { return at < 31 ? pos[axis] >> at & 1 : 0; };
    if (mode == 1)
        return bit(0, level) + 2 * bit(1, level) + 4 * bit(2, level);
    if (mode == 2)
        return bit(0, level) + 2 * bit(0, level + 1) + 4 * bit(1, level) + 8 * bit(2, level);
    return 0;
}
} // namespace

// Looks for free room without evicting: b is the number of TSegm slots wanted from the given
// material, a the number of chunks wanted from one buffer. A part that was not asked for, or not
// found, stays -1, so the caller has to test just the parts it asked for.
VRAMRoom _KEVVRenderer::_FindVRAMRoom(int32_t material, int32_t b, int32_t a)
{
    VRAMRoom room;
    KEVVVram* vram = Vram();
    if (!vram)
        return room;
    const int32_t free = vram->FreeTSegms(material);
    if (b > 0)
    {
        // Too few slots end the search at once: the room comes back empty and no buffer is looked
        // at.
        if (free < b)
        {
            PrintOnce(m_loadNotes.materialFull, kvMsgRed,
                      "Error: Failed to alloc " + std::to_string(b) + " TSegms in a presumably material #" +
                          std::to_string(material) + " that has " + std::to_string(free) + " avail TSegms.\n");
            return room;
        }
        room.material = material;
        room.freeTSegms = free;
    }
    if (a > 0)
    {
        const _RAtomTSegmMan::_Mat* mat = vram->TSegms().GetMat(material);
        // The preferred buffer is the one that the last geometry upload with this material used.
        // Only when it lacks room does the first active buffer with enough free chunks take its
        // place.
        int32_t buffer = mat && vram->BufferFits(mat->preferredQuadBuffer, a) ? mat->preferredQuadBuffer : -1;
        for (int32_t i = 0; buffer < 0 && i < vram->Buffers().GetActiveCount(); ++i)
            if (vram->BufferFits(vram->Buffers().GetActive(i), a))
                buffer = vram->Buffers().GetActive(i);
        if (buffer >= 0)
        {
            room.buffer = buffer;
            room.freeChunks = vram->Buffers().GetBuffer(buffer)->freeCount;
        }
    }
    return room;
}

// Gathers the material and buffer pairs that the node's siblings already use, so that the
// allocation can place the node near them. The result is the number of siblings with both TSegms
// and gchunks, while count receives the number of entries in out.
int32_t _KEVVRenderer::_CollectSiblingVRAMCandidates(const _RendKEVVGraphNode* node, SiblingCandidate* out,
                                                     int32_t& count, bool sort) const
{
    count = 0;
    const KEVVVram* vram = Vram();
    const _RendKEVVGraphNode* parent = node->parent;
    if (!vram || !parent)
        return 0;
    const _RendKEVVGraphNode* parents[2] = {parent, nullptr};
    // Mode 2 groups two neighbouring parents whose child indices differ in the lowest bit: 4 goes
    // with 5, and 5 with 4. A missing neighbour is null and skipped by the loop below.
    if (m_params.raGroupingMode == 2 && parent->parent)
        for (uint32_t i = 0; i < 8; ++i)
            if (parent->parent->child[i] == parent)
                parents[1] = parent->parent->child[i ^ 1];
    int32_t counted = 0;
    for (const _RendKEVVGraphNode* p : parents)
    {
        if (!p)
            continue;
        for (const _RendKEVVGraphNode* child : p->child)
        {
            const _RAtomExtendedInfo* ei = child && child->eidx >= 0 ? vram->GetEi(child->eidx) : nullptr;
            const int32_t material = ei && ei->chunks ? vram->MaterialOfEi(*ei) : -1;
            if (material < 0)
                continue;
            const int32_t buffer = KEVVVram::BufferOfEi(*ei);
            // Counted before the table is searched, so siblings that find the table full are in
            // the result but not in out.
            ++counted;
            int32_t i = 0;
            // The search stops at an entry that shares the material or the buffer. An entry for
            // material 1 and buffer 5 thus also counts a sibling with material 2 in buffer 5, and
            // keeps its own pair.
            while (i < count && out[i].material != material && out[i].buffer != buffer)
                ++i;
            if (i < count)
                ++out[i].count;
            else if (count < kMaxSiblingCandidates)
                out[count++] = {material, buffer, 1};
        }
    }
    if (sort && count == 2 && out[1].count > out[0].count)
        std::swap(out[0], out[1]);
    else if (sort && count > 2)
        std::stable_sort(out, out + count,
                         [](const SiblingCandidate& l, const SiblingCandidate& r) { return l.count < r.count; });
    return counted;
}

// Tries free room first and evicts only when that fails, from the highest usage list down to the
// requester's priority. evictionFloor carries the progress from call to call: with a floor of 5
// and priority 2, lists 4, 3 and 2 are searched if they exist, and an exhausted list 4 lowers the
// floor to 4, so that the next call starts with 3.
VRAMRoom _KEVVRenderer::_AllocVRAMResource(_RendKEVVGraphNode* node, int32_t priority, int32_t& evictionFloor,
                                           int32_t a, int32_t b)
{
    KEVVVram* vram = Vram();
    if (!vram)
        return {};
    _RAtomTSegmMan& tsegms = vram->TSegms();
    int32_t material = -1;
    if (m_params.raGroupingMode == 1 || m_params.raGroupingMode == 2)
    {
        SiblingCandidate candidates[kMaxSiblingCandidates];
        int32_t count = 0;
        _CollectSiblingVRAMCandidates(node, candidates, count, true);
        // Only the TSegm slots decide here; whether a buffer has enough chunks is left to
        // _FindVRAMRoom.
        for (int32_t i = 0; i < count && material < 0; ++i)
            if (tsegms.GetMat(candidates[i].material) && vram->FreeTSegms(candidates[i].material) >= b)
                material = candidates[i].material;
        // This material may still have fewer than b free slots; _FindVRAMRoom then returns no room
        // and the eviction starts.
        if (material < 0)
            material = tsegms.FindMatWithMostFreeTSegms();
    }
    else
        material = tsegms.FindMatWithFreeTSegms(b);
    if (material >= 0)
    {
        const VRAMRoom room = _FindVRAMRoom(material, b, a);
        // A part of which nothing was asked stays -1 without being a failure.
        if ((b == 0 || room.material >= 0) && (a == 0 || room.buffer >= 0))
        {
            // "segm_alloc" counts rooms found free, "realloc" evictions.
            ++m_stats.vresSegmAllocCnt;
            return room;
        }
    }

    // Checks whether the latest eviction made enough room in the material that the victim left,
    // with a buffer from the whole active list. Unlike _FindVRAMRoom it prints nothing, since too
    // little room only means that another victim is needed.
    const auto roomAfterEviction = [&](int32_t evictedMaterial, VRAMRoom& room) {
        room = {};
        if (b > 0)
        {
            // Freed slots add up over the victims of one material: if it was full, b is 40 and the
            // first victim frees 24, the search goes on.
            if (evictedMaterial < 0 || vram->FreeTSegms(evictedMaterial) < b)
                return false;
            room.material = evictedMaterial;
            room.freeTSegms = vram->FreeTSegms(evictedMaterial);
        }
        if (a > 0)
        {
            const _RAtomTSegmMan::_Mat* mat = tsegms.GetMat(evictedMaterial);
            int32_t buffer = mat && vram->BufferFits(mat->preferredQuadBuffer, a) ? mat->preferredQuadBuffer : -1;
            for (int32_t i = 0; buffer < 0 && i < vram->Buffers().GetActiveCount(); ++i)
                if (vram->BufferFits(vram->Buffers().GetActive(i), a))
                    buffer = vram->Buffers().GetActive(i);
            if (buffer < 0)
                return false;
            room.buffer = buffer;
            room.freeChunks = vram->Buffers().GetBuffer(buffer)->freeCount;
        }
        return true;
    };
    for (int32_t list = std::min(evictionFloor - 1, _NodeMan::kUsageLists - 1); list >= priority && list >= 0;
         --list)
    {
        for (NodeCameraRecord* record = m_nodeMan.GetUsageList(uint32_t(list)).head; record; record = record->next)
        {
            ++m_stats.vresSearchCnt;
            _RendKEVVGraphNode* victim = record->node;
            // A record is passed over when its node also stands in a lower list: a record in list
            // 9 does not make a node a victim whose lowest list is 3.
            if (record->GetListId() > victim->GetMinUsageListIdEP() || !victim->parent)
                continue;
            const _RAtomExtendedInfo* ei = victim->eidx >= 0 ? vram->GetEi(victim->eidx) : nullptr;
            if (!ei || (!ei->chunks && ei->lastTSegmPlus1 <= 0))
                continue;
            // Read before the release calls, after which the ei may no longer lead to its
            // material.
            const int32_t evictedMaterial = vram->MaterialOfEi(*ei);
            ++m_stats.vresReallocCnt;
            _ReleaseStreamResource(victim, false);
            _ReleaseOutStreamResource(victim);
            _SetNodeStatus(victim, NODE_STATUS_INVALIDATED, 9, true, false, false);
            if (VRAMRoom room; roomAfterEviction(evictedMaterial, room))
                return room;
        }
        // Reached only when the whole list did not yield enough room. Nodes evicted on the way
        // stay evicted, also when the allocation fails in the end.
        evictionFloor = std::min(evictionFloor, list);
    }
    ++m_stats.vresAllocFailCnt;
    PrintOnce(m_loadNotes.allocFailed, kvMsgYellow,
              "Warning: _KEVVRenderer::_AllocVRAMResource: Failed to allocate VRAM resources (no nodes have "
              "relatively low priority?).\n");
    return {};
}

void _KEVVRenderer::_LoadTSegmMaterial(int32_t material, int32_t levelDelta)
{
    KEVVVram* vram = Vram();
    if (material < 0 || !vram)
        return;
    // Once per process, not per renderer: the flag is the tiled surface host's.
    if (kvTiledSurfaceHost.materialBindingFlag)
    {
        kvTiledSurfaceHost.materialBindingFlag = 0;
        kvOut.SetMsgType(kvMsgYellow)
            .WriteStr("_KEVVRenderer::_LoadTSegmMaterial: This code can be speed up by removing most of it (simple "
                      "binding should be good enough here).\n")
            .SetMsgType(kvMsgGrey);
    }
    // A material that is bound already ends the call, so boundValue keeps the levelDelta of the
    // call that switched to it.
    if (material == vram->currentMaterial)
        return;
    vram->currentMaterial = material;
    if (_RAtomTSegmMan::_Mat* mat = vram->TSegms().GetMat(material); mat && levelDelta >= 0)
        mat->boundValue = levelDelta;
}

// Hands the state's TSegms to the consumer one by one, each for a slot of room.material that joins
// the ei's chain. Success means that the consumer took the texels, which may still wait in its
// batch. After -1 the slots taken so far stay on the chain, and the caller gets them back by
// releasing the ei.
int _KEVVRenderer::_LoadTSegms(_RendKEVVGraphNode* node, _PrecompiledRAtomManag& stream, StateRec& state, int32_t ei,
                               int32_t levelDelta, const VRAMRoom& room, int32_t time,
                               VRAMMultiDataConsumer& consumer)
{
    (void)node;
    KEVVVram* vram = Vram();
    _RAtomExtendedInfo* info = vram ? vram->GetEi(ei) : nullptr;
    _LoadTSegmMaterial(room.material, levelDelta);
    _RAtomTSegmMan::_Mat* mat = vram ? vram->TSegms().GetMat(room.material) : nullptr;
    if (!info || !mat)
        return -1;
    const int32_t format = LoaderFormat(state.tsegms.header.sampleFormat);
    if (format < 0)
    {
        PrintOnce(m_loadNotes.format, kvMsgYellow,
                  "Warning: _KEVVRenderer::_LoadTSegms: RAST format "
                  "_PrecompiledRAtomManag::_RAtomStateRec::_TSegmData::SampleFormat::" +
                      std::to_string(state.tsegms.header.sampleFormat) +
                      " not compatible with framework's data-loader or target format "
                      "_RAtomTSegmMan::Mat::FrameworkTextureFormat::" +
                      std::to_string(mat->format) + "\n");
        return -1;
    }
    // Only pooled TSegms are read element by element, and the consumer reads
    // as many bytes as the format says: a header whose sample size says
    // otherwise would have it read past each TSegm.
    const uint32_t w = state.tsegms.header.resX, h = state.tsegms.header.resY;
    // Block formats need whole blocks for the byte count to be right: at 4 bits per texel 30 x 32
    // texels count as 480 bytes, while their 8 x 8 blocks take 512.
    const bool blocks = format == _RAtomTSegmMan::_Mat::TEXTURE_DXT1_with_ALPHA ||
                        format == _RAtomTSegmMan::_Mat::TEXTURE_ETC2_PTALPHA;
    if (state.tsegms.GetStorageForm() != 0 ||
        state.tsegms.header.bitsPerSample != GetFrameworkTextureBitsPerTexel(format) ||
        (blocks && (w % 4 != 0 || h % 4 != 0)))
        return -1;
    const int32_t bytes = state.tsegms.GetTSegmSize();
    TSizedAllocator::SizedElmMan* elms = bytes > 0 ? stream.GetSizedElmMan(bytes) : nullptr;
    if (!elms)
        return -1;
    _PrecompiledRAtomManag::_TSegmListElm* elm = state.tsegms.list;
    for (int32_t i = 0; i < state.tsegms.header.count; ++i, elm = elm->next)
    {
        // A chain shorter than its count is a broken state.
        if (!elm)
            return -1;
        const int32_t slot = vram->TSegms().TakeLRUTSegm(room.material, -1, false);
        if (slot < 0)
        {
            PrintEvery(m_loadNotes.outOfTSegms, 100, kvMsgYellow,
                       "Out of tsegms - this should never happen (should exit earlier)\n");
            return -1;
        }
        _RAtomTSegm& tsegm = *vram->TSegms().GetTSegm(slot);
        // Has to come before TouchTSegm, which is given the new time. A slot whose stamp is not
        // older than this load's time is only reported; the load still takes it.
        if (tsegm.timeStamp >= time)
            PrintEvery(m_loadNotes.activeReuse, 100, kvMsgYellow, "Currently active tsegm reuse! ");
        vram->TSegms().TouchTSegm(slot, time);
        tsegm.owner = ei;
        // The head is stored as index + 1 and the link as a plain index. For the first slot the
        // head is 0, so its link becomes -1, which ends the walk in ReleaseEi.
        tsegm.previous = info->lastTSegmPlus1 - 1;
        // The chain grows slot by slot, so a failure below releases them all.
        info->lastTSegmPlus1 = slot + 1;
        // The grid position turns into texels in steps of 64: (3, 1) gives (192, 64).
        const int32_t x = tsegm.GetX() * 64, y = tsegm.GetY() * 64;
        const void* data = nullptr;
        {
            std::lock_guard lock(elms->GetMutex());
            data = elms->GetElm(elm->elm);
        }
        if (!data || consumer.PushTSegm(mat->frameworkTextureIndex, x, y, w, h, format, data) < 0)
            return -1;
        // A TSegm that could not be transcoded is queued in format -1, which
        // no consumer uploads: its slot would be drawn with stale texels.
        const VRAMMultiDataConsumer::TSegmBatch& batch = consumer.GetTSegmBatch();
        // The count has to be tested as well, because an empty batch also has format -1. A batch
        // holds one format only, so a queued TSegm shares it with the entries before it.
        if (batch.count > 0 && batch.format < 0)
            return -1;
        // The origin goes back into the stream's element, where _UploadKEVVRAtomGChunks reads it
        // for its positions table. The geometry of a state therefore has to be uploaded after its
        // TSegms.
        elm->u0 = static_cast<uint16_t>(x);
        elm->v0 = static_cast<uint16_t>(y);
    }
    info->tsegmCount = state.tsegms.header.count;
    // Sets the state in the top three bits to 2: bit 30 goes on, bits 29 and 31 go off. A geometry
    // upload that follows leaves this state alone.
    info->flags = (info->flags | _RAtomExtendedInfo::kTSegmBits | 1u << 30) & ~(1u << 29 | 1u << 31);
    return 0;
}

// Gets chunks for the ei from the room's buffer, collects the atlas origins of the state's TSegms
// and has the gelms decoded and sent. A failure after the grant leaves the chunks with the ei, so
// the caller has to release it to give them back.
int _KEVVRenderer::_UploadKEVVRAtomGChunks(_RendKEVVGraphNode* node, _PrecompiledRAtomManag& stream,
                                           StateRec& state, int32_t ei, const VRAMRoom& room, int32_t gelmCount,
                                           VRAMMultiDataConsumer& consumer)
{
    KEVVVram* vram = Vram();
    _RAtomExtendedInfo* info = vram ? vram->GetEi(ei) : nullptr;
    if (!info)
        return -1;
    info->useWord &= ~(3u << 27);
    info->flags |= _RAtomExtendedInfo::kGeometryBits;
    // Only an ei without a state becomes geometry only; one whose TSegms are loaded keeps state 2.
    if (info->GetState() == 0)
        info->flags |= 1u << _RAtomExtendedInfo::kStateShift;
    _CompiledQuadBuffer* granting = vram->Buffers().GetBuffer(room.buffer);
    // The grant files the ei by the age of its last use: now.
    if (granting)
        info->useWord = (info->useWord & ~(0x3FFFFFu << 5)) | (uint32_t(granting->currentTime) & 0x3FFFFF) << 5;
    // Rounds up to whole chunks: 1024 gelms take one, 1025 take two.
    const int32_t chunks = (gelmCount + KEVVVram::kGelmsPerChunk - 1) / KEVVVram::kGelmsPerChunk;
    if (!granting || granting->GrantChunks(vram->Eis(), ei, chunks) != 0)
    {
        PrintEvery(m_loadNotes.grantFailed, 10000, kvMsgRed,
                   "Warning: _KEVVRenderer::_UploadKEVVRAtomGChunks: Failed to allocate recently used buff geom "
                   "chunks.\n");
        return -1;
    }
    const int32_t bufferIndex = KEVVVram::BufferOfEi(*info);
    const _CompiledQuadBuffer* buffer = vram->Buffers().GetBuffer(bufferIndex);
    if (!buffer || !(buffer->flags & _CompiledQuadBuffer::kSizesCountAsAllocated) ||
        buffer->videoMemory[9].handle == 0)
    {
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("Error: _KEVVRenderer::_UploadKEVVRAtomGChunks: geometry buffer is invalid - can't manage "
                      "gelms.\n")
            .SetMsgType(kvMsgGrey);
        return -1;
    }
    // Stored only after the grant and the buffer check have passed, so that _FindVRAMRoom first
    // tries a buffer that has just worked for this material.
    if (_RAtomTSegmMan::_Mat* mat = vram->TSegms().GetMat(room.material))
        mat->preferredQuadBuffer = bufferIndex;

    // The table holds at most kMaxTSegmsPerState: the loader refuses larger states.
    uint64_t* positions = vram->positions;
    int32_t positionCount = 0;
    // Entry i belongs to the list's TSegm i, so the order of the list must not change between the
    // two uploads. An origin of (192, 64) is packed as 0x00000040000000C0.
    for (const auto* elm = state.tsegms.list; elm && positionCount < KEVVVram::kMaxTSegmsPerState &&
                                              positionCount < state.tsegms.header.count;
         elm = elm->next)
        positions[positionCount++] = uint64_t{elm->u0} | uint64_t{elm->v0} << 32;
    // Uses the ei's position, which the loader must have filled in before this call.
    const int32_t group = SiblingGroup(info->pos, node->GetSdp(), m_params.raGroupingMode);
    const int32_t defects = _UploadKEVVRAtomGChunksToGL(bufferIndex, info->chunks, stream, state, group, positions,
                                                        positionCount, gelmCount, consumer);
    // A positive count of defects is no failure: it has been reported, and the ei keeps its
    // geometry.
    if (defects < 0)
        return -1;
    info->gelmCount = gelmCount;
    return 0;
}

// Decodes all of the state's gchunks into the shared gelms vector, then cuts that into pieces
// along the chain of granted chunks. Nothing is pushed before the decoding is complete, so a
// broken gchunk sends no geometry at all. Returns the number of defect gelms, or -1.
int32_t _KEVVRenderer::_UploadKEVVRAtomGChunksToGL(int32_t buffer, QuadChunkLink* firstChunk,
                                                   _PrecompiledRAtomManag& stream, const StateRec& state,
                                                   int32_t group, const uint64_t* positions, int32_t positionCount,
                                                   int32_t gelmCount, VRAMMultiDataConsumer& consumer)
{
    KEVVVram* vram = Vram();
    const _CompiledQuadBuffer* target = vram ? vram->Buffers().GetBuffer(buffer) : nullptr;
    if (!target)
        return -1;
    std::vector<Vertex>& gelms = vram->gelms;
    gelms.reserve(size_t(gelmCount) + 2048);
    gelms.clear();
    const auto& header = state.geom.header;
    // The scratch below holds 4096 gelms and takes one stream gchunk at a time; a larger one would
    // run past its end.
    if (header.gelmsPerGChunk > KEVVVram::kMaxGelmsPerStreamGChunk)
    {
        KE_LOG_ERROR("Small gelms deserialization buffer too small - did CHUNK_POINT_VTX_C get smaller recently?");
        return -1;
    }
    // Render gelms are 8 bytes; pooled gchunks are read element by element.
    // The decoder knows square TSegms of 32, 36 and 64 samples only and
    // leaves the gelms of any other unwritten: they would go up as whatever
    // the scratch held.
    const uint8_t res = state.tsegms.header.resX;
    if (header.gelmSize != sizeof(Vertex) || state.geom.GetStorageForm() != 0 ||
        state.tsegms.header.resY != res || (res != 32 && res != 36 && res != 64))
        return -1;
    const int32_t chunkBytes = state.geom.GetGChunkSize();
    TSizedAllocator::SizedElmMan* elms = chunkBytes > 0 ? stream.GetSizedElmMan(chunkBytes) : nullptr;
    if (!elms)
        return -1;
    const int32_t mode = m_params.raGroupingMode > 0 ? m_params.raGroupingMode : 0;
    // Without grouping, or with this flag value in the header, the decoded gelms are appended as
    // they are. Otherwise EncodeSibIdx works the sibling group into them and appends its own
    // output.
    const bool direct = mode == 0 || (header.flags & 0xF0) == 0x40;
    Vertex scratch[KEVVVram::kMaxGelmsPerStreamGChunk];
    int32_t remaining = header.gelmCount;
    int32_t defects = 0;
    for (const auto* elm = state.geom.list; elm && remaining > 0; elm = elm->next)
    {
        // The last gchunk may be only partly filled: 5000 gelms at 2048 per gchunk are decoded as
        // 2048, 2048 and 904.
        const int32_t n = std::min<int32_t>(remaining, header.gelmsPerGChunk);
        const void* data = nullptr;
        {
            std::lock_guard lock(elms->GetMutex());
            data = elms->GetElm(elm->elm);
        }
        if (!data)
            return -1;
        defects += state.DeserializeGElms(scratch, data, n * int32_t(sizeof(Vertex)), positions, positionCount);
        if (direct)
            gelms.insert(gelms.end(), scratch, scratch + n);
        else if (Vertex::EncodeSibIdx(scratch, n, mode, group, &gelms, Vertex::ENCODE_AND_ADD_ALL) < 0)
            return -1;
        remaining -= n;
    }
    // The chunks were granted for gelmCount gelms, so another total would not match them. A list
    // that ended early can show up here too.
    if (static_cast<int32_t>(gelms.size()) != gelmCount)
        return -1;
    // The consumer is given the GPU handle as its buffer, not the index in the buffer table.
    const auto handle = static_cast<int32_t>(target->videoMemory[9].handle);
    int32_t sent = 0;
    for (QuadChunkLink* chunk = firstChunk; chunk && sent < gelmCount; chunk = chunk->next)
    {
        // Each chunk takes one piece: 2500 gelms go out as 1024, 1024 and 452.
        const int32_t k = std::min(gelmCount - sent, KEVVVram::kGelmsPerChunk);
        // The chunk's number in the low 20 bits becomes an offset in gelms: chunk 3 starts at
        // 3072.
        const auto offset = static_cast<int32_t>(chunk->value.word1 & 0xFFFFF) * KEVVVram::kGelmsPerChunk;
        if (consumer.PushGChunk(handle, offset, k, gelms.data() + sent) < 0)
            return -1;
        // The piece's gelm count goes into bits 21 to 31, where 11 bits have room for the largest
        // count of 1024. The mask keeps the lower bits, among them the buffer index that
        // BufferOfEi reads.
        chunk->value.word0 = (chunk->value.word0 & 0x1FFFFFu) | static_cast<uint32_t>(k) << 21;
        sent += k;
    }
    // The chain ended before all gelms had a chunk.
    if (sent != gelmCount)
        return -1;
    // By now the defect gelms have been pushed with the others. The console hears of them once,
    // the log each time.
    if (defects > 0)
    {
        PrintOnce(m_loadNotes.defects, kvMsgRed,
                  "Error: _KvRendVScene::_UploadKEVVRAtomGChunksToGL: Found " + std::to_string(defects) +
                      " defect gelms out of " + std::to_string(header.gelmCount) + " RAtom gelms.\n");
        KE_LOG_ERROR("_KvRendVScene::_UploadKEVVRAtomGChunksToGL: Found {} defect gelms out of {} RAtom gelms.",
                     defects, header.gelmCount);
    }
    return defects;
}

} // namespace KERendVolume
