/*
 * Tests LegacyObjectSetup, which builds vehicle parts step by step: create an object, give it a
 * collision volume, then a material with mass and inertia, and a simulation domain. Objects,
 * volumes and materials live in tables of two process-wide worlds and refer to each other by
 * index, with -1 for none. The setup copies the hierarchy it is given, so callers free their own.
 * Lengths are in units of 1/8192 m, while masses and inertia use metres and kilograms. Many tests
 * limit pool takes or table capacity to check that a failed step leaves nothing behind.
 */
#include "kvPhys/LegacyObjectSetup.h"

#include "../kv_t/OutputCapture.h"
#include "Core/Math/Matrix.h"
#include "kvPhys/MassProps.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysPool.h"
#include "kvPhys/PhysWorld.h"
#include "kvPhys/QvObj2.h"
#include "kvPhys/VolumeHierarchy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

using kvphys::PoolUsed;

namespace
{
class LegacyObjectSetupTest : public ::testing::Test
{
protected:
    // Lifts the pool limit and empties both worlds, so the next test starts with fresh tables;
    // several tests expect fixed slot numbers that depend on this.
    void TearDown() override
    {
        kvphys::SetPoolTakeBudget(-1);
        KvPhysWorld::TearDown();
        QvObjWorld::TearDown();
    }

    LegacyPhysics::LegacyObjectSetup setup;
};

// Returns a capsule placed in front of next, so repeated calls build a sibling chain. The local
// record is gone on return, which works because the element holds a copy.
QvvHierarchyElm* CapsuleAlongX(const KvVec3f& start, float length, float radius, QvvHierarchyElm* next)
{
    const Capsule<float> c{start, {1.0f, 0.0f, 0.0f}, length, radius};
    return QvvHierarchyElm::Create(HELM_CAPSF32, next, nullptr, &c);
}

// The size times 3.2 is truncated to an integer, and its highest set bit is clamped to 17 to 21,
// giving the level. The word stores level - 1 in bits 3 to 7 and level + 2 in bits 8 to 12, for
// example 17 and 20 for level 18.
TEST(LegacyCellLevelWordTest, LevelFollowsTheSizeWithinItsRange)
{
    const struct
    {
        float size;
        uint32_t low, high; // bits 3-7 and 8-12
    } cases[] = {
        {6389.0f, 16, 19},   // a 1.3 m wheel: v = 20444, highest bit 14, raised to 17
        {0.0f, 20, 23},      // no size counts as the top level
        {0.2f, 20, 23},      // v = 0 after truncation
        {131072.0f, 17, 20}, // v = 419430, bit 18
        {1.0e7f, 20, 23},    // far above the range: clamped to 21
    };
    for (const auto& c : cases)
    {
        const uint32_t word = LegacyPhysics::LegacyCellLevelWord(c.size);
        EXPECT_EQ(word >> 3 & 31u, c.low) << c.size;
        EXPECT_EQ(word >> 8 & 31u, c.high) << c.size;
        // Outside the two level fields only bits 0 and 26 may be set.
        EXPECT_EQ(word & ~(31u << 3 | 31u << 8), 1u | 1u << 26) << c.size;
    }
}

TEST_F(LegacyObjectSetupTest, CreatedObjectTakesNameTransformAndPositionRecord)
{
    // A default matrix is the identity, and its fourth row is the translation.
    TMatrix4<float> m;
    m(3, 0) = 1.7f;
    m(3, 1) = -2.9f;
    m(3, 2) = 40960.5f;
    const int32_t index = setup.CreateLegacyObject("v/wheel0", &m, 6389.9f);
    ASSERT_GE(index, 0);
    _QvObj2_* object = QvObjWorld::Get().objects.Get(index);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->index, index);
    EXPECT_STREQ(object->name.CStr(), "v/wheel0");
    EXPECT_EQ(object->flags & 1u, 1u);
    // Bits 1 to 3 and bit 9 must be clear in a new object.
    EXPECT_EQ(object->flags & (0xEu | 1u << 9), 0u);
    EXPECT_EQ(object->SimpleType(), uint32_t(V_SCENE_SPHERE));
    EXPECT_EQ(object->volumeIndex, -1);
    EXPECT_EQ(object->worldVolumeIndex, -1);
    EXPECT_EQ(object->dynamicPropsIndex, -1);
    EXPECT_EQ(object->cellPlacement, LegacyPhysics::LegacyCellLevelWord(6389.9f));
    // Coordinates are cut towards zero, not rounded down: -2.9 becomes -2, where rounding down
    // would give -3. The radius is cut the same way, while the frame keeps the exact matrix.
    EXPECT_EQ(object->position[0], 1);
    EXPECT_EQ(object->position[1], -2);
    EXPECT_EQ(object->position[2], 40960);
    EXPECT_EQ(object->radius, 6389);
    ASSERT_NE(object->frame, nullptr);
    EXPECT_EQ(std::memcmp(&object->frame->matrix, &m, sizeof(m)), 0);

