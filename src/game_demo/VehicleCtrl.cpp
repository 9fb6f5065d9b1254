/*
 * Each step starts in VehicleControlStep, which looks up the vehicle's car record, writes the
 * driver's input into it and then runs aiming, wheel shapes, tracks and the fall check in that
 * order. The aiming functions turn nothing themselves: they read the current joint angles and
 * leave target angles in the record, and the cannon's also rewrites a joint limit. FixFreeFall
 * chooses a place and hands it to GameMoveObj, which carries the jointed parts along. Objects,
 * joint groups and records are looked up by index in the process-wide worlds on each call, so the
 * only state kept here between steps is the message counters.
 */
#include "game_demo/VehicleCtrl.h"

#include "game_demo/LegacyPhysicsVehicles/LegacyVehicleSetup.h"
#include "game_demo/VehicleMan.h"
#include "game_demo/WheelShapes.h"
#include "kvPhys/CDPairWalk.h"
#include "kvPhys/CDRec.h"
#include "kvPhys/Joint.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysMath.h"
#include "kvPhys/PhysWorld.h"
#include "kvPhys/QvObj2.h"
#include "kvPhys/SceneCell.h"
#include "kvPhys/Transform.h"
#include "kv_t/PhysSleepState.h"
#include "kv_t/PrintStream.h"
#include "kv_t/RandTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace
{
using kvphys::kDcPerMetre;
// Limits per moved object, not per call: each object reached through the joints gets its own four
// groups, and each group its own 128 joints.
constexpr int kMaxMoveGroups = 4;
constexpr int kMaxMoveJoints = 128;
constexpr uint32_t kJointMaskPivoted = 1u << _KvPhysJoint::kPivoted;

_QvObj2_* Object(int32_t index)
{
    return QvObjArray::GetValid(QvObjWorld::Get().objects, index);
}

const KvPhysKineticProps* Kinetic(const _QvObj2_& object)
{
    return static_cast<const KvPhysKineticProps*>(object.kineticProps);
}

// Rows 0-2 of the frame are the body's axes in world space, so the three dot products give v's
// components along them. This undoes the rotation only while the rows are orthonormal. The
// translation is left out because v is a direction, and a body without a frame counts as
// unrotated.
KvVec3f InFrame(const _QvObj2_& body, const KvVec3f& v)
{
    if (!body.frame)
        return v;
    const TMatrix4<float>& m = body.frame->matrix;
    return {v.x * m(0, 0) + v.y * m(0, 1) + v.z * m(0, 2), v.x * m(1, 0) + v.y * m(1, 1) + v.z * m(1, 2),
            v.x * m(2, 0) + v.y * m(2, 1) + v.z * m(2, 2)};
}

// The vehicle's turn over 30 steps of its domain about axis (1 y, 2 z).
float Lead(const _QvObj2_& vehicle, int axis)
{
    const KvPhysKineticProps* kinetic = Kinetic(vehicle);
    if (!kinetic)
        return 0.0f;
    // The step length is that of the vehicle's own domain, so the look-ahead is a number of steps
    // and not a fixed time: at 0.5 rad/s and a 0.01 s step it is 0.15 rad.
    const float step = KvPhysWorld::Get().scheduler.params.Domain(kinetic->dom).stepS;
    return kinetic->av[axis] * step * 30.0f;
}

// An index outside the record's articulations is dropped silently, so callers may pass one without
// checking it first.
void SetTarget(KvPhysCarProps& car, int32_t index, float angle)
{
    if (index >= 0 && index < KvPhysCarProps::kMaxArticulations)
        car.articulations[index].targetAngle = angle;
}

// First and then every n-th time.
bool Throttled(int64_t& count, int64_t n)
{
    return count++ % n == 0;
}

int64_t s_tankPartsMissing = 0;
int64_t s_kinMissing = 0;
bool s_jointCapWarned = false;

// The offset is a displacement, except in the first entry of an absolute move, where it is the
// target position itself.
struct Move
{
    int32_t object;
    KvVec3f offset;
};
} // namespace

