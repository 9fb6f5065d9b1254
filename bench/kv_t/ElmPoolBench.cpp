// Element pool allocate/free next to new/delete. Each iteration allocates a
// batch of 256 elements and frees them again; "pool_speedup" is the time of
// new/delete divided by the pool's time for the same batch pattern.

#include "kv_t/ElmPool.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
// TimeBatches sizes its stack array with this and every item count multiplies by it, so a new
// value reaches both the work and the reported rate.
constexpr int kBatch = 256;

// Same layout as CachedElm and RatioElm, yet a separate type: each type instantiates its own
// TContPool, so the locked, cached and ratio runs don't work on one pool.
struct LockedElm
{
    char bytes[48];
};
struct CachedElm
{
    char bytes[48];
};
struct RatioElm
{
    char bytes[48];
};

// Returns wall-clock seconds for the batches. A whole batch is allocated before any of it is
// freed, so 256 elements are live at once, and they go back in allocation order.
template <class Alloc, class Free>
double TimeBatches(int batches, Alloc&& alloc, Free&& free)
{
    void* elms[kBatch];
    const auto start = std::chrono::steady_clock::now();
    for (int b = 0; b < batches; ++b)
    {
        for (auto& elm : elms)
            elm = alloc();
        // Makes the pointers count as used; otherwise the compiler may drop a matching new and
        // delete pair altogether.
        benchmark::DoNotOptimize(elms);
        for (auto* elm : elms)
            free(elm);
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void* NewElm()
{
    // No initialiser, so the 48 bytes stay unwritten and only the allocation is timed.
    return new LockedElm;
}

void DeleteElm(void* elm)
{
    // The cast restores the allocated type, since deleting through void* is undefined.
    delete static_cast<LockedElm*>(elm);
}

void BM_NewDelete(benchmark::State& state)
{
    for (auto _ : state)
        TimeBatches(1, NewElm, DeleteElm);
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_PoolLocked(benchmark::State& state)
{
    for (auto _ : state)
        TimeBatches(1, TContPool<LockedElm>::Alloc, TContPool<LockedElm>::Free);
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_PoolCached(benchmark::State& state)
{
    for (auto _ : state)
        TimeBatches(1, TContPool<CachedElm>::AllocCached, TContPool<CachedElm>::FreeCached);
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// Both on the same thread, interleaved, so that the ratio compares like with like.
void BM_PoolVersusNewDelete(benchmark::State& state)
{
    const bool cached = state.range(0) != 0;
    double poolSeconds = 0;
    double heapSeconds = 0;
    for (auto _ : state)
    {
        // Sixteen batches, 4096 elements, run between two clock reads, which spreads the cost of
        // reading the clock.
        poolSeconds += cached ? TimeBatches(16, TContPool<RatioElm>::AllocCached, TContPool<RatioElm>::FreeCached)
                              : TimeBatches(16, TContPool<RatioElm>::Alloc, TContPool<RatioElm>::Free);
        heapSeconds += TimeBatches(16, NewElm, DeleteElm);
    }
    // Heap 0.4 s over pool 0.1 s reports 4; a pool time of zero reports 0 instead of dividing.
    state.counters["pool_speedup"] = poolSeconds > 0 ? heapSeconds / poolSeconds : 0;
    state.SetItemsProcessed(state.iterations() * 2 * 16 * kBatch);
}

// Eight threads at once: the pool lock against the thread caches.
void BM_PoolLockedThreads(benchmark::State& state)
{
    // Each thread has its own pointer array inside TimeBatches, so it frees exactly the elements
    // it allocated.
    for (auto _ : state)
        TimeBatches(1, TContPool<LockedElm>::Alloc, TContPool<LockedElm>::Free);
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_PoolCachedThreads(benchmark::State& state)
{
    for (auto _ : state)
        TimeBatches(1, TContPool<CachedElm>::AllocCached, TContPool<CachedElm>::FreeCached);
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_NewDeleteThreads(benchmark::State& state)
{
    for (auto _ : state)
        TimeBatches(1, NewElm, DeleteElm);
    state.SetItemsProcessed(state.iterations() * kBatch);
}
} // namespace

BENCHMARK(BM_NewDelete);
BENCHMARK(BM_PoolLocked);
BENCHMARK(BM_PoolCached);
BENCHMARK(BM_PoolVersusNewDelete)->ArgName("cached")->Arg(0)->Arg(1);
BENCHMARK(BM_NewDeleteThreads)->Threads(8);
BENCHMARK(BM_PoolLockedThreads)->Threads(8);
BENCHMARK(BM_PoolCachedThreads)->Threads(8);
