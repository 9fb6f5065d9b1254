/*
 * Builds vehicles through one factory, then reads them back from the object and physics worlds:
 * the hull object, its car record, and the joint groups that tie wheels and parts to it. A hull
 * needs its car record before wheels or parts can be attached; each successful attachment adds a
 * joint and, while the record has room, an entry in it. The tests check that joints and entries
 * agree, and that refused or repeated calls leave the record as it was. Both worlds are
 * process-wide, so the fixture empties them after each test.
 */
#include "game_demo/LegacyPhysicsVehicles/LegacyVehicleSetup.h"

#include "../../kv_t/OutputCapture.h"
#include "kvPhys/Joint.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysWorld.h"
#include "kvPhys/QvObj2.h"
#include "kvPhys/VolumeHierarchy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
using namespace LegacyPhysics;

class LegacyVehicleSetupTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // The objects go first because this call still works on the object world, which is torn
        // down last. Exact counts in the tests, such as one used car record, hold only if nothing
        // is left over from an earlier test.
        _QvObj2_::DestroyAllObjects(QvObjWorld::Get(), true);
        KvPhysWorld::TearDown();
        QvObjWorld::TearDown();
    }

    // A hull with a record, as the builders leave it before their wheels.
    int32_t Hull(const char* name = "hull")
    {
        // The order matters to the numbers: the material's 500 and the 2.0 given to the car record
        // make the scaled mass of 1000 that a test below expects. No wheel or part is attached
        // yet, so the wheel count starts at 0.
        const int32_t hull = factory.CreateLegacyObject(name, nullptr, 8192.0f);
        EXPECT_EQ(factory.SetLegacyTireMaterial(*Object(hull), 1.0f, 500.0f), 0);
        EXPECT_EQ(factory.AddLegacyCarProps(hull, 2.0f), 0);
        return hull;
    }
    static _QvObj2_* Object(int32_t index) { return QvObjArray::GetValid(QvObjWorld::Get().objects, index); }
    // Dereferences the lookup without a check, so the index must be that of a live object.
    static std::string Name(int32_t index) { return Object(index)->name.CStr(); }
    static const _KvPhysJointWheel& WheelJoint(int32_t vehicle, int32_t m)
    {
        // gtest's ASSERT macros need a function that returns void, so a missing joint is only
        // reported here. The next line dereferences it, so callers must ask for a wheel ordinal
        // that exists.
        const LegacyJointHit hit = GetLegacyJoint(vehicle, m, vehicle, vehicle, kJointMaskWheel);
        EXPECT_NE(hit.joint, nullptr);
        return *static_cast<const _KvPhysJointWheel*>(hit.joint->data);
    }

    LegacyVehicleFactory factory;
    kvtest::KvOutCapture capture;
};

TEST(ScaleCapsuleTest, ScalesBothEndsAndTheRadius)
{
    const Capsule<float> c{{1.0f, 2.0f, 0.0f}, {0.6f, 0.8f, 0.0f}, 10.0f, 3.0f};
    // Position, length and radius scale, but the direction is a unit vector and stays: p0 (1, 2,
    // 0) becomes (0.5, 1, 0), length 10 becomes 5, radius 3 becomes 1.5, and (0.6, 0.8, 0) is
    // unchanged.
    const Capsule<float> s = ScaleCapsule(c, 0.5f);
    EXPECT_FLOAT_EQ(s.p0.x, 0.5f);
    EXPECT_FLOAT_EQ(s.p0.y, 1.0f);
    EXPECT_FLOAT_EQ(s.length, 5.0f);
    EXPECT_FLOAT_EQ(s.dir.x, 0.6f);
    EXPECT_FLOAT_EQ(s.dir.y, 0.8f);
    EXPECT_FLOAT_EQ(s.radius, 1.5f);
}

