#pragma once

// The Vulkan render context: one open command buffer into which every
// transfer, clear, blit and barrier of the adapter is recorded, with its
// render-pass, viewport, scissor and debug-label state, four ring heaps
// (uniform, upload, download, ray-tracing scratch; 65,536 bytes to start) and
// a descriptor allocator; Flush hands the buffer to the adapter's submission
// and begins the next one at once, so the context can always record.
//
// States: every buffer and texture records the GfxResourceState it was last
// moved to; Transition mode records the barrier (stage, access and layout by
// the state conversions, never an empty stage mask), Verify only checks,
// None trusts the caller. Texture barriers always record and end an active
// render pass; buffer barriers between read-only states record nothing.
//
// BeginRenderPass with clear values clears each attachment to its value.
// ReadBuffer and ReadTexture flush and wait; ReadBufferAsync returns the
// number of the next command list, complete after the flush that submits it.
// Transfers of a texture convert between pixel formats through
// ke::pixelformat::ConvertPixels; an unconvertible pair records nothing and
// fails. Depth24 data is 4 bytes a texel, the bytes of D24X8.
//
// Binding a pipeline allocates fresh descriptor sets and fills them from the
// shader constant provider (RenderContextDrawVk.cpp); an element the
// provider does not supply is bound to a fallback (a 1 x 1 zero texture with
// a nearest sampler, a small zeroed buffer) after the provider warning, so no
// write is left without info (an acceleration structure has no stand-in: a
// missing one fails the bind). Each vertex stream is bound at its own layout
// binding; indices are UInt16 or UInt32, any other format is refused. A
// draw's commands are checked before anything is recorded: a negative
// first, count, first instance or instance count, or indices past the index
// buffer, fail the draw. A pipeline, vertex or index buffer the command
// buffer holds is not bound again; draws of a graphics pipeline that draws its instances alike go to
// the command list as such, which joins a run of repeated ones into one draw
// of their instances.
// Acceleration structures build from scratch every time, with the caller's
// scratch buffer or one made for the call; top-level instances are packed
// into the ray-tracing heap. Main dispatcher thread only.

#include "Graphics/Private/Vulkan/kevk/KevkCommandList.h"
#include "Graphics/Private/Vulkan/kevk/KevkCommandListAllocator.h"
#include "Graphics/Private/Vulkan/kevk/KevkDescriptorAllocator.h"
#include "Graphics/Private/Vulkan/kevk/KevkRingBufferAllocator.h"
#include "Graphics/Private/Vulkan/kevk/KevkShaderReflectionData.h"
#include "Graphics/Objects.h"
#include "Graphics/RenderContext.h"

#include <array>
#include <vector>

namespace ke::graphics
{
class AdapterVk;
class RenderTargetVk;
class TextureVk;
class BufferVk;
class PipelineVk;

class RenderContextVk final : public IRenderContext
{
public:
    static RenderContextVk* Create(AdapterVk* adapter, uint32_t index);
    ~RenderContextVk() override;
    bool Initialize();