int GameMoveObj(int32_t index, const int32_t position[3], const TMatrix3<float>* rotation, bool relative,
                bool orthonormalise)
{
    if (!Object(index))
        return -1;
    QvObjWorld& world = QvObjWorld::Get();
    KvPhysWorld& physics = KvPhysWorld::Get();
    int result = 0;
    // Each object moves once: a joint loop back to a moved object ends.
    std::unordered_set<int32_t> moved;
    // A stack of objects still to move. The same object can be pushed twice through different
    // joints before it is handled; the insert into moved, done when it is popped, drops the second
    // one.
    std::vector<Move> pending;
    const KvVec3f given{float(position[0]), float(position[1]), float(position[2])};
    bool first = true;
    pending.push_back({index, given});
    while (!pending.empty())
    {
        const Move move = pending.back();
        pending.pop_back();
        _QvObj2_* object = Object(move.object);
        if (!object || !moved.insert(move.object).second)
            continue;
        // Only the object named by the caller takes the rotation and the absolute position.
        // Jointed parts are shifted by their parent's distance and keep their own orientation.
        const bool isRelative = first ? relative : true;
        const TMatrix3<float>* turn = first ? rotation : nullptr;
        first = false;

        // Removal is given the position the object still has, so it must come before anything
        // below rewrites that position; the insertion further down then uses the new one.
        if (world.cellRoot)
            SceneCell::RemoveObject(world.cellRoot, object, object->position, false);
        const KvVec3f old{float(object->position[0]), float(object->position[1]), float(object->position[2])};
        const KvVec3f target = isRelative ? old + move.offset : move.offset;
        if (turn && object->kineticProps)
        {
            // Starting from the present matrix keeps its fourth column, since only the 3 x 3 part
            // and the first three elements of row 3 are overwritten below.
            TMatrix4<float> m = object->frame ? object->frame->matrix : TMatrix4<float>();
            TMatrix3<float> r = *turn;
            if (isRelative)
            {
                TMatrix3<float> current;
                for (int a = 0; a < 3; ++a)
                    for (int b = 0; b < 3; ++b)
                        current(a, b) = m(a, b);
                r = *turn * current;
            }
            if (orthonormalise)
            {
                // The record only serves as a carrier here: the rotation is copied in,
                // orthonormalised and copied back, so the position cannot be affected.
                KvMat4Record record;
                for (int a = 0; a < 3; ++a)
                    for (int b = 0; b < 3; ++b)
                        record.matrix(a, b) = r(a, b);
                record.Orthonormalize(0);
                for (int a = 0; a < 3; ++a)
                    for (int b = 0; b < 3; ++b)
                        r(a, b) = record.matrix(a, b);
            }
            for (int a = 0; a < 3; ++a)
            {
                for (int b = 0; b < 3; ++b)
                    m(a, b) = r(a, b);
                m(3, a) = target[a];
            }
            object->SetFrameMatrix(&m, true);
        }
        else
        {
            // The frame at the voxel's centre, the cell position at the voxel.
            object->SetPosition({target.x + 0.5f, target.y + 0.5f, target.z + 0.5f}, true, false);
            // Has to follow SetPosition, which was given the half-voxel centre, so that the
            // whole-voxel target is what remains as the cell position.
            for (int a = 0; a < 3; ++a)
                object->position[a] = kvphys::TruncToInt(target[a]);
        }
        if (world.cellRoot)
            result |= SceneCell::InsertObject(world.cellRoot, object, false);
        // Read back from the object after the move, which turns an absolute target into a
        // displacement for the parts: an object at x 100 placed at 250 without rotation hands on
        // 150.
        const KvVec3f distance = KvVec3f{float(object->position[0]), float(object->position[1]),
                                         float(object->position[2])} -
                                 old;

        int groups = 0;
        for (const auto* link = object->specialProps; link && groups < kMaxMoveGroups; link = link->next)
        {
            if (uint32_t(link->value.tag) != kQvSpecialJointGroup)
                continue;
            const _KvPhysJointGroup* group = QvObjArray::GetValid(physics.jointGroups, link->value.value);
            // Ownership is compared with the object now being handled, not with the one the call
            // started from. Groups owned by another object are passed over and do not count
            // towards the limit of four.
            if (!group || (group->ownerIdx != move.object && group->ownerIdx >= 0))
                continue;
            ++groups;
            _KvPhysJoint* joints[kMaxMoveJoints];
            const int n = group->LoadJoints(joints, kMaxMoveJoints);
            // A full array may mean exactly 128 joints or more of them; only those loaded are
            // followed. The message comes once per process.
            if (n == kMaxMoveJoints && !s_jointCapWarned)
            {
                s_jointCapWarned = true;
                kvOut.WriteStr(" WARN: reached 'jarr' max elms count via jgrp->LoadJoints(jarr, "
                               "_KvPhysStepEntityStateCache::MAX_JOINT_C) in 'GameMoveObj'!\n");
            }
            // Joints are followed from first to second object only, so moving a hull takes its
            // wheels along while moving a wheel leaves the hull where it is.
            for (int j = 0; j < n; ++j)
                if (joints[j] && joints[j]->objIdxA == move.object && !moved.count(joints[j]->objIdxB))
                    pending.push_back({joints[j]->objIdxB, distance});
        }
    }
    return result;
}