    // Without a name or transform: identity at the origin.
    const int32_t bare = setup.CreateLegacyObject(nullptr, nullptr, 0.0f);
    ASSERT_GE(bare, 0);
    EXPECT_NE(bare, index);
    const _QvObj2_* plain = QvObjWorld::Get().objects.Get(bare);
    EXPECT_EQ(plain->name.CStr(), nullptr);
    EXPECT_EQ(plain->position[0], 0);
    EXPECT_EQ(plain->radius, 0);
}

TEST_F(LegacyObjectSetupTest, ExhaustedTableOrPoolGivesMinusOneAndKeepsNothing)
{
    QvObjWorld& world = QvObjWorld::Get();
    ASSERT_GE(setup.CreateLegacyObject("first", nullptr, 8192.0f), 0);
    // Taken after one successful creation, so the counts cover a world already in use and any leak
    // shows as a difference.
    const int32_t used = world.objects.GetUsedCount();
    const uint32_t objects = PoolUsed<_QvObj2_>();
    const uint32_t frames = PoolUsed<QvJointf>();

    // Takes 0: no object record; 1: the record but no frame.
    for (int64_t budget : {0, 1})
    {
        kvphys::SetPoolTakeBudget(budget);
        EXPECT_EQ(setup.CreateLegacyObject("dry", nullptr, 8192.0f), -1) << budget;
        kvphys::SetPoolTakeBudget(-1);
        EXPECT_EQ(world.objects.GetUsedCount(), used) << budget;
        EXPECT_EQ(PoolUsed<_QvObj2_>(), objects) << budget;
        EXPECT_EQ(PoolUsed<QvJointf>(), frames) << budget;
    }

    // Stops the table from growing beyond its present size, so it can be filled to the last slot.
    world.objects.SetCapacityLimit(world.objects.GetCapacity());
    int32_t last = 0;
    // The assertion also bounds the loop: a table that went on growing would fail here and not run
    // forever.
    while ((last = setup.CreateLegacyObject(nullptr, nullptr, 0.0f)) >= 0)
        ASSERT_LT(last, int32_t(world.objects.GetCapacity()));
    EXPECT_EQ(world.objects.GetUsedCount(), int32_t(world.objects.GetCapacity()));
    EXPECT_EQ(setup.CreateLegacyObject("full", nullptr, 0.0f), -1);
}

TEST_F(LegacyObjectSetupTest, BoundingSphereHoldsEveryPrimitiveAroundTheOrigin)
{
    // The turret vehicle's hull: three capsules from (-2.5, 1.3, z) m, 5 m
    // long, 0.6 m thick, for z = -0.66, 0, 0.66.
    QvvHierarchyElm* hull = nullptr;
    for (float z : {-5406.72f, 0.0f, 5406.72f})
        hull = CapsuleAlongX({-20480.0f, 10649.6f, z}, 40960.0f, 4915.2f, hull);
    ASSERT_NE(hull, nullptr);
    // The sphere stays centred on the object's origin, not on the hull's middle. The farthest
    // capsule end is about 23708 away, and adding the radius of 4915.2 gives 28623.36.
    const Sphere<float> turret = setup.ComputeBoundingSphere(hull);
    EXPECT_EQ(turret.x, 0.0f);
    EXPECT_EQ(turret.y, 0.0f);
    EXPECT_EQ(turret.z, 0.0f);
    EXPECT_NEAR(turret.r, 28623.36f, 0.05f);
    QvvHierarchyElm::FreeTree(hull);

    // A node stands for its children; its own record is not looked at. An
    // integer sphere counts as floats, faces count for nothing.
    const Sphere<float> far{0.0f, 0.0f, 30000.0f, 1000.0f};
    const Sphere<int32_t> near{100, 0, 0, 50};
    QvvFacef32 face{};
    face.vertex[0] = {1.0e6f, 1.0e6f, 1.0e6f};
    QvvHierarchyElm* faces = QvvHierarchyElm::Create(HELM_FACEF32, nullptr, nullptr, &face);
    QvvHierarchyElm* children = QvvHierarchyElm::Create(HELM_SPHF32, faces, nullptr, &far);
    const Sphere<float> tiny{0.0f, 0.0f, 0.0f, 1.0f};
    // Has children, so its own tiny sphere is ignored and the far sphere below it counts.
    QvvHierarchyElm* node = QvvHierarchyElm::Create(HELM_SPHF32, nullptr, children, &tiny);
    QvvHierarchyElm* chain = QvvHierarchyElm::Create(HELM_SPHI32, node, nullptr, &near);
    ASSERT_NE(chain, nullptr);
    EXPECT_FLOAT_EQ(setup.ComputeBoundingSphere(chain).r, 31000.0f);
    // Starts at the face itself, which adds nothing, so the radius is 0.
    EXPECT_FLOAT_EQ(setup.ComputeBoundingSphere(chain->nextSibling->firstChild->nextSibling).r, 0.0f);
    EXPECT_FLOAT_EQ(setup.ComputeBoundingSphere(nullptr).r, 0.0f);
    // The other elements hang below this one or follow it as siblings, so one call frees them all.
    QvvHierarchyElm::FreeTree(chain);
}

