// Drives studioprobe as a process: the render-object lists the client's
// start-up sets up on the null back end, with the options that leave
// objects out, and the post-process chain over the fixed pattern on OpenGL
// under its own virtual X server (xvfb-run -a), its frames compared with
// ImageMagick's compare.

#include "Support/ExternalTool.h"
#include "Support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using ke::test::RunCommand;
using ke::test::ShellQuote;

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

// The probe on OpenGL; its output and exit status.
ke::test::CommandResult ProbeGL(const std::string& arguments)
{
    return RunCommand(std::string("ASAN_OPTIONS=detect_leaks=0 xvfb-run -a ") + KE_STUDIOPROBE_PATH +
                      " --render-device GL " + arguments + " 2>&1");
}

// How many pixels differ between the two pictures, in the region given as
// WxH+X+Y (the whole picture when empty); -1 when compare says no number.
double Compare(const std::string& a, const std::string& b, const std::string& region = "")
{
    const std::string crop = region.empty() ? "" : "[" + region + "]";
    const std::string output =
        RunCommand("compare -metric AE " + ShellQuote(a + crop) + " " + ShellQuote(b + crop) + " null: 2>&1").output;
    char* end = nullptr;
    const double count = std::strtod(output.c_str(), &end);
    return end != output.c_str() ? count : -1.0;
}

class StudioprobeFrames : public ::testing::Test
{
protected:
    // The frame of the options as a picture in the test's folder.
    std::string Frame(const std::string& name, const std::string& options)
    {
        const std::string png = (dir / (name + ".png")).string();
        const auto result = ProbeGL("--size 256x200 --screenshot " + ShellQuote(png) + " " + options);
        EXPECT_EQ(result.status, 0) << result.output;
        return png;
    }

    ke::test::TempDir dir;
};

TEST_F(StudioprobeFrames, ByDefaultOnlyFXAADrawsAndOnlyOverEdges)
{
    const std::string pattern = Frame("pattern", "--disable-postprocess");
    EXPECT_THAT(RunCommand("file " + ShellQuote(pattern)).output, HasSubstr("PNG image data, 256 x 200"));
    const std::string chain = Frame("chain", "");
    // The upper half's flat bands (their edges are vertical, so FXAA leaves
    // them) and the lower half's flat greys away from the diagonal.
    EXPECT_EQ(Compare(chain, pattern, "256x96+0+0"), 0);
    EXPECT_EQ(Compare(chain, pattern, "40x40+8+150"), 0);
    EXPECT_EQ(Compare(chain, pattern, "40x40+200+110"), 0);
    EXPECT_GT(Compare(chain, pattern, "256x100+0+100"), 0) << "the diagonal is smoothed";
    EXPECT_EQ(Compare(Frame("fxaa-off", "--set Effect/FXAA=0"), pattern), 0);
}

// FXAA off, each effect switched on alone changes the frame, and only inside
// its region: depth of field the far (lower) half, the outline the square
// of stencil marks at the upper left, tone mapping every colour.
TEST_F(StudioprobeFrames, EachEffectAloneChangesOnlyItsRegion)
{
    struct Case
    {
        const char* name;
        const char* settings;
        const char* region;
    };
    const Case cases[] = {
        {"dof", "--set Dev/EnableDOF=1", "256x110+0+90"},
        {"outline", "--set Dev/EnableOutline=1", "60x60+0+0"},
        {"tonemapping", "--set Dev/EnableToneMapping=1 --set Dev/ToneMapping/Brightness=0.2", "256x200+0+0"},
    };
    const std::string pattern = Frame("pattern", "--set Effect/FXAA=0");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string frame = Frame(c.name, std::string("--set Effect/FXAA=0 ") + c.settings);
        const double changed = Compare(frame, pattern);
        EXPECT_GT(changed, 0);
        EXPECT_EQ(Compare(frame, pattern, c.region), changed) << "every change inside " << c.region;
    }
}