// The matrix is read row by row: elements 12 to 14 are the position and the fourth column is
// ignored. Fractions of a voxel are dropped, so 12.9 becomes 12.
int GameMoveObjTransform(int32_t object, const float matrix[16], bool relative, bool orthonormalise)
{
    TMatrix3<float> rotation;
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            rotation(row, column) = matrix[row * 4 + column];
    const int32_t position[3] = {kvphys::TruncToInt(matrix[12]), kvphys::TruncToInt(matrix[13]),
                                 kvphys::TruncToInt(matrix[14])};
    return GameMoveObj(object, position, &rotation, relative, orthonormalise);
}

// A cubic Hermite curve whose slopes at p1 and p2 are half the difference of their neighbours. It
// gives p1 at t = 0 and p2 at t = 1, and between them it can go beyond both values.
float ScalarCatmullRom(float p0, float p1, float p2, float p3, float t)
{
    const float t2 = t * t, t3 = t2 * t;
    return (t3 - 2 * t2 + t) * (p2 - p0) / 2 + (2 * t3 - 3 * t2 + 1) * p1 + (3 * t2 - 2 * t3) * p2 +
           (t3 - t2) * (p3 - p1) / 2;
}

void TurretYawTarget(const _QvObj2_& turret, const _KvPhysJoint& joint, const KvVec3f& aim, const _QvObj2_& vehicle,
                     KvPhysCarProps& car, int32_t index, const float* fixed)
{
    const auto* data = static_cast<const _KvPhysJointPivoted*>(joint.data);
    if (!data)
        return;
    const KvVec3f local = InFrame(turret, aim);
    // The aim in the turret's own frame is the turn still missing, so the joint's present angle is
    // added to get an absolute one: with the joint at 0.5 rad and the aim 0.2 rad off, the target
    // is 0.7 rad before the lead is taken off.
    float target = std::atan2(local.z, local.x) + data->rot.val - Lead(vehicle, 1);
    const float* limits = data->rot.limits;
    // The ends are sorted because std::clamp requires its low bound not to exceed the high one. A
    // fixed angle given by the caller bypasses this clamp.
    if (!(limits[2] == limits[1]))
        target = std::clamp(target, std::min(limits[0], limits[2]), std::max(limits[0], limits[2]));
    SetTarget(car, index, fixed ? *fixed : target);
}

