// The volume renderer's entities and the legacy physics objects they stand
// for: their transforms taken from the objects (moved on by the objects'
// velocity on a non-streaming side), the server's repair of an entity whose
// object is gone, the collision debug views of the entities' objects, the
// client's extrapolation of received motion, and the per-frame node
// preparation line.

#include "Studio/Kelvora/VPuzzleObject.h"

#include "Core/System/Log.h"
#include "Core/Time/FrameBudget.h"
#include "Studio/Kelvora/FirstSceneUtils.h"
#include "Studio/Kelvora/Grouped.h"
#include "Studio/Kelvora/LegacyObjects.h"
#include "game_demo/VehicleCtrl.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysWorld.h"
#include "kvPhys/QvJoint.h"
#include "kvPhys/QvObj2.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kv_t/KvTimer.h"
#include "kv_t/KvTimerRegistry.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PhysSleepState.h"
#include "kv_t/PrintStream.h"
#include "proj_demo_interact/ProjCore.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace ke::studio
{
namespace
{
using KERendVolume::_KEVVRenderer;

// A legacy object whose motion is older than this is not moved on.
constexpr double kMaxMotionAgeS = 1.0;
// Half an hour in milliseconds, measured on the renderer's clock.
constexpr int64_t kObjectPrintPeriodMs = 1800000;
// Where the entity's integer box stands in its descriptor.
constexpr size_t kDescBoxOffset = 8;

// The legacy world's time: the simulation clock as last measured.
int64_t LegacyWorldTimeMs()
{
    // A negative index means that there is no simulation timer; the time is then 0. The timer
    // counts in microseconds.
    const int32_t index = KvPhysWorld::Get().simulationTimer;
    const _KvTimer* timer = index < 0 ? nullptr : kvTimerRegistry.Get(index);
    return timer ? timer->m_elapsedUs / 1000 : 0;
}

// The entity's matrix for a legacy transform: the centre of the entity's
// box lands on the object's position, so the entity turns about its centre
// (where its extrapolation turns it too).
void PivotedMatrix(const _KEVVRenderer::_Entity& entity, const TMatrix4<float>& transform, float out[16])
{
    AABB3i box;
    // Copied out of the descriptor byte by byte, since the box sits at an offset in raw storage
    // that need not suit its alignment.
    std::memcpy(&box, entity.entityDesc + kDescBoxOffset, sizeof(box));
    // A box with minX above maxX counts as empty: its centre is taken as zero, and the matrix
    // equals the transform.
    const bool boxValid = box.minX <= box.maxX;
    // The sum is formed in 64 bits, so large bounds do not overflow. The halving is in whole units
    // and cuts towards zero: -3 and 2 give 0.
    const float centre[3] = {boxValid ? float((int64_t{box.minX} + box.maxX) / 2) : 0.0f,
                             boxValid ? float((int64_t{box.minY} + box.maxY) / 2) : 0.0f,
                             boxValid ? float((int64_t{box.minZ} + box.maxZ) / 2) : 0.0f};
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col)
            out[row * 4 + col] = transform(row, col);
    // Subtracts the turned centre from the translation, so that the centre times the matrix gives
    // the object's position. With centre (10,0,0), no rotation and position (100,0,0), the
    // translation becomes 90 and the centre lands on 100.
    for (int col = 0; col < 3; ++col)
        out[12 + col] -= centre[0] * out[col] + centre[1] * out[4 + col] + centre[2] * out[8 + col];
}
} // namespace

// Unlike the transform of the debug views, an object without a frame yields the default matrix
// without its position.
TMatrix4<float> LegacyTransform(const _QvObj2_& object)
{
    TMatrix4<float> transform;
    if (!object.frame)
        return transform;
    transform = object.frame->matrix;
    for (int i = 0; i < 3; ++i)
        transform(3, i) = static_cast<float>(object.position[i]);
    return transform;
}

// Answers with two states: an object that exists is reported as free, whatever it is doing.
LegacyObjectMover::ObjectState LegacyObjectMover::GetObjectState(int32_t objectIndex)
{
    return LegacyObject(objectIndex) ? kFree : kNoObject;
}

void LegacyObjectMover::GameMoveObj(int32_t objectIndex, const float matrix[16], int32_t relative,
                                    int32_t orthonormalise)
{
    GameMoveObjTransform(objectIndex, matrix, relative != 0, orthonormalise != 0);
}

