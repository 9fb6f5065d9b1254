#include "Core/Thread/Thread.h"
#include "Core/Time/Clock.h"
#include "Support/LoggerFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

namespace
{
using ThreadLogging = ke::test::LoggerFixture;

TEST(Thread, NamesAreKeptInFullAndShownShortToTheSystem)
{
    std::string name;
    std::string comm;
    ke::Thread thread("a rather long thread name", [&] {
        name = ke::Thread::GetCurrentThreadName();
        std::ifstream in("/proc/self/task/" + std::to_string(ke::Thread::CurrentNumericId()) + "/comm");
        std::getline(in, comm);
    });
    thread.Join();
    EXPECT_EQ(name, "a rather long thread name");
    EXPECT_EQ(comm, "a rather long t") << "Linux keeps 15 bytes";
    EXPECT_FALSE(thread.Joinable());

    ke::Thread unnamed(nullptr, [&] { name = ke::Thread::GetCurrentThreadName(); });
    unnamed.Join();
    EXPECT_EQ(name, "default thread name");
}

TEST_F(ThreadLogging, EscapingExceptionIsLoggedAndTheThreadJoins)
{
    ke::Thread thrower("thrower", [] { throw std::runtime_error("x"); });
    thrower.Join();
    ke::Thread other("other", [] { throw 5; });
    other.Join();
    EXPECT_EQ(CountLogged("[critical]"), 2u);
    EXPECT_TRUE(Logged("Unhandled std::exception 'x' in thread thrower("));
    EXPECT_TRUE(Logged("Unhandled default exception in thread other("));
}

TEST(Thread, JoinErrorsFollowStdThread)
{
    ke::Thread empty;
    EXPECT_THROW(empty.Join(), std::system_error);
}

TEST(Thread, MainThreadIsTheOneThatSetIt)
{
    bool workerIsMain = true;
    ke::Thread::SetMainThread();
    ke::Thread worker("w", [&] { workerIsMain = ke::Thread::IsMainThread(); });
    worker.Join();
    EXPECT_TRUE(ke::Thread::IsMainThread());
    EXPECT_FALSE(workerIsMain);
}

TEST(Thread, SleepsReturnAtOnceForNothingAndWaitAtLeastTheTime)
{
    for (double seconds : {0.0, -1.0, -1e300})
    {
        ke::Stopwatch watch;
        ke::Thread::Sleep(seconds);
        ke::Thread::SleepPrecise(seconds);
        EXPECT_LT(watch.ElapsedSeconds(), 0.05);
    }
    ke::Stopwatch watch;
    ke::Thread::Sleep(0.01);
    EXPECT_GE(watch.ElapsedSeconds(), 0.01);
    watch.Restart();
    ke::Thread::SleepPrecise(0.01);
    EXPECT_GE(watch.ElapsedSeconds(), 0.0099);
}

TEST(Clock, TimeStampFormat)
{
    const std::string stamp = ke::GetTimeStampString();
    ASSERT_EQ(stamp.size(), 19u);
    for (size_t i : {4u, 7u, 10u, 13u, 16u})
        EXPECT_EQ(stamp[i], '-');
    EXPECT_GT(ke::SecondsSinceStartup(), 0.0);
}
} // namespace
