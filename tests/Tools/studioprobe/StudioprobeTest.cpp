// Drives studioprobe as a process: the render-object lists the client's
// start-up sets up on the null back end, with the options that leave
// objects out, and the post-process chain over the fixed pattern on OpenGL
// under its own virtual X server (xvfb-run -a), its frames compared with
// ImageMagick's compare.

#include "Support/ExternalTool.h"
#include "Support/TempDir.h"
#include "Support/TextSearch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using ke::test::CommandUnderXvfb;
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

bool WriteText(const std::string& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary);
    file << text;
    return static_cast<bool>(file.flush());
}

using ke::test::Occurrences;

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
        const auto result = RunCommand(std::string(KE_STUDIOPROBE_PATH " --list ") + c.options + " 2>&1");
        ASSERT_EQ(result.status, 0) << result.output;
        EXPECT_THAT(Names(result.output), ElementsAreArray(c.names));
        EXPECT_EQ(Occurrences(result.output, kCLIWarning), c.cliWarnings) << result.output;
        EXPECT_THAT(result.output, Not(HasSubstr("postprocess effects disabled in VR")));
        EXPECT_THAT(result.output, Not(HasSubstr("[error]"))) << "every object finds its built-in material";
    }
}

// The probe on OpenGL, with the environment's settings before it; its
// output and exit status.
ke::test::CommandResult ProbeGL(const std::string& arguments, const std::string& environment = "")
{
    return RunCommand(environment + " ASAN_OPTIONS=detect_leaks=0 " +
                      CommandUnderXvfb(std::string(KE_STUDIOPROBE_PATH " --render-device GL ") + arguments +
                                       " 2>&1"));
}

// The probe on Vulkan (lavapipe under the validation layer). The driver is
// unloaded before the leak check could name what it keeps: no leak check.
ke::test::CommandResult ProbeVulkan(const std::string& arguments)
{
    return RunCommand("ASAN_OPTIONS=detect_leaks=0 VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json " +
                      CommandUnderXvfb(std::string(KE_STUDIOPROBE_PATH) +
                                       " --render-device Vulkan --render-device-dbglvl 2 " + arguments + " 2>&1"));
}

// How many pixels differ between the two pictures, in the region given as
// WxH+X+Y (the whole picture when empty), by more than the fuzz (a
// percentage for compare's -fuzz, none when empty); -1 when compare says no
// number.
double Compare(const std::string& a, const std::string& b, const std::string& region = "",
               const std::string& fuzz = "")
{
    const std::string crop = region.empty() ? "" : "[" + region + "]";
    const std::string metric = fuzz.empty() ? "-metric AE " : "-metric AE -fuzz " + fuzz + " ";
    const std::string output =
        RunCommand("compare " + metric + ShellQuote(a + crop) + " " + ShellQuote(b + crop) + " null: 2>&1").output;
    char* end = nullptr;
    const double count = std::strtod(output.c_str(), &end);
    return end != output.c_str() ? count : -1.0;
}

class StudioprobeFrames : public ::testing::Test
{
protected:
    // The frame of the options as a picture in the test's folder; the
    // probe's output stays in `output`.
    std::string Frame(const std::string& name, const std::string& options, bool vulkan = false,
                      const std::string& environment = "")
    {
        const std::string png = (dir / (name + ".png")).string();
        const std::string arguments = "--size 256x200 --screenshot " + ShellQuote(png) + " " + options;
        const auto result = vulkan ? ProbeVulkan(arguments) : ProbeGL(arguments, environment);
        EXPECT_EQ(result.status, 0) << result.output;
        if (vulkan)
        {
            EXPECT_THAT(result.output, HasSubstr("[Vulkan] Vulkan adapter initialized."));
            EXPECT_THAT(result.output, Not(HasSubstr("VULKAN validation layer: [ERROR]")));
        }
        output = result.output;
        return png;
    }

    // Writes the model fixtures into the test's folder and copies the named
    // files into the test models beside the probe, where the objects look.
    void InstallModels(std::initializer_list<const char*> files)
    {
        const std::filesystem::path models =
            std::filesystem::path(KE_STUDIOPROBE_PATH).parent_path() / "Data" / "Studio" / "TestModels";
        std::filesystem::create_directories(models);
        const std::string written = (dir / "models").string();
        std::filesystem::create_directories(written);
        const auto made = RunCommand(ke::test::Python3() + " " + KE_MODEL_FIXTURES + " write " + ShellQuote(written));
        ASSERT_EQ(made.status, 0) << made.output;
        for (const char* file : files)
            std::filesystem::copy_file(std::filesystem::path(written) / file, models / file,
                                       std::filesystem::copy_options::overwrite_existing);
    }