void LegacyObjectMover::MarkMovedByTransform(int32_t objectIndex)
{
    // An index without an object is ignored.
    if (_QvObj2_* object = LegacyObject(objectIndex))
        object->flags |= kQvObjMovedByTransform;
}

// Both the server and the client path set an entity's matrix through here, so the shift to the box
// centre is applied the same way in each.
void SetLegacyTransform(_KEVVRenderer::_Entity& entity, int32_t legacyObject, const TMatrix4<float>& transform)
{
    float matrix[16];
    PivotedMatrix(entity, transform, matrix);
    _KEVVRenderer::UpdateTransformMatrix(entity, legacyObject, matrix);
}

void VPuzzleObject::UpdateEntityTransformsFromLegacyObjects()
{
    _KEVVRenderer& renderer = _KEVVRenderer::Get();
    // Read once, so all entities are moved on to the same moment.
    const int64_t worldMs = LegacyWorldTimeMs();
    for (int32_t id = 0; id < renderer.Entities().table.GetHighWaterMark(); ++id)
    {
        _KEVVRenderer::_Entity* entity = renderer.GetLiveEntity(id);
        if (!entity || entity->transform.id < 0)
            continue;
        const int32_t legacyObject = entity->transform.id;
        const _QvObj2_* object = LegacyObject(legacyObject);
        if (!object)
        {
            // The entity keeps its last transform; with the factor at zero its prediction stops.
            // Removing the reference is left to UpdateVoxelEntityOnServer.
            _KEVVRenderer::SetPredictionCf(*entity, 0.0f);
            continue;
        }
        const auto* kinetic = static_cast<const KvPhysKineticProps*>(object->kineticProps);
        if (!kinetic)
            continue;
        // A simulated object moves as far as it is awake.
        const float motion = kinetic->simulated ? std::clamp(kinetic->act, 0.0f, 1.0f) : 0.0f;
        // Set before the age test, so an entity whose motion is too old still gets the current
        // factor, although its transform is left alone.
        _KEVVRenderer::SetPredictionCf(*entity, motion);
        // Both times are in milliseconds; the age is in seconds to match the velocity.
        const double age = double(worldMs - kinetic->tstamp) * 0.001;
        if (age > kMaxMotionAgeS)
            continue;
        // Motion stamped after the world's time is not run backwards.
        const double dt = std::max(0.0, age);
        TMatrix4<float> transform = LegacyTransform(*object);
        // Metres per second times seconds, converted to dc and scaled by the wakefulness. With v =
        // 2, dt = 0.05 and motion = 0.5 the object moves 0.05 m. The axes are not turned on.
        for (int i = 0; i < 3; ++i)
            transform(3, i) += static_cast<float>(kinetic->v[i] * dt * kDcPerMetre * motion);
        SetLegacyTransform(*entity, legacyObject, transform);
    }
}

// With a live object the entity takes its exact transform, without moving it on by the velocity.
// Otherwise the error is reported and the entity's transform is reset.
void VPuzzleObject::UpdateVoxelEntityOnServer(int32_t entityId)
{
    _KEVVRenderer::_Entity* entity = _KEVVRenderer::Get().GetLiveEntity(entityId);
    if (!entity || entity->transform.id < 0)
        return;
    const int32_t legacyObject = entity->transform.id;
    if (const _QvObj2_* object = LegacyObject(legacyObject))
    {
        SetLegacyTransform(*entity, legacyObject, LegacyTransform(*object));
        return;
    }
    const double now = FrameBudget::Get().appTime;
    // Limits the integrity message over all entities together. The wait grows by 0.2 s with each
    // print: 0.2 s after the first, 0.4 s after the second, 0.6 s after the third. The messages
    // further down have no such limit.
    if (now >= m_nextIntegrityPrint)
    {
        ++m_integrityPrints;
        m_nextIntegrityPrint = now + 0.2 * m_integrityPrints;
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr(fmt::format("Error: VPuzzleObject::UpdateVoxelEntityOnServer: Data integrity fail - rend entity "
                                  "#{} refers a legacy object #{} that doesn't exist!\n",
                                  entityId, legacyObject)
                          .c_str())
            .SetMsgType(kvMsgGrey);
    }
    kvOut.SetMsgType(kvMsgRed)
        .WriteStr(fmt::format("Error: VPuzzleObject::UpdateVoxelEntityOnServer: Entity #{} refers an invalid legacy "
                              "object #{} - resetting oidx to -1\n",
                              entityId, legacyObject)
                      .c_str())
        .SetMsgType(kvMsgGrey);
    KE_LOG_ERROR("VPuzzleObject::UpdateVoxelEntityOnServer: Entity #{} refers an invalid legacy object #{} - "
                 "resetting oidx to -1",
                 entityId, legacyObject);
    // The whole transform is replaced, so the entity loses its placement along with the reference.
    KvTransform identity;
    identity.SetIdentity();
    _KEVVRenderer::SetTransform(*entity, identity, true);
}

