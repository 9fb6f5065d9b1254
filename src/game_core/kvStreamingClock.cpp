/*
 * Serves the steady clock, counted from an origin taken at static initialisation, or a time set by
 * hand; an atomic flag picks between them at each read.
 */
#include "game_core/kvStreamingClock.h"

#include <chrono>

namespace ke::kvstreaming
{
namespace
{
const std::chrono::steady_clock::time_point kOrigin = std::chrono::steady_clock::now();
}

StreamingClock& StreamingClock::Get()
{
    static StreamingClock clock;
    return clock;
}

int64_t StreamingClock::NowUs() const
{
    if (m_manual.load())
        return m_manualUs.load();
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - kOrigin).count();
}

void StreamingClock::SetManual(int64_t us)
{
    // The value goes in before the flag, so a reader that finds manual mode on also finds this
    // time.
    m_manualUs.store(us);
    m_manual.store(true);
}

void StreamingClock::StepUs(int64_t us)
{
    m_manualUs.fetch_add(us);
}

void StreamingClock::SetReal()
{
    m_manual.store(false);
}
} // namespace ke::kvstreaming
