// The OpenGL adapter's objects: shaders and pipelines, buffers and samplers,
// textures with their uploads and read-backs, and the destroy hooks.

#include "Core/KEType/KEType.h"
#include "Core/System/Log.h"
#include "Core/System/PeerText.h"
#include "Graphics/Private/Common/InternalUtils.h"
#include "Graphics/Private/Common/ShaderPreamble.h"
#include "Graphics/Private/GL/AdapterGL.h"
#include "Graphics/Private/GL/GLFunctions.h"
#include "Graphics/ShaderErrors.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

namespace ke::graphics
{
using namespace gl;

namespace
{
// Both outcomes define the macro, as 1 or 0, so shader code can test its value with #if rather
// than its presence. The string is a literal and outlives any list of sources it is put in.
const char* ClampDefine(bool clampToBorder)
{
    return clampToBorder ? "#define KE_FEATURE_CLAMP_TO_BORDER 1\n" : "#define KE_FEATURE_CLAMP_TO_BORDER 0\n";
}

// Picks the one target through which a buffer is created, written and mapped. Usage bits may be
// combined and the first match wins: a buffer with both the vertex and the index bit becomes
// Array. GL does not tie a buffer to this target for later use.
BufferKind KindOfUsage(uint32_t usage)
{
    if (usage & Bits(GfxIBufferUsage::UsageVertexBufferBIT))
        return BufferKind::Array;
    if (usage & Bits(GfxIBufferUsage::UsageIndexBufferBIT))
        return BufferKind::ElementArray;
    if (usage & Bits(GfxIBufferUsage::UsageUniformBufferBIT))
        return BufferKind::Uniform;
    if (usage & Bits(GfxIBufferUsage::UsageStorageBufferBIT))
        return BufferKind::ShaderStorage;
    // No bit of the four is set: Array still gives the buffer a valid target for its storage and
    // its mappings.
    return BufferKind::Array;
}

// GL records the error of a request it refused; the adapter answers the
// refusal itself, and a later call must not be blamed for it (nor this
// call for an earlier one's). GL keeps one flag per kind of error.
void ClearRefusalErrors()
{
    // A read of GL_NO_ERROR ends the loop early; the bound ends it even when GL goes on reporting
    // errors.
    for (int flags = 0; flags < 8; ++flags)
        if (glGetError() == GL_NO_ERROR)
            return;
}

GLenum WrapGL(TextureWrap wrap)
{
    switch (wrap)
    {
    case TextureWrap::ClampToBorder: return GL_CLAMP_TO_BORDER;
    case TextureWrap::Repeat: return GL_REPEAT;
    case TextureWrap::MirroredRepeat: return GL_MIRRORED_REPEAT;
    // GL_CLAMP_TO_EDGE also takes the values outside the enum. CreateSampler refuses those before
    // it calls this.
    default: return GL_CLAMP_TO_EDGE;
    }
}

// The per-level box of a texture operation, in texels or layers.
struct Region
{
    uint32_t firstMip = 0;
    uint32_t firstLayer = 0;
    uint32_t layerCount = 1;
    uint32_t x0 = 0, x1 = 1, y0 = 0, y1 = 1, z0 = 0, z1 = 1;
};

// One level's part of a Region, in the form GL's upload and read calls take: offsets, extents and
// byte counts.
struct LevelBox
{
    uint32_t x = 0, y = 0, z = 0;
    uint32_t width = 1, height = 1, depth = 1;
    // The bytes of one layer, one cube face or, in a 3D texture, one depth slice. It is the stride
    // from face to face in the cube loops.
    uint64_t layerBytes = 0;
    // The bytes of the region's layers and slices together, and so the distance from one level's
    // data to the next in the caller's memory.
    uint64_t levelBytes = 0;
};

// True for the types whose layers are counted on the z axis of a box. 1D arrays are left out
// because their layers are counted on y.
bool IsLayered(TextureType type)
{
    return type == TextureType::Texture2DArray || type == TextureType::TextureCube ||
           type == TextureType::TextureCubeArray;
}

// Sorts a caller's box, whose y or z may mean layers, into texel ranges and a layer range. Layers
// must be kept apart because they do not shrink from level to level, while texels do. For a 2D
// array, z 2 to 5 becomes firstLayer 2 and layerCount 3.
Region MakeRegion(const TextureDesc& desc, const TextureRegion& box, uint32_t firstMip)
{
    Region region;
    // The subtraction is unsigned, so mipCount must be at least 1. WriteTexture and ReadTexture
    // have already checked the level with RegionFits, and the clamp changes nothing for them.
    region.firstMip = std::min(desc.mipCount - 1, firstMip);
    if (desc.type == TextureType::Texture1DArray)
    {
        // The y range of a 1D array names its layers. y0 and y1 of the region keep 0 and 1, as
        // each layer is a single row.
        region.firstLayer = box.y0;
        region.layerCount = box.y1 - box.y0;
        region.x0 = box.x0;
        region.x1 = box.x1;
    }
    else if (IsLayered(desc.type))
    {
        region.firstLayer = box.z0;
        region.layerCount = box.z1 - box.z0;
        region.x0 = box.x0;
        region.x1 = box.x1;
        region.y0 = box.y0;
        region.y1 = box.y1;
    }
    else
    {
        region.x0 = box.x0;
        region.x1 = box.x1;
        region.y0 = box.y0;
        region.y1 = box.y1;
        region.z0 = box.z0;
        region.z1 = box.z1;
    }
    return region;
}

// Gives the start of the block that holds the value: 7 with blocks of 4 gives 4. A block of 0 or 1
// leaves the value as it is, which also avoids a division by zero.
uint32_t RoundDown(uint32_t value, uint32_t block)
{
    return block > 1 ? value / block * block : value;
}

// Gives the end of the last block touched: 5 with blocks of 4 gives 8, and 8 stays 8.
uint32_t RoundUp(uint32_t value, uint32_t block)
{
    return block > 1 ? (value + block - 1) / block * block : value;
}

// Works out where a region lies at one level and how many bytes its data takes. Positions follow
// the block size of the texture's format, byte counts that of the data's format. The level must
// not be below region.firstMip, as the difference is unsigned.
LevelBox MakeLevel(const TextureDesc& desc, const Region& region, uint32_t level, PixelFormat dataFormat)
{
    const PixelFormatDescriptor& texture = pixelformat::GetPixelFormatDescriptor(desc.format);
    const PixelFormatDescriptor& data = pixelformat::GetPixelFormatDescriptor(dataFormat);
    // The box is given in texels of firstMip, so it is halved once for each level past that one,
    // while the texture's own size is shifted by the full level number.
    const uint32_t r = level - region.firstMip;
    // Width 256, first level 1, box 32 to 96, now at level 2: the level is 64 wide and r is 1, so
    // the offset is 16 and the extent 32.
    const auto axis = [&](uint32_t size, uint32_t start, uint32_t end, uint32_t block, uint32_t& offset,
                          uint32_t& extent) {
        const uint32_t s = std::max(1u, size >> level);
        const uint32_t o = RoundDown(start >> r, block);
        // The extent is rounded up to whole blocks, then cut at the level's edge. With blocks of 4
        // and a level 2 texels wide, 2 rounds up to 4 and is cut back to 2, as GL takes a partial
        // block only at the edge. The inner min keeps the unsigned subtraction from wrapping when
        // the offset lies past the level.
        const uint32_t e = std::min(s - std::min(s, o), RoundUp(std::max(1u, (end - start) >> r), block));
        offset = std::min(s, o);
        extent = e;
    };
    LevelBox box;
    axis(desc.width, region.x0, region.x1, std::max<uint32_t>(1, texture.blockWidth), box.x, box.width);
    axis(desc.height, region.y0, region.y1, std::max<uint32_t>(1, texture.blockHeight), box.y, box.height);
    axis(desc.depth, region.z0, region.z1, 1, box.z, box.depth);
    // Layers replace what the axis computed, since they are neither halved nor rounded to blocks.
    // GL addresses the layers of a 1D array as the rows of a 2D image.
    if (desc.type == TextureType::Texture1DArray)
    {
        box.y = region.firstLayer;
        box.height = region.layerCount;
    }
    else if (desc.type == TextureType::Texture2DArray || desc.type == TextureType::TextureCubeArray)
    {
        box.z = region.firstLayer;
        box.depth = region.layerCount;
    }
    // Blocks are counted upwards, so a partial block takes a full block's bytes: a width of 2 with
    // blocks of 4 gives (2 + 3) / 4 = 1 block.
    const uint32_t bw = std::max<uint32_t>(1, data.blockWidth);
    const uint32_t bh = std::max<uint32_t>(1, data.blockHeight);
    const uint64_t bytes = TransferBytesPerBlock(dataFormat);
    // In a 1D array box.height holds the layer count, which levelBytes multiplies in below; taking
    // it as rows too would count the layers twice.
    const uint32_t rows = desc.type == TextureType::Texture1DArray ? 1 : box.height;
    box.layerBytes = std::max(1u, (box.width + bw - 1) / bw) * uint64_t{std::max(1u, (rows + bh - 1) / bh)} * bytes;
    // Only a 3D texture has slices besides layers. For array types box.depth already repeats
    // layerCount and must not be multiplied in again.
    const uint32_t slices = desc.type == TextureType::Texture3D ? box.depth : 1;
    box.levelBytes = box.layerBytes * slices * region.layerCount;
    return box;
}

// A box reaching outside the texture, or a mip range past its levels.
bool RegionFits(const TextureDesc& desc, const TextureRegion& box, uint32_t firstMip, uint32_t levelCount)
{
    // Checking firstMip first keeps mipCount - firstMip from wrapping, and subtracting avoids the
    // overflow a sum could have. With 5 mips and firstMip 3, at most 2 levels pass.
    if (levelCount == 0 || firstMip >= desc.mipCount || levelCount > desc.mipCount - firstMip)
        return false;
    if (box.x0 >= box.x1 || box.x1 > desc.width)
        return false;
    // The y range is checked against layers for 1D arrays and the z range against layers for the
    // other array types and cubes, matching how MakeRegion reads the same box.
    const bool layersByY = desc.type == TextureType::Texture1DArray;
    const uint32_t height = layersByY ? desc.layerCount : desc.height;
    if (box.y0 >= box.y1 || box.y1 > height)
        return false;
    const uint32_t depth = IsLayered(desc.type) ? desc.layerCount : desc.depth;
    return box.z0 < box.z1 && box.z1 <= depth;
}

// What GL's transfer of a format's data stands for: colour, depth, depth
// with stencil, or integers; GL converts data only within one kind.
enum class TransferKind
{
    None,
    Colour,
    Depth,
    DepthStencil,
    Integer,
};

TransferKind KindOfTransfer(uint32_t transferFormat)
{
    switch (transferFormat)
    {
    // Zero in the format table means that GL has no transfer format for the data.
    case 0: return TransferKind::None;
    case GL_DEPTH_COMPONENT: return TransferKind::Depth;
    case GL_DEPTH_STENCIL: return TransferKind::DepthStencil;
    case GL_RED_INTEGER:
    case GL_RGB_INTEGER:
    case GL_RGBA_INTEGER: return TransferKind::Integer;
    default: return TransferKind::Colour;
    }
}

// Why data of one format cannot go to or come from a texture of another;
// null when it can. GL refuses the others with an error only.
const char* FormatMismatch(PixelFormat texture, PixelFormat data)
{
    if (texture == data)
        return nullptr;
    if (IsCompressed(texture) || IsCompressed(data))
        return "block-compressed data needs a texture of its own format";
    const TransferKind kind = KindOfTransfer(GetPixelFormatGL(data).transferFormat);
    if (kind == TransferKind::None)
        return "GL transfers no data of this format";
    if (kind != KindOfTransfer(GetPixelFormatGL(texture).transferFormat))
        return "depth, stencil and integer data go only to textures of their kind";
    return nullptr;
}

// Adds one write to the totals and to the entry under the texture's name. A null statistics
// pointer means that nothing is being counted.
void AddTextureStatistics(FrameStatistics* statistics, const ITexture& texture, const TextureRegion& box,
                          uint32_t levelCount, PixelFormat dataFormat)
{
    if (!statistics)
        return;
    const PixelFormatDescriptor& data = pixelformat::GetPixelFormatDescriptor(dataFormat);
    const uint64_t bw = std::max<uint64_t>(1, data.blockWidth);
    const uint64_t bh = std::max<uint64_t>(1, data.blockHeight);
    // The box is counted in whole blocks, with the size the caller passed, for each of the levels.
    // The factors are 64 bits wide before they are multiplied, so large uploads do not wrap.
    const uint64_t bytes = uint64_t{levelCount} * ((box.x1 - box.x0 + bw - 1) / bw) *
                           ((box.y1 - box.y0 + bh - 1) / bh) * TransferBytesPerBlock(dataFormat) *
                           std::max<uint64_t>(1, box.z1 - box.z0);
    ++statistics->textureWrites;
    statistics->textureBytesWritten += bytes;
    // Textures without a name share one entry. GetName is read through at once, so it has to
    // return a string, even if an empty one.
    const std::string name = *texture.GetName() ? texture.GetName() : "(unnamed)";
    auto& entry = statistics->textureWritesByName[name];
    ++entry.writes;
    entry.bytes += bytes;
}
} // namespace

// Puts together the sources for the GLES check in CreateShader. The version line must come first,
// as GLSL demands, and the defines come before the preamble and the source so that both can test
// them. The array holds pointers alone: the strings passed in must outlive its use.
std::array<const char*, 7> AssembleGLESSource(const char* versionLine, ShaderType type, bool clampToBorder,
                                              const char* source)
{
    return {versionLine,
            "#extension GL_ARB_separate_shader_objects : enable\n",
            "#define KE_SHADER_GLES\n",
            ShaderStageDefine(type),
            ClampDefine(clampToBorder),
            GetCommonShaderPreamble(),
            source};
}

// Compiles the source for desktop GL and returns a registered ShaderGL, or null after logging. The
// length parameter has no name and is not used: the source must end with a null character. The
// compile finishes here, so a faulty source is reported now and not at the link.
IShader* AdapterGL::CreateShader(const ShaderDesc* desc, const char* source, size_t, const char* name)
{
    // The type is checked before ShaderStageGL and the type name lookup get it, so both see known
    // values alone.
    if (!desc || !source || !detail::IsValidTypeIndex(detail::ObjectKind::Shader, Bits(desc->type)))
    {
        KE_LOG_ERROR("CreateShader: invalid shader description or no source for '{}'", name ? name : "");
        return nullptr;
    }
    // A known type can still have no GL stage, which a kind of 0 tells.
    const uint32_t kind = ShaderStageGL(desc->type);
    if (kind == 0)
    {
        KE_LOG_ERROR("shader type '{}' not supported", KETypeEnumValueName(KETypeOf<ShaderType>(), WidenEnumValue(desc->type)));
        return nullptr;
    }
    const char* shaderName = name ? name : "";
    const char* stageName = ShaderStageToString(desc->type);
    const GLuint shader = glCreateShader(kind);
    SetObjectLabel(LabelKind::Shader, shader, name);
    const char* clamp = ClampDefine(m_caps.clampToBorder);
    // With a debug level set, the source is also checked as GLES. A failure there is logged and
    // nothing more: the shader is still compiled for desktop GL below, and that result decides.
    if (m_settings.debugLevel != 0)
    {
        // OpenGL ES 3.0 has no geometry or tessellation stages: those are
        // checked against 3.2 only.
        const bool laterStage = desc->type == ShaderType::Geometry || desc->type == ShaderType::TesselationControl ||
                                desc->type == ShaderType::TesselationEvaluation;
        for (const char* version : {"#version 300 es\n", "#version 320 es\n"})
        {
            // Character 10 is the middle digit of the version, '0' in 300 and '2' in 320. It
            // serves here to skip 3.0 and further down to name the version in the log.
            if (laterStage && version[10] == '0')
                continue;
            const auto strings = AssembleGLESSource(version, desc->type, m_caps.clampToBorder, source);
            std::string error;
            if (!ValidateShader(error, desc->type, strings.data(), static_cast<int>(strings.size())))
                KE_LOG_ERROR("Failed to validate {} shader {} for gles lang {}: '{}'", stageName, shaderName,
                             version[10] == '0' ? "300" : "320", error);
        }
    }
    // The order counts here: the version comes first, extensions come before any code, and the
    // defines before the preamble that may test them. An extension that is not available leaves a
    // bare newline in its place, which keeps the number of strings the same.
    const char* strings[] = {
        m_shaderVersion.c_str(),
        "#extension GL_ARB_separate_shader_objects : enable\n",
        m_caps.shaderIncludes ? "#extension GL_ARB_shading_language_include : enable\n#extension "
                                "GL_GOOGLE_include_directive : enable\n#extension GL_GOOGLE_cpp_style_line_directive "
                                ": enable\n"
                              : "\n",
        m_caps.shaderFloat64 ? "#extension GL_ARB_gpu_shader_fp64 : enable\n#extension GL_ARB_vertex_attrib_64bit : "
                               "enable\n"
                             : "\n",
        "#define KE_SHADER_GL\n",
        ShaderStageDefine(desc->type),
        clamp,
        GetCommonShaderPreamble(),
        source,
    };
    // The 9 must equal the number of entries above. The null length array tells GL that each
    // string ends with a null character.
    glShaderSource(shader, 9, strings, nullptr);
    glCompileShader(shader);
    GLint status = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status != GL_TRUE)
    {
        GLint length = 0;
        glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
        // GL's length includes the closing null and is 0 when there is no log. The max keeps at
        // least one byte, so log.data() is a valid buffer in that case too.
        std::string log(static_cast<size_t>(std::max(1, length)), '\0');
        glGetShaderInfoLog(shader, static_cast<GLsizei>(log.size()), nullptr, log.data());
        // Cuts the string at the first null, so the terminator and unused bytes do not reach the
        // log or the error report.
        log.resize(std::strlen(log.c_str()));
        // No ShaderGL has been made yet, so no destroy hook would release the name; it is deleted
        // here.
        glDeleteShader(shader);
        // The name and the source (which the log quotes) may be a server's.
        KE_LOG_ERROR("Failed to compile {} shader {}: '{}'", stageName, EscapePeerText(shaderName),
                     EscapePeerLines(log));
        ReportShaderError(shaderName, stageName, log.c_str());
        return nullptr;
    }
    auto* object = new ShaderGL(this, *desc, name, shader, false);
    // The adapter's set lists live shaders without owning them through this pointer alone;
    // ShaderDestroyed takes the entry out again.
    m_shaders.insert(object);
    return object;
}

