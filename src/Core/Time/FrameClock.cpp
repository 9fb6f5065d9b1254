/*
 * Turns time stamps into frame deltas at the start of a frame and adds them to the running totals
 * at its end.
 */
#include "Core/Time/FrameClock.h"

#include <algorithm>

namespace ke
{
FrameClock& FrameClock::Get()
{
    static FrameClock clock;
    return clock;
}

void FrameClock::BeginFrameAt(double now)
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
    // A frame of 0.25 s keeps realDeltaTime at 0.25 but gives 0.1 here, so at timeScale 2
    // deltaTime is 0.2.
    unscaledDeltaTime = std::min(delta, 0.1);
    deltaTime = unscaledDeltaTime * timeScale;
}

double FrameClock::AdvanceFixedStep()
{
    fixedTime += fixedDeltaTime;
    fixedFrame += 1;
    return fixedTime;
}

void FrameClock::EndFrame()
{
    time += deltaTime;
    appTime += realDeltaTime;
    appFrame += 1;
    frame += 1;
}

// Leaves appTime, appFrame and frameStart alone, so the next delta still counts from the last
// frame.
void FrameClock::Reset()
{
    time = 0.0;
    fixedTime = 0.0;
    frame = 0;
    fixedFrame = 0;
}
} // namespace ke
