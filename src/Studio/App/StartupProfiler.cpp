#include "Studio/App/StartupProfiler.h"

#include "Core/System/Log.h"

#include <fmt/format.h>

namespace ke
{
AppStartupProfiler::AppStartupProfiler()
    : m_steps{{"Start", 0.0}}, m_lastMark(std::chrono::steady_clock::now()), m_created(m_lastMark)
{
}

AppStartupProfiler& AppStartupProfiler::Get()
{
    static AppStartupProfiler profiler;
    return profiler;
}

double AppStartupProfiler::Lap()
{
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - m_lastMark).count();
    m_lastMark = now;
    return seconds;
}

void AppStartupProfiler::Mark(const std::string& name)
{
    if (m_finished)
        return;
    const double duration = Lap();
    m_steps.push_back({name, duration});
}

std::vector<std::string> AppStartupProfiler::FormatReport() const
{
    size_t slowest = 0;
    for (size_t k = 1; k < m_steps.size(); ++k)
        if (slowest == 0 || m_steps[k].duration > m_steps[slowest].duration)
            slowest = k;
    std::vector<std::string> lines;
    double total = m_timeOffset;
    for (size_t k = 1; k < m_steps.size(); ++k)
    {
        total += m_steps[k].duration;
        lines.push_back(fmt::format("AppStartupProfiler: {:8.3f}s  t={:8.3f}s  {} -> {}{}", m_steps[k].duration, total,
                                    m_steps[k - 1].name, m_steps[k].name, k == slowest ? "   <== slowest" : ""));
    }
    return lines;
}

void AppStartupProfiler::Finish()
{
    if (m_finished)
        return;
    Mark("Finish");
    for (const std::string& line : FormatReport())
        KE_LOG_INFO("{}", line);
    KE_LOG_INFO("AppStartupProfiler total: {}s",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - m_created).count());
    m_finished = true;
}
} // namespace ke
