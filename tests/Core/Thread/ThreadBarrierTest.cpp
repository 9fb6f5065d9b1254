/*
 * Checks a barrier that releases a group of threads once the last has arrived and returns true to
 * one of them, the leader. Each test runs twice, with the flag given to the barrier's constructor
 * set and unset, and both modes must behave alike. The barrier is reused phase after phase without
 * a reset.
 */
#include "Core/Thread/ThreadBarrier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace
{
class ThreadBarrierTest : public ::testing::TestWithParam<bool>
{
};

// With one party each arrival completes its own phase, so the caller gets through without a
// partner.
TEST_P(ThreadBarrierTest, OnePartyNeverBlocksAndAlwaysLeads)
{
    ke::ThreadBarrier barrier(1, GetParam());
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(barrier.ArriveAndWait());
}

TEST_P(ThreadBarrierTest, FirstOfTwoWaitsForTheSecond)
{
    ke::ThreadBarrier barrier(2, GetParam());
    std::atomic<bool> released{false};
    // Starts as true so that the last check holds only if the thread really stored false.
    bool firstResult = true;
    std::thread first([&] {
        firstResult = barrier.ArriveAndWait();
        released = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(released.load());
    EXPECT_TRUE(barrier.ArriveAndWait());
    first.join();
    EXPECT_FALSE(firstResult);
}

// Every thread's k-th arrival belongs to phase k, since no phase can complete
// without one arrival of each thread. So each phase must release nobody before
// all eight have arrived, and must name exactly one leader.
TEST_P(ThreadBarrierTest, EightThreadsManyPhasesOneLeaderEach)
{
    constexpr int kThreads = 8;
    constexpr int kPhases = 1000;
    ke::ThreadBarrier barrier(kThreads, GetParam());
    std::atomic<int> arrivals{0};
    std::atomic<int> earlyReleases{0};
    std::vector<std::atomic<int>> leaders(kPhases);

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&] {
            for (int phase = 0; phase < kPhases; ++phase)
            {
                // Counted before arriving, so whoever leaves phase k must see at least 8 * (k + 1)
                // arrivals, for example 8 after phase 0. Faster threads may already have counted
                // for the next phase, hence the test below for fewer, not for a different number.
                arrivals.fetch_add(1);
                if (barrier.ArriveAndWait())
                    leaders[phase].fetch_add(1);
                if (arrivals.load() < kThreads * (phase + 1))
                    earlyReleases.fetch_add(1);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(earlyReleases.load(), 0);
    int badPhases = 0;
    for (int phase = 0; phase < kPhases; ++phase)
    {
        if (leaders[phase].load() != 1)
        {
            // Reporting ends with the sixth bad phase, so a broken barrier does not print a
            // thousand failures.
            ++badPhases;
            ADD_FAILURE() << "phase " << phase << " had " << leaders[phase].load() << " leaders";
            if (badPhases > 5)
                break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ThreadBarrier, ThreadBarrierTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Blocking" : "Polling");
                         });
} // namespace
