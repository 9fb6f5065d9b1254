/*
 * Runs the filter that picks which physics interactions may carve objects, and checks what it
 * leaves in editOps. A test fills the filter's candidate list through AddCandidate, calls
 * FiterInteractionsForCarveOps with a time in seconds, and reads back the surviving candidates,
 * their carve points, canExec and lastEditUs. The filter and the object table belong to
 * process-wide worlds, so state carries from one pass to the next within a test and is torn down
 * after it. Lengths are in units of 1/8192 m.
 */
#include "kvPhys/InteractionFilter.h"

#include "../kv_t/OutputCapture.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysWorld.h"
#include "kvPhys/QvObj2.h"

#include <gtest/gtest.h>

namespace
{
using KvPhysExecuteStep::Interactions::FiterInteractionsForCarveOps;

class InteractionFilterTest : public ::testing::Test
{
protected:
    // Both worlds outlive the fixture. Without this, candidates, settings and the time of the last
    // edit would leak into the next test.
    void TearDown() override
    {
        KvPhysWorld::TearDown();
        QvObjWorld::TearDown();
    }

    int32_t NewObject(int32_t radius)
    {
        const int32_t slot = objects.Acquire(true);
        _QvObj2_* object = QvObj2::Create(true);
        objects.Set(slot, object);
        // The object is told its own slot, so that table index and object agree.
        object->SetIndex(slot);
        object->radius = radius;
        return slot;
    }

    // Only the fields given here are set; the rest of the interaction keeps its defaults, so the
    // impulse points straight up or down.
    void AddCandidate(int32_t objectIndex, float magnitude, float impulseY)
    {
        KvPhysInteraction op;
        op.parties[0].objectIndex = objectIndex;
        op.magnitude = magnitude;
        op.impulse[1] = impulseY;
        filter.editOps.push_back(op);
    }

    KvPhysInteractionFilter& filter = KvPhysWorld::Get().interactionFilter;
    KvSlotTable<_QvObj2_, KvSlotElms::CallerStored>& objects = QvObjWorld::Get().objects;
};

TEST_F(InteractionFilterTest, TheStrongestCandidateOfALiveObjectIsCarved)
{
    const int32_t object = NewObject(585);
    filter.depth10cm = 0.25f;
    filter.depth1m = 3.0f;
    AddCandidate(object, 5.0f, 1.0f);
    // The strongest candidate of the three, but no object lives in slot 99, so it must drop out
    // before the ranking. Of the other two, 9 beats 5.
    AddCandidate(99, 20.0f, 1.0f);
    AddCandidate(object, 9.0f, -2.0f);
    FiterInteractionsForCarveOps(1.0);
    ASSERT_EQ(filter.editOps.size(), 1u);
    EXPECT_EQ(filter.editOps[0].magnitude, 9.0f);
    // Depth (0.25 + 9 x 0.2) m against the impulse, which points down.
    EXPECT_NEAR(filter.editOps[0].CarvePoint()[1], (0.25f + 1.8f) * 8192.0f, 0.05f);
    EXPECT_EQ(filter.editOps[0].CarvePoint()[0], 0.0f);
    EXPECT_EQ(filter.canExec, 1);
    EXPECT_EQ(filter.lastEditUs, 1000000);
}

TEST_F(InteractionFilterTest, DepthFollowsTheObjectsSize)
{
    filter.depth10cm = 1.0f;
    filter.depth1m = 2.0f;
    filter.depth10m = 4.0f;
    filter.depthCoeff = 0.5f;
    filter.maxEdits = 10;
    const struct
    {
        int32_t radius;
        float depthM;
    } cases[] = {
        {585, 0.5f},             // h = 0.1: depth10cm
        {5851, 1.0f},            // just about 1 m
        {20 * 8192, 2.5f},       // 28 m: h = 10, (4 + 5 x 0.2) x 0.5
    };
    for (const auto& c : cases)
    {
        filter.editOps.clear();
        // Clears the time of the last edit. The passes here all run at 1.0 s, and a second pass at
        // the same time would fall inside the minimum interval.
        filter.lastEditUs = -1;
        AddCandidate(NewObject(c.radius), c.radius > 8192 ? 5.0f : 0.0f, 1.0f);
        FiterInteractionsForCarveOps(1.0);
        ASSERT_EQ(filter.editOps.size(), 1u);
        // The carve point lies against the impulse, so an upward impulse gives a negative y. For
        // the middle case the depth is 2 x 0.5 = 1 m.
        EXPECT_NEAR(-filter.editOps[0].CarvePoint()[1] / 8192.0f, c.depthM, 2e-3f) << c.radius;
    }
    // A zero impulse moves nothing.
    filter.editOps.clear();
    filter.lastEditUs = -1;
    AddCandidate(NewObject(585), 3.0f, 0.0f);
    FiterInteractionsForCarveOps(1.0);
    EXPECT_EQ(filter.editOps[0].CarvePoint()[1], 0.0f);
}

TEST_F(InteractionFilterTest, PassesKeepTheirIntervalAndBudget)
{
    const int32_t object = NewObject(8192);
    AddCandidate(object, 1.0f, 1.0f);
    FiterInteractionsForCarveOps(10.0);
    EXPECT_EQ(filter.canExec, 1);
    AddCandidate(object, 1.0f, 1.0f);
    // Only 0.05 s after the last edit, below the default interval of 0.1 s. The pass refuses edits
    // but keeps both candidates and the old edit time.
    FiterInteractionsForCarveOps(10.05);
    EXPECT_EQ(filter.canExec, 0);
    EXPECT_EQ(filter.editOps.size(), 2u);
    EXPECT_EQ(filter.lastEditUs, 10000000);

    // Budget 0: no candidates, and a pass with none keeps canExec.
    filter.maxEdits = 0;
    filter.canExec = 1;
    // A full second later, so the interval cannot be what stops this pass; the budget is.
    FiterInteractionsForCarveOps(11.0);
    EXPECT_TRUE(filter.editOps.empty());
    EXPECT_EQ(filter.canExec, 1);
    EXPECT_EQ(filter.lastEditUs, 10000000);
}

TEST_F(InteractionFilterTest, DebugLinesTellTheSettingsAndTheChange)
{
    kvtest::KvOutCapture capture;
    kvtest::LogCapture log;
    filter.printDebug = 1;
    filter.logDebug = 1;
    AddCandidate(NewObject(8192), 1.0f, 1.0f);
    FiterInteractionsForCarveOps(1.0);
    // The settings line shows the state before the pass, with mCanExecEdits still 0; the second
    // line appears because the pass changes it to 1.
    const std::string settings = "FilterInteractions:  mPhysImpulseCarveDepthCf=1.00  mIntervalBetweenEditsS=0.10  "
                                 "mMaxEditsToExecPerInterval=1  mInteractionArray.size=0  "
                                 "mEditOpInteractionArray.size=1  mCanExecEdits=0";
    const std::string text = capture.Text();
    EXPECT_NE(text.find(settings + "\n->mCanExecEdits=1\n"), std::string::npos) << text;
    // Both lines are logged too, at info level under the filter's source.
    ASSERT_EQ(log.Records().size(), 2u);
    for (const auto& record : log.Records())
    {
        EXPECT_EQ(record.level, kvLogLevel::Info);
        EXPECT_EQ(record.file, "kvPhys/kvPhysStepInteraction");
        EXPECT_EQ(record.function, "KvPhysExecuteStep::Interactions::FiterInteractionsForCarveOps");
    }
    EXPECT_EQ(log.Records()[0].message, settings);
    EXPECT_EQ(log.Records()[1].message, "->mCanExecEdits=1");
}
} // namespace
