// The frame-rate throttle on the real clock: the rate it achieves over its
// cap at 30, 60 and 144 frames per second, next to a plain clock_nanosleep
// loop on absolute deadlines. Each frame does 2 ms of work; one iteration is
// half a second of frames. The counter "rate/cap" is achieved / cap (above 1
// by design for the throttle, whose sleep is 1 ms short of the budget).

#include "Core/Thread/Thread.h"
#include "Core/Time/Clock.h"
#include "Studio/App/StudioInternal.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>

namespace
{
constexpr double kFrameWork = 0.002;

void Work()
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(kFrameWork);
    while (std::chrono::steady_clock::now() < end)
    {
    }
}

double Now()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void BM_Throttle(benchmark::State& state)
{
    const int cap = static_cast<int>(state.range(0));
    ke::studio::detail::ThrottleCaps caps;
    caps.maxClient = cap;
    ke::studio::detail::FrameThrottle throttle(caps, &ke::SecondsSinceStartup, &ke::Thread::SleepPrecise);
    const ke::studio::detail::ThrottleInput client;
    throttle.Step(client);
    const int frames = cap / 2;
    double ratio = 0.0;
    for (auto _ : state)
    {
        const double start = Now();
        for (int frame = 0; frame < frames; ++frame)
        {
            Work();
            throttle.Step(client);
        }
        ratio += frames / (Now() - start) / cap;
    }
    state.counters["rate/cap"] = ratio / static_cast<double>(state.iterations());
}

void BM_DeadlineLoop(benchmark::State& state)
{
    const int cap = static_cast<int>(state.range(0));
    const long period = 1000000000L / cap;
    const int frames = cap / 2;
    double ratio = 0.0;
    for (auto _ : state)
    {
        const double start = Now();
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        for (int frame = 0; frame < frames; ++frame)
        {
            Work();
            deadline.tv_nsec += period;
            while (deadline.tv_nsec >= 1000000000L)
            {
                deadline.tv_nsec -= 1000000000L;
                ++deadline.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
        }
        ratio += frames / (Now() - start) / cap;
    }
    state.counters["rate/cap"] = ratio / static_cast<double>(state.iterations());
}

BENCHMARK(BM_Throttle)->Arg(30)->Arg(60)->Arg(144)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeadlineLoop)->Arg(30)->Arg(60)->Arg(144)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
} // namespace