TEST_F(LegacyVehicleSetupTest, TurretVehicleHasItsWheelsPartsAndEntries)
{
    const int32_t hull = factory.BuildTurretVehicle("v");
    ASSERT_GE(hull, 0);
    EXPECT_EQ(Name(hull), "v");
    const KvPhysCarProps* car = GetLegacyCarProps(hull);
    ASSERT_NE(car, nullptr);
    EXPECT_EQ(car->wheelCount, 4);
    EXPECT_EQ(car->articulationCount, 2);
    EXPECT_EQ(car->word1, 1.0f);
    // The factor 70 applies to the hull's own mass, so the expected value is read from the object
    // and not written as a constant.
    EXPECT_FLOAT_EQ(car->scaledMass, 70.0f * LegacyPhysics::GetLegacyDynProps(*Object(hull))->mass);

    // The hull: three capsules with the bound around the origin, 1.1 x
    // the inertia.
    const _KvCDVolumeStruc* volume = QvObjWorld::Get().cdVolumes.Get(Object(hull)->volumeIndex);
    const Sphere<float> bound = factory.ComputeBoundingSphere(static_cast<const QvvHierarchyElm*>(volume->complex));
    EXPECT_NEAR(bound.r, 28623.36f, 0.01f);
    // The object keeps its radius as a whole number of units, so the fraction of 28623.36 is lost.
    EXPECT_EQ(Object(hull)->radius, 28623);

    const std::vector<std::string> wheels = {"v/wheel0", "v/wheel1", "v/wheel2", "v/wheel3"};
    // In metres, one row per wheel ordinal: wheels 0 and 1 sit at positive x, 2 and 3 at negative
    // x. The joint stores them times 8192, so 1.29011 becomes about 10568.6.
    const float positions[4][3] = {{1.29011f, 0.534431f, -0.75226f},
                                   {1.29011f, 0.534431f, 0.75226f},
                                   {-1.29011f, 0.534431f, -0.75226f},
                                   {-1.29011f, 0.534431f, 0.75226f}};
    for (int32_t m = 0; m < 4; ++m)
    {
        const LegacyJointHit hit = GetLegacyJoint(hull, m, hull, hull, kJointMaskWheel);
        ASSERT_NE(hit.joint, nullptr) << m;
        EXPECT_EQ(Name(hit.value), wheels[size_t(m)]);
        // The reverse lookup: from the wheel object back to its ordinal. Record entries and wheel
        // joints share this numbering, so a mismatch would pair a wheel with another wheel's
        // settings.
        EXPECT_EQ(FindLegacyJointTo(hull, hit.value, hull, hull, kJointMaskWheel).value, m);
        const _KvPhysJointWheel& joint = WheelJoint(hull, m);
        // Only the first two wheels steer; an axis of -1 means there is none. The steerFlags of
        // the record entries below must tell the same story.
        EXPECT_EQ(joint.steer.axis, m <= 1 ? 1 : -1) << m;
        EXPECT_EQ(joint.damper.axis, 1);
        EXPECT_EQ(joint.rot.axis, 2);
        // Travel is given as a multiple of the wheel radius and stored in world units: -0.1 x 0.65
        // x 8192 = -532.48 and 0.63 x 0.65 x 8192 = 3354.624, with the rest position 0 between
        // them.
        EXPECT_NEAR(joint.damper.limits[0], -532.48f, 1e-3f);
        EXPECT_EQ(joint.damper.limits[1], 0.0f);
        EXPECT_NEAR(joint.damper.limits[2], 3354.624f, 1e-3f);
        // The wheel's place in the hull's space (the hull stands at y = 0).
        for (int i = 0; i < 3; ++i)
            EXPECT_FLOAT_EQ(joint.pos(3, i), positions[m][i] * 8192.0f) << m;

        const KvPhysCarProps::Wheel& entry = car->wheels[m];
        EXPECT_EQ(entry.ordinal, m);
        EXPECT_EQ(entry.materialIndex, -1);
        EXPECT_FLOAT_EQ(entry.radius, 0.65f);
        EXPECT_FLOAT_EQ(entry.rimRadius, 0.4f);
        // The inverse of the tyre's thickness, radius less rim radius: 1 / (0.65 - 0.4) = 4.
        EXPECT_FLOAT_EQ(entry.invThickness, 4.0f);
        EXPECT_FLOAT_EQ(entry.width, 0.4f);
        EXPECT_EQ(entry.geometryMarker, -1);
        EXPECT_EQ(entry.steerFlags, m <= 1 ? 1u : 0u);
        EXPECT_FLOAT_EQ(entry.steerLimits[1], 0.62831855f);
        EXPECT_FLOAT_EQ(entry.steerParams[0], 0.9424779f);
        // The whole travel runs from -0.1 to 0.63 radii, which is 0.73 x 0.65 = 0.4745 m, and the
        // entry keeps its inverse, about 2.107.
        EXPECT_FLOAT_EQ(entry.invTravelRange, 1.0f / (0.65f * 0.73f));
        EXPECT_FLOAT_EQ(entry.suspensionScalar, 0.225f);
        EXPECT_FLOAT_EQ(entry.suspension4[2], 1.0f);
        EXPECT_FLOAT_EQ(entry.suspension3[0], 3.0f);
        EXPECT_EQ(entry.suspension3[2], 0.0f);
        const _QvObj2_& wheel = *Object(hit.value);
        // Empty volumes, no domain's bucket, but kinetic properties.
        EXPECT_EQ(QvObjWorld::Get().cdVolumes.Get(wheel.worldVolumeIndex)->complex, nullptr);
        ASSERT_NE(wheel.kineticProps, nullptr);
        EXPECT_FLOAT_EQ(LegacyPhysics::GetLegacyDynProps(wheel)->mass, 70.0f);
    }
    // Untouched entries keep the defaults.
    EXPECT_EQ(car->wheels[4].wheelFactor, 1.0f);
    EXPECT_EQ(car->wheels[4].travel[0], -0.5f);
    EXPECT_EQ(car->wheels[4].suspension4[0], 0.1f);

    const std::vector<std::string> parts = {"v/turret", "v/cannon"};
    for (int32_t k = 0; k < 2; ++k)
    {
        // Ordinals count within the joints the mask lets through, so the turret is 0 here although
        // the hull also has wheel joints.
        const LegacyJointHit hit = GetLegacyJoint(hull, k, hull, hull, 1u << _KvPhysJoint::kPivoted);
        ASSERT_NE(hit.joint, nullptr);
        EXPECT_EQ(Name(hit.value), parts[size_t(k)]);
        EXPECT_EQ(static_cast<const _KvPhysJointPivoted*>(hit.joint->data)->rot.axis, 1);
        const KvPhysCarProps::Articulation& entry = car->articulations[k];
        EXPECT_EQ(entry.flags, 1u);
        EXPECT_FLOAT_EQ(entry.angleLimits[0], -1.0471976f);
        EXPECT_FLOAT_EQ(entry.angleLimits[1], 1.0471976f);
        // Twice the angle limit of 1.0471976, which is the full span between the two limits.
        EXPECT_FLOAT_EQ(entry.rates[1], 2.0943952f);
    }
    // Four wheels and two pivoted parts make six. An argument of -1 accepts any value, so the next
    // line still finds the four wheels with all three left open, while an index that matches
    // nothing gives 0.
    EXPECT_EQ(CountLegacyJoints(hull, hull, hull, -1, kJointMaskAll), 6);
    EXPECT_EQ(CountLegacyJoints(hull, -1, -1, -1, kJointMaskWheel), 4);
    EXPECT_EQ(CountLegacyJoints(hull, hull + 1000, -1, -1, kJointMaskAll), 0);
}

