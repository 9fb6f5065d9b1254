/*
 * Runs real dispatcher threads and checks the order in which init, posted tasks, the idle function
 * and deinit happen, and what becomes of tasks when the dispatcher stops or its thread dies. Tasks
 * write into an Events list or an atomic, and the test reads the result after Join or after an
 * Invoke has returned. Where a test needs tasks to pile up, a Gate task first occupies the thread:
 * wait until it is entered, post, then release. The tasks refer to locals declared after the
 * dispatcher, which are destroyed before it, so Join has to come before the scope ends.
 */
#include "Core/Thread/Dispatcher.h"
#include "Support/LoggerFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
using DispatcherTest = ke::test::LoggerFixture;

// A thread-safe list of event names.
class Events
{
public:
    void Add(std::string event)
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(event));
    }
    // Returns a copy made under the lock, so the caller can walk it while tasks still add events.
    std::vector<std::string> Get() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
};

// Holds a dispatcher's thread inside a task until released.
class Gate
{
public:
    // Good for one run, as a promise can be set once. The task keeps a pointer to the gate, so the
    // gate must outlive it.
    std::function<void()> Task()
    {
        return [this] {
            m_entered.set_value();
            m_release.get_future().wait();
        };
    }
    // Returns once the dispatcher's thread is inside the task. From then on whatever is posted
    // stays queued until Release.
    void WaitEntered() { m_entered.get_future().wait(); }
    void Release() { m_release.set_value(); }

private:
    std::promise<void> m_entered;
    std::promise<void> m_release;
};

TEST_F(DispatcherTest, InitFailureSkipsTheLoopAndDeinitGetsFalse)
{
    ke::Dispatcher dispatcher("failing");
    // Starts at -1 to tell "deinit never ran" from "deinit got false", which stores 0.
    std::atomic<int> deinitArgument{-1};
    std::atomic<bool> updated{false};
    EXPECT_FALSE(dispatcher.Start([] { return false; }, [&](bool ok) { deinitArgument = ok; },
                                  [&](ke::Dispatcher&) { updated = true; }));
    dispatcher.Join();
    EXPECT_EQ(deinitArgument, 0);
    EXPECT_FALSE(updated);
}

TEST_F(DispatcherTest, InitTasksInOrderIdleAndDeinit)
{
    ke::Dispatcher dispatcher("ordered");
    Events events;
    std::atomic<int> idleRuns{0};
    // Start reports the result of init, which runs on the new thread: the recorded thread name is
    // the dispatcher's own.
    ASSERT_TRUE(dispatcher.Start(
        [&] {
            events.Add(std::string("init on ") + ke::Thread::GetCurrentThreadName());
            return true;
        },
        [&](bool ok) { events.Add(ok ? "deinit true" : "deinit false"); },
        [&](ke::Dispatcher& self) {
            EXPECT_EQ(ke::Dispatcher::Current(), &self);
            // The counter is raised before the comparison below, so the first run sees 0 here and
            // the second run finds 2 there. Later runs add no event and the list stays short.
            if (idleRuns++ == 0)
            {
                // Posted while the idle task runs: handled before the next idle run.
                self.Post("post", [&] { events.Add("posted from idle"); });
                events.Add("idle 0");
            }
            else if (idleRuns == 2)
                events.Add("idle 1");
        }));
    for (int i = 0; i < 3; ++i)
        dispatcher.Post("post", [&, i] { events.Add("task " + std::to_string(i)); });
    // The third idle run can start only after the second has ended, as both use the one dispatcher
    // thread. Waiting for 3 therefore makes sure that "idle 1" is in the list.
    while (idleRuns < 3)
        ke::Thread::Yield();
    dispatcher.Stop(false);
    dispatcher.Join();

    auto list = events.Get();
    // Asserted, not just expected: front and back below must not be called on an empty list.
    ASSERT_GE(list.size(), 4u);
    EXPECT_EQ(list.front(), "init on ordered");
    EXPECT_EQ(list.back(), "deinit true");
    std::vector<std::string> tasks;
    // Idle events may fall anywhere between the tasks, so the tasks are picked out by prefix and
    // just their own order is compared. "posted from idle" does not start with "task" and stays
    // out.
    for (const auto& e : list)
        if (e.rfind("task", 0) == 0)
            tasks.push_back(e);
    EXPECT_EQ(tasks, (std::vector<std::string>{"task 0", "task 1", "task 2"}));
    auto posted = std::find(list.begin(), list.end(), "posted from idle");
    auto idle1 = std::find(list.begin(), list.end(), "idle 1");
    ASSERT_NE(posted, list.end());
    ASSERT_NE(idle1, list.end());
    EXPECT_LT(posted, idle1);
    EXPECT_EQ(ke::Dispatcher::Current(), nullptr);
}

