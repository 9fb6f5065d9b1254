/*
 * Runs the spring step over objects placed along x and checks the forces it leaves on them as
 * influences, the state it writes back to each spring, and what it reports. Objects and springs
 * live in two world singletons that the fixture fills and tears down. Two clocks are kept apart:
 * Step takes simulation time in microseconds, which decides when a spring is measured, while s_now
 * is a clock in seconds that decides when a report may be repeated. Output text and log records
 * are captured separately.
 */
#include "kvPhys/SpringStep.h"

#include "../kv_t/OutputCapture.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysPool.h"
#include "kvPhys/PhysWorld.h"
#include "kvPhys/QvObj2.h"
#include "kvPhys/ReportBackOff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using KvPhysics::_Spring;

// Report time in seconds. It moves only when a test sets it, so steps run without touching it fall
// at the same instant for the report limits.
double s_now = 0.0;
double FakeNow()
{
    return s_now;
}

size_t Count(const std::string& text, const std::string& piece)
{
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

// Returns copies in list order, or nothing for an object without kinetic properties. The object
// pointer itself must not be null.
std::vector<_KvPhysStepInfluenceRec> Influences(const _QvObj2_* object)
{
    std::vector<_KvPhysStepInfluenceRec> out;
    const auto* kinetic = static_cast<const KvPhysKineticProps*>(object->kineticProps);
    for (auto* link = kinetic ? kinetic->influences : nullptr; link; link = link->next)
        out.push_back(link->value);
    return out;
}

// Objects placed along x, each with a frame and, when asked, kinetic and
// dynamic properties; both worlds are torn down afterwards.
class SpringStepTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        s_now = 1000.0;
        kvphys::SetReportClock(&FakeNow);
    }
    void TearDown() override
    {
        kvphys::SetReportClock(nullptr);
        kvphys::SetPoolTakeBudget(-1);
        // Kinetic properties are released by hand while the object table can still be walked,
        // before either world is torn down.
        for (int32_t i = 0; i < objects.GetHighWaterMark(); ++i)
            if (_QvObj2_* object = QvObjArray::GetValid(objects, i))
                Unsimulate(object);
        KvPhysWorld::TearDown();
        QvObjWorld::TearDown();
    }

    // Creates an object at the given distance, with 8192 units to the metre. The frame keeps
    // fractions while the integer position drops them: 0.0005 m is 4.096 units in the frame and 4
    // in the position.
    _QvObj2_* NewObject(float xMetres, bool simulated)
    {
        const int32_t slot = objects.Acquire(true);
        _QvObj2_* object = QvObj2::Create(true);
        objects.Set(slot, object);
        TMatrix4<float> m;
        m(3, 0) = xMetres * 8192.0f;
        EXPECT_EQ(object->SetFrame(&m, false), 0);
        object->classIndex = object->dynamicPropsIndex = -1;
        object->SetIndex(slot);
        object->position[0] = int32_t(xMetres * 8192.0f);
        object->radius = 8192;
        if (simulated)
        {
            object->kineticProps = KvPhysKineticProps::Create();
            object->dynamicPropsIndex = physics.dynamicProps.Acquire(true);
            physics.dynamicProps.Get(object->dynamicPropsIndex)->mass = 10.0f;
        }
        return object;
    }

    // Can be called again on the same object: the pointer is cleared, and TearDown then passes
    // null to Release, as it does for objects that were never simulated.
    static void Unsimulate(_QvObj2_* object)
    {
        KvPhysKineticProps::Release(static_cast<KvPhysKineticProps*>(object->kineticProps), true);
        object->kineticProps = nullptr;
    }

    static KvPhysKineticProps& Kinetic(_QvObj2_* object) { return *static_cast<KvPhysKineticProps*>(object->kineticProps); }

    static void Step(int64_t startUs) { KvPhysExecuteStep::ApplySimpleSprings(nullptr, startUs, 5000); }

    // The record at index was logged under the spring step's source by the
    // function, at the level, with a message that starts with the text.
    void ExpectLogged(size_t index, kvLogLevel level, const char* function, const std::string& text) const
    {
        // Guards the indexing below. A failure leaves only this helper, and the calling test goes
        // on.
        ASSERT_LT(index, log.Records().size());
        const kvtest::LogCapture::Record& record = log.Records()[index];
        EXPECT_EQ(record.level, level);
        EXPECT_EQ(record.file, "kvPhys/kvPhysStepSprings");
        EXPECT_EQ(record.function, std::string("KvPhysExecuteStep::") + function);
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        EXPECT_EQ(record.message.rfind(text, 0), 0u) << record.message;
    }

    KvPhysWorld& physics = KvPhysWorld::Get();
    KvSlotTable<_QvObj2_, KvSlotElms::CallerStored>& objects = QvObjWorld::Get().objects;
    kvtest::KvOutCapture capture;
    kvtest::LogCapture log;
};

