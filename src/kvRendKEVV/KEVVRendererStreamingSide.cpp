// What the streaming engine reads of the server half (the client action
// lists, RAtom states framed for RA data messages) and what it stores on a
// client (the translation maps, sources with their own RAtom streams and
// received states), and the client's node marks and forgets in the engine's
// terms.

#include "kvRendKEVV/KEVVRenderer.h"

#include "game_core/kvStreamingTypes.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace KERendVolume
{
namespace
{
using ke::kvstreaming::ClientStreamResult;
using ke::kvstreaming::RARec;
using ke::kvstreaming::RAStateLookup;
using ke::kvstreaming::RAStore;
using Manag = _PrecompiledRAtomManag;

bool ValidSlot(int32_t slot)
{
    return slot >= 0 && slot < _Streaming::kSlots;
}

// The record's 16-bit id uses 0xFFFF for no entity, which becomes -1 for the signed lookups.
// MarkKeyOf keeps 0xFFFF as it stands, because it builds a key and not an index.
int32_t EntityOf(const RARec& rec)
{
    return rec.pos.entityId == 0xFFFF ? -1 : rec.pos.entityId;
}

// The state holding `from`, or the first one for a negative `from`.
int32_t StateOf(const Manag::_RAtomTimeline& line, int32_t from)
{
    // An empty timeline yields -1 for a negative time, so callers need only one test for a missing
    // state.
    return from < 0 ? (line.count > 0 ? 0 : -1) : line.FindStateAtTime(from);
}

// The gchunks as held, one after the other: false when they hold fewer
// than `bytes` bytes.
bool CopyGeometry(Manag& stream, const Manag::_RAtomStateRec& state, uint8_t* destination, int64_t bytes)
{
    TSizedAllocator::SizedElmMan* elmMan = stream.GetSizedElmMan(state.geom.GetGChunkSize());
    int64_t at = 0;
    // Chunks are full except perhaps the last: 2500 bytes in chunks of 1024 are copied as 1024,
    // 1024 and 452. The loop stops once enough is copied, even if the list goes on.
    for (const Manag::_GChunkListElm* node = state.geom.list; node && elmMan && at < bytes; node = node->next)
    {
        const int64_t length = std::min<int64_t>(state.geom.GetGChunkSize(), bytes - at);
        // Held for one chunk at a time and taken before GetElm, so that the element is both looked
        // up and read under the manager's lock.
        std::lock_guard lock(elmMan->GetMutex());
        std::memcpy(destination + at, elmMan->GetElm(node->elm), static_cast<size_t>(length));
        at += length;
    }
    return at == bytes;
}
} // namespace

int32_t _KEVVRenderer::GetClientListCount(int32_t slot)
{
    // A slot out of range reads as an empty list, so a caller looping over the count does nothing
    // for it.
    return ValidSlot(slot) ? m_streaming.GetClientListCount(slot) : 0;
}

const uint8_t* _KEVVRenderer::GetClientListItem(int32_t slot, int32_t i)
{
    const ClientAction* action = ValidSlot(slot) ? m_streaming.GetClientListItem(slot, i) : nullptr;
    // These are the bytes of the listed action itself and not a copy, so read them before
    // RemoveClientListItems takes the item off the list.
    return action ? reinterpret_cast<const uint8_t*>(action) : nullptr;
}

void _KEVVRenderer::RemoveClientListItems(int32_t slot, int32_t n)
{
    if (ValidSlot(slot))
        m_streaming.RemoveFirstActions(slot, n);
}

RAStateLookup _KEVVRenderer::FrameRAState(const RARec& rec, ke::kvstreaming::StreamBuffer& out,
                                          ke::kvstreaming::RAStateFrame& frame)
{
    // Each step fills its part of the frame before the next can fail, so a failure result still
    // tells the caller which source, timeline and state were reached.
    const _Entity* entity = GetLiveEntity(EntityOf(rec));
    if (!entity)
        return RAStateLookup::NoEntity;
    frame.source = entity->sourceId;
    const _Source* source = GetSource(entity->sourceId);
    if (!source)
        return RAStateLookup::NoSource;
    // The input stream is preferred; the output stream serves a source that has no input.
    Manag* stream = source->inStream ? source->inStream : source->outStream;
    if (!stream)
        return RAStateLookup::NoCoder;
    // Looks up without creating, unlike StoreRAState: asking for a missing node must not add a
    // timeline to the server's stream.
    frame.timeline = stream->GetTimelineMan().FindTimeline(rec.pos.x, rec.pos.y, rec.pos.z, rec.pos.level);
    if (frame.timeline < 0)
        return RAStateLookup::NoTimeline;
    const Manag::_RAtomTimeline& line = stream->GetTimelineMan().GetTimeline(frame.timeline);
    frame.state = StateOf(line, rec.timeFrom);
    if (frame.state < 0)
        return RAStateLookup::NoState;
    const Manag::_RAtomStateRec& state = line.states[frame.state];
    frame.tsegmFormat = GetTSegmSampleFormatName(state.tsegms.header.sampleFormat, false);
    // The upper four bits of the geometry flags. StoreRAState writes its own block form into the
    // same bits on the receiving side.
    frame.blockEncoding = state.geom.header.flags >> 4;
    frame.released = !state.IsLoaded();

    // Negative sizes count as 0, which keeps the unsigned total below from becoming huge.
    const uint32_t t = static_cast<uint32_t>(std::max(state.tsegms.header.dataSize, 0));
    const uint32_t g = static_cast<uint32_t>(std::max(state.geom.dataSize, 0));
    // The 64 bytes are 28 at the front, which are not written here, two headers of 16 and the
    // geometry size of 4. With t = 100 and g = 200 the segments start at 44, the second header at
    // 144, its size at 160 and the geometry at 164, making 364 in all.
    if (out.Upsize(64 + uint64_t{t} + g, false, __FILE__, __LINE__, ke::kvstreaming::kSuspiciousBytes) != 0)
        return RAStateLookup::TSegmFailed;
    // Fetched only after the resize, since growing a buffer can move its storage.
    uint8_t* p = out.Bytes();
    std::memcpy(p + 28, &state.tsegms.header, 16);
    // Lands on the last four of the 16 header bytes just copied, so it must come after that copy
    // or the clamped size would be overwritten.
    std::memcpy(p + 40, &t, 4);
    if (t > 0 && state.tsegms.SerializeTo(stream->GetSizedElmMan(state.tsegms.GetTSegmSize()), p + 44, nullptr) != 0)
        return RAStateLookup::TSegmFailed;
    std::memcpy(p + 44 + t, &state.geom.header, 16);
    std::memcpy(p + 60 + t, &g, 4);
    // Fails if the chunk list holds less than the recorded size, so a short state is reported
    // instead of being sent with unfilled bytes.
    if (g > 0 && !CopyGeometry(*stream, state, p + 64 + t, g))
        return RAStateLookup::GeometryFailed;
    return RAStateLookup::Framed;
}

int32_t _KEVVRenderer::MapServerEntity(uint32_t serverEntity)
{
    return m_streaming.entityMap.Get(static_cast<int32_t>(serverEntity));
}

void _KEVVRenderer::SetServerEntityMap(uint32_t serverEntity, int32_t clientEntity)
{
    // Records which client entity stands for a server entity; MapServerEntity reads the same map.
    // Sources have a map of their own, so equal numbers in the two do not clash.
    m_streaming.entityMap.Set(static_cast<int32_t>(serverEntity), clientEntity);
}

int32_t _KEVVRenderer::MapServerSource(uint32_t serverSource)
{
    return m_streaming.sourceMap.Get(static_cast<int32_t>(serverSource));
}

void _KEVVRenderer::SetServerSourceMap(uint32_t serverSource, int32_t clientSource)
{
    m_streaming.sourceMap.Set(static_cast<int32_t>(serverSource), clientSource);
}

namespace
{
uint64_t TimePair(int32_t from, int32_t to)
{
    // The start goes into the low half and the end into the high half. The casts to 32 bits stop a
    // negative start from spreading its sign over the end: (-1, 5) gives 0x00000005FFFFFFFF.
    return uint64_t{static_cast<uint32_t>(from)} | uint64_t{static_cast<uint32_t>(to)} << 32;
}

// The wire key and the mark key are the same 24 bytes: position, level,
// entity id (0xFFFF none), then the time pair as one 64-bit key.
_RAtomTimePos MarkKeyOf(const RARec& rec)
{
    _RAtomTimePos key;
    key.x = rec.pos.x;
    key.y = rec.pos.y;
    key.z = rec.pos.z;
    key.level = rec.pos.level;
    key.entityId = rec.pos.entityId;
    key.key = TimePair(rec.timeFrom, rec.timeTo);
    return key;
}
} // namespace

void _KEVVRenderer::ChangeClientEmptyNodeMark(const RARec& rec, bool set)
{
    // Turns the record into a key and hands over to the overload taking one, so marks set from
    // either side meet under the same key.
    ChangeClientEmptyNodeMark(MarkKeyOf(rec), set);
}

void _KEVVRenderer::ChangeClientNosurfNodeMark(const RARec& rec, bool set)
{
    ChangeClientNosurfNodeMark(MarkKeyOf(rec), set);
}

int _KEVVRenderer::ForgetNodeCachedStatus(int32_t clientEntity, const int32_t dc[3], int32_t sdp, int32_t timeFrom,
                                          int32_t timeTo, const int32_t args[6])
{
    // The six numbers fill the flags in declaration order, with anything but zero as true.
    // Reordering the fields of ForgetFlags would change their meaning without a compile error.
    const ForgetFlags flags{args[0] != 0, args[1] != 0, args[2] != 0, args[3] != 0, args[4] != 0, args[5] != 0};
    return ForgetNodeCachedStatus(clientEntity, dc, sdp, TimePair(timeFrom, timeTo), flags);
}

// Makes an empty stream with one untimed input link that has no real file behind it. The index is
// written before the link is opened, so after NoLink the caller still has the number of the stream
// that was made.
ClientStreamResult _KEVVRenderer::CreateClientStream(int32_t& streamIndex)
{
    CoderMan& coders = CoderMan::Get();
    streamIndex = coders.CreateStream();
    Manag* stream = streamIndex >= 0 ? coders.GetStream(streamIndex) : nullptr;
    if (!stream)
        return ClientStreamResult::NoStream;
    const int32_t link = stream->OpenLink("dummy", Manag::STREAM_IN_LINK, Manag::kOptionUntimed, 255);
    Manag::_FileRec* record = link >= 0 ? stream->GetFileRec(static_cast<uint32_t>(link)) : nullptr;
    if (!record)
        return ClientStreamResult::NoLink;
    record->SetTiming(Manag::TIMING_FRAMES, static_cast<int32_t>(Manag::kDefaultFrameTimeUs));
    // The streaming state repeats the timing just given to the link; change both together.
    m_streaming.linkTimingMode = Manag::TIMING_FRAMES;
    m_streaming.linkFrameUs = Manag::kDefaultFrameTimeUs;
    return ClientStreamResult::Made;
}

void _KEVVRenderer::InitStreamedSource(int32_t clientSource, int32_t streamIndex, const int8_t levels[2],
                                       const AABB3i& box)
{
    _Source* source = GetSource(clientSource);
    Manag* stream = streamIndex >= 0 ? CoderMan::Get().GetStream(streamIndex) : nullptr;
    // An unknown source or stream leaves everything as it was, and the caller gets no sign of it.
    if (!source || !stream)
        return;
    source->inStream = stream;
    source->inStreamIdx = streamIndex;
    // Marks the stream as belonging to this source, unlike SetSource, which leaves this field
    // alone.
    source->ownsInStream = 1;
    source->dbCollectionIdx = -1;
    source->dbCollection = nullptr;
    // Cleared before the levels and the box are filled in, because the reset would wipe them.
    source->streamInfo = {};
    source->streamInfo.minLevel = levels[0];
    source->streamInfo.maxLevel = levels[1];
    source->streamInfo.boxDC = box;
    source->setSourceValue = 256;
}

// Puts a received state into the client's own stream, creating the timeline and the state if they
// are missing and replacing the data if they exist. The info fields are filled along the way, so
// they say how far a failed call got.
RAStore _KEVVRenderer::StoreRAState(int32_t clientEntity, const RARec& rec, const uint8_t* payload,
                                    uint32_t tsegmBytes, uint32_t geomBytes, uint8_t blockForm,
                                    ke::kvstreaming::RAStoreInfo& info)
{
    const _Entity* entity = GetLiveEntity(clientEntity);
    const _Source* source = entity ? GetSource(entity->sourceId) : nullptr;
    Manag* stream = source ? source->inStream : nullptr;
    if (!stream)
        return RAStore::NoStream;
    info.timeline = stream->GetTimelineMan().GetOrAlloc(rec.pos.x, rec.pos.y, rec.pos.z, rec.pos.level, 0);
    if (info.timeline < 0)
        return RAStore::NoTimeline;
    // A negative start looks for the state at time 0, while a state newly added below keeps the
    // record's times unchanged.
    info.state = stream->GetTimelineMan().GetTimeline(info.timeline).FindStateAtTime(std::max(rec.timeFrom, 0));
    if (info.state >= 0)
    {
        // The old data has to go while the old headers still describe it; they are overwritten
        // further down.
        stream->_ReleaseRAtomStateStorableData(info.timeline, info.state, true);
        info.replaced = true;
    }
    else
    {
        Manag::_RAtomStateRec fresh;
        fresh.Reset(rec.timeFrom, rec.timeTo);
        info.state = stream->AddRAtomStateHeader(255, info.timeline, fresh);
        if (info.state < 0)
            return RAStore::AddFailed;
        info.added = true;
    }
    // Fetched by index after any add, so the code below is the same for a new state and a replaced
    // one.
    Manag::_RAtomStateRec& state = stream->GetTimelineMan().GetTimeline(info.timeline).states[info.state];
    // The headers as sent, but the storage forms are this side's: the data
    // goes into element lists.
    std::memcpy(&state.tsegms.header, payload + 28, 16);
    // Only the encoding bits of the sender's flags are kept, since the others describe how the
    // sender stored its data.
    state.tsegms.header.flags &= Manag::kEncodingMask;
    std::memcpy(&state.geom.header, payload + 44 + tsegmBytes, 16);
    // The block form goes into the upper four bits, where FrameRAState reads it back by shifting:
    // form 2 adds 0x20.
    state.geom.header.flags = static_cast<uint8_t>((state.geom.header.flags & Manag::kEncodingMask) | blockForm << 4);
    state.geom.dataSize = static_cast<int32_t>(geomBytes);
    info.tsegmFormat = GetTSegmSampleFormatName(state.tsegms.header.sampleFormat, false);
    // The order matters: sizes and headers are checked before anything is added, because the
    // element sizes come from those headers. The offsets match FrameRAState: with 100 segment
    // bytes, the segments are read from 44 and the geometry from 164.
    const bool stored =
        state.tsegms.header.dataSize == static_cast<int32_t>(tsegmBytes) && state.tsegms.IsHeaderValid() &&
        state.geom.IsHeaderValid() &&
        state.tsegms.AddTSegmsFromBuffer(stream->GetSizedElmMan(state.tsegms.GetTSegmSize()), payload + 44,
                                         static_cast<int32_t>(tsegmBytes), false) == 0 &&
        state.geom.AddGChunksFromBuffer(stream->GetSizedElmMan(state.geom.GetGChunkSize()), payload + 64 + tsegmBytes,
                                        static_cast<int32_t>(geomBytes), false) == 0;
    if (!stored)
    {
        // What was added goes, and the headers no longer claim any data.
        stream->_ReleaseRAtomStateStorableData(info.timeline, info.state, false);
        // The state stays in its timeline, but with zeroed headers and size it reads as holding
        // nothing.
        std::memset(&state.tsegms.header, 0, sizeof state.tsegms.header);
        std::memset(&state.geom.header, 0, sizeof state.geom.header);
        state.geom.dataSize = 0;
        return RAStore::BadHeaders;
    }
    // Set last, once both parts are in place, so a state whose data was refused is not marked as
    // loaded here.
    state.loaded = 1;
    return RAStore::Stored;
}

// Releases the data of one state but keeps the state and its timeline, so StoreRAState can fill it
// again later. Success is reported as Stored, the same value a store gives.
RAStore _KEVVRenderer::RemoveRAStateData(int32_t clientEntity, const RARec& rec, ke::kvstreaming::RAStoreInfo& info)
{
    const _Entity* entity = GetLiveEntity(clientEntity);
    const _Source* source = entity ? GetSource(entity->sourceId) : nullptr;
    Manag* stream = source ? source->inStream : nullptr;
    if (!stream)
        return RAStore::NoStream;
    info.timeline = stream->GetTimelineMan().FindTimeline(rec.pos.x, rec.pos.y, rec.pos.z, rec.pos.level);
    if (info.timeline < 0)
        return RAStore::NoTimeline;
    // A negative start picks the first state of the timeline, whatever time that state begins at.
    info.state = StateOf(stream->GetTimelineMan().GetTimeline(info.timeline), rec.timeFrom);
    if (info.state < 0)
        return RAStore::NoState;
    stream->_ReleaseRAtomStateStorableData(info.timeline, info.state, true);
    return RAStore::Stored;
}

} // namespace KERendVolume
