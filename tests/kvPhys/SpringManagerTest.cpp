/*
 * Checks how SpringManager stores springs under reusable ids and links each id into a chain for
 * every object it connects. Adding a spring takes a record and chain links from shared pools, so
 * the tests compare pool use before and after to show that failures, removals and Clear give
 * everything back. Removing by id and removing by object treat the chains differently, and one
 * test follows the stale links that result.
 */
#include "kvPhys/SpringManager.h"

#include "../kv_t/OutputCapture.h"
#include "kvPhys/PhysPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{
using KvPhysics::_Spring;
using KvPhysics::SpringManager;
using kvphys::PoolUsed;

// Copies the ids from head to tail, and gives an empty vector when the object has no chain. The
// order is kept, so comparing with {0, 1, 2} also checks that new ids go to the end.
std::vector<int> Chain(const SpringManager& manager, int objIdx)
{
    std::vector<int> ids;
    for (const _TSimpleChain_<int>* link = manager.ChainOf(objIdx); link; link = link->next)
        ids.push_back(link->value);
    return ids;
}

struct SpringManagerTest : ::testing::Test
{
    // The budget outlives the manager, so it is lifted here even when a failed assertion ends a
    // test early.
    void TearDown() override { kvphys::SetPoolTakeBudget(-1); }
    SpringManager manager;
};

TEST_F(SpringManagerTest, ANewSpringHasTheDefaultsAndAWorldAnchorInEndB)
{
    // The world anchor, -1, is passed first on purpose: the manager swaps the pair so that end A
    // holds a real object.
    _Spring* spring = manager.AddSpring(-1, 7);
    ASSERT_NE(spring, nullptr);
    EXPECT_EQ(spring->id, 0);
    EXPECT_EQ(spring->oIdxA, 7);
    EXPECT_EQ(spring->oIdxB, -1);
    EXPECT_EQ(spring->stiffness, 200.0f);
    EXPECT_EQ(spring->damping, 5.0f);
    EXPECT_EQ(spring->restLen, 1.0f);
    EXPECT_EQ(spring->activity, 1.0f);
    // Far enough in the past that a first step at time 0 already measures: 1,000,000 us have gone
    // by against an interval of 100,000.
    EXPECT_EQ(spring->lastMeasureUs, -1000000);
    EXPECT_EQ(spring->measureIntervalUs, 100000);
    EXPECT_EQ(spring->enabled, 1);
    EXPECT_EQ(spring->broken, 0);
    EXPECT_EQ(Chain(manager, 7), std::vector<int>{0});
    EXPECT_EQ(manager.GetSpring(0), spring);
    EXPECT_EQ(manager.GetSpring(1), nullptr);
}

TEST_F(SpringManagerTest, BadIndexPairsAreRefusedAndReported)
{
    kvtest::KvOutCapture capture;
    const struct
    {
        int a, b;
        // Holds the numbers as the message prints them, which for -1234567 includes thousands
        // separators.
        const char* stored;
    } cases[] = {{4, 4, "obj1Idx=4 obj2Idx=4"},
                 {-1, -1, "obj1Idx=-1 obj2Idx=-1"},
                 {-2, 3, "obj1Idx=-2 obj2Idx=3"},
                 {3, -5, "obj1Idx=3 obj2Idx=-5"},
                 {-1234567, 3, "obj1Idx=-1,234,567 obj2Idx=3"}};
    for (const auto& c : cases)
    {
        capture.Clear();
        EXPECT_EQ(manager.AddSpring(c.a, c.b), nullptr);
        EXPECT_EQ(capture.Text(), std::string("SpringManager::AddSpring: Cannot create spring - bad "
                                              "combination of object indices: ") +
                                      c.stored + "\n");
    }
    EXPECT_EQ(manager.Springs().GetUsedCount(), 0);
}

TEST_F(SpringManagerTest, IdsAreReusedAndRemovalEmptiesBothChains)
{
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(manager.AddSpring(3, 8), nullptr);
    manager.RemoveSpring(1);
    // The slot freed by RemoveSpring is handed out again, so id 1 now belongs to object 5 while
    // object 3's chain still lists it.
    EXPECT_EQ(manager.AddSpring(5, -1)->id, 1);
    EXPECT_EQ(Chain(manager, 5), std::vector<int>{1});
    EXPECT_EQ(Chain(manager, 3), (std::vector<int>{0, 1, 2}));

    // Index 100 lies far above those used here and gives -1; index 4 lies below the used 8 but has
    // no springs, and gives 0.
    EXPECT_EQ(manager.RemoveAllSprings(100), -1);
    EXPECT_EQ(manager.RemoveAllSprings(4), 0);
    // RemoveSpring left the chains alone: object 3's stale id 1 now names
    // object 5's spring, which goes with it; object 8 keeps its stale link.
    EXPECT_EQ(manager.RemoveAllSprings(3), 3);
    EXPECT_TRUE(Chain(manager, 3).empty());
    EXPECT_TRUE(Chain(manager, 5).empty());
    // Springs 0 and 2 named object 8 as their other end, so their links went too. The spring now
    // using id 1 joins object 5 to the world, so nothing led back to object 8.
    EXPECT_EQ(Chain(manager, 8), std::vector<int>{1});
    EXPECT_EQ(manager.Springs().GetUsedCount(), 0);
}

