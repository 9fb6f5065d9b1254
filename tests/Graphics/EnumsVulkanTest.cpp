// The graphics enumerations that number their values as Vulkan does, checked
// against the Vulkan headers at compile time; the ones that keep numbers of
// their own are checked against their tables. The checks run when this
// file compiles; it holds no test of its own.

#include "Graphics/Enums.h"

#include <vulkan/vulkan.h>

namespace
{
using namespace ke::graphics;

// Both sides are widened to a signed 64-bit integer, so enumerations of different types and widths
// compare by number alone. The message is the text of our enumerator, which names the culprit when
// the build stops.
#define KE_SAME(ours, theirs) static_assert(static_cast<int64_t>(ours) == static_cast<int64_t>(theirs), #ours)

// Only some factors are compared, spread from the first value, 0, to the last, 18. An enumerator
// added or dropped in between would shift the later ones and fail a check further down.
KE_SAME(BlendFactor::Zero, VK_BLEND_FACTOR_ZERO);
KE_SAME(BlendFactor::OneMinusDstAlpha, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA);
KE_SAME(BlendFactor::ConstantColor, VK_BLEND_FACTOR_CONSTANT_COLOR);
KE_SAME(BlendFactor::SrcAlphaSaturate, VK_BLEND_FACTOR_SRC_ALPHA_SATURATE);
KE_SAME(BlendFactor::Src1Color, VK_BLEND_FACTOR_SRC1_COLOR);
KE_SAME(BlendFactor::OneMinusSrc1Alpha, VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA);
KE_SAME(BlendOp::Add, VK_BLEND_OP_ADD);
KE_SAME(BlendOp::Subtract, VK_BLEND_OP_SUBTRACT);
KE_SAME(BlendOp::ReverseSubtract, VK_BLEND_OP_REVERSE_SUBTRACT);
KE_SAME(BlendOp::Min, VK_BLEND_OP_MIN);
KE_SAME(BlendOp::Max, VK_BLEND_OP_MAX);
// All eight comparisons run from 0 to 7 in this order; Lequal, for example, is 3 on both sides.
KE_SAME(CompareFunc::Never, VK_COMPARE_OP_NEVER);
KE_SAME(CompareFunc::Less, VK_COMPARE_OP_LESS);
KE_SAME(CompareFunc::Equal, VK_COMPARE_OP_EQUAL);
KE_SAME(CompareFunc::Lequal, VK_COMPARE_OP_LESS_OR_EQUAL);
KE_SAME(CompareFunc::Greater, VK_COMPARE_OP_GREATER);
KE_SAME(CompareFunc::Notequal, VK_COMPARE_OP_NOT_EQUAL);
KE_SAME(CompareFunc::Gequal, VK_COMPARE_OP_GREATER_OR_EQUAL);
KE_SAME(CompareFunc::Always, VK_COMPARE_OP_ALWAYS);
// These are bits, so FrontAndBack has to equal Front | Back: 1 | 2 = 3.
KE_SAME(CullMode::None, VK_CULL_MODE_NONE);
KE_SAME(CullMode::Front, VK_CULL_MODE_FRONT_BIT);
KE_SAME(CullMode::Back, VK_CULL_MODE_BACK_BIT);
KE_SAME(CullMode::FrontAndBack, VK_CULL_MODE_FRONT_AND_BACK);
KE_SAME(PolygonMode::Fill, VK_POLYGON_MODE_FILL);
KE_SAME(PolygonMode::Line, VK_POLYGON_MODE_LINE);
KE_SAME(PolygonMode::Point, VK_POLYGON_MODE_POINT);
// Vulkan alternates float and integer colors: transparent black is 0 and 1, opaque black 2 and 3,
// opaque white 4 and 5. Grouping our enumerators by type instead would break the match.
KE_SAME(SamplerBorderColor::BlackTransparentFloat, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK);
KE_SAME(SamplerBorderColor::BlackTransparentInt, VK_BORDER_COLOR_INT_TRANSPARENT_BLACK);
KE_SAME(SamplerBorderColor::BlackOpaqueFloat, VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK);
KE_SAME(SamplerBorderColor::BlackOpaqueInt, VK_BORDER_COLOR_INT_OPAQUE_BLACK);
KE_SAME(SamplerBorderColor::WhiteOpaqueFloat, VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE);
KE_SAME(SamplerBorderColor::WhiteOpaqueInt, VK_BORDER_COLOR_INT_OPAQUE_WHITE);
// Load is 0, so a zeroed load operation means keeping the old contents, not clearing them. Store
// is likewise 0 for the store operation.
KE_SAME(GfxRTAttachmentLoadOp::Load, VK_ATTACHMENT_LOAD_OP_LOAD);
KE_SAME(GfxRTAttachmentLoadOp::Clear, VK_ATTACHMENT_LOAD_OP_CLEAR);
KE_SAME(GfxRTAttachmentLoadOp::DontCare, VK_ATTACHMENT_LOAD_OP_DONT_CARE);
KE_SAME(GfxRTAttachmentStoreOp::Store, VK_ATTACHMENT_STORE_OP_STORE);
KE_SAME(GfxRTAttachmentStoreOp::DontCare, VK_ATTACHMENT_STORE_OP_DONT_CARE);
// Usage flags are single bits, so once each one matches, any combination of them matches as well.
// The first eleven run from 1 to 1024 without a gap.
KE_SAME(GfxIBufferUsage::UsageTransferSrcBIT, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
KE_SAME(GfxIBufferUsage::UsageTransferDstBIT, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
KE_SAME(GfxIBufferUsage::UsageUniformTexelBufferBIT, VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT);
KE_SAME(GfxIBufferUsage::UsageStorageTexelBufferBIT, VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT);
KE_SAME(GfxIBufferUsage::UsageUniformBufferBIT, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
KE_SAME(GfxIBufferUsage::UsageStorageBufferBIT, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
KE_SAME(GfxIBufferUsage::UsageIndexBufferBIT, VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
KE_SAME(GfxIBufferUsage::UsageVertexBufferBIT, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
KE_SAME(GfxIBufferUsage::UsageIndirectBufferBIT, VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT);
// This bit and the next come from Vulkan extensions, and their names keep the vendor suffix, so
// the Vulkan headers in use must declare them.
KE_SAME(GfxIBufferUsage::UsageConditionalRenderingBIT, VK_BUFFER_USAGE_CONDITIONAL_RENDERING_BIT_EXT);
KE_SAME(GfxIBufferUsage::UsageRayTracingBIT, VK_BUFFER_USAGE_RAY_TRACING_BIT_NV);
// Not the next bit in line: the value jumps from 1024 to 131072, so it cannot be left to follow
// from its neighbour.
KE_SAME(GfxIBufferUsage::UsageShaderDeviceAddressBIT, VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT);
// Image usage has a numbering of its own that agrees with the buffer flags only in part: 4 is
// Sampled here but the uniform texel buffer above. The two sets must not be mixed.
KE_SAME(GfxITextureUsage::UsageTransferSrcBIT, VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
KE_SAME(GfxITextureUsage::UsageTransferDstBIT, VK_IMAGE_USAGE_TRANSFER_DST_BIT);
KE_SAME(GfxITextureUsage::UsageSampledBIT, VK_IMAGE_USAGE_SAMPLED_BIT);
KE_SAME(GfxITextureUsage::UsageStorageBIT, VK_IMAGE_USAGE_STORAGE_BIT);
KE_SAME(GfxITextureUsage::UsageColorAttachmentBIT, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
KE_SAME(GfxITextureUsage::UsageDepthStencilAttachmentBIT, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
KE_SAME(GfxITextureUsage::UsageTransientAttachmentBIT, VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT);
KE_SAME(GfxITextureUsage::UsageInputAttachmentBIT, VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT);
// The last two image bits, 256 and 512, are extension flags as well.
KE_SAME(GfxITextureUsage::UsageShadingRateImageBIT, VK_IMAGE_USAGE_SHADING_RATE_IMAGE_BIT_NV);
KE_SAME(GfxITextureUsage::UsageFragmentDensityMapBIT, VK_IMAGE_USAGE_FRAGMENT_DENSITY_MAP_BIT_EXT);
// The five build flags are the bits 1, 2, 4, 8 and 16, and can be combined like the usage flags.
KE_SAME(GfxIAccelerationStructureUsage::UsageAllowUpdateBIT, VK_BUILD_ACCELERATION_STRUCTURE_ALLOW_UPDATE_BIT_KHR);
KE_SAME(GfxIAccelerationStructureUsage::UsageAllowCompactionBIT,
        VK_BUILD_ACCELERATION_STRUCTURE_ALLOW_COMPACTION_BIT_KHR);
KE_SAME(GfxIAccelerationStructureUsage::UsagePreferFastTraceBIT,
        VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR);
KE_SAME(GfxIAccelerationStructureUsage::UsagePreferFastBuildBIT,
        VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_BUILD_BIT_KHR);
KE_SAME(GfxIAccelerationStructureUsage::UsageLowMemoryBIT, VK_BUILD_ACCELERATION_STRUCTURE_LOW_MEMORY_BIT_KHR);
// Image layouts 0 to 8 only; the program's own values follow.
KE_SAME(GfxRTAttachmentLayout::Undefined, VK_IMAGE_LAYOUT_UNDEFINED);
// A layout is a plain number, not a bit, so layouts cannot be combined as the usage flags above
// can.
KE_SAME(GfxRTAttachmentLayout::General, VK_IMAGE_LAYOUT_GENERAL);
KE_SAME(GfxRTAttachmentLayout::ColorAttachmentOptimal, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
KE_SAME(GfxRTAttachmentLayout::DepthStencilAttachmentOptimal, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
KE_SAME(GfxRTAttachmentLayout::DepthStencilReadOnlyOptimal, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
KE_SAME(GfxRTAttachmentLayout::ShaderReadOnlyOptimal, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
KE_SAME(GfxRTAttachmentLayout::TransferSrcOptimal, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
KE_SAME(GfxRTAttachmentLayout::TransferDstOptimal, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
KE_SAME(GfxRTAttachmentLayout::Preinitialized, VK_IMAGE_LAYOUT_PREINITIALIZED);
#undef KE_SAME

// The ones that keep their own numbers, unlike Vulkan's.
static_assert(static_cast<int>(PrimitiveTopology::LineStrip) == 1 && static_cast<int>(PrimitiveTopology::Lines) == 2 &&
              static_cast<int>(PrimitiveTopology::Triangles) == 5);
// Vulkan has the clamping decrement at 4, Invert at 5 and the wrapping increment at 6. A direct
// cast would thus turn IncrementWrap, 4 here, into a clamping decrement; these values need a
// table.
static_assert(static_cast<int>(StencilOp::IncrementWrap) == 4 && static_cast<int>(StencilOp::Decrement) == 5 &&
              static_cast<int>(StencilOp::Invert) == 7);
// The reverse of Vulkan, where repeat is 0 and clamp to edge is 2: a direct cast would swap the
// two.
static_assert(static_cast<int>(TextureWrap::ClampToEdge) == 0 && static_cast<int>(TextureWrap::Repeat) == 2);
// Vulkan gives 0 to counter-clockwise, so a direct cast would flip which faces count as front.
static_assert(static_cast<int>(GfxFrontFaceWinding::Clockwise) == 0);
} // namespace
