/*
 * Keeps a copy of the GL context's state and sends a GL call only when a wanted value differs from
 * the recorded one. Setters hand that comparison to Skip, return early when it says so, and
 * otherwise make the call and update the record. ApplyPipelineState does the same for a whole
 * pipeline description, and shares its records with the single setters. Reset sizes the tables
 * from the adapter's limits, then Refresh sends the records without comparing. The Forget methods
 * must run when a GL object goes away, because GL reuses names and a stale record would make a
 * later bind look redundant.
 */
#include "Graphics/Private/GL/StateCacheGL.h"

#include "Graphics/Private/GL/AdapterGL.h"
#include "Graphics/Private/GL/GLFunctions.h"

namespace ke::graphics
{
using namespace gl;

namespace
{
// Leaves the records alone: callers compare first and store the new value themselves.
void Toggle(GLenum capability, bool on)
{
    on ? glEnable(capability) : glDisable(capability);
}

// Gives 0 for a mode without a GL equivalent. None of the three GL constants is 0, so
// SendPolygonMode can take 0 to mean that no call is to be made.
GLenum PolygonModeGL(PolygonMode mode)
{
    switch (mode)
    {
    case PolygonMode::Fill: return GL_FILL;
    case PolygonMode::Line: return GL_LINE;
    case PolygonMode::Point: return GL_POINT;
    default: return 0;
    }
}

// GL splits culling into a switch and a face choice, while CullMode holds both. Each culling mode
// therefore enables the switch as well, since the mode before it may have turned it off. Any other
// mode only disables it and leaves GL's face choice as it was.
void SendCull(CullMode mode)
{
    switch (mode)
    {
    case CullMode::Front: glEnable(GL_CULL_FACE); glCullFace(GL_FRONT); break;
    case CullMode::Back: glEnable(GL_CULL_FACE); glCullFace(GL_BACK); break;
    case CullMode::FrontAndBack: glEnable(GL_CULL_FACE); glCullFace(GL_FRONT_AND_BACK); break;
    default: glDisable(GL_CULL_FACE); break;
    }
}

void SendPolygonMode(PolygonMode mode)
{
    // The core profile accepts only GL_FRONT_AND_BACK here, so front and back share one mode.
    if (const GLenum value = PolygonModeGL(mode))
        glPolygonMode(GL_FRONT_AND_BACK, value);
}
} // namespace

StateCacheGL::StateCacheGL(AdapterGL& adapter) : m_adapter(adapter) {}

// Meant for Uniform and ShaderStorage only: any kind other than Uniform lands in the storage
// table. IndexedExtent splits the kinds the same way, so a table and its extent stay paired.
std::vector<StateCacheGL::IndexedBinding>& StateCacheGL::Indexed(BufferKind kind)
{
    return kind == BufferKind::Uniform ? m_uniformBindings : m_storageBindings;
}

// One past the highest index bound so far through BindBufferRange, per kind. ForgetBuffer uses it
// to avoid scanning the whole table.
size_t& StateCacheGL::IndexedExtent(BufferKind kind)
{
    return m_indexedExtents[kind == BufferKind::Uniform ? 0 : 1];
}

// The adapter's limits must be filled in before this runs. Texture records are wiped to unbound,
// whereas resize keeps the buffer and attribute entries that still fit, and Refresh then sends
// those again.
void StateCacheGL::Reset()
{
    // The clamp matters because a negative limit cast to size_t would ask for an enormous table; a
    // limit of -1 gives an empty one instead.
    m_textures.assign(static_cast<size_t>(std::max(0, m_adapter.maxTextureUnits)), TextureUnit{});
    m_uniformBindings.resize(static_cast<size_t>(std::max(0, m_adapter.maxUniformBufferBindings)));
    m_storageBindings.resize(static_cast<size_t>(std::max(0, m_adapter.maxStorageBufferBindings)));
    const auto attribs = static_cast<size_t>(std::max(0, m_adapter.maxVertexAttribs));
    m_attribEnabled.resize(attribs, false);
    m_attribDivisors.resize(attribs, 0);
    m_attribPointers.resize(attribs);
    Refresh();
}

// Brings the context in line with the records by sending them without asking Skip, so it also
// works when other code has changed GL state behind the cache. The framebuffer is the exception:
// it goes to 0 rather than back to its recorded name.
void StateCacheGL::Refresh()
{
    glPixelStorei(GL_UNPACK_ALIGNMENT, m_unpackAlignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, m_unpackRowLength);
    glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, m_unpackImageHeight);
    glPixelStorei(GL_PACK_ALIGNMENT, m_packAlignment);
    glPixelStorei(GL_PACK_ROW_LENGTH, m_packRowLength);
    glPixelStorei(GL_PACK_IMAGE_HEIGHT, m_packImageHeight);

