/*
 * Runs the physics stepper over a small world and checks which objects are visited, how often, and
 * what is logged. KvPhysRunStep splits the time since the last stamp into frames, each frame into
 * sub-steps of the domains, and each sub-step walks the buckets of its domain and calls the step
 * function of the object's class. The fixture's class records those calls in a file-wide list that
 * SetUp clears. Objects live in the object world, while their classes, springs, joint groups and
 * car properties live in the physics world, and the two are linked by object index.
 */
#include "kvPhys/PhysStep.h"

#include "../kv_t/OutputCapture.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysPool.h"
#include "kvPhys/QvObj2.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
size_t Count(const std::string& text, const std::string& piece)
{
    size_t n = 0;
    // The search resumes one character after each match, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

// The fixture class: records every visit it is handed.
std::vector<KvPhysStepContext> s_visits;
int FixtureStep(KvPhysStepContext* context)
{
    // The context is copied so that it can be read after the run; the pointers in it still refer
    // to live worlds until TearDown.
    s_visits.push_back(*context);
    return 7;
}

// The indices the fixture class takes out of their domain at each visit,
// after it recorded the visit.
std::vector<int32_t> s_removeOnVisit;
int RemovingStep(KvPhysStepContext* context)
{
    // Recorded before the removal, so a visit that takes its own object out still counts.
    s_visits.push_back(*context);
    for (const int32_t index : s_removeOnVisit)
        context->scheduler->RemoveObject(index, true, false, false);
    return 0;
}

// Domains 1 to 2 of 5 ms under a frame of domain 2; objects are simulated
// by the fixture class.
class PhysStepTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        s_visits.clear();
        _KvPhysSimParams& p = physics.scheduler.params;
        p.firstDomain = 1;
        p.lastDomain = p.frameDomain = 2;
        p.ChangeDomainStep(5000);
        capture.Clear();
        _KvPhysClass* fixture = nullptr;
        // The first record is taken and left unused, so that the fixture's class gets the second;
        // index 0 is what the test of unclassed objects uses for an object without a class to run.
        physics.classes.AcquireWithRecord(fixture);
        classIndex = physics.classes.AcquireWithRecord(fixture);
        fixture->id = classIndex;
        fixture->step = &FixtureStep;
    }
    void TearDown() override
    {
        // A test that stops early may leave the pool budget at 0, so the limit is lifted before
        // anything else runs.
        kvphys::SetPoolTakeBudget(-1);
        // The objects leave their buckets while both worlds still exist, as removal needs the
        // object table and the scheduler together. Slots that were acquired but hold no object are
        // passed over.
        for (int32_t i = 0; i < objects.GetHighWaterMark(); ++i)
            if (QvObjArray::GetValid(objects, i))
                physics.scheduler.RemoveObject(i, true, false, true);
        // A link left here fails the test, so a test that leaves one on purpose has to give it
        // back itself.
        for (KvPhysStepDomain& domain : physics.scheduler.params.domains)
            for (auto& bucket : domain.buckets)
                EXPECT_EQ(bucket.head, nullptr);
        KvPhysWorld::TearDown();
        QvObjWorld::TearDown();
    }

    // Stores a new object in the next slot and hands it to the scheduler. The domain is used only
    // when the object is kinetic, and it must be set before AddObject, which picks the bucket's
    // domain from it.
    _QvObj2_* NewObject(int domain, bool kinetic)
    {
        const int32_t slot = objects.Acquire(true);
        _QvObj2_* object = QvObj2::Create(true);
        objects.Set(slot, object);
        object->SetIndex(slot);
        // With flags at 0 the object would not be stepped, as the test of unflagged objects shows.
        object->flags = 1;
        object->classIndex = classIndex;
        object->dynamicPropsIndex = -1;
        if (kinetic)
        {
            object->kineticProps = KvPhysKineticProps::Create();
            Kinetic(object).dom = domain;
        }
        EXPECT_EQ(physics.scheduler.AddObject(slot, true, false), 0);
        return object;
    }
    // Valid only while the object has a kinetic record; it dereferences the pointer without a
    // check.
    static KvPhysKineticProps& Kinetic(_QvObj2_* object) { return *static_cast<KvPhysKineticProps*>(object->kineticProps); }

    // Both references are bound when the fixture is constructed, before SetUp, and googletest
    // constructs a new fixture for each test, so they always name the worlds that this test's
    // TearDown destroys.
    KvPhysWorld& physics = KvPhysWorld::Get();
    KvSlotTable<_QvObj2_, KvSlotElms::CallerStored>& objects = QvObjWorld::Get().objects;
    kvtest::KvOutCapture capture;
    int32_t classIndex = -1;
};

