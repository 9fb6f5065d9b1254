/*
 * Checks how index ranges are cut into chunks, how the two global pools are sized, and how a pool
 * runs, waits for, drops and reports its work. Tasks go in through Push,
 * TaskWithResultAndArguments or ParallelFor, and the tests observe them through atomics, promises
 * and futures. Stopping without clear finishes the queue, stopping with clear drops it, and a
 * stopped pool refuses work until it is started again. Promises hold a worker in place where a
 * test needs tasks to stay queued. The last test covers the channels of the call scheduler.
 */
#include "Core/Thread/AsyncCallScheduler.h"
#include "Core/Thread/ThreadPool.h"
#include "Support/LoggerFixture.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <fstream>
#include <limits>
#include <future>
#include <set>
#include <stdexcept>

namespace
{
using ThreadPoolTest = ke::test::LoggerFixture;
using Chunks = std::vector<std::pair<int32_t, int32_t>>;

// Reads the names from Linux's /proc, with one directory per thread. If the directory cannot be
// opened the set stays empty, and threads with the same name give one entry.
std::set<std::string> ThreadNamesOfThisProcess()
{
    std::set<std::string> names;
    DIR* dir = opendir("/proc/self/task");
    while (dirent* entry = dir ? readdir(dir) : nullptr)
    {
        std::ifstream in(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        // A thread can end between the listing and the read; its file then yields no line and is
        // skipped.
        if (std::getline(in, name))
            names.insert(name);
    }
    if (dir)
        closedir(dir);
    return names;
}

TEST(ThreadPoolSplit, ChunkBoundaries)
{
    // Both ends belong to the range. Ten indices in 4 chunks give 2 each with 2 left over, and the
    // first chunks take one more: sizes 3, 3, 2, 2.
    EXPECT_EQ(ke::ThreadPool::SplitRange(0, 9, 4), (Chunks{{0, 2}, {3, 5}, {6, 7}, {8, 9}}));
    // Never an empty chunk: two indices asked for in 4 chunks give just two.
    EXPECT_EQ(ke::ThreadPool::SplitRange(0, 1, 4), (Chunks{{0, 0}, {1, 1}}));
    EXPECT_EQ(ke::ThreadPool::SplitRange(5, 5, 3), (Chunks{{5, 5}}));
    EXPECT_EQ(ke::ThreadPool::SplitRange(-3, 2, 2), (Chunks{{-3, -1}, {0, 2}}));
    EXPECT_TRUE(ke::ThreadPool::SplitRange(3, 2, 4).empty());
}

TEST(ThreadPoolSizes, FramePoolAtLeastThreeLongPoolHalfAtLeastTwo)
{
    struct Case
    {
        unsigned hw;
        bool allThreads;
        unsigned frame;
        unsigned longPool;
    };
    // The long pool gets half the threads rounded down, 15 giving 7, but no fewer than 2. With
    // allThreads it gets as many as the frame pool, so one hardware thread gives 3.
    for (const Case& c : {Case{1, false, 3, 2}, Case{2, false, 3, 2}, Case{8, false, 8, 4}, Case{15, false, 15, 7},
                          Case{8, true, 8, 8}, Case{1, true, 3, 2}})
    {
        EXPECT_EQ(ke::ThreadPools::FramePoolSize(c.hw), c.frame) << c.hw;
        EXPECT_EQ(ke::ThreadPools::LongPoolSize(c.hw, c.allThreads), c.longPool) << c.hw;
    }
}

TEST_F(ThreadPoolTest, GlobalPoolsHaveNamedWorkers)
{
    // Construction makes this object the global one with a count of 1. It is held by that count
    // and goes with the last Release, not by a delete.
    auto* pools = new ke::ThreadPools(false);
    EXPECT_EQ(ke::ThreadPools::Global(), pools);
    const unsigned hw = ke::Thread::HardwareConcurrency();
    EXPECT_EQ(pools->GetPool(false).GetThreadCount(), ke::ThreadPools::FramePoolSize(hw));
    EXPECT_EQ(ke::GetLongPool().GetThreadCount(), ke::ThreadPools::LongPoolSize(hw, false));
    EXPECT_EQ(KELog::Get().GetValue("Threads/SingleFrame", 0.0f), float(ke::ThreadPools::FramePoolSize(hw)));

    // Workers name themselves as they start.
    auto names = ThreadNamesOfThisProcess();
    // Polls because a thread may exist before it has set its name. The bound of 1000 rounds lets a
    // missing name fail below instead of hanging.
    for (int i = 0; i < 1000 && !(names.count("FramePool_0") && names.count("LongPool_0") && names.count("LongPool_1")); ++i)
    {
        ke::Thread::Sleep(0.001);
        names = ThreadNamesOfThisProcess();
    }
    EXPECT_TRUE(names.count("FramePool_0"));
    EXPECT_TRUE(names.count("LongPool_0"));
    EXPECT_TRUE(names.count("LongPool_1"));

    pools->AddRef();
    pools->Release();
    EXPECT_EQ(pools->RefCount(), 1);
    // The workers are stopped before the last reference goes. After that there is no global
    // object, and asking for the long pool throws.
    pools->StopAll(false);
    pools->Release();
    EXPECT_EQ(ke::ThreadPools::Global(), nullptr);
    EXPECT_THROW(ke::GetLongPool(), std::runtime_error);
}

TEST_F(ThreadPoolTest, ParallelForCoversEveryIndexOnce)
{
    ke::ThreadPool pool(4, "TestPool");
    // One counter per index shows both a skipped index and one run twice.
    std::vector<std::atomic<int>> hits(1000);
    pool.ParallelFor(0, 999, pool.GetThreadCount(), true, [&](int32_t i) { ++hits[i]; });
    for (const auto& hit : hits)
        EXPECT_EQ(hit.load(), 1);

    // A range that ends at the largest index stops there.
    for (const bool wait : {true, false})
    {
        std::atomic<int> calls{0};
        // A loop that steps past the last index before comparing would overflow here. The check
        // inside the task catches an index that has wrapped to a negative value.
        constexpr int32_t kLast = std::numeric_limits<int32_t>::max();
        pool.ParallelFor(kLast - 2, kLast, 2, wait, [&](int32_t i) {
            EXPECT_GE(i, kLast - 2);
            ++calls;
        });
        // Without wait, ParallelFor may return before its chunks have run. Stop(false) lets them
        // finish, so the count is settled and no chunk still refers to the local counter.
        pool.Stop(false);
        pool.Start();
        EXPECT_EQ(calls, 3);
    }
}

// The chunks the pool took come back as a count: all of them on a running
// pool, none on a stopped one (which logs each dropped chunk).
TEST_F(ThreadPoolTest, ParallelForCountsTheChunksThatRan)
{
    ke::ThreadPool pool(2, "TestPool");
    std::atomic<int> calls{0};
    // The result counts chunks and not indices: ten calls, but 3.
    EXPECT_EQ(pool.ParallelFor(0, 9, 3, true, [&](int32_t) { ++calls; }), 3);
    EXPECT_EQ(calls, 10);
    EXPECT_EQ(pool.ParallelFor(5, 4, 3, true, [&](int32_t) { ++calls; }), 0);
    EXPECT_EQ(pool.ParallelFor(0, 9, 3, false, [](int32_t) {}), 3);
    pool.Stop(false);
    calls = 0;
    // Although asked to wait, the call returns: no chunk was accepted, so there is nothing to wait
    // for.
    EXPECT_EQ(pool.ParallelFor(0, 9, 3, true, [&](int32_t) { ++calls; }), 0);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(Logged("Queue is stopped, item ignored"));
}

TEST_F(ThreadPoolTest, ParallelForWaitsForEveryChunkBeforeRethrowing)
{
    ke::ThreadPool pool(4, "TestPool");
    std::atomic<int> finished{0};
    try
    {
        // Four indices in four chunks put each index in a chunk of its own. Index 1 fails at once
        // while the others still sleep, so an early rethrow would be seen as fewer than 3
        // finished, with chunks still using this frame's locals.
        pool.ParallelFor(0, 3, 4, true, [&](int32_t i) {
            if (i == 1)
                throw std::runtime_error("chunk 1 failed");
            ke::Thread::Sleep(0.02);
            ++finished;
        });
        FAIL() << "the chunk exception must reach the caller";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "chunk 1 failed");
    }
    EXPECT_EQ(finished, 3) << "every other chunk ended before the rethrow";
}

// A task that waits for a loop over its own pool of one worker would hold the
// only worker that could run the chunks: they run on that worker instead, and
// nothing waits in the queue meanwhile.
TEST_F(ThreadPoolTest, ParallelForWithWaitFromItsOwnWorkerRunsTheChunksThere)
{
    struct Case
    {
        int32_t throwAt;
        int expectedCalls; // a throw ends its chunk [3..5] there

    };
    // Ten indices in 4 chunks are [0..2], [3..5], [6..7] and [8..9]. A throw at 4 leaves index 3
    // as the one call of its chunk, and the others still run: 3 + 1 + 2 + 2 = 8. No index equals
    // -1, so that row does not throw.
    for (const Case& c : {Case{-1, 10}, Case{4, 8}})
    {
        ke::ThreadPool pool(1, "Nested");
        std::atomic<int> calls{0};
        std::atomic<bool> started{false};
        std::atomic<bool> done{false};
        auto outer = pool.TaskWithResultAndArguments([&] {
            started = true;
            // Its destructor sets the flag on a normal return and on a throw alike, so the polling
            // below ends in both rows.
            const struct MarkDone
            {
                std::atomic<bool>& flag;
                ~MarkDone() { flag = true; }
            } markDone{done};
            return pool.ParallelFor(0, 9, 4, true, [&](int32_t i) {
                if (i == c.throwAt)
                    throw std::runtime_error("nested chunk failed");
                ++calls;
            });
        });
        // Until the worker has taken the outer task, that task itself counts in the queue and
        // would be mistaken for a chunk.
        while (!started)
            ke::Thread::Yield();
        while (!done && pool.GetQueueSize() == 0)
            ke::Thread::Yield();
        EXPECT_EQ(pool.GetQueueSize(), 0u) << "chunks were queued behind the waiting worker";
        pool.Stop(true); // frees a waiting worker so that a failing run ends
        if (c.throwAt < 0)
            EXPECT_EQ(outer.get(), 4);
        else
            EXPECT_THROW(outer.get(), std::runtime_error);
        EXPECT_EQ(calls, c.expectedCalls);
    }
}

TEST_F(ThreadPoolTest, ThrowingTaskIsLoggedAndTheWorkerGoesOn)
{
    ke::ThreadPool pool(1, "OneWorker");
    std::promise<void> ran;
    // The one worker must outlive this exception: the second task, queued behind it, has no other
    // thread to run on.
    pool.Push([] { throw std::runtime_error("bad task"); });
    pool.Push([&] { ran.set_value(); });
    ran.get_future().wait();
    EXPECT_TRUE(Logged("bad task"));
}

TEST_F(ThreadPoolTest, StopAndDestructionRunOrDropQueuedTasks)
{
    std::atomic<int> ran{0};
    {
        ke::ThreadPool pool(1, "Draining");
        std::promise<void> release;
        // The task gets its own copy of the shared future, which stays usable after the promise,
        // declared after the pool, has been destroyed ahead of it.
        std::shared_future<void> gate = release.get_future().share();
        pool.Push([gate] { gate.wait(); });
        for (int i = 0; i < 5; ++i)
            pool.Push([&] { ++ran; });
        release.set_value();
    } // destruction runs the queued tasks first
    EXPECT_EQ(ran, 5);

    ke::ThreadPool pool(1, "Clearing");
    std::promise<void> entered;
    std::promise<void> release;
    pool.Push([&] {
        entered.set_value();
        release.get_future().wait();
    });
    // Without this wait the clear could drop the blocking task too, and the five would not be the
    // only ones in the queue.
    entered.get_future().wait();
    for (int i = 0; i < 5; ++i)
        pool.Push([&] { ++ran; });
    // Stop is called on a thread of its own, because the worker is held by a task that this thread
    // has yet to release.
    std::thread stopper([&] { pool.Stop(true); });
    // An empty queue shows that the clear has happened. Released sooner, the worker could still
    // run some of the five.
    while (pool.GetQueueSize() != 0)
        ke::Thread::Yield();
    release.set_value();
    stopper.join();
    // Still the 5 from the first half, so none of the new tasks ran.
    EXPECT_EQ(ran, 5) << "Stop with clear drops queued tasks";
    EXPECT_FALSE(pool.Push([] {}));
    EXPECT_TRUE(Logged("Queue is stopped, item ignored"));

    // A stopped pool can be started again and then takes work as before.
    pool.Start();
    std::promise<void> again;
    pool.Push([&] { again.set_value(); });
    again.get_future().wait();
}

TEST_F(ThreadPoolTest, TasksWithArgumentsReturnTheirResultsAndKnowTheirWorkers)
{
    ke::ThreadPool pool(2, "Results");
    std::vector<std::future<uint64_t>> futures;
    // The arguments are stored with each task, so every future keeps its own product: i = 3 gives
    // 3 * 4 = 12.
    for (uint64_t i = 0; i < 8; ++i)
        futures.push_back(pool.TaskWithResultAndArguments([](uint64_t a, uint64_t b) { return a * b; }, i, i + 1));
    for (uint64_t i = 0; i < 8; ++i)
        EXPECT_EQ(futures[i].get(), i * (i + 1));

    EXPECT_FALSE(pool.IsWorkerThread());
    ke::ThreadPool other(1, "Other");
    // The answer depends on the pool asked and not just on being some worker: a thread of this
    // pool is a stranger to the other.
    auto onWorker = pool.TaskWithResultAndArguments([&] { return std::make_pair(pool.IsWorkerThread(),
                                                                                 other.IsWorkerThread()); });
    EXPECT_EQ(onWorker.get(), std::make_pair(true, false));

    // A task the stopped pool drops leaves its future broken.
    pool.Stop(false);
    // The dropped task is destroyed without a result, so the future reports a broken promise
    // instead of blocking for good.
    auto dropped = pool.TaskWithResultAndArguments([] { return 1; });
    EXPECT_THROW(dropped.get(), std::future_error);
}

TEST_F(ThreadPoolTest, AsyncCallSchedulerChannels)
{
    {
        // One channel with a limit of 2 exists from the start. AddChannel returns the new
        // channel's index, and a limit of 0 is kept as given.
        ke::AsyncCallScheduler scheduler;
        EXPECT_EQ(scheduler.GetChannelCount(), 1u);
        EXPECT_EQ(scheduler.GetChannelLimit(0), 2);
        EXPECT_EQ(scheduler.AddChannel(0), 1u);
        EXPECT_EQ(scheduler.GetChannelLimit(1), 0);
    }
    const auto lines = LoggedLines();
    // The one line comes from the destructor, so creating the scheduler and adding a channel log
    // nothing.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Destroying AsyncCallScheduler"), std::string::npos);
}
} // namespace