    Toggle(GL_RASTERIZER_DISCARD, m_rasterizerDiscard);
    // Has no record and no setter here, so this is where it gets turned on. With it, the point
    // size comes from gl_PointSize in the shader and not from glPointSize.
    glEnable(GL_PROGRAM_POINT_SIZE);
    Toggle(GL_DEPTH_CLAMP, m_depthClamp);
    Toggle(GL_POLYGON_OFFSET_FILL, m_depthBias);
    // GL takes the slope factor first and the constant units second, the reverse of the usual
    // constant-then-slope reading.
    glPolygonOffset(m_depthBiasSlope, m_depthBiasConstant);
    SendPolygonMode(m_polygonMode);
    SendCull(m_cullMode);
    glFrontFace(m_frontFace == GfxFrontFaceWinding::CounterClockwise ? GL_CCW : GL_CW);
    glLineWidth(m_lineWidth);

    Toggle(GL_BLEND, m_blend);
    glColorMask(m_colorMask[0], m_colorMask[1], m_colorMask[2], m_colorMask[3]);
    glBlendFuncSeparate(BlendFactorGL(m_srcColor), BlendFactorGL(m_dstColor), BlendFactorGL(m_srcAlpha),
                        BlendFactorGL(m_dstAlpha));
    glBlendEquationSeparate(BlendOpGL(m_colorOp), BlendOpGL(m_alphaOp));
    glBlendColor(m_blendConstants[0], m_blendConstants[1], m_blendConstants[2], m_blendConstants[3]);

    Toggle(GL_STENCIL_TEST, m_stencilTest);
    // Group -1 sends the operations, the compare function and the write mask of the face together.
    SendStencil(GL_FRONT, m_front, -1);
    SendStencil(GL_BACK, m_back, -1);

    Toggle(GL_DEPTH_TEST, m_depthTest);
    glDepthMask(m_depthWrite);
    glDepthFunc(CompareFuncGL(m_depthCompare));
    Toggle(GL_PRIMITIVE_RESTART_FIXED_INDEX, m_primitiveRestart);
    Toggle(GL_SCISSOR_TEST, m_scissorTest);

    glClearColor(m_clearColor[0], m_clearColor[1], m_clearColor[2], m_clearColor[3]);
    glClearDepth(m_clearDepth);
    glClearStencil(m_clearStencil);
    glUseProgram(m_program);

