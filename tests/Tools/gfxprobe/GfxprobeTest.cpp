// Drives gfxprobe under its own virtual X server (xvfb-run -a): the
// transfer scene against the picture ImageMagick draws, the quad scene's
// probes and its apitrace replay, the driver facts of debug level 3
// against glxinfo, and the Vulkan frames (lavapipe under the validation
// layer) against the GL ones.

#include "Support/ExternalTool.h"
#include "Support/TempDir.h"
#include "Support/TextSearch.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace
{
using ::testing::HasSubstr;
using ke::test::CommandUnderXvfb;
using ke::test::RunTool;
using ke::test::ShellQuote;

// The D-Bus and X11 stacks under the window system keep memory to the end;
// apitrace's wrapper library loads before the sanitizer's.
std::string Environment(const ke::test::TempDir& dir)
{
    // The suppression list lies in the test's own TempDir, so that object has to outlive the
    // command built from this string.
    const std::string suppressions = (dir / "lsan.supp").string();
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // list is complete on disk before a shell starts the tool that reads it.
    std::ofstream(suppressions) << "leak:libdbus-1.so\nleak:libX11.so\n";
    // AddressSanitizer aborts at start-up when another library is loaded ahead of its runtime,
    // hence verify_asan_link_order=0. The trailing space lets callers append the command directly.
    return "ASAN_OPTIONS=verify_asan_link_order=0 LSAN_OPTIONS=suppressions=" + ShellQuote(suppressions) + " ";
}

// Only builds the command line; the caller hands it to RunTool. The arguments are inserted as they
// are, so paths in them must already have gone through ShellQuote.
std::string Gfxprobe(const ke::test::TempDir& dir, const std::string& arguments)
{
    return Environment(dir) + CommandUnderXvfb(std::string(KE_GFXPROBE_PATH " ") + arguments + " 2>&1");
}

// Gives the number of differing pixels as text, so callers expect the string "0". The "?" for a
// run without a result can never equal it, and a failed comparison therefore cannot pass as a
// match.
std::string Compare(const std::string& a, const std::string& b)
{
    // ImageMagick's compare prints the metric on stderr, hence 2>&1, and null: throws the
    // difference picture away. It exits with 1 when the pictures differ, so "|| true" is needed to
    // get the count through in that case too.
    return RunTool("compare -metric AE " + ShellQuote(a) + " " + ShellQuote(b) + " null: 2>&1 || true").value_or("?");
}

TEST(GfxprobeTest, TransferSceneIsThePictureImageMagickDraws)
{
    ke::test::TempDir dir;
    const std::string png = (dir / "gl-transfer.png").string();
    ASSERT_TRUE(RunTool(Gfxprobe(dir, "--render-device GL --scene transfer --screenshot " + ShellQuote(png))));
    const std::string expected = (dir / "expected.png").string();
    // ImageMagick's rectangles include both corners: 32,96 to 95,159 covers 64 x 64 pixels.
    std::string draw = "convert -size 256x256 xc:'rgb(51,102,153)' -fill red -draw 'rectangle 32,96 95,159'";
    // The index works as a colour mask with red 1, green 2 and blue 4: entry 3 is yellow and entry
    // 6 cyan. Full green is spelled "lime", since "green" can mean a darker shade.
    const char* stripes[] = {"black", "red", "lime", "yellow", "blue", "magenta", "cyan", "white"};
    // Stripe 0 covers columns 112 to 127 and stripe 7 columns 224 to 239. Both ends are inclusive,
    // so the stripes are 16 wide and touch without overlapping; each runs from row 64 to 191.
    for (int i = 0; i < 8; ++i)
        draw += fmt::format(" -fill {} -draw 'rectangle {},64 {},191'", stripes[i], 112 + 16 * i, 127 + 16 * i);
    ASSERT_TRUE(RunTool(draw + " " + ShellQuote(expected)));
    EXPECT_EQ(Compare(png, expected), "0");
    // The comparison works on decoded pixels, so the container format and the size are checked
    // separately.
    EXPECT_THAT(RunTool("file " + ShellQuote(png)).value_or(""), HasSubstr("PNG image data, 256 x 256"));
}

// Vulkan on lavapipe under the validation layer draws the transfer scene
// pixel for pixel as OpenGL does. (The driver is unloaded before the leak
// check could name its allocations, so this run checks no leaks.)
TEST(GfxprobeTest, VulkanTransferSceneEqualsTheOpenGLOne)
{
    constexpr const char* kLavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
    // Opening the driver's manifest is the test for its presence. FAIL returns from the test, so a
    // machine without lavapipe gets a failure with this reason and not a skip.
    if (!std::ifstream(kLavapipe))
        FAIL() << "lavapipe (package mesa-vulkan-drivers) is not installed";
    ke::test::TempDir dir;
    const std::string gl = (dir / "gl-transfer.png").string();
    const std::string vk = (dir / "vk-transfer.png").string();
    ASSERT_TRUE(RunTool(Gfxprobe(dir, "--render-device GL --scene transfer --screenshot " + ShellQuote(gl))));
    // "|| true" keeps the log even when the tool exits with an error, so that the expectations
    // below can show what is missing from it. VK_ICD_FILENAMES limits the Vulkan loader to this
    // one driver, on which the count of one device relies.
    const std::string log =
        RunTool(std::string("ASAN_OPTIONS=detect_leaks=0 VK_ICD_FILENAMES=") + kLavapipe + " xvfb-run -a " +
                KE_GFXPROBE_PATH + " --render-device Vulkan --render-device-dbglvl 2 --scene transfer --screenshot " +
                ShellQuote(vk) + " 2>&1 || true")
            .value_or("");
    EXPECT_THAT(log, HasSubstr("Available devices (1 in total):"));
    EXPECT_THAT(log, HasSubstr("#0 llvmpipe ("));
    EXPECT_THAT(log, HasSubstr("[Vulkan] Vulkan adapter initialized."));
    // An empty log would meet this expectation too; the three before it establish that the log was
    // captured and that the adapter started.
    EXPECT_THAT(log, ::testing::Not(HasSubstr("VULKAN validation layer: [ERROR]")));
    EXPECT_EQ(Compare(gl, vk), "0");
}

TEST(GfxprobeTest, QuadSceneProbesAndItsTraceReplayMatchTheScreenshot)
{
    ke::test::TempDir dir;
    const std::string png = (dir / "gl-quad.png").string();
    const std::string trace = (dir / "quad.trace").string();
    // apitrace has to start the tool itself to record its calls, so the command is put together
    // here and not by Gfxprobe().
    const auto out = RunTool(Environment(dir) + CommandUnderXvfb("apitrace trace --output " + ShellQuote(trace) + " " +
                                                                 KE_GFXPROBE_PATH + " --scene quad --screenshot " +
                                                                 ShellQuote(png) + " 2>&1"));
    ASSERT_TRUE(out);
    EXPECT_THAT(*out, HasSubstr("probe (64, 64): 51 102 153 255"));   // the clear colour
    EXPECT_THAT(*out, HasSubstr("probe (136, 56): 0 0 0 255"));       // a black cell
    EXPECT_THAT(*out, HasSubstr("probe (152, 56): 255 255 0 255"));   // a white cell through the tint
    EXPECT_THAT(RunTool("file " + ShellQuote(png)).value_or(""), HasSubstr("PNG image data, 256 x 256"));

    // apitrace uses this as the beginning of each picture's name, so the dumped files land in the
    // test's folder beside the screenshot and the trace.
    const std::string prefix = (dir / "frame").string();
    ASSERT_TRUE(RunTool(CommandUnderXvfb("apitrace dump-images -o " + ShellQuote(prefix) + " " + ShellQuote(trace) +
                                         " >/dev/null 2>&1")));
    // The grep leaves out gl-quad.png, quad.trace and lsan.supp, which share the folder. ls sorts
    // by name, and the loop below keeps the last one.
    const std::string frames = RunTool("ls " + ShellQuote(dir.Path().string()) + " | grep '^frame'").value_or("");
    std::istringstream names(frames);
    std::string name, last;
    while (std::getline(names, name))
        last = name;
    // With an empty name, dir / last would mean the folder itself, so the test stops here if the
    // replay gave no picture.
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(Compare((dir / last).string(), png), "0");
}

TEST(GfxprobeTest, DebugLevelThreeNamesTheDriverAndTheLimitsGlxinfoReports)
{
    ke::test::TempDir dir;
    const auto out = RunTool(Gfxprobe(dir, "--render-device GL --render-device-dbglvl 3 --scene transfer"));
    ASSERT_TRUE(out);
    // This line and the next pin exact LLVM and Mesa versions, so they have to be updated together
    // with the machine's driver packages.
    EXPECT_THAT(*out, HasSubstr("Renderer: llvmpipe (LLVM 15.0.6, 256 bits)"));
    EXPECT_THAT(*out, HasSubstr("Version: 4.5 (Core Profile) Mesa 22.3.6"));
    EXPECT_THAT(*out, ::testing::Not(HasSubstr("not removed")));

    const std::string glxinfo = RunTool(CommandUnderXvfb("glxinfo -l")).value_or("");
    // glxinfo groups its limits by profile. Dropping everything before the core profile's heading
    // keeps an earlier group's value from being taken for the core one.
    const std::string core = glxinfo.substr(glxinfo.find("OpenGL core profile limits:"));
    // The tool's own label on the left, the name glxinfo prints on the right.
    const std::map<std::string, std::string> names = {
        {"Uniform Buffer Alignment", "GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT"},
        {"Max Vertex U. Blocks", "GL_MAX_VERTEX_UNIFORM_BLOCKS"},
        {"Max Fragment U. Blocks", "GL_MAX_FRAGMENT_UNIFORM_BLOCKS"},
        {"Max Geometry U. Blocks", "GL_MAX_GEOMETRY_UNIFORM_BLOCKS"},
        {"Max Compute U. Blocks", "GL_MAX_COMPUTE_UNIFORM_BLOCKS"},
        {"Max Uniform Block Size", "GL_MAX_UNIFORM_BLOCK_SIZE"},
        {"Max Texture Array Size", "GL_MAX_ARRAY_TEXTURE_LAYERS"},
        {"Max Debug Label Length", "GL_MAX_LABEL_LENGTH"},
        {"Max Debug Message Length", "GL_MAX_DEBUG_MESSAGE_LENGTH"},
        {"Max Texture Unit Count", "GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS"},
        {"Uniform Buffer Bindings", "GL_MAX_UNIFORM_BUFFER_BINDINGS"},
        {"Storage Buffer Bindings", "GL_MAX_SHADER_STORAGE_BUFFER_BINDINGS"},
        {"Max Vertex Attribs", "GL_MAX_VERTEX_ATTRIBS"},
    };
    int matched = 0;
    for (const auto& [ours, theirs] : names)
    {
        // The " = " closes the name, so a longer limit that merely begins with the same letters is
        // not matched.
        const auto found = ke::test::LineAfter(core, theirs + " = ");
        ASSERT_TRUE(found) << theirs;
        EXPECT_THAT(*out, HasSubstr("Renderer/Limits/" + ours + " = " + std::to_string(std::stoul(*found)))) << ours;
        ++matched;
    }
    // Equals the number of entries in the table above; adding or removing one means changing this
    // figure.
    EXPECT_EQ(matched, 13);
}

// Lavapipe and the validation layer are unloaded before the leak check, so
// what they keep cannot be told apart by name: the leak check is off here.
std::string VulkanGfxprobe(const std::string& arguments)
{
    // Unlike the earlier Vulkan run, this one also turns on synchronization validation, whose
    // findings come through the same layer messages that the tests search for errors.
    return "ASAN_OPTIONS=detect_leaks=0 VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json "
           "VK_LAYER_ENABLES=VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT " +
           CommandUnderXvfb(std::string(KE_GFXPROBE_PATH " --render-device Vulkan --render-device-dbglvl 2 ") +
                            arguments + " 2>&1");
}

// Reduces an output to its probe lines, in order, so that runs on different back ends can be
// compared although their log lines differ.
std::string Probes(const std::string& output)
{
    std::string probes;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("probe (", 0) == 0)
            probes.append(line).append("\n");
    return probes;
}