// Looks up or links the program for the given stages through the program cache and wraps it in a
// pipeline object. Pipelines with the same set of shaders can therefore share one program, which
// is why PipelineReleased has to look at the reference count.
IPipeline* AdapterGL::CreatePipeline(const PipelineDesc* desc, const char* name)
{
    if (!desc || desc->type != GfxIPipelineType::Graphics || !desc->desc)
    {
        KE_LOG_ERROR("Other than graphics pipelines are not supported in OpenGL");
        return nullptr;
    }
    // The cast relies on the type test above: desc->desc is an untyped pointer, and the Graphics
    // type says what it points to.
    const auto& graphics = *static_cast<const GraphicsPipelineDesc*>(desc->desc);
    if (!graphics.vertexShader)
    {
        KE_LOG_ERROR("Graphics pipeline '{}' has no vertex shader", name ? name : "");
        return nullptr;
    }
    // The set is the key of the cache lookup. Stages other than the vertex shader may be null,
    // which leaves them out.
    const ShaderProgramCacheGL::ShaderSet set{graphics.vertexShader, graphics.fragmentShader,
                                              graphics.geometryShader, graphics.tessControlShader,
                                              graphics.tessEvalShader};
    RefPtr<ShaderProgramGL> program = m_programCache->GetShaderProgram(set, name);
    if (!program)
    {
        KE_LOG_ERROR("Failed to create shader program for pipeline {}", name ? name : "");
        return nullptr;
    }
    // The local reference ends with this function, so the pipeline has to hold the program by a
    // reference of its own.
    return new GraphicsPipelineGL(this, graphics, name, program.Get());
}

