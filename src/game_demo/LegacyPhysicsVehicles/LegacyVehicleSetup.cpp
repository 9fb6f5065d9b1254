/*
 * Assembles vehicles from physics objects and finds their pieces again afterwards. An object
 * carries a linked list of tagged properties whose values index world pools of joint groups and
 * car records. A builder makes the hull with its joint group and car record first, then adds
 * wheels as separate objects joined to the hull through that group. A wheel's settings live both
 * in the car record and in its joint, and one ordinal, the joint's place among the vehicle's wheel
 * joints, selects both. Lengths are metres in the record and world units in the joint.
 */
#include "game_demo/LegacyPhysicsVehicles/LegacyVehicleSetup.h"

#include "Core/Math/Matrix.h"
#include "kvPhys/Joint.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysMath.h"
#include "kvPhys/PhysReport.h"
#include "kvPhys/PhysWorld.h"
#include "kvPhys/QvObj2.h"
#include "kvPhys/Transform.h"
#include "kvPhys/VolumeHierarchy.h"
#include "kv_t/EngineLog.h"
#include "kv_t/PrintStream.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace LegacyPhysics
{
namespace
{
using kvphys::kDcPerMetre;
// Below this a domain id means no domain.
constexpr int32_t kNoDomain = -1024;

_QvObj2_* Object(int32_t index)
{
    return QvObjArray::GetValid(QvObjWorld::Get().objects, index);
}

// Takes jointGroupsLock itself, so it must not be called by code that already holds that lock.
_KvPhysJointGroup* Group(int32_t index)
{
    KvPhysWorld& physics = KvPhysWorld::Get();
    std::lock_guard lock(physics.jointGroupsLock);
    return QvObjArray::GetValid(physics.jointGroups, index);
}

// The object's placement: its frame's matrix, identity without a frame.
TMatrix4<float> Placement(const _QvObj2_& object)
{
    return object.frame ? object.frame->matrix : TMatrix4<float>();
}

// The child's placement in the parent's space.
TMatrix4<float> RelativeFrame(const _QvObj2_& parent, const _QvObj2_& child)
{
    TMatrix4<float> inverse;
    KvMat4RigidInverse(Placement(parent), inverse);
    return inverse * Placement(child);
}

// Relies on a default-constructed matrix being the identity and writes only the translation, which
// sits in the fourth row, converted from metres to world units.
TMatrix4<float> Translation(const float metres[3])
{
    TMatrix4<float> m;
    for (int i = 0; i < 3; ++i)
        m(3, i) = metres[i] * kDcPerMetre;
    return m;
}

// Walks the object's joint groups in link order and their joints in list
// order; visit(joint, groupOrdinal, groupIndex) returns true to stop.
template <class Visit>
void WalkJoints(int32_t object, int32_t owner, int32_t first, uint32_t typeMask, Visit visit)
{
    // An owner or first of -1 matches anything. Groups created without an owner also store -1, so
    // this filter cannot pick out just those.
    const _QvObj2_* self = Object(object);
    if (!self)
        return;
    int32_t ordinal = 0;
    for (const auto* link = self->specialProps; link; link = link->next)
    {
        if (uint32_t(link->value.tag) != kQvSpecialJointGroup)
            continue;
        const int32_t groupIndex = link->value.value;
        const _KvPhysJointGroup* group = Group(groupIndex);
        // The ordinal advances before the filters run, so it counts every joint group link of the
        // object, including groups that are skipped for their owner or cannot be found.
        const int32_t groupOrdinal = ordinal++;
        if (!group || (owner != -1 && group->ownerIdx != owner))
            continue;
        for (const auto* j = group->joints; j; j = j->next)
        {
            // Types of 32 and up are rejected before the shift, because shifting a 32-bit mask
            // that far is undefined. A joint of type 3 passes when bit 3 of the mask is set.
            _KvPhysJoint* joint = j->value;
            if (!joint || joint->type >= 32 || !(typeMask >> joint->type & 1u) ||
                (first != -1 && joint->objIdxA != first))
                continue;
            // Returning here leaves both loops, so a visitor that stops sees no joint of a later
            // group.
            if (visit(joint, groupOrdinal, groupIndex))
                return;
        }
    }
}

// Finds the m-th wheel joint in the vehicle's own groups that has the vehicle as its first object.
// This is the numbering FindLegacyJointTo yields with the same filters; null means there is no
// such joint.
_KvPhysJointWheel* WheelData(int32_t vehicle, int32_t m)
{
    const LegacyJointHit hit = GetLegacyJoint(vehicle, m, vehicle, vehicle, kJointMaskWheel);
    return hit.joint ? static_cast<_KvPhysJointWheel*>(hit.joint->data) : nullptr;
}

void SetAxis(_KvPhysJointAxis& axis, float value, int32_t index)
{
    axis.val = value;
    axis.axis = index;
}

// A wheel or part: no volume, no domain, and kinetic properties in the
// lowest domain all the same.
void PrepareJointedObject(LegacyObjectSetup& setup, _QvObj2_& object, bool wheel)
{
    if (wheel)
        setup.ClearLegacyWheelCDVolume(object);
    else
        setup.ClearLegacyPartCDVolume(object);
    // The object itself gets no domain, while the kinetic record made below is given the first
    // one, clamped by the simulation parameters. The two values are set separately on purpose of
    // the check below: an object that already has kinetic properties keeps them unchanged.
    setup.SetLegacyObjectDomain(object.index, kNoDomain);
    kvphys::PrintReport(kvMsgRed,
                        {"Warning: possible problem here - kin in included, but wheel should not enter simulation as "
                         "cldr (see KVPHYS_STATIC_DOMAIN_ID above) - that feels dirty and also it needs to be tested "
                         "against the older legacy vehicles (whether this is the right way actually).\n"});
    if (object.kineticProps)
        return;
    if (KvPhysKineticProps* kinetic = KvPhysKineticProps::Create())
    {
        const _KvPhysSimParams& params = KvPhysWorld::Get().scheduler.params;
        kinetic->dom = params.ClampDomain(params.firstDomain);
        object.kineticProps = kinetic;
    }
}
} // namespace

Capsule<float> ScaleCapsule(const Capsule<float>& capsule, float k)
{
    // Both end points are scaled and the direction and length are derived again from them. With a
    // start at x=2, length 4 along +x and k=0.5, the ends 2 and 6 become 1 and 3, so the length is
    // 2.
    const KvVec3f start = capsule.p0 * k;
    const KvVec3f axis = (capsule.p0 + capsule.dir * capsule.length) * k - start;
    const float length = KvLength(axis);
    // A capsule of zero length keeps its old direction, since dividing by the length would give no
    // valid one.
    return {start, length > 0.0f ? axis / length : capsule.dir, length, capsule.radius * k};
}

KvPhysCarProps* GetLegacyCarProps(int32_t object)
{
    const _QvObj2_* self = Object(object);
    if (!self)
        return nullptr;
    // The first car record link decides: its index is looked up and returned even if the lookup
    // yields null, and later links are not tried.
    for (const auto* link = self->specialProps; link; link = link->next)
    {
        if (uint32_t(link->value.tag) != kQvSpecialCarProps)
            continue;
        KvPhysWorld& physics = KvPhysWorld::Get();
        std::lock_guard lock(physics.carPropsLock);
        return QvObjArray::GetValid(physics.carProps, link->value.value);
    }
    return nullptr;
}

int32_t FindLegacyJointGroup(int32_t object, int32_t owner, bool excludeOwner)
{
    const _QvObj2_* self = Object(object);
    if (!self)
        return -1;
    for (const auto* link = self->specialProps; link; link = link->next)
    {
        if (uint32_t(link->value.tag) != kQvSpecialJointGroup)
            continue;
        const _KvPhysJointGroup* group = Group(link->value.value);
        // A link whose group cannot be found ends the search here, whereas WalkJoints steps over
        // such a link.
        if (!group)
            return -1;
        // The flag inverts the test: false looks for a group owned by that owner, true for the
        // first group that is not.
        if ((group->ownerIdx == owner) != excludeOwner)
            return link->value.value;
    }
    return -1;
}

// Here the hit's value is the joint's second object, so asking for the n-th wheel joint gives the
// wheel's object index. An n that is negative or past the last match returns the default hit.
LegacyJointHit GetLegacyJoint(int32_t object, int32_t n, int32_t owner, int32_t first, uint32_t typeMask)
{
    LegacyJointHit hit;
    int32_t count = 0;
    WalkJoints(object, owner, first, typeMask, [&](_KvPhysJoint* joint, int32_t ordinal, int32_t index) {
        if (count++ != n)
            return false;
        hit = {joint, ordinal, index, joint->objIdxB};
        return true;
    });
    return hit;
}

// Here the hit's value is a count, not an object: the number of matching joints before the one
// found. If the second objects are 11, 12 and 13 in walk order, asking for 13 gives 2, and
// GetLegacyJoint with n=2 and the same filters returns that joint.
LegacyJointHit FindLegacyJointTo(int32_t object, int32_t second, int32_t owner, int32_t first, uint32_t typeMask)
{
    LegacyJointHit hit;
    int32_t before = 0;
    WalkJoints(object, owner, first, typeMask, [&](_KvPhysJoint* joint, int32_t ordinal, int32_t index) {
        if (joint->objIdxB != second)
        {
            ++before;
            return false;
        }
        hit = {joint, ordinal, index, before};
        return true;
    });
    return hit;
}

// A second of -1 counts all joints that pass the filters. The visitor returns false throughout, so
// the walk covers every group.
int32_t CountLegacyJoints(int32_t object, int32_t owner, int32_t first, int32_t second, uint32_t typeMask)
{
    int32_t count = 0;
    WalkJoints(object, owner, first, typeMask, [&](_KvPhysJoint* joint, int32_t, int32_t) {
        count += second == -1 || joint->objIdxB == second ? 1 : 0;
        return false;
    });
    return count;
}

int32_t LegacyVehicleSetup::CreateLegacyJointGroup(int32_t object, bool owned)
{
    _QvObj2_* self = Object(object);
    if (!self)
        return -1;
    // With owned false the search accepts the first group this object does not own. It must run
    // before the lock below is taken, because the search locks the same mutex through Group.
    const int32_t existing = FindLegacyJointGroup(object, object, !owned);
    if (existing >= 0)
        return existing;
    KvPhysWorld& physics = KvPhysWorld::Get();
    std::lock_guard lock(physics.jointGroupsLock);
    const int32_t index = physics.jointGroups.Acquire(true);
    if (index < 0)
        return -1;
    // The group is already taken from the pool, so a failed link has to give it back or the slot
    // would stay occupied with nothing referring to it.
    if (self->AddSpecialProp(kQvSpecialJointGroup, index) != 0)
    {
        physics.jointGroups.Release(index);
        return -1;
    }
    physics.jointGroups.Get(index)->ownerIdx = owned ? object : -1;
    return index;
}

// The range check is against the size of the table, not the number of wheels attached, so an entry
// can be reached before its wheel is counted. The pointer leads into the car record itself.
KvPhysCarProps::Wheel* LegacyVehicleSetup::GetWheelEntry(int32_t vehicle, int32_t m)
{
    KvPhysCarProps* car = GetLegacyCarProps(vehicle);
    return car && m >= 0 && m < KvPhysCarProps::kMaxWheels ? &car->wheels[m] : nullptr;
}

int LegacyVehicleSetup::AddLegacyCarProps(int32_t vehicle, float carScale)
{
    _QvObj2_* self = Object(vehicle);
    // The owned joint group is ensured even when a car record already exists, because attaching a
    // wheel needs both.
    if (!self || CreateLegacyJointGroup(vehicle, true) < 0)
        return -1;
    // A repeated call succeeds without touching the record, so the earlier scaled mass and wheel
    // settings stay and the new scale is ignored.
    if (GetLegacyCarProps(vehicle))
        return 0;
    KvPhysWorld& physics = KvPhysWorld::Get();
    const int32_t index = physics.AcquireCarProps();
    if (index < 0)
        return -1;
    KvPhysCarProps* car = nullptr;
    {
        std::lock_guard lock(physics.carPropsLock);
        car = physics.carProps.Get(index);
    }
    // As with joint groups, a record that cannot be linked to the object goes back to its pool.
    if (self->AddSpecialProp(kQvSpecialCarProps, index) != 0)
    {
        std::lock_guard lock(physics.carPropsLock);
        physics.carProps.Release(index);
        return -1;
    }
    // Each entry of the table gets defaults, attached or not. They agree with each other: travel
    // from -0.5 to 0.5 is a range of 1, whose inverse is 1.
    for (KvPhysCarProps::Wheel& wheel : car->wheels)
    {
        wheel.wheelFactor = 1.0f;
        wheel.word85[0] = 1.0f;
        wheel.travel[0] = -0.5f;
        wheel.travel[2] = 0.5f;
        wheel.invTravelRange = 1.0f;
        wheel.word95[2] = 1.0f;
        wheel.suspension4[0] = 0.1f;
        wheel.suspension4[2] = 1.0f;
        std::fill_n(wheel.suspension3, 3, 1.0f);
    }
    // The mass is read once, at this moment, so the object's dynamic properties have to be in
    // place first; without them the scaled mass is 0.
    const KvPhysDynamicProps* props = GetLegacyDynProps(*self);
    car->scaledMass = carScale * (props ? props->mass : 0.0f);
    car->word1 = 1.0f;
    car->wheelCount = 0;
    car->articulationCount = 0;
    return 0;
}

int LegacyVehicleSetup::AttachLegacyObjectAsWheel(int32_t vehicle, int32_t wheel)
{
    _QvObj2_* hull = Object(vehicle);
    _QvObj2_* tyre = Object(wheel);
    KvPhysCarProps* car = GetLegacyCarProps(vehicle);
    // This is the group the vehicle owns, created along with its car record. Wheels share it
    // instead of getting groups of their own.
    const int32_t own = FindLegacyJointGroup(vehicle, vehicle, false);
    _KvPhysJointGroup* group = Group(own);
    if (!hull || !tyre || !car || !group)
        return -1;
    // A wheel may already carry the vehicle's group, but not another group that the same vehicle
    // owns.
    const int32_t joined = FindLegacyJointGroup(wheel, vehicle, false);
    if (joined >= 0 && joined != own)
    {
        KV_LOG_ERROR("Error: wheel and vehicle joined with two separate joint groups - this may be fine in the future "
                     "(too many joints to use with a single one) but not accepted now!");
        return -1;
    }
    // An existing wheel joint is recognised with the wheel on either side. Attaching the same
    // wheel again then only refreshes its pose and axes, without a second joint or a higher wheel
    // count.
    _KvPhysJoint* joint = nullptr;
    for (const auto* link = group->joints; link && !joint; link = link->next)
        if (link->value && link->value->type == _KvPhysJoint::kWheel &&
            (link->value->objIdxA == wheel || link->value->objIdxB == wheel))
            joint = link->value;
    if (!joint)
    {
        // The record holds 16 wheel entries; a 17th wheel would run past it.
        if (car->wheelCount >= KvPhysCarProps::kMaxWheels)
            return -1;
        // The wheel is linked to the group only if it does not carry it yet, so its property list
        // gains no duplicate.
        if (joined < 0 && tyre->AddSpecialProp(kQvSpecialJointGroup, own) != 0)
            return -1;
        joint = group->AddJoint(_KvPhysJoint::kWheel);
        if (!joint)
            return -1;
        // The vehicle must be the first object and the wheel the second: the lookups filter on the
        // first and report the second.
        joint->SetObjects(vehicle, wheel);
        ++car->wheelCount;
    }
    auto& data = *static_cast<_KvPhysJointWheel*>(joint->data);
    // The pose comes from where both objects stand now, so they must be placed before this call.
    data.pos = RelativeFrame(*hull, *tyre);
    // This resets steering as well: the axis is 1 until SetWheelSteering sets it to -1 for a wheel
    // that does not steer.
    SetAxis(data.damper, 0.0f, 1);
    SetAxis(data.steer, 0.0f, 1);
    SetAxis(data.rot, 0.0f, 2);
    return 0;
}

void LegacyVehicleSetup::SetWheelSuspension(int32_t vehicle, int32_t m, float radius, float scalar,
                                            const float travel[3], const float vector4[4], const float vector3[3])
{
    KvPhysCarProps::Wheel* entry = GetWheelEntry(vehicle, m);
    if (!entry)
        return;
    // Travel is given in wheel radii. A radius of 0.65 with limits -0.1 and 0.63 gives -0.065 and
    // 0.4095 m, a range of 0.4745 and an inverse of about 2.11.
    for (int i = 0; i < 3; ++i)
        entry->travel[i] = radius * travel[i];
    // The floor keeps an empty or reversed range from dividing by zero or going negative; the
    // inverse never exceeds about 1000.
    entry->invTravelRange = 1.0f / std::max(entry->travel[2] - entry->travel[0], 0.001f);
    entry->damperValue = 0.0f;
    std::copy_n(vector4, 4, entry->suspension4);
    std::copy_n(vector3, 3, entry->suspension3);
    entry->suspensionScalar = scalar;
    // The joint gets the same travel in world units. Without a wheel joint at this ordinal only
    // the car record changes.
    if (_KvPhysJointWheel* data = WheelData(vehicle, m))
    {
        for (int i = 0; i < 3; ++i)
            data->damper.limits[i] = entry->travel[i] * kDcPerMetre;
        data->damper.val = entry->damperValue * kDcPerMetre;
    }
}

void LegacyVehicleSetup::SetWheelGeometry(int32_t vehicle, int32_t m, float radius, float thickness, float width,
                                          const float coefficients[3], float wheelFactor, bool marker)
{
    KvPhysCarProps::Wheel* entry = GetWheelEntry(vehicle, m);
    if (!entry)
        return;
    std::copy_n(coefficients, 3, entry->geometryCoefficients);
    entry->width = width;
    // The thickness is the tyre's height above the rim. Diameter 1.3 and rim 0.8 give radius 0.65
    // and thickness 0.25, hence a rim radius of 0.4 and an inverse thickness of 4.
    entry->rimRadius = radius - thickness;
    entry->radius = radius;
    entry->invThickness = 1.0f / std::max(thickness, 0.001f);
    entry->geometryWord46 = 0.0f;
    entry->wheelFactor = wheelFactor;
    // A false marker leaves the stored value as it was; it does not clear it.
    if (marker)
        entry->geometryMarker = -1;
}

void LegacyVehicleSetup::SetWheelSteering(int32_t vehicle, int32_t m, bool steerable, const float limits[2],
                                          float paramA, float paramB, float value)
{
    KvPhysCarProps::Wheel* entry = GetWheelEntry(vehicle, m);
    if (!entry)
        return;
    // Both low bits are cleared before bit 0 is set, and the higher flags survive: 7 becomes 4 for
    // a wheel that does not steer and 5 for one that does.
    entry->steerFlags = (entry->steerFlags & ~3u) | (steerable ? 1u : 0u);
    std::copy_n(limits, 2, entry->steerLimits);
    entry->steerParams[0] = paramA;
    entry->steerParams[1] = paramB;
    entry->steerValue = value;
    if (_KvPhysJointWheel* data = WheelData(vehicle, m))
    {
        data->steer.axis = entry->steerFlags & 1u ? 1 : -1;
        data->steer.val = entry->steerValue;
    }
}
} // namespace LegacyPhysics