TEST_F(SpringManagerTest, TwoSpringsBetweenTwoObjectsLeaveTogether)
{
    const uint32_t links = PoolUsed<_TSimpleChain_<int>>();
    ASSERT_NE(manager.AddSpring(3, 8), nullptr);
    ASSERT_NE(manager.AddSpring(8, 3), nullptr);
    // Each spring is linked in both chains but counted once, so the result is 2 and not 4.
    EXPECT_EQ(manager.RemoveAllSprings(3), 2);
    EXPECT_TRUE(Chain(manager, 8).empty());
    EXPECT_EQ(manager.GetSpring(0), nullptr);
    EXPECT_EQ(manager.GetSpring(1), nullptr);
    EXPECT_EQ(PoolUsed<_TSimpleChain_<int>>(), links);
}

TEST_F(SpringManagerTest, AMissingChainLinkOrRecordLeavesNothingBehind)
{
    const uint32_t links = PoolUsed<_TSimpleChain_<int>>();
    const uint32_t records = PoolUsed<_Spring>();
    // With 0 the first take fails. With 1 something has already been taken when a later take
    // fails, and AddSpring must give it back.
    for (int budget : {0, 1})
    {
        kvphys::SetPoolTakeBudget(budget);
        EXPECT_EQ(manager.AddSpring(2, 6), nullptr) << budget;
    }
    kvphys::SetPoolTakeBudget(-1);

    // The record pool capped where it stands and emptied.
    TContTypeRecord* pool = TContPool<_Spring>::Record();
    // A limit of 0 is what lifts the cap further down, so an empty pool is capped at 1 instead;
    // otherwise the loop below could go on allocating.
    pool->SetCapacityLimit(std::max(pool->GetCapacity(), 1u));
    std::vector<void*> held;
    while (void* record = TContPool<_Spring>::AllocCached())
        held.push_back(record);
    EXPECT_EQ(manager.AddSpring(2, 6), nullptr);
    // The held records go back before the counts are compared, or they would show up as still in
    // use.
    for (void* record : held)
        TContPool<_Spring>::FreeCached(record);
    pool->SetCapacityLimit(0);

    EXPECT_EQ(manager.Springs().GetUsedCount(), 0);
    EXPECT_EQ(PoolUsed<_TSimpleChain_<int>>(), links);
    EXPECT_EQ(PoolUsed<_Spring>(), records);
    EXPECT_EQ(Chain(manager, 2), std::vector<int>{});
    EXPECT_EQ(manager.AddSpring(2, 6)->id, 0);
}

TEST_F(SpringManagerTest, ClearReturnsEveryRecordAndLink)
{
    const uint32_t links = PoolUsed<_TSimpleChain_<int>>();
    const uint32_t records = PoolUsed<_Spring>();
    // First indices run from 0 to 49 and second ones from 50 to 56, so no pair is equal and no add
    // is refused. Pairs repeat after 350 adds, which is allowed.
    for (int i = 0; i < 600; ++i)
        ASSERT_NE(manager.AddSpring(i % 50, i % 7 + 50), nullptr);
    manager.Clear();
    EXPECT_EQ(PoolUsed<_TSimpleChain_<int>>(), links);
    EXPECT_EQ(PoolUsed<_Spring>(), records);
    EXPECT_EQ(manager.ChainOf(0), nullptr);
    EXPECT_EQ(manager.Springs().GetCapacity(), 0u);
}

TEST(Spring, DescribeJoinsTheFieldsWithTheSeparator)
{
    _Spring spring;
    spring.oIdxA = 1;
    EXPECT_EQ(spring.Describe(" "), "oIdxA=1 @ [0, 0, 0] oIdxB=-1 @ [0, 0, 0] restLen=1 maxExt=0 maxCompr=0 slack=0 "
                                    "stiffness=200 damping=5 breakForce=0 enabled=1 broken=0");
    spring.attachB[1] = 0.1f;
    spring.restLen = 0.1f;
    spring.broken = 1;
    // The separator goes between fields only; the spaces inside "oIdxA=1 @ [0, 0, 0]" stay as they
    // are.
    EXPECT_EQ(spring.Describe("|"), "oIdxA=1 @ [0, 0, 0]|oIdxB=-1 @ [0, 0.1, 0]|restLen=0.1|maxExt=0|maxCompr=0|"
                                    "slack=0|stiffness=200|damping=5|breakForce=0|enabled=1|broken=1");
}
} // namespace
