// The renderer's camera slots and the extrapolation of entity motion.

#include "kvRendKEVV/KEVVRenderer.h"

#include "Core/Math/Angle.h"
#include "Core/System/Log.h"
#include "kvRendKEVV/KEVVRendContext.h"
#include "kvRendKEVV/KEVVReportPacing.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"
#include "kv_t/TruncToInt.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace KERendVolume
{

namespace
{
// Velocity and angular velocity are timed separately, so either warning can appear once in this
// interval.
constexpr int64_t kMotionWarningIntervalMs = 30000;
// Seconds of motion followed linearly in ExtrapolateState; any time beyond this is compressed.
constexpr double kSaturationTime = 0.33;
} // namespace

// Builds a camera from the renderer's own context, or from the shared one when none is set. View
// angles are turned from degrees into radians, which the trigonometry in _PrepareCameraScanRecord
// expects.
CameraRecord _KEVVRenderer::CameraFromContext() const
{
    const _KEVVRendContext& context = m_context ? *m_context : _KEVVRendContext::Get();
    const _KEVVRendContext::ViewCamera& view = context.GetViewCamera();
    CameraRecord camera;
    camera.valid = 1;
    std::memcpy(camera.pose, view.pose, sizeof(camera.pose));
    camera.hFov = view.hFovDeg * ke::kDegToRad;
    camera.vFov = view.vFovDeg * ke::kDegToRad;
    // The two distances are taken or replaced as a pair: near 10 with far 0 gives both defaults,
    // not a mix. The viewport below follows the same rule.
    const bool clipSet = view.nearDist > 0 && view.farDist > 0;
    camera.nearDist = clipSet ? view.nearDist : 8192.0f;
    camera.farDist = clipSet ? view.farDist : 8192000.0f;
    camera.detail = context.GetDetailF();
    const int32_t* viewport = context.GetViewport();
    const bool viewportSet = viewport[0] > 0 && viewport[1] > 0;
    camera.viewport[0] = viewportSet ? viewport[0] : 320;
    camera.viewport[1] = viewportSet ? viewport[1] : 200;
    camera.resolutionDivisor[0] = camera.resolutionDivisor[1] = context.ResolutionDivisor();
    // The sphere is centred on the camera position, so its centre offset in
    // _PrepareCameraScanRecord is zero for a camera built here.
    camera.sphere[0] = view.pose[12];
    camera.sphere[1] = view.pose[13];
    camera.sphere[2] = view.pose[14];
    camera.sphere[3] = 8192.0f;
    // Only modes 0 to 3 have a pair of factors. A negative mode passes this test too, but
    // _FoveationTerm then returns 0 for it.
    camera.foveated = context.GetFoveation().mode < 4 ? 1 : 0;
    return camera;
}

// Stores one and the same camera in all the valid slots listed; a null camera means the context's
// current view, read once before the loop. Slots and handles must both hold count entries.
void _KEVVRenderer::SetCameras(const int32_t* slots, const int64_t* handles, int32_t count,
                               const CameraRecord* camera)
{
    if (count <= 0)
        return;
    const CameraRecord record = camera ? *camera : CameraFromContext();
    for (int32_t i = 0; i < count; ++i)
    {
        const int32_t slot = slots[i];
        // A bad slot is reported and skipped, and the remaining entries are still processed.
        if (slot < 0 || slot >= _CameraMan::kSlots)
        {
            kvOut.SetMsgType(kvMsgRed)
                .WriteStr("Error: _KEVVRenderer::SetCameras: Invalid camera slot == ")
                .WriteInt(slot)
                .WriteStr("!\n")
                .SetMsgType(kvMsgGrey);
            continue;
        }
        ClientRecord& client = m_streaming.GetClientRec(slot);
        m_streaming.InitClientRecord(client, static_cast<uint64_t>(handles[i]), m_streaming.defaultRastLimits);
        CameraRecord& stored = m_cameras.cameras[slot];
        stored = record;
        // Set after the copy, so the handle decides these flags and not the values in the passed
        // record.
        stored.localA = handles[i] == -2 ? 1 : 0;
        stored.localB = handles[i] == -3 ? 1 : 0;
        const uint64_t bit = uint64_t{1} << slot;
        m_cameras.active_cam_mask |= bit;
        m_cameras.newCamMask |= bit;
        // The scan record is derived from the parameters and the frame index as they are now, so a
        // later change of either does not reach it by itself.
        _PrepareCameraScanRecord(stored, m_scanRecords[0][slot]);
    }
}

// Gives each slot its own id through the overload above, reading the context anew for each entry.
// The id is reinterpreted as signed, so 0xFFFFFFFFFFFFFFFE arrives there as -2 and sets localA.
void _KEVVRenderer::SetCameras(const int32_t* indices, const uint64_t* ids, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
    {
        const auto handle = static_cast<int64_t>(ids[i]);
        SetCameras(indices + i, &handle, 1, nullptr);
    }
}

// Returns the translation part of the stored pose. It does not check that the slot is active; a
// slot out of range gives the origin.
void _KEVVRenderer::CameraPosition(int32_t slot, float out[3])
{
    if (slot < 0 || slot >= _CameraMan::kSlots)
    {
        out[0] = out[1] = out[2] = 0.0f;
        return;
    }
    std::memcpy(out, m_cameras.cameras[slot].pose + 12, 3 * sizeof(float));
}

// Looks at the client records and not at the active camera mask; -1 means that no slot holds a
// real client.
int32_t _KEVVRenderer::FirstClientSlot() const
{
    for (int32_t slot = 0; slot < _CameraMan::kSlots; ++slot)
        if (m_streaming.GetClientRec(slot).HoldsRealClient())
            return slot;
    return -1;
}

void _KEVVRenderer::NotifyClients(bool enabled)
{
    if (!enabled || !m_streaming.isServerRenderer)
        return;
    const uint64_t mask = m_cameras.active_cam_mask;
    // The search includes its start index, hence c + 1; a negative result ends the loop, also at
    // once for an empty mask.
    for (int32_t c = BitMask64FindFirst(mask); c >= 0; c = BitMask64FindNext(mask, c + 1))
    {
        const ClientRecord& client = m_streaming.GetClientRec(c);
        if (client.HoldsRealClient() && client.clientState != _Streaming::kStalling)
            m_streaming.Append(c, ClientAction::WithKey(kActionFrameCompleted, _RAtomTimePos{}));
    }
}

// Moves the entity by the difference between the time wanted now and the time already applied,
// since the transform itself is changed in place. With dt 0.10 and then 0.15, the second call
// moves it by only 0.05 seconds of motion.
void _KEVVRenderer::ExtrapolateState(_Entity& entity, int64_t frameTimeUs, float scale)
{
    _Entity::MotionState& motion = entity.motionState;
    if (!(motion.flags & 1))
        return;
    if (!(entity.renderFlags & kRenderExtrapolate))
    {
        // With nothing counted as applied, the next extrapolating call uses its whole dt.
        motion.appliedTime = 0.0f;
        return;
    }
    // A received state time is any 64-bit value: the difference must not overflow.
    double dt = (double(frameTimeUs) - double(motion.stateTimeUs)) * 1e-6;
    // The curve joins the linear part with the same value and slope, so there is no jump at the
    // limit. A dt of 0.66 becomes atan(1) * 0.33 + 0.33, about 0.59, and no delay gives more than
    // about 0.85. A negative dt is not limited here and moves the entity backwards.
    if (dt > kSaturationTime)
        dt = std::atan((dt - kSaturationTime) / kSaturationTime) * kSaturationTime + kSaturationTime;
    const double c = entity.predictionCf;
    const double step = dt - motion.appliedTime;
    KvTransform& t = entity.transform;
    if (t.kind == kvTransformMatrix)
    {
        const float angles[3] = {float(motion.angularVelocity[0] * scale * step * c),
                                 float(motion.angularVelocity[1] * scale * step * c),
                                 float(motion.angularVelocity[2] * scale * step * c)};
        float e[9];
        EulerRotation(angles, e);
        AABB3i box;
        // Copied bytewise because the descriptor is raw storage, with no promise of alignment for
        // the box type.
        std::memcpy(&box, entity.entityDesc + 8, sizeof(box));
        // Without a box the entity turns about its own origin.
        const bool boxValid = box.minX <= box.maxX;
        // The sum is made in 64 bits, as two large 32-bit bounds could overflow before the
        // halving.
        const float centre[3] = {boxValid ? float((int64_t{box.minX} + box.maxX) / 2) : 0.0f,
                                 boxValid ? float((int64_t{box.minY} + box.maxY) / 2) : 0.0f,
                                 boxValid ? float((int64_t{box.minZ} + box.maxZ) / 2) : 0.0f};
        float* m = t.matrix;
        float worldCentre[3];
        // Where the box centre lies before the turn. Points are row vectors here: rows 0 to 2 of
        // the matrix are the axes and elements 12 to 14 the translation.
        for (int col = 0; col < 3; ++col)
            worldCentre[col] = centre[0] * m[col] + centre[1] * m[4 + col] + centre[2] * m[8 + col] + m[12 + col];
        KvBasis3 basis;
        for (int row = 0; row < 3; ++row)
            basis.axis[row] = {m[row * 4] * e[0] + m[row * 4 + 1] * e[3] + m[row * 4 + 2] * e[6],
                               m[row * 4] * e[1] + m[row * 4 + 1] * e[4] + m[row * 4 + 2] * e[7],
                               m[row * 4] * e[2] + m[row * 4 + 1] * e[5] + m[row * 4 + 2] * e[8]};
        // The turn is multiplied into the same matrix call after call, so rounding errors would
        // otherwise build up into skewed axes.
        basis.Orthonormalize(1);
        for (int row = 0; row < 3; ++row)
        {
            m[row * 4] = basis.axis[row].x;
            m[row * 4 + 1] = basis.axis[row].y;
            m[row * 4 + 2] = basis.axis[row].z;
        }
        for (int col = 0; col < 3; ++col)
        {
            const float rotated = centre[0] * m[col] + centre[1] * m[4 + col] + centre[2] * m[8 + col];
            // Solves the translation so that the box centre stays where it was, apart from the
            // linear motion. Keeping the old translation would swing the entity around its origin.
            m[12 + col] = worldCentre[col] - rotated + float(motion.velocity[col] * scale * step * c * 8192.0);
        }
    }
    else if (t.kind != kvTransformIdentity)
    {
        // In these kinds the first three words of the matrix storage hold an integer position, not
        // floats.
        auto* words = reinterpret_cast<int32_t*>(t.matrix);
        // The step truncated, then the position saturated at the DC range.
        for (int a = 0; a < 3; ++a)
        {
            const double raw = step * motion.velocity[a] * c * 8192.0;
            // NaN fails the comparison with itself and counts as no motion. The limit of 2^32
            // keeps the cast to 64 bits defined, yet still spans the full 32-bit range: from the
            // lowest position it reaches the upper end, where the sum saturates.
            const double delta = raw == raw ? std::trunc(std::clamp(raw, -0x1p32, 0x1p32)) : 0.0;
            words[a] = SaturateToInt(int64_t{words[a]} + static_cast<int64_t>(delta));
        }
    }
    const auto warn = [this](const float v[3], int64_t& last, const char* printed, const char* logged) {
        // Components below one millionth count as zero, and the clock is not even read for them.
        if (std::max({std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])}) < 1e-6f)
            return;
        const int64_t now = m_clock.NowMs();
        if (!ReportDue(now, last, kMotionWarningIntervalMs))
            return;
        const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        kvOut.SetMsgType(kvMsgYellow)
            .WriteStr(printed)
            .WriteStr(kvFloatToStrPrec(length, 7, false))
            .WriteStr("\n")
            .SetMsgType(kvMsgGrey);
        // The format string arrives as a parameter, so it cannot be checked at compile time and
        // needs the runtime wrapper.
        KE_LOG_WARN(fmt::runtime(logged), length);
    };
    warn(motion.velocity, m_lastVelocityWarningMs,
         "Warning: _KEVVRenderer::_Entity::ExtrapolateState: unexpected non-zero entity velocity ",
         "Warning: _KEVVRenderer::_Entity::ExtrapolateState: unexpected (?) non-zero entity velocity {}");
    warn(motion.angularVelocity, m_lastAngularWarningMs,
         "Warning: _KEVVRenderer::_Entity::ExtrapolateState: unexpected non-zero entity angular speed ",
         "Warning: _KEVVRenderer::_Entity::ExtrapolateState: unexpected (?) non-zero entity angular speed {}");
    // Stored last, because the step above needs the previous value, and in its compressed form, so
    // that the next difference compares like with like.
    motion.appliedTime = static_cast<float>(dt);
}

} // namespace KERendVolume
