/*
 * Builds objects with known collision volumes in the shared object world, constructs
 * _KvPhysMassProps over them and compares the sampled mass, inertia and centre of mass with
 * closed-form values. Lengths are in units of 8192 to the metre, while densities and expected
 * results are in SI units. Most bodies carry a one-element hierarchy; one test uses a simple
 * capsule instead, which also needs the physics world's classes and interaction matrix. Refused or
 * empty samplings are checked through the hit count and the exact warning text, so the captured
 * output matters as much as the numbers.
 */
#include "kvPhys/MassProps.h"

#include "../kv_t/OutputCapture.h"
#include "kvPhys/KineticProps.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysPool.h"
#include "kvPhys/PhysWorld.h"
#include "kvPhys/QvObj2.h"
#include "kvPhys/VolumeHierarchy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
class MassPropsTest : public ::testing::Test
{
protected:
    // The world is a singleton that outlives the fixture, so its objects have to go after each
    // test. The warning test expects its first body at oidx=0, which relies on this.
    void TearDown() override { QvObjWorld::TearDown(); }

    // An object whose collision volume is a hierarchy of one element.
    _QvObj2_* HierarchyBody(int kind, const void* record, int32_t radius)
    {
        // The slot is acquired first because the object has to know its own index; warnings print
        // that index as oidx.
        const int32_t slot = world.objects.Acquire(true);
        _QvObj2_* object = QvObj2::Create(true);
        world.objects.Set(slot, object);
        const TMatrix4<float> identity;
        EXPECT_EQ(object->SetFrame(&identity, false), 0);
        // Index -1 stands for no class and no dynamic properties, so the hierarchy tests run
        // without setting up the physics world.
        object->classIndex = object->dynamicPropsIndex = -1;
        object->SetIndex(slot);
        object->radius = radius;
        // The local and the world volume are built from the same record. That agrees with the
        // identity frame set above; a moved body would need two different records, as in the pair
        // walk test.
        const int32_t local = world.AllocLegacyCDVolume();
        world.cdVolumes.Get(local)->SetComplexVolume(CDV_COMPLEX_HIERARCHY,
                                                     QvvHierarchyElm::Create(kind, nullptr, nullptr, record));
        const int32_t wc = world.AllocLegacyCDVolume();
        world.cdVolumes.Get(wc)->SetComplexVolume(CDV_COMPLEX_HIERARCHY,
                                                  QvvHierarchyElm::Create(kind, nullptr, nullptr, record));
        EXPECT_EQ(object->SetCDVolumes(local, wc), 0);
        return object;
    }

    // The radius serves twice: as the float radius of the sphere and, truncated to an integer, as
    // the object's bounding radius.
    _QvObj2_* SphereBody(float radius)
    {
        const Sphere<float> sphere{0, 0, 0, radius};
        return HierarchyBody(HELM_SPHF32, &sphere, int32_t(radius));
    }

    QvObjWorld& world = QvObjWorld::Get();
    // Text accumulates over a whole test, so a test that compares the full text a second time has
    // to call Clear first.
    kvtest::KvOutCapture capture;
};

