#pragma once

// What all shaders of one pipeline expect, read from their SPIR-V through
// SPIRV-Cross's C API: the vertex shader's input attributes (usage from the
// attribute name), the descriptor sets with their descriptors merged across
// stages, and every uniform variable of the uniform blocks flattened to
// dotted names with its offset in one packed uniform-data area (each block
// started at the alignment).
//
// Attributes are listed by location; descriptors by set, then binding.
// Names: a descriptor and its block record take the block variable's name
// (an anonymous block's declared block name, as `uniform mat { ... };` gives
// "mat"); members are "variable.member" down the structure levels, an
// anonymous block's members their plain names. Offsets
// are absolute in the block; array dimensions in declaration order; a
// structure inside an array is listed once, at element 0's offsets. A
// structure's record (an array of structures' too) carries its declared
// bytes, every element's, as declaredSize.
//
// Failures log one error and answer false; the data is then dropped with
// its pipeline. Filled once while the pipeline is made, read-only after.

#include "Graphics/Enums.h"
#include "Graphics/ShaderConstants.h"
#include "Graphics/Private/Vulkan/kevk/KevkVulkan.h"

#include <spirv_cross/spirv_cross_c.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ke::graphics
{
class ShaderVk;
}

namespace ke::graphics::kevk
{
// A SPIR-V module as SPIRV-Cross reads it (a compiler of no back end), freed
// with its context. SPIRV-Cross trusts the words it is given.
struct SpirvCrossModule
{
    SpirvCrossModule() = default;
    SpirvCrossModule(const SpirvCrossModule&) = delete;
    SpirvCrossModule& operator=(const SpirvCrossModule&) = delete;
    ~SpirvCrossModule();

    // Reads `wordCount` words; the result of the first step that fails, else
    // SPVC_SUCCESS. Its errors are not printed.
    spvc_result Read(const uint32_t* code, size_t wordCount);

    spvc_context context = nullptr;
    spvc_compiler compiler = nullptr;
};

class ShaderReflectionData
{
public:
    static constexpr uint32_t kMaxDimensions = 32;
    static constexpr uint32_t kAccelerationStructureType = 1000165000;

    struct InputAttribute
    {
        std::string name;
        GfxVertexComponent usage = GfxVertexComponent::Unknown;
        uint32_t location = 0;
        GfxVertexComponentFormat format = GfxVertexComponentFormat::Unknown;
    };

    struct UniformVariable : ShaderConstantRecord
    {
        uint32_t blockOffset = 0;
        uint32_t dataOffset = 0;
        uint32_t size = 0;
        uint32_t elementCount = 1;
        uint32_t dimensionCount = 0;
        uint32_t dimensions[kMaxDimensions] = {};
        uint32_t arrayStride = 0;
        GfxShaderResourceType type = GfxShaderResourceType::Unknown;
    };

    struct Descriptor : ShaderConstantRecord
    {
        uint32_t dimensionCount = 0;
        uint32_t dimensions[kMaxDimensions] = {};
        uint64_t firstIndex = 0;
        uint64_t endIndex = 0;
        uint32_t binding = 0;
        uint32_t descriptorType = 0; // VkDescriptorType
        uint32_t elementCount = 1;
        uint32_t stageFlags = 0;
        // What an image descriptor's shader declares (a cube, a 3-D image,
        // an array ...): a texture bound in place of a missing one must be
        // of the same kind. Texture2D for every other descriptor.
        TextureType imageType = TextureType::Texture2D;
    };

    struct DescriptorSet
    {
        uint32_t set = 0;
        std::vector<Descriptor> descriptors;
    };

    // Null entries are skipped.
    bool ReflectShaders(const ShaderVk* const* shaders, size_t count, uint64_t alignment);
    bool ReflectShader(const ShaderVk& shader, uint64_t alignment);
    // The device-free core of ReflectShader: the module's own stage must be
    // expectedStage. Words from outside are validated first (SPIRV-Cross
    // trusts its input); ReflectShader skips that for the words of its own
    // compile step.
    bool ReflectModule(const uint32_t* code, size_t sizeInBytes, VkShaderStageFlagBits expectedStage,
                       uint64_t alignment, bool validate = true);
    bool AddDescriptor(uint32_t set, const Descriptor& descriptor);
    void ValidateUniformVariableNames() const;
    const UniformVariable* GetUniformVariableForDescriptor(const Descriptor& descriptor) const;
    size_t GetDescriptorCount() const;
    const DescriptorSet* FindDescriptorSet(uint32_t set) const;
    uint32_t GetMaxDescriptorSetNumber() const;

    std::vector<InputAttribute> inputAttributes;
    std::vector<UniformVariable> uniformVariables;
    std::vector<DescriptorSet> descriptorSets;
    uint64_t accelerationStructureCount = 0;
    uint64_t imageCount = 0;
    uint64_t texelBufferCount = 0;
    uint64_t storageBufferCount = 0;
    uint64_t uniformBufferCount = 0;
    uint64_t uniformDataSize = 0;
    uint64_t inputLocationCount = 0;

private:
    struct Module;
    bool ReflectInputAttributes(const Module& module);
    bool ReflectDescriptorSets(const Module& module, uint64_t alignment);
};

// GfxShaderResourceType of a uniform and GfxVertexComponentFormat of an
// input from the numeric traits; 0 for anything else (blocks, booleans,
// floats neither 32 nor 64 bits wide).
GfxShaderResourceType UniformTypeFromTraits(bool isInteger, bool isFloat, uint32_t width, bool isSigned,
                                            uint32_t components, uint32_t columns);
GfxVertexComponentFormat InputFormatFromTraits(bool isInteger, bool isFloat, uint32_t width, bool isSigned,
                                               uint32_t components, uint32_t columns);
bool IsUniformBufferType(uint32_t descriptorType);
} // namespace ke::graphics::kevk
