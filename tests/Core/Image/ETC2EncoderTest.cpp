// ETC2 blocks decoded by Mesa's llvmpipe (tests/Support/EglEtc2.h): per
// block, the decoded colours give exactly the error the encoder returned,
// and alpha is 255 or 0 as the pixel was visible, at qualities on both sides
// of each threshold.

#include "Core/Image/ETC2Encoder.h"

#include "Support/EglEtc2.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace
{
using Pixels = std::vector<uint32_t>;

// Red sits in the low byte and alpha in the top one, so channel c of a pixel is (value >> (8 * c))
// & 255, the form Error relies on.
constexpr uint32_t Rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 255)
{
    return r | (g << 8) | (b << 16) | (a << 24);
}

// The test blocks: the edge cases, smooth and sharp content, random noise.
std::vector<Pixels> TestBlocks()
{
    // Other tests pick blocks by position: 0 is uniform, 1 has one pixel that is not opaque, 2 is
    // wholly transparent, 3 is the white corner and 4 the ramp. Append new blocks at the end so
    // that these indices hold.
    std::vector<Pixels> blocks;
    blocks.push_back(Pixels(16, Rgba(100, 150, 200)));
    Pixels one(16, Rgba(90, 40, 10));
    // Alpha 254 already counts as transparent: visibility here means alpha exactly 255, not merely
    // above some midpoint.
    one[6] = Rgba(90, 40, 10, 254);
    blocks.push_back(one);
    blocks.push_back(Pixels(16, Rgba(1, 2, 3, 0)));
    Pixels corner(16, Rgba(0, 0, 0));
    for (int i : {0, 1, 4, 5})
        corner[i] = Rgba(255, 255, 255);
    blocks.push_back(corner);
    Pixels ramp(16);
    for (int i = 0; i < 16; ++i)
        ramp[i] = Rgba(16 * i, 255 - 12 * i, 100 + (i % 4) * 30, i == 9 ? 3 : 255);
    blocks.push_back(ramp);
    std::mt19937 random(9);
    for (int n = 0; n < 6; ++n)
    {
        Pixels noise(16);
        // Only the last noise block has holes, in about a quarter of its pixels; the n == 5 test
        // comes first, so the other blocks draw no number for alpha.
        for (uint32_t& p : noise)
            p = Rgba(random() & 255, random() & 255, random() & 255, n == 5 && (random() & 3) == 0 ? 0 : 255);
        blocks.push_back(noise);
    }
    // Two colours: the material of the T and H modes.
    Pixels two(16);
    // (i * 7) % 3 is zero just for multiples of 3, so pixels 0, 3, 6, 9, 12 and 15 are blue and
    // the other ten red.
    for (int i = 0; i < 16; ++i)
        two[i] = (i * 7) % 3 ? Rgba(200, 30, 40) : Rgba(20, 90, 230);
    blocks.push_back(two);
    return blocks;
}

// Sums the absolute red, green and blue differences over the opaque pixels. The stride is in
// bytes, while x0 is the block's left edge in pixels.
int Error(const Pixels& block, const uint8_t* decoded, int stride, int x0)
{
    int error = 0;
    for (int p = 0; p < 16; ++p)
    {
        if ((block[p] >> 24) != 255)
            continue;
        // With x0 = 4, pixel 6 lies in row 1, column 4 + 2 = 6, so its colour starts at stride +
        // 24.
        const uint8_t* d = decoded + (p / 4) * stride + (x0 + p % 4) * 4;
        for (int c = 0; c < 3; ++c)
            error += std::abs(int((block[p] >> (8 * c)) & 255) - int(d[c]));
    }
    return error;
}

TEST(ETC2EncoderTest, DecodedBlocksGiveTheReturnedErrorAtEveryThreshold)
{
    const ke::test::EglEtc2Decoder gl;
    if (!gl.Ready())
        FAIL() << "needs EGL surfaceless with Mesa's llvmpipe (packages libegl-dev, libgl-dev)";
    const std::vector<Pixels> blocks = TestBlocks();
    const int count = int(blocks.size());
    for (const int quality : {0, 9, 10, 19, 20, 21, 49, 50, 59, 60, 90, 91, 100})
    {
        std::vector<uint8_t> bytes;
        std::vector<int> errors;
        for (const Pixels& block : blocks)
        {
            // A fresh result for each block is needed: the encoder keeps a block already held if
            // it is better, so a reused one could carry an earlier block's bytes over.
            ke::ETC2BlockResult result;
            errors.push_back(ke::EncodeETC2Block(block.data(), quality, result));
            EXPECT_EQ(errors.back(), result.error);
            bytes.insert(bytes.end(), result.bytes, result.bytes + 8);
        }
        // The blocks form a strip one block high. Twelve of them give 96 bytes, 48 x 4 pixels and
        // a decoded stride of 16 * 12 = 192 bytes.
        const auto decoded = gl.Decode(bytes, 4 * count, 4);
        ASSERT_TRUE(decoded.has_value());
        for (int b = 0; b < count; ++b)
        {
            EXPECT_EQ(Error(blocks[b], decoded->data(), 16 * count, 4 * b), errors[b])
                << "block " << b << " quality " << quality;
            for (int p = 0; p < 16; ++p)
                EXPECT_EQ((*decoded)[(p / 4) * 16 * count + (4 * b + p % 4) * 4 + 3],
                          (blocks[b][p] >> 24) == 255 ? 255 : 0)
                    << "block " << b << " pixel " << p << " quality " << quality;
        }
    }
}

