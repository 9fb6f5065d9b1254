/*
 * Translates the engine's graphics enums into OpenGL constants and, for pixel formats, vertex
 * attributes and shader resources, GL values back into enums. Pixel formats share one table, which
 * GetPixelFormatGL reads by position and PixelFormatFromGL searches by value. Several small enums
 * go through local tables read by Pick, so the order of each table must follow its enum; the rest
 * use switches or ordered comparisons. Nothing here calls GL or keeps state, so the functions need
 * no current context and no order of calls. Lookups answer input they cannot map with 0, Unknown
 * or an empty string.
 */
#include "Graphics/Private/GL/ConvertGL.h"

#include <GL/glcorearb.h>

#include <iterator>

namespace ke::graphics::gl
{
namespace
{
// Formats of extensions the core-profile header leaves out.
constexpr uint32_t kLuminanceAlpha = 0x190A;
// Each constant from here down is the only nonzero value in its row of kPixelFormats, since
// compressed data has no separate transfer format or type.
constexpr uint32_t kAtcRgb = 0x8C92;
constexpr uint32_t kAtcRgbaExplicit = 0x8C93;
constexpr uint32_t kAtcRgbaInterpolated = 0x87EE;
constexpr uint32_t kEtc1Rgb8 = 0x8D64;
constexpr uint32_t kPvrtcRgb4 = 0x8C00;
constexpr uint32_t kPvrtcRgb2 = 0x8C01;
constexpr uint32_t kPvrtcRgba4 = 0x8C02;
constexpr uint32_t kPvrtcRgba2 = 0x8C03;
constexpr uint32_t kS3tcRgbaDxt1 = 0x83F1;
constexpr uint32_t kS3tcRgbaDxt3 = 0x83F2;
constexpr uint32_t kS3tcRgbaDxt5 = 0x83F3;

// Indexed by PixelFormat. The half-float formats transfer as GL_HALF_FLOAT:
// their data holds 2 bytes a channel.
constexpr PixelFormatGL kPixelFormats[] = {
    {0, 0, 0, 0},
    {GL_RGB, GL_RGB, GL_UNSIGNED_BYTE, GL_RGB8},
    {GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, GL_RGBA8},
    {GL_RGB, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, GL_RGB565},
    {GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1, GL_RGB5_A1},
    {GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, GL_RGBA4},
    {GL_RGBA, GL_RGBA, GL_UNSIGNED_INT_10_10_10_2, GL_RGB10_A2},
    {GL_BGR, GL_BGR, GL_UNSIGNED_BYTE, GL_RGB8},
    {GL_BGRA, GL_BGRA, GL_UNSIGNED_BYTE, GL_RGBA8},
    {GL_SRGB8, GL_RGB, GL_UNSIGNED_BYTE, GL_SRGB8},
    {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_SRGB8_ALPHA8},
    {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, GL_DEPTH_COMPONENT16},
    {GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, GL_DEPTH_COMPONENT24},
    {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, GL_DEPTH_COMPONENT32F},
    {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, GL_DEPTH24_STENCIL8},
    {GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, GL_DEPTH32F_STENCIL8},
    {GL_R8, GL_RED, GL_UNSIGNED_BYTE, GL_R8},
    {kLuminanceAlpha, kLuminanceAlpha, GL_UNSIGNED_BYTE, 0},
    {GL_RGB16, GL_RGB_INTEGER, GL_UNSIGNED_SHORT, GL_RGB16UI},
    {GL_RGBA16, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, GL_RGBA16UI},
    {GL_R32F, GL_RED, GL_FLOAT, GL_R32F},
    {GL_RGB32F, GL_RGB, GL_FLOAT, GL_RGB32F},
    {GL_RGBA32F, GL_RGBA, GL_FLOAT, GL_RGBA32F},
    {GL_R16F, GL_RED, GL_HALF_FLOAT, GL_R16F},
    {GL_RGB16F, GL_RGB, GL_HALF_FLOAT, GL_RGB16F},
    {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, GL_RGBA16F},
    {GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 0, 0, 0},
    {kS3tcRgbaDxt1, 0, 0, 0},
    {kS3tcRgbaDxt3, 0, 0, 0},
    {kS3tcRgbaDxt5, 0, 0, 0},
    {kAtcRgb, 0, 0, 0},
    {kAtcRgbaExplicit, 0, 0, 0},
    {kAtcRgbaInterpolated, 0, 0, 0},
    {kEtc1Rgb8, 0, 0, 0},
    {GL_COMPRESSED_RGB8_ETC2, 0, 0, 0},
    {GL_COMPRESSED_RGB8_PUNCHTHROUGH_ALPHA1_ETC2, 0, 0, 0},
    {GL_COMPRESSED_RGBA8_ETC2_EAC, 0, 0, 0},
    {kPvrtcRgb4, 0, 0, 0},
    {kPvrtcRgb2, 0, 0, 0},
    {kPvrtcRgba4, 0, 0, 0},
    {kPvrtcRgba2, 0, 0, 0},
    {GL_RED, GL_RED_INTEGER, GL_BYTE, GL_R8I},
    {GL_RED, GL_RED_INTEGER, GL_SHORT, GL_R16I},
    {GL_RED, GL_RED_INTEGER, GL_INT, GL_R32I},
    {GL_RED, GL_RED_INTEGER, GL_UNSIGNED_BYTE, GL_R8UI},
    {GL_RED, GL_RED_INTEGER, GL_UNSIGNED_SHORT, GL_R16UI},
    {GL_RED, GL_RED_INTEGER, GL_UNSIGNED_INT, GL_R32UI},
};
// Adding or dropping a row without updating this count stops the build. It does not notice rows in
// the wrong order, which would silently shift formats.
static_assert(std::size(kPixelFormats) == 47);

// Bounds-checked table read: an index past the end gives 0. A table of 6 entries answers indices 0
// to 5, and 6 gives 0. The array size is deduced, so it cannot drift from the table.
template <typename T, size_t N>
uint32_t Pick(const T (&table)[N], uint32_t index)
{
    return index < N ? static_cast<uint32_t>(table[index]) : 0u;
}

// Positions follow CompareFunc. None of these GL values is 0, so a 0 from CompareFuncGL means a
// value out of range.
constexpr uint32_t kCompare[] = {GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
} // namespace

// The reference points into the static table and stays valid for the whole run. Values past the
// end share row 0, whose fields are all 0, so callers can test a field for 0 instead of handling
// an error.
const PixelFormatGL& GetPixelFormatGL(PixelFormat format)
{
    const auto index = static_cast<uint32_t>(format);
    return index < std::size(kPixelFormats) ? kPixelFormats[index] : kPixelFormats[0];
}

// Relies on the compressed formats being contiguous in PixelFormat, both ends included. A new
// compressed format has to be placed between these two to be recognised.
bool IsCompressed(PixelFormat format)
{
    return format >= PixelFormat::DXT1 && format <= PixelFormat::PVRTC2_RGBA;
}

// Accepts either the base or compressed value or the sized one, and the first row that matches
// wins. Several rows share values: GL_RGBA8 is the sized format of both the RGBA and the BGRA row,
// and resolves to the earlier RGBA one. Reordering rows can therefore change the answers,
// including the format OpenXRGetSwapchainFormat selects.
PixelFormat PixelFormatFromGL(uint32_t glFormat)
{
    // Rows without a sized format store 0 there, so without this test 0 would match the
    // luminance-alpha row.
    if (glFormat == 0)
        return PixelFormat::Unknown;
    // Starts at 1 because row 0 stands for Unknown.
    for (size_t i = 1; i < std::size(kPixelFormats); ++i)
        if (kPixelFormats[i].baseOrCompressed == glFormat || kPixelFormats[i].sizedInternal == glFormat)
            return static_cast<PixelFormat>(i);
    return PixelFormat::Unknown;
}

// Gives the size of a block as it is handed to GL, which can differ from the size the format's
// descriptor states.
uint64_t TransferBytesPerBlock(PixelFormat format)
{
    // The table transfers this format as GL_UNSIGNED_INT, so each pixel takes 4 bytes of client
    // memory: a row of 100 pixels needs 400 bytes, before any row alignment.
    if (format == PixelFormat::Depth24)
        return 4;
    return pixelformat::GetPixelFormatDescriptor(format).GetBytesPerBlock();
}

// The table order must match BufferKind; an out-of-range kind gives 0, which is not a valid
// target.
uint32_t BufferTarget(BufferKind kind)
{
    constexpr uint32_t table[] = {GL_UNIFORM_BUFFER,  GL_SHADER_STORAGE_BUFFER, GL_ELEMENT_ARRAY_BUFFER,
                                  GL_ARRAY_BUFFER,    GL_COPY_READ_BUFFER,      GL_COPY_WRITE_BUFFER};
    return Pick(table, static_cast<uint32_t>(kind));
}

// The table order must match TextureKind. Array kinds have targets of their own, so a 2D array
// must not be bound through the plain 2D target.
uint32_t TextureTarget(TextureKind kind)
{
    constexpr uint32_t table[] = {GL_TEXTURE_1D, GL_TEXTURE_1D_ARRAY, GL_TEXTURE_2D,           GL_TEXTURE_2D_ARRAY,
                                  GL_TEXTURE_3D, GL_TEXTURE_CUBE_MAP, GL_TEXTURE_CUBE_MAP_ARRAY};
    return Pick(table, static_cast<uint32_t>(kind));
}

// Selectors are compared as whole values, not tested bit by bit, so anything other than the three
// constants gives 0.
uint32_t FramebufferTarget(uint64_t selector)
{
    if (selector == kFramebufferDraw)
        return GL_DRAW_FRAMEBUFFER;
    if (selector == kFramebufferRead)
        return GL_READ_FRAMEBUFFER;
    if (selector == kFramebufferBoth)
        return GL_FRAMEBUFFER;
    return 0;
}

// These are the object namespaces that glObjectLabel expects, not binding targets: a buffer is
// labelled as GL_BUFFER whichever target BufferTarget gives for it.
uint32_t LabelIdentifier(LabelKind kind)
{
    constexpr uint32_t table[] = {GL_SHADER, GL_PROGRAM, GL_BUFFER, GL_TEXTURE, GL_FRAMEBUFFER};
    return Pick(table, static_cast<uint32_t>(kind));
}

// Entry 0 holds 0, so the enum's first value gives the same result as one out of range, and the
// real stages start at 1.
uint32_t ShaderStageGL(ShaderType type)
{
    constexpr uint32_t table[] = {0,
                                  GL_VERTEX_SHADER,
                                  GL_TESS_CONTROL_SHADER,
                                  GL_TESS_EVALUATION_SHADER,
                                  GL_GEOMETRY_SHADER,
                                  GL_FRAGMENT_SHADER,
                                  GL_COMPUTE_SHADER};
    return Pick(table, static_cast<uint32_t>(type));
}

// Expects exactly one bit. Colour attachment n is bit 8 << n, for n from 0 to 3, so 32 gives
// GL_COLOR_ATTACHMENT2. A combined mask such as 8 | 16 = 24 matches no case and gives 0, so
// callers have to split masks first.
uint32_t AttachmentPoint(uint64_t attachmentBit)
{
    switch (attachmentBit)
    {
    case 2: return GL_DEPTH_ATTACHMENT;
    case 4: return GL_DEPTH_STENCIL_ATTACHMENT;
    case 8: return GL_COLOR_ATTACHMENT0;
    case 16: return GL_COLOR_ATTACHMENT1;
    case 32: return GL_COLOR_ATTACHMENT2;
    case 64: return GL_COLOR_ATTACHMENT3;
    default: return 0;
    }
}

// The three float precisions come before the three integer ones, each from low to high;
// ShaderPrecisionType must keep that order.
uint32_t PrecisionTypeGL(ShaderPrecisionType type)
{
    constexpr uint32_t table[] = {GL_LOW_FLOAT, GL_MEDIUM_FLOAT, GL_HIGH_FLOAT, GL_LOW_INT, GL_MEDIUM_INT, GL_HIGH_INT};
    return Pick(table, static_cast<uint32_t>(type));
}

// GL_POINTS is itself 0, so a 0 result can mean points as well as a topology without a match.
uint32_t PrimitiveModeGL(PrimitiveTopology topology)
{
    switch (topology)
    {
    case PrimitiveTopology::Points: return GL_POINTS;
    case PrimitiveTopology::LineStrip: return GL_LINE_STRIP;
    case PrimitiveTopology::Lines: return GL_LINES;
    case PrimitiveTopology::TriangleStrip: return GL_TRIANGLE_STRIP;
    case PrimitiveTopology::TriangleFan: return GL_TRIANGLE_FAN;
    case PrimitiveTopology::Triangles: return GL_TRIANGLES;
    default: return 0;
    }
}

uint32_t CompareFuncGL(CompareFunc func)
{
    return Pick(kCompare, static_cast<uint32_t>(func));
}

// Each wrapping operation directly follows its clamping one, and StencilOp must have the same
// order. GL_ZERO is 0, so a 0 result does not by itself show a value out of range.
uint32_t StencilOpGL(StencilOp op)
{
    constexpr uint32_t table[] = {GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_INCR_WRAP, GL_DECR, GL_DECR_WRAP, GL_INVERT};
    return Pick(table, static_cast<uint32_t>(op));
}

// All five GL equations are nonzero, so 0 marks an operation without a match.
uint32_t BlendOpGL(BlendOp op)
{
    switch (op)
    {
    case BlendOp::Add: return GL_FUNC_ADD;
    case BlendOp::Subtract: return GL_FUNC_SUBTRACT;
    case BlendOp::ReverseSubtract: return GL_FUNC_REVERSE_SUBTRACT;
    case BlendOp::Min: return GL_MIN;
    case BlendOp::Max: return GL_MAX;
    default: return 0;
    }
}

// The Src1 factors read the fragment shader's second colour output, used for dual-source blending.
// GL_ZERO is 0, the same as the default result, so the two cannot be told apart from the return
// value.
uint32_t BlendFactorGL(BlendFactor factor)
{
    switch (factor)
    {
    case BlendFactor::Zero: return GL_ZERO;
    case BlendFactor::One: return GL_ONE;
    case BlendFactor::SrcColor: return GL_SRC_COLOR;
    case BlendFactor::OneMinusSrcColor: return GL_ONE_MINUS_SRC_COLOR;
    case BlendFactor::DstColor: return GL_DST_COLOR;
    case BlendFactor::OneMinusDstColor: return GL_ONE_MINUS_DST_COLOR;
    case BlendFactor::SrcAlpha: return GL_SRC_ALPHA;
    case BlendFactor::OneMinusSrcAlpha: return GL_ONE_MINUS_SRC_ALPHA;
    case BlendFactor::DstAlpha: return GL_DST_ALPHA;
    case BlendFactor::OneMinusDstAlpha: return GL_ONE_MINUS_DST_ALPHA;
    case BlendFactor::ConstantColor: return GL_CONSTANT_COLOR;
    case BlendFactor::OneMinusConstantColor: return GL_ONE_MINUS_CONSTANT_COLOR;
    case BlendFactor::ConstantAlpha: return GL_CONSTANT_ALPHA;
    case BlendFactor::OneMinusConstantAlpha: return GL_ONE_MINUS_CONSTANT_ALPHA;
    case BlendFactor::SrcAlphaSaturate: return GL_SRC_ALPHA_SATURATE;
    case BlendFactor::Src1Color: return GL_SRC1_COLOR;
    case BlendFactor::OneMinusSrc1Color: return GL_ONE_MINUS_SRC1_COLOR;
    case BlendFactor::Src1Alpha: return GL_SRC1_ALPHA;
    case BlendFactor::OneMinusSrc1Alpha: return GL_ONE_MINUS_SRC1_ALPHA;
    default: return 0;
    }
}

// Gives the type of a single component; the number of components is not part of the result. The
// enum must list its formats in the order tested here: signed 8, 16 and 32 bit, unsigned 8, 16 and
// 32 bit, float, then double.
uint32_t VertexComponentTypeGL(GfxVertexComponentFormat format)
{
    using F = GfxVertexComponentFormat;
    const auto v = static_cast<uint32_t>(format);
    // Rejecting values past the end matters because the final return would otherwise report them
    // as GL_DOUBLE.
    if (format == F::Unknown || v >= kVertexComponentFormatCount)
        return 0;
    // Each test only needs an upper bound, because the earlier ones have taken everything below.
    // Int16Vec4 fails this test and meets the next one exactly, giving GL_SHORT.
    if (format <= F::Int8Vec4)
        return GL_BYTE;
    if (format <= F::Int16Vec4)
        return GL_SHORT;
    if (format <= F::Int32Vec4)
        return GL_INT;
    if (format <= F::UInt8Vec4)
        return GL_UNSIGNED_BYTE;
    if (format <= F::UInt16Vec4)
        return GL_UNSIGNED_SHORT;
    if (format <= F::UInt32Vec4)
        return GL_UNSIGNED_INT;
    if (format <= F::FloatMat4x4)
        return GL_FLOAT;
    return GL_DOUBLE;
}

// Maps the type GL reports for a shader's vertex input, not the layout of the buffer data. 8-bit
// and 16-bit formats are therefore never returned, even if a buffer feeds the input with such
// data. In matrix names GL puts columns first, so GL_FLOAT_MAT2x3 has 2 columns of 3 rows.
GfxVertexComponentFormat AttributeFormatFromGL(uint32_t glType)
{
    using F = GfxVertexComponentFormat;
    switch (glType)
    {
    case GL_INT: return F::Int32;
    case GL_INT_VEC2: return F::Int32Vec2;
    case GL_INT_VEC3: return F::Int32Vec3;
    case GL_INT_VEC4: return F::Int32Vec4;
    case GL_UNSIGNED_INT: return F::UInt32;
    case GL_UNSIGNED_INT_VEC2: return F::UInt32Vec2;
    case GL_UNSIGNED_INT_VEC3: return F::UInt32Vec3;
    case GL_UNSIGNED_INT_VEC4: return F::UInt32Vec4;
    case GL_FLOAT: return F::Float;
    case GL_FLOAT_VEC2: return F::FloatVec2;
    case GL_FLOAT_VEC3: return F::FloatVec3;
    case GL_FLOAT_VEC4: return F::FloatVec4;
    case GL_FLOAT_MAT2: return F::FloatMat2x2;
    case GL_FLOAT_MAT2x3: return F::FloatMat2x3;
    case GL_FLOAT_MAT2x4: return F::FloatMat2x4;
    case GL_FLOAT_MAT3x2: return F::FloatMat3x2;
    case GL_FLOAT_MAT3: return F::FloatMat3x3;
    case GL_FLOAT_MAT3x4: return F::FloatMat3x4;
    case GL_FLOAT_MAT4x2: return F::FloatMat4x2;
    case GL_FLOAT_MAT4x3: return F::FloatMat4x3;
    case GL_FLOAT_MAT4: return F::FloatMat4x4;
    case GL_DOUBLE: return F::Double;
    case GL_DOUBLE_VEC2: return F::DoubleVec2;
    case GL_DOUBLE_VEC3: return F::DoubleVec3;
    case GL_DOUBLE_VEC4: return F::DoubleVec4;
    case GL_DOUBLE_MAT2: return F::DoubleMat2x2;
    case GL_DOUBLE_MAT2x3: return F::DoubleMat2x3;
    case GL_DOUBLE_MAT2x4: return F::DoubleMat2x4;
    case GL_DOUBLE_MAT3x2: return F::DoubleMat3x2;
    case GL_DOUBLE_MAT3: return F::DoubleMat3x3;
    case GL_DOUBLE_MAT3x4: return F::DoubleMat3x4;
    case GL_DOUBLE_MAT4x2: return F::DoubleMat4x2;
    case GL_DOUBLE_MAT4x3: return F::DoubleMat4x3;
    case GL_DOUBLE_MAT4: return F::DoubleMat4x4;
    default: return F::Unknown;
    }
}

// Scalars, vectors and matrices are matched one by one, then textures and images by numeric range.
// Unlike AttributeFormatFromGL this also accepts booleans, which can be uniforms but not vertex
// inputs.
GfxShaderResourceType ShaderResourceTypeFromGL(uint32_t glType)
{
    using T = GfxShaderResourceType;
    switch (glType)
    {
    case GL_BOOL: return T::Bool;
    case GL_BOOL_VEC2: return T::BoolVec2;
    case GL_BOOL_VEC3: return T::BoolVec3;
    case GL_BOOL_VEC4: return T::BoolVec4;
    case GL_INT: return T::Int;
    case GL_INT_VEC2: return T::IntVec2;
    case GL_INT_VEC3: return T::IntVec3;
    case GL_INT_VEC4: return T::IntVec4;
    case GL_UNSIGNED_INT: return T::UInt;
    case GL_UNSIGNED_INT_VEC2: return T::UIntVec2;
    case GL_UNSIGNED_INT_VEC3: return T::UIntVec3;
    case GL_UNSIGNED_INT_VEC4: return T::UIntVec4;
    case GL_FLOAT: return T::Float;
    case GL_FLOAT_VEC2: return T::FloatVec2;
    case GL_FLOAT_VEC3: return T::FloatVec3;
    case GL_FLOAT_VEC4: return T::FloatVec4;
    case GL_FLOAT_MAT2: return T::FloatMat2x2;
    case GL_FLOAT_MAT2x3: return T::FloatMat2x3;
    case GL_FLOAT_MAT2x4: return T::FloatMat2x4;
    case GL_FLOAT_MAT3x2: return T::FloatMat3x2;
    case GL_FLOAT_MAT3: return T::FloatMat3x3;
    case GL_FLOAT_MAT3x4: return T::FloatMat3x4;
    case GL_FLOAT_MAT4x2: return T::FloatMat4x2;
    case GL_FLOAT_MAT4x3: return T::FloatMat4x3;
    case GL_FLOAT_MAT4: return T::FloatMat4x4;
    case GL_DOUBLE: return T::Double;
    case GL_DOUBLE_VEC2: return T::DoubleVec2;
    case GL_DOUBLE_VEC3: return T::DoubleVec3;
    case GL_DOUBLE_VEC4: return T::DoubleVec4;
    case GL_DOUBLE_MAT2: return T::DoubleMat2x2;
    case GL_DOUBLE_MAT2x3: return T::DoubleMat2x3;
    case GL_DOUBLE_MAT2x4: return T::DoubleMat2x4;
    case GL_DOUBLE_MAT3x2: return T::DoubleMat3x2;
    case GL_DOUBLE_MAT3: return T::DoubleMat3x3;
    case GL_DOUBLE_MAT3x4: return T::DoubleMat3x4;
    case GL_DOUBLE_MAT4x2: return T::DoubleMat4x2;
    case GL_DOUBLE_MAT4x3: return T::DoubleMat4x3;
    case GL_DOUBLE_MAT4: return T::DoubleMat4x4;
    default: break;
    }
    // Every type in these ranges collapses into Texture, so dimension and component type are lost.
    // 0x8B5E, for example, falls into the first range.
    if ((glType >= 0x8B5D && glType <= 0x8B64) || (glType >= 0x8DC0 && glType <= 0x8DC5) ||
        (glType >= 0x8DC9 && glType <= 0x8DD8) || (glType >= 0x9108 && glType <= 0x910D))
        return T::Texture;
    // The three values left out of the range fall through to Unknown: 0x9053 gives Image, but
    // 0x9054 does not.
    if (glType >= 0x904C && glType <= 0x906C && glType != 0x9054 && glType != 0x905F && glType != 0x906A)
        return T::Image;
    return T::Unknown;
}

// This and the two functions below return string literals, which need no freeing. An unrecognised
// value gives an empty string, never null, so the result can go straight into a log message.
const char* DebugSourceName(uint32_t source)
{
    switch (source)
    {
    case GL_DEBUG_SOURCE_API: return "GL_DEBUG_SOURCE_API";
    case GL_DEBUG_SOURCE_WINDOW_SYSTEM: return "GL_DEBUG_SOURCE_WINDOW_SYSTEM";
    case GL_DEBUG_SOURCE_SHADER_COMPILER: return "GL_DEBUG_SOURCE_SHADER_COMPILER";
    case GL_DEBUG_SOURCE_THIRD_PARTY: return "GL_DEBUG_SOURCE_THIRD_PARTY";
    case GL_DEBUG_SOURCE_APPLICATION: return "GL_DEBUG_SOURCE_APPLICATION";
    case GL_DEBUG_SOURCE_OTHER: return "GL_DEBUG_SOURCE_OTHER";
    default: return "";
    }
}

// Marker and group types come from annotations in the command stream, while the others are
// messages about how GL is being used.
const char* DebugTypeName(uint32_t type)
{
    switch (type)
    {
    case GL_DEBUG_TYPE_ERROR: return "GL_DEBUG_TYPE_ERROR";
    case GL_DEBUG_TYPE_DEPRECATED_BEHAVIOR: return "GL_DEBUG_TYPE_DEPRECATED_BEHAVIOR";
    case GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR: return "GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR";
    case GL_DEBUG_TYPE_PORTABILITY: return "GL_DEBUG_TYPE_PORTABILITY";
    case GL_DEBUG_TYPE_PERFORMANCE: return "GL_DEBUG_TYPE_PERFORMANCE";
    case GL_DEBUG_TYPE_OTHER: return "GL_DEBUG_TYPE_OTHER";
    case GL_DEBUG_TYPE_MARKER: return "GL_DEBUG_TYPE_MARKER";
    case GL_DEBUG_TYPE_PUSH_GROUP: return "GL_DEBUG_TYPE_PUSH_GROUP";
    case GL_DEBUG_TYPE_POP_GROUP: return "GL_DEBUG_TYPE_POP_GROUP";
    default: return "";
    }
}

// Notifications rank below low severity and carry information rather than problems.
const char* DebugSeverityName(uint32_t severity)
{
    switch (severity)
    {
    case GL_DEBUG_SEVERITY_HIGH: return "GL_DEBUG_SEVERITY_HIGH";
    case GL_DEBUG_SEVERITY_MEDIUM: return "GL_DEBUG_SEVERITY_MEDIUM";
    case GL_DEBUG_SEVERITY_LOW: return "GL_DEBUG_SEVERITY_LOW";
    case GL_DEBUG_SEVERITY_NOTIFICATION: return "GL_DEBUG_SEVERITY_NOTIFICATION";
    default: return "";
    }
}
} // namespace ke::graphics::gl
