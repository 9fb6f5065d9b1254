#pragma once

// The OpenGL back end's translations of the graphics enumerations into GL
// values and of a few GL values back, each a pure function of a constant
// table: an input outside its table gives 0 (Unknown for the reverse
// conversions). Also the kinds that exist only inside this back end.

#include "Core/Image/PixelFormat.h"
#include "Graphics/Enums.h"

#include <cstdint>

namespace ke::graphics::gl
{
enum class BufferKind : uint32_t
{
    Uniform,
    ShaderStorage,
    ElementArray,
    Array,
    CopyRead,
    CopyWrite,
    Count,
};

// A texture's kind is its TextureType minus 1.
enum class TextureKind : uint32_t
{
    Texture1D,
    Texture1DArray,
    Texture2D,
    Texture2DArray,
    Texture3D,
    TextureCube,
    TextureCubeArray,
    Count,
};

// Halves of the state cache's framebuffer record.
inline constexpr uint64_t kFramebufferDraw = 0x00000000FFFFFFFFull;
inline constexpr uint64_t kFramebufferRead = 0xFFFFFFFF00000000ull;
inline constexpr uint64_t kFramebufferBoth = ~0ull;

enum class LabelKind : uint32_t
{
    Shader,
    Program,
    Buffer,
    Texture,
    Framebuffer,
};

enum class ShaderPrecisionType : int32_t
{
    LowFloat = 0,
    MediumFloat = 1,
    HighFloat = 2,
    LowInt = 3,
    MediumInt = 4,
    HighInt = 5,
};

// One row of the GL pixel-format table. transferFormat 0 means the base or
// compressed format serves.
struct PixelFormatGL
{
    uint32_t baseOrCompressed;
    uint32_t transferFormat;
    uint32_t transferType;
    uint32_t sizedInternal;
};

const PixelFormatGL& GetPixelFormatGL(PixelFormat format);
// DXT1 to PVRTC2_RGBA.
bool IsCompressed(PixelFormat format);
// The first format whose base-or-compressed or sized internal format is the
// value; Unknown when none.
PixelFormat PixelFormatFromGL(uint32_t glFormat);
// Bytes of one block (one texel for the unblocked formats) of data in the
// format as it crosses GL: Depth24 travels as 4 bytes.
uint64_t TransferBytesPerBlock(PixelFormat format);

uint32_t BufferTarget(BufferKind kind);
uint32_t TextureTarget(TextureKind kind);
uint32_t FramebufferTarget(uint64_t selector);
uint32_t LabelIdentifier(LabelKind kind);
uint32_t ShaderStageGL(ShaderType type);
uint32_t AttachmentPoint(uint64_t attachmentBit);
uint32_t PrecisionTypeGL(ShaderPrecisionType type);
uint32_t PrimitiveModeGL(PrimitiveTopology topology);
uint32_t CompareFuncGL(CompareFunc func);
uint32_t StencilOpGL(StencilOp op);
uint32_t BlendOpGL(BlendOp op);
uint32_t BlendFactorGL(BlendFactor factor);
uint32_t VertexComponentTypeGL(GfxVertexComponentFormat format);

GfxVertexComponentFormat AttributeFormatFromGL(uint32_t glType);
GfxShaderResourceType ShaderResourceTypeFromGL(uint32_t glType);

// "GL_DEBUG_SOURCE_API" and so on; "" for other values.
const char* DebugSourceName(uint32_t source);
const char* DebugTypeName(uint32_t type);
const char* DebugSeverityName(uint32_t severity);
} // namespace ke::graphics::gl
