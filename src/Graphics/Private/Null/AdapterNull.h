#pragma once

// The adapter of windowless runs. It makes and counts every object as a real
// back end does but keeps no data: reads give zeros, debug regions and
// markers are logged, resource states follow the transition rules, and
// Present paces the frame loop to the refresh rate so that a windowless
// process does not spin.
//
// Start-up (Init): the back buffer has Color0, plus Depth or
// DepthAndStencil by the depth buffer mode; every pixel format is supported,
// BaseVertex and BaseInstance drawing, unlimited uniform blocks; settings
// byte 0 is 1, ray tracing and the debug level come from the options; one
// render context (index 0). Frames are spaced 1 / refreshRate seconds apart,
// not at all with vsync Disabled or a refresh rate of 0 (which is logged as a
// warning).
//
// The shortcuts record on render context 0 (with mode Transition where they
// take none), so their state handling and range checks are those of the
// context (RenderContextNull.h). Failures: "Failed to initialize Null
// adapter" when the start-up fails; object creation refuses a missing
// description and a type outside its enumeration with one error line, and
// a graphics pipeline without a vertex shader or a compute one without its
// shader likewise.

#include "Graphics/Adapter.h"
#include "Graphics/Objects.h"
#include "Graphics/RenderContext.h"

#include <cstdint>
#include <vector>

namespace ke::graphics
{
class AdapterNull final : public IAdapter
{
public:
    AdapterNull() = default;
    ~AdapterNull() override;

    bool Init(const AdapterDesc& desc);

    // RTAttachmentFlags of the back buffer: 8, 10 or 12.
    uint64_t GetDefaultAttachments() const { return m_defaultAttachments; }
    uint8_t GetDebugLevel() const { return m_settings.debugLevel; }
    double GetFrameInterval() const { return m_frameInterval; }

    AdapterType GetType() const override { return AdapterType::Null; }
    void BeginFrame() override {}
    uint64_t GetRenderContextCount() const override { return m_renderContexts.size(); }
    IRenderContext* GetRenderContext(uint32_t index) override;
    IRenderContext* GetRenderContext(uint32_t index) const override;

