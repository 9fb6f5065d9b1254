// The stage defines and the common preamble every back end puts in front of
// a shader: the table of defines, and the preamble's macros as the GLES
// check (glslang) sees them at both language versions.

#include "Graphics/Private/Common/ShaderPreamble.h"

#include "Graphics/Private/GL/AdapterGL.h"

#include <glslang/Public/ShaderLang.h>

#include <gtest/gtest.h>

#include <string>

namespace ke::test
{
namespace
{
using namespace ke::graphics;

TEST(ShaderPreambleTest, EveryStageHasItsDefineAndOthersNone)
{
    const struct
    {
        ShaderType type;
        const char* define;
    } cases[] = {
        {ShaderType::Unknown, ""},
        {ShaderType::Vertex, "#define KE_SHADER_VERTEX\n"},
        {ShaderType::TesselationControl, "#define KE_SHADER_TESSELATION_CONTROL\n"},
        {ShaderType::TesselationEvaluation, "#define KE_SHADER_TESSELATION_EVALUATION\n"},
        {ShaderType::Geometry, "#define KE_SHADER_GEOMETRY\n"},
        {ShaderType::Fragment, "#define KE_SHADER_FRAGMENT\n"},
        {ShaderType::Compute, "#define KE_SHADER_COMPUTE\n"},
        {ShaderType::RayGen, "#define KE_SHADER_RAY_GEN\n"},
        {ShaderType::AnyHit, "#define KE_SHADER_ANY_HIT\n"},
        {ShaderType::ClosestHit, "#define KE_SHADER_CLOSEST_HIT\n"},
        {ShaderType::Miss, "#define KE_SHADER_MISS\n"},
        {ShaderType::Intersection, "#define KE_SHADER_INTERSECTION\n"},
        {ShaderType::Callable, "#define KE_SHADER_CALLABLE\n"},
        {ShaderType::Count, ""},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(ShaderStageDefine(c.type), c.define) << static_cast<int>(c.type);
    EXPECT_TRUE(std::string(GetCommonShaderPreamble()).ends_with("#line 0\n"));
}

TEST(ShaderPreambleTest, BindingAndLocationQualifiersExistFromGles310On)
{
    glslang::InitializeProcess();
    // A binding named by an undeclared word is an error only where the
    // macro gives the qualifier.
    const char* source = "KE_BINDING(undeclared) uniform sampler2D s;\nKE_LOCATION(0) out vec4 o;\n"
                         "void KEMain() { o = texture(s, keTexCoord2D(vec2(0.0))); }\n";
    const char* position = "void KEMain() { keSetPosition(vec4(ke_VertexID, ke_InstanceID, 0, 1)); }\n";
    for (const auto& [version, fragmentValid] : {std::pair{"#version 300 es\n", true}, std::pair{"#version 320 es\n", false}})
    {
        std::string error;
        const auto fragment = AssembleGLESSource(version, ShaderType::Fragment, true, source);
        EXPECT_EQ(ValidateShader(error, ShaderType::Fragment, fragment.data(), 7), fragmentValid) << version << error;
        const auto vertex = AssembleGLESSource(version, ShaderType::Vertex, true, position);
        EXPECT_TRUE(ValidateShader(error, ShaderType::Vertex, vertex.data(), 7)) << version << error;
        // keSetPosition belongs to the stages that write gl_Position.
        const auto misplaced = AssembleGLESSource(version, ShaderType::Fragment, true, position);
        EXPECT_FALSE(ValidateShader(error, ShaderType::Fragment, misplaced.data(), 7)) << version;
    }
    glslang::FinalizeProcess();
}
} // namespace
} // namespace ke::test