TEST_F(DispatcherTest, StopWithoutClearDrainsWithClearDrops)
{
    for (bool clear : {false, true})
    {
        ke::Dispatcher dispatcher("draining");
        Events events;
        Gate gate;
        ASSERT_TRUE(dispatcher.Start({}, [&](bool) { events.Add("deinit"); }, {}));
        dispatcher.Post("post", gate.Task());
        gate.WaitEntered();
        for (int i = 0; i < 3; ++i)
            dispatcher.Post("post", [&, i] { events.Add("task " + std::to_string(i)); });
        // The gate task is already running and is not counted, which leaves the three tasks behind
        // it.
        EXPECT_EQ(dispatcher.GetQueueSize(), 3u);
        // Stop comes before Release. The other way round the thread could run some tasks before
        // the clear, and the expected list would depend on timing.
        dispatcher.Stop(clear);
        gate.Release();
        dispatcher.Join();
        // Deinit runs in both cases, and when the queue is drained it comes after the last task.
        const auto expected = clear ? std::vector<std::string>{"deinit"}
                                    : std::vector<std::string>{"task 0", "task 1", "task 2", "deinit"};
        EXPECT_EQ(events.Get(), expected) << "clear=" << clear;
    }
}

TEST_F(DispatcherTest, PostAfterStopIsIgnoredWithItsWarning)
{
    ke::Dispatcher dispatcher("stopped");
    ASSERT_TRUE(dispatcher.Start({}, {}, {}));
    dispatcher.Stop(false);
    dispatcher.Join();
    bool ran = false;
    dispatcher.Post("post", [&] { ran = true; });
    // Returns at once with false: with the thread gone, waiting for the task would never end.
    EXPECT_FALSE(dispatcher.Invoke("post", [&] { ran = true; }));
    EXPECT_FALSE(ran);
    // The second, identical warning is collapsed by the duplicate filter.
    EXPECT_EQ(CountLogged("[warning]"), 1u);
    EXPECT_TRUE(Logged("Queue is stopped, item ignored"));
}

TEST_F(DispatcherTest, InvokeRunsNestedOnItsOwnThreadAndWaitsFromOthers)
{
    ke::Dispatcher dispatcher("invoked");
    ASSERT_TRUE(dispatcher.Start({}, {}, {}));
    Events events;
    EXPECT_TRUE(dispatcher.Invoke("post", [&] {
        events.Add("outer start");
        // This call is made on the dispatcher's thread, so the task has to run in place. If it
        // were queued, the thread would wait for work that only it can do.
        EXPECT_TRUE(dispatcher.Invoke("post", [&] { events.Add("nested"); }));
        events.Add("outer end");
    }));
    EXPECT_EQ(events.Get(), (std::vector<std::string>{"outer start", "nested", "outer end"}));

    // Several threads invoking at once each wait for their own task.
    std::vector<ke::Thread> callers;
    std::atomic<int> done{0};
    for (int i = 0; i < 8; ++i)
        callers.emplace_back("caller", [&] {
            // Local to each caller, so reading it right after Invoke shows that this caller's own
            // task ran, not merely somebody else's.
            std::atomic<bool> mine{false};
            EXPECT_TRUE(dispatcher.Invoke("post", [&] { mine = true; }));
            EXPECT_TRUE(mine);
            ++done;
        });
    for (auto& caller : callers)
        caller.Join();
    EXPECT_EQ(done, 8);
    dispatcher.Stop(false);
    dispatcher.Join();
}

TEST_F(DispatcherTest, InvokeWhoseTaskIsDroppedOrThrowsReturnsFalse)
{
    {
        ke::Dispatcher dispatcher("dropping");
        ASSERT_TRUE(dispatcher.Start({}, {}, {}));
        Gate gate;
        dispatcher.Post("post", gate.Task());
        gate.WaitEntered();
        std::atomic<bool> ran{false};
        std::future<bool> result = std::async(std::launch::async, [&] {
            return dispatcher.Invoke("post", [&] { ran = true; });
        });
        // Once the queue is not empty, the Invoke task sits behind the gate, so the Stop below
        // really drops a queued task instead of refusing a late one.
        while (dispatcher.GetQueueSize() == 0)
            ke::Thread::Yield();
        dispatcher.Stop(true);
        // The gate is still closed here, so it is the drop itself that wakes the waiting caller,
        // not the end of the thread.
        EXPECT_FALSE(result.get());
        EXPECT_FALSE(ran);
        gate.Release();
        dispatcher.Join();
    }
    {
        ke::Dispatcher dispatcher("throwing");
        ASSERT_TRUE(dispatcher.Start({}, {}, {}));
        // The exception is not passed on to the caller, who gets false; it goes on to end the
        // dispatcher's thread, so the Join below needs no Stop.
        EXPECT_FALSE(dispatcher.Invoke("post", [] { throw std::runtime_error("task failed"); }));
        dispatcher.Join(); // the exception ended the dispatcher thread
        EXPECT_TRUE(Logged("Unhandled std::exception 'task failed' in thread throwing("));
        EXPECT_FALSE(dispatcher.Invoke("post", [] {}));
    }
}