// Byte 0's red with its difference: outside 0..31 marks the T mode.
bool IsTMode(const ke::ETC2BlockResult& result)
{
    // The top five bits are red, 0 to 31, and the low three a two's complement difference, -4 to
    // 3. Byte 0xFB gives 31 + 3 = 34, which is T mode; 0xFF gives 31 - 1 = 30, which is not.
    const int red = result.bytes[0] >> 3;
    const int difference = (result.bytes[0] & 4) ? int(result.bytes[0] & 7) - 8 : int(result.bytes[0] & 7);
    return red + difference < 0 || red + difference > 31;
}

TEST(ETC2EncoderTest, EdgeBlocksTakeTheirModes)
{
    const std::vector<Pixels> blocks = TestBlocks();
    ke::ETC2BlockResult uniform;
    ke::EncodeETC2Block(blocks[0].data(), 5, uniform);
    EXPECT_FALSE(IsTMode(uniform));
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(uniform.bytes[c] & 7, 0) << "both halves share the base colour";
    EXPECT_EQ(uniform.bytes[3] & 2, 2) << "opaque";

    ke::ETC2BlockResult hidden;
    ke::EncodeETC2Block(blocks[1].data(), 100, hidden);
    EXPECT_EQ(hidden.bytes[3] & 2, 0);
    // The indices are two big-endian 16-bit planes, the high bits in bytes 4 and 5, the low bits
    // in bytes 6 and 7.
    const uint32_t high = uint32_t(hidden.bytes[4]) << 8 | hidden.bytes[5];
    const uint32_t low = uint32_t(hidden.bytes[6]) << 8 | hidden.bytes[7];
    for (int p = 0; p < 16; ++p)
    {
        // Index bits run down the columns while pixels run along the rows: pixel 6 is column 2,
        // row 1, hence bit 2 * 4 + 1 = 9. High bit 1 with low bit 0 is index 2, the transparent
        // one when the opaque bit is clear.
        const int bit = (p % 4) * 4 + p / 4;
        const bool transparentIndex = ((high >> bit) & 1) && !((low >> bit) & 1);
        EXPECT_EQ(transparentIndex, p == 6) << p;
    }

    ke::ETC2BlockResult empty;
    // With no visible pixel nothing can add to the error, so it is 0; index 2 throughout sets the
    // high plane and clears the low one.
    EXPECT_EQ(ke::EncodeETC2Block(blocks[2].data(), 50, empty), 0);
    EXPECT_EQ(empty.bytes[4] | empty.bytes[5], 0xFF);
    EXPECT_EQ(empty.bytes[6] | empty.bytes[7], 0);

    ke::ETC2BlockResult corner;
    ke::EncodeETC2Block(blocks[3].data(), 5, corner);
    EXPECT_TRUE(IsTMode(corner)) << "no differential candidate";

    // A better block already held stays.
    ke::ETC2BlockResult held;
    // The result is also an input: its error is the bound a candidate must beat. Nothing beats 0,
    // so the bytes stay as they were.
    held.error = 0;
    EXPECT_EQ(ke::EncodeETC2Block(blocks[4].data(), 100, held), 0);
    EXPECT_EQ(held.bytes[0], 0);
}

TEST(ETC2EncoderTest, ImageBlocksGoRowByRow)
{
    // Two blocks side by side, so x < 4 separates them. The image encoder must write the left
    // block's 8 bytes first, each equal to what the single-block call gives at the same quality.
    Pixels image(8 * 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            image[y * 8 + x] = x < 4 ? Rgba(10, 20, 30) : Rgba(200, 100, 0);
    std::vector<uint8_t> blocks(16);
    ke::EncodeETC2Image(8, 4, image.data(), blocks.data(), 50);
    const Pixels left(16, Rgba(10, 20, 30));
    const Pixels right(16, Rgba(200, 100, 0));
    ke::ETC2BlockResult a, b;
    ke::EncodeETC2Block(left.data(), 50, a);
    ke::EncodeETC2Block(right.data(), 50, b);
    EXPECT_EQ(std::vector<uint8_t>(blocks.begin(), blocks.begin() + 8), std::vector<uint8_t>(a.bytes, a.bytes + 8));
    EXPECT_EQ(std::vector<uint8_t>(blocks.begin() + 8, blocks.end()), std::vector<uint8_t>(b.bytes, b.bytes + 8));
}
} // namespace
