/*
 * Drives the vehicle control code against real objects: moving jointed objects, aiming a tank's
 * turret and cannon, passing inputs to the selected vehicle, and putting a falling or forcibly
 * moved vehicle elsewhere. A control step reads the input record and writes its results to the car
 * record and joints, while repositioning changes the object's position and velocity. Scene and
 * camera rays come in through callbacks on the controller, so the tests can decide what a ray
 * hits. Where the outcome is a random place, the printed messages tell which path was taken.
 */
#include "game_demo/VehicleCtrl.h"

#include "../kv_t/OutputCapture.h"
#include "game_demo/LegacyPhysicsVehicles/LegacyVehicleSetup.h"
#include "game_demo/VehicleMan.h"
#include "kvPhys/Joint.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysMath.h"
#include "kvPhys/PhysWorld.h"
#include "kvPhys/QvObj2.h"
#include "kvPhys/VolumeHierarchy.h"
#include "kv_t/PhysSleepState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
using kvphys::kDcPerMetre;

class VehicleCtrlTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Objects are destroyed while their world still exists. Both worlds are shared by the
        // whole process, so the next test must find them empty.
        _QvObj2_::DestroyAllObjects(QvObjWorld::Get(), true);
        KvPhysWorld::TearDown();
        QvObjWorld::TearDown();
    }
    static _QvObj2_& Object(int32_t index) { return *QvObjWorld::Get().objects.Get(index); }
    int32_t Body(const char* name, float x, bool simulated)
    {
        TMatrix4<float> m;
        // Row 3 of the matrix holds the translation, in units of 8192 to the metre.
        m(3, 0) = x;
        const int32_t index = factory.CreateLegacyObject(name, &m, 8192.0f);
        // A 1 m ball, so that moves keep the radius.
        const Sphere<float> ball{0.0f, 0.0f, 0.0f, 8192.0f};
        QvvHierarchyElm* hierarchy = QvvHierarchyElm::Create(HELM_SPHF32, nullptr, nullptr, &ball);
        factory.SetLegacyObjectCDVolume(Object(index), hierarchy);
        // The tree is still this method's to free after the volume has been set.
        QvvHierarchyElm::FreeTree(hierarchy);
        // Bodies meant for free-fall handling need this: those put into the domain have kinetic
        // properties, while the message test below uses one without them.
        if (simulated)
            factory.SetLegacyObjectDomain(index, 1);
        return index;
    }
    // A joint a -> b in an unowned group that both link to.
    void Join(int32_t a, int32_t b)
    {
        // Each call makes a new group that a is linked to from the start; b gets its link by hand
        // below. A body joined several times therefore belongs to several groups, which is what
        // lets a move run along a chain.
        const int32_t group = factory.CreateLegacyJointGroup(a, false);
        _KvPhysJoint* joint = KvPhysWorld::Get().jointGroups.Get(group)->AddJoint(_KvPhysJoint::kFixed);
        joint->SetObjects(a, b);
        // Skips the link if the group found for b is already this one, so that b does not list it
        // twice.
        if (LegacyPhysics::FindLegacyJointGroup(b, -1, false) != group)
            Object(b).AddSpecialProp(kQvSpecialJointGroup, group);
    }

    LegacyPhysics::LegacyVehicleFactory factory;
    kvtest::KvOutCapture capture;
};