// Swapping the name for 0 first makes a second call return at once, so a name that GL may have
// given out again is not deleted. The other destroy hooks follow the same pattern.
void AdapterGL::ShaderDestroyed(ShaderGL& shader)
{
    const GLuint name = std::exchange(shader.glName, 0);
    if (name == 0)
        return;
    m_shaders.erase(&shader);
    glDeleteShader(name);
}

// Called while the pipeline still holds its program, which it reads through GetProgram.
void AdapterGL::PipelineReleased(GraphicsPipelineGL& pipeline)
{
    ShaderProgramGL* program = pipeline.GetProgram();
    // Two references are the cache's and this pipeline's own. At 3 or more another holder remains,
    // and the program stays cached for it.
    if (program->GetRefCount() <= 2)
    {
        // The state cache is told first, while the program's name can still be read. Otherwise a
        // new program given the same name could be taken for the one already in use.
        m_stateCache->ForgetProgram(program->name);
        m_programCache->RemoveShaderProgram(program);
    }
}

// Creates the GL buffer and its storage, and makes the BufferGL object once the storage is known
// to exist. Each failure returns null with nothing left behind in GL or in the state cache.
IBuffer* AdapterGL::CreateBuffer(const BufferDesc* desc, const void* initialData, const char* name,
                                 GfxResourceStateTransitionMode)
{
    // The statistics are kept per type: a type outside the table is refused.
    if (!desc || !detail::IsValidTypeIndex(detail::ObjectKind::Buffer, Bits(desc->type)))
    {
        KE_LOG_ERROR("CreateBuffer: invalid buffer description for '{}'", name ? name : "");
        return nullptr;
    }
    // GL sizes are signed: a larger one is refused with an error only, and
    // the buffer would have no storage at all.
    if (desc->size > static_cast<uint64_t>(std::numeric_limits<GLsizeiptr>::max()))
    {
        KE_LOG_ERROR("CreateBuffer: GL could not store buffer '{}' of {} bytes", name ? name : "", desc->size);
        return nullptr;
    }
    const BufferKind kind = KindOfUsage(desc->usage);
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    // A name from glGenBuffers becomes an object when it is first bound, so the label has to
    // follow the bind. Binding goes through the state cache, which would otherwise hold a stale
    // idea of what is bound.
    m_stateCache->BindBuffer(kind, buffer);
    SetObjectLabel(LabelKind::Buffer, buffer, name);
    const GLenum target = BufferTarget(kind);
    // Storage GL cannot allocate is refused with an error only, leaving a
    // buffer of no bytes behind the description's size: the error read
    // after the storage call must be that call's.
    ClearRefusalErrors();
    // GL makes no immutable storage of no bytes; an empty buffer has nothing
    // that storage would keep fixed.
    if ((desc->usage & Bits(GfxIBufferUsage::ImmutableStorage)) && m_caps.immutableBuffers && glBufferStorage &&
        desc->size != 0)
    {
        // Readable too: ReadBuffer maps for reading.
        GLbitfield flags = GL_MAP_WRITE_BIT | GL_MAP_READ_BIT | GL_MAP_PERSISTENT_BIT;
        // GL takes glBufferSubData on immutable storage only with this flag. WriteBuffer does not
        // depend on it, since it writes immutable buffers through a mapping.
        if (desc->resourceUsage == ResourceUsage::Dynamic)
            flags |= GL_DYNAMIC_STORAGE_BIT;
        glBufferStorage(target, static_cast<GLsizeiptr>(desc->size), initialData, flags);
    }
    else
        glBufferData(target, static_cast<GLsizeiptr>(desc->size), initialData, GetBufferUsageGL(desc->resourceUsage));
    if (glGetError() != GL_NO_ERROR)
    {
        KE_LOG_ERROR("CreateBuffer: GL could not store buffer '{}' of {} bytes", name ? name : "", desc->size);
        // The cache still records this name as bound. Forgetting it before the delete keeps a
        // later buffer with a reused name from being taken as bound already.
        m_stateCache->ForgetBuffer(buffer);
        glDeleteBuffers(1, &buffer);
        ClearRefusalErrors();
        return nullptr;
    }
    auto* object = new BufferGL(this, *desc, name, kind, buffer, false);
    m_buffers.insert(object);
    return object;
}

