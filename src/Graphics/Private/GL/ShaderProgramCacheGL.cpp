/*
 * Links sets of shaders into GL programs, one per set, and records what each program expects from
 * its caller. A request is answered from the map or goes through CreateShaderProgram, which links,
 * then reads back the attributes, uniforms and uniform blocks. On the way it gives texture
 * uniforms their units and blocks their binding points. Units are counted afresh for each program,
 * while binding points are shared by all programs of the cache, so blocks with equal signatures
 * use the same one.
 */
#include "Graphics/Private/GL/ShaderProgramCacheGL.h"

#include "Core/System/Log.h"
#include "Core/System/PeerText.h"
#include "Graphics/Private/GL/AdapterGL.h"
#include "Graphics/Private/GL/GLFunctions.h"
#include "Graphics/ShaderErrors.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace ke::graphics
{
using namespace gl;

ShaderProgramGL::~ShaderProgramGL()
{
    // The name is 0 when the last pipeline outlived the adapter; there is no context or state
    // cache left to tell.
    if (name == 0 || !glDeleteProgram)
        return;
    // A name GL gives out again must not look current to the cache.
    m_adapter.GetStateCache().ForgetProgram(name);
    glDeleteProgram(name);
}

// The first match wins, so the order matters: "ObjectFrame" contains "Frame" and would be taken
// for Frame if that were tested earlier. The search is case-sensitive, and a name with none of the
// words counts as ObjectDraw.
GfxUpdateFrequency UpdateFrequencyFromBlockName(const std::string& name)
{
    if (name.find("ObjectFrame") != std::string::npos)
        return GfxUpdateFrequency::ObjectFrame;
    if (name.find("ObjectDraw") != std::string::npos)
        return GfxUpdateFrequency::ObjectDraw;
    if (name.find("Once") != std::string::npos)
        return GfxUpdateFrequency::Once;
    if (name.find("Frame") != std::string::npos)
        return GfxUpdateFrequency::Frame;
    return GfxUpdateFrequency::ObjectDraw;
}

// Bytes of one element, worked out from the type's position in its enum range, so reordering
// GfxShaderResourceType breaks the results. A type outside the ranges and the switch gives 0.
uint32_t ShaderResourceTypeSize(GfxShaderResourceType type)
{
    using T = GfxShaderResourceType;
    const auto v = static_cast<uint32_t>(type);
    // One byte per component here; CreateShaderProgram multiplies by 4 for the size GL uses.
    if (type >= T::Bool && type <= T::BoolVec4)
        return v - static_cast<uint32_t>(T::Bool) + 1;
    // Scalar and vectors of 2 to 4 repeat in groups of four: offset 6 from Int gives 4 * (6 % 4 +
    // 1) = 12 bytes.
    if (type >= T::Int && type <= T::FloatVec4)
        return 4 * ((v - static_cast<uint32_t>(T::Int)) % 4 + 1);
    if (type >= T::FloatMat2x2 && type <= T::FloatMat4x4)
    {
        // The nine matrix types run through 2 to 4 in both dimensions: offset 5 gives 4 * 3 * 4 =
        // 48 bytes.
        const uint32_t i = v - static_cast<uint32_t>(T::FloatMat2x2);
        return 4 * (i / 3 + 2) * (i % 3 + 2);
    }
    if (type >= T::Double && type <= T::DoubleVec4)
        return 8 * (v - static_cast<uint32_t>(T::Double) + 1);
    if (type >= T::DoubleMat2x2 && type <= T::DoubleMat4x4)
    {
        const uint32_t i = v - static_cast<uint32_t>(T::DoubleMat2x2);
        return 8 * (i / 3 + 2) * (i % 3 + 2);
    }
    switch (type)
    {
    case T::Image: return 8;
    case T::Texture: return 16;
    case T::Buffer: return 8;
    default: return 0;
    }
}

// Hashes the shaders' addresses, not their contents. The factor makes the position count, and an
// empty stage takes part as null.
size_t ShaderProgramCacheGL::SetHash::operator()(const ShaderSet& set) const
{
    size_t hash = 0;
    for (IShader* shader : set)
        hash = hash * 31 + std::hash<const void*>()(shader);
    return hash;
}

// A failed creation is not stored, so the next request for the same set links again. The name is
// used only when the program is created; later callers with the same set share the program under
// its first label.
RefPtr<ShaderProgramGL> ShaderProgramCacheGL::GetShaderProgram(const ShaderSet& shaders, const char* name)
{
    if (const auto found = m_programs.find(shaders); found != m_programs.end())
        return found->second;
    RefPtr<ShaderProgramGL> program = CreateShaderProgram(shaders, name);
    if (program)
        m_programs.emplace(shaders, program);
    return program;
}

// Searches by value because the caller has the program and not its shader set. Erasing drops the
// cache's reference, which may be the last one; a program that is not in the map is ignored.
void ShaderProgramCacheGL::RemoveShaderProgram(ShaderProgramGL* program)
{
    for (auto it = m_programs.begin(); it != m_programs.end(); ++it)
        if (it->second.Get() == program)
        {
            m_programs.erase(it);
            return;
        }
}

// Binding points are numbered by the size of m_blockBindings, so the numbering starts again at 0
// after this.
void ShaderProgramCacheGL::Clear()
{
    m_programs.clear();
    m_blockBindings.clear();
}

// Returns null on failure. Until the RefPtr takes the GL program over, an error path has to delete
// it itself; after that, returning is enough, because the destructor deletes it.
RefPtr<ShaderProgramGL> ShaderProgramCacheGL::CreateShaderProgram(const ShaderSet& shaders, const char* name)
{
    const GLuint programName = glCreateProgram();
    if (programName == 0)
    {
        KE_LOG_ERROR("glCreateProgram failed");
        return nullptr;
    }
    m_adapter.SetObjectLabel(LabelKind::Program, programName, name);
    for (IShader* shader : shaders)
        if (shader)
            glAttachShader(programName, static_cast<ShaderGL*>(shader)->glName);
    glLinkProgram(programName);
    GLint status = 0;
    glGetProgramiv(programName, GL_LINK_STATUS, &status);
    if (status != GL_TRUE)
    {
        GLint length = 0;
        glGetProgramiv(programName, GL_INFO_LOG_LENGTH, &length);
        // The length GL reports includes the terminator; at least one byte is kept so that the
        // call has a buffer even for an empty log. The resize below cuts the text at its first
        // null.
        std::string log(static_cast<size_t>(std::max(1, length)), '\0');
        glGetProgramInfoLog(programName, static_cast<GLsizei>(log.size()), nullptr, log.data());
        log.resize(std::strlen(log.c_str()));
        // The log quotes names from the shaders' sources, which may be a server's.
        KE_LOG_ERROR("link: {}", EscapePeerLines(log));
        ReportShaderError(name ? name : "", "Link", log.c_str());
        glDeleteProgram(programName);
        return nullptr;
    }

    RefPtr<ShaderProgramGL> program(new ShaderProgramGL(m_adapter, programName));
    GLint uniformLength = 0;
    GLint blockLength = 0;
    GLint attributeLength = 0;
    glGetProgramiv(programName, GL_ACTIVE_UNIFORM_MAX_LENGTH, &uniformLength);
    glGetProgramiv(programName, GL_ACTIVE_UNIFORM_BLOCK_MAX_NAME_LENGTH, &blockLength);
    glGetProgramiv(programName, GL_ACTIVE_ATTRIBUTE_MAX_LENGTH, &attributeLength);
    // One buffer serves all three kinds of name, so it takes the longest: lengths 20, 12 and 0
    // give 21 bytes.
    std::vector<char> buffer(static_cast<size_t>(std::max({uniformLength, blockLength, attributeLength, 1})) + 1, 0);
    const auto bufferSize = static_cast<GLsizei>(buffer.size());
    // The glUniform1i calls below act on the current program. Switching through the state cache
    // keeps its record in step with GL.
    m_adapter.GetStateCache().UseProgram(programName);

    GLint attributeCount = 0;
    glGetProgramiv(programName, GL_ACTIVE_ATTRIBUTES, &attributeCount);
    for (GLint i = 0; i < attributeCount; ++i)
    {
        GLint size = 0;
        GLenum type = 0;
        glGetActiveAttrib(programName, static_cast<GLuint>(i), bufferSize, nullptr, &size, &type, buffer.data());
        const GLint location = glGetAttribLocation(programName, buffer.data());
        // Built-in inputs such as gl_VertexID have no location that a vertex stream could feed.
        if (location < 0 || std::strncmp(buffer.data(), "gl_", 3) == 0)
            continue;
        program->attributes.push_back(
            {location, size, VertexComponentFromAttributeName(buffer.data()), AttributeFormatFromGL(type)});
    }

    GLint uniformCount = 0;
    glGetProgramiv(programName, GL_ACTIVE_UNIFORMS, &uniformCount);
    // Sized in full and filled by GL's uniform index, with no gaps closed up: the block members
    // further down are such indices.
    program->uniforms.resize(static_cast<size_t>(std::max(0, uniformCount)));
    int32_t unit = 0;
    for (GLint i = 0; i < uniformCount; ++i)
    {
        GLint size = 0;
        GLenum glType = 0;
        glGetActiveUniform(programName, static_cast<GLuint>(i), bufferSize, nullptr, &size, &glType, buffer.data());
        const GfxShaderResourceType type = ShaderResourceTypeFromGL(glType);
        if (type == GfxShaderResourceType::Unknown)
        {
            KE_LOG_ERROR("Unknown shader resource type !");
            return nullptr;
        }
        const GLint location = glGetUniformLocation(programName, buffer.data());
        // Block members have location -1 as well, so the record is kept either way and the warning
        // is left to high debug levels.
        if (location < 0 && m_adapter.GetDebugLevel() > 3)
            KE_LOG_WARN("unused uniform {}", buffer.data());
        UniformGL& record = program->uniforms[static_cast<size_t>(i)];
        std::string uniformName(buffer.data());
        // Only a trailing subscript goes: "viewprojs[0]" is "viewprojs", while
        // "lights[0].color" keeps its name (each field element is its own
        // uniform with its own offset).
        if (const size_t bracket = uniformName.rfind('[');
            bracket != std::string::npos && uniformName.back() == ']')
            uniformName.resize(bracket);
        record.name = uniformName;
        record.location = location;
        record.arraySize = size;
        record.type = type;
        if (type == GfxShaderResourceType::Texture && location >= 0)
        {
            // For a texture, location holds the first texture unit instead of the GL location. An
            // array of 4 at GL location 7 with unit at 2 sends units 2 to 5 to locations 7 to 10,
            // records 2, and the next texture starts at 6.
            record.location = unit;
            for (GLint j = 0; j < size; ++j)
            {
                // Tested for each array element, so a limit of 16 allows units 0 to 15.
                if (unit >= m_adapter.maxTextureUnits)
                {
                    KE_LOG_ERROR("Maximum number of texture binding points exceeded");
                    return nullptr;
                }
                glUniform1i(location + j, unit++);
            }
        }
        uint32_t elementSize = ShaderResourceTypeSize(type);
        if (type >= GfxShaderResourceType::Bool && type <= GfxShaderResourceType::BoolVec4)
            elementSize *= 4;
        // The scratch memory must hold the whole uniform array at once: 8 elements of 16 bytes
        // need 128.
        m_adapter.GrowScratch(static_cast<size_t>(std::max(1, size)) * elementSize);
    }

    GLint blockCount = 0;
    glGetProgramiv(programName, GL_ACTIVE_UNIFORM_BLOCKS, &blockCount);
    program->uniformBlocks.resize(static_cast<size_t>(std::max(0, blockCount)));
    for (GLint j = 0; j < blockCount; ++j)
    {
        UniformBlockGL& block = program->uniformBlocks[static_cast<size_t>(j)];
        glGetActiveUniformBlockName(programName, static_cast<GLuint>(j), bufferSize, nullptr, buffer.data());
        block.name = buffer.data();
        block.blockIndex = static_cast<int32_t>(glGetUniformBlockIndex(programName, buffer.data()));
        GLint dataSize = 0;
        GLint memberCount = 0;
        glGetActiveUniformBlockiv(programName, static_cast<GLuint>(j), GL_UNIFORM_BLOCK_DATA_SIZE, &dataSize);
        glGetActiveUniformBlockiv(programName, static_cast<GLuint>(j), GL_UNIFORM_BLOCK_ACTIVE_UNIFORMS, &memberCount);
        block.dataSize = dataSize;
        block.members.resize(static_cast<size_t>(std::max(0, memberCount)));
        if (memberCount > 0)
        {
            glGetActiveUniformBlockiv(programName, static_cast<GLuint>(j), GL_UNIFORM_BLOCK_ACTIVE_UNIFORM_INDICES,
                                      block.members.data());
            // The block query writes signed indices and the offset query reads unsigned ones,
            // hence the copy. One call then fetches all the offsets, in the order of the indices.
            std::vector<GLuint> indices(block.members.begin(), block.members.end());
            std::vector<GLint> offsets(indices.size(), 0);
            glGetActiveUniformsiv(programName, static_cast<GLsizei>(indices.size()), indices.data(), GL_UNIFORM_OFFSET,
                                  offsets.data());
            for (size_t m = 0; m < indices.size(); ++m)
                if (indices[m] < program->uniforms.size())
                    program->uniforms[indices[m]].offset = offsets[m];
        }
        block.frequency = UpdateFrequencyFromBlockName(block.name);
        // Name, size and each member's offset, array size and type number identify a layout: a
        // block "Camera" of 128 bytes starts with "Camera#128#". Member names do not count, but a
        // change in any of the listed values makes a different signature and so a separate binding
        // point.
        std::string signature = block.name;
        signature.append("#").append(std::to_string(block.dataSize)).append("#");
        for (int32_t member : block.members)
        {
            const UniformGL& record = program->uniforms[static_cast<size_t>(member)];
            signature.append(std::to_string(record.offset)).append("#");
            signature.append(std::to_string(record.arraySize)).append("#");
            signature.append(std::to_string(static_cast<uint32_t>(record.type))).append("#");
        }
        uint32_t binding = 0;
        if (const auto found = m_blockBindings.find(signature); found != m_blockBindings.end())
            binding = found->second;
        else
        {
            // The map's size is the next free binding point, which works because entries are never
            // removed singly. With a limit of 36 the last one given is 35.
            if (static_cast<int64_t>(m_blockBindings.size()) >= m_adapter.maxUniformBufferBindings)
            {
                KE_LOG_ERROR("Maximum number of uniform buffer binding points exceeded.");
                return nullptr;
            }
            binding = static_cast<uint32_t>(m_blockBindings.size());
            m_blockBindings.emplace(signature, binding);
            // Needed only for a new signature: the data size is part of it, so a known signature
            // has already grown the scratch memory enough.
            m_adapter.GrowScratch(static_cast<size_t>(block.dataSize));
        }
        // The binding is stored in the GL program itself, so it has to be set for each program,
        // even when the signature was known.
        glUniformBlockBinding(programName, static_cast<GLuint>(block.blockIndex), binding);
        block.binding = binding;
    }
    return program;
}
} // namespace ke::graphics
