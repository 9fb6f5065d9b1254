/*
 * Checks that closing a mutex succeeds once its owner thread has ended or released it, and returns
 * -1 while a live thread holds it.
 */
#include "kv_t/OsMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
TEST(OsMutex, CloseRefusesAMutexAnotherThreadHolds)
{
    KvOsMutex* mutex = kvOsMutexCreate();
    ASSERT_NE(mutex, nullptr);
    std::thread([mutex] { EXPECT_EQ(kvOsMutexWait(mutex, 0), kvWaitAcquired); }).join();
    // Abandoned by its owner: Close takes it over and frees it.
    EXPECT_EQ(kvOsMutexClose(mutex), 0);

    mutex = kvOsMutexCreate();
    std::atomic<bool> held = false;
    std::atomic<bool> done = false;
    std::thread owner([&] {
        kvOsMutexWait(mutex, 0);
        held = true;
        while (!done)
            std::this_thread::yield();
        kvOsMutexRelease(mutex);
    });
    // Without this wait Close could run before the owner has the mutex and succeed, leaving the
    // thread a closed one.
    while (!held)
        std::this_thread::yield();
    EXPECT_EQ(kvOsMutexClose(mutex), -1);
    done = true;
    owner.join();
    EXPECT_EQ(kvOsMutexClose(mutex), 0);
}
} // namespace