// Turns the usage into GL's hint for mutable storage. The hint steers where a driver places the
// data and does not limit what may be done with it, so an unknown value can fall back to dynamic.
uint32_t GetBufferUsageGL(ResourceUsage usage)
{
    switch (usage)
    {
    case ResourceUsage::Static: return GL_STATIC_DRAW;
    case ResourceUsage::Dynamic: return GL_DYNAMIC_DRAW;
    case ResourceUsage::Stream: return GL_STREAM_DRAW;
    default: KE_LOG_ERROR("unknown resource usage, using GL_DYNAMIC_DRAW"); return GL_DYNAMIC_DRAW;
    }
}

// Small plain writes are held back and joined by CombineWrite; the rest go to GL at once, after
// the held ones. Null data is a request to orphan the storage. A true result may therefore mean
// that the bytes are held and have not reached GL yet.
bool AdapterGL::WriteBuffer(IBuffer* buffer, uint64_t offset, const void* data, uint64_t size, uint32_t writeFlags)
{
    auto* object = static_cast<BufferGL*>(buffer);
    if (!object || object->glName == 0)
        return kelogerr("WriteBuffer: no buffer");
    const BufferDesc& desc = *object->GetDesc();
    // Comparing with desc.size - offset avoids adding two caller values, which could wrap. In a
    // buffer of 100 bytes at offset 90, a write of 20 fails as 20 > 10.
    if (offset > desc.size || size > desc.size - offset)
        return kelogerr("WriteBuffer: the range lies outside the buffer");
    const bool immutable = (desc.usage & Bits(GfxIBufferUsage::ImmutableStorage)) && m_caps.immutableBuffers;
    // CombineWrite stands last because it takes the bytes when it succeeds, so the other
    // conditions must have held by then. Writes with flags ask for a certain kind of mapping and
    // are not held.
    if (data && writeFlags == 0 && !immutable && CombineWrite(*object, offset, data, size))
    {
        if (FrameStatistics* statistics = frameStatistics)
            CountWrite(*statistics, *object, size);
        return true;
    }
    // Held bytes are older than this write and would overwrite it if they landed later. The flush
    // also has to come before the bind below, because it binds other buffers, possibly to the same
    // target.
    FlushPendingWrite();
    m_stateCache->BindBuffer(object->GetKind(), object->glName);
    const GLenum target = BufferTarget(object->GetKind());
    if (!data)
    {
        if (offset != 0 || size != desc.size)
            return kelogerr("expected whole buffer to be orphaned");
        if (immutable)
            return kelogerr("an immutable buffer cannot be orphaned");
        // Giving the same size with null data lets GL hand out fresh storage while earlier draws
        // go on reading the old one. The contents are undefined afterwards, hence the demand for
        // the whole range. An orphaning is not counted as a write.
        glBufferData(target, static_cast<GLsizeiptr>(size), nullptr, GetBufferUsageGL(desc.resourceUsage));
        return true;
    }
    // Immutable storage without dynamic storage takes no sub-data upload:
    // such writes go through a mapping.
    if (writeFlags == 0 && !immutable)
        glBufferSubData(target, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size), data);
    else if (size != 0) // GL maps no empty range
    {
        GLbitfield access = GL_MAP_WRITE_BIT;
        // The flags add up: 1 drops the whole buffer's contents, 2 only the mapped range, 4 skips
        // waiting for the GPU. A value of 5 maps with the first and the last, and the caller must
        // then make sure that the GPU is not using the range.
        if (writeFlags & 1)
            access |= GL_MAP_INVALIDATE_BUFFER_BIT;
        if (writeFlags & 2)
            access |= GL_MAP_INVALIDATE_RANGE_BIT;
        if (writeFlags & 4)
            access |= GL_MAP_UNSYNCHRONIZED_BIT;
        void* mapped =
            glMapBufferRange(target, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size), access);
        if (!mapped)
            return kelogerr("Failed to map buffer for writing");
        std::memcpy(mapped, data, size);
        glUnmapBuffer(target);
    }
    if (FrameStatistics* statistics = frameStatistics)
        CountWrite(*statistics, *object, size);
    return true;
}

namespace
{
// A larger write is worth its own call; a run is capped to bound what is
// held.
constexpr uint64_t kLargestCombinedWrite = 4096;
constexpr uint64_t kLargestRun = 65536;
} // namespace

// Finds the run held for a buffer, or null. One buffer has at most one run: CombineWrite extends
// or flushes the old one before it starts another, and CopyHeldBytes flushes the destination's.
// The first match is thus the whole answer.
AdapterGL::PendingWrite* AdapterGL::PendingFor(const BufferGL& buffer)
{
    for (PendingWrite& run : m_pendingWrites)
        if (run.buffer == &buffer)
            return &run;
    return nullptr;
}

// Hands out a run for the buffer, with no bytes in it. The run given as keep is left untouched,
// because CopyHeldBytes still reads from it; there must be at least one run besides it.
AdapterGL::PendingWrite& AdapterGL::NewRun(BufferGL& buffer, uint64_t offset, const PendingWrite* keep)
{
    PendingWrite* free = nullptr;
    for (PendingWrite& run : m_pendingWrites)
        if (&run != keep && (free == nullptr || run.buffer == nullptr))
            free = &run;
    // Does nothing for a run without a buffer. Such a run has no bytes left over either, since
    // Flush and BufferDestroyed clear them when they take the buffer away.
    Flush(*free);
    free->buffer = &buffer;
    free->offset = offset;
    return *free;
}

// Appends a write to the buffer's run when it starts exactly where the run ends. False means that
// nothing was taken and WriteBuffer must send the data itself.
bool AdapterGL::CombineWrite(BufferGL& buffer, uint64_t offset, const void* data, uint64_t size)
{
    if (size > kLargestCombinedWrite || buffer.IsExternal())
        return false;
    PendingWrite* run = PendingFor(buffer);
    // A run at offset 256 with 64 bytes goes on only with a write at 320. Any other offset, an
    // overlapping one included, flushes it first, which keeps the order of writes to the same
    // bytes.
    if (run && (offset != run->offset + run->bytes.size() || run->bytes.size() + size > kLargestRun))
    {
        Flush(*run);
        run = nullptr;
    }
    if (!run)
        run = &NewRun(buffer, offset, nullptr);
    const auto* bytes = static_cast<const uint8_t*>(data);
    // The bytes are copied, so the caller may reuse its memory as soon as WriteBuffer returns.
    run->bytes.insert(run->bytes.end(), bytes, bytes + size);
    return true;
}

