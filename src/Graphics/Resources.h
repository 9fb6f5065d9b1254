#pragma once

// The plain description records from which the adapter makes its objects,
// and the argument records of the adapter and render-context operations.
// Every description's first field is the object's kind or type; the adapter's
// statistics are kept per that value.
//
// Texture descriptions are normalised by every back end when a texture is
// made (NormalizeTextureDesc); the object keeps and reports the normalised
// copy. StencilParams has a binary form (tag 1014, version 1, seven
// little-endian i32) whose reader throws the XFile errors ("XFile: File data
// load failed.", "XFile: LoadTypeVer: Serializable type mismatch.", "XFile:
// LoadTypeVer: Serializable version mismatch."), leaving the record as it
// was, and a tree form by key.
//
// The records hold no locks and own nothing: the object pointers in them
// are non-owning.

#include "Core/Image/PixelFormat.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Graphics/Enums.h"
#include "Graphics/Fwd.h"

#include <cstdint>

class XNode;

namespace ke
{
class XFile;
}

namespace ke::graphics
{
struct ShaderDesc
{
    ShaderType type = ShaderType::Unknown;
};

struct SamplerDesc
{
    TextureWrap wrapS = TextureWrap::ClampToEdge;
    TextureWrap wrapT = TextureWrap::ClampToEdge;
    TextureWrap wrapR = TextureWrap::ClampToEdge;
    TextureFiltering filtering = TextureFiltering::Linear;
    float maxAnisotropy = 1.0f; // used with Anisotropic
    bool compareEnable = false;
    CompareFunc compareFunc = CompareFunc::Never;
    SamplerBorderColor borderColor = SamplerBorderColor::BlackTransparentFloat; // with ClampToBorder
};

struct BufferDesc
{
    GfxIBufferType type = GfxIBufferType::Unknown;
    ResourceUsage resourceUsage = ResourceUsage::Static;
    uint32_t usage = 0; // GfxIBufferUsage bits
    uint64_t size = 0;  // bytes
};

struct TextureDesc
{
    TextureType type = TextureType::Unknown;
    PixelFormat format = PixelFormat::Unknown;
    uint32_t reserved0 = 0;
    uint32_t usage = 0; // GfxITextureUsage bits
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 0;
    uint32_t layerCount = 0;
    uint32_t mipCount = 0;
    uint32_t reserved1 = 0;
    bool optimalTiling = true;
};

// The copy a texture object keeps: width, height, depth and layerCount of 0
// become 1; 1-D types force height 1; every type but Texture3D forces depth 1;
// only the array and cube types keep their layer count. With maxMips =
// floor(log2(max(width, height, depth))) + 1, generateMipMaps gives usage |
// TransferSrc | TransferDst and maxMips levels; otherwise mipCount is capped
// at maxMips, and 0 becomes 1.
TextureDesc NormalizeTextureDesc(const TextureDesc& desc, bool generateMipMaps);

// Bytes of a texture of the (normalised) description: over its mip levels,
// bytes per block x blocks of depth, height and width at that level (each at
// least 1, a part block counting whole) x layers. Block dimensions and bytes come from the format.
uint64_t GetTextureSize(const TextureDesc& desc);

// An extent at a mip level: value >> shift, and 0 once the shift reaches 32.
inline uint32_t ShiftDown(uint32_t value, uint32_t shift)
{
    return shift < 32 ? value >> shift : 0;
}

struct RenderTargetDesc
{
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t layerCount = 0;
    uint32_t reserved = 0;
    uint64_t attachments = 0; // RTAttachmentFlags bits
};

struct PipelineDesc
{
    GfxIPipelineType type = GfxIPipelineType::Unknown;
    // The description of that type: GraphicsPipelineDesc, ComputePipelineDesc
    // or RayTracingPipelineDesc.
    const void* desc = nullptr;
};

struct ComputePipelineDesc
{
    IShader* shader = nullptr;
};

struct RayTracingPipelineDesc
{
    IShader* const* shaders = nullptr;
    uint64_t shaderCount = 0;
    uint32_t maxRecursionDepth = 0;
};

struct VertexComponentLayout
{
    GfxVertexComponent component = GfxVertexComponent::Unknown;
    GfxVertexComponentFormat format = GfxVertexComponentFormat::Unknown;
    uint32_t offset = 0; // bytes from the start of the vertex
    bool normalized = false;
};

struct VertexStreamLayout
{
    const VertexComponentLayout* components = nullptr;
    uint64_t componentCount = 0;
    uint32_t stride = 0; // bytes per vertex
    uint32_t binding = 0;
    bool perInstance = false;
};

// One face's stencil test. Registered as "StencilParams", id 1014.
struct StencilParams
{
    static constexpr uint16_t kTypeTag = CoreTypeId::StencilParams;
    static constexpr uint16_t kVersion = 1;

    StencilOp failOp = StencilOp::Keep;
    StencilOp passOp = StencilOp::Keep;
    StencilOp depthFailOp = StencilOp::Keep;
    CompareFunc compareOp = CompareFunc::Always;
    uint32_t compareMask = 0xFFFFFFFFu;
    uint32_t writeMask = 0xFFFFFFFFu;
    uint32_t reference = 0;

    // Fields read before a failure keep their new values.
    void LoadFromXFile(XFile& file);
    void SaveToXFile(XFile& file) const;
    // Keys "failOp", "passOp", "depthFailOp" (StencilOp names), "compareOp"
    // (a CompareFunc name), "compareMask", "writeMask", "reference"
    // (integers). Loading leaves a field whose key is missing unchanged.
    void XSer(XNode& node);

