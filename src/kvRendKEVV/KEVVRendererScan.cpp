// The scan phase: per frame, every live entity's render-node graph is
// walked from its root slots against every active camera; nodes are
// refined, kept or released and their camera records ranked in the usage
// lists for the next load phase.

#include "kvRendKEVV/KEVVRenderer.h"

#include "Core/Math/Matrix.h"
#include "Core/System/KELog.h"
#include "Core/System/Log.h"
#include "kvRendKEVV/KEVVGeometry.h"
#include "kvRendKEVV/KEVVReportPacing.h"
#include "kvPhys/PhysMath.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace KERendVolume
{

namespace
{
// The millisecond intervals are handed to ReportDue with the time of the last report, so a fault
// that lasts over many frames does not flood the output.
constexpr int64_t kSourceErrorIntervalMs = 3000;
constexpr int64_t kBoxWarningIntervalMs = 15000;
// Counts failed checks, not milliseconds: Prerender warns on one failure in 2000.
constexpr int32_t kHotVolumeWarningEvery = 2000;


// Only x is tested, so emptiness is a convention: minX above maxX. A box with minX equal to maxX,
// such as that of a single camera position, is not empty.
bool IsEmpty(const AABB3i& box)
{
    return box.minX > box.maxX;
}

// The tests are strict, so boxes that merely share a face do not overlap: x ranges 0..8192 and
// 8192..16384 give false.
bool Overlaps(const AABB3i& a, const AABB3i& b)
{
    return a.minX < b.maxX && b.minX < a.maxX && a.minY < b.maxY && b.minY < a.maxY && a.minZ < b.maxZ &&
           b.minZ < a.maxZ;
}

// Bits 0, 1 and 2 of i choose the upper half in x, y and z. For a box 0..16384 on each axis, i = 5
// gives x 8192..16384, y 0..8192 and z 8192..16384. Child slots and octant-empty bits use this
// same numbering.
AABB3i OctantBox(const AABB3i& box, uint32_t i)
{
    // The sum is taken in 64 bits because two large int32 bounds could overflow; the shift rounds
    // towards minus infinity, also for negative coordinates.
    const int32_t mx = int32_t((int64_t{box.minX} + box.maxX) >> 1);
    const int32_t my = int32_t((int64_t{box.minY} + box.maxY) >> 1);
    const int32_t mz = int32_t((int64_t{box.minZ} + box.maxZ) >> 1);
    return {i & 1 ? mx : box.minX, i & 2 ? my : box.minY, i & 4 ? mz : box.minZ,
            i & 1 ? box.maxX : mx, i & 2 ? box.maxY : my, i & 4 ? box.maxZ : mz};
}

// Multiplies a row vector by the 3 x 3 part and leaves the translation in m[12..14] out, so
// directions turn and scale but do not shift. The result is not normalised.
KvVec3f MapDir(const float m[16], const KvVec3f& d)
{
    return {d.x * m[0] + d.y * m[4] + d.z * m[8], d.x * m[1] + d.y * m[5] + d.z * m[9],
            d.x * m[2] + d.y * m[6] + d.z * m[10]};
}

// Planes (n, d) carried by m: the foot -d n of each plane moves with the
// translation, the normal with the 3 x 3 part only; then unit normals.
void CarryPlanes(const float in[6][4], const float m[16], float out[6][4])
{
    for (int i = 0; i < 6; ++i)
    {
        const KvVec3f n{in[i][0], in[i][1], in[i][2]};
        const KvVec3f foot = KvMapPoint(m, n * -in[i][3]);
        KvVec3f n2 = MapDir(m, n);
        // d2 is taken against the unnormalised n2 and divided by the same length below, which
        // keeps the plane in place. With a scale of 0.5, the plane (1,0,0,-100) has its foot at
        // 50, n2.x = 0.5 and d2 = -25, which normalises to (1,0,0,-50).
        float d2 = -KvDot(foot, n2);
        const float length = KvLength(n2);
        // A matrix that flattens the normal would lead to a division by nearly zero; a fixed plane
        // through the origin with normal +y is used instead.
        if (length < 0.00001f)
        {
            n2 = {0, 1, 0};
            d2 = 0;
        }
        else
        {
            n2 = n2 / length;
            d2 /= length;
        }
        out[i][0] = n2.x;
        out[i][1] = n2.y;
        out[i][2] = n2.z;
        out[i][3] = d2;
    }
}

// Camera values come from scripts and peers: NaN becomes 0 and values past
// the integer range saturate, where a plain conversion is undefined.
using kvphys::TruncToInt;
} // namespace

// Maps an unbounded tick count into the stream's half-open time range. Mode 0 gives 0 and not
// first, mode 1 holds at the ends, mode 2 wraps round, mode 3 alternates its direction, and an
// unknown mode gives first.
int32_t _KEVVRenderer::StreamTimeInRange(int64_t raw, int32_t first, int32_t end, uint8_t loopMode)
{
    // An empty or inverted range counts as one tick long, so the divisions and remainders below
    // never divide by zero.
    const int64_t length = std::max<int64_t>(int64_t{end} - first, 1);
    switch (loopMode)
    {
    case 0:
        return 0;
    case 1:
        // The range is [first, end): its last time is first + L - 1.
        return int32_t(first + (raw < 0 ? 0 : std::min(raw, length - 1)));
    case 2:
        // C++ remainders keep the sign of raw, hence the added length. With first 10 and end 14,
        // raw 5 gives 11 and raw -1 gives 13.
        return int32_t(first + ((raw % length) + length) % length);
    case 3:
    {
        // Division that rounds down for negative values too, so that at stays within 0..length -
        // 1. With length 4, raw -1 falls in period -1 at position 3.
        const int64_t period = raw >= 0 ? raw / length : -((-raw + length - 1) / length);
        const int64_t at = raw - period * length;
        // Even periods run from the last time down, odd ones from the first time up. For the range
        // 10..14, raw 0..3 gives 13, 12, 11, 10 and raw 4..7 gives 10, 11, 12, 13, so the time at
        // a turning point shows twice.
        return int32_t(period % 2 == 0 ? first + (length - 1 - at) : first + at);
    }
    default:
        return first;
    }
}

// Converts elapsed microseconds to the stream's own time unit, dropping fractions: 50000 us are 1
// tick at 33333 us per frame, or 50 ticks in milliseconds. An unknown timing mode holds the stream
// at tick 0.
int64_t _KEVVRenderer::StreamTicks(int64_t elapsedUs, int32_t timingMode, int64_t frameTimeUs)
{
    switch (timingMode)
    {
    case _PrecompiledRAtomManag::TIMING_FRAMES:
        // A frame time of zero or less falls back to the default, which also avoids a division by
        // zero.
        return elapsedUs / (frameTimeUs > 0 ? frameTimeUs : _PrecompiledRAtomManag::kDefaultFrameTimeUs);
    case _PrecompiledRAtomManag::TIMING_MS:
        return elapsedUs / 1000;
    case _PrecompiledRAtomManag::TIMING_US:
        return elapsedUs;
    default:
        return 0;
    }
}

void _KEVVRenderer::ScanPhase(float dt, const ViewAheadSettings& ahead, float aheadCap)
{
    KELog::Get().StartTime("NEW/KEVVRenderer - Scan Phase");
    {
        const KEVVTimeGuard guard(m_clock, 0.03, "_Scan", 5.0, static_cast<uint64_t>(m_frameInfo.lastFrameIndex),
                                  m_scanGuardRate, __FILE__, __LINE__, __func__);
        // A new frame's draws count afresh and bind their first material.
        m_drawStats = {};
        if (KEVVVram* vram = Vram())
            vram->currentMaterial = -1;
        // The steps below build on each other: the camera scan records must be fresh before
        // ScanGraphs reads them, and the server's pending infos and mark syncing are handled
        // before the walk can queue new marks.
        UpdateHotPoint(dt, ahead, aheadCap);
        // Generation 0 is the current frame and 1 to 3 are the frames before it. Copying from the
        // oldest down keeps a generation from being overwritten before it has moved on.
        for (int g = 3; g > 0; --g)
            std::memcpy(m_scanRecords[g], m_scanRecords[g - 1], sizeof(m_scanRecords[g]));
        for (int32_t c = 0; c < _CameraMan::kSlots; ++c)
        {
            if (m_cameras.cameras[c].valid)
                _PrepareCameraScanRecord(m_cameras.cameras[c], m_scanRecords[0][c]);
            else
                m_scanRecords[0][c] = {};
        }
        if (m_streaming.isServerRenderer)
        {
            _StepBubbles();
            QueuePendingSources();
            QueuePendingEntityInfos();
            QueuePendingTransforms(false);
            QueuePendingDynamics(false);
        }
        ReviewClientsMarksSyncing();
        ScanGraphs();
    }
    KELog::Get().StopTime("NEW/KEVVRenderer - Scan Phase");
}

// Moves the bubble shapes on by the time since their last step, so that they keep up with their
// players between updates. Time comes from the clock and not from the frame, as the stamp is in
// microseconds.
void _KEVVRenderer::_StepBubbles()
{
    const int64_t now = m_clock.NowUs();
    for (PlayerBubble& bubble : m_bubbles.bubbles)
    {
        if (bubble.count > 0)
        {
            const double dt = double(now - int64_t(bubble.stamp)) * 0.000001;
            for (int32_t i = 0; i < bubble.count && i < PlayerBubble::kMaxShapes; ++i)
            {
                BubbleShape& shape = bubble.shapes[i];
                // A damping outside 0..1 would make the factor negative or above 1.
                const double f = std::pow(1.0 - std::clamp<double>(shape.damping, 0.0, 1.0), dt);
                for (int a = 0; a < 3; ++a)
                {
                    // The position moves with the velocity from before this step's damping. The
                    // factor 8192 turns the velocity's unit into coordinate units, the same scale
                    // that Prerender uses to print metres.
                    shape.start[a] += float(shape.velocity[a] * 8192.0 * dt);
                    shape.velocity[a] = float(shape.velocity[a] * f);
                    shape.motionExtra[a] = float(shape.motionExtra[a] * f);
                }
            }
        }
        // Stamped for bubbles without shapes too; otherwise the first shape to appear would be
        // moved by the whole idle time.
        bubble.stamp = uint64_t(now);
    }
}

void _KEVVRenderer::ScanGraphs()
{
    if (!m_nodeSizeNoteShown)
    {
        m_nodeSizeNoteShown = true;
        kvOut.WriteStr("Node graph: node-size=").WriteUInt(uint32_t(sizeof(_RendKEVVGraphNode))).WriteStr(" bytes.\n");
    }
    // The high-water mark bounds the used ids but the table may have holes, so ids without a live
    // entity are skipped by the null test below.
    for (int32_t e = 0; e < m_entities.table.GetHighWaterMark(); ++e)
    {
        _Entity* entity = GetLiveEntity(e);
        if (!entity || _IsSourceReady(e) != 0)
            continue;
        _ScanEntity(*entity, *GetSource(entity->sourceId));
    }
}

// Returns 0 when the source can be scanned and -1 when it cannot, the reverse of what a truth test
// would suggest. A return of 0 also guarantees that GetSource finds the source, which lets
// ScanGraphs dereference it untested.
int _KEVVRenderer::_IsSourceReady(int32_t entityId)
{
    const _Entity* entity = GetLiveEntity(entityId);
    const _Source* source = entity ? GetSource(entity->sourceId) : nullptr;
    if (source && (source->inStream || source->dbCollection))
        return 0;
    if (ReportDue(m_clock.NowMs(), m_lastSourceErrorMs, kSourceErrorIntervalMs))
    {
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("Error: _KEVVRenderer::ScanGraphs: Source #")
            .WriteInt(entity ? entity->sourceId : -1)
            .WriteStr(" of entity #")
            .WriteInt(entityId)
            .WriteStr(" is not in a good shape - was it released recently? Source coder=");
        // Two failures meet here: a source that exists but has neither stream nor collection, and
        // one that is gone, for which only placeholders can be printed.
        if (source)
        {
            char address[2][32];
            std::snprintf(address[0], sizeof(address[0]), "%p", static_cast<const void*>(source->inStream));
            std::snprintf(address[1], sizeof(address[1]), "%p", source->dbCollection);
            // A source that is not ready has no collection, so no voxel scheme.
            kvOut.WriteStr(address[0])
                .WriteStr(" collection=")
                .WriteInt(source->dbCollectionIdx)
                .WriteStr(" is_atlas=")
                .WriteStr(source->shared ? "Yes" : "No")
                .WriteStr(" vscheme=Invalid lman=")
                .WriteStr(address[1])
                .WriteStr(" vLay=")
                .WriteStr(address[1]);
        }
        else
            kvOut.WriteStr("<error> collection=<error> is_atlas=<error> vscheme=<error> lman=<error> vLay=<error>");
        kvOut.WriteStr("\n").SetMsgType(kvMsgGrey);
    }
    return -1;
}

AABB3i _KEVVRenderer::_GetEntityDataBox(const _Entity& entity, bool useEntityBox, bool useSourceBox) const
{
    AABB3i box;
    box.InitEmpty(true);
    if (useEntityBox)
        std::memcpy(&box, entity.entityDesc + 8, sizeof(box));
    if (!useSourceBox)
        return box;
    const _Source* source = GetSource(entity.sourceId);
    if (!source || IsEmpty(source->streamInfo.boxDC))
        return box;
    const AABB3i& s = source->streamInfo.boxDC;
    if (IsEmpty(box))
        return s;
    const AABB3i both{std::max(box.minX, s.minX), std::max(box.minY, s.minY), std::max(box.minZ, s.minZ),
                      std::min(box.maxX, s.maxX), std::min(box.maxY, s.maxY), std::min(box.maxZ, s.maxZ)};
    // Strict tests on all three axes: boxes that only touch would give a slab of no thickness,
    // which counts as no data.
    if (both.minX < both.maxX && both.minY < both.maxY && both.minZ < both.maxZ)
        return both;
    box.InitEmpty(true);
    return box;
}

bool _KEVVRenderer::_GetEntityDataBoxValid(const _Entity& entity, bool useEntityBox, bool useSourceBox,
                                           AABB3i& box) const
{
    box = _GetEntityDataBox(entity, useEntityBox, useSourceBox);
    return box.maxX >= box.minX;
}

// Writes an oriented box as a corner in out[0..2] followed by three edge vectors, which stays
// exact under rotation where an axis-aligned box would grow. Returns false and leaves out
// untouched if the entity is not live.
bool _KEVVRenderer::GetWorldBox(int32_t entityId, float out[12]) const
{
    const _Entity* entity = GetLiveEntity(entityId);
    if (!entity)
        return false;
    AABB3i box;
    std::memcpy(&box, entity->entityDesc + 8, sizeof(box));
    // The description's box counts only when the first element is 2 and the box is not empty. Next
    // comes the render box, and failing that a cube of 8192 units, so a live entity always has
    // some extent.
    if (!(entity->entityDesc[0] == 2 && box.maxX >= box.minX))
        box = entity->renderBox.maxX >= entity->renderBox.minX ? entity->renderBox : AABB3i{0, 0, 0, 8192, 8192, 8192};
    const KvMatrix4 m = entity->transform.GetMatrix();
    // w is 1 for the corner and 0 for the edges, so the translation in m[12..14] moves only the
    // corner.
    const auto map = [&](float x, float y, float z, float w, float* to) {
        for (int k = 0; k < 3; ++k)
            to[k] = x * m.m[k] + y * m.m[4 + k] + z * m.m[8 + k] + w * m.m[12 + k];
    };
    map(float(box.minX), float(box.minY), float(box.minZ), 1.0f, out);
    // The bounds become floats before the subtraction, because the integer difference of far apart
    // bounds could overflow.
    map(float(box.maxX) - float(box.minX), 0.0f, 0.0f, 0.0f, out + 3);
    map(0.0f, float(box.maxY) - float(box.minY), 0.0f, 0.0f, out + 6);
    map(0.0f, 0.0f, float(box.maxZ) - float(box.minZ), 0.0f, out + 9);
    return true;
}

// Fills the entity's record for each active camera with the camera's pose, frustum, sphere and
// gaze in the entity's own space, so that nodes can be tested in their integer coordinates without
// transforming them. camBox grows round the camera positions and stays empty when no camera is
// active.
void _KEVVRenderer::_PrepareEntityCameras(_Entity& entity, AABB3i& camBox)
{
    camBox.InitEmpty(true);
    const bool identity = entity.transform.kind == kvTransformIdentity;
    float inverse[16];
    if (!identity)
    {
        const KvMatrix4 m = entity.transform.GetMatrix();
        TMatrix4<float> t;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                t(r, c) = m.m[r * 4 + c];
        // The entity's matrix leads from entity space to world space; cameras need the opposite
        // way.
        t.Invert();
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                inverse[r * 4 + c] = t(r, c);
    }
    const uint64_t active = m_cameras.active_cam_mask;
    // Walks the set bits from low to high; the search restarts at c + 1 and a negative result ends
    // it.
    for (int32_t c = BitMask64FindFirst(active); c >= 0; c = BitMask64FindNext(active, c + 1))
    {
        const CameraRecord& camera = m_cameras.cameras[c];
        const CameraScanRecord& scan = m_scanRecords[0][c];
        EntityCameraRecord& record = entity.cameraRecords[c];
        // Reset first, so that transformed, valid and the gaze fields do not carry over from the
        // frame before.
        record = {};
        const KvVec3f position{camera.pose[12], camera.pose[13], camera.pose[14]};
        const int32_t world[3] = {TruncToInt(position.x), TruncToInt(position.y), TruncToInt(position.z)};
        camBox.Extend({world[0], world[1], world[2], world[0], world[1], world[2]});
        // The camera looks along the negative third axis of its pose.
        const KvVec3f forward{-camera.pose[8], -camera.pose[9], -camera.pose[10]};
        const KvVec3f sphere{camera.sphere[0], camera.sphere[1], camera.sphere[2]};
        const auto* fov = scan.foveation;
        KvVec3f gazeOrigin{}, gazeDir{};
        if (fov)
        {
            gazeOrigin = {fov->gazeOrigin[0], fov->gazeOrigin[1], fov->gazeOrigin[2]};
            gazeDir = {fov->gazeDirection[0], fov->gazeDirection[1], fov->gazeDirection[2]};
        }
        // Without a transform the values are copied as they are, which saves the matrix work and
        // avoids rounding; transformed then keeps its reset value.
        if (identity)
        {
            std::memcpy(record.frustumPlanes, scan.frustumPlanes, sizeof(record.frustumPlanes));
            record.camPos[0] = world[0];
            record.camPos[1] = world[1];
            record.camPos[2] = world[2];
            record.camForward[0] = forward.x;
            record.camForward[1] = forward.y;
            record.camForward[2] = forward.z;
            record.camSphere[0] = TruncToInt(sphere.x);
            record.camSphere[1] = TruncToInt(sphere.y);
            record.camSphere[2] = TruncToInt(sphere.z);
            record.camSphere[3] = TruncToInt(camera.sphere[3]);
        }
        else
        {
            const KvVec3f p = KvMapPoint(inverse, position);
            // Points go through KvMapPoint and directions through MapDir. The direction keeps the
            // scale of the inverse: an entity scaled by 2 gives a forward vector of length 0.5.
            const KvVec3f f = MapDir(inverse, forward);
            const KvVec3f s = KvMapPoint(inverse, sphere);
            record.camPos[0] = TruncToInt(p.x);
            record.camPos[1] = TruncToInt(p.y);
            record.camPos[2] = TruncToInt(p.z);
            record.camForward[0] = f.x;
            record.camForward[1] = f.y;
            record.camForward[2] = f.z;
            CarryPlanes(scan.frustumPlanes, inverse, record.frustumPlanes);
            record.camSphere[0] = TruncToInt(s.x);
            record.camSphere[1] = TruncToInt(s.y);
            record.camSphere[2] = TruncToInt(s.z);
            // A single factor, the length of the inverse's first row, scales the radius, so it is
            // exact for uniform scaling. An entity scaled by 2 turns a radius of 8192 into 4096.
            record.camSphere[3] = TruncToInt(camera.sphere[3] * KvLength(KvVec3f{inverse[0], inverse[1], inverse[2]}));
            gazeOrigin = KvMapPoint(inverse, gazeOrigin);
            gazeDir = MapDir(inverse, gazeDir);
            record.transformed = 1;
        }
        // A camera without foveation keeps the reset gaze fields; the zero vectors mapped above
        // are not stored.
        if (fov)
        {
            record.gazeOrigin[0] = gazeOrigin.x;
            record.gazeOrigin[1] = gazeOrigin.y;
            record.gazeOrigin[2] = gazeOrigin.z;
            record.gazeDir[0] = gazeDir.x;
            record.gazeDir[1] = gazeDir.y;
            record.gazeDir[2] = gazeDir.z;
            std::memcpy(record.gazeParams, fov->gazeParams, sizeof(fov->gazeParams));
        }
        record.valid = 1;
    }
}

// Places the entity's block of root nodes. If the data fits, the block is centred on it and does
// not depend on the camera; otherwise it follows the first active camera, and a warning tells when
// other cameras fall outside the block.
void _KEVVRenderer::Prerender(_Entity& entity, const int32_t firstCamPos[3], const AABB3i& camBox)
{
    const AABB3i data = _GetEntityDataBox(entity, true, true);
    if (!IsEmpty(data))
    {
        const int64_t e = int64_t{1} << entity.rootNodeSdp;
        // e is a power of two, so masking with -e rounds down to a multiple of e, for negative
        // values too, and adding e - 1 first rounds up. With rootNodeSdp 16, x from -100 to 70000
        // becomes -65536..131072, three roots wide and centred on 32768.
        const int64_t lo[3] = {int64_t{data.minX} & -e, int64_t{data.minY} & -e, int64_t{data.minZ} & -e};
        const int64_t hi[3] = {(int64_t{data.maxX} + e - 1) & -e, (int64_t{data.maxY} + e - 1) & -e,
                               (int64_t{data.maxZ} + e - 1) & -e};
        // The rounded box, not the raw one, has to span at most eight root edges on its longest
        // axis, since data that straddles a root border needs one root more.
        if (std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]}) <= 8 * e)
        {
            const int32_t centre[3] = {int32_t((lo[0] + hi[0]) >> 1), int32_t((lo[1] + hi[1]) >> 1),
                                       int32_t((lo[2] + hi[2]) >> 1)};
            UpdateEntityRootPosByPoint(entity.entityId, centre, true);
            return;
        }
    }
    UpdateEntityRootPosByPoint(entity.entityId, firstCamPos, false);
    const AABB3i& root = entity.rootAABB;
    // Upper bounds are exclusive. As both boxes are aligned to the axes, testing the two extreme
    // corners of camBox covers everything between them.
    const auto inside = [&root](int32_t x, int32_t y, int32_t z) {
        return x >= root.minX && x < root.maxX && y >= root.minY && y < root.maxY && z >= root.minZ && z < root.maxZ;
    };
    if (inside(camBox.minX, camBox.minY, camBox.minZ) && inside(camBox.maxX, camBox.maxY, camBox.maxZ))
        return;
    // The countdown is shared by all entities. After a warning it stands at 1999, so the next 1999
    // failed checks return here and the one after that warns again.
    if (m_hotVolumeCountdown-- > 0)
        return;
    m_hotVolumeCountdown = kHotVolumeWarningEvery - 1;
    const auto metres = [](int32_t v) { return kvFloatToStrPrec(float(v) / 8192.0f, 2, false); };
    kvOut.SetMsgType(kvMsgYellow)
        .WriteStr("Warning: _KEVVRenderer::Prerender: Hot volume extends beyond volume covered by root nodes!\n")
        .WriteStr("         root_aabb_dc_m=")
        .WriteStr(metres(root.minX)).WriteStr(",").WriteStr(metres(root.minY)).WriteStr(",").WriteStr(metres(root.minZ))
        .WriteStr("..")
        .WriteStr(metres(root.maxX)).WriteStr(",").WriteStr(metres(root.maxY)).WriteStr(",").WriteStr(metres(root.maxZ))
        .WriteStr("\n         all_cam_pos_aabb_wc=")
        .WriteInt(camBox.minX).WriteStr(",").WriteInt(camBox.minY).WriteStr(",").WriteInt(camBox.minZ)
        .WriteStr("..")
        .WriteInt(camBox.maxX).WriteStr(",").WriteInt(camBox.maxY).WriteStr(",").WriteInt(camBox.maxZ)
        .WriteStr("\n         all_cam_pos_aabb_wc[m]=")
        .WriteStr(metres(camBox.minX)).WriteStr(",").WriteStr(metres(camBox.minY)).WriteStr(",")
        .WriteStr(metres(camBox.minZ))
        .WriteStr("..")
        .WriteStr(metres(camBox.maxX)).WriteStr(",").WriteStr(metres(camBox.maxY)).WriteStr(",")
        .WriteStr(metres(camBox.maxZ))
        .WriteStr("\n")
        .SetMsgType(kvMsgGrey);
}

