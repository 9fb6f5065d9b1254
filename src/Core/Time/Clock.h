#pragma once

// The process clock: every time value of the core is seconds since process
// start on the steady clock.

#include <chrono>
#include <string>

namespace ke
{
double SecondsSinceStartup();
// The same clock as of its last timer update: a few nanoseconds to read
// where SecondsSinceStartup takes tens. Never ahead of SecondsSinceStartup,
// and behind it by a few timer ticks (milliseconds) at most.
double CoarseSecondsSinceStartup();

class Stopwatch
{
public:
    Stopwatch() : m_start(std::chrono::steady_clock::now()) {}
    void Restart() { m_start = std::chrono::steady_clock::now(); }
    double ElapsedSeconds() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    }
    // The seconds since the start, which then moves to now: read once per
    // mark, the laps add up to the whole time with none lost between them.
    double Lap()
    {
        const auto now = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(now - m_start).count();
        m_start = now;
        return seconds;
    }

private:
    std::chrono::steady_clock::time_point m_start;
};

// The current local time as "%Y-%m-%d-%H-%M-%S", for file names.
std::string GetTimeStampString();
} // namespace ke