    bool BeginRenderPass(IRenderTarget* target, const ClearValue* clearValues,
                         bool setDefaultViewportAndScissor) override;
    bool NextSubpass() override;
    bool EndRenderPass() override;
    bool SetRenderTarget(IRenderTarget* target, uint32_t unused, bool setDefaultViewportAndScissor) override;
    bool ClearRenderTarget(IRenderTarget* target, uint64_t attachmentMask, const ClearValue* values,
                           GfxResourceStateTransitionMode mode) override;
    bool BlitRenderTarget(IRenderTarget* source, const Rect* sourceRect, IRenderTarget* destination,
                          const Rect* destinationRect, uint64_t attachmentMask,
                          GfxResourceStateTransitionMode mode) override;
    bool SetViewport(const Rect* rect) override;
    bool SetDefaultViewport() override;
    bool SetScissor(const Rect* rect, bool enabled) override;
    bool SetDefaultScissor() override;
    bool BeginRegion(const char* name) override;
    bool EndRegion() override;
    bool InsertMarker(const char* name) override;
    bool BindPipeline(IPipeline* pipeline, IShaderConstantProvider* provider,
                      GfxResourceStateTransitionMode mode) override;
    bool BindVertexBuffer(uint32_t binding, IBuffer* buffer, uint64_t offset,
                          GfxResourceStateTransitionMode mode) override;
    bool BindVertexStreams(VertexStream* const* streams, uint64_t count, GfxResourceStateTransitionMode mode) override;
    bool BindIndexBuffer(IBuffer* buffer, uint64_t offset, GfxVertexComponentFormat indexFormat,
                         GfxResourceStateTransitionMode mode) override;
    bool Draw(IPipeline* pipeline, IShaderConstantProvider* provider, const IndexStream* indexStream,
              VertexStream* const* streams, uint64_t streamCount, const DrawCommand* commands, uint64_t commandCount,
              GfxResourceStateTransitionMode mode) override;
    bool Draw(uint32_t firstVertex, uint32_t vertexCount, uint32_t firstInstance, uint32_t instanceCount,
              GfxResourceStateTransitionMode mode) override;
    bool DrawStreams(const IndexStream* indexStream, VertexStream* const* streams, uint64_t streamCount,
                     const DrawCommand* commands, uint64_t commandCount, GfxResourceStateTransitionMode mode) override;
    bool TraceRays(IPipeline* pipeline, IShaderConstantProvider* provider, IBuffer* shaderBindingTable, uint32_t width,
                   uint32_t height, uint32_t depth, GfxResourceStateTransitionMode mode) override;
    bool TraceRays(IPipeline* pipeline, IShaderConstantProvider* provider, IBuffer* raygenBuffer,
                   uint64_t raygenOffset, IBuffer* missBuffer, uint64_t missOffset, uint64_t missStride,
                   IBuffer* hitBuffer, uint64_t hitOffset, uint64_t hitStride, IBuffer* callableBuffer,
                   uint64_t callableOffset, uint64_t callableStride, uint32_t width, uint32_t height, uint32_t depth,
                   GfxResourceStateTransitionMode mode) override;
    bool TraceRays(IBuffer* raygenBuffer, uint64_t raygenOffset, IBuffer* missBuffer, uint64_t missOffset,
                   uint64_t missStride, IBuffer* hitBuffer, uint64_t hitOffset, uint64_t hitStride,
                   IBuffer* callableBuffer, uint64_t callableOffset, uint64_t callableStride, uint32_t width,
                   uint32_t height, uint32_t depth, GfxResourceStateTransitionMode mode) override;
    bool DispatchCompute(IPipeline* pipeline, IShaderConstantProvider* provider, uint32_t groupsX, uint32_t groupsY,
                         uint32_t groupsZ, GfxResourceStateTransitionMode mode) override;
    bool Dispatch(uint32_t groupsX, uint32_t groupsY, uint32_t groupsZ) override;
    bool WriteBuffer(IBuffer* buffer, uint64_t offset, uint64_t size, const void* data, uint32_t writeFlags,
                     GfxResourceStateTransitionMode mode) override;
    bool CopyBuffer(IBuffer* source, uint64_t sourceOffset, IBuffer* destination, uint64_t destinationOffset,
                    uint64_t size, GfxResourceStateTransitionMode mode) override;
    bool ReadBuffer(IBuffer* buffer, uint64_t offset, uint64_t size, void* dst,
                    GfxResourceStateTransitionMode mode) override;
    uint64_t ReadBufferAsync(IBuffer* buffer, uint64_t offset, uint64_t size, void* dst,
                             GfxResourceStateTransitionMode mode) override;
    bool BlitTexture(ITexture* source, const TextureRegion* sourceRegion, uint32_t sourceMip, ITexture* destination,
                     const TextureRegion* destinationRegion, uint32_t destinationMip, uint32_t mipCount,
                     GfxResourceStateTransitionMode mode) override;
    bool BlitTexture(ITexture* source, const TextureRegion* sourceRegion, ITexture* destination,
                     const TextureRegion* destinationRegion, GfxResourceStateTransitionMode mode) override;
    bool WriteTexture(ITexture* texture, const TextureRegion* region, uint32_t firstMip, uint32_t mipCount,
                      PixelFormat sourceFormat, const void* data, GfxResourceStateTransitionMode mode) override;
    bool ReadTexture(ITexture* texture, const TextureRegion* region, uint32_t firstMip, uint32_t mipCount,
                     PixelFormat destinationFormat, void* dst, GfxResourceStateTransitionMode mode) override;
    bool UpdateBLAS(IAccelerationStructure* const* structures, uint64_t count, IBuffer* scratch, uint32_t unused,
                    GfxResourceStateTransitionMode mode) override;
    bool UpdateTLAS(IAccelerationStructure* const* structures, uint64_t count, const void* instances,
                    IBuffer* scratch, uint32_t unused, GfxResourceStateTransitionMode mode) override;
    bool TransitionBufferState(IBuffer* buffer, GfxResourceState oldState, GfxResourceState newState,
                               bool updateState) override;
    bool TransitionTextureState(ITexture* texture, GfxResourceState oldState, GfxResourceState newState,
                                bool updateState) override;
    bool TransitionAccelerationStructureState(IAccelerationStructure* structure, GfxResourceState oldState,
                                              GfxResourceState newState, bool updateState) override;
    bool Flush() override;