TEST_F(LegacyObjectSetupTest, VolumesHoldCopiesAndTheWorldOneFollowsTheFrame)
{
    QvObjWorld& world = QvObjWorld::Get();
    TMatrix4<float> m;
    m(3, 0) = 8192.0f;
    _QvObj2_& object = *world.objects.Get(setup.CreateLegacyObject("hull", &m, 8192.0f));
    const Sphere<float> ball{0.0f, 0.0f, 4096.0f, 100.0f};
    QvvHierarchyElm* given = QvvHierarchyElm::Create(HELM_SPHF32, nullptr, nullptr, &ball);
    ASSERT_NE(given, nullptr);

    // The returned sphere is in world space: the centre is the object's position, and the radius
    // is 4096 + 100 around it, since the ball lies 4096 along z.
    const Sphere<float> bound = setup.SetLegacyObjectCDVolume(object, given);
    EXPECT_EQ(bound.x, 8192.0f);
    EXPECT_FLOAT_EQ(bound.r, 4196.0f);
    ASSERT_GT(object.volumeIndex, 0);
    ASSERT_GT(object.worldVolumeIndex, 0);
    EXPECT_NE(object.volumeIndex, object.worldVolumeIndex);
    const auto* local = static_cast<const QvvHierarchyElm*>(world.cdVolumes.Get(object.volumeIndex)->complex);
    const auto* placed = static_cast<const QvvHierarchyElm*>(world.cdVolumes.Get(object.worldVolumeIndex)->complex);
    ASSERT_NE(local, nullptr);
    ASSERT_NE(placed, nullptr);
    // The object must not hold the caller's pointer, because the caller still owns that tree and
    // frees it at the end.
    EXPECT_NE(local, given);
    EXPECT_EQ(world.cdVolumes.Get(object.volumeIndex)->ComplexKind(), uint32_t(CDV_COMPLEX_HIERARCHY));
    EXPECT_EQ(static_cast<const Sphere<float>*>(local->data)->x, 0.0f);
    // The world volume is a second copy moved by the frame, 0 + 8192, while the local one keeps
    // the original coordinates.
    EXPECT_EQ(static_cast<const Sphere<float>*>(placed->data)->x, 8192.0f);

    // Setting again replaces the volumes rather than adding to them; none
    // leaves two empty ones.
    const int32_t volumes = world.cdVolumes.GetUsedCount();
    const uint32_t spheres = PoolUsed<Sphere<float>>();
    setup.SetLegacyObjectCDVolume(object, given);
    EXPECT_EQ(world.cdVolumes.GetUsedCount(), volumes);
    EXPECT_EQ(PoolUsed<Sphere<float>>(), spheres);
    // A null hierarchy still leaves two volumes in the table, but with no content and a bound of
    // radius 0.
    EXPECT_EQ(setup.SetLegacyObjectCDVolume(object, nullptr).r, 0.0f);
    EXPECT_EQ(world.cdVolumes.GetUsedCount(), volumes);
    EXPECT_EQ(world.cdVolumes.Get(object.worldVolumeIndex)->complex, nullptr);

    // Dry pools: no volumes, nothing held back.
    const uint32_t spheresAfter = PoolUsed<Sphere<float>>();
    for (int64_t budget : {0, 1, 2, 3, 4, 5})
    {
        // A full call needs more than five takes, so each of these budgets runs out partway. The
        // old volumes are gone as well: both indices become -1 and the table holds two fewer than
        // before.
        kvphys::SetPoolTakeBudget(budget);
        const Sphere<float> dry = setup.SetLegacyObjectCDVolume(object, given);
        kvphys::SetPoolTakeBudget(-1);
        EXPECT_EQ(dry.r, 0.0f) << budget;
        EXPECT_EQ(object.volumeIndex, -1) << budget;
        EXPECT_EQ(object.worldVolumeIndex, -1) << budget;
        EXPECT_EQ(world.cdVolumes.GetUsedCount(), volumes - 2) << budget;
        EXPECT_EQ(PoolUsed<Sphere<float>>(), spheresAfter) << budget;
    }
    QvvHierarchyElm::FreeTree(given);
}