    ke::test::TempDir dir;
    std::string output;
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

// Vulkan turns clip-space y over, so the targets a view was drawn into hold
// it top row first there: the chain's passes must read them the other way
// round or the frame comes out upside down. Vulkan shows the view OpenGL
// shows, with every effect and with a script's draws in two views (the
// depth and the stencil marks of the pattern reach the Vulkan target too).
TEST_F(StudioprobeFrames, VulkanShowsTheFramesOfOpenGL)
{
    const std::string script = (dir / "draw.lua").string();
    ASSERT_TRUE(WriteText(script, "Callbacks.update = function()\n"
                                  "    DrawBillboard(0, Vec3(0, 0, -20), 6, Vec4(1, 0, 0, 1), 0)\n"
                                  "    DrawPointSpriteSphere(Vec3(5, 3, -20), 2, Vec4(0, 1, 0, 1), true)\n"
                                  "end\n"));
    const std::string lua = "--disable-postprocess --views 2 --lua " + ShellQuote(script);
    struct Case
    {
        const char* name;
        const char* options;
        bool keepsBands;
    };
    const Case cases[] = {
        {"pattern", "--disable-postprocess", true},
        {"fxaa", "", true},
        {"tonemapping", "--set Effect/FXAA=0 --set Dev/EnableToneMapping=1 --set Dev/ToneMapping/Brightness=0.2",
         false},
        {"ssao", "--set Effect/FXAA=0 --set Dev/EnableSSAO=1", false},
        {"ssr", "--set Effect/FXAA=0 --set Dev/EnableSSR=1", false},
        {"dof", "--set Effect/FXAA=0 --set Dev/EnableDOF=1", true},
        {"outline", "--set Effect/FXAA=0 --set Dev/EnableOutline=1", false},
        {"script", lua.c_str(), false},
    };
    const std::string pattern = Frame("gl-pattern", "--disable-postprocess");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string vulkan = Frame(std::string("vk-") + c.name, c.options, true);
        EXPECT_EQ(Compare(vulkan, Frame(std::string("gl-") + c.name, c.options)), 0);
        if (c.keepsBands)
        {
            EXPECT_EQ(Compare(vulkan, pattern, "256x96+0+0"), 0) << "the bands stay at the top";
        }
    }
}

// Each frame's descriptor sets are recycled: twenty thousand frames, past
// the 16,384 sets of a pool, draw without running out (the validation layer
// off, which would take minutes).
TEST(StudioprobeVulkan, FramesPastAPoolsSetsRunOutOfNothing)
{
    const auto result = RunCommand("ASAN_OPTIONS=detect_leaks=0 VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json " +
                                   CommandUnderXvfb(std::string(KE_STUDIOPROBE_PATH) +
                                                    " --render-device Vulkan --size 16x16 --frames 20000 2>&1"));
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_THAT(result.output, HasSubstr("[Vulkan] Vulkan adapter initialized."));
    EXPECT_THAT(result.output, Not(HasSubstr("VK_ERROR_OUT_OF_POOL_MEMORY")));
    EXPECT_THAT(result.output, Not(HasSubstr("[error]")));
}

// FXAA off, each effect switched on alone changes the frame, and only inside
// its region: ambient occlusion around the raised square, reflections the
// near (upper) half where a band meets the next one, depth of field the far
// (lower) half, the outline the square of stencil marks at the upper left,
// tone mapping every colour. Inside the region a patch that the effect must
// leave stays: the raised square's flat top, a band's inside, a flat grey
// that the blur keeps grey.
TEST_F(StudioprobeFrames, EachEffectAloneChangesOnlyItsRegion)
{
    struct Case
    {
        const char* name;
        const char* settings;
        const char* region;
        const char* kept;
    };
    const Case cases[] = {
        {"ssao", "--set Dev/EnableSSAO=1", "80x76+88+62", "30x30+113+85"},
        {"ssr", "--set Dev/EnableSSR=1", "256x100+0+0", "20x100+38+0"},
        {"dof", "--set Dev/EnableDOF=1", "256x110+0+90", "40x30+200+110"},
        {"outline", "--set Dev/EnableOutline=1", "60x60+0+0", nullptr},
        {"tonemapping", "--set Dev/EnableToneMapping=1 --set Dev/ToneMapping/Brightness=0.2", "256x200+0+0",
         nullptr},
    };
    const std::string pattern = Frame("pattern", "--set Effect/FXAA=0");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string frame = Frame(c.name, std::string("--set Effect/FXAA=0 ") + c.settings);
        const double changed = Compare(frame, pattern);
        EXPECT_GT(changed, 0);
        EXPECT_EQ(Compare(frame, pattern, c.region), changed) << "every change inside " << c.region;
        if (c.kept != nullptr)
        {
            EXPECT_EQ(Compare(frame, pattern, c.kept), 0) << c.kept;
        }
    }
}

// The outline follows what the scene marks in the stencil: the outline
// test's torus, seen from a --camera pose in front of it, is outlined and
// highlighted as the pattern's square of marks is, and nothing else
// changes; Vulkan draws the frame OpenGL draws.
TEST_F(StudioprobeFrames, TheOutlineFollowsTheStencilMarksOfTheScene)
{
    const std::string scene = "--set Effect/FXAA=0 --all-objects --show-outline-shader-test --camera 0,0,20";
    const std::string torus = "110x44+73+78";
    const std::string square = "64x64+0+0";
    const std::string plain = Frame("plain", scene);
    const std::string outlined = Frame("outlined", scene + " --set Dev/EnableOutline=1");
    const double aroundTorus = Compare(outlined, plain, torus);
    EXPECT_GT(aroundTorus, 1000.0);
    EXPECT_GT(Compare(outlined, plain, square), 0.0);
    EXPECT_EQ(aroundTorus + Compare(outlined, plain, square), Compare(outlined, plain)) << "nothing else changes";
    EXPECT_EQ(Compare(Frame("vk-outlined", scene + " --set Dev/EnableOutline=1", true), outlined), 0.0);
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
                                 : RunCommand(std::string(KE_STUDIOPROBE_PATH " ") + arguments + " 2>&1");
        ASSERT_EQ(result.status, 0) << result.output;
        for (const char* frame : {"frame 0: ", "frame 1: ", "frame 2: "})
            EXPECT_THAT(result.output, HasSubstr(std::string(frame) + c.draws));
        EXPECT_THAT(result.output, Not(HasSubstr("frame 3:")));
        EXPECT_THAT(result.output, Not(HasSubstr("[error]")));
    }
}