TEST_F(SpringStepTest, AStretchedSpringPullsBothEndsTogether)
{
    _QvObj2_* a = NewObject(0.0f, true);
    _QvObj2_* b = NewObject(3.0f, true);
    _Spring* spring = physics.springs.AddSpring(a->index, b->index);
    // Without damping, the stiffness term alone makes up the force.
    spring->damping = 0.0f;
    Step(0);
    const auto onA = Influences(a);
    const auto onB = Influences(b);
    ASSERT_EQ(onA.size(), 1u);
    ASSERT_EQ(onB.size(), 1u);
    // 200 N/m times a stretch of 3 - 1 = 2 m gives 400 N, pulling a along +x towards b and b back
    // with the same force.
    EXPECT_FLOAT_EQ(onA[0].force[0], 400.0f);
    EXPECT_FLOAT_EQ(onB[0].force[0], -400.0f);
    EXPECT_EQ(onA[0].force[1], 0.0f);
    EXPECT_EQ(onA[0].flags & 0x3fu, 1u);
    EXPECT_FLOAT_EQ(onB[0].point[0], 0.0f);
    EXPECT_FLOAT_EQ(spring->lastLength, 3.0f);
    EXPECT_FLOAT_EQ(spring->lastForce, 400.0f);
    EXPECT_EQ(spring->lastMeasureUs, 0);
    EXPECT_EQ(spring->lastStepUs, 5000);
    EXPECT_EQ(capture.Text(), "");
}

TEST_F(SpringStepTest, LimitsSlackAndTheMillimetreFloor)
{
    // With a rest length of 1 m and 200 N/m: 0.05 m of stretch lies within the slack and gives
    // nothing, while 0.2 m lies outside it and counts in full, giving 40 N. A maxExt of 0.5 cuts 2
    // m of stretch to 100 N, and a maxCompr of 0.2 cuts 0.5 m of compression to -40 N. A limit of
    // 0 means no limit, as the -100 N case shows. The last length is under a millimetre and gives
    // no force.
    const struct
    {
        float lengthM, slack, maxExt, maxCompr;
        bool force;
        float fs;
    } cases[] = {
        {1.05f, 0.1f, 0.0f, 0.0f, false, 0.0f}, {1.2f, 0.1f, 0.0f, 0.0f, true, 40.0f},
        {3.0f, 0.0f, 0.5f, 0.0f, true, 100.0f},  {0.5f, 0.0f, 0.0f, 0.0f, true, -100.0f},
        {0.5f, 0.0f, 0.0f, 0.2f, true, -40.0f},  {0.0005f, 0.0f, 0.0f, 0.0f, false, 0.0f},
    };
    for (const auto& c : cases)
    {
        _QvObj2_* a = NewObject(0.0f, true);
        _QvObj2_* b = NewObject(c.lengthM, true);
        _Spring* spring = physics.springs.AddSpring(a->index, b->index);
        spring->slack = c.slack;
        spring->maxExt = c.maxExt;
        spring->maxCompr = c.maxCompr;
        Step(0);
        const auto onA = Influences(a);
        ASSERT_EQ(onA.size(), c.force ? 1u : 0u) << c.lengthM;
        if (c.force)
        {
            EXPECT_NEAR(onA[0].force[0], c.fs, 1e-3f) << c.lengthM;
        }
        else
        {
            // A spring that applies no force is not measured either, so the time keeps its
            // default.
            EXPECT_EQ(spring->lastMeasureUs, -1000000) << c.lengthM;
        }
        Unsimulate(a);
        Unsimulate(b);
        // Takes this case's spring out of the next Step. The objects stay in the table without
        // kinetic properties until TearDown.
        physics.springs.Clear();
    }
}

