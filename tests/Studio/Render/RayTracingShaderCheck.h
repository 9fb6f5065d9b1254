#pragma once

// A ray-tracing shader of data/Sdk/Assets/Studio/Shaders checked as the
// Vulkan back end compiles it (GLSL 460, Vulkan 1.0 rules, behind the stage
// define and the common preamble, includes expanded), and SPIRV-Cross's
// reflection searched for the names its object answers.

#include "Graphics/Private/Common/ShaderPreamble.h"
#include "Studio/Render/BuiltInShaderCheck.h"
#include "Support/ExternalTool.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ke::test
{
inline void ExpectRayTracingShaderCompiles(const TempDir& dir, const std::string& name, graphics::ShaderType stage,
                                           const std::vector<std::string>& uniforms)
{
    SCOPED_TRACE(name);
    const std::filesystem::path file = std::filesystem::path(KE_BUILD_DATA_FOLDER) / "Sdk/Assets/Studio/Shaders" / name;
    const std::string glsl = (dir.Path() / name).string();
    std::ofstream(glsl) << "#version 460\n#define KE_SHADER_VK\n"
                        << graphics::ShaderStageDefine(stage) << "#define KE_FEATURE_CLAMP_TO_BORDER 1\n"
                        << graphics::GetCommonShaderPreamble() << ExpandShaderIncludes(file);
    const std::string spirv = glsl + ".spv";
    const CommandResult compiled = RunCommand("glslangValidator -V --target-env vulkan1.0 -o " + ShellQuote(spirv) +
                                              " " + ShellQuote(glsl) + " 2>&1");
    ASSERT_EQ(compiled.status, 0) << compiled.output;
    const std::string reflection = RunCommand("spirv-cross " + ShellQuote(spirv) + " --reflect 2>&1").output;
    for (const std::string& uniform : uniforms)
        EXPECT_NE(reflection.find("\"name\" : \"" + uniform + "\""), std::string::npos) << uniform;
}
} // namespace ke::test
