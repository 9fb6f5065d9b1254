/*
 * Runs a step scheduler through whole frames and checks which domain runs when, over which time
 * span, and which settings are refused. Each domain after the first has twice the step of the one
 * before, so it runs once for every two runs of its finer neighbour. The domain range and then the
 * base step are set before a frame starts. Within a frame NextSubStep and EndSubStep alternate
 * until NextSubStep returns nonzero, and EndFrame closes it. BeginFrame returns 0 when a frame may
 * run and 1 when it refuses. The last two tests cover the text dumps.
 */
#include "kvPhys/StepScheduler.h"

#include "../kv_t/OutputCapture.h"
#include "kvPhys/KineticProps.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysPool.h"
#include "kvPhys/QvObj2.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
// A scheduler with domains first..last, the frame domain the coarsest.
std::unique_ptr<KvPhysStepScheduler> Scheduler(int first, int last, int64_t baseUs)
{
    auto scheduler = std::make_unique<KvPhysStepScheduler>();
    scheduler->params.firstDomain = first;
    scheduler->params.lastDomain = last;
    scheduler->params.frameDomain = last;
    // This comes after the range is set, because each domain's step is the base shifted by its
    // distance from firstDomain: with domains 1 to 3 and a base of 5000 the steps are 5000, 10000
    // and 20000.
    scheduler->params.ChangeDomainStep(baseUs);
    return scheduler;
}

// Every sub-step of one frame: its domain, start and end.
std::vector<KvPhysSubStep> RunFrame(KvPhysStepScheduler& scheduler, int64_t tag, int64_t newStampUs)
{
    std::vector<KvPhysSubStep> steps;
    // A refused frame has nothing to close, so it returns an empty list without EndFrame.
    if (scheduler.BeginFrame(tag, newStampUs) != 0)
        return steps;
    // The limit of 100 ends the loop if the scheduler never reports the end of the frame.
    while (scheduler.NextSubStep(tag) == 0 && steps.size() < 100)
    {
        steps.push_back(scheduler.CurrentSubStep());
        scheduler.EndSubStep();
    }
    scheduler.EndFrame();
    return steps;
}

TEST(StepScheduler, DomainsRunLikeABaseTwoCounter)
{
    kvtest::KvOutCapture capture;
    auto scheduler = Scheduler(1, 3, 5000);
    std::vector<int> order;
    std::vector<int> lastOfFrame;
    for (int frame = 0; frame < 2; ++frame)
        for (const KvPhysSubStep& step : RunFrame(*scheduler, frame, 1000000))
        {
            order.push_back(step.domain);
            if (step.lastOfFrame)
                lastOfFrame.push_back(step.domain);
        }
    // One frame is seven sub-steps: domain 2 follows every second run of domain 1, and domain 3
    // follows the second run of domain 2. Four base steps of 5000 move the stamp by 20000 a frame,
    // hence 40000 after two.
    EXPECT_EQ(order, (std::vector<int>{1, 1, 2, 1, 1, 2, 3, 1, 1, 2, 1, 1, 2, 3}));
    const _KvPhysSimParams& p = scheduler->params;
    EXPECT_EQ(p.lastStampUs, 40000);
    EXPECT_EQ(p.baseStepsTotal, 8);
    EXPECT_EQ(p.subStepsTotal, 14);
    EXPECT_EQ(p.unitsTotal, 8);
    // The arrays count from 0 while domain ids count from 1, so index 2 is domain 3, which ran
    // once in each frame.
    EXPECT_EQ(scheduler->subStepCount[2], 2);
    EXPECT_EQ(p.domains[2].stepUs, 20000);
    EXPECT_EQ(p.domains[2].units, 4);
    EXPECT_FLOAT_EQ(p.domains[1].invStepS, 100.0f);
    // Every frame has a final sub-step, yet none is flagged: the stamps 20000 and 40000 are still
    // short of the requested 1000000.
    EXPECT_TRUE(lastOfFrame.empty());
}

TEST(StepScheduler, ACoarseSubStepEndsAtTheCurrentStamp)
{
    kvtest::KvOutCapture capture;
    auto scheduler = Scheduler(1, 2, 5000);
    const std::vector<KvPhysSubStep> steps = RunFrame(*scheduler, 7, 10000);
    ASSERT_EQ(steps.size(), 3u);
    // The two fine sub-steps cover 0 to 5000 and 5000 to 10000; the coarse one then covers the
    // whole span again, from 0 to 10000.
    EXPECT_EQ(steps[1].startUs, 5000);
    EXPECT_EQ(steps[2].domain, 2);
    EXPECT_EQ(steps[2].startUs, 0);
    EXPECT_EQ(steps[2].endUs, 10000);
    // Here the frame ends exactly on the requested stamp, so the flag is set.
    EXPECT_EQ(steps[2].lastOfFrame, 1);
    EXPECT_EQ(steps[2].frameTag, 7);
    EXPECT_EQ(steps[2].units, 2);
}

