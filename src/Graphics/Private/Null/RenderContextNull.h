#pragma once

// The null back end's render context. It records nothing but keeps what a
// real context checks:
// - The current render target (a counted reference) and the debug regions:
//   at a non-zero debug level BeginRegion, EndRegion and InsertMarker log
//   "[AdapterNull] Debug Region Begin {}", "[AdapterNull] Debug Region End
//   {}" and "[AdapterNull] Debug Marker '{}'". An EndRegion without an open
//   region is refused with a warning. Flush drops the region names.
// - Resource states, by the transition mode of each operation: writes need
//   CopyDest, reads and blit sources CopySource, vertex and index buffers
//   VertexBuffer and IndexBuffer, shader binding tables SBTBuffer,
//   acceleration structures being built AccelerationStructure and their
//   scratch buffer UnorderedAccess, and the attachments of a target drawn to
//   or cleared RenderTarget (colour) or DepthWrite (depth). A Verify failure
//   is an error and the operation does nothing and answers false.
// - Buffer ranges: a transfer outside its buffer is refused with an error.
// Reads fill their destination with zeros: ReadBuffer the bytes asked for,
// ReadTexture whole blocks of the destination format per level (the region
// is given at the first level and halves with each further level).
// Above debug level 3 a blit whose mask names attachments a target lacks is
// warned about ("Source render target ({}) does not have all the attachments
// specified in the blit operation ({}). Additional attachment flags will be
// ignored.", and the same for "Destination").

#include "Graphics/Objects.h"
#include "Graphics/RenderContext.h"

#include <string>
#include <vector>

namespace ke::graphics
{
class AdapterNull;

class RenderContextNull final : public IRenderContext
{
public:
    RenderContextNull(AdapterNull* adapter, uint32_t index);
    ~RenderContextNull() override;

    IRenderTarget* GetCurrentRenderTarget() const { return m_renderTarget.Get(); }
    uint64_t GetRegionDepth() const { return m_regionDepth; }

    bool BeginRenderPass(IRenderTarget* target, const ClearValue* clearValues,
                         bool setDefaultViewportAndScissor) override;
    bool NextSubpass() override { return true; }
    bool EndRenderPass() override { return true; }
    bool SetRenderTarget(IRenderTarget* target, uint32_t unused, bool setDefaultViewportAndScissor) override;
    bool ClearRenderTarget(IRenderTarget* target, uint64_t attachmentMask, const ClearValue* values,
                           GfxResourceStateTransitionMode mode) override;
    bool BlitRenderTarget(IRenderTarget* source, const Rect* sourceRect, IRenderTarget* destination,
                          const Rect* destinationRect, uint64_t attachmentMask,
                          GfxResourceStateTransitionMode mode) override;
    bool SetViewport(const Rect*) override { return true; }
    bool SetDefaultViewport() override { return true; }
    bool SetScissor(const Rect*, bool) override { return true; }
    bool SetDefaultScissor() override { return true; }
    bool BeginRegion(const char* name) override;
    bool EndRegion() override;
    bool InsertMarker(const char* name) override;
    bool BindPipeline(IPipeline*, IShaderConstantProvider*, GfxResourceStateTransitionMode) override { return true; }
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
    bool TraceRays(IPipeline* pipeline, IShaderConstantProvider* provider, IBuffer* shaderBindingTable,
                   uint32_t width, uint32_t height, uint32_t depth, GfxResourceStateTransitionMode mode) override;
    bool TraceRays(IPipeline* pipeline, IShaderConstantProvider* provider, IBuffer* raygenBuffer,
                   uint64_t raygenOffset, IBuffer* missBuffer, uint64_t missOffset, uint64_t missStride,
                   IBuffer* hitBuffer, uint64_t hitOffset, uint64_t hitStride, IBuffer* callableBuffer,
                   uint64_t callableOffset, uint64_t callableStride, uint32_t width, uint32_t height, uint32_t depth,
                   GfxResourceStateTransitionMode mode) override;
    bool TraceRays(IBuffer* raygenBuffer, uint64_t raygenOffset, IBuffer* missBuffer, uint64_t missOffset,
                   uint64_t missStride, IBuffer* hitBuffer, uint64_t hitOffset, uint64_t hitStride,
                   IBuffer* callableBuffer, uint64_t callableOffset, uint64_t callableStride, uint32_t width,
                   uint32_t height, uint32_t depth, GfxResourceStateTransitionMode mode) override;
    bool DispatchCompute(IPipeline*, IShaderConstantProvider*, uint32_t, uint32_t, uint32_t,
                         GfxResourceStateTransitionMode) override
    {
        return true;
    }
    bool Dispatch(uint32_t, uint32_t, uint32_t) override { return true; }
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

private:
    AdapterNull& Adapter() const;
    bool Require(IBuffer* buffer, GfxResourceStateTransitionMode mode, GfxResourceState state, const char* label);
    bool Require(ITexture* texture, GfxResourceStateTransitionMode mode, GfxResourceState state, const char* label);
    bool Require(IAccelerationStructure* structure, GfxResourceStateTransitionMode mode, GfxResourceState state,
                 const char* label);
    bool RequireAttachments(IRenderTarget* target, uint64_t mask, GfxResourceStateTransitionMode mode,
                            GfxResourceState colourState, GfxResourceState depthState, const char* label);
    bool RequireStreams(const IndexStream* indexStream, VertexStream* const* streams, uint64_t count,
                        GfxResourceStateTransitionMode mode);
    bool CheckRange(const IBuffer* buffer, uint64_t offset, uint64_t size, const char* label) const;

    RefPtr<IRenderTarget> m_renderTarget;
    std::vector<std::string> m_regionNames;
    uint64_t m_regionDepth = 0;
};
} // namespace ke::graphics