TEST_F(VehicleCtrlTest, MovingAnObjectMovesItsJointChainOnceEach)
{
    const int32_t a = Body("a", 0.0f, true), b = Body("b", 8192.0f, false), c = Body("c", 16384.0f, false);
    Join(a, b);
    Join(b, c);
    // b -> a closes a loop; a second joint to c would reach it twice.
    Join(b, a);
    Join(a, c);
    const int32_t by[3] = {100, 200, -300};
    // With the fourth argument true the move is relative. Every body must shift exactly once: b
    // goes from 8192 to 8292, and a second visit through the loop would leave it at 8392.
    EXPECT_GE(GameMoveObj(a, by, nullptr, true, false), 0);
    EXPECT_EQ(Object(a).position[0], 100);
    EXPECT_EQ(Object(b).position[0], 8292);
    EXPECT_EQ(Object(c).position[0], 16484);
    for (int32_t i : {a, b, c})
    {
        EXPECT_EQ(Object(i).position[1], 200) << i;
        EXPECT_EQ(Object(i).position[2], -300) << i;
    }
    // Absolute with a rotation: the simulated object takes it, its chain
    // moves by the same distance.
    TMatrix3<float> turn;
    // A quarter turn about y. Only four elements are set; the rest keep what the matrix starts
    // with.
    turn(0, 0) = 0.0f, turn(0, 2) = 1.0f, turn(2, 0) = -1.0f, turn(2, 2) = 0.0f;
    const int32_t to[3] = {1000, 0, 0};
    GameMoveObj(a, to, &turn, false, true);
    EXPECT_EQ(Object(a).position[0], 1000);
    EXPECT_NEAR(Object(a).frame->matrix(0, 2), 1.0f, 1e-6f);
    // Going from 100 to 1000 is a distance of 900, so b moves from 8292 to 9192. In y the distance
    // is -200, which brings the chain back to 0.
    EXPECT_EQ(Object(b).position[0], 9192);
    EXPECT_EQ(Object(c).position[1], 0);
    EXPECT_EQ(GameMoveObj(100000, to, nullptr, false, false), -1);
}

TEST_F(VehicleCtrlTest, ATransformRecordMovesTheObjectToItsRotationAndCutPosition)
{
    const int32_t a = Body("a", 0.0f, true), b = Body("b", 8192.0f, false);
    Join(a, b);
    // A quarter turn about y; the position 1000.75, -20.5, 5.25 DC.
    const float pose[16] = {0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 1000.75f, -20.5f, 5.25f, 1};
    EXPECT_GE(GameMoveObjTransform(a, pose, false, true), 0);
    EXPECT_EQ(Object(a).position[0], 1000);
    // The fraction is cut towards zero: -20.5 gives -20, where rounding down would give -21.
    EXPECT_EQ(Object(a).position[1], -20);
    EXPECT_EQ(Object(a).position[2], 5);
    EXPECT_NEAR(Object(a).frame->matrix(0, 2), 1.0f, 1e-6f);
    EXPECT_NEAR(Object(a).frame->matrix(2, 0), -1.0f, 1e-6f);
    EXPECT_EQ(Object(b).position[0], 9192) << "the jointed object moves by the same distance";
    EXPECT_EQ(GameMoveObjTransform(100000, pose, false, false), -1);
}

TEST(ScalarCatmullRomTest, RunsThroughTheMiddlePoints)
{
    // At 0 and 1 the curve meets the second and third values exactly, whatever the outer two are.
    // Evenly spaced values give a straight line, so a quarter of the way from 1 to 2 is 1.25.
    EXPECT_FLOAT_EQ(ScalarCatmullRom(-2.0f, 10.0f, -2.0f, 0.0f, 0.0f), 10.0f);
    EXPECT_FLOAT_EQ(ScalarCatmullRom(-2.0f, 10.0f, -2.0f, 0.0f, 1.0f), -2.0f);
    EXPECT_FLOAT_EQ(ScalarCatmullRom(0.0f, 1.0f, 2.0f, 3.0f, 0.25f), 1.25f);
}

