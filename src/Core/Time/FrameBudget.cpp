/*
 * Turns time stamps into frame deltas and paces fixed steps against them. BeginFrameAt sets the
 * deltas, FixedStepDue and AdvanceFixedStep alternate while steps remain, and EndFrameAt adds the
 * deltas to the totals, so during the frame its end is time + deltaTime.
 */
#include "Core/Time/FrameBudget.h"

#include <algorithm>
#include <cmath>

namespace ke
{
FrameBudget& FrameBudget::Get()
{
    static FrameBudget clock;
    return clock;
}

void FrameBudget::BeginFrameAt(double now)
{
    double delta = 0.01;
    if (firstFrame)
        firstFrame = false;
    else
        delta = now - frameStart;
    frameStart = now;
    if (delta < 0.0)
        delta = 0.01;
    realDeltaTime = delta;
    unscaledDeltaTime = std::min(delta, 0.1);
    deltaTime = unscaledDeltaTime * timeScale;
}

bool FrameBudget::FixedStepDue()
{
    const double end = time + deltaTime;
    if (fixedTime + fixedDeltaTime > end)
        return false;
    // Looks one step further: with 10 ms steps, fixedTime 0 and end 25 ms, 20 fits, so another
    // step follows; from fixedTime 10, 30 exceeds 25 and this step is the last.
    lastFixedStep = fixedTime + 2.0 * fixedDeltaTime > end;
    return true;
}

double FrameBudget::AdvanceFixedStep()
{
    fixedTime += fixedDeltaTime;
    fixedFrame += 1;
    return fixedTime;
}

void FrameBudget::EndFrameAt(double now)
{
    updateToFrameEnd = now - updateEndTime;
    time += deltaTime;
    appTime += realDeltaTime;
    appFrame += 1;
    frame += 1;
}

void FrameBudget::SetTimeScale(double scale)
{
    if (std::isfinite(scale))
        timeScale = std::clamp(scale, -kMaxTimeScale, kMaxTimeScale);
}

void FrameBudget::Reset()
{
    time = 0.0;
    fixedTime = 0.0;
    frame = 0;
    fixedFrame = 0;
}
} // namespace ke
