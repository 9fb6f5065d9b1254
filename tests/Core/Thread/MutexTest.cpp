/*
 * Checks that the mutex and its scoped lock keep other threads out and let go at the right moment.
 * The state is probed from a second thread, which tries the lock and gives it back, and a last
 * test has eight threads count under the lock.
 */
#include "Core/Thread/Mutex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace
{
// Whether another thread finds the mutex free (and leaves it as it was).
bool FreeForAnotherThread(ke::Mutex& mutex)
{
    bool taken = false;
    // Joined before the result is read, so a lock taken by the probe is already released again.
    std::thread([&] {
        taken = mutex.try_lock();
        if (taken)
            mutex.unlock();
    }).join();
    return taken;
}

TEST(MutexTest, ScopedLockHoldsTheMutexUntilItsScopeEnds)
{
    ke::Mutex mutex;
    {
        ke::MutexLock lock(mutex);
        EXPECT_FALSE(FreeForAnotherThread(mutex));
    }
    EXPECT_TRUE(FreeForAnotherThread(mutex));
}

TEST(MutexTest, ScopedLockReleasesWhenItsScopeIsLeftByAnException)
{
    ke::Mutex mutex;
    EXPECT_THROW(
        {
            ke::MutexLock lock(mutex);
            throw 1;
        },
        int);
    EXPECT_TRUE(FreeForAnotherThread(mutex));
}

TEST(MutexTest, TryLockTakesOnlyAFreeMutex)
{
    ke::Mutex mutex;
    ASSERT_TRUE(mutex.try_lock());
    EXPECT_FALSE(FreeForAnotherThread(mutex));
    mutex.unlock();
    EXPECT_TRUE(FreeForAnotherThread(mutex));
}

TEST(MutexTest, ScopedLocksOfManyThreadsExcludeEachOther)
{
    ke::Mutex mutex;
    // Deliberately not atomic: two threads inside at once could lose an increment, and 8 * 10000
    // would not be reached.
    uint64_t count = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i)
            {
                ke::MutexLock lock(mutex);
                ++count;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    ke::MutexLock lock(mutex);
    EXPECT_EQ(count, 80000u);
}
} // namespace
