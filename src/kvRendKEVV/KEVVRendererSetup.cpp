// The renderer's parameters and the set-up of its sources and entities.

#include "kvRendKEVV/KEVVRenderer.h"

#include "Core/System/Log.h"
#include "kvRendKEVV/KEVVRendContext.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace KERendVolume
{

namespace
{
// Node SDPs must stay within 6..30: they are shift counts of 32-bit DC.
constexpr int32_t kMinRASTMSdp = -7;
// An mSDP is an SDP less 13, so -7..17 here is the same range as 6..30 there.
// CheckTopLevelCoversBox adds the 13 back before it shifts, and SetSource must reject levels
// outside this range before that shift happens.
constexpr int32_t kMaxRASTMSdp = 17;

void PrintIdError(const char* prefix, int32_t id, const char* suffix)
{
    kvOut.SetMsgType(kvMsgRed).WriteStr(prefix).WriteInt(id).WriteStr(suffix).SetMsgType(kvMsgGrey);
}

// The match is exact, with no tolerance. The negated == makes a NaN element count as different, so
// a matrix holding one never matches, not even itself. A transform of another kind is unequal
// whatever its matrix holds.
bool EqualsMatrix(const KvTransform& transform, const float matrix[16])
{
    if (transform.kind != kvTransformMatrix)
        return false;
    for (int i = 0; i < 16; ++i)
        if (!(transform.matrix[i] == matrix[i]))
            return false;
    return true;
}

void SetMatrix(KvTransform& transform, int32_t id, const float matrix[16])
{
    transform.SetMatrixWithId(id, matrix);
    // Written after the call so that the kind is the matrix one whatever the call left there;
    // EqualsMatrix would otherwise refuse to match this transform later.
    transform.kind = kvTransformMatrix;
}

// Quantizes a factor to sixteen steps: 0.5 gives 8, while 1.0 gives 16 and is clamped to 15.
// SetPredictionCf compares these steps rather than the raw floats.
int32_t PredictionStep(float cf)
{
    return std::clamp(static_cast<int32_t>(cf * 16.0f), 0, 15);
}
} // namespace

// --- playback ---

void KEVVRenderParam::InitSeconds(double seconds)
{
    // Kind 1 keeps its time in the two double fields: startSeconds is the last clock reading and
    // currentSeconds the playback time summed so far. The integer pair is unused in this kind and
    // set to -1.
    kind = 1;
    startSeconds = seconds;
    currentSeconds = 0.0;
    start = current = -1;
}

void KEVVRenderParam::InitMilliseconds(uint64_t ms)
{
    // Kind 2 counts in microseconds although it is started from milliseconds, hence the factor
    // 1000: 5 ms is stored as 5000. Advance compares start with a microsecond clock, so both must
    // share that unit.
    kind = 2;
    start = static_cast<int64_t>(ms * 1000);
    current = 0;
    startSeconds = currentSeconds = -1.0;
}

void KEVVRenderParam::InitFrames(uint64_t frames)
{
    // Kind 3 counts whole frames in the same integer pair that kind 2 uses for microseconds, so
    // the kind must be known before either field is read.
    kind = 3;
    start = static_cast<int64_t>(frames);
    current = 0;
    startSeconds = currentSeconds = -1.0;
}

void KEVVRenderParam::SetDouble(double seconds)
{
    // Seeks the playback time only; the clock reading stays, so the next Advance adds the time
    // passed since the last one. In the other kinds the call does nothing.
    if (kind == 1)
        currentSeconds = seconds;
}

void KEVVRenderParam::SetUInt64(uint64_t value)
{
    // The value is taken in the unit of the kind, microseconds for 2 and frames for 3, with no
    // conversion.
    if (kind == 2 || kind == 3)
        current = static_cast<int64_t>(value);
}

// Adds the clock's progress since the last call, scaled by speed, to the playback time and then
// remembers the new reading. Call it with a clock that continues from the value given to the
// matching Init method, because the first step is measured from there.
void KEVVRenderParam::Advance(uint64_t frameIndex, uint64_t frameTimeUs)
{
    // Bit 0 of the flags or a zero speed holds the playback time still. A negative speed counts as
    // running and moves it backwards.
    const bool running = !(flags & 1) && speed != 0.0f;
    switch (kind)
    {
    case 1:
    {
        const double now = double(frameTimeUs) * 1.0e-6;
        // From a reading of 2.0 s to one of 2.5 s at speed 2, the playback time grows by 1.0 s.
        if (running)
            currentSeconds += (now - startSeconds) * double(speed);
        // The reading follows the clock while paused too; otherwise resuming would jump ahead by
        // the whole length of the pause.
        startSeconds = now;
        break;
    }
    case 2:
    {
        const auto now = static_cast<int64_t>(frameTimeUs);
        // The step is cut to whole microseconds towards zero: 16667 us at speed 0.5 adds 8333.
        if (running)
            current += static_cast<int64_t>(std::trunc(double(now - start) * double(speed)));
        start = now;
        break;
    }
    case 3:
    {
        const auto now = static_cast<int64_t>(frameIndex);
        // At speed 0.25 with the last reading at frame 10, frames 11, 12 and 13 give steps of
        // 0.25, 0.5 and 0.75, all cut to 0. Frame 14 gives 1, which is added, and only then does
        // the reading move to 14.
        const auto step = static_cast<int64_t>(std::trunc(double(now - start) * double(speed)));
        current += running ? step : 0;
        // Below normal speed a frame often adds less than a whole one: the
        // last reading stays until the frames passed make one, so a slow
        // stream still moves.
        if (!running || step != 0)
            start = now;
        break;
    }
    default:
        break;
    }
}

// Converts the playback time of any kind to microseconds. The frame time matters to kind 3 alone:
// 30 frames of 33333 us give 999990. An unset or unknown kind reads as 0.
int64_t KEVVRenderParam::ElapsedUs(int64_t frameTimeUs) const
{
    // Just under the largest int64 value, about 9.22e18. Converting a double beyond that range to
    // an integer is undefined, so both double results are clamped first.
    constexpr double kMax = 9.0e18;
    switch (kind)
    {
    case 1:
        // To the nearest microsecond: summed frame steps fall just short.
        return static_cast<int64_t>(std::clamp(std::round(currentSeconds * 1.0e6), -kMax, kMax));
    case 2:
        return current;
    case 3:
        return static_cast<int64_t>(std::clamp(double(current) * double(frameTimeUs), -kMax, kMax));
    default:
        return 0;
    }
}

// --- parameters ---

void _KEVVRenderer::SetRAGroupingMode(int32_t mode)
{
    // Mode 0 gives 32 by 32 bits, mode 1 gives 32 wide by 16 high, and mode 2 gives 16 by 16. The
    // widths are derived from the mode, so change the mode through this method and not by writing
    // the field, or they fall out of step.
    m_params.raGroupingMode = mode;
    m_params.gelmWidthBits = mode == 2 ? 16 : 32;
    m_params.gelmHeightBits = mode >= 1 ? 16 : 32;
}

// Stores the view settings and raises both root size hints to a level worked out from the LOD
// distance and the field of view. The hints are held as SDPs and printed as mSDPs, which is why 13
// is taken off in the messages.
void _KEVVRenderer::SetCommonParams(int32_t lodDistance, float fov, const int32_t viewport[2],
                                    const int32_t rootHint[2], int32_t pbrMode, int32_t raGroupingMode)
{
    m_params.fov = fov;
    m_params.paramsSet = 1;
    m_params.viewConeAngle = 0.5235988f;
    m_params.viewport[0] = viewport[0];
    m_params.viewport[1] = viewport[1];
    m_params.detailLimit = 0;
    m_params.shadowFactor = 4.0f;
    m_params.outOfFrustumFactor = 5.0f;
    m_params.pbrMode = pbrMode;
    SetRAGroupingMode(raGroupingMode);

    // With a distance of 1000 and a field of view of 60 degrees, the cosine of the half angle is
    // 0.866 and v is 1154. That rounds up to 2048, so the level is 11, shown as mSDP -2.
    const auto v = static_cast<int64_t>(float(lodDistance) / std::cos(fov * 0.5f));
    const uint64_t p = v > 0 ? std::bit_ceil(static_cast<uint64_t>(v)) : 0;
    // A zero or negative distance leaves p at 0, which has no set bit to count, so the level is
    // fixed at 32 for that case.
    const int32_t level = p ? std::countr_zero(p) : 32;
    // The computed level is a floor for both ends: a hint of 8..12 with level 11 becomes 11..12,
    // and a hint wholly below the level collapses to the level itself.
    m_params.rootHintMin = std::max(rootHint[0], level);
    m_params.rootHintMax = std::max(rootHint[1], level);
    kvOut.SetMsgType(kvMsgYellow)
        .WriteStr("Note: _KEVVRenderer: Final entity root node size mSDP range hint is ")
        .WriteInt(m_params.rootHintMin - 13)
        .WriteStr("..")
        .WriteInt(m_params.rootHintMax - 13)
        .WriteStr("\n")
        .SetMsgType(kvMsgGrey);
    KE_LOG_INFO("_KEVVRenderer: Final entity root node size mSDP range hint is {}..{}", m_params.rootHintMin - 13,
                m_params.rootHintMax - 13);
}

// Offers the incoming modes to the context and to this renderer, where the first value set wins.
// Each of the settings is decided on its own, so one call may set some and keep others.
void _KEVVRenderer::UpdateRenderFlags(uint32_t pbrMode, uint32_t raGroupingMode, bool log, bool print,
                                      const char* prefix)
{
    if (!prefix)
        prefix = "_KEVVRenderer::UpdateRenderFlags: ";
    struct Setting
    {
        // Null for the two context settings when there is no context; the loop then skips them
        // without a message.
        int32_t* value;
        int32_t incoming;
        // Marks the setting that has to go through SetRAGroupingMode so that the bit widths
        // derived from the mode change along with it.
        bool renderGrouping;
        const char* logSet;
        const char* printSet;
        const char* logKept;
        const char* printKept;
    };
    const Setting settings[] = {
        {m_context ? &m_context->pbrMode : nullptr, int32_t(pbrMode), false, "{}Setting rv PBR mode to {}",
         "Setting rv PBR mode to ",
         "{}PBR mode was already set in rv to {} (probably via CLI) - ignoring incoming value {}",
         "PBR mode was already set int rv to "},
        {m_context ? &m_context->raGroupingMode : nullptr, int32_t(raGroupingMode), false,
         "{}_KvStreaming::CreateClient: Setting RA grouping mode in rv to {}", "Setting RA grouping mode in rv to ",
         "{}RA grouping mode in rv was already set to {} (probably via CLI) - ignoring incoming value {}",
         "RA grouping mode in rv was already set to "},
        {&m_params.pbrMode, int32_t(pbrMode), false, "{}Setting kevv_rend PBR mode to {}",
         "Setting kevv_rend PBR mode to ",
         "{}PBR mode was already set in kevv_rend to {} (probably via CLI) - ignoring incoming value {}",
         "PBR mode was already set int kevv_rend to "},
        {&m_params.raGroupingMode, int32_t(raGroupingMode), true, "{}Setting RA grouping mode in kevvv_rend to {}",
         "Setting RA grouping mode in kevv_rend to ",
         "{}RA grouping mode in kevv_rend was already set to {} (probably via CLI) - ignoring incoming value {}",
         "RA grouping mode in kevv_rend was already set to "},
    };
    for (const Setting& s : settings)
    {
        if (!s.value)
            continue;
        // -1 stands for not set yet. An incoming value of 0xFFFFFFFF also becomes -1 here, so it
        // leaves the setting open for a later call.
        if (*s.value == -1)
        {
            if (s.renderGrouping)
                SetRAGroupingMode(s.incoming);
            else
                *s.value = s.incoming;
            // The format text comes from the table at run time, so it cannot be checked when
            // compiling, and fmt needs the runtime wrapper to accept it.
            if (log)
                KE_LOG_INFO(fmt::runtime(s.logSet), prefix, s.incoming);
            if (print)
                kvOut.WriteStr(prefix).WriteStr(s.printSet).WriteInt(s.incoming).WriteStr("\n");
            continue;
        }
        if (log)
            KE_LOG_INFO(fmt::runtime(s.logKept), prefix, *s.value, s.incoming);
        if (print)
            kvOut.WriteStr(prefix)
                .WriteStr(s.printKept)
                .WriteInt(*s.value)
                .WriteStr(" (probably via CLI) - ignoring incoming value ")
                .WriteInt(s.incoming)
                .WriteStr("\n");
    }
}

// Fits a segment with a radius into the box: it runs along the longest axis through the centre and
// is shortened by the radius at both ends, so that the rounded ends stay within the box's length
// unless the minimum length applies.
LightOccluder _KEVVRenderer::LightOccluderFromBox(const LightOccluderParams& params, const AABB3i& box)
{
    // Widened before subtracting, since the difference of two 32-bit coordinates can overflow 32
    // bits.
    const int64_t extent[3] = {int64_t{box.maxX} - box.minX, int64_t{box.maxY} - box.minY,
                               int64_t{box.maxZ} - box.minZ};
    // The x axis must be strictly longest to be chosen. Where x and y tie above z, y is taken; a
    // tie that includes z goes to z, so a cube gets axis 2.
    const int axis = extent[0] > extent[1] && extent[0] > extent[2]   ? 0
                     : extent[1] >= extent[0] && extent[1] > extent[2] ? 1
                                                                       : 2;
    // For extents of 1000, 4000 and 600 the axis is y, the radius is 300 and the length 4000 - 600
    // = 3400, so the segment reaches 1700 to each side of the centre.
    const int64_t r = std::min(extent[0], extent[2]) / 2;
    // The minimum keeps the segment from shrinking to a point, which would have no direction. A
    // cube of 1000 has r = 500 and nothing left over, so it gets 409.
    const int64_t length = std::max<int64_t>(extent[axis] - 2 * r, 409);
    // The shift rounds down for negative sums as well, where a division would round towards zero:
    // -3 gives -2.
    const int64_t centre[3] = {(int64_t{box.minX} + box.maxX) >> 1, (int64_t{box.minY} + box.maxY) >> 1,
                               (int64_t{box.minZ} + box.maxZ) >> 1};
    LightOccluder occluder{};
    // Kept in double until the end, because large coordinates would lose their low digits in float
    // before the direction is taken from their difference.
    double start[3], end[3];
    for (int a = 0; a < 3; ++a)
    {
        const int64_t offset = a == axis ? length >> 1 : 0;
        start[a] = double(centre[a] - offset);
        end[a] = double(centre[a] + offset);
    }
    const double d[3] = {end[0] - start[0], end[1] - start[1], end[2] - start[2]};
    const double norm = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) + 1e-18;
    for (int a = 0; a < 3; ++a)
    {
        occluder.start[a] = float(start[a]);
        occluder.direction[a] = float(d[a] / norm);
    }
    occluder.length = float(length);
    occluder.radius = float(r) * params.radiusScale + params.radiusAdd;
    return occluder;
}

