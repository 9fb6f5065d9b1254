// Drives kefx as a process over an asset folder that the test builds with the
// program's own asset database and effect type (so the side files carry the
// ids the effects link): expansion, compiles per renderer state on the null,
// OpenGL and Vulkan back ends, command-line rules, and draws compared with
// the pictures ImageMagick makes.

#include "Core/Asset/AssetSource.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FileStream.h"
#include "Core/KEAny/KEAny.h"
#include "Core/Lua/CoreTypes.h"
#include "Graphics/GraphicsTypes.h"
#include "Renderer/Effect.h"
#include "Renderer/RendererEnums.h"
#include "Renderer/RendererTestSupport.h"
#include "Support/ExternalTool.h"
#include "Support/TempDir.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace
{
using ::testing::HasSubstr;
using ::testing::Not;
using ke::graphics::ShaderType;
using ke::test::RunTool;
using ke::test::ShellQuote;

// Both pbr.glsl and broken.glsl start from this text, so the effects that compile and the one that
// fails differ by the appended lines alone.
constexpr const char* kShader = ke::test::kTintedTriangleShader;
constexpr const char* kTint = ke::test::kDefinesTint;

// Each test gets its own folder with GLSL files and .keEffect files that link to them. The test
// then runs the tool on that folder through Kefx and judges it by the printed text and the exit
// status, so nothing of the compile itself happens in this process.
class KefxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The types are registered before the first Effect object is put in a KEAny and saved as
        // XML below.
        ke::test::RegisterRendererTestTypes();
        // The database belongs to the process, not to the fixture. It is reset before this folder
        // becomes a source, so that assets of an earlier test do not mix with this one's, and
        // again at the end once the files are written.
        ke::asset::detail::ResetDatabase();
        ke::Assets::AddSource(m_dir.Path().generic_string(), "kefx", false, true, true, true);
        Write("fx/a.glsl", "#include \"b.glsl\"\nvoid a() {}\n");
        Write("fx/b.glsl", "float b;");
        Write("fx/tint.glsl", kTint);
        const auto source = Write("fx/pbr.glsl", kShader);
        // The parameter list is never closed, but the fragment define guards it, so the error
        // belongs to the Fragment stage and the test can expect that name in the message.
        const auto broken =
            Write("fx/broken.glsl", std::string(kShader) + "#if defined(KE_SHADER_FRAGMENT)\nfloat broken(\n#endif\n");
        // The flags an effect lists limit what a requested state can switch on. The first two
        // effects share source and flags and differ in name alone, which is what the define rules
        // are matched against.
        Effect("pbr_effect", source, {"Shadows", "PBR", "IBL"});
        Effect("my_pbr_effect", source, {"Shadows", "PBR", "IBL"});
        Effect("depth_effect", source, {"DepthPass", "Shadows", "Fog", "VR"});
        Effect("broken_effect", broken, {"Shadows", "PBR"});
        ke::asset::detail::ResetDatabase();
    }

    // Writes a file below the test folder and registers it, giving back the asset that Effect
    // links to. The check is an EXPECT because a fatal gtest assertion cannot be used in a
    // function that returns a value.
    std::shared_ptr<ke::Asset> Write(const std::string& relpath, const std::string& text)
    {
        const auto path = m_dir / relpath;
        // The first write creates the fx folder; for later files the call finds it there and does
        // nothing.
        std::filesystem::create_directories(path.parent_path());
        EXPECT_TRUE(ke::FileStream::WriteFile(path, text));
        return ke::Assets::UpdateAssetByFile(path.generic_string(), ke::AssetFileAdded);
    }

    // Saves an effect as XML next to the shaders and registers it. The sources must have been
    // written first, since the links are made from their assets. A failed ASSERT leaves this
    // helper, not SetUp.
    void Effect(const std::string& name, const std::shared_ptr<ke::Asset>& source, std::vector<std::string> flags)
    {
        auto effect = std::make_shared<ke::renderer::Effect>();
        // Both stages link to one file; the code of a stage is told apart inside it by defines
        // such as KE_SHADER_FRAGMENT.
        effect->shaderFiles[ShaderType::Vertex] = ke::AssetLink(source);
        effect->shaderFiles[ShaderType::Fragment] = ke::AssetLink(source);
        effect->rendererFlags = std::move(flags);
        ke::KEAny value;
        value.Set(effect);
        const std::string path = (m_dir / ("fx/" + name + ".keEffect")).generic_string();
        ASSERT_TRUE(value.SaveXMLFile(path));
        ke::Assets::UpdateAssetByFile(path, ke::AssetFileAdded);
    }

    // Runs the tool through the shell and returns stdout and stderr as one text, with ok set from
    // the exit status. The arguments are pasted in as they are, so callers quote paths and
    // anything with shell characters themselves.
    std::string Kefx(const std::string& arguments, bool& ok)
    {
        // The Vulkan driver is unloaded before the leak check could name its
        // allocations: runs on it check no leaks.
        const std::string leaks =
            arguments.find("--render-device Vulkan") != std::string::npos ? "ASAN_OPTIONS=detect_leaks=0 " : "";
        // The ASAN_OPTIONS assignment has to come first in the command, where the shell takes it
        // as an environment setting for what follows.
        const ke::test::CommandResult run = ke::test::RunCommand(
            leaks + ke::test::CommandUnderXvfb(std::string(KE_KEFX_PATH " ") + arguments + " 2>&1"));
        ok = run.status == 0;
        return run.output;
    }

    // The output without the log lines that the tool writes beside it.
    static std::string WithoutLog(const std::string& text)
    {
        std::string kept;
        size_t begin = 0;
        while (begin < text.size())
        {
            // The end is moved past the newline, so a kept line keeps it. With "ab\n[20x\ncd" the
            // pieces are 0 to 3, 3 to 8 and 8 to 10; the middle one is dropped and "ab\ncd"
            // remains. A last line without a newline ends at the text's size, which also ends the
            // loop.
            size_t end = text.find('\n', begin);
            end = end == std::string::npos ? text.size() : end + 1;
            // Log lines are recognised by their first three characters. A line shorter than that
            // compares unequal and is kept.
            if (text.compare(begin, 3, "[20") != 0)
                kept.append(text, begin, end - begin);
            begin = end;
        }
        return kept;
    }

    std::string Dir() const { return ShellQuote(m_dir.Path().string()); }
    // Unlike Dir, this path is not quoted, because it is also compared with paths in the tool's
    // output. Quote it before it goes into a command.
    std::string PathOf(const std::string& relpath) const { return (m_dir / relpath).generic_string(); }

    ke::test::TempDir m_dir;
};

