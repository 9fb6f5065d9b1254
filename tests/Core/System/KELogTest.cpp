/*
 * Exercises the registry behind KELog::Get(): named values, named timers with the watch point of
 * the main thread, and the bounded message lists. One registry serves the whole process, so what a
 * test stores stays for the next; the tests use names of their own or compare with figures read
 * beforehand. A value or timer can be reached by name or through an entry taken once, and both
 * ways must lead to the same data. Tests that switch the main thread's watching on in this process
 * switch it off before they end.
 */
#include "Core/Misc/MemoryUsageReport.h"
#include "Core/System/KELog.h"
#include "Core/Thread/Thread.h"
#include "Core/Time/Clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace
{
KELog& Log()
{
    return KELog::Get();
}

// The registry exists from static initialisation on, before any code asks
// for it, so that it outlives whatever is made after it and logs at exit.
// A fresh process shows it: watched before any main thread is known, the
// watch point holds the creation time.
TEST(KELogLifetimeDeathTest, ExistsBeforeItsFirstUse)
{
    // In this style the child starts the test program afresh and runs only this test, where a
    // plain fork would inherit a registry that other tests have already used.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // firstUse is taken before the first call of Log(), so a registry made on demand would show a
    // later time and the child would exit with 1. The exit code carries the verdict, since a
    // failed expectation in the child would not reach the parent.
    EXPECT_EXIT(
        {
            const double firstUse = ke::SecondsSinceStartup();
            Log().SetMainThreadWatching(true);
            const double created = Log().GetWatchPoint().second;
            std::exit(created >= 0.0 && created < firstUse ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(KELogValues, AbsentNamesAndChangedValues)
{
    EXPECT_EQ(Log().GetValue("Test/Absent", 3.5f), 3.5f);
    EXPECT_TRUE(Log().GetValuesWithPrefix("Test/Absent").empty()) << "GetValue must not create the name";

    float out = -1.0f;
    // The first call meets a missing name: it stores the default, reports no change and leaves out
    // alone, which is why out is still -1 further down.
    EXPECT_FALSE(Log().GetChangedValue("Test/Tuning", 2.0f, out));
    EXPECT_EQ(Log().GetValue("Test/Tuning", 0.0f), 2.0f) << "GetChangedValue stores the default";
    EXPECT_FALSE(Log().GetChangedValue("Test/Tuning", 2.0f, out));
    EXPECT_EQ(out, -1.0f);
    Log().SetValue("Test/Tuning", 4.0f);
    EXPECT_TRUE(Log().GetChangedValue("Test/Tuning", 2.0f, out));
    EXPECT_EQ(out, 4.0f);
    // NaN is unequal even to itself, so a plain comparison reports a change here although value
    // and default are both NaN.
    Log().SetValue("Test/Tuning", NAN);
    EXPECT_TRUE(Log().GetChangedValue("Test/Tuning", NAN, out)) << "NaN on either side counts as different";
}

// Names that scripts make count against one allowance and one name length;
// a value that exists, made by the program or by a script, is always set.
TEST(KELogValues, ValuesNamedFromOutsideAreBounded)
{
    // One byte over the limit. The refused call must not make the name either, which the -1
    // default read back below shows.
    const std::string longName(KELog::kMaxOutsideNameBytes + 1, 'n');
    EXPECT_FALSE(Log().SetOutsideValue(longName, 1.0f));
    EXPECT_EQ(Log().GetValue(longName, -1.0f), -1.0f);
    Log().SetValue(longName, 2.0f);
    EXPECT_TRUE(Log().SetOutsideValue(longName, 3.0f)) << "the program's own value is set whatever its name";
    EXPECT_EQ(Log().GetValue(longName, -1.0f), 3.0f);

    size_t made = 0;
    // The loop ends at the first refusal. The <= allows one try past the limit, so without a limit
    // made would end one too high and fail the check instead of running on forever. The count
    // comes out right only if no other test has used up part of the allowance.
    while (made <= KELog::kMaxOutsideValues && Log().SetOutsideValue("Test/Outside/" + std::to_string(made), 1.0f))
        ++made;
    EXPECT_EQ(made, KELog::kMaxOutsideValues);
    EXPECT_TRUE(Log().SetOutsideValue("Test/Outside/0", 5.0f)) << "a value made before the limit stays settable";
    EXPECT_EQ(Log().GetValue("Test/Outside/0", 0.0f), 5.0f);
    Log().SetValue("Test/Outside/Program", 1.0f);
    EXPECT_EQ(Log().GetValue("Test/Outside/Program", 0.0f), 1.0f) << "the program's own names are not bounded";
}

// An entry taken once is the value of its name: writes through it are read
// by name, later writes by name land in it, and the name gives it again.
TEST(KELogValues, AValueEntryIsTheValueOfItsName)
{
    float* entry = Log().ValueEntry("Test/Entry");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(Log().GetValue("Test/Entry", 9.0f), 0.0f) << "a missing value is made as 0";
    Log().SetValueAt(entry, 7.5f);
    EXPECT_EQ(Log().GetValue("Test/Entry", 0.0f), 7.5f);
    for (int i = 0; i < 100; ++i)
        Log().SetValue("Test/Entry/Other" + std::to_string(i), 1.0f); // the map grows and rehashes
    Log().SetValue("Test/Entry", 2.0f);
    // The entry still points at the live value after a hundred more names, so a caller may take it
    // once and keep it.
    EXPECT_EQ(*entry, 2.0f);
    EXPECT_EQ(Log().ValueEntry("Test/Entry"), entry);
    Log().AddValueAt(entry, 0.5f);
    Log().AddValue("Test/Entry", 0.25f);
    // 2 set by name, 0.5 added through the entry and 0.25 added by name make 2.75. These fractions
    // are exact in a float, so they can be compared for equality.
    EXPECT_EQ(Log().GetValue("Test/Entry", 0.0f), 2.75f);
    float* other = Log().ValueEntry("Test/Entry/Together");
    // One call adds the same amount to each entry of the list: 2.75 becomes 3.75, and the new
    // entry goes from 0 to 1.
    Log().AddValueAt({entry, other}, 1.0f);
    EXPECT_EQ(Log().GetValue("Test/Entry", 0.0f), 3.75f);
    EXPECT_EQ(Log().GetValue("Test/Entry/Together", 0.0f), 1.0f);
}

TEST(KELogValues, CountersBecomeRatesAndPeriodValuesReset)
{
    for (int i = 0; i < 30; ++i)
        Log().AddCounter("Test/Rate", 1.0f);
    Log().SetPeriodValue("Test/Period", 7.0f);
    // 30 counts in half a second make a rate of 60 a second. The period value is not divided by
    // the time and stays 7.
    Log().UpdateRates(0.5);
    EXPECT_FLOAT_EQ(Log().GetValue("Test/Rate", -1.0f), 60.0f);
    EXPECT_FLOAT_EQ(Log().GetValue("Test/Period", -1.0f), 7.0f);
    // Nothing was added since the last update, so both fall to 0 rather than keep their last
    // figures.
    Log().UpdateRates(0.5);
    EXPECT_EQ(Log().GetValue("Test/Rate", -1.0f), 0.0f);
    EXPECT_EQ(Log().GetValue("Test/Period", -1.0f), 0.0f);
}

TEST(KELogValues, PrefixListingsMatchNestedNames)
{
    // A name equal to the prefix counts as a match, while ZIDx shares only its first three letters
    // and stays out.
    Log().SetValue("ZIDu/", 1.0f);
    Log().SetValue("ZIDu/Frame", 2.0f);
    Log().SetValue("ZIDx", 3.0f);
    auto values = Log().GetValuesWithPrefix("ZIDu/");
    // Sorted so that the checks by position do not depend on the order of the listing.
    std::sort(values.begin(), values.end());
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].first, "ZIDu/");
    EXPECT_EQ(values[1].first, "ZIDu/Frame");
    // The empty prefix matches every name. Values of other tests may be there too, so the count is
    // only a lower bound.
    EXPECT_GE(Log().GetValuesWithPrefix("").size(), 3u);
}

TEST(KELogTimers, StartStopAddAndCopy)
{
    // A timer that was never started gives 0 and not the time since startup.
    EXPECT_EQ(Log().StopTime("Test/Never"), 0.0);
    EXPECT_EQ(Log().AddTime("Test/Never"), 0.0);
    EXPECT_EQ(Log().GetTime("Test/Never"), 0.0);

    Log().StartTime("Test/T");
    ke::Thread::Sleep(0.002);
    // AddTime returns the sum so far, not just the part it added. With calls 2.0 and 2.1 ms after
    // the start the results are 2.0 and 4.1 ms, hence at least the double.
    const double once = Log().AddTime("Test/T");
    const double twice = Log().AddTime("Test/T");
    EXPECT_GT(once, 0.0);
    EXPECT_GE(twice, 2 * once) << "the start does not move, so the time since it counts twice";

    Log().CopyTime("Test/T", "Test/Copy");
    EXPECT_EQ(Log().GetTime("Test/Copy"), Log().GetTime("Test/T"));
    Log().ResetTime("Test/Copy");
    EXPECT_EQ(Log().GetTime("Test/Copy"), 0.0);
    // A reset sets the time to 0 but keeps the timer in the listing.
    EXPECT_EQ(Log().GetTimesWithPrefix("Test/Copy").size(), 1u);
}

// A timer by its entry is the timer of its name: a span on the entry and
// the calls by name start, add to and reset one timer, and the watch point
// is named after it.
TEST(KELogTimers, ATimerRefIsTheTimerOfItsName)
{
    // The reference points at the name, start and duration held for the timer, so changes made
    // later by name show through it.
    const KELog::TimerRef timer = Log().TimerRefOf("Test/Ref");
    EXPECT_EQ(*timer.name, "Test/Ref");
    EXPECT_EQ(Log().GetTimesWithPrefix("Test/Ref").size(), 1u) << "a missing timer is made";
    // The watch point follows the main thread only, so this thread has to be declared the main one
    // before its timers can move it.
    ke::Thread::SetMainThread();
    Log().SetMainThreadWatching(true);
    const KELog::Span span = Log().BeginSpanAt(timer);
    EXPECT_EQ(Log().GetWatchPoint().first, "Test/Ref");
    Log().SetMainThreadWatching(false);
    ke::Thread::Sleep(0.002);
    const double once = Log().AddTime("Test/Ref");
    EXPECT_GT(once, 0.0) << "added from the span's start";
    // The list of counts may be empty. The span's time comes on top of what AddTime has already
    // added, so the sum must grow.
    Log().EndSpanAt({}, timer, span);
    EXPECT_GT(Log().GetTime("Test/Ref"), once);
    Log().ResetTime("Test/Ref");
    EXPECT_EQ(*timer.duration, 0.0);
    Log().StartTime("Test/Ref");
    EXPECT_EQ(Log().GetTimesWithPrefix("Test/Ref")[0].start, *timer.start);
    EXPECT_EQ(Log().TimerRefOf("Test/Ref").duration, timer.duration);
}

// A span sets the timer's start and the watch point when it begins, so a
// span that never ends is named by the watchdog, and adds 1 to each count
// and its ticks to the timer when it ends.
TEST(KELogTimers, ASpanIsWatchedFromItsBeginningAndCountedWhenItEnds)
{
    float* const count = Log().ValueEntry("Test/SpanCount");
    float* const total = Log().ValueEntry("Test/SpanTotal");
    const KELog::TimerRef timer = Log().TimerRefOf("Test/Span");
    Log().ResetTime("Test/Span");
    // When the tests are repeated in one process the counts are no longer 0, so the checks below
    // are relative to these figures.
    const float counted = Log().GetValue("Test/SpanCount", 0.0f);
    const float totalled = Log().GetValue("Test/SpanTotal", 0.0f);
    ke::Thread::SetMainThread();
    Log().SetMainThreadWatching(true);
    // Puts another name on the watch point first, so that finding Test/Span there shows that
    // BeginSpanAt moved it.
    Log().StartTime("Test/BeforeSpan");
    const KELog::Span span = Log().BeginSpanAt(timer);
    const double started = *timer.start;
    EXPECT_LE(started, ke::SecondsSinceStartup()) << "the coarse clock is never ahead";
    EXPECT_EQ(Log().GetWatchPoint(), std::make_pair(std::string("Test/Span"), started));
    ke::Thread::Sleep(0.002);
    EXPECT_EQ(Log().GetValue("Test/SpanCount", 0.0f), counted) << "nothing is counted before the end";
    EXPECT_EQ(Log().GetTime("Test/Span"), 0.0);
    Log().EndSpanAt({count, total}, timer, span);
    EXPECT_EQ(Log().GetValue("Test/SpanCount", 0.0f), counted + 1.0f);
    EXPECT_EQ(Log().GetValue("Test/SpanTotal", 0.0f), totalled + 1.0f);
    const double once = Log().GetTime("Test/Span");
    // The sleep is 2 ms. The bounds are loose but still catch a wrong scale in the turning of
    // ticks into seconds.
    EXPECT_GT(once, 0.0015);
    EXPECT_LT(once, 10.0);
    EXPECT_EQ(*timer.start, started);
    Log().SetMainThreadWatching(false);

    // The span begins as an argument of the call that ends it, so it is next to empty. It must
    // count once more, but its time may be too short to show, hence only "not less".
    Log().EndSpanAt({count}, timer, Log().BeginSpanAt(timer));
    EXPECT_EQ(Log().GetValue("Test/SpanCount", 0.0f), counted + 2.0f);
    EXPECT_GE(Log().GetTime("Test/Span"), once) << "spans add up";
}

TEST(KELogTimers, WatchPointFollowsTheMainThreadOnly)
{
    ke::Thread worker("not main", [] { Log().StartTime("Test/FromWorker"); });
    worker.Join();
    ke::Thread::SetMainThread();
    Log().StopTime("Test/NeverStarted");
    EXPECT_EQ(Log().GetWatchPoint().first, "Test/NeverStarted") << "StopTime moves the watch point even when absent";

    Log().SetMainThreadWatching(false);
    const double before = Log().GetWatchPoint().second;
    ke::Thread::Sleep(0.002);
    EXPECT_GT(Log().GetWatchPoint().second, before) << "with watching off the watch point is always now";

    // With watching on, the time stays that of the main thread's last timer call: read before and
    // after the sleep it is the same.
    Log().SetMainThreadWatching(true);
    Log().StartTime("Test/Watched");
    const auto [name, time] = Log().GetWatchPoint();
    ke::Thread::Sleep(0.002);
    EXPECT_EQ(name, "Test/Watched");
    EXPECT_EQ(Log().GetWatchPoint().second, time);
    Log().SetMainThreadWatching(false);
}

TEST(KELogMessages, BoundedListsOldestFirst)
{
    // Ids run on through the whole process, so the test counts from the last one given.
    const int64_t base = Log().GetLastMessageId();
    for (int i = 1; i <= 501; ++i)
        Log().AddMessage("m" + std::to_string(i));
    const auto messages = Log().GetMessagesSince(base);
    // 501 messages meet room for 500: the first, with id base + 1, is dropped, and the list starts
    // with m2 at base + 2.
    ASSERT_EQ(messages.size(), 500u);
    EXPECT_EQ(messages.front().id, base + 2);
    EXPECT_EQ(messages.front().text, "m2");
    EXPECT_EQ(messages.back().id, base + 501);
    EXPECT_EQ(Log().GetLastMessageId(), base + 501);

    for (int i = 1; i <= 31; ++i)
        Log().AddErrorMessage("e" + std::to_string(i));
    const auto errors = Log().GetErrorMessages();
    // 31 errors meet room for 30, so e1 is dropped. This list runs the other way from the
    // messages, with the newest in front.
    ASSERT_EQ(errors.size(), 30u);
    EXPECT_EQ(errors.front(), "e31");
    EXPECT_EQ(errors.back(), "e2");
    // An error goes into the general message list as well, marked as kind 4.
    EXPECT_EQ(Log().GetMessagesSince(Log().GetLastMessageId() - 1).front().kind, 4);
}

TEST(KELogMemory, ReportGroups)
{
    // A value and a message are added first, so the figures do not depend on other tests having
    // run.
    Log().SetValue("Test/Memory", 1.0f);
    Log().AddMessage("counted");
    ke::MemoryUsageReport report;
    Log().GetMemoryUsage(report);
    EXPECT_GT(report.bytes["Log System"], 1160u);
    EXPECT_GT(report.counts["Log Series"], 0u);
    EXPECT_LE(report.counts["Log Entries"], KELog::kMaxMessages);
}
} // namespace
