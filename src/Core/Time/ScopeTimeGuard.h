#pragma once

// Measures a block and reports an execution-time anomaly when the block took
// longer than its limit, at most once per repeat interval per code location.
// Reports go to the engine print stream.

#include <cstdint>
#include <limits>
#include <string>

namespace ke
{
class ScopeTimeGuard
{
public:
    static constexpr uint64_t kNoFrame = std::numeric_limits<uint64_t>::max();

    // One per code location, for the whole process.
    struct RateLimit
    {
        double lastReport = -1000000.0;
        double interval = -1.0;
    };

    ScopeTimeGuard(double limitSeconds, const char* info, bool print, double repeatIntervalSeconds,
                   uint64_t frame = kNoFrame, double intervalFactor = 1.0);
    ~ScopeTimeGuard();
    ScopeTimeGuard(const ScopeTimeGuard&) = delete;
    ScopeTimeGuard& operator=(const ScopeTimeGuard&) = delete;

    void SetLocation(const char* file, int line, const char* function, RateLimit* rateLimit = nullptr);
    // Text the block may add to a report.
    std::string& ExtraText() { return m_extra; }

    // The rate-limit decision at time now; updates the record when a report is due.
    static bool ShouldReport(RateLimit* rateLimit, double now, double repeatInterval, double intervalFactor);
    // The report text for a block that took `elapsed` seconds.
    std::string FormatReport(double elapsed) const;

private:
    double m_start;
    double m_limit;
    double m_repeatInterval;
    double m_intervalFactor;
    RateLimit* m_rateLimit = nullptr;
    const char* m_info;
    std::string m_extra;
    bool m_print;
    uint64_t m_frame;
    const char* m_file = nullptr;
    int m_line = -1;
    const char* m_function = nullptr;
};
} // namespace ke

#define KE_SCOPE_TIME_GUARD_CONCAT_(a, b) a##b
#define KE_SCOPE_TIME_GUARD_NAME_(a, b) KE_SCOPE_TIME_GUARD_CONCAT_(a, b)
// Guards the rest of the enclosing block, with a rate limit for this location.
#define KE_SCOPE_TIME_GUARD(limit, info, print, repeatInterval, frame, factor)                                     \
    static ::ke::ScopeTimeGuard::RateLimit KE_SCOPE_TIME_GUARD_NAME_(keTimeGuardRate_, __LINE__);                    \
    ::ke::ScopeTimeGuard KE_SCOPE_TIME_GUARD_NAME_(keTimeGuard_, __LINE__)(limit, info, print, repeatInterval, frame, \
                                                                           factor);                                 \
    KE_SCOPE_TIME_GUARD_NAME_(keTimeGuard_, __LINE__)                                                               \
        .SetLocation(__FILE__, __LINE__, static_cast<const char*>(__func__),                                       \
                     &KE_SCOPE_TIME_GUARD_NAME_(keTimeGuardRate_, __LINE__))