// Serves a copy from bytes not yet sent to GL: they are copied into a run for the destination, and
// the source's run stays held. This spares the flush and the GL copy that CopyBuffer would make
// otherwise. False leaves the state unchanged.
bool AdapterGL::CopyHeldBytes(BufferGL& source, uint64_t sourceOffset, BufferGL& destination,
                              uint64_t destinationOffset, uint64_t size)
{
    const PendingWrite* held = PendingFor(source);
    if (!held || &source == &destination || destination.IsExternal() || size == 0 || size > kLargestRun)
        return false;
    // A run reaches GL through glBufferSubData, which immutable storage may refuse, so such a
    // destination is left to the GL copy.
    const BufferDesc& desc = *destination.GetDesc();
    if ((desc.usage & Bits(GfxIBufferUsage::ImmutableStorage)) && m_caps.immutableBuffers)
        return false;
    // The whole source range inside the held run, a destination range inside
    // its buffer: anything else is left to GL (and its errors).
    const uint64_t start = sourceOffset - held->offset;
    if (sourceOffset < held->offset || start > held->bytes.size() || size > held->bytes.size() - start ||
        destinationOffset > desc.size || size > desc.size - destinationOffset)
        return false;
    // An earlier run of the destination lands first: the copy is newer.
    if (PendingWrite* earlier = PendingFor(destination))
        Flush(*earlier);
    // The source's run is passed as the one to keep: were it picked for reuse, its bytes would be
    // flushed and cleared before they are copied.
    PendingWrite& run = NewRun(destination, destinationOffset, held);
    const auto first = held->bytes.begin() + static_cast<std::ptrdiff_t>(start);
    run.bytes.assign(first, first + static_cast<std::ptrdiff_t>(size));
    return true;
}

// Sends a run to GL and empties it for reuse. It changes the binding of the buffer's target, so
// callers bind their own buffer after it. The pointer in the run is valid because BufferDestroyed
// takes away the run of a buffer that goes.
void AdapterGL::Flush(PendingWrite& run)
{
    BufferGL* buffer = std::exchange(run.buffer, nullptr);
    if (!buffer)
        return;
    m_stateCache->BindBuffer(buffer->GetKind(), buffer->glName);
    glBufferSubData(BufferTarget(buffer->GetKind()), static_cast<GLintptr>(run.offset),
                    static_cast<GLsizeiptr>(run.bytes.size()), run.bytes.data());
    run.bytes.clear();
}

// Has to run before GL reads or changes a buffer that may have bytes held. The order of the runs
// does not matter, since no two belong to the same buffer.
void AdapterGL::FlushPendingWrite()
{
    for (PendingWrite& run : m_pendingWrites)
        Flush(run);
}

// Counts a write by the caller's request, when it is accepted: held writes count one by one, even
// if a single GL call carries them later.
void AdapterGL::CountWrite(FrameStatistics& statistics, const BufferGL& buffer, uint64_t size)
{
    ++statistics.bufferWrites;
    statistics.bufferBytesWritten += size;
    const uint32_t type = static_cast<uint32_t>(buffer.GetDesc()->type);
    // The min keeps the index within the table; types above 7 would share its last row.
    auto& row = statistics.bufferWritesByType[std::min(type, 7u)];
    ++row.writes;
    row.bytes += size;
    row.type = type;
    auto& named = statistics.bufferWritesByName[*buffer.GetName() ? buffer.GetName() : "(unnamed)"];
    ++named.writes;
    named.bytes += size;
    named.type = type;
}

// Tries the held bytes first, then lets GL copy from buffer to buffer. Copies are not added to the
// write statistics by either way.
bool AdapterGL::CopyBuffer(IBuffer* source, uint64_t sourceOffset, IBuffer* destination, uint64_t destinationOffset,
                           uint64_t size)
{
    auto* from = static_cast<BufferGL*>(source);
    auto* to = static_cast<BufferGL*>(destination);
    if (!from || !to)
        return kelogerr("CopyBuffer: no buffer");
    // GL refuses these with an error and copies nothing.
    const uint64_t fromSize = from->GetDesc()->size;
    const uint64_t toSize = to->GetDesc()->size;
    if (sourceOffset > fromSize || size > fromSize - sourceOffset || destinationOffset > toSize ||
        size > toSize - destinationOffset)
        return kelogerr("CopyBuffer: the range lies outside a buffer");
    // Two ranges overlap when each starts before the other ends. From 0 to 64 with 100 bytes they
    // do, as 0 < 164 and 64 < 100; with 64 bytes they only touch and the copy goes on. The sums
    // cannot wrap after the range checks above.
    if (from == to && sourceOffset < destinationOffset + size && destinationOffset < sourceOffset + size)
        return kelogerr("CopyBuffer: the ranges overlap in one buffer");
    // This has to come before the flush, which would empty the run it copies from.
    if (CopyHeldBytes(*from, sourceOffset, *to, destinationOffset, size))
        return true;
    // Both buffers may have bytes held: the source's belong in the copy, and the destination's
    // must land under it.
    FlushPendingWrite();
    // The two copy targets exist for this purpose, so vertex, index and uniform bindings stay as
    // they are.
    m_stateCache->BindBuffer(BufferKind::CopyRead, from->glName);
    m_stateCache->BindBuffer(BufferKind::CopyWrite, to->glName);
    glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, static_cast<GLintptr>(sourceOffset),
                        static_cast<GLintptr>(destinationOffset), static_cast<GLsizeiptr>(size));
    return true;
}

// Maps the range and copies it out. The mapping is synchronized, so the call waits until the GPU
// has finished writing the buffer and can stall the frame.
bool AdapterGL::ReadBuffer(IBuffer* buffer, uint64_t offset, uint64_t size, void* dst)
{
    auto* object = static_cast<BufferGL*>(buffer);
    // A null destination is accepted with a size of 0, which succeeds further down without
    // touching GL.
    if (!object || object->glName == 0 || (!dst && size != 0))
        return kelogerr("ReadBuffer: no buffer or destination");
    // GL maps neither a range outside the buffer nor an empty one.
    const uint64_t bufferSize = object->GetDesc()->size;
    if (offset > bufferSize || size > bufferSize - offset)
        return kelogerr("ReadBuffer: the range lies outside the buffer");
    if (size == 0)
        return true;
    // Without this, writes still held in memory would be missing from what is read. The bind
    // follows because the flush changes bindings.
    FlushPendingWrite();
    m_stateCache->BindBuffer(object->GetKind(), object->glName);
    const GLenum target = BufferTarget(object->GetKind());
    const void* mapped = glMapBufferRange(target, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size),
                                          GL_MAP_READ_BIT);
    if (!mapped)
        return kelogerr("Failed to map buffer for reading");
    std::memcpy(dst, mapped, size);
    glUnmapBuffer(target);
    return true;
}

// Drops held bytes before the object goes. Runs are matched by the buffer's address, and a later
// buffer at the same address would otherwise inherit them.
void AdapterGL::BufferDestroyed(BufferGL& buffer)
{
    const GLuint name = std::exchange(buffer.glName, 0);
    if (name == 0)
        return;
    // Bytes held for a buffer that goes are never read.
    if (PendingWrite* run = PendingFor(buffer))
    {
        run->buffer = nullptr;
        run->bytes.clear();
    }
    m_buffers.erase(&buffer);
    // GL may give the name to a new buffer after the delete, so the state cache must not go on
    // believing that it is bound.
    m_stateCache->ForgetBuffer(name);
    glDeleteBuffers(1, &name);
}