TEST_F(PhysStepTest, EachSubStepVisitsTheObjectsOfItsDomain)
{
    _QvObj2_* fine = NewObject(1, true);
    _QvObj2_* coarse = NewObject(2, true);
    // Domain 9 is past the last one, so the object ends up in domain 2.
    _QvObj2_* clamped = NewObject(9, true);
    EXPECT_EQ(KvPhysRunStep(3, 10000), 0);
    // The 10 ms frame holds two 5 ms sub-steps of domain 1 and one 10 ms sub-step of domain 2:
    // fine is visited twice, coarse and clamped once each, which makes four.
    ASSERT_EQ(s_visits.size(), 4u);
    EXPECT_EQ(s_visits[0].object, fine);
    EXPECT_EQ(s_visits[1].object, fine);
    EXPECT_EQ(s_visits[2].objectIndex, coarse->index);
    EXPECT_EQ(s_visits[3].object, clamped);
    EXPECT_EQ(s_visits[3].domain->id, 2);
    EXPECT_EQ(s_visits[3].subStep->units, 2);
    EXPECT_EQ(s_visits[3].count, 3);
    EXPECT_EQ(s_visits[3].physClass->step, &FixtureStep);
    EXPECT_EQ(physics.frameStats.count, 3);
    EXPECT_EQ(physics.frameStats.entries[2].frameTag, 3);
    EXPECT_EQ(physics.frameStats.entries[2].visited, 2);
    EXPECT_EQ(physics.scheduler.params.lastStampUs, 10000);

    // Up to date already: the units stamp holds the visit back.
    Kinetic(fine).stdone = 1000;
    s_visits.clear();
    KvPhysRunStep(4, 20000);
    // Only coarse and clamped are left, once each.
    EXPECT_EQ(s_visits.size(), 2u);
}

TEST_F(PhysStepTest, SleepingUnclassedAndUnflaggedObjects)
{
    _QvObj2_* unflagged = NewObject(1, true);
    unflagged->flags = 0;
    _QvObj2_* unsimulated = NewObject(1, true);
    Kinetic(unsimulated).simulated = 0;
    _QvObj2_* unclassed = NewObject(1, true);
    unclassed->classIndex = 0;
    Kinetic(unclassed).AddInfluence()->weight = 1.0f;
    _QvObj2_* asleep = NewObject(1, true);
    Kinetic(asleep).act = 0.0f;
    // A weight of 0.2 does not wake an object whose act is 0, and the influence is dropped by the
    // run all the same.
    Kinetic(asleep).AddInfluence()->weight = 0.2f;
    KvPhysRunStep(0, 10000);
    // The step function is never called, yet the statistics below count two visited objects:
    // visited counts more than the calls to the class.
    EXPECT_TRUE(s_visits.empty());
    EXPECT_EQ(Kinetic(unclassed).influences, nullptr);
    EXPECT_EQ(Kinetic(asleep).influences, nullptr);
    // Two sub-steps of domain 1 and one of domain 2 (empty).
    ASSERT_EQ(physics.frameStats.count, 3);
    EXPECT_EQ(physics.frameStats.entries[0].visited, 2);
    EXPECT_EQ(physics.frameStats.entries[0].sleeping, 2);
    EXPECT_EQ(physics.frameStats.entries[2].visited, 0);
    // Frame 0 was passed, yet the sub-step that visited nothing carries -1; a sub-step with visits
    // carries the frame, like the 3 in the test above.
    EXPECT_EQ(physics.frameStats.entries[2].frameTag, -1);
}