void CannonElevationTarget(const _QvObj2_& turret, const _KvPhysJoint& turretJoint, _KvPhysJoint& cannonJoint,
                           const KvVec3f& aim, const _QvObj2_& vehicle, KvPhysCarProps& car, int32_t index)
{
    // Degrees by turret azimuth, one entry per twelfth of a turn from entry 2 on. Entries 13 to 15
    // must repeat 1 to 3, or the limit would jump where the turn closes.
    static constexpr float kLimits[16] = {0, -2, 10, -2, 0, 2, 0, -6, -8, -6, 0, 2, 0, -2, 10, -2};
    const auto* azimuthData = static_cast<const _KvPhysJointPivoted*>(turretJoint.data);
    auto* data = static_cast<_KvPhysJointPivoted*>(cannonJoint.data);
    if (!azimuthData || !data)
        return;
    const KvVec3f local = InFrame(turret, aim);
    // Measured in the turret's frame and not the cannon's, so it is already absolute and the
    // cannon's own angle is not added. Because y is negated, an aim above the horizontal gives a
    // negative angle: (1, 0.1, 0) gives about -0.1 rad with an unrotated turret.
    const float elevation = std::atan2(-local.y, std::sqrt(local.x * local.x + local.z * local.z)) - Lead(vehicle, 2);
    const float turns = azimuthData->rot.val / (2.0f * std::numbers::pi_v<float>);
    // The floor folds negative and multiple turns into one. Azimuth 0 gives s = 1 and a limit of
    // 10 degrees, a quarter turn gives s = 4 and 2 degrees, a half turn gives s = 7 and -8
    // degrees. A non-finite angle is treated as azimuth 0.
    const float s = std::isfinite(turns) ? (turns - std::floor(turns)) * 12.0f + 1.0f : 1.0f;
    // A tiny negative turn can round up to a full one and give s = 13. The clamp then keeps i at
    // 12 with t = 1, which still reads the right end of the table and stays inside it.
    const int i = std::clamp(int(s), 1, 12);
    const float t = s - float(i);
    const float degrees = ScalarCatmullRom(kLimits[i], kLimits[i + 1], kLimits[i + 2], kLimits[i + 3], t);
    data->rot.limits[2] = degrees * std::numbers::pi_v<float> / 180.0f;
    const float upper = data->rot.limits[2];
    // The azimuth limit can fall below the joint's lower limit. Taking the smaller of the two as
    // the low bound keeps std::clamp valid, and the target then becomes the azimuth limit.
    SetTarget(car, index, std::clamp(elevation, std::min(data->rot.limits[0], upper), upper));
}

void CtrlMMTankProc(int32_t object, KvPhysCarProps& car)
{
    const _QvObj2_* vehicle = Object(object);
    if (!vehicle)
        return;
    LegacyPhysics::LegacyJointHit joints[2];
    int count = 0;
    // Stops at the first gap, so count is the number of leading joints whose second object is
    // live. The dereferences of Object below rely on that check, and joint order alone decides
    // which part is the turret.
    for (; count < 2; ++count)
    {
        joints[count] = LegacyPhysics::GetLegacyJoint(object, count, -1, -1, kJointMaskPivoted);
        if (!joints[count].joint || !Object(joints[count].value))
            break;
    }
    if (count == 0)
    {
        if (Throttled(s_tankPartsMissing, 1000))
            kvOut.WriteStr("Error: _DemoVehicleCtrl::_CtrlMMTankProc: couldn't find turret and/or cannon parts.\n");
        return;
    }
    // A constant world direction, slightly above the x axis, scaled to unit length; the driver's
    // input has no part in it.
    const KvVec3f aim = KvVec3f{1.0f, 0.1f, 0.0f} / KvLength(KvVec3f{1.0f, 0.1f, 0.0f});
    const char* name = vehicle->name.CStr();
    const bool apc = count >= 2 && name && std::strstr(name, "generated_apc");
    const float zero = 0.0f;
    const _QvObj2_& turret = *Object(joints[0].value);
    TurretYawTarget(turret, *joints[0].joint, aim, *vehicle, car, 0, apc ? &zero : nullptr);
    if (count < 2)
        return;
    if (apc)
        TurretYawTarget(*Object(joints[1].value), *joints[1].joint, aim, *vehicle, car, 1, &zero);
    else
        CannonElevationTarget(turret, *joints[0].joint, *joints[1].joint, aim, *vehicle, car, 1);
}

