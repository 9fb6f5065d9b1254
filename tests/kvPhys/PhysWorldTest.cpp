/*
 * Exercises the process-wide physics world: its defaults, named settings, debug primitives, joint
 * lookup, class interaction and what teardown gives back. Fixtures fetch KvPhysWorld::Get() when
 * constructed and tear the world down afterwards; gtest builds a new fixture per test, so state
 * set in one does not reach the next. Joint lookup also needs QvObjWorld, so its fixture tears
 * down both. The teardown tests have no fixture and clean up themselves.
 */
#include "kvPhys/PhysWorld.h"

#include "../kv_t/OutputCapture.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysPool.h"
#include "kvPhys/QvObj2.h"

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <memory>
#include <limits>

namespace
{
struct PhysWorldTest : ::testing::Test
{
    void TearDown() override { KvPhysWorld::TearDown(); }
    KvPhysWorld& world = KvPhysWorld::Get();
};

TEST_F(PhysWorldTest, StartsWithTheDefaults)
{
    const _KvPhysSimParams& p = world.scheduler.params;
    EXPECT_FLOAT_EQ(p.tireSlidingFrictionCf, 1.4f);
    EXPECT_EQ(p.maxBaseStepUs, 5000);
    EXPECT_FLOAT_EQ(p.shrinkageEffort, 0.41f);
    EXPECT_EQ(p.firstDomain, 0);
    EXPECT_EQ(p.maxLagUs, 0);
    EXPECT_FLOAT_EQ(world.interactionFilter.intervalS, 0.1f);
    EXPECT_EQ(world.interactionFilter.lastEditUs, -1);
    EXPECT_EQ(world.brickCache.Count(), 2048);
    EXPECT_EQ(world.debugShowCDRepPerLevelColors, 1);
}

TEST_F(PhysWorldTest, SettingsAreCopiedClampedOrKept)
{
    kvtest::KvOutCapture capture;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(world.SetSetting("Phys/CD/CarveFreq", 12.5));
    EXPECT_FLOAT_EQ(world.interactionFilter.carveFreq, 12.5f);
    // Range limits apply silently: 9.0 drops to the upper bound 5.0 and, below, 0.0 rises to the
    // lower bound 0.1, with no warning captured.
    EXPECT_TRUE(world.SetSetting("Phys/VehiclePhys/TireSlidingFrictionCf", 9.0));
    EXPECT_FLOAT_EQ(world.scheduler.params.tireSlidingFrictionCf, 5.0f);
    EXPECT_TRUE(world.SetSetting("Phys/VehiclePhys/WheelTracksDepthCf", 0.0));
    EXPECT_FLOAT_EQ(world.scheduler.params.wheelTracksDepthCf, 0.1f);
    EXPECT_TRUE(world.SetSetting("Dev/Phys/InteractionDebugPrints", 1.0));
    EXPECT_EQ(world.interactionFilter.printDebug, 1);
    EXPECT_EQ(capture.Text(), "");

    // 1e300 is finite as a double but beyond float's range of about 3.4e38, so it is refused just
    // like NaN and infinity. A refused value leaves the old 12.5 in place, yet the call still
    // returns true: the result tells whether the name is known.
    for (const double bad : {nan, std::numeric_limits<double>::infinity(), 1e300})
    {
        capture.Clear();
        EXPECT_TRUE(world.SetSetting("Phys/CD/CarveFreq", bad));
        EXPECT_FLOAT_EQ(world.interactionFilter.carveFreq, 12.5f);
        EXPECT_EQ(capture.Text(), "Warning: KvPhysWorld::SetSetting: \"Phys/CD/CarveFreq\" is not finite, keeping "
                                  "12.5\n");
    }
    // NaN compares false with both bounds, so a clamp alone could let it through. What is kept is
    // the 5.0 clamped earlier, not the default 1.4.
    EXPECT_TRUE(world.SetSetting("Phys/VehiclePhys/TireSlidingFrictionCf", nan));
    EXPECT_FLOAT_EQ(world.scheduler.params.tireSlidingFrictionCf, 5.0f);
    EXPECT_TRUE(world.SetSetting("Dev/Phys/InteractionDebugPrints", nan));
    EXPECT_EQ(world.interactionFilter.printDebug, 1);
    EXPECT_FALSE(world.SetSetting("Phys/Unknown", 1.0));
}

TEST_F(PhysWorldTest, DebugBoxesAreAppended)
{
    const int32_t lo[3] = {1, 2, 3};
    const int32_t hi[3] = {4, 5, 6};
    const float color[4] = {1, 0, 0, 1};
    // The result is the new primitive's index. Boxes and ready-made primitives share one
    // numbering, so the third add below gives 2.
    EXPECT_EQ(world.AddDebugBox(lo, hi, color, 9, true), 0);
    EXPECT_EQ(world.AddDebugBox(lo, hi, color, 10, false), 1);
    const KvPhysDebugPrimitive& box = world.debugPrimitives[0];
    EXPECT_EQ(box.kind, KvPhysDebugPrimitive::kBox);
    EXPECT_EQ(box.flags, 1);
    EXPECT_EQ(box.id, 9);
    EXPECT_EQ(box.box[3], 4.0f);
    EXPECT_EQ(world.debugPrimitives[1].flags, 0);

    KvPhysDebugPrimitive built{};
    built.kind = KvPhysDebugPrimitive::kBox;
    built.id = 11;
    EXPECT_EQ(world.AddDebugPrimitive(built), 2);
    EXPECT_EQ(world.debugPrimitives[2].id, 11);
}
} // namespace

