#include "Graphics/Private/Vulkan/kevk/KevkCommandList.h"

#include "Core/System/Log.h"
#include "Graphics/Private/Vulkan/kevk/KevkDevice.h"
#include "Graphics/Private/Vulkan/kevk/KevkUtils.h"
#include "Graphics/Private/Vulkan/BufferVk.h"
#include "Graphics/Private/Vulkan/RenderTargetVk.h"
#include "Graphics/Private/Vulkan/SamplerVk.h"
#include "Graphics/Private/Vulkan/TextureVk.h"

#include <cstring>

namespace ke::graphics::kevk
{
void CommandList::Install(Device* owner, uint64_t listNumber, VkCommandBuffer buffer)
{
    device = owner;
    number = listNumber;
    commandBuffer = buffer;
    state = 0;
}

void CommandList::Clear()
{
    Install(nullptr, 0, nullptr);
}

bool CommandList::Begin(VkCommandBufferUsageFlags flags)
{
    VkCommandBufferBeginInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    info.flags = flags;
    const VkResult result = device->vkBeginCommandBuffer(commandBuffer, &info);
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
    const VkResult result = device->vkEndCommandBuffer(commandBuffer);
    if (result != VK_SUCCESS)
    {
        KE_LOG_ERROR("[Vulkan] Failed to record command buffer : {}", VkResultToString(result));
        return false;
    }
    state = 3;
    return true;
}

void CommandList::ExecutionBarrier(VkPipelineStageFlags source, VkPipelineStageFlags destination)
{
    device->vkCmdPipelineBarrier(commandBuffer, source, destination, 0, 0, nullptr, 0, nullptr, 0, nullptr);
    state = 2;
}

void CommandList::MemoryBarrier(VkPipelineStageFlags sourceStages, VkAccessFlags sourceAccess,
                                VkPipelineStageFlags destinationStages, VkAccessFlags destinationAccess)
{
    VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, sourceAccess, destinationAccess};
    device->vkCmdPipelineBarrier(commandBuffer, sourceStages, destinationStages, 0, 1, &barrier, 0, nullptr, 0,
                                 nullptr);
    state = 2;
}

void CommandList::BufferBarrier(const BufferVk& buffer, VkPipelineStageFlags sourceStages, VkAccessFlags sourceAccess,
                                VkPipelineStageFlags destinationStages, VkAccessFlags destinationAccess)
{
    VkBufferMemoryBarrier barrier{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
    barrier.srcAccessMask = sourceAccess;
    barrier.dstAccessMask = destinationAccess;
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.buffer = buffer.GetVkBuffer();
    barrier.offset = 0;
    barrier.size = buffer.GetSize();
    device->vkCmdPipelineBarrier(commandBuffer, sourceStages, destinationStages, 0, 0, nullptr, 1, &barrier, 0,
                                 nullptr);
    state = 2;
}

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
    device->vkCmdPipelineBarrier(commandBuffer, sourceStages, destinationStages, 0, 0, nullptr, 0, nullptr, 1,
                                 &barrier);
    state = 2;
}

void CommandList::ImageBarrier(const TextureVk& texture, VkPipelineStageFlags sourceStages, VkAccessFlags sourceAccess,
                               VkPipelineStageFlags destinationStages, VkAccessFlags destinationAccess,
                               VkImageLayout oldLayout, VkImageLayout newLayout)
{
    const TextureDesc& d = *texture.GetDesc();
    ImageBarrier(texture, sourceStages, sourceAccess, destinationStages, destinationAccess, oldLayout, newLayout,
                 {VkFormatToImageAspect(texture.GetVkFormat()), 0, d.mipCount, 0, d.layerCount});
}

void CommandList::ImageBarrier(const TextureVk& texture, VkPipelineStageFlags sourceStages, VkAccessFlags sourceAccess,
                               VkPipelineStageFlags destinationStages, VkAccessFlags destinationAccess,
                               VkImageLayout oldLayout, VkImageLayout newLayout, uint32_t mip)
{
    ImageBarrier(texture, sourceStages, sourceAccess, destinationStages, destinationAccess, oldLayout, newLayout,
                 {VkFormatToImageAspect(texture.GetVkFormat()), mip, 1, 0, texture.GetDesc()->layerCount});
}

void CommandList::BeginRenderPass(const RenderTargetVk& target, const ClearValue* clearValues)
{
    const auto count = static_cast<uint32_t>(target.GetAttachments().size());
    VkClearValue values[6]{};
    if (clearValues)
        std::memcpy(values, clearValues, sizeof(VkClearValue) * count);
    VkRenderPassBeginInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    info.renderPass = target.GetRenderPass();
    info.framebuffer = target.GetFramebuffer();
    info.renderArea = {{0, 0}, {target.GetWidth(), target.GetHeight()}};
    info.clearValueCount = clearValues ? count : 0;
    info.pClearValues = clearValues ? values : nullptr;
    device->vkCmdBeginRenderPass(commandBuffer, &info, VK_SUBPASS_CONTENTS_INLINE);
    state = 2;
}

void CommandList::NextSubpass()
{
    device->vkCmdNextSubpass(commandBuffer, VK_SUBPASS_CONTENTS_INLINE);
    state = 2;
}

