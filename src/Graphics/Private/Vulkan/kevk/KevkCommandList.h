#pragma once

// The thin recording wrapper of one command buffer: every operation is one
// Vulkan recording call through the device's table, its arguments built from
// the back end's objects. State: 0 installed, 1 begun and empty, 2 at least
// one command recorded, 3 ended. Begin and End log "[Vulkan] Failed to begin
// recording command buffer : {}" and "[Vulkan] Failed to record command
// buffer : {}"; the recording operations have no result.
//
// A draw whose instances its pipeline cannot tell apart (the caller says so)
// is held back until the next recording call or End; a draw of the same kind
// that repeats it (the same vertices or indices, base vertex and first
// instance), with nothing recorded between them, adds its instances to it.
// So a run of such draws is one draw command of their instances, drawn in
// the same order and reaching the same state as the draws one by one.
//
// Labels use debug utils when the device has it, debug markers otherwise,
// else nothing. Used by one render context on the main dispatcher thread.

#include "Graphics/Private/Vulkan/kevk/KevkVulkan.h"

#include <cstdint>

namespace ke::graphics
{
class TextureVk;
class BufferVk;
class RenderTargetVk;
class PipelineVk;
class AccelerationStructureVk;
union ClearValue;
} // namespace ke::graphics

namespace ke::graphics::kevk
{
class Device;

class CommandList
{
public:
    void Install(Device* device, uint64_t number, VkCommandBuffer commandBuffer);
    void Clear();
    bool Begin(VkCommandBufferUsageFlags flags);
    bool End();

    void PipelineBarrier(VkPipelineStageFlags sourceStages, VkPipelineStageFlags destinationStages,
                         VkDependencyFlags dependencies, uint32_t memoryBarrierCount,
                         const VkMemoryBarrier* memoryBarriers, uint32_t bufferBarrierCount,
                         const VkBufferMemoryBarrier* bufferBarriers, uint32_t imageBarrierCount,
                         const VkImageMemoryBarrier* imageBarriers);
    void ExecutionBarrier(VkPipelineStageFlags source, VkPipelineStageFlags destination);
    void MemoryBarrier(VkPipelineStageFlags sourceStages, VkAccessFlags sourceAccess,
                       VkPipelineStageFlags destinationStages, VkAccessFlags destinationAccess);
    void BufferBarrier(const BufferVk& buffer, VkPipelineStageFlags sourceStages, VkAccessFlags sourceAccess,
                       VkPipelineStageFlags destinationStages, VkAccessFlags destinationAccess);
    void ImageBarrier(const TextureVk& texture, VkPipelineStageFlags sourceStages, VkAccessFlags sourceAccess,
                      VkPipelineStageFlags destinationStages, VkAccessFlags destinationAccess,
                      VkImageLayout oldLayout, VkImageLayout newLayout, const VkImageSubresourceRange& range);
    // Whole texture.
    void ImageBarrier(const TextureVk& texture, VkPipelineStageFlags sourceStages, VkAccessFlags sourceAccess,
                      VkPipelineStageFlags destinationStages, VkAccessFlags destinationAccess,
                      VkImageLayout oldLayout, VkImageLayout newLayout);
    // One mip level, all layers.
    void ImageBarrier(const TextureVk& texture, VkPipelineStageFlags sourceStages, VkAccessFlags sourceAccess,
                      VkPipelineStageFlags destinationStages, VkAccessFlags destinationAccess,
                      VkImageLayout oldLayout, VkImageLayout newLayout, uint32_t mip);

    void BeginRenderPass(const RenderTargetVk& target, const ClearValue* clearValues);
    void NextSubpass();
    void EndRenderPass();

