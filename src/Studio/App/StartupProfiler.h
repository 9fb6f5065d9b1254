#pragma once

// ke::AppStartupProfiler: how long each step of the application's start-up
// took. Start-up code records named marks; Finish records "Finish", logs one
// info line per step after "Start",
//   "AppStartupProfiler: {:8.3f}s  t={:8.3f}s  {} -> {}{}"
// (the step's duration, the running total, the previous and this step's
// name, and "   <== slowest" on the slowest step, the earliest of equals),
// then "AppStartupProfiler total: {}s" with the seconds since the profiler
// was built, and ignores every later mark and Finish.
//
// One process-wide instance (Get) exists from static initialisation on,
// holding the step "Start". No lock: marks come from one thread at a time
// (the first thread before the main dispatcher exists, then that one).

#include "Core/Time/Clock.h"

#include <string>
#include <vector>

namespace ke
{
class AppStartupProfiler
{
public:
    struct Step
    {
        std::string name;
        double duration = 0.0; // seconds since the previous mark
    };

    AppStartupProfiler() = default;

    static AppStartupProfiler& Get();

    void Mark(const std::string& name);
    void Finish();

    const std::vector<Step>& GetSteps() const { return mSteps; }
    bool IsFinished() const { return mFinished; }
    // The report lines Finish logs, without the total line.
    std::vector<std::string> FormatReport() const;

private:
    std::vector<Step> mSteps{{"Start", 0.0}};
    Stopwatch mSinceMark;
    Stopwatch mSinceCreated;
    double mTimeOffset = 0.0;
    bool mFinished = false;
};
} // namespace ke
