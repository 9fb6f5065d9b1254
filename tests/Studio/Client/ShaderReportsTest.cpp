// The shader reload schedule and the compile report on a test clock.

#include "Studio/Client/ShaderReports.h"

#include "Support/LoggerFixture.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace
{
using ::testing::ElementsAre;

// The reports on the test's clock, with its transfer state, reload record
// and compile statistics.
class ShaderReportsTest : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        ke::studio::ShaderReports::Hooks hooks;
        hooks.now = [this] { return now; };
        hooks.assetTransferReceiving = [this] { return receiving; };
        hooks.reloadShaders = [this] { reloads.push_back(now); };
        hooks.compileStats = [this] { return stats; };
        reports.SetHooks(std::move(hooks));
    }

    // Frames at 60 per second from `now` up to `until`.
    void RunFramesUntil(double until)
    {
        for (; now < until; now += 1.0 / 60.0)
            reports.Update();
    }

    ke::studio::ShaderReports reports;
    double now = 100.0;
    bool receiving = false;
    std::vector<double> reloads;
    ke::studio::ShaderReports::CompileStats stats;
};

TEST_F(ShaderReportsTest, ShaderFilesArrivingInABurstGiveOneReloadAfterTheLast)
{
    double third = 0.0;
    for (int file = 0; file < 3; ++file)
    {
        third = now;
        reports.Schedule();
        RunFramesUntil(now + 0.1);
    }
    RunFramesUntil(now + 2.0);
    ASSERT_EQ(reloads.size(), 1u);
    // The first frame at or after 0.3 s past the third file.
    EXPECT_GE(reloads[0], third + 0.3);
    EXPECT_LT(reloads[0], third + 0.3 + 1.0 / 60.0 + 1e-9);
    EXPECT_EQ(reports.GetReloadAt(), 0.0);
}

TEST_F(ShaderReportsTest, AReceivingTransferHoldsADueReloadForTenSecondsAtMost)
{
    struct Case
    {
        double stopsReceivingAfter; // seconds after the reload was due
        double reloadAfter;
    };
    for (const Case& c : {Case{1e9, 10.0}, Case{4.0, 4.0}, Case{0.0, 0.0}})
    {
        SCOPED_TRACE(c.stopsReceivingAfter);
        reloads.clear();
        now = 100.0;
        reports.Schedule();
        const double due = now + 0.3;
        for (; now < due + 12.0; now += 1.0 / 60.0)
        {
            receiving = now < due + c.stopsReceivingAfter;
            reports.Update();
        }
        ASSERT_EQ(reloads.size(), 1u);
        EXPECT_GE(reloads[0], due + c.reloadAfter - 1e-9);
        EXPECT_LT(reloads[0], due + c.reloadAfter + 1.0 / 60.0 + 1e-9);
    }
}

TEST_F(ShaderReportsTest, EachSettledBurstOfCompilesGivesOneLine)
{
    // Ten variants within 0.2 s, then quiet; five more 2 s later.
    for (int i = 0; i < 10; ++i)
    {
        stats = {stats.count + 1, stats.seconds + 0.01};
        reports.Update();
        now += 0.02;
    }
    RunFramesUntil(now + 2.0);
    for (int i = 0; i < 5; ++i)
    {
        stats = {stats.count + 1, stats.seconds + 0.02};
        reports.Update();
        now += 0.02;
    }
    RunFramesUntil(now + 2.0);
    // A burst whose time grew without a new variant reports nothing.
    stats.seconds += 1.0;
    RunFramesUntil(now + 2.0);

    std::vector<std::string> lines;
    for (const std::string& line : LoggedLines())
        if (line.find("GPU shader compiles settled") != std::string::npos)
            lines.push_back(line.substr(line.find("GPU shader")));
    EXPECT_THAT(lines, ElementsAre("GPU shader compiles settled: 10 variants in 0.100 s (total 10 in 0.100 s)",
                                   "GPU shader compiles settled: 5 variants in 0.100 s (total 15 in 0.200 s)"));
}
} // namespace