TEST_F(SpringStepTest, ABrokenSpringIsAppliedOnceThenSkipped)
{
    _QvObj2_* a = NewObject(0.0f, true);
    _QvObj2_* b = NewObject(1.6f, true);
    _Spring* spring = physics.springs.AddSpring(a->index, b->index);
    spring->breakForce = 100.0f;
    Step(0);
    // The stretch of 0.6 m gives 120 N, above the limit of 100. The spring is marked broken, yet
    // this step's force is still applied.
    EXPECT_EQ(spring->broken, 1);
    EXPECT_EQ(Influences(a).size(), 1u);
    Step(5000);
    // Still the influence from the first step; applying the spring again would have added a
    // second.
    EXPECT_EQ(Influences(a).size(), 1u);

    _QvObj2_* c = NewObject(5.0f, true);
    _QvObj2_* d = NewObject(5.2f, true);
    _Spring* pushed = physics.springs.AddSpring(c->index, d->index);
    pushed->breakForce = 100.0f;
    Step(10000);
    // The ends are 0.2 m apart, so the spring pushes with 200 * 0.8 = 160 N. That exceeds
    // breakForce in size, but compression does not break a spring.
    EXPECT_EQ(pushed->broken, 0);
    EXPECT_NEAR(Influences(c)[0].force[0], -160.0f, 1e-3f);
}

TEST_F(SpringStepTest, AWorldAnchorPullsOnlyItsObject)
{
    _QvObj2_* a = NewObject(0.0f, true);
    _Spring* spring = physics.springs.AddSpring(a->index, -1);
    // With -1 as the object, attachB is a world position. The anchor is 2 m from a along y, 1 m
    // past the rest length, which gives 200 N.
    spring->attachB[1] = 2.0f;
    Step(0);
    const auto onA = Influences(a);
    ASSERT_EQ(onA.size(), 1u);
    EXPECT_NEAR(onA[0].force[1], 200.0f, 1e-3f);
    EXPECT_FLOAT_EQ(onA[0].weight, spring->activity);
}

TEST_F(SpringStepTest, PartingEndsWarnWithAGrowingInterval)
{
    _QvObj2_* a = NewObject(0.0f, true);
    _QvObj2_* b = NewObject(1.0f, true);
    _Spring* spring = physics.springs.AddSpring(a->index, b->index);
    // The ends sit at the rest length, so stiffness adds nothing and the force is damping alone: 5
    // * 500 = 2500 N. The warning, too, comes from this speed and not from the present length.
    Kinetic(b).v[0] = 500.0f;
    const std::string warning = "Warn: KvPhysExecuteStep::ApplySimpleSpring: Spring id=0 exceeded 10x its length: "
                                "oIdxA=" +
                                std::to_string(a->index) + " @ [0, 0, 0] oIdxB=";
    Step(0);
    EXPECT_EQ(capture.Text().rfind(warning, 0), 0u) << capture.Text();
    ExpectLogged(0, kvLogLevel::Warning, "ApplySimpleSpring",
                 warning.substr(std::string("Warn: KvPhysExecuteStep::ApplySimpleSpring: ").size()));
    EXPECT_NEAR(Influences(a)[0].force[0], 2500.0f, 1e-2f);
    for (double later : {0.1, 0.2, 0.39})
    {
        s_now = 1000.0 + later;
        Step(0);
    }
    EXPECT_EQ(Count(capture.Text(), "exceeded 10x"), 1u);
    // The second message needs more than 0.39 s after the first and is out by 0.41 s. The next
    // wait is longer: 0.49 s after the second message there is still silence, and after 0.61 s the
    // third appears.
    const struct
    {
        double at;
        size_t messages;
    } later[] = {{1000.41, 2}, {1000.9, 2}, {1001.02, 3}};
    for (const auto& c : later)
    {
        s_now = c.at;
        Step(0);
        EXPECT_EQ(Count(capture.Text(), "exceeded 10x"), c.messages) << c.at;
    }
    EXPECT_EQ(spring->broken, 0);
}

