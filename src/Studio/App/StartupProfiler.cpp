/*
 * Turns a chain of named marks into a timing report: a mark stores the time since the one before
 * it, and Finish logs the steps and closes the profiler.
 */
#include "Studio/App/StartupProfiler.h"

#include "Core/System/Log.h"

#include <fmt/format.h>

namespace ke
{
AppStartupProfiler& AppStartupProfiler::Get()
{
    static AppStartupProfiler profiler;
    return profiler;
}

void AppStartupProfiler::Mark(const std::string& name)
{
    if (mFinished)
        return;
    mSteps.push_back({name, mSinceMark.Lap()});
}

std::vector<std::string> AppStartupProfiler::FormatReport() const
{
    size_t slowest = 0;
    // Index 0 means "none yet", as the first mark only names a starting point. Durations 0.2, 0.5,
    // 0.5 from index 1 pick index 2: a tie keeps the earlier.
    for (size_t k = 1; k < mSteps.size(); ++k)
        if (slowest == 0 || mSteps[k].duration > mSteps[slowest].duration)
            slowest = k;
    std::vector<std::string> lines;
    double total = mTimeOffset;
    for (size_t k = 1; k < mSteps.size(); ++k)
    {
        total += mSteps[k].duration;
        lines.push_back(fmt::format("AppStartupProfiler: {:8.3f}s  t={:8.3f}s  {} -> {}{}", mSteps[k].duration, total,
                                    mSteps[k - 1].name, mSteps[k].name, k == slowest ? "   <== slowest" : ""));
    }
    return lines;
}

void AppStartupProfiler::Finish()
{
    if (mFinished)
        return;
    // Must precede setting mFinished, or Mark would drop it.
    Mark("Finish");
    for (const std::string& line : FormatReport())
        KE_LOG_INFO("{}", line);
    KE_LOG_INFO("AppStartupProfiler total: {}s", mSinceCreated.ElapsedSeconds());
    mFinished = true;
}
} // namespace ke