namespace
{
class JointLookupTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        KvPhysWorld::TearDown();
        QvObjWorld::TearDown();
    }

    // The table is CallerStored: Acquire yields just a slot number, and the object has to be
    // created and stored with Set. SetIndex makes the object agree with the table.
    int32_t NewObject()
    {
        const int32_t slot = objects.Acquire(true);
        _QvObj2_* object = QvObj2::Create(true);
        objects.Set(slot, object);
        object->SetIndex(slot);
        return slot;
    }

    int32_t NewGroup(int32_t owner, std::initializer_list<int32_t> wheels)
    {
        _KvPhysJointGroup* group = nullptr;
        const int32_t index = world.jointGroups.AcquireWithRecord(group);
        *group = {nullptr, owner};
        for (int32_t wheel : wheels)
            group->AddJoint(_KvPhysJoint::kWheel)->SetObjects(owner, wheel);
        return index;
    }

    KvPhysWorld& world = KvPhysWorld::Get();
    KvSlotTable<_QvObj2_, KvSlotElms::CallerStored>& objects = QvObjWorld::Get().objects;
    KvPhysObjRef ref{&KvPhysWorld::Get(), &QvObjWorld::Get()};
};

TEST_F(JointLookupTest, TheFirstGroupWithMatchesOfTheOwnerWins)
{
    const int32_t wheel = NewObject();
    // No object is created at slot 50, so a joint naming it lacks a partner.
    const int32_t gone = 50;
    const int32_t foreign = NewGroup(7, {wheel});
    const int32_t unowned = NewGroup(0, {gone, wheel, wheel});
    const int32_t mine = NewGroup(5, {wheel});
    _KvPhysJoint* joints[4] = {};
    _QvObj2_* found[4] = {};
    const int32_t list[] = {1000000, -3, foreign, unowned, mine};
    // For owner 5 the search passes over two bad indexes and the group owned by 7, then stops at
    // the group with owner 0, which is accepted although 5 was asked for. Its joint to slot 50 is
    // dropped and the repeated wheel counts twice, giving 2.
    auto result = ref.FindJointsOfType(5, list, 5, joints, found, 4, _KvPhysJoint::kWheel);
    EXPECT_EQ(result.groupIndex, unowned);
    EXPECT_EQ(result.jointCount, 2);
    EXPECT_EQ(found[0], objects.Get(wheel));
    EXPECT_EQ(joints[0]->objIdxB, wheel);

    result = ref.FindJointsOfType(7, list, 5, joints, found, 1, _KvPhysJoint::kWheel);
    EXPECT_EQ(result.groupIndex, foreign);
    EXPECT_EQ(result.jointCount, 1);
    // A group without a joint of the wanted type is no match, so the index is -1 although usable
    // groups are listed.
    EXPECT_EQ(ref.FindJointsOfType(5, list, 5, joints, found, 4, _KvPhysJoint::kHinge).groupIndex, -1);
    EXPECT_EQ(ref.FindJointsOfType(5, list, 0, joints, found, 4, _KvPhysJoint::kWheel).group, nullptr);

    // The list still names the released group. Its index is now skipped like a bad one, and the
    // search reaches the next candidate.
    world.ReleaseJointGroup(unowned);
    EXPECT_EQ(ref.FindJointsOfType(5, list, 5, joints, found, 4, _KvPhysJoint::kWheel).groupIndex, mine);
}
} // namespace

namespace
{
// Classes 1 to 3 over a 2 x 2 matrix: class 1 (row 0) touches only class 2,
// class 2 (row 1) touches both; class 3's row 5 lies past the matrix.
class PhysWorld : public ::testing::Test
{
protected:
    KvPhysWorld& world = KvPhysWorld::Get();