TEST_F(LegacyObjectSetupTest, ExportListsSphereSimpleVolumeAndHierarchyDepthFirst)
{
    QvObjWorld& world = QvObjWorld::Get();
    const float sphereColour[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    const float volumeColour[4] = {1.0f, 1.0f, 1.0f, 0.25f};
    std::vector<LegacyPhysics::LegacyPrimitiveRecord> out;
    // An index of -1 names no object and must add nothing. The first flag chooses world space, the
    // second leaves out inner nodes.
    setup.ExportPrimitives(-1, out, true, false, sphereColour, volumeColour);
    EXPECT_TRUE(out.empty());

    TMatrix4<float> m;
    m(3, 1) = 100.0f;
    const int32_t index = setup.CreateLegacyObject("part", &m, 300.0f);
    _QvObj2_& object = *world.objects.Get(index);
    // Only an empty volume: the bounding sphere alone, a leaf.
    setup.SetLegacyObjectCDVolume(object, nullptr);
    setup.ExportPrimitives(index, out, true, false, sphereColour, volumeColour);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].kind, LegacyPhysics::LegacyPrimitiveRecord::kSphere);
    EXPECT_EQ(out[0].depth, 0);
    // This flag marks a leaf. The bounding sphere has it only while nothing hangs below it; with a
    // hierarchy present it is 0.
    EXPECT_EQ(out[0].flags, 1);
    EXPECT_EQ(out[0].data[1], 100.0f);
    EXPECT_EQ(out[0].data[3], 300.0f);
    EXPECT_EQ(out[0].colour[0], 0.5f);

    // A capsule node over an integer sphere and a face, then a float sphere.
    const Capsule<float> axis{{0, 0, 0}, {1, 0, 0}, 50.0f, 5.0f};
    const Sphere<int32_t> inner{1, 2, 3, 4};
    const QvvFacef32 face{};
    const Sphere<float> after{7, 8, 9, 10};
    QvvHierarchyElm* leaves = QvvHierarchyElm::Create(
        HELM_SPHI32, QvvHierarchyElm::Create(HELM_FACEF32, nullptr, nullptr, &face), nullptr, &inner);
    QvvHierarchyElm* tree = QvvHierarchyElm::Create(
        HELM_CAPSF32, QvvHierarchyElm::Create(HELM_SPHF32, nullptr, nullptr, &after), leaves, &axis);
    ASSERT_NE(tree, nullptr);
    // The tree can be freed straight away because the volume keeps its own copies.
    setup.SetLegacyObjectCDVolume(object, tree);
    QvvHierarchyElm::FreeTree(tree);

    // Kinds in order: bounding sphere, capsule node, integer sphere, face, float sphere. Children
    // come straight after their parent, one level deeper. With leavesOnly the capsule is left out,
    // but the bounding sphere stays.
    const struct
    {
        bool leavesOnly;
        std::vector<uint8_t> kinds;
        std::vector<uint16_t> depths;
    } cases[] = {
        {false, {1, 2, 1, 4, 1}, {0, 1, 2, 2, 1}},
        {true, {1, 1, 4, 1}, {0, 2, 2, 1}},
    };
    for (const auto& c : cases)
    {
        // Export appends to the list, so it has to be emptied between cases.
        out.clear();
        setup.ExportPrimitives(index, out, false, c.leavesOnly, sphereColour, volumeColour);
        ASSERT_EQ(out.size(), c.kinds.size()) << c.leavesOnly;
        for (size_t i = 0; i < out.size(); ++i)
        {
            EXPECT_EQ(out[i].kind, c.kinds[i]) << c.leavesOnly << " " << i;
            EXPECT_EQ(out[i].depth, c.depths[i]) << c.leavesOnly << " " << i;
        }
        // Local space: the bounding sphere at the origin.
        EXPECT_EQ(out[0].data[1], 0.0f);
        EXPECT_EQ(out[0].flags, 0);
    }
    // Depth 1 over palette blue, depth 2 over cyan, a quarter white each.
    const LegacyPhysics::LegacyPrimitiveRecord& top = out.back();
    EXPECT_FLOAT_EQ(top.colour[0], 0.25f);
    EXPECT_FLOAT_EQ(top.colour[2], 1.0f);
    // Three quarters of the palette's alpha 1 plus a quarter of 0.25 give 0.8125. Red is 0.75 x 0
    // + 0.25 x 1.
    EXPECT_FLOAT_EQ(top.colour[3], 0.75f + 0.0625f);
    EXPECT_EQ(top.data[0], 7.0f);
    EXPECT_EQ(top.flags, 1);
    // The list still comes from the last case, leavesOnly, so entry 1 is the integer sphere, with
    // its radius 4 converted to float. With the cases in the other order it would be the capsule.
    const LegacyPhysics::LegacyPrimitiveRecord& child = out[1];
    EXPECT_FLOAT_EQ(child.colour[0], 0.25f);
    EXPECT_FLOAT_EQ(child.colour[1], 1.0f);
    EXPECT_EQ(child.data[3], 4.0f);
}