// The script draw functions through --lua on the null back end, which
// counts the draws: what a script draws serves every view of its frame and
// is gone in the next one; ten thousand billboards are one draw; an object
// an option left out draws nothing, without an error.
TEST_F(StudioprobeFrames, ScriptDrawsServeEveryViewOfTheirFrameOnly)
{
    struct Case
    {
        const char* name;
        const char* update;
        const char* options;
        std::array<int, 3> draws;
    };
    const char* billboard = "DrawBillboard(0, Vec3(0, 0, -20), 6, Vec4(1, 0, 0, 1), 0)";
    const std::string once = std::string("if frame == 0 then ") + billboard + " end";
    const char* sphere = "if frame == 0 then DrawBillboardSphere(Vec3(0, 0, -20), 2, Vec4(0, 1, 0, 1), false) end";
    const char* pointSprite =
        "if frame == 0 then DrawPointSpriteSphere(Vec3(0, 0, -20), 2, Vec4(0, 1, 0, 1), true) end";
    const char* many = "local entries = {}\n"
                       "for i = 1, 10000 do\n"
                       "    entries[i] = {texture = i % 4, position = Vec3(i % 100 - 50, i // 100 - 50, -30),\n"
                       "                  size = 1, color = Vec4(1, 1, 1, 1), angle = i}\n"
                       "end\n"
                       "DrawBillboards(entries)";
    const Case cases[] = {
        {"every frame", billboard, "", {1, 1, 1}},
        {"once", once.c_str(), "", {1, 0, 0}},
        {"sphere once", sphere, "", {1, 0, 0}},
        {"point sprite once", pointSprite, "", {1, 0, 0}},
        {"ten thousand", many, "", {1, 1, 1}},
        {"every frame, two views", billboard, "--views 2", {2, 2, 2}},
        {"once, two views", once.c_str(), "--views 2", {2, 0, 0}},
        {"sphere once, two views", sphere, "--views 2", {2, 0, 0}},
        {"left out", billboard, "--disable-billboard-object", {0, 0, 0}},
        {"sphere left out", sphere, "--disable-billboard-sphere-object", {0, 0, 0}},
        {"point sprite left out", pointSprite, "--disable-point-sprite-sphere-object", {0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string script = (dir / "draw.lua").string();
        ASSERT_TRUE(WriteText(script, std::string("local frame = 0\n"
                                                                  "Callbacks.update = function()\n") +
                                                          c.update + "\nframe = frame + 1\nend\n"));
        const auto result = RunCommand(std::string(KE_STUDIOPROBE_PATH " --disable-postprocess --frames 3 --stats ") +
                                       "--lua " + ShellQuote(script) + " " + c.options + " 2>&1");
        ASSERT_EQ(result.status, 0) << result.output;
        for (size_t frame = 0; frame < c.draws.size(); ++frame)
            EXPECT_THAT(result.output, HasSubstr("frame " + std::to_string(frame) +
                                                 ": draws " + std::to_string(c.draws[frame])));
        EXPECT_THAT(result.output, Not(HasSubstr("[error]")));
        EXPECT_THAT(result.output, Not(HasSubstr("error:")));
    }
}

// A script's fade started in the second frame: one whose duration measures
// nothing (0, -1, NaN) draws once and ends there, a long one goes on; the
// effect an option left out does nothing.
TEST_F(StudioprobeFrames, ScriptFadesRunForTheirDuration)
{
    struct Case
    {
        const char* duration;
        const char* options;
        std::array<int, 3> draws;
        size_t done;
    };
    const Case cases[] = {
        {"0", "", {0, 1, 0}, 1},
        {"-1", "", {0, 1, 0}, 1},
        {"0 / 0", "", {0, 1, 0}, 1},
        {"1000", "", {0, 1, 1}, 0},
        {"0", "--disable-screen-transition-effect", {0, 0, 0}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.duration) + " " + c.options);
        const std::string script = (dir / "fade.lua").string();
        ASSERT_TRUE(WriteText(script, std::string("local frame = 0\n"
                                                  "Callbacks.update = function()\n"
                                                  "    if frame == 1 then DisableRenderingWithFadeEffect(0, ") +
                                          c.duration + ") end\n    frame = frame + 1\nend\n"));
        const auto result = RunCommand(std::string(KE_STUDIOPROBE_PATH) +
                                       " --set Effect/FXAA=0 --set Dev/EnableScreenTransition=1 --frames 3 --stats "
                                       "--lua " +
                                       ShellQuote(script) + " " + c.options + " 2>&1");
        ASSERT_EQ(result.status, 0) << result.output;
        for (size_t frame = 0; frame < c.draws.size(); ++frame)
            EXPECT_THAT(result.output, HasSubstr("frame " + std::to_string(frame) +
                                                 ": draws " + std::to_string(c.draws[frame])));
        EXPECT_EQ(Occurrences(result.output, "Animation START"), c.draws[1]) << result.output;
        EXPECT_EQ(Occurrences(result.output, "Animation DONE"), c.done);
        EXPECT_THAT(result.output, Not(HasSubstr("[error]")));
    }
}

// A script's screen-colour request (Client:SetScreenColor, its alpha turned
// over) draws in the frame it was made in, or in every frame from there when
// permanent, and only with "Dev/EnableScreenColor" on: counted on the null
// back end, seen on OpenGL and Vulkan as the last frame all red (a request
// made in the first frame is gone by the last).
TEST_F(StudioprobeFrames, AScreenColourRequestColoursItsFrameOrEveryFrameWhenPermanent)
{
    struct Case
    {
        const char* name;
        const char* request;
        const char* enable;
        std::array<int, 3> draws;
        bool lastRed;
    };
    const Case cases[] = {
        {"once", "if frame == 1 then Client:SetScreenColor(Vec4(1, 0, 0, 0)) end", "1", {0, 1, 0}, false},
        {"last frame", "if frame == 2 then Client:SetScreenColor(Vec4(1, 0, 0, 0), false) end", "1", {0, 0, 1},
         true},
        {"permanent", "if frame == 1 then Client:SetScreenColor(Vec4(1, 0, 0, 0), true) end", "1", {0, 1, 1}, true},
        {"switched off", "if frame == 1 then Client:SetScreenColor(Vec4(1, 0, 0, 0), true) end", "0", {0, 0, 0},
         false},
    };
    const std::string red = (dir / "red.png").string();
    ASSERT_EQ(RunCommand("convert -size 256x200 xc:red " + ShellQuote(red)).status, 0);
    const std::string pattern = Frame("pattern", "--set Effect/FXAA=0");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string script = (dir / (std::string(c.name) + ".lua")).string();
        ASSERT_TRUE(WriteText(script, std::string("local frame = 0\nCallbacks.update = function()\n") + c.request +
                                          "\nframe = frame + 1\nend\n"));
        const std::string options = std::string("--frames 3 --set Effect/FXAA=0 --set Dev/EnableScreenColor=") +
                                    c.enable + " --lua " + ShellQuote(script);
        const auto counted = RunCommand(std::string(KE_STUDIOPROBE_PATH " --stats ") + options + " 2>&1");
        ASSERT_EQ(counted.status, 0) << counted.output;
        for (size_t frame = 0; frame < c.draws.size(); ++frame)
            EXPECT_THAT(counted.output, HasSubstr("frame " + std::to_string(frame) + ": draws " +
                                                  std::to_string(c.draws[frame])));
        EXPECT_THAT(counted.output, Not(HasSubstr("error")));
        for (const bool vulkan : {false, true})
        {
            SCOPED_TRACE(vulkan ? "Vulkan" : "GL");
            const std::string frame = Frame(std::string(vulkan ? "vk-" : "gl-") + c.name, options, vulkan);
            EXPECT_EQ(Compare(frame, c.lastRed ? red : pattern), 0);
        }
    }
}

