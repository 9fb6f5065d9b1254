#pragma once

// The frame loop's clock: real and scaled delta times (the delta capped at
// 0.1 s), the time scale and fixed simulation steps, and how long a frame
// spent after its update phase (rendering and the frame-rate throttle).
// Written by the main thread only; scripts see it as the table "Time".

#include "Core/Time/Clock.h"

#include <cstdint>

namespace ke
{
class FrameBudget
{
public:
    static FrameBudget& Get();

    void BeginFrame() { BeginFrameAt(SecondsSinceStartup()); }
    // The same with a given time stamp (seconds since start-up).
    void BeginFrameAt(double now);
    // Whether a fixed step is due now; also records in lastFixedStep
    // whether this step is the frame's last.
    bool FixedStepDue();
    double AdvanceFixedStep();
    // The update phase ended now; EndFrame measures the rest of the frame.
    void MarkUpdateDone() { MarkUpdateDoneAt(SecondsSinceStartup()); }
    void MarkUpdateDoneAt(double now) { updateEndTime = now; }
    void EndFrame() { EndFrameAt(SecondsSinceStartup()); }
    void EndFrameAt(double now);
    void Reset();

    double Fps() const { return realDeltaTime > 0.0 ? 1.0 / realDeltaTime : 0.0; }
    // A time scale that a script asks for. One that is not finite is refused
    // (the scale stays), others are held to +-kMaxTimeScale: the fixed steps
    // catch up with the scaled time, so a huge scale, or the precision lost
    // on a huge time, would keep one frame stepping without end.
    static constexpr double kMaxTimeScale = 100.0;
    void SetTimeScale(double scale);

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
    bool lastFixedStep = false;
    double updateEndTime = 0.0;
    double updateToFrameEnd = 0.0;
};
} // namespace ke
