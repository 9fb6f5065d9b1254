#pragma once

// The frame loop's clock: real and scaled delta times (the delta capped at
// 0.1 s), the time scale and fixed simulation steps. Written by the main
// thread only; scripts see it as the table "Time".

#include "Core/Time/Clock.h"

#include <cstdint>

namespace ke
{
class FrameClock
{
public:
    static FrameClock& Get();

    void BeginFrame() { BeginFrameAt(SecondsSinceStartup()); }
    // The same with a given time stamp (seconds since start-up).
    void BeginFrameAt(double now);
    bool ShouldRunFixedStep() const { return time + deltaTime >= fixedTime + fixedDeltaTime; }
    double AdvanceFixedStep();
    void EndFrame();
    void Reset();

    double Fps() const { return realDeltaTime > 0.0 ? 1.0 / realDeltaTime : 0.0; }

    double frameStart = 0.0;
    bool firstFrame = true;
    double realDeltaTime = 0.0;
    double appTime = 0.0;
    uint64_t appFrame = 0;
    double timeScale = 1.0;
    double deltaTime = 0.0;
    double time = 0.0;
    double unscaledDeltaTime = 0.0;
    uint64_t frame = 0;
    double fixedDeltaTime = 1.0 / 60.0;
    double fixedFPS = 60.0;
    double fixedTime = 0.0;
    uint64_t fixedFrame = 0;
};
} // namespace ke
