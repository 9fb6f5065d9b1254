#include "kv_t/KvTimer.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

#include <ctime>
#include <mutex>

namespace
{
constexpr uint64_t kNsPerSecond = 1000000000;
constexpr double kTwoPow63 = 9223372036854775808.0;

// The monotonic clock as a performance counter of 1 GHz.
uint64_t ReadCounterNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return kvCounterToNs(uint64_t(now.tv_sec) * kNsPerSecond + uint64_t(now.tv_nsec), kNsPerSecond);
}

uint64_t g_timeOrigin = 0;

// Whether the time-stamp counter is invariant (one rate on every core, in
// every power state), and a reading of it with the clock's at start-up.
bool g_ticksAreTsc = false;
uint64_t g_tickOrigin = 0;
uint64_t g_tickOriginNs = 0;

bool InvariantTsc()
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(0x80000007u, &eax, &ebx, &ecx, &edx) && (edx & (1u << 8)) != 0;
#else
    return false;
#endif
}

uint64_t ReadTicks()
{
#if defined(__x86_64__) || defined(__i386__)
    if (g_ticksAreTsc)
        return __rdtsc();
#endif
    return ReadCounterNs();
}

// The counter and the clock read together: the counter halfway between
// two readings around the clock's.
void ReadTicksAndNs(uint64_t& ticks, uint64_t& ns)
{
    const uint64_t before = ReadTicks();
    ns = ReadCounterNs();
    ticks = before + (ReadTicks() - before) / 2;
}

double MeasureUsPerTick()
{
    if (!g_ticksAreTsc)
        return 1e-3;
    constexpr uint64_t kSpanNs = 2000000; // the pair readings' error is some 100 ns
    uint64_t ticks = 0, ns = 0;
    do
        ReadTicksAndNs(ticks, ns);
    while (ns - g_tickOriginNs < kSpanNs || ticks <= g_tickOrigin);
    return double(ns - g_tickOriginNs) / double(ticks - g_tickOrigin) * 1e-3;
}

// Measured once, for every conversion.
double UsPerTick()
{
    static const double usPerTick = MeasureUsPerTick();
    return usPerTick;
}

// Runs before the dynamic initialisers of every file, so that each reading of
// the engine layer counts from one origin.
__attribute__((constructor(101))) void TakeTimeOrigin()
{
    g_timeOrigin = ReadCounterNs();
    g_ticksAreTsc = InvariantTsc();
    ReadTicksAndNs(g_tickOrigin, g_tickOriginNs);
}
} // namespace

uint64_t kvTicksNow()
{
    return ReadTicks();
}

int64_t kvTicksToUs(uint64_t ticks)
{
    return int64_t(double(ticks) * UsPerTick());
}

double kvTicksToSeconds(uint64_t ticks)
{
    return double(ticks) * UsPerTick() * 1e-6;
}

const uint64_t& kvTimeOrigin = g_timeOrigin;
KvClockConfig kvClockConfig;

void kvInitClockConfig()
{
    // Once, so that threads measuring for the first time at once do not race
    // on the fields.
    static std::once_flag once;
    std::call_once(once, [] {
        kvClockConfig.ticksPerSecond = int64_t(kNsPerSecond);
        kvClockConfig.highResolution = true;
        kvClockConfig.secondsPerTick = 1.0 / double(kNsPerSecond);
        kvClockConfig.initialised = true;
    });
}

uint64_t kvCounterToNs(uint64_t counter, uint64_t frequency)
{
    if (frequency == 10000000)
        return counter * 100;
    return counter / frequency * kNsPerSecond + (counter % frequency) * kNsPerSecond / frequency;
}

uint64_t kvTimeNowNs()
{
    const uint64_t sinceOrigin = ReadCounterNs() - kvTimeOrigin;
    const double ns = double(sinceOrigin) / double(kNsPerSecond) * double(kNsPerSecond);
    if (ns >= kTwoPow63)
        return uint64_t(ns - kTwoPow63) + (uint64_t(1) << 63);
    return uint64_t(ns);
}

int64_t kvTimeNowUs()
{
    kvInitClockConfig();
    return int64_t(double(kvTimeNowNs()) * kvClockConfig.secondsPerTick * 1e6);
}

int32_t kvTimeNowMs()
{
    return int32_t(double(kvTimeNowNs()) / 1e9 * 1000.0);
}

void _KvTimer::Measure()
{
    kvInitClockConfig();
    if (!(m_flags & kStarted))
    {
        m_start = kvTimeNowNs();
        m_elapsed = 0;
        m_flags = (m_flags | kStarted) & ~uint32_t(kPaused);
    }
    m_elapsed = (m_flags & kPaused) ? int64_t(m_frozen) : int64_t(kvTimeNowNs() - m_start);
    m_elapsedUs = int64_t(double(m_elapsed) * 1e6 * kvClockConfig.secondsPerTick);
}

void _KvTimer::Pause()
{
    kvInitClockConfig();
    if (m_flags & kPaused)
        return;
    m_frozen = kvTimeNowNs() - m_start;
    m_flags |= kPaused;
}

void _KvTimer::Resume()
{
    kvInitClockConfig();
    if (!(m_flags & kPaused))
        return;
    m_flags &= ~uint32_t(kPaused);
    m_start = kvTimeNowNs() - m_frozen;
}

void _KvTimer::AddMicroseconds(int64_t us)
{
    kvInitClockConfig();
    // In 128 bits: ticks per second times a few hours of microseconds
    // already passes the range of an i64.
    m_start -= uint64_t(int64_t(__int128{kvClockConfig.ticksPerSecond} * us / 1000000));
    m_elapsedUs += us;
}

void _KvTimer::CopyTimes(const _KvTimer& other)
{
    m_start = other.m_start;
    m_elapsed = other.m_elapsed;
    m_frozen = other.m_frozen;
    m_elapsedUs = other.m_elapsedUs;
}