TEST_F(MassPropsTest, ASphereMeetsItsClosedForms)
{
    // 8192 units are 1 m, so the volume is 4/3 pi cubic metres and the mass at 1000 kg/m3 is about
    // 4188.8 kg.
    _QvObj2_* body = SphereBody(8192.0f);
    ASSERT_EQ(body->ComplexType(), uint32_t(V_COMPLEX_HOCOMBI));
    const double mass = 4.0 / 3.0 * M_PI * 1000.0;
    // Must exist before the constructor below runs, since exactly one log record is expected from
    // it.
    kvtest::LogCapture log;
    const _KvPhysMassProps props(body, 1000.0f, 1000000, true, -1.0f, "stone");
    EXPECT_NEAR(props.mass, mass, mass * 0.01);
    // A solid sphere has inertia 2/5 m r^2 about any axis through its centre; with r = 1 m that is
    // 0.4 times the mass, about 1675.5. The same holds for element 8, the last diagonal entry of
    // the 3x3 tensor, while element 1 is off the diagonal and vanishes by symmetry.
    EXPECT_NEAR(props.inertiaDiagonal[0], 0.4 * mass, 0.4 * mass * 0.02);
    EXPECT_NEAR(props.inertia[8], 0.4 * mass, 0.4 * mass * 0.02);
    EXPECT_NEAR(props.inertia[1], 0.0f, 1.0f);
    EXPECT_NEAR(props.centreOfMass[0], 0.0f, 1e-3f);
    EXPECT_EQ(props.shapeCode, 2u);
    // A budget of 1,000,000 over a cubic box gives 100 samples per axis. The box is 2 m wide,
    // hence the 0.020 m sample size in the text below.
    EXPECT_EQ(props.sampleCount, 100u * 100u * 100u);
    EXPECT_NEAR(props.volume * 1000.0f, props.mass, 1e-2f);
    const std::string text = capture.Text();
    // rfind with start position 0 can match at the beginning alone, so this is a prefix test. The
    // measured mass that follows the prefix is left out of the comparison.
    EXPECT_EQ(text.rfind("KvPhysGenCalcMassProps:  scanning with samples_res=(100,100,100) sample_dims=(0.020,0.020,"
                         "0.020)m mat=stone density=1000.0kg/m3 mass=",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("(use_sph=0) hits="), std::string::npos);
    EXPECT_NE(text.find(" of total samples=1,000,000 ("), std::string::npos);
    EXPECT_NE(text.find("using CoM=Yes CoMOc=("), std::string::npos);
    // The same line is logged, under the physics generator's own source.
    ASSERT_EQ(log.Records().size(), 1u);
    EXPECT_EQ(log.Records()[0].level, kvLogLevel::Info);
    EXPECT_EQ(log.Records()[0].file, "kvPhys/kvPhysGen");
    EXPECT_EQ(log.Records()[0].function, "_KvPhysMassProps::_KvPhysMassProps");
    EXPECT_EQ(log.Records()[0].message, text);
}

TEST_F(MassPropsTest, ACapsuleMeetsItsClosedForms)
{
    // Radius 0.5 m, axis from -1 m to +1 m along x.
    const int32_t slot = world.objects.Acquire(true);
    _QvObj2_* body = QvObj2::Create(true);
    world.objects.Set(slot, body);
    const TMatrix4<float> identity;
    ASSERT_EQ(body->SetFrame(&identity, false), 0);
    body->classIndex = body->dynamicPropsIndex = -1;
    body->SetIndex(slot);
    // Half the axis plus the cap radius: 8192 + 4096 = 12288 units, or 1.5 m, the farthest point
    // of the capsule from its origin.
    body->radius = 3 * 4096;
    Capsulef capsule{};
    capsule.p0 = {-8192.0f, 0, 0};
    capsule.dir = {1.0f, 0, 0};
    capsule.length = 16384.0f;
    capsule.radius = 4096.0f;
    const int32_t local = world.AllocLegacyCDVolume();
    world.cdVolumes.Get(local)->SetComplexVolume(
        CDV_COMPLEX_HIERARCHY, QvvHierarchyElm::Create(HELM_CAPSF32, nullptr, nullptr, &capsule));
    const int32_t wc = world.AllocLegacyCDVolume();
    world.cdVolumes.Get(wc)->SetComplexVolume(
        CDV_COMPLEX_HIERARCHY, QvvHierarchyElm::Create(HELM_CAPSF32, nullptr, nullptr, &capsule));
    ASSERT_EQ(body->SetCDVolumes(local, wc), 0);

    // The two half-sphere caps together make one full sphere. With these numbers the cylinder
    // weighs about 1570.8 kg and the caps 523.6 kg, 2094.4 kg in all.
    const double r = 0.5, h = 2.0, rho = 1000.0;
    const double cylinder = rho * M_PI * r * r * h;
    const double caps = rho * 4.0 / 3.0 * M_PI * r * r * r;
    const double mass = cylinder + caps;
    const double ixx = cylinder * r * r / 2 + caps * 2 * r * r / 5;
    // Across the axis the caps sit away from the centre, which adds the h*h/4 and 3*h*r/8 terms to
    // their own 2*r*r/5. The result is about 1394 against about 249 along the axis, so a mix-up of
    // axes cannot pass the 1% tolerance.
    const double iyy = cylinder * (r * r / 4 + h * h / 12) +
                       caps * (2 * r * r / 5 + h * h / 4 + 3 * h * r / 8);
    const _KvPhysMassProps props(body, float(rho), 1000000, true, -1.0f, nullptr);
    EXPECT_NEAR(props.mass, mass, mass * 0.01);
    EXPECT_NEAR(props.inertiaDiagonal[0], ixx, ixx * 0.01);
    EXPECT_NEAR(props.inertiaDiagonal[1], iyy, iyy * 0.01);
    EXPECT_NEAR(props.inertiaDiagonal[2], iyy, iyy * 0.01);
}

TEST_F(MassPropsTest, AnObjectWithoutAHierarchyIsSampledInTheWorldThroughThePairWalk)
{
    // A simple capsule (radius 0.5 m, axis 2 m along x) on a frame moved
    // 12.2 m along x; class 0 interacts with the object's class 1 only when
    // the matrix says so.
    KvPhysWorld& physics = KvPhysWorld::Get();
    // Two entries make class index 1 valid. Both share row 0, so the single matrix entry decides
    // whether they interact.
    for (int i = 0; i < 2; ++i)
        physics.classes.Get(physics.classes.Acquire(true))->interactionRow = 0;
    physics.interactionMatrix = {0};
    const float shift = 100000.0f;
    const int32_t slot = world.objects.Acquire(true);
    _QvObj2_* body = QvObj2::Create(true);
    world.objects.Set(slot, body);
    TMatrix4<float> frame;
    // The translation lives in row 3 of the matrix. The object's integer position is set
    // separately below and has to agree with it.
    frame(3, 0) = shift;
    ASSERT_EQ(body->SetFrame(&frame, false), 0);
    body->classIndex = 1;
    body->dynamicPropsIndex = -1;
    body->SetIndex(slot);
    body->position[0] = int32_t(shift);
    body->radius = 3 * 4096;
    const int32_t local = world.AllocLegacyCDVolume();
    const int32_t wc = world.AllocLegacyCDVolume();
    // The two capsules describe the same shape in different coordinates: the local one starts at x
    // = -8192, the world one at 100000 - 8192 = 91808.
    auto* localCapsule = kvphys::PoolTake<Capsulef>();
    auto* wcCapsule = kvphys::PoolTake<Capsulef>();
    ASSERT_TRUE(localCapsule && wcCapsule);
    *localCapsule = {{-8192.0f, 0, 0}, {1.0f, 0, 0}, 16384.0f, 4096.0f};
    *wcCapsule = {{shift - 8192.0f, 0, 0}, {1.0f, 0, 0}, 16384.0f, 4096.0f};
    *world.cdVolumes.Get(local) = {CDV_SIMPLE_CAPSF32, localCapsule, nullptr};
    *world.cdVolumes.Get(wc) = {CDV_SIMPLE_CAPSF32, wcCapsule, nullptr};
    ASSERT_EQ(body->SetCDVolumes(local, wc), 0);
    // Guards the purpose of the test: with a complex type reported here, the sampling would not be
    // exercising a simple volume.
    ASSERT_EQ(body->ComplexType(), uint32_t(V_COMPLEX_NONE));

    // The matrix entry is still 0, so the samples pass through the body without a hit although the
    // volumes are in place.
    const _KvPhysMassProps apart(body, 1000.0f, 1000, true, -1.0f, nullptr);
    EXPECT_EQ(apart.hitCount, 0u);
    EXPECT_NE(capture.Text().find("Did not find suitable isect samples"), std::string::npos);

    physics.interactionMatrix = {1};
    const double r = 0.5, h = 2.0, rho = 1000.0;
    const double cylinder = rho * M_PI * r * r * h;
    const double caps = rho * 4.0 / 3.0 * M_PI * r * r * r;
    const double mass = cylinder + caps;
    const double ixx = cylinder * r * r / 2 + caps * 2 * r * r / 5;
    const double iyy = cylinder * (r * r / 4 + h * h / 12) + caps * (2 * r * r / 5 + h * h / 4 + 3 * h * r / 8);
    // About the object's origin, which is the capsule's centre: object
    // coordinates, not the world's.
    const _KvPhysMassProps props(body, float(rho), 1000000, false, -1.0f, nullptr);
    EXPECT_NEAR(props.mass, mass, mass * 0.015);
    EXPECT_NEAR(props.inertiaDiagonal[0], ixx, ixx * 0.02);
    EXPECT_NEAR(props.inertiaDiagonal[1], iyy, iyy * 0.02);
    // A centre left in world coordinates would read about 12.2 m here.
    EXPECT_NEAR(props.centreOfMass[0], 0.0f, 1e-3f);
    EXPECT_EQ(props.shapeCode, 2u);

    // A sleeping object is no candidate: nothing is found.
    body->kineticProps = KvPhysKineticProps::Create();
    // The matrix still allows the pair, so the missing hits below come from the stopped state
    // alone.
    static_cast<KvPhysKineticProps*>(body->kineticProps)->Stop();
    const _KvPhysMassProps asleep(body, float(rho), 1000, false, -1.0f, nullptr);
    EXPECT_EQ(asleep.hitCount, 0u);
    // The pointer is cleared after the release so that the object does not keep a dangling one
    // into the world's teardown. The physics world is torn down here because the fixture's
    // TearDown handles just the object world.
    KvPhysKineticProps::Release(static_cast<KvPhysKineticProps*>(body->kineticProps), true);
    body->kineticProps = nullptr;
    KvPhysWorld::TearDown();
}

TEST_F(MassPropsTest, ErrorsShrinkAsTheBudgetGrows)
{
    _QvObj2_* body = SphereBody(8192.0f);
    const double mass = 4.0 / 3.0 * M_PI * 1000.0;
    // Starts far above the true mass of about 4188.8, so the first budget passes the comparison
    // whatever its error.
    double previous = 1e9;
    // Counting grid points does not promise a smaller error for every finer grid. The budgets lie
    // at least a factor of ten apart, and closer values could break the strict comparison.
    for (uint64_t budget : {1000u, 30000u, 300000u})
    {
        const _KvPhysMassProps props(body, 1000.0f, budget, false, -1.0f, nullptr);
        const double error = std::fabs(props.mass - mass);
        EXPECT_LT(error, previous) << budget;
        previous = error;
    }
    EXPECT_NE(capture.Text().find("mat=not_set"), std::string::npos);
    EXPECT_NE(capture.Text().find("using CoM=No"), std::string::npos);
}

TEST_F(MassPropsTest, UnusableBoxesAndTooFewHitsWarn)
{
    // A null object leaves the inputs stored and prints nothing, unlike the failures below, which
    // each print one warning.
    const _KvPhysMassProps none(nullptr, 5.0f, 10, true, 0.0f, nullptr);
    EXPECT_EQ(none.density, 5.0f);
    EXPECT_EQ(none.aboutCentreOfMass, 1);
    EXPECT_EQ(capture.Text(), "");

    // 40 units are about 5 mm, a box too small to be accepted for sampling.
    _QvObj2_* tiny = SphereBody(40.0f);
    tiny->name.Assign("pebble");
    const _KvPhysMassProps small(tiny, 1000.0f, 1000, true, 0.0f, nullptr);
    EXPECT_EQ(small.hitCount, 0u);
    EXPECT_EQ(capture.Text(), "Warning: KvPhysGenCalcMassProps: Could not determine an usable AABB of CD volume of "
                              "obj with oidx=0 name=\"pebble\" path=\"\"\n");

    // Budget 0 acts as 1: one sample cannot span the grid.
    capture.Clear();
    _QvObj2_* body = SphereBody(8192.0f);
    const _KvPhysMassProps one(body, 1000.0f, 0, true, 0.0f, nullptr);
    EXPECT_EQ(one.hitCount, 0u);
    EXPECT_EQ(capture.Text(), "Warning: KvPhysGenCalcMassProps: Did not find suitable isect samples (or any at all) "
                              "with CD rep of obj with oidx=1 name=\"\" path=\"\"\n");
}
// Volumes a broken scene can hand in: the grid they would ask for is refused
// with a warning instead of sizing the sample counts from NaN or past an int.
TEST_F(MassPropsTest, VolumesWithoutAFiniteGridWarn)
{
    const float inf = std::numeric_limits<float>::infinity();
    const Sphere<float> endless{0, 0, 0, inf};
    const Sphere<float> lost{std::nanf(""), 0, 0, 8192.0f};
    Capsulef needle{};
    needle.p0 = {0, 0, 0};
    needle.dir = {1.0f, 0, 0};
    // With cubic cells, a box of 2e9 by 2e-4 by 2e-4 units split into 1e9 cells has a cell edge
    // near 0.0043, hence about 4.6e11 cells along x, far past a 32-bit int.
    needle.length = 2.0e9f;
    needle.radius = 1e-4f;
    const char* const unusable = "Could not determine an usable AABB";
    const struct
    {
        int kind;
        const void* record;
        uint64_t budget;
        const char* warning;
    } cases[] = {
        {HELM_SPHF32, &endless, 1000, unusable},
        {HELM_SPHF32, &lost, 1000, unusable},
        {HELM_CAPSF32, &needle, 1000000000, "Could not generate volume mask"},
    };
    for (const auto& c : cases)
    {
        capture.Clear();
        // The object's own radius stays an ordinary 8192 in each case, so the unusable extent
        // comes from the volume record.
        _QvObj2_* body = HierarchyBody(c.kind, c.record, 8192);
        const _KvPhysMassProps props(body, 1000.0f, c.budget, true, 0.0f, nullptr);
        EXPECT_EQ(props.hitCount, 0u) << c.warning;
        EXPECT_EQ(props.shapeCode, 0u) << c.warning;
        EXPECT_NE(capture.Text().find(c.warning), std::string::npos) << capture.Text();
    }
}
} // namespace
