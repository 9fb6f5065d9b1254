/*
 * Checks both builds of KE_ASSERT: with NDEBUG unset, a failure reports to stderr or the installed
 * sink and aborts, and a passing condition runs once; with NDEBUG set, the condition is not
 * evaluated.
 */
#include "kv_t/Assert.h"

#include "kv_t/EngineLog.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

namespace
{
int Counted(int& calls, int value)
{
    ++calls;
    return value;
}

#ifndef NDEBUG
// Writes what the sink is handed to stderr, where the death test reads it.
void PrintRecord(kvLogLevel level, const char* file, int line, const char* function, const char* message)
{
    std::fprintf(stderr, "[%s] %s:%d %s: %s\n", level == kvLogLevel::Fatal ? "fatal" : "other", file, line, function,
                 message);
}

TEST(AssertDeathTest, FailureWithoutSinkPrintsConditionAndPlaceAndAborts)
{
    // The threadsafe style runs the test binary anew for the child process instead of continuing
    // from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int two = 2;
    EXPECT_EXIT(KE_ASSERT(two + 1 == 4), testing::KilledBySignal(SIGABRT),
                "Assertion failed: two \\+ 1 == 4 \\(.*tests/kv_t/AssertTest\\.cpp:[0-9]+\\) in .*TestBody");
}

TEST(AssertDeathTest, FailureGoesToTheInstalledSinkAtFatalLevel)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int* missing = nullptr;
    // The sink is installed inside the dying statement, so only the child process has it and later
    // tests are unaffected.
    EXPECT_EXIT(
        {
            kvSetLogSink(&PrintRecord);
            KE_ASSERT(missing != nullptr);
        },
        testing::KilledBySignal(SIGABRT),
        "\\[fatal\\] .*AssertTest\\.cpp:[0-9]+ .*TestBody.*: Assertion failed: missing != nullptr \\(");
}

TEST(AssertTest, PassingCheckEvaluatesItsConditionOnce)
{
    int calls = 0;
    KE_ASSERT(Counted(calls, 1) == 1);
    EXPECT_EQ(calls, 1);
}
#else
TEST(AssertTest, ReleaseBuildNeitherEvaluatesNorAborts)
{
    int calls = 0;
    KE_ASSERT(Counted(calls, 1) == 2);
    EXPECT_EQ(calls, 0);
}
#endif
} // namespace
