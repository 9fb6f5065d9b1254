/*
 * Ties the lifetime of the back end's objects to the adapter's bookkeeping. A constructor stores
 * the description and reports the object to Tracking; the destructor first hands an owned GL
 * object to the adapter, while name and description can still be read, and then reports the object
 * gone with the same kind, type and size. A pipeline does more: it copies its vertex layout and
 * holds references to its shaders, render target and program.
 */
#include "Graphics/Private/GL/ObjectsGL.h"

#include "Graphics/Private/Common/InternalUtils.h"
#include "Graphics/Private/GL/AdapterGL.h"

#include <utility>

namespace ke::graphics
{
using detail::ObjectKind;
using detail::Tracking;

ShaderGL::ShaderGL(AdapterGL* adapter, const ShaderDesc& desc, const char* name, uint32_t glName, bool external)
    : IShader(adapter, name), glName(glName), m_gl(adapter), m_desc(desc), m_external(external)
{
    Tracking::Made(*this, ObjectKind::Shader, Bits(m_desc.type), 0);
}

ShaderGL::~ShaderGL()
{
    // The name is 0 once the adapter has gone, so this test also keeps m_gl from being used after
    // that.
    if (glName != 0 && !m_external)
        m_gl->ShaderDestroyed(*this);
    Tracking::Gone(*this, ObjectKind::Shader, Bits(m_desc.type), 0);
}

SamplerGL::SamplerGL(AdapterGL* adapter, const SamplerDesc& desc, const char* name, uint32_t glName, bool external)
    : ISampler(adapter, name), glName(glName), m_gl(adapter), m_desc(desc), m_external(external)
{
    Tracking::Made(*this, ObjectKind::Sampler, 0, 0);
}

SamplerGL::~SamplerGL()
{
    if (glName != 0 && !m_external)
        m_gl->SamplerDestroyed(*this);
    Tracking::Gone(*this, ObjectKind::Sampler, 0, 0);
}

BufferGL::BufferGL(AdapterGL* adapter, const BufferDesc& desc, const char* name, gl::BufferKind kind,
                   uint32_t glName, bool external)
    : IBuffer(adapter, name), glName(glName), m_gl(adapter), m_desc(desc), m_kind(kind), m_external(external)
{
    // The destructor reports the same type and size from m_desc, which nothing here changes in
    // between, so the totals balance.
    Tracking::Made(*this, ObjectKind::Buffer, Bits(m_desc.type), m_desc.size);
}

BufferGL::~BufferGL()
{
    if (glName != 0 && !m_external)
        m_gl->BufferDestroyed(*this);
    Tracking::Gone(*this, ObjectKind::Buffer, Bits(m_desc.type), m_desc.size);
}

// Only records the new state and returns the previous one; no GL call is made.
GfxResourceState BufferGL::SetState(GfxResourceState state)
{
    return std::exchange(m_state, state);
}

// m_desc is declared before m_size and so is initialised first: the size comes from the normalised
// description, not from the caller's.
TextureGL::TextureGL(AdapterGL* adapter, const TextureDesc& desc, const char* name, uint32_t glName,
                     bool fullMipChain, bool external)
    : ITexture(adapter, name), glName(glName), m_gl(adapter), m_desc(NormalizeTextureDesc(desc, fullMipChain)),
      m_size(GetTextureSize(m_desc)), m_external(external)
{
    Tracking::Made(*this, ObjectKind::Texture, Bits(m_desc.type), m_size);
}

TextureGL::~TextureGL()
{
    if (glName != 0 && !m_external)
        m_gl->TextureDestroyed(*this);
    // A runtime's image is deleted by the runtime, which unbinds it; the
    // bindings recorded for it go now, while the adapter can be reached.
    else if (glName != 0 && GetAdapter())
        m_gl->GetStateCache().ForgetTexture(GetKind(), glName);
    Tracking::Gone(*this, ObjectKind::Texture, Bits(m_desc.type), m_size);
}

GfxResourceState TextureGL::SetState(GfxResourceState state)
{
    return std::exchange(m_state, state);
}

RenderTargetGL::RenderTargetGL(AdapterGL* adapter, const RenderTargetDesc& desc, const char* name,
                               ITexture* const* attachments, uint32_t framebuffer, bool external)
    : RenderTargetBase(adapter, desc, name), framebuffer(framebuffer), m_gl(adapter), m_external(external)
{
    SetAttachments(attachments, adapter->GetDebugLevel());
    Tracking::Made(*this, ObjectKind::RenderTarget, 0, 0);
}

RenderTargetGL::~RenderTargetGL()
{
    // Cut loose at the adapter's destruction: its framebuffer went with the
    // context.
    if (!m_external && GetAdapter())
        m_gl->RenderTargetDestroyed(*this);
    Tracking::Gone(*this, ObjectKind::RenderTarget, 0, 0);
}

// The adapter does the work, since it makes the GL objects; the new textures come back through
// ReplaceAttachments.
bool RenderTargetGL::Resize(uint32_t width, uint32_t height)
{
    return m_gl->ResizeRenderTarget(*this, width, height);
}

void RenderTargetGL::ReplaceAttachments(uint32_t width, uint32_t height, ITexture* const* textures)
{
    ResetForSize(width, height);
    SetAttachments(textures, m_gl->GetDebugLevel());
}

// The caller's vertex layout arrays need not outlive this call: streams and components are copied,
// and the pointers in m_graphics are turned to the copies.
GraphicsPipelineGL::GraphicsPipelineGL(AdapterGL* adapter, const GraphicsPipelineDesc& desc, const char* name,
                                       ShaderProgramGL* program)
    : IPipeline(adapter, name), m_gl(adapter), m_graphics(desc), m_program(program)
{
    // m_program is a raw pointer, so its reference is taken by hand; the destructor's Release
    // gives it back.
    m_program->AddRef();
    Tracking::Made(*this, ObjectKind::Pipeline, Bits(GfxIPipelineType::Graphics), 0);
    for (IShader* shader : {desc.vertexShader, desc.fragmentShader, desc.geometryShader, desc.tessControlShader,
                            desc.tessEvalShader})
        if (shader)
            m_shaders.emplace_back(shader);
    m_renderTarget.Reset(desc.renderTarget);
    // All components are gathered before any address is taken, because push_back may move the
    // vector's storage.
    for (uint64_t i = 0; i < desc.vertexLayoutCount; ++i)
        for (uint64_t c = 0; c < desc.vertexLayout[i].componentCount; ++c)
            m_components.push_back(desc.vertexLayout[i].components[c]);
    // Index in m_components where the next stream begins: streams of 3 and 2 components start at 0
    // and 3, leaving 5.
    size_t next = 0;
    for (uint64_t i = 0; i < desc.vertexLayoutCount; ++i)
    {
        VertexStreamLayout stream = desc.vertexLayout[i];
        stream.components = stream.componentCount ? m_components.data() + next : nullptr;
        next += stream.componentCount;
        m_streams.push_back(stream);
    }
    // Taken only now that m_streams has stopped growing. An empty layout is a null pointer with
    // count 0.
    m_graphics.vertexLayout = m_streams.empty() ? nullptr : m_streams.data();
    m_graphics.vertexLayoutCount = m_streams.size();
    m_desc.type = GfxIPipelineType::Graphics;
    // Points into this same object, so what GetDesc returns is valid only while the pipeline
    // lives.
    m_desc.desc = &m_graphics;
}

// The program's reference goes last: PipelineReleased can still reach the program through
// GetProgram, and the other branch writes its name. With the name 0, the program's destructor
// makes no GL call.
GraphicsPipelineGL::~GraphicsPipelineGL()
{
    m_shaders.clear();
    m_renderTarget.Reset();
    if (GetAdapter())
        m_gl->PipelineReleased(*this);
    else
        m_program->name = 0; // the GL program went with the adapter's context
    Tracking::Gone(*this, ObjectKind::Pipeline, Bits(GfxIPipelineType::Graphics), 0);
    m_program->Release();
}
} // namespace ke::graphics
