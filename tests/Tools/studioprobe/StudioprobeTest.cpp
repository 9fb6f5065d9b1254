// Drives studioprobe as a process: the render-object lists the client's
// start-up sets up on the null back end, with the options that leave
// objects out.

#include "Support/ExternalTool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace
{
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using ke::test::RunCommand;

constexpr const char* kCLIWarning = "postprocess effects disabled by CLI";

// Log lines carry a time and a level; object names hold no blank.
std::vector<std::string> Names(const std::string& output)
{
    std::vector<std::string> names;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line.find(' ') == std::string::npos)
            names.push_back(line);
    return names;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

TEST(StudioprobeTest, ListPrintsTheObjectsTheOptionsLeave)
{
    struct Case
    {
        const char* options;
        std::vector<std::string> names;
        size_t cliWarnings;
    };
    const std::vector<std::string> scriptObjects = {"BillboardSphereObject", "PointSpriteSphereObject",
                                                    "BillboardObject", "BillboardTextureObject"};
    const Case cases[] = {
        {"",
         {"BillboardSphereObject", "PointSpriteSphereObject", "SSAOEffect", "BillboardObject",
          "BillboardTextureObject", "ScreenSpaceReflectionEffect", "DepthOfFieldEffect", "TonemappingEffect",
          "OutlineEffect", "FXAAEffect", "ScreenTransitionEffect", "ScreenColorEffect"},
         0},
        {"--null-renderer", scriptObjects, 0},
        {"--disable-postprocess", scriptObjects, 1},
        {"--disable-fxaa --disable-billboard-object",
         {"BillboardSphereObject", "PointSpriteSphereObject", "SSAOEffect", "ScreenSpaceReflectionEffect",
          "DepthOfFieldEffect", "TonemappingEffect", "OutlineEffect", "ScreenTransitionEffect",
          "ScreenColorEffect"},
         0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.options);
        const auto result = RunCommand(std::string(KE_STUDIOPROBE_PATH) + " --list " + c.options + " 2>&1");
        ASSERT_EQ(result.status, 0) << result.output;
        EXPECT_THAT(Names(result.output), ElementsAreArray(c.names));
        EXPECT_EQ(Count(result.output, kCLIWarning), c.cliWarnings) << result.output;
        EXPECT_THAT(result.output, Not(HasSubstr("postprocess effects disabled in VR")));
        EXPECT_THAT(result.output, Not(HasSubstr("[error]"))) << "every object finds its built-in material";
    }
}

TEST(StudioprobeTest, AnUnknownCommandLineIsRefused)
{
    for (const char* arguments : {"", "list", "--list extra"})
    {
        SCOPED_TRACE(arguments);
        const auto result = RunCommand(std::string(KE_STUDIOPROBE_PATH) + " " + arguments + " 2>&1");
        EXPECT_EQ(result.status, 2);
        EXPECT_THAT(result.output, HasSubstr("studioprobe --list"));
    }
}
} // namespace