TEST_F(LegacyObjectSetupTest, UnsupportedKindsAreLeftOutWithOneWarningEach)
{
    QvObjWorld& world = QvObjWorld::Get();
    const float colour[4] = {1, 1, 1, 1};
    const int32_t index = setup.CreateLegacyObject("box", nullptr, 10.0f);
    _QvObj2_& object = *world.objects.Get(index);
    setup.SetLegacyObjectCDVolume(object, nullptr);
    _KvCDVolumeStruc& volume = *world.cdVolumes.Get(object.worldVolumeIndex);
    // An oriented box as the simple part and a voxel segment as the complex
    // one: neither has a primitive record. The pointers are never read.
    int placeholder = 0;
    // The simple kind sits in the low three bits and the complex kind above them; the shift binds
    // tighter than the |.
    volume.flags = CDV_SIMPLE_OBBM3 | CDV_COMPLEX_VSEGM << 3;
    volume.simple = &placeholder;
    volume.complex = &placeholder;

    kvtest::KvOutCapture out;
    kvtest::LogCapture log;
    std::vector<LegacyPhysics::LegacyPrimitiveRecord> records;
    for (int i = 0; i < 3; ++i)
        setup.ExportPrimitives(index, records, true, false, colour, colour);
    // One record per export, the bounding sphere. The warnings are not repeated: three exports
    // give one line per kind.
    EXPECT_EQ(records.size(), 3u);
    EXPECT_EQ(out.Text(), "Warn: LegacyObjectSetup::ExportPrimitives ignores this simple CD primitive\n"
                          "Warn: LegacyObjectSetup::ExportPrimitives ignores this complex CD primitive\n");
    ASSERT_EQ(log.Records().size(), 2u);
    EXPECT_EQ(log.Records()[0].level, kvLogLevel::Warning);
    EXPECT_EQ(log.Records()[0].function, "LegacyPhysics::LegacyObjectSetup::ExportPrimitives");
    EXPECT_EQ(log.Records()[1].message, "LegacyObjectSetup::ExportPrimitives ignores this complex CD primitive");
    // Cleared before the worlds are torn down, so that no cleanup is handed the address of a local
    // int.
    volume.flags = 0;
    volume.simple = volume.complex = nullptr;
}

