// GLSL to SPIR-V through glslang. Debian builds glslang without RTTI, so
// this file holds nothing that asks for type information.

#include "Core/System/Log.h"
#include "Core/System/PeerText.h"
#include "Graphics/Private/Vulkan/ShaderVk.h"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <algorithm>
#include <string_view>

namespace ke::graphics
{
namespace
{
// Ties glslang's process-wide setup to one object's lifetime. Finalizing runs only after a
// successful setup, so the two calls stay paired even when initialization fails.
struct Compiler
{
    Compiler() : ready(glslang::InitializeProcess()) {}
    ~Compiler()
    {
        if (ready)
            glslang::FinalizeProcess();
    }
    bool ready;
};

// Maps the engine's stage to glslang's. An unlisted type clears `known` and returns the vertex
// stage only as a filler, so the caller has to test `known` before using the result.
EShLanguage StageOf(ShaderType type, bool& known)
{
    known = true;
    switch (type)
    {
    case ShaderType::Vertex: return EShLangVertex;
    case ShaderType::TesselationControl: return EShLangTessControl;
    case ShaderType::TesselationEvaluation: return EShLangTessEvaluation;
    case ShaderType::Geometry: return EShLangGeometry;
    case ShaderType::Fragment: return EShLangFragment;
    case ShaderType::Compute: return EShLangCompute;
    case ShaderType::RayGen: return EShLangRayGen;
    case ShaderType::AnyHit: return EShLangAnyHit;
    case ShaderType::ClosestHit: return EShLangClosestHit;
    case ShaderType::Miss: return EShLangMiss;
    case ShaderType::Intersection: return EShLangIntersect;
    case ShaderType::Callable: return EShLangCallable;
    default: known = false; return EShLangVertex;
    }
}

// The compiler's own error lines, without its summary lines.
size_t CountErrors(const std::string& log)
{
    // Walks the log line by line; a last line without a newline ends at the log's size. For
    // example, one "ERROR: " line about an undeclared name followed by "ERROR: 1 compilation
    // errors" counts as 1, since the second is a summary.
    size_t count = 0;
    size_t start = 0;
    while (start < log.size())
    {
        size_t end = log.find('\n', start);
        end = end == std::string::npos ? log.size() : end;
        const std::string_view line(log.data() + start, end - start);
        if (line.starts_with("ERROR: ") && line.find("compilation errors") == std::string_view::npos &&
            line.find("compilation terminated") == std::string_view::npos &&
            line.find("Linking") == std::string_view::npos)
            ++count;
        start = end + 1;
    }
    return count;
}

// Counts each place where the marker occurs, not only at line starts, so a marker in the middle of
// a line counts as well.
size_t CountWarnings(const std::string& log)
{
    size_t count = 0;
    for (size_t at = log.find("WARNING: "); at != std::string::npos; at = log.find("WARNING: ", at + 1))
        ++count;
    return count;
}
} // namespace

bool GetShaderCompiler()
{
    // A function-local static is built once even when several threads arrive together, and is
    // destroyed at process exit. A failed setup is therefore remembered and not tried again.
    static Compiler compiler;
    return compiler.ready;
}

// Runs parse, link and SPIR-V generation in turn, each stage returning through `fail` on error.
// `code` is assigned only at the very end, so a failed call leaves the caller's vector as it was.
// A null name is logged as an empty one, and a null source compiles as the preamble alone.
bool CompileShaderVk(ShaderType type, const char* source, size_t length, const char* name,
                     std::vector<uint32_t>& code)
{
    const char* fileName = name ? name : "";
    if (!GetShaderCompiler())
        return kelogerr("[Vulkan] Failed to initialize GLSL compiler");
    // Every failure past the setup check is logged here, so the messages share one form. It
    // returns false so that a caller can log and leave in one statement.
    const auto fail = [fileName](int status, size_t errors, const std::string& messages) {
        // The name and the source (which the messages quote) may be a server's;
        // each message line is indented below the record's own line.
        KE_LOG_ERROR("[Vulkan] Failed to compile shader file '{}': {}. # of errors: {}, Errors:{}",
                     EscapePeerText(fileName), ShadercStatusToString(status), errors,
                     EscapePeerLines("\n" + messages));
        return false;
    };
    bool known = false;
    const EShLanguage stage = StageOf(type, known);
    if (!known)
        return fail(shaderc_compilation_status_invalid_stage, 0, std::string());

    // GLSL 460 core forced, Vulkan rules, entry point "main", no includes,
    // no macros from outside: the text must be complete.
    const std::string text = AssembleShaderSourceVk(type, source ? source : "", source ? length : 0);
    // glslang keeps these pointers instead of copying the text, so the text and the three arrays
    // have to outlive the parse below.
    const char* strings[] = {text.c_str()};
    const int lengths[] = {static_cast<int>(text.size())};
    const char* names[] = {fileName};
    glslang::TShader shader(stage);
    shader.setStringsWithLengthsAndNames(strings, lengths, names, 1);
    shader.setEntryPoint("main");
    shader.setSourceEntryPoint("main");
    // Input rules, client and target have to be set before parse, which reads them. The output is
    // limited to what Vulkan 1.0 and SPIR-V 1.0 accept.
    shader.setEnvInput(glslang::EShSourceGlsl, stage, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    const auto messages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules);
    glslang::TShader::ForbidIncluder includer;
    // The `true` forces version 460 core over any version the source names; the `false` leaves
    // forward compatibility off. With this includer, an include directive in the source fails the
    // parse.
    if (!shader.parse(GetDefaultResources(), 460, ECoreProfile, true, false, messages, includer))
    {
        const std::string log = shader.getInfoLog();
        return fail(shaderc_compilation_status_compilation_error, CountErrors(log), log);
    }
    // Declared after the shader so that it is destroyed first: the linked program refers to the
    // shader.
    glslang::TProgram program;
    program.addShader(&shader);
    if (!program.link(messages))
    {
        const std::string log = program.getInfoLog();
        // Link errors may consist of nothing but "Linking" lines, which CountErrors skips. The
        // floor of 1 keeps a failed link from being reported with 0 errors.
        return fail(shaderc_compilation_status_compilation_error, std::max<size_t>(CountErrors(log), 1), log);
    }
    glslang::SpvOptions options;
    options.generateDebugInfo = true;
    options.disableOptimizer = false;
    options.optimizeSize = false;
    spv::SpvBuildLogger logger;
    std::vector<unsigned int> words;
    // The generator returns no status, so an empty word list is the sign of failure tested below.
    // The stage's intermediate exists here because the shader was added to the program and the
    // link succeeded.
    glslang::GlslangToSpv(*program.getIntermediate(stage), words, &logger, &options);
    const std::string warnings = std::string(shader.getInfoLog()).append(logger.getAllMessages());
    if (words.empty())
        return fail(shaderc_compilation_status_internal_error, 0, warnings);
    const size_t warningCount = CountWarnings(warnings);
    if (!warnings.empty())
        KE_LOG_INFO("[Vulkan] Successfully compiled shader file '{}'. # of warnings: {}, Warnings:\n{}", fileName,
                    warningCount, warnings);
    else
        KE_LOG_INFO("[Vulkan] Successfully compiled shader file '{}'. # of warnings: {}", fileName, warningCount);
    code.assign(words.begin(), words.end());
    return true;
}

} // namespace ke::graphics