    // Storage buffers are core from desktop GL 4.3 and GLES 3.1; below that only the extension
    // provides them. Binding to a target the context doesn't know raises GL_INVALID_ENUM, so the
    // loop below leaves that kind out when this is false.
    const bool storage = m_adapter.HasExtension("GL_ARB_shader_storage_buffer_object") ||
                         !(m_adapter.IsVersionAtMost(m_adapter.IsGLES(), 3, 0) ||
                           m_adapter.IsVersionAtMost(m_adapter.IsDesktopGL(), 4, 2));
    for (size_t kind = 0; kind < m_buffers.size(); ++kind)
        if (kind != static_cast<size_t>(BufferKind::ShaderStorage) || storage)
            glBindBuffer(BufferTarget(static_cast<BufferKind>(kind)), m_buffers[kind]);
    for (size_t i = 0; i < m_uniformBindings.size(); ++i)
        glBindBufferRange(GL_UNIFORM_BUFFER, static_cast<GLuint>(i), m_uniformBindings[i].buffer,
                          static_cast<GLintptr>(m_uniformBindings[i].offset),
                          static_cast<GLsizeiptr>(m_uniformBindings[i].size));
    for (size_t i = 0; i < m_storageBindings.size(); ++i)
        glBindBufferRange(GL_SHADER_STORAGE_BUFFER, static_cast<GLuint>(i), m_storageBindings[i].buffer,
                          static_cast<GLintptr>(m_storageBindings[i].offset),
                          static_cast<GLsizeiptr>(m_storageBindings[i].size));
    // GL_FRAMEBUFFER sets the draw and read bindings together, so both halves of the record become
    // 0. Callers have to bind their render target again after a Refresh.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    m_framebuffers = 0;
    for (const auto& [unit, sampler] : m_samplers)
        glBindSampler(unit, sampler);
    // Walks the units with glActiveTexture but leaves m_activeUnit untouched, so the last line of
    // the method can return to the recorded unit.
    for (size_t unit = 0; unit < m_textures.size(); ++unit)
    {
        glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
        for (size_t kind = 0; kind < m_textures[unit].size(); ++kind)
            glBindTexture(TextureTarget(static_cast<TextureKind>(kind)), m_textures[unit][kind]);
    }
    for (size_t location = 0; location < m_attribEnabled.size(); ++location)
        m_attribEnabled[location] ? glEnableVertexAttribArray(static_cast<GLuint>(location))
                                  : glDisableVertexAttribArray(static_cast<GLuint>(location));
    // Each attribute is re-pointed at its own entry's buffer, in the form
    // that set it; the array binding is put back afterwards.
    for (size_t location = 0; location < m_attribPointers.size(); ++location)
    {
        // Sent before the buffer check below, so the divisor is restored even for an attribute
        // that has no buffer.
        glVertexAttribDivisor(static_cast<GLuint>(location), m_attribDivisors[location]);
        const AttribPointer& pointer = m_attribPointers[location];
        if (pointer.buffer == 0)
            continue; // nothing to point at: the core profile has no client-side arrays
        // An attribute pointer captures whichever buffer is bound to GL_ARRAY_BUFFER at the time
        // of the call, so the bind has to come first. It bypasses BindBuffer so that m_buffers
        // still holds the binding to restore after the loop.
        glBindBuffer(GL_ARRAY_BUFFER, pointer.buffer);
        SendAttribPointer(static_cast<uint32_t>(location), pointer);
    }
    glBindBuffer(GL_ARRAY_BUFFER, m_buffers[static_cast<size_t>(BufferKind::Array)]);
    glActiveTexture(GL_TEXTURE0 + m_activeUnit);
}

// The form picks the GL entry point: 1 keeps integers as integers in the shader, 2 feeds doubles,
// anything else converts to float. It reads the buffer from the current array binding and not from
// pointer.buffer, so the caller must have bound that buffer already.
void StateCacheGL::SendAttribPointer(uint32_t location, const AttribPointer& pointer)
{
    // With a buffer bound, GL reads this pointer argument as a byte offset into it; no client
    // memory is addressed.
    const auto* offset = reinterpret_cast<const void*>(static_cast<uintptr_t>(pointer.offset));
    switch (pointer.form)
    {
    case 1: glVertexAttribIPointer(location, pointer.size, pointer.type, pointer.stride, offset); break;
    case 2:
        // The entry point is null where the context doesn't offer double attributes; nothing is
        // sent then.
        if (glVertexAttribLPointer)
            glVertexAttribLPointer(location, pointer.size, pointer.type, pointer.stride, offset);
        break;
    default:
        glVertexAttribPointer(location, pointer.size, pointer.type, pointer.normalized, pointer.stride, offset);
        break;
    }
}

// Each group matches one GL call: 0 the three operations, 1 the compare function with reference
// and compare mask, 2 the write mask. A negative group sends all three.
void StateCacheGL::SendStencil(uint32_t face, const StencilParams& p, int group)
{
    if (group < 0 || group == 0)
        glStencilOpSeparate(face, StencilOpGL(p.failOp), StencilOpGL(p.depthFailOp), StencilOpGL(p.passOp));
    if (group < 0 || group == 1)
        glStencilFuncSeparate(face, CompareFuncGL(p.compareOp), static_cast<GLint>(p.reference), p.compareMask);
    if (group < 0 || group == 2)
        glStencilMaskSeparate(face, p.writeMask);
}