TEST_F(LegacyVehicleSetupTest, EachBuilderGivesItsWheelsAndSuspension)
{
    const struct
    {
        // A pointer to member function, so that one loop can run all the builders on the same
        // factory.
        int32_t (LegacyVehicleFactory::*build)(const std::string&);
        int32_t wheels;
        float radius;    // of the wheels, m
        float travel[2]; // min and max, x radius
        float vector;    // the suspension vector's third value
        int32_t articulations;
    } cases[] = {
        {&LegacyVehicleFactory::BuildTurretVehicle, 4, 0.65f, {-0.1f, 0.63f}, 1.0f, 2},
        {&LegacyVehicleFactory::BuildCompactVehicle, 4, 0.35f, {-0.17f, 0.83f}, 0.75f, 0},
        {&LegacyVehicleFactory::BuildMediumVehicle, 4, 0.52f, {-0.17f, 0.83f}, 0.75f, 0},
        {&LegacyVehicleFactory::BuildLargeVehicle, 4, 0.735f, {-0.1f, 0.63f}, 1.0f, 0},
        {&LegacyVehicleFactory::BuildSixWheelVehicle, 6, 0.775f, {-0.1f, 0.63f}, 0.6666667f, 0},
        {&LegacyVehicleFactory::BuildSmallVehicle, 4, 0.3f, {-0.17f, 0.83f}, 0.75f, 0},
    };
    int n = 0;
    for (const auto& c : cases)
    {
        // The hulls of all cases stay in the world together until TearDown, so each gets its own
        // name; the wheel names are derived from it.
        const std::string name = "car" + std::to_string(n++);
        const int32_t hull = (factory.*c.build)(name);
        ASSERT_GE(hull, 0) << name;
        const KvPhysCarProps* car = GetLegacyCarProps(hull);
        ASSERT_NE(car, nullptr);
        EXPECT_EQ(car->wheelCount, c.wheels) << name;
        EXPECT_EQ(car->articulationCount, c.articulations) << name;
        EXPECT_EQ(CountLegacyJoints(hull, hull, hull, -1, kJointMaskWheel), c.wheels) << name;
        for (int32_t m = 0; m < c.wheels; ++m)
        {
            const _KvPhysJointWheel& joint = WheelJoint(hull, m);
            // The same derivation as for the turret vehicle. For the compact one -0.17 x 0.35 x
            // 8192 = -487.424 and 0.83 x 0.35 x 8192 = 2379.776.
            EXPECT_NEAR(joint.damper.limits[0], c.travel[0] * c.radius * 8192.0f, 1e-3f) << name << m;
            EXPECT_NEAR(joint.damper.limits[2], c.travel[1] * c.radius * 8192.0f, 1e-3f) << name << m;
            EXPECT_EQ(joint.steer.axis, m <= 1 ? 1 : -1) << name << m;
            EXPECT_FLOAT_EQ(car->wheels[m].suspension4[2], c.vector) << name << m;
            // An untouched entry holds 0.1 here, so the 0 shows that the builder did write this
            // wheel's entry.
            EXPECT_EQ(car->wheels[m].suspension4[0], 0.0f) << name << m;
            EXPECT_EQ(Name(GetLegacyJoint(hull, m, hull, hull, kJointMaskWheel).value),
                      name + "/wheel" + std::to_string(m));
        }
    }
    // The small vehicle's rear wheels carry half the wheel factor.
    const KvPhysCarProps* small = GetLegacyCarProps(factory.BuildSmallVehicle("small"));
    EXPECT_EQ(small->wheels[1].wheelFactor, 1.0f);
    EXPECT_EQ(small->wheels[2].wheelFactor, 0.5f);
}