// Invoke runs a task in place when called on the dispatcher's thread. A new thread can carry the
// same id as the ended one, and an id comparison alone would then run the task on a stranger; the
// call must return false instead.
TEST_F(DispatcherTest, InvokeAfterTheThreadEndedNeverRunsOnTheCaller)
{
    ke::Dispatcher dispatcher("ended");
    ASSERT_TRUE(dispatcher.Start({}, {}, {}));
    std::thread::id dispatcherThread;
    ASSERT_TRUE(dispatcher.Invoke("post", [&] { dispatcherThread = std::this_thread::get_id(); }));
    dispatcher.Stop(false);
    dispatcher.Join();

    // A thread started after the join usually takes over the ended thread's id.
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        bool reused = false;
        bool invoked = false;
        bool ran = false;
        std::thread([&] {
            reused = std::this_thread::get_id() == dispatcherThread;
            // A thread with another id proves nothing about this case, so the attempt is skipped.
            // The first thread with the same id decides the test.
            if (reused)
                invoked = dispatcher.Invoke("post", [&] { ran = true; });
        }).join();
        if (!reused)
            continue;
        EXPECT_FALSE(invoked);
        EXPECT_FALSE(ran);
        return;
    }
    GTEST_SKIP() << "no new thread took over the ended thread's id";
}

TEST_F(DispatcherTest, IdleInsertionsCountInTheQueueStatistics)
{
    ke::Dispatcher dispatcher("idling");
    std::atomic<int> idleRuns{0};
    ASSERT_TRUE(dispatcher.Start({}, {}, [&](ke::Dispatcher&) { ++idleRuns; }));
    while (idleRuns < 2)
        ke::Thread::Yield();
    dispatcher.Stop(false);
    dispatcher.Join();
    const auto stats = dispatcher.GetStats();
    EXPECT_TRUE(stats.idleTaskInstalled);
    // Nothing is posted here, so each insertion is one idle run. Both counters are compared after
    // Join, when idleRuns no longer changes.
    EXPECT_EQ(stats.insertions, static_cast<uint64_t>(idleRuns.load()));
    // The idle function is never queued twice at a time.
    EXPECT_EQ(stats.highWaterMark, 1u);
    EXPECT_EQ(stats.taskRuns, static_cast<uint64_t>(idleRuns.load()));
    ASSERT_FALSE(stats.records.empty());
    EXPECT_STREQ(stats.records[0].name, "idle function");
    EXPECT_STREQ(stats.records[0].secondName, "timers");
}

TEST_F(DispatcherTest, OrderingFlagSortsByKey)
{
    ke::Dispatcher dispatcher("keyed", 1);
    ASSERT_TRUE(dispatcher.Start({}, {}, {}));
    Gate gate;
    Events events;
    dispatcher.Post("post", gate.Task());
    // All four keys must be queued before the first is taken; otherwise the 5 posted first could
    // run before the 1 arrives. Sorted, 5, 1, 5, 3 run as 1, 3, 5, 5.
    gate.WaitEntered();
    for (uint32_t key : {5u, 1u, 5u, 3u})
        dispatcher.Post("post", key, [&, key] { events.Add(std::to_string(key)); });
    gate.Release();
    dispatcher.Stop(false);
    dispatcher.Join();
    EXPECT_EQ(events.Get(), (std::vector<std::string>{"1", "3", "5", "5"}));
}

TEST_F(DispatcherTest, StatsKeepTheNewest256Records)
{
    ke::Dispatcher dispatcher("stats");
    ASSERT_TRUE(dispatcher.Start({}, {}, {}));
    static const char* names[] = {"first", "second"};
    for (int i = 0; i < 300; ++i)
        dispatcher.Post(names[i == 299 ? 1 : 0], [] {});
    // Waits behind the 300 posted tasks, so all of them have run when the statistics are read. It
    // counts as well: 300 + 1 = 301 runs, of which the oldest 45 have lost their records.
    dispatcher.Invoke("post", [] {});
    auto stats = dispatcher.GetStats();
    EXPECT_TRUE(stats.running);
    EXPECT_FALSE(stats.idleTaskInstalled);
    EXPECT_EQ(stats.taskRuns, 301u);
    EXPECT_EQ(stats.insertions, 301u);
    ASSERT_EQ(stats.records.size(), 256u);
    EXPECT_STREQ(stats.records[0].name, "post") << "newest first";
    EXPECT_STREQ(stats.records[1].name, "second");

    // Reading the statistics hands the records over and empties them, while the totals go on
    // counting.
    const auto again = dispatcher.GetStats();
    EXPECT_TRUE(again.records.empty());
    EXPECT_EQ(again.taskRuns, 301u);
    dispatcher.Stop(false);
    dispatcher.Join();
}
} // namespace