void StateCacheGL::UseProgram(uint32_t program)
{
    if (Skip(m_program == program))
        return;
    glUseProgram(program);
    m_program = program;
    // Counted after the early return, so the figure holds switches that reached GL and not
    // requests. Statistics may be null, in which case nothing is counted.
    if (FrameStatistics* statistics = m_adapter.Statistics())
        ++statistics->shaderSwitches;
}

void StateCacheGL::BindBuffer(BufferKind kind, uint32_t buffer)
{
    uint32_t& recorded = m_buffers[static_cast<size_t>(kind)];
    if (Skip(recorded == buffer))
        return;
    glBindBuffer(BufferTarget(kind), buffer);
    recorded = buffer;
}

// Binds a slice of a buffer to an indexed point. The same buffer at another offset or size is a
// different binding and is sent again. The table grows on demand, so an index beyond the size set
// by Reset still gets a record.
void StateCacheGL::BindBufferRange(BufferKind kind, uint32_t index, uint32_t buffer, uint64_t offset, uint64_t size)
{
    std::vector<IndexedBinding>& table = Indexed(kind);
    if (index >= table.size())
        table.resize(index + 1);
    const IndexedBinding wanted{buffer, offset, size};
    if (Skip(table[index] == wanted))
        return;
    glBindBufferRange(BufferTarget(kind), index, buffer, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size));
    table[index] = wanted;
    size_t& extent = IndexedExtent(kind);
    // Binding index 4 first makes the extent 5, so ForgetBuffer looks at entries 0 to 4. The
    // extent never shrinks here.
    extent = std::max<size_t>(extent, index + 1);
    // glBindBufferRange also changes the target's general binding. Without this line a later
    // BindBuffer with the previously recorded name would be skipped while GL has another buffer
    // bound.
    m_buffers[static_cast<size_t>(kind)] = buffer;
}

// The record holds two framebuffer names in 64 bits, and selector is the mask of the half or
// halves to change.
void StateCacheGL::BindFramebuffer(uint64_t selector, uint32_t framebuffer)
{
    // The name is placed in both halves so that one mask works for either. With 3 recorded in both
    // and 5 bound through the low mask, the halves compared are 3 and 5, the call is made, and the
    // record becomes 5 low and 3 high.
    const uint64_t value = (static_cast<uint64_t>(framebuffer) << 32) | framebuffer;
    if (Skip((m_framebuffers & selector) == (value & selector)))
        return;
    glBindFramebuffer(FramebufferTarget(selector), framebuffer);
    m_framebuffers = (m_framebuffers & ~selector) | (value & selector);
}

void StateCacheGL::BindSampler(uint32_t unit, uint32_t sampler)
{
    const auto found = m_samplers.find(unit);
    // A unit with no entry counts as unknown, not as 0, so its first bind isn't taken as redundant
    // even for sampler 0.
    if (Skip(found != m_samplers.end() && found->second == sampler))
        return;
    glBindSampler(unit, sampler);
    m_samplers[unit] = sampler;
    if (FrameStatistics* statistics = m_adapter.Statistics())
        ++statistics->samplerBindings;
}

// When the bind is skipped the active unit doesn't move either. Code that goes on to edit the
// texture through the active unit can't take it that this unit is now selected.
void StateCacheGL::BindTexture(uint32_t unit, TextureKind kind, uint32_t texture)
{
    if (unit >= m_textures.size())
        m_textures.resize(unit + 1);
    uint32_t& recorded = m_textures[unit][static_cast<size_t>(kind)];
    if (Skip(recorded == texture))
        return;
    // With the cache disabled the unit is selected every time, since m_activeUnit can't be relied
    // on to match GL then.
    if (m_activeUnit != unit || !enabled)
    {
        glActiveTexture(GL_TEXTURE0 + unit);
        m_activeUnit = unit;
    }
    glBindTexture(TextureTarget(kind), texture);
    recorded = texture;
    if (FrameStatistics* statistics = m_adapter.Statistics())
        ++statistics->textureBindings;
}

// Leaves the unit selection alone, for callers that need a texture bound somewhere to work on it.
// It replaces what the unit had; TextureOnActiveUnit, called beforehand, gives the name to put
// back.
void StateCacheGL::BindTextureOnActiveUnit(TextureKind kind, uint32_t texture)
{
    if (m_activeUnit >= m_textures.size())
        m_textures.resize(m_activeUnit + 1);
    uint32_t& recorded = m_textures[m_activeUnit][static_cast<size_t>(kind)];
    if (Skip(recorded == texture))
        return;
    glBindTexture(TextureTarget(kind), texture);
    recorded = texture;
    if (FrameStatistics* statistics = m_adapter.Statistics())
        ++statistics->textureBindings;
}

