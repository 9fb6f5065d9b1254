#pragma once

// The vehicle-level half of the legacy physics set-up: a vehicle is a hull
// object that owns a joint group and a car-properties record, wheels joined
// to it by WHEEL joints and articulated parts (turret, cannon) by PIVOTED
// joints. LegacyVehicleSetup creates and fills the group and the record,
// attaches wheels and finds a vehicle's joints; LegacyVehicleFactory adds
// the wheel and part builders and the six demo vehicles. Builder constants
// are metres and become world units (8192 per metre) as positions, radii
// and limits; masses kg.
//
// Stateless: construct one on the stack. Every object, group, joint and
// record it makes lives in the physics and object worlds. Object indices
// passed in must name live objects. Physics thread only; nothing here is
// safe against a step running at the same time.

#include "kvPhys/CarProps.h"
#include "kvPhys/LegacyObjectSetup.h"

#include <cstdint>
#include <string>

struct _KvPhysJoint;

namespace LegacyPhysics
{
// Bit k selects joint kind k.
enum : uint32_t
{
    kJointMaskWheel = 1u << 4,
    kJointMaskAll = 0xFFFFFFFFu,
};

// Where a joint was found: the group's place among the object's joint-group
// links, the group's index and the joint's second object or its place among
// the matches before it.
struct LegacyJointHit
{
    _KvPhysJoint* joint = nullptr;
    int32_t groupOrdinal = -1;
    int32_t groupIndex = -1;
    int32_t value = -1;
};

// Scales a capsule about the origin: both end points and the radius by k,
// the direction and length taken again from the scaled end points.
Capsule<float> ScaleCapsule(const Capsule<float>& capsule, float k);

class LegacyVehicleSetup : public LegacyObjectSetup
{
public:
    // A group owned by the vehicle (owned) or by nobody, unless the vehicle
    // already has one of that kind; then the car-properties record with its
    // defaults, 0 wheels and 0 articulations and the scaled mass carScale x
    // the hull's mass (0 without dynamic properties). 0, or -1 when no
    // group or record can be had.
    virtual int AddLegacyCarProps(int32_t vehicle, float carScale);
    // Joins the wheel to the vehicle's own group by a WHEEL joint (once: a
    // second call rewrites the frame and axes) whose frame places the wheel
    // in the vehicle's space. -1 when the vehicle has no group or record,
    // the wheel hangs in another group of the vehicle (logged), it would be
    // the 17th wheel or a pool is dry; the record is then left as it was.
    virtual int AttachLegacyObjectAsWheel(int32_t vehicle, int32_t wheel);
    // Wheel entry m: travel = radius x travel, its inverse range, the
    // vectors and the scalar; the joint's damper limits follow (DC).
    virtual void SetWheelSuspension(int32_t vehicle, int32_t m, float radius, float scalar, const float travel[3],
                                    const float vector4[4], const float vector3[3]);
    virtual void SetWheelGeometry(int32_t vehicle, int32_t m, float radius, float thickness, float width,
                                  const float coefficients[3], float wheelFactor, bool marker);
    // The joint steers about y when steerable, else about none.
    virtual void SetWheelSteering(int32_t vehicle, int32_t m, bool steerable, const float limits[2], float paramA,
                                  float paramB, float value);

    // The group index, or -1 when none is linked.
    int32_t CreateLegacyJointGroup(int32_t object, bool owned);
    // Nothing for an m outside the record's 16 entries.
    static KvPhysCarProps::Wheel* GetWheelEntry(int32_t vehicle, int32_t m);
};

class LegacyVehicleFactory : public LegacyVehicleSetup
{
public:
    // Wheels at position (m, vehicle space), 20 kg light or 70 kg heavy, in
    // no domain and without volumes; entry m filled. The wheel's index, or
    // -1 when the vehicle has no record, the object cannot be made or the
    // wheel cannot be attached (no entry written).
    virtual int32_t AddLightWheel(int32_t vehicle, const std::string& name, const float position[3],
                                  bool steerable, float diameter, float rimDiameter, float width,
                                  float suspensionScalar, float wheelFactor);
    virtual int32_t BuildCompactVehicle(const std::string& name);
    virtual int32_t BuildMediumVehicle(const std::string& name);
    virtual int32_t BuildLargeVehicle(const std::string& name);
    virtual int32_t BuildSixWheelVehicle(const std::string& name);
    virtual int32_t BuildSmallVehicle(const std::string& name);
    virtual int32_t AddHeavyWheel(int32_t vehicle, const std::string& name, const float position[3],
                                  bool steerable, float diameter, float rimDiameter, float width,
                                  int32_t wheelCount);
    // A part on a PIVOTED joint in the parent's first group, with an
    // articulation entry while the record holds fewer than four; nothing
    // without a record or group.
    virtual void AttachArticulatedPart(int32_t parent, const std::string& name, const float position[3]);
    // Each vehicle builder gives the hull's index, or -1 when the hull
    // cannot be made; wheels that cannot be made are left out.
    virtual int32_t BuildTurretVehicle(const std::string& name);
};

// The record of the object's first car link, or null.
KvPhysCarProps* GetLegacyCarProps(int32_t object);
// The first of the object's joint groups, in link order, whose owner is
// owner (or, with excludeOwner, is not); -1 for none or a link to nothing.
int32_t FindLegacyJointGroup(int32_t object, int32_t owner, bool excludeOwner);
// The n-th joint (from 0, across the object's groups in link order; groups
// of another owner skipped unless owner is -1) of a kind in the mask whose
// first object is first (-1 any); value is its second object.
LegacyJointHit GetLegacyJoint(int32_t object, int32_t n, int32_t owner, int32_t first, uint32_t typeMask);
// The first such joint whose second object is second; value counts the
// matches before it (a wheel's entry for the WHEEL mask).
LegacyJointHit FindLegacyJointTo(int32_t object, int32_t second, int32_t owner, int32_t first, uint32_t typeMask);
int32_t CountLegacyJoints(int32_t object, int32_t owner, int32_t first, int32_t second, uint32_t typeMask);
} // namespace LegacyPhysics