// --- sources ---

int _KEVVRenderer::SetSource(int32_t sourceId, _PrecompiledRAtomManag* inStream, int32_t inStreamIdx,
                             int32_t completeToMSdp, uint8_t releaseStreamData)
{
    // The order here is fixed: check the levels, bind the stream, add missing parent levels, then
    // test the box against the final top level. An unknown id returns before anything is touched,
    // while a later refusal leaves the source without a stream.
    _Source* source = GetSource(sourceId);
    if (!source)
    {
        PrintIdError("Error: _KEVVRenderer::SetSource: Invalid source_i == ", sourceId, "!\n");
        return -1;
    }
    _PrecompiledRAtomManag::StreamRootInfo info;
    if (inStream)
        inStream->CalcStreamRootInfo(info);
    // Completion is wanted only when the stream starts below the requested level. A stream of
    // levels 5..9 with a request for 5 or less is taken as it is.
    const bool completes = info.minLevel < completeToMSdp;
    // The requested level is tested only when it will be used. Levels -7..10 with a request for 12
    // pass, the same levels with 18 fail, and a null stream fails whatever the levels are.
    if (!inStream || info.minLevel < kMinRASTMSdp || info.minLevel > info.maxLevel || info.maxLevel > kMaxRASTMSdp ||
        (completes && completeToMSdp > kMaxRASTMSdp))
    {
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("Error: _KEVVRenderer::SetSource: RAST mSDP range (")
            .WriteInt(info.minLevel)
            .WriteStr(",")
            .WriteInt(info.maxLevel)
            .WriteStr(") of the stream is not within -7..17 for source_id == ")
            .WriteInt(sourceId)
            .WriteStr("!\n")
            .SetMsgType(kvMsgGrey);
        // A refused stream also drops the one bound before, so the source does not go on using old
        // data after an error.
        source->inStream = nullptr;
        source->inStreamIdx = -1;
        return -1;
    }
    source->inStream = inStream;
    source->inStreamIdx = inStreamIdx;
    // A source reads from a stream or from a database collection, not both. SetDBSource clears the
    // stream fields in the same way.
    source->dbCollectionIdx = -1;
    source->dbCollection = nullptr;
    source->streamInfo = info;
    // The setters of this file write all ones here whenever the levels or the box of a source
    // change. Keep doing so in any new code that changes them.
    source->changeStamp = ~uint64_t{0};
    source->releaseStreamData = releaseStreamData;
    kvOut.WriteStr("Source ").WriteInt(sourceId).WriteStr(" time range is ");
    kvOut.WriteStr(FormatIntPair({info.minTime, info.maxTime}, true));
    // With nothing to add the top level is final, so the box can be tested straight away.
    if (!completes)
        return CheckTopLevelCoversBox(*source, sourceId);
    // The result is a count of added timelines. A negative one skips the message below but does
    // not by itself unbind the source; the box test still decides.
    const int32_t added = inStream->_AddMissingParentTimelines(completeToMSdp);
    // The top level is raised only if timelines were really added. It has to happen before the box
    // test, which takes its cell size from this level.
    if (added > 0 && source->streamInfo.maxLevel < completeToMSdp)
    {
        source->streamInfo.maxLevel = completeToMSdp;
        source->changeStamp = ~uint64_t{0};
    }
    if (added >= 0)
        kvOut.WriteStr("_KEVVRenderer::SetSource: Completed RAtom hierarchy by adding ")
            .WriteStr(kvIntToStrGrouped(added, 0, ' ', ','))
            .WriteStr(" RAtom timelines.\n");
    return CheckTopLevelCoversBox(*source, sourceId);
}

