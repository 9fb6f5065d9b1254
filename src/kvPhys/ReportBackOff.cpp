/*
 * Spaces out repeated reports by comparing a clock's seconds with a wait that grows after each
 * one.
 */
#include "kvPhys/ReportBackOff.h"

#include "Core/Time/Clock.h"

namespace kvphys
{
namespace
{
double (*g_clock)() = nullptr;
} // namespace

void SetReportClock(double (*clock)())
{
    g_clock = clock;
}

bool ReportBackOff::Pass()
{
    const double now = g_clock ? g_clock() : ke::SecondsSinceStartup();
    if (!m_started)
    {
        m_started = true;
        m_last = now - m_count * m_unit;
    }
    if (now - m_last < m_count * m_unit)
        return false;
    // A refused call leaves m_last alone, so waits run from the last report.
    m_last = now;
    ++m_count;
    return true;
}
} // namespace kvphys