TEST(StepScheduler, OneDomainRunsOneSubStepPerFrame)
{
    kvtest::KvOutCapture capture;
    auto scheduler = Scheduler(1, 1, 5000);
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_EQ(RunFrame(*scheduler, frame, 1000000).size(), 1u);
    EXPECT_EQ(scheduler->params.lastStampUs, 15000);
}

TEST(StepScheduler, StampsAndMaximumLag)
{
    kvtest::KvOutCapture capture;
    auto scheduler = Scheduler(1, 1, 5000);
    _KvPhysSimParams& p = scheduler->params;
    p.lastStampUs = 2000;
    // A stamp equal to or older than the last one is refused and changes neither the stamp nor the
    // frame counter.
    EXPECT_EQ(scheduler->BeginFrame(0, 2000), 1);
    EXPECT_EQ(scheduler->BeginFrame(0, 1000), 1);
    EXPECT_EQ(p.lastStampUs, 2000);
    EXPECT_EQ(p.frameCounter, 0u);

    EXPECT_EQ(scheduler->BeginFrame(0, 1002000), 0);
    // BeginFrame alone does not advance the stamp, and with maxLagUs at its initial value a lag of
    // 1000000 is accepted as it is.
    EXPECT_EQ(p.lastStampUs, 2000);
    p.maxLagUs = 100000;
    EXPECT_EQ(scheduler->BeginFrame(0, 1002000), 0);
    // A lag above the maximum is cut by moving the last stamp forward, so the time from 2000 to
    // 902000 is skipped rather than simulated. One step of 5000 from there still falls short of
    // the target.
    EXPECT_EQ(p.lastStampUs, 1002000 - 100000);
    EXPECT_EQ(scheduler->CurrentFrame().startUs, 902000);
    EXPECT_EQ(scheduler->CurrentFrame().reachesTarget, 0);
}

TEST(StepScheduler, UnusableDomainsRunNoFrame)
{
    kvtest::KvOutCapture capture;
    struct Case
    {
        int first, frame, last;
        int64_t baseUs;
    };
    // In order: a first domain below 1, a frame domain below the first, a frame domain above the
    // last, a domain beyond the tenth, and a base step of zero.
    for (const Case& c : {Case{0, 1, 1, 5000}, Case{2, 1, 3, 5000}, Case{1, 3, 2, 5000}, Case{1, 11, 11, 5000},
                          Case{1, 1, 1, 0}})
    {
        KvPhysStepScheduler scheduler;
        scheduler.params.firstDomain = c.first;
        scheduler.params.frameDomain = c.frame;
        scheduler.params.lastDomain = c.last;
        scheduler.params.ChangeDomainStep(c.baseUs);
        EXPECT_EQ(scheduler.BeginFrame(0, 1000000), 1) << c.first << " " << c.frame << " " << c.last;
        EXPECT_EQ(scheduler.params.lastStampUs, 0);
    }
}

TEST(StepScheduler, ChangeDomainStepReportsChangesAndRestartsTheCursor)
{
    kvtest::KvOutCapture capture;
    KvPhysStepScheduler scheduler;
    _KvPhysSimParams& p = scheduler.params;
    p.firstDomain = p.frameDomain = p.lastDomain = 1;
    p.ChangeDomainStep(5000);
    p.ChangeDomainStep(5000);
    // Two calls with the same length print one line, since only a real change is reported.
    EXPECT_EQ(capture.Text(), "_KvPhysSimParams::ChangeDomainStep: Changing phys step domain #1 step length from "
                              "0.00ms to 5.00ms\n");
    capture.Clear();
    p.cursorDomain = 4;
    p.ChangeDomainStep(500);
    EXPECT_EQ(capture.Text(), "_KvPhysSimParams::ChangeDomainStep: Changing phys step domain #1 step length from "
                              "5.00ms to 0.50ms\n");
    EXPECT_EQ(p.cursorDomain, 1);
    p.ChangeDomainStep(0);
    // A zero step still gives a finite inverse.
    EXPECT_EQ(p.domains[0].invStepS, 1000.0f);
}