// Checks the description, then sets the sampler's parameters from it. All checks come before
// glGenSamplers, so a refusal has no GL object to release.
ISampler* AdapterGL::CreateSampler(const SamplerDesc* desc, const char* name)
{
    if (!desc)
    {
        KE_LOG_ERROR("CreateSampler: no description");
        return nullptr;
    }
    // An asset's sampler may hold values past the known ones, which have no
    // GL value; a wrap, compare or border value GL is given must be known.
    const bool border = desc->wrapS == TextureWrap::ClampToBorder || desc->wrapT == TextureWrap::ClampToBorder ||
                        desc->wrapR == TextureWrap::ClampToBorder;
    // Relies on the enum's order, with MirroredRepeat as the last known value; a new wrap mode
    // after it would have to be added here and in WrapGL.
    const auto knownWrap = [](TextureWrap wrap) { return wrap <= TextureWrap::MirroredRepeat; };
    if (!knownWrap(desc->wrapS) || !knownWrap(desc->wrapT) || !knownWrap(desc->wrapR) ||
        (desc->compareEnable && desc->compareFunc > CompareFunc::Always) ||
        (border && desc->borderColor > SamplerBorderColor::WhiteOpaqueInt))
    {
        KE_LOG_ERROR("CreateSampler: a wrap, compare or border value of '{}' is unknown", name ? name : "");
        return nullptr;
    }
    GLuint sampler = 0;
    glGenSamplers(1, &sampler);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, static_cast<GLint>(WrapGL(desc->wrapS)));
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, static_cast<GLint>(WrapGL(desc->wrapT)));
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, static_cast<GLint>(WrapGL(desc->wrapR)));
    // The starting pair reads level 0 alone, as does Linear, for neither minifying filter uses
    // mipmaps. Bilinear takes the nearest level, Trilinear and Anisotropic blend two.
    GLenum minFilter = GL_NEAREST;
    GLenum magFilter = GL_NEAREST;
    switch (desc->filtering)
    {
    case TextureFiltering::Linear: minFilter = magFilter = GL_LINEAR; break;
    case TextureFiltering::Bilinear: minFilter = GL_LINEAR_MIPMAP_NEAREST; magFilter = GL_LINEAR; break;
    case TextureFiltering::Trilinear:
    case TextureFiltering::Anisotropic: minFilter = GL_LINEAR_MIPMAP_LINEAR; magFilter = GL_LINEAR; break;
    default: break;
    }
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(minFilter));
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(magFilter));
    // GL refuses a value below 1 (and NaN) and clamps one above its limit.
    if (desc->filtering == TextureFiltering::Anisotropic)
        glSamplerParameterf(sampler, GL_TEXTURE_MAX_ANISOTROPY,
                            desc->maxAnisotropy >= 1.0f ? desc->maxAnisotropy : 1.0f);
    // When it is off, nothing is set and GL's default remains, which returns the texel itself
    // instead of a comparison result.
    if (desc->compareEnable)
    {
        glSamplerParameteri(sampler, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
        glSamplerParameteri(sampler, GL_TEXTURE_COMPARE_FUNC, static_cast<GLint>(CompareFuncGL(desc->compareFunc)));
    }
    // Integer colours go through the Iuiv call, which stores them unconverted for integer
    // textures; the fv call sets floating-point values. An alpha of 0xFFFFFFFF is the largest
    // unsigned value, not 1.0.
    if (border)
    {
        const GLfloat black[4] = {0, 0, 0, 0};
        const GLfloat blackOpaque[4] = {0, 0, 0, 1};
        const GLfloat white[4] = {1, 1, 1, 1};
        const GLuint blackInt[4] = {0, 0, 0, 0};
        const GLuint blackOpaqueInt[4] = {0, 0, 0, 0xFFFFFFFFu};
        const GLuint whiteInt[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
        switch (desc->borderColor)
        {
        case SamplerBorderColor::BlackTransparentInt: glSamplerParameterIuiv(sampler, GL_TEXTURE_BORDER_COLOR, blackInt); break;
        case SamplerBorderColor::BlackOpaqueFloat: glSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, blackOpaque); break;
        case SamplerBorderColor::BlackOpaqueInt: glSamplerParameterIuiv(sampler, GL_TEXTURE_BORDER_COLOR, blackOpaqueInt); break;
        case SamplerBorderColor::WhiteOpaqueFloat: glSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, white); break;
        case SamplerBorderColor::WhiteOpaqueInt: glSamplerParameterIuiv(sampler, GL_TEXTURE_BORDER_COLOR, whiteInt); break;
        // What the cases above do not name becomes transparent black in floats. Values past the
        // enum's end were refused before.
        default: glSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, black); break;
        }
    }
    auto* object = new SamplerGL(this, *desc, name, sampler, false);
    m_samplers.insert(object);
    return object;
}

void AdapterGL::SamplerDestroyed(SamplerGL& sampler)
{
    const GLuint name = std::exchange(sampler.glName, 0);
    if (name == 0)
        return;
    m_samplers.erase(&sampler);
    m_stateCache->ForgetSampler(name);
    glDeleteSamplers(1, &name);
}