TEST_F(LegacyVehicleSetupTest, CarPropsAreMadeOnceWithTheScaledMass)
{
    const int32_t hull = Hull();
    KvPhysCarProps* car = GetLegacyCarProps(hull);
    ASSERT_NE(car, nullptr);
    // 500 from the material times the 2.0 passed by Hull().
    EXPECT_EQ(car->scaledMass, 1000.0f);
    // Entry 15 is the last one and no wheel was added, so these values show that the defaults
    // reach the end of the array.
    EXPECT_EQ(car->wheels[15].invTravelRange, 1.0f);
    EXPECT_EQ(car->wheels[15].word85[0], 1.0f);
    EXPECT_EQ(car->wheels[15].word95[2], 1.0f);
    EXPECT_EQ(car->wheels[15].suspension3[1], 1.0f);
    const int32_t group = FindLegacyJointGroup(hull, hull, false);
    ASSERT_GE(group, 0);
    // With true the lookup accepts only a group without an owner. Hull() leaves just the one owned
    // by the hull, so there is nothing to find until an unowned group is made below.
    EXPECT_EQ(FindLegacyJointGroup(hull, hull, true), -1);

    // A marker that no call here would produce: if the second AddLegacyCarProps built or reset the
    // record, the 9 would be gone. The call still reports success and hands back the same record
    // and group.
    car->wheelCount = 9;
    EXPECT_EQ(factory.AddLegacyCarProps(hull, 3.0f), 0);
    EXPECT_EQ(GetLegacyCarProps(hull), car);
    EXPECT_EQ(car->wheelCount, 9);
    EXPECT_EQ(FindLegacyJointGroup(hull, hull, false), group);
    EXPECT_EQ(KvPhysWorld::Get().carProps.GetUsedCount(), 1);
    // An unowned group is a second one.
    const int32_t shared = factory.CreateLegacyJointGroup(hull, false);
    EXPECT_NE(shared, group);
    EXPECT_EQ(FindLegacyJointGroup(hull, hull, true), shared);
}