void VPuzzleObject::UpdateEntitiesOnServer()
{
    _KEVVRenderer& renderer = _KEVVRenderer::Get();
    const int64_t nowMs = renderer.Clock().NowMs();
    // A negative time stands for no print yet, so the first call prints at once.
    const bool periodic = m_lastObjectPrintMs < 0 || nowMs - m_lastObjectPrintMs >= kObjectPrintPeriodMs;
    if (periodic)
        m_lastObjectPrintMs = nowMs;
    const bool show = periodic || m_collisionDisplay.showPrimitives;
    // In a periodic pass with the primitives switched off, detail is -1: the descriptions are
    // logged, but no primitives are exported.
    const int32_t detail = m_collisionDisplay.showPrimitives ? m_collisionDisplay.detail : -1;
    const float noOffset[3] = {};
    for (int32_t id = 0; id < renderer.Entities().table.GetHighWaterMark(); ++id)
    {
        // Runs first because it may reset the entity's reference; the test below must read the id
        // after that.
        UpdateVoxelEntityOnServer(id);
        const _KEVVRenderer::_Entity* entity = renderer.GetLiveEntity(id);
        if (show && entity && entity->transform.id >= 0)
            DebugRenderObject(entity->transform.id, id, noOffset, nullptr, detail,
                              m_collisionDisplay.showDescription, periodic);
    }
}

void VPuzzleObject::ExtrapolateEntities()
{
    _KEVVRenderer& renderer = _KEVVRenderer::Get();
    // One time for the whole pass, so all entities are extrapolated to the same instant. Entities
    // flagged static are left out.
    const int64_t nowUs = renderer.Clock().NowUs();
    // The simulation runs at the project's time speed: received motion is
    // moved on at the same rate.
    const float factor = kvProjCore.physClock.timeScale;
    for (int32_t id = 0; id < renderer.Entities().table.GetHighWaterMark(); ++id)
        if (_KEVVRenderer::_Entity* entity = renderer.GetLiveEntity(id);
            entity && !(entity->renderFlags & _KEVVRenderer::kRenderStatic))
            renderer.ExtrapolateState(*entity, nowUs, factor);
}

void VPuzzleObject::DebugPrintPerFrameStats()
{
    const _KEVVRenderer& renderer = _KEVVRenderer::Get();
    if (!renderer.printFrameNodePrepStats)
        return;
    const auto t = static_cast<int64_t>(renderer.GetFrameInfo().currentFrameTimeUs / 1000);
    // The first line has no predecessor and shows a duration of 0.
    const int64_t duration = m_lastStatsPrintMs < 0 ? 0 : t - m_lastStatsPrintMs;
    // Not updated while the switch is off, so the first line after a pause gives the length of the
    // pause as its duration.
    m_lastStatsPrintMs = t;
    // The rate is a whole number: 16 ms gives 1000 / 16 = 62. A duration of 0 is raised to 1,
    // which avoids a division by zero and shows 1000. The two windows are converted from
    // microseconds.
    const std::string line = fmt::format(
        "F {} @ {}ms (dur={} ~ {}fps); RA={} vvRA={} dT={}:{}ms", Grouped(int64_t(m_frame)), Grouped(t),
        Grouped(duration), Grouped(1000 / std::max<int64_t>(1, duration)), m_limits.raCompiledLimit,
        m_limits.vvNodeLoadLimit, Grouped(m_limits.prepareWindowUs / 1000), Grouped(m_limits.dynamicWindowUs / 1000));
    kvOut.WriteStr(line.c_str()).WriteStr("\n");
    KE_LOG_INFO("{}", line);
}
} // namespace ke::studio
