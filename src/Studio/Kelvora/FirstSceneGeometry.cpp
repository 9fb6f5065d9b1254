// The geometry binding of the voxel scene: an input geometry spec becomes a
// source of the volume renderer (a KEVV stream or a voxel-database
// collection) and an entity drawn from it, with the stream slot that
// encodes its data for clients.

#include "Core/System/Log.h"
#include "Core/Time/ScopeTimeGuard.h"
#include "Studio/Kelvora/FirstScene.h"
#include "Studio/Kelvora/LegacyObjects.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kvRendScene/kvRendVolumeVideo/PrecompiledRAtomManag.h"
#include "kv_t/PrintStream.h"
#include "kv_t/TruncToInt.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace ke::studio
{
namespace
{
using KERendVolume::_KEVVRenderer;

// An empty path still gives quoted text, "<pathname not set>" in quotes, so a log line shows that
// no name was given instead of an empty pair of quotes.
std::string Quoted(const std::string& path) { return "\"" + (path.empty() ? "<pathname not set>" : path) + "\""; }

// The message type is set back to grey after the text, so the next plain print through kvOut does
// not inherit this colour.
void PrintColoured(int16_t type, const std::string& text)
{
    kvOut.SetMsgType(type).WriteStr(text.c_str()).SetMsgType(kvMsgGrey);
}

// Every entity of the source, then the source.
void RemoveSourceWithEntities(_KEVVRenderer& volume, int32_t sourceId)
{
    // Walks by index up to the high-water mark and skips slots without a live entity. The entities
    // go before the source, so none is left with the id of a source that no longer exists.
    for (int32_t id = 0; id < volume.Entities().table.GetHighWaterMark(); ++id)
        if (const _KEVVRenderer::_Entity* entity = volume.GetLiveEntity(id); entity && entity->sourceId == sourceId)
            volume.RemoveEntity(id);
    volume.RemoveSource(sourceId);
}

// A stream slot made for the source when the encoder is -2 (written back);
// the slot, or -1 for none.
int32_t SetUpEncoder(_KEVVRenderer& volume, int32_t sourceId, int32_t& encoder)
{
    // Remembered before the encoder is overwritten: SetOutStream gets 1 for a slot made here and 0
    // for one the caller already had.
    const bool made = encoder == -2;
    if (made)
        encoder = KERendVolume::CoderMan::Get().CreateStream();
    // A negative encoder, whether the caller asked for none or CreateStream gave none, leaves the
    // source without an out-stream, and the caller sees the negative value.
    if (encoder >= 0)
        volume.SetOutStream(sourceId, encoder, made ? 1 : 0);
    return encoder;
}
} // namespace

// Picks the finest level that is still cheap enough to scan, then has the head gather its content
// box from that level up to the coarsest. The result is in DC units. An inverted box (min above
// max) means that no content was found.
AABB3i FirstScene::GetCollectionAABBi(const _KvVPlotterHead& head, bool strict, int32_t maxBtCount, bool verbose)
{
    // Declared before the time guard, which is handed its raw character pointer, so the text
    // outlives the guard.
    const std::string note = fmt::format("ph={} NOTE: may take long if DB is large (ie false alarm)", head.namePrefix);
    KE_SCOPE_TIME_GUARD(strict ? 5.0 : 0.1, note.c_str(), false, 5.0, ScopeTimeGuard::kNoFrame, 1.0);
    if (verbose)
        kvOut.WriteStr("Calculating geometry AABB of a collection (voxel DB)..\n");
    // This is -1 for a head without level records; the loop and the scan are then both skipped and
    // the inverted box is returned.
    const int32_t coarsest = head.lodRecordCount - 1;
    // The coarsest levels whose bricks stay within the limit.
    int32_t start = 0;
    // Goes from the coarsest level towards the finest and stops at the first one with too many
    // bricks. With a limit of 100,000 and counts of 900, 7,000, 56,000 and 450,000 on levels 4, 3,
    // 2 and 1, the scan starts at level 2. A level without a lod is passed over, and a limit of 0
    // or less skips the search and starts at level 0.
    for (int32_t l = coarsest; l >= 0 && maxBtCount > 0; --l)
    {
        database::VLod* lod = head.levelCaches[size_t(l)].slots[0].lod;
        if (lod && int64_t(lod->GetBtCount()) > maxBtCount)
        {
            // If the coarsest level itself is over the limit, l + 1 would lie past the last
            // record, so it is held at the coarsest: something is scanned even then.
            start = std::min(l + 1, coarsest);
            break;
        }
    }
    // Starts inverted so that the first real extent replaces each end, and so that callers can
    // tell an empty result by comparing max with min.
    AABB3i box{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MIN};
    if (coarsest >= 0)
        const_cast<_KvVPlotterHead&>(head).GetContentAABBDcFast(box, start, coarsest, strict);
    // Printing only; the box returned is the same with or without it. Positions are divided by the
    // DC units per metre for display.
    if (verbose)
    {
        if (box.maxX < box.minX)
            kvOut.SetMsgType(14)
                .WriteStr("Warning: Failed to calculate approximate geometry AABB of collection (voxel DB)\n")
                .SetMsgType(kvMsgGrey);
        else
            kvOut.WriteStr(fmt::format("Approximate geometry AABB of collection (voxel DB) is {:.2f},{:.2f},{:.2f}.."
                                       "{:.2f},{:.2f},{:.2f}[m]\n",
                                       box.minX / kDcPerMetre, box.minY / kDcPerMetre, box.minZ / kDcPerMetre,
                                       box.maxX / kDcPerMetre, box.maxY / kDcPerMetre, box.maxZ / kDcPerMetre)
                               .c_str());
    }
    return box;
}

// The collection id and its head are used unchecked here. BindVoxelDBGeometrySource has already
// refused a bad id, a missing head and a head without level records, and another caller would have
// to do the same. An encoder of -2 comes back as the slot made for the source.
int FirstScene::BindVoxelDBGeometryToSource(int collection, int32_t& encoder)
{
    KE_SCOPE_TIME_GUARD(0.005, "BindVoxelDBGeometryToSource", false, 5.0, ScopeTimeGuard::kNoFrame, 1.0);
    _KEVVRenderer& volume = _KEVVRenderer::Get();
    const _KvVPlotterHead& head = *m_heads.Get(collection);
    const int32_t source = volume.SourceMan().CreateSource();
    // The source's level range comes from the voxel shifts of the finest and the coarsest record.
    // With shifts of 6 and 18 the range is -1 to 9.
    const int32_t range[2] = {head.levelCaches[0].VoxelShift() - 7,
                              head.levelCaches[size_t(head.lodRecordCount - 1)].VoxelShift() - 9};
    const AABB3i empty{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MIN};
    volume.SetDBSource(source, collection, &head, range, collection == kCollectionAtlas ? 1 : 0, empty);
    SetUpEncoder(volume, source, encoder);
    return source;
}

// Returns 0 or -1, not the entity's id, which goes through entityOut once everything has
// succeeded. The order is: drop replaced sources, check the collection, measure its content,
// choose a source, check the encoder, create the entity and then fill in its record.
int FirstScene::BindVoxelDBGeometrySource(const Spec& spec, int* entityOut)
{
    static ScopeTimeGuard::RateLimit guardRate;
    ScopeTimeGuard guard(0.03, "BindVoxelDBGeometrySource", false, 5.0, ScopeTimeGuard::kNoFrame, 1.0);
    guard.SetLocation(__FILE__, __LINE__, static_cast<const char*>(__func__), &guardRate);
    guard.ExtraText() = "May take long if entity is large";
    _KEVVRenderer& volume = _KEVVRenderer::Get();
    const int c = spec.collection;
    const std::string path = Quoted(spec.pathname);
    // Replacement happens before the collection is checked, so the old sources and their entities
    // are gone even when the call then returns -1.
    if (spec.replaceExistingSources)
        for (int32_t id = 0; id < volume.Sources().GetHighWaterMark(); ++id)
            if (const auto* source = volume.GetSource(id); source && source->dbCollectionIdx == c)
                RemoveSourceWithEntities(volume, id);

    // The id is checked before it reaches the head table, because the spec may carry any number.
    const _KvVPlotterHead* head = c >= 0 && c < kCollectionCount ? m_heads.Get(c) : nullptr;
    if (!head || !head->layerManager)
    {
        PrintColoured(kvMsgRed, fmt::format("Error: BindVoxelDBGeometrySource: Failed to fetch collection #{} when "
                                            "binding {} - ph, vman or lman not initialized.\n",
                                            c, path));
        KE_LOG_ERROR("BindVoxelDBGeometrySource: Failed to fetch collection #{} when binding {} - ph, vman or lman not "
                     "initialized",
                     c, path);
        return -1;
    }
    // The count has to be tested first: the last test indexes the record at count - 1. The finest
    // and the root level must both have a lod, since the source's range is taken from these two
    // records.
    if (head->lodRecordCount <= 0 || !head->levelCaches[0].slots[0].lod ||
        !head->levelCaches[size_t(head->lodRecordCount - 1)].slots[0].lod)
    {
        PrintColoured(kvMsgRed, fmt::format("Error: BindVoxelDBGeometrySource: Failed to fetch vlod #0 or root vlod "
                                            "in collection #{} when binding {}.\n",
                                            c, path));
        KE_LOG_ERROR("BindVoxelDBGeometrySource: Failed to fetch vlod #0 or root vlod in collection #{} when binding {}",
                     c, path);
        return -1;
    }
    // Only reported: the source's own box stays empty.
    const AABB3i content = c == kCollectionCommon ? GetCollectionAABBi(*head, true, 100000, true)
                                                  : GetCollectionAABBi(*head, false, 100000, false);

    // A working copy, since the spec is const: making a source may replace -2 with a new slot, and
    // sharing an atlas source replaces it with that source's own slot.
    int32_t encoder = spec.outStreamEncoder;
    int32_t source = -1;
    // A new source wins over sharing. Without one, an atlas object takes the lowest-numbered
    // source of the atlas collection; the source < 0 test ends the search at that match. In the
    // remaining cases the source stays -1.
    if (spec.createEntity && spec.createNewSource)
        source = BindVoxelDBGeometryToSource(c, encoder);
    else if (spec.createEntity && spec.atlasElement >= 0)
        for (int32_t id = 0; id < volume.Sources().GetHighWaterMark() && source < 0; ++id)
            if (const auto* atlas = volume.GetSource(id); atlas && atlas->dbCollectionIdx == kCollectionAtlas)
            {
                source = id;
                encoder = atlas->outStreamIdx;
            }
    // Having no encoder is a warning and the binding goes on; an encoder number that names no
    // stream, tested next, ends it.
    if (encoder < 0)
    {
        PrintColoured(kvMsgYellow, fmt::format("Warning: BindVoxelDBGeometrySource: Out-stream encoder not specified "
                                               "or set up for colection #{} when binding {}.\n",
                                               c, path));
        KE_LOG_WARN("BindVoxelDBGeometrySource: Out-stream encoder not specified or set up for colection #{}  when "
                    "binding \"{}\".",
                    c, spec.pathname);
    }
    else if (!KERendVolume::CoderMan::Get().GetStream(encoder))
    {
        PrintColoured(kvMsgRed, fmt::format("Error: BindVoxelDBGeometrySource: Failed to fetch out-stream encoder #{} "
                                            "when binding {}.\n",
                                            encoder, path));
        KE_LOG_ERROR("BindVoxelDBGeometrySource: Failed to fetch out-stream encoder #{} when binding {}", encoder, path);
        return -1;
    }
    // Without an entity to create the call has checked the collection and the encoder and reported
    // the box, which counts as success. The entityOut value is left as it was.
    if (!spec.createEntity)
        return 0;
    // Reached when the spec asked for an entity but neither allowed a new source nor named an
    // atlas element whose collection already has one.
    if (source < 0)
    {
        PrintColoured(kvMsgRed, fmt::format("Error: BindVoxelDBGeometrySource: No source to create the entity of {} "
                                            "on in collection #{}.\n",
                                            path, c));
        KE_LOG_ERROR("BindVoxelDBGeometrySource: No source to create the entity of {} on in collection #{}", path, c);
        return -1;
    }
    const auto& params = volume.Params();
    // The common collection starts from the larger root hint, the others from the smaller one.
    const int32_t entity = volume.CreateEntity(source, c == kCollectionCommon ? params.rootHintMax : params.rootHintMin);
    _KEVVRenderer::_Entity* record = entity >= 0 ? volume.GetLiveEntity(entity) : nullptr;
    if (!record)
        return -1;
    // The entity's box bounds what the scan walks and what clients are told
    // holds data: a collection's entity covers the collection's voxels, an
    // atlas object's the box its binding fits to the object's content.
    _KEVVRenderer::SetDBAABB(*record, content);
    // A failed atlas binding leaves the entity as it was created.
    if (spec.atlasElement >= 0)
        BindVoxelAtlasObjectEntity(entity, spec, params.rootHintMin);
    // From here on the record is written after the atlas binding and its UpdateEntity call, so the
    // level range, descExtra, the collection id and the ownership flag set below are the final
    // ones.
    const auto* bound = volume.GetSource(source);
    // Levels are stored in a byte with an offset of 13, the coarsest first. A maxLevel of 9
    // becomes 22 and a minLevel of -1 becomes 12; a sum outside 0 to 255 is held at the nearer end
    // so that it cannot wrap.
    record->nodeSdpRange[0] = uint8_t(std::clamp(bound->streamInfo.maxLevel + 13, 0, 255));
    record->nodeSdpRange[1] = uint8_t(std::clamp(bound->streamInfo.minLevel + 13, 0, 255));
    record->descExtra = 0;
    // The low 16 bits carry the collection id and the high 16 are kept: 0xABCD0007 with collection
    // 3 becomes 0xABCD0003. The cast through uint16_t keeps a sign from spreading into the upper
    // half.
    record->placementMask = (record->placementMask & ~0xFFFFu) | (uint32_t(uint16_t(int16_t(c))));
    // The flag is cleared as well as set, so the result depends on this spec and not on what the
    // record held before.
    record->entityFlags = spec.createNewSource ? record->entityFlags | _KEVVRenderer::kEntityOwnsSource
                                               : record->entityFlags & ~_KEVVRenderer::kEntityOwnsSource;
    if (c == kCollectionCommon)
        record->renderFlags |= _KEVVRenderer::kRenderStatic;
    if (entityOut)
        *entityOut = entity;
    return 0;
}

// Binds a stream that is already loaded, found by its index in the spec. Like the database binding
// it returns 0 or -1, and a missing encoder is no failure. Without createEntity it checks the
// stream and the encoder and creates nothing.
int FirstScene::BindKEVVGeometrySource(const Spec& spec, int* entityOut)
{
    KE_SCOPE_TIME_GUARD(0.1, "BindKEVVGeometrySource", false, 5.0, ScopeTimeGuard::kNoFrame, 1.0);
    _KEVVRenderer& volume = _KEVVRenderer::Get();
    KERendVolume::_PrecompiledRAtomManag* stream = KERendVolume::CoderMan::Get().GetStream(spec.kevvStreamIndex);
    const std::string path = Quoted(spec.pathname);
    if (!stream)
    {
        PrintColoured(kvMsgRed, fmt::format("Error: BindKEVVGeometrySource: No KEVV stream #{} when binding {}.\n",
                                            spec.kevvStreamIndex, path));
        return -1;
    }
    // Computed once and used three times: for the new source's top level, for the entity's root
    // node and for the time range test.
    KERendVolume::_PrecompiledRAtomManag::StreamRootInfo info;
    stream->CalcStreamRootInfo(info);
    kvOut.WriteStr(("BindKEVVGeometrySource: Binding " + path + "\n").c_str());
    int32_t encoder = spec.outStreamEncoder;
    if (spec.createEntity)
    {
        // An empty path is not looked up, so sources without a name are not taken for the same
        // file; such a spec needs createNewSource to get an entity.
        const int32_t found = spec.pathname.empty() ? -1 : volume.FindByPathName(spec.pathname.c_str());
        int32_t source = found;
        if (spec.createNewSource)
        {
            if (found >= 0)
                kvOut.WriteStr(fmt::format("BindKEVVGeometrySource: Source with data from file {} (source#{}) already "
                                           "exists, but creating another one for another entity\n",
                                           path, found)
                                   .c_str());
            // The new source is removed again if it cannot take the stream, so a failed bind
            // leaves no empty source behind.
            source = volume.SourceMan().CreateSource();
            if (volume.SetSource(source, stream, spec.kevvStreamIndex, info.maxLevel,
                                 spec.enableStreamResourcesRelease ? 1 : 0) != 0)
            {
                volume.RemoveSource(source);
                return -1;
            }
            // The stored name is what FindByPathName matches, so a later spec of the same file can
            // share this source.
            if (auto* record = volume.GetSource(source))
                _KEVVRenderer::SetPathName(*record, spec.pathname.c_str());
        }
        // Sharing needs a source of the same file.
        if (source < 0)
        {
            PrintColoured(kvMsgRed, "Error: BindKEVVGeometrySource: No source with data from file " + path +
                                        " to share with a new entity.\n");
            return -1;
        }
        const int32_t entity = volume.CreateEntity(source, volume.CalculateOptimalVVEntityRootNodeSdp(source, &info));
        _KEVVRenderer::_Entity* record = entity >= 0 ? volume.GetLiveEntity(entity) : nullptr;
        if (!record)
            return -1;
        // Written before the encoder is checked at the end, so the caller can hold an entity id
        // even when the call returns -1 for an unknown encoder.
        if (entityOut)
            *entityOut = entity;
        // The play head counts from where the renderer's clocks stand now:
        // each start below anchors at the current frame or time and sets
        // the position it plays from.
        record->playback.Reset();
        record->playback.InitFrames(volume.FrameIndex());
        record->playback.mode = 2;
        // Mode 0 takes the entity out of playback control: DoLegacyVVPlaybackControl passes over
        // entities in this mode.
        if (info.minTime == -1 && info.maxTime == 1)
        {
            kvOut.WriteStr("Warning: loaded VV time range has a bug: stream_info.time_range=(-1,1) - setting playback "
                           "mode to NONE\n");
            record->playback.mode = 0;
        }
        // Set only when an existing source was found and no new one was asked for; otherwise
        // cleared.
        record->entityFlags = found >= 0 && !spec.createNewSource
                                  ? record->entityFlags | _KEVVRenderer::kEntitySharesSource
                                  : record->entityFlags & ~_KEVVRenderer::kEntitySharesSource;
        // Elements 0, 5, 10 and 15 are the diagonal, hence i % 5. A matrix within 0.001 of
        // identity in each element is not applied at all, and a NaN fails the comparison and so
        // counts as not identity.
        bool identity = true;
        for (int i = 0; i < 16; ++i)
            identity = identity && std::fabs(spec.geometryTransform[size_t(i)] - (i % 5 == 0 ? 1.0f : 0.0f)) <= 0.001f;
        if (!identity)
        {
            float matrix[16];
            // Elements 12 to 14 are the translation and go from metres to DC units, so 1.5 m
            // becomes 12,288. The rotation and scale part has no unit and is copied.
            for (int i = 0; i < 16; ++i)
                matrix[i] = spec.geometryTransform[size_t(i)] * (i >= 12 && i < 15 ? kDcPerMetre : 1.0f);
            matrix[15] = 1.0f;
            _KEVVRenderer::SetTransformMatrix(*record, -1, matrix, true);
        }
        record->playback.speed = spec.playbackSpeedCf;
        // Zero is a real start frame; a negative number means none was given. The clock is
        // anchored again before the position is set.
        if (spec.startFrame >= 0)
        {
            record->playback.InitFrames(volume.FrameIndex());
            record->playback.SetUInt64(uint64_t(spec.startFrame));
        }
        // Evaluated second: a start in milliseconds wins over a start frame.
        if (spec.startMs >= 0)
        {
            // The anchor is in milliseconds, but the position is handed over in microseconds: a
            // startMs of 2,500 becomes 2,500,000.
            record->playback.InitMilliseconds(volume.GetFrameInfo().currentFrameTimeUs / 1000);
            record->playback.SetUInt64(uint64_t(spec.startMs) * 1000);
        }
        // This is the same bit that DoLegacyVVPlaybackControl flips, so a stream bound as paused
        // starts with the first toggle.
        if (spec.playbackPaused)
            record->playback.flags |= 1;
        // Applies to a shared source too: the encoder given by the newest spec is set on the
        // source that the earlier entities draw from.
        SetUpEncoder(volume, source, encoder);
    }
    if (encoder < 0)
    {
        PrintColoured(kvMsgYellow, fmt::format("Warning: BindKEVVGeometrySource: Out-stream encoder not specified or "
                                               "set up for colection #{} when binding {}.\n",
                                               spec.collection, path));
        return 0;
    }
    if (!KERendVolume::CoderMan::Get().GetStream(encoder))
    {
        PrintColoured(kvMsgRed, fmt::format("Error: BindKEVVGeometrySource: Failed to fetch out-stream encoder #{} when "
                                            "binding {}.\n",
                                            encoder, path));
        return -1;
    }
    return 0;
}
// Resolves the legacy object to its atlas element, measures the content inside it, and updates the
// entity with a box centred on the element. A return of -1 comes before the entity is touched, so
// the caller can keep it as it was created.
int FirstScene::BindVoxelAtlasObjectEntity(int32_t entityId, const Spec& spec, int32_t /*rootNodeSdpHint*/)
{
    KE_SCOPE_TIME_GUARD(0.005, "BindVoxelAtlasObjectEntity", false, 5.0, ScopeTimeGuard::kNoFrame, 1.0);
    KE_LOG_DEBUG("BindVoxelAtlasObjectEntity: Binding {}", spec.pathname);
    _KEVVRenderer& volume = _KEVVRenderer::Get();
    _QvObj2_* object = LegacyObject(spec.atlasElement);
    // Each step depends on the one before: no object gives no segment, and no segment or a
    // collection id out of range gives no head.
    const _DbSegmPtr* segment = object ? AtlasSegmentOf(*object) : nullptr;
    _KvVPlotterHead* head = segment && segment->collectionId >= 0 && segment->collectionId < kCollectionCount
                                ? m_heads.Get(segment->collectionId)
                                : nullptr;
    const KEVolume::_AtlasGraph::_Elm elm =
        head ? KEPlotterAgent::_AtlasGraphAgent::GetAtlasElmCopy(segment, head, 1) : KEVolume::_AtlasGraph::_Elm{};
    // An element whose level has no record of the collection has nothing
    // to draw from: refused like a missing one.
    const int32_t level = TerminalLevelOf(elm);
    // The order of the tests matters. The head is null when the segment could not be resolved, and
    // it is read last, after the state and level of the default element have been looked at.
    if (elm.state != 2 || level < 0 || level >= head->lodRecordCount)
    {
        PrintColoured(kvMsgRed, "Error: _PrimVolumeIsectAgent::_GetIsect(..): db_segm_ptr points to non-existent "
                                "atlas elm!\n");
        KE_LOG_ERROR("Error: _PrimVolumeIsectAgent::_GetIsect(..): db_segm_ptr points to non-existent atlas elm!");
        return -1;
    }
    // A mismatch is only reported; the binding goes on with the element's own box and takes the
    // placement from the segment.
    if (elm.boxMin[0] != segment->x || elm.boxMin[1] != segment->y || elm.boxMin[2] != segment->z)
    {
        const char* text = "Warning: BindVoxelAtlasObjectEntity: ag_elm AABB position doesn't match that of the "
                           "db_segm_ptr - was the ag_elm AABB already shrunk to match the geometry inside?";
        std::string line(text);
        line += '\n';
        PrintColoured(kvMsgYellow, line);
        KE_LOG_WARN("{}", text);
    }

    // The scan uses a level three coarser than the element's own, but at least three below its
    // root, within the records there are. Level 0 with root level 5 gives min(3, 2) = 2; root
    // level 2 gives -1, which becomes 0.
    const int32_t scanLevel = std::clamp(std::min(level + 3, RootBtLevelOf(elm) - 3), 0, head->lodRecordCount - 1);
    const AABB3i elmBox{elm.boxMin[0], elm.boxMin[1], elm.boxMin[2], elm.boxMax[0], elm.boxMax[1], elm.boxMax[2]};
    const auto started = std::chrono::steady_clock::now();
    AABB3i content;
    head->GetContentAABBDcFast(content, scanLevel, scanLevel, true, &elmBox);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const bool found = content.minX <= content.maxX;
    KE_LOG_DEBUG("BindVoxelAtlasObjectEntity: ph->GetContentAABB per-voxel scan at lod#{} took {} and AABB size is {}[m]",
                 scanLevel, fmt::format("{:.6f}s", seconds),
                 found ? fmt::format("({:.2f},{:.2f},{:.2f})", double(int64_t{content.maxX} - content.minX) / 8192.0,
                                     double(int64_t{content.maxY} - content.minY) / 8192.0,
                                     double(int64_t{content.maxZ} - content.minZ) / 8192.0)
                       : std::string("invalid"));

    // Centred on the element, as far out as the content reaches on either
    // side; without content the element's own box.
    AABB3i entityBox = elmBox;
    // An element from 0 to 1,000 has its centre at 500. Content from 200 to 600 reaches 300 to one
    // side and 100 to the other, so the box becomes 200 to 800: larger than the content but still
    // centred on the element.
    if (found)
    {
        const int64_t lo[3] = {content.minX, content.minY, content.minZ};
        const int64_t hi[3] = {content.maxX, content.maxY, content.maxZ};
        int32_t* outLo[3] = {&entityBox.minX, &entityBox.minY, &entityBox.minZ};
        int32_t* outHi[3] = {&entityBox.maxX, &entityBox.maxY, &entityBox.maxZ};
        for (int a = 0; a < 3; ++a)
        {
            // Summed in 64 bits, since two int32 corners can overflow together; the results are
            // brought back into range when stored.
            const int64_t centre = (int64_t{elm.boxMin[a]} + elm.boxMax[a]) / 2;
            const int64_t half = std::max(std::abs(centre - lo[a]), std::abs(hi[a] - centre));
            *outLo[a] = SaturateToInt(centre - half);
            *outHi[a] = SaturateToInt(centre + half);
        }
    }

    // One shift per level record, so an index into this list is a level. The level was checked
    // against the record count above, which makes the later lookup valid.
    std::vector<int32_t> voxelSdps;
    for (int32_t l = 0; l < head->lodRecordCount; ++l)
        voxelSdps.push_back(head->levelCaches[size_t(l)].VoxelShift());
    const int32_t rootSdp =
        _KEVVRenderer::CalculateOptimalAtlasEntityRootNodeSdp(EntrySdpOf(elm), RootBtLevelOf(elm), voxelSdps, content,
                                                              true);
    // Works on a copy so that only the box handed to the renderer changes. Each copy relies on
    // AABB3i holding its three min values side by side, and likewise its three max values.
    KEVolume::_AtlasGraph::_Elm desc = elm;
    std::memcpy(desc.boxMin, &entityBox.minX, sizeof(desc.boxMin));
    std::memcpy(desc.boxMax, &entityBox.maxX, sizeof(desc.boxMax));
    const int32_t placement[4] = {segment->x, segment->y, segment->z, 0};
    volume.UpdateEntity(entityId, spec.atlasElement, placement, reinterpret_cast<const uint8_t*>(&desc), level,
                        voxelSdps[size_t(level)] + 6, rootSdp, true);
    // The entity follows the object from its box's centre.
    if (_KEVVRenderer::_Entity* record = volume.GetLiveEntity(entityId); record && object->frame)
        SetLegacyTransform(*record, spec.atlasElement, LegacyTransform(*object));
    // Gets the measured content and not the centred entity box, so the capsule follows the
    // geometry itself.
    UpdateVoxelAtlasObjectAsLightOccluder(entityId, spec.atlasElement, content);
    return 0;
}

// Writes eight floats into the entity: the start point at 0 to 2, the unit direction at 3 to 5,
// the length at 6 and the radius at 7. Objects without "generated_apc" in their name are left
// alone, as is a missing entity.
void FirstScene::UpdateVoxelAtlasObjectAsLightOccluder(int32_t entityId, int32_t atlasObject, const AABB3i& contentBox)
{
    KE_LOG_DEBUG("HACK: FirstScene::BindVoxelAtlasObjectEntity: automatically adds a light-occluding capsule for "
                 "generated APC(s) - this should be replaced with something more universal");
    _KEVVRenderer& volume = _KEVVRenderer::Get();
    _KEVVRenderer::_Entity* entity = volume.GetLiveEntity(entityId);
    const _QvObj2_* object = LegacyObject(atlasObject);
    const char* text = object ? object->name.CStr() : nullptr;
    const std::string name = text ? text : "";
    if (!entity || name.find("generated_apc") == std::string::npos)
        return;
    float* occluder = entity->lightOccluder;
    // Separate parts of the vehicle get a negative radius in place of a fitted capsule; their
    // other seven values are not touched.
    for (const char* part : {"turret", "cannon", "wheel"})
        if (name.find(part) != std::string::npos)
        {
            occluder[7] = -8192.0f;
            entity->MarkProps();
            return;
        }
    // Half a metre in from the front end, 0.7 m short of the back end and
    // 0.7 m lower; half a metre wider.
    const KERendVolume::LightOccluder fit = _KEVVRenderer::LightOccluderFromBox(volume.OccluderParams(), contentBox);
    float start[3], end[3];
    for (int a = 0; a < 3; ++a)
    {
        // For a fitted length of 6 m the start moves to 0.5 m and the end to 5.3 m along the axis,
        // which leaves 4.8 m. The numbers are DC units: 4,096 is 0.5 m and 5,734.4 is 0.7 m.
        start[a] = fit.start[a] + 4096.0f * fit.direction[a];
        end[a] = fit.start[a] + (fit.length - 5734.4f) * fit.direction[a];
    }
    // Only the start is lowered, so the axis now slopes and the fitted direction and length no
    // longer hold; both are worked out again from the two points. A level run of 4.8 m with a 0.7
    // m rise is about 4.85 m long.
    start[1] -= 5734.4f;
    const float d[3] = {end[0] - start[0], end[1] - start[1], end[2] - start[2]};
    const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int a = 0; a < 3; ++a)
    {
        occluder[a] = start[a];
        // With both points in one place the direction is stored as zero instead of the result of a
        // division by zero.
        occluder[3 + a] = length > 0.0f ? d[a] / length : 0.0f;
    }
    occluder[6] = length;
    occluder[7] = fit.radius + 4096.0f;
    entity->MarkProps();
}

} // namespace ke::studio