TEST_F(LegacyObjectSetupTest, DomainIsClampedAndReplacesTheKineticRecord)
{
    QvObjWorld& world = QvObjWorld::Get();
    KvPhysWorld& physics = KvPhysWorld::Get();
    physics.scheduler.params.firstDomain = 1;
    physics.scheduler.params.lastDomain = 4;
    const int32_t index = setup.CreateLegacyObject("hull", nullptr, 8192.0f);
    _QvObj2_& object = *world.objects.Get(index);
    EXPECT_EQ(LegacyPhysics::GetLegacyDynProps(object), nullptr);
    // No object lives in the next slot, so the call fails before anything is created.
    EXPECT_EQ(setup.SetLegacyObjectDomain(index + 1, 1), -1);

    const uint32_t kinetics = PoolUsed<KvPhysKineticProps>();
    int32_t dynamicIndex = -1;
    const struct
    {
        int32_t asked;
        // Requests are clamped to the scheduler's range, 1 to 4, so 99 becomes 4 and -5 becomes 1.
        // From -1024 downwards the object leaves all domains and has no kinetic record.
        int32_t dom; // 0: in no domain
    } cases[] = {{3, 3}, {99, 4}, {-5, 1}, {-1023, 1}, {-1024, 0}, {2, 2}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(setup.SetLegacyObjectDomain(index, c.asked), 0) << c.asked;
        const auto* kinetic = static_cast<const KvPhysKineticProps*>(object.kineticProps);
        if (c.dom == 0)
        {
            EXPECT_EQ(kinetic, nullptr);
        }
        else
        {
            ASSERT_NE(kinetic, nullptr) << c.asked;
            EXPECT_EQ(kinetic->dom, c.dom) << c.asked;
        }
        // Each call replaces the kinetic record, so however many calls came before, at most one is
        // in use.
        EXPECT_EQ(PoolUsed<KvPhysKineticProps>(), kinetics + (c.dom ? 1 : 0)) << c.asked;
        ASSERT_NE(LegacyPhysics::GetLegacyDynProps(object), nullptr);
        // Remembers the dynamic record of the first call. Later calls must keep using it, even
        // after the object was in no domain for a while.
        if (dynamicIndex < 0)
            dynamicIndex = object.dynamicPropsIndex;
        EXPECT_EQ(object.dynamicPropsIndex, dynamicIndex) << c.asked;
        EXPECT_NE(object.flags & 1u << 15, 0u);
    }
    // Takes the object out of the scheduler and gives back its kinetic record, which the pool
    // count at the end of the test depends on.
    physics.scheduler.RemoveObject(index, true, true, false);

    // No dynamic record to be had: -1.
    const int32_t other = setup.CreateLegacyObject("wheel", nullptr, 8192.0f);
    // Fixes the size of the table and then takes every free slot, so the next object cannot get a
    // dynamic record.
    physics.dynamicProps.SetCapacityLimit(physics.dynamicProps.GetCapacity());
    while (physics.dynamicProps.Acquire(true) >= 0)
    {
    }
    EXPECT_EQ(setup.SetLegacyObjectDomain(other, 1), -1);
    EXPECT_EQ(LegacyPhysics::GetLegacyDynProps(*world.objects.Get(other)), nullptr);
    // The failure must not leave a kinetic record without a dynamic one.
    EXPECT_EQ(world.objects.Get(other)->kineticProps, nullptr);
    EXPECT_EQ(PoolUsed<KvPhysKineticProps>(), kinetics);
    physics.scheduler.RemoveObject(other, true, true, false);
}

TEST_F(LegacyObjectSetupTest, TireMaterialIsFoundByPrefixAndInertiaIsADisc)
{
    QvObjWorld& world = QvObjWorld::Get();
    KvPhysWorld& physics = KvPhysWorld::Get();
    _QvObj2_& wheel = *world.objects.Get(setup.CreateLegacyObject("v/wheel0", nullptr, 6389.0f));
    EXPECT_EQ(wheel.materialIndex, -1);
    EXPECT_EQ(LegacyPhysics::FindLegacyMaterial("dynamic/articulated/vehicle/tire/normal"), -1);

    // These fill slots 0 to 3. The search takes the first name that starts with the wanted one, so
    // slot 2 wins although slot 3 matches exactly.
    for (const char* name : {"static/ground", "dynamic/articulated/vehicle/tire/hard",
                             "dynamic/articulated/vehicle/tire/normal/summer", "dynamic/articulated/vehicle/tire/normal"})
    {
        const int32_t slot = physics.materials.Acquire(true);
        ASSERT_GE(slot, 0);
        ASSERT_EQ(physics.materials.Get(slot)->name.Assign(name), 0);
    }
    ASSERT_EQ(setup.SetLegacyTireMaterial(wheel, 1.3f, 70.0f), 0);
    EXPECT_EQ(wheel.materialIndex, 2);
    const KvPhysDynamicProps* props = LegacyPhysics::GetLegacyDynProps(wheel);
    ASSERT_NE(props, nullptr);
    EXPECT_EQ(props->mass, 70.0f);
    EXPECT_FLOAT_EQ(props->invMass, 1.0f / 70.0f);
    EXPECT_EQ(props->gravityScale, 1.0f);
    EXPECT_EQ(props->hasCentreOfMass, 0);
    EXPECT_EQ(props->Form(), uint32_t(KvPhysDynamicProps::kInertiaScalar));
    // A disc's inertia about its axis is half the mass times the radius squared: 0.5 x 1.3 x 1.3 x
    // 70 = 59.15, stored inverted.
    EXPECT_FLOAT_EQ(props->invInertia[0], 1.0f / (0.5f * 1.69f * 70.0f));
    // A second call reuses the record.
    const int32_t record = wheel.dynamicPropsIndex;
    ASSERT_EQ(setup.SetLegacyTireMaterial(wheel, 1.0f, 10.0f), 0);
    EXPECT_EQ(wheel.dynamicPropsIndex, record);
    // Reads through the old pointer, which still holds because the record was reused: 0.5 x 1 x 10
    // = 5, inverted 0.2.
    EXPECT_FLOAT_EQ(props->invInertia[0], 0.2f);
}

