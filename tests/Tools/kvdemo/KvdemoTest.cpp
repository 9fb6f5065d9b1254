// Drives kvdemo as a separate process: the six demo vehicles built and
// listed.

#include "Support/ExternalTool.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace
{
using ::testing::HasSubstr;
using ke::test::CommandResult;

CommandResult Demo(const std::string& arguments)
{
    return ke::test::RunCommand(fmt::format("{} {} 2>&1", KE_KVDEMO_PATH, arguments));
}
} // namespace

TEST(KvdemoTest, VehiclesListTheirWheelsPartsAndLimits)
{
    const CommandResult result = Demo("vehicles");
    ASSERT_EQ(result.status, 0) << result.output;
    const std::string& out = result.output;
    EXPECT_THAT(out, HasSubstr("turret \"v\": bound=(0, 0, 0) r=28623.36 wheels=4 articulations=2 "));
    for (int i = 0; i < 4; ++i)
        EXPECT_THAT(out, HasSubstr(fmt::format("  wheel \"v/wheel{}\": entry={} steer={} damper=(-532.48, 0, "
                                               "3354.624) suspension=(0, 0, 1, 0)\n",
                                               i, i, i <= 1 ? 1 : -1)));
    EXPECT_THAT(out, HasSubstr("  part \"v/turret\"\n  part \"v/cannon\"\n"));
    EXPECT_THAT(out, HasSubstr("sixwheel \"six\": bound=(0, 0, 0) r=39712.26 wheels=6 articulations=0 "));
    EXPECT_THAT(out, HasSubstr("  wheel \"six/wheel5\": entry=5 steer=-1 damper=(-634.88, 0, 3999.744) "
                               "suspension=(0, 0, 0.6666667, 0)\n"));
    for (const char* builder : {"compact \"compact\"", "medium \"medium\"", "large \"large\"", "small \"small\""})
        EXPECT_THAT(out, HasSubstr(fmt::format("{}: bound=(0, 0, 0) r=", builder)));
}

TEST(KvdemoTest, UnknownCommandsGiveTheUsage)
{
    const CommandResult result = Demo("lorries");
    EXPECT_EQ(result.status, 2);
    EXPECT_THAT(result.output, HasSubstr("usage: kvdemo"));
}