    bool Flush(uint32_t waitCount, const VkSemaphore* waitSemaphores, const VkPipelineStageFlags* waitStages,
               uint32_t signalCount, const VkSemaphore* signalSemaphores, bool waitForCompletion);
    bool GenerateMipMaps(TextureVk& texture);

    bool TransitionOrVerifyBufferState(BufferVk& buffer, GfxResourceStateTransitionMode mode,
                                       GfxResourceState required, const char* label);
    bool TransitionOrVerifyTextureState(TextureVk& texture, GfxResourceStateTransitionMode mode,
                                        GfxResourceState required, const char* label);
    bool TransitionOrVerifyAccelerationStructureState(IAccelerationStructure& structure,
                                                      GfxResourceStateTransitionMode mode,
                                                      GfxResourceState required, const char* label);
    bool TransitionOrVerifyRenderTarget(RenderTargetVk& target, GfxResourceStateTransitionMode mode,
                                        const char* label);

    // Filled by the swap chain before the frame's flush.
    void AddWaitSemaphore(VkSemaphore semaphore, VkPipelineStageFlags stage);
    void AddSignalSemaphore(VkSemaphore semaphore);
    // Drops pending waits on the given semaphores (the swap chain's, before
    // it destroys them).
    void ForgetWaitSemaphores(const std::vector<VkSemaphore>& semaphores);

    bool CommitShaderResources(PipelineVk* pipeline, IShaderConstantProvider* provider,
                               GfxResourceStateTransitionMode mode);
    VkDescriptorBufferInfo* SerializeAndTransitionBufferDescriptor(
        const kevk::ShaderReflectionData::Descriptor& descriptor, IShaderConstantProvider* provider,
        GfxResourceStateTransitionMode mode, const kevk::ShaderReflectionData& reflection,
        VkDescriptorBufferInfo* cursor);
    VkDescriptorImageInfo* SerializeAndTransitionImageDescriptor(
        const kevk::ShaderReflectionData::Descriptor& descriptor, IShaderConstantProvider* provider,
        GfxResourceStateTransitionMode mode, VkDescriptorImageInfo* cursor);

    VkAccelerationStructureNV* SerializeAndTransitionAccelerationStructureDescriptor(
        const kevk::ShaderReflectionData::Descriptor& descriptor, IShaderConstantProvider* provider,
        GfxResourceStateTransitionMode mode, VkAccelerationStructureNV* cursor);

    kevk::CommandList& EnsureRenderPass();
    kevk::CommandList& CommandListOutsideRenderPass();
    bool IsRenderPassActive() const { return m_renderPassActive; }

    kevk::RingBufferAllocator& GetUploadHeap() { return *m_uploadHeap.Get(); }
    kevk::RingBufferAllocator& GetDownloadHeap() { return *m_downloadHeap.Get(); }
    kevk::CommandListAllocator& GetCommandListAllocator() { return *m_commandListAllocator.Get(); }
    kevk::DescriptorAllocator& GetDescriptorAllocator() { return *m_descriptorAllocator.Get(); }
    uint64_t GetCommandListNumber() const { return m_commandList.number; }
    const kevk::CommandList& GetCommandList() const { return m_commandList; }
    // Null: the back buffer.
    RenderTargetVk* GetCurrentRenderTarget() const;

private:
    RenderContextVk(AdapterVk* adapter, uint32_t index);
    RenderTargetVk* Resolve(IRenderTarget* target) const;
    // DrawStreams once its commands are known to be in range.
    bool RecordDrawStreams(const IndexStream* indexStream, VertexStream* const* streams, uint64_t streamCount,
                           const DrawCommand* commands, uint64_t commandCount, GfxResourceStateTransitionMode mode);
    bool BeginNextCommandList();
    bool CommitViewport();
    bool FinishedAll() const;
    void CommitScissor();
    void BufferBarrier(BufferVk& buffer, uint32_t oldState, uint32_t newState);
    void TextureBarrier(TextureVk& texture, uint32_t oldState, uint32_t newState);
    bool ClearAttachmentsInPass(RenderTargetVk& target, uint64_t mask, const ClearValue* values);
    bool EnsureFallbacks();
    // A zero texture of the type and use a descriptor declares, made on
    // first use; null when the adapter cannot make it.
    ITexture* FallbackTexture(TextureType type, bool storage);
    // Whether the commit's scratch holds what the sets bound last were
    // written from, for the same pipeline.
    bool RepeatsBoundDescriptors(const PipelineVk* pipeline) const;
    // Writes the commit's sets from its scratch.
    void WriteDescriptorSets(const kevk::ShaderReflectionData& reflection);
    bool SerializeAndTransitionTLASInstanceData(const TLASInstance* instances, uint64_t count,
                                                GfxResourceStateTransitionMode mode, kevk::RingBufferAllocation& out);
    RefPtr<IBuffer> ScratchFor(IAccelerationStructure* const* structures, uint64_t count, IBuffer* given,
                               GfxResourceStateTransitionMode mode);

