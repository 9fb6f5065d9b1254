/*
 * Marks steps on a startup profiler, with one delay made long on purpose, and checks the report's
 * lines and its single "slowest" tag.
 */
#include "Studio/App/StartupProfiler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace
{
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(StartupProfilerTest, ReportMarksExactlyTheSlowestStepAndIgnoresLaterMarks)
{
    ke::AppStartupProfiler profiler;
    profiler.Mark("Studio::Studio");
    // The sleep makes the step from Studio::Studio to Studio::Init the longest, so the expected
    // tag does not depend on the machine's speed.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    profiler.Mark("Studio::Init");
    profiler.Mark("Studio::Init Finished");
    profiler.Finish();
    profiler.Mark("Create FirstScene");
    profiler.Finish();

    ASSERT_EQ(profiler.GetSteps().size(), 5u); // Start, three marks, Finish
    const std::vector<std::string> lines = profiler.FormatReport();
    // A line covers the span between two neighbouring steps, so five steps give four lines.
    ASSERT_EQ(lines.size(), 4u);
    int slowest = 0;
    for (const std::string& line : lines)
        slowest += line.ends_with("   <== slowest") ? 1 : 0;
    EXPECT_EQ(slowest, 1);
    EXPECT_THAT(lines[1], HasSubstr("Studio::Studio -> Studio::Init   <== slowest"));
    EXPECT_THAT(lines[3], EndsWith("Studio::Init Finished -> Finish"));
    for (const std::string& line : lines)
        EXPECT_THAT(line, Not(HasSubstr("Create FirstScene")));
}
} // namespace
