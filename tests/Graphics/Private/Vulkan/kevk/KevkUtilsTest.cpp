/*
 * Checks the conversions between the engine's enumerations and Vulkan's, the names given to Vulkan
 * values, and the sorted name lists. Most tests walk a table of inputs and expected results and
 * print the failing input. Much of what they pin down is the edge of each mapping: values without
 * a counterpart, and values whose way back differs from the way there.
 */
#include "Graphics/Private/Vulkan/kevk/KevkUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
using namespace ke::graphics;
using namespace ke::graphics::kevk;
using ke::PixelFormat;
using F = GfxVertexComponentFormat;
using S = GfxResourceState;

// Vulkan's enumerations end in a MAX_ENUM member of this value, which the conversions return for
// input outside their table. It is compared as uint32_t to avoid mixing enumeration types.
constexpr uint32_t kMaxEnum = 0x7FFFFFFF;

TEST(KevkConversions, PixelFormatsMapOneWayAndBackAsFarAsVulkanAllows)
{
    // vk is the raw VkFormat number, and back is what that number converts to in the other
    // direction. Where back is Unknown the way there loses information: A8 becomes 9, an ordinary
    // one-channel format, which does not lead back to A8.
    const struct
    {
        PixelFormat format;
        int64_t vk;
        PixelFormat back;
    } cases[] = {
        {PixelFormat::Unknown, 0, PixelFormat::Unknown},
        {PixelFormat::RGBA8888, 37, PixelFormat::RGBA8888},
        {PixelFormat::RGB10A2, 58, PixelFormat::RGB10A2},
        {PixelFormat::SRGB888A8, 43, PixelFormat::SRGB888A8},
        {PixelFormat::Depth24, 125, PixelFormat::Depth24},
        {PixelFormat::Depth32Stencil8X24, 130, PixelFormat::Depth32Stencil8X24},
        {PixelFormat::A8, 9, PixelFormat::Unknown},
        {PixelFormat::RGBA16U, 95, PixelFormat::Unknown},
        {PixelFormat::ATC_RGB, 0, PixelFormat::Unknown},
        {PixelFormat::PVRTC2_RGBA, 1000054000, PixelFormat::Unknown},
        {PixelFormat::UInt32, 98, PixelFormat::UInt32},
        {static_cast<PixelFormat>(47), 0, PixelFormat::Unknown},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(PixelFormatToVkFormat(c.format), c.vk) << static_cast<int>(c.format);
        EXPECT_EQ(VkFormatToPixelFormat(static_cast<VkFormat>(c.vk)), c.back) << c.vk;
    }
    // The two directions are separate mappings: RGBA16U converts to 95, the UINT format, yet it is
    // the UNORM format that converts to RGBA16U.
    EXPECT_EQ(VkFormatToPixelFormat(VK_FORMAT_R16G16B16A16_UNORM), PixelFormat::RGBA16U);
    EXPECT_EQ(VkFormatToPixelFormat(VK_FORMAT_B8G8R8A8_SINT), PixelFormat::BGRA8888);
    EXPECT_EQ(VkFormatToPixelFormat(VK_FORMAT_B8G8R8A8_SRGB), PixelFormat::Unknown);
    // The aspect bits are 1 for colour, 2 for depth and 4 for stencil, so a combined depth and
    // stencil format gives 2 + 4 = 6.
    EXPECT_EQ(VkFormatToImageAspect(VK_FORMAT_D24_UNORM_S8_UINT), 6u);
    EXPECT_EQ(VkFormatToImageAspect(VK_FORMAT_S8_UINT), 4u);
    EXPECT_EQ(VkFormatToImageAspect(VK_FORMAT_UNDEFINED), 0u);
    EXPECT_EQ(VkFormatToImageAspect(VK_FORMAT_R8_UNORM), 1u);
}