    AdapterVk* m_vk;
    std::vector<VkSemaphore> m_waitSemaphores;
    std::vector<VkPipelineStageFlags> m_waitStages;
    std::vector<VkSemaphore> m_signalSemaphores;
    kevk::Ref<kevk::DescriptorAllocator> m_descriptorAllocator;
    kevk::Ref<kevk::CommandListAllocator> m_commandListAllocator;
    kevk::Ref<kevk::RingBufferAllocator> m_uniformHeap;
    kevk::Ref<kevk::RingBufferAllocator> m_uploadHeap;
    kevk::Ref<kevk::RingBufferAllocator> m_downloadHeap;
    kevk::Ref<kevk::RingBufferAllocator> m_rayTracingHeap;
    kevk::CommandList m_commandList;
    RefPtr<IRenderTarget> m_currentTarget;
    std::vector<uint32_t> m_regionCounters;
    uint64_t m_regionDepth = 0;
    // The labels open in the current command list, outermost first (the
    // first m_openLabelCount; the records after them keep their names'
    // storage for the next regions, so a frame's regions allocate nothing):
    // a flush inside a region closes them before the list ends and opens
    // them again in the next one, so no command list ends a label it did
    // not begin.
    struct OpenLabel
    {
        std::string name;
        uint32_t color = 0;
    };
    std::vector<OpenLabel> m_openLabels;
    size_t m_openLabelCount = 0;
    // The regions of the last texture blit, kept for the next one.
    std::vector<VkImageBlit> m_blitRegions;
    uint32_t m_markerCounter = 0;
    bool m_renderPassActive = false;
    // The pipeline bound last at each bind point (graphics, compute, ray
    // tracing) in the command list being recorded: a draw, dispatch or trace
    // runs only with one bound at its point.
    std::array<VkPipeline, 3> m_boundPipelines{};
    VkPipeline& BoundPipeline(VkPipelineBindPoint point);
    bool PipelineBoundFor(VkPipelineBindPoint point, const char* command);
    // The vertex buffers bound in it, by binding (the low ones).
    struct BoundVertexBuffer
    {
        VkBuffer buffer = VK_NULL_HANDLE;
        VkDeviceSize offset = 0;
    };
    std::array<BoundVertexBuffer, 16> m_boundVertexBuffers{};
    struct BoundIndexBuffer
    {
        VkBuffer buffer = VK_NULL_HANDLE;
        VkDeviceSize offset = 0;
        VkIndexType type = VK_INDEX_TYPE_UINT16;
    } m_boundIndexBuffer;
    // Whether the graphics pipeline bound in it draws every instance alike
    // (its repeated draws are held and joined by the command list).
    bool m_boundInstancesAlike = false;
    // What the descriptor sets bound last in it were written from (their
    // uniform blocks stay in the heap until the list completes).
    struct BoundDescriptors
    {
        const PipelineVk* pipeline = nullptr;
        VkPipelineLayout layout = VK_NULL_HANDLE;
        VkPipelineBindPoint bindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
        std::vector<VkDescriptorBufferInfo> bufferInfos;
        std::vector<const uint8_t*> blockBytes;
        std::vector<VkDescriptorImageInfo> imageInfos;
        std::vector<VkAccelerationStructureNV> structureHandles;
    } m_bound;
    bool m_viewportDirty = false;
    Rect m_viewport;
    bool m_scissorDirty = false;
    Rect m_scissor;
    bool m_scissorEnabled = false;
    // Descriptor-write scratch of one commit.
    std::vector<VkDescriptorSet> m_sets;
    std::vector<VkWriteDescriptorSet> m_writes;
    std::vector<VkDescriptorBufferInfo> m_bufferInfos;
    // Per buffer info, the uniform-heap bytes the provider wrote (null for
    // a buffer of its own).
    std::vector<const uint8_t*> m_blockBytes;
    std::vector<VkDescriptorImageInfo> m_imageInfos;
    std::vector<VkAccelerationStructureNV> m_structureHandles;
    std::vector<VkWriteDescriptorSetAccelerationStructureNV> m_structureWrites;
    RefPtr<IBuffer> m_fallbackBuffer;
    // By texture type, sampled [0] and storage [1].
    std::array<std::array<RefPtr<ITexture>, 2>, kTextureTypeCount> m_fallbackTextures;
    RefPtr<ISampler> m_fallbackSampler;
};
} // namespace ke::graphics
