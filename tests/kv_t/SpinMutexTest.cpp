#include "kv_t/SpinMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
// Threads that take the lock back to back, and one that holds it long enough
// for the others to give up spinning and sleep: every increment of the plain
// counter is seen, and each sleeper is woken when the lock is let go.
TEST(KvSpinMutex, ExcludesSpinningAndSleepingWaiters)
{
    KvSpinMutex mutex;
    int64_t counter = 0;
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    std::atomic<int> started = 0;
    std::vector<std::thread> threads;
    mutex.lock();
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            ++started;
            for (int i = 0; i < kRounds; ++i)
            {
                std::lock_guard lock(mutex);
                ++counter;
            }
        });
    while (started < kThreads)
        std::this_thread::yield();
    // Long past any spin: the waiters are asleep when it is let go.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    counter = -1;
    mutex.unlock();
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counter, int64_t{kThreads} * kRounds - 1);
}

// A try fails while anyone holds the lock, the trying thread included, and
// takes it once it is free.
TEST(KvSpinMutex, TryLockTakesOnlyAFreeLock)
{
    KvSpinMutex mutex;
    ASSERT_TRUE(mutex.try_lock());
    EXPECT_FALSE(mutex.try_lock());
    bool elsewhere = true;
    std::thread([&] { elsewhere = mutex.try_lock(); }).join();
    EXPECT_FALSE(elsewhere);
    mutex.unlock();
    std::thread([&] { elsewhere = mutex.try_lock(); }).join();
    EXPECT_TRUE(elsewhere);
    mutex.unlock();
}
} // namespace
