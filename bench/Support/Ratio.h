#pragma once

// A benchmark of our code next to a yardstick doing the same work: each
// iteration times both, alternating which runs first so that neither always
// finds the caches warmed by the other, and `counter` becomes the
// yardstick's total time over ours (above 1: ours is faster).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace ke::bench
{
template <class Ours, class Theirs>
void Ratio(benchmark::State& state, const char* counter, Ours ours, Theirs theirs)
{
    using Clock = std::chrono::steady_clock;
    Clock::duration ourTime{};
    Clock::duration theirTime{};
    const auto time = [](auto& run, Clock::duration& total) {
        const auto start = Clock::now();
        run();
        total += Clock::now() - start;
    };
    bool oursFirst = true;
    for (auto _ : state)
    {
        if (oursFirst)
        {
            time(ours, ourTime);
            time(theirs, theirTime);
        }
        else
        {
            time(theirs, theirTime);
            time(ours, ourTime);
        }
        oursFirst = !oursFirst;
    }
    state.counters[counter] = double(theirTime.count()) / double(std::max<Clock::rep>(ourTime.count(), 1));
}
} // namespace ke::bench
