#pragma once

// Heap allocations counted around the UI's own side of a benchmark, so
// that a warmed frame path shows it allocates nothing ("allocs_per_frame").
// The counting operator new lives in FrameAllocations.cpp: a program has
// one replacement, and every UI benchmark reads it through here.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <utility>

namespace ke::bench
{
uint64_t UIAllocationCount();

// Wraps runs of work; the first run warms the caches and the vectors'
// capacity and is not counted. Report writes the mean allocations per run,
// or per item when a run does `itemsPerRun` of them.
class FrameAllocations
{
public:
    template <class Work>
    auto Counted(Work& work)
    {
        return [this, &work] {
            const uint64_t before = UIAllocationCount();
            work();
            if (std::exchange(mWarmed, true))
            {
                mAllocations += UIAllocationCount() - before;
                ++mRuns;
            }
        };
    }

    void Report(benchmark::State& state, const char* counter = "allocs_per_frame", int itemsPerRun = 1) const
    {
        const double items = static_cast<double>(mRuns) * itemsPerRun;
        state.counters[counter] = items > 0 ? static_cast<double>(mAllocations) / items : 0;
    }

private:
    bool mWarmed = false;
    uint64_t mAllocations = 0;
    uint64_t mRuns = 0;
};
} // namespace ke::bench
