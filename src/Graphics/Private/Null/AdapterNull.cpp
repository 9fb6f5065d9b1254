/*
 * Implements a graphics adapter that does no GPU work: creation calls check their description and
 * return a bookkeeping object, and most operations are handed to render context 0. Init must
 * succeed first, because it creates that context; without it the forwarding calls log an error and
 * return false. WriteBuffer has a short path that settles in-range writes by changing only the
 * buffer's state. Present keeps the frame counter and sleeps to hold the frame interval that Init
 * derived from the options.
 */
#include "Graphics/Private/Null/AdapterNull.h"

#include "Core/System/Log.h"
#include "Core/Thread/Thread.h"
#include "Core/Time/Clock.h"
#include "Graphics/Private/Common/InternalUtils.h"
#include "Graphics/Private/Null/ObjectsNull.h"
#include "Graphics/Private/Null/RenderContextNull.h"

#include <cstring>
#include <memory>
#include <new>

namespace ke::graphics
{
using detail::IsValidTypeIndex;
using detail::ObjectKind;

namespace
{
// Passed by the shortcuts whose own signature has no transition mode; ClearRenderTarget and
// BlitRenderTarget hand on the caller's mode instead.
constexpr auto kTransition = GfxResourceStateTransitionMode::Transition;
} // namespace

// Clearing in the destructor body releases the contexts while the adapter's members still exist
// and virtual calls on it still reach AdapterNull.
AdapterNull::~AdapterNull()
{
    // Contexts go first: they hold a reference to their current target.
    m_renderContexts.clear();
}

// Fails solely when the render context cannot be allocated. The capabilities and settings are
// already filled in by then, but the frame interval and native window are not.
bool AdapterNull::Init(const AdapterDesc& desc)
{
    const GraphicsOptions& options = desc.options;
    // Color0 is the base for every depth buffer mode; a mode other than the two tested below
    // leaves it as the sole attachment.
    m_defaultAttachments = Bits(RTAttachmentFlags::Color0);
    if (options.depthBufferMode == DepthBufferMode::DepthOnly)
        m_defaultAttachments |= Bits(RTAttachmentFlags::Depth);
    else if (options.depthBufferMode == DepthBufferMode::DepthAndStencil)
        m_defaultAttachments |= Bits(RTAttachmentFlags::DepthAndStencil);

    m_caps.drawingCommands |= Bits(DrawingCommandsFlags::BaseVertex | DrawingCommandsFlags::BaseInstance);
    m_caps.pixelFormatSupported.fill(true);
    // An alignment of 1 accepts any uniform buffer offset, and the -1 values below stand for no
    // limit.
    m_caps.uniformBufferAlignment = 1;
    m_caps.maxUniformBlockSize = -1;
    m_caps.maxVertexUniformBlocks = -1;
    m_caps.maxFragmentUniformBlocks = -1;
    m_caps.maxGeometryUniformBlocks = -1;
    m_caps.maxComputeUniformBlocks = -1;

    m_settings.reserved = 1;
    m_settings.rayTracing = options.enableRTX ? 1 : 0;
    m_settings.debugLevel = options.debugLevel;

    // Drops contexts of an earlier Init, so that the new one takes index 0, the index the
    // shortcuts use.
    m_renderContexts.clear();
    // The nothrow form returns null when memory runs out, which makes the check below meaningful;
    // plain new would throw past it.
    auto* context = new (std::nothrow) RenderContextNull(this, 0);
    if (!context)
    {
        KE_LOG_ERROR("Failed to initialize Render context #{}", 0);
        return false;
    }
    m_renderContexts.emplace_back(context);

    // Zero means no pacing in Present, and stays in force with vsync disabled or a refresh rate of
    // 0.
    m_frameInterval = 0.0;
    if (options.vsyncMode != VSyncMode::Disabled)
    {
        // A rate of 0 must not reach the division: the interval would become infinite and Present
        // would ask for an endless sleep. A rate of 60 gives 1.0 / 60, about 0.0167 seconds.
        if (options.refreshRate == 0)
            KE_LOG_WARN("Refresh rate of {} Hz: Present does not pace frames", options.refreshRate);
        else
            m_frameInterval = 1.0 / options.refreshRate;
    }
    // Zero is the clock's start, so the first Present sleeps only if it comes within one interval
    // of startup.
    m_lastPresentTime = 0.0;
    // Kept just for the null test in QuerySwapChainInfo; nothing is drawn to it.
    m_nativeWindow = desc.nativeWindow;
    return true;
}

// An index past the end gives null without a log line, so callers can probe for a context.
IRenderContext* AdapterNull::GetRenderContext(uint32_t index)
{
    return index < m_renderContexts.size() ? m_renderContexts[index].Get() : nullptr;
}

IRenderContext* AdapterNull::GetRenderContext(uint32_t index) const
{
    return index < m_renderContexts.size() ? m_renderContexts[index].Get() : nullptr;
}

// Logs the missing context once, here, so the shortcuts need only test the pointer: their `context
// && ...` then returns false without a second message.
IRenderContext* AdapterNull::Context0() const
{
    IRenderContext* context = GetRenderContext(0);
    if (!context)
        KE_LOG_ERROR("AdapterNull: no render context");
    return context;
}

// The source and its length are ignored, so a shader whose text would not compile is still
// created. A null name is replaced before logging because the formatter needs a real string.
IShader* AdapterNull::CreateShader(const ShaderDesc* desc, const char*, size_t, const char* name)
{
    if (!desc || !IsValidTypeIndex(ObjectKind::Shader, Bits(desc->type)))
    {
        KE_LOG_ERROR("CreateShader: invalid shader description for '{}'", name ? name : "");
        return nullptr;
    }
    return new ShaderNull(this, *desc, name);
}

IPipeline* AdapterNull::CreatePipeline(const PipelineDesc* desc, const char* name)
{
    // A null description becomes type 0, which the range test refuses first; `desc->desc` is
    // therefore read only when `desc` is not null.
    const uint32_t type = desc ? Bits(desc->type) : 0;
    if (type < 1 || type > 3 || !desc->desc)
    {
        KE_LOG_ERROR("CreatePipeline: unsupported pipeline description (type {}) for '{}'", type, name ? name : "");
        return nullptr;
    }
    // As the device back ends: no pipeline without the shader it runs.
    if (desc->type == GfxIPipelineType::Graphics && !static_cast<const GraphicsPipelineDesc*>(desc->desc)->vertexShader)
    {
        KE_LOG_ERROR("CreatePipeline: graphics pipeline '{}' has no vertex shader", name ? name : "");
        return nullptr;
    }
    // The type decides what `desc->desc` points to, so each cast must stay behind its own type
    // test. An accepted type that is neither Graphics nor Compute passes without a shader check.
    if (desc->type == GfxIPipelineType::Compute && !static_cast<const ComputePipelineDesc*>(desc->desc)->shader)
    {
        KE_LOG_ERROR("CreatePipeline: compute pipeline '{}' has no shader", name ? name : "");
        return nullptr;
    }
    return new PipelineNull(this, *desc, name);
}

ISampler* AdapterNull::CreateSampler(const SamplerDesc* desc, const char* name)
{
    if (!desc)
    {
        KE_LOG_ERROR("CreateSampler: no description for '{}'", name ? name : "");
        return nullptr;
    }
    return new SamplerNull(this, *desc, name);
}

IBuffer* AdapterNull::CreateBuffer(const BufferDesc* desc, const void*, const char* name,
                                   GfxResourceStateTransitionMode)
{
    if (!desc || !IsValidTypeIndex(ObjectKind::Buffer, Bits(desc->type)))
    {
        KE_LOG_ERROR("CreateBuffer: invalid buffer description for '{}'", name ? name : "");
        return nullptr;
    }
    return new BufferNull(this, *desc, name);
}

// GetRenderContext is used in place of Context0 so that a missing context is not logged here; the
// fallback call reports it. On the short path neither `data` nor `writeFlags` is looked at.
bool AdapterNull::WriteBuffer(IBuffer* buffer, uint64_t offset, const void* data, uint64_t size, uint32_t writeFlags)
{
    // A range inside the buffer: what the context's write in Transition mode
    // would do is done here, without the calls through it. The buffer moves
    // into CopyDest unless its state is Unknown, which passes every check.
    // Refusals go through the context, which logs them.
    if (buffer && GetRenderContext(0))
    {
        const uint64_t bufferSize = buffer->GetDesc()->size;
        // Testing the offset first keeps the subtraction from wrapping, and offset + size, which
        // could overflow, is never formed. With a 256-byte buffer and offset 200, a size of 56
        // passes and 57 goes to the context.
        if (offset <= bufferSize && size <= bufferSize - offset)
        {
            const GfxResourceState state = buffer->GetState();
            if (state != GfxResourceState::Unknown && state != GfxResourceState::CopyDest)
                buffer->SetState(GfxResourceState::CopyDest);
            return true;
        }
    }
    return WriteBufferOnContext(buffer, offset, data, size, writeFlags);
}

// Kept out of line so that the forwarding code does not grow WriteBuffer. The context takes size
// before data, the reverse of this signature.
[[gnu::noinline]] bool AdapterNull::WriteBufferOnContext(IBuffer* buffer, uint64_t offset, const void* data,
                                                         uint64_t size, uint32_t writeFlags)
{
    IRenderContext* context = Context0();
    return context && context->WriteBuffer(buffer, offset, size, data, writeFlags, kTransition);
}

bool AdapterNull::CopyBuffer(IBuffer* source, uint64_t sourceOffset, IBuffer* destination,
                             uint64_t destinationOffset, uint64_t size)
{
    IRenderContext* context = Context0();
    return context && context->CopyBuffer(source, sourceOffset, destination, destinationOffset, size, kTransition);
}

bool AdapterNull::ReadBuffer(IBuffer* buffer, uint64_t offset, uint64_t size, void* dst)
{
    IRenderContext* context = Context0();
    return context && context->ReadBuffer(buffer, offset, size, dst, kTransition);
}

ITexture* AdapterNull::CreateTexture(const TextureDesc* desc, PixelFormat, const void*, bool generateMipMaps,
                                     const char* name)
{
    if (!desc || !IsValidTypeIndex(ObjectKind::Texture, Bits(desc->type)))
    {
        KE_LOG_ERROR("CreateTexture: invalid texture description for '{}'", name ? name : "");
        return nullptr;
    }
    // Generation is requested only if the description does not already ask for a chain: a mipCount
    // of 0 or 1 passes true, while 5 passes false. The initial data and its format are ignored.
    return new TextureNull(this, NormalizeTextureDesc(*desc, generateMipMaps && desc->mipCount < 2), name);
}

bool AdapterNull::WriteTexture(ITexture* texture, const TextureRegion* region, uint32_t firstLevel,
                               uint32_t levelCount, PixelFormat dataFormat, const void* data, uint32_t)
{
    IRenderContext* context = Context0();
    return context && context->WriteTexture(texture, region, firstLevel, levelCount, dataFormat, data, kTransition);
}

bool AdapterNull::ReadTexture(ITexture* texture, const TextureRegion* region, uint32_t firstLevel,
                              uint32_t levelCount, PixelFormat dataFormat, void* dst, uint32_t)
{
    IRenderContext* context = Context0();
    return context && context->ReadTexture(texture, region, firstLevel, levelCount, dataFormat, dst, kTransition);
}

// The attachment array is passed on unchecked, along with the debug level from Init; attachment
// layers and the multi-view flag are ignored.
IRenderTarget* AdapterNull::CreateRenderTarget(const RenderTargetDesc* desc, ITexture* const* attachments,
                                               const char* name, const uint32_t*, bool)
{
    if (!desc)
    {
        KE_LOG_ERROR("CreateRenderTarget: no description for '{}'", name ? name : "");
        return nullptr;
    }
    return new RenderTargetNull(this, *desc, attachments, GetDebugLevel(), name);
}

bool AdapterNull::SetRenderTarget(IRenderTarget* target)
{
    IRenderContext* context = Context0();
    return context && context->SetRenderTarget(target, 0, false);
}

bool AdapterNull::ClearRenderTarget(IRenderTarget* target, uint64_t attachmentFlags, const ClearValue* values,
                                    GfxResourceStateTransitionMode mode)
{
    IRenderContext* context = Context0();
    return context && context->ClearRenderTarget(target, attachmentFlags, values, mode);
}

bool AdapterNull::BlitRenderTarget(IRenderTarget* source, const Rect* sourceRect, IRenderTarget* destination,
                                   const Rect* destinationRect, uint64_t attachmentFlags,
                                   GfxResourceStateTransitionMode mode)
{
    IRenderContext* context = Context0();
    return context &&
           context->BlitRenderTarget(source, sourceRect, destination, destinationRect, attachmentFlags, mode);
}

// Only the description and name are used: geometry, transform and the build flag have no effect,
// and no stream pointer is read.
IAccelerationStructure* AdapterNull::CreateBLAS(const AccelerationStructureDesc* desc, const VertexStream* const*,
                                                const VertexStream* const*, uint64_t, IBuffer*, uint64_t, bool,
                                                const char* name)
{
    if (!desc || !IsValidTypeIndex(ObjectKind::AccelerationStructure, Bits(desc->type)))
    {
        KE_LOG_ERROR("CreateBLAS: invalid acceleration structure description for '{}'", name ? name : "");
        return nullptr;
    }
    return new AccelerationStructureNull(this, *desc, name);
}

IAccelerationStructure* AdapterNull::CreateTLAS(const AccelerationStructureDesc* desc, const void*, uint64_t, bool,
                                                const char* name)
{
    if (!desc || !IsValidTypeIndex(ObjectKind::AccelerationStructure, Bits(desc->type)))
    {
        KE_LOG_ERROR("CreateTLAS: invalid acceleration structure description for '{}'", name ? name : "");
        return nullptr;
    }
    return new AccelerationStructureNull(this, *desc, name);
}

bool AdapterNull::UpdateBLAS(IAccelerationStructure* const* structures, uint64_t count, IBuffer* scratch,
                             uint32_t unused)
{
    IRenderContext* context = Context0();
    return context && context->UpdateBLAS(structures, count, scratch, unused, kTransition);
}

bool AdapterNull::UpdateTLAS(IAccelerationStructure* const* structures, uint64_t count, const void* instances,
                             IBuffer* scratch, uint32_t unused)
{
    IRenderContext* context = Context0();
    return context && context->UpdateTLAS(structures, count, instances, scratch, unused, kTransition);
}

// The pipeline is not read, so null is accepted. The buffer has size 0, so in WriteBuffer only an
// empty write at offset 0 takes the short path; any other goes to the context.
IBuffer* AdapterNull::GenerateShaderBindingTable(IPipeline*, const char* name)
{
    BufferDesc desc;
    desc.type = GfxIBufferType::ShaderBindingTable;
    desc.usage = Bits(GfxIBufferUsage::UsageRayTracingBIT | GfxIBufferUsage::UsageTransferDstBIT);
    desc.size = 0;
    return new BufferNull(this, desc, name);
}

bool AdapterNull::BeginRegion(const char* name)
{
    IRenderContext* context = Context0();
    return context && context->BeginRegion(name);
}

bool AdapterNull::EndRegion()
{
    IRenderContext* context = Context0();
    return context && context->EndRegion();
}

bool AdapterNull::InsertMarker(const char* name)
{
    IRenderContext* context = Context0();
    return context && context->InsertMarker(name);
}

bool AdapterNull::Draw(IPipeline* pipeline, IShaderConstantProvider* provider, const IndexStream* indexStream,
                       VertexStream* const* streams, uint64_t streamCount, const DrawCommand* commands,
                       uint64_t commandCount)
{
    IRenderContext* context = Context0();
    return context &&
           context->Draw(pipeline, provider, indexStream, streams, streamCount, commands, commandCount, kTransition);
}

bool AdapterNull::TraceRays(IPipeline* pipeline, IShaderConstantProvider* provider, IBuffer* raygenBuffer,
                            uint64_t raygenOffset, IBuffer* missBuffer, uint64_t missOffset, uint64_t missStride,
                            IBuffer* hitBuffer, uint64_t hitOffset, uint64_t hitStride, IBuffer* callableBuffer,
                            uint64_t callableOffset, uint64_t callableStride, uint32_t width, uint32_t height,
                            uint32_t depth)
{
    IRenderContext* context = Context0();
    return context && context->TraceRays(pipeline, provider, raygenBuffer, raygenOffset, missBuffer, missOffset,
                                         missStride, hitBuffer, hitOffset, hitStride, callableBuffer, callableOffset,
                                         callableStride, width, height, depth, kTransition);
}

bool AdapterNull::TraceRays(IPipeline* pipeline, IShaderConstantProvider* provider, IBuffer* shaderBindingTable,
                            uint32_t width, uint32_t height, uint32_t depth)
{
    IRenderContext* context = Context0();
    return context && context->TraceRays(pipeline, provider, shaderBindingTable, width, height, depth, kTransition);
}

bool AdapterNull::Flush(bool allContexts)
{
    // Without `allContexts` this is context 0 alone, or nothing when the list is empty, in which
    // case Flush returns true.
    const size_t count = allContexts ? m_renderContexts.size() : std::min<size_t>(m_renderContexts.size(), 1);
    bool result = true;
    // A failure is recorded but does not end the loop, so the remaining contexts are still
    // flushed.
    for (size_t i = 0; i < count; ++i)
        if (!m_renderContexts[i]->Flush())
        {
            KE_LOG_WARN("Failed to flush render context #{}", i);
            result = false;
        }
    return result;
}

bool AdapterNull::Present(uint64_t* frameNumber)
{
    if (m_frameInterval > 0.0)
    {
        // Only the rest of the interval is slept. At 60 Hz, with the last Present 4 ms ago, that
        // is about 16.7 - 4 = 12.7 ms; a frame that took longer gives a negative value and no
        // sleep.
        const double wait = m_frameInterval - (SecondsSinceStartup() - m_lastPresentTime);
        if (wait > 0.0)
            Thread::SleepPrecise(wait);
        // Read again after the sleep, so the next interval counts from the actual end of this one
        // and a late frame is not made up by shorter ones.
        m_lastPresentTime = SecondsSinceStartup();
    }
    // The caller gets the number of the frame just presented, before the increment: the first
    // Present reports 0, and GetFrameNumber returns 1 afterwards.
    if (frameNumber)
        *frameNumber = m_frameCounter;
    ++m_frameCounter;
    return true;
}

bool AdapterNull::QuerySwapChainInfo(SwapChainInfo* out)
{
    if (!out)
        return kelogerr("QuerySwapChainInfo: no output record");
    if (!m_nativeWindow)
    {
        *out = {};
        return true;
    }
    // The output record is left untouched on this path.
    return kelogerr("Failed to query surface size");
}

bool AdapterNull::ReadSwapChainImage(const Rect* rect, PixelFormat format, void* dst)
{
    const PixelFormatDescriptor& descriptor = pixelformat::GetPixelFormatDescriptor(format);
    // The block size test also guards the divisions below against a zero divisor.
    if (!rect || !dst || descriptor.blockWidth == 0 || descriptor.blockHeight == 0)
        return kelogerr("ReadSwapChainImage: no rectangle, destination or known pixel format");
    // Negative sizes are clamped before the cast, since a cast of -1 would give a huge unsigned
    // count. An empty rectangle thus writes nothing and succeeds.
    const uint64_t width = rect->width > 0 ? static_cast<uint64_t>(rect->width) : 0;
    const uint64_t height = rect->height > 0 ? static_cast<uint64_t>(rect->height) : 0;
    // Rounds up to whole blocks: a width of 5 with 4-wide blocks gives (5 + 3) / 4 = 2.
    const uint64_t blocksWide = (width + descriptor.blockWidth - 1) / descriptor.blockWidth;
    const uint64_t blocksHigh = (height + descriptor.blockHeight - 1) / descriptor.blockHeight;
    // `dst` must have room for the rounded size, not just the rectangle: 5 x 5 pixels in 4 x 4
    // blocks of 16 bytes clear 2 * 2 * 16 = 64 bytes. The rectangle's position plays no part.
    std::memset(dst, 0, blocksWide * blocksHigh * descriptor.GetBytesPerBlock());
    return true;
}

IAdapter* CreateAdapterNull(const AdapterDesc& desc)
{
    // The unique_ptr destroys the adapter if Init fails; on success release hands it to the
    // caller, who then owns it.
    auto adapter = std::make_unique<AdapterNull>();
    if (!adapter->Init(desc))
    {
        KE_LOG_ERROR("Failed to initialize Null adapter");
        return nullptr;
    }
    return adapter.release();
}
} // namespace ke::graphics