// Returns 0 if the box's longest side spans no more than the allowed number of top-level cells;
// otherwise it unbinds the stream and returns -1. The levels must have passed SetSource's range
// test, because one of them becomes a shift count.
int _KEVVRenderer::CheckTopLevelCoversBox(_Source& source, int32_t sourceId)
{
    const AABB3i& box = source.streamInfo.boxDC;
    // A box whose minimum lies above its maximum is empty and needs no cells.
    if (box.minX > box.maxX)
        return 0;
    const int64_t extent = std::max({int64_t{box.maxX} - box.minX, int64_t{box.maxY} - box.minY,
                                     int64_t{box.maxZ} - box.minZ});
    // A cell of level 0 is 1 << 13 = 8192 wide, and each further level doubles it. At the top
    // level of 17 a cell is already 1 << 30, so several of them fit only in 64 bits.
    if (extent <= int64_t{kMaxTopLevelCells} << (source.streamInfo.maxLevel + 13))
        return 0;
    kvOut.SetMsgType(kvMsgRed)
        .WriteStr("Error: _KEVVRenderer::SetSource: The top RAST level of the stream covers its box in more than 8 "
                  "cells for source_id == ")
        .WriteInt(sourceId)
        .WriteStr("!\n")
        .SetMsgType(kvMsgGrey);
    source.inStream = nullptr;
    source.inStreamIdx = -1;
    return -1;
}

