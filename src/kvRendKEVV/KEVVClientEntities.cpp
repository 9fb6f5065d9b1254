// The client half's received entities: infos that create or update client
// entities through the translation maps, transforms and motion (partly
// punch-through, so they may overtake the info that introduces an entity),
// and on a server the transforms that clients send for their own entities.

#include "kvRendKEVV/KEVVClientEntities.h"
#include "kvRendKEVV/KEVVRenderer.h"

#include "Core/System/Log.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>

namespace KERendVolume
{

namespace
{
// Milliseconds. The map's interval is measured on the steady clock by SteadyNowMs, the other two
// on the renderer's own clock, so the stored times of the two groups must not be compared with one
// another.
constexpr int64_t kMapErrorIntervalMs = 10000;
constexpr int64_t kTintNoteIntervalMs = 100;
constexpr int64_t kNonFiniteIntervalMs = 5000;

int64_t SteadyNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Judges a box by its x range alone. Equal bounds pass, so a box of zero width still counts as
// valid.
bool IsValidBox(const AABB3i& box)
{
    return box.minX <= box.maxX;
}

// "(minx..maxx, miny..maxy, minz..maxz)" in whole metres with 3 decimals.
std::string BoxInMetres(const AABB3i& box)
{
    if (!IsValidBox(box))
        return "(invalid)";
    // The division is done in integers and drops the fraction toward zero before the conversion to
    // float: 12288 (one and a half metres) prints as 1.000, and -4096 prints as 0.
    const auto m = [](int32_t dc) { return std::string(kvFloatToStrPrec(float(dc / 8192), 3, false)); };
    return "(" + m(box.minX) + ".." + m(box.maxX) + ", " + m(box.minY) + ".." + m(box.maxY) + ", " + m(box.minZ) +
           ".." + m(box.maxZ) + ")";
}

std::string BoxInDC(const AABB3i& box)
{
    const auto d = [](int32_t v) { return std::to_string(v); };
    return "(" + d(box.minX) + ".." + d(box.maxX) + ", " + d(box.minY) + ".." + d(box.maxY) + ", " + d(box.minZ) +
           ".." + d(box.maxZ) + ")";
}

// Treats the outer box as half open, since both ends of the inner box must lie strictly below the
// outer maximum. With an outer range of 0..100, an inner range of 10..99 is inside and 10..100 is
// not.
bool Inside(const AABB3i& inner, const AABB3i& outer)
{
    // Steps from minX to the y and z members by pointer, so the three minima, and likewise the
    // three maxima, must stay adjacent and in this order in AABB3i.
    const int32_t* lo = &inner.minX;
    const int32_t* hi = &inner.maxX;
    const int32_t* olo = &outer.minX;
    const int32_t* ohi = &outer.maxX;
    for (int a = 0; a < 3; ++a)
        if (!(olo[a] <= lo[a] && lo[a] < ohi[a] && olo[a] <= hi[a] && hi[a] < ohi[a]))
            return false;
    return true;
}

bool SameBox(const AABB3i& a, const AABB3i& b)
{
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// A peer's time stamp is any 64-bit value: differences wrap instead of overflowing.
int64_t WrappingSub(int64_t a, int64_t b)
{
    // Unsigned subtraction wraps modulo 2^64, where the signed one would be undefined on overflow:
    // INT64_MIN minus 1 gives INT64_MAX here.
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

bool IsFiniteFloat(float v)
{
    return std::isfinite(v);
}

// Looks at the sixteen floats of a matrix transform; a transform of another kind is accepted
// without reading them.
bool IsFinite(const KvTransform& t)
{
    if (t.kind != kvTransformMatrix)
        return true;
    return std::all_of(std::begin(t.matrix), std::end(t.matrix), IsFiniteFloat);
}

// The error of a received record refused for a number that is not finite,
// at most once per kNonFiniteIntervalMs of each kind (last: when its kind
// was last reported, INT64_MIN before the first).
void ReportNonFinite(int64_t now, int64_t& last, const char* refusal, int32_t entity)
{
    // The sentinel has to be tested first, because now - INT64_MIN would overflow for a time of
    // zero or later.
    if (last != INT64_MIN && now - last < kNonFiniteIntervalMs)
        return;
    last = now;
    kvOut.SetMsgType(kvMsgRed).WriteStr(refusal).WriteInt(entity).WriteStr("\n").SetMsgType(kvMsgGrey);
}

// The warning of a received entity whose box is not valid, or lies outside
// its source's box (sourceBox null: no source).
void WarnIfBoxOutsideSource(const char* function, int64_t frame, int32_t s, int32_t c, const AABB3i& box,
                            const AABB3i* sourceBox)
{
    // Stays empty unless there is something to report. Each text begins with the bracket that
    // closes "(s: .. c:..". A source box that is itself invalid proves nothing about containment,
    // so it causes no warning.
    std::string what;
    if (!IsValidBox(box))
        what = ") DB AABB is not valid!\n";
    else if (sourceBox && IsValidBox(*sourceBox) && !Inside(box, *sourceBox))
        what = ") DB AABB=" + BoxInMetres(box) + "[m] not inside the source's AABB=" + BoxInMetres(*sourceBox) +
               "[m].\n";
    else
        return;
    kvOut.SetMsgType(kvMsgRed)
        .WriteStr("Warn: f")
        .WriteInt64(frame)
        .WriteStr(": _KEVVRenderer::")
        .WriteStr(function)
        .WriteStr(": Entity (s: ")
        .WriteInt(s)
        .WriteStr(" c:")
        .WriteInt(c)
        .WriteStr(what.c_str())
        .SetMsgType(kvMsgGrey);
}
} // namespace

// The first call passes at once. Later calls are measured from the last pass, not from the last
// attempt, and a refused call changes nothing. With unitMs 1000 and 10 steps, the waits are 10 s,
// 12 s, 14 s and 16 s by fifths, or 10 s, 11 s and 12 s by single steps.
bool GrowingInterval::Pass(int64_t nowMs)
{
    if (lastMs != INT64_MIN)
    {
        if (nowMs - lastMs < unitMs * steps)
            return false;
        // The fifth is an integer division, so an interval that starts below 5 steps does not grow
        // in this mode.
        steps += byFifth ? steps / 5 : 1;
    }
    lastMs = nowMs;
    ++passes;
    return true;
}

int32_t ServerClientTranslationMap::Get(int32_t serverIndex) const
{
    // The sign is tested before the cast, which would turn -1 into a huge size. Entries that exist
    // but were not mapped hold -1 too, so callers see one answer for both cases.
    return serverIndex >= 0 && size_t(serverIndex) < toClient.size() ? toClient[size_t(serverIndex)] : -1;
}

int32_t ServerClientTranslationMap::GetServerIndex(int32_t clientIndex) const
{
    return clientIndex >= 0 && size_t(clientIndex) < toServer.size() ? toServer[size_t(clientIndex)] : -1;
}

// Keeps the two tables in step, growing them on demand. On an empty map, Set(5, 2) makes toClient
// six entries long with -1 in 0..4, and toServer three entries long with -1 in 0..1.
void ServerClientTranslationMap::Set(int32_t s, int32_t c)
{
    const bool validServer = s >= 0 && s <= kMaxServerIndex;
    if (!validServer)
    {
        const int64_t now = SteadyNowMs();
        if (m_lastErrorMs == INT64_MIN || now - m_lastErrorMs >= kMapErrorIntervalMs)
        {
            m_lastErrorMs = now;
            KE_LOG_ERROR("_KEVVRenderer::_Streaming::ServerClientTranslationMap::Set: invalid serverSideIdx={}", s);
        }
    }
    else
    {
        // The range check above bounds this growth to 65535 entries, whatever number the peer
        // sent. Unmapping beyond the end needs no entry, because Get already answers -1 there.
        if (size_t(s) >= toClient.size() && c >= 0)
            toClient.resize(size_t(s) + 1, -1);
        if (size_t(s) < toClient.size())
            toClient[size_t(s)] = c;
    }
    if (c < 0)
        return;
    if (size_t(c) >= toServer.size() && validServer)
        toServer.resize(size_t(c) + 1, -1);
    if (size_t(c) < toServer.size())
        toServer[size_t(c)] = validServer ? s : -1;
}

// Copies the fields from fixed offsets without checking their values; IsSound must be asked before
// they are used. The caller has to supply all 64 bytes. The offsets add up as 12 + 24 = 36 for the
// box, + 20 = 56 for the occluder, then two 4-byte indices. Bytes 10 and 11 are skipped.
EntityInfoRecord EntityInfoRecord::Read(const uint8_t bytes[kBytes])
{
    EntityInfoRecord r{};
    r.flags = bytes[0];
    r.levelBias = bytes[1];
    r.rootNodeSdp = bytes[2];
    // The cast restores the sign: byte 0xF6 reads as -10.
    r.detailCode = static_cast<int8_t>(bytes[3]);
    std::memcpy(&r.colorTint, bytes + 4, 4);
    r.minLevel = static_cast<int8_t>(bytes[8]);
    r.maxLevel = static_cast<int8_t>(bytes[9]);
    std::memcpy(&r.dbBox, bytes + 12, sizeof(AABB3i));
    std::memcpy(r.lightOccluder, bytes + 36, 20);
    std::memcpy(&r.serverSourceIndex, bytes + 56, 4);
    std::memcpy(&r.serverEntityIndex, bytes + 60, 4);
    return r;
}

bool EntityInfoRecord::IsSound() const
{
    // The levels are widened to int before 13 is added, so the sum cannot overflow. The accepted
    // levels are thus -7..17. An SDP of 30 is the largest for which 1 << SDP still fits a signed
    // 32-bit integer, the form in which _RenderNode computes a node's edge.
    const int32_t lo = minLevel + 13, hi = maxLevel + 13;
    const auto inIndexRange = [](int32_t i) { return i >= 0 && i <= ServerClientTranslationMap::kMaxServerIndex; };
    return lo >= 6 && lo <= hi && hi <= 30 && rootNodeSdp >= 6 && rootNodeSdp <= 30 &&
           inIndexRange(serverSourceIndex) && inIndexRange(serverEntityIndex);
}

// Fills out with the start (0..2), unit direction (3..5), length (6) and radius (7). For a
// midpoint z of 10000, direction bytes (0, 0, 126) and length byte 20, the length is 20 x 8192 /
// 10 = 16384, the direction (0, 0, 1) and the start z 10000 - 8192 = 1808.
void DecodeLightOccluder(const uint8_t compact[20], float out[8])
{
    int32_t mid[3];
    std::memcpy(mid, compact, sizeof(mid));
    const double d[3] = {double(int8_t(compact[12])), double(int8_t(compact[13])), double(int8_t(compact[14]))};
    // The tiny addend keeps a zero direction from dividing zero by zero: the direction then
    // decodes as zeros and the start falls on the midpoint.
    const double n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) + 1e-18;
    const double length = double(compact[16]) * 8192.0 / 10.0;
    for (int a = 0; a < 3; ++a)
    {
        out[3 + a] = float(d[a] / n);
        out[a] = float(mid[a] - d[a] / n * length / 2.0);
    }
    out[6] = float(length);
    out[7] = float(double(int8_t(compact[15])) * 8192.0 / 10.0);
}

// The box lives as raw bytes 8..31 of the entity's descriptor, which other functions here read
// back with the same offset. An unchanged box returns early, so a repeated info does not mark the
// properties again.
void _KEVVRenderer::SetDBAABB(_Entity& entity, const AABB3i& box)
{
    if (std::memcmp(entity.entityDesc + 8, &box, sizeof(box)) == 0)
        return;
    std::memcpy(entity.entityDesc + 8, &box, sizeof(box));
    entity.MarkProps();
}

// Leaves the time and level ranges inverted, minimum above maximum, so that they read as empty
// until real values are put in.
void _KEVVRenderer::ResetStreamInfo(_Source& source)
{
    source.streamInfo = _PrecompiledRAtomManag::StreamRootInfo{};
    source.streamInfo.timingMode = 0;
    source.streamInfo.frameTimeUs = -1;
    source.streamInfo.minTime = INT32_MAX;
    source.streamInfo.maxTime = 0;
    source.streamInfo.minLevel = INT32_MAX;
    source.streamInfo.maxLevel = INT32_MIN;
    source.streamInfo.boxDC.InitEmpty(true);
    source.changeStamp = ~uint64_t{0};
}

// Takes one reading that ReceiveEntityDynamics uses for the motion received until the next tick.
// Before the first tick that method derives no offset, since readingUs would still be its initial
// zero.
void _KEVVRenderer::TickStreamClock()
{
    m_streaming.streamClock.readingUs = m_clock.NowUs();
    m_streaming.streamClock.ticked = 1;
}

// Appends to records the transforms of entities that this client moves itself. Those with
// kRenderExtrapolate are left out because ReceiveEntityTransform lets the server drive them; the
// two tests of that flag must stay opposite, or both sides would move the same entity.
void _KEVVRenderer::StreamClientEntitiesTransf(std::vector<ke::kvstreaming::EntityTransfRecord>& records)
{
    for (int32_t c = 0; c < m_entities.table.GetHighWaterMark(); ++c)
    {
        _Entity* entity = GetLiveEntity(c);
        if (!entity || (entity->renderFlags & kRenderExtrapolate) || !(entity->transformDirtyMask & 1))
            continue;
        const int32_t s = m_streaming.entityMap.GetServerIndex(c);
        if (s < 0)
        {
            // The dirty bit stays set on this path, so the transform is tried again at the next
            // call, once the entity may have been mapped.
            KE_LOG_WARN("_KEVVRenderer::StreamClientEntitiesTransf: Failed to map client entity #{} to server entity",
                        c);
            continue;
        }
        records.push_back({uint32_t(s), entity->transform});
        // Clears bit 0 after the record has been stored and leaves the mask's other bits alone.
        entity->transformDirtyMask &= ~uint64_t{1};
    }
}

// Checks the record, then requires its source to be mapped, and then updates the mapped entity or
// creates a new one. A negative hint permits creation; with another hint an unmapped entity yields
// -1. For a mapped entity the hint has no effect. The result is the client's entity index, or -1
// on refusal.
int32_t _KEVVRenderer::ReceiveEntity(int32_t hint, const uint8_t* info)
{
    const EntityInfoRecord record = EntityInfoRecord::Read(info);
    if (!record.IsSound())
    {
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("Error: _KEVVRenderer::ReceiveEntity: Refused the info of the server's entity #")
            .WriteInt(record.serverEntityIndex)
            .WriteStr(" (source #")
            .WriteInt(record.serverSourceIndex)
            .WriteStr(", levels ")
            .WriteInt(record.minLevel)
            .WriteStr("..")
            .WriteInt(record.maxLevel)
            .WriteStr(", root node SDP ")
            .WriteInt(record.rootNodeSdp)
            .WriteStr(")\n")
            .SetMsgType(kvMsgGrey);
        return -1;
    }
    if (m_streaming.sourceMap.Get(record.serverSourceIndex) < 0)
    {
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("\nError: _KEVVRenderer::ReceiveEntity: Failed to fetch in-stream source for Server's source #")
            .WriteInt(record.serverSourceIndex)
            .WriteStr(".\n\n")
            .SetMsgType(kvMsgGrey);
        return -1;
    }
    const int32_t c = m_streaming.entityMap.Get(record.serverEntityIndex);
    if (c < 0)
        return hint < 0 ? CreateReceivedEntity(record) : -1;
    return UpdateReceivedEntity(c, record);
}

// Expects a record that ReceiveEntity has found sound and whose source is mapped. On failure
// nothing enters the entity map, so a later info for the same server entity can try again.
int32_t _KEVVRenderer::CreateReceivedEntity(const EntityInfoRecord& record)
{
    const int32_t s = record.serverEntityIndex;
    const int64_t frame = m_frameInfo.lastFrameIndex;
    kvOut.WriteStr("_KEVVRenderer::CreateReceivedEntity:\n");
    const int32_t sourceId = m_streaming.sourceMap.Get(record.serverSourceIndex);
    const int32_t c = CreateEntity(sourceId, record.rootNodeSdp);
    _Entity* entity = c >= 0 ? GetLiveEntity(c) : nullptr;
    if (!entity)
    {
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("Error: f")
            .WriteInt64(frame)
            .WriteStr(": _KEVVRenderer::CreateReceivedEntity: Failed to add new entity for the server's entity #")
            .WriteInt(s)
            .WriteStr(".\n")
            .SetMsgType(kvMsgGrey);
        return -1;
    }
    entity->playback.mode = 0;
    SetDBAABB(*entity, record.dbBox);
    SetNodeSdpRange(*entity, record.minLevel + 13, record.maxLevel + 13);
    SetTermDataLODIndex(*entity, 0);
    SetColorTint(*entity, record.colorTint);
    SetVisible(*entity, record.flags & 1);
    SetStatic(*entity, record.flags & 2);
    DecodeLightOccluder(record.lightOccluder, entity->lightOccluder);
    // From here on transforms, motion and further infos find the entity by its server number. The
    // mapping comes after the properties are set.
    m_streaming.entityMap.Set(s, c);
    const _Source* source = GetSource(sourceId);
    WarnIfBoxOutsideSource("CreateReceivedEntity", frame, s, c, record.dbBox,
                           source ? &source->streamInfo.boxDC : nullptr);
    return c;
}

// Compares each property with the entity's present value and calls the setter and prints the note
// on a difference, so a repeated info stays quiet. If the mapped slot holds no live entity, the
// record is dropped and c is still returned.
int32_t _KEVVRenderer::UpdateReceivedEntity(int32_t c, const EntityInfoRecord& record)
{
    _Entity* entity = GetLiveEntity(c);
    if (!entity)
        return c;
    const int32_t s = record.serverEntityIndex;
    const int64_t frame = m_frameInfo.lastFrameIndex;
    const auto note = [&](const std::string& what) {
        kvOut.SetMsgType(kvMsgBlue)
            .WriteStr("Note: f")
            .WriteInt64(frame)
            .WriteStr(": _KEVVRenderer::UpdateReceivedEntity: Entity (s: ")
            .WriteInt(s)
            .WriteStr(" c:")
            .WriteInt(c)
            .WriteStr(what.c_str())
            .SetMsgType(kvMsgGrey);
    };
    const auto pair = [](int32_t a, int32_t b) { return "(" + std::to_string(a) + "," + std::to_string(b) + ")"; };
    const int32_t minSdp = record.minLevel + 13, maxSdp = record.maxLevel + 13;
    // The entity stores the range with the maximum at [0] and the minimum at [1], whereas
    // SetNodeSdpRange takes the minimum first.
    if (minSdp != entity->nodeSdpRange[1] || maxSdp != entity->nodeSdpRange[0])
    {
        note(") SDP range changed " + pair(entity->nodeSdpRange[1], entity->nodeSdpRange[0]) + "->" +
             pair(minSdp, maxSdp) + "\n");
        SetNodeSdpRange(*entity, minSdp, maxSdp);
    }
    if (record.rootNodeSdp != entity->rootNodeSdp)
    {
        note(") root node SDP changed " + std::to_string(entity->rootNodeSdp) + "->" +
             std::to_string(record.rootNodeSdp) + "\n");
        const int32_t origin[3] = {0, 0, 0};
        _PrepareRoot(c, origin, record.rootNodeSdp);
    }
    // Copied out before SetDBAABB overwrites it, because the note prints both boxes.
    AABB3i old;
    std::memcpy(&old, entity->entityDesc + 8, sizeof(old));
    if (!SameBox(old, record.dbBox))
    {
        note(") AABB changed\n      " + BoxInDC(old) + " ->\n      " + BoxInDC(record.dbBox) + "\n");
        SetDBAABB(*entity, record.dbBox);
        const _Source* source = GetSource(entity->sourceId);
        WarnIfBoxOutsideSource("UpdateReceivedEntity", frame, s, c, record.dbBox,
                               source ? &source->streamInfo.boxDC : nullptr);
    }
    // The tint is applied at each change; the interval limits the note alone, so a tint that
    // changes continuously does not flood the console.
    if (record.colorTint != entity->colorTint)
    {
        SetColorTint(*entity, record.colorTint);
        const int64_t now = m_clock.NowMs();
        if (m_lastTintNoteMs == INT64_MIN || now - m_lastTintNoteMs >= kTintNoteIntervalMs)
        {
            m_lastTintNoteMs = now;
            note(") global color tint changed\n");
        }
    }
    // The server's bit governs the global visibility flag. RenderCollectRAs also demands the local
    // flag, so an entity can stay hidden although the server shows it.
    const bool visible = record.flags & 1;
    if (visible != ((entity->renderFlags & kRenderGloballyVisible) != 0))
    {
        SetVisible(*entity, visible);
        note(") global visibility changed\n");
    }
    const bool isStatic = record.flags & 2;
    if (isStatic != ((entity->renderFlags & kRenderStatic) != 0))
    {
        SetStatic(*entity, isStatic);
        note(") static geometry flag changed\n");
    }
    // Decoding first and comparing exactly works because equal bytes decode to equal floats. The
    // occluder is compared and replaced as a whole.
    float occluder[8];
    DecodeLightOccluder(record.lightOccluder, occluder);
    bool occluderChanged = false;
    for (int i = 0; i < 8; ++i)
        occluderChanged |= !(occluder[i] == entity->lightOccluder[i]);
    if (occluderChanged)
    {
        std::memcpy(entity->lightOccluder, occluder, sizeof(occluder));
        note(") light occluder changed\n");
    }
    // Twentieths, so a code of -10 gives -0.5. The same expression yields the same float for an
    // unchanged code, which makes the exact comparison reliable.
    const auto detail = float(record.detailCode / 20.0);
    if (!(detail == entity->detailDelta))
    {
        SetDetailDelta(*entity, detail);
        note(") detail delta changed\n");
    }
    // Shifting binds tighter than the mask, so this reads bits 2-5. Flags 0x1D hold 7 there,
    // giving 7 / 15 = 0.467.
    const auto prediction = float((record.flags >> 2 & 15) / 15.0);
    if (prediction != entity->predictionCf)
    {
        SetPredictionCf(*entity, prediction);
        note(") prediction cf changed to " + std::string(kvFloatToStrPrec(prediction, 2, false)) + "\n");
    }
    return c;
}

// On a client the index is the server's number and goes through the entity map; on a server it is
// the entity's own index. Returns 0 when the record was applied or deliberately ignored, and -1
// when it was refused or found no entity.
int _KEVVRenderer::ReceiveEntityTransform(uint32_t entityIndex, const KvTransform& transform, bool punchThrough)
{
    // A number above INT32_MAX turns negative here and so takes the unmapped path below on either
    // side.
    const auto i = static_cast<int32_t>(entityIndex);
    if (!IsFinite(transform))
    {
        ReportNonFinite(m_clock.NowMs(), m_lastNonFiniteMs,
                        "Error: _KEVVRenderer::ReceiveEntityTransform: Refused a non-finite transform of entity #", i);
        return -1;
    }
    const bool client = m_streaming.isClientRenderer != 0;
    const int32_t c = client ? m_streaming.entityMap.Get(i) : i;
    const int64_t now = m_clock.NowMs();
    if (c < 0)
    {
        // A punch-through transform may arrive before the info that creates its entity, which
        // merits a plain note. In ordered delivery the same situation is reported as an error.
        if (punchThrough)
        {
            if (m_unmappedTransformNote.Pass(now))
                kvOut.WriteStr("Note: _KEVVRenderer::ReceiveEntityTransform (punch-through): Server-side kevv_rend "
                               "entity #")
                    .WriteStr(kvIntToStrGrouped(i, 0, ' ', ','))
                    .WriteStr(" not mapped to any client-side entity - can't update property (this is okay if it "
                              "happens rarely - it's a result of punch-through message prioritization)!\n");
        }
        else if (m_unmappedTransformError.Pass(now))
        {
            KE_LOG_CRITICAL("Error: _KEVVRenderer::ReceiveEntityTransform: Server-side kevv_rend entity #{} not mapped "
                            "to any client-side entity - can't update property!",
                            i);
            // The log gets a line at each pass of the limiter, the console at passes 1, 10, 20 and
            // so on.
            const int64_t n = m_unmappedTransformError.passes;
            if (n == 1 || n % 10 == 0)
                kvOut.SetMsgType(kvMsgRed)
                    .WriteStr("Error: _KEVVRenderer::ReceiveEntityTransform: Server-side kevv_rend entity #")
                    .WriteInt(i)
                    .WriteStr(" not mapped to any client-side entity - can't update property!\n")
                    .SetMsgType(kvMsgGrey);
        }
        return -1;
    }
    _Entity* entity = GetLiveEntity(c);
    // The number was mapped but its slot is empty. A client treats that as harmless for a
    // punch-through message and as a failure otherwise; a server ignores it.
    if (!entity)
        return client ? (punchThrough ? 0 : -1) : 0;
    if (client)
    {
        // An entity without this flag is moved by the client itself and sent by
        // StreamClientEntitiesTransf, so the server's transform is dropped without an error.
        if (entity->renderFlags & kRenderExtrapolate)
            SetTransform(*entity, transform, false);
        return 0;
    }
    // A client names the entity it may move; the legacy object stays the
    // entity's own, so a record cannot move another object or rebind the
    // entity to it.
    KvTransform own = transform;
    own.id = entity->transform.id;
    SetTransform(*entity, own, true);
    const GameObjectMover::ObjectState object =
        m_mover ? m_mover->GetObjectState(own.id) : GameObjectMover::kNoObject;
    // The entity already has its new transform at this point; what cannot be done is moving a
    // legacy object along with it. A renderer without a mover ends up here as well.
    if (object == GameObjectMover::kNoObject)
    {
        if (m_missingObjectError.Pass(now))
            KE_LOG_ERROR("_KEVVRenderer::ReceiveEntityTransform: received entity #{} transform from client, but its "
                         "legacy object doesn't exist",
                         i);
        return 0;
    }
    if (object == GameObjectMover::kLinked)
        return 0;
    AABB3i box;
    std::memcpy(&box, entity->entityDesc + 8, sizeof(box));
    KvTransform moved = own;
    // Shifts a copy by the box centre, so the entity's own transform keeps its value. The sums are
    // taken in 64 bits: bounds of 2000000000 and 2100000000 would overflow 32 bits when added,
    // while their half, 2050000000, fits.
    moved.TranslateLocalNeg({int32_t((int64_t{box.minX} + box.maxX) / 2), int32_t((int64_t{box.minY} + box.maxY) / 2),
                             int32_t((int64_t{box.minZ} + box.maxZ) / 2)});
    m_mover->GameMoveObj(own.id, moved.GetMatrix().m, 0, 0);
    m_mover->MarkMovedByTransform(own.id);
    return 0;
}

// Stores a received motion state on the mapped entity after moving its time onto the local clock.
// The caller must supply 48 bytes. Returns 0 when stored, and -1 for an entity that is not mapped
// or not live, or for a motion that is not finite.
int _KEVVRenderer::ReceiveEntityDynamics(uint32_t serverEntityIndex, const uint8_t* dynamics, bool punchThrough)
{
    const auto i = static_cast<int32_t>(serverEntityIndex);
    const int32_t c = m_streaming.entityMap.Get(i);
    _Entity* entity = c >= 0 ? GetLiveEntity(c) : nullptr;
    if (!entity)
    {
        const int64_t now = m_clock.NowMs();
        if (!punchThrough)
        {
            if (m_unmappedDynamicsNote.Pass(now))
            {
                // The limiter counts passes that print nothing too, so its interval keeps growing
                // between the messages at passes 1, 100 and 200.
                const int64_t n = m_unmappedDynamicsNote.passes;
                if (n == 1 || n % 100 == 0)
                    kvOut.SetMsgType(kvMsgRed)
                        .WriteStr("Note: _KEVVRenderer::ReceiveEntityDynamics: Server-side kevv_rend entity #")
                        .WriteInt(i)
                        .WriteStr(" not mapped (race condition - OK if rare)\n")
                        .SetMsgType(kvMsgGrey);
            }
        }
        else if (m_unmappedDynamicsPTNote.Pass(now))
            kvOut.WriteStr("Note: _KEVVRenderer::ReceiveEntityDynamics (punch-through): Server-side kevv_rend entity #")
                .WriteInt(i)
                .WriteStr(" not mapped to any client-side entity - can't update property (this is okay if it happens "
                          "rarely - it's a result of punch-through message prioritization)!\n");
        return -1;
    }
    // The sender's bytes are copied straight over the struct, so its size, and with it the field
    // layout, is part of the network format.
    static_assert(sizeof(_Entity::MotionState) == 48);
    _Entity::MotionState state;
    std::memcpy(&state, dynamics, sizeof(state));
    // Extrapolation would carry a non-finite speed into the transform.
    if (!std::all_of(std::begin(state.velocity), std::end(state.velocity), IsFiniteFloat) ||
        !std::all_of(std::begin(state.angularVelocity), std::end(state.angularVelocity), IsFiniteFloat))
    {
        ReportNonFinite(m_clock.NowMs(), m_lastNonFiniteMotionMs,
                        "Error: _KEVVRenderer::ReceiveEntityDynamics: Refused a non-finite motion of entity #", i);
        return -1;
    }
    // The smallest offset seen stands for the least delayed message, and the lag is how much later
    // this one came. With a reading of 50000, a stamp of 48500 and a smallest offset of 1000, the
    // offset is 1500, the lag 500 and the state time 49500, which equals stamp + 1000. The clock
    // is shared by all entities.
    StreamClock& clock = m_streaming.streamClock;
    int64_t lag = 0;
    if (clock.ticked)
    {
        const int64_t stamp = static_cast<int64_t>(state.senderStampUs);
        clock.lastReceiptUs = clock.readingUs;
        clock.lastSenderStampUs = stamp;
        clock.lastOffsetUs = WrappingSub(clock.readingUs, stamp);
        // The huge initial value lets the first ordinary message set the baseline with a lag of 0.
        // The baseline can fall later but does not rise here.
        clock.smallestOffsetUs = std::min(clock.smallestOffsetUs, clock.lastOffsetUs);
        lag = WrappingSub(clock.lastOffsetUs, clock.smallestOffsetUs);
    }
    // Both times are overwritten because the received values belong to the sender. Without a tick
    // so far, the state time is the clock's last receipt time, initially -1.
    state.appliedTime = 0.0f;
    state.stateTimeUs = WrappingSub(clock.lastReceiptUs, lag);
    entity->motionState = state;
    return 0;
}

} // namespace KERendVolume
