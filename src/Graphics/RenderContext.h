#pragma once

// A render context records GPU work for its adapter: render passes,
// viewports, debug regions, pipeline and vertex bindings, draws, dispatches
// and ray tracing, transfers, blits, acceleration-structure builds and
// explicit resource-state transitions. Context 0 is the adapter's immediate
// context, on which the adapter's shortcuts record.
//
// Contexts are reference counted like adapter objects (the adapter's list
// holds one reference) and live until the adapter is destroyed. They are
// driven on the main dispatcher thread.
//
// Every operation that uses a buffer, texture, acceleration structure or
// render target takes a GfxResourceStateTransitionMode last: Transition
// brings each resource into the state the operation needs and records it,
// Verify only checks and fails with an error when a resource is elsewhere,
// None trusts the caller. A null render target means the back buffer.
//
// Explicit transitions (TransitionBufferState and its siblings):
//  1. oldState Unknown: the resource's state is the old state; when that is
//     Unknown too, error "TransitionBufferState: both buffer state and
//     oldState are Unknown" and false.
//  2. Otherwise, when the resource's state is neither Unknown nor oldState,
//     warning "TransitionBufferState: oldState (={}) does not match the
//     actual buffer state (={})" (state names) and the resource's state is
//     the old state.
//  3. With updateState the resource's state becomes newState; true.
// The texture and acceleration-structure texts say "TransitionTextureState",
// "texture", "TransitionAccelerationStructureState" and "acceleration
// structure".
//
// Failures log one line in the back end's words and answer false (0 for
// ReadBufferAsync); the recording state stays usable.

#include "Core/Image/PixelFormat.h"
#include "Graphics/Enums.h"
#include "Graphics/Fwd.h"
#include "Graphics/Resources.h"

#include <atomic>
#include <cstdint>

namespace ke::graphics
{
class IRenderContext
{
public:
    // Set and cleared by the renderer, as the adapter's.
    FrameStatistics* frameStatistics = nullptr;

    IRenderContext(const IRenderContext&) = delete;
    IRenderContext& operator=(const IRenderContext&) = delete;

    virtual void AddRef();
    virtual void Release();
    virtual uint32_t GetRefCount() const;
    virtual ~IRenderContext();
    virtual uint32_t GetIndex() const { return m_index; }