void CommandList::EndRenderPass()
{
    device->vkCmdEndRenderPass(commandBuffer);
    state = 2;
}

void CommandList::BlitTexture(const TextureVk& source, const TextureVk& destination, const VkImageBlit* regions,
                              uint32_t count, VkFilter filter)
{
    device->vkCmdBlitImage(commandBuffer, source.GetImage(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                           destination.GetImage(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, count, regions, filter);
    state = 2;
}

void CommandList::CopyBuffer(VkBuffer source, VkDeviceSize sourceOffset, VkBuffer destination,
                             VkDeviceSize destinationOffset, VkDeviceSize size)
{
    const VkBufferCopy region{sourceOffset, destinationOffset, size};
    device->vkCmdCopyBuffer(commandBuffer, source, destination, 1, &region);
    state = 2;
}

void CommandList::CopyTextureToBuffer(const TextureVk& texture, VkBuffer destination,
                                      const VkBufferImageCopy* regions, uint32_t count)
{
    device->vkCmdCopyImageToBuffer(commandBuffer, texture.GetImage(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                   destination, count, regions);
    state = 2;
}

void CommandList::CopyBufferToTexture(VkBuffer source, const TextureVk& texture, const VkBufferImageCopy* regions,
                                      uint32_t count)
{
    device->vkCmdCopyBufferToImage(commandBuffer, source, texture.GetImage(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                   count, regions);
    state = 2;
}

void CommandList::ClearColorTexture(const TextureVk& texture, const VkClearColorValue& color,
                                    const VkImageSubresourceRange& range)
{
    device->vkCmdClearColorImage(commandBuffer, texture.GetImage(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &color, 1,
                                 &range);
    state = 2;
}

void CommandList::ClearDepthStencilTexture(const TextureVk& texture, const VkClearDepthStencilValue& value,
                                           const VkImageSubresourceRange& range)
{
    device->vkCmdClearDepthStencilImage(commandBuffer, texture.GetImage(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                        &value, 1, &range);
    state = 2;
}

void CommandList::ClearAttachment(const TextureVk& texture, uint32_t colorAttachment, const VkClearValue& value,
                                  uint32_t width, uint32_t height, uint32_t layers)
{
    const VkClearAttachment attachment{VkFormatToImageAspect(texture.GetVkFormat()), colorAttachment, value};
    const VkClearRect rect{{{0, 0}, {width, height}}, 0, layers};
    device->vkCmdClearAttachments(commandBuffer, 1, &attachment, 1, &rect);
    state = 2;
}

void CommandList::SetViewport(float x, float y, float width, float height)
{
    const VkViewport viewport{x, y, width, height, 0.0f, 1.0f};
    device->vkCmdSetViewport(commandBuffer, 0, 1, &viewport);
    state = 2;
}

void CommandList::SetScissor(int32_t x, int32_t y, int32_t width, int32_t height)
{
    const VkRect2D rect{{x, y}, {static_cast<uint32_t>(width), static_cast<uint32_t>(height)}};
    device->vkCmdSetScissor(commandBuffer, 0, 1, &rect);
    state = 2;
}

void CommandList::BeginLabel(const char* name, const float color[4])
{
    if (device->vkCmdBeginDebugUtilsLabelEXT)
    {
        VkDebugUtilsLabelEXT label{VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT, nullptr, name,
                                   {color[0], color[1], color[2], color[3]}};
        device->vkCmdBeginDebugUtilsLabelEXT(commandBuffer, &label);
    }
    else if (device->vkCmdDebugMarkerBeginEXT)
    {
        VkDebugMarkerMarkerInfoEXT marker{VK_STRUCTURE_TYPE_DEBUG_MARKER_MARKER_INFO_EXT, nullptr, name,
                                          {color[0], color[1], color[2], color[3]}};
        device->vkCmdDebugMarkerBeginEXT(commandBuffer, &marker);
    }
    else
        return;
    state = 2;
}

void CommandList::EndLabel()
{
    if (device->vkCmdEndDebugUtilsLabelEXT)
        device->vkCmdEndDebugUtilsLabelEXT(commandBuffer);
    else if (device->vkCmdDebugMarkerEndEXT)
        device->vkCmdDebugMarkerEndEXT(commandBuffer);
    else
        return;
    state = 2;
}

void CommandList::InsertLabel(const char* name, const float color[4])
{
    if (device->vkCmdInsertDebugUtilsLabelEXT)
    {
        VkDebugUtilsLabelEXT label{VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT, nullptr, name,
                                   {color[0], color[1], color[2], color[3]}};
        device->vkCmdInsertDebugUtilsLabelEXT(commandBuffer, &label);
    }
    else if (device->vkCmdDebugMarkerInsertEXT)
    {
        VkDebugMarkerMarkerInfoEXT marker{VK_STRUCTURE_TYPE_DEBUG_MARKER_MARKER_INFO_EXT, nullptr, name,
                                          {color[0], color[1], color[2], color[3]}};
        device->vkCmdDebugMarkerInsertEXT(commandBuffer, &marker);
    }
    else
        return;
    state = 2;
}
} // namespace ke::graphics::kevk
