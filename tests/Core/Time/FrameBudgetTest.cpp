#include "Core/Time/FrameBudget.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
TEST(FrameBudget, FirstFrameAndClampedScaledDeltas)
{
    ke::FrameBudget clock;
    clock.BeginFrameAt(100.0);
    EXPECT_DOUBLE_EQ(clock.realDeltaTime, 0.01) << "the first frame's delta whatever the time";
    clock.EndFrame();

    clock.timeScale = 2.0;
    clock.BeginFrameAt(100.5);
    EXPECT_DOUBLE_EQ(clock.realDeltaTime, 0.5);
    EXPECT_DOUBLE_EQ(clock.unscaledDeltaTime, 0.1);
    EXPECT_DOUBLE_EQ(clock.deltaTime, 0.2);
    EXPECT_DOUBLE_EQ(clock.Fps(), 2.0);

    clock.BeginFrameAt(100.0); // a clock that went back
    EXPECT_DOUBLE_EQ(clock.realDeltaTime, 0.01);
}

TEST(FrameBudget, TwoFixedStepsPerThirtiethOfASecond)
{
    ke::FrameBudget clock;
    clock.BeginFrameAt(0.0);
    clock.EndFrame();
    double now = 0.0;
    std::vector<int> steps;
    for (int frame = 0; frame < 30; ++frame)
    {
        now += 1.0 / 30.0;
        clock.BeginFrameAt(now);
        int count = 0;
        while (clock.FixedStepDue())
        {
            clock.AdvanceFixedStep();
            ++count;
        }
        steps.push_back(count);
        clock.EndFrame();
    }
    // After the start-up frame the fixed steps settle at two per frame.
    for (size_t i = 2; i < steps.size(); ++i)
        EXPECT_EQ(steps[i], 2) << "frame " << i;
}

// Each due step knows whether another one fits into the frame; the frame
// measures the time from the end of its update phase to its own end.
TEST(FrameBudget, DueStepsKnowTheFramesLastAndTheFrameTimesItsRenderPhase)
{
    ke::FrameBudget clock;
    clock.BeginFrameAt(0.0);
    clock.EndFrameAt(0.0);
    clock.Reset();
    clock.BeginFrameAt(2.5 / 60.0); // room for two steps and half of a third
    std::vector<bool> last;
    while (clock.FixedStepDue())
    {
        last.push_back(clock.lastFixedStep);
        clock.AdvanceFixedStep();
    }
    EXPECT_EQ(last, (std::vector<bool>{false, true}));
    clock.MarkUpdateDoneAt(0.05);
    clock.EndFrameAt(0.0625);
    EXPECT_DOUBLE_EQ(clock.updateToFrameEnd, 0.0125);
}

TEST(FrameBudget, ResetRestartsSceneTimeButNotAppTime)
{
    ke::FrameBudget clock;
    clock.BeginFrameAt(1.0);
    clock.EndFrame();
    clock.BeginFrameAt(1.05);
    while (clock.FixedStepDue())
        clock.AdvanceFixedStep();
    clock.EndFrame();
    const double appTime = clock.appTime;
    clock.Reset();
    EXPECT_EQ(clock.time, 0.0);
    EXPECT_EQ(clock.fixedTime, 0.0);
    EXPECT_EQ(clock.frame, 0u);
    EXPECT_EQ(clock.fixedFrame, 0u);
    EXPECT_EQ(clock.appFrame, 2u);
    clock.BeginFrameAt(1.1);
    clock.EndFrame();
    EXPECT_GT(clock.appTime, appTime);
}
} // namespace