TEST_F(PhysStepTest, AnObjectWithoutKineticPropertiesIsReportedAndSkipped)
{
    _QvObj2_* object = NewObject(1, true);
    object->name.Assign("rock");
    // The record goes back to its pool before the pointer is cleared, or nothing could release it
    // any more.
    KvPhysKineticProps::Release(&Kinetic(object), true);
    object->kineticProps = nullptr;
    KvPhysStepStats stats;
    KvPhysSubStep step{};
    kvtest::LogCapture log;
    EXPECT_EQ(_KvPhysRunStep(physics.scheduler, step, object->index, stats), -1);
    EXPECT_EQ(capture.Text(), "Warning: _KvPhysRunStep: simulated object oid=0 name='rock path='<invalid>' does not "
                              "have kinetic props\n");
    // The same line is logged under the step's own source.
    ASSERT_EQ(log.Records().size(), 1u);
    EXPECT_EQ(log.Records()[0].level, kvLogLevel::Warning);
    EXPECT_EQ(log.Records()[0].file, "kvPhys/kvPhysStep");
    EXPECT_EQ(log.Records()[0].function, "_KvPhysRunStep");
    EXPECT_EQ(log.Records()[0].message, capture.Text().substr(std::string("Warning: ").size()));
    // Index 42 holds no object, which gives 0; the -1 above is for an object that exists but lacks
    // its record.
    EXPECT_EQ(_KvPhysRunStep(physics.scheduler, step, 42, stats), 0);
    // The bucket still names it; the removal below finds no kinetic record.
    for (auto& bucket : physics.scheduler.params.domains[0].buckets)
        while (bucket.head)
            kvphys::PoolGive(std::exchange(bucket.head, bucket.head->next));
}

TEST_F(PhysStepTest, StampsRunningBackAreReportedUnderTheirLimits)
{
    // Sets the last stamp to 3 s. Against it, 2.5 s draws the warning and 1.5 s the timer error.
    KvPhysRunStep(0, 3000000);
    capture.Clear();
    KvPhysRunStep(0, 2500000);
    EXPECT_EQ(capture.Text(), "Warning: KvPhysRunStep: New stamp and last stamp are the same!\n");
    capture.Clear();
    KvPhysRunStep(0, 3000000);
    EXPECT_EQ(capture.Text(), "");
    std::vector<int> reported;
    for (int i = 1; i <= 201; ++i)
    {
        // Cleared before each call, so that the text belongs to this call alone. Of 201 equal
        // calls only the 1st, 101st and 201st print, one in a hundred.
        capture.Clear();
        KvPhysRunStep(0, 1500000);
        if (!capture.Text().empty())
            reported.push_back(i);
        if (i == 1)
        {
            // The stamps print as seconds, milliseconds and the rest: 1500000 microseconds become
            // 1,500,0.
            EXPECT_EQ(capture.Text(), "Error: KvPhysRunStep: Something is wrong with the timer! Last stamp was "
                                      "3,0,0 (3.000), new stamp is 1,500,0 (1.500)\n");
        }
    }
    EXPECT_EQ(reported, (std::vector<int>{1, 101, 201}));
}

TEST_F(PhysStepTest, MaximumLagPullsTheStampForward)
{
    physics.scheduler.params.maxLagUs = 100000;
    physics.scheduler.params.lastStampUs = 0;
    KvPhysRunStep(0, 1000000);
    EXPECT_EQ(physics.scheduler.params.lastStampUs, 1000000);
    // Of the second that passed only the last 100 ms are simulated: ten frames of 10 ms with three
    // sub-steps each, 30 in all. The stamp still reaches the full second.
    EXPECT_EQ(physics.frameStats.count, 10 * 3);
}