namespace LegacyPhysics
{
namespace
{
// The builders' wheel constants; mass and suspension differ by builder.
struct WheelConstants
{
    float mass;
    float wheelFactor;
    float suspensionScalar;
    // In wheel radii, lower limit first and upper limit last; SetWheelSuspension turns it into
    // metres.
    float travel[3];
    float vector4[4];
};

// Radians, a fifth of pi or 36 degrees to either side. Wheels that do not steer get the same
// limits but no steering axis.
constexpr float kSteerLimits[2] = {-0.62831855f, 0.62831855f};
constexpr float kGeometryCoefficients[3] = {0.03f, 3.0f, 7.0f};
constexpr float kSuspension3[3] = {3.0f, 3.0f, 0.0f};

int32_t AddWheel(LegacyVehicleSetup& setup, int32_t vehicle, const std::string& name, const float position[3],
                 bool steerable, float diameter, float rimDiameter, float width, const WheelConstants& constants)
{
    // Checked before anything is created, so a vehicle without a car record does not leave a stray
    // wheel object behind.
    if (!GetLegacyCarProps(vehicle))
        return -1;
    // The wheel's placement is built in the same way as the hull's, in one common space; the pose
    // relative to the hull is worked out later, when the wheel is attached.
    const TMatrix4<float> placement = Translation(position);
    const int32_t w = setup.CreateLegacyObject(name.c_str(), &placement, float(int32_t(diameter * 0.6f * kDcPerMetre)));
    _QvObj2_* wheel = Object(w);
    if (!wheel)
        return -1;
    PrepareJointedObject(setup, *wheel, true);
    setup.SetLegacyTireMaterial(*wheel, diameter, constants.mass);
    if (setup.AttachLegacyObjectAsWheel(vehicle, w) != 0)
        return -1;
    // The ordinal is looked up from the joint list and not taken from the wheel count, because the
    // setters use it both as the index into the car record and to find the joint.
    const int32_t m = FindLegacyJointTo(vehicle, w, vehicle, vehicle, kJointMaskWheel).value;
    KvPhysCarProps::Wheel* entry = LegacyVehicleSetup::GetWheelEntry(vehicle, m);
    if (!entry)
        return -1;
    entry->ordinal = m;
    const float radius = diameter / 2.0f;
    setup.SetWheelGeometry(vehicle, m, radius, (diameter - rimDiameter) / 2.0f, width, kGeometryCoefficients,
                           constants.wheelFactor, true);
    // Copied after the tyre material has been set on the object, so the record holds the index the
    // wheel ends up with.
    entry->materialIndex = wheel->materialIndex;
    setup.SetWheelSuspension(vehicle, m, radius, constants.suspensionScalar, constants.travel, constants.vector4,
                             kSuspension3);
    setup.SetWheelSteering(vehicle, m, steerable, kSteerLimits, 0.9424779f, 1.5707964f, 0.0f);
    return w;
}

// One hull: its capsules (world units, before the scale k; 0 for none),
// its height y0 (m), the inertia factor and the car scale.
struct HullConstants
{
    std::vector<Capsule<float>> capsules;
    float k;
    // Not multiplied by k. The medium vehicle therefore passes 0.32, the small one's 0.4 already
    // scaled by 0.8.
    float y0;
    float inertiaFactor;
    float carScale;
};

// A capsule along +x from a start point in metres.
Capsule<float> AlongX(float x, float y, float z, float length, float radius)
{
    // The start and length describe the axis, and the rounded ends reach one radius further. From
    // -2.5 with length 5 and radius 0.6, the axis ends at 2.5 and the capsule at 3.1.
    return {{x * kDcPerMetre, y * kDcPerMetre, z * kDcPerMetre}, {1.0f, 0.0f, 0.0f}, length * kDcPerMetre,
            radius * kDcPerMetre};
}

int32_t BuildHull(LegacyVehicleSetup& setup, const std::string& name, const HullConstants& constants)
{
    QvvHierarchyElm* hierarchy = nullptr;
    // Each new element becomes the head in front of those made before, so going backwards leaves
    // the list in the order of the constants.
    for (auto c = constants.capsules.rbegin(); c != constants.capsules.rend(); ++c)
    {
        const Capsule<float> capsule = constants.k == 0.0f ? *c : ScaleCapsule(*c, constants.k);
        QvvHierarchyElm* head = QvvHierarchyElm::Create(HELM_CAPSF32, hierarchy, nullptr, &capsule);
        if (!head)
        {
            // The tree belongs to this function until the end, so each early return after elements
            // exist has to free it.
            QvvHierarchyElm::FreeTree(hierarchy);
            return -1;
        }
        hierarchy = head;
    }
    const Sphere<float> bound = setup.ComputeBoundingSphere(hierarchy);
    const float origin[3] = {0.0f, constants.y0, 0.0f};
    const TMatrix4<float> placement = Translation(origin);
    const int32_t index =
        setup.CreateLegacyObject(name.c_str(), &placement,
                                 float(kvphys::TruncToInt(bound.r * 1.6f * 0.6f * kDcPerMetre)));
    _QvObj2_* hull = Object(index);
    if (!hull)
    {
        QvvHierarchyElm::FreeTree(hierarchy);
        return -1;
    }
    // For other simple types the bounding sphere is written by hand. Its centre is relative to the
    // hull, so the placement's translation is added; the placement has no rotation to apply.
    if (hull->SimpleType() != V_BSPHERE_COMBI)
    {
        const float centre[3] = {bound.x, bound.y, bound.z};
        for (int i = 0; i < 3; ++i)
            hull->position[i] = kvphys::TruncToInt(centre[i] + placement(3, i));
        hull->radius = kvphys::TruncToInt(bound.r);
    }
    // The volume is handed over before the tree is freed on the next line; swapping the two would
    // pass freed elements.
    setup.SetLegacyObjectCDVolume(*hull, hierarchy);
    QvvHierarchyElm::FreeTree(hierarchy);
    const _KvPhysSimParams& params = KvPhysWorld::Get().scheduler.params;
    // The hull enters the first domain, unlike wheels and parts, which are set to none.
    setup.SetLegacyObjectDomain(index, params.firstDomain);
    // The material comes before the car record, which reads the object's mass as it is created.
    setup.SetLegacyHullMaterial(*hull, 10000, 1.0f, constants.inertiaFactor);
    setup.AddLegacyCarProps(index, constants.carScale);
    return index;
}

// Wheel i of a builder: "/wheel" i, the front pair steering.
std::string WheelName(const std::string& vehicle, int i)
{
    return vehicle + "/wheel" + std::to_string(i);
}

// Pairs of positions (x, y, |z|) in wheel order: -z, then +z.
template <size_t N>
void ForEachWheel(const float (&pairs)[N][3], auto add)
{
    // The counter runs across pairs: the first pair gives wheels 0 at -z and 1 at +z, the second 2
    // and 3. The builders' test i <= 1 therefore picks the first pair listed, which must be the
    // steering one.
    int i = 0;
    for (const auto& p : pairs)
        for (float side : {-1.0f, 1.0f})
        {
            const float position[3] = {p[0], p[1], p[2] * side};
            add(i, position);
            ++i;
        }
}

// A third of pi and twice that, 60 and 120 degrees in radians.
constexpr float kHalfPi3 = 1.0471976f;
constexpr float kTwoPi3 = 2.0943952f;
} // namespace

int32_t LegacyVehicleFactory::AddHeavyWheel(int32_t vehicle, const std::string& name, const float position[3],
                                            bool steerable, float diameter, float rimDiameter, float width,
                                            int32_t wheelCount)
{
    // The third vector component is shared out over the wheels: 4 wheels give 1 and 6 give about
    // 0.667. A count below 1 is taken as 1 to avoid dividing by zero.
    const WheelConstants constants{
        70.0f, 1.0f, 0.225f, {-0.1f, 0.0f, 0.63f}, {0.0f, 0.0f, 4.0f / float(std::max(wheelCount, 1)), 0.0f}};
    return AddWheel(*this, vehicle, name, position, steerable, diameter, rimDiameter, width, constants);
}

int32_t LegacyVehicleFactory::AddLightWheel(int32_t vehicle, const std::string& name, const float position[3],
                                            bool steerable, float diameter, float rimDiameter, float width,
                                            float suspensionScalar, float wheelFactor)
{
    // The travel limits span exactly one radius, so the inverse range is one over the radius: a
    // 0.7 m wheel gets about 2.86.
    const WheelConstants constants{
        20.0f, wheelFactor, suspensionScalar, {-0.17f, 0.0f, 0.83f}, {0.0f, 0.0f, 0.75f, 0.0f}};
    return AddWheel(*this, vehicle, name, position, steerable, diameter, rimDiameter, width, constants);
}

void LegacyVehicleFactory::AttachArticulatedPart(int32_t parent, const std::string& name, const float position[3])
{
    KvPhysCarProps* car = GetLegacyCarProps(parent);
    const _QvObj2_* self = Object(parent);
    if (!car || !self)
        return;
    // Takes the parent's first joint group whoever owns it, and -1 if it has none, in which case
    // the lookup below finds no group.
    int32_t groupIndex = -1;
    for (const auto* link = self->specialProps; link && groupIndex < 0; link = link->next)
        if (uint32_t(link->value.tag) == kQvSpecialJointGroup)
            groupIndex = link->value.value;
    _KvPhysJointGroup* group = Group(groupIndex);
    if (!group)
        return;
    const TMatrix4<float> placement = Translation(position);
    const int32_t p = CreateLegacyObject(name.c_str(), &placement, 19660.0f);
    _QvObj2_* part = Object(p);
    if (!part)
        return;
    // Parts go through the same preparation as wheels: no volume of their own and no domain.
    PrepareJointedObject(*this, *part, false);
    SetLegacyPartMaterial(*part, 10000, 1.0f, 1.0f);
    _KvPhysJoint* joint = group->AddJoint(_KvPhysJoint::kPivoted);
    if (!joint)
        return;
    joint->SetObjects(parent, p);
    // The part links to the parent's group, so joint lookups that start from the part reach this
    // joint too.
    part->AddSpecialProp(kQvSpecialJointGroup, groupIndex);
    auto& data = *static_cast<_KvPhysJointPivoted*>(joint->data);
    data.pos = RelativeFrame(*self, *part);
    SetAxis(data.rot, 0.0f, 1);
    // With the table full, the part and its joint stay attached and just the entry with limits and
    // rates is left out.
    if (car->articulationCount < 0 || car->articulationCount >= KvPhysCarProps::kMaxArticulations)
        return;
    // Entries follow the order of attachment, so in the turret vehicle the turret takes entry 0
    // and the cannon entry 1.
    KvPhysCarProps::Articulation& entry = car->articulations[car->articulationCount++];
    entry = {};
    entry.flags = 1;
    entry.angleLimits[0] = -kHalfPi3;
    entry.angleLimits[1] = kHalfPi3;
    entry.rates[0] = entry.rates[1] = kTwoPi3;
}

int32_t LegacyVehicleFactory::BuildTurretVehicle(const std::string& name)
{
    HullConstants constants{{}, 0.0f, 0.0f, 1.1f, 70.0f};
    // Three parallel capsules stand in for a box. Their axes are 0.66 apart with radius 0.6, so
    // they overlap and together span 2 * (0.66 + 0.6) = 2.52 m in z.
    for (float z : {-0.66f, 0.0f, 0.66f})
        constants.capsules.push_back(AlongX(-2.5f, 1.3f, z, 5.0f, 0.6f));
    const int32_t hull = BuildHull(*this, name, constants);
    if (hull < 0)
        return -1;
    const float wheels[][3] = {{1.29011f, 0.534431f, 0.75226f}, {-1.29011f, 0.534431f, 0.75226f}};
    ForEachWheel(wheels, [&](int i, const float* position) {
        AddHeavyWheel(hull, WheelName(name, i), position, i <= 1, 1.3f, 0.8f, 0.4f, 4);
    });
    const float centre[3] = {0.0f, -0.0f, 0.0f};
    AttachArticulatedPart(hull, name + "/turret", centre);
    AttachArticulatedPart(hull, name + "/cannon", centre);
    // The result speaks for the hull only; whether each wheel and part could be added is not
    // reported.
    return hull;
}

int32_t LegacyVehicleFactory::BuildCompactVehicle(const std::string& name)
{
    HullConstants constants{{}, 0.0f, 0.5f, 1.1f, 40.0f};
    // The spacing of 0.66 is twice the radius of 0.33, so neighbouring capsules just touch.
    for (float z : {-0.66f, 0.0f, 0.66f})
        constants.capsules.push_back(AlongX(-1.5f, -0.1f, z, 3.0f, 0.33f));
    const int32_t hull = BuildHull(*this, name, constants);
    if (hull < 0)
        return -1;
    const float wheels[][3] = {{1.2f, -0.2f, 0.7f}, {-1.0f, -0.2f, 0.7f}};
    ForEachWheel(wheels, [&](int i, const float* position) {
        AddLightWheel(hull, WheelName(name, i), position, i <= 1, 0.7f, 0.3f, 0.2f, 0.125f, 1.0f);
    });
    return hull;
}

int32_t LegacyVehicleFactory::BuildSmallVehicle(const std::string& name)
{
    HullConstants constants{{}, 1.0f, 0.4f, 1.1f, 40.0f};
    for (float z : {-0.9f, 0.0f, 0.9f})
        constants.capsules.push_back(AlongX(-2.5f, 0.25f, z, 4.6f, 0.45f));
    const int32_t hull = BuildHull(*this, name, constants);
    if (hull < 0)
        return -1;
    const float wheels[][3] = {{1.65f, -0.1f, 0.9f}, {-1.15f, -0.1f, 0.9f}};
    ForEachWheel(wheels, [&](int i, const float* position) {
        // The first pair gets the full wheel factor and the second pair half of it.
        AddLightWheel(hull, WheelName(name, i), position, i <= 1, 0.6f, 0.35f, 0.45f, 0.25f, i <= 1 ? 1.0f : 0.5f);
    });
    return hull;
}

int32_t LegacyVehicleFactory::BuildMediumVehicle(const std::string& name)
{
    // The small vehicle's hull at 0.8.
    HullConstants constants{{}, 0.8f, 0.32f, 1.1f, 100.0f};
    // Given at full size and scaled in BuildHull: the length of 4.6 becomes 3.68 and the radius of
    // 0.45 becomes 0.36.
    for (float z : {-0.9f, 0.0f, 0.9f})
        constants.capsules.push_back(AlongX(-2.5f, 0.25f, z, 4.6f, 0.45f));
    const int32_t hull = BuildHull(*this, name, constants);
    if (hull < 0)
        return -1;
    // Wheel positions and sizes are final metres. The hull's scale does not reach them, so
    // changing it means adjusting these by hand.
    const float wheels[][3] = {{1.084f, 0.0f, 0.9328f}, {-1.8304f, 0.08f, 0.96f}};
    ForEachWheel(wheels, [&](int i, const float* position) {
        AddLightWheel(hull, WheelName(name, i), position, i <= 1, 1.04f, 0.48f, 0.432f, 0.125f, 1.0f);
    });
    return hull;
}

int32_t LegacyVehicleFactory::BuildLargeVehicle(const std::string& name)
{
    // The scale of 0.7 applies to all six capsules below, so the radius of 1.2 becomes 0.84, while
    // the height of -0.42 is used as it stands.
    HullConstants constants{{}, 0.7f, -0.42f, 1.5f, 140.0f};
    constants.capsules.push_back(AlongX(-0.7f, 2.075f, 0.0f, 1.4f, 1.2f));
    for (float z : {-1.06f, 1.06f})
        constants.capsules.push_back(AlongX(-3.3f, 3.1f, z, 5.8f, 1.0f));
    for (float z : {-1.06f, 0.0f, 1.06f})
        constants.capsules.push_back(AlongX(2.5f, 3.0f, z, 1.2f, 0.5f));
    const int32_t hull = BuildHull(*this, name, constants);
    if (hull < 0)
        return -1;
    const float wheels[][3] = {{2.345f, 0.21f, 1.47f}, {-2.065f, 0.21f, 1.75f}};
    ForEachWheel(wheels, [&](int i, const float* position) {
        AddHeavyWheel(hull, WheelName(name, i), position, i <= 1, 1.47f, 1.26f, 0.7f, 4);
    });
    return hull;
}

int32_t LegacyVehicleFactory::BuildSixWheelVehicle(const std::string& name)
{
    // One capsule forms the whole hull, and k = 0 leaves it unscaled: its axis runs from x = -3 to
    // 3 m.
    HullConstants constants{{AlongX(-3.0f, 2.075f, 0.0f, 6.0f, 1.2f)}, 0.0f, -0.2f, 1.1f, 100.0f};
    const int32_t hull = BuildHull(*this, name, constants);
    if (hull < 0)
        return -1;
    const float wheels[][3] = {{2.7f, 0.5f, 1.4f}, {-1.3f, 0.5f, 1.4f}, {-3.2f, 0.5f, 1.4f}};
    ForEachWheel(wheels, [&](int i, const float* position) {
        // Passing 6 as the wheel count gives each wheel a share of 4/6. Only the first of the
        // three pairs steers.
        AddHeavyWheel(hull, WheelName(name, i), position, i <= 1, 1.55f, 1.0f, 0.67f, 6);
    });
    return hull;
}
} // namespace LegacyPhysics
