// The watchdog's tick, driven directly: a watch point older than the stuck
// time is one report per stall; watching switched off reports nothing.

#include "Core/System/KELog.h"
#include "Core/Thread/Thread.h"
#include "Studio/App/Studio.h"
#include "Studio/App/StudioProcess.h"
#include "Support/LoggerFixture.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace
{
using ke::studio::Studio;

class WatchdogTest : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        ke::Thread::SetMainThread();
        KELog::Get().SetMainThreadWatching(true);
        KELog::Get().StartTime("ZIDu/Test - Long Step");
    }
    void TearDown() override
    {
        KELog::Get().SetMainThreadWatching(false);
        LoggerFixture::TearDown();
    }
    static constexpr const char* kReport = "Main thread is stuck on 'ZIDu/Test - Long Step' for at least ";
};

TEST_F(WatchdogTest, OneLinePerStallReArmedWhenTheThreadIsWithinTheLimit)
{
    // A limit below zero: the watch point is always older.
    Studio::WatchdogState stalled{-1.0, true};
    for (int tick = 0; tick < 3; ++tick)
        Studio::WatchdogTick(stalled);
    EXPECT_EQ(CountLogged(kReport), 1u);
    EXPECT_FALSE(stalled.armed);

    // Within the limit again: re-armed; the next stall is a second line.
    Studio::WatchdogState limit{1000.0, false};
    Studio::WatchdogTick(limit);
    EXPECT_TRUE(limit.armed);
    limit.stuckTime = -1.0;
    Studio::WatchdogTick(limit);
    Studio::WatchdogTick(limit);
    EXPECT_EQ(CountLogged(kReport), 2u);
}

TEST_F(WatchdogTest, WatchingSwitchedOffReportsNoStall)
{
    // The watch point ages past a 10 ms limit...
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    KE_LOG_TIME_STOP_MAIN_THREAD_WATCHING();
    Studio::WatchdogState state{0.010, true};
    Studio::WatchdogTick(state);
    EXPECT_TRUE(state.armed);
    EXPECT_FALSE(Logged("Main thread is stuck"));
    // ... which counts again once watching is on.
    KE_LOG_TIME_START_MAIN_THREAD_WATCHING();
    Studio::WatchdogTick(state);
    EXPECT_EQ(CountLogged(kReport), 1u);
}

std::string ThreadNames(pid_t pid)
{
    std::string names;
    const std::string tasks = std::string("/proc/").append(std::to_string(pid)).append("/task");
    for (const auto& task : std::filesystem::directory_iterator(tasks))
        names += ke::test::ReadFile(task.path() / "comm");
    return names;
}

TEST(WatchdogProcessTest, TheWatchdogThreadRunsUnlessDisabled)
{
    const ke::test::TempDir temp;
    const ke::test::StudioProcess process(temp.Path());
    for (const bool disabled : {false, true})
    {
        const char* const common[] = {"--windowless", "1", "--force-stdout-logsink", "1"};
        std::vector<std::string> arguments(std::begin(common), std::end(common));
        if (disabled)
            arguments.push_back("--disable-main-thread-watchdog");
        std::string names;
        const ke::test::StudioRun run = process.Run(KE_KELVORA_PATH, arguments, "Studio::Init done.", [&](pid_t pid) {
            names = ThreadNames(pid);
            kill(pid, SIGTERM);
        });
        EXPECT_EQ(run.code, 0) << run.out;
        EXPECT_EQ(names.find("watch_dog_dispa") == std::string::npos, disabled) << names;
        EXPECT_EQ(run.out.find("main thread watchdog NOT installed") != std::string::npos, disabled);
    }
}

// Times that are not a number take their defaults: no watch-point age is
// greater than such a stuck time, and an auto-exit timer with such a delay
// would be due at once.
TEST(WatchdogProcessTest, TimesThatAreNotANumberTakeTheirDefaults)
{
    const ke::test::TempDir temp;
    const ke::test::StudioProcess process(temp.Path());
    const std::vector<std::string> arguments{"--windowless", "1", "--force-stdout-logsink", "1",
                                             "--main-thread-stuck-time", "nan", "--auto-exit-after", "nan"};
    const ke::test::StudioRun run =
        process.Run(KE_KELVORA_PATH, arguments, "Studio::Init done.", [](pid_t pid) { kill(pid, SIGTERM); });
    EXPECT_EQ(run.code, 0) << run.out;
    EXPECT_NE(run.out.find("main thread stuck time is set to 40"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Auto exit timer after 30 setup"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("auto-exit-after timer elapsed"), std::string::npos) << run.out;
}

TEST(WatchdogProcessTest, AStallIsReportedButNotUnderATracer)
{
    const ke::test::TempDir temp;
    ke::test::StudioProcess process(temp.Path());
    // Any watch point is older than a stuck time of 0: the first tick reports.
    const std::vector<std::string> arguments{"--windowless", "1", "--force-stdout-logsink", "1",
                                             "--main-thread-stuck-time", "0", "--auto-exit-after", "2"};
    const ke::test::StudioRun run = process.Run(KE_KELVORA_PATH, arguments);
    EXPECT_EQ(run.code, 0);
    EXPECT_NE(run.out.find("Main thread is stuck on '"), std::string::npos) << run.out;

    // The leak check cannot run under a tracer.
    process.Set("ASAN_OPTIONS", "detect_leaks=0");
    std::vector<std::string> traced{"-f", "-o", "/dev/null", KE_KELVORA_PATH};
    traced.insert(traced.end(), arguments.begin(), arguments.end());
    const ke::test::StudioRun tracedRun = process.Run("/usr/bin/strace", traced);
    EXPECT_EQ(tracedRun.code, 0) << tracedRun.err;
    EXPECT_NE(tracedRun.out.find("Closing Kelvora Studio, reason: auto-exit-after timer elapsed (2)"),
              std::string::npos);
    EXPECT_EQ(tracedRun.out.find("Main thread is stuck"), std::string::npos);
}
} // namespace
