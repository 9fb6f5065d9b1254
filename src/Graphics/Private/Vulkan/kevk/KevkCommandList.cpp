/*
 * Turns calls on engine objects into Vulkan recording calls on one command buffer, through the
 * function table of the installed device. Install must come first, then Begin, the recording
 * operations and End. The recording operations take the buffer from Record(), which first emits a
 * draw still held back, so commands reach Vulkan in the order they were called. The barrier
 * helpers all end in PipelineBarrier, while Draw and DrawIndexed meet in Hold, which merges or
 * emits them. The shared state number rises to 2 as soon as an operation records or holds
 * something, and stays as it was when an operation does nothing.
 */
#include "Graphics/Private/Vulkan/kevk/KevkCommandList.h"

#include "Core/System/Log.h"
#include "Graphics/Private/Vulkan/kevk/KevkDevice.h"
#include "Graphics/Private/Vulkan/kevk/KevkUtils.h"
#include "Graphics/Private/Vulkan/AccelerationStructureVk.h"
#include "Graphics/Private/Vulkan/BufferVk.h"
#include "Graphics/Private/Vulkan/PipelineVk.h"
#include "Graphics/Private/Vulkan/RenderTargetVk.h"
#include "Graphics/Private/Vulkan/SamplerVk.h"
#include "Graphics/Private/Vulkan/TextureVk.h"

#include <cstring>

namespace ke::graphics::kevk
{
// Only replaces the bookkeeping; no Vulkan call is made. A draw still held is dropped rather than
// recorded, so End has to run before a list with pending work is installed anew. The buffer stays
// owned by the caller.
void CommandList::Install(Device* owner, uint64_t listNumber, VkCommandBuffer buffer)
{
    device = owner;
    number = listNumber;
    m_commandBuffer = buffer;
    m_holding = false;
    state = 0;
}

// Leaves device and buffer null, so Install must run again before Begin or any recording call,
// since these dereference the device.
void CommandList::Clear()
{
    Install(nullptr, 0, nullptr);
}

// Uses the raw buffer rather than Record(), because no draw may be emitted into a buffer that has
// not begun. On failure the state stays unchanged, so a freshly installed list remains at 0.
bool CommandList::Begin(VkCommandBufferUsageFlags flags)
{
    VkCommandBufferBeginInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    info.flags = flags;
    const VkResult result = device->vkBeginCommandBuffer(m_commandBuffer, &info);
    if (result != VK_SUCCESS)
    {
        KE_LOG_ERROR("[Vulkan] Failed to begin recording command buffer : {}", VkResultToString(result));
        return false;
    }
    state = 1;
    return true;
}

bool CommandList::End()
{
    // Record() emits the last held draw before the buffer closes; with a plain handle here, a draw
    // at the very end of the list would be lost.
    const VkResult result = device->vkEndCommandBuffer(Record());
    if (result != VK_SUCCESS)
    {
        KE_LOG_ERROR("[Vulkan] Failed to record command buffer : {}", VkResultToString(result));
        return false;
    }
    // Reached only on success; after a failure the state keeps its recording value, though the
    // held draw has already been emitted.
    state = 3;
    return true;
}

// The one place where barriers are recorded. The arrays need to live only for the duration of the
// call, which is why the helpers below can pass addresses of local structures. A held draw is
// emitted first and so falls on the source side of the barrier.
void CommandList::PipelineBarrier(VkPipelineStageFlags sourceStages, VkPipelineStageFlags destinationStages,
                                  VkDependencyFlags dependencies, uint32_t memoryBarrierCount,
                                  const VkMemoryBarrier* memoryBarriers, uint32_t bufferBarrierCount,
                                  const VkBufferMemoryBarrier* bufferBarriers, uint32_t imageBarrierCount,
                                  const VkImageMemoryBarrier* imageBarriers)
{
    device->vkCmdPipelineBarrier(Record(), sourceStages, destinationStages, dependencies, memoryBarrierCount,
                                 memoryBarriers, bufferBarrierCount, bufferBarriers, imageBarrierCount, imageBarriers);
    state = 2;
}

// Orders the stages without any memory barrier: it makes no writes available or visible and
// changes no image layout. It suits cases such as a write after a read, where only the order
// matters.
void CommandList::ExecutionBarrier(VkPipelineStageFlags source, VkPipelineStageFlags destination)
{
    PipelineBarrier(source, destination, 0, 0, nullptr, 0, nullptr, 0, nullptr);
}

void CommandList::MemoryBarrier(VkPipelineStageFlags sourceStages, VkAccessFlags sourceAccess,
                                VkPipelineStageFlags destinationStages, VkAccessFlags destinationAccess)
{
    VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, sourceAccess, destinationAccess};
    PipelineBarrier(sourceStages, destinationStages, 0, 1, &barrier, 0, nullptr, 0, nullptr);
}