uint32_t StateCacheGL::TextureOnActiveUnit(TextureKind kind) const
{
    // A unit beyond the table has had nothing recorded, which reads as 0, GL's name for no
    // texture.
    return m_activeUnit < m_textures.size() ? m_textures[m_activeUnit][static_cast<size_t>(kind)] : 0;
}

void StateCacheGL::SetClearColor(float red, float green, float blue, float alpha)
{
    const std::array<float, 4> wanted{red, green, blue, alpha};
    if (Skip(m_clearColor == wanted))
        return;
    glClearColor(red, green, blue, alpha);
    m_clearColor = wanted;
}

void StateCacheGL::SetClearDepth(float depth)
{
    if (Skip(m_clearDepth == depth))
        return;
    glClearDepth(depth);
    m_clearDepth = depth;
}

void StateCacheGL::SetClearStencil(int32_t value)
{
    if (Skip(m_clearStencil == value))
        return;
    glClearStencil(value);
    m_clearStencil = value;
}

// One byte per channel, red in the lowest and alpha in the highest; any non-zero byte lets the
// channel through. 0x00FFFFFF gives red, green and blue but no alpha, and 0x00010100 gives green
// and blue.
void StateCacheGL::SetColorMask(uint32_t packed)
{
    const std::array<bool, 4> wanted{(packed & 0xFF) != 0, (packed & 0xFF00) != 0, (packed & 0xFF0000) != 0,
                                     (packed & 0xFF000000) != 0};
    if (Skip(m_colorMask == wanted))
        return;
    glColorMask(wanted[0], wanted[1], wanted[2], wanted[3]);
    m_colorMask = wanted;
}

// Uses the same record as the pipeline's depth write flag. Turning writes on for a clear, which
// obeys this mask, is therefore noticed and undone by the next ApplyPipelineState that wants them
// off.
void StateCacheGL::SetDepthMask(bool on)
{
    if (Skip(m_depthWrite == on))
        return;
    glDepthMask(on);
    m_depthWrite = on;
}

// Takes one face per call: GL_FRONT uses the front record and any other value the back record.
void StateCacheGL::SetStencilWriteMask(uint32_t face, uint32_t mask)
{
    StencilParams& params = face == GL_FRONT ? m_front : m_back;
    if (Skip(params.writeMask == mask))
        return;
    glStencilMaskSeparate(face, mask);
    params.writeMask = mask;
}

// Returns the setting from before the call, on a skip too, so a caller can switch the test off
// around a clear or blit and then pass the result back in to restore it.
bool StateCacheGL::SetScissorTest(bool on)
{
    const bool previous = m_scissorTest;
    if (Skip(previous == on))
        return previous;
    Toggle(GL_SCISSOR_TEST, on);
    m_scissorTest = on;
    return previous;
}

void StateCacheGL::SetPackAlignment(int32_t alignment)
{
    if (Skip(m_packAlignment == alignment))
        return;
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    m_packAlignment = alignment;
}

void StateCacheGL::SetUnpackAlignment(int32_t alignment)
{
    if (Skip(m_unpackAlignment == alignment))
        return;
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    m_unpackAlignment = alignment;
}

void StateCacheGL::SetVertexAttribArrayEnabled(uint32_t location, bool on)
{
    if (location >= m_attribEnabled.size())
        m_attribEnabled.resize(location + 1, false);
    if (Skip(m_attribEnabled[location] == on))
        return;
    on ? glEnableVertexAttribArray(location) : glDisableVertexAttribArray(location);
    m_attribEnabled[location] = on;
}

void StateCacheGL::SetVertexAttribDivisor(uint32_t location, uint32_t divisor)
{
    if (location >= m_attribDivisors.size())
        m_attribDivisors.resize(location + 1, 0);
    if (Skip(m_attribDivisors[location] == divisor))
        return;
    glVertexAttribDivisor(location, divisor);
    m_attribDivisors[location] = divisor;
}