// Brings one entity up to date for this frame: playback time, visibility, camera records and root
// placement come first, then each root is walked. The cameras must be prepared before Prerender,
// which needs the first camera's position in entity space.
void _KEVVRenderer::_ScanEntity(_Entity& entity, const _Source& source)
{
    entity.playback.Advance(m_frameIndex, m_frameInfo.currentFrameTimeUs);
    if (source.inStream)
    {
        const _PrecompiledRAtomManag::StreamRootInfo& info = source.streamInfo;
        const int64_t frameUs = info.frameTimeUs > 0 ? info.frameTimeUs : _PrecompiledRAtomManag::kDefaultFrameTimeUs;
        const int64_t raw = StreamTicks(entity.playback.ElapsedUs(frameUs), info.timingMode, frameUs);
        // Sets the time against which the walk checks node states and looks up timelines. Sources
        // without a stream stay at time 0.
        entity.streamTime = StreamTimeInRange(raw, info.minTime, info.maxTime, entity.playback.mode);
    }
    else
        entity.streamTime = 0;
    const bool visible = (entity.renderFlags & kRenderGloballyVisible) != 0;
    // A newly hidden entity is still scanned once, with the flag set below, so that its nodes see
    // the change. Later scans stop here until it is visible again, which clears the flag.
    if (!visible && (entity.entityFlags & kEntityHiddenScan))
        return;
    entity.entityFlags = visible ? entity.entityFlags & ~kEntityHiddenScan : entity.entityFlags | kEntityHiddenScan;
    if (IsEmpty(entity.rootAABB))
        return;
    AABB3i data;
    const bool dataValid = _GetEntityDataBoxValid(entity, true, true, data);
    AABB3i camBox;
    _PrepareEntityCameras(entity, camBox);
    const int32_t first = BitMask64FindFirst(m_cameras.active_cam_mask);
    // With no active camera there is no position to follow and the roots stay where they are.
    if (first >= 0)
        Prerender(entity, entity.cameraRecords[first].camPos, camBox);
    if (source.inStream && !dataValid)
    {
        if (ReportDue(m_clock.NowMs(), m_lastStreamBoxWarningMs, kBoxWarningIntervalMs))
        {
            KE_LOG_WARN("VV entity {} has invalid stream-info AABB -> skipping for now", entity.entityId);
            kvOut.SetMsgType(kvMsgRed)
                .WriteStr("VV entity ")
                .WriteInt(entity.entityId)
                .WriteStr(" has invalid stream-info AABB -> skipping for now\n")
                .SetMsgType(kvMsgGrey);
        }
        return;
    }
    AABB3i dbBox;
    std::memcpy(&dbBox, entity.entityDesc + 8, sizeof(dbBox));
    // A database entity needs a box of its own; a box from the source does not make up for an
    // empty one here.
    if (!source.inStream && IsEmpty(dbBox))
    {
        if (ReportDue(m_clock.NowMs(), m_lastDbBoxWarningMs, kBoxWarningIntervalMs))
        {
            KE_LOG_WARN("Voxel DB entity {} has invalid AABB -> skipping for now", entity.entityId);
            kvOut.SetMsgType(kvMsgRed)
                .WriteStr("Voxel DB entity ")
                .WriteInt(entity.entityId)
                .WriteStr(" has invalid AABB -> skipping for now\n")
                .SetMsgType(kvMsgGrey);
        }
        return;
    }
    const KvMatrix4 m = entity.transform.GetMatrix();
    // Reached without valid data only by a database entity whose box misses the source's; the box
    // of all roots then stands in.
    const KvOBB entityBox = KvOBB::FromAABB3iAndMatrix(dataValid ? data : entity.rootAABB, m.m);
    const uint64_t bubbles = EvaluatePlayerLODPriorityBubbles(entityBox);
    const float edge = float(int64_t{1} << entity.rootNodeSdp);
    // A root's edge lengths in world space are the lengths of the matrix rows times the node size:
    // 2^16 with a scale of 2 gives 131072. They are the same for all roots and computed once.
    const KvVec3f edges{KvLength(KvVec3f{m.m[0], m.m[1], m.m[2]}) * edge, KvLength(KvVec3f{m.m[4], m.m[5], m.m[6]}) * edge,
                        KvLength(KvVec3f{m.m[8], m.m[9], m.m[10]}) * edge};
    for (RootSlot& slot : entity.rootSlots)
    {
        _RendKEVVGraphNode* root = slot.node;
        if (!root)
            continue;
        // Marking all eight octants empty keeps the root from being refined where the entity has
        // no data.
        if (dataValid && !Overlaps(slot.box, data))
        {
            root->SetOctEmpty(0xFF);
            continue;
        }
        // The copy supplies what all roots share; only the origin and the edge lengths are those
        // of the single root.
        KvOBB obb = entityBox;
        obb.origin = KvMapPoint(m.m, {float(root->pos[0]), float(root->pos[1]), float(root->pos[2])});
        obb.edges = edges;
        _HandleCleanupAction(root, slot.box, obb, entity, source, bubbles);
    }
}