    bool operator==(const StencilParams&) const = default;
};

// One blend state for all colour attachments. Effect files store it under
// these field names.
struct BlendParameters
{
    bool blendEnable = false;
    bool colorWriteMask[4] = {true, true, true, true}; // red, green, blue, alpha
    BlendFactor srcColorBlendFactor = BlendFactor::One;
    BlendFactor dstColorBlendFactor = BlendFactor::Zero;
    BlendOp colorBlendOp = BlendOp::Add;
    BlendFactor srcAlphaBlendFactor = BlendFactor::One;
    BlendFactor dstAlphaBlendFactor = BlendFactor::Zero;
    BlendOp alphaBlendOp = BlendOp::Add;
    float blendConstants[4] = {0.0f, 0.0f, 0.0f, 0.0f};

    bool operator==(const BlendParameters&) const = default;
};

struct DepthStencilParameters
{
    bool stencilTestEnable = false;
    StencilParams frontBufferStencilParams;
    StencilParams backBufferStencilParams;
    bool depthTestEnable = false;
    bool depthWriteEnable = false;
    bool depthBoundsTestEnable = false;
    CompareFunc depthCompareOp = CompareFunc::Less;
    float minDepthBounds = 0.0f;
    float maxDepthBounds = 1.0f;

    bool operator==(const DepthStencilParameters&) const = default;
};

// How a graphics pipeline rasterises its primitives.
struct RasterizerParams
{
    bool rasterizerDiscardEnable = false;
    bool depthClampEnable = false;
    bool depthBiasEnable = false;
    PolygonMode polygonMode = PolygonMode::Fill;
    CullMode cullMode = CullMode::Back;
    GfxFrontFaceWinding frontFace = GfxFrontFaceWinding::CounterClockwise;
    float lineWidth = 1.0f;
    float depthBiasConstantFactor = 0.0f;
    float depthBiasClamp = 0.0f;
    float depthBiasSlopeFactor = 0.0f;

    bool operator==(const RasterizerParams&) const = default;
};

// Compared field by field, floats included, to find a cached pipeline.
struct GraphicsPipelineDesc
{
    // Null where the stage is absent.
    IShader* vertexShader = nullptr;
    IShader* fragmentShader = nullptr;
    IShader* geometryShader = nullptr;
    IShader* tessControlShader = nullptr;
    IShader* tessEvalShader = nullptr;
    IRenderTarget* renderTarget = nullptr; // null: the back buffer
    uint64_t attachmentMask = 0;           // RTAttachmentFlags written
    const VertexStreamLayout* vertexLayout = nullptr;
    uint64_t vertexLayoutCount = 0;

    RasterizerParams rasterizer;
    BlendParameters blend;
    DepthStencilParameters depthStencil;
    PrimitiveTopology topology = PrimitiveTopology::Triangles;
    bool primitiveRestartEnable = false;
};

struct AccelerationStructureDesc
{
    GfxIAccelerationStructureType type = GfxIAccelerationStructureType::Unknown;
    uint32_t usage = 0; // GfxIAccelerationStructureUsage bits
    uint64_t size = 0;  // replaced by the real size when the structure is made
};

struct Rect
{
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

struct ViewportState
{
    Rect viewport;
    bool scissorEnabled = false;
    Rect scissor;
};

// The half-open box [x0, x1) x [y0, y1) x [z0, z1) at the level given with
// the operation. Texture1DArray selects layers by y; Texture2DArray and the
// cube types select layers (faces) by z; Texture3D uses all three as space.
struct TextureRegion
{
    uint32_t x0 = 0;
    uint32_t x1 = 0;
    uint32_t y0 = 0;
    uint32_t y1 = 0;
    uint32_t z0 = 0;
    uint32_t z1 = 0;
};

// 16 bytes: a colour, or a depth followed by a stencil value.
union ClearValue
{
    float color[4];
    struct
    {
        float depth;
        uint32_t stencil;
    } depthStencil;
};
static_assert(sizeof(ClearValue) == 16);

struct DrawCommand
{
    int32_t first = 0;         // first vertex, or first index when indexed
    int32_t count = 0;         // vertices or indices
    int32_t firstInstance = 0;
    int32_t instanceCount = 0; // 0 draws one instance
    int32_t baseVertex = 0;    // indexed draws only
};

// The part of the renderer's vertex streams the adapter reads. A stream
// without a buffer is skipped.
struct VertexStream
{
    IBuffer* buffer = nullptr;
    // Whole elements the buffer holds (kept by the renderer; the adapter
    // does not read it).
    uint32_t elementCount = 0;
    uint32_t offset = 0; // bytes into the buffer
    VertexStreamLayout layout;
    // 0, or a value from NewLayoutStamp that names the layout's contents
    // (its components included): whoever owns a stamped layout takes a new
    // stamp with every change of it, so an equal stamp means an equal
    // layout. A layout of stamp 0 is compared field by field. The adapter
    // does not read it.
    uint64_t layoutStamp = 0;
};

// A layout stamp used by no other layout of this process (never 0).
uint64_t NewLayoutStamp();

// A stream whose layout has the single component Index; the component's
// format UInt16 means 16-bit indices, any other 32-bit ones.
using IndexStream = VertexStream;

// One instance of a top-level acceleration structure: a 4 x 4 transform,
// column by column (float 4c + r is row r of column c, the fourth column
// the translation); the custom index (low 24 bits) and visibility mask
// (high 8); the hit-group offset (low 24 bits) and instance flags (high 8);
// the bottom-level structure it places.
struct TLASInstance
{
    float transform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    uint32_t customIndexAndMask = 0;
    uint32_t hitGroupOffsetAndFlags = 0;
    IAccelerationStructure* bottomLevel = nullptr;
};
} // namespace ke::graphics
