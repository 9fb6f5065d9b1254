#include "kvPhys/PhysWorld.h"

#include <gtest/gtest.h>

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
    const Case cases[] = {{row1, 1, false}, {row1, 2, true},  {row2, 1, true},     {row2, 2, true},
                          {row2, 0, false}, {row2, -1, false}, {row2, 3, false},   {row2, 99, false},
                          {nullptr, 2, false}};
    for (const Case& c : cases)
        EXPECT_EQ(world.Interacts(c.row, c.candidate), c.interacts)
            << (c.row == row1 ? 1 : c.row == row2 ? 2 : 0) << " against " << c.candidate;
}
} // namespace
