#pragma once

// The enumerations shared by the graphics adapter interface, its back ends
// and the renderer, with their name and size lookups.
//
// Every enumeration is registered in the KEType registry under the id given
// beside it (RegisterGraphicsTypes, GraphicsTypes.h), so values travel by
// name through trees and scripts; the values are therefore fixed. The usage
// bits of GfxIBufferUsage, GfxITextureUsage and GfxIAccelerationStructureUsage
// and the values of GfxRTAttachmentLayout are Vulkan's own and reach Vulkan
// unchanged.
//
// The enumerations marked "bits" combine with | and &. Every lookup below is a
// pure function of constant tables and may run on any thread; a value outside
// its enumeration gives the fallback named with the function, never a read
// outside a table.

#include <cstdint>
#include <type_traits>

namespace ke::graphics
{
// 1000
enum class ResourceUsage : uint32_t
{
    Static = 0,
    Dynamic = 1,
    Stream = 2,
};

// 1001
enum class PrimitiveTopology : uint32_t
{
    Points = 0,
    LineStrip = 1,
    Lines = 2,
    TriangleStrip = 3,
    TriangleFan = 4,
    Triangles = 5,
};

// 1003
enum class BlendFactor : uint32_t
{
    Zero = 0,
    One = 1,
    SrcColor = 2,
    OneMinusSrcColor = 3,
    DstColor = 4,
    OneMinusDstColor = 5,
    SrcAlpha = 6,
    OneMinusSrcAlpha = 7,
    DstAlpha = 8,
    OneMinusDstAlpha = 9,
    ConstantColor = 10,
    OneMinusConstantColor = 11,
    ConstantAlpha = 12,
    OneMinusConstantAlpha = 13,
    SrcAlphaSaturate = 14,
    Src1Color = 15,
    OneMinusSrc1Color = 16,
    Src1Alpha = 17,
    OneMinusSrc1Alpha = 18,
};

// 1004
enum class BlendOp : uint32_t
{
    Add = 0,
    Subtract = 1,
    ReverseSubtract = 2,
    Min = 3,
    Max = 4,
};

// 1005
enum class PolygonMode : uint32_t
{
    Fill = 0,
    Line = 1,
    Point = 2,
};

// 1006
enum class CullMode : uint32_t
{
    None = 0,
    Front = 1,
    Back = 2,
    FrontAndBack = 3,
};

// 1007
enum class TextureWrap : uint32_t
{
    ClampToEdge = 0,
    ClampToBorder = 1,
    Repeat = 2,
    MirroredRepeat = 3,
};

// 1008
enum class TextureFiltering : uint32_t
{
    None = 0,
    Linear = 1,
    Bilinear = 2,
    Trilinear = 3,
    Anisotropic = 4,
};

// 1009
enum class CompareFunc : uint32_t
{
    Never = 0,
    Less = 1,
    Equal = 2,
    Lequal = 3,
    Greater = 4,
    Notequal = 5,
    Gequal = 6,
    Always = 7,
};

// 1010
enum class StencilOp : uint32_t
{
    Keep = 0,
    Zero = 1,
    Replace = 2,
    Increment = 3,
    IncrementWrap = 4,
    Decrement = 5,
    DecrementWrap = 6,
    Invert = 7,
};

// 1011
enum class SamplerBorderColor : uint32_t
{
    BlackTransparentFloat = 0,
    BlackTransparentInt = 1,
    BlackOpaqueFloat = 2,
    BlackOpaqueInt = 3,
    WhiteOpaqueFloat = 4,
    WhiteOpaqueInt = 5,
};

// 1015
enum class ShaderType : uint32_t
{
    Unknown = 0,
    Vertex = 1,
    TesselationControl = 2,
    TesselationEvaluation = 3,
    Geometry = 4,
    Fragment = 5,
    Compute = 6,
    RayGen = 7,
    AnyHit = 8,
    ClosestHit = 9,
    Miss = 10,
    Intersection = 11,
    Callable = 12,
    Count = 13,
};

// 1019, bits of a u64
enum class RTAttachmentFlags : uint64_t
{
    Depth = 2,
    DepthAndStencil = 4,
    Color0 = 8,
    Color1 = 16,
    Color2 = 32,
    Color3 = 64,
};

// 1022. D3D has no back end.
enum class AdapterType : uint32_t
{
    Unknown = 0,
    Null = 1,
    D3D = 2,
    GL = 3,
    Vulkan = 4,
};

// 1023
enum class VSyncMode : int32_t
{
    Default = 0,
    Enabled = 1,
    Disabled = 2,
    Adaptive = 3,
};

// 1024
enum class DepthBufferMode : uint32_t
{
    None = 0,
    DepthOnly = 1,
    DepthAndStencil = 2,
};

// 1025
enum class TextureType : uint32_t
{
    Unknown = 0,
    Texture1D = 1,
    Texture1DArray = 2,
    Texture2D = 3,
    Texture2DArray = 4,
    Texture3D = 5,
    TextureCube = 6,
    TextureCubeArray = 7,
};
inline constexpr uint32_t kTextureTypeCount = 8;

// 1026, bits
enum class DrawingCommandsFlags : uint32_t
{
    BaseVertex = 1,
    BaseInstance = 2,
    BaseVertexBaseInstance = 4,
    MultiBaseVertex = 8,
    MultiBaseInstance = 16,
    MultiBaseVertexBaseInstance = 32,
};

// 1027
enum class GfxUpdateFrequency : uint32_t
{
    Once = 0,
    Frame = 1,
    ObjectFrame = 2,
    ObjectDraw = 3,
};

// 1028; the Vulkan memory allocator's numbers (2 is not used).
enum class GfxResourceMemoryUsage : uint32_t
{
    Unknown = 0,
    GpuOnly = 1,
    CpuToGpu = 3,
    GpuToCpu = 4,
};

// 1029, bits (1024 is not used)
enum class GfxResourceState : uint32_t
{
    Unknown = 0,
    Undefined = 1,
    VertexBuffer = 2,
    ConstantBuffer = 4,
    IndexBuffer = 8,
    SBTBuffer = 16,
    RenderTarget = 32,
    UnorderedAccess = 64,
    DepthWrite = 128,
    DepthRead = 256,
    ShaderResource = 512,
    IndirectArgument = 2048,
    CopyDest = 4096,
    CopySource = 8192,
    AccelerationStructure = 65536,
    Present = 131072,
};

// 1030: None trusts the caller; Transition brings each resource an operation
// uses into the state it needs and records the new state; Verify only checks
// that each already is there and fails otherwise.
enum class GfxResourceStateTransitionMode : uint32_t
{
    None = 0,
    Transition = 1,
    Verify = 2,
};

// 1031
enum class GfxFrontFaceWinding : uint32_t
{
    Clockwise = 0,
    CounterClockwise = 1,
};

// 1032
enum class GfxRTAttachmentLoadOp : uint32_t
{
    Load = 0,
    Clear = 1,
    DontCare = 2,
};

// 1033
enum class GfxRTAttachmentStoreOp : uint32_t
{
    Store = 0,
    DontCare = 1,
};

// 1034
enum class GfxRTAttachmentLayout : uint32_t
{
    Undefined = 0,
    General = 1,
    ColorAttachmentOptimal = 2,
    DepthStencilAttachmentOptimal = 3,
    DepthStencilReadOnlyOptimal = 4,
    ShaderReadOnlyOptimal = 5,
    TransferSrcOptimal = 6,
    TransferDstOptimal = 7,
    Preinitialized = 8,
    DepthReadOnlyStencilAttachmentOptimal = 9,
    DepthAttachmentStencilReadOnlyOptimal = 10,
    PresentSrc = 11,
    SharedPresentSrc = 12,
    ShadingRateOptimal = 13,
    FragmentDensityMapOptimal = 14,
};

// 1035
enum class GfxVertexComponent : uint32_t
{
    Unknown = 0,
    Index = 1,
    Position0 = 2,
    Position1 = 3,
    Position2 = 4,
    Position3 = 5,
    TexCoord0 = 6,
    TexCoord1 = 7,
    TexCoord2 = 8,
    TexCoord3 = 9,
    TexCoord4 = 10,
    Color0 = 11,
    Color1 = 12,
    Index0 = 13,
    Index1 = 14,
    Normal0 = 15,
    Normal1 = 16,
    Tangent = 17,
    Bitangent = 18,
    Data0 = 19,
    Data1 = 20,
    Data2 = 21,
    Data3 = 22,
    Data4 = 23,
};
inline constexpr uint32_t kVertexComponentCount = 24;

// 1036
enum class GfxVertexComponentFormat : uint32_t
{
    Unknown = 0,
    Int8, Int8Vec2, Int8Vec3, Int8Vec4,
    Int16, Int16Vec2, Int16Vec3, Int16Vec4,
    Int32, Int32Vec2, Int32Vec3, Int32Vec4,
    UInt8, UInt8Vec2, UInt8Vec3, UInt8Vec4,
    UInt16, UInt16Vec2, UInt16Vec3, UInt16Vec4,
    UInt32, UInt32Vec2, UInt32Vec3, UInt32Vec4,
    Float, FloatVec2, FloatVec3, FloatVec4,
    FloatMat2x2, FloatMat2x3, FloatMat2x4, FloatMat3x2, FloatMat3x3, FloatMat3x4, FloatMat4x2, FloatMat4x3, FloatMat4x4,
    Double, DoubleVec2, DoubleVec3, DoubleVec4,
    DoubleMat2x2, DoubleMat2x3, DoubleMat2x4, DoubleMat3x2, DoubleMat3x3, DoubleMat3x4, DoubleMat4x2, DoubleMat4x3,
    DoubleMat4x4,
};
inline constexpr uint32_t kVertexComponentFormatCount = 51;

// 1037
enum class GfxShaderResourceType : uint32_t
{
    Unknown = 0,
    Bool, BoolVec2, BoolVec3, BoolVec4,
    Int, IntVec2, IntVec3, IntVec4,
    UInt, UIntVec2, UIntVec3, UIntVec4,
    Float, FloatVec2, FloatVec3, FloatVec4,
    FloatMat2x2, FloatMat2x3, FloatMat2x4, FloatMat3x2, FloatMat3x3, FloatMat3x4, FloatMat4x2, FloatMat4x3, FloatMat4x4,
    Double, DoubleVec2, DoubleVec3, DoubleVec4,
    DoubleMat2x2, DoubleMat2x3, DoubleMat2x4, DoubleMat3x2, DoubleMat3x3, DoubleMat3x4, DoubleMat4x2, DoubleMat4x3,
    DoubleMat4x4,
    Image = 39,
    Texture = 40,
    Buffer = 41,
    AccelerationStructure = 42,
};
inline constexpr uint32_t kShaderResourceTypeCount = 43;

// 1038
enum class GfxRTXShaderGroupType : uint32_t
{
    General = 0,
    TrianglesHitGroup = 1,
    ProceduralHitGroup = 2,
};

// 1039
enum class GfxIAccelerationStructureType : uint32_t
{
    Unknown = 0,
    TopLevel = 1,
    BottomLevel = 2,
};
inline constexpr uint32_t kAccelerationStructureTypeCount = 3;

// 1040, bits
enum class GfxIAccelerationStructureUsage : uint32_t
{
    UsageAllowUpdateBIT = 1,
    UsageAllowCompactionBIT = 2,
    UsagePreferFastTraceBIT = 4,
    UsagePreferFastBuildBIT = 8,
    UsageLowMemoryBIT = 16,
};

// 1041
enum class GfxIBufferType : uint32_t
{
    Unknown = 0,
    Vertex = 1,
    Index = 2,
    Constant = 3,
    Storage = 4,
    ShaderBindingTable = 5,
    Auto = 6,
};
inline constexpr uint32_t kBufferTypeCount = 7;

// 1042, bits. ImmutableStorage (0x40000) is one further bit outside the
// registry: with the immutableBuffers capability the buffer gets immutable,
// persistently mappable storage.
enum class GfxIBufferUsage : uint32_t
{
    UsageTransferSrcBIT = 1,
    UsageTransferDstBIT = 2,
    UsageUniformTexelBufferBIT = 4,
    UsageStorageTexelBufferBIT = 8,
    UsageUniformBufferBIT = 16,
    UsageStorageBufferBIT = 32,
    UsageIndexBufferBIT = 64,
    UsageVertexBufferBIT = 128,
    UsageIndirectBufferBIT = 256,
    UsageConditionalRenderingBIT = 512,
    UsageRayTracingBIT = 1024,
    UsageShaderDeviceAddressBIT = 131072,
    ImmutableStorage = 0x40000,
};

// 1043
enum class GfxIPipelineType : uint32_t
{
    Unknown = 0,
    Graphics = 1,
    Compute = 2,
    RayTracing = 3,
};
inline constexpr uint32_t kPipelineTypeCount = 4;

// 1044, bits
enum class GfxITextureUsage : uint32_t
{
    UsageTransferSrcBIT = 1,
    UsageTransferDstBIT = 2,
    UsageSampledBIT = 4,
    UsageStorageBIT = 8,
    UsageColorAttachmentBIT = 16,
    UsageDepthStencilAttachmentBIT = 32,
    UsageTransientAttachmentBIT = 64,
    UsageInputAttachmentBIT = 128,
    UsageShadingRateImageBIT = 256,
    UsageFragmentDensityMapBIT = 512,
};

// The enumerations that combine as bits.
template <typename E>
inline constexpr bool kIsFlagEnum = false;
template <>
inline constexpr bool kIsFlagEnum<RTAttachmentFlags> = true;
template <>
inline constexpr bool kIsFlagEnum<DrawingCommandsFlags> = true;
template <>
inline constexpr bool kIsFlagEnum<GfxResourceState> = true;
template <>
inline constexpr bool kIsFlagEnum<GfxIAccelerationStructureUsage> = true;
template <>
inline constexpr bool kIsFlagEnum<GfxIBufferUsage> = true;
template <>
inline constexpr bool kIsFlagEnum<GfxITextureUsage> = true;

// The raw value of an enumerator.
template <typename E>
constexpr std::underlying_type_t<E> Bits(E value)
{
    return static_cast<std::underlying_type_t<E>>(value);
}

template <typename E, typename = std::enable_if_t<kIsFlagEnum<E>>>
constexpr E operator|(E a, E b)
{
    return static_cast<E>(Bits(a) | Bits(b));
}

template <typename E, typename = std::enable_if_t<kIsFlagEnum<E>>>
constexpr E operator&(E a, E b)
{
    return static_cast<E>(Bits(a) & Bits(b));
}

// Name functions, each giving a constant text.
// The registered value names; "" outside the enumeration.
const char* DataTypeToString(GfxVertexComponentFormat format);
const char* ShaderResourceTypeToString(GfxShaderResourceType type);
const char* VertexComponentToString(GfxVertexComponent component);
// Element size times element count (n for VecN, C x R for MatCxR); 0 for
// Unknown and outside the enumeration.
uint64_t GetDataTypeSize(GfxVertexComponentFormat format);
// n for VecN, 1 for scalars, R for MatCxR; 0 for Unknown and outside.
uint32_t GetDataTypeComponentCount(GfxVertexComponentFormat format);
// "Depth", "DepthAndStencil", "Color0" to "Color3" for one bit; anything
// else "MAX_BIT".
const char* AttachmentToString(uint64_t attachmentBit);
// "ResourceStateUnknown" ... "ResourceStatePresent" for the single values of
// GfxResourceState; any combination or other value "MAX_BIT".
const char* ResourceStateToString(GfxResourceState state);
// "Vertex" ... "Callable" for 1 to 12; anything else "MAX_ENUM".
const char* ShaderStageToString(ShaderType type);
// The component a vertex-shader input feeds, by its exact variable name
// ("v_position0", "v_texCoord1", "v_normal0", "v_data4", ...). Null and
// unknown names give Unknown; TexCoord4 and Index have no name.
GfxVertexComponent VertexComponentFromAttributeName(const char* name);
} // namespace ke::graphics