// Creates a texture and its levels from data laid out level after level, or without contents when
// initialData is null. The format and shape checks come first; past them, GL's refusal is found by
// asking for the stored width.
ITexture* AdapterGL::CreateTexture(const TextureDesc* desc, PixelFormat dataFormat, const void* initialData,
                                   bool generateMipMaps, const char* name)
{
    if (!desc)
    {
        KE_LOG_ERROR("CreateTexture: no description");
        return nullptr;
    }
    // Relies on the enum's order, with the supported types forming one range from Texture1D to
    // TextureCubeArray.
    if (desc->type < TextureType::Texture1D || desc->type > TextureType::TextureCubeArray)
    {
        KE_LOG_ERROR("CreateTexture: unsupported texture type {}", static_cast<uint32_t>(desc->type));
        return nullptr;
    }
    const PixelFormat format = desc->format;
    // Unknown means that the data is in the texture's own format, which also makes the mismatch
    // test pass.
    const PixelFormat data = dataFormat == PixelFormat::Unknown ? format : dataFormat;
    if (const char* mismatch = FormatMismatch(format, data))
    {
        KE_LOG_ERROR("CreateTexture: {}", mismatch);
        return nullptr;
    }
    const bool compressed = IsCompressed(data);
    // Levels are generated only for a description of fewer than two mips. With 2 or more, the
    // caller's data is taken to hold each level.
    const bool generate = generateMipMaps && desc->mipCount < 2;
    const PixelFormatGL& texRow = GetPixelFormatGL(format);
    const PixelFormatGL& dataRow = GetPixelFormatGL(data);
    const GLenum internalFormat = compressed ? texRow.baseOrCompressed : texRow.sizedInternal;
    // Formats without a transfer format fall back to the table's other column, which holds the
    // compressed format for block-compressed data.
    const GLenum transferFormat = dataRow.transferFormat ? dataRow.transferFormat : dataRow.baseOrCompressed;
    const GLenum transferType = dataRow.transferType;
    if (internalFormat == 0)
    {
        KE_LOG_ERROR("CreateTexture: {} cannot be made", pixelformat::GetName(format));
        return nullptr;
    }
    // The shape is checked before a GL name exists. The normalized copy serves this check; the
    // uploads below read the description from the texture object.
    const TextureDesc shape = NormalizeTextureDesc(*desc, generate);
    if (!detail::CubeShapeFits(shape))
    {
        KE_LOG_ERROR("CreateTexture: a cube texture is square and of six layers a cube, not {}x{} with {} layers",
                     shape.width, shape.height, shape.layerCount);
        return nullptr;
    }

    GLuint texture = 0;
    glGenTextures(1, &texture);
    auto* object = new TextureGL(this, *desc, name, texture, generate, false);
    const TextureDesc& d = *object->GetDesc();
    const GLenum target = TextureTarget(object->GetKind());
    // The upload calls name a target and not a texture, so this binding has to come before them.
    // It goes through the state cache, which thus knows of the change.
    const TextureEditBinding edit(*m_stateCache, object->GetKind(), texture);
    SetObjectLabel(LabelKind::Texture, texture, name);
    // Rows are packed without padding. A row of 5 texels of 3 bytes takes 15 bytes, while GL's
    // default alignment of 4 would step 16 and shear the image.
    m_stateCache->SetUnpackAlignment(1);

    const auto* bytes = static_cast<const uint8_t*>(initialData);
    // With generation, the data holds level 0 alone and glGenerateMipmap makes the rest.
    const uint32_t levels = generate ? 1 : d.mipCount;
    // The whole texture as a box, with layers on y for 1D arrays and on z for the other layered
    // types, as MakeRegion expects them.
    TextureRegion whole{0, d.width, 0, d.type == TextureType::Texture1DArray ? d.layerCount : d.height, 0,
                        IsLayered(d.type) ? d.layerCount : d.depth};
    const Region region = MakeRegion(d, whole, 0);
    for (uint32_t level = 0; level < levels; ++level)
    {
        const LevelBox box = MakeLevel(d, region, level, data);
        const auto w = static_cast<GLsizei>(box.width);
        const auto h = static_cast<GLsizei>(box.height);
        const auto depth = static_cast<GLsizei>(box.depth);
        const auto levelBytes = static_cast<GLsizei>(box.levelBytes);
        const auto gl = static_cast<GLint>(level);
        switch (d.type)
        {
        case TextureType::Texture1D:
            compressed ? glCompressedTexImage1D(target, gl, internalFormat, w, 0, levelBytes, bytes)
                       : glTexImage1D(target, gl, static_cast<GLint>(internalFormat), w, 0, transferFormat,
                                      transferType, bytes);
            break;
        // GL stores a 1D array as a 2D image with one row per layer; h is the layer count here.
        case TextureType::Texture1DArray:
        case TextureType::Texture2D:
            compressed ? glCompressedTexImage2D(target, gl, internalFormat, w, h, 0, levelBytes, bytes)
                       : glTexImage2D(target, gl, static_cast<GLint>(internalFormat), w, h, 0, transferFormat,
                                      transferType, bytes);
            break;
        case TextureType::TextureCube:
            // A cube has no single image: each face has a target of its own, numbered upwards from
            // positive X, and takes one layerBytes of the data.
            for (uint32_t face = 0; face < d.layerCount; ++face)
            {
                // Null must stay null, as it asks GL for storage without contents; an offset added
                // to it would be read as an address.
                const uint8_t* faceBytes = bytes ? bytes + face * box.layerBytes : nullptr;
                compressed ? glCompressedTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, gl, internalFormat, w, h,
                                                    0, static_cast<GLsizei>(box.layerBytes), faceBytes)
                           : glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, gl,
                                          static_cast<GLint>(internalFormat), w, h, 0, transferFormat, transferType,
                                          faceBytes);
            }
            break;
        // 3D textures, 2D arrays and cube arrays share this call. MakeLevel has put the slices or
        // the layers into depth.
        default:
            compressed ? glCompressedTexImage3D(target, gl, internalFormat, w, h, depth, 0, levelBytes, bytes)
                       : glTexImage3D(target, gl, static_cast<GLint>(internalFormat), w, h, depth, 0, transferFormat,
                                      transferType, bytes);
            break;
        }
        // Moves on to the next, smaller level. For 4x4 texels of 4 bytes the levels take 64, 16
        // and 4 bytes, so they start at 0, 64 and 80.
        if (bytes)
            bytes += box.levelBytes;
    }
    // GL refuses sizes beyond its limits and storage it cannot allocate with
    // an error only: the texture would have no level at all.
    GLint stored = 1;
    if (glGetTexLevelParameteriv)
        glGetTexLevelParameteriv(d.type == TextureType::TextureCube ? GL_TEXTURE_CUBE_MAP_POSITIVE_X : target, 0,
                                 GL_TEXTURE_WIDTH, &stored);
    if (stored == 0)
    {
        KE_LOG_ERROR("CreateTexture: GL could not store texture '{}' of {}x{}x{} with {} layers", name ? name : "",
                     d.width, d.height, d.depth, d.layerCount);
        // The texture object has held the GL name since it was made, so the object is what has to
        // go. It is not in m_textures yet.
        delete object;
        ClearRefusalErrors();
        return nullptr;
    }
    // GL's default minifying filter needs mipmaps, and a texture with one level would be
    // incomplete under it. A sampler object bound beside the texture overrides both values.
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    if (generate)
        glGenerateMipmap(target);
    else
        // A chain shorter than the full one is complete only when GL knows
        // where it ends; otherwise mipmapped sampling reads black.
        glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(levels - 1));
    m_textures.insert(object);
    return object;
}

// Uploads a box to one or more levels, taking the data level after level without padding. The box
// is in texels of firstLevel and shrinks with each further level. The last parameter has no name
// and is not used.
bool AdapterGL::WriteTexture(ITexture* texture, const TextureRegion* box, uint32_t firstLevel, uint32_t levelCount,
                             PixelFormat dataFormat, const void* data, uint32_t)
{
    auto* object = static_cast<TextureGL*>(texture);
    if (!object || !box || !data)
        return kelogerr("WriteTexture: no texture, region or data");
    const TextureDesc& d = *object->GetDesc();
    // Must pass before MakeRegion, which would quietly move a level past the end onto the last
    // one.
    if (!RegionFits(d, *box, firstLevel, levelCount))
        return kelogerr("WriteTexture: the region or the mip range lies outside the texture");
    const PixelFormat format = dataFormat == PixelFormat::Unknown ? d.format : dataFormat;
    if (const char* mismatch = FormatMismatch(d.format, format))
        return kelogerr(std::string("WriteTexture: ") + mismatch);
    const bool compressed = IsCompressed(format);
    const PixelFormatGL& row = GetPixelFormatGL(format);
    const GLenum transferFormat = row.transferFormat ? row.transferFormat : row.baseOrCompressed;
    const Region region = MakeRegion(d, *box, firstLevel);
    const GLenum target = TextureTarget(object->GetKind());
    const TextureEditBinding edit(*m_stateCache, object->GetKind(), object->glName);
    // The caller's rows follow each other without padding, so the alignment must be 1 here as in
    // CreateTexture.
    m_stateCache->SetUnpackAlignment(1);
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (uint32_t level = region.firstMip; level < region.firstMip + levelCount; ++level)
    {
        // The box is worked out anew for each level, so offsets, extents and byte counts belong
        // together.
        const LevelBox b = MakeLevel(d, region, level, format);
        const auto gl = static_cast<GLint>(level);
        const auto x = static_cast<GLint>(b.x), y = static_cast<GLint>(b.y), z = static_cast<GLint>(b.z);
        const auto w = static_cast<GLsizei>(b.width), h = static_cast<GLsizei>(b.height),
                   depth = static_cast<GLsizei>(b.depth);
        const auto levelBytes = static_cast<GLsizei>(b.levelBytes);
        switch (d.type)
        {
        case TextureType::Texture1D:
            compressed ? glCompressedTexSubImage1D(target, gl, x, w, row.baseOrCompressed, levelBytes, bytes)
                       : glTexSubImage1D(target, gl, x, w, transferFormat, row.transferType, bytes);
            break;
        case TextureType::Texture1DArray:
        case TextureType::Texture2D:
            compressed ? glCompressedTexSubImage2D(target, gl, x, y, w, h, row.baseOrCompressed, levelBytes, bytes)
                       : glTexSubImage2D(target, gl, x, y, w, h, transferFormat, row.transferType, bytes);
            break;
        case TextureType::TextureCube:
            // The data holds the box's faces, from its first one on, as a
            // read gives them.
            for (uint32_t face = region.firstLayer; face < region.firstLayer + region.layerCount; ++face)
            {
                // The data starts with the box's first face, not with face 0: for a box of faces 2
                // to 4, face 3 is found one layerBytes into it.
                const uint8_t* faceBytes = bytes + (face - region.firstLayer) * b.layerBytes;
                compressed ? glCompressedTexSubImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, gl, x, y, w, h,
                                                       row.baseOrCompressed, static_cast<GLsizei>(b.layerBytes),
                                                       faceBytes)
                           : glTexSubImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, gl, x, y, w, h, transferFormat,
                                             row.transferType, faceBytes);
            }
            break;
        default:
            compressed ? glCompressedTexSubImage3D(target, gl, x, y, z, w, h, depth, row.baseOrCompressed,
                                                   levelBytes, bytes)
                       : glTexSubImage3D(target, gl, x, y, z, w, h, depth, transferFormat, row.transferType, bytes);
            break;
        }
        bytes += b.levelBytes;
    }
    // Reached after all levels have been sent, so a refused write is not counted.
    AddTextureStatistics(frameStatistics, *object, *box, levelCount, format);
    return true;
}