// An object at the origin whose volume is one sphere of that radius (DC)
// centred at x.
_QvObj2_& SphereObject(LegacyPhysics::LegacyObjectSetup& setup, float x, float radius)
{
    _QvObj2_& object = *QvObjWorld::Get().objects.Get(setup.CreateLegacyObject("hull", nullptr, radius));
    const Sphere<float> ball{x, 0.0f, 0.0f, radius};
    QvvHierarchyElm* hierarchy = QvvHierarchyElm::Create(HELM_SPHF32, nullptr, nullptr, &ball);
    setup.SetLegacyObjectCDVolume(object, hierarchy);
    // The object has its own copies by now, so the tree built here is released.
    QvvHierarchyElm::FreeTree(hierarchy);
    return object;
}

// A material entry named name, with a physical material of that density
// unless it is 0.
int32_t AddMaterial(const char* name, float density)
{
    KvPhysWorld& physics = KvPhysWorld::Get();
    const int32_t slot = physics.materials.Acquire(true);
    EXPECT_EQ(physics.materials.Get(slot)->name.Assign(name), 0);
    // Says explicitly that there is no physical material; 0 would point to the first entry of that
    // table.
    physics.materials.Get(slot)->physMaterialIndex = -1;
    if (density > 0.0f)
    {
        const int32_t phys = physics.physMaterials.Acquire(true);
        EXPECT_EQ(physics.physMaterials.Get(phys)->name.Assign("steel"), 0);
        physics.physMaterials.Get(phys)->density = density;
        physics.materials.Get(slot)->physMaterialIndex = phys;
    }
    return slot;
}

TEST_F(LegacyObjectSetupTest, HullPropertiesAreSampledWithThePhysicalMaterialsDensity)
{
    const double unitBall = 4.0 / 3.0 * M_PI;
    const struct
    {
        const char* name;
        float density; // 0: no physical material
        float densityFactor;
        bool aboutCentre;
        int32_t materialIndex;
        // The material's density times the factor: 1000 x 0.5 = 500, or the default 100 x 2 = 200
        // when no hull entry is found.
        float sampledDensity;
    } cases[] = {
        // No hull entry: -1 and 100 kg/m^3.
        {"dynamic/articulated/vehicle/tire/normal", 500.0f, 2.0f, false, -1, 200.0f},
        // A hull entry without a physical material keeps 100 kg/m^3.
        {"dynamic/articulated/vehicle/hull/normal", 0.0f, 1.0f, false, 0, 100.0f},
        {"dynamic/articulated/vehicle/hull/normal/steel", 1000.0f, 0.5f, true, 0, 500.0f},
    };
    for (const auto& c : cases)
    {
        kvtest::KvOutCapture capture;
        AddMaterial(c.name, c.density);
        // The worlds are torn down at the end of each round, so this setting has to be made anew.
        KvPhysWorld::Get().massAboutCentreOfMass = c.aboutCentre;
        // A 1 m ball centred 1 m along x.
        _QvObj2_& object = SphereObject(setup, 8192.0f, 8192.0f);
        ASSERT_EQ(setup.SetLegacyHullMaterial(object, 100000, c.densityFactor, 2.0f), 0) << c.name;
        EXPECT_EQ(object.materialIndex, c.materialIndex) << c.name;
        const KvPhysDynamicProps* props = LegacyPhysics::GetLegacyDynProps(object);
        ASSERT_NE(props, nullptr);
        // The same sampling run directly with the same arguments. Mass and volume are compared for
        // equality, so sampling must give the same result each time it is repeated.
        const _KvPhysMassProps sampled(&object, c.sampledDensity, 100000, c.aboutCentre, 0.0f, nullptr);
        EXPECT_EQ(props->mass, sampled.mass) << c.name;
        // Sampling only approximates the ball, hence 10 % either way: at 200 kg/m^3 the exact mass
        // is about 838 kg.
        EXPECT_NEAR(props->mass, unitBall * c.sampledDensity, unitBall * c.sampledDensity * 0.1) << c.name;
        EXPECT_FLOAT_EQ(props->invMass, 1.0f / props->mass) << c.name;
        EXPECT_EQ(props->volume, sampled.volume) << c.name;
        EXPECT_EQ(props->gravityScale, 1.0f);
        EXPECT_EQ(props->shapeCode, int32_t(sampled.shapeCode));
        // The cube around a ball of 1 m radius has 8 m^3; shared among 100000 samples, that is a
        // cell edge of about 0.043 m.
        EXPECT_NEAR(props->meanSampleEdge, std::cbrt(8.0 / 100000.0), 0.005) << c.name;
        // Scaled by the inertia factor: about its own centre a ball's
        // inertia is one scalar; about the origin, 1 m away along x, the
        // y and z axes gain m d^2.
        float diagonal[3];
        props->GetInertiaDiagonal(diagonal);
        EXPECT_NEAR(diagonal[0], sampled.inertia[0] * 2.0f, diagonal[0] * 1e-5f) << c.name;
        EXPECT_NEAR(diagonal[1], sampled.inertia[4] * 2.0f, diagonal[1] * 1e-5f) << c.name;
        // About its centre a ball has 0.4 m r^2 on each axis, so one number is enough. About the
        // origin y and z rise to 1.4 times the mass while x stays at 0.4, which needs a diagonal.
        EXPECT_EQ(props->Form(), uint32_t(c.aboutCentre ? KvPhysDynamicProps::kInertiaScalar
                                                        : KvPhysDynamicProps::kInertiaDiagonal))
            << c.name;
        EXPECT_NEAR(props->centreOfMass[0], c.aboutCentre ? 1.0f : 0.0f, 0.01f) << c.name;
        EXPECT_EQ(props->hasCentreOfMass, c.aboutCentre ? 1 : 0) << c.name;
        EXPECT_EQ(capture.Text().find("Failed to recalculate"), std::string::npos);
        // Empties the material table, so the entry of the next round lands in slot 0 again, as the
        // cases expect.
        KvPhysWorld::TearDown();
        QvObjWorld::TearDown();
    }
}