    // clearValues, when given, holds one value per attachment in attachment
    // order; null keeps the contents.
    virtual bool BeginRenderPass(IRenderTarget* target, const ClearValue* clearValues,
                                 bool setDefaultViewportAndScissor) = 0;
    virtual bool NextSubpass() = 0;
    virtual bool EndRenderPass() = 0;
    // The pass for the new target begins with the next draw; the current
    // target again keeps the active pass.
    virtual bool SetRenderTarget(IRenderTarget* target, uint32_t unused, bool setDefaultViewportAndScissor) = 0;
    // Values in order: the depth value if Depth is named, depth and stencil
    // if DepthAndStencil is, then one colour per named colour attachment.
    virtual bool ClearRenderTarget(IRenderTarget* target, uint64_t attachmentMask, const ClearValue* values,
                                   GfxResourceStateTransitionMode mode) = 0;
    virtual bool BlitRenderTarget(IRenderTarget* source, const Rect* sourceRect, IRenderTarget* destination,
                                  const Rect* destinationRect, uint64_t attachmentMask,
                                  GfxResourceStateTransitionMode mode) = 0;
    // Bottom-left origin.
    virtual bool SetViewport(const Rect* rect) = 0;
    virtual bool SetDefaultViewport() = 0;
    virtual bool SetScissor(const Rect* rect, bool enabled) = 0;
    virtual bool SetDefaultScissor() = 0;
    // Only while the adapter's debug level is non-zero.
    virtual bool BeginRegion(const char* name) = 0;
    virtual bool EndRegion() = 0;
    virtual bool InsertMarker(const char* name) = 0;
    virtual bool BindPipeline(IPipeline* pipeline, IShaderConstantProvider* provider,
                              GfxResourceStateTransitionMode mode) = 0;
    // The buffer needs state VertexBuffer.
    virtual bool BindVertexBuffer(uint32_t binding, IBuffer* buffer, uint64_t offset,
                                  GfxResourceStateTransitionMode mode) = 0;
    // The streams with a buffer, consecutively from the smallest binding
    // among them.
    virtual bool BindVertexStreams(VertexStream* const* streams, uint64_t count,
                                   GfxResourceStateTransitionMode mode) = 0;
    // UInt16 means 16-bit indices, anything else 32-bit; the buffer needs
    // state IndexBuffer.
    virtual bool BindIndexBuffer(IBuffer* buffer, uint64_t offset, GfxVertexComponentFormat indexFormat,
                                 GfxResourceStateTransitionMode mode) = 0;
    // BindPipeline, then DrawStreams.
    virtual bool Draw(IPipeline* pipeline, IShaderConstantProvider* provider, const IndexStream* indexStream,
                      VertexStream* const* streams, uint64_t streamCount, const DrawCommand* commands,
                      uint64_t commandCount, GfxResourceStateTransitionMode mode) = 0;
    virtual bool Draw(uint32_t firstVertex, uint32_t vertexCount, uint32_t firstInstance, uint32_t instanceCount,
                      GfxResourceStateTransitionMode mode) = 0;
    // Binds the streams, brings the current target's attachments into their
    // render states, then one draw per command (an instance count of 0
    // draws one instance).
    virtual bool DrawStreams(const IndexStream* indexStream, VertexStream* const* streams, uint64_t streamCount,
                             const DrawCommand* commands, uint64_t commandCount,
                             GfxResourceStateTransitionMode mode) = 0;
    virtual bool TraceRays(IPipeline* pipeline, IShaderConstantProvider* provider, IBuffer* shaderBindingTable,
                           uint32_t width, uint32_t height, uint32_t depth, GfxResourceStateTransitionMode mode) = 0;
    virtual bool TraceRays(IPipeline* pipeline, IShaderConstantProvider* provider, IBuffer* raygenBuffer,
                           uint64_t raygenOffset, IBuffer* missBuffer, uint64_t missOffset, uint64_t missStride,
                           IBuffer* hitBuffer, uint64_t hitOffset, uint64_t hitStride, IBuffer* callableBuffer,
                           uint64_t callableOffset, uint64_t callableStride, uint32_t width, uint32_t height,
                           uint32_t depth, GfxResourceStateTransitionMode mode) = 0;
    // With the ray-tracing pipeline already bound.
    virtual bool TraceRays(IBuffer* raygenBuffer, uint64_t raygenOffset, IBuffer* missBuffer, uint64_t missOffset,
                           uint64_t missStride, IBuffer* hitBuffer, uint64_t hitOffset, uint64_t hitStride,
                           IBuffer* callableBuffer, uint64_t callableOffset, uint64_t callableStride,
                           uint32_t width, uint32_t height, uint32_t depth, GfxResourceStateTransitionMode mode) = 0;
    virtual bool DispatchCompute(IPipeline* pipeline, IShaderConstantProvider* provider, uint32_t groupsX,
                                 uint32_t groupsY, uint32_t groupsZ, GfxResourceStateTransitionMode mode) = 0;
    virtual bool Dispatch(uint32_t groupsX, uint32_t groupsY, uint32_t groupsZ) = 0;
    virtual bool WriteBuffer(IBuffer* buffer, uint64_t offset, uint64_t size, const void* data, uint32_t writeFlags,
                             GfxResourceStateTransitionMode mode) = 0;
    virtual bool CopyBuffer(IBuffer* source, uint64_t sourceOffset, IBuffer* destination,
                            uint64_t destinationOffset, uint64_t size, GfxResourceStateTransitionMode mode) = 0;
    virtual bool ReadBuffer(IBuffer* buffer, uint64_t offset, uint64_t size, void* dst,
                            GfxResourceStateTransitionMode mode) = 0;
    // The handle for IAdapter::IsAsyncOperationComplete and
    // WaitForAsyncOperation; 0 on failure.
    virtual uint64_t ReadBufferAsync(IBuffer* buffer, uint64_t offset, uint64_t size, void* dst,
                                     GfxResourceStateTransitionMode mode) = 0;
    virtual bool BlitTexture(ITexture* source, const TextureRegion* sourceRegion, uint32_t sourceMip,
                             ITexture* destination, const TextureRegion* destinationRegion, uint32_t destinationMip,
                             uint32_t mipCount, GfxResourceStateTransitionMode mode) = 0;
    // Every level from level 0; both textures have the same mip count.
    virtual bool BlitTexture(ITexture* source, const TextureRegion* sourceRegion, ITexture* destination,
                             const TextureRegion* destinationRegion, GfxResourceStateTransitionMode mode) = 0;
    // data tightly packed in sourceFormat, mip after mip, each mip layer
    // after layer.
    virtual bool WriteTexture(ITexture* texture, const TextureRegion* region, uint32_t firstMip, uint32_t mipCount,
                              PixelFormat sourceFormat, const void* data, GfxResourceStateTransitionMode mode) = 0;
    virtual bool ReadTexture(ITexture* texture, const TextureRegion* region, uint32_t firstMip, uint32_t mipCount,
                             PixelFormat destinationFormat, void* dst, GfxResourceStateTransitionMode mode) = 0;
    virtual bool UpdateBLAS(IAccelerationStructure* const* structures, uint64_t count, IBuffer* scratch,
                            uint32_t unused, GfxResourceStateTransitionMode mode) = 0;
    // instances: the records of the first structure, then of the second, ...
    virtual bool UpdateTLAS(IAccelerationStructure* const* structures, uint64_t count, const void* instances,
                            IBuffer* scratch, uint32_t unused, GfxResourceStateTransitionMode mode) = 0;
    virtual bool TransitionBufferState(IBuffer* buffer, GfxResourceState oldState, GfxResourceState newState,
                                       bool updateState) = 0;
    virtual bool TransitionTextureState(ITexture* texture, GfxResourceState oldState, GfxResourceState newState,
                                        bool updateState) = 0;
    virtual bool TransitionAccelerationStructureState(IAccelerationStructure* structure, GfxResourceState oldState,
                                                      GfxResourceState newState, bool updateState) = 0;
    virtual bool Flush() = 0;

protected:
    IRenderContext(IAdapter* adapter, uint32_t index) : m_adapter(adapter), m_index(index) {}

    IAdapter* GetAdapter() const { return m_adapter; }

private:
    std::atomic<int32_t> m_refCount{0};
    IAdapter* m_adapter;
    uint32_t m_index;
};
} // namespace ke::graphics
