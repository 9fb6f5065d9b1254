// Raw SPIR-V words from outside through the reflection: a module is either
// refused with its error line or reflected into records whose ranges stay
// inside the lists. The first byte picks the expected stage.

#include "FuzzCheck.h"
#include "Graphics/Private/Vulkan/kevk/KevkShaderReflectionData.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace ke::graphics;
    if (size < 1)
        return 0;
    static constexpr VkShaderStageFlagBits kStages[] = {VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_FRAGMENT_BIT,
                                                        VK_SHADER_STAGE_COMPUTE_BIT};
    std::vector<uint32_t> words((size - 1) / 4);
    if (!words.empty())
        std::memcpy(words.data(), data + 1, words.size() * 4);
    kevk::ShaderReflectionData reflection;
    if (!reflection.ReflectModule(words.data(), words.size() * 4, kStages[data[0] % 3], 256))
        return 0;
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