TEST_F(SpringStepTest, MeasurementWaitsItsFullInterval)
{
    _QvObj2_* a = NewObject(0.0f, true);
    _QvObj2_* b = NewObject(2.0f, true);
    _Spring* spring = physics.springs.AddSpring(a->index, b->index);
    Step(0);
    // Only the frame is moved, not the integer position, and the new length is still picked up
    // below: the step measures from the frame.
    b->frame->matrix(3, 0) = 2.5f * 8192.0f;
    // One microsecond short of the 100,000 us interval, so the length from the first step must
    // stay.
    Step(99999);
    EXPECT_EQ(spring->lastMeasureUs, 0);
    EXPECT_FLOAT_EQ(spring->lastLength, 2.0f);
    Step(100000);
    EXPECT_EQ(spring->lastMeasureUs, 100000);
    EXPECT_FLOAT_EQ(spring->lastLength, 2.5f);
    // 0.5 m in the nominal 0.1 s, 200 N/m over 10 kg.
    EXPECT_FLOAT_EQ(spring->activity, 1.0f);
}

TEST_F(SpringStepTest, QuietSpringsBetweenRestingObjectsAreSkipped)
{
    _QvObj2_* a = NewObject(0.0f, true);
    _QvObj2_* b = NewObject(2.0f, true);
    _Spring* spring = physics.springs.AddSpring(a->index, b->index);
    spring->activity = 0.01f;
    // Makes the last measurement recent. At 5000 and 10000 us the next one is not due, so the low
    // activity set above is not worked out afresh.
    spring->lastMeasureUs = 0;
    Kinetic(a).simulated = 0;
    Kinetic(b).simulated = 0;
    Step(5000);
    EXPECT_TRUE(Influences(a).empty());
    // One end that is being simulated is enough for the spring to be applied again.
    Kinetic(b).simulated = 1;
    Step(10000);
    EXPECT_EQ(Influences(a).size(), 1u);
}

