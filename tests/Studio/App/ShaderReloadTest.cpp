/*
 * Runs a shader reload against effects loaded from asset files and checks what it reports,
 * recompiles and leaves in the error list. The fixture writes an include, a shader and an effect
 * asset, then hands back the loaded effect; tests rewrite the files on disk, reload, and look at
 * that same object again. Compile figures and shader errors are shared by the process, so tests
 * clear the errors and compare the figures with a value read beforehand.
 */
#include "Studio/App/ShaderReload.h"

#include "Graphics/ShaderErrors.h"
#include "Renderer/Effect.h"
#include "Renderer/RendererTestSupport.h"
#include "Studio/App/ShaderErrorLines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace
{
using ke::graphics::ShaderType;
using ke::renderer::Effect;

constexpr const char* kShader = ke::test::kTintedTriangleShader;

class ShaderReloadTest : public ke::test::RendererFixture
{
protected:
    // An effect asset whose both stages come from "fx/<name>.glsl", which
    // includes "fx/tint.glsl".
    std::shared_ptr<Effect> MakeEffect(const std::string& name, const std::string& tint)
    {
        // Each call uses this one path, so the effects of a test share the include; that is why
        // two effects count as three files, not four.
        AddFile("fx/tint.glsl", tint);
        const auto source = AddFile("fx/" + name + ".glsl", kShader);
        auto effect = std::make_shared<Effect>();
        effect->shaderFiles[ShaderType::Vertex] = ke::AssetLink(source);
        effect->shaderFiles[ShaderType::Fragment] = ke::AssetLink(source);
        auto loaded = LoadedObject<Effect>(AddObjectFile("fx/" + name + ".keEffect", effect));
        loaded->InitAfterLoad();
        return loaded;
    }

    void Rewrite(const std::string& relpath, const std::string& text)
    {
        ASSERT_TRUE(ke::FileStream::WriteFile(Root() / relpath, text));
    }
};

constexpr const char* kGoodTint = "vec4 keTint()\n{\n    return vec4(1.0);\n}\n";

// The report's shape with its counts: three-decimal durations, the
// file-system text and the variant figures from before the reload (a
// number, or any when not given).
std::string Report(int files, int effects, const std::string& variants = "[0-9]+")
{
    // MatchesRegex has to match the whole string, so the report's own parentheses and brackets are
    // escaped.
    const std::string number = "[0-9]+", seconds = "[0-9]+\\.[0-9]{3} s";
    return "ReloadShaders: re-read " + std::to_string(files) + " shader files \\(" + seconds + "\\) and re-expanded " +
           std::to_string(effects) + " effects \\(" + seconds + "\\), " + number + " fs ops \\(" + number + " stat, " +
           number + " open, " + number + " dir\\) \\[GPU shader variants so far: " + variants + " in " +
           seconds + "\\]";
}

TEST_F(ShaderReloadTest, ReportsCountsAndDurationsEvenWithNothingToReload)
{
    ke::graphics::ClearShaderErrors();
    // A leftover error shows that the reload empties the list even when there is no effect to
    // compile.
    ke::graphics::ReportShaderError("old", "Fragment", "stale");
    const std::string empty = ke::studio::ReloadShaders();
    ASSERT_THAT(empty, ::testing::MatchesRegex(Report(0, 0)));
    EXPECT_TRUE(Logged(empty));
    EXPECT_TRUE(ke::studio::GetShaderErrorLines().empty());

    ASSERT_TRUE(MakeRenderer());
    MakeEffect("a", kGoodTint);
    MakeEffect("b", kGoodTint);
    // Read after both effects are made, so their first compile is already counted; the report has
    // to quote this figure, not the one after its own four compiles.
    const uint64_t variantsBefore = Effect::GetCompileStats().first;
    const std::string report = ke::studio::ReloadShaders();
    // tint.glsl, a.glsl and b.glsl; two effects.
    ASSERT_THAT(report, ::testing::MatchesRegex(Report(3, 2, std::to_string(variantsBefore))));
    // Both effects were compiled again, two stages each.
    EXPECT_EQ(Effect::GetCompileStats().first, variantsBefore + 4);
}

// A file changed on disk is read again: an include that was missing breaks
// the effect, and the reload after the fix leaves only its own errors.
TEST_F(ShaderReloadTest, ChangedFilesAreReadAgainAndOnlyNewErrorsRemain)
{
    ASSERT_TRUE(MakeRenderer());
    ke::graphics::ClearShaderErrors();
    auto effect = MakeEffect("fx", kGoodTint);
    ASSERT_TRUE(effect->ready);

    // The bad include stops source expansion before a stage compiles, hence one error under Source
    // rather than one each for Vertex and Fragment.
    Rewrite("fx/fx.glsl", std::string("#include \"missing.glsl\"\n") + kShader);
    ke::studio::ReloadShaders();
    EXPECT_FALSE(effect->ready);
    EXPECT_THAT(ke::studio::GetShaderErrorLines(),
                ::testing::ElementsAre("Shader error - effect 'fx', Source: could not expand source of 'fx' - check "
                                       "the log for the failing #include"));

    Rewrite("fx/fx.glsl", kShader);
    // The errors are not cleared by hand here: the reload itself has to drop the earlier one.
    ke::studio::ReloadShaders();
    EXPECT_TRUE(effect->ready);
    EXPECT_TRUE(ke::studio::GetShaderErrorLines().empty());
    EXPECT_NE(effect->sources[ShaderType::Fragment].find("o_color = keTint();"), std::string::npos);
}

TEST_F(ShaderReloadTest, ABrokenFragmentShaderOnOpenGLShowsAfterTheReload)
{
    if (!MakeRenderer(ke::graphics::AdapterType::GL))
        FAIL() << "no OpenGL adapter (Mesa's llvmpipe: packages libegl-dev, libgl-dev)";
    ke::graphics::ClearShaderErrors();
    auto effect = MakeEffect("glfx", kGoodTint);
    // Only the fragment branch returns a vec3 from a vec4 function, which GLSL rejects; the vertex
    // stage takes the other branch and compiles, so exactly one line is expected.
    Rewrite("fx/tint.glsl", "vec4 keTint()\n{\n#if defined(KE_SHADER_FRAGMENT)\n    return vec3(1.0);\n#else\n    "
                            "return vec4(1.0);\n#endif\n}\n");
    ke::studio::ReloadShaders();
    const std::vector<std::string> lines = ke::studio::GetShaderErrorLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], ::testing::StartsWith("Shader error - effect 'glfx', Fragment: "));
}
} // namespace
