// The render context's pipeline binding (descriptor sets allocated and
// filled from the shader constant provider at every bind, written and bound
// unless the sets bound last hold the same descriptors and uniform bytes;
// sets left unwritten serve the next bind), its vertex and index binds,
// draws, dispatches and ray traces.

#include "Core/System/Log.h"
#include "Graphics/Private/Common/InternalUtils.h"
#include "Graphics/Private/Vulkan/AccelerationStructureVk.h"
#include "Graphics/Private/Vulkan/AdapterVk.h"
#include "Graphics/Private/Vulkan/BufferVk.h"
#include "Graphics/Private/Vulkan/kevk/KevkSwapchain.h"
#include "Graphics/Private/Vulkan/PipelineVk.h"
#include "Graphics/Private/Vulkan/RenderContextVk.h"
#include "Graphics/Private/Vulkan/RenderTargetVk.h"
#include "Graphics/Private/Vulkan/SamplerVk.h"
#include "Graphics/Private/Vulkan/TextureVk.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace ke::graphics
{
namespace
{
using Reflection = kevk::ShaderReflectionData;

// Bytes in the zero-filled buffer bound when a uniform or storage block gets no buffer. It lies
// far below the uniform range that Vulkan guarantees on any device, so the range clamp at the bind
// leaves it at 256.
constexpr uint64_t kFallbackBufferSize = 256;

// Turns a reflected descriptor type into the resource kind named to the provider. The image path
// is its one caller here; the buffer and acceleration-structure paths name their kind themselves.
// A type without a case, a pure sampler among them, is asked for as Unknown.
GfxShaderResourceType QueryType(uint32_t descriptorType)
{
    switch (descriptorType)
    {
    case VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER: return GfxShaderResourceType::Texture;
    case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE:
    case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE:
    case VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT: return GfxShaderResourceType::Image;
    case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER:
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER:
    case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC:
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC:
    case VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER:
    case VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER: return GfxShaderResourceType::Buffer;
    case Reflection::kAccelerationStructureType: return GfxShaderResourceType::AccelerationStructure;
    default: return GfxShaderResourceType::Unknown;
    }
}

// The element count told to the provider is the outermost array dimension: dimensions {4, 3} give
// 4. A count of 0 means no array and gives 1 without reading the pointer.
uint32_t FirstDimension(uint32_t count, const uint32_t* dimensions)
{
    return count ? dimensions[0] : 1;
}

// A refusal by the provider is a warning here, and the caller decides what follows: buffers and
// images take a fallback, a block member stays zero, an acceleration structure fails the commit.
void WarnFalse(const std::string& name)
{
    KE_LOG_WARN("[Vulkan] IShaderConstantProvider::QueryShaderConstant returned false for '{}'.", name);
}

bool IsStorageBuffer(uint32_t type)
{
    return type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER || type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC;
}

// Texel buffers are left out on purpose: their writes would need buffer views instead of buffer
// infos, and the commit has refused them before any write is built.
bool IsBuffer(uint32_t type)
{
    return IsStorageBuffer(type) || type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER ||
           type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
}
} // namespace

// ---- fallbacks for elements the provider does not supply

bool RenderContextVk::EnsureFallbacks()
{
    // The buffer alone stands for both resources, because the two members are set together after
    // both creations succeeded. After a failure both stay as they were, so the next call tries
    // again.
    if (m_fallbackBuffer)
        return true;
    const uint8_t zero[kFallbackBufferSize] = {};
    // Both usage bits let this one buffer pass the usage check of the buffer path, whether it
    // stands in for a uniform or for a storage block.
    BufferDesc bufferDesc{GfxIBufferType::Constant, ResourceUsage::Static,
                          Bits(GfxIBufferUsage::UsageUniformBufferBIT) | Bits(GfxIBufferUsage::UsageStorageBufferBIT),
                          kFallbackBufferSize};
    RefPtr<IBuffer> buffer(m_vk->CreateBuffer(&bufferDesc, zero, "Fallback buffer",
                                              GfxResourceStateTransitionMode::Transition));
    SamplerDesc samplerDesc;
    samplerDesc.filtering = TextureFiltering::None;
    RefPtr<ISampler> sampler(m_vk->CreateSampler(&samplerDesc, "Fallback sampler"));
    if (!buffer || !sampler)
        return kelogerr("[Vulkan] Failed to create the fallback shader resources");
    m_fallbackBuffer = buffer;
    m_fallbackSampler = sampler;
    return true;
}

// Makes one zero-filled texture per texture type and use on first demand and keeps it in a table
// for later binds. The returned pointer is owned by the table slot. Null means that creation
// failed; the slot then stays empty and the next call tries again.
ITexture* RenderContextVk::FallbackTexture(TextureType type, bool storage)
{
    const auto index = static_cast<size_t>(type);
    // Index 0 and anything past the table are served by the Texture2D fallback. The recursion ends
    // after one step as long as Texture2D itself has a non-zero index inside the table.
    if (index == 0 || index >= kTextureTypeCount)
        return FallbackTexture(TextureType::Texture2D, storage);
    // A reference into the table, so that the assignment further down fills the cache. Sampled and
    // storage textures have separate slots because they are created with different usage bits.
    RefPtr<ITexture>& slot = m_fallbackTextures[index][storage ? 1 : 0];
    if (slot)
        return slot.Get();
    const bool cube = type == TextureType::TextureCube || type == TextureType::TextureCubeArray;
    TextureDesc desc;
    desc.type = type;
    desc.format = PixelFormat::RGBA8888;
    desc.width = desc.height = desc.depth = 1;
    // A cube view needs six faces, so a cube fallback has six layers even at one texel each.
    desc.layerCount = cube ? 6 : 1;
    desc.mipCount = 1;
    desc.usage = Bits(storage ? GfxITextureUsage::UsageStorageBIT : GfxITextureUsage::UsageSampledBIT);
    // Sized for the largest case, a cube: 6 layers of one RGBA8888 texel of 4 bytes are 24 bytes.
    // The other types need just the first 4.
    const uint8_t zero[6 * 4] = {};
    slot = RefPtr<ITexture>(m_vk->CreateTexture(&desc, PixelFormat::Unknown, zero, false,
                                                storage ? "Fallback storage texture" : "Fallback texture"));
    if (!slot)
        KE_LOG_ERROR("[Vulkan] Failed to create the fallback texture of type {}", static_cast<uint32_t>(type));
    return slot.Get();
}

// ---- shader resources

bool RenderContextVk::BindPipeline(IPipeline* pipeline, IShaderConstantProvider* provider,
                                   GfxResourceStateTransitionMode mode)
{
    if (!pipeline)
        return kelogerr("[Vulkan] BindPipeline: no pipeline");
    // The cast is unchecked: the pipeline has to come from this back end.
    auto* vk = static_cast<PipelineVk*>(pipeline);
    // Resources go first, so a failed commit returns before the bound pipeline and the
    // instances-alike flag change. The next draw then still finds a pipeline and a flag that
    // belong together.
    if (!CommitShaderResources(vk, provider, mode))
    {
        KE_LOG_ERROR("[Vulkan] Failed to commit shader resources for shaders in the pipeline {}", pipeline->GetName());
        return false;
    }
    // A command buffer keeps its bound pipeline: binding it again makes the
    // device take up all of its state anew.
    if (vk->GetBindPoint() == VK_PIPELINE_BIND_POINT_GRAPHICS)
        m_boundInstancesAlike = vk->DrawsInstancesAlike();
    // A reference to the slot of this bind point: the assignment after the bind updates the
    // context's own record, which PipelineBoundFor reads later.
    VkPipeline& bound = BoundPipeline(vk->GetBindPoint());
    if (vk->GetPipeline() != bound)
    {
        m_commandList.BindPipeline(*vk);
        bound = vk->GetPipeline();
    }
    return true;
}

// Vulkan keeps graphics, compute and ray-tracing bindings apart, so each has its own slot: a
// dispatch between two draws with one graphics pipeline does not force that pipeline to be bound
// again. The switch is needed because the ray-tracing enumerator is a large extension value and
// cannot serve as an index. Other bind points share slot 0 with graphics.
VkPipeline& RenderContextVk::BoundPipeline(VkPipelineBindPoint point)
{
    switch (point)
    {
    case VK_PIPELINE_BIND_POINT_COMPUTE: return m_boundPipelines[1];
    case VK_PIPELINE_BIND_POINT_RAY_TRACING_NV: return m_boundPipelines[2];
    default: return m_boundPipelines[0];
    }
}

// A command list starts with no pipeline bound, also after a flush between
// a bind and the work that was meant to use it.
bool RenderContextVk::PipelineBoundFor(VkPipelineBindPoint point, const char* command)
{
    // The slot holds a null handle until a pipeline is bound at this point; recording a draw or
    // dispatch without one would be invalid in Vulkan.
    if (BoundPipeline(point))
        return true;
    return kelogerr(fmt::format("[Vulkan] {}: no pipeline of its kind is bound in the command list", command));
}

// Works in three stages. It allocates one set per layout, then asks the provider for each
// reflected descriptor and collects the answers in scratch arrays, moving resources to the state
// they need on the way. At the end it compares the arrays with those of the last bind and either
// gives the new sets back or writes and binds them. The set contents are not touched until
// everything has been resolved.
bool RenderContextVk::CommitShaderResources(PipelineVk* pipeline, IShaderConstantProvider* provider,
                                            GfxResourceStateTransitionMode mode)
{
    const auto& layouts = pipeline->GetDescriptorSetLayouts();
    // Without layouts the provider is never asked and the record of the last bind stays as it is,
    // since nothing on the command list changes.
    if (layouts.empty())
    {
        KE_LOG_DEBUG("[Vulkan] CommitShaderResources: skipped, because there are no descriptor sets to be updated");
        return true;
    }
    // Sets are indexed by set number, gaps included, which WriteDescriptorSets relies on. Shaders
    // that use set 2 alone still have three layouts, so three sets are allocated and the handle
    // for set 2 sits at index 2.
    m_sets.resize(layouts.size());
    if (!m_descriptorAllocator->AllocateDescriptorSets(layouts.data(), static_cast<uint32_t>(layouts.size()),
                                                       m_sets.data(), &pipeline->GetDescriptorCounts()))
        return kelogerr("[Vulkan] Failed to allocate all required descriptor sets");

    const Reflection& reflection = pipeline->GetReflection();
    // One scratch area per commit; the cursors never outgrow the reflected
    // counts, and every element they pass is filled.
    m_bufferInfos.resize(reflection.uniformBufferCount + reflection.storageBufferCount + reflection.texelBufferCount);
    // Runs parallel to the buffer infos. A non-null entry points at the uniform-heap bytes of that
    // element; null says that a whole buffer was bound instead.
    m_blockBytes.resize(m_bufferInfos.size());
    m_imageInfos.resize(reflection.imageCount);
    m_structureHandles.resize(reflection.accelerationStructureCount);
    // Each cursor walks its own array across all sets, in reflection order. A serializer returns
    // its cursor moved past the elements it filled, or null when it failed.
    VkAccelerationStructureNV* structureCursor = m_structureHandles.data();
    VkDescriptorBufferInfo* bufferCursor = m_bufferInfos.data();
    VkDescriptorImageInfo* imageCursor = m_imageInfos.data();
    for (const auto& set : reflection.descriptorSets)
        for (const auto& descriptor : set.descriptors)
        {
            bool ok = true;
            switch (descriptor.descriptorType)
            {
            case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER:
            case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER:
            case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC:
            case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC:
                bufferCursor = SerializeAndTransitionBufferDescriptor(descriptor, provider, mode, reflection,
                                                                      bufferCursor);
                ok = bufferCursor != nullptr;
                break;
            case VK_DESCRIPTOR_TYPE_SAMPLER:
            case VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER:
            case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE:
            case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE:
            case VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT:
                imageCursor = SerializeAndTransitionImageDescriptor(descriptor, provider, mode, imageCursor);
                ok = imageCursor != nullptr;
                break;
            case Reflection::kAccelerationStructureType:
                structureCursor =
                    SerializeAndTransitionAccelerationStructureDescriptor(descriptor, provider, mode, structureCursor);
                ok = structureCursor != nullptr;
                break;
            default:
                // Texel buffers get no info record: their views are not
                // made by this back end.
                KE_LOG_ERROR("[Vulkan] Descriptors of type {} cannot be bound", descriptor.descriptorType);
                ok = false;
                break;
            }
            // The scratch arrays are swapped into the bound record after a successful bind and not
            // before, so leaving here keeps that record true to the sets bound last. State
            // transitions already made for earlier descriptors are not undone.
            if (!ok)
            {
                KE_LOG_ERROR("[Vulkan] Failed to commit descriptor '{}'", descriptor.name);
                return false;
            }
        }
    // The sets stay unwritten then, for the next commit of these layouts;
    // the pool is counted as if that one took fresh sets.
    if (RepeatsBoundDescriptors(pipeline))
    {
        // The bound record is left alone here: the sets on the command list still refer to the
        // earlier uniform blocks, not to the equal copies just filled, and the next comparison has
        // to be made against what is really bound.
        m_descriptorAllocator->GiveBackUnwritten(layouts.data(), m_sets.data(), static_cast<uint32_t>(m_sets.size()));
        return true;
    }
    // The sets are written before they are bound. Vulkan does not allow an ordinary set to be
    // updated once a command buffer that is being recorded has it bound.
    WriteDescriptorSets(reflection);
    m_commandList.BindDescriptorSets(pipeline->GetBindPoint(), pipeline->GetPipelineLayout(), m_sets.data(),
                                     static_cast<uint32_t>(m_sets.size()));
    // From here on the record describes the new bind. Pipeline, layout, bind point and the four
    // arrays have to change together, because the repeat check trusts them as one unit.
    m_bound.pipeline = pipeline;
    m_bound.layout = pipeline->GetPipelineLayout();
    m_bound.bindPoint = pipeline->GetBindPoint();
    // Swapping hands the fresh arrays to the record and takes its old storage back as scratch for
    // the next commit, without copying. The scratch arrays then hold stale entries, which the next
    // commit overwrites element by element before it reads them.
    m_bound.bufferInfos.swap(m_bufferInfos);
    m_bound.blockBytes.swap(m_blockBytes);
    m_bound.imageInfos.swap(m_imageInfos);
    m_bound.structureHandles.swap(m_structureHandles);
    return true;
}

void RenderContextVk::WriteDescriptorSets(const kevk::ShaderReflectionData& reflection)
{
    // One write per descriptor, its elements where the commit's cursors
    // passed them, in the same order.
    const size_t count = reflection.GetDescriptorCount();
    // Both arrays get their full size before the loop. Each acceleration-structure write is
    // chained by address into the second array, so growing it inside the loop could move the
    // entries and leave dangling pointers.
    m_writes.resize(count);
    m_structureWrites.resize(count);
    size_t write = 0;
    const VkDescriptorBufferInfo* bufferCursor = m_bufferInfos.data();
    const VkDescriptorImageInfo* imageCursor = m_imageInfos.data();
    const VkAccelerationStructureNV* structureCursor = m_structureHandles.data();
    for (const auto& set : reflection.descriptorSets)
        for (const auto& descriptor : set.descriptors)
        {
            VkWriteDescriptorSet& info = m_writes[write];
            // The array is reused between commits, so each entry starts from a cleared structure;
            // otherwise a chain or info pointer of an earlier commit could remain. The cleared
            // dstArrayElement also makes each write start at element 0 of its binding.
            info = VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
            info.dstSet = m_sets[set.set];
            info.dstBinding = descriptor.binding;
            // One write covers a whole array, and the cursor then moves on by the same count. If a
            // buffer descriptor with 3 elements is followed by one with 1, their info pointers are
            // entries 0 and 3.
            info.descriptorCount = descriptor.elementCount;
            info.descriptorType = static_cast<VkDescriptorType>(descriptor.descriptorType);
            if (descriptor.descriptorType == Reflection::kAccelerationStructureType)
            {
                VkWriteDescriptorSetAccelerationStructureNV& extension = m_structureWrites[write];
                extension = VkWriteDescriptorSetAccelerationStructureNV{
                    VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_ACCELERATION_STRUCTURE_NV};
                extension.accelerationStructureCount = descriptor.elementCount;
                extension.pAccelerationStructures = structureCursor;
                // Acceleration-structure handles do not travel in the write itself but in this
                // chained structure, whose count Vulkan requires to equal the descriptorCount of
                // the write.
                info.pNext = &extension;
                structureCursor += descriptor.elementCount;
            }
            else if (IsBuffer(descriptor.descriptorType))
            {
                info.pBufferInfo = bufferCursor;
                bufferCursor += descriptor.elementCount;
            }
            else
            {
                info.pImageInfo = imageCursor;
                imageCursor += descriptor.elementCount;
            }
            ++write;
        }
    kevk::Device& device = m_vk->GetDevice();
    device.vkUpdateDescriptorSets(device.device, static_cast<uint32_t>(m_writes.size()), m_writes.data(), 0, nullptr);
}

// Compares the scratch arrays of the current commit with those kept from the last bind. True means
// the sets already on the command list would show the shaders the same content, so writing and
// binding new ones can be left out.
bool RenderContextVk::RepeatsBoundDescriptors(const PipelineVk* pipeline) const
{
    // The sizes are compared first so that the loops below can index both sides with one counter.
    // The block-byte arrays need no check of their own: they are always resized and swapped along
    // with the buffer infos.
    if (m_bound.pipeline != pipeline || m_bound.layout != pipeline->GetPipelineLayout() ||
        m_bound.bindPoint != pipeline->GetBindPoint() || m_bound.bufferInfos.size() != m_bufferInfos.size() ||
        m_bound.imageInfos.size() != m_imageInfos.size() || m_bound.structureHandles != m_structureHandles)
        return false;
    for (size_t i = 0; i < m_bufferInfos.size(); ++i)
    {
        // The older block is read through its heap pointer, so the comparison means something only
        // while the heap has not handed those bytes out again.
        const VkDescriptorBufferInfo& now = m_bufferInfos[i];
        const VkDescriptorBufferInfo& then = m_bound.bufferInfos[i];
        // A differing null state means that one bind gave a whole buffer and the other a block
        // built from members. The ranges are equal once this test is passed, so the byte
        // comparison below may use either one as its length.
        if (now.buffer != then.buffer || now.range != then.range ||
            (m_blockBytes[i] == nullptr) != (m_bound.blockBytes[i] == nullptr))
            return false;
        // A uniform block is the same when its bytes are, wherever in the heap.
        if (m_blockBytes[i] != nullptr ? std::memcmp(m_blockBytes[i], m_bound.blockBytes[i], now.range) != 0
                                       : now.offset != then.offset)
            return false;
    }
    // Fields that a descriptor type does not use were cleared when the info was filled, so they
    // compare equal here and cannot hide a repeat.
    for (size_t i = 0; i < m_imageInfos.size(); ++i)
    {
        const VkDescriptorImageInfo& now = m_imageInfos[i];
        const VkDescriptorImageInfo& then = m_bound.imageInfos[i];
        if (now.sampler != then.sampler || now.imageView != then.imageView || now.imageLayout != then.imageLayout)
            return false;
    }
    return true;
}

// Fills one buffer info per array element in one of two ways. Either the provider hands over a
// whole buffer, or the block is assembled member by member in the uniform heap, when the provider
// asks for that or the descriptor has no name. Returns the cursor behind the last element, null on
// failure.
VkDescriptorBufferInfo* RenderContextVk::SerializeAndTransitionBufferDescriptor(
    const kevk::ShaderReflectionData::Descriptor& descriptor, IShaderConstantProvider* provider,
    GfxResourceStateTransitionMode mode, const kevk::ShaderReflectionData& reflection, VkDescriptorBufferInfo* cursor)
{
    const uint32_t count = FirstDimension(descriptor.dimensionCount, descriptor.dimensions);
    const bool storage = IsStorageBuffer(descriptor.descriptorType);
    // Storage blocks may be written by shaders and so need the unordered-access state; uniform
    // blocks are just read. The same distinction picks the usage bit and the device's range limit
    // below.
    const GfxResourceState required = storage ? GfxResourceState::UnorderedAccess : GfxResourceState::ConstantBuffer;
    for (uint32_t element = 0; element < descriptor.elementCount; ++element)
    {
        bool perVariable = false;
        // A block without a name cannot be asked for as a whole, so it goes straight to the
        // member-by-member path below.
        if (!descriptor.name.empty())
        {
            IBuffer* buffer = nullptr;
            if (!provider || !provider->QueryShaderConstant(descriptor, GfxShaderResourceType::Buffer, count,
                                                            perVariable, &buffer))
            {
                WarnFalse(descriptor.name);
                if (!EnsureFallbacks())
                    return nullptr;
                buffer = m_fallbackBuffer.Get();
                // The provider may have set the flag before it returned false. Without this reset
                // the fallback buffer would be ignored and the block built from members instead.
                perVariable = false;
            }
            if (!perVariable)
            {
                // The provider may answer true and still give no buffer; that takes the fallback
                // too, without a warning.
                if (!buffer)
                {
                    if (!EnsureFallbacks())
                        return nullptr;
                    buffer = m_fallbackBuffer.Get();
                }
                auto* vk = static_cast<BufferVk*>(buffer);
                // The fallback belongs to the context, so its state is not the caller's concern:
                // it is always transitioned, even when the caller's mode asks for something else
                // for its own resources.
                const bool fallback = buffer == m_fallbackBuffer.Get();
                // Vulkan binds a buffer only for the use it was made for, and
                // a uniform block no further than the device's range.
                const VkPhysicalDeviceLimits& limits = m_vk->GetDevice().physicalDevice->properties.limits;
                const uint32_t use = Bits(storage ? GfxIBufferUsage::UsageStorageBufferBIT
                                                  : GfxIBufferUsage::UsageUniformBufferBIT);
                if (!(vk->GetDesc()->usage & use))
                {
                    KE_LOG_ERROR("[Vulkan] Buffer '{}' given for '{}' was not made for this use", buffer->GetName(),
                                 descriptor.name);
                    return nullptr;
                }
                if (!TransitionOrVerifyBufferState(*vk, fallback ? GfxResourceStateTransitionMode::Transition : mode,
                                                   required, "SerializeAndTransitionBufferDescriptor"))
                {
                    KE_LOG_ERROR("[Vulkan] Failed to transition buffer state to {}", ResourceStateToString(required));
                    return nullptr;
                }
                // The entry is addressed by the cursor's distance from the array start, so it has
                // to be set before the cursor moves. Null makes the repeat check compare handle,
                // range and offset instead of bytes. The buffer is bound from offset 0 and its
                // range is cut to the device limit: 100000 bytes under a limit of 65536 are bound
                // as the first 65536.
                m_blockBytes[cursor - m_bufferInfos.data()] = nullptr;
                *cursor++ = {vk->GetVkBuffer(), 0,
                             std::min<uint64_t>(buffer->GetSize(), storage ? limits.maxStorageBufferRange
                                                                           : limits.maxUniformBufferRange)};
                continue;
            }
        }
        // Reached when there is no whole buffer to bind. A storage block ends here with an error,
        // because the uniform heap and the member layout below serve uniform blocks alone.
        if (!kevk::IsUniformBufferType(descriptor.descriptorType))
        {
            KE_LOG_ERROR("[Vulkan] It is possible to provide individual variables only for uniform blocks!");
            return nullptr;
        }
        const Reflection::UniformVariable* block = reflection.GetUniformVariableForDescriptor(descriptor);
        if (!block)
            return nullptr;
        // Vulkan requires the offset of a uniform descriptor to be a multiple of this device
        // limit. With a limit of 256, a block of 80 bytes still has to start at 0, 256, 512 and so
        // on.
        const uint64_t alignment =
            m_vk->GetDevice().physicalDevice->properties.limits.minUniformBufferOffsetAlignment;
        const kevk::RingBufferAllocation allocation = m_uniformHeap->Allocate(block->size, alignment);
        if (!allocation.IsValid())
        {
            KE_LOG_ERROR("[Vulkan] Failed to allocate memory to update uniform data.");
            return nullptr;
        }
        // The heap hands out bytes of earlier draws again: a member that the
        // provider leaves out reads zero, and the padding between members
        // compares equal when a draw repeats the one before.
        std::memset(allocation.pointer, 0, block->size);
        // The entry at firstIndex is passed over and the members follow it up to, but not
        // including, endIndex: with firstIndex 4 and endIndex 8 the loop visits 5, 6 and 7.
        for (uint64_t i = descriptor.firstIndex + 1; i < descriptor.endIndex; ++i)
        {
            const Reflection::UniformVariable& member = reflection.uniformVariables[i];
            // This fills the parameter that means "per variable" for a whole block. For a single
            // member its value is not looked at. The provider writes straight into the heap block
            // at the member's offset, and a member it refuses costs a warning but does not fail
            // the commit.
            bool skip = false;
            if (!provider ||
                !provider->QueryShaderConstant(member, member.type,
                                               FirstDimension(member.dimensionCount, member.dimensions), skip,
                                               allocation.pointer + member.blockOffset))
                WarnFalse(member.name);
        }
        // Keeping the heap pointer lets the next commit recognise an equal block by its content.
        // The heap offset alone would not do, since a fresh allocation for the same values usually
        // lies elsewhere.
        m_blockBytes[cursor - m_bufferInfos.data()] = allocation.pointer;
        *cursor++ = {allocation.buffer, allocation.offset, block->size};
    }
    return cursor;
}

// Fills one image info per array element for textures, storage images, pure samplers and combined
// ones. What the provider leaves open is taken from the fallbacks, so a missing answer warns but
// does not fail the commit. A resource made without the needed usage or a failed transition does,
// by returning null.
VkDescriptorImageInfo* RenderContextVk::SerializeAndTransitionImageDescriptor(
    const kevk::ShaderReflectionData::Descriptor& descriptor, IShaderConstantProvider* provider,
    GfxResourceStateTransitionMode mode, VkDescriptorImageInfo* cursor)
{
    const uint32_t count = FirstDimension(descriptor.dimensionCount, descriptor.dimensions);
    const bool storage = descriptor.descriptorType == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    const bool pureSampler = descriptor.descriptorType == VK_DESCRIPTOR_TYPE_SAMPLER;
    const GfxResourceState required = storage ? GfxResourceState::UnorderedAccess : GfxResourceState::ShaderResource;
    for (uint32_t element = 0; element < descriptor.elementCount; ++element)
    {
        // Starts empty for each element, so a texture or sampler of the element before cannot leak
        // into one that the provider leaves unanswered.
        ShaderTextureBinding binding;
        bool perVariable = false;
        const bool answered = provider && provider->QueryShaderConstant(descriptor, QueryType(descriptor.descriptorType),
                                                                        count, perVariable, &binding);
        if (!answered)
            WarnFalse(descriptor.name);
        GfxResourceStateTransitionMode elementMode = mode;
        // What counts as complete depends on the type: sampled and storage images need a texture,
        // a pure sampler needs a sampler, a combined descriptor needs both. An answer that asks
        // for single variables makes no sense for an image and is treated as none.
        if (!answered || perVariable || (!pureSampler && !binding.texture) ||
            ((pureSampler || descriptor.descriptorType == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER) &&
             !binding.sampler))
        {
            // A complete write for every element: the fallback fills what
            // the provider left open.
            if (!EnsureFallbacks())
                return nullptr;
            // A texture set by a provider that then refused is replaced as well. If a combined
            // descriptor lacks just its sampler, the given texture stays and keeps the caller's
            // transition mode.
            if (!answered || perVariable || !binding.texture)
            {
                binding.texture = FallbackTexture(descriptor.imageType, storage);
                if (!binding.texture)
                    return nullptr;
                // The caller cannot know the state of the context's own fallback texture, so it is
                // transitioned whatever mode was passed in.
                elementMode = GfxResourceStateTransitionMode::Transition;
            }
            if (!binding.sampler)
                binding.sampler = m_fallbackSampler.Get();
        }
        VkDescriptorImageInfo& info = *cursor++;
        // The slot may hold values of an earlier commit. Clearing it leaves null in the fields
        // this type does not use, which the repeat check compares along with the others.
        info = {};
        if (!pureSampler)
        {
            auto* texture = static_cast<TextureVk*>(binding.texture);
            const uint32_t use =
                Bits(storage ? GfxITextureUsage::UsageStorageBIT : GfxITextureUsage::UsageSampledBIT);
            // Vulkan requires an image to have been created with the usage its descriptor type
            // stands for, so this is checked before any barrier or write refers to the texture.
            if (!(texture->GetDesc()->usage & use))
            {
                KE_LOG_ERROR("[Vulkan] Texture '{}' given for '{}' was not made for this use", texture->GetName(),
                             descriptor.name);
                return nullptr;
            }
            if (!TransitionOrVerifyTextureState(*texture, elementMode, required,
                                                "SerializeAndTransitionImageDescriptor"))
            {
                KE_LOG_ERROR("[Vulkan] Failed to transition texture state to {}", ResourceStateToString(required));
                return nullptr;
            }
            // A descriptor's view may cover just one aspect of a depth-stencil image, so the depth
            // view takes precedence when the texture has one.
            info.imageView = texture->GetDepthView() ? texture->GetDepthView() : texture->GetDefaultView();
            // The layout written here must be the one the image is in when the shader runs, and it
            // has to agree with the state requested above: storage images are accessed in the
            // general layout, the others in the read-only one.
            info.imageLayout = storage ? VK_IMAGE_LAYOUT_GENERAL : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
        }
        if (pureSampler || descriptor.descriptorType == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER)
            info.sampler = static_cast<SamplerVk*>(binding.sampler)->GetVkSampler();
    }
    return cursor;
}

// Collects one handle per array element. Unlike buffers and images there is no fallback, so a
// missing structure makes the whole commit fail. Returns the cursor behind the last handle, null
// on failure.
VkAccelerationStructureNV* RenderContextVk::SerializeAndTransitionAccelerationStructureDescriptor(
    const kevk::ShaderReflectionData::Descriptor& descriptor, IShaderConstantProvider* provider,
    GfxResourceStateTransitionMode mode, VkAccelerationStructureNV* cursor)
{
    const uint32_t count = FirstDimension(descriptor.dimensionCount, descriptor.dimensions);
    for (uint32_t element = 0; element < descriptor.elementCount; ++element)
    {
        IAccelerationStructure* structure = nullptr;
        bool perVariable = false;
        if (!provider || !provider->QueryShaderConstant(descriptor, GfxShaderResourceType::AccelerationStructure,
                                                        count, perVariable, &structure) ||
            perVariable || !structure)
        {
            // No structure can stand in: the write would be incomplete.
            WarnFalse(descriptor.name);
            return nullptr;
        }
        // Tracing reads a structure as a shader resource, while the builds further down require
        // the AccelerationStructure state. A structure that was just built therefore has to change
        // state before rays are traced against it.
        if (!TransitionOrVerifyAccelerationStructureState(*structure, mode, GfxResourceState::ShaderResource,
                                                          "SerializeAndTransitionAccelerationStructureDescriptor"))
        {
            KE_LOG_ERROR("[Vulkan] Failed to transition acceleration structure state to "
                         "ResourceState::ShaderResource");
            return nullptr;
        }
        *cursor++ = static_cast<AccelerationStructureVk*>(structure)->GetStructure();
    }
    return cursor;
}

// ---- geometry

namespace
{
// Whether a pipeline is of the kind a command runs; null passes, for the
// bind to refuse.
bool OfType(const IPipeline* pipeline, GfxIPipelineType type)
{
    // The ray-tracing commands depend on this check for more than the error text: one of them
    // casts the pipeline to its concrete class afterwards to read the group offsets.
    if (!pipeline || pipeline->GetDesc()->type == type)
        return true;
    KE_LOG_ERROR("[Vulkan] Pipeline '{}' is of another kind than the command runs", pipeline->GetName());
    return false;
}

// Vulkan binds a buffer as vertices or indices only when it was made for
// that use, from an offset inside it. Why a bind is refused; null when it
// is not.
const char* GeometryRefusal(const BufferVk& buffer, uint64_t offset, GfxIBufferUsage use)
{
    if (!(buffer.GetDesc()->usage & Bits(use)))
        return "the buffer was not made for this use";
    // An offset equal to the size is refused too, since no byte would be left to read: for a
    // buffer of 64 bytes, 63 passes and 64 does not.
    if (offset >= buffer.GetSize())
        return "the offset lies past the buffer's end";
    return nullptr;
}

// Every command is checked before any is recorded.
bool CommandsInRange(const IndexStream* indexStream, const DrawCommand* commands, uint64_t commandCount)
{
    // A null list is accepted when the count is 0, as there is nothing to read.
    if (commandCount && !commands)
        return kelogerr("[Vulkan] Draw: no commands");
    // Zero stands for a draw without usable indices. The offset and the buffer size are then
    // passed on as 0 as well, which also keeps a null stream or buffer from being read in the call
    // below.
    uint64_t indexSize = 0;
    // A stream without a buffer or of another index format fails its bind.
    if (indexStream && indexStream->buffer && indexStream->layout.componentCount)
    {
        const GfxVertexComponentFormat format = indexStream->layout.components[0].format;
        indexSize = format == GfxVertexComponentFormat::UInt16   ? 2
                    : format == GfxVertexComponentFormat::UInt32 ? 4
                                                                 : 0;
    }
    const detail::DrawCommandCheck check =
        detail::CheckDrawCommands(commands, commandCount, indexSize, indexSize ? indexStream->offset : 0,
                                  indexSize ? indexStream->buffer->GetSize() : 0);
    if (check.fault == detail::DrawCommandFault::Negative)
    {
        KE_LOG_ERROR("[Vulkan] Draw: command {} has a negative first, count, first instance or instance count",
                     check.command);
        return false;
    }
    if (check.fault == detail::DrawCommandFault::PastIndices)
    {
        KE_LOG_ERROR("[Vulkan] Draw: command {} reads indices outside index buffer '{}'", check.command,
                     indexStream->buffer->GetName());
        return false;
    }
    return true;
}

const char* VertexBindRefusal(const kevk::Device& device, uint32_t binding, const BufferVk& buffer, uint64_t offset)
{
    // The limit is a count, so the last usable binding is one below it: with a limit of 16,
    // binding 15 passes and 16 is refused. The text returned is a literal, to which the caller
    // adds binding and offset.
    if (binding >= device.physicalDevice->properties.limits.maxVertexInputBindings)
        return "the binding is past the device's last";
    return GeometryRefusal(buffer, offset, GfxIBufferUsage::UsageVertexBufferBIT);
}
} // namespace

bool RenderContextVk::BindVertexBuffer(uint32_t binding, IBuffer* buffer, uint64_t offset,
                                       GfxResourceStateTransitionMode mode)
{
    if (!buffer)
        return kelogerr("[Vulkan] BindVertexBuffer: no buffer");
    auto* vk = static_cast<BufferVk*>(buffer);
    // Refusals come before the bind is recorded, so a rejected call leaves both the command list
    // and the record of bound buffers as they were.
    if (const char* refusal = VertexBindRefusal(m_vk->GetDevice(), binding, *vk, offset))
        return kelogerr(fmt::format("[Vulkan] BindVertexBuffer: {} (binding {}, offset {})", refusal, binding, offset));
    m_commandList.BindVertexBuffer(binding, *vk, offset);
    // The streams' binds skip a binding they find holding their buffer, so
    // the record of what is bound follows this bind too.
    if (binding < m_boundVertexBuffers.size())
        m_boundVertexBuffers[binding] = {vk->GetVkBuffer(), offset};
    // The transition may follow the bind because binding reads no buffer memory; what matters is
    // that it is recorded before the draw. If it fails, the call returns false with the buffer
    // already bound.
    return TransitionOrVerifyBufferState(*vk, mode, GfxResourceState::VertexBuffer, "RenderContextVk::BindVertexBuffer");
}

// Binds each stream of a draw at the binding its layout names, not at its place in the list. Null
// streams and streams without a buffer are passed over without an error.
bool RenderContextVk::BindVertexStreams(VertexStream* const* streams, uint64_t count,
                                        GfxResourceStateTransitionMode mode)
{
    uint32_t bound = 0;
    for (uint64_t i = 0; i < count; ++i)
    {
        const VertexStream* stream = streams[i];
        if (!stream || !stream->buffer)
            continue;
        auto* vk = static_cast<BufferVk*>(stream->buffer);
        // The state is handled for each stream, also when its bind is skipped below: the buffer
        // may have been used in another way since it was bound.
        if (!TransitionOrVerifyBufferState(*vk, mode, GfxResourceState::VertexBuffer,
                                           "RenderContextVk::Draw: bind vertex buffer"))
            return kelogerr("[Vulkan] Failed to transition index buffer for the draw command");
        // Each stream at its own layout binding, where the pipeline reads it;
        // a binding the command list already holds is not bound again.
        const VkBuffer handle = vk->GetVkBuffer();
        const VkDeviceSize offset = stream->offset;
        const uint32_t binding = stream->layout.binding;
        // Bindings beyond the record's size are still valid to use, but nothing is remembered
        // about them, so they are checked and bound anew each time.
        const bool tracked = binding < m_boundVertexBuffers.size();
        if (!tracked || m_boundVertexBuffers[binding].buffer != handle ||
            m_boundVertexBuffers[binding].offset != offset)
        {
            // A binding found holding this buffer was checked when it was bound.
            if (const char* refusal = VertexBindRefusal(m_vk->GetDevice(), binding, *vk, offset))
                return kelogerr(fmt::format("[Vulkan] Cannot bind vertex stream: {} (binding {}, offset {})", refusal,
                                            binding, offset));
            m_commandList.BindVertexBuffer(binding, *vk, offset);
            if (tracked)
                m_boundVertexBuffers[binding] = {handle, offset};
        }
        // Counts the streams that are in place, including those whose bind was skipped, so the
        // debug line below does not appear for a repeated draw. Drawing without vertex buffers is
        // legal, as a shader can make its vertices from the vertex index.
        ++bound;
    }
    if (bound == 0 && m_vk->GetDebugLevel() > 3)
        KE_LOG_DEBUG("[Vulkan] Attempting to bind 0 vertex buffers");
    return true;
}

bool RenderContextVk::BindIndexBuffer(IBuffer* buffer, uint64_t offset, GfxVertexComponentFormat indexFormat,
                                      GfxResourceStateTransitionMode mode)
{
    if (!buffer)
        return kelogerr("[Vulkan] BindIndexBuffer: no buffer");
    // The two formats accepted here are the ones the type choice below can express. The test also
    // catches the Unknown format that an index stream without components passes in.
    if (indexFormat != GfxVertexComponentFormat::UInt16 && indexFormat != GfxVertexComponentFormat::UInt32)
    {
        KE_LOG_ERROR("[Vulkan] Index format {} is not supported: indices are UInt16 or UInt32",
                     DataTypeToString(indexFormat));
        return false;
    }
    auto* vk = static_cast<BufferVk*>(buffer);
    const uint64_t indexBytes = indexFormat == GfxVertexComponentFormat::UInt16 ? 2 : 4;
    const char* refusal = GeometryRefusal(*vk, offset, GfxIBufferUsage::UsageIndexBufferBIT);
    // Vulkan requires the offset of an index buffer to be a multiple of the index size. Offset 6
    // is index 3 of a UInt16 buffer, but falls in the middle of a UInt32 index and is refused.
    if (!refusal && offset % indexBytes != 0)
        refusal = "the offset is no whole number of indices";
    if (refusal)
        return kelogerr(fmt::format("[Vulkan] BindIndexBuffer: {} (offset {})", refusal, offset));
    // Offset and type belong to the comparison as much as the buffer: the same buffer read as
    // UInt16 and then as UInt32 has to be bound again.
    const BoundIndexBuffer wanted{vk->GetVkBuffer(), offset,
                                  indexFormat == GfxVertexComponentFormat::UInt16 ? VK_INDEX_TYPE_UINT16
                                                                                  : VK_INDEX_TYPE_UINT32};
    // The command list keeps its index buffer binding.
    if (wanted.buffer != m_boundIndexBuffer.buffer || wanted.offset != m_boundIndexBuffer.offset ||
        wanted.type != m_boundIndexBuffer.type)
    {
        m_commandList.BindIndexBuffer(*vk, wanted.offset, wanted.type);
        m_boundIndexBuffer = wanted;
    }
    // Runs even when the bind was skipped, because an unchanged binding says nothing about the
    // state the buffer is in now.
    return TransitionOrVerifyBufferState(*vk, mode, GfxResourceState::IndexBuffer, "RenderContextVk::BindIndexBuffer");
}

// ---- draws and dispatches

bool RenderContextVk::Draw(uint32_t firstVertex, uint32_t vertexCount, uint32_t firstInstance, uint32_t instanceCount,
                           GfxResourceStateTransitionMode mode)
{
    // The target's transitions are recorded before EnsureRenderPass is called, since Vulkan does
    // not allow a barrier inside a render pass to change an image's layout.
    RenderTargetVk* target = GetCurrentRenderTarget();
    if (!target || !TransitionOrVerifyRenderTarget(*target, mode, "RenderContextVk::Draw: render target transition"))
        return kelogerr("[Vulkan] Failed to transition render target attachments before the draw command");
    if (!CommitViewport())
        return kelogerr("[Vulkan] Failed to set the viewport before the draw command");
    CommitScissor();
    if (!PipelineBoundFor(VK_PIPELINE_BIND_POINT_GRAPHICS, "Draw"))
        return false;
    EnsureRenderPass();
    // The recording call takes both counts first and then both start values, unlike this method's
    // own parameters. The instance count is passed on unchanged, so 0 draws nothing here, whereas
    // a DrawCommand with 0 instances is drawn once.
    m_commandList.Draw(vertexCount, instanceCount, firstVertex, firstInstance, m_boundInstancesAlike);
    return true;
}

bool RenderContextVk::Draw(IPipeline* pipeline, IShaderConstantProvider* provider, const IndexStream* indexStream,
                           VertexStream* const* streams, uint64_t streamCount, const DrawCommand* commands,
                           uint64_t commandCount, GfxResourceStateTransitionMode mode)
{
    // A pipeline of another kind binds at another point and leaves the draw
    // with no graphics pipeline.
    if (!CommandsInRange(indexStream, commands, commandCount))
        return false;
    // The commands were checked before this bind, so a draw with a bad command list is refused
    // without committing descriptors or changing the bound pipeline.
    if (!OfType(pipeline, GfxIPipelineType::Graphics) || !BindPipeline(pipeline, provider, mode))
        return kelogerr("[Vulkan] Failed to bind graphics pipeline.");
    return RecordDrawStreams(indexStream, streams, streamCount, commands, commandCount, mode);
}

bool RenderContextVk::DrawStreams(const IndexStream* indexStream, VertexStream* const* streams, uint64_t streamCount,
                                  const DrawCommand* commands, uint64_t commandCount,
                                  GfxResourceStateTransitionMode mode)
{
    // No pipeline is bound here: the draws run with the pipeline and descriptor sets of an earlier
    // BindPipeline, and fail later on if the command list has none.
    return CommandsInRange(indexStream, commands, commandCount) &&
           RecordDrawStreams(indexStream, streams, streamCount, commands, commandCount, mode);
}

// Shared tail of the two stream draws. Both callers have passed the commands through
// CommandsInRange, and the unsigned casts below depend on that, because a negative value would
// turn into a huge count. An empty command list still binds the streams and sets viewport and
// scissor, then returns true.
bool RenderContextVk::RecordDrawStreams(const IndexStream* indexStream, VertexStream* const* streams,
                                        uint64_t streamCount, const DrawCommand* commands, uint64_t commandCount,
                                        GfxResourceStateTransitionMode mode)
{
    if (!BindVertexStreams(streams, streamCount, mode))
        return kelogerr("[Vulkan] Failed to bind vertex streams");
    RenderTargetVk* target = GetCurrentRenderTarget();
    if (!target ||
        !TransitionOrVerifyRenderTarget(*target, mode, "RenderContextVk::DrawStreams: render target transition"))
        return kelogerr("[Vulkan] Failed to transition render target attachments before the draw command");
    if (!CommitViewport())
        return kelogerr("[Vulkan] Failed to set the viewport before the draw command");
    CommitScissor();
    if (indexStream)
    {
        // A layout without components has no format to read. Unknown makes the bind refuse it with
        // its own error line.
        const GfxVertexComponentFormat format = indexStream->layout.componentCount
                                                    ? indexStream->layout.components[0].format
                                                    : GfxVertexComponentFormat::Unknown;
        if (!BindIndexBuffer(indexStream->buffer, indexStream->offset, format, mode))
            return kelogerr("[Vulkan] Failed to bind index stream");
    }
    if (!PipelineBoundFor(VK_PIPELINE_BIND_POINT_GRAPHICS, "Draw"))
        return false;
    for (uint64_t i = 0; i < commandCount; ++i)
    {
        const DrawCommand& command = commands[i];
        // An instance count of 0 in a command means one instance, so commands that leave the field
        // at zero still draw.
        const auto instances = static_cast<uint32_t>(command.instanceCount == 0 ? 1 : command.instanceCount);
        // Asked before each command and not once before the loop, so no draw depends on the render
        // pass still being open after the one before it.
        EnsureRenderPass();
        // The meaning of first follows the kind of draw: the first index with an index stream, the
        // first vertex without one. The base vertex, added to each index that is read, is passed
        // on for indexed draws alone.
        if (indexStream)
            m_commandList.DrawIndexed(static_cast<uint32_t>(command.count), instances,
                                      static_cast<uint32_t>(command.first), command.baseVertex,
                                      static_cast<uint32_t>(command.firstInstance), m_boundInstancesAlike);
        else
            m_commandList.Draw(static_cast<uint32_t>(command.count), instances, static_cast<uint32_t>(command.first),
                               static_cast<uint32_t>(command.firstInstance), m_boundInstancesAlike);
    }
    return true;
}

bool RenderContextVk::DispatchCompute(IPipeline* pipeline, IShaderConstantProvider* provider, uint32_t groupsX,
                                      uint32_t groupsY, uint32_t groupsZ, GfxResourceStateTransitionMode mode)
{
    if (!OfType(pipeline, GfxIPipelineType::Compute) || !BindPipeline(pipeline, provider, mode))
        return kelogerr("[Vulkan] Failed to bind compute pipeline");
    // The group counts are checked after the bind, so a dispatch refused for its size leaves the
    // compute pipeline and its descriptors bound.
    return Dispatch(groupsX, groupsY, groupsZ);
}

bool RenderContextVk::Dispatch(uint32_t groupsX, uint32_t groupsY, uint32_t groupsZ)
{
    // The limit holds for each axis on its own and not for the product. If it is 65535 per axis,
    // 65536x1x1 is refused although 256x256x1, the same number of groups, passes. A count of 0 is
    // let through; Vulkan then runs no work.
    const uint32_t* most = m_vk->GetDevice().physicalDevice->properties.limits.maxComputeWorkGroupCount;
    if (groupsX > most[0] || groupsY > most[1] || groupsZ > most[2])
        return kelogerr(fmt::format("[Vulkan] Dispatch: {}x{}x{} groups pass the device's most, {}x{}x{}", groupsX,
                                    groupsY, groupsZ, most[0], most[1], most[2]));
    if (!PipelineBoundFor(VK_PIPELINE_BIND_POINT_COMPUTE, "Dispatch"))
        return false;
    // Vulkan forbids dispatches inside a render pass. A draw that follows calls EnsureRenderPass
    // again, so the two kinds of work can be mixed freely.
    CommandListOutsideRenderPass();
    m_commandList.Dispatch(groupsX, groupsY, groupsZ);
    return true;
}

// ---- ray tracing

bool RenderContextVk::TraceRays(IBuffer* raygenBuffer, uint64_t raygenOffset, IBuffer* missBuffer,
                                uint64_t missOffset, uint64_t missStride, IBuffer* hitBuffer, uint64_t hitOffset,
                                uint64_t hitStride, IBuffer* callableBuffer, uint64_t callableOffset,
                                uint64_t callableStride, uint32_t width, uint32_t height, uint32_t depth,
                                GfxResourceStateTransitionMode mode)
{
    kevk::Device& device = m_vk->GetDevice();
    // The entry point is null when the device was created without ray tracing; calling through it
    // would crash, so it is tested before any table is looked at.
    if (!device.vkCmdTraceRaysNV)
        return kelogerr("[Vulkan] TraceRays: ray tracing is not enabled");
    const struct
    {
        IBuffer* buffer;
        const char* label;
        const char* error;
    } tables[] = {
        {raygenBuffer, "RenderContextVk::TraceRays: raygen shader binding table",
         "[Vulkan] Failed to transition raygen shader binding table buffer for the trace rays command"},
        {missBuffer, "RenderContextVk::TraceRays: miss shader binding table",
         "[Vulkan] Failed to transition miss shader binding table buffer for the trace rays command"},
        {hitBuffer, "RenderContextVk::TraceRays: hit shader binding table",
         "[Vulkan] Failed to transition hit shader binding table buffer for the trace rays command"},
        {callableBuffer, "RenderContextVk::TraceRays: callable shader binding table",
         "[Vulkan] Failed to transition callable shader binding table buffer for the trace rays command"},
    };
    for (const auto& table : tables)
    {
        if (!table.buffer)
        {
            if (table.buffer == callableBuffer)
                continue;
            return kelogerr(table.error);
        }
        // One buffer may serve several tables, as in the overload with a single binding table.
        // Asking for the same state again is harmless then, because all the tables need the same
        // one.
        if (!TransitionOrVerifyBufferState(*static_cast<BufferVk*>(table.buffer), mode, GfxResourceState::SBTBuffer,
                                           table.label))
            return kelogerr(table.error);
    }
    const auto& raygen = *static_cast<BufferVk*>(raygenBuffer);
    const auto& miss = *static_cast<BufferVk*>(missBuffer);
    const auto& hit = *static_cast<BufferVk*>(hitBuffer);
    // Traces, like dispatches, have to be recorded outside a render pass.
    CommandListOutsideRenderPass();
    // Callable shaders are optional. Without their table the shorter overload is used, and
    // callableOffset and callableStride are ignored.
    if (callableBuffer)
        m_commandList.TraceRays(raygen, raygenOffset, miss, missOffset, missStride, hit, hitOffset, hitStride,
                                *static_cast<BufferVk*>(callableBuffer), callableOffset, callableStride, width, height,
                                depth);
    else
        m_commandList.TraceRays(raygen, raygenOffset, miss, missOffset, missStride, hit, hitOffset, hitStride, width,
                                height, depth);
    return true;
}

bool RenderContextVk::TraceRays(IPipeline* pipeline, IShaderConstantProvider* provider, IBuffer* raygenBuffer,
                                uint64_t raygenOffset, IBuffer* missBuffer, uint64_t missOffset, uint64_t missStride,
                                IBuffer* hitBuffer, uint64_t hitOffset, uint64_t hitStride, IBuffer* callableBuffer,
                                uint64_t callableOffset, uint64_t callableStride, uint32_t width, uint32_t height,
                                uint32_t depth, GfxResourceStateTransitionMode mode)
{
    if (!OfType(pipeline, GfxIPipelineType::RayTracing) || !BindPipeline(pipeline, provider, mode))
        return kelogerr("[Vulkan] Failed to bind ray-tracing pipeline");
    return TraceRays(raygenBuffer, raygenOffset, missBuffer, missOffset, missStride, hitBuffer, hitOffset, hitStride,
                     callableBuffer, callableOffset, callableStride, width, height, depth, mode);
}

bool RenderContextVk::TraceRays(IPipeline* pipeline, IShaderConstantProvider* provider, IBuffer* shaderBindingTable,
                                uint32_t width, uint32_t height, uint32_t depth, GfxResourceStateTransitionMode mode)
{
    if (!OfType(pipeline, GfxIPipelineType::RayTracing))
        return kelogerr("[Vulkan] Failed to bind pipeline");
    if (!BindPipeline(pipeline, provider, mode))
        return kelogerr("[Vulkan] Failed to bind pipeline");
    // The cast holds because OfType has confirmed the kind, and BindPipeline has refused the null
    // pointer that OfType lets through.
    const auto* rt = static_cast<RayTracingPipelineVk*>(pipeline);
    // The records in a single table are bare group handles without data of their own, so the
    // distance between two records is the handle size. With handles of 16 bytes, miss group 2
    // starts 32 bytes after the miss offset.
    const uint64_t stride = m_vk->GetDevice().physicalDevice->rayTracingProperties.shaderGroupHandleSize;
    const uint64_t* offsets = rt->GetOffsets();
    // An offset of ~0 marks a pipeline without callable groups. The table is then passed as null
    // with offset and stride 0, so that the marker never reaches the device as an offset.
    const bool callable = offsets[3] != ~0ull;
    return TraceRays(shaderBindingTable, offsets[0], shaderBindingTable, offsets[1], stride, shaderBindingTable,
                     offsets[2], stride, callable ? shaderBindingTable : nullptr, callable ? offsets[3] : 0,
                     callable ? stride : 0, width, height, depth, mode);
}

// ---- acceleration-structure builds

namespace
{
// A build list with a hole would be read through a null structure when the
// scratch memory is sized: it is refused whole, before anything is recorded.
bool EveryStructureGiven(IAccelerationStructure* const* structures, uint64_t count, const char* operation)
{
    // A null list passes when the count is 0, since the loop then reads nothing.
    for (uint64_t i = 0; i < count; ++i)
        if (!structures || !structures[i])
        {
            KE_LOG_ERROR("[Vulkan] {}: acceleration structure {} of {} is missing", operation, i, count);
            return false;
        }
    return true;
}
} // namespace

// Returns the caller's scratch buffer or makes one large enough for the list, and brings either
// into the state that builds need. An empty pointer means failure, already logged. The size of a
// given buffer is not compared with the need, so the caller has to provide enough.
RefPtr<IBuffer> RenderContextVk::ScratchFor(IAccelerationStructure* const* structures, uint64_t count,
                                            IBuffer* given, GfxResourceStateTransitionMode mode)
{
    RefPtr<IBuffer> scratch(given);
    kevk::Device& device = m_vk->GetDevice();
    if (!scratch)
    {
        VkDeviceSize size = 0;
        for (uint64_t i = 0; i < count; ++i)
        {
            VkAccelerationStructureMemoryRequirementsInfoNV query{
                VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_MEMORY_REQUIREMENTS_INFO_NV};
            query.type = VK_ACCELERATION_STRUCTURE_MEMORY_REQUIREMENTS_TYPE_BUILD_SCRATCH_NV;
            query.accelerationStructure = static_cast<AccelerationStructureVk*>(structures[i])->GetStructure();
            VkMemoryRequirements2 requirements{VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2};
            device.vkGetAccelerationStructureMemoryRequirementsNV(device.device, &query, &requirements);
            // The largest need is enough, not the sum, because each build of the list uses the
            // same scratch memory from offset 0. Needs of 1000, 4000 and 2000 bytes give 4000.
            size = std::max(size, requirements.memoryRequirements.size);
        }
        // Vulkan does not allow a buffer of size 0, which an empty list would ask for, so at least
        // 4 bytes are requested.
        const BufferDesc desc{GfxIBufferType::Auto, ResourceUsage::Static, Bits(GfxIBufferUsage::UsageRayTracingBIT),
                              std::max<VkDeviceSize>(size, 4)};
        scratch.Reset(BufferVk::Create(m_vk, desc, "RenderContextVk::UpdateAccelerationStructures - scratch buffer",
                                       GfxResourceMemoryUsage::GpuOnly));
        if (!scratch)
        {
            KE_LOG_ERROR("[Vulkan] Failed to create scratch buffer for updating acceleration structure !");
            return {};
        }
    }
    if (!TransitionOrVerifyBufferState(*static_cast<BufferVk*>(scratch.Get()), mode,
                                       GfxResourceState::AccelerationStructure,
                                       "RenderContextVk::UpdateAccelerationStructures"))
    {
        KE_LOG_ERROR("[Vulkan] Failed to transition scratch buffer state to AccelerationStructure state");
        return {};
    }
    return scratch;
}

bool RenderContextVk::UpdateBLAS(IAccelerationStructure* const* structures, uint64_t count, IBuffer* scratchBuffer,
                                 uint32_t, GfxResourceStateTransitionMode mode)
{
    kevk::Device& device = m_vk->GetDevice();
    // Both entry points are tested because ScratchFor calls the memory query without a check of
    // its own.
    if (!device.vkCmdBuildAccelerationStructureNV || !device.vkGetAccelerationStructureMemoryRequirementsNV)
        return kelogerr("[Vulkan] UpdateBLAS: ray tracing is not enabled");
    if (!EveryStructureGiven(structures, count, "UpdateBLAS"))
        return false;
    RefPtr<IBuffer> scratch = ScratchFor(structures, count, scratchBuffer, mode);
    if (!scratch)
        return false;
    for (uint64_t i = 0; i < count; ++i)
    {
        auto* structure = static_cast<AccelerationStructureVk*>(structures[i]);
        // The level is checked as the loop goes, so when a wrong structure turns up, the builds of
        // those before it have already been recorded. UpdateTLAS checks its whole list first.
        if (!structure->IsBottomLevel())
            return kelogerr("[Vulkan] Called RenderContextVk::UpdateBLAS, but provided acceleration structure is "
                            "not bottom level");
        if (!TransitionOrVerifyAccelerationStructureState(*structure, mode, GfxResourceState::AccelerationStructure,
                                                          "RenderContextVk::UpdateBLAS"))
            return kelogerr("[Vulkan] Failed to transition acceleration structure state to AccelerationStructure "
                            "state");
        // Builds may not be recorded inside a render pass, so this comes before each of them.
        CommandListOutsideRenderPass();
        m_commandList.BuildBLAS(*structure, static_cast<BufferVk*>(scratch.Get())->GetVkBuffer(), 0);
    }
    return true;
}

// Packs the instances of all top-level structures of one update into a single heap block, one
// record after another, and returns it through the last parameter. It also puts each referenced
// bottom-level structure into the state in which a build may read it. The instance array must hold
// at least count entries.
bool RenderContextVk::SerializeAndTransitionTLASInstanceData(const TLASInstance* instances, uint64_t count,
                                                             GfxResourceStateTransitionMode mode,
                                                             kevk::RingBufferAllocation& out)
{
    // Room for at least one record is requested, so an update without instances still gets a valid
    // buffer and offset for its builds.
    out = m_rayTracingHeap->Allocate(std::max<uint64_t>(count, 1) * sizeof(VulkanInstanceNV), 1);
    if (!out.IsValid())
        return kelogerr("[Vulkan] Failed to allocate memory to update RTX instance data.");
    for (uint64_t k = 0; k < count; ++k)
    {
        auto* bottom = static_cast<AccelerationStructureVk*>(instances[k].bottomLevel);
        if (!bottom || !bottom->IsBottomLevel())
            return kelogerr("[Vulkan] Expected only bottom level acceleration structures");
        if (!TransitionOrVerifyAccelerationStructureState(*bottom, mode, GfxResourceState::AccelerationStructure,
                                                          "RenderContextVk::SerializeAndTransitionTLASInstanceData"))
            return kelogerr("[Vulkan] Failed to transition acceleration structure state to AccelerationStructure "
                            "state");
        // The record names its bottom-level structure by the handle from GetHandle and not by the
        // Vulkan object that the build commands take.
        const VulkanInstanceNV packed = PackInstance(instances[k], bottom->GetHandle());
        std::memcpy(out.pointer + k * sizeof(VulkanInstanceNV), &packed, sizeof(packed));
    }
    return true;
}

// Builds the top-level structures from one flat instance array that holds the instances of the
// first structure, then those of the second, and so on. A first pass checks the levels and adds up
// the counts, then the instances are uploaded and the scratch buffer is found, and the last pass
// records the builds.
bool RenderContextVk::UpdateTLAS(IAccelerationStructure* const* structures, uint64_t count, const void* instances,
                                 IBuffer* scratchBuffer, uint32_t, GfxResourceStateTransitionMode mode)
{
    kevk::Device& device = m_vk->GetDevice();
    if (!device.vkCmdBuildAccelerationStructureNV || !device.vkGetAccelerationStructureMemoryRequirementsNV)
        return kelogerr("[Vulkan] UpdateTLAS: ray tracing is not enabled");
    if (!EveryStructureGiven(structures, count, "UpdateTLAS"))
        return false;
    uint64_t total = 0;
    for (uint64_t i = 0; i < count; ++i)
    {
        auto* structure = static_cast<AccelerationStructureVk*>(structures[i]);
        if (structure->IsBottomLevel())
            return kelogerr("[Vulkan] Expected only top level acceleration structures");
        // The sum is what the upload reads from the caller's array, so the array has to match the
        // structures' own instance counts.
        total += structure->GetInstanceCount();
    }
    kevk::RingBufferAllocation allocation;
    if (!SerializeAndTransitionTLASInstanceData(static_cast<const TLASInstance*>(instances), total, mode, allocation))
        return kelogerr("[Vulkan] Failed to upload TLAS instance data");
    RefPtr<IBuffer> scratch = ScratchFor(structures, count, scratchBuffer, mode);
    if (!scratch)
        return false;
    // Number of instances that belong to the structures already built. For structures with 3, 5
    // and 2 instances the upload holds 10 records, and the builds start at records 0, 3 and 8.
    uint64_t before = 0;
    for (uint64_t j = 0; j < count; ++j)
    {
        auto* structure = static_cast<AccelerationStructureVk*>(structures[j]);
        if (!TransitionOrVerifyAccelerationStructureState(*structure, mode, GfxResourceState::AccelerationStructure,
                                                          "RenderContextVk::UpdateAccelerationStructures"))
            return kelogerr("[Vulkan] Failed to transition acceleration structure state to AccelerationStructure "
                            "state");
        CommandListOutsideRenderPass();
        m_commandList.BuildTLAS(*structure, allocation.buffer, allocation.offset + before * sizeof(VulkanInstanceNV),
                                static_cast<BufferVk*>(scratch.Get())->GetVkBuffer(), 0);
        // Moves on by the same count that went into the total, so each build starts right behind
        // the records of the one before and the last ends at the end of the upload.
        before += structure->GetInstanceCount();
    }
    return true;
}
} // namespace ke::graphics
