// The OpenGL draw path: the target framebuffer and the program, every
// constant from the provider, the vertex attributes from the streams, the
// pipeline state, then the draw calls the driver supports, moving the
// attribute pointers where it lacks base vertex or base instance.

#include "Core/System/Log.h"
#include "Graphics/Private/Common/InternalUtils.h"
#include "Graphics/Private/GL/AdapterGL.h"
#include "Graphics/Private/GL/GLFunctions.h"

#include <cstring>

namespace ke::graphics
{
using namespace gl;

namespace
{
using F = GfxVertexComponentFormat;

// A range test, so it rests on the enumeration keeping its integer formats, scalars and vectors
// alike, in one unbroken run from Int8 to UInt32Vec4.
bool IsIntegerFormat(F format)
{
    return format >= F::Int8 && format <= F::UInt32Vec4;
}

// The range also takes in the double matrices, which lie between its two ends.
bool IsDoubleFormat(F format)
{
    return format >= F::Double && format <= F::DoubleMat4x4;
}

// Columns and rows of a matrix format; 0 for the others.
void MatrixShape(F format, uint32_t& columns, uint32_t& rows)
{
    columns = rows = 0;
    if (format >= F::FloatMat2x2 && format <= F::FloatMat4x4)
    {
        // The enumerators must run 2x2, 2x3, 2x4, 3x2 and so on to 4x4, columns first. Index 5
        // then gives 5 / 3 + 2 = 3 columns and 5 % 3 + 2 = 4 rows.
        const uint32_t i = static_cast<uint32_t>(format) - static_cast<uint32_t>(F::FloatMat2x2);
        columns = i / 3 + 2;
        rows = i % 3 + 2;
    }
    else if (format >= F::DoubleMat2x2 && format <= F::DoubleMat4x4)
    {
        const uint32_t i = static_cast<uint32_t>(format) - static_cast<uint32_t>(F::DoubleMat2x2);
        columns = i / 3 + 2;
        rows = i % 3 + 2;
    }
}

// GL spreads a matrix attribute over consecutive locations, one for each column, so a matrix of
// four columns and three rows takes four.
uint32_t LocationCount(F format)
{
    uint32_t columns = 0;
    uint32_t rows = 0;
    MatrixShape(format, columns, rows);
    if (columns)
        return columns;
    return (format == F::DoubleVec3 || format == F::DoubleVec4) ? 2 : 1;
}

// For a matrix this is the height of one column, since each column gets an attribute pointer of
// its own: 3 for four columns of three rows.
uint32_t ComponentsPerLocation(F format)
{
    uint32_t columns = 0;
    uint32_t rows = 0;
    MatrixShape(format, columns, rows);
    return columns ? rows : GetDataTypeComponentCount(format);
}

uint32_t LocationStep(F format)
{
    if (format == F::DoubleVec2 || format == F::DoubleVec3 || format == F::DoubleVec4)
        return 16;
    uint32_t columns = 0;
    uint32_t rows = 0;
    MatrixShape(format, columns, rows);
    const uint64_t size = GetDataTypeSize(format);
    // Bytes from one column to the next: a 4x4 float matrix of 64 bytes steps by 64 / 4 = 16.
    if (columns)
        return static_cast<uint32_t>(size / columns);
    return static_cast<uint32_t>(size);
}

bool HasAny(uint32_t caps, std::initializer_list<DrawingCommandsFlags> flags)
{
    for (DrawingCommandsFlags flag : flags)
        if (caps & Bits(flag))
            return true;
    return false;
}

// Turns one-byte bools into the 32-bit words GL expects, in place, so the memory must have room
// for four bytes per element. It runs from the last element down because words[i] covers bytes 4i
// to 4i + 3. With three elements, writing words[0] first would destroy bytes 1 and 2 before they
// were read.
void WidenBools(uint8_t* data, int32_t count)
{
    auto* words = reinterpret_cast<int32_t*>(data);
    for (int32_t i = count - 1; i >= 0; --i)
        words[i] = data[i] != 0 ? 1 : 0;
}

// While an element array buffer is bound, GL reads the pointer argument of the indexed draw calls
// as a byte offset into that buffer.
const void* IndexOffset(uint64_t bytes)
{
    return reinterpret_cast<const void*>(static_cast<uintptr_t>(bytes));
}
} // namespace

// Asks the provider for one uniform's value and hands it to the program in use, so UseProgram must
// come first. Only a provider that has no data makes it fail, and that fails the whole draw.
bool AdapterGL::BindConstant(UniformGL& uniform, IShaderConstantProvider& provider)
{
    // Members of uniform blocks have no location of their own in GL (it reports -1); their values
    // travel through BindConstantGroup.
    if (uniform.location < 0)
        return true;
    if (frameStatistics)
        ++frameStatistics->queryShaderConstant;
    bool skip = false;
    // The scratch memory is shared by all uniforms and blocks of the adapter. It must hold the
    // largest of them, and its content counts only until the next query.
    uint8_t* data = m_scratch.data();
    // A provider gives one texture pair for a sampler array: the elements
    // past it bind nothing rather than what an earlier write left here.
    if (uniform.type == GfxShaderResourceType::Texture)
        std::memset(data, 0, static_cast<size_t>(std::max(1, uniform.arraySize)) * sizeof(ShaderTextureBinding));
    if (!provider.QueryShaderConstant(uniform, uniform.type, static_cast<uint32_t>(uniform.arraySize), skip, data))
    {
        KE_LOG_ERROR("AdapterGL::BindConstant: no data provided for shader constant '{}'", uniform.name);
        return false;
    }
    // GL keeps uniform values in the program object, so a skipped uniform retains the value it was
    // last given.
    if (skip)
        return true;
    const GLint location = uniform.location;
    const GLsizei count = uniform.arraySize;
    // Four typed views of the same bytes; the uniform's type decides which one is read.
    const auto* f = reinterpret_cast<const GLfloat*>(data);
    const auto* i = reinterpret_cast<const GLint*>(data);
    const auto* u = reinterpret_cast<const GLuint*>(data);
    const auto* d = reinterpret_cast<const GLdouble*>(data);
    using T = GfxShaderResourceType;
    switch (uniform.type)
    {
    case T::Bool: WidenBools(data, count); glUniform1iv(location, count, i); break;
    case T::Int: glUniform1iv(location, count, i); break;
    case T::IntVec2: glUniform2iv(location, count, i); break;
    case T::IntVec3: glUniform3iv(location, count, i); break;
    case T::IntVec4: glUniform4iv(location, count, i); break;
    case T::UInt: glUniform1uiv(location, count, u); break;
    case T::UIntVec2: glUniform2uiv(location, count, u); break;
    case T::UIntVec3: glUniform3uiv(location, count, u); break;
    case T::UIntVec4: glUniform4uiv(location, count, u); break;
    case T::Float: glUniform1fv(location, count, f); break;
    case T::FloatVec2: glUniform2fv(location, count, f); break;
    case T::FloatVec3: glUniform3fv(location, count, f); break;
    case T::FloatVec4: glUniform4fv(location, count, f); break;
    // GL_FALSE means no transposition: the provider must deliver matrices column by column. In the
    // GL names, as in the type names here, the first number counts columns.
    case T::FloatMat2x2: glUniformMatrix2fv(location, count, GL_FALSE, f); break;
    case T::FloatMat2x3: glUniformMatrix2x3fv(location, count, GL_FALSE, f); break;
    case T::FloatMat2x4: glUniformMatrix2x4fv(location, count, GL_FALSE, f); break;
    case T::FloatMat3x2: glUniformMatrix3x2fv(location, count, GL_FALSE, f); break;
    case T::FloatMat3x3: glUniformMatrix3fv(location, count, GL_FALSE, f); break;
    case T::FloatMat3x4: glUniformMatrix3x4fv(location, count, GL_FALSE, f); break;
    case T::FloatMat4x2: glUniformMatrix4x2fv(location, count, GL_FALSE, f); break;
    case T::FloatMat4x3: glUniformMatrix4x3fv(location, count, GL_FALSE, f); break;
    case T::FloatMat4x4: glUniformMatrix4fv(location, count, GL_FALSE, f); break;
    case T::Double: glUniform1dv(location, count, d); break;
    case T::DoubleVec2: glUniform2dv(location, count, d); break;
    case T::DoubleVec3: glUniform3dv(location, count, d); break;
    case T::DoubleVec4: glUniform4dv(location, count, d); break;
    case T::DoubleMat2x2: glUniformMatrix2dv(location, count, GL_FALSE, d); break;
    case T::DoubleMat2x3: glUniformMatrix2x3dv(location, count, GL_FALSE, d); break;
    case T::DoubleMat2x4: glUniformMatrix2x4dv(location, count, GL_FALSE, d); break;
    case T::DoubleMat3x2: glUniformMatrix3x2dv(location, count, GL_FALSE, d); break;
    case T::DoubleMat3x3: glUniformMatrix3dv(location, count, GL_FALSE, d); break;
    case T::DoubleMat3x4: glUniformMatrix3x4dv(location, count, GL_FALSE, d); break;
    case T::DoubleMat4x2: glUniformMatrix4x2dv(location, count, GL_FALSE, d); break;
    case T::DoubleMat4x3: glUniformMatrix4x3dv(location, count, GL_FALSE, d); break;
    case T::DoubleMat4x4: glUniformMatrix4dv(location, count, GL_FALSE, d); break;
    case T::Texture:
    {
        const auto* bindings = reinterpret_cast<const ShaderTextureBinding*>(data);
        for (GLsizei e = 0; e < count; ++e)
        {
            // The uniform's location doubles as its texture unit, and array elements take the
            // units after it: location 7 with three elements uses units 7, 8 and 9. No sampler
            // uniform is set here, so each must already hold these unit numbers.
            const auto unit = static_cast<uint32_t>(location + e);
            const auto* texture = static_cast<const TextureGL*>(bindings[e].texture);
            const auto* sampler = static_cast<const SamplerGL*>(bindings[e].sampler);
            if (texture)
                m_stateCache->BindTexture(unit, texture->GetKind(), texture->glName);
            // Sampler 0 unbinds the sampler object, so the texture's own filter and wrap
            // parameters apply. Leaving the unit alone would let a sampler from an earlier draw
            // override them.
            m_stateCache->BindSampler(unit, sampler ? sampler->glName : 0);
        }
        break;
    }
    default:
        // An unhandled type is logged but does not fail the draw; the uniform keeps the value it
        // had.
        KE_LOG_ERROR("AdapterGL::BindConstant: data type '{}' not yet implemented",
                     ShaderResourceTypeToString(uniform.type));
        break;
    }
    return true;
}

// Fills one uniform block. The provider first names the buffer and the offset, then its members
// are gathered in the scratch memory and written to the buffer in a single piece. A block the
// provider skips is neither bound nor written.
bool AdapterGL::BindConstantGroup(const UniformBlockGL& block, ShaderProgramGL& program,
                                  IShaderConstantProvider& provider)
{
    bool skip = false;
    IBuffer* buffer = nullptr;
    uint32_t offset = 0;
    // A provider that reports success without skipping must also deliver a buffer; a null one
    // counts as missing data.
    if (!provider.QueryConstantBuffer(block.binding, static_cast<uint32_t>(block.dataSize), block.frequency, skip,
                                      buffer, offset) ||
        (!skip && !buffer))
    {
        KE_LOG_ERROR("AdapterGL::BindConstantGroup: no constant buffer provided for shader constant group {}",
                     block.name);
        return false;
    }
    if (skip)
        return true;
    for (int32_t member : block.members)
    {
        UniformGL& uniform = program.uniforms[static_cast<size_t>(member)];
        if (frameStatistics)
            ++frameStatistics->queryShaderConstant;
        bool memberSkip = false;
        // The scratch memory mirrors the block's layout: a member at offset 16 is written 16 bytes
        // in. That is why the block can be sent as one run of dataSize bytes.
        uint8_t* dst = m_scratch.data() + uniform.offset;
        if (!provider.QueryShaderConstant(uniform, uniform.type, static_cast<uint32_t>(uniform.arraySize), memberSkip,
                                          dst))
        {
            KE_LOG_ERROR("AdapterGL::Draw: no data provided for shader constant {} in uniform block '{}'",
                         uniform.name, block.name);
            return false;
        }
        if (uniform.type == GfxShaderResourceType::Bool)
            WidenBools(dst, uniform.arraySize);
    }
    // The cast is unchecked, so the provider must hand out buffers of this back end. GL also
    // demands that the offset of a uniform range be a multiple of the driver's uniform buffer
    // offset alignment; nothing here rounds it.
    auto* object = static_cast<BufferGL*>(buffer);
    m_stateCache->BindBufferRange(BufferKind::Uniform, block.binding, object->glName, offset,
                                  static_cast<uint64_t>(block.dataSize));
    // The write may still be pending on return; Draw flushes it once all blocks are done.
    if (!WriteBuffer(buffer, offset, m_scratch.data(), static_cast<uint64_t>(block.dataSize),
                     m_settings.asyncBufferTransfers ? 4u : 0u))
    {
        KE_LOG_ERROR("Failed to update buffer for constant group named '{}'", block.name);
        return false;
    }
    if (frameStatistics)
        ++frameStatistics->uniformBufferBindings;
    return true;
}

// Finds a stream component for each attribute of the program and points the attribute's locations
// at it. The two offsets shift the pointers in elements, which stands in for base vertex and base
// instance where the driver lacks them. Draw may therefore call it several times within one draw.
bool AdapterGL::BindVertexData(const ShaderProgramGL& program, VertexStream* const* streams, uint64_t count,
                               uint32_t vertexOffset, uint32_t instanceOffset)
{
    const auto limit = static_cast<uint32_t>(std::max(0, maxVertexAttribs));
    // Between calls every entry is false, because finish clears them. Each return after this point
    // has to go through finish, or stale claims would be reported as double use by the next call.
    if (m_claimed.size() < limit)
        m_claimed.resize(limit, false);
    const auto finish = [&](bool result) {
        for (uint32_t location = 0; location < limit; ++location)
        {
            // On success all locations are set, not just the claimed ones: an array left enabled
            // by another program might point at a buffer too short for this draw. On failure the
            // enabled arrays stay as they were.
            if (result)
                m_stateCache->SetVertexAttribArrayEnabled(location, m_claimed[location]);
            m_claimed[location] = false;
        }
        return result;
    };
    for (const AttributeGL& attribute : program.attributes)
    {
        const uint32_t n = LocationCount(attribute.format);
        const auto location = static_cast<uint32_t>(attribute.location);
        // The sum is one past the last location used, so reaching the limit is allowed. With a
        // limit of 16, a matrix of four columns fits at location 12 (12 + 4 = 16) but not at 13.
        if (location + n > limit)
        {
            KE_LOG_ERROR("Input vertex attribute {} for shader requires out of bounds locations {}-{} (limit = {}).",
                         VertexComponentToString(attribute.component), location, location + n, limit);
            return finish(false);
        }
        for (uint32_t l = location; l < location + n; ++l)
        {
            // Catches overlaps as well as equal locations: a four-column matrix at 2 claims 2 to
            // 5, so another attribute at 4 is refused.
            if (m_claimed[l])
            {
                KE_LOG_ERROR("shader attribute location {} is occupied more than once", l);
                return finish(false);
            }
            m_claimed[l] = true;
        }
        const VertexStream* source = nullptr;
        const VertexComponentLayout* component = nullptr;
        // The first stream that carries the component wins, and later ones are not looked at. Null
        // streams and streams without a buffer are passed over, so they may stand as gaps in the
        // array.
        for (uint64_t s = 0; s < count && !component; ++s)
        {
            const VertexStream* stream = streams[s];
            if (!stream || !stream->buffer)
                continue;
            m_stateCache->BindBuffer(BufferKind::Array, static_cast<BufferGL*>(stream->buffer)->glName);
            for (uint64_t c = 0; c < stream->layout.componentCount; ++c)
                if (stream->layout.components[c].component == attribute.component)
                {
                    source = stream;
                    component = &stream->layout.components[c];
                    break;
                }
        }
        if (!component)
        {
            KE_LOG_ERROR("Vertex shader is expecting attribute {}, but there is no such attribute in the input geometry",
                         VertexComponentToString(attribute.component));
            return finish(false);
        }
        // Worked out in 64 bits, as stride times offset can exceed 32. A stride of 32 and a vertex
        // offset of 100 start the pointer 3200 bytes further on. Per-instance streams move with
        // the instance offset instead.
        const int64_t base = static_cast<int64_t>(source->layout.stride) *
                             static_cast<int64_t>(source->layout.perInstance ? instanceOffset : vertexOffset);
        for (uint32_t i = 0; i < n; ++i)
        {
            StateCacheGL::AttribPointer pointer;
            pointer.buffer = static_cast<BufferGL*>(source->buffer)->glName;
            // Size, type and step describe the data in the stream, whereas the number of locations
            // and the kind of pointer below follow the format the shader declares.
            pointer.size = static_cast<int32_t>(ComponentsPerLocation(component->format));
            pointer.type = VertexComponentTypeGL(component->format);
            pointer.stride = static_cast<int32_t>(source->layout.stride);
            // With a stride of 80, a vertex offset of 10, a stream offset of 0 and a 4x4 float
            // matrix at component offset 16, its third column starts at 800 + 2 * 16 + 0 + 16 =
            // 848.
            pointer.offset = static_cast<uint64_t>(base + int64_t{i} * LocationStep(component->format) +
                                                   source->offset + component->offset);
            if (IsIntegerFormat(attribute.format))
            {
                pointer.normalized = true;
                m_stateCache->SetVertexAttribIPointer(location + i, pointer);
            }
            else if (IsDoubleFormat(attribute.format))
            {
                pointer.normalized = true;
                m_stateCache->SetVertexAttribLPointer(location + i, pointer);
            }
            else
            {
                // Normalising has a meaning for integer data only: an unsigned byte of 255 reaches
                // the shader as 1.0 with it and as 255.0 without.
                pointer.normalized = component->normalized && IsIntegerFormat(component->format);
                m_stateCache->SetVertexAttribPointer(location + i, pointer);
            }
            // A divisor of 1 advances the attribute once per instance, 0 once per vertex. The 0 is
            // set explicitly too, since the location may carry a 1 from an earlier draw.
            m_stateCache->SetVertexAttribDivisor(location + i, source->layout.perInstance ? 1 : 0);
        }
    }
    return finish(true);
}

// The commands and the index stream are checked before any GL state is touched, so a refusal there
// leaves everything as it was. A later failure can leave state half set, and one while moving the
// attribute pointers between commands comes after earlier commands were issued.
bool AdapterGL::Draw(IPipeline* pipeline, IShaderConstantProvider* provider, const IndexStream* indexStream,
                     VertexStream* const* streams, uint64_t streamCount, const DrawCommand* commands,
                     uint64_t commandCount)
{
    // The cast gives null both for a null pipeline and for one of another kind, so a single test
    // covers the two.
    auto* gp = dynamic_cast<GraphicsPipelineGL*>(pipeline);
    if (!gp || !provider)
        return kelogerr("AdapterGL::Draw: no graphics pipeline or constant provider");
    const GraphicsPipelineDesc& desc = gp->GetGraphicsDesc();
    ShaderProgramGL& program = *gp->GetProgram();

    // Checked before any command: GL knows no other index type.
    GLenum indexType = GL_UNSIGNED_INT;
    uint64_t indexSize = 4;
    if (indexStream)
    {
        // A layout without components becomes Unknown and is refused below like any other
        // unsupported format.
        const GfxVertexComponentFormat format =
            indexStream->layout.componentCount ? indexStream->layout.components[0].format : F::Unknown;
        switch (format)
        {
        case F::UInt8: indexType = GL_UNSIGNED_BYTE; indexSize = 1; break;
        case F::UInt16: indexType = GL_UNSIGNED_SHORT; indexSize = 2; break;
        case F::UInt32: indexType = GL_UNSIGNED_INT; indexSize = 4; break;
        default:
            KE_LOG_ERROR("AdapterGL::Draw: index streams must be UInt8, UInt16 or UInt32, not {}",
                         DataTypeToString(format));
            return false;
        }
        // Has to come before the command check, which asks the buffer for its size.
        if (!indexStream->buffer)
            return kelogerr("AdapterGL::Draw: the index stream has no buffer");
    }
    // GL refuses a negative count with an error only, takes a negative first
    // instance as a huge one, and reads indices past the buffer's end as
    // whatever lies there: such commands fail the draw before any is issued.
    const detail::DrawCommandCheck check =
        detail::CheckDrawCommands(commands, commandCount, indexStream ? indexSize : 0,
                                  indexStream ? indexStream->offset : 0,
                                  indexStream ? indexStream->buffer->GetDesc()->size : 0);
    if (check.fault == detail::DrawCommandFault::Negative)
    {
        KE_LOG_ERROR("AdapterGL::Draw: command {} has a negative first, count, first instance or instance count",
                     check.command);
        return false;
    }
    // For 16-bit indices at offset 100 in a buffer of 1000 bytes, 900 bytes are available. First
    // 400 with count 50 needs (400 + 50) * 2 = 900 and passes; count 51 needs 902 and fails.
    if (check.fault == detail::DrawCommandFault::PastIndices)
    {
        KE_LOG_ERROR("AdapterGL::Draw: command {} reads indices outside index buffer '{}'", check.command,
                     indexStream->buffer->GetName());
        return false;
    }

    auto* target = static_cast<RenderTargetGL*>(m_renderTarget.Get());
    // Without a render target, framebuffer 0 is bound, the context's default one. GL keeps the
    // draw buffer selection per framebuffer, so the bind has to come before SetDrawBuffers.
    m_stateCache->BindFramebuffer(kFramebufferBoth, target ? target->framebuffer : 0);
    SetDrawBuffers(target, desc.attachmentMask);
    // The glUniform calls act on the current program, so it must be in use before the constants
    // are bound.
    m_stateCache->UseProgram(program.name);
    for (UniformGL& uniform : program.uniforms)
        if (!BindConstant(uniform, *provider))
            return false;
    for (const UniformBlockGL& block : program.uniformBlocks)
        if (!BindConstantGroup(block, program, *provider))
            return false;
    // After the constant groups' own writes, before anything reads a buffer.
    FlushPendingWrite();

    const uint32_t caps = m_caps.drawingCommands;
    using D = DrawingCommandsFlags;
    // Tells whether the driver can add a base vertex or a base instance by itself. If so, the
    // pointers start at offset 0; if not, they start where the first command needs them, which
    // spares that command a second binding.
    const bool nativeVertex = HasAny(caps, {D::BaseVertex, D::BaseVertexBaseInstance, D::MultiBaseVertex,
                                            D::MultiBaseVertexBaseInstance});
    const bool nativeInstance = HasAny(caps, {D::BaseInstance, D::BaseVertexBaseInstance, D::MultiBaseInstance,
                                              D::MultiBaseVertexBaseInstance});
    uint32_t vertexOffset = (nativeVertex || commandCount == 0) ? 0 : static_cast<uint32_t>(commands[0].baseVertex);
    uint32_t instanceOffset =
        (nativeInstance || commandCount == 0) ? 0 : static_cast<uint32_t>(commands[0].firstInstance);
    if (!BindVertexData(program, streams, streamCount, vertexOffset, instanceOffset))
        return false;
    m_stateCache->ApplyPipelineState(desc);
    const GLenum mode = PrimitiveModeGL(desc.topology);
    // Moves the attribute pointers for a command and records the offsets they now stand for. The
    // loops compare against that record, so successive commands with equal bases share one
    // binding.
    const auto rebind = [&](uint32_t vertex, uint32_t instance) {
        vertexOffset = vertex;
        instanceOffset = instance;
        if (BindVertexData(program, streams, streamCount, vertex, instance))
            return true;
        KE_LOG_ERROR("Failed to bind vertex data");
        return false;
    };

    if (indexStream)
    {
        m_stateCache->BindBuffer(BufferKind::ElementArray, static_cast<BufferGL*>(indexStream->buffer)->glName);
        for (uint64_t c = 0; c < commandCount; ++c)
        {
            const DrawCommand& cmd = commands[c];
            // The first index counts in indices, the stream offset in bytes: first 6 with 16-bit
            // indices and an offset of 256 gives 6 * 2 + 256 = 268.
            const void* offset = IndexOffset(static_cast<uint64_t>(cmd.first) * indexSize + indexStream->offset);
            const auto baseInstance = static_cast<GLuint>(cmd.firstInstance);
            if (caps & Bits(D::BaseVertexBaseInstance))
            {
                // An instance count of 0 asks for a plain draw without instancing, not for an
                // empty one. The same holds in every branch below.
                if (cmd.instanceCount)
                {
                    if (cmd.baseVertex && baseInstance)
                        glDrawElementsInstancedBaseVertexBaseInstance(mode, cmd.count, indexType, offset,
                                                                      cmd.instanceCount, cmd.baseVertex, baseInstance);
                    else if (cmd.baseVertex)
                        glDrawElementsInstancedBaseVertex(mode, cmd.count, indexType, offset, cmd.instanceCount,
                                                          cmd.baseVertex);
                    else if (baseInstance)
                        glDrawElementsInstancedBaseInstance(mode, cmd.count, indexType, offset, cmd.instanceCount,
                                                            baseInstance);
                    else
                        glDrawElementsInstanced(mode, cmd.count, indexType, offset, cmd.instanceCount);
                }
                else if (cmd.baseVertex)
                    glDrawElementsBaseVertex(mode, cmd.count, indexType, offset, cmd.baseVertex);
                else
                    glDrawElements(mode, cmd.count, indexType, offset);
            }
            else if (caps & Bits(D::BaseVertex))
            {
                // Only the instance base has to move the pointers. The vertex argument is 0
                // because the draw call adds the base vertex itself; shifting the pointers as well
                // would apply it twice.
                if (baseInstance != instanceOffset && !rebind(0, baseInstance))
                    return false;
                if (cmd.instanceCount)
                    cmd.baseVertex ? glDrawElementsInstancedBaseVertex(mode, cmd.count, indexType, offset,
                                                                       cmd.instanceCount, cmd.baseVertex)
                                   : glDrawElementsInstanced(mode, cmd.count, indexType, offset, cmd.instanceCount);
                else
                    cmd.baseVertex ? glDrawElementsBaseVertex(mode, cmd.count, indexType, offset, cmd.baseVertex)
                                   : glDrawElements(mode, cmd.count, indexType, offset);
            }
            else if (caps & Bits(D::BaseInstance))
            {
                // The reverse case: the pointers carry the base vertex, and the instance argument
                // stays 0 since the call adds the first instance.
                if (static_cast<uint32_t>(cmd.baseVertex) != vertexOffset &&
                    !rebind(static_cast<uint32_t>(cmd.baseVertex), 0))
                    return false;
                if (cmd.instanceCount)
                    baseInstance ? glDrawElementsInstancedBaseInstance(mode, cmd.count, indexType, offset,
                                                                       cmd.instanceCount, baseInstance)
                                 : glDrawElementsInstanced(mode, cmd.count, indexType, offset, cmd.instanceCount);
                else
                    glDrawElements(mode, cmd.count, indexType, offset);
            }
            else
            {
                // Here the pointers carry both bases. Commands with base vertices 0, 0 and 500 and
                // equal first instances move them once, before the third.
                if ((static_cast<uint32_t>(cmd.baseVertex) != vertexOffset || baseInstance != instanceOffset) &&
                    !rebind(static_cast<uint32_t>(cmd.baseVertex), baseInstance))
                    return false;
                cmd.instanceCount ? glDrawElementsInstanced(mode, cmd.count, indexType, offset, cmd.instanceCount)
                                  : glDrawElements(mode, cmd.count, indexType, offset);
            }
        }
    }
    else
    {
        for (uint64_t c = 0; c < commandCount; ++c)
        {
            const DrawCommand& cmd = commands[c];
            const auto baseInstance = static_cast<GLuint>(cmd.firstInstance);
            // In this branch the pointers stay put for all commands, as the driver adds the first
            // instance to the per-instance attributes.
            if (caps & Bits(D::BaseInstance))
            {
                if (!cmd.instanceCount)
                    glDrawArrays(mode, cmd.first, cmd.count);
                else if (baseInstance)
                    glDrawArraysInstancedBaseInstance(mode, cmd.first, cmd.count, cmd.instanceCount, baseInstance);
                else
                    glDrawArraysInstanced(mode, cmd.first, cmd.count, cmd.instanceCount);
            }
            else
            {
                if (baseInstance != instanceOffset && !rebind(0, baseInstance))
                    return false;
                cmd.instanceCount ? glDrawArraysInstanced(mode, cmd.first, cmd.count, cmd.instanceCount)
                                  : glDrawArrays(mode, cmd.first, cmd.count);
            }
        }
    }

    // Reached only when every command was issued, so a failed draw adds nothing here, though its
    // constant queries were already counted.
    if (FrameStatistics* statistics = frameStatistics)
    {
        statistics->drawCalls += static_cast<uint32_t>(commandCount);
        for (uint64_t c = 0; c < commandCount; ++c)
        {
            // Vertices are not multiplied by instances: a command of 36 vertices and 10 instances
            // adds 36 and 10. A plain draw, with instance count 0, counts as one instance.
            statistics->vertices += static_cast<uint64_t>(commands[c].count);
            statistics->instancesRendered += commands[c].instanceCount ? static_cast<uint64_t>(commands[c].instanceCount) : 1;
        }
    }
    return true;
}
} // namespace ke::graphics