TEST_F(VehicleCtrlTest, TankPartsAimAtTheTargetWithinTheSectorLimit)
{
    const int32_t hull = factory.BuildTurretVehicle("blockout17_export.max/hull");
    ASSERT_GE(hull, 0);
    KvPhysCarProps& car = *LegacyPhysics::GetLegacyCarProps(hull);
    // The mask picks the pivoted joints, in the order the builder attached them: the turret is 0
    // and the cannon 1.
    const LegacyPhysics::LegacyJointHit turret = LegacyPhysics::GetLegacyJoint(hull, 0, -1, -1, 1u << 5);
    const LegacyPhysics::LegacyJointHit cannon = LegacyPhysics::GetLegacyJoint(hull, 1, -1, -1, 1u << 5);
    ASSERT_NE(cannon.joint, nullptr);
    auto& cannonData = *static_cast<_KvPhysJointPivoted*>(cannon.joint->data);
    // Opens the range downwards far enough for the expected aim of about -0.0997; the upper limit
    // is set by the control step itself.
    cannonData.rot.limits[0] = -0.5f;
    // The turret turned 0.5 rad about y.
    TMatrix4<float> m;
    m(0, 0) = std::cos(0.5f), m(0, 2) = std::sin(0.5f), m(2, 0) = -std::sin(0.5f), m(2, 2) = std::cos(0.5f);
    Object(turret.value).SetFrameMatrix(&m, false);

    _DemoVehicleCtrl ctrl;
    _DemoVehicleInput input;
    // Far below the hull, so that it does not count as falling during the steps.
    input.fallHeight = -1000.0f;
    VehicleControlStep(ctrl, hull, input);
    // The turret stands at 0.5 rad and the target lies straight ahead, so the joint has to turn
    // back by the same angle.
    EXPECT_NEAR(car.articulations[0].targetAngle, -0.5f, 1e-5f);
    // Azimuth 0: sector 1, a limit of 10 degrees; the aim is 0.0997 rad up.
    EXPECT_FLOAT_EQ(cannonData.rot.limits[2], 10.0f * 3.14159265f / 180.0f);
    EXPECT_NEAR(car.articulations[1].targetAngle, -std::atan2(0.1f, 1.0f), 1e-5f);
    // A quarter turn of the turret is sector 4: limit 2 degrees.
    static_cast<_KvPhysJointPivoted*>(turret.joint->data)->rot.val = 3.14159265f / 2.0f;
    VehicleControlStep(ctrl, hull, input);
    EXPECT_NEAR(cannonData.rot.limits[2], 2.0f * 3.14159265f / 180.0f, 1e-6f);
    EXPECT_TRUE(capture.Text().find("couldn't find") == std::string::npos);

    // A tank without parts: the error, then silence for 999 steps.
    const int32_t bare = factory.CreateLegacyObject("generated_apc", nullptr, 8192.0f);
    // The vehicle needs a car record to be controlled, but no turret or cannon is attached. The
    // capture is cleared afterwards, so that only its own messages are searched.
    factory.SetLegacyTireMaterial(Object(bare), 1.0f, 100.0f);
    factory.AddLegacyCarProps(bare, 1.0f);
    capture.Clear();
    for (int i = 0; i < 1000; ++i)
        VehicleControlStep(ctrl, bare, input);
    const std::string text = capture.Text();
    const std::string error = "Error: _DemoVehicleCtrl::_CtrlMMTankProc: couldn't find turret and/or cannon parts.\n";
    ASSERT_NE(text.find(error), std::string::npos);
    // The second search starts one character past the first hit, so any repeat within the thousand
    // steps would be found.
    EXPECT_EQ(text.find(error, text.find(error) + 1), std::string::npos);
}

TEST_F(VehicleCtrlTest, TheSelectedVehicleTakesTheInputs)
{
    const int32_t hull = factory.BuildCompactVehicle("car");
    auto man = std::make_unique<_VehicleMan>();
    man->slots[2].objectId = hull;
    _DemoVehicleCtrl ctrl;
    // The controller gets a plain pointer; the manager stays owned by the test and must outlive
    // the steps.
    ctrl.vehicles = man.get();
    _DemoVehicleInput input;
    input.accelerate = 0.75f, input.decelerate = 0.25f, input.steerLeft = 1.5f;
    input.fallHeight = -1000.0f;
    VehicleControlStep(ctrl, hull, input);
    KvPhysCarProps& car = *LegacyPhysics::GetLegacyCarProps(hull);
    // The vehicle sits in slot 2 but is not selected yet, so the inputs must not reach it.
    EXPECT_EQ(car.throttle, 0.0f);
    man->SelectVehicle(2);
    VehicleControlStep(ctrl, hull, input);
    // The pedals are subtracted, 0.75 - 0.25 = 0.5. Steering left counts as negative, and 1.5
    // arrives as -1.5 without being cut to 1.
    EXPECT_FLOAT_EQ(car.throttle, 0.5f);
    EXPECT_FLOAT_EQ(car.steering, -1.5f);
}

