#pragma once

// The engine layer's clock and stopwatch. Every clock reading counts steady-
// clock nanoseconds from kvTimeOrigin, taken once while static data is
// initialised, before other code runs.

#include "kv_t/StrHandle.h"

#include <cstdint>

struct KvClockConfig
{
    int64_t ticksPerSecond = 0;
    bool highResolution = false;
    bool initialised = false;
    double secondsPerTick = 1.0;
};

extern const uint64_t& kvTimeOrigin;
extern KvClockConfig kvClockConfig;

// Sets kvClockConfig up (1e9 ticks per second) when it is not yet.
void kvInitClockConfig();

// Converts a performance-counter reading to nanoseconds: a 10 MHz counter is
// multiplied by 100, any other frequency is split into whole seconds and the
// remainder so that the 64-bit products do not overflow.
uint64_t kvCounterToNs(uint64_t counter, uint64_t frequency);

uint64_t kvTimeNowNs();
int64_t kvTimeNowUs();
int32_t kvTimeNowMs();

// A tick count for spans too short for the clock's own cost to be small
// beside them (a query of a microsecond): the processor's time-stamp
// counter where it runs at one rate on every core, else the clock's
// nanoseconds. Monotonic within a thread; ticks mean nothing across
// processes. kvTicksToUs converts a difference of two readings, truncated,
// and kvTicksToSeconds without rounding, both at the rate measured against
// the clock once, at the first conversion (which waits until 2 ms have
// passed since the process started).
uint64_t kvTicksNow();
int64_t kvTicksToUs(uint64_t ticks);
double kvTicksToSeconds(uint64_t ticks);

// A stopwatch that can be paused and resumed. Created cleared; the first
// Measure starts it. Owned by the code that measures with it, not locked.
class _KvTimer
{
public:
    enum : uint32_t
    {
        kStarted = 0x1,
        kPaused = 0x2,
    };

    _KvTimer() = default;
    _KvTimer(const _KvTimer&) = delete;
    _KvTimer& operator=(const _KvTimer&) = delete;

    // Starts the timer on its first call, then stores the elapsed time: the
    // frozen value while paused, else the time since the start.
    void Measure();
    void Pause();
    void Resume();
    // Moves the start back by us microseconds and adds them to the measured
    // microseconds at once.
    void AddMicroseconds(int64_t us);
    // Copies the times (not the flags or the name).
    void CopyTimes(const _KvTimer& other);

    uint32_t m_flags = 0;
    TStrHandle m_name;
    uint64_t m_start = 0;      // ns since kvTimeOrigin at the start of the current run
    int64_t m_elapsed = 0;     // ns at the last Measure
    uint64_t m_frozen = 0;     // elapsed ns at the last Pause
    int64_t m_elapsedUs = 0;   // us at the last Measure plus what AddMicroseconds added
};
