/*
 * Drives the one object world through building, use and teardown. Get builds the world when there
 * is none and hands out that same world until TearDown, after which the next Get starts from an
 * empty one. What the world owns is measured by pool counts taken before it is built, so the
 * checks compare against that baseline and not against zero.
 */
#include "kvPhys/ObjWorld.h"

#include "kvPhys/PhysPool.h"
#include "kvPhys/SceneCell.h"

#include <gtest/gtest.h>

#include <thread>

using kvphys::PoolUsed;

namespace
{
// Fills the world with an object, a mesh, a volume and a collection.
void Use(QvObjWorld& world)
{
    // The slot comes first because the object has to be told its index; the table holds a pointer
    // that the caller stores.
    const int32_t slot = world.objects.Acquire(true);
    ASSERT_GE(slot, 0);
    _QvObj2_* object = QvObj2::Create(true);
    ASSERT_NE(object, nullptr);
    world.objects.Set(slot, object);
    object->SetIndex(slot);
    ASSERT_GE(world.AcquireMesh(), 0);
    ASSERT_GE(world.AllocLegacyCDVolume(), 0);
    ASSERT_TRUE(world.SetLayerManager(2, 13));
    world.minCellLevel = 5;
}
} // namespace

TEST(QvObjWorld, TearDownEmptiesTheWorldAndTheNextUseBuildsAFreshOne)
{
    // Drops a world that an earlier test may have left, so that the counts below hold nothing of
    // it.
    QvObjWorld::TearDown();
    const uint32_t objects = PoolUsed<_QvObj2_>();
    const uint32_t meshes = PoolUsed<_QvMesh_>();

    QvObjWorld& world = QvObjWorld::Get();
    EXPECT_EQ(&QvObjWorld::Get(), &world);
    Use(world);
    EXPECT_EQ(world.GetObjectCount(), 1);
    EXPECT_EQ(PoolUsed<_QvObj2_>(), objects + 1);

    QvObjWorld::TearDown();
    EXPECT_EQ(PoolUsed<_QvObj2_>(), objects);
    EXPECT_EQ(PoolUsed<_QvMesh_>(), meshes);
    QvObjWorld::TearDown(); // without a world: nothing

    QvObjWorld& again = QvObjWorld::Get();
    EXPECT_EQ(again.GetObjectCount(), 0);
    EXPECT_EQ(again.meshes.GetUsedCount(), 0);
    EXPECT_EQ(again.cdVolumes.GetUsedCount(), 0);
    EXPECT_EQ(again.GetCollection(2), nullptr);
    EXPECT_EQ(again.minCellLevel, 0);
    Use(again);
    EXPECT_EQ(again.GetObjectCount(), 1);
    QvObjWorld::TearDown();
    EXPECT_EQ(PoolUsed<_QvObj2_>(), objects);
}

TEST(QvObjWorld, IsBuiltWithItsRootCellAndTearDownFreesTheOctree)
{
    QvObjWorld::TearDown();
    const uint32_t cells = PoolUsed<SceneCell>();
    const uint32_t entries = PoolUsed<SceneCell::EntryLink>();

    QvObjWorld& world = QvObjWorld::Get();
    ASSERT_NE(world.cellRoot, nullptr);
    const AABB3i& box = world.cellRoot->box;
    EXPECT_EQ(box.minX, -(1 << 25));
    EXPECT_EQ(box.minZ, -(1 << 25));
    EXPECT_EQ(box.maxY, 1 << 25);
    // The edge runs from -2^25 to 2^25, which is 2^26 long, hence level 26.
    EXPECT_EQ(world.cellRoot->Level(), 26);
    EXPECT_TRUE(world.cellRoot->IsLeaf());
    EXPECT_EQ(world.minCellLevel, 0);

    // An object stored deep down makes cells and an entry the teardown frees.
    _QvObj2_ object{};
    object.position[0] = -1000;
    object.position[1] = 5000;
    object.position[2] = 123;
    object.radius = 10;
    // Level 20 is packed twice, at bit 3 and at bit 8: 1 + 160 + 5120 = 5281.
    object.cellPlacement = 1u | 20u << 3 | 20u << 8;
    ASSERT_EQ(SceneCell::InsertObject(world.cellRoot, &object, false), 0);
    // The one added to the baseline is the root itself, so only cells below it satisfy this.
    EXPECT_GT(PoolUsed<SceneCell>(), cells + 1);
    EXPECT_GT(PoolUsed<SceneCell::EntryLink>(), entries);
    const int32_t inside[3] = {-1000, 5000, 123};
    EXPECT_EQ(SceneCell::FindDeepest(world.cellRoot, inside, 20)->Level(), 20);

    QvObjWorld::TearDown();
    EXPECT_EQ(PoolUsed<SceneCell>(), cells);
    EXPECT_EQ(PoolUsed<SceneCell::EntryLink>(), entries);
}

TEST(QvObjWorldDeathTest, OnlyTheBuildingThreadReachesTheWorld)
{
    QvObjWorld::Get();
#ifndef NDEBUG
    // The statement dies in a child process, so this process keeps its world until the last line.
    EXPECT_DEATH(std::thread([] { QvObjWorld::Get(); }).join(), "Assertion failed: g_world->m_thread");
    EXPECT_DEATH(std::thread([] { QvObjWorld::TearDown(); }).join(), "Assertion failed: g_world->m_thread");
#endif
    QvObjWorld::TearDown();
}
