/*
 * Turns compute, graphics and ray-tracing descriptions into Vulkan pipelines. Each Create function
 * refuses descriptions the device must not see, then drives one object through a fixed chain:
 * reflect the shaders, make the descriptor set layouts, make the pipeline layout, make the
 * pipeline. Each step reads what the one before left in the object, so the order cannot change,
 * and the first failure deletes the object. The set and pipeline layout steps are shared by the
 * three kinds; reflection and the last step are their own. Limits of the device are checked
 * beforehand, so that an excess ends in a log line and a null pipeline.
 */
#include "Graphics/Private/Vulkan/PipelineVk.h"

#include "Core/System/Log.h"
#include "Graphics/Private/Common/InternalUtils.h"
#include "Graphics/Private/Common/RenderTargetBase.h"
#include "Graphics/Private/Vulkan/AdapterVk.h"
#include "Graphics/Private/Vulkan/kevk/KevkSwapchain.h"
#include "Graphics/Private/Vulkan/kevk/KevkUtils.h"
#include "Graphics/Private/Vulkan/RenderTargetVk.h"
#include "Graphics/Private/Vulkan/ShaderVk.h"
#include "Graphics/Private/Vulkan/TextureVk.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

namespace ke::graphics
{
using detail::ObjectKind;
using detail::Tracking;

namespace
{
const char* NameOr(const char* name)
{
    return name ? name : "";
}

// Relies on the numbering of the enum: the integer formats are 1 to 24 and the float ones 25 to
// 37. Reordering the enum breaks this test, IsFloatFormat and FormatFamily together.
bool IsIntegerFormat(GfxVertexComponentFormat format)
{
    const auto value = static_cast<uint32_t>(format);
    return value >= 1 && value <= 24;
}

bool IsFloatFormat(GfxVertexComponentFormat format)
{
    const auto value = static_cast<uint32_t>(format);
    return value >= 25 && value <= 37;
}

// 1 to 7 for the integer widths and single-precision floats; 0 otherwise.
uint32_t FormatFamily(GfxVertexComponentFormat format)
{
    const auto value = static_cast<uint32_t>(format);
    // Integer formats come in runs of four, one run per family. Value 6 gives (6 - 1) / 4 + 1 = 2,
    // and value 24 gives 23 / 4 + 1 = 6, which leaves 7 free for the floats.
    if (value >= 1 && value <= 24)
        return (value - 1) / 4 + 1;
    return value >= 25 && value <= 37 ? 7 : 0;
}

// An 8- or 16-bit integer format read as normalised or scaled floats.
VkFormat ConvertIntegerFormat(VkFormat format, bool normalized)
{
    // One component count and width per row: the unsigned format with its two float readings, then
    // the signed one with its two. The initialisers below are positional, so the column order
    // matters.
    struct Row
    {
        VkFormat uintFormat, unorm, uscaled, sintFormat, snorm, sscaled;
    };
    static constexpr Row kRows[] = {
        {VK_FORMAT_R8_UINT, VK_FORMAT_R8_UNORM, VK_FORMAT_R8_USCALED, VK_FORMAT_R8_SINT, VK_FORMAT_R8_SNORM,
         VK_FORMAT_R8_SSCALED},
        {VK_FORMAT_R8G8_UINT, VK_FORMAT_R8G8_UNORM, VK_FORMAT_R8G8_USCALED, VK_FORMAT_R8G8_SINT, VK_FORMAT_R8G8_SNORM,
         VK_FORMAT_R8G8_SSCALED},
        {VK_FORMAT_R8G8B8_UINT, VK_FORMAT_R8G8B8_UNORM, VK_FORMAT_R8G8B8_USCALED, VK_FORMAT_R8G8B8_SINT,
         VK_FORMAT_R8G8B8_SNORM, VK_FORMAT_R8G8B8_SSCALED},
        {VK_FORMAT_R8G8B8A8_UINT, VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_USCALED, VK_FORMAT_R8G8B8A8_SINT,
         VK_FORMAT_R8G8B8A8_SNORM, VK_FORMAT_R8G8B8A8_SSCALED},
        {VK_FORMAT_R16_UINT, VK_FORMAT_R16_UNORM, VK_FORMAT_R16_USCALED, VK_FORMAT_R16_SINT, VK_FORMAT_R16_SNORM,
         VK_FORMAT_R16_SSCALED},
        {VK_FORMAT_R16G16_UINT, VK_FORMAT_R16G16_UNORM, VK_FORMAT_R16G16_USCALED, VK_FORMAT_R16G16_SINT,
         VK_FORMAT_R16G16_SNORM, VK_FORMAT_R16G16_SSCALED},
        {VK_FORMAT_R16G16B16_UINT, VK_FORMAT_R16G16B16_UNORM, VK_FORMAT_R16G16B16_USCALED, VK_FORMAT_R16G16B16_SINT,
         VK_FORMAT_R16G16B16_SNORM, VK_FORMAT_R16G16B16_SSCALED},
        {VK_FORMAT_R16G16B16A16_UINT, VK_FORMAT_R16G16B16A16_UNORM, VK_FORMAT_R16G16B16A16_USCALED,
         VK_FORMAT_R16G16B16A16_SINT, VK_FORMAT_R16G16B16A16_SNORM, VK_FORMAT_R16G16B16A16_SSCALED},
    };
    for (const Row& row : kRows)
    {
        if (format == row.uintFormat)
            return normalized ? row.unorm : row.uscaled;
        if (format == row.sintFormat)
            return normalized ? row.snorm : row.sscaled;
    }
    // No row holds a 32-bit integer or a float format as its source, so those end here.
    // BuildVertexInput takes the undefined format as a mismatch it must refuse.
    return VK_FORMAT_UNDEFINED;
}

// The descriptors the device counts against one of its limits: per shader
// stage, and over every set of a pipeline layout.
struct DescriptorLimit
{
    // Only used to word the error message.
    const char* kind;
    uint32_t types; // one bit per VkDescriptorType
    // Pointers to members of the device's limits, read with .* in FitsDescriptorLimits. Either may
    // be null, which means that this row has no limit of that scope.
    uint32_t VkPhysicalDeviceLimits::*perStage;
    uint32_t VkPhysicalDeviceLimits::*perLayout;
};

// Works for the core descriptor types only, whose values are 0 to 10. An extension type such as
// the NV acceleration structure has a value above a thousand million and cannot be a shift count.
constexpr uint32_t TypeBits(std::initializer_list<VkDescriptorType> types)
{
    uint32_t bits = 0;
    for (VkDescriptorType type : types)
        bits |= 1u << type;
    return bits;
}

using Limits = VkPhysicalDeviceLimits;
// A descriptor type may stand in several rows and is then counted in each: a combined image
// sampler is both a sampler and a sampled image, and a dynamic uniform buffer also counts as a
// uniform buffer. In the last row 2u << 10 is 2048, so the mask is 2047 minus the sampler's bit 1,
// which is 2046: bits 1 to 10.
constexpr DescriptorLimit kDescriptorLimits[] = {
    {"samplers", TypeBits({VK_DESCRIPTOR_TYPE_SAMPLER, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER}),
     &Limits::maxPerStageDescriptorSamplers, &Limits::maxDescriptorSetSamplers},
    {"uniform buffers", TypeBits({VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC}),
     &Limits::maxPerStageDescriptorUniformBuffers, &Limits::maxDescriptorSetUniformBuffers},
    {"dynamic uniform buffers", TypeBits({VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC}), nullptr,
     &Limits::maxDescriptorSetUniformBuffersDynamic},
    {"storage buffers", TypeBits({VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC}),
     &Limits::maxPerStageDescriptorStorageBuffers, &Limits::maxDescriptorSetStorageBuffers},
    {"dynamic storage buffers", TypeBits({VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC}), nullptr,
     &Limits::maxDescriptorSetStorageBuffersDynamic},
    {"sampled images",
     TypeBits({VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
               VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER}),
     &Limits::maxPerStageDescriptorSampledImages, &Limits::maxDescriptorSetSampledImages},
    {"storage images", TypeBits({VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER}),
     &Limits::maxPerStageDescriptorStorageImages, &Limits::maxDescriptorSetStorageImages},
    {"input attachments", TypeBits({VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT}),
     &Limits::maxPerStageDescriptorInputAttachments, &Limits::maxDescriptorSetInputAttachments},
    // Every kind but bare samplers.
    {"resources", (2u << VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT) - 1 - TypeBits({VK_DESCRIPTOR_TYPE_SAMPLER}),
     &Limits::maxPerStageResources, nullptr},
};

// Ends each Create function. On success the caller receives the object; otherwise the delete runs
// the destructor, which queues whatever Vulkan objects the failed chain had already made, and the
// caller receives null.
template <typename T>
IPipeline* Finish(T* pipeline, bool ok)
{
    if (ok)
        return pipeline;
    delete pipeline;
    return nullptr;
}
} // namespace

// Answers whether a shader can see which instance it works for. It errs towards true: a module
// that cannot be read, or a query that fails, counts as telling instances apart, since a wrong
// false would let a caller treat instances as alike when they are not.
bool SpirvTellsInstancesApart(const uint32_t* code, size_t wordCount)
{
    // The primitive number belongs here too, because a shader can use it to separate pieces of
    // geometry even if it never reads an instance number.
    constexpr SpvBuiltIn kReadsApart[] = {SpvBuiltInInstanceId, SpvBuiltInPrimitiveId, SpvBuiltInInstanceIndex};
    // A module that SPIRV-Cross cannot read can tell them apart.
    kevk::SpirvCrossModule module;
    spvc_resources resources = nullptr;
    if (module.Read(code, wordCount) != SPVC_SUCCESS ||
        spvc_compiler_create_shader_resources(module.compiler, &resources) != SPVC_SUCCESS)
        return true;

    // Subgroups may gather invocations of several instances.
    const SpvCapability* capabilities = nullptr;
    size_t capabilityCount = 0;
    if (spvc_compiler_get_declared_capabilities(module.compiler, &capabilities, &capabilityCount) != SPVC_SUCCESS)
        return true;
    for (size_t i = 0; i < capabilityCount; ++i)
    {
        // The non-uniform group capabilities have consecutive numbers, so a range test covers
        // them. The two older KHR capabilities lie far outside that range and are compared one by
        // one.
        const SpvCapability capability = capabilities[i];
        if ((capability >= SpvCapabilityGroupNonUniform && capability <= SpvCapabilityGroupNonUniformQuad) ||
            capability == SpvCapabilitySubgroupBallotKHR || capability == SpvCapabilitySubgroupVoteKHR)
            return true;
    }
    // Outputs are searched as well as inputs because a geometry shader may write the primitive
    // number, which SPIRV-Cross then lists as an output.
    for (const spvc_builtin_resource_type kind :
         {SPVC_BUILTIN_RESOURCE_TYPE_STAGE_INPUT, SPVC_BUILTIN_RESOURCE_TYPE_STAGE_OUTPUT})
    {
        const spvc_reflected_builtin_resource* list = nullptr;
        size_t count = 0;
        if (spvc_resources_get_builtin_resource_list_for_type(resources, kind, &list, &count) != SPVC_SUCCESS)
            return true;
        for (size_t i = 0; i < count; ++i)
            if (std::find(std::begin(kReadsApart), std::end(kReadsApart), list[i].builtin) != std::end(kReadsApart))
                return true;
    }
    return false;
}

// ---- common part

PipelineVk::PipelineVk(AdapterVk* adapter, GfxIPipelineType type, const void* desc, VkPipelineBindPoint bindPoint,
                       const char* name)
    : IPipeline(adapter, name), m_vk(adapter), m_desc{type, desc}, m_bindPoint(bindPoint)
{
    // At this point desc points at a member of the derived class that is not constructed yet. The
    // base may keep the address, as it does in m_desc, but must not read through it here.
    Tracking::Made(*this, ObjectKind::Pipeline, static_cast<uint32_t>(type), 0);
}

PipelineVk::~PipelineVk()
{
    Tracking::Gone(*this, ObjectKind::Pipeline, static_cast<uint32_t>(m_desc.type), 0);
    // A pipeline that failed during reflection owns no Vulkan object, so no empty action is
    // queued.
    if (m_setLayouts.empty() && !m_pipelineLayout && !m_pipeline)
        return;
    // The action outlives this object: it takes the set layouts over by move and copies the two
    // other handles and the adapter pointer. Capturing this would leave it reading freed memory.
    m_vk->DeferRelease(
        [vk = m_vk, layouts = std::move(m_setLayouts), layout = m_pipelineLayout, pipeline = m_pipeline] {
            kevk::Device& device = vk->GetDevice();
            for (VkDescriptorSetLayout setLayout : layouts)
                if (setLayout)
                    device.Destroy(setLayout);
            // Either handle can be null, because a creation chain that stopped midway is destroyed
            // through the same path as a complete pipeline.
            if (layout)
                device.Destroy(layout);
            if (pipeline)
                device.Destroy(pipeline);
        });
}

// Offsets of uniform buffers bound to the device must be multiples of this value. The three
// ReflectShaders methods hand it to the reflection.
uint64_t PipelineVk::Alignment() const
{
    return m_vk->GetDevice().physicalDevice->properties.limits.minUniformBufferOffsetAlignment;
}

// Needs a filled m_reflection and must run before CreatePipelineLayout. It makes one layout for
// each set number from 0 to the highest used, because Vulkan takes the position in the layout
// array as the set number. With sets 0 and 2 in use it makes three layouts, and the one for set 1
// has no bindings.
bool PipelineVk::CreateDescriptorSetLayouts(const char* name)
{
    // Success, not failure: m_setLayouts stays empty and the pipeline layout is then made with no
    // sets. The early return also keeps the highest set number from being asked of an empty list.
    if (m_reflection.descriptorSets.empty())
    {
        KE_LOG_DEBUG("[Vulkan] No descriptor set layouts created. Given shader module does not contain any "
                     "descriptor sets.");
        return true;
    }
    // A pipeline layout holds no more sets than the device binds.
    const uint32_t highest = m_reflection.GetMaxDescriptorSetNumber();
    const uint32_t bound = m_vk->GetDevice().physicalDevice->properties.limits.maxBoundDescriptorSets;
    // Set numbers start at 0 while the limit is a count. With a limit of 4, set 3 passes and set 4
    // is refused. The test also bounds the loop below, whose length comes from the shader.
    if (highest >= bound)
    {
        KE_LOG_ERROR("[Vulkan] Pipeline '{}' uses descriptor set {}; the device binds sets 0 to {}", NameOr(name),
                     highest, bound - 1);
        return false;
    }
    // Done before the first layout is made, so a refusal here has nothing to undo.
    if (!FitsDescriptorLimits(name))
        return false;
    const uint32_t count = highest + 1;
    for (uint32_t i = 0; i < count; ++i)
    {
        std::vector<VkDescriptorSetLayoutBinding> bindings;
        // An unused number below the highest finds no set and keeps an empty binding list, which
        // Vulkan accepts as a placeholder.
        if (const auto* set = m_reflection.FindDescriptorSet(i))
            for (const auto& descriptor : set->descriptors)
            {
                bindings.push_back({descriptor.binding, static_cast<VkDescriptorType>(descriptor.descriptorType),
                                    descriptor.elementCount, descriptor.stageFlags, nullptr});
                // Sums the descriptors over the sets by type, as a by-product of the walk that
                // builds the bindings.
                m_descriptorCounts.Add(descriptor.descriptorType, descriptor.elementCount);
            }
        VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
        info.bindingCount = static_cast<uint32_t>(bindings.size());
        info.pBindings = bindings.data();
        const std::string layoutName = fmt::format("Descriptor Set Layout #{} : {}", i, NameOr(name));
        VkDescriptorSetLayout layout = m_vk->GetDevice().CreateVulkanObject(info, layoutName.c_str());
        if (!layout)
        {
            // These layouts are destroyed at once instead of being deferred, since no command list
            // can have used them. Clearing the list afterwards is essential: the destructor would
            // otherwise queue the same handles for a second destruction.
            for (VkDescriptorSetLayout made : m_setLayouts)
                m_vk->GetDevice().Destroy(made);
            m_setLayouts.clear();
            KE_LOG_ERROR("[Vulkan] Failed to create descriptor set layout # {}", i);
            return false;
        }
        m_setLayouts.push_back(layout);
    }
    // The first number includes the placeholders and the second does not: sets 0 and 2 give 3 and
    // 2.
    KE_LOG_DEBUG("[Vulkan] Created {} descriptor set layouts with {} real layouts.", count,
                 m_reflection.descriptorSets.size());
    return true;
}

// Adds up the reflected descriptors once for each row of kDescriptorLimits and compares the sums
// with the device's limits. It changes nothing and logs only the first limit exceeded.
bool PipelineVk::FitsDescriptorLimits(const char* name) const
{
    const VkPhysicalDeviceLimits& limits = m_vk->GetDevice().physicalDevice->properties.limits;
    for (const DescriptorLimit& limit : kDescriptorLimits)
    {
        // The sums are 64 bits wide so that large array sizes taken from a shader cannot wrap to a
        // small, acceptable number.
        uint64_t total = 0;
        // One counter for each possible bit of the stage flags.
        uint64_t perStage[32] = {};
        for (const auto& set : m_reflection.descriptorSets)
            for (const auto& descriptor : set.descriptors)
            {
                // The first test must come first: shifting a 32-bit mask by 32 or more is
                // undefined, and extension descriptor types have such values. The shift binds
                // tighter than the &, so the second test picks the type's own bit.
                if (descriptor.descriptorType >= 32 || !(limit.types >> descriptor.descriptorType & 1))
                    continue;
                // The layout total takes a descriptor once, while the stage counters take it for
                // each stage that uses it. An array of 4 visible to the vertex stage (bit 0) and
                // the fragment stage (bit 4) adds 4 to total, 4 to perStage[0] and 4 to
                // perStage[4].
                total += descriptor.elementCount;
                for (uint32_t bit = 0; bit < 32; ++bit)
                    if (descriptor.stageFlags >> bit & 1)
                        perStage[bit] += descriptor.elementCount;
            }
        // A null perStage ends the loop before its first pass, so the body never reads through a
        // null member pointer.
        for (uint32_t bit = 0; limit.perStage && bit < 32; ++bit)
            if (perStage[bit] > limits.*limit.perStage)
            {
                KE_LOG_ERROR("[Vulkan] Pipeline '{}' uses {} {} in stage {}; the device allows {}", NameOr(name),
                             perStage[bit], limit.kind, kevk::VkShaderStageFlagsToString(1u << bit),
                             limits.*limit.perStage);
                return false;
            }
        if (limit.perLayout && total > limits.*limit.perLayout)
        {
            KE_LOG_ERROR("[Vulkan] Pipeline '{}' uses {} {} in all its stages; the device allows {}", NameOr(name),
                         total, limit.kind, limits.*limit.perLayout);
            return false;
        }
    }
    return true;
}

// Entry i of m_setLayouts becomes set i, which is why CreateDescriptorSetLayouts fills the gaps.
// No push constant ranges are declared, so a pipeline made with this layout gets its shader data
// through descriptors.
bool PipelineVk::CreatePipelineLayout(const char* name)
{
    VkPipelineLayoutCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    info.setLayoutCount = static_cast<uint32_t>(m_setLayouts.size());
    info.pSetLayouts = m_setLayouts.data();
    const std::string layoutName = fmt::format("PipelineLayout ({})", NameOr(name));
    m_pipelineLayout = m_vk->GetDevice().CreateVulkanObject(info, layoutName.c_str());
    return m_pipelineLayout != VK_NULL_HANDLE;
}

// ---- compute

ComputePipelineVk::ComputePipelineVk(AdapterVk* adapter, const ComputePipelineDesc& desc, const char* name)
    : PipelineVk(adapter, GfxIPipelineType::Compute, &m_compute, VK_PIPELINE_BIND_POINT_COMPUTE, name),
      m_compute(desc), m_shader(desc.shader)
{
}

// Also the place where a missing shader is caught: CreateComputePipelineVk lets null through its
// type check, and here it is reported as a compute shader with an empty name.
bool ComputePipelineVk::ReflectShaders()
{
    const auto* shader = static_cast<const ShaderVk*>(m_compute.shader);
    if (!shader || !m_reflection.ReflectShader(*shader, Alignment()))
    {
        KE_LOG_ERROR("[Vulkan] Failed to reflect {} shader named {}",
                     ShaderStageToString(shader ? shader->GetType() : ShaderType::Compute),
                     shader ? shader->GetName() : "");
        return false;
    }
    return true;
}

// Reads the shader without a null test, relying on ReflectShaders having succeeded before.
bool ComputePipelineVk::CreatePipeline(const char* name)
{
    const auto* shader = static_cast<const ShaderVk*>(m_compute.shader);
    VkComputePipelineCreateInfo info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    info.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    info.stage.stage = ShaderTypeToVkShaderStage(shader->GetType());
    info.stage.module = shader->GetModule();
    info.stage.pName = shader->GetEntryPoint();
    info.layout = m_pipelineLayout;
    // No pipeline derives from another here; -1 is Vulkan's value for no base index.
    info.basePipelineIndex = -1;
    m_pipeline = m_vk->GetDevice().CreateComputePipeline(info, m_vk->GetPipelineCache(), name);
    return m_pipeline != VK_NULL_HANDLE;
}

IPipeline* CreateComputePipelineVk(AdapterVk* adapter, const ComputePipelineDesc& desc, const char* name)
{
    // The device runs only a compute stage as a compute pipeline.
    const auto* shader = static_cast<const ShaderVk*>(desc.shader);
    // A null shader passes this test on purpose, since its type cannot be asked; the reflection
    // step refuses it.
    if (shader && shader->GetType() != ShaderType::Compute)
    {
        KE_LOG_ERROR("[Vulkan] Compute pipeline '{}' needs a Compute shader, not the {} shader '{}'", NameOr(name),
                     ShaderStageToString(shader->GetType()), shader->GetName());
        return nullptr;
    }
    auto* pipeline = new ComputePipelineVk(adapter, desc, name);
    // The names are validated only after a successful reflection. From there the && chain stops at
    // the first step that fails, so a later step never sees a missing layout.
    bool ok = pipeline->ReflectShaders();
    if (ok)
        pipeline->GetReflection().ValidateUniformVariableNames();
    ok = ok && pipeline->CreateDescriptorSetLayouts(name) && pipeline->CreatePipelineLayout(name) &&
         pipeline->CreatePipeline(name);
    return Finish(pipeline, ok);
}

// ---- graphics

GraphicsPipelineVk::GraphicsPipelineVk(AdapterVk* adapter, const GraphicsPipelineDesc& desc, const char* name)
    : PipelineVk(adapter, GfxIPipelineType::Graphics, &m_graphics, VK_PIPELINE_BIND_POINT_GRAPHICS, name),
      m_graphics(desc), m_target(desc.renderTarget)
{
    // The slot order is relied on elsewhere: BuildVertexInput takes entry 0 as the vertex shader
    // when it names a shader in its messages.
    IShader* const slots[5] = {desc.vertexShader, desc.fragmentShader, desc.geometryShader, desc.tessControlShader,
                               desc.tessEvalShader};
    for (int i = 0; i < 5; ++i)
        m_shaders[i] = slots[i];
    // Own copy of the layout: the caller's need not outlive the call.
    for (uint64_t s = 0; s < desc.vertexLayoutCount; ++s)
        m_components.insert(m_components.end(), desc.vertexLayout[s].components,
                            desc.vertexLayout[s].components + desc.vertexLayout[s].componentCount);
    // A second pass, because the pointers may be taken only once m_components has reached its
    // final size; an insert can move the array and leave earlier pointers dangling. With streams
    // of 2 and 3 components, first is 0 for the one and 2 for the other.
    size_t first = 0;
    for (uint64_t s = 0; s < desc.vertexLayoutCount; ++s)
    {
        VertexStreamLayout stream = desc.vertexLayout[s];
        stream.components = m_components.data() + first;
        first += stream.componentCount;
        m_streams.push_back(stream);
    }
    // The stored description, which the base class points at, now refers to the copies instead of
    // the caller's arrays.
    m_graphics.vertexLayout = m_streams.data();
    m_graphics.vertexLayoutCount = m_streams.size();
}

// Empty slots are passed on as null and keep their position in the array.
bool GraphicsPipelineVk::ReflectShaders()
{
    const ShaderVk* shaders[5];
    for (int i = 0; i < 5; ++i)
        shaders[i] = static_cast<const ShaderVk*>(m_shaders[i].Get());
    return m_reflection.ReflectShaders(shaders, 5, Alignment());
}

// Matches what the vertex shader reads with what the streams supply. It first checks the streams
// and sorts them by binding, then looks up each reflected attribute by its usage and writes one
// description per location it takes. The results go to m_bindings and m_attributes, which
// CreatePipeline hands to Vulkan by pointer. It returns false after logging when the layout cannot
// feed the shader or exceeds the device.
bool GraphicsPipelineVk::BuildVertexInput()
{
    m_bindings.clear();
    m_attributes.clear();
    const auto& attributes = m_reflection.inputAttributes;
    // One description per stream at its own binding number, in binding order.
    // The binding number sizes the table below: one past the device's
    // bindings is refused before it is used as a size.
    const VkPhysicalDeviceLimits& limits = m_vk->GetDevice().physicalDevice->properties.limits;
    const uint32_t maxBindings = limits.maxVertexInputBindings;
    // Indexed by binding number, with null for the numbers not in use. Streams given with bindings
    // 2 and 0 make a table of three whose entry 1 is null, and the descriptions come out as 0,
    // then 2. The pointers stay valid because m_streams does not change in this method.
    std::vector<const VertexStreamLayout*> byBinding;
    for (const VertexStreamLayout& stream : m_streams)
    {
        if (stream.binding >= maxBindings)
        {
            KE_LOG_ERROR("[Vulkan] A vertex stream uses binding {}; the device binds 0 to {}", stream.binding,
                         maxBindings - 1);
            return false;
        }
        if (stream.stride > limits.maxVertexInputBindingStride)
        {
            KE_LOG_ERROR("[Vulkan] A vertex stream has a stride of {} bytes; the device allows {}", stream.stride,
                         limits.maxVertexInputBindingStride);
            return false;
        }
        if (stream.binding >= byBinding.size())
            byBinding.resize(stream.binding + 1, nullptr);
        // Vulkan allows one description per binding number, and a second stream would silently
        // replace the first in the table.
        if (byBinding[stream.binding])
        {
            KE_LOG_ERROR("[Vulkan] Two vertex streams use binding {}", stream.binding);
            return false;
        }
        byBinding[stream.binding] = &stream;
    }
    // Checked after the streams, so a broken layout is refused even if no shader reads it. In this
    // case m_bindings stays empty too, so the pipeline is made without vertex input, and
    // CreatePipeline finds no per-instance binding in it.
    if (attributes.empty())
    {
        if (!m_streams.empty())
            KE_LOG_WARN("[Vulkan] Input layout non-empty, albeit shaders do not expect any input attributes. Maybe an "
                        "oversight ?");
        return true;
    }
    for (const VertexStreamLayout* stream : byBinding)
        if (stream)
            m_bindings.push_back({stream->binding, stream->stride,
                                  stream->perInstance ? VK_VERTEX_INPUT_RATE_INSTANCE : VK_VERTEX_INPUT_RATE_VERTEX});
    const size_t componentCount = m_components.size();
    // Extra components only earn the warning, as the shader need not read them. Too few cannot
    // work, and the method stops before the search below.
    if (attributes.size() != componentCount)
    {
        KE_LOG_WARN("[Vulkan] The number of input attributes expected by the vertex shader does not match the number "
                    "of attributes in the vertex format of the input geometry");
        if (componentCount < attributes.size())
            return kelogerr("[Vulkan] Vertex shader expects more input attributes than provided in the vertex format "
                            "of the input geometry");
    }
    const char* shaderName = m_shaders[0] ? m_shaders[0]->GetName() : "";
    for (const auto& attribute : attributes)
    {
        const VertexStreamLayout* foundStream = nullptr;
        const VertexComponentLayout* found = nullptr;
        // The search follows the caller's stream order, not the binding order, and the first match
        // wins: if two streams carry the same component, the later one is not read.
        for (const VertexStreamLayout& stream : m_streams)
        {
            for (uint64_t c = 0; c < stream.componentCount && !found; ++c)
                if (stream.components[c].component == attribute.usage)
                {
                    found = &stream.components[c];
                    foundStream = &stream;
                }
            if (found)
                break;
        }
        if (!found)
        {
            KE_LOG_ERROR("[Vulkan] Vertex shader is expecting attribute {}, but there is no such input attribute in "
                         "the input geometry",
                         attribute.name);
            return false;
        }
        // The format given to Vulkan starts as the one the geometry stores, because it describes
        // the bytes in the buffer. The shader's format only decides whether that is acceptable or
        // needs another reading.
        const GfxVertexComponentFormat geometry = found->format;
        const GfxVertexComponentFormat shader = attribute.format;
        VkFormat format = kevk::DataTypeToVkFormat(geometry);
        if (shader != geometry)
        {
            // Only a shortage is refused. A geometry format with more components than the shader
            // reads is fine: the extra ones are dropped.
            if (GetDataTypeComponentCount(geometry) < GetDataTypeComponentCount(shader))
            {
                KE_LOG_ERROR("[Vulkan] Attribute named '{}' coming from shader '{}' has format (={}/{}) with more "
                             "components (={}) than provided in the input geometry (={}/{}, {} components)",
                             attribute.name, shaderName, DataTypeToString(shader),
                             kevk::VkFormatToString(kevk::DataTypeToVkFormat(shader)),
                             GetDataTypeComponentCount(shader), DataTypeToString(geometry),
                             kevk::VkFormatToString(format), GetDataTypeComponentCount(geometry));
                return false;
            }
            if ((IsIntegerFormat(shader) && IsFloatFormat(geometry)) ||
                (IsFloatFormat(shader) && IsIntegerFormat(geometry)))
            {
                // Lets a float input read small integers. Unsigned bytes become UNORM if the
                // component is marked normalized, so 255 arrives as 1.0, and USCALED if not, so it
                // arrives as 255.0. In the opposite case, an integer input over float data, the
                // table has no row and the attribute is refused.
                const VkFormat converted = ConvertIntegerFormat(format, found->normalized);
                if (converted == VK_FORMAT_UNDEFINED)
                {
                    KE_LOG_ERROR("[Vulkan] Attribute named '{}' coming from shader '{}' does not have the same format "
                                 "in vertex shader (={}/{}) and in the input geometry (={}/{})",
                                 attribute.name, shaderName, DataTypeToString(shader),
                                 kevk::VkFormatToString(kevk::DataTypeToVkFormat(shader)), DataTypeToString(geometry),
                                 kevk::VkFormatToString(VK_FORMAT_UNDEFINED));
                    return false;
                }
                format = converted;
            }
            else if (FormatFamily(shader) == 0 || FormatFamily(shader) != FormatFamily(geometry))
            {
                // Both sides are of the same broad kind or outside the known ranges, for example
                // integers of different widths. The data is still read in the geometry's format,
                // so this is a warning and not a failure.
                KE_LOG_WARN("[Vulkan] Vertex attribute named '{}' coming from shader '{}' expects data in a different "
                            "format (={}/{}) than provided by the input geometry (={}/{}). Is this intended ?",
                            attribute.name, shaderName, DataTypeToString(shader),
                            kevk::VkFormatToString(kevk::DataTypeToVkFormat(shader)), DataTypeToString(geometry),
                            kevk::VkFormatToString(format));
            }
        }
        // A device without a vertex format (lavapipe has no 64-bit ones)
        // refuses the pipeline here, before the device is given it.
        if ((m_vk->GetDevice().physicalDevice->GetFormatProperties(format).bufferFeatures &
             VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT) == 0)
        {
            KE_LOG_ERROR("[Vulkan] Attribute named '{}' coming from shader '{}' has format {} that the device cannot "
                         "read from a vertex buffer",
                         attribute.name, shaderName, kevk::VkFormatToString(format));
            return false;
        }
        // Offsets and locations past the device's are refused, summed wide
        // so that a broken layout cannot wrap them back into range.
        const uint32_t locations = kevk::GetDataTypeLocationCount(geometry);
        // A format may spread over several consecutive locations, each with its own offset. An
        // attribute at location 3 that takes two locations fills 3 and 4, with the same format and
        // binding in both descriptions.
        for (uint32_t k = 0; k < locations; ++k)
        {
            const uint64_t location = uint64_t{attribute.location} + k;
            const uint64_t offset = uint64_t{found->offset} + kevk::GetDataTypeLocationOffset(geometry, k);
            // The two limits are of different kinds: the first is a count, so a location equal to
            // it is already too high, while the second is the largest offset allowed, so equality
            // passes.
            if (location >= limits.maxVertexInputAttributes || offset > limits.maxVertexInputAttributeOffset)
            {
                KE_LOG_ERROR("[Vulkan] Attribute named '{}' coming from shader '{}' is read at location {} and "
                             "offset {}; the device reads locations 0 to {} and offsets 0 to {}",
                             attribute.name, shaderName, location, offset, limits.maxVertexInputAttributes - 1,
                             limits.maxVertexInputAttributeOffset);
                return false;
            }
            // The casts back to 32 bits lose nothing, as both values were just compared with
            // 32-bit limits.
            m_attributes.push_back(
                {static_cast<uint32_t>(location), foundStream->binding, format, static_cast<uint32_t>(offset)});
        }
    }
    return true;
}

// Translates the description into Vulkan's state structures, refuses what cannot be translated or
// blended, and creates the pipeline. It needs m_pipelineLayout and the reflected input attributes
// from the earlier steps. The structures point at one another and at local arrays, so those must
// stay in scope and unmoved until the create call has returned.
bool GraphicsPipelineVk::CreatePipeline(const char* name)
{
    if (!BuildVertexInput())
        return false;
    VkPipelineVertexInputStateCreateInfo vertexInput{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    vertexInput.vertexBindingDescriptionCount = static_cast<uint32_t>(m_bindings.size());
    vertexInput.pVertexBindingDescriptions = m_bindings.data();
    vertexInput.vertexAttributeDescriptionCount = static_cast<uint32_t>(m_attributes.size());
    vertexInput.pVertexAttributeDescriptions = m_attributes.data();

    std::vector<VkPipelineShaderStageCreateInfo> stages;
    // Empty slots are skipped, so the stage array holds only the shaders present. Their order
    // carries no meaning for Vulkan, which goes by the stage bit.
    for (const RefPtr<IShader>& slot : m_shaders)
        if (slot)
        {
            const auto* shader = static_cast<const ShaderVk*>(slot.Get());
            VkPipelineShaderStageCreateInfo stage{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
            stage.stage = ShaderTypeToVkShaderStage(shader->GetType());
            stage.module = shader->GetModule();
            stage.pName = shader->GetEntryPoint();
            stages.push_back(stage);
        }

    VkPipelineInputAssemblyStateCreateInfo inputAssembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    inputAssembly.topology = kevk::PrimitiveTopologyToVkPrimitiveTopology(m_graphics.topology);
    inputAssembly.primitiveRestartEnable = m_graphics.primitiveRestartEnable;
    VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    // Only the counts are set. The rectangles themselves are dynamic state, so Vulkan ignores the
    // null pointers and expects both to be set while recording, before a draw.
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    raster.depthClampEnable = m_graphics.rasterizer.depthClampEnable;
    raster.rasterizerDiscardEnable = m_graphics.rasterizer.rasterizerDiscardEnable;
    raster.polygonMode = kevk::PolygonModeToVkPolygonMode(m_graphics.rasterizer.polygonMode);
    raster.cullMode = kevk::CullModeToVkCullMode(m_graphics.rasterizer.cullMode);
    raster.frontFace = kevk::FrontFaceWindingToVkFrontFace(m_graphics.rasterizer.frontFace);
    raster.depthBiasEnable = m_graphics.rasterizer.depthBiasEnable;
    raster.depthBiasConstantFactor = m_graphics.rasterizer.depthBiasConstantFactor;
    raster.depthBiasClamp = m_graphics.rasterizer.depthBiasClamp;
    raster.depthBiasSlopeFactor = m_graphics.rasterizer.depthBiasSlopeFactor;
    raster.lineWidth = m_graphics.rasterizer.lineWidth;
    VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    multisample.minSampleShading = 1.0f;

    const DepthStencilParameters& ds = m_graphics.depthStencil;
    VkPipelineDepthStencilStateCreateInfo depthStencil{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    depthStencil.depthTestEnable = ds.depthTestEnable;
    depthStencil.depthWriteEnable = ds.depthWriteEnable;
    depthStencil.depthCompareOp = kevk::CompareFuncToVkCompareOp(ds.depthCompareOp);
    depthStencil.depthBoundsTestEnable = ds.depthBoundsTestEnable;
    depthStencil.stencilTestEnable = ds.stencilTestEnable;
    // The initialiser is positional and follows the member order of VkStencilOpState: fail, pass,
    // depth fail, compare, then the two masks and the reference.
    const auto face = [](const StencilParams& p) {
        return VkStencilOpState{kevk::StencilOpToVkStencilOp(p.failOp),   kevk::StencilOpToVkStencilOp(p.passOp),
                                kevk::StencilOpToVkStencilOp(p.depthFailOp), kevk::CompareFuncToVkCompareOp(p.compareOp),
                                p.compareMask,                            p.writeMask,
                                p.reference};
    };
    // With the stencil test off both faces stay zero, which Vulkan reads as KEEP and NEVER. An
    // unknown stencil value in the description then does no harm, because the check further down
    // sees only these zeros.
    if (ds.stencilTestEnable)
    {
        depthStencil.front = face(ds.frontBufferStencilParams);
        depthStencil.back = face(ds.backBufferStencilParams);
    }
    depthStencil.minDepthBounds = ds.minDepthBounds;
    depthStencil.maxDepthBounds = ds.maxDepthBounds;

    // A description without a target is meant for the back buffer, so the swap chain's current
    // target supplies the attachments and the render pass. Without either there is no render pass
    // to build against.
    auto* target = static_cast<RenderTargetVk*>(m_target.Get());
    if (!target && m_vk->GetSwapChain())
        target = m_vk->GetSwapChain()->GetCurrentRenderTarget();
    if (!target)
        return kelogerr("[Vulkan] The graphics pipeline has no render target and there is no back buffer");
    const auto& attachments = target->GetAttachments();
    // A depth attachment, when there is one, is looked for at index 0 only, with the colours after
    // it. Depth plus two colours gives a size of 3 and a colorCount of 2.
    size_t colorCount = attachments.size();
    if (!attachments.empty() && (attachments[0].bit == Bits(RTAttachmentFlags::Depth) ||
                                 attachments[0].bit == Bits(RTAttachmentFlags::DepthAndStencil)))
        --colorCount;
    const BlendParameters& blend = m_graphics.blend;
    // Every colour attachment takes the blend state; one of a format the
    // device cannot blend (an integer one) refuses a blending pipeline.
    if (blend.blendEnable)
        for (size_t i = 0; i < colorCount; ++i)
        {
            // Skips the depth attachment if present: with 3 attachments and 2 colours, colour 0 is
            // at 3 - 2 + 0 = 1. Without depth the difference is 0 and the indices agree.
            const auto* texture =
                static_cast<const TextureVk*>(attachments[attachments.size() - colorCount + i].texture.Get());
            const VkFormat format = texture ? texture->GetVkFormat() : VK_FORMAT_UNDEFINED;
            // An attachment without a texture has no format to test and is passed over.
            if (texture && (m_vk->GetDevice().physicalDevice->GetFormatProperties(format).optimalTilingFeatures &
                            VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT) == 0)
                return kelogerr(fmt::format("[Vulkan] Graphics pipeline '{}' blends into colour attachment {} of "
                                            "format {}, which the device cannot blend",
                                            NameOr(name), i, kevk::VkFormatToString(format)));
        }
    // One state per colour attachment, since Vulkan wants this count to equal the number of colour
    // attachments in the subpass. The elements start zeroed, so a write mask is empty until bits
    // are added.
    std::vector<VkPipelineColorBlendAttachmentState> blendStates(colorCount);
    for (size_t i = 0; i < colorCount; ++i)
    {
        VkPipelineColorBlendAttachmentState& state = blendStates[i];
        state.blendEnable = blend.blendEnable;
        state.srcColorBlendFactor = kevk::BlendFactorToVkBlendFactor(blend.srcColorBlendFactor);
        state.dstColorBlendFactor = kevk::BlendFactorToVkBlendFactor(blend.dstColorBlendFactor);
        state.colorBlendOp = kevk::BlendOpToVkBlendOp(blend.colorBlendOp);
        state.srcAlphaBlendFactor = kevk::BlendFactorToVkBlendFactor(blend.srcAlphaBlendFactor);
        state.dstAlphaBlendFactor = kevk::BlendFactorToVkBlendFactor(blend.dstAlphaBlendFactor);
        state.alphaBlendOp = kevk::BlendOpToVkBlendOp(blend.alphaBlendOp);
        // A colour attachment left out of attachmentMask keeps a write mask of 0, so the pipeline
        // runs with it bound but never writes it. For the others, channel c sets bit c in the
        // order red, green, blue, alpha: writing all but alpha gives 1 + 2 + 4 = 7.
        if (m_graphics.attachmentMask & (Bits(RTAttachmentFlags::Color0) << i))
            for (int c = 0; c < 4; ++c)
                if (blend.colorWriteMask[c])
                    state.colorWriteMask |= 1u << c;
    }
    VkPipelineColorBlendStateCreateInfo colorBlend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    // Has no effect, because logicOpEnable stays zero and Vulkan then ignores the operation.
    colorBlend.logicOp = VK_LOGIC_OP_COPY;
    colorBlend.attachmentCount = static_cast<uint32_t>(blendStates.size());
    colorBlend.pAttachments = blendStates.data();
    std::copy(std::begin(blend.blendConstants), std::end(blend.blendConstants), colorBlend.blendConstants);
    const VkDynamicState dynamicStates[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dynamic.dynamicStateCount = 2;
    dynamic.pDynamicStates = dynamicStates;

    // A value past the known ones (as a material file may hold) converts to
    // no Vulkan value; the device is not asked for a pipeline of it.
    const auto known = [](auto value) { return static_cast<uint32_t>(value) != 0x7FFFFFFFu; };
    const auto knownFace = [&known](const VkStencilOpState& f) {
        return known(f.failOp) && known(f.passOp) && known(f.depthFailOp) && known(f.compareOp);
    };
    // Values are checked even if the feature using them is off: an unknown depth comparison
    // refuses the pipeline with the depth test disabled, and the blend values below do so with
    // blending disabled. Stencil values are the exception, as they are converted only when the
    // test is on.
    bool allKnown = known(inputAssembly.topology) && known(raster.polygonMode) && known(raster.cullMode) &&
                    known(raster.frontFace) && known(depthStencil.depthCompareOp) &&
                    knownFace(depthStencil.front) && knownFace(depthStencil.back);
    for (const VkPipelineColorBlendAttachmentState& state : blendStates)
        allKnown = allKnown && known(state.srcColorBlendFactor) && known(state.dstColorBlendFactor) &&
                   known(state.colorBlendOp) && known(state.srcAlphaBlendFactor) &&
                   known(state.dstAlphaBlendFactor) && known(state.alphaBlendOp);
    if (!allKnown)
        return kelogerr(fmt::format("[Vulkan] Graphics pipeline '{}' holds an unknown topology, rasteriser, depth, "
                                    "stencil or blend value",
                                    name ? name : ""));

    VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    info.stageCount = static_cast<uint32_t>(stages.size());
    info.pStages = stages.data();
    info.pVertexInputState = &vertexInput;
    info.pInputAssemblyState = &inputAssembly;
    info.pViewportState = &viewport;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pDepthStencilState = &depthStencil;
    info.pColorBlendState = &colorBlend;
    info.pDynamicState = &dynamic;
    info.layout = m_pipelineLayout;
    // The pipeline may later be used only with render passes compatible with this one, which means
    // matching attachment formats and sample counts.
    info.renderPass = target->GetRenderPass();
    info.subpass = 0;
    info.basePipelineIndex = -1;
    m_pipeline = m_vk->GetDevice().CreateGraphicsPipeline(info, m_vk->GetPipelineCache(), name);
    // Starts from the vertex input: a binding that advances per instance gives each instance its
    // own data. It uses m_bindings as BuildVertexInput left it, so it must come after that call.
    m_instancesAlike = std::none_of(m_bindings.begin(), m_bindings.end(), [](const auto& binding) {
        return binding.inputRate == VK_VERTEX_INPUT_RATE_INSTANCE;
    });
    // One shader that can tell instances apart is enough to clear the flag, whatever the bindings
    // say.
    for (const RefPtr<IShader>& slot : m_shaders)
        if (slot && static_cast<const ShaderVk*>(slot.Get())->TellsInstancesApart())
            m_instancesAlike = false;
    return m_pipeline != VK_NULL_HANDLE;
}

// Refuses unusable descriptions before any object exists, then runs the creation chain. The
// refusals return null directly, whereas failures after the constructor go through Finish so that
// the object is deleted.
IPipeline* CreateGraphicsPipelineVk(AdapterVk* adapter, const GraphicsPipelineDesc& desc, const char* name)
{
    // The device is never given a pipeline without stages: lavapipe crashes
    // in making one.
    if (!desc.vertexShader)
    {
        KE_LOG_ERROR("[Vulkan] Graphics pipeline '{}' has no vertex shader", name ? name : "");
        return nullptr;
    }
    // Each slot takes a shader of its own stage: one of another stage would
    // give the device two stages of one kind (it refuses them, lavapipe may
    // crash) and leave the slot's stage out.
    const std::pair<IShader*, ShaderType> slots[] = {{desc.vertexShader, ShaderType::Vertex},
                                                     {desc.fragmentShader, ShaderType::Fragment},
                                                     {desc.geometryShader, ShaderType::Geometry},
                                                     {desc.tessControlShader, ShaderType::TesselationControl},
                                                     {desc.tessEvalShader, ShaderType::TesselationEvaluation}};
    // Optional slots may be null and are skipped. The vertex slot was already checked above.
    for (const auto& [slot, type] : slots)
        if (const auto* shader = static_cast<const ShaderVk*>(slot); shader && shader->GetType() != type)
        {
            KE_LOG_ERROR("[Vulkan] Graphics pipeline '{}' has the {} shader '{}' in its {} slot", NameOr(name),
                         ShaderStageToString(shader->GetType()), shader->GetName(), ShaderStageToString(type));
            return nullptr;
        }
    // Tessellation stages draw patches: a patch topology and a patch size
    // that no description carries. The device refuses them without (lavapipe
    // crashes), so the pipeline is refused first.
    if (desc.tessControlShader || desc.tessEvalShader)
    {
        KE_LOG_ERROR("[Vulkan] Graphics pipeline '{}' has tessellation shaders, which need a patch topology and size "
                     "it cannot be given",
                     NameOr(name));
        return nullptr;
    }
    auto* pipeline = new GraphicsPipelineVk(adapter, desc, name);
    if (!pipeline->ReflectShaders())
    {
        KE_LOG_ERROR("[Vulkan] Failed to reflect shaders");
        return Finish(pipeline, false);
    }
    // Must wait for ReflectShaders, which fills the reflection that is validated here and read by
    // the layout steps.
    pipeline->GetReflection().ValidateUniformVariableNames();
    const bool ok = pipeline->CreateDescriptorSetLayouts(name) && pipeline->CreatePipelineLayout(name) &&
                    pipeline->CreatePipeline(name);
    return Finish(pipeline, ok);
}

// ---- ray tracing

RayTracingGroupLayout BuildRayTracingGroups(const ShaderType* types, const uint64_t* modules, size_t count,
                                            uint32_t handleSize)
{
    constexpr uint32_t kUnused = 0xFFFFFFFFu; // VK_SHADER_UNUSED_NV
    // Walks the shaders in list order. Ray generation, miss and callable shaders each form a group
    // at once; any-hit and intersection shaders are only remembered until the next closest-hit
    // shader takes them into its hit group. The list must therefore name them before the
    // closest-hit shader they belong to. RayGen, Miss, AnyHit, ClosestHit gives three groups, and
    // with handles of 16 bytes the offsets of the first three kinds are 0, 16 and 32.
    RayTracingGroupLayout layout;
    std::vector<uint64_t> stageModules;
    uint32_t anyHit = kUnused;
    uint32_t intersection = kUnused;
    const auto general = [&](uint32_t stage, uint64_t& offset) {
        VkRayTracingShaderGroupCreateInfoNV group{VK_STRUCTURE_TYPE_RAY_TRACING_SHADER_GROUP_CREATE_INFO_NV};
        group.type = VK_RAY_TRACING_SHADER_GROUP_TYPE_GENERAL_NV;
        group.generalShader = stage;
        group.closestHitShader = kUnused;
        group.anyHitShader = anyHit;
        group.intersectionShader = intersection;
        // Only the first group of a kind records its offset; ~0 marks a kind with no group so far.
        // The size is read before the push, so it is the index of the group about to be added.
        if (offset == ~0ull)
            offset = layout.groups.size() * handleSize;
        layout.groups.push_back(group);
    };
    for (size_t i = 0; i < count; ++i)
    {
        // Shaders that share a module share a stage. For a new module the search ends at the end
        // of the list, so the distance is the index it is about to receive: modules A, B, A give
        // stages 0, 1, 0. The index is taken before the push below, which may invalidate the
        // iterator.
        const auto existing = std::find(stageModules.begin(), stageModules.end(), modules[i]);
        const auto stage = static_cast<uint32_t>(existing - stageModules.begin());
        const bool known = types[i] >= ShaderType::RayGen && types[i] <= ShaderType::Callable;
        if (!known)
        {
            KE_LOG_WARN("[Vulkan] Unknown ray-tracing shader type");
            // The placeholder keeps stageOfShader in step with the shader list, and CreatePipeline
            // skips it. The module is not added to the stages, so it uses up no stage number.
            layout.stageOfShader.push_back(kUnused);
            continue;
        }
        if (existing == stageModules.end())
            stageModules.push_back(modules[i]);
        layout.stageOfShader.push_back(stage);
        switch (types[i])
        {
        case ShaderType::RayGen: general(stage, layout.offsets[0]); break;
        case ShaderType::Miss: general(stage, layout.offsets[1]); break;
        case ShaderType::Callable: general(stage, layout.offsets[3]); break;
        case ShaderType::AnyHit: anyHit = stage; break;
        case ShaderType::Intersection: intersection = stage; break;
        default:
        {
            VkRayTracingShaderGroupCreateInfoNV group{VK_STRUCTURE_TYPE_RAY_TRACING_SHADER_GROUP_CREATE_INFO_NV};
            // A pending intersection shader makes this a procedural group, whose hits the shader
            // itself computes. Without one the group uses the built-in triangle test.
            group.type = intersection == kUnused ? VK_RAY_TRACING_SHADER_GROUP_TYPE_TRIANGLES_HIT_GROUP_NV
                                                 : VK_RAY_TRACING_SHADER_GROUP_TYPE_PROCEDURAL_HIT_GROUP_NV;
            group.generalShader = kUnused;
            group.closestHitShader = stage;
            group.anyHitShader = anyHit;
            group.intersectionShader = intersection;
            if (layout.offsets[2] == ~0ull)
                layout.offsets[2] = layout.groups.size() * handleSize;
            layout.groups.push_back(group);
            // The remembered shaders are used up, so the next hit group does not inherit them.
            anyHit = intersection = kUnused;
        }
        }
    }
    layout.stageCount = stageModules.size();
    return layout;
}

RayTracingPipelineVk::RayTracingPipelineVk(AdapterVk* adapter, const RayTracingPipelineDesc& desc, const char* name)
    : PipelineVk(adapter, GfxIPipelineType::RayTracing, &m_rayTracing, VK_PIPELINE_BIND_POINT_RAY_TRACING_NV, name),
      m_rayTracing(desc)
{
    // Each entry holds a reference, so the shaders stay alive until the pipeline has been created
    // from their modules.
    for (uint64_t i = 0; i < desc.shaderCount; ++i)
        m_shaders.emplace_back(desc.shaders[i]);
}

// Reflects each distinct shader once, into the one reflection the whole pipeline shares. Refusing
// null entries here matters for CreatePipeline, which uses the list without testing it.
bool RayTracingPipelineVk::ReflectShaders()
{
    for (size_t i = 0; i < m_shaders.size(); ++i)
    {
        const auto* shader = static_cast<const ShaderVk*>(m_shaders[i].Get());
        if (!shader)
            return kelogerr("[Vulkan] A ray-tracing shader list holds a null shader");
        bool seen = false;
        // The same shader may be listed several times, for instance to serve in several hit
        // groups; only its first appearance is reflected.
        for (size_t j = 0; j < i; ++j)
            seen = seen || m_shaders[j].Get() == shader;
        if (!seen && !m_reflection.ReflectShader(*shader, Alignment()))
        {
            KE_LOG_ERROR("[Vulkan] Failed to reflect {} shader named {}", ShaderStageToString(shader->GetType()),
                         shader->GetName());
            return false;
        }
    }
    return true;
}

bool RayTracingPipelineVk::CreatePipeline(const char* name)
{
    std::vector<ShaderType> types;
    std::vector<uint64_t> modules;
    for (const RefPtr<IShader>& shader : m_shaders)
    {
        const auto* vk = static_cast<const ShaderVk*>(shader.Get());
        types.push_back(vk->GetType());
        // The module handle serves only as a key for finding shaders that share a stage.
        modules.push_back(reinterpret_cast<uint64_t>(vk->GetModule()));
    }
    const uint32_t handleSize = m_vk->GetDevice().physicalDevice->rayTracingProperties.shaderGroupHandleSize;
    RayTracingGroupLayout layout = BuildRayTracingGroups(types.data(), modules.data(), types.size(), handleSize);
    // Sized by the number of distinct modules, not of shaders, and filled by index. Listed shaders
    // that share a module write the same element, and the last one stands.
    std::vector<VkPipelineShaderStageCreateInfo> stages(layout.stageCount);
    for (size_t i = 0; i < m_shaders.size(); ++i)
    {
        if (layout.stageOfShader[i] == 0xFFFFFFFFu)
            continue;
        const auto* vk = static_cast<const ShaderVk*>(m_shaders[i].Get());
        VkPipelineShaderStageCreateInfo& stage = stages[layout.stageOfShader[i]];
        stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
        stage.stage = ShaderTypeToVkShaderStage(vk->GetType());
        stage.module = vk->GetModule();
        stage.pName = vk->GetEntryPoint();
    }
    // Kept for GetRayTracingShaderGroupHandles, which asks for exactly this many handles. The
    // offsets copied next are byte positions in the array it returns.
    m_groupCount = static_cast<uint32_t>(layout.groups.size());
    std::copy(std::begin(layout.offsets), std::end(layout.offsets), m_offsets);
    VkRayTracingPipelineCreateInfoNV info{VK_STRUCTURE_TYPE_RAY_TRACING_PIPELINE_CREATE_INFO_NV};
    info.stageCount = static_cast<uint32_t>(stages.size());
    info.pStages = stages.data();
    info.groupCount = m_groupCount;
    info.pGroups = layout.groups.data();
    info.maxRecursionDepth = m_rayTracing.maxRecursionDepth;
    info.layout = m_pipelineLayout;
    info.basePipelineIndex = -1;
    m_pipeline = m_vk->GetDevice().CreateRayTracingPipeline(info, m_vk->GetPipelineCache(), name);
    return m_pipeline != VK_NULL_HANDLE;
}

// Fetches the handles of the groups, packed one after another in group order. Needs a created
// pipeline, whose CreatePipeline has set m_groupCount.
bool RayTracingPipelineVk::GetRayTracingShaderGroupHandles(std::vector<uint8_t>& bytes) const
{
    kevk::Device& device = m_vk->GetDevice();
    const uint32_t handleSize = device.physicalDevice->rayTracingProperties.shaderGroupHandleSize;
    // Widened before the multiplication so it cannot wrap at 32 bits. Three groups with handles of
    // 16 bytes need 48. The resize comes before the checks, so after a false return the vector has
    // its full size but its contents must not be used.
    bytes.resize(static_cast<size_t>(handleSize) * m_groupCount);
    if (!device.vkGetRayTracingShaderGroupHandlesNV)
        return kelogerr("[Vulkan] Failed to query shader group handles : ray tracing is not enabled");
    const VkResult result = device.vkGetRayTracingShaderGroupHandlesNV(device.device, m_pipeline, 0, m_groupCount,
                                                                        bytes.size(), bytes.data());
    if (result != VK_SUCCESS)
    {
        KE_LOG_ERROR("[Vulkan] Failed to query shader group handles : {}", kevk::VkResultToString(result));
        return false;
    }
    return true;
}

IPipeline* CreateRayTracingPipelineVk(AdapterVk* adapter, const RayTracingPipelineDesc& desc, const char* name)
{
    // Both are needed: the setting says that ray tracing was asked for, and the function pointer
    // says that the device offers it. Without the second test the create call would go through a
    // null pointer.
    if (!adapter->IsRayTracingEnabled() || !adapter->GetDevice().vkCreateRayTracingPipelinesNV)
    {
        KE_LOG_ERROR("[Vulkan] Cannot create ray-tracing pipeline '{}': ray tracing is not enabled", NameOr(name));
        return nullptr;
    }
    auto* pipeline = new RayTracingPipelineVk(adapter, desc, name);
    bool ok = pipeline->ReflectShaders();
    if (ok)
        pipeline->GetReflection().ValidateUniformVariableNames();
    ok = ok && pipeline->CreateDescriptorSetLayouts(name) && pipeline->CreatePipelineLayout(name) &&
         pipeline->CreatePipeline(name);
    return Finish(pipeline, ok);
}
} // namespace ke::graphics