// The buffer named in pointer must already be bound to the Array kind, because GL captures that
// binding and nothing here makes it.
void StateCacheGL::SetVertexAttribPointer(uint32_t location, const AttribPointer& pointer)
{
    if (location >= m_attribPointers.size())
        m_attribPointers.resize(location + 1);
    AttribPointer wanted = pointer;
    // Overrides whatever form the caller left in the struct. The stored form tells Refresh which
    // entry point to use when it sends the attribute again.
    wanted.form = 0;
    if (Skip(m_attribPointers[location] == wanted))
        return;
    SendAttribPointer(location, wanted);
    m_attribPointers[location] = wanted;
    // Keeps one past the highest location ever pointed, which bounds the scan in ForgetBuffer.
    m_attribExtent = std::max<size_t>(m_attribExtent, location + 1);
}

// As SetVertexAttribPointer, with the same need for a bound array buffer, but shader inputs of
// integer type receive the values unconverted.
void StateCacheGL::SetVertexAttribIPointer(uint32_t location, const AttribPointer& pointer)
{
    if (location >= m_attribPointers.size())
        m_attribPointers.resize(location + 1);
    AttribPointer wanted = pointer;
    wanted.form = 1;
    if (Skip(m_attribPointers[location] == wanted))
        return;
    SendAttribPointer(location, wanted);
    m_attribPointers[location] = wanted;
    m_attribExtent = std::max<size_t>(m_attribExtent, location + 1);
}

// The double-precision counterpart. The entry is recorded even when the GL entry point is null and
// nothing was sent.
void StateCacheGL::SetVertexAttribLPointer(uint32_t location, const AttribPointer& pointer)
{
    if (location >= m_attribPointers.size())
        m_attribPointers.resize(location + 1);
    AttribPointer wanted = pointer;
    wanted.form = 2;
    if (Skip(m_attribPointers[location] == wanted))
        return;
    SendAttribPointer(location, wanted);
    m_attribPointers[location] = wanted;
    m_attribExtent = std::max<size_t>(m_attribExtent, location + 1);
}