TEST_F(PhysStepTest, DomainsThatCannotRunGiveNoFrameAndOneReport)
{
    _KvPhysSimParams& p = physics.scheduler.params;
    // The frame's domain now lies past the last one, which is 2, so no frame can be built. The
    // stamp must stay at 0, and three calls give one report.
    p.frameDomain = 3;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(KvPhysRunStep(0, 1000000 * (i + 1)), 0);
    EXPECT_EQ(p.lastStampUs, 0);
    EXPECT_EQ(physics.frameStats.count, 0);
    EXPECT_EQ(Count(capture.Text(), "Error: KvPhysRunStep: The step domains cannot run: first=1 frame=3 last=2"), 1u)
        << capture.Text();
}

TEST_F(PhysStepTest, BucketsGainAndLoseTheirObjects)
{
    _QvObj2_* a = NewObject(1, true);
    // Adding does not look for an earlier link, so the bucket now holds two links for the same
    // object, head and tail.
    EXPECT_EQ(physics.scheduler.AddObject(a->index, true, false), 0);
    KvPhysStepDomain& domain = physics.scheduler.params.domains[0];
    KvPhysStepDomain::Bucket& bucket = domain.buckets[a->index & 63];
    ASSERT_NE(bucket.head, nullptr);
    EXPECT_EQ(bucket.head->next, bucket.tail);
    EXPECT_EQ(physics.scheduler.AddObject(77, true, false), -1);
    EXPECT_EQ(physics.scheduler.RemoveObject(77, true, false, false), -1);

    _QvObj2_* b = NewObject(1, false);
    kvphys::SetPoolTakeBudget(0);
    // The borrowed record makes b need a link, which the pool refuses with its budget at 0. The
    // pointer is cleared again below, since two objects holding one record would both release it.
    b->kineticProps = &Kinetic(a);
    EXPECT_EQ(physics.scheduler.AddObject(b->index, true, false), -1);
    b->kineticProps = nullptr;
    kvphys::SetPoolTakeBudget(-1);

    physics.springs.AddSpring(a->index, b->index);
    // Removing a also releases its kinetic record and the spring it shares with b.
    EXPECT_EQ(physics.scheduler.RemoveObject(a->index, true, false, true), 0);
    EXPECT_EQ(a->kineticProps, nullptr);
    EXPECT_EQ(physics.springs.Springs().GetUsedCount(), 0);
    // Added twice, it was taken out once: the second link is left.
    ASSERT_NE(bucket.head, nullptr);
    EXPECT_EQ(bucket.head, bucket.tail);
    // Without its kinetic record a can no longer be found in its domain, so TearDown would not
    // remove this link. The tail is cleared too, as it named the link just given back.
    kvphys::PoolGive(std::exchange(bucket.head, nullptr));
    bucket.tail = nullptr;
}

