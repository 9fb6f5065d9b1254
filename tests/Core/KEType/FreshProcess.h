#pragma once

// Runs checks in a child process that starts this test binary afresh for
// the current test alone, so process-wide state there (the type registry
// above all) holds only what the checks set up, whatever other tests of this
// process registered before. A failed check fails the test here; the child's
// output is shown with the failure.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace ke::test
{
// Writes the failed checks of the running test to stderr, where the parent
// reads the child (the child forwards no test events).
inline void PrintFailures()
{
    const ::testing::TestResult& results = *::testing::UnitTest::GetInstance()->current_test_info()->result();
    for (int i = 0; i < results.total_part_count(); ++i)
    {
        const ::testing::TestPartResult& part = results.GetTestPartResult(i);
        if (part.failed())
            std::cerr << (part.file_name() ? part.file_name() : "?") << ":" << part.line_number() << ": "
                      << part.message() << "\n";
    }
}

template <typename F>
void RunInFreshProcess(F checks)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            checks();
            const bool failed = ::testing::Test::HasFailure();
            if (failed)
                PrintFailures();
            std::cerr.flush();
            std::fflush(nullptr);
            std::_Exit(failed ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}
} // namespace ke::test
