/*
 * Takes the time at construction and compares it with the limit in the destructor, so the report
 * comes when the guarded block is left, by whatever path. The rate limit lives outside the guard
 * and carries the last report time and current interval from one run of the block to the next.
 */
#include "Core/Time/ScopeTimeGuard.h"

#include "Core/Time/Clock.h"
#include "kv_t/PrintStream.h"

#include <fmt/format.h>

namespace ke
{
ScopeTimeGuard::ScopeTimeGuard(double limitSeconds, const char* info, bool print, double repeatIntervalSeconds,
                               uint64_t frame, double intervalFactor)
    : m_start(SecondsSinceStartup()), m_limit(limitSeconds), m_repeatInterval(repeatIntervalSeconds),
      m_intervalFactor(intervalFactor), m_info(info), m_print(print), m_frame(frame)
{
}

// Keeps the bare pointers, so the strings and the rate limit must outlive the guard.
void ScopeTimeGuard::SetLocation(const char* file, int line, const char* function, RateLimit* rateLimit)
{
    m_file = file;
    m_line = line;
    m_function = function;
    m_rateLimit = rateLimit;
}

bool ScopeTimeGuard::ShouldReport(RateLimit* rateLimit, double now, double repeatInterval, double intervalFactor)
{
    if (!rateLimit)
        return true;
    // A negative interval marks an unused record; the first call that gets here sets it, and later
    // calls ignore their repeatInterval.
    if (rateLimit->interval < 0.0)
        rateLimit->interval = repeatInterval;
    if (!(now - rateLimit->lastReport > rateLimit->interval))
        return false;
    rateLimit->lastReport = now;
    // With interval 2 and factor 3, a report at 103 after one at 100 passes and stretches the
    // interval to 6, so the next needs a time above 109.
    rateLimit->interval *= intervalFactor;
    return true;
}

std::string ScopeTimeGuard::FormatReport(double elapsed) const
{
    const bool hasFrame = m_frame != kNoFrame;
    const bool hasInfo = m_info != nullptr || !m_extra.empty();
    // Each 5 is the precision for the number before it: 0.25 prints as 0.25000.
    return fmt::format("Execution time anomaly{}{} of scope starting on line {} in func `{}`: time={:.{}f}s > "
                       "maxTime={:.{}f}s {}{}{} file:'{}' ",
                       hasFrame ? " in frame " : "", hasFrame ? fmt::format("{}", m_frame) : std::string(), m_line,
                       m_function ? m_function : "(null)", elapsed, 5, m_limit, 5, hasInfo ? "info: " : "",
                       m_info ? m_info : "", m_extra, m_file ? m_file : "(null)");
}

ScopeTimeGuard::~ScopeTimeGuard()
{
    const double now = SecondsSinceStartup();
    const double elapsed = now - m_start;
    if (!(elapsed > m_limit))
        return;
    // Runs before the print check, so a guard with printing off still uses up the location's
    // interval.
    if (!ShouldReport(m_rateLimit, now, m_repeatInterval, m_intervalFactor))
        return;
    if (!m_print)
        return;
    const std::string text = FormatReport(elapsed) + "\n";
    kvOut.SetMsgType(kvMsgYellow).WriteStr(text.c_str()).SetMsgType(kvMsgGrey);
}
} // namespace ke
