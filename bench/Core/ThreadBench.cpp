// Throughput and latency of the task paths: dispatcher posts, pool pushes and
// KELog counter updates under contention.

#include "Core/System/KELog.h"
#include "Core/Thread/Dispatcher.h"
#include "Core/Thread/ThreadPool.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <future>

namespace
{
// Time from Post to the task starting on the dispatcher thread.
void BM_DispatcherPostToRunLatency(benchmark::State& state)
{
    ke::Dispatcher dispatcher("bench");
    dispatcher.Start({}, {}, {});
    for (auto _ : state)
    {
        // The task holds these locals by reference, so the iteration must not end before the task
        // has signalled.
        std::atomic<int64_t> startedAt{0};
        const auto posted = std::chrono::steady_clock::now();
        std::promise<void> done;
        dispatcher.Post("post", [&] {
            // The time is stored before the promise is fulfilled; in the other order the waiting
            // thread could still read 0.
            startedAt = (std::chrono::steady_clock::now() - posted).count();
            done.set_value();
        });
        done.get_future().wait();
        // The factor fits a clock that ticks in nanoseconds: 2500 ticks are reported as 2.5
        // microseconds.
        state.SetIterationTime(double(startedAt.load()) * 1e-9);
    }
    dispatcher.Stop(false);
    dispatcher.Join();
}
// Manual time makes the reported figure the one set in the loop, leaving out the wake-up of the
// waiting thread.
BENCHMARK(BM_DispatcherPostToRunLatency)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Tasks per second through one dispatcher, posted from one thread.
void BM_DispatcherTasksPerSecond(benchmark::State& state)
{
    ke::Dispatcher dispatcher("bench");
    dispatcher.Start({}, {}, {});
    constexpr int kBatch = 10000;
    for (auto _ : state)
    {
        std::atomic<int> count{0};
        // The increments must be atomic but order no other data, so relaxed is enough.
        for (int i = 0; i < kBatch; ++i)
            dispatcher.Post("post", [&] { count.fetch_add(1, std::memory_order_relaxed); });
        // The batch relies on this call returning only once the earlier posts have run, since they
        // refer to the local count.
        dispatcher.Invoke("post", [] {});
        benchmark::DoNotOptimize(count.load());
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    dispatcher.Stop(false);
    dispatcher.Join();
}
BENCHMARK(BM_DispatcherTasksPerSecond)->Unit(benchmark::kMillisecond);

ke::ThreadPool& Pool(bool longPool)
{
    // Created on the first call and never deleted, so the pool benchmarks share one set of pools
    // until the process ends.
    static ke::ThreadPools* pools = new ke::ThreadPools(false);
    return pools->GetPool(longPool);
}

void BM_PoolPushToRunLatency(benchmark::State& state)
{
    ke::ThreadPool& pool = Pool(state.range(0) != 0);
    for (auto _ : state)
    {
        std::atomic<int64_t> startedAt{0};
        const auto pushed = std::chrono::steady_clock::now();
        std::promise<void> done;
        pool.Push([&] {
            startedAt = (std::chrono::steady_clock::now() - pushed).count();
            done.set_value();
        });
        done.get_future().wait();
        state.SetIterationTime(double(startedAt.load()) * 1e-9);
    }
    state.SetLabel(state.range(0) ? "LongPool" : "FramePool");
}
BENCHMARK(BM_PoolPushToRunLatency)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_PoolTasksPerSecond(benchmark::State& state)
{
    ke::ThreadPool& pool = Pool(state.range(0) != 0);
    constexpr int kBatch = 10000;
    for (auto _ : state)
    {
        std::atomic<int> count{0};
        std::promise<void> done;
        for (int i = 0; i < kBatch; ++i)
            pool.Push([&] {
                // fetch_add returns the old value, so just the task that gets 9999 fulfils the
                // promise, whichever worker runs it. A second set_value would throw. The other
                // tasks touch no local after their increment.
                if (count.fetch_add(1) + 1 == kBatch)
                    done.set_value();
            });
        done.get_future().wait();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetLabel(state.range(0) ? "LongPool" : "FramePool");
}
BENCHMARK(BM_PoolTasksPerSecond)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Counter updates on one shared name from several threads.
void BM_KELogCounterUpdates(benchmark::State& state)
{
    for (auto _ : state)
        KELog::Get().AddCounter("Bench/Counter", 1.0f);
    // Each thread reports its own iterations, and the library sums them.
    state.SetItemsProcessed(state.iterations());
}
// One thread gives the uncontended baseline for eight. Real time bases the rate on elapsed time,
// not on CPU time.
BENCHMARK(BM_KELogCounterUpdates)->Threads(1)->Threads(8)->UseRealTime();
} // namespace