    IShader* CreateShader(const ShaderDesc* desc, const char* source, size_t length, const char* name) override;
    IPipeline* CreatePipeline(const PipelineDesc* desc, const char* name) override;
    ISampler* CreateSampler(const SamplerDesc* desc, const char* name) override;
    IBuffer* CreateBuffer(const BufferDesc* desc, const void* initialData, const char* name,
                          GfxResourceStateTransitionMode mode) override;
    bool WriteBuffer(IBuffer* buffer, uint64_t offset, const void* data, uint64_t size, uint32_t writeFlags) override;
    bool CopyBuffer(IBuffer* source, uint64_t sourceOffset, IBuffer* destination, uint64_t destinationOffset,
                    uint64_t size) override;
    bool ReadBuffer(IBuffer* buffer, uint64_t offset, uint64_t size, void* dst) override;
    ITexture* CreateTexture(const TextureDesc* desc, PixelFormat dataFormat, const void* initialData,
                            bool generateMipMaps, const char* name) override;
    using IAdapter::WriteTexture;
    bool WriteTexture(ITexture* texture, const TextureRegion* region, uint32_t firstLevel, uint32_t levelCount,
                      PixelFormat dataFormat, const void* data, uint32_t unused) override;
    bool ReadTexture(ITexture* texture, const TextureRegion* region, uint32_t firstLevel, uint32_t levelCount,
                     PixelFormat dataFormat, void* dst, uint32_t unused) override;
    bool GenerateMipMaps(ITexture*) override { return true; }
    IRenderTarget* CreateRenderTarget(const RenderTargetDesc* desc, ITexture* const* attachments, const char* name,
                                      const uint32_t* attachmentLayers, bool multiView) override;
    bool SetRenderTarget(IRenderTarget* target) override;
    bool ClearRenderTarget(IRenderTarget* target, uint64_t attachmentFlags, const ClearValue* values,
                           GfxResourceStateTransitionMode mode) override;
    bool BlitRenderTarget(IRenderTarget* source, const Rect* sourceRect, IRenderTarget* destination,
                          const Rect* destinationRect, uint64_t attachmentFlags,
                          GfxResourceStateTransitionMode mode) override;
    IAccelerationStructure* CreateBLAS(const AccelerationStructureDesc* desc, const VertexStream* const* vertexStreams,
                                       const VertexStream* const* indexOrBoxStreams, uint64_t geometryCount,
                                       IBuffer* transformBuffer, uint64_t transformOffset, bool buildNow,
                                       const char* name) override;
    IAccelerationStructure* CreateTLAS(const AccelerationStructureDesc* desc, const void* instances,
                                       uint64_t instanceCount, bool buildNow, const char* name) override;
    bool UpdateBLAS(IAccelerationStructure* const* structures, uint64_t count, IBuffer* scratch,
                    uint32_t unused) override;
    bool UpdateTLAS(IAccelerationStructure* const* structures, uint64_t count, const void* instances,
                    IBuffer* scratch, uint32_t unused) override;
    IBuffer* GenerateShaderBindingTable(IPipeline* rayTracingPipeline, const char* name) override;
    void SetViewport(const ViewportState*) override {}
    bool BeginRegion(const char* name) override;
    bool EndRegion() override;
    bool InsertMarker(const char* name) override;
    bool Draw(IPipeline* pipeline, IShaderConstantProvider* provider, const IndexStream* indexStream,
              VertexStream* const* streams, uint64_t streamCount, const DrawCommand* commands,
              uint64_t commandCount) override;
    bool TraceRays(IPipeline* pipeline, IShaderConstantProvider* provider, IBuffer* raygenBuffer,
                   uint64_t raygenOffset, IBuffer* missBuffer, uint64_t missOffset, uint64_t missStride,
                   IBuffer* hitBuffer, uint64_t hitOffset, uint64_t hitStride, IBuffer* callableBuffer,
                   uint64_t callableOffset, uint64_t callableStride, uint32_t width, uint32_t height,
                   uint32_t depth) override;
    bool TraceRays(IPipeline* pipeline, IShaderConstantProvider* provider, IBuffer* shaderBindingTable,
                   uint32_t width, uint32_t height, uint32_t depth) override;
    bool IsAsyncOperationComplete(uint64_t handle) override { return handle != 0; }
    bool WaitForAsyncOperation(uint64_t handle, uint64_t) override { return handle != 0; }
    bool Flush(bool allContexts) override;
    bool Finish() override { return true; }
    bool Present(uint64_t* frameNumber) override;
    bool WaitForFrameRenderingIsComplete(uint64_t, uint64_t) override { return true; }
    uint64_t GetFrameNumber() const override { return m_frameCounter; }
    bool DestroySwapChain() override { return true; }
    bool RecreateSwapChain(void*, void*) override { return true; }
    // Without a native window 0 x 0 and Unknown. A window's surface cannot
    // be queried by this back end on this platform: error "Failed to query
    // surface size", false.
    bool QuerySwapChainInfo(SwapChainInfo* out) override;
    // Zeros: whole blocks of the format over the rectangle.
    bool ReadSwapChainImage(const Rect* rect, PixelFormat format, void* dst) override;

private:
    IRenderContext* Context0() const;
    // WriteBuffer through render context 0, for the writes that its own
    // check refuses.
    bool WriteBufferOnContext(IBuffer* buffer, uint64_t offset, const void* data, uint64_t size, uint32_t writeFlags);

    uint64_t m_defaultAttachments = 0;
    std::vector<RefPtr<IRenderContext>> m_renderContexts;
    double m_frameInterval = 0.0;
    double m_lastPresentTime = 0.0;
    uint64_t m_frameCounter = 0;
    void* m_nativeWindow = nullptr;
};

// Constructs and starts a null adapter; null after "Failed to initialize
// Null adapter".
IAdapter* CreateAdapterNull(const AdapterDesc& desc);
} // namespace ke::graphics