TEST(StepScheduler, ChangeDomainStepRefusesAShiftThatOverflows)
{
    kvtest::KvOutCapture capture;
    struct Case
    {
        int32_t first;
        int32_t last;
        int64_t baseUs;
    } const cases[] = {
        {-100, 3, 5000},              // shifts by 103
        {11, 11, 5000},               // no such domain
        {0, 2, 5000},                 // domain 1 would shift by 1, domain 0 is none
        {1, 10, int64_t(1) << 23},    // domain 10 needs 2^32
        {1, 10, -(int64_t(1) << 23) - 1},
        {3, 3, int64_t(1) << 40},
    };
    for (const Case& c : cases)
    {
        KvPhysStepScheduler scheduler;
        _KvPhysSimParams& p = scheduler.params;
        p.firstDomain = c.first;
        p.frameDomain = p.lastDomain = c.last;
        p.cursorDomain = 7;
        p.ChangeDomainStep(c.baseUs);
        // A refusal is complete: no step is written, not even for domains whose own shift would
        // fit, the cursor stays at 7 and nothing is printed.
        for (const KvPhysStepDomain& domain : p.domains)
            EXPECT_EQ(domain.stepUs, 0) << c.first << " " << c.last << " " << c.baseUs;
        EXPECT_EQ(p.cursorDomain, 7);
        EXPECT_EQ(scheduler.BeginFrame(0, 1000000), 1);
    }
    EXPECT_EQ(capture.Text(), "");

    // The longest base that still fits.
    KvPhysStepScheduler scheduler;
    _KvPhysSimParams& p = scheduler.params;
    p.firstDomain = p.frameDomain = 1;
    p.lastDomain = 10;
    // Domain 10 shifts by 9, so the largest base is 4194303 and the longest step 2147483136, just
    // within 32 bits.
    p.ChangeDomainStep(INT32_MAX >> 9);
    EXPECT_EQ(p.domains[9].stepUs, (INT32_MAX >> 9) << 9);
}

TEST(StepScheduler, DumpDomainsCountsTheBucketsObjects)
{
    kvtest::KvOutCapture capture;
    QvObjWorld& world = QvObjWorld::Get();
    const int32_t slot = world.objects.Acquire(true);
    _QvObj2_* object = QvObj2::Create(true);
    world.objects.Set(slot, object);
    object->kineticProps = KvPhysKineticProps::Create();

    auto scheduler = Scheduler(1, 2, 5000);
    // Two links name the same live object and the third names slot 999, which holds none. Links
    // are counted, not distinct objects, which gives 3 in all, 2 active and 1 error.
    _TSimpleChain_<int> links[3] = {{&links[1], slot}, {&links[2], slot}, {nullptr, 999}};
    scheduler->params.domains[0].buckets[5] = {&links[0], &links[2]};
    std::string text;
    scheduler->params.DumpDomains(text);
    EXPECT_EQ(text, "Dom[0]: id=1, step=5.000ms, units=1, o:all/act/err:3/2/1"
                    "Dom[1]: id=2, step=10.000ms, units=2, o:all/act/err:0/0/0");
    static_cast<KvPhysKineticProps*>(object->kineticProps)->Stop();
    text.clear();
    scheduler->params.DumpDomains(text);
    // The first domain's entry is 56 characters long; only its active count changes once the
    // object is stopped.
    EXPECT_EQ(text.substr(0, 56), "Dom[0]: id=1, step=5.000ms, units=1, o:all/act/err:3/0/1");

    // The props are released and the pointer cleared first, so that TearDown meets no pointer to
    // released props.
    KvPhysKineticProps::Release(static_cast<KvPhysKineticProps*>(object->kineticProps), true);
    object->kineticProps = nullptr;
    QvObjWorld::TearDown();
}

TEST(FrameStats, KeepsThirtyTwoEntriesAndBreaksLines)
{
    KvPhysFrameStats stats;
    std::string text;
    stats.Print(text);
    EXPECT_EQ(text, "");
    for (int i = 0; i < 33; ++i)
        stats.Add(40 + i, 1500, 3, 1);
    // The 33rd entry is dropped and the oldest kept: the heading below still names frame 40.
    EXPECT_EQ(stats.count, 32);
    stats.Print(text);
    const std::string head = "Frame #40: steps[active+sleeping objs->ms]:\n"
                             "2+1->1.50, 2+1->1.50, 2+1->1.50, 2+1->1.50, 2+1->1.50,\n   2+1->1.50, ";
    EXPECT_EQ(text.substr(0, head.size()), head);
    int breaks = 0;
    for (size_t at = text.find(",\n   "); at != std::string::npos; at = text.find(",\n   ", at + 1))
        ++breaks;
    // Lines of five entries each would need six breaks for 32 entries, so the first line is
    // shorter than some later one.
    EXPECT_EQ(breaks, 5);
    stats.Reset();
    text.clear();
    stats.Print(text);
    EXPECT_EQ(text, "");
}
} // namespace
