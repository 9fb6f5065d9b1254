#include "Core/Thread/SpinningCondition.h"
#include "Support/ThreadCpuTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using Clock = ke::SpinningCondition::Clock;
using ke::test::ThreadCpuSeconds;
using std::chrono::milliseconds;

// A notice that comes while the waiter spins, one that comes once it sleeps,
// one that leaves the predicate false before the one that makes it true, and
// none before the deadline.
TEST(SpinningConditionTest, AWaiterReturnsOnTheChangeItAwaitsOrAtItsDeadline)
{
    struct Case
    {
        const char* name;
        int notices;       // each raises the value by one
        milliseconds gap;  // before each notice
        int awaited;
        milliseconds timeout;
        bool expected;
    };
    const Case cases[] = {
        {"during the spin", 1, milliseconds(0), 1, milliseconds(10000), true},
        {"while asleep", 1, milliseconds(30), 1, milliseconds(10000), true},
        {"the second of two", 2, milliseconds(30), 2, milliseconds(10000), true},
        {"none before the deadline", 0, milliseconds(0), 1, milliseconds(50), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::mutex lock;
        ke::SpinningCondition changed;
        int value = 0;
        std::thread notifier([&] {
            for (int i = 0; i < c.notices; ++i)
            {
                std::this_thread::sleep_for(c.gap);
                {
                    std::lock_guard guard(lock);
                    ++value;
                }
                changed.NotifyAll();
            }
        });
        bool reached = false;
        {
            std::unique_lock guard(lock);
            reached = changed.WaitUntil(guard, Clock::now() + c.timeout, [&] { return value >= c.awaited; });
            EXPECT_TRUE(guard.owns_lock());
        }
        notifier.join();
        EXPECT_EQ(reached, c.expected);
    }
}

// Hands a turn back and forth between threads, each waiting for its own turn
// on one condition, at a pace that lets some waits end in the spin and some
// in sleep: a lost wake-up leaves a thread waiting past the deadline.
TEST(SpinningConditionTest, TurnsPassedBetweenThreadsAreNeverLost)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 500;
    std::mutex lock;
    ke::SpinningCondition changed;
    int turn = 0;
    int missed = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round)
            {
                std::unique_lock guard(lock);
                if (!changed.WaitUntil(guard, Clock::now() + std::chrono::seconds(30),
                                       [&] { return turn % kThreads == t; }))
                {
                    ++missed;
                    return;
                }
                ++turn;
                guard.unlock();
                changed.NotifyAll();
                if (round % 50 == t)
                    std::this_thread::sleep_for(milliseconds(1));
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(missed, 0);
    EXPECT_EQ(turn, kThreads * kRounds);
}

// The spin is bounded: a waiter that nothing notifies sleeps for nearly all
// of its wait.
TEST(SpinningConditionTest, AWaiterThatIsNotNotifiedUsesAlmostNoProcessorTime)
{
    std::mutex lock;
    ke::SpinningCondition changed;
    const double cpuBefore = ThreadCpuSeconds();
    const auto start = Clock::now();
    std::unique_lock guard(lock);
    EXPECT_FALSE(changed.WaitUntil(guard, start + milliseconds(300), [] { return false; }));
    EXPECT_GE(Clock::now() - start, milliseconds(300));
    EXPECT_LT(ThreadCpuSeconds() - cpuBefore, 0.03);
}
} // namespace