TEST_F(KefxTest, ExpandPrintsTheFivePieces)
{
    bool ok = false;
    const std::string out = WithoutLog(Kefx("expand " + Dir() + " fx/a.glsl", ok));
    ASSERT_TRUE(ok) << out;
    // The second number of each #line is the index of the file, 0 for a.glsl and 1 for b.glsl. The
    // doubled braces are fmt's escape for the literal braces of the function body.
    EXPECT_EQ(out, fmt::format("#line 1 0 // 0 refers to file '{0}'\n#line 1 1 // 1 refers to file '{1}'\nfloat b;\n"
                               "#line 2 0 // 0 refers to file '{0}'\nvoid a() {{}}\n",
                               PathOf("fx/a.glsl"), PathOf("fx/b.glsl")));
}

TEST_F(KefxTest, CompilesOncePerKeyOnTheNullBackEnd)
{
    bool ok = false;
    // Lighting is requested but not listed by pbr_effect, so it yields no define and no key bit:
    // 0x11 has two bits set, for the two flags that remain.
    std::string out = Kefx("compile " + Dir() + " pbr_effect --flags Shadows,Lighting,PBR --render-device Null", ok);
    ASSERT_TRUE(ok) << out;
    EXPECT_THAT(out, HasSubstr("key 0x11\ndefines:\n#define KE_ENABLE_SHADOWS\n#define KE_ENABLE_PBR\n--- Vertex ---\n"
                               "#define KE_ENABLE_SHADOWS\n#define KE_ENABLE_PBR\n#line 1 0"));
    EXPECT_THAT(out, HasSubstr("first request: 2 compiles"));
    // The count is a running total. Two compiles, one for each stage, after the first request and
    // still two after the second mean that the second request compiled nothing.
    EXPECT_THAT(out, HasSubstr("second request: 2 compiles"));

    out = Kefx("compile " + Dir() + " depth_effect --flags DepthPass,Shadows,Fog,VR --render-device Null", ok);
    ASSERT_TRUE(ok) << out;
    // Four flags are requested and listed, but the key 0x20040 has two bits and the defines name
    // DepthPass and VR: Shadows and Fog drop out of a depth pass.
    EXPECT_THAT(out, HasSubstr("key 0x20040\ndefines:\n#define KE_DEPTH_PASS\n#define KE_VR\n"));

    // A rule is a pattern for the effect name followed by defines, parted by semicolons; the
    // single quotes keep the shell from ending the command there. The second rule has no define
    // and the third has a pattern that is no valid regular expression. Both are reported, and the
    // run still succeeds with the first rule applied.
    const std::string rules = " --effect-defines0 'pbr_.*;#define A 1;#define B 2' --effect-defines1 x"
                              " --effect-defines2 '([;#define A 1'";
    out = Kefx("compile " + Dir() + " pbr_effect --flags Shadows,PBR --render-device Null" + rules, ok);
    ASSERT_TRUE(ok) << out;
    EXPECT_THAT(out, HasSubstr("#define KE_ENABLE_PBR\n#define A 1\n#define B 2\n#line 1 0"));
    EXPECT_THAT(out, HasSubstr("Invalid CLI define: x"));
    EXPECT_THAT(out, HasSubstr("Invalid CLI define: ([;#define A 1"));
    // The pattern pbr_.* occurs inside my_pbr_effect but does not match it from the start, so the
    // absent define shows that the whole name has to match.
    out = Kefx("compile " + Dir() + " my_pbr_effect --flags Shadows,PBR --render-device Null" + rules, ok);
    ASSERT_TRUE(ok) << out;
    EXPECT_THAT(out, Not(HasSubstr("#define A 1\n")));
}

