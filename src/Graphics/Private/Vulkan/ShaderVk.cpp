/*
 * Compiles GLSL for one stage and wraps the SPIR-V in a Vulkan shader module. Create drives the
 * path: the source is compiled, the words are handed to the adapter, then moved into a new object
 * that reads its instance flag from them and builds the module. The constructor makes no Vulkan
 * object, so a shader is usable only once Create has returned it. The free functions translate
 * stage and status values and assemble the text that the compiler receives.
 */
#include "Graphics/Private/Vulkan/ShaderVk.h"

#include "Core/System/Log.h"
#include "Graphics/Private/Common/InternalUtils.h"
#include "Graphics/Private/Common/ShaderPreamble.h"
#include "Graphics/Private/Vulkan/AdapterVk.h"
#include "Graphics/Private/Vulkan/PipelineVk.h"

#include <cstring>

namespace ke::graphics
{
using detail::ObjectKind;
using detail::Tracking;

int ShaderTypeToShadercKind(ShaderType type)
{
    switch (type)
    {
    case ShaderType::Vertex: return shaderc_vertex_shader;
    case ShaderType::TesselationControl: return shaderc_tess_control_shader;
    case ShaderType::TesselationEvaluation: return shaderc_tess_evaluation_shader;
    case ShaderType::Geometry: return shaderc_geometry_shader;
    case ShaderType::Fragment: return shaderc_fragment_shader;
    case ShaderType::Compute: return shaderc_compute_shader;
    case ShaderType::RayGen: return shaderc_raygen_shader;
    case ShaderType::AnyHit: return shaderc_anyhit_shader;
    case ShaderType::ClosestHit: return shaderc_closesthit_shader;
    case ShaderType::Miss: return shaderc_miss_shader;
    case ShaderType::Intersection: return shaderc_intersection_shader;
    case ShaderType::Callable: return shaderc_callable_shader;
    default: return -1;
    }
}

// The table is indexed by the type's number, so the enum's order has to match it: value 6 gives
// 0x20, the compute bit, and 13 is past the end and gives 0. The step from 0x20 to 0x100 is where
// Vulkan's ray tracing bits begin.
VkShaderStageFlagBits ShaderTypeToVkShaderStage(ShaderType type)
{
    static constexpr uint32_t kStages[] = {0,     0x1,   0x2,   0x4,   0x8,    0x10,  0x20,
                                           0x100, 0x200, 0x400, 0x800, 0x1000, 0x2000};
    const auto index = static_cast<uint32_t>(type);
    return static_cast<VkShaderStageFlagBits>(index < std::size(kStages) ? kStages[index] : 0);
}

const char* ShadercStatusToString(int status)
{
    // The position is the status number, so the names have to stay in the order of shaderc's enum.
    static constexpr const char* kNames[] = {
        "shaderc_compilation_status_success",          "shaderc_compilation_status_invalid_stage",
        "shaderc_compilation_status_compilation_error", "shaderc_compilation_status_internal_error",
        "shaderc_compilation_status_null_result_object", "shaderc_compilation_status_invalid_assembly",
        "shaderc_compilation_status_validation_error",  "shaderc_compilation_status_transformation_error",
        "shaderc_compilation_status_configuration_error"};
    return status >= 0 && status < static_cast<int>(std::size(kNames)) ? kNames[status] : "";
}

// The defines come before the common preamble, and the preamble before the source, so that each
// part can test what precedes it. `source` has to point to `length` readable characters; a
// terminating null is not needed.
std::string AssembleShaderSourceVk(ShaderType type, const char* source, size_t length)
{
    std::string text = "#define KE_SHADER_VK\n";
    text.append(ShaderStageDefine(type));
    text.append("#define KE_FEATURE_CLAMP_TO_BORDER 1\n");
    text.append(GetCommonShaderPreamble());
    text.append(source, length);
    return text;
}

ShaderVk::ShaderVk(AdapterVk* adapter, const ShaderDesc& desc, const char* name)
    : IShader(adapter, name), m_vk(adapter), m_desc(desc)
{
    Tracking::Made(*this, ObjectKind::Shader, static_cast<uint32_t>(desc.type), 0);
}

ShaderVk::~ShaderVk()
{
    // Reports the same kind and type number as the constructor did, so that the two calls match.
    Tracking::Gone(*this, ObjectKind::Shader, static_cast<uint32_t>(m_desc.type), 0);
    if (m_module)
        m_vk->DeferRelease([vk = m_vk, module = m_module] { vk->GetDevice().Destroy(module); });
}

ShaderVk* ShaderVk::Create(AdapterVk* adapter, const ShaderDesc& desc, const char* source, size_t length,
                           const char* name)
{
    std::vector<uint32_t> code;
    // Compiling comes first, so a source error returns before there is any object to clean up.
    if (!CompileShaderVk(desc.type, source, length, name, code))
        return nullptr;
    adapter->WriteShaderModule(desc.type, name ? name : "", code);
    auto* shader = new ShaderVk(adapter, desc, name);
    // The words have to be in place before the next lines, which all read `m_code`; the local
    // vector is not used again.
    shader->m_code = std::move(code);
    shader->m_tellsInstancesApart = SpirvTellsInstancesApart(shader->m_code.data(), shader->m_code.size());
    VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    // Vulkan takes the size in bytes but the code as 32-bit words: 300 words are passed as 1200.
    info.codeSize = shader->GetCodeSize();
    info.pCode = shader->m_code.data();
    shader->m_module = adapter->GetDevice().CreateVulkanObject(info, name);
    if (!shader->m_module)
    {
        // The destructor still reports the object as gone, but queues no release because the
        // module is null.
        delete shader;
        return nullptr;
    }
    return shader;
}
} // namespace ke::graphics
