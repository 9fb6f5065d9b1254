#pragma once

// A built-in shader of data/Sdk/Assets/Shaders checked as each back end
// compiles it: its includes expanded from the same folder, behind the stage
// define and the common preamble, through glslangValidator for OpenGL and
// for Vulkan (SPIR-V), and SPIRV-Cross's reflection of the Vulkan module
// searched for the uniform names its object sets. Defines (such as the
// renderer's "#define KE_USE_MULTI_VIEW\n") go in front of the source, as
// the renderer puts them.

#include "Graphics/Private/Common/ShaderPreamble.h"
#include "Support/ExternalTool.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ke::test
{
// The file with each #include "name" line replaced by that file's expansion.
inline std::string ExpandShaderIncludes(const std::filesystem::path& file)
{
    std::ifstream in(file);
    EXPECT_TRUE(in) << file;
    std::string text;
    for (std::string line; std::getline(in, line);)
    {
        const std::string directive = "#include \"";
        if (line.rfind(directive, 0) == 0 && line.size() > directive.size() + 1)
            text += ExpandShaderIncludes(file.parent_path() /
                                         line.substr(directive.size(), line.find('"', directive.size()) -
                                                                           directive.size()));
        else
            text.append(line).push_back('\n');
    }
    return text;
}

inline void ExpectBuiltInShaderCompiles(const TempDir& dir, const std::string& name, graphics::ShaderType stage,
                                        const std::vector<std::string>& uniforms, const std::string& defines = "")
{
    SCOPED_TRACE(name);
    const std::filesystem::path file = std::filesystem::path(KE_BUILD_DATA_FOLDER) / "Sdk/Assets/Shaders" / name;
    const std::string source = ExpandShaderIncludes(file);
    const char* extension = stage == graphics::ShaderType::Vertex ? ".vert" : ".frag";
    for (const char* backEnd : {"KE_SHADER_GL", "KE_SHADER_VK"})
    {
        SCOPED_TRACE(backEnd);
        const bool vulkan = std::string(backEnd) == "KE_SHADER_VK";
        const std::string glsl = (dir / (name + "." + backEnd + extension)).string();
        std::ofstream(glsl) << "#version 450\n#define " << backEnd << "\n"
                            << graphics::ShaderStageDefine(stage) << "#define KE_FEATURE_CLAMP_TO_BORDER 1\n"
                            << graphics::GetCommonShaderPreamble() << defines << source;
        const std::string spirv = glsl + ".spv";
        const CommandResult compiled = RunCommand("glslangValidator " + std::string(vulkan ? "-V -o " : "") +
                                                  (vulkan ? ShellQuote(spirv) + " " : "") + ShellQuote(glsl) + " 2>&1");
        EXPECT_EQ(compiled.status, 0) << compiled.output;
        if (!vulkan || compiled.status != 0)
            continue;
        const std::string reflection = RunCommand("spirv-cross " + ShellQuote(spirv) + " --reflect 2>&1").output;
        for (const std::string& uniform : uniforms)
            EXPECT_NE(reflection.find("\"name\" : \"" + uniform + "\""), std::string::npos) << uniform;
    }
}
} // namespace ke::test
