// The shader compile step without a device: the text it assembles, the
// error and information lines, and the two per-stage tables.

#include "Graphics/Private/Vulkan/ShaderVk.h"

#include "Support/LoggerFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace ke::graphics;

class ShaderVkCompile : public ke::test::LoggerFixture
{
};

// Both tables are empty of this text, so only the log shows why a compile failed; each call
// returns false and leaves one message to search for.
TEST_F(ShaderVkCompile, AGlslErrorNamesTheFileTheStatusAndTheErrorCount)
{
    std::vector<uint32_t> code;
    const std::string source = "void main() { undeclared = 1.0; }\n";
    EXPECT_FALSE(CompileShaderVk(ShaderType::Fragment, source.data(), source.size(), "x", code));
    EXPECT_TRUE(Logged("[Vulkan] Failed to compile shader file 'x': shaderc_compilation_status_compilation_error. # "
                       "of errors: 1, Errors:\n"));
    EXPECT_TRUE(Logged("undeclared"));
    // A server's name, which the messages quote too, cannot forge a record.
    EXPECT_FALSE(CompileShaderVk(ShaderType::Fragment, source.data(), source.size(), "[error] y\x1b[2J", code));
    // The escape byte 0x1b must be logged as four visible characters, hence the doubled backslash
    // here, while the brackets in the name stay as they are.
    EXPECT_TRUE(Logged("[Vulkan] Failed to compile shader file '[error] y\\x1b[2J': "));
    EXPECT_TRUE(Logged("Errors:\n\t"));
    // The compiler's text follows a line break and a tab, so no line inside a message may open
    // with a bracket the way a record does.
    EXPECT_FALSE(Logged("\n["));

    // A type outside 1 to 12 has no stage.
    EXPECT_FALSE(CompileShaderVk(static_cast<ShaderType>(13), source.data(), source.size(), nullptr, code));
    // A null file name is logged as an empty pair of quotes, and a refused stage counts no GLSL
    // errors.
    EXPECT_TRUE(Logged("[Vulkan] Failed to compile shader file '': shaderc_compilation_status_invalid_stage. # of "
                       "errors: 0"));
}

TEST_F(ShaderVkCompile, OnlyTheGivenBytesCompileBehindTheVulkanPreamble)
{
    // The text after the given length would not compile.
    const std::string source = "layout(local_size_x = 1) in; void main() {} this is not GLSL";
    std::vector<uint32_t> code;
    // find returns 43, the length up to and including the closing brace, so reading past the given
    // size would pull in the trailing words and fail the compile.
    ASSERT_TRUE(CompileShaderVk(ShaderType::Compute, source.data(), source.find(" this"), "cut", code));
    // A SPIR-V module opens with a five-word header, magic number first; the size is asserted
    // because code[0] is read next.
    ASSERT_GE(code.size(), 5u);
    EXPECT_EQ(code[0], 0x07230203u);
    EXPECT_TRUE(Logged("[Vulkan] Successfully compiled shader file 'cut'. # of warnings: 0"));

    const std::string text = AssembleShaderSourceVk(ShaderType::Vertex, "body", 4);
    // rfind from position 0 can match only at the start, so these defines must come first and in
    // this order.
    EXPECT_EQ(text.rfind("#define KE_SHADER_VK\n#define KE_SHADER_VERTEX\n#define KE_FEATURE_CLAMP_TO_BORDER 1\n", 0),
              0u);
    // The line directive with its break is 8 characters and the body 4, hence the last 12.
    EXPECT_EQ(text.substr(text.size() - 12), "#line 0\nbody");
    EXPECT_EQ(text.find("#version"), std::string::npos);
}

TEST(ShaderVkTables, KindsStagesAndStatusNames)
{
    const struct
    {
        ShaderType type;
        int kind;
        uint32_t stage;
    } rows[] = {
        {ShaderType::Unknown, -1, 0},          {ShaderType::Vertex, 0, 0x1},      {ShaderType::TesselationControl, 4, 0x2},
        {ShaderType::TesselationEvaluation, 5, 0x4}, {ShaderType::Geometry, 3, 0x8}, {ShaderType::Fragment, 1, 0x10},
        {ShaderType::Compute, 2, 0x20},        {ShaderType::RayGen, 14, 0x100},   {ShaderType::AnyHit, 15, 0x200},
        {ShaderType::ClosestHit, 16, 0x400},   {ShaderType::Miss, 17, 0x800},     {ShaderType::Intersection, 18, 0x1000},
        {ShaderType::Callable, 19, 0x2000},    {static_cast<ShaderType>(13), -1, 0},
    };
    for (const auto& row : rows)
    {
        EXPECT_EQ(ShaderTypeToShadercKind(row.type), row.kind);
        EXPECT_EQ(static_cast<uint32_t>(ShaderTypeToVkShaderStage(row.type)), row.stage);
    }
    EXPECT_STREQ(ShadercStatusToString(0), "shaderc_compilation_status_success");
    EXPECT_STREQ(ShadercStatusToString(8), "shaderc_compilation_status_configuration_error");
    // One step past either end of 0 to 8 must still return a real string, as EXPECT_STREQ does not
    // take a null pointer for one.
    EXPECT_STREQ(ShadercStatusToString(9), "");
    EXPECT_STREQ(ShadercStatusToString(-1), "");
}
} // namespace