TEST_F(LegacyObjectSetupTest, WithoutSamplesTheBodyIsASmallSphereOfTheObjectsRadius)
{
    // The radius is converted to metres and raised to at least 0.25: 1000 units are only 0.12 m,
    // while 16384 are 2 m.
    const struct
    {
        float radius; // DC
        float r;      // m
    } cases[] = {{0.0f, 0.25f}, {1000.0f, 0.25f}, {16384.0f, 2.0f}};
    for (const auto& c : cases)
    {
        kvtest::KvOutCapture capture;
        _QvObj2_& object = *QvObjWorld::Get().objects.Get(setup.CreateLegacyObject("part", nullptr, c.radius));
        // Without a collision volume no sample can hit the body, which leads to the fallback
        // sphere.
        setup.ClearLegacyPartCDVolume(object);
        ASSERT_EQ(setup.SetLegacyPartMaterial(object, 1000, 3.0f, 0.5f), 0);
        EXPECT_EQ(object.materialIndex, -1);
        const KvPhysDynamicProps* props = LegacyPhysics::GetLegacyDynProps(object);
        ASSERT_NE(props, nullptr);
        const float volume = c.r * c.r * c.r * 4.1887903f;
        EXPECT_FLOAT_EQ(props->volume, volume) << c.radius;
        // The default density of 100 times the factor 3. A radius of 2 m gives 33.5 m^3 and about
        // 10053 kg.
        EXPECT_FLOAT_EQ(props->mass, volume * 300.0f) << c.radius;
        EXPECT_FLOAT_EQ(props->invMass, 1.0f / props->mass) << c.radius;
        ASSERT_EQ(props->Form(), uint32_t(KvPhysDynamicProps::kInertiaScalar));
        // A solid sphere's inertia, 0.4 m r^2, times the inertia factor of 0.5, then inverted.
        EXPECT_FLOAT_EQ(props->invInertia[0], 1.0f / (props->mass * 0.4f * c.r * c.r * 0.5f)) << c.radius;
        EXPECT_EQ(props->shapeCode, 3);
        EXPECT_EQ(props->shapeWord, 0);
        EXPECT_EQ(props->hasCentreOfMass, 0);
        EXPECT_EQ(props->gravityScale, 1.0f);
        const std::string text = capture.Text();
        EXPECT_NE(text.find("Warning: LegacyObjectSetup::RecomputeLegacyObjectDynProps: Failed to recalculate dyn "
                            "props - no samples found; approximating to a lightweight (small) sphere\n"),
                  std::string::npos)
            << text;
    }
}

TEST_F(LegacyObjectSetupTest, DryDynamicTableGivesMinusOneAndKeepsTheIndex)
{
    _QvObj2_& object = SphereObject(setup, 0.0f, 8192.0f);
    KvPhysWorld& physics = KvPhysWorld::Get();
    // A limit of 0 means that no dynamic record can be taken. Both ways of setting properties must
    // report -1 and leave the object's index at -1.
    physics.dynamicProps.SetCapacityLimit(0);
    EXPECT_EQ(setup.RecomputeLegacyObjectDynProps(object, -1, 1000, 1.0f, 1.0f), -1);
    EXPECT_EQ(setup.SetLegacyTireMaterial(object, 1.0f, 10.0f), -1);
    EXPECT_EQ(object.dynamicPropsIndex, -1);
    EXPECT_EQ(physics.dynamicProps.GetUsedCount(), 0);
}
} // namespace
