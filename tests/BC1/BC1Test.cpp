// The BC1 codec: its palette, and blocks of the fast encoder decoded by
// libsquish (the published weights) on ImageMagick-made pictures.

#include "BC1/BC1.h"

#include "Support/ExternalTool.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>
#include <squish.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
using Texels = std::vector<uint32_t>;

// Red goes into the lowest byte, so on a little-endian machine the texel lies in memory as R, G,
// B, A, the order of the picture files read below.
constexpr uint32_t Rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    return r | (g << 8) | (b << 16) | (a << 24);
}

// The decoder writes through four row pointers; they point into one vector, so texel x of row y is
// element 4 * y + x.
Texels Decode(uint64_t block)
{
    Texels texels(16);
    uint32_t* rows[4] = {&texels[0], &texels[4], &texels[8], &texels[12]};
    ke::DecodeBC1Block(block, rows);
    return texels;
}

TEST(BC1Test, DecoderPaletteInBothModes)
{
    // Indices 0, 1, 2, 3 along row 0, then 3 everywhere else.
    const uint64_t indices = 0xFFFFFFE4ull << 32;
    // 0xF800 is above 0x001F, which selects four-colour mode.
    const Texels four = Decode(0xF800 | (0x001Full << 16) | indices);
    // A five-bit 31 is only shifted up, 31 * 8 = 248, and not widened to 255.
    EXPECT_EQ(four[0], Rgba(248, 0, 0, 255));
    EXPECT_EQ(four[1], Rgba(0, 0, 248, 255));
    // Index 2 is three quarters of colour 0 and one of colour 1: 248 * 3 / 4 = 186 red and 248 / 4
    // = 62 blue. Index 3 mirrors it.
    EXPECT_EQ(four[2], Rgba(186, 0, 62, 255));
    EXPECT_EQ(four[3], Rgba(62, 0, 186, 255));
    // With the ends swapped colour 0 is the smaller, so index 2 becomes the plain average, 124,
    // and index 3 a texel of zero in colour and alpha.
    const Texels three = Decode(0x001F | (0xF800ull << 16) | indices);
    EXPECT_EQ(three[2], Rgba(124, 0, 124, 255));
    EXPECT_EQ(three[3], 0u);
    EXPECT_EQ(three[15], 0u);
    // Equal colours are the three-colour mode too.
    EXPECT_EQ(Decode(0x07E0 | (0x07E0ull << 16) | indices)[3], 0u);
}

TEST(BC1Test, FastEncoderAlphaRuleAndUniformBlocks)
{
    Texels texels(16, Rgba(10, 20, 30, 0x76));
    // Alpha 0x76 is just below the limit. A block with no opaque texel has every bit set: equal
    // end colours, hence three-colour mode, and index 3 for each texel.
    EXPECT_EQ(ke::EncodeBC1BlockFast(texels.data()), ~uint64_t(0));

    // 0x77 is the lowest alpha that counts as opaque, so exactly one texel must survive.
    texels[5] = Rgba(200, 100, 50, 0x77);
    const uint64_t one = ke::EncodeBC1BlockFast(texels.data());
    EXPECT_LE(one & 0xFFFF, (one >> 16) & 0xFFFF) << "three-colour mode";
    const Texels decoded = Decode(one);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(decoded[i] >> 24, i == 5 ? 255u : 0u) << i;

    struct Case
    {
        uint32_t texel;
        uint32_t colour0, colour1;
    };
    // (200, 100, 50) rounds to 565 0xCB46: blue field 6, so colour 1 goes
    // down; black has blue 0, so colour 0 goes up.
    const Case cases[] = {{Rgba(200, 100, 50, 255), 0xCB46, 0xCB45}, {Rgba(0, 0, 0, 255), 0x0001, 0x0000}};
    // The ends of a uniform block are kept one blue step apart with colour 0 the larger, as equal
    // ends would switch an opaque block to three-colour mode.
    for (const Case& c : cases)
    {
        const Texels uniform(16, c.texel);
        const uint64_t block = ke::EncodeBC1BlockFast(uniform.data());
        EXPECT_EQ(block & 0xFFFF, c.colour0);
        EXPECT_EQ((block >> 16) & 0xFFFF, c.colour1);
    }
}