TEST_F(LegacyVehicleSetupTest, AttachingTwiceCountsTheWheelOnceAndTheSeventeenthIsRefused)
{
    const int32_t hull = Hull();
    const float at[3] = {1.0f, 0.0f, 0.0f};
    const int32_t first = factory.AddHeavyWheel(hull, "w0", at, true, 1.3f, 0.8f, 0.4f, 4);
    ASSERT_GE(first, 0);
    // A repeated attachment is not an error. It returns 0, but the count stays at 1 and no second
    // joint is added.
    EXPECT_EQ(factory.AttachLegacyObjectAsWheel(hull, first), 0);
    EXPECT_EQ(GetLegacyCarProps(hull)->wheelCount, 1);
    EXPECT_EQ(CountLegacyJoints(hull, hull, hull, first, kJointMaskWheel), 1);

    // Fifteen light wheels join the heavy one and fill the sixteen entries; both kinds draw on the
    // same count.
    for (int i = 1; i < 16; ++i)
        ASSERT_GE(factory.AddLightWheel(hull, "w" + std::to_string(i), at, false, 0.6f, 0.3f, 0.2f, 0.25f, 1.0f), 0);
    KvPhysCarProps& car = *GetLegacyCarProps(hull);
    EXPECT_EQ(car.wheelCount, 16);
    EXPECT_EQ(car.wheels[15].ordinal, 15);
    // The whole record is compared byte by byte, so a refused wheel may not touch any field, not
    // even one this test does not name.
    std::vector<unsigned char> before(sizeof(KvPhysCarProps));
    std::memcpy(before.data(), &car, before.size());
    // Taken before the two refused attachments. Two objects follow, the one AddLightWheel makes
    // for w16 and the loose one, which explains the + 2 below.
    const int32_t objects = QvObjWorld::Get().objects.GetUsedCount();

    EXPECT_EQ(factory.AddLightWheel(hull, "w16", at, false, 0.6f, 0.3f, 0.2f, 0.25f, 1.0f), -1);
    const int32_t loose = factory.CreateLegacyObject("loose", nullptr, 100.0f);
    EXPECT_EQ(factory.AttachLegacyObjectAsWheel(hull, loose), -1);
    EXPECT_EQ(std::memcmp(before.data(), &car, before.size()), 0);
    EXPECT_EQ(CountLegacyJoints(hull, hull, hull, -1, kJointMaskWheel), 16);
    // The refused wheel object stays made, but joins no group.
    EXPECT_EQ(QvObjWorld::Get().objects.GetUsedCount(), objects + 2);
    EXPECT_EQ(FindLegacyJointGroup(loose, hull, false), -1);
}

