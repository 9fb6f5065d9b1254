#pragma once

// The one clock of the voxel streaming. The engine clock, the arrival clock
// and the program-time reads of the report rate limits all come from it.
// By default it follows the steady clock; a test switches it to manual and
// then sets and steps it, so nothing in the streaming ever has to wait.
// Reads and writes are atomic; any thread may read.

#include <atomic>
#include <cstdint>

namespace ke::kvstreaming
{
class StreamingClock
{
public:
    static StreamingClock& Get();

    // Microseconds since the clock's origin (process start when real).
    int64_t NowUs() const;
    double NowSeconds() const { return static_cast<double>(NowUs()) * 1e-6; }

    // Manual mode: the clock stands at `us` until set or stepped again.
    void SetManual(int64_t us);
    void StepUs(int64_t us);
    // Back to the steady clock.
    void SetReal();
    bool IsManual() const { return m_manual.load(); }

private:
    std::atomic<bool> m_manual{false};
    std::atomic<int64_t> m_manualUs{0};
};

// A stopwatch on the streaming clock, started when it is built.
class StreamingStopwatch
{
public:
    StreamingStopwatch() : m_start(StreamingClock::Get().NowUs()) {}
    int64_t ElapsedUs() const { return StreamingClock::Get().NowUs() - m_start; }
    void Restart() { m_start = StreamingClock::Get().NowUs(); }

private:
    int64_t m_start;
};
} // namespace ke::kvstreaming