    void SetUp() override
    {
        const int32_t rows[] = {-1, 0, 1, 5};
        for (int32_t row : rows)
        {
            const int32_t slot = world.classes.Acquire(true);
            ASSERT_GE(slot, 0);
            world.classes.Get(slot)->interactionRow = row;
        }
        world.classes.Get(2)->name.Assign("wheel");
        // A row is 1 << 1 = 2 bytes wide. Class 1 against class 2 is row 0, column 1, so byte 1,
        // value 1; class 1 against itself is byte 0, value 0. Class 2's row starts at byte 2.
        world.interactionShift = 1;
        world.interactionMatrix = {0, 1, 1, 1};
    }
    void TearDown() override { KvPhysWorld::TearDown(); }
};

TEST_F(PhysWorld, IsBuiltWithItsBrickCacheAndTearsDownToAFreshOne)
{
    EXPECT_EQ(world.brickCache.Count(), KvPhysWorld::kBrickCacheBytes / KvCDTerrainBtCache::kBrickBytes);
    EXPECT_FALSE(world.collectNormals);
    KvPhysWorld::TearDown();
    KvPhysWorld& again = KvPhysWorld::Get();
    EXPECT_EQ(again.classes.GetUsedCount(), 0);
    EXPECT_TRUE(again.interactionMatrix.empty());
}

TEST_F(PhysWorld, ClassesInteractByTheirMatrixBytesAndUnknownClassesTouchNothing)
{
    // Five ways to have no row: a negative index, a class whose row is -1, a row past the matrix,
    // a slot not in use and an index far out of range.
    for (int32_t collider : {-1, 0, 3, 4, 99})
        EXPECT_EQ(world.InteractionRow(collider), nullptr) << collider;
    const uint8_t* row1 = world.InteractionRow(1);
    const uint8_t* row2 = world.InteractionRow(2);
    ASSERT_NE(row1, nullptr);
    ASSERT_NE(row2, nullptr);

    struct Case
    {
        const uint8_t* row;
        int32_t candidate;
        bool interacts;
    };
    // The candidate is a class index that is turned into a column through its own row number.
    // Candidates without a usable one are refused even against row2, whose bytes are both 1.
    const Case cases[] = {{row1, 1, false}, {row1, 2, true},  {row2, 1, true},     {row2, 2, true},
                          {row2, 0, false}, {row2, -1, false}, {row2, 3, false},   {row2, 99, false},
                          {nullptr, 2, false}};
    for (const Case& c : cases)
        EXPECT_EQ(world.Interacts(c.row, c.candidate), c.interacts)
            << (c.row == row1 ? 1 : c.row == row2 ? 2 : 0) << " against " << c.candidate;
}
} // namespace

namespace
{
// Pools outlive the world and are shared by the whole process, so snapshots are compared with each
// other and not with zero.
struct PoolCounts
{
    uint32_t values[8];

    static PoolCounts Now()
    {
        return {{kvphys::PoolUsed<_KvPhysMaterial>(), kvphys::PoolUsed<_KvPhysClass>(),
                 kvphys::PoolUsed<_KvPhysCDClass>(), kvphys::PoolUsed<KvPhysDynamicProps>(),
                 kvphys::PoolUsed<_KvPhysJointGroup>(), kvphys::PoolUsed<KvPhysCarProps>(),
                 kvphys::PoolUsed<KvPhysics::_Spring>(),
                 kvphys::PoolUsed<KvPhysics::CollideeUpdater::CoverageHT::Link>()}};
    }
};

TEST(PhysWorldTeardown, GivesEveryTableRecordBackToItsPool)
{
    const PoolCounts before = PoolCounts::Now();
    KvPhysWorld& world = KvPhysWorld::Get();
    world.materials.Acquire(true);
    world.materials.Get(0)->name.Assign("rock");
    world.classes.Acquire(true);
    world.cdClasses.Acquire(true);
    world.cdClasses.Get(0)->name.Assign("hull");
    world.cdClassBitmap.Init(8, 8, true);
    world.dynamicProps.Acquire(true);
    world.jointGroups.Acquire(true);
    ASSERT_GE(world.AcquireCarProps(), 0);
    ASSERT_NE(world.springs.AddSpring(0, 1), nullptr);
    world.collideeUpdater.coverageTables.push_back(std::make_unique<KvPhysics::CollideeUpdater::SourceCoverage>());
    const int32_t cell[3] = {1, 2, 3};
    ASSERT_TRUE(world.collideeUpdater.coverageTables[0]->tables[5].Insert(cell));
    world.AddDebugBox(cell, cell, std::array<float, 4>{1, 1, 1, 1}.data(), 1, false);
    // Shows that Insert took a link from its pool; otherwise the final comparison of entry 7 would
    // prove nothing.
    EXPECT_NE(PoolCounts::Now().values[7], before.values[7]);

    KvPhysWorld::TearDown();
    // Read before the next Get(), because that builds another world, which the last TearDown
    // removes.
    const PoolCounts after = PoolCounts::Now();
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(after.values[i], before.values[i]) << "pool " << i;
    EXPECT_TRUE(KvPhysWorld::Get().debugPrimitives.empty());
    KvPhysWorld::TearDown();
}

TEST(PhysWorldTeardown, TheCarPropertyPoolIsLabelledWithItsFirstBlock)
{
    TContTypeRecord* pool = TContPool<KvPhysCarProps>::Record();
    // Every acquisition goes through AcquireCarProps, so whichever test
    // came first gave the pool its first block.
    if (pool->GetCapacity() == 0)
    {
        EXPECT_STREQ(pool->GetDisplayName(), "");
    }
    ASSERT_GE(KvPhysWorld::Get().AcquireCarProps(), 0);
    EXPECT_STREQ(pool->GetDisplayName(), "KvPhysCarProps");
    KvPhysWorld::TearDown();
}
} // namespace