TEST_F(LegacyVehicleSetupTest, WheelsNeedARecordAndOneGroup)
{
    const float at[3] = {0.0f, 0.0f, 0.0f};
    const int32_t bare = factory.CreateLegacyObject("bare", nullptr, 8192.0f);
    const int32_t objects = QvObjWorld::Get().objects.GetUsedCount();
    // Without a car record the calls give up before they make an object, so the object count stays
    // the same. This differs from the full hull above, where the wheel object is made first and
    // refused afterwards.
    EXPECT_EQ(factory.AddHeavyWheel(bare, "w", at, true, 1.3f, 0.8f, 0.4f, 4), -1);
    EXPECT_EQ(factory.AddLightWheel(bare, "w", at, true, 1.3f, 0.8f, 0.4f, 0.1f, 1.0f), -1);
    factory.AttachArticulatedPart(bare, "part", at);
    EXPECT_EQ(QvObjWorld::Get().objects.GetUsedCount(), objects);
    EXPECT_EQ(factory.AttachLegacyObjectAsWheel(bare, bare), -1);

    // A wheel already in another group of the vehicle is refused.
    const int32_t hull = Hull();
    const int32_t wheel = factory.CreateLegacyObject("w", nullptr, 100.0f);
    // The group is created for the wheel and then given the hull as owner by hand. The wheel thus
    // already belongs to a group of this vehicle that is not the one its wheels go into.
    const int32_t other = factory.CreateLegacyJointGroup(wheel, true);
    KvPhysWorld::Get().jointGroups.Get(other)->ownerIdx = hull;
    EXPECT_EQ(factory.AttachLegacyObjectAsWheel(hull, wheel), -1);
    EXPECT_EQ(GetLegacyCarProps(hull)->wheelCount, 0);
}

TEST_F(LegacyVehicleSetupTest, DryObjectTableStopsTheBuildersWithoutEntries)
{
    QvObjWorld& world = QvObjWorld::Get();
    // Room for the hull alone.
    ASSERT_GE(factory.CreateLegacyObject(nullptr, nullptr, 0.0f), 0);
    // With the limit set to the present capacity the table can no longer grow. The loop then fills
    // it up to one free slot, which the hull takes, so the first wheel is the first creation to
    // fail.
    world.objects.SetCapacityLimit(world.objects.GetCapacity());
    while (world.objects.GetUsedCount() < int32_t(world.objects.GetCapacity()) - 1)
        ASSERT_GE(factory.CreateLegacyObject(nullptr, nullptr, 0.0f), 0);
    const int32_t hull = factory.BuildSixWheelVehicle("six");
    ASSERT_GE(hull, 0);
    const KvPhysCarProps* car = GetLegacyCarProps(hull);
    ASSERT_NE(car, nullptr);
    // The builder still returns the hull, but with no wheel object there is no entry either: the
    // count is 0 and entry 0 keeps its defaults, radius 0 and travel[2] 0.5.
    EXPECT_EQ(car->wheelCount, 0);
    EXPECT_EQ(car->wheels[0].ordinal, 0);
    EXPECT_EQ(car->wheels[0].radius, 0.0f);
    EXPECT_EQ(car->wheels[0].travel[2], 0.5f);
    // The six-wheel hull took the last slot, so here even the hull cannot be made and the builder
    // returns -1.
    EXPECT_EQ(factory.BuildTurretVehicle("v"), -1);
}

TEST_F(LegacyVehicleSetupTest, AFifthPartGetsItsJointButNoEntry)
{
    const int32_t hull = Hull();
    const float at[3] = {0.0f, 1.0f, 0.0f};
    for (int k = 0; k < 5; ++k)
        factory.AttachArticulatedPart(hull, "part" + std::to_string(k), at);
    // The record has room for four parts, and the count stops there. The joint is made regardless,
    // so the two counts may differ, and a loop over articulations must not take its bound from the
    // number of joints.
    EXPECT_EQ(GetLegacyCarProps(hull)->articulationCount, 4);
    EXPECT_EQ(CountLegacyJoints(hull, hull, hull, -1, 1u << _KvPhysJoint::kPivoted), 5);
    // Ordinals start at 0, so 4 is the fifth joint. The hull has no wheels here, which is why the
    // mask for all kinds finds the parts alone.
    const LegacyJointHit fifth = GetLegacyJoint(hull, 4, -1, -1, kJointMaskAll);
    ASSERT_NE(fifth.joint, nullptr);
    EXPECT_EQ(Name(fifth.value), "part4");
    EXPECT_EQ(fifth.groupOrdinal, 0);
    EXPECT_FLOAT_EQ(static_cast<const _KvPhysJointPivoted*>(fifth.joint->data)->pos(3, 1), 8192.0f);
    // The part itself must be linked to the group that holds its joint, or a search that starts
    // from the part would not reach the hull.
    EXPECT_EQ(FindLegacyJointGroup(fifth.value, hull, false), fifth.groupIndex);
}
} // namespace