TEST_F(SpringStepTest, ASpringOfAGoneObjectIsRemovedAndReportedOnce)
{
    _QvObj2_* a = NewObject(0.0f, true);
    _QvObj2_* b = NewObject(2.0f, true);
    ASSERT_NE(physics.springs.AddSpring(a->index, b->index), nullptr);
    ASSERT_NE(physics.springs.AddSpring(b->index, -1), nullptr);
    // Copied first, because b must not be read once it has been released.
    const int32_t gone = b->index;
    Unsimulate(b);
    // Emptying the table slot and dropping the object are separate steps, so both are needed here.
    objects.Release(gone);
    b->Release();
    Step(0);
    Step(5000);
    const std::string text = capture.Text();
    // Two springs used the gone object but only one report appears: handling the first removes all
    // springs of that object, including the one to the world.
    EXPECT_EQ(Count(text, "Error: KvPhysExecuteStep::ApplySimpleSprings: Removing spring (id="), 1u) << text;
    // Object a still exists but is shown as 'invalid' as well, so the names do not tell which end
    // is gone.
    EXPECT_NE(text.find("(id=0) that has at least one invalid object: oid1=0 name1='invalid' oid2=1 "
                        "name2='invalid'\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(log.Records().size(), 1u);
    ExpectLogged(0, kvLogLevel::Error, "ApplySimpleSprings",
                 "Error: KvPhysExecuteStep::ApplySimpleSprings: Removing spring (id=0) that has at least one invalid "
                 "object: oid1=0 name1='invalid' oid2=1 name2='invalid'");
    EXPECT_EQ(physics.springs.Springs().GetUsedCount(), 0);
}

TEST_F(SpringStepTest, AStoredSpringWithoutChainsIsReleasedAfterItsReport)
{
    _QvObj2_* a = NewObject(0.0f, true);
    // AddSpring accepts an index that has no object behind it; the step is what finds out.
    _Spring* spring = physics.springs.AddSpring(a->index, 7);
    ASSERT_NE(spring, nullptr);
    // Object 7's chain is there, but object 7 is not: the first pass
    // removes the spring whole, the second has nothing left to report.
    Step(0);
    Step(5000);
    EXPECT_EQ(Count(capture.Text(), "Removing spring (id=0)"), 1u);
    EXPECT_EQ(physics.springs.GetSpring(0), nullptr);
}

TEST_F(SpringStepTest, EndsThatCannotMoveAreNotedUnderTheirLimits)
{
    // Without kinetic properties neither end can take a force, which the report shows as kin1=No
    // and kin2=No.
    _QvObj2_* a = NewObject(0.0f, false);
    _QvObj2_* b = NewObject(2.0f, false);
    a->name.Assign("crate");
    ASSERT_NE(physics.springs.AddSpring(a->index, b->index), nullptr);
    Step(0);
    // The report clock has not moved since the first step, so the same note is held back.
    Step(5000);
    EXPECT_EQ(capture.Text(), "Note: KvPhysExecuteStep::ApplySimpleSprings: Spring id=0 has no object that can be "
                              "simulated (influenced) now: oid1=0 kin1=No name1='crate' oid2=1 kin2=No "
                              "name2='<invalid>'\n");
    EXPECT_EQ(log.Records().size(), 1u);
    // Drops the six characters of "Note: " and the newline at the end, which the log record does
    // not carry.
    ExpectLogged(0, kvLogLevel::Info, "ApplySimpleSprings",
                 capture.Text().substr(std::string("Note: ").size(), capture.Text().size() - 7));
    capture.Clear();
    // Empties the spring table so that the next spring gets id 0 again, as the expected text
    // needs.
    physics.springs.Clear();
    // A world anchor leads to a different report: a warning from ApplySimpleSpring in place of the
    // note about two objects.
    ASSERT_NE(physics.springs.AddSpring(a->index, -1), nullptr);
    Step(0);
    EXPECT_EQ(capture.Text().rfind("Warn: KvPhysExecuteStep::ApplySimpleSpring: Spring id=0 connects two objects "
                                   "that cannot be simulated right now: oIdxA=0 @ [0, 0, 0] oIdxB=-1",
                                   0),
              0u)
        << capture.Text();
    // Object a has a frame, hence tm1=Yes, while the world end has none and is named '<terrain>'.
    EXPECT_NE(capture.Text().find("\n  objects: o1='crate' kin1=No tm1=Yes path1='<not set>' o2='<terrain>' kin2=No "
                                  "tm2=No path2='<not set>'\n"),
              std::string::npos)
        << capture.Text();
    // Index 1, because clearing the output capture leaves the log alone and the earlier note is
    // still record 0.
    ExpectLogged(1, kvLogLevel::Warning, "ApplySimpleSpring",
                 "Spring id=0 connects two objects that cannot be simulated right now: oIdxA=0 @ [0, 0, 0] oIdxB=-1");
}
} // namespace