TEST(BC1Test, ModeValuesChooseTheEncoder)
{
    Texels texels(16);
    for (size_t i = 0; i < texels.size(); ++i)
        texels[i] = Rgba(uint32_t(i * 16), 255 - uint32_t(i * 8), 40, i == 5 ? 0 : 255);
    // A 4 x 4 picture is exactly one block of 8 bytes, so a single integer can receive the image
    // encoder's output.
    const auto encode = [&](uint64_t mode) {
        uint64_t block = 0;
        ke::EncodeBC1Image(reinterpret_cast<uint8_t*>(&block), texels.data(), 4, 4, -1, mode);
        return block;
    };
    // Values other than 1 and 2 are the fast encoder, whatever the option.
    EXPECT_EQ(encode(7), ke::EncodeBC1BlockFast(texels.data()));
    // The low half is 0 here, so the 7 in the option half must change nothing.
    EXPECT_EQ(encode(uint64_t(7) << 32), ke::EncodeBC1BlockFast(texels.data()));
    uint64_t squished = 0;
    squish::Compress(reinterpret_cast<const squish::u8*>(texels.data()), &squished, squish::kDxt1);
    EXPECT_EQ(encode(1), squished);
    // The fitting encoder's options: 1 gives the box-fit block of option 0.
    EXPECT_EQ(encode(2 | uint64_t(1) << 32), encode(2));
}

// Compares only texels whose alpha in a is 0x77 or more and reports their number. If there are
// none, the mean is 0 / 0 and the caller's EXPECT_GT fails on the NaN; equal pictures give
// infinity, which passes.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t& compared)
{
    double sum = 0;
    compared = 0;
    for (size_t p = 0; p + 3 < a.size(); p += 4)
    {
        if (a[p + 3] < 0x77)
            continue;
        ++compared;
        for (int c = 0; c < 3; ++c)
            sum += (double(a[p + c]) - b[p + c]) * (double(a[p + c]) - b[p + c]);
    }
    const double mse = sum / double(3 * compared);
    return 10 * std::log10(255.0 * 255.0 / mse);
}

// Pictures with smooth and sharp edges and a soft alpha edge, 64 x 48.
TEST(BC1Test, FastBlocksDecodeWithLibsquishAboveThePsnrFloor)
{
    if (!ke::test::HaveTool("convert"))
        FAIL() << "needs ImageMagick (package imagemagick)";
    ke::test::TempDir dir;
    struct Picture
    {
        const char* name;
        std::string recipe;
        double floor;
    };
    // The gradient's alpha grows with the column, i / 64: column 29 gets about 115 and column 30
    // about 119, so the cut at 0x77 runs through the picture.
    const Picture pictures[] = {
        {"rose", "rose: -resize 64x48!", 25.0},
        {"plasma", "-seed 7 -size 64x48 plasma:fractal -blur 0x1", 30.0},
        {"gradient", "-size 64x48 gradient:navy-gold -alpha set -channel A -fx 'i/w' +channel", 34.0},
    };
    for (const Picture& picture : pictures)
    {
        const auto path = dir / (std::string(picture.name) + ".rgba");
        ASSERT_TRUE(ke::test::RunTool("convert " + picture.recipe + " -depth 8 RGBA:" +
                                      ke::test::ShellQuote(path.string())))
            << picture.name;
        std::ifstream file(path, std::ios::binary);
        std::vector<uint8_t> rgba((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        ASSERT_EQ(rgba.size(), 64u * 48 * 4);

        std::vector<uint8_t> blocks(16 * 12 * 8);
        std::vector<uint32_t> texels(64 * 48);
        std::memcpy(texels.data(), rgba.data(), rgba.size());
        ke::EncodeBC1Image(blocks.data(), texels.data(), 64, 48, -1, 0);
        std::vector<uint8_t> decoded(rgba.size());
        squish::DecompressImage(decoded.data(), 64, 48, blocks.data(), squish::kDxt1);

        size_t compared = 0;
        const double psnr = Psnr(rgba, decoded, compared);
        EXPECT_GT(psnr, picture.floor) << picture.name;
        std::printf("%s: PSNR %.2f dB over %zu opaque pixels\n", picture.name, psnr, compared);
        // Starts at the first alpha byte and steps by texel: what the source has below the limit
        // must decode as fully transparent.
        for (size_t p = 3; p < rgba.size(); p += 4)
        {
            if (rgba[p] < 0x77)
            {
                ASSERT_EQ(decoded[p], 0) << picture.name << " pixel " << p / 4;
            }
        }
    }
}
} // namespace