// Adds the back end's name as the parameter; the folder and effects come from the base fixture and
// are built anew for each back end.
class KefxDrawTest : public KefxTest, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(KefxDrawTest, DrawsTheColourOfItsDefines)
{
    if (!ke::test::HaveTool("compare") || !ke::test::HaveTool("convert"))
        FAIL() << "ImageMagick is missing (package imagemagick)";
    struct Case
    {
        const char* flags;
        const char* extra;
        const char* colour;
    };
    // One shader gives three colours: blue without defines, as Lighting is not a flag of the
    // effect, red with the Shadows and PBR defines, and green when the rule adds A and B.
    const Case cases[] = {
        {"Lighting", "", "#0000ff"},
        {"Shadows,Lighting,PBR", "", "#ff0000"},
        {"Shadows,PBR", " --effect-defines0 'pbr_.*;#define A 1;#define B 2'", "#00ff00"},
    };
    const std::string device = GetParam();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.colour);
        // Adding 1 skips the '#', which gives names such as GL-0000ff.png, so the cases do not
        // overwrite each other's pictures.
        const std::string png = PathOf(fmt::format("{}-{}.png", device, c.colour + 1));
        bool ok = false;
        const std::string out = Kefx(fmt::format("compile {} pbr_effect --flags {} --render-device {} --draw {}{}",
                                                 Dir(), c.flags, device, ShellQuote(png), c.extra),
                                     ok);
        // This is asked before ok is asserted, because such a run may have failed. The skip ends
        // the test for the remaining colours too; another Vulkan error still fails below.
        if (device == "Vulkan" && out.find("[Vulkan] Shaders are not supported yet") != std::string::npos)
            GTEST_SKIP() << "the Vulkan back end compiles no shaders yet";
        ASSERT_TRUE(ok) << out;
        const std::string expected = PathOf("expected.png");
        ASSERT_TRUE(RunTool(fmt::format("convert -size 64x64 xc:'{}' {}", c.colour, ShellQuote(expected))));
        // AE counts the pixels that differ, so "0" means an exact match. compare prints the count
        // on stderr and exits with an error when pictures differ, hence the redirection and the
        // "|| true", which let the count reach the failure message.
        EXPECT_EQ(RunTool("compare -metric AE " + ShellQuote(png) + " " + ShellQuote(expected) + " null: 2>&1 || true")
                      .value_or("?"),
                  "0");
        EXPECT_THAT(RunTool("file " + ShellQuote(png)).value_or(""), HasSubstr("PNG image data, 64 x 64"));
    }
}

INSTANTIATE_TEST_SUITE_P(BackEnds, KefxDrawTest, ::testing::Values("GL", "Vulkan"));

TEST_F(KefxTest, ASyntaxErrorFailsAtEveryRequest)
{
    // Starts as true so that the check below can pass only if the run itself set it to false.
    bool ok = true;
    const std::string out = Kefx("compile " + Dir() + " broken_effect --flags Shadows,PBR --render-device GL", ok);
    EXPECT_FALSE(ok);
    EXPECT_THAT(out, HasSubstr("error compiling shader of type Fragment in material broken_effect"));
    EXPECT_THAT(out, HasSubstr("Failed to compile shader of type Fragment for effect broken_effect for renderer "
                               "state Shadows|PBR"));
    // The total doubles from 4 to 8, so a failed compile is not remembered and the second request
    // tries again, whereas the good effect above stays at 2.
    EXPECT_THAT(out, HasSubstr("first request: 4 compiles, ")); EXPECT_THAT(out, HasSubstr("second request: 8 compiles"));
}
} // namespace
