// The GLSL source check through glslang, with glslang's built-in resource
// limits and no include resolution.

#include "Core/System/Log.h"
#include "Graphics/Private/GL/AdapterGL.h"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>

namespace ke::graphics
{
// Parses one stage on its own and links nothing, so a mismatch between two stages goes unnoticed
// here. The text of `error` is replaced on a failed parse and left untouched on success.
bool ValidateShader(std::string& error, ShaderType type, const char* const* strings, int count)
{
    EShLanguage stage = EShLangVertex;
    switch (type)
    {
    case ShaderType::Vertex: stage = EShLangVertex; break;
    case ShaderType::TesselationControl: stage = EShLangTessControl; break;
    case ShaderType::TesselationEvaluation: stage = EShLangTessEvaluation; break;
    case ShaderType::Geometry: stage = EShLangGeometry; break;
    case ShaderType::Fragment: stage = EShLangFragment; break;
    case ShaderType::Compute: stage = EShLangCompute; break;
    case ShaderType::RayGen: stage = EShLangRayGen; break;
    case ShaderType::AnyHit: stage = EShLangAnyHit; break;
    case ShaderType::ClosestHit: stage = EShLangClosestHit; break;
    case ShaderType::Miss: stage = EShLangMiss; break;
    case ShaderType::Intersection: stage = EShLangIntersect; break;
    case ShaderType::Callable: stage = EShLangCallable; break;
    default: KE_LOG_ERROR("shader type {} not handled", static_cast<uint32_t>(type)); break;
    }
    glslang::TShader shader(stage);
    shader.setEnvInput(glslang::EShSourceGlsl, stage, glslang::EShClientOpenGL, 100);
    // No lengths are passed, so each of the `count` strings must be null-terminated. glslang keeps
    // the pointers rather than copying, so they must stay valid until parse returns.
    shader.setStrings(strings, count);
    glslang::TShader::ForbidIncluder includer;
    // Version 100 without a profile is just the default for source that has no #version line. The
    // force flag after it is false, so a source starting with #version 450 is parsed as 450.
    if (!shader.parse(GetDefaultResources(), 100, ENoProfile, false, false, EShMsgDefault, includer))
    {
        error = shader.getInfoLog();
        return false;
    }
    return true;
}

} // namespace ke::graphics
