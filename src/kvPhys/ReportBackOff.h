#pragma once

// The growing back-off of the step's repeated reports: the first occurrence
// is written, and after each message the next waits one unit longer (n
// units after the nth). Each call site keeps its own; never reset. Times are
// seconds since the process started, or from the clock tests put in place.

namespace kvphys
{
class ReportBackOff
{
public:
    explicit ReportBackOff(double unitSeconds) : m_unit(unitSeconds) {}
    // True when this occurrence is to be reported.
    bool Pass();

private:
    double m_unit;
    double m_last = 0.0;
    int m_count = 1;
    bool m_started = false;
};

// Null restores the process clock.
void SetReportClock(double (*clock)());
} // namespace kvphys