// Binds a database collection in place of a stream. The levels and the box come from the caller,
// since there is no stream to work them out from.
void _KEVVRenderer::SetDBSource(int32_t sourceId, int32_t collectionIdx, const void* collection,
                                const int32_t rastMSdpRange[2], uint8_t shared, const AABB3i& box)
{
    _Source* source = GetSource(sourceId);
    if (!source)
    {
        PrintIdError("Error: _KEVVRenderer::SetSource: Invalid source_i == ", sourceId, "!\n");
        return;
    }
    source->shared = shared;
    source->inStream = nullptr;
    source->inStreamIdx = -1;
    source->dbCollectionIdx = collectionIdx;
    source->dbCollection = collection;
    source->releaseStreamData = 0;
    // Cleared as a whole first, so that no value of an earlier stream survives in a field that is
    // not set below. The times then become -1.
    source->streamInfo = {};
    source->streamInfo.minTime = source->streamInfo.maxTime = -1;
    source->streamInfo.minLevel = rastMSdpRange[0];
    source->streamInfo.maxLevel = rastMSdpRange[1];
    source->streamInfo.boxDC = box;
    source->changeStamp = ~uint64_t{0};
}

void _KEVVRenderer::SetOutStream(int32_t sourceId, int32_t coderIdx, uint8_t owns)
{
    _Source* source = GetSource(sourceId);
    if (!source)
    {
        PrintIdError("Error: _KEVVRenderer::SetOutStream: Invalid source_id == ", sourceId, "!\n");
        return;
    }
    source->outStreamIdx = coderIdx;
    // A negative index is the way to detach the output: the pointer becomes null and no error is
    // printed. An index of zero or more that finds no stream is reported.
    source->outStream = coderIdx >= 0 ? CoderMan::Get().GetStream(coderIdx) : nullptr;
    source->ownsOutStream = owns;
    if (coderIdx >= 0 && !source->outStream)
        PrintIdError("Error: _KEVVRenderer::SetOutStream: Invalid kevv_coder_idx == ", coderIdx,
                     " (was it freed for some reason?)!\n");
}

