#include "Core/Thread/Thread.h"
#include "Core/Time/ScopeTimeGuard.h"
#include "kv_t/PrintStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::vector<std::pair<int16_t, std::string>> g_written;

void Capture(const char* text)
{
    g_written.emplace_back(kvOut.GetMsgType(), text);
}

TEST(ScopeTimeGuard, ReportTextWithFrameAndNoInfo)
{
    ke::ScopeTimeGuard guard(0.1, nullptr, false, 5.0, 42);
    guard.SetLocation("scene.cpp", 17, "ke::Scene::Update");
    EXPECT_EQ(guard.FormatReport(0.25),
              "Execution time anomaly in frame 42 of scope starting on line 17 in func `ke::Scene::Update`: "
              "time=0.25000s > maxTime=0.10000s  file:'scene.cpp' ");
}

TEST(ScopeTimeGuard, ReportTextWithInfoAndUnsetLocation)
{
    ke::ScopeTimeGuard guard(0.5, "Script::LateUpdate", false, 5.0);
    guard.ExtraText() = " extra";
    EXPECT_EQ(guard.FormatReport(1.0),
              "Execution time anomaly of scope starting on line -1 in func `(null)`: time=1.00000s > "
              "maxTime=0.50000s info: Script::LateUpdate extra file:'(null)' ");
}

TEST(ScopeTimeGuard, RateLimitWaitsGrowByTheFactor)
{
    struct Case
    {
        double factor;
        std::vector<double> expectedWaits;
    };
    for (const Case& c : {Case{1.0, {5.0, 5.0, 5.0}}, Case{1.1, {5.5, 6.05, 6.655}}})
    {
        ke::ScopeTimeGuard::RateLimit record;
        // Anomalies every 1/60 s: the first one is reported, then one per wait.
        std::vector<double> reports;
        for (double now = 100.0; now < 100.0 + 25.0 && reports.size() < 4; now += 1.0 / 60.0)
            if (ke::ScopeTimeGuard::ShouldReport(&record, now, 5.0, c.factor))
                reports.push_back(now);
        ASSERT_EQ(reports.size(), 4u);
        EXPECT_DOUBLE_EQ(reports[0], 100.0);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(reports[i + 1] - reports[i], c.expectedWaits[i], 1.0 / 60.0) << "factor " << c.factor;
    }
    EXPECT_TRUE(ke::ScopeTimeGuard::ShouldReport(nullptr, 0.0, 5.0, 1.0));
}

TEST(ScopeTimeGuard, WritesToThePrintStreamOnlyAboveItsLimitWhenPrinting)
{
    kvOut.SetOutputCallback(&Capture);
    g_written.clear();
    {
        ke::ScopeTimeGuard quiet(0.001, "quiet", false, 0.0);
        ke::Thread::Sleep(0.01);
    }
    {
        ke::ScopeTimeGuard fast(10.0, "fast", true, 0.0);
    }
    EXPECT_TRUE(g_written.empty());
    {
        KE_SCOPE_TIME_GUARD(0.001, "slow block", true, 5.0, ke::ScopeTimeGuard::kNoFrame, 1.0);
        ke::Thread::Sleep(0.01);
    }
    ASSERT_EQ(g_written.size(), 1u);
    EXPECT_EQ(g_written[0].first, kvMsgYellow);
    EXPECT_NE(g_written[0].second.find("info: slow block"), std::string::npos);
    EXPECT_NE(g_written[0].second.find("ScopeTimeGuardTest.cpp"), std::string::npos);
    EXPECT_EQ(g_written[0].second.back(), '\n');
    EXPECT_EQ(kvOut.GetMsgType(), kvMsgGrey);
    kvOut.Reset();
}
} // namespace
