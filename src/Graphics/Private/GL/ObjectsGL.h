#pragma once

// The OpenGL back end's objects. Each wraps one GL object name (a pipeline
// the linked program of ShaderProgramCacheGL), is counted in the adapter's
// statistics while it lives and, on destruction, hands its GL object to the
// adapter's destroy hook for its kind, which unregisters it, makes the state
// cache forget it and deletes it. An external object wraps a GL object it
// does not own (a VR runtime's image) and never deletes it. The adapter's
// destruction sets the names of objects still registered to 0; their later
// destruction then deletes nothing and counts nothing.

#include "Graphics/Objects.h"
#include "Graphics/Private/Common/RenderTargetBase.h"
#include "Graphics/Private/GL/ConvertGL.h"
#include "Graphics/Resources.h"

#include <cstdint>
#include <vector>

namespace ke::graphics
{
class AdapterGL;
class ShaderProgramGL;

class ShaderGL final : public IShader
{
public:
    ShaderGL(AdapterGL* adapter, const ShaderDesc& desc, const char* name, uint32_t glName, bool external);
    ~ShaderGL() override;
    const ShaderDesc* GetDesc() const override { return &m_desc; }

    uint32_t glName;

private:
    AdapterGL* m_gl;
    ShaderDesc m_desc;
    bool m_external;
};

class SamplerGL final : public ISampler
{
public:
    SamplerGL(AdapterGL* adapter, const SamplerDesc& desc, const char* name, uint32_t glName, bool external);
    ~SamplerGL() override;
    const SamplerDesc* GetDesc() const override { return &m_desc; }

    uint32_t glName;

private:
    AdapterGL* m_gl;
    SamplerDesc m_desc;
    bool m_external;
};

class BufferGL final : public IBuffer
{
public:
    BufferGL(AdapterGL* adapter, const BufferDesc& desc, const char* name, gl::BufferKind kind, uint32_t glName,
             bool external);
    ~BufferGL() override;
    uint64_t GetSize() const override { return m_desc.size; }
    GfxResourceState GetState() const override { return m_state; }
    GfxResourceState SetState(GfxResourceState state) override;
    const BufferDesc* GetDesc() const override { return &m_desc; }
    gl::BufferKind GetKind() const { return m_kind; }
    // A GL name made elsewhere: its owner may use it behind the adapter.
    bool IsExternal() const { return m_external; }

    uint32_t glName;

private:
    AdapterGL* m_gl;
    BufferDesc m_desc;
    gl::BufferKind m_kind;
    bool m_external;
    GfxResourceState m_state = GfxResourceState::Undefined;
};

class TextureGL final : public ITexture
{
public:
    // desc as given: the object keeps its normalised copy.
    TextureGL(AdapterGL* adapter, const TextureDesc& desc, const char* name, uint32_t glName, bool fullMipChain,
              bool external);
    ~TextureGL() override;
    uint64_t GetSize() const override { return m_size; }
    GfxResourceState GetState() const override { return m_state; }
    GfxResourceState SetState(GfxResourceState state) override;
    const TextureDesc* GetDesc() const override { return &m_desc; }
    gl::TextureKind GetKind() const { return static_cast<gl::TextureKind>(static_cast<uint32_t>(m_desc.type) - 1); }
    bool IsExternal() const { return m_external; }

    uint32_t glName;

private:
    AdapterGL* m_gl;
    TextureDesc m_desc;
    uint64_t m_size;
    bool m_external;
    GfxResourceState m_state = GfxResourceState::Undefined;
};

class RenderTargetGL final : public RenderTargetBase
{
public:
    RenderTargetGL(AdapterGL* adapter, const RenderTargetDesc& desc, const char* name, ITexture* const* attachments,
                   uint32_t framebuffer, bool external);
    ~RenderTargetGL() override;
    bool Resize(uint32_t width, uint32_t height) override;

    // Used by the adapter's resize.
    void ReplaceAttachments(uint32_t width, uint32_t height, ITexture* const* textures);

    uint32_t framebuffer;
    uint64_t drawBuffers = ~0ull; // the last selection sent; all bits: none yet

private:
    AdapterGL* m_gl;
    bool m_external;
};

class GraphicsPipelineGL final : public IPipeline
{
public:
    GraphicsPipelineGL(AdapterGL* adapter, const GraphicsPipelineDesc& desc, const char* name,
                       ShaderProgramGL* program);
    ~GraphicsPipelineGL() override;
    const PipelineDesc* GetDesc() const override { return &m_desc; }
    const GraphicsPipelineDesc& GetGraphicsDesc() const { return m_graphics; }
    ShaderProgramGL* GetProgram() const { return m_program; }

private:
    AdapterGL* m_gl;
    PipelineDesc m_desc;
    GraphicsPipelineDesc m_graphics;
    ShaderProgramGL* m_program; // one counted reference
    std::vector<RefPtr<IShader>> m_shaders;
    RefPtr<IRenderTarget> m_renderTarget;
    std::vector<VertexComponentLayout> m_components;
    std::vector<VertexStreamLayout> m_streams;
};
} // namespace ke::graphics