void _KEVVRenderer::SetPathName(_Source& source, const char* path)
{
    // A null path is stored as an empty name, because a string must not be assigned from a null
    // pointer.
    source.pathName = path ? path : "";
}

void _KEVVRenderer::SetSourceRASTRange(_Source& source, const int32_t mSdpRange[2])
{
    // Setting the same range again leaves the change stamp alone, so callers may repeat the call
    // freely.
    if (source.streamInfo.minLevel == mSdpRange[0] && source.streamInfo.maxLevel == mSdpRange[1])
        return;
    source.streamInfo.minLevel = mSdpRange[0];
    source.streamInfo.maxLevel = mSdpRange[1];
    source.changeStamp = ~uint64_t{0};
}

void _KEVVRenderer::SetSourceBox(_Source& source, const AABB3i& box)
{
    if (std::memcmp(&source.streamInfo.boxDC, &box, sizeof(box)) == 0)
        return;
    source.streamInfo.boxDC = box;
    source.changeStamp = ~uint64_t{0};
}

// --- entities ---

void _KEVVRenderer::UpdateEntity(int32_t entityId, int32_t transformId, const int32_t placement[4],
                                 const uint8_t desc[32], int32_t termDataLODIndex, int32_t minNodeSdp,
                                 int32_t rootNodeSdpHint, bool verbose)
{
    // Each property is compared before it is written, so repeating an update with the same values
    // does not mark them as changed. Changes to the descriptor, the SDP range or the LOD index
    // also clear rootPositioned.
    _Entity* entity = GetLiveEntity(entityId);
    if (!entity)
    {
        PrintIdError("Error: _KEVVRenderer::UpdateEntity: Invalid entity_id == ", entityId, "\n");
        return;
    }
    if (std::memcmp(entity->entityDesc, desc, sizeof(entity->entityDesc)) != 0)
    {
        std::memcpy(entity->entityDesc, desc, sizeof(entity->entityDesc));
        entity->MarkProps();
        entity->rootPositioned = 0;
    }
    // Copied without a comparison. The fourth value doubles as the placement mask, whose low 16
    // bits SetCollectionIdx can replace later.
    std::memcpy(entity->placement, placement, sizeof(entity->placement));
    entity->placementMask = static_cast<uint32_t>(placement[3]);
    const KvMatrix4 identity = KvMatrix4::Identity();
    // The transform goes back to identity unless it is already identity under the same id. A
    // negative id never counts as the same, so it rewrites the transform and sets every dirty bit
    // on each call.
    if (!(entity->transform.id >= 0 && entity->transform.id == transformId &&
          EqualsMatrix(entity->transform, identity.m)))
    {
        SetMatrix(entity->transform, transformId, identity.m);
        entity->transformDirtyMask = ~uint64_t{0};
    }
    // The second descriptor byte is the largest node SDP. The range is stored with the largest
    // first and the smallest second, the reverse of the usual order.
    const uint8_t maxSdp = desc[1];
    if (minNodeSdp != entity->nodeSdpRange[1] || maxSdp != entity->nodeSdpRange[0])
    {
        entity->nodeSdpRange[0] = maxSdp;
        entity->nodeSdpRange[1] = static_cast<uint8_t>(minNodeSdp);
        entity->MarkProps();
        entity->rootPositioned = 0;
    }
    // -1 asks for the index in the descriptor: the low seven bits of byte 3, read as a signed
    // number. Shifting left and back drops the top bit and extends the sign, so 0x05 and 0x85 both
    // give 5 and 0x7F gives -1.
    if (termDataLODIndex == -1)
        termDataLODIndex = static_cast<int8_t>(static_cast<uint8_t>(desc[3] << 1)) >> 1;
    if (termDataLODIndex != entity->termDataLODIndex)
    {
        entity->termDataLODIndex = static_cast<int8_t>(termDataLODIndex);
        entity->MarkProps();
        entity->rootPositioned = 0;
    }
    const int32_t origin[3] = {0, 0, 0};
    // Must come after all the changes above, since they decide whether the root still counts as
    // positioned.
    _PrepareRoot(entityId, origin, rootNodeSdpHint);
    if (!verbose)
        return;
    const std::string text = fmt::format("Entity id={} Source id={} NodeSdpRange={},{} TermDataLODIndex={} ", entityId,
                                         entity->sourceId, entity->nodeSdpRange[1], entity->nodeSdpRange[0],
                                         entity->termDataLODIndex);
    KE_LOG_DEBUG("_KEVVRenderer::UpdateEntity: {}", text);
    kvOut.WriteStr("_KEVVRenderer::UpdateEntity: ").WriteStr(text.c_str()).WriteStr("\n");
}