// Compares the description with the records piece by piece, so two similar pipelines cost only the
// calls for what differs. Values that one GL call sets together are compared and stored together.
// The program, the vertex layout and the scissor test aren't touched here.
void StateCacheGL::ApplyPipelineState(const GraphicsPipelineDesc& d)
{
    // The assignment inside the argument updates the record and passes the new value on in one
    // step; the single-value states below do the same.
    if (!Skip(m_rasterizerDiscard == d.rasterizer.rasterizerDiscardEnable))
        Toggle(GL_RASTERIZER_DISCARD, m_rasterizerDiscard = d.rasterizer.rasterizerDiscardEnable);
    if (!Skip(m_depthClamp == d.rasterizer.depthClampEnable))
        Toggle(GL_DEPTH_CLAMP, m_depthClamp = d.rasterizer.depthClampEnable);
    if (!Skip(m_depthBias == d.rasterizer.depthBiasEnable))
        Toggle(GL_POLYGON_OFFSET_FILL, m_depthBias = d.rasterizer.depthBiasEnable);
    // Both factors travel in one call, so a change in either sends both.
    if (!Skip(m_depthBiasConstant == d.rasterizer.depthBiasConstantFactor &&
              m_depthBiasSlope == d.rasterizer.depthBiasSlopeFactor))
    {
        m_depthBiasConstant = d.rasterizer.depthBiasConstantFactor;
        m_depthBiasSlope = d.rasterizer.depthBiasSlopeFactor;
        glPolygonOffset(m_depthBiasSlope, m_depthBiasConstant);
    }
    // The new mode is recorded even if it has no GL equivalent and SendPolygonMode makes no call.
    if (!Skip(m_polygonMode == d.rasterizer.polygonMode))
        SendPolygonMode(m_polygonMode = d.rasterizer.polygonMode);
    if (!Skip(m_cullMode == d.rasterizer.cullMode))
        SendCull(m_cullMode = d.rasterizer.cullMode);
    if (!Skip(m_frontFace == d.rasterizer.frontFace))
    {
        m_frontFace = d.rasterizer.frontFace;
        glFrontFace(m_frontFace == GfxFrontFaceWinding::CounterClockwise ? GL_CCW : GL_CW);
    }
    if (!Skip(m_lineWidth == d.rasterizer.lineWidth))
        glLineWidth(m_lineWidth = d.rasterizer.lineWidth);

    const BlendParameters& b = d.blend;
    if (!Skip(m_blend == b.blendEnable))
        Toggle(GL_BLEND, m_blend = b.blendEnable);
    // Copied into an array so that the four channels compare as one value with the record that
    // SetColorMask also uses.
    const std::array<bool, 4> mask{b.colorWriteMask[0], b.colorWriteMask[1], b.colorWriteMask[2], b.colorWriteMask[3]};
    if (!Skip(m_colorMask == mask))
    {
        m_colorMask = mask;
        glColorMask(mask[0], mask[1], mask[2], mask[3]);
    }
    if (!Skip(m_srcColor == b.srcColorBlendFactor && m_dstColor == b.dstColorBlendFactor &&
              m_srcAlpha == b.srcAlphaBlendFactor && m_dstAlpha == b.dstAlphaBlendFactor))
    {
        m_srcColor = b.srcColorBlendFactor;
        m_dstColor = b.dstColorBlendFactor;
        m_srcAlpha = b.srcAlphaBlendFactor;
        m_dstAlpha = b.dstAlphaBlendFactor;
        glBlendFuncSeparate(BlendFactorGL(m_srcColor), BlendFactorGL(m_dstColor), BlendFactorGL(m_srcAlpha),
                            BlendFactorGL(m_dstAlpha));
    }
    if (!Skip(m_colorOp == b.colorBlendOp && m_alphaOp == b.alphaBlendOp))
    {
        m_colorOp = b.colorBlendOp;
        m_alphaOp = b.alphaBlendOp;
        glBlendEquationSeparate(BlendOpGL(m_colorOp), BlendOpGL(m_alphaOp));
    }
    const std::array<float, 4> constants{b.blendConstants[0], b.blendConstants[1], b.blendConstants[2],
                                         b.blendConstants[3]};
    if (!Skip(m_blendConstants == constants))
    {
        m_blendConstants = constants;
        glBlendColor(constants[0], constants[1], constants[2], constants[3]);
    }

    const DepthStencilParameters& ds = d.depthStencil;
    if (!Skip(m_stencilTest == ds.stencilTestEnable))
        Toggle(GL_STENCIL_TEST, m_stencilTest = ds.stencilTestEnable);
    // Handles one face in the three groups SendStencil knows. If only the reference goes from 1 to
    // 2, just glStencilFuncSeparate is sent for that face. The record must be filled before
    // SendStencil, which reads its values from it.
    const auto face = [this](uint32_t glFace, StencilParams& recorded, const StencilParams& wanted) {
        if (!Skip(recorded.failOp == wanted.failOp && recorded.passOp == wanted.passOp &&
                  recorded.depthFailOp == wanted.depthFailOp))
        {
            recorded.failOp = wanted.failOp;
            recorded.passOp = wanted.passOp;
            recorded.depthFailOp = wanted.depthFailOp;
            SendStencil(glFace, recorded, 0);
        }
        if (!Skip(recorded.compareOp == wanted.compareOp && recorded.reference == wanted.reference &&
                  recorded.compareMask == wanted.compareMask))
        {
            recorded.compareOp = wanted.compareOp;
            recorded.reference = wanted.reference;
            recorded.compareMask = wanted.compareMask;
            SendStencil(glFace, recorded, 1);
        }
        if (!Skip(recorded.writeMask == wanted.writeMask))
        {
            recorded.writeMask = wanted.writeMask;
            SendStencil(glFace, recorded, 2);
        }
    };
    face(GL_FRONT, m_front, ds.frontBufferStencilParams);
    face(GL_BACK, m_back, ds.backBufferStencilParams);
    if (!Skip(m_depthTest == ds.depthTestEnable))
        Toggle(GL_DEPTH_TEST, m_depthTest = ds.depthTestEnable);
    if (!Skip(m_depthWrite == ds.depthWriteEnable))
        glDepthMask(m_depthWrite = ds.depthWriteEnable);
    if (!Skip(m_depthCompare == ds.depthCompareOp))
        glDepthFunc(CompareFuncGL(m_depthCompare = ds.depthCompareOp));
    if (!Skip(m_primitiveRestart == d.primitiveRestartEnable))
        Toggle(GL_PRIMITIVE_RESTART_FIXED_INDEX, m_primitiveRestart = d.primitiveRestartEnable);
}