// On OpenGL both views of a frame show its billboard and sphere where they
// stand, in front of the pattern.
TEST_F(StudioprobeFrames, BothViewsShowTheScriptDraws)
{
    const std::string script = (dir / "draw.lua").string();
    ASSERT_TRUE(WriteText(script, "Callbacks.update = function()\n"
                                                  "    DrawBillboard(0, Vec3(0, 0, -20), 6, Vec4(1, 0, 0, 1), 0)\n"
                                                  "    DrawBillboardSphere(Vec3(5, 3, -20), 2, Vec4(0, 1, 0, 1), false)\n"
                                                  "end\n"));
    const std::string pattern = Frame("pattern", "--disable-postprocess");
    const std::string views = Frame("views", "--disable-postprocess --views 2 --lua " + ShellQuote(script));
    EXPECT_THAT(RunCommand("file " + ShellQuote(views)).output, HasSubstr("PNG image data, 512 x 200"));
    const std::string second = (dir / "second.png").string();
    ASSERT_EQ(RunCommand("convert " + ShellQuote(views) + " -crop 256x200+256+0 +repage " + ShellQuote(second)).status,
              0);
    EXPECT_EQ(Compare(views, second, "256x200+0+0"), 0) << "the views are the same";
    const double changed = Compare(views, pattern, "256x200+0+0");
    EXPECT_GT(changed, 1000);
    EXPECT_EQ(Compare(views, pattern, "140x110+58+30"), changed) << "only around the middle";
    const auto probe = [&](int x, int y) {
        return RunCommand("convert " + ShellQuote(views) + " -format '%[pixel:p{" + std::to_string(x) + "," +
                          std::to_string(y) + "}]' info:")
            .output;
    };
    EXPECT_EQ(probe(128, 100), "srgba(255,0,0,1)") << "the billboard in the middle";
    EXPECT_EQ(probe(256 + 128, 100), "srgba(255,0,0,1)");
}

