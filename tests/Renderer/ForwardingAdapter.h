#pragma once

// A test adapter in front of a real one (the null back end, usually): every
// operation goes to the inner adapter, and the tests of the renderer's
// constant buffers, render targets and draw path change or watch the few
// they need: the capability record's alignment, the settings byte that
// selects the constant-buffer ring, the frame fence, fence waits, failing
// buffer, texture and render-target creation, the initial bytes of textures, the
// bytes of buffers (read back as written, where the null back end reads
// zeros), counts of pipelines made and draws issued, the ray dispatches, and
// a render context 0 of the test's own. Install swaps it in for the
// renderer's adapter and keeps the real one inside.

#include "Graphics/Adapter.h"
#include "Graphics/Objects.h"
#include "Graphics/Resources.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace ke::test
{
class ForwardingAdapter final : public ke::graphics::IAdapter
{
public:
    explicit ForwardingAdapter(ke::graphics::AdapterPtr adapter) : inner(std::move(adapter))
    {
        caps = inner->GetCaps();
        settings = *inner->GetSettings();
    }

    // Puts a forwarding adapter in front of the owner's adapter.
    static ForwardingAdapter& Install(ke::graphics::AdapterPtr& owner)
    {
        auto* forwarding = new ForwardingAdapter(std::move(owner));
        owner.reset(forwarding);
        return *forwarding;
    }

    ke::graphics::AdapterPtr inner;
    ke::graphics::AdapterCaps caps;
    ke::graphics::AdapterSettings settings;
    uint64_t frameFence = 0;
    bool waitSucceeds = true;
    std::vector<uint64_t> waits;
    int failBuffersFrom = -1;   // the n-th CreateBuffer (from 0) and later fail; -1 none
    int failTargetsFrom = -1;   // the same for CreateRenderTarget
    int failTexturesFrom = -1;  // the same for CreateTexture
    int failTextureAt = -1;     // only the n-th CreateTexture (from 0) fails; -1 none
    // When set, the textures of the descriptions it answers true for fail.
    std::function<bool(const ke::graphics::TextureDesc& desc)> refuseTexture;
    bool failPipelines = false;
    ke::graphics::AdapterType reportedType = ke::graphics::AdapterType::Unknown; // Unknown: the inner one's
    int buffersMade = 0;
    int targetsMade = 0;
    int texturesMade = 0;
    int pipelinesMade = 0;
    int draws = 0;
    std::vector<uint64_t> clears; // attachment flags of ClearRenderTarget
    std::vector<std::string> pipelineNames;
    std::vector<ke::graphics::DrawCommand> lastCommands;
    // With keepBufferBytes, what each buffer made from then on holds: its
    // initial data and every write, which ReadBuffer returns.
    bool keepBufferBytes = false;
    std::unordered_map<const ke::graphics::IBuffer*, std::vector<uint8_t>> bufferBytes;
    // The initial bytes of each texture created with data, every level.
    std::vector<std::vector<uint8_t>> textureData;
    // Each single-level texture write: its region, source format and bytes.
    struct TextureWrite
    {
        ke::graphics::TextureRegion region;
        ke::PixelFormat format = ke::PixelFormat::Unknown;
        std::vector<uint8_t> bytes;
    };
    std::vector<TextureWrite> textureWrites;
    // The source text of each shader made, and the name of each debug
    // region opened.
    std::vector<std::string> shaderSources;
    std::vector<std::string> regions;
    // A read-back of this texture comes back with its first byte flipped.
    const ke::graphics::ITexture* flipTexelOfTexture = nullptr;
    uint64_t lastStreamCount = 0;
    bool lastIndexed = false;
    // When set, what the adapter answers for an asynchronous operation, in
    // place of the inner one: a read that finishes late, or an id it does
    // not know. Every wait is recorded.
    std::function<bool(uint64_t handle)> asyncComplete;
    std::vector<uint64_t> asyncWaits;
    // When set, called after every buffer read with its destination: what a
    // device would have written there.
    std::function<void(void* dst, uint64_t size)> onReadBuffer;
    // Every ray dispatch through the adapter, with its table and size.
    struct Trace
    {
        ke::graphics::IPipeline* pipeline = nullptr;
        ke::graphics::IShaderConstantProvider* provider = nullptr;
        ke::graphics::IBuffer* shaderBindingTable = nullptr;
        uint32_t width = 0, height = 0, depth = 0;
    };
    std::vector<Trace> traces;
    // When set, what GetRenderContext(0) answers in place of the inner one.
    ke::graphics::IRenderContext* context0 = nullptr;
    // When set, called before every draw with the provider the draw reads
    // its uniforms from.
    std::function<void(ke::graphics::IShaderConstantProvider* provider)> onDraw;

    using ke::graphics::IAdapter::WriteTexture;

    ke::graphics::AdapterType GetType() const override
    {
        return reportedType != ke::graphics::AdapterType::Unknown ? reportedType : inner->GetType();
    }
    const ke::graphics::AdapterCaps& GetCaps() const override { return caps; }
    const ke::graphics::AdapterSettings* GetSettings() const override { return &settings; }
    const ke::graphics::AdapterStatistics* GetStatistics() const override { return inner->GetStatistics(); }
    void GetLiveTextures(std::vector<ke::graphics::TextureInfo>& out) const override { inner->GetLiveTextures(out); }
    void BeginFrame() override { inner->BeginFrame(); }
    uint64_t GetRenderContextCount() const override { return inner->GetRenderContextCount(); }
    ke::graphics::IRenderContext* GetRenderContext(uint32_t index) override
    {
        return index == 0 && context0 != nullptr ? context0 : inner->GetRenderContext(index);
    }
    ke::graphics::IRenderContext* GetRenderContext(uint32_t index) const override
    {
        if (index == 0 && context0 != nullptr)
            return context0;
        return static_cast<const ke::graphics::IAdapter&>(*inner).GetRenderContext(index);
    }
    ke::graphics::IShader* CreateShader(const ke::graphics::ShaderDesc* desc, const char* source, size_t length,
                                        const char* name) override
    {
        shaderSources.emplace_back(source, length);
        return inner->CreateShader(desc, source, length, name);
    }
    ke::graphics::IPipeline* CreatePipeline(const ke::graphics::PipelineDesc* desc, const char* name) override
    {
        if (failPipelines)
            return nullptr;
        ke::graphics::IPipeline* pipeline = inner->CreatePipeline(desc, name);
        pipelineNames.emplace_back(name ? name : "");
        pipelinesMade += pipeline ? 1 : 0;
        return pipeline;
    }
    ke::graphics::ISampler* CreateSampler(const ke::graphics::SamplerDesc* desc, const char* name) override
    {
        return inner->CreateSampler(desc, name);
    }
    ke::graphics::IBuffer* CreateBuffer(const ke::graphics::BufferDesc* desc, const void* initialData,
                                        const char* name, ke::graphics::GfxResourceStateTransitionMode mode) override
    {
        if (failBuffersFrom >= 0 && buffersMade >= failBuffersFrom)
            return nullptr;
        ++buffersMade;
        ke::graphics::IBuffer* buffer = inner->CreateBuffer(desc, initialData, name, mode);
        if (keepBufferBytes && buffer != nullptr)
        {
            std::vector<uint8_t>& bytes = bufferBytes[buffer];
            bytes.assign(desc->size, 0);
            if (initialData != nullptr)
                std::memcpy(bytes.data(), initialData, desc->size);
        }
        return buffer;
    }
    bool WriteBuffer(ke::graphics::IBuffer* buffer, uint64_t offset, const void* data, uint64_t size,
                     uint32_t flags) override
    {
        const bool written = inner->WriteBuffer(buffer, offset, data, size, flags);
        if (const auto kept = bufferBytes.find(buffer); written && kept != bufferBytes.end() && size != 0)
            std::memcpy(kept->second.data() + offset, data, size);
        return written;
    }
    bool CopyBuffer(ke::graphics::IBuffer* source, uint64_t sourceOffset, ke::graphics::IBuffer* destination,
                    uint64_t destinationOffset, uint64_t size) override
    {
        const bool copied = inner->CopyBuffer(source, sourceOffset, destination, destinationOffset, size);
        const auto from = bufferBytes.find(source);
        const auto to = bufferBytes.find(destination);
        if (copied && from != bufferBytes.end() && to != bufferBytes.end() && size != 0)
            std::memmove(to->second.data() + destinationOffset, from->second.data() + sourceOffset, size);
        return copied;
    }
    bool ReadBuffer(ke::graphics::IBuffer* buffer, uint64_t offset, uint64_t size, void* dst) override
    {
        const bool read = inner->ReadBuffer(buffer, offset, size, dst);
        if (const auto kept = bufferBytes.find(buffer); read && kept != bufferBytes.end() && size != 0)
            std::memcpy(dst, kept->second.data() + offset, size);
        if (read && onReadBuffer)
            onReadBuffer(dst, size);
        return read;
    }
    ke::graphics::ITexture* CreateTexture(const ke::graphics::TextureDesc* desc, ke::PixelFormat format,
                                          const void* data, bool mips, const char* name) override
    {
        if (failTexturesFrom >= 0 && texturesMade >= failTexturesFrom)
            return nullptr;
        if (texturesMade++ == failTextureAt)
            return nullptr;
        if (refuseTexture && refuseTexture(*desc))
            return nullptr;
        if (data != nullptr)
        {
            ke::graphics::TextureDesc source = *desc;
            source.format = format;
            const auto* bytes = static_cast<const uint8_t*>(data);
            textureData.emplace_back(
                bytes, bytes + ke::graphics::GetTextureSize(ke::graphics::NormalizeTextureDesc(source, false)));
        }
        return inner->CreateTexture(desc, format, data, mips, name);
    }
    bool WriteTexture(ke::graphics::ITexture* texture, const ke::graphics::TextureRegion* region, uint32_t first,
                      uint32_t count, ke::PixelFormat format, const void* data, uint32_t unused) override
    {
        if (count == 1 && region != nullptr && data != nullptr)
        {
            ke::graphics::TextureDesc box;
            box.type = ke::graphics::TextureType::Texture3D;
            box.format = format;
            box.width = region->x1 - region->x0;
            box.height = region->y1 - region->y0;
            box.depth = region->z1 - region->z0;
            box.layerCount = 1;
            box.mipCount = 1;
            const auto* bytes = static_cast<const uint8_t*>(data);
            textureWrites.push_back({*region, format, {bytes, bytes + ke::graphics::GetTextureSize(box)}});
        }
        return inner->WriteTexture(texture, region, first, count, format, data, unused);
    }
    bool ReadTexture(ke::graphics::ITexture* texture, const ke::graphics::TextureRegion* region, uint32_t first,
                     uint32_t count, ke::PixelFormat format, void* dst, uint32_t unused) override
    {
        const bool read = inner->ReadTexture(texture, region, first, count, format, dst, unused);
        if (read && flipTexelOfTexture != nullptr && texture == flipTexelOfTexture && dst != nullptr)
            static_cast<uint8_t*>(dst)[0] ^= 0xFF;
        return read;
    }
    bool GenerateMipMaps(ke::graphics::ITexture* texture) override { return inner->GenerateMipMaps(texture); }
    ke::graphics::IRenderTarget* CreateRenderTarget(const ke::graphics::RenderTargetDesc* desc,
                                                    ke::graphics::ITexture* const* attachments, const char* name,
                                                    const uint32_t* layers, bool multiView) override
    {
        if (failTargetsFrom >= 0 && targetsMade >= failTargetsFrom)
            return nullptr;
        ++targetsMade;
        return inner->CreateRenderTarget(desc, attachments, name, layers, multiView);
    }
    bool SetRenderTarget(ke::graphics::IRenderTarget* target) override { return inner->SetRenderTarget(target); }
    bool ClearRenderTarget(ke::graphics::IRenderTarget* target, uint64_t flags, const ke::graphics::ClearValue* values,
                           ke::graphics::GfxResourceStateTransitionMode mode) override
    {
        clears.push_back(flags);
        return inner->ClearRenderTarget(target, flags, values, mode);
    }
    bool BlitRenderTarget(ke::graphics::IRenderTarget* source, const ke::graphics::Rect* sourceRect,
                          ke::graphics::IRenderTarget* destination, const ke::graphics::Rect* destinationRect,
                          uint64_t flags, ke::graphics::GfxResourceStateTransitionMode mode) override
    {
        return inner->BlitRenderTarget(source, sourceRect, destination, destinationRect, flags, mode);
    }
    ke::graphics::IAccelerationStructure* CreateBLAS(const ke::graphics::AccelerationStructureDesc* desc,
                                                     const ke::graphics::VertexStream* const* vertexStreams,
                                                     const ke::graphics::VertexStream* const* others, uint64_t count,
                                                     ke::graphics::IBuffer* transforms, uint64_t offset, bool now,
                                                     const char* name) override
    {
        return inner->CreateBLAS(desc, vertexStreams, others, count, transforms, offset, now, name);
    }
    ke::graphics::IAccelerationStructure* CreateTLAS(const ke::graphics::AccelerationStructureDesc* desc,
                                                     const void* instances, uint64_t count, bool now,
                                                     const char* name) override
    {
        return inner->CreateTLAS(desc, instances, count, now, name);
    }
    bool UpdateBLAS(ke::graphics::IAccelerationStructure* const* structures, uint64_t count,
                    ke::graphics::IBuffer* scratch, uint32_t unused) override
    {
        return inner->UpdateBLAS(structures, count, scratch, unused);
    }
    bool UpdateTLAS(ke::graphics::IAccelerationStructure* const* structures, uint64_t count, const void* instances,
                    ke::graphics::IBuffer* scratch, uint32_t unused) override
    {
        return inner->UpdateTLAS(structures, count, instances, scratch, unused);
    }
    ke::graphics::IBuffer* GenerateShaderBindingTable(ke::graphics::IPipeline* pipeline, const char* name) override
    {
        return inner->GenerateShaderBindingTable(pipeline, name);
    }
    void SetViewport(const ke::graphics::ViewportState* state) override { inner->SetViewport(state); }
    bool BeginRegion(const char* name) override
    {
        regions.emplace_back(name ? name : "");
        return inner->BeginRegion(name);
    }
    bool EndRegion() override { return inner->EndRegion(); }
    bool InsertMarker(const char* name) override { return inner->InsertMarker(name); }
    bool Draw(ke::graphics::IPipeline* pipeline, ke::graphics::IShaderConstantProvider* provider,
              const ke::graphics::IndexStream* indexStream, ke::graphics::VertexStream* const* streams,
              uint64_t streamCount, const ke::graphics::DrawCommand* commands, uint64_t commandCount) override
    {
        ++draws;
        if (onDraw)
            onDraw(provider);
        lastCommands.assign(commands, commands + commandCount);
        lastStreamCount = streamCount;
        lastIndexed = indexStream != nullptr;
        return inner->Draw(pipeline, provider, indexStream, streams, streamCount, commands, commandCount);
    }
    bool TraceRays(ke::graphics::IPipeline* p, ke::graphics::IShaderConstantProvider* c, ke::graphics::IBuffer* rg,
                   uint64_t rgo, ke::graphics::IBuffer* m, uint64_t mo, uint64_t ms, ke::graphics::IBuffer* h,
                   uint64_t ho, uint64_t hs, ke::graphics::IBuffer* cb, uint64_t co, uint64_t cs, uint32_t w,
                   uint32_t hh, uint32_t d) override
    {
        return inner->TraceRays(p, c, rg, rgo, m, mo, ms, h, ho, hs, cb, co, cs, w, hh, d);
    }
    bool TraceRays(ke::graphics::IPipeline* p, ke::graphics::IShaderConstantProvider* c, ke::graphics::IBuffer* sbt,
                   uint32_t w, uint32_t h, uint32_t d) override
    {
        traces.push_back({p, c, sbt, w, h, d});
        return inner->TraceRays(p, c, sbt, w, h, d);
    }
    bool IsAsyncOperationComplete(uint64_t handle) override
    {
        return asyncComplete ? asyncComplete(handle) : inner->IsAsyncOperationComplete(handle);
    }
    bool WaitForAsyncOperation(uint64_t handle, uint64_t timeout) override
    {
        asyncWaits.push_back(handle);
        return asyncComplete ? asyncComplete(handle) : inner->WaitForAsyncOperation(handle, timeout);
    }
    bool Flush(bool all) override { return inner->Flush(all); }
    bool Finish() override { return inner->Finish(); }
    bool Present(uint64_t* frameNumber) override { return inner->Present(frameNumber); }
    bool SetSwapInterval(ke::graphics::VSyncMode mode) override { return inner->SetSwapInterval(mode); }
    bool WaitForFrameRenderingIsComplete(uint64_t fence, uint64_t) override
    {
        waits.push_back(fence);
        return waitSucceeds;
    }
    uint64_t GetFrameNumber() const override { return frameFence; }
    bool DestroySwapChain() override { return inner->DestroySwapChain(); }
    bool RecreateSwapChain(void* window, void* instance) override { return inner->RecreateSwapChain(window, instance); }
    bool QuerySwapChainInfo(ke::graphics::SwapChainInfo* out) override { return inner->QuerySwapChainInfo(out); }
    bool ReadSwapChainImage(const ke::graphics::Rect* rect, ke::PixelFormat format, void* dst) override
    {
        return inner->ReadSwapChainImage(rect, format, dst);
    }
};
} // namespace ke::test
