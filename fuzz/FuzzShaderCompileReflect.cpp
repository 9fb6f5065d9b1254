// GLSL text from outside through the Vulkan compile step and, when it
// compiles, the reflection of the module (no device needed): a text either
// fails with its error line or gives SPIR-V whose reflection stays inside
// its own records. The first byte picks the stage.

#include "FuzzCheck.h"
#include "Graphics/Private/Vulkan/kevk/KevkShaderReflectionData.h"
#include "Graphics/Private/Vulkan/ShaderVk.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace ke::graphics;
    if (size == 0)
        return 0;
    const ShaderType type = data[0] % 2 ? ShaderType::Compute : (data[0] % 4 ? ShaderType::Fragment : ShaderType::Vertex);
    std::vector<uint32_t> code;
    if (!CompileShaderVk(type, reinterpret_cast<const char*>(data + 1), size - 1, "fuzz", code))
        return 0;
    KE_FUZZ_CHECK(!code.empty() && code[0] == 0x07230203u);
    kevk::ShaderReflectionData reflection;
    if (reflection.ReflectModule(code.data(), code.size() * 4, ShaderTypeToVkShaderStage(type), 256))
        for (const auto& set : reflection.descriptorSets)
            for (const auto& descriptor : set.descriptors)
            {
                KE_FUZZ_CHECK(descriptor.dimensionCount <= kevk::ShaderReflectionData::kMaxDimensions);
                if (kevk::IsUniformBufferType(descriptor.descriptorType))
                    KE_FUZZ_CHECK(descriptor.firstIndex < descriptor.endIndex &&
                                  descriptor.endIndex <= reflection.uniformVariables.size());
            }
    return 0;
}