// The null back end counts the draws a device would make.
TEST_F(StudioprobeFrames, StatsCountTheAdapterDrawsOfEveryFrame)
{
    struct Case
    {
        bool gl;
        const char* options;
        const char* draws;
    };
    const Case cases[] = {
        {true, "", "draws 1"},
        {true, "--set Effect/FXAA=0", "draws 0"},
        {true, "--disable-postprocess", "draws 0"},
        // Tone mapping that would change nothing is not drawn.
        {true,
         "--set Effect/FXAA=0 --set Dev/EnableToneMapping=1 --set Dev/ToneMapping/Brightness=0 "
         "--set Dev/ToneMapping/Contrast=1",
         "draws 0"},
        {false, "", "draws 1"},
        {false, "--set Effect/FXAA=0", "draws 0"},
        // Ambient occlusion's four passes before FXAA.
        {false, "--set Dev/EnableSSAO=1", "draws 5"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.gl ? "GL " : "Null ") + c.options);
        const std::string arguments = std::string("--frames 3 --stats ") + c.options;
        const auto result = c.gl ? ProbeGL(arguments)
                                 : RunCommand(std::string(KE_STUDIOPROBE_PATH) + " " + arguments + " 2>&1");
        ASSERT_EQ(result.status, 0) << result.output;
        for (const char* frame : {"frame 0: ", "frame 1: ", "frame 2: "})
            EXPECT_THAT(result.output, HasSubstr(std::string(frame) + c.draws));
        EXPECT_THAT(result.output, Not(HasSubstr("frame 3:")));
        EXPECT_THAT(result.output, Not(HasSubstr("[error]")));
    }
}

// The GPU self-tests on both real back ends: each logs its success once in
// five frames (the asynchronous read back one frame later at most); on OpenGL the two compute tests make nothing and say nothing.
TEST(StudioprobeTest, GpuSelfTestsPassOnLavapipeAndLlvmpipe)
{
    const std::string tests = "--show-buffer-readback-test --show-buffer-readback-async-test --show-buffer-copy-test "
                              "--show-texture-readback-test --show-vertex-buffer-update-test";
    for (const char* device : {"Vulkan", "GL"})
    {
        SCOPED_TRACE(device);
        const auto result =
            RunCommand(std::string("ASAN_OPTIONS=detect_leaks=0 xvfb-run -a ") + KE_STUDIOPROBE_PATH +
                       " --render-device " + device + " --render-device-dbglvl 1 --all-objects --frames 5 " + tests +
                       " 2>&1");
        ASSERT_EQ(result.status, 0) << result.output;
        const bool vulkan = std::string(device) == "Vulkan";
        for (const char* ok : {"BufferCopyTest: OK.", "TextureReadbackTest: OK.", "VertexBufferUpdateTest: OK."})
            EXPECT_EQ(Count(result.output, ok), 1u) << ok << "\n" << result.output;
        EXPECT_EQ(Count(result.output, "BufferReadbackTest: OK."), vulkan ? 2u : 0u) << "with the async one";
        EXPECT_EQ(Count(result.output, "AsyncBufferReadbackTest: OK."), vulkan ? 1u : 0u);
        EXPECT_THAT(result.output, Not(HasSubstr("[error]")));
        EXPECT_THAT(result.output, Not(HasSubstr("Failed to validate")));
    }
}

TEST(StudioprobeTest, AnUnknownCommandLineIsRefused)
{
    for (const char* arguments : {"list", "--list extra", "--size 0x10", "--size 64", "--set", "--set FXAA",
                                  "--set Effect/FXAA=no", "--set =1"})
    {
        SCOPED_TRACE(arguments);
        const auto result = RunCommand(std::string(KE_STUDIOPROBE_PATH) + " " + arguments + " 2>&1");
        EXPECT_EQ(result.status, 2);
        EXPECT_THAT(result.output, HasSubstr("studioprobe"));
    }
}
} // namespace