// Asks the source whether a missing child is worth creating. Returns 1 if it is known to be empty,
// after marking its octant on the parent, and 0 if it should be created. With 0, -1 in ratl or
// rast means that no timeline or no state was found.
int _KEVVRenderer::_ProbeChildData(_Entity& entity, const _Source& source, _RendKEVVGraphNode* node, uint32_t octant,
                                   const int32_t childPos[3], int32_t childSdp, int32_t time, int32_t& ratl,
                                   int32_t& rast, int32_t timeRange[2], uint32_t& emptyMask)
{
    ratl = rast = -1;
    timeRange[0] = timeRange[1] = -1;
    emptyMask = 0;
    // Children above the coarsest level of the range are created without a lookup, since finer
    // nodes are reached only through them.
    if (childSdp > entity.nodeSdpRange[0])
        return 0;
    if (!source.inStream)
    {
        // The database's bricks say which children hold no voxel.
        if (!m_dbNodeEncoder || !source.dbCollection || m_streaming.isClientRenderer)
            return 0;
        emptyMask = m_dbNodeEncoder->ProbeChildEmptyOctants(source.dbCollection, childPos, uint32_t(childSdp)) & 0xFF;
        // Only a full mask rules the child out. A partial one, such as 0x0F, is handed on so that
        // the new child starts with those octants already marked.
        if (emptyMask != 0xFF)
            return 0;
        emptyMask = 0;
        _SetChildEmptyMarks(node, 1u << octant, true, true);
        return 1;
    }
    const auto& timelines = source.inStream->GetTimelineMan();
    // The timeline key is the cell index at the child's level plus that level counted from 13:
    // childSdp 15 with x = 65536 gives cell 2 at level 2.
    const int32_t found = timelines.FindTimeline(childPos[0] >> childSdp, childPos[1] >> childSdp,
                                                 childPos[2] >> childSdp, int8_t(childSdp - 13));
    if (found < 0 || !timelines.IsAllocated(found))
    {
        // A client cannot take a missing timeline as proof of emptiness, because its data arrives
        // from the server; there the child is created without one.
        if (m_streaming.isClientRenderer)
            return 0;
        _SetChildEmptyMarks(node, 1u << octant, true, true);
        return 1;
    }
    ratl = found;
    const auto& line = timelines.GetTimeline(found);
    rast = line.FindStateAtTime(time);
    // A timeline without a state at this time still returns 0 with ratl set, so the child exists
    // and can pick up a later state.
    if (rast >= 0)
    {
        timeRange[0] = line.states[rast].timeFrom;
        timeRange[1] = line.states[rast].timeTo;
    }
    return 0;
}

