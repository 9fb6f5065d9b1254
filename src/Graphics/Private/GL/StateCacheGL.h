#pragma once

// StateCacheGL: a copy of the GL state the OpenGL back end changes, so that
// a call setting a value GL already holds is skipped. Every binding and
// fixed-function change of the back end goes through it. With `enabled`
// false (the stateCache option off) nothing is skipped, but the record still
// follows every change. Float comparisons are exact (a NaN is always sent).
//
// Reset (once, at start-up) sizes the record to the adapter's limits and
// sends all of it; Refresh sends all of it again (each frame while
// forceGLStateRefresh is set). The Forget operations run before a GL object
// is deleted, whatever `enabled` says, so that no stale name stays recorded.
// Sends "shader switches", "texture bindings" and "sampler bindings" to the
// adapter's frame statistics while they are attached.
//
// One per adapter, used on the context's thread only.

#include "Graphics/Private/GL/ConvertGL.h"
#include "Graphics/Resources.h"

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace ke::graphics
{
class AdapterGL;

class StateCacheGL
{
public:
    struct IndexedBinding
    {
        uint32_t buffer = 0;
        uint64_t offset = 0;
        uint64_t size = 4;
        bool operator==(const IndexedBinding&) const = default;
    };
    struct AttribPointer
    {
        uint32_t buffer = 0;
        int32_t size = 4;
        uint32_t type = 0x1400; // GL_BYTE
        bool normalized = true;
        int32_t stride = 0;
        uint64_t offset = 0;
        // Which call set it last: 0 glVertexAttribPointer, 1 the integer
        // form, 2 the double form; Refresh re-sends the same form.
        uint8_t form = 0;
        bool operator==(const AttribPointer&) const = default;
    };

    explicit StateCacheGL(AdapterGL& adapter);

    bool enabled = true;

    void Reset();
    void Refresh();

    void UseProgram(uint32_t program);
    void BindBuffer(gl::BufferKind kind, uint32_t buffer);
    void BindBufferRange(gl::BufferKind kind, uint32_t index, uint32_t buffer, uint64_t offset, uint64_t size);
    void BindFramebuffer(uint64_t selector, uint32_t framebuffer);
    void BindSampler(uint32_t unit, uint32_t sampler);
    void BindTexture(uint32_t unit, gl::TextureKind kind, uint32_t texture);
    void BindTextureOnActiveUnit(gl::TextureKind kind, uint32_t texture);
    // The texture of that kind recorded on the active unit (0: none).
    uint32_t TextureOnActiveUnit(gl::TextureKind kind) const;
    void SetClearColor(float red, float green, float blue, float alpha);
    void SetClearDepth(float depth);
    void SetClearStencil(int32_t value);
    // Red in the lowest byte.
    void SetColorMask(uint32_t packed);
    void SetDepthMask(bool enabled);
    // face: GL_FRONT or GL_BACK.
    void SetStencilWriteMask(uint32_t face, uint32_t mask);
    // Returns the state recorded before.
    bool SetScissorTest(bool enabled);
    void SetPackAlignment(int32_t alignment);
    void SetUnpackAlignment(int32_t alignment);
    void SetVertexAttribArrayEnabled(uint32_t location, bool enabled);
    void SetVertexAttribDivisor(uint32_t location, uint32_t divisor);
    void SetVertexAttribPointer(uint32_t location, const AttribPointer& pointer);
    void SetVertexAttribIPointer(uint32_t location, const AttribPointer& pointer);
    void SetVertexAttribLPointer(uint32_t location, const AttribPointer& pointer);
    void ApplyPipelineState(const GraphicsPipelineDesc& desc);

    void ForgetProgram(uint32_t program);
    void ForgetBuffer(uint32_t buffer);
    void ForgetTexture(gl::TextureKind kind, uint32_t texture);
    void ForgetSampler(uint32_t sampler);
    void ForgetFramebuffer(uint32_t framebuffer);
    void UnbindTextureKind(gl::TextureKind kind);

    uint32_t GetProgram() const { return m_program; }
    uint64_t GetFramebufferBindings() const { return m_framebuffers; }
    uint32_t GetBufferBinding(gl::BufferKind kind) const { return m_buffers[static_cast<size_t>(kind)]; }
    bool HasSamplerBinding(uint32_t unit) const { return m_samplers.count(unit) != 0; }

private:
    using TextureUnit = std::array<uint32_t, static_cast<size_t>(gl::TextureKind::Count)>;

    bool Skip(bool same) const { return same && enabled; }
    void SendStencil(uint32_t face, const StencilParams& params, int group);
    void SendAttribPointer(uint32_t location, const AttribPointer& pointer);
    std::vector<IndexedBinding>& Indexed(gl::BufferKind kind);
    size_t& IndexedExtent(gl::BufferKind kind);

    AdapterGL& m_adapter;

    bool m_rasterizerDiscard = false;
    bool m_depthClamp = false;
    bool m_depthBias = false;
    PolygonMode m_polygonMode = PolygonMode::Fill;
    CullMode m_cullMode = CullMode::None;
    GfxFrontFaceWinding m_frontFace = GfxFrontFaceWinding::CounterClockwise;
    float m_lineWidth = 1.0f;
    float m_depthBiasConstant = 0.0f;
    float m_depthBiasSlope = 0.0f;
    bool m_blend = false;
    std::array<bool, 4> m_colorMask{true, true, true, true};
    BlendFactor m_srcColor = BlendFactor::SrcAlpha;
    BlendFactor m_dstColor = BlendFactor::OneMinusSrcAlpha;
    BlendOp m_colorOp = BlendOp::Add;
    BlendFactor m_srcAlpha = BlendFactor::SrcAlpha;
    BlendFactor m_dstAlpha = BlendFactor::OneMinusSrcAlpha;
    BlendOp m_alphaOp = BlendOp::Add;
    std::array<float, 4> m_blendConstants{};
    bool m_stencilTest = false;
    StencilParams m_front{StencilOp::Keep, StencilOp::Keep, StencilOp::Increment, CompareFunc::Always, 0, 0, 0};
    StencilParams m_back = m_front;
    bool m_depthTest = false;
    bool m_depthWrite = true;
    CompareFunc m_depthCompare = CompareFunc::Less;
    bool m_primitiveRestart = false;
    bool m_scissorTest = false;
    uint32_t m_program = 0;
    uint32_t m_activeUnit = 0;
    std::array<float, 4> m_clearColor{};
    float m_clearDepth = 1.0f;
    int32_t m_clearStencil = 0;
    std::array<uint32_t, static_cast<size_t>(gl::BufferKind::Count)> m_buffers{};
    std::vector<IndexedBinding> m_uniformBindings;
    std::vector<IndexedBinding> m_storageBindings;
    std::vector<TextureUnit> m_textures;
    uint64_t m_framebuffers = 0;
    std::unordered_map<uint32_t, uint32_t> m_samplers;
    std::vector<bool> m_attribEnabled;
    std::vector<uint32_t> m_attribDivisors;
    std::vector<AttribPointer> m_attribPointers;
    // One past the highest indexed slot (uniform, storage) and attribute
    // location ever given a buffer: the entries beyond still hold none, so
    // ForgetBuffer, run for every buffer that goes, stops there instead of
    // reading every table to its end.
    std::array<size_t, 2> m_indexedExtents{};
    size_t m_attribExtent = 0;
    int32_t m_unpackAlignment = 1;
    int32_t m_unpackRowLength = 0;
    int32_t m_unpackImageHeight = 0;
    int32_t m_packAlignment = 1;
    int32_t m_packRowLength = 0;
    int32_t m_packImageHeight = 0;
};

// Binds a texture on the active unit for one edit of it (creation, upload,
// read-back, mip generation) and binds back what the unit held when the
// edit ends: a draw binds its textures unit by unit while it asks for them,
// and a texture made on its first use would otherwise take the unit of the
// texture bound just before it, for that draw.
class TextureEditBinding
{
public:
    TextureEditBinding(StateCacheGL& cache, gl::TextureKind kind, uint32_t texture)
        : m_cache(cache), m_kind(kind), m_previous(cache.TextureOnActiveUnit(kind))
    {
        cache.BindTextureOnActiveUnit(kind, texture);
    }
    ~TextureEditBinding() { m_cache.BindTextureOnActiveUnit(m_kind, m_previous); }
    TextureEditBinding(const TextureEditBinding&) = delete;
    TextureEditBinding& operator=(const TextureEditBinding&) = delete;

private:
    StateCacheGL& m_cache;
    gl::TextureKind m_kind;
    uint32_t m_previous;
};
} // namespace ke::graphics
