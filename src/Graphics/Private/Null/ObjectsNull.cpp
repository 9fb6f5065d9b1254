/*
 * Creates and destroys the null back end's resource objects, which store what describes them and
 * do no device work. Each constructor finishes its own set-up before it reports the object to
 * Tracking::Made, and the matching destructor hands Tracking::Gone the same kind, type bits and
 * size. Those values come from members that nothing here changes after construction, so the two
 * reports agree. PipelineNull does the most: it rewrites its copied description until the arrays
 * in it lead to its own members.
 */
#include "Graphics/Private/Null/ObjectsNull.h"

#include "Graphics/Private/Common/InternalUtils.h"

#include <utility>

namespace ke::graphics
{
using detail::ObjectKind;
using detail::Tracking;

// The size is worked out once and kept, so GetSize and both tracking calls use one figure.
TextureNull::TextureNull(IAdapter* adapter, const TextureDesc& desc, const char* name)
    : ITexture(adapter, name), m_desc(desc), m_size(GetTextureSize(desc))
{
    Tracking::Made(*this, ObjectKind::Texture, Bits(m_desc.type), m_size);
}

TextureNull::~TextureNull()
{
    Tracking::Gone(*this, ObjectKind::Texture, Bits(m_desc.type), m_size);
}

// Stores the new state and returns the one held before; whether the change makes sense is not
// checked here.
GfxResourceState TextureNull::SetState(GfxResourceState state)
{
    return std::exchange(m_state, state);
}

BufferNull::BufferNull(IAdapter* adapter, const BufferDesc& desc, const char* name)
    : IBuffer(adapter, name), m_desc(desc)
{
    Tracking::Made(*this, ObjectKind::Buffer, Bits(m_desc.type), m_desc.size);
}

BufferNull::~BufferNull()
{
    Tracking::Gone(*this, ObjectKind::Buffer, Bits(m_desc.type), m_desc.size);
}

GfxResourceState BufferNull::SetState(GfxResourceState state)
{
    return std::exchange(m_state, state);
}

AccelerationStructureNull::AccelerationStructureNull(IAdapter* adapter, const AccelerationStructureDesc& desc,
                                                     const char* name)
    : IAccelerationStructure(adapter, name), m_desc(desc)
{
    Tracking::Made(*this, ObjectKind::AccelerationStructure, Bits(m_desc.type), m_desc.size);
}

AccelerationStructureNull::~AccelerationStructureNull()
{
    Tracking::Gone(*this, ObjectKind::AccelerationStructure, Bits(m_desc.type), m_desc.size);
}

GfxResourceState AccelerationStructureNull::SetState(GfxResourceState state)
{
    return std::exchange(m_state, state);
}

ShaderNull::ShaderNull(IAdapter* adapter, const ShaderDesc& desc, const char* name)
    : IShader(adapter, name), m_desc(desc)
{
    // A shader has no byte size of its own here, so it is reported with 0, as are samplers, render
    // targets and pipelines.
    Tracking::Made(*this, ObjectKind::Shader, Bits(m_desc.type), 0);
}

ShaderNull::~ShaderNull()
{
    Tracking::Gone(*this, ObjectKind::Shader, Bits(m_desc.type), 0);
}

SamplerNull::SamplerNull(IAdapter* adapter, const SamplerDesc& desc, const char* name)
    : ISampler(adapter, name), m_desc(desc)
{
    Tracking::Made(*this, ObjectKind::Sampler, 0, 0);
}

SamplerNull::~SamplerNull()
{
    Tracking::Gone(*this, ObjectKind::Sampler, 0, 0);
}

RenderTargetNull::RenderTargetNull(IAdapter* adapter, const RenderTargetDesc& desc, ITexture* const* attachments,
                                   uint8_t debugLevel, const char* name)
    : RenderTargetBase(adapter, desc, name)
{
    SetAttachments(attachments, debugLevel);
    Tracking::Made(*this, ObjectKind::RenderTarget, 0, 0);
}

RenderTargetNull::~RenderTargetNull()
{
    Tracking::Gone(*this, ObjectKind::RenderTarget, 0, 0);
}

// desc.desc must be non-null and point to the structure that desc.type names, since the casts
// below are unchecked. Afterwards m_desc points into this same object, so a memberwise copy of a
// pipeline would still refer to the one it was copied from.
PipelineNull::PipelineNull(IAdapter* adapter, const PipelineDesc& desc, const char* name)
    : IPipeline(adapter, name), m_desc(desc)
{
    switch (desc.type)
    {
    case GfxIPipelineType::Graphics:
    {
        m_graphics = *static_cast<const GraphicsPipelineDesc*>(desc.desc);
        // A stage left null is added too, so a graphics pipeline has five entries here whatever
        // stages it uses.
        for (IShader* shader : {m_graphics.vertexShader, m_graphics.fragmentShader, m_graphics.geometryShader,
                                m_graphics.tessControlShader, m_graphics.tessEvalShader})
            m_shaders.emplace_back(shader);
        m_renderTarget.Reset(m_graphics.renderTarget);
        // One list of all component records, the stream records re-pointed
        // into it.
        for (uint64_t i = 0; i < m_graphics.vertexLayoutCount; ++i)
        {
            const VertexStreamLayout& stream = m_graphics.vertexLayout[i];
            m_components.insert(m_components.end(), stream.components, stream.components + stream.componentCount);
        }
        // Pointers into m_components are taken only once it is complete, because growing it in the
        // loop above may move its storage. For streams of 2 and 3 components, first is 0, then 2,
        // and ends at 5.
        size_t first = 0;
        for (uint64_t i = 0; i < m_graphics.vertexLayoutCount; ++i)
        {
            VertexStreamLayout stream = m_graphics.vertexLayout[i];
            stream.components = stream.componentCount ? m_components.data() + first : nullptr;
            first += stream.componentCount;
            m_streams.push_back(stream);
        }
        m_graphics.vertexLayout = m_streams.empty() ? nullptr : m_streams.data();
        // m_desc still holds the caller's pointer from the initialiser list until this redirects
        // it.
        m_desc.desc = &m_graphics;
        break;
    }
    case GfxIPipelineType::Compute:
        m_compute = *static_cast<const ComputePipelineDesc*>(desc.desc);
        m_shaders.emplace_back(m_compute.shader);
        m_desc.desc = &m_compute;
        break;
    // Any type other than Graphics and Compute is read as ray tracing.
    default:
        m_rayTracing = *static_cast<const RayTracingPipelineDesc*>(desc.desc);
        if (m_rayTracing.shaders)
            m_shaderPointers.assign(m_rayTracing.shaders, m_rayTracing.shaders + m_rayTracing.shaderCount);
        // m_shaderPointers gives the description the plain pointer array it needs, while m_shaders
        // holds the references that keep those shaders alive.
        for (IShader* shader : m_shaderPointers)
            m_shaders.emplace_back(shader);
        m_rayTracing.shaders = m_shaderPointers.empty() ? nullptr : m_shaderPointers.data();
        m_desc.desc = &m_rayTracing;
        break;
    }
    Tracking::Made(*this, ObjectKind::Pipeline, Bits(m_desc.type), 0);
}

PipelineNull::~PipelineNull()
{
    Tracking::Gone(*this, ObjectKind::Pipeline, Bits(m_desc.type), 0);
}
} // namespace ke::graphics
