// Drives kedraw as a process: the sun's shadow cascades checked against an
// independent numpy computation of the same steps.

#include "Support/ExternalTool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace
{
using ::testing::HasSubstr;
using ke::test::RunTool;

// Debian's interpreter, which has python3-numpy.
constexpr const char* kPython = "/usr/bin/python3";

std::string Kedraw(const std::string& arguments)
{
    return RunTool(std::string(KE_KEDRAW_PATH) + " " + arguments + " 2>&1; echo exit=$?").value_or("");
}

TEST(KedrawCascadesTest, AgreesWithNumpy)
{
    if (!RunTool(std::string(kPython) + " -c 'import numpy' 2>/dev/null"))
        GTEST_SKIP() << "python3-numpy is not installed";
    const struct
    {
        const char* arguments;
        const char* check;
        const char* agree;
    } cases[] = {
        {"--splits 10,100,200 --light 0.6,-0.8,0 --size 2048", "--strict", "cascades agree (3)"},
        {"--splits 50 --light 0.3,-0.5,0.8", "--strict", "cascades agree (1)"},
        // Straight down: the up vector turns to x.
        {"--splits 5,50,500,2000 --light 0,-1,0 --size 4096", "", "cascades agree (4)"},
    };
    for (const auto& c : cases)
    {
        const auto out = RunTool(std::string(KE_KEDRAW_PATH) + " cascades " + c.arguments + " | " + kPython + " " +
                                 KE_CASCADES_CHECK + " " + c.check + " 2>&1; true");
        EXPECT_THAT(out.value_or(""), HasSubstr(c.agree)) << c.arguments;
    }
}

TEST(KedrawCascadesTest, PrintsEachCascade)
{
    const std::string out = Kedraw("cascades --splits 10,100,200 --light 0.6,-0.8,0 --size 2048");
    EXPECT_THAT(out, HasSubstr("cascade 2 distance 200\n"));
    EXPECT_THAT(out, HasSubstr("  extent 22\n  texel 0.0107421875\n"));
    EXPECT_THAT(out, HasSubstr("  plane 5 "));
    EXPECT_THAT(out, HasSubstr("exit=0"));
}

TEST(KedrawCascadesTest, BadArgumentsAreRefused)
{
    for (const char* arguments : {"cascades --splits 10,x --light 0,-1,0", "cascades --splits 10 --light 0,-1",
                                  "cascades --light 0,-1,0", "nothing"})
        EXPECT_THAT(Kedraw(arguments), HasSubstr("exit=2")) << arguments;
}
} // namespace