namespace
{
// The first collision class whose name holds "wheel", -1 for none.
int32_t WheelClass()
{
    KvPhysWorld& physics = KvPhysWorld::Get();
    // Held for the whole walk, since both the table and the names in it are read.
    std::lock_guard lock(physics.cdClassesMutex);
    for (int32_t i = 0; i < physics.cdClasses.GetHighWaterMark(); ++i)
        if (const _KvPhysCDClass* c = QvObjArray::GetValid(physics.cdClasses, i))
            if (const char* name = c->name.CStr(); name && std::strstr(name, "wheel"))
                return c->id;
    return -1;
}

// Up to 10 random places near the origin, each probed downwards from 50 m
// to -10 m for the first ground; the last candidate when none is found.
KvVec3f RandomPlacement(_QvObj2_& object)
{
    // Set for the duration of the probes and cleared at the end whatever it was before, so a
    // return added in between would leave the object marked.
    object.flags |= kQvObjCollectionMark;
    const int32_t wheelClass = WheelClass();
    float x = 0.0f, z = 0.0f, height = 50.0f;
    bool found = false;
    for (int attempt = 0; attempt < 10 && !found; ++attempt)
    {
        // Added to the previous candidate, so the tries wander away from the origin step by step
        // instead of each being drawn around it.
        x += kvRandTableNext(0, -1) * 40.0f - 20.0f;
        z += kvRandTableNext(0, -1) * 40.0f - 20.0f;
        for (height = 50.0f; height >= -10.0f && !found; height -= 0.33f)
        {
            // The probe covers 1.5 to 11.5 m below the candidate height, and it is that height
            // which is returned, not the hit point. Over flat ground at 0 the first hit comes at
            // about 11.39 m.
            const KvCDSegment probe{{x * kDcPerMetre, (height - 1.5f) * kDcPerMetre, z * kDcPerMetre},
                                    {0.0f, -1.0f, 0.0f},
                                    10.0f * kDcPerMetre};
            QvCDRec rec;
            QvObj2CellTest(probe, wheelClass, rec);
            found = rec.count > 0;
            // Leaving here skips the loop's decrement, so height stays the one that hit. If
            // nothing is hit, the last try ends just under -10 m.
            if (found)
                break;
        }
    }
    object.flags &= ~kQvObjCollectionMark;
    return {x * kDcPerMetre, height * kDcPerMetre, z * kDcPerMetre};
}
} // namespace