// Applies the server's marks to a client node that holds no data yet. Returns 1 when the node
// proves empty and its scan should end. After a nosurf mark it returns 0, so the node's children
// are still visited.
int _KEVVRenderer::_ApplyClientMarks(const _Entity& entity, const _Source& source, _RendKEVVGraphNode* node)
{
    if (!m_streaming.isClientRenderer || !source.inStream || node->GetStatus() != NODE_STATUS_INVALIDATED)
        return 0;
    const _RAtomTimePos key = NodeMarkKey(*node);
    if (source.emptyMarks.Find(key))
    {
        // A node does not store its own octant number, so the parent's child pointers are searched
        // for it.
        if (node->parent)
            for (uint32_t i = 0; i < 8; ++i)
                if (node->parent->child[i] == node)
                    node->parent->SetOctEmpty(node->parent->GetOctEmpty() | 1u << i);
        SetNodeStatus(node, NODE_STATUS_EMPTY, false, true, true);
        return 1;
    }
    if (source.nosurfMarks.Find(key))
    {
        SetNodeStatus(node, node->GetSdp() > entity.nodeSdpRange[1] ? NODE_STATUS_DATA : NODE_STATUS_TERM_DATA, false,
                      false, true);
        node->rastTimeBegin = node->rastTimeEnd = -1;
        // Negative indices tell that the node has data status without a stream state behind it;
        // the walk's expiry test, which asks for rastIdx >= 0, therefore skips it.
        node->eidx = node->ratlIdx = node->rastIdx = -2;
    }
    return 0;
}