TEST(KevkConversions, PipelineEnumerationsPassThroughOrFollowTheirTables)
{
    EXPECT_EQ(StencilOpToVkStencilOp(StencilOp::IncrementWrap), VK_STENCIL_OP_INCREMENT_AND_WRAP);
    EXPECT_EQ(StencilOpToVkStencilOp(StencilOp::Invert), VK_STENCIL_OP_INVERT);
    EXPECT_EQ(static_cast<uint32_t>(StencilOpToVkStencilOp(static_cast<StencilOp>(8))), kMaxEnum);
    EXPECT_EQ(PrimitiveTopologyToVkPrimitiveTopology(PrimitiveTopology::LineStrip), VK_PRIMITIVE_TOPOLOGY_LINE_STRIP);
    EXPECT_EQ(PrimitiveTopologyToVkPrimitiveTopology(PrimitiveTopology::Triangles), VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
    EXPECT_EQ(TextureWrapToVkSamplerAddressMode(TextureWrap::Repeat), VK_SAMPLER_ADDRESS_MODE_REPEAT);
    EXPECT_EQ(TextureWrapToVkSamplerAddressMode(TextureWrap::ClampToBorder), VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER);
    EXPECT_EQ(FrontFaceWindingToVkFrontFace(GfxFrontFaceWinding::Clockwise), VK_FRONT_FACE_CLOCKWISE);
    // Blend factors keep their number up to 18, the last one in core Vulkan; 19 is already outside
    // and gives the MAX_ENUM value.
    EXPECT_EQ(BlendFactorToVkBlendFactor(static_cast<BlendFactor>(18)), 18);
    EXPECT_EQ(static_cast<uint32_t>(BlendFactorToVkBlendFactor(static_cast<BlendFactor>(19))), kMaxEnum);
    EXPECT_EQ(CompareFuncToVkCompareOp(CompareFunc::Always), VK_COMPARE_OP_ALWAYS);
}

TEST(KevkConversions, DataTypesGiveOneColumnsFormatAndItsLocations)
{
    // The format describes one column, and a matrix repeats it over several locations. A location
    // holds 16 bytes, so a column of three doubles, 24 bytes, needs two: DoubleMat2x3 has its
    // columns at 0 and 24 and their second halves at 16 and 40.
    const struct
    {
        F type;
        int64_t format;
        uint32_t locations;
        uint32_t offsets[8];
    } cases[] = {
        {F::Unknown, 0, 0, {}},
        {F::Int8Vec3, 28, 1, {0}},
        {F::UInt16Vec4, 95, 1, {0}},
        {F::Float, 100, 1, {0}},
        {F::FloatMat4x3, 106, 4, {0, 12, 24, 36}},
        {F::FloatMat4x4, 109, 4, {0, 16, 32, 48}},
        {F::FloatMat3x2, 103, 3, {0, 8, 16}},
        {F::Double, 112, 1, {0}},
        {F::DoubleVec4, 121, 2, {0, 16}},
        {F::DoubleMat2x4, 121, 4, {0, 16, 32, 48}},
        {F::DoubleMat2x3, 118, 4, {0, 16, 24, 40}},
        {F::DoubleMat4x3, 118, 8, {0, 16, 24, 40, 48, 64, 72, 88}},
        {F::DoubleMat3x2, 115, 3, {0, 16, 32}},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(DataTypeToVkFormat(c.type), c.format) << DataTypeToString(c.type);
        EXPECT_EQ(GetDataTypeLocationCount(c.type), c.locations) << DataTypeToString(c.type);
        // Only as many offsets are compared as there are locations, so Unknown, with none, checks
        // no offset. Eight slots are enough for the largest row, DoubleMat4x3 with 4 * 2
        // locations.
        for (uint32_t i = 0; i < c.locations; ++i)
            EXPECT_EQ(GetDataTypeLocationOffset(c.type, i), c.offsets[i]) << DataTypeToString(c.type) << " " << i;
    }
}

TEST(KevkConversions, BarrierStatesNeverGiveAnEmptyStageMask)
{
    // These are the graphics shader stages passed in by the caller. The ShaderResource rows expect
    // the compute stage in addition to them.
    const VkPipelineStageFlags shaders = VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
    // vkCmdPipelineBarrier does not accept an empty stage mask, so even state 0 yields a stage:
    // the top of the pipe as source, the bottom as destination. Combined states join their stages
    // and accesses, but an image has a single layout at a time, so the combinations here give
    // UNDEFINED. The access 0x6 is index read, 2, plus vertex attribute read, 4.
    const struct
    {
        uint32_t state;
        VkPipelineStageFlags source;
        VkPipelineStageFlags destination;
        VkAccessFlags access;
        VkImageLayout layout;
    } cases[] = {
        {Bits(S::Undefined), VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0,
         VK_IMAGE_LAYOUT_UNDEFINED},
        {Bits(S::Present), VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT,
         VK_ACCESS_MEMORY_READ_BIT, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR},
        {Bits(S::ShaderResource), shaders | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
         shaders | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT,
         VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
        {Bits(S::CopyDest), VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
         VK_ACCESS_TRANSFER_WRITE_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL},
        {Bits(S::VertexBuffer | S::IndexBuffer), VK_PIPELINE_STAGE_VERTEX_INPUT_BIT,
         VK_PIPELINE_STAGE_VERTEX_INPUT_BIT, 0x6, VK_IMAGE_LAYOUT_UNDEFINED},
        {Bits(S::CopySource | S::ShaderResource),
         VK_PIPELINE_STAGE_TRANSFER_BIT | shaders | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
         VK_PIPELINE_STAGE_TRANSFER_BIT | shaders | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
         VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_SHADER_READ_BIT, VK_IMAGE_LAYOUT_UNDEFINED},
        {0, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, VK_IMAGE_LAYOUT_UNDEFINED},
    };
    for (const auto& c : cases)
    {
        // The flag selects the side of the barrier: true asks for the stages to wait for, false
        // for the stages that have to wait. Present is a row where the two differ.
        EXPECT_EQ(ResourceStateToVkPipelineStage(c.state, true, shaders), c.source) << c.state;
        EXPECT_EQ(ResourceStateToVkPipelineStage(c.state, false, shaders), c.destination) << c.state;
        EXPECT_EQ(ResourceStateToVkAccessFlags(c.state), c.access) << c.state;
        EXPECT_EQ(ResourceStateToVkImageLayout(c.state), c.layout) << c.state;
    }
}

TEST(KevkConversions, NamesAreVulkansOwnAndEmptyForTheUnlisted)
{
    EXPECT_STREQ(VkResultToString(VK_ERROR_OUT_OF_POOL_MEMORY), "VK_ERROR_OUT_OF_POOL_MEMORY");
    // An unlisted value gives an empty string and not null, so the result can be passed straight
    // to a formatter.
    EXPECT_STREQ(VkResultToString(static_cast<VkResult>(-13)), "");
    EXPECT_STREQ(VkFormatToString(VK_FORMAT_B8G8R8A8_UNORM), "VK_FORMAT_B8G8R8A8_UNORM");
    EXPECT_STREQ(VkFormatToString(VK_FORMAT_ASTC_12x12_SRGB_BLOCK), "VK_FORMAT_ASTC_12x12_SRGB_BLOCK");
    EXPECT_STREQ(VkFormatToString(static_cast<VkFormat>(1000156033)), "VK_FORMAT_G16_B16_R16_3PLANE_444_UNORM");
    // 185 is one past the last ASTC format checked above, and so falls in the gap before the
    // extension formats, whose numbers start above 1000000000.
    EXPECT_STREQ(VkFormatToString(static_cast<VkFormat>(185)), "");
    EXPECT_STREQ(VkColorSpaceToString(VK_COLOR_SPACE_SRGB_NONLINEAR_KHR), "VK_COLOR_SPACE_SRGB_NONLINEAR_KHR");
    EXPECT_STREQ(VkPhysicalDeviceTypeToString(VK_PHYSICAL_DEVICE_TYPE_CPU), "VK_PHYSICAL_DEVICE_TYPE_CPU");
    // Set bits are written from the lowest up and joined with a bar: 0x11 is 0x1 for vertex and
    // 0x10 for fragment. With no bit set the text is empty.
    EXPECT_EQ(VkShaderStageFlagsToString(0x11), "VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT");
    EXPECT_EQ(VkShaderStageFlagsToString(0x4), "VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT");
    EXPECT_EQ(VkShaderStageFlagsToString(0x140), "VK_SHADER_STAGE_RAYGEN_BIT_NV | VK_SHADER_STAGE_TASK_BIT_NV");
    EXPECT_EQ(VkShaderStageFlagsToString(0), "");
    EXPECT_EQ(VkCompositeAlphaFlagsToString(0x9), "VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR | VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR");
}

TEST(KevkNameLists, StaySortedWithoutDuplicates)
{
    NameList names;
    // Four names go in and three remain. Since the list stays sorted after each insertion, the
    // order in which names arrive has no effect on the result.
    for (const char* name : {"VK_KHR_xlib_surface", "VK_KHR_surface", "VK_KHR_surface", "VK_EXT_debug_utils"})
        InsertName(names, name);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_STREQ(names[0], "VK_EXT_debug_utils");
    EXPECT_STREQ(names[2], "VK_KHR_xlib_surface");
    // The lookup needs the sorted order that InsertName keeps, and names match by their text, as
    // the repeated VK_KHR_surface above shows.
    EXPECT_TRUE(ContainsName(names, "VK_KHR_surface"));
    EXPECT_FALSE(ContainsName(names, "VK_KHR_swapchain"));
    EXPECT_EQ(ToString(names), "[ VK_EXT_debug_utils, VK_KHR_surface, VK_KHR_xlib_surface ]");
}
} // namespace