// The main targets made anew at another size: the chain follows them, and
// the effects whose targets hold the old main target's depth-stencil (the
// outline) draw what a run at that size from the start draws.
TEST_F(StudioprobeFrames, TheChainFollowsAResize)
{
    const auto atSize = [&](const std::string& name, const std::string& options) {
        const std::string png = (dir / (name + ".png")).string();
        EXPECT_EQ(ProbeGL("--size 128x100 --screenshot " + ShellQuote(png) + " " + options).status, 0);
        return png;
    };
    const std::string small = atSize("small", "--disable-postprocess");
    const std::string resized = Frame("resized", "--frames 3 --resize-at 1:128x100");
    EXPECT_THAT(RunCommand("file " + ShellQuote(resized)).output, HasSubstr("PNG image data, 128 x 100"));
    EXPECT_EQ(Compare(resized, small, "128x46+0+0"), 0) << "FXAA keeps the flat bands";
    EXPECT_GT(Compare(resized, small), 0) << "and smooths the diagonal";
    const std::string effects = "--set Effect/FXAA=0 --set Dev/EnableOutline=1 --set Dev/EnableDOF=1 "
                                "--set Dev/EnableSSAO=1";
    EXPECT_EQ(Compare(Frame("resized-effects", "--frames 3 --resize-at 1:128x100 " + effects),
                      atSize("small-effects", effects)),
              0);
}

TEST(StudioprobeTest, AScriptThatFailsFailsTheRun)
{
    ke::test::TempDir dir;
    const std::string script = (dir / "bad.lua").string();
    ASSERT_TRUE(WriteText(script, "print('before')\nerror('broken on purpose')\n"));
    auto result = RunCommand(std::string(KE_STUDIOPROBE_PATH " --lua ") + ShellQuote(script) + " 2>&1");
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.output, HasSubstr("before"));
    EXPECT_THAT(result.output, HasSubstr("error: "));
    EXPECT_THAT(result.output, HasSubstr("broken on purpose"));
    result = RunCommand(std::string(KE_STUDIOPROBE_PATH " --lua ") + ShellQuote((dir / "none.lua").string()) +
                        " 2>&1");
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.output, HasSubstr("studioprobe: cannot read"));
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
            RunCommand("ASAN_OPTIONS=detect_leaks=0 " +
                       CommandUnderXvfb(std::string(KE_STUDIOPROBE_PATH " --render-device ") + device +
                                        " --render-device-dbglvl 1 --all-objects --frames 5 " + tests + " 2>&1"));
        ASSERT_EQ(result.status, 0) << result.output;
        const bool vulkan = std::string(device) == "Vulkan";
        for (const char* ok : {"BufferCopyTest: OK.", "TextureReadbackTest: OK.", "VertexBufferUpdateTest: OK."})
            EXPECT_EQ(Occurrences(result.output, ok), 1u) << ok << "\n" << result.output;
        EXPECT_EQ(Occurrences(result.output, "BufferReadbackTest: OK."), vulkan ? 2u : 0u) << "with the async one";
        EXPECT_EQ(Occurrences(result.output, "AsyncBufferReadbackTest: OK."), vulkan ? 1u : 0u);
        EXPECT_THAT(result.output, Not(HasSubstr("[error]")));
        EXPECT_THAT(result.output, Not(HasSubstr("Failed to validate")));
    }
}

// An uber object of the bee fixture (copied into the data folder's test
// models beside the probe) seen from a --camera pose: in front of the
// camera its meshes and box change the frame, with the camera turned away
// the frame is the pattern alone, on OpenGL and Vulkan.
TEST_F(StudioprobeFrames, TheCameraPoseDecidesWhetherTheModelShows)
{
    InstallModels({"bee.glb"});
    if (HasFatalFailure())
        return;
    for (const bool vulkan : {false, true})
    {
        SCOPED_TRACE(vulkan ? "Vulkan" : "GL");
        const std::string options = "--disable-postprocess --all-objects --show-uber-object ";
        const std::string pattern = Frame("pattern", options + "wasp", vulkan);
        const std::string facing = Frame("facing", options + "bee --camera 3,-1,12", vulkan);
        const std::string away = Frame("away", options + "bee --camera 3,-1,12,0,180,0", vulkan);
        EXPECT_GT(Compare(facing, pattern), 1000.0);
        EXPECT_EQ(Compare(away, pattern), 0.0);
    }
    for (const char* pose : {"1,2", "1,2,3,4", "1,2,3,4,5,6,7", "a,b,c", "1,,2"})
    {
        SCOPED_TRACE(pose);
        const auto result = RunCommand(std::string(KE_STUDIOPROBE_PATH " --camera ") + pose + " 2>&1");
        EXPECT_EQ(result.status, 2);
        EXPECT_THAT(result.output, HasSubstr("--camera takes X,Y,Z or X,Y,Z,A,B,C"));
    }
}

// The mean red, green and blue (0 to 255) of the picture's region WxH+X+Y.
std::array<double, 3> Mean(const std::string& png, const std::string& region)
{
    const std::string output = RunCommand("convert " + ShellQuote(png + "[" + region + "]") +
                                          " -format '%[fx:mean.r*255] %[fx:mean.g*255] %[fx:mean.b*255]' info: 2>&1")
                                   .output;
    std::array<double, 3> mean{-1, -1, -1};
    std::istringstream(output) >> mean[0] >> mean[1] >> mean[2];
    return mean;
}

