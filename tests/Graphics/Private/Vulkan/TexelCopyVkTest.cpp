#include "Graphics/Private/Vulkan/TexelCopyVk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
using ke::PixelFormat;
using namespace ke::graphics::detail;

TEST(TexelCopy, ReordersEightBitChannelsAndRepacksTenBitOnes)
{
    const struct
    {
        PixelFormat from;
        std::vector<uint8_t> in;
        PixelFormat to;
        std::vector<uint8_t> out;
    } cases[] = {
        {PixelFormat::RGBA8888, {1, 2, 3, 4}, PixelFormat::SRGB888A8, {1, 2, 3, 4}},
        {PixelFormat::RGBA8888, {1, 2, 3, 4}, PixelFormat::BGRA8888, {3, 2, 1, 4}},
        {PixelFormat::BGRA8888, {3, 2, 1, 4}, PixelFormat::RGB888, {1, 2, 3}},
        {PixelFormat::BGR888, {3, 2, 1}, PixelFormat::RGBA8888, {1, 2, 3, 255}},
        // Red 0x3FF in the low bits becomes red in the high bits, and back.
        {PixelFormat::RGB10A2, {0xFF, 0x03, 0x00, 0xC0}, PixelFormat::RGB10A2, {0x00, 0x00, 0xF0, 0xFF}},
        {PixelFormat::Depth24, {1, 2, 3, 0}, PixelFormat::Depth24, {1, 2, 3, 0}},
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE(CanConvertTexels(c.from, c.to));
        std::vector<uint8_t> out(c.out.size(), 0xEE);
        ASSERT_TRUE(ConvertTexels(out.data(), c.to, out.size(), out.size(), c.in.data(), c.from, c.in.size(),
                                  c.in.size(), 1, 1, 1));
        EXPECT_EQ(out, c.out) << ke::pixelformat::GetName(c.from) << " to " << ke::pixelformat::GetName(c.to);
    }
    EXPECT_EQ(TexelBytesPerBlock(PixelFormat::Depth24), 4u);
}

TEST(TexelCopy, StepsByEachSidesPitchAndRefusesOtherPairs)
{
    // Two rows of two texels; the source rows are 12 bytes apart, the
    // destination's 8.
    const uint8_t source[24] = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 9, 10, 11, 12, 13, 14, 15, 16};
    uint8_t destination[16] = {};
    ASSERT_TRUE(ConvertTexels(destination, PixelFormat::BGRA8888, 8, 16, source, PixelFormat::RGBA8888, 12, 24, 2, 2,
                              1));
    const uint8_t expected[16] = {3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12, 15, 14, 13, 16};
    EXPECT_EQ(0, std::memcmp(destination, expected, 16));
    for (auto [from, to] : {std::pair{PixelFormat::DXT1, PixelFormat::RGBA8888},
                            std::pair{PixelFormat::RGBA8888, PixelFormat::R32f},
                            std::pair{PixelFormat::Unknown, PixelFormat::Unknown}})
    {
        EXPECT_FALSE(CanConvertTexels(from, to));
        uint8_t untouched[4] = {7, 7, 7, 7};
        EXPECT_FALSE(ConvertTexels(untouched, to, 4, 4, source, from, 4, 4, 1, 1, 1));
        EXPECT_EQ(untouched[0], 7);
    }
}

// Two rows of two texels, the depth in the upper 24 bits: the device's
// depth words hold it in the low 24, its stencil bytes the low byte; each
// side steps by its own pitch, and joining gives the texels back.
TEST(TexelCopy, DepthStencilTexelsSplitIntoTheTwoAspectsAndJoinBack)
{
    const uint32_t texels[] = {0xAABBCC01u, 0x11223302u, 0xFFFFFF03u, 0x000000FFu};
    uint32_t depth[6] = {};    // rows 12 bytes apart
    uint8_t stencil[8] = {};   // rows 4 bytes apart
    SplitDepthStencil(PixelFormat::Depth24Stencil8, depth, 12, stencil, 4, texels, 8, 2, 2);
    EXPECT_EQ(depth[0], 0x00AABBCCu);
    EXPECT_EQ(depth[1], 0x00112233u);
    EXPECT_EQ(depth[3], 0x00FFFFFFu);
    EXPECT_EQ(depth[4], 0u);
    EXPECT_EQ(stencil[0], 1);
    EXPECT_EQ(stencil[1], 2);
    EXPECT_EQ(stencil[4], 3);
    EXPECT_EQ(stencil[5], 0xFF);
    // The upper byte of a depth word is not the device's to keep.
    depth[0] |= 0x7F000000u;
    uint32_t back[4] = {};
    JoinDepthStencil(PixelFormat::Depth24Stencil8, back, 8, depth, 12, stencil, 4, 2, 2);
    EXPECT_EQ(0, std::memcmp(back, texels, sizeof(texels)));
}

// The packed 16-bit formats go through the common converters: RGBA5551
// white and a 31-red, alpha-less texel become RGB565 as the CPU converts.
TEST(TexelCopy, PackedSixteenBitFormatsConvertAsTheCommonConverters)
{
    const uint16_t source[2] = {0xFFFF, 31u << 11};
    uint16_t destination[2] = {};
    ASSERT_TRUE(CanConvertTexels(PixelFormat::RGBA5551, PixelFormat::RGB565));
    ASSERT_TRUE(ConvertTexels(destination, PixelFormat::RGB565, 4, 4, source, PixelFormat::RGBA5551, 4, 4, 2, 1, 1));
    uint16_t expected[2] = {};
    ASSERT_TRUE(ke::pixelformat::ConvertPixels(reinterpret_cast<uint8_t*>(expected), PixelFormat::RGB565, 4, 4,
                                               reinterpret_cast<const uint8_t*>(source), PixelFormat::RGBA5551, 4, 4,
                                               4, 1, 1));
    EXPECT_EQ(destination[0], expected[0]);
    EXPECT_EQ(destination[1], expected[1]);
    EXPECT_EQ(destination[0], 0xFFFF);
    EXPECT_FALSE(CanConvertTexels(PixelFormat::RGB10A2, PixelFormat::RGBA8888)) << "its device layout differs";
}
} // namespace