TEST_F(PhysStepTest, EmptyingTheObjectWorldLeavesNoIndexBehindForTheNextObjects)
{
    const uint32_t kineticBefore = kvphys::PoolUsed<KvPhysKineticProps>();
    const uint32_t jointsBefore = kvphys::PoolUsed<_KvPhysJoint>();
    _QvObj2_* a = NewObject(1, true);
    _QvObj2_* b = NewObject(1, true);
    Kinetic(a).AddInfluence()->weight = 1.0f;
    ASSERT_NE(physics.springs.AddSpring(a->index, b->index), nullptr);
    // The hull a names its wheel b through a joint group and has car and
    // dynamic properties, all in the physics world's tables.
    const int32_t group = physics.jointGroups.Acquire(true);
    ASSERT_GE(group, 0);
    physics.jointGroups.Get(group)->ownerIdx = a->index;
    physics.jointGroups.Get(group)->AddJoint(_KvPhysJoint::kWheel)->SetObjects(a->index, b->index);
    ASSERT_EQ(a->AddSpecialProp(kQvSpecialJointGroup, group), 0);
    const int32_t car = physics.AcquireCarProps();
    ASSERT_GE(car, 0);
    ASSERT_TRUE(physics.carProps.Get(car)->wheels[0].radiusMap.Allocate(8, 0, 4096.0f, 1024.0f));
    ASSERT_EQ(a->AddSpecialProp(kQvSpecialCarProps, car), 0);
    a->dynamicPropsIndex = physics.dynamicProps.Acquire(true);
    // Only the objects go; the physics world lives on, so whatever in its tables still named their
    // indices would apply to the next object in the same slot.
    _QvObj2_::DestroyAllObjects(QvObjWorld::Get(), false);
    EXPECT_EQ(kvphys::PoolUsed<KvPhysKineticProps>(), kineticBefore);
    EXPECT_EQ(kvphys::PoolUsed<_TSimpleChain_<_KvPhysStepInfluenceRec>>(), 0u);
    EXPECT_EQ(physics.springs.Springs().GetUsedCount(), 0);
    EXPECT_EQ(physics.jointGroups.GetUsedCount(), 0);
    EXPECT_EQ(kvphys::PoolUsed<_KvPhysJoint>(), jointsBefore);
    EXPECT_EQ(physics.carProps.GetUsedCount(), 0);
    EXPECT_EQ(physics.dynamicProps.GetUsedCount(), 0);

    // The next world's object takes slot 0 again: it is visited once per
    // sub-step, and no spring of the old world pulls it.
    _QvObj2_* next = NewObject(1, true);
    ASSERT_EQ(next->index, 0);
    KvPhysRunStep(0, 10000);
    EXPECT_EQ(s_visits.size(), 2u);
    EXPECT_EQ(Kinetic(next).influences, nullptr);
}
TEST_F(PhysStepTest, AnObjectAVisitTakesOutOfItsDomainIsNotVisitedAfter)
{
    // Slots 0 and 64 share bucket 0, which is walked from its head: the
    // object added last.
    _QvObj2_* first = NewObject(1, true);
    // Fills slots 1 to 63 without objects, so that the next object gets slot 64, and 64 & 63 is 0.
    for (int i = 1; i < 64; ++i)
        objects.Acquire(true);
    _QvObj2_* last = NewObject(1, true);
    ASSERT_EQ(last->index, 64);
    physics.classes.Get(classIndex)->step = &RemovingStep;
    // Each pass runs the two sub-steps of domain 1 of one frame.
    const struct
    {
        const char* what;
        std::vector<int32_t> removed;
        std::vector<int32_t> visits;
    } passes[] = {
        {"64 takes out the next one", {0}, {64, 64}},
        {"64 takes out itself", {64}, {64, 0, 0}},
        {"64 takes out itself and the next one", {64, 0}, {64}},
    };
    for (const auto& pass : passes)
    {
        SCOPED_TRACE(pass.what);
        s_visits.clear();
        capture.Clear();
        s_removeOnVisit = pass.removed;
        // Counted from the last stamp, so that each pass runs exactly one 10 ms frame.
        KvPhysRunStep(0, physics.scheduler.params.lastStampUs + 10000);
        std::vector<int32_t> visited;
        for (const KvPhysStepContext& visit : s_visits)
            visited.push_back(visit.objectIndex);
        EXPECT_EQ(visited, pass.visits);
        EXPECT_EQ(capture.Text(), "");
        // Back in the bucket in the first order: 64 at the head.
        for (_QvObj2_* object : {first, last})
        {
            physics.scheduler.RemoveObject(object->index, true, false, false);
            // The new record's domain is not set here, yet the object lands in domain 1 again, as
            // the next pass's two sub-steps show. Object 0 goes in first because the last one
            // added becomes the head.
            object->kineticProps = KvPhysKineticProps::Create();
            ASSERT_EQ(physics.scheduler.AddObject(object->index, true, false), 0);
        }
    }
}
} // namespace