// The imported OBJ fixture (two quads, red and blue textures, copied beside
// the probe as the sponza model) lit by the image-based-lighting maps its
// first frame gives the renderer: each quad shows its texture's colour, on
// OpenGL and Vulkan alike, and nothing outside them changes; turned away,
// the frame is the pattern. On Null the first frame's eight lighting draws
// come once, before the two meshes.
TEST_F(StudioprobeFrames, TheSponzaModelShowsItsTexturesUnderTheComputedLighting)
{
    InstallModels({"sponza.obj", "sponza.mtl", "red.png", "blue.png"});
    if (HasFatalFailure())
        return;
    const std::string options = "--disable-postprocess --all-objects --show-sponza";
    const std::string left = "40x40+65+70", right = "40x40+140+70";
    std::array<std::string, 2> facing;
    for (const bool vulkan : {false, true})
    {
        SCOPED_TRACE(vulkan ? "Vulkan" : "GL");
        const std::string pattern = Frame("pattern", "--disable-postprocess", vulkan);
        facing[vulkan] = Frame(vulkan ? "vk-facing" : "gl-facing", options, vulkan);
        const std::array<double, 3> red = Mean(facing[vulkan], left);
        const std::array<double, 3> blue = Mean(facing[vulkan], right);
        EXPECT_GT(red[0], 100.0);
        EXPECT_LT(std::max(red[1], red[2]), red[0] / 3) << "the left quad is red";
        EXPECT_GT(blue[2], 100.0);
        EXPECT_LT(std::max(blue[0], blue[1]), blue[2] / 3) << "the right quad is blue";
        EXPECT_EQ(Compare(facing[vulkan], pattern, "256x60+0+0"), 0) << "above the quads";
        EXPECT_EQ(Compare(facing[vulkan], pattern, "256x60+0+140"), 0) << "below them";
        EXPECT_EQ(Compare(Frame("away", options + " --camera 0,0,0,0,180,0", vulkan), pattern), 0);
    }
    for (const std::string& region : {left, right})
    {
        const std::array<double, 3> gl = Mean(facing[0], region);
        const std::array<double, 3> vulkan = Mean(facing[1], region);
        for (size_t c = 0; c < 3; ++c)
            EXPECT_NEAR(gl[c], vulkan[c], 8.0) << region << " channel " << c;
    }
    struct Case
    {
        const char* camera;
        const char* first;
        const char* second;
    };
    const Case cases[] = {{"0,0,0", "frame 0: draws 10", "frame 1: draws 2"},
                          {"0,0,0,0,180,0", "frame 0: draws 8", "frame 1: draws 0"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.camera);
        const auto result = RunCommand(std::string(KE_STUDIOPROBE_PATH " ") + options + " --frames 2 --stats --camera " +
                                       c.camera + " 2>&1");
        ASSERT_EQ(result.status, 0) << result.output;
        EXPECT_THAT(result.output, HasSubstr(c.first));
        EXPECT_THAT(result.output, HasSubstr(c.second));
        EXPECT_THAT(result.output, Not(HasSubstr("[error]")));
    }
}

// The PBR scene alone: its first frame computes the lighting inputs (one
// environment, one irradiance, five prefilter and one BRDF draw) before its
// 52 draws, later frames draw only those; on the devices every level of the
// prefiltered map holds what was rendered for it.
TEST(StudioprobeTest, ThePbrSceneComputesItsInputsOnceAndFillsEveryPrefilterLevel)
{
    const std::string scene = " --show-pbr-scene --all-objects --disable-postprocess --disable-billboard-object "
                              "--disable-billboard-sphere-object --disable-point-sprite-sphere-object ";
    for (const bool gl : {false, true})
    {
        SCOPED_TRACE(gl ? "GL" : "Null");
        const std::string arguments = scene + "--frames 3 --stats";
        const auto result =
            gl ? ProbeGL(arguments) : RunCommand(std::string(KE_STUDIOPROBE_PATH) + arguments + " 2>&1");
        ASSERT_EQ(result.status, 0) << result.output;
        EXPECT_THAT(result.output, HasSubstr("frame 0: draws 60"));
        EXPECT_THAT(result.output, HasSubstr("frame 1: draws 52"));
        EXPECT_THAT(result.output, HasSubstr("frame 2: draws 52"));
        EXPECT_THAT(result.output, Not(HasSubstr("[error]")));
    }
    for (const bool vulkan : {false, true})
    {
        SCOPED_TRACE(vulkan ? "Vulkan" : "GL");
        const std::string arguments = scene + "--prefilter-levels";
        const auto result = vulkan ? ProbeVulkan(arguments) : ProbeGL(arguments);
        ASSERT_EQ(result.status, 0) << result.output;
        const std::array<const char*, 5> levels = {
            "prefilter level 0: 128x128, unwritten 0, differing from its render 0 of 73728",
            "prefilter level 1: 64x64, unwritten 0, differing from its render 0 of 18432",
            "prefilter level 2: 32x32, unwritten 0, differing from its render 0 of 4608",
            "prefilter level 3: 16x16, unwritten 0, differing from its render 0 of 1152",
            "prefilter level 4: 8x8, unwritten 0, differing from its render 0 of 384"};
        for (const char* level : levels)
            EXPECT_THAT(result.output, HasSubstr(level));
        EXPECT_THAT(result.output, Not(HasSubstr("[error]")));
        EXPECT_THAT(result.output, Not(HasSubstr("Failed to validate")));
        // Each PBR stage has its own "mat" block, filled member by member.
        EXPECT_THAT(result.output, Not(HasSubstr("conflicting uniform name")));
    }
}

