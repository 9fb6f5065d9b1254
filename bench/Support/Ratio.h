#pragma once

// A benchmark of our code next to a yardstick doing the same work, both
// timed in every iteration, so that the ratio comes from the same moments of
// a machine whose speed drifts over seconds; `counter` becomes the
// yardstick's total time over ours (above 1: ours is faster). By default the
// two alternate which runs first, so that neither always finds the caches
// warmed by the other. With `AfterItsOwnKind` each timed run follows an
// untimed one of its own kind instead: for work that leaves the heap and the
// caches as the next run of its kind finds them, where a run right after the
// other kind would be slower than on its own.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace ke::bench
{
enum class RatioOrder
{
    Alternating,
    AfterItsOwnKind,
};

template <class Ours, class Theirs>
void Ratio(benchmark::State& state, const char* counter, Ours ours, Theirs theirs,
           RatioOrder order = RatioOrder::Alternating)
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
        if (order == RatioOrder::AfterItsOwnKind)
        {
            ours();
            time(ours, ourTime);
            theirs();
            time(theirs, theirTime);
        }
        else if (oursFirst)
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
