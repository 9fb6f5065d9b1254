#pragma once

// The null back end's objects: each keeps its description (textures the
// normalised one) and name and is counted in the statistics while it lives;
// textures, buffers and acceleration structures also keep their state.
// Pipelines hold counted references to their shaders (and a graphics
// pipeline to its render target) and own copies of every array their
// description points at, so a description may be dropped after creation.

#include "Graphics/Objects.h"
#include "Graphics/Private/Common/RenderTargetBase.h"
#include "Graphics/Resources.h"

#include <array>
#include <vector>

namespace ke::graphics
{
class TextureNull final : public ITexture
{
public:
    // desc is normalised already.
    TextureNull(IAdapter* adapter, const TextureDesc& desc, const char* name);
    ~TextureNull() override;
    uint64_t GetSize() const override { return m_size; }
    GfxResourceState GetState() const override { return m_state; }
    GfxResourceState SetState(GfxResourceState state) override;
    const TextureDesc* GetDesc() const override { return &m_desc; }

private:
    TextureDesc m_desc;
    uint64_t m_size;
    GfxResourceState m_state = GfxResourceState::Undefined;
};

class BufferNull final : public IBuffer
{
public:
    BufferNull(IAdapter* adapter, const BufferDesc& desc, const char* name);
    ~BufferNull() override;
    uint64_t GetSize() const override { return m_desc.size; }
    GfxResourceState GetState() const override { return m_state; }
    GfxResourceState SetState(GfxResourceState state) override;
    const BufferDesc* GetDesc() const override { return &m_desc; }

private:
    BufferDesc m_desc;
    GfxResourceState m_state = GfxResourceState::Undefined;
};

class AccelerationStructureNull final : public IAccelerationStructure
{
public:
    AccelerationStructureNull(IAdapter* adapter, const AccelerationStructureDesc& desc, const char* name);
    ~AccelerationStructureNull() override;
    uint64_t GetSize() const override { return m_desc.size; }
    GfxResourceState GetState() const override { return m_state; }
    GfxResourceState SetState(GfxResourceState state) override;
    const AccelerationStructureDesc* GetDesc() const override { return &m_desc; }

private:
    AccelerationStructureDesc m_desc;
    GfxResourceState m_state = GfxResourceState::Undefined;
};

class ShaderNull final : public IShader
{
public:
    ShaderNull(IAdapter* adapter, const ShaderDesc& desc, const char* name);
    ~ShaderNull() override;
    const ShaderDesc* GetDesc() const override { return &m_desc; }

private:
    ShaderDesc m_desc;
};

class SamplerNull final : public ISampler
{
public:
    SamplerNull(IAdapter* adapter, const SamplerDesc& desc, const char* name);
    ~SamplerNull() override;
    const SamplerDesc* GetDesc() const override { return &m_desc; }

private:
    SamplerDesc m_desc;
};

class RenderTargetNull final : public RenderTargetBase
{
public:
    RenderTargetNull(IAdapter* adapter, const RenderTargetDesc& desc, ITexture* const* attachments,
                     uint8_t debugLevel, const char* name);
    ~RenderTargetNull() override;
};

class PipelineNull final : public IPipeline
{
public:
    // desc.type is Graphics, Compute or RayTracing with its description.
    PipelineNull(IAdapter* adapter, const PipelineDesc& desc, const char* name);
    ~PipelineNull() override;
    const PipelineDesc* GetDesc() const override { return &m_desc; }

private:
    PipelineDesc m_desc;
    GraphicsPipelineDesc m_graphics;
    ComputePipelineDesc m_compute;
    RayTracingPipelineDesc m_rayTracing;
    std::vector<RefPtr<IShader>> m_shaders;
    std::vector<IShader*> m_shaderPointers; // the ray-tracing array
    RefPtr<IRenderTarget> m_renderTarget;
    std::vector<VertexComponentLayout> m_components;
    std::vector<VertexStreamLayout> m_streams;
};
} // namespace ke::graphics