// Covers the whole buffer, from offset 0 to its full size, so a caller cannot limit it to a part.
void CommandList::BufferBarrier(const BufferVk& buffer, VkPipelineStageFlags sourceStages, VkAccessFlags sourceAccess,
                                VkPipelineStageFlags destinationStages, VkAccessFlags destinationAccess)
{
    VkBufferMemoryBarrier barrier{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
    barrier.srcAccessMask = sourceAccess;
    barrier.dstAccessMask = destinationAccess;
    // Ignored on both sides means no transfer of queue family ownership; the barrier only
    // synchronises within the queue's own family.
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.buffer = buffer.GetVkBuffer();
    barrier.offset = 0;
    barrier.size = buffer.GetSize();
    PipelineBarrier(sourceStages, destinationStages, 0, 0, nullptr, 1, &barrier, 0, nullptr);
}

// The other two overloads build a range and come here. The old layout must be the one the range is
// really in, or undefined if its contents may be discarded.
void CommandList::ImageBarrier(const TextureVk& texture, VkPipelineStageFlags sourceStages, VkAccessFlags sourceAccess,
                               VkPipelineStageFlags destinationStages, VkAccessFlags destinationAccess,
                               VkImageLayout oldLayout, VkImageLayout newLayout, const VkImageSubresourceRange& range)
{
    VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    barrier.srcAccessMask = sourceAccess;
    barrier.dstAccessMask = destinationAccess;
    barrier.oldLayout = oldLayout;
    barrier.newLayout = newLayout;
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = texture.GetImage();
    barrier.subresourceRange = range;
    PipelineBarrier(sourceStages, destinationStages, 0, 0, nullptr, 0, nullptr, 1, &barrier);
}

void CommandList::ImageBarrier(const TextureVk& texture, VkPipelineStageFlags sourceStages, VkAccessFlags sourceAccess,
                               VkPipelineStageFlags destinationStages, VkAccessFlags destinationAccess,
                               VkImageLayout oldLayout, VkImageLayout newLayout)
{
    const TextureDesc& d = *texture.GetDesc();
    // The range reads as aspect, first mip, mip count, first layer, layer count. A texture with 10
    // mips and 6 layers gives 0, 10, 0, 6.
    ImageBarrier(texture, sourceStages, sourceAccess, destinationStages, destinationAccess, oldLayout, newLayout,
                 {VkFormatToImageAspect(texture.GetVkFormat()), 0, d.mipCount, 0, d.layerCount});
}

void CommandList::ImageBarrier(const TextureVk& texture, VkPipelineStageFlags sourceStages, VkAccessFlags sourceAccess,
                               VkPipelineStageFlags destinationStages, VkAccessFlags destinationAccess,
                               VkImageLayout oldLayout, VkImageLayout newLayout, uint32_t mip)
{
    // With mip 3 of a 6-layer texture the range is 3, 1, 0, 6, so the other levels keep their
    // layouts. That allows one level to be a blit source while the next is the destination.
    ImageBarrier(texture, sourceStages, sourceAccess, destinationStages, destinationAccess, oldLayout, newLayout,
                 {VkFormatToImageAspect(texture.GetVkFormat()), mip, 1, 0, texture.GetDesc()->layerCount});
}

// When given, clearValues must hold one entry per attachment, in attachment order, even for
// attachments that are not cleared, as Vulkan indexes the array by attachment. Null passes a count
// of 0, which is valid only if no attachment of the pass has a clear load operation.
void CommandList::BeginRenderPass(const RenderTargetVk& target, const ClearValue* clearValues)
{
    const auto count = static_cast<uint32_t>(target.GetAttachments().size());
    // Room for six attachments, which bounds the targets this can begin. The copy below relies on
    // ClearValue having the same size and layout as VkClearValue: three attachments copy 3 x 16 =
    // 48 bytes.
    VkClearValue values[6]{};
    if (clearValues)
        std::memcpy(values, clearValues, sizeof(VkClearValue) * count);
    VkRenderPassBeginInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    info.renderPass = target.GetRenderPass();
    info.framebuffer = target.GetFramebuffer();
    info.renderArea = {{0, 0}, {target.GetWidth(), target.GetHeight()}};
    info.clearValueCount = clearValues ? count : 0;
    info.pClearValues = clearValues ? values : nullptr;
    device->vkCmdBeginRenderPass(Record(), &info, VK_SUBPASS_CONTENTS_INLINE);
    state = 2;
}

void CommandList::NextSubpass()
{
    device->vkCmdNextSubpass(Record(), VK_SUBPASS_CONTENTS_INLINE);
    state = 2;
}

void CommandList::EndRenderPass()
{
    device->vkCmdEndRenderPass(Record());
    state = 2;
}

// The layouts are stated, not set: the blitted source levels must already be in transfer source
// layout and the destination levels in transfer destination layout, through earlier barriers. The
// copies and clears below rest on the same rule.
void CommandList::BlitTexture(const TextureVk& source, const TextureVk& destination, const VkImageBlit* regions,
                              uint32_t count, VkFilter filter)
{
    device->vkCmdBlitImage(Record(), source.GetImage(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                           destination.GetImage(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, count, regions, filter);
    state = 2;
}

void CommandList::CopyBuffer(VkBuffer source, VkDeviceSize sourceOffset, VkBuffer destination,
                             VkDeviceSize destinationOffset, VkDeviceSize size)
{
    const VkBufferCopy region{sourceOffset, destinationOffset, size};
    device->vkCmdCopyBuffer(Record(), source, destination, 1, &region);
    state = 2;
}

void CommandList::CopyTextureToBuffer(const TextureVk& texture, VkBuffer destination,
                                      const VkBufferImageCopy* regions, uint32_t count)
{
    device->vkCmdCopyImageToBuffer(Record(), texture.GetImage(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                   destination, count, regions);
    state = 2;
}

void CommandList::CopyBufferToTexture(VkBuffer source, const TextureVk& texture, const VkBufferImageCopy* regions,
                                      uint32_t count)
{
    device->vkCmdCopyBufferToImage(Record(), source, texture.GetImage(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                   count, regions);
    state = 2;
}

void CommandList::ClearColorTexture(const TextureVk& texture, const VkClearColorValue& color,
                                    const VkImageSubresourceRange& range)
{
    device->vkCmdClearColorImage(Record(), texture.GetImage(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &color, 1,
                                 &range);
    state = 2;
}

void CommandList::ClearDepthStencilTexture(const TextureVk& texture, const VkClearDepthStencilValue& value,
                                           const VkImageSubresourceRange& range)
{
    device->vkCmdClearDepthStencilImage(Record(), texture.GetImage(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                        &value, 1, &range);
    state = 2;
}

// Unlike the two texture clears above, this works inside a render pass, on the attachment bound in
// the current subpass, and needs no transfer layout. The texture supplies only the aspect;
// colorAttachment is an index into the subpass's colour attachments and is ignored for depth or
// stencil.
void CommandList::ClearAttachment(const TextureVk& texture, uint32_t colorAttachment, const VkClearValue& value,
                                  uint32_t width, uint32_t height, uint32_t layers)
{
    const VkClearAttachment attachment{VkFormatToImageAspect(texture.GetVkFormat()), colorAttachment, value};
    const VkClearRect rect{{{0, 0}, {width, height}}, 0, layers};
    device->vkCmdClearAttachments(Record(), 1, &attachment, 1, &rect);
    state = 2;
}

void CommandList::SetViewport(float x, float y, float width, float height)
{
    const VkViewport viewport{x, y, width, height, 0.0f, 1.0f};
    device->vkCmdSetViewport(Record(), 0, 1, &viewport);
    state = 2;
}

void CommandList::SetScissor(int32_t x, int32_t y, int32_t width, int32_t height)
{
    // Width and height must not be negative: the cast would turn -1 into 4294967295.
    const VkRect2D rect{{x, y}, {static_cast<uint32_t>(width), static_cast<uint32_t>(height)}};
    device->vkCmdSetScissor(Record(), 0, 1, &rect);
    state = 2;
}

void CommandList::Dispatch(uint32_t groupsX, uint32_t groupsY, uint32_t groupsZ)
{
    device->vkCmdDispatch(Record(), groupsX, groupsY, groupsZ);
    state = 2;
}

void CommandList::BindDescriptorSets(VkPipelineBindPoint bindPoint, VkPipelineLayout layout,
                                     const VkDescriptorSet* sets, uint32_t count)
{
    // Returning before Record() leaves a held draw pending and still open to merging, since no
    // binding changed.
    if (count == 0)
    {
        KE_LOG_DEBUG("[Vulkan] Attempting to bind 0 descriptor sets");
        return;
    }
    device->vkCmdBindDescriptorSets(Record(), bindPoint, layout, 0, count, sets, 0, nullptr);
    state = 2;
}

void CommandList::BindIndexBuffer(const BufferVk& buffer, VkDeviceSize offset, VkIndexType type)
{
    device->vkCmdBindIndexBuffer(Record(), buffer.GetVkBuffer(), offset, type);
    state = 2;
}

// The held draw is emitted before the new pipeline is bound, so it still runs with the one it was
// issued under. The same holds for the other bindings and the dynamic state.
void CommandList::BindPipeline(const PipelineVk& pipeline)
{
    device->vkCmdBindPipeline(Record(), pipeline.GetBindPoint(), pipeline.GetPipeline());
    state = 2;
}

void CommandList::BindVertexBuffer(uint32_t binding, const BufferVk& buffer, VkDeviceSize offset)
{
    const VkBuffer handle = buffer.GetVkBuffer();
    BindVertexBuffers(&handle, binding, 1, &offset);
}

void CommandList::BindVertexBuffers(const VkBuffer* buffers, uint32_t firstBinding, uint32_t count,
                                    const VkDeviceSize* offsets)
{
    device->vkCmdBindVertexBuffers(Record(), firstBinding, count, buffers, offsets);
    state = 2;
}

// A bottom level is built from the geometry in its build info, so it has no instance buffer; a
// null handle at offset 0 says so.
void CommandList::BuildBLAS(const AccelerationStructureVk& structure, VkBuffer scratch, VkDeviceSize scratchOffset)
{
    BuildTLAS(structure, VK_NULL_HANDLE, 0, scratch, scratchOffset);
}

void CommandList::BuildTLAS(const AccelerationStructureVk& structure, VkBuffer instances, VkDeviceSize instanceOffset,
                            VkBuffer scratch, VkDeviceSize scratchOffset)
{
    // VK_FALSE asks for a full build, and the null handle after the destination is the source
    // structure, which only an update would need.
    device->vkCmdBuildAccelerationStructureNV(Record(), &structure.GetBuildInfo(), instances, instanceOffset, VK_FALSE,
                                              structure.GetStructure(), VK_NULL_HANDLE, scratch, scratchOffset);
    state = 2;
}

void CommandList::TraceRays(const BufferVk& raygen, VkDeviceSize raygenOffset, const BufferVk& miss,
                            VkDeviceSize missOffset, VkDeviceSize missStride, const BufferVk& hit,
                            VkDeviceSize hitOffset, VkDeviceSize hitStride, const BufferVk& callable,
                            VkDeviceSize callableOffset, VkDeviceSize callableStride, uint32_t width, uint32_t height,
                            uint32_t depth)
{
    device->vkCmdTraceRaysNV(Record(), raygen.GetVkBuffer(), raygenOffset, miss.GetVkBuffer(), missOffset, missStride,
                             hit.GetVkBuffer(), hitOffset, hitStride, callable.GetVkBuffer(), callableOffset,
                             callableStride, width, height, depth);
    state = 2;
}

void CommandList::TraceRays(const BufferVk& raygen, VkDeviceSize raygenOffset, const BufferVk& miss,
                            VkDeviceSize missOffset, VkDeviceSize missStride, const BufferVk& hit,
                            VkDeviceSize hitOffset, VkDeviceSize hitStride, uint32_t width, uint32_t height,
                            uint32_t depth)
{
    // The callable table is a null buffer with zero offset and stride. The call is repeated here
    // because the longer overload takes its buffers by reference and cannot be given none.
    device->vkCmdTraceRaysNV(Record(), raygen.GetVkBuffer(), raygenOffset, miss.GetVkBuffer(), missOffset, missStride,
                             hit.GetVkBuffer(), hitOffset, hitStride, VK_NULL_HANDLE, 0, 0, width, height, depth);
    state = 2;
}

// Debug utils is tested before debug markers here and in EndLabel, so a begin and its end go
// through the same extension. Record() runs only inside a branch that records, so without either
// extension a label does not break up a run of merging draws.
void CommandList::BeginLabel(const char* name, const float color[4])
{
    if (device->vkCmdBeginDebugUtilsLabelEXT)
    {
        VkDebugUtilsLabelEXT label{VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT, nullptr, name,
                                   {color[0], color[1], color[2], color[3]}};
        device->vkCmdBeginDebugUtilsLabelEXT(Record(), &label);
    }
    else if (device->vkCmdDebugMarkerBeginEXT)
    {
        VkDebugMarkerMarkerInfoEXT marker{VK_STRUCTURE_TYPE_DEBUG_MARKER_MARKER_INFO_EXT, nullptr, name,
                                          {color[0], color[1], color[2], color[3]}};
        device->vkCmdDebugMarkerBeginEXT(Record(), &marker);
    }
    else
        return;
    state = 2;
}

void CommandList::EndLabel()
{
    // A held draw is emitted before the label closes and so stays inside the region it was issued
    // in.
    if (device->vkCmdEndDebugUtilsLabelEXT)
        device->vkCmdEndDebugUtilsLabelEXT(Record());
    else if (device->vkCmdDebugMarkerEndEXT)
        device->vkCmdDebugMarkerEndEXT(Record());
    else
        return;
    state = 2;
}

void CommandList::Draw(uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex, uint32_t firstInstance,
                       bool alike)
{
    Hold({false, vertexCount, instanceCount, firstVertex, 0, firstInstance}, alike);
}

void CommandList::DrawIndexed(uint32_t indexCount, uint32_t instanceCount, uint32_t firstIndex, int32_t vertexOffset,
                              uint32_t firstInstance, bool alike)
{
    Hold({true, indexCount, instanceCount, firstIndex, vertexOffset, firstInstance}, alike);
}

// Three calls of Draw(36, 1, 0, 0, true) in a row hold the first and raise its instance count to 2
// and then 3; the next Record() emits a single draw of 36 vertices and 3 instances. A draw that
// differs in any compared field ends the run and may start its own.
void CommandList::Hold(const HeldDraw& draw, bool alike)
{
    // Set even though the draw may not be in the buffer yet, so a list whose only content is a
    // held draw does not count as empty.
    state = 2;
    // The last test keeps the sum within 32 bits: with 4294967290 instances held, only 5 more fit,
    // so a draw of 10 starts a new run instead of wrapping round.
    if (alike && m_holding && m_held.indexed == draw.indexed && m_held.count == draw.count &&
        m_held.first == draw.first && m_held.vertexOffset == draw.vertexOffset &&
        m_held.firstInstance == draw.firstInstance && draw.instanceCount <= UINT32_MAX - m_held.instanceCount)
    {
        m_held.instanceCount += draw.instanceCount;
        return;
    }
    // Called for its effect, not its result: the earlier held draw must go out before this one,
    // and would be lost when m_held is overwritten below.
    Record();
    // A draw whose instances can be told apart is emitted at once and never held, so nothing can
    // merge into it later.
    if (!alike)
    {
        RecordDraw(draw);
        return;
    }
    m_held = draw;
    m_holding = true;
}

// Writes to the raw buffer, so callers must have dealt with any earlier held draw first, as Hold
// and RecordHeld do. For a non-indexed draw the vertex offset is 0 and goes unused.
void CommandList::RecordDraw(const HeldDraw& draw)
{
    if (draw.indexed)
        device->vkCmdDrawIndexed(m_commandBuffer, draw.count, draw.instanceCount, draw.first, draw.vertexOffset,
                                 draw.firstInstance);
    else
        device->vkCmdDraw(m_commandBuffer, draw.count, draw.instanceCount, draw.first, draw.firstInstance);
}

// Runs only while a draw is held, which Record() checks. Clearing the flag ensures the draw is
// emitted once; m_held keeps its old values, which count for nothing until the flag is set again.
void CommandList::RecordHeld()
{
    m_holding = false;
    RecordDraw(m_held);
}

// Marks a single point and needs no matching end. A held draw is emitted ahead of it, so the
// marker keeps its place between draws.
void CommandList::InsertLabel(const char* name, const float color[4])
{
    if (device->vkCmdInsertDebugUtilsLabelEXT)
    {
        VkDebugUtilsLabelEXT label{VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT, nullptr, name,
                                   {color[0], color[1], color[2], color[3]}};
        device->vkCmdInsertDebugUtilsLabelEXT(Record(), &label);
    }
    else if (device->vkCmdDebugMarkerInsertEXT)
    {
        VkDebugMarkerMarkerInfoEXT marker{VK_STRUCTURE_TYPE_DEBUG_MARKER_MARKER_INFO_EXT, nullptr, name,
                                          {color[0], color[1], color[2], color[3]}};
        device->vkCmdDebugMarkerInsertEXT(Record(), &marker);
    }
    else
        return;
    state = 2;
}
} // namespace ke::graphics::kevk