    void BlitTexture(const TextureVk& source, const TextureVk& destination, const VkImageBlit* regions,
                     uint32_t count, VkFilter filter);
    void CopyBuffer(VkBuffer source, VkDeviceSize sourceOffset, VkBuffer destination, VkDeviceSize destinationOffset,
                    VkDeviceSize size);
    void CopyTextureToBuffer(const TextureVk& texture, VkBuffer destination, const VkBufferImageCopy* regions,
                             uint32_t count);
    void CopyBufferToTexture(VkBuffer source, const TextureVk& texture, const VkBufferImageCopy* regions,
                             uint32_t count);
    void ClearColorTexture(const TextureVk& texture, const VkClearColorValue& color,
                           const VkImageSubresourceRange& range);
    void ClearDepthStencilTexture(const TextureVk& texture, const VkClearDepthStencilValue& value,
                                  const VkImageSubresourceRange& range);
    // Over the whole render area of a target of that size and layer count.
    void ClearAttachment(const TextureVk& texture, uint32_t colorAttachment, const VkClearValue& value,
                         uint32_t width, uint32_t height, uint32_t layers);
    void SetViewport(float x, float y, float width, float height);
    void SetScissor(int32_t x, int32_t y, int32_t width, int32_t height);
    // `alike`: the bound pipeline cannot tell the instances of a draw apart.
    void Draw(uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex, uint32_t firstInstance,
              bool alike);
    void DrawIndexed(uint32_t indexCount, uint32_t instanceCount, uint32_t firstIndex, int32_t vertexOffset,
                     uint32_t firstInstance, bool alike);

    void Dispatch(uint32_t groupsX, uint32_t groupsY, uint32_t groupsZ);

    // First set 0, no dynamic offsets; zero sets record nothing (a debug
    // line "[Vulkan] Attempting to bind 0 descriptor sets").
    void BindDescriptorSets(VkPipelineBindPoint bindPoint, VkPipelineLayout layout, const VkDescriptorSet* sets,
                            uint32_t count);
    void BindIndexBuffer(const BufferVk& buffer, VkDeviceSize offset, VkIndexType type);
    void BindPipeline(const PipelineVk& pipeline);
    void BindVertexBuffer(uint32_t binding, const BufferVk& buffer, VkDeviceSize offset);
    void BindVertexBuffers(const VkBuffer* buffers, uint32_t firstBinding, uint32_t count, const VkDeviceSize* offsets);

    // Builds from the structure's kept build info, never as an update.
    void BuildBLAS(const AccelerationStructureVk& structure, VkBuffer scratch, VkDeviceSize scratchOffset);
    void BuildTLAS(const AccelerationStructureVk& structure, VkBuffer instances, VkDeviceSize instanceOffset,
                   VkBuffer scratch, VkDeviceSize scratchOffset);
    void TraceRays(const BufferVk& raygen, VkDeviceSize raygenOffset, const BufferVk& miss, VkDeviceSize missOffset,
                   VkDeviceSize missStride, const BufferVk& hit, VkDeviceSize hitOffset, VkDeviceSize hitStride,
                   const BufferVk& callable, VkDeviceSize callableOffset, VkDeviceSize callableStride, uint32_t width,
                   uint32_t height, uint32_t depth);
    // No callable shaders.
    void TraceRays(const BufferVk& raygen, VkDeviceSize raygenOffset, const BufferVk& miss, VkDeviceSize missOffset,
                   VkDeviceSize missStride, const BufferVk& hit, VkDeviceSize hitOffset, VkDeviceSize hitStride,
                   uint32_t width, uint32_t height, uint32_t depth);

    void BeginLabel(const char* name, const float color[4]);
    void EndLabel();
    void InsertLabel(const char* name, const float color[4]);

    // The buffer for a recording call made outside this class, after the
    // draw held back (if any) is recorded.
    VkCommandBuffer Record()
    {
        if (m_holding)
            RecordHeld();
        return m_commandBuffer;
    }
    // The buffer itself, for submission and bookkeeping.
    VkCommandBuffer Handle() const { return m_commandBuffer; }

    Device* device = nullptr;
    uint64_t number = 0;
    uint32_t state = 0;

private:
    struct HeldDraw
    {
        bool indexed = false;
        uint32_t count = 0;
        uint32_t instanceCount = 0;
        uint32_t first = 0;
        int32_t vertexOffset = 0;
        uint32_t firstInstance = 0;
    };
    void Hold(const HeldDraw& draw, bool alike);
    void RecordDraw(const HeldDraw& draw);
    void RecordHeld();

    VkCommandBuffer m_commandBuffer = nullptr;
    HeldDraw m_held;
    bool m_holding = false;
};
} // namespace ke::graphics::kevk
