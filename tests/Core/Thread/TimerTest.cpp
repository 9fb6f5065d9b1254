#include "Core/Thread/Dispatcher.h"
#include "Core/Thread/Timer.h"
#include "Core/Time/Clock.h"
#include "Support/LoggerFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace
{
using TimerTest = ke::test::LoggerFixture;

// A dispatcher whose idle pass pauses 5 ms, as the watchdog pauses between passes.
class PacedDispatcher
{
public:
    PacedDispatcher() : dispatcher("timers")
    {
        dispatcher.Start({}, {}, [](ke::Dispatcher&) { ke::Thread::Sleep(0.005); });
    }
    ~PacedDispatcher()
    {
        dispatcher.Stop(false);
        dispatcher.Join();
    }
    template <typename F>
    void Run(F&& function)
    {
        dispatcher.Invoke("post", std::forward<F>(function));
    }
    ke::Dispatcher dispatcher;
};

class FiringLog
{
public:
    void Add(int32_t id)
    {
        std::lock_guard lock(m_mutex);
        m_firings.push_back({id, ke::SecondsSinceStartup()});
    }
    std::vector<std::pair<int32_t, double>> Get()
    {
        std::lock_guard lock(m_mutex);
        return m_firings;
    }
    size_t Count()
    {
        std::lock_guard lock(m_mutex);
        return m_firings.size();
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<int32_t, double>> m_firings;
};

void WaitFor(FiringLog& log, size_t count)
{
    ke::Stopwatch watch;
    while (log.Count() < count && watch.ElapsedSeconds() < 20.0)
        ke::Thread::Sleep(0.001);
}

TEST_F(TimerTest, RepeatingTimerNeverFiresEarlyAndPassesItsId)
{
    // Timers and their logs outlive the dispatcher, which unbinds them.
    FiringLog log;
    ke::Timer timer;
    PacedDispatcher paced;
    double started = 0;
    int32_t id = 0;
    paced.Run([&] {
        started = ke::SecondsSinceStartup();
        id = timer.Start(30.0, [&](int32_t firedId) { log.Add(firedId); });
    });
    WaitFor(log, 4);
    paced.Run([&] { timer.Stop(); });
    const auto firings = log.Get();
    ASSERT_GE(firings.size(), 4u);
    double previous = started;
    for (const auto& [firedId, time] : firings)
    {
        EXPECT_EQ(firedId, id);
        EXPECT_GE(time - previous, 0.030 - 1e-9);
        previous = time;
    }
    EXPECT_FALSE(timer.IsBound());
}

TEST_F(TimerTest, OneShotFiresOnceRestartAndDetach)
{
    FiringLog once;
    FiringLog detached;
    FiringLog restarted;
    ke::Timer oneShot;
    ke::Timer timer;
    auto owner = std::make_unique<ke::Timer>();
    PacedDispatcher paced;
    paced.Run([&] {
        oneShot.StartOnce(10.0, [&](int32_t id) { once.Add(id); });
        owner->Start(10.0, [&](int32_t id) { detached.Add(id); });
        EXPECT_TRUE(owner->Detach());
        owner.reset(); // the entry lives on without its timer object
    });
    WaitFor(detached, 5);
    EXPECT_GE(detached.Count(), 5u);
    EXPECT_EQ(once.Count(), 1u);
    paced.Run([&] {
        EXPECT_FALSE(oneShot.IsBound());
        oneShot.Stop(); // no effect after the one shot
    });

    // Starting a running timer restarts its interval from now.
    double restartTime = 0;
    paced.Run([&] { timer.Start(200.0, [&](int32_t id) { restarted.Add(id); }); });
    ke::Thread::Sleep(0.05);
    paced.Run([&] {
        restartTime = ke::SecondsSinceStartup();
        timer.StartOnce(100.0, [&](int32_t id) { restarted.Add(id); });
    });
    WaitFor(restarted, 1);
    ASSERT_EQ(restarted.Count(), 1u);
    EXPECT_GE(restarted.Get()[0].second - restartTime, 0.1 - 1e-9);
}

TEST_F(TimerTest, CallbackMayStopOtherTimersDuringThePass)
{
    FiringLog log;
    ke::Timer first;
    ke::Timer second;
    PacedDispatcher paced;
    paced.Run([&] {
        // Visited last to first: the second timer's callback stops the first.
        first.Start(0.0, [&](int32_t id) { log.Add(id); });
        second.StartOnce(0.0, [&](int32_t id) {
            log.Add(id);
            first.Stop();
        });
    });
    WaitFor(log, 1);
    ke::Thread::Sleep(0.03);
    const auto firings = log.Get();
    ASSERT_EQ(firings.size(), 1u);
    EXPECT_EQ(firings[0].first, second.GetId());
}

TEST_F(TimerTest, WithoutDispatcherTheTimerStaysInactive)
{
    ke::Timer timer;
    bool fired = false;
    const int32_t id = timer.Start(1.0, [&](int32_t) { fired = true; });
    EXPECT_EQ(id, timer.GetId());
    EXPECT_FALSE(timer.IsBound());
    EXPECT_TRUE(Logged("there is no dispatcher available, timer id " + std::to_string(id) + " will be inactive"));
    EXPECT_FALSE(fired);

    ke::Dispatcher dispatcher("unused");
    EXPECT_FALSE(dispatcher.AddTimer(nullptr, false, [](int32_t) {}));
}

TEST_F(TimerTest, NullTimerLeavesDetachedEntriesAlone)
{
    ke::Dispatcher dispatcher("detached");
    ASSERT_TRUE(dispatcher.Start({}, {}, {}));
    int firings = 0;
    bool removed = true;
    bool detached = true;
    // Without an update there is no idle pass: only the passes called here run.
    dispatcher.Invoke("post", [&] {
        {
            ke::Timer timer;
            timer.Start(0.0, [&](int32_t) { ++firings; });
            ASSERT_TRUE(timer.Detach());
        }
        removed = dispatcher.RemoveTimer(nullptr);
        detached = dispatcher.DetachTimer(nullptr);
        dispatcher.ProcessTimers();
        dispatcher.ProcessTimers();
    });
    EXPECT_FALSE(removed);
    EXPECT_FALSE(detached);
    EXPECT_EQ(firings, 2);
    dispatcher.Stop(false);
    dispatcher.Join();
}

TEST_F(TimerTest, DueOnlyWhenScaledElapsedTimeReachesTheInterval)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* name;
        double intervalMs;
        bool unscaled;
        double timeScale;
        double speed;
        bool fires;
    };
    const Case cases[] = {
        {"zero interval", 0.0, true, 1.0, 1.0, true},
        {"negative interval", -5.0, true, 1.0, 1.0, true},
        {"infinite interval", inf, true, 1.0, 1.0, false},
        {"NaN interval", nan, true, 1.0, 1.0, false},
        {"NaN time scale", 0.0, false, nan, 1.0, false},
        {"NaN speed", 0.0, false, 1.0, nan, false},
        {"NaN scale of an unscaled timer", 0.0, true, nan, nan, true},
    };
    ke::Dispatcher dispatcher("due");
    ASSERT_TRUE(dispatcher.Start({}, {}, {}));
    for (const Case& c : cases)
    {
        int firings = 0;
        dispatcher.Invoke("post", [&] {
            ke::Timer timer(c.unscaled);
            timer.SetSpeed(c.speed);
            dispatcher.SetTimeScale(c.timeScale);
            timer.Start(c.intervalMs, [&](int32_t) { ++firings; });
            dispatcher.ProcessTimers();
        });
        EXPECT_EQ(firings, c.fires ? 1 : 0) << c.name;
    }
    dispatcher.Stop(false);
    dispatcher.Join();
}

TEST(TimerIds, FirstTimerOfTheProcessIsOneAndIdsGrow)
{
    ke::Timer a;
    ke::Timer b;
    EXPECT_GE(a.GetId(), 1);
    EXPECT_EQ(b.GetId(), a.GetId() + 1);
}
} // namespace