void _KEVVRenderer::SetColorTint(_Entity& entity, uint32_t tint)
{
    if (entity.colorTint != tint)
    {
        entity.colorTint = tint;
        entity.MarkProps();
    }
}

void _KEVVRenderer::SetVisible(_Entity& entity, bool visible)
{
    // The new flag byte is built first and compared as a whole, so that asking for the state
    // already held marks nothing. SetStatic works the same way.
    const uint8_t flags = visible ? entity.renderFlags | kRenderGloballyVisible : entity.renderFlags & ~kRenderGloballyVisible;
    if (flags != entity.renderFlags)
    {
        entity.renderFlags = flags;
        entity.MarkProps();
    }
}

void _KEVVRenderer::SetStatic(_Entity& entity, bool isStatic)
{
    const uint8_t flags = isStatic ? entity.renderFlags | kRenderStatic : entity.renderFlags & ~kRenderStatic;
    if (flags != entity.renderFlags)
    {
        entity.renderFlags = flags;
        entity.MarkProps();
    }
}

void _KEVVRenderer::SetNodeSdpRange(_Entity& entity, int32_t minSdp, int32_t maxSdp)
{
    // The arguments come smallest first but the array holds the largest at index 0, so the indices
    // cross over here and below.
    if (entity.nodeSdpRange[1] == minSdp && entity.nodeSdpRange[0] == maxSdp)
        return;
    entity.nodeSdpRange[0] = static_cast<uint8_t>(maxSdp);
    entity.nodeSdpRange[1] = static_cast<uint8_t>(minSdp);
    entity.MarkProps();
    entity.rootPositioned = 0;
}