// A colour at a place of a frame (x from the left, y from the top), each
// channel within 8 of it.
struct Spot
{
    int x, y;
    std::array<int, 3> rgb;
};

// The red, green and blue bytes of a 256 x 200 frame, its top row first;
// empty when ImageMagick could not read it.
std::vector<uint8_t> RgbBytes(const std::string& png)
{
    const std::string rgb = RunCommand("convert " + ShellQuote(png) + " -depth 8 rgb:-").output;
    if (rgb.size() != 256u * 200u * 3u)
        return {};
    return std::vector<uint8_t>(rgb.begin(), rgb.end());
}

const uint8_t* TexelAt(const std::vector<uint8_t>& rgb, int x, int y)
{
    return rgb.data() + (static_cast<size_t>(y) * 256 + x) * 3;
}

void ExpectSpots(const std::string& png, const std::vector<Spot>& spots)
{
    const std::vector<uint8_t> rgb = RgbBytes(png);
    ASSERT_FALSE(rgb.empty()) << png;
    for (const Spot& spot : spots)
        for (size_t c = 0; c < 3; ++c)
            EXPECT_NEAR(TexelAt(rgb, spot.x, spot.y)[c], spot.rgb[c], 8)
                << "channel " << c << " at (" << spot.x << ", " << spot.y << ")";
}

// The reference pictures were made by these tests' own command lines on
// llvmpipe; compare's fuzz and a few pixels along the edges allow for the
// rasterisers' rounding.
std::string Reference(const std::string& name)
{
    return std::string(KE_STUDIOPROBE_PICTURES "/") + name + ".png";
}
constexpr double kEdgePixels = 24;
constexpr const char* kFuzz = "2%";

// The demo draw objects over the blank frame, each from a pose that sees it
// whole, on OpenGL and Vulkan: the frame is its reference picture, and the
// colours at known places say what each draw did.
TEST_F(StudioprobeFrames, EachDemoObjectDrawsItsReferencePicture)
{
    // DrawCallTest's rows from y = 60 (the top) down to y = 10, and in each
    // the instances drawn at x = -20 ... 20: the rows without instancing
    // read instance 0, the row at y = 30 and the last one instances 2 and 3.
    const std::array<std::array<bool, 5>, 6> rows = {{{true, false, false, false, false},
                                                      {true, false, false, false, false},
                                                      {true, true, true, true, true},
                                                      {false, false, true, true, false},
                                                      {true, true, true, true, true},
                                                      {false, false, true, true, false}}};
    const std::array<int, 5> columns = {59, 93, 128, 163, 197};
    const std::array<int, 6> rowsAt = {13, 48, 83, 117, 152, 187};
    const std::array<std::array<int, 3>, 5> colours = {
        {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {255, 0, 255}}};
    std::vector<Spot> drawCalls;
    for (size_t row = 0; row < rows.size(); ++row)
        for (size_t instance = 0; instance < columns.size(); ++instance)
            drawCalls.push_back({columns[instance], rowsAt[row],
                                 rows[row][instance] ? colours[instance] : std::array<int, 3>{0, 0, 0}});
    struct Case
    {
        const char* name;
        const char* options;
        std::vector<Spot> spots;
    };
    const Case cases[] = {
        // Red, green and blue corners from the vertex index, 5 ahead.
        {"dummy-triangle",
         "--show-dummy-triangle",
         {{100, 128, {217, 15, 23}}, {155, 128, {15, 217, 23}}, {128, 75, {17, 21, 218}}, {10, 10, {0, 0, 0}}}},
        // The turned box from in front: z = +10 yellow, x = +10 magenta,
        // y = -10 green, each times its grid cell's grey at alpha 0 ...
        {"dummy-box-front",
         "--show-dummy-box-object --camera 10,-14.1,45",
         {{111, 77, {156, 156, 0}}, {148, 99, {132, 0, 132}}, {111, 121, {0, 120, 0}}}},
        // ... and from behind: x = -10 red, z = -10 blue, y = +10 cyan.
        {"dummy-box-back",
         "--show-dummy-box-object --camera 10,-14.1,-65,0,180,0",
         {{106, 99, {96, 0, 0}}, {143, 77, {0, 0, 168}}, {143, 121, {0, 84, 84}}}},
        {"draw-call-test", "--show-draw-call-test --camera 0,35,50", drawCalls},
        // Seen from behind: the large cube's checker unlit, and in front of
        // it the small one lit at 100 from the other side, a fifth as bright.
        {"light-test",
         "--show-light-test --camera 0,0,-45,0,180,0",
         {{108, 84, {255, 255, 255}}, {124, 84, {128, 128, 128}}, {140, 108, {51, 51, 51}}, {140, 112, {26, 26, 26}}}},
    };
    for (const Case& c : cases)
        for (const bool vulkan : {false, true})
        {
            SCOPED_TRACE(std::string(c.name) + (vulkan ? " Vulkan" : " GL"));
            const std::string frame =
                Frame(std::string(vulkan ? "vk-" : "gl-") + c.name,
                      std::string("--blank --disable-postprocess --all-objects ") + c.options, vulkan);
            EXPECT_THAT(output, Not(HasSubstr("[error]")));
            EXPECT_LE(Compare(frame, Reference(c.name), "", kFuzz), kEdgePixels);
            ExpectSpots(frame, c.spots);
        }
}