TEST_F(VehicleCtrlTest, OnlyFallingOrForcedVehiclesAreMoved)
{
    // A vehicle that is not forced must be both low enough and falling fast enough. The cases
    // place the height limit between -4 and -6 m and the speed limit between 4 and 5.5 m/s
    // downwards.
    const struct
    {
        float y;         // m
        float vy;        // m/s
        bool force;
        bool selected;
        bool moved;
    } cases[] = {
        {-4.0f, -20.0f, false, false, false}, // above the fall height
        {-6.0f, -4.0f, false, false, false},  // falling too slowly
        {-6.0f, -5.5f, false, false, true},
        {0.0f, 0.0f, true, false, false},     // forced, but not selected
        {0.0f, 0.0f, true, true, true},
    };
    for (const auto& c : cases)
    {
        const int32_t body = Body("car", 0.0f, true);
        const int32_t at[3] = {0, int32_t(c.y * kDcPerMetre), 0};
        GameMoveObj(body, at, nullptr, false, false);
        auto& kinetic = *static_cast<KvPhysKineticProps*>(Object(body).kineticProps);
        kinetic.v[1] = c.vy;
        _DemoVehicleInput input;
        input.forceRepositioning = c.force;
        // Set in all the cases, yet it only matters when the move is forced: the falling vehicle
        // still goes to a random place.
        input.spawnPositionGiven = true;
        input.position[0] = 3.0f * kDcPerMetre, input.position[1] = 4.0f * kDcPerMetre;
        capture.Clear();
        FixFreeFall(_DemoVehicleCtrl{}, body, c.selected, input);
        const bool moved = Object(body).position[1] != at[1];
        EXPECT_EQ(moved, c.moved) << c.y << " " << c.vy;
        if (!c.moved)
            continue;
        // The fall speed must be cleared with the move, or the vehicle would keep falling at its
        // old speed from the new place.
        EXPECT_EQ(kinetic.v[1], 0.0f);
        const std::string text = capture.Text();
        if (c.force)
        {
            // At the spawn position, raised by 0.7 of the 2 m tall sphere.
            EXPECT_EQ(Object(body).position[0], 3 * 8192);
            // 4 x 8192 + 0.7 x 2 x 8192 is about 44236.8; the tolerance of 2 absorbs the cut to
            // whole units.
            EXPECT_NEAR(Object(body).position[1], 4 * 8192 + 0.7f * 2 * 8192, 2);
            EXPECT_NE(text.find("Vehicle spawning position enforced.\n"), std::string::npos);
            EXPECT_NE(text.find("done to a ray-specified position.\n"), std::string::npos);
        }
        else
        {
            EXPECT_NE(text.find("Vehicle position change done to a random position.\n"), std::string::npos);
        }
    }
}