void FixFreeFall(const _DemoVehicleCtrl& ctrl, int32_t index, bool selected, const _DemoVehicleInput& input)
{
    _QvObj2_* object = Object(index);
    if (!object)
        return;
    auto* kinetic = static_cast<KvPhysKineticProps*>(object->kineticProps);
    if (!kinetic)
    {
        if (Throttled(s_kinMissing, 100))
            kvOut.WriteStr("_FixFreeFall: object doesn't have kin enabled!\n");
        return;
    }
    const bool forced = input.forceRepositioning && selected;
    // Without force, a vehicle must be both below the fall height and moving down fast, so one
    // resting at a low place is left alone. The default of -5 m compares as -40960 units.
    if (!forced && !(input.fallHeight * kDcPerMetre > float(object->position[1]) && kinetic->v[1] < -5.0f))
        return;
    KvVec3f target;
    bool rayPlaced = false;
    if (forced && input.spawnPositionGiven)
    {
        kvOut.WriteStr("Vehicle spawning position enforced.\n");
        target = {input.position[0], input.position[1], input.position[2]};
        rayPlaced = true;
    }
    else
    {
        if (forced)
        {
            const float* d = input.rayDirection;
            // The test is on the squared length, so a direction shorter than about 0.32 counts as
            // not given: (0.3, 0, 0) yields 0.09 and the camera's ray is tried instead.
            const bool specified = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] > 0.1f;
            kvOut.WriteStr(specified ? "Vehicle position-change ray specified.\n"
                                     : "Vehicle position-change ray is malformed.\n");
            KvVec3f origin{input.position[0], input.position[1], input.position[2]};
            // The ray test takes a unit direction; a user's ray may come
            // unnormalised from its client.
            KvVec3f direction{d[0], d[1], d[2]};
            if (specified)
                direction = direction / std::hypot(d[0], d[1], d[2]);
            float length = input.rayLengthDC;
            bool rayGiven = specified;
            if (!specified && ctrl.cameraRay)
            {
                rayGiven = ctrl.cameraRay(origin, direction);
                // The camera ray replaces origin as well as direction, and its length comes from
                // the metre field, not from rayLengthDC: 200 m become 1638400 units.
                length = input.rayLength * kDcPerMetre;
            }
            KvVec3f hit;
            if (rayGiven && ctrl.sceneRay && ctrl.sceneRay(origin, direction, length, hit))
            {
                kvOut.WriteStr("Found isect with scene to position vehicle.\n");
                target = hit;
                rayPlaced = true;
            }
            else
                kvOut.WriteStr("Failed to find isect with scene to position vehicle.\n");
        }
        // Reached by an unforced fall directly, and by a forced move whose ray was missing or hit
        // nothing.
        if (!rayPlaced)
            target = RandomPlacement(*object);
    }
    kvOut.WriteStr(rayPlaced ? "Vehicle position change done to a ray-specified position.\n"
                             : "Vehicle position change done to a random position.\n");
    const AABB3f box = object->GetABBBOcFromCDVolume(true, true);
    // An empty or unbounded box counts as height 0, which keeps infinities out of the target. A 2
    // m tall vehicle is lifted by 11468 units, about 1.4 m.
    const float height = std::isfinite(box.maxY - box.minY) && box.maxY > box.minY ? box.maxY - box.minY : 0.0f;
    target.y += 0.7f * height;
    const int32_t at[3] = {kvphys::TruncToInt(target.x), kvphys::TruncToInt(target.y), kvphys::TruncToInt(target.z)};
    const TMatrix3<float> identity;
    GameMoveObj(index, at, &identity, false, true);
    // Without this the speed of the fall would carry on from the new place. Only this object's
    // velocities are cleared here, not those of its jointed parts.
    std::fill_n(kinetic->v, 3, 0.0f);
    std::fill_n(kinetic->av, 3, 0.0f);
}

void VehicleControlStep(_DemoVehicleCtrl& ctrl, int32_t index, const _DemoVehicleInput& input)
{
    const _QvObj2_* object = Object(index);
    KvPhysCarProps* car = LegacyPhysics::GetLegacyCarProps(index);
    if (!object || !car)
        return;
    // Without a vehicle manager nothing is selected, so neither the inputs nor a forced move take
    // effect, while the unforced fall check still runs.
    const bool selected = ctrl.vehicles && ctrl.vehicles->GetVehicleObject(ctrl.vehicles->selectedSlot) == index;
    if (selected)
    {
        // Opposite inputs cancel out: accelerating at 1 and braking at 0.25 gives 0.75. A vehicle
        // that is not selected keeps the values last written to its record.
        car->throttle = input.accelerate - input.decelerate;
        car->steering = input.steerRight - input.steerLeft;
    }
    const std::string_view name = object->name.CStr() ? object->name.CStr() : "";
    if (name.find("blockout17_export.max/hull") != std::string_view::npos ||
        name.find("generated_apc") != std::string_view::npos)
        CtrlMMTankProc(index, *car);
    UpdateWheelShapes(ctrl, index, *car, 0);
    if (ctrl.wheelTracks && ctrl.tracks)
        ctrl.tracks->UpdateWheelTracks(ctrl.head, ctrl.frameCounter, index, ctrl.sink, ctrl.trackParams);
    // Comes last, so the aim, wheel shapes and tracks of this step are worked out from the pose
    // before any repositioning.
    FixFreeFall(ctrl, index, selected, input);
}
