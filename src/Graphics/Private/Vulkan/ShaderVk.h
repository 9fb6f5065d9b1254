#pragma once

// The Vulkan shader object: GLSL text behind the Vulkan defines and the
// common preamble, compiled to SPIR-V by glslang (optimised for performance
// by SPIRV-Tools, with debug information, as GLSL 460 core), kept as a
// shader module and as a copy of the SPIR-V words for the pipelines'
// reflection. Messages name their status in shaderc's words.
//
// A failed compile logs "[Vulkan] Failed to compile shader file '{name}':
// {status}. # of errors: {n}, Errors:\n{messages}" and makes no object; a
// module the device refuses destroys the half-made shader. The module is
// released through the deferred queue. Also the two per-stage tables:
// shader type to shaderc kind and to Vulkan stage bit.
//
// The process's one compiler is made on first use (thread-safe); the rest
// runs on the thread that drives the adapter.

#include "Graphics/Objects.h"
#include "Graphics/Private/Vulkan/kevk/KevkVulkan.h"

#include <shaderc/shaderc.h>

#include <string>
#include <vector>

namespace ke::graphics
{
class AdapterVk;

class ShaderVk final : public IShader
{
public:
    static ShaderVk* Create(AdapterVk* adapter, const ShaderDesc& desc, const char* source, size_t length,
                            const char* name);
    ~ShaderVk() override;

    const ShaderDesc* GetDesc() const override { return &m_desc; }
    ShaderType GetType() const { return m_desc.type; }
    VkShaderModule GetModule() const { return m_module; }
    const char* GetEntryPoint() const { return m_entryPoint.c_str(); }
    const uint32_t* GetCode() const { return m_code.data(); }
    size_t GetCodeSize() const { return m_code.size() * sizeof(uint32_t); }
    // Read once from the code: whether the stage can tell a draw's
    // instances apart (SpirvTellsInstancesApart).
    bool TellsInstancesApart() const { return m_tellsInstancesApart; }

private:
    ShaderVk(AdapterVk* adapter, const ShaderDesc& desc, const char* name);

    AdapterVk* m_vk;
    ShaderDesc m_desc;
    VkShaderModule m_module = VK_NULL_HANDLE;
    std::string m_entryPoint = "main";
    std::vector<uint32_t> m_code;
    bool m_tellsInstancesApart = true;
};

// The process's compiler set up once; false when it cannot start.
bool GetShaderCompiler();
// -1 for a type outside 1 to 12.
int ShaderTypeToShadercKind(ShaderType type);
VkShaderStageFlagBits ShaderTypeToVkShaderStage(ShaderType type);
// shaderc's own spelling; "" for an unknown status.
const char* ShadercStatusToString(int status);
// Compiles to SPIR-V words as Create does, without a device; false after
// the compile error line.
bool CompileShaderVk(ShaderType type, const char* source, size_t length, const char* name,
                     std::vector<uint32_t>& code);
// The exact text handed to the compiler for a shader of this type.
std::string AssembleShaderSourceVk(ShaderType type, const char* source, size_t length);
} // namespace ke::graphics