// The five instances at x = -20 ... 20 (y = 20). The float ones take the
// colour of their random 3 x 4 matrix's diagonal, never the magenta of a
// 4 x 3 matrix that is not its transpose, in the reference's silhouette;
// the double ones are cyan on OpenGL, while Vulkan (lavapipe reads no 64-bit
// vertex format) refuses their pipeline with a line and draws nothing.
TEST_F(StudioprobeFrames, MatrixInstancesShowInFloatAndInDoubleWhereTheDeviceReadsThem)
{
    const std::array<int, 5> columns = {51, 89, 128, 166, 205};
    const std::string options = "--blank --disable-postprocess --all-objects --camera 0,20,45 ";
    const std::string black = (dir / "black.png").string();
    ASSERT_EQ(RunCommand("convert -size 256x200 xc:black " + ShellQuote(black)).status, 0);
    for (const bool vulkan : {false, true})
    {
        SCOPED_TRACE(vulkan ? "Vulkan" : "GL");
        const std::string device = vulkan ? "vk-" : "gl-";
        const std::string floats = Frame(device + "float", options + "--show-matrix-instancing-test", vulkan);
        EXPECT_THAT(output, Not(HasSubstr("[error]")));
        const std::string silhouette = (dir / (device + "silhouette.png")).string();
        ASSERT_EQ(RunCommand("convert " + ShellQuote(floats) + " -fill white +opaque black " + ShellQuote(silhouette))
                      .status,
                  0);
        EXPECT_LE(Compare(silhouette, Reference("matrix-instancing-test-silhouette"), "", kFuzz), kEdgePixels);
        const std::vector<uint8_t> rgb = RgbBytes(floats);
        ASSERT_FALSE(rgb.empty());
        for (const int x : columns)
        {
            const uint8_t* texel = TexelAt(rgb, x, 100);
            EXPECT_GT(texel[0] + texel[1] + texel[2], 0) << "an instance at column " << x;
            EXPECT_FALSE(texel[0] == 255 && texel[1] == 0 && texel[2] == 255) << "the matrices agree at " << x;
        }

        const std::string doubles = Frame(device + "double", options + "--show-matrix-instancing-test-double", vulkan);
        if (vulkan)
        {
            EXPECT_THAT(output, HasSubstr("[Vulkan] Attribute named 'v_position0' coming from shader "
                                          "'matrix_instancing_test_double_effect' has format "
                                          "VK_FORMAT_R64G64B64_SFLOAT that the device cannot read from a vertex "
                                          "buffer"));
            EXPECT_EQ(Compare(doubles, black), 0);
            continue;
        }
        EXPECT_LE(Compare(doubles, Reference("matrix-instancing-test-double"), "", kFuzz), kEdgePixels);
        std::vector<Spot> cyan;
        for (const int x : columns)
            cyan.push_back({x, 100, {0, 255, 255}});
        ExpectSpots(doubles, cyan);
    }
}

// Records 2, 3 and 0 of the instance stream as three quads 60 ahead (their
// red growing with x), records 1 (the middle) and 4 never: in one
// multi-draw from a first instance on OpenGL and Vulkan, and in two draws
// with the stream binding moved on an OpenGL whose driver offers no
// first-instance draws (version 4.1 without GL_ARB_base_instance), the
// same picture.
TEST_F(StudioprobeFrames, TheInstanceDemoShowsTheSameStripsWithOrWithoutAFirstInstance)
{
    const std::string options = "--blank --disable-postprocess --all-objects --show-instance-demo-object";
    const std::string gl = Frame("gl", options);
    EXPECT_THAT(output, HasSubstr("] BaseVertex BaseInstance"));
    const std::string masked = Frame("gl-masked", options, false,
                                     "MESA_GL_VERSION_OVERRIDE=4.1 MESA_EXTENSION_OVERRIDE=-GL_ARB_base_instance");
    EXPECT_THAT(output, HasSubstr("Supported drawing commands: "));
    EXPECT_THAT(output, Not(HasSubstr("BaseInstance"))) << "no first-instance draws";
    EXPECT_THAT(output, Not(HasSubstr("[error]")));
    const std::string vulkan = Frame("vk", options, true);
    EXPECT_EQ(Compare(masked, gl), 0);
    EXPECT_EQ(Compare(vulkan, gl), 0);
    EXPECT_LE(Compare(gl, Reference("instance-demo"), "", kFuzz), kEdgePixels);
    ExpectSpots(gl, {{157, 71, {191, 204, 0}},
                     {186, 42, {255, 204, 0}},
                     {99, 129, {64, 204, 0}},
                     {128, 100, {0, 0, 0}},
                     {215, 13, {0, 0, 0}}});
}

TEST(StudioprobeTest, AnUnknownCommandLineIsRefused)
{
    for (const char* arguments : {"list", "--list extra", "--size 0x10", "--size 64", "--set", "--set FXAA",
                                  "--set Effect/FXAA=no", "--set =1", "--views 3", "--views 0", "--resize-at 3",
                                  "--resize-at x:64x64", "--resize-at 3:64"})
    {
        SCOPED_TRACE(arguments);
        std::string command = KE_STUDIOPROBE_PATH " ";
        command += arguments;
        command += " 2>&1";
        const auto result = RunCommand(command);
        EXPECT_EQ(result.status, 2);
        EXPECT_THAT(result.output, HasSubstr("studioprobe"));
    }
}
} // namespace