void _KEVVRenderer::SetTermDataLODIndex(_Entity& entity, int32_t index)
{
    if (entity.termDataLODIndex == index)
        return;
    entity.termDataLODIndex = static_cast<int8_t>(index);
    entity.MarkProps();
    entity.rootPositioned = 0;
}

// Returns the value held before, so a caller can set a delta for a while and then put the old one
// back.
float _KEVVRenderer::SetDetailDelta(_Entity& entity, float delta)
{
    const float previous = entity.detailDelta;
    if (!(previous == delta))
    {
        entity.detailDelta = delta;
        entity.MarkProps();
    }
    return previous;
}

void _KEVVRenderer::SetPredictionCf(_Entity& entity, float cf)
{
    // Must be worked out before the new factor overwrites the old. Going from 0.50 to 0.55 stays
    // in step 8 and marks nothing, while 0.60 falls in step 9 and does. The exact factor is stored
    // either way.
    const bool changed = PredictionStep(cf) != PredictionStep(entity.predictionCf);
    entity.predictionCf = cf;
    if (changed)
        entity.MarkProps();
}

void _KEVVRenderer::SetCollectionIdx(_Entity& entity, int32_t index)
{
    // Only the low half is replaced: 0xABCD0001 with index 5 becomes 0xABCD0005. An index above 16
    // bits is cut, and -1 becomes 0xFFFF.
    entity.placementMask = (entity.placementMask & 0xFFFF0000u) | (static_cast<uint32_t>(index) & 0xFFFF);
}

void _KEVVRenderer::SetTransform(_Entity& entity, const KvTransform& transform, bool compare)
{
    // Compared before the assignment, which would make both equal. With compare off the transform
    // is still replaced, but no dirty bits are set.
    const bool changed = !entity.transform.Equals(transform);
    entity.transform = transform;
    if (compare && changed)
        entity.transformDirtyMask = ~uint64_t{0};
}

void _KEVVRenderer::SetTransformMatrix(_Entity& entity, int32_t transformId, const float matrix[16], bool compare)
{
    // An early return needs the same non-negative id as well as equal elements. With compare off
    // the matrix is always written and the dirty mask left as it was.
    if (compare && transformId >= 0 && transformId == entity.transform.id && EqualsMatrix(entity.transform, matrix))
        return;
    SetMatrix(entity.transform, transformId, matrix);
    if (compare)
        entity.transformDirtyMask = ~uint64_t{0};
}

} // namespace KERendVolume
