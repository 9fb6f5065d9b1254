/*
 * Turns SPIR-V modules, one per shader stage, into a single record of vertex inputs, merged
 * descriptors and flattened uniform variables. Each module goes through optional validation,
 * parsing and a stage check before its inputs and its descriptors are read. Results pile up in the
 * same member vectors and counters, so the order of the shaders decides where a uniform block
 * lands in the packed data area. A uniform buffer descriptor points into uniformVariables by index
 * range, so its variables must be appended before AddDescriptor stores or merges it. A failure can
 * leave the data partly filled.
 */
#include "Graphics/Private/Vulkan/kevk/KevkShaderReflectionData.h"

#include "Core/System/Log.h"
#include "Graphics/Private/Vulkan/kevk/KevkUtils.h"
#include "Graphics/Private/Vulkan/ShaderVk.h"

#include <spirv-tools/libspirv.h>
#include <spirv_cross/spirv_cross_c.h>

#include <algorithm>

namespace ke::graphics::kevk
{
namespace
{
const char* SpvcResultToString(spvc_result result)
{
    switch (result)
    {
    case SPVC_SUCCESS: return "SPVC_SUCCESS";
    case SPVC_ERROR_INVALID_SPIRV: return "SPVC_ERROR_INVALID_SPIRV";
    case SPVC_ERROR_UNSUPPORTED_SPIRV: return "SPVC_ERROR_UNSUPPORTED_SPIRV";
    case SPVC_ERROR_OUT_OF_MEMORY: return "SPVC_ERROR_OUT_OF_MEMORY";
    case SPVC_ERROR_INVALID_ARGUMENT: return "SPVC_ERROR_INVALID_ARGUMENT";
    default: return "";
    }
}

// An execution model without a case gives 0, which equals no stage bit, so the stage check in
// ReflectModule turns such a module down.
uint32_t ExecutionModelToStage(SpvExecutionModel model)
{
    switch (model)
    {
    case SpvExecutionModelVertex: return VK_SHADER_STAGE_VERTEX_BIT;
    case SpvExecutionModelTessellationControl: return VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT;
    case SpvExecutionModelTessellationEvaluation: return VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT;
    case SpvExecutionModelGeometry: return VK_SHADER_STAGE_GEOMETRY_BIT;
    case SpvExecutionModelFragment: return VK_SHADER_STAGE_FRAGMENT_BIT;
    case SpvExecutionModelGLCompute: return VK_SHADER_STAGE_COMPUTE_BIT;
    case SpvExecutionModelRayGenerationKHR: return 0x100;
    case SpvExecutionModelAnyHitKHR: return 0x200;
    case SpvExecutionModelClosestHitKHR: return 0x400;
    case SpvExecutionModelMissKHR: return 0x800;
    case SpvExecutionModelIntersectionKHR: return 0x1000;
    case SpvExecutionModelCallableKHR: return 0x2000;
    default: return 0;
    }
}

// The numeric shape of a SPIR-V type, as the two FromTraits functions take it. Floats count as
// signed too. A matrix has columns above 1, and components is then the length of one column.
struct Traits
{
    bool isInteger = false;
    bool isFloat = false;
    bool isSigned = false;
    uint32_t width = 0;
    uint32_t components = 1;
    uint32_t columns = 1;
};

Traits TraitsOf(spvc_type type)
{
    Traits traits;
    switch (spvc_type_get_basetype(type))
    {
    case SPVC_BASETYPE_INT8:
    case SPVC_BASETYPE_INT16:
    case SPVC_BASETYPE_INT32:
    case SPVC_BASETYPE_INT64: traits.isInteger = traits.isSigned = true; break;
    case SPVC_BASETYPE_UINT8:
    case SPVC_BASETYPE_UINT16:
    case SPVC_BASETYPE_UINT32:
    case SPVC_BASETYPE_UINT64: traits.isInteger = true; break;
    case SPVC_BASETYPE_FP16:
    case SPVC_BASETYPE_FP32:
    case SPVC_BASETYPE_FP64: traits.isFloat = traits.isSigned = true; break;
    // Booleans, structures, images and samplers leave with the defaults. With isInteger and
    // isFloat both false, the FromTraits functions answer Unknown for them.
    default: return traits;
    }
    traits.width = spvc_type_get_bit_width(type);
    traits.components = spvc_type_get_vector_size(type);
    traits.columns = spvc_type_get_columns(type);
    return traits;
}

// Declaration order: SPIRV-Cross keeps the innermost dimension first.
// False, after an error line, for more dimensions than a record holds.
bool ReadDimensions(spvc_type type, const std::string& name,
                    uint32_t (&dimensions)[ShaderReflectionData::kMaxDimensions], uint32_t& count,
                    uint32_t& elementCount)
{
    const uint32_t total = spvc_type_get_num_array_dimensions(type);
    elementCount = 1;
    count = 0;
    // Checked before the loop because the output is a fixed array. count is still 0 here, so a
    // refused type leaves no half-written dimensions behind.
    if (total > ShaderReflectionData::kMaxDimensions)
    {
        KE_LOG_ERROR("[Vulkan] '{}' has {} array dimensions, more than the {} a reflection record holds", name, total,
                     ShaderReflectionData::kMaxDimensions);
        return false;
    }
    count = total;
    for (uint32_t i = 0; i < count; ++i)
    {
        // Index total - 1 - i turns the order around: for a[2][3] SPIRV-Cross holds 3 then 2, and
        // the loop writes {2, 3} with an elementCount of 6. A dimension set by a specialization
        // constant is not a literal; SPIRV-Cross would hand back the constant's id instead of a
        // length, so it counts as 1. A type that is no array skips the loop and keeps elementCount
        // 1.
        const uint32_t value =
            spvc_type_array_dimension_is_literal(type, total - 1 - i) ? spvc_type_get_array_dimension(type, total - 1 - i)
                                                                      : 1;
        dimensions[i] = value;
        elementCount *= value;
    }
    return true;
}

// Groups descriptor types that share one running counter. The values index kindCounts in
// ReflectDescriptorSets, whose size of 6 must grow with this list.
enum class Kind
{
    Other,
    Image,
    TexelBuffer,
    StorageBuffer,
    UniformBuffer,
    AccelerationStructure
};

// The texture type an image declaration samples or stores: its dimension
// and whether it is arrayed.
TextureType ImageTypeOf(spvc_type type)
{
    const bool arrayed = spvc_type_get_image_arrayed(type) != 0;
    switch (spvc_type_get_image_dimension(type))
    {
    case SpvDim1D: return arrayed ? TextureType::Texture1DArray : TextureType::Texture1D;
    case SpvDim3D: return TextureType::Texture3D;
    case SpvDimCube: return arrayed ? TextureType::TextureCubeArray : TextureType::TextureCube;
    // Covers plain 2D images and also subpass inputs, which have a dimension of their own in
    // SPIR-V. Buffer images do not get this far, since ReflectDescriptorSets gives them a texel
    // buffer type first.
    default: return arrayed ? TextureType::Texture2DArray : TextureType::Texture2D;
    }
}

// A lone sampler falls under Image as well, so imageCount includes samplers, and code that needs a
// real image must exclude VK_DESCRIPTOR_TYPE_SAMPLER itself.
Kind KindOf(uint32_t type)
{
    switch (type)
    {
    case VK_DESCRIPTOR_TYPE_SAMPLER:
    case VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER:
    case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE:
    case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE:
    case VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT: return Kind::Image;
    case VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER:
    case VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER: return Kind::TexelBuffer;
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER:
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC: return Kind::StorageBuffer;
    case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER:
    case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC: return Kind::UniformBuffer;
    case ShaderReflectionData::kAccelerationStructureType: return Kind::AccelerationStructure;
    default: return Kind::Other;
    }
}

// Appends a variable and, depth first, its members.
bool AddUniformVariables(spvc_compiler compiler, std::vector<ShaderReflectionData::UniformVariable>& out,
                         spvc_type type, const std::string& name, uint32_t offset, uint32_t size, uint32_t stride,
                         uint64_t base, int depth)
{
    // offset is relative to the block and base is where the block starts in the packed area. With
    // base 256, a structure "camera.light" at 16 and its member "color" at 16 inside it, the
    // member is recorded as "camera.light.color" with blockOffset 32 and dataOffset 288.
    ShaderReflectionData::UniformVariable variable;
    variable.name = name;
    variable.blockOffset = offset;
    variable.dataOffset = static_cast<uint32_t>(offset + base);
    variable.size = size;
    if (!ReadDimensions(type, name, variable.dimensions, variable.dimensionCount, variable.elementCount))
        return false;
    variable.arrayStride = stride;
    const Traits traits = TraitsOf(type);
    variable.type =
        UniformTypeFromTraits(traits.isInteger, traits.isFloat, traits.width, traits.isSigned, traits.components,
                              traits.columns);
    // The provider cannot size a structure (or an array of them) from its
    // type; the whole declared extent is what it may fill.
    if (spvc_type_get_basetype(type) == SPVC_BASETYPE_STRUCT)
        variable.declaredSize = size;
    // The parent is stored before its members, so a block's own record sits at the first index of
    // its range. ReflectDescriptorSets and GetUniformVariableForDescriptor rely on that. The
    // variable is moved from here and must not be read below.
    out.push_back(std::move(variable));
    // Bounds the recursion: the block is depth 0, and a structure at depth 65 still gets its own
    // record but its members are not listed.
    if (spvc_type_get_basetype(type) != SPVC_BASETYPE_STRUCT || depth > 64)
        return true;
    // Member names are attached to the structure's own id. An array of structures has a different
    // type id, so the base type id is what the name lookup below needs.
    const spvc_type_id typeId = spvc_type_get_base_type_id(type);
    const uint32_t members = spvc_type_get_num_member_types(type);
    for (uint32_t i = 0; i < members; ++i)
    {
        spvc_type member = spvc_compiler_get_type_handle(compiler, spvc_type_get_member_type(type, i));
        if (!member)
            continue;
        unsigned memberOffset = 0;
        size_t memberSize = 0;
        unsigned memberStride = 0;
        spvc_compiler_type_struct_member_offset(compiler, type, i, &memberOffset);
        spvc_compiler_get_declared_struct_member_size(compiler, type, i, &memberSize);
        // Only array members carry an ArrayStride decoration, and SPIRV-Cross reports an error
        // when asked for a missing one. Other members keep stride 0.
        if (spvc_type_get_num_array_dimensions(member) > 0)
            spvc_compiler_type_struct_member_array_stride(compiler, type, i, &memberStride);
        const char* memberName = spvc_compiler_get_member_name(compiler, typeId, i);
        std::string path = name;
        // An empty prefix, as an anonymous block passes, adds no dot, so its members are found by
        // their plain names.
        if (!path.empty())
            path.append(".");
        path.append(memberName ? memberName : "");
        // Offsets add up on the way down while base stays the same, which keeps blockOffset
        // relative to the whole block at every level.
        if (!AddUniformVariables(compiler, out, member, path, offset + memberOffset,
                                 static_cast<uint32_t>(memberSize), memberStride, base, depth + 1))
            return false;
    }
    return true;
}
} // namespace

// Computes the enum value by arithmetic instead of a table, so it depends on the numeric order of
// GfxShaderResourceType; reordering that enum silently changes the result. The width of an integer
// is not looked at, so 16-bit and 32-bit integers of one shape give the same value.
GfxShaderResourceType UniformTypeFromTraits(bool isInteger, bool isFloat, uint32_t width, bool isSigned,
                                            uint32_t components, uint32_t columns)
{
    int value = 0;
    if (isInteger)
    {
        if (columns > 1)
            return GfxShaderResourceType::Unknown;
        // Signed integers take 5 to 8 and unsigned ones 9 to 12 for one to four components: a
        // three-component unsigned vector is 8 + 3 = 11.
        value = components <= 1 ? (isSigned ? 5 : 9) : (isSigned ? 4 : 8) + static_cast<int>(components);
    }
    else if (isFloat)
    {
        if (width != 32 && width != 64)
            return GfxShaderResourceType::Unknown;
        const bool wide = width == 64;
        // Each run goes scalar, vectors, then matrices by column count and column length. For 32
        // bits that is 13, 14 to 16 and 17 to 25: a 2x2 matrix is 3 * 2 + 2 + 9 = 17 and a 4x4 one
        // 3 * 4 + 4 + 9 = 25. For 64 bits the runs start at 26, 27 and 30, so a 4x4 matrix is 38.
        if (columns > 1)
            value = 3 * static_cast<int>(columns) + static_cast<int>(components) + (wide ? 22 : 9);
        else if (components > 1)
            value = static_cast<int>(components) + (wide ? 25 : 12);
        else
            value = wide ? 26 : 13;
    }
    // Traits that are neither integer nor float leave value at 0 and fall out here as Unknown,
    // which is what structure records get as their type.
    return value >= 1 && value <= 42 ? static_cast<GfxShaderResourceType>(value) : GfxShaderResourceType::Unknown;
}

// The same scheme as UniformTypeFromTraits over another enum, GfxVertexComponentFormat, whose
// numeric order it depends on. Here the integer width does matter, and 64-bit integers have no
// format.
GfxVertexComponentFormat InputFormatFromTraits(bool isInteger, bool isFloat, uint32_t width, bool isSigned,
                                               uint32_t components, uint32_t columns)
{
    int value = 0;
    if (isInteger)
    {
        if (columns > 1)
            return GfxVertexComponentFormat::Unknown;
        int scalar = 0;
        switch (width)
        {
        case 8: scalar = isSigned ? 1 : 13; break;
        case 16: scalar = isSigned ? 5 : 17; break;
        case 32: scalar = isSigned ? 9 : 21; break;
        default: return GfxVertexComponentFormat::Unknown;
        }
        // scalar is the value for one component and longer vectors follow it directly: a signed
        // 16-bit vector of three is 5 + 3 - 1 = 7. The max keeps a component count of 0 from
        // stepping down into the neighbouring group.
        value = scalar + static_cast<int>(std::max(components, 1u)) - 1;
    }
    else if (isFloat)
    {
        if (width != 32 && width != 64)
            return GfxVertexComponentFormat::Unknown;
        const bool wide = width == 64;
        // 32-bit floats fill 25 to 37 and 64-bit ones 38 to 50. A 3x3 matrix of 32-bit floats is 3
        // * 3 + 3 + 21 = 33, and a 4x4 one of 64-bit floats is 12 + 4 + 34 = 50, the upper limit
        // of the check below.
        if (columns > 1)
            value = 3 * static_cast<int>(columns) + static_cast<int>(components) + (wide ? 34 : 21);
        else if (components > 1)
            value = static_cast<int>(components) + (wide ? 37 : 24);
        else
            value = wide ? 38 : 25;
    }
    return value >= 1 && value <= 50 ? static_cast<GfxVertexComponentFormat>(value)
                                     : GfxVertexComponentFormat::Unknown;
}

// Tells how to read a descriptor's firstIndex and endIndex: for these two types they are positions
// in uniformVariables, for others a count of elements of the same kind. It must name the same
// types that KindOf maps to UniformBuffer.
bool IsUniformBufferType(uint32_t descriptorType)
{
    return descriptorType == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER ||
           descriptorType == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
}

// The context owns the parsed module, the compiler, the resource lists, the type handles and the
// name strings. None of them may outlive this object, which is why reflected names are copied into
// std::string.
SpirvCrossModule::~SpirvCrossModule()
{
    if (context)
        spvc_context_destroy(context);
}

// Call once per object, since a second call would overwrite the context pointer. When a later step
// fails the context already exists, and the destructor still frees it.
spvc_result SpirvCrossModule::Read(const uint32_t* code, size_t wordCount)
{
    spvc_result result = spvc_context_create(&context);
    if (result != SPVC_SUCCESS)
        return result;
    spvc_context_set_error_callback(context, [](void*, const char*) {}, nullptr);
    spvc_parsed_ir ir = nullptr;
    result = spvc_context_parse_spirv(context, code, wordCount, &ir);
    if (result != SPVC_SUCCESS)
        return result;
    // The compiler takes over the parsed module, so ir must not be used after this call. Without a
    // back end it can answer reflection queries but not emit source.
    return spvc_context_create_compiler(context, SPVC_BACKEND_NONE, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP, &compiler);
}

// Adds the stage bit to the parsed module, so the reflection steps can tell a vertex shader and
// stamp each descriptor with the stage that uses it.
struct ShaderReflectionData::Module : SpirvCrossModule
{
    uint32_t stage = 0;
};

// Stops at the first shader that fails, with the results of the earlier ones still in the members.
// The first shader to use a binding creates its entry, and later ones merge into it.
bool ShaderReflectionData::ReflectShaders(const ShaderVk* const* shaders, size_t count, uint64_t alignment)
{
    for (size_t i = 0; i < count; ++i)
    {
        if (!shaders[i])
            continue;
        if (!ReflectShader(*shaders[i], alignment))
        {
            KE_LOG_ERROR("[Vulkan] Failed to reflect {} shader named {}", ShaderStageToString(shaders[i]->GetType()),
                         shaders[i]->GetName());
            return false;
        }
    }
    return true;
}

bool ShaderReflectionData::ReflectShader(const ShaderVk& shader, uint64_t alignment)
{
    // The shader's words come from its own compile step.
    return ReflectModule(shader.GetCode(), shader.GetCodeSize(), ShaderTypeToVkShaderStage(shader.GetType()),
                         alignment, false);
}

bool ShaderReflectionData::ReflectModule(const uint32_t* code, size_t sizeInBytes, VkShaderStageFlagBits expectedStage,
                                         uint64_t alignment, bool validate)
{
    // SPIRV-Cross trusts its input; words from outside that SPIRV-Tools does
    // not validate for Vulkan 1.0 never reach it.
    if (!code || sizeInBytes < 20)
    {
        KE_LOG_ERROR("[Vulkan] Failed to reflect shader module : {} (no module header)",
                     SpvcResultToString(SPVC_ERROR_INVALID_SPIRV));
        return false;
    }
    if (validate)
    {
        // Created on the first validated call and kept for the life of the process, so later calls
        // reuse it.
        static const spv_context validator = spvContextCreate(SPV_ENV_VULKAN_1_0);
        spv_diagnostic diagnostic = nullptr;
        const spv_result_t valid = spvValidateBinary(validator, code, sizeInBytes / 4, &diagnostic);
        if (valid != SPV_SUCCESS)
        {
            KE_LOG_ERROR("[Vulkan] Failed to reflect shader module : {} ({})",
                         SpvcResultToString(SPVC_ERROR_INVALID_SPIRV),
                         diagnostic && diagnostic->error ? diagnostic->error : "not valid SPIR-V");
            // The caller owns the diagnostic, so both paths release it. It may still be null,
            // which the destroy call accepts; the message has to be logged before this point
            // because its text lives inside.
            spvDiagnosticDestroy(diagnostic);
            return false;
        }
        spvDiagnosticDestroy(diagnostic);
    }
    // Lives until the function returns, which covers both reflection steps below and the handles
    // they take from it.
    Module module;
    if (const spvc_result result = module.Read(code, sizeInBytes / 4); result != SPVC_SUCCESS)
    {
        KE_LOG_ERROR("[Vulkan] Failed to reflect shader module : {}", SpvcResultToString(result));
        return false;
    }
    module.stage = ExecutionModelToStage(spvc_compiler_get_execution_model(module.compiler));
    if (module.stage != static_cast<uint32_t>(expectedStage))
    {
        KE_LOG_ERROR("[Vulkan] Failed to reflect shader module. Its type ({}) does not match the reflected type ({})",
                     VkShaderStageFlagsToString(expectedStage), VkShaderStageFlagsToString(module.stage));
        return false;
    }
    // Both steps need module.stage, so they run after the check above.
    if (!ReflectInputAttributes(module))
        return kelogerr("[Vulkan] Failed to reflect shader module. Failed to reflect its input attributes");
    if (!ReflectDescriptorSets(module, alignment))
        return kelogerr("[Vulkan] Failed to reflect shader module. Failed to reflect its descriptor sets");
    return true;
}

bool ShaderReflectionData::ReflectInputAttributes(const Module& module)
{
    // Only a vertex shader's inputs are fed by vertex buffers; the inputs of later stages come
    // from the stage before them, so there is nothing to record.
    if (module.stage != VK_SHADER_STAGE_VERTEX_BIT)
        return true;
    spvc_resources resources = nullptr;
    const spvc_reflected_resource* list = nullptr;
    size_t count = 0;
    if (spvc_compiler_create_shader_resources(module.compiler, &resources) != SPVC_SUCCESS ||
        spvc_resources_get_resource_list_for_type(resources, SPVC_RESOURCE_TYPE_STAGE_INPUT, &list, &count) !=
            SPVC_SUCCESS)
        return false;
    for (size_t i = 0; i < count; ++i)
    {
        if (!spvc_compiler_has_decoration(module.compiler, list[i].id, SpvDecorationLocation))
            continue; // a built-in
        InputAttribute attribute;
        const char* name = spvc_compiler_get_name(module.compiler, list[i].id);
        attribute.name = name ? name : "";
        attribute.usage = VertexComponentFromAttributeName(attribute.name.c_str());
        attribute.location = spvc_compiler_get_decoration(module.compiler, list[i].id, SpvDecorationLocation);
        spvc_type type = spvc_compiler_get_type_handle(module.compiler, list[i].type_id);
        if (type)
        {
            const Traits traits = TraitsOf(type);
            attribute.format = InputFormatFromTraits(traits.isInteger, traits.isFloat, traits.width, traits.isSigned,
                                                     traits.components, traits.columns);
        }
        // The usage comes from the name alone, so an input whose name is not recognised fails the
        // whole module instead of being left unbound.
        if (attribute.usage == GfxVertexComponent::Unknown)
        {
            KE_LOG_ERROR("[Vulkan] Cannot detect usage from input attribute named '{}'", attribute.name);
            return false;
        }
        // Adds up locations, not attributes, since a matrix input spans one location per column in
        // Vulkan.
        inputLocationCount += GetDataTypeLocationCount(attribute.format);
        inputAttributes.push_back(std::move(attribute));
    }
    // SPIRV-Cross lists the inputs by id; the attributes keep location order.
    std::stable_sort(inputAttributes.begin(), inputAttributes.end(),
                     [](const InputAttribute& a, const InputAttribute& b) { return a.location < b.location; });
    return true;
}

bool ShaderReflectionData::ReflectDescriptorSets(const Module& module, uint64_t alignment)
{
    struct Binding
    {
        spvc_reflected_resource resource;
        uint32_t set;
        uint32_t binding;
        uint32_t type;
    };
    spvc_resources resources = nullptr;
    if (spvc_compiler_create_shader_resources(module.compiler, &resources) != SPVC_SUCCESS)
        return false;
    std::vector<Binding> bindings;
    // Gathers the resources of one SPIRV-Cross category. A bufferType other than 0 replaces
    // descriptorType for images of the Buffer dimension, so a samplerBuffer is listed as a uniform
    // texel buffer although SPIRV-Cross reports it among the sampled images. If the list cannot be
    // read, the category adds no bindings.
    const auto collect = [&](spvc_resource_type resourceType, uint32_t descriptorType, uint32_t bufferType) {
        const spvc_reflected_resource* list = nullptr;
        size_t count = 0;
        if (spvc_resources_get_resource_list_for_type(resources, resourceType, &list, &count) != SPVC_SUCCESS)
            return;
        for (size_t i = 0; i < count; ++i)
        {
            uint32_t type = descriptorType;
            spvc_type handle = spvc_compiler_get_type_handle(module.compiler, list[i].type_id);
            if (bufferType && handle && spvc_type_get_basetype(handle) != SPVC_BASETYPE_STRUCT &&
                spvc_type_get_image_dimension(handle) == SpvDimBuffer)
                type = bufferType;
            bindings.push_back({list[i], spvc_compiler_get_decoration(module.compiler, list[i].id,
                                                                      SpvDecorationDescriptorSet),
                                spvc_compiler_get_decoration(module.compiler, list[i].id, SpvDecorationBinding),
                                type});
        }
    };
    // The order of these calls shows only where two resources share both set and binding, because
    // the stable sort below keeps them in the order collected.
    collect(SPVC_RESOURCE_TYPE_UNIFORM_BUFFER, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 0);
    collect(SPVC_RESOURCE_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 0);
    collect(SPVC_RESOURCE_TYPE_SAMPLED_IMAGE, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
            VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER);
    collect(SPVC_RESOURCE_TYPE_SEPARATE_IMAGE, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
            VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER);
    collect(SPVC_RESOURCE_TYPE_SEPARATE_SAMPLERS, VK_DESCRIPTOR_TYPE_SAMPLER, 0);
    collect(SPVC_RESOURCE_TYPE_STORAGE_IMAGE, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
            VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER);
    collect(SPVC_RESOURCE_TYPE_SUBPASS_INPUT, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, 0);
    collect(SPVC_RESOURCE_TYPE_ACCELERATION_STRUCTURE, kAccelerationStructureType, 0);
    // Sets, then bindings, in ascending order.
    std::stable_sort(bindings.begin(), bindings.end(), [](const Binding& a, const Binding& b) {
        return a.set != b.set ? a.set < b.set : a.binding < b.binding;
    });

    // One counter per Kind, starting from 0 for each module and added to the member totals at the
    // end.
    uint64_t kindCounts[6] = {};
    // Continues where the previous module's blocks ended, so the blocks of different stages do not
    // overlap in the packed area.
    uint64_t offset = uniformDataSize;
    // An alignment of 0 becomes 1, which keeps the rounding below from dividing by zero and packs
    // blocks without gaps.
    const uint64_t align = std::max<uint64_t>(alignment, 1);
    for (const Binding& binding : bindings)
    {
        Descriptor descriptor;
        const char* name = spvc_compiler_get_name(module.compiler, binding.resource.id);
        descriptor.name = name ? name : "";
        spvc_type type = spvc_compiler_get_type_handle(module.compiler, binding.resource.type_id);
        if (!type)
            return false;
        if (!ReadDimensions(type, descriptor.name, descriptor.dimensions, descriptor.dimensionCount,
                            descriptor.elementCount))
            return false;
        descriptor.binding = binding.binding;
        descriptor.descriptorType = binding.type;
        descriptor.stageFlags = module.stage;
        const Kind kind = KindOf(binding.type);
        // A lone sampler has no image dimension to read, so it keeps the default imageType.
        if (kind == Kind::Image && binding.type != VK_DESCRIPTOR_TYPE_SAMPLER)
            descriptor.imageType = ImageTypeOf(type);
        if (kind == Kind::UniformBuffer)
        {
            // The block variable's name; an anonymous block is named by its
            // declared block name, its members keep their plain names.
            spvc_type block = spvc_compiler_get_type_handle(module.compiler, binding.resource.base_type_id);
            size_t blockSize = 0;
            if (!block || spvc_compiler_get_declared_struct_size(module.compiler, block, &blockSize) != SPVC_SUCCESS)
                return false;
            // Copied before the fallback to the block name. An anonymous block thus gets a name
            // for its own record while its members receive the empty prefix.
            const std::string prefix = descriptor.name;
            if (descriptor.name.empty())
            {
                const char* blockName = spvc_compiler_get_name(module.compiler, binding.resource.base_type_id);
                descriptor.name = blockName ? blockName : "";
            }
            descriptor.firstIndex = uniformVariables.size();
            const size_t first = uniformVariables.size();
            // The block goes in as a plain structure at offset 0, with the size of one array
            // element. Its members are listed once even when the descriptor is an array, with the
            // data offsets of element 0.
            if (!AddUniformVariables(module.compiler, uniformVariables, block, prefix, 0,
                                     static_cast<uint32_t>(blockSize), 0, offset, 0))
                return false;
            // The block record carries the descriptor's name and array traits.
            UniformVariable& record = uniformVariables[first];
            record.name = descriptor.name;
            record.dimensionCount = descriptor.dimensionCount;
            std::copy(std::begin(descriptor.dimensions), std::end(descriptor.dimensions), record.dimensions);
            record.elementCount = descriptor.elementCount;
            descriptor.endIndex = uniformVariables.size();
            // Reserves room for every array element, then rounds up to the next multiple of align,
            // which need not be a power of two. With align 256, a block of 80 bytes at 0 moves the
            // offset to 256; an array of three 100-byte blocks then gives (256 + 300 + 255) / 256
            // * 256 = 768.
            offset = (offset + descriptor.elementCount * blockSize + align - 1) / align * align;
        }
        else
        {
            // The range is half open and counts array elements: an image array of 4 followed by a
            // single image gets 0 to 4 and 4 to 5.
            uint64_t& counter = kindCounts[static_cast<int>(kind)];
            descriptor.firstIndex = counter;
            counter += descriptor.elementCount;
            descriptor.endIndex = counter;
        }
        // Uniform buffers are counted in elements here as well, but their index range stays in
        // records of uniformVariables.
        if (kind == Kind::UniformBuffer)
            kindCounts[static_cast<int>(kind)] += descriptor.elementCount;
        if (!AddDescriptor(binding.set, descriptor))
            return kelogerr("[Vulkan] Failed to reflect descriptor sets");
    }
    // The totals and uniformDataSize are written only once every binding has gone through.
    accelerationStructureCount += kindCounts[static_cast<int>(Kind::AccelerationStructure)];
    imageCount += kindCounts[static_cast<int>(Kind::Image)];
    texelBufferCount += kindCounts[static_cast<int>(Kind::TexelBuffer)];
    storageBufferCount += kindCounts[static_cast<int>(Kind::StorageBuffer)];
    uniformBufferCount += kindCounts[static_cast<int>(Kind::UniformBuffer)];
    uniformDataSize = offset;
    return true;
}

// For a uniform buffer the descriptor's records must be the last ones in uniformVariables, because
// a merge removes them from the end.
bool ShaderReflectionData::AddDescriptor(uint32_t set, const Descriptor& descriptor)
{
    auto setEntry = std::find_if(descriptorSets.begin(), descriptorSets.end(),
                                 [set](const DescriptorSet& entry) { return entry.set == set; });
    if (setEntry == descriptorSets.end())
    {
        // New sets go at the end, so a later shader's set 0 can follow an earlier shader's set 1.
        // Lookups therefore scan by number and do not use the position.
        descriptorSets.push_back({set, {descriptor}});
        return true;
    }
    auto existing = std::find_if(setEntry->descriptors.begin(), setEntry->descriptors.end(),
                                 [&](const Descriptor& entry) { return entry.binding == descriptor.binding; });
    if (existing == setEntry->descriptors.end())
    {
        setEntry->descriptors.push_back(descriptor);
        return true;
    }
    // Stages may share a binding only if they agree on type, name and array shape. Comparing
    // dimensionCount first keeps std::equal within the dimensions that are in use on both sides.
    if (existing->descriptorType != descriptor.descriptorType || existing->elementCount != descriptor.elementCount ||
        existing->name != descriptor.name || existing->dimensionCount != descriptor.dimensionCount ||
        !std::equal(existing->dimensions, existing->dimensions + existing->dimensionCount, descriptor.dimensions))
    {
        KE_LOG_ERROR("[Vulkan] Unable to merge descriptor sets. Their descriptors have mismatching bindings at binding "
                     "slot {}",
                     descriptor.binding);
        return false;
    }
    if (IsUniformBufferType(descriptor.descriptorType))
    {
        const uint64_t length = existing->endIndex - existing->firstIndex;
        // Both ranges must have the same length and lie inside the vector before the loop indexes
        // them side by side; same also ends the loop at the first difference.
        bool same = length == descriptor.endIndex - descriptor.firstIndex && descriptor.endIndex <= uniformVariables.size();
        for (uint64_t i = 0; same && i < length; ++i)
        {
            const UniformVariable& a = uniformVariables[existing->firstIndex + i];
            const UniformVariable& b = uniformVariables[descriptor.firstIndex + i];
            same = a.name == b.name && a.size == b.size && a.elementCount == b.elementCount &&
                   a.dimensionCount == b.dimensionCount && a.arrayStride == b.arrayStride &&
                   std::equal(a.dimensions, a.dimensions + a.dimensionCount, b.dimensions);
        }
        if (!same)
        {
            KE_LOG_ERROR("[Vulkan] Unable to merge descriptor sets. Uniform buffer descriptors have the same binding "
                         "and the same name, but different definitions. At binding slot {}",
                         descriptor.binding);
            return false;
        }
        // Drops the records just appended for this stage, now known to repeat the earlier ones.
        // The existing descriptor keeps its range, and the shared block keeps the data offsets it
        // got first.
        uniformVariables.resize(uniformVariables.size() - length);
    }
    // The one field a merge changes: a binding used by the vertex and the fragment shader ends up
    // with both stage bits.
    existing->stageFlags |= descriptor.stageFlags;
    return true;
}

void ShaderReflectionData::ValidateUniformVariableNames() const
{
    // Two blocks of one name at different bindings (the "mat" block that
    // each stage has filled member by member) are two descriptors, each
    // reached through its own binding: only a member that shares its name
    // with another entry confuses a lookup by name.
    std::vector<bool> blockRecord(uniformVariables.size(), false);
    for (const DescriptorSet& set : descriptorSets)
        for (const Descriptor& descriptor : set.descriptors)
            if (IsUniformBufferType(descriptor.descriptorType) && descriptor.firstIndex < blockRecord.size())
                blockRecord[descriptor.firstIndex] = true;
    // Compares each pair once and only warns. Two anonymous blocks that both have a member "color"
    // are reported, while two block records of one name are not.
    for (size_t i = 0; i < uniformVariables.size(); ++i)
        for (size_t j = i + 1; j < uniformVariables.size(); ++j)
            if (uniformVariables[i].name == uniformVariables[j].name && !(blockRecord[i] && blockRecord[j]))
                KE_LOG_WARN("[Vulkan] Found a conflicting uniform name. There are two uniforms with name '{}' at "
                            "positions {} and {}. This can cause problems during uniform lookup.",
                            uniformVariables[i].name, i, j);
}

const ShaderReflectionData::UniformVariable*
ShaderReflectionData::GetUniformVariableForDescriptor(const Descriptor& descriptor) const
{
    // The type is tested first because the firstIndex of another kind of descriptor could pass the
    // range check and return an unrelated variable.
    if (!IsUniformBufferType(descriptor.descriptorType) || descriptor.firstIndex >= uniformVariables.size())
    {
        KE_LOG_ERROR("[Vulkan] Cannot get uniform variable for descriptor {}. This is not a uniform buffer object "
                     "descriptor.",
                     descriptor.name);
        return nullptr;
    }
    // This is the block's own record, with its members right behind it. The pointer goes into the
    // vector, so it does not survive a change of uniformVariables.
    return &uniformVariables[descriptor.firstIndex];
}

// Counts bindings, not array elements: an array of 4 images adds 1.
size_t ShaderReflectionData::GetDescriptorCount() const
{
    size_t count = 0;
    for (const DescriptorSet& set : descriptorSets)
        count += set.descriptors.size();
    return count;
}

const ShaderReflectionData::DescriptorSet* ShaderReflectionData::FindDescriptorSet(uint32_t set) const
{
    for (const DescriptorSet& entry : descriptorSets)
        if (entry.set == set)
            return &entry;
    return nullptr;
}

// Set numbers may have gaps: with sets 0 and 2 this gives 2, as does descriptorSets.size(), so a
// table indexed by set number needs one entry more than the result. It is 0 both for set 0 alone
// and for no sets at all.
uint32_t ShaderReflectionData::GetMaxDescriptorSetNumber() const
{
    uint32_t highest = 0;
    for (const DescriptorSet& entry : descriptorSets)
        highest = std::max(highest, entry.set);
    return highest;
}
} // namespace ke::graphics::kevk