TEST(GfxprobeTest, VulkanDrawsTheFramesOfGlAndTheComputeSquares)
{
    ke::test::TempDir dir;
    for (const char* scene : {"quad", "transfer"})
    {
        SCOPED_TRACE(scene);
        const std::string gl = (dir / (std::string("gl-") + scene + ".png")).string();
        const std::string vk = (dir / (std::string("vk-") + scene + ".png")).string();
        const auto glOut = RunTool(Gfxprobe(dir, std::string("--render-device GL --scene ") + scene +
                                                     " --screenshot " + ShellQuote(gl)));
        const auto vkOut =
            RunTool(VulkanGfxprobe(std::string("--scene ") + scene + " --screenshot " + ShellQuote(vk)));
        ASSERT_TRUE(glOut);
        ASSERT_TRUE(vkOut);
        EXPECT_THAT(*vkOut, ::testing::Not(HasSubstr("[Vulkan] VULKAN validation layer: [ERROR]")));
        EXPECT_EQ(Probes(*vkOut), Probes(*glOut));
        // At most a few edge pixels of the 65,536 may differ.
        const std::string differing =
            RunTool("compare -metric AE -fuzz 2% " + ShellQuote(gl) + " " + ShellQuote(vk) + " " +
                    ShellQuote((dir / "diff.png").string()) + " 2>&1 || true")
                .value_or("?");
        // 64 of 65,536 pixels is about 0.1 percent. Compare() is not used because it has no colour
        // tolerance.
        EXPECT_LE(std::stoi(differing), 64) << differing;
    }
    // This scene is judged by the numbers it prints, the squares of 0 to 10, and needs no
    // screenshot or GL run.
    const auto squares = RunTool(VulkanGfxprobe("--scene compute"));
    ASSERT_TRUE(squares);
    EXPECT_THAT(*squares, HasSubstr("0 1 4 9 16 25 36 49 64 81 100"));
    EXPECT_THAT(*squares, ::testing::Not(HasSubstr("[Vulkan] VULKAN validation layer: [ERROR]")));
}
} // namespace