// A forced repositioning along a ray goes where the scene's ray test hits;
// a ray without direction takes the view camera's ray, as long as the
// input's ray length in metres; a miss, or no ray at all, falls back to a
// random place.
TEST_F(VehicleCtrlTest, APositionChangeRayPlacesTheVehicleAtItsHit)
{
    // The callbacks write here by reference, so these variables are declared outside the loop and
    // outlive each controller.
    KvVec3f askedOrigin, askedDirection;
    float askedLength = 0.0f;
    bool hits = true;
    const KvVec3f cameraAt{3.0f * kDcPerMetre, 60.0f * kDcPerMetre, 0.0f};
    // Already a unit vector, 0.36 + 0.64 = 1, so it can be compared unchanged after the call.
    const KvVec3f cameraLooks{0.0f, -0.6f, -0.8f};
    struct Case
    {
        float directionY;
        bool hits;
        bool camera;
        const char* lines;
        bool atHit;
    };
    // The lines are searched as one piece, which also fixes their order. A direction of length 1
    // or 3 is accepted, while 0.1 counts as malformed and switches to the camera.
    for (const Case& c : {Case{-1.0f, true, true,
                               "Vehicle position-change ray specified.\n"
                               "Found isect with scene to position vehicle.\n"
                               "Vehicle position change done to a ray-specified position.\n",
                               true},
                          Case{-3.0f, true, true,
                               "Vehicle position-change ray specified.\n"
                               "Found isect with scene to position vehicle.\n",
                               true},
                          Case{-1.0f, false, true,
                               "Vehicle position-change ray specified.\n"
                               "Failed to find isect with scene to position vehicle.\n",
                               false},
                          Case{-0.1f, true, true,
                               "Vehicle position-change ray is malformed.\n"
                               "Found isect with scene to position vehicle.\n"
                               "Vehicle position change done to a ray-specified position.\n",
                               true},
                          Case{-0.1f, true, false,
                               "Vehicle position-change ray is malformed.\n"
                               "Failed to find isect with scene to position vehicle.\n",
                               false}})
    {
        _DemoVehicleCtrl ctrl;
        ctrl.sceneRay = [&](const KvVec3f& origin, const KvVec3f& direction, float length, KvVec3f& hit) {
            askedOrigin = origin, askedDirection = direction, askedLength = length;
            hit = {5.0f * kDcPerMetre, 1.0f * kDcPerMetre, -2.0f * kDcPerMetre};
            return hits;
        };
        // The last case leaves the camera out. The ray test would report a hit there, but with no
        // usable ray the search still ends in failure.
        if (c.camera)
            ctrl.cameraRay = [&](KvVec3f& origin, KvVec3f& direction) {
                origin = cameraAt;
                direction = cameraLooks;
                return true;
            };
        const int32_t body = Body("car", 0.0f, true);
        _DemoVehicleInput input;
        input.forceRepositioning = true;
        input.position[1] = 40.0f * kDcPerMetre;
        input.rayDirection[1] = c.directionY;
        // Two lengths with different units: this one is already in world units and goes with the
        // given ray, while rayLength is in metres and goes with the camera's. Different values,
        // 100 and 150 m, show which one was used.
        input.rayLengthDC = 100.0f * kDcPerMetre;
        input.rayLength = 150.0f;
        hits = c.hits;
        // Cleared for each case, so that a length left from the previous one cannot pass the
        // check.
        askedLength = 0.0f;
        capture.Clear();
        FixFreeFall(ctrl, body, true, input);
        EXPECT_NE(capture.Text().find(c.lines), std::string::npos) << capture.Text();
        if (!c.atHit)
            continue;
        // A given direction reaches the ray test as a unit vector.
        const bool given = c.directionY <= -1.0f;
        EXPECT_EQ(askedOrigin.y, given ? 40.0f * kDcPerMetre : cameraAt.y);
        EXPECT_EQ(askedDirection.y, given ? -1.0f : cameraLooks.y);
        EXPECT_EQ(askedLength, (given ? 100.0f : 150.0f) * kDcPerMetre);
        EXPECT_EQ(Object(body).position[0], 5 * 8192);
        // The hit lies at 1 m and the vehicle is raised by 0.7 of its height of 2 m: 8192 +
        // 11468.8 = 19660.8.
        EXPECT_NEAR(Object(body).position[1], 1 * 8192 + 0.7f * 2 * 8192, 2);
        EXPECT_EQ(Object(body).position[2], -2 * 8192);
    }
}

TEST_F(VehicleCtrlTest, TheKinMessageRepeatsEveryHundredth)
{
    const int32_t body = Body("still", 0.0f, false);
    const std::string line = "_FixFreeFall: object doesn't have kin enabled!\n";
    _DemoVehicleInput input;
    // The counter is process-wide: where in its cycle of 100 this starts is
    // not known, the gaps are.
    std::vector<int> printedAt;
    size_t previous = 0;
    // 300 calls cover three full cycles, so exactly three messages are due wherever the counter
    // stood at the start.
    for (int i = 0; i < 300; ++i)
    {
        FixFreeFall(_DemoVehicleCtrl{}, body, false, input);
        const std::string text = capture.Text();
        // The capture is not cleared between calls, so this counts all messages so far, and a call
        // printed one when the total changes.
        size_t count = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++count;
        if (count != previous)
            printedAt.push_back(i);
        previous = count;
    }
    ASSERT_EQ(printedAt.size(), 3u);
    EXPECT_EQ(printedAt[1] - printedAt[0], 100);
    EXPECT_EQ(printedAt[2] - printedAt[1], 100);
}
} // namespace