int _KEVVRenderer::_CheckClientEmptyMark(const _Source& source, _RendKEVVGraphNode* node, uint32_t octant)
{
    if (!m_streaming.isClientRenderer)
        return 0;
    if (source.emptyMarks.Find(ChildMarkKey(*node, octant)))
    {
        node->SetOctEmpty(node->GetOctEmpty() | 1u << octant);
        return 1;
    }
    // Below a node still waiting for its own data a client creates no children, so 1 is also
    // returned when no mark is set.
    return node->GetStatus() == NODE_STATUS_INVALIDATED ? 1 : 0;
}

// Visits one node and then its children, depth first. The result of _EvaluateNode steers it: 2
// drops the node's data and ends the branch, 1 allows missing children to be created, and other
// results only visit children that already exist.
void _KEVVRenderer::_HandleCleanupAction(_RendKEVVGraphNode* node, const AABB3i& box, const KvOBB& obb,
                                         _Entity& entity, const _Source& source, uint64_t bubbleMask)
{
    ++m_stats.nodeScanCnt;
    // Both belong to a single frame and are cleared before the evaluation.
    node->SetLoadPhaseSeen(false);
    node->SetRenderPassMask(0);
    uint64_t large = 0;
    const int result = _EvaluateNode(node, box, obb, entity, m_scanRecords[0], large, bubbleMask);
    if (result == 2)
    {
        if (!m_tooFineNoteShown)
        {
            m_tooFineNoteShown = true;
            kvOut.SetMsgType(kvMsgYellow)
                .WriteStr("Warn: _KEVVRenderer::_HandleCleanupAction: The following \"NODE_STATUS_**_DATA\" test is "
                          "not sufficient because some node could have KEVV data in a coder loaded while still not "
                          "uploaded to VRAM - such coder data may need to be invalidated as well if invalidation is "
                          "triggered!\n")
                .SetMsgType(kvMsgGrey);
        }
        if (IsDataStatus(node->GetStatus()))
        {
            // A client keeps what it received: its server sends it once.
            if (!m_streaming.isClientRenderer)
                _ReleaseStreamResource(node, false);
            _ReleaseOutStreamResource(node);
            _SetNodeStatus(node, NODE_STATUS_INVALIDATED, 9, true, true, true);
        }
        return;
    }
    if (node->GetStatus() == NODE_STATUS_EMPTY)
        return;
    if (source.inStream)
    {
        const int32_t t = entity.streamTime;
        const auto& timelines = source.inStream->GetTimelineMan();
        if (m_streaming.isClientRenderer && node->GetStatus() == NODE_STATUS_INVALIDATED)
        {
            if (_ApplyClientMarks(entity, source, node))
                return;
        }
        else if (m_streaming.isServerRenderer && node->GetStatus() == NODE_STATUS_STANDBY && node->ratlIdx >= 0)
        {
            // The timeline a standby node waits for may have been freed since; the node is then
            // invalidated and left for a later scan.
            if (!timelines.IsAllocated(node->ratlIdx))
            {
                _SetNodeStatus(node, NODE_STATUS_INVALIDATED, 9, true, true, false);
                return;
            }
            // A standby node becomes loadable again once its timeline has a state for the current
            // time.
            if (timelines.GetTimeline(node->ratlIdx).FindStateAtTime(t) >= 0)
                SetNodeStatus(node, NODE_STATUS_INVALIDATED, true, false, false);
        }
        // The state shown is out of date: its data goes back to the streams.
        if (node->rastIdx >= 0 && (t < node->rastTimeBegin || t >= node->rastTimeEnd))
        {
            _ReleaseStreamResource(node, false);
            _ReleaseOutStreamResource(node);
            SetNodeStatus(node, NODE_STATUS_INVALIDATED, true, false, false);
        }
    }
    const int32_t sdp = int32_t(node->GetSdp());
    // Terminal nodes and nodes at the finest level of the range have nothing below them to visit.
    if (node->GetStatus() == NODE_STATUS_TERM_DATA || sdp <= entity.nodeSdpRange[1])
        return;
    const AABB3i data = _GetEntityDataBox(entity, true, true);
    const bool dataValid = !IsEmpty(data);
    for (uint32_t i = 0; i < 8; ++i)
    {
        const uint32_t bit = 1u << i;
        const AABB3i childBox = OctantBox(box, i);
        const KvOBB childObb = obb.GetOctant(i);
        _RendKEVVGraphNode* child = node->child[i];
        if (!child)
        {
            // The tests go from cheap to costly: flags, box overlap, client marks, and only then
            // the lookup in the database or the timelines.
            if (result != 1 || (node->GetOctEmpty() & bit))
                continue;
            if (dataValid && !Overlaps(childBox, data))
            {
                node->SetOctEmpty(node->GetOctEmpty() | bit);
                continue;
            }
            if (_CheckClientEmptyMark(source, node, i))
                continue;
            const int32_t childPos[3] = {childBox.minX, childBox.minY, childBox.minZ};
            int32_t ratl, rast, range[2];
            uint32_t childEmpty = 0;
            if (_ProbeChildData(entity, source, node, i, childPos, sdp - 1, entity.streamTime, ratl, rast, range,
                                childEmpty))
                continue;
            if (_CreateChildNode(entity, source, node, i, childPos, ratl, rast, range[0], range[1], childEmpty, large,
                                 &child) != 0)
                continue;
        }
        // A child created just now is visited at once, so refinement can go down several levels
        // within one frame.
        _HandleCleanupAction(child, childBox, childObb, entity, source, bubbleMask);
        // The octant is marked before the child is removed, otherwise the next scan would create
        // it again. A client keeps its empty child.
        if (child->GetStatus() == NODE_STATUS_EMPTY && !m_streaming.isClientRenderer)
        {
            _SetChildEmptyMarks(node, bit, true, true);
            _CleanupNode(child, true, false, nullptr);
        }
    }
    const uint32_t status = node->GetStatus();
    // With all eight octants empty no child can take over, so the node itself becomes the finest
    // data here. The status is read after the loop because the visits can add octant marks.
    if (node->GetOctEmpty() == 0xFF && (status == NODE_STATUS_NON_TERM_DATA || status == NODE_STATUS_DATA))
        node->SetStatus(NODE_STATUS_TERM_DATA);
    if (IsDataStatus(node->GetStatus()))
        ++m_stats.nodeScanWithDataCnt;
}

} // namespace KERendVolume