// GL keeps a deleted program alive while it is current, so unbinding it lets the deletion take
// effect. Clearing the record also keeps a new program with the same name from being skipped.
void StateCacheGL::ForgetProgram(uint32_t program)
{
    if (m_program != program)
        return;
    glUseProgram(0);
    m_program = 0;
}

// Clears the buffer from the indexed points, the general bindings and the attribute records, so
// that a new buffer given the same name is bound afresh.
void StateCacheGL::ForgetBuffer(uint32_t buffer)
{
    for (BufferKind kind : {BufferKind::Uniform, BufferKind::ShaderStorage})
    {
        std::vector<IndexedBinding>& table = Indexed(kind);
        // The table can be smaller than the extent after Reset has resized it, hence the smaller
        // of the two.
        const size_t extent = std::min(IndexedExtent(kind), table.size());
        for (size_t i = 0; i < extent; ++i)
            if (table[i].buffer == buffer)
            {
                glBindBufferRange(BufferTarget(kind), static_cast<GLuint>(i), 0, 0, 4);
                table[i] = IndexedBinding{};
                // Unbinding an indexed point clears the target's general binding as well, so that
                // record follows.
                m_buffers[static_cast<size_t>(kind)] = 0;
            }
    }
    for (size_t kind = 0; kind < m_buffers.size(); ++kind)
        if (m_buffers[kind] == buffer)
        {
            glBindBuffer(BufferTarget(static_cast<BufferKind>(kind)), 0);
            m_buffers[kind] = 0;
        }
    const size_t attribs = std::min(m_attribExtent, m_attribPointers.size());
    // Only the record changes; no GL call is made. With buffer 0 the entry no longer matches a new
    // buffer that reuses the name, and Refresh passes over it.
    for (size_t location = 0; location < attribs; ++location)
        if (m_attribPointers[location].buffer == buffer)
            m_attribPointers[location].buffer = 0;
}

// A texture may sit on several units at once, so the search goes on after a match. Only the column
// of the given kind is looked at, so kind must be the one it was bound as.
void StateCacheGL::ForgetTexture(TextureKind kind, uint32_t texture)
{
    for (size_t unit = 0; unit < m_textures.size(); ++unit)
    {
        uint32_t& recorded = m_textures[unit][static_cast<size_t>(kind)];
        if (recorded != texture)
            continue;
        glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
        glBindTexture(TextureTarget(kind), 0);
        recorded = 0;
    }
    // The loop may have selected other units without recording it; this brings GL back to
    // m_activeUnit.
    glActiveTexture(GL_TEXTURE0 + m_activeUnit);
}

// Dropping the entries, rather than storing 0, makes the next BindSampler on those units go
// through whatever name it gets.
void StateCacheGL::ForgetSampler(uint32_t sampler)
{
    // GL unbinds a deleted sampler from every unit itself.
    std::erase_if(m_samplers, [sampler](const auto& entry) { return entry.second == sampler; });
}

// The low half is the draw binding, the high half the read binding. If either holds the name, both
// are reset to 0, so a framebuffer still wanted on the other binding has to be bound again.
void StateCacheGL::ForgetFramebuffer(uint32_t framebuffer)
{
    const auto draw = static_cast<uint32_t>(m_framebuffers);
    const auto read = static_cast<uint32_t>(m_framebuffers >> 32);
    if (draw != framebuffer && read != framebuffer)
        return;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    m_framebuffers = 0;
}

// Unbinds this kind on every unit in the table without consulting the records, so it also clears
// bindings the cache doesn't know of. Other kinds on the same units stay bound.
void StateCacheGL::UnbindTextureKind(TextureKind kind)
{
    for (size_t unit = 0; unit < m_textures.size(); ++unit)
    {
        glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
        glBindTexture(TextureTarget(kind), 0);
        m_textures[unit][static_cast<size_t>(kind)] = 0;
    }
    glActiveTexture(GL_TEXTURE0 + m_activeUnit);
}
} // namespace ke::graphics