// The counterpart of WriteTexture: the same checks, the same boxes and the same layout of levels
// and faces in memory, so data read with one box can be written back with it.
bool AdapterGL::ReadTexture(ITexture* texture, const TextureRegion* box, uint32_t firstLevel, uint32_t levelCount,
                            PixelFormat dataFormat, void* dst, uint32_t)
{
    auto* object = static_cast<TextureGL*>(texture);
    if (!object || !box || !dst)
        return kelogerr("ReadTexture: no texture, region or destination");
    const TextureDesc& d = *object->GetDesc();
    if (!RegionFits(d, *box, firstLevel, levelCount))
        return kelogerr("ReadTexture: the region or the mip range lies outside the texture");
    const PixelFormat format = dataFormat == PixelFormat::Unknown ? d.format : dataFormat;
    if (const char* mismatch = FormatMismatch(d.format, format))
        return kelogerr(std::string("ReadTexture: ") + mismatch);
    const bool compressed = IsCompressed(format);
    const PixelFormatGL& row = GetPixelFormatGL(format);
    const GLenum transferFormat = row.transferFormat ? row.transferFormat : row.baseOrCompressed;
    const Region region = MakeRegion(d, *box, firstLevel);
    const GLenum target = TextureTarget(object->GetKind());
    const uint32_t height = d.type == TextureType::Texture1DArray ? 1 : d.height;
    // The box is compared with level 0. One that covers level 0 covers each level after it, since
    // MakeLevel halves both alike, so one test serves the whole loop.
    const bool whole = box->x0 == 0 && box->x1 == d.width &&
                       (d.type == TextureType::Texture1DArray ? (box->y0 == 0 && box->y1 == d.layerCount)
                                                              : (box->y0 == 0 && box->y1 == height)) &&
                       (IsLayered(d.type) ? (box->z0 == 0 && box->z1 == d.layerCount)
                                          : (box->z0 == 0 && box->z1 == d.depth));
    const TextureEditBinding edit(*m_stateCache, object->GetKind(), object->glName);
    // GL writes rows without padding, which is what layerBytes and levelBytes assume; a wider
    // alignment would put rows past the computed size.
    m_stateCache->SetPackAlignment(1);
    auto* bytes = static_cast<uint8_t*>(dst);
    // Without sub-image reads (before GL 4.5) only whole levels can be read.
    const bool subImage = glGetTextureSubImage && glGetCompressedTextureSubImage;
    for (uint32_t level = region.firstMip; level < region.firstMip + levelCount; ++level)
    {
        const LevelBox b = MakeLevel(d, region, level, format);
        const auto gl = static_cast<GLint>(level);
        // Every read names its exact size: GL never writes past the bytes
        // the level holds in the caller's format.
        if (d.type == TextureType::TextureCube && subImage)
        {
            for (uint32_t face = region.firstLayer; face < region.firstLayer + region.layerCount; ++face)
            {
                uint8_t* faceBytes = bytes + (face - region.firstLayer) * b.layerBytes;
                const auto size = static_cast<GLsizei>(b.layerBytes);
                compressed ? glGetCompressedTextureSubImage(object->glName, gl, static_cast<GLint>(b.x),
                                                            static_cast<GLint>(b.y), static_cast<GLint>(face),
                                                            static_cast<GLsizei>(b.width),
                                                            static_cast<GLsizei>(b.height), 1, size, faceBytes)
                           : glGetTextureSubImage(object->glName, gl, static_cast<GLint>(b.x), static_cast<GLint>(b.y),
                                                  static_cast<GLint>(face), static_cast<GLsizei>(b.width),
                                                  static_cast<GLsizei>(b.height), 1, transferFormat, row.transferType,
                                                  size, faceBytes);
            }
        }
        else if (subImage)
        {
            const auto size = static_cast<GLsizei>(b.levelBytes);
            compressed ? glGetCompressedTextureSubImage(object->glName, gl, static_cast<GLint>(b.x),
                                                        static_cast<GLint>(b.y), static_cast<GLint>(b.z),
                                                        static_cast<GLsizei>(b.width), static_cast<GLsizei>(b.height),
                                                        static_cast<GLsizei>(b.depth), size, bytes)
                       : glGetTextureSubImage(object->glName, gl, static_cast<GLint>(b.x), static_cast<GLint>(b.y),
                                              static_cast<GLint>(b.z), static_cast<GLsizei>(b.width),
                                              static_cast<GLsizei>(b.height), static_cast<GLsizei>(b.depth),
                                              transferFormat, row.transferType, size, bytes);
        }
        else if (whole && d.type == TextureType::TextureCube)
        {
            // The loop may start at face 0 because a whole box holds all faces.
            for (uint32_t face = 0; face < d.layerCount; ++face)
            {
                uint8_t* faceBytes = bytes + face * b.layerBytes;
                compressed ? glGetCompressedTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, gl, faceBytes)
                           : glGetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, gl, transferFormat,
                                           row.transferType, faceBytes);
            }
        }
        else if (whole)
            compressed ? glGetCompressedTexImage(target, gl, bytes)
                       : glGetTexImage(target, gl, transferFormat, row.transferType, bytes);
        else
            return kelogerr("ReadTexture: this driver reads whole levels only");
        bytes += b.levelBytes;
    }
    return true;
}

// Fills the levels after the first from level 0, replacing what they held. GL stops at the
// texture's maximum level, so a texture that CreateTexture made with a single level and no
// generation gains none.
bool AdapterGL::GenerateMipMaps(ITexture* texture)
{
    auto* object = static_cast<TextureGL*>(texture);
    if (!object)
        return kelogerr("GenerateMipMaps: no texture");
    const TextureEditBinding edit(*m_stateCache, object->GetKind(), object->glName);
    glGenerateMipmap(TextureTarget(object->GetKind()));
    return true;
}

void AdapterGL::TextureDestroyed(TextureGL& texture)
{
    const GLuint name = std::exchange(texture.glName, 0);
    if (name == 0)
        return;
    m_textures.erase(&texture);
    // The kind is passed along with the name because textures are bound per target. It is read
    // before the object is gone, and the name is forgotten before GL can hand it out again.
    m_stateCache->ForgetTexture(texture.GetKind(), name);
    glDeleteTextures(1, &name);
}
} // namespace ke::graphics
