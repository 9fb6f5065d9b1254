// The fitting BC1 encoder: its block rules, and blocks of every encoder
// decoded by Pillow, ImageMagick and libsquish (the published palette) from a
// DDS file. Those three agree to the byte; our own decoder keeps its 3/4 and
// 1/4 weights and unreplicated end colours, which the stored texture
// segments were made for, and lands a few dB from them.

#include "BC1/BC1.h"

#include "Support/ExternalTool.h"
#include "kv_t/PythonCheck.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>
#include <squish.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// Copies the first 16 texels, row by row, into the plain array the encoder takes. The list must
// hold at least 16 entries, because operator[] does not check.
uint64_t Fit(int32_t level, const std::vector<std::array<float, 4>>& texels)
{
    float rgba[16][4];
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 4; ++c)
            rgba[i][c] = texels[static_cast<size_t>(i)][static_cast<size_t>(c)];
    return ke::EncodeBC1BlockFit(level, rgba);
}

// The low 32 bits of a block hold the two 565 end colours, colour 0 lowest. Above them each texel
// has two bits, texel 0 first: texel 3 is read with a shift of 32 + 6 = 38.
uint32_t Index(uint64_t block, int texel)
{
    return static_cast<uint32_t>(block >> (32 + 2 * texel)) & 3;
}

TEST(BC1FitTest, BlockRules)
{
    const std::array<float, 4> red{1, 0, 0, 1}, blue{0, 0, 1, 1}, clear{0.5f, 0.5f, 0.5f, 0};
    // One transparent texel among two colours: three-colour mode, index 3.
    std::vector<std::array<float, 4>> texels(16, red);
    // Rows 0 and 1 stay red, rows 2 and 3 turn blue, so texels 0 and 15 stand for the two colours
    // below.
    for (int i = 8; i < 16; ++i)
        texels[static_cast<size_t>(i)] = blue;
    texels[3] = clear;
    for (int32_t level : {0, 4})
    {
        const uint64_t block = Fit(level, texels);
        // The order of the end colours selects the mode: colour 0 not above colour 1 means three
        // colours, and only then does index 3 mean transparent.
        EXPECT_LE(block & 0xFFFF, block >> 16 & 0xFFFF) << level;
        EXPECT_EQ(Index(block, 3), 3u) << level;
        // Different indices prove that making room for transparency did not merge red and blue
        // into one colour.
        EXPECT_NE(Index(block, 0), Index(block, 15)) << level;
    }
    // All opaque: four-colour mode, red and blue at the two ends.
    texels[3] = red;
    const uint64_t four = Fit(4, texels);
    EXPECT_GT(four & 0xFFFF, four >> 16 & 0xFFFF);
    // Full red is 31 in the top five bits, 0xF800, and full blue is 31 in the low five, 0x001F.
    // Red is the larger number, so it has to be colour 0 for four-colour mode.
    EXPECT_EQ((std::array{four & 0xFFFF, four >> 16 & 0xFFFF}), (std::array<uint64_t, 2>{0xF800, 0x001F}));
    // One colour: both end colours, index 0 (3 where transparent).
    std::vector<std::array<float, 4>> uniform(16, {0.2f, 0.4f, 0.6f, 1});
    // Only the alpha of texel 9 changes, so nothing but its transparency can give it another
    // index.
    uniform[9][3] = 0.25f;
    const uint64_t one = Fit(4, uniform);
    EXPECT_EQ(one & 0xFFFF, one >> 16 & 0xFFFF);
    EXPECT_EQ(Index(one, 0), 0u);
    EXPECT_EQ(Index(one, 9), 3u);
    // No opaque texel: colours 0, every index 3.
    EXPECT_EQ(Fit(4, std::vector<std::array<float, 4>>(16, clear)), uint64_t(0xFFFFFFFFu) << 32);
}

// A 128-byte DDS header for DXT1 blocks of a w x h picture.
Bytes Dds(const Bytes& blocks, uint32_t w, uint32_t h)
{
    // 32 words are the 4-byte magic and the 124-byte header, so a header field sits one word later
    // here than its own offset says. The words are copied as they lie in memory, which fits the
    // format on a little-endian machine.
    uint32_t header[32] = {};
    std::memcpy(header, "DDS ", 4);
    header[1] = 124;
    // Caps, height, width, pixel format and linear size are marked as present; the last makes word
    // 5 the byte count of all blocks instead of a row pitch.
    header[2] = 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000;
    header[3] = h;
    header[4] = w;
    header[5] = static_cast<uint32_t>(blocks.size());
    header[19] = 32;
    // This flag says that the pixel format is named by the four-character code in the next word.
    header[20] = 0x4;
    std::memcpy(&header[21], "DXT1", 4);
    header[27] = 0x1000;
    Bytes out(reinterpret_cast<const uint8_t*>(header), reinterpret_cast<const uint8_t*>(header) + 128);
    out.insert(out.end(), blocks.begin(), blocks.end());
    return out;
}

// A file that cannot be opened gives an empty result, not an error, so callers have to check the
// size.
Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Signal-to-noise ratio over the red, green and blue of the texels that count as opaque in the
// source. The mean error is held at 1e-9 or more, so equal pictures give about 138 dB instead of
// infinity; with no opaque texel the result is 0.
double Psnr(const Bytes& source, const Bytes& decoded)
{
    double sum = 0;
    size_t count = 0;
    for (size_t p = 0; p + 3 < source.size() && p + 3 < decoded.size(); p += 4)
    {
        // Texels below alpha 0x77 become transparent in the fast encoder and lose their colour, so
        // their error would say nothing about quality.
        if (source[p + 3] < 0x77)
            continue;
        ++count;
        for (int c = 0; c < 3; ++c)
            sum += (double(source[p + c]) - decoded[p + c]) * (double(source[p + c]) - decoded[p + c]);
    }
    return count ? 10 * std::log10(255.0 * 255.0 / std::max(sum / double(3 * count), 1e-9)) : 0;
}

TEST(BC1FitTest, EveryEncoderDecodesAlikeInThreeIndependentDecoders)
{
    if (!ke::test::HaveTool("convert") || !kvtest::HasPython3())
        FAIL() << "needs ImageMagick and python3 (packages imagemagick, python3)";
    ke::test::TempDir dir;
    const std::pair<const char*, std::string> pictures[] = {
        {"gradient", "-size 64x48 gradient:navy-gold"},
        {"noise", "-seed 3 -size 64x48 xc:gray50 +noise Random"},
        {"photo", "rose: -resize 64x48!"},
    };
    // The low 32 bits choose the encoder and the high 32 bits carry the fitting encoder's option,
    // here 2 for the cluster fit.
    const std::pair<const char*, uint64_t> modes[] = {
        {"fast", 0}, {"libsquish", 1}, {"box fit", 2}, {"cluster fit", 2 | uint64_t(2) << 32}};
    for (const auto& [name, recipe] : pictures)
    {
        const std::string rgbaPath = (dir / (std::string(name) + ".rgba")).string();
        ASSERT_TRUE(ke::test::RunTool("convert " + recipe + " -alpha set -depth 8 RGBA:" + ke::test::ShellQuote(rgbaPath)));
        const Bytes source = ReadFile(rgbaPath);
        // 64 x 48 texels of 4 bytes are 12288 bytes; a picture of another size must stop here,
        // before the copy into texels.
        ASSERT_EQ(source.size(), 64u * 48 * 4);
        std::vector<uint32_t> texels(64 * 48);
        std::memcpy(texels.data(), source.data(), source.size());
        for (const auto& [modeName, mode] : modes)
        {
            SCOPED_TRACE(std::string(name) + ", " + modeName);
            // 64 x 48 texels make 16 x 12 blocks of 8 bytes, 1536 bytes.
            Bytes blocks(16 * 12 * 8);
            ke::EncodeBC1Image(blocks.data(), texels.data(), 64, 48, -1, mode);
            Bytes ours(source.size());
            ke::DecodeBC1Image(blocks.data(), 64, 48, ours.data(), 64 * 4);
            Bytes squished(source.size());
            squish::DecompressImage(squished.data(), 64, 48, blocks.data(), squish::kDxt1);

            const std::string dds = (dir / (std::string(name) + ".dds")).string();
            const Bytes file = Dds(blocks, 64, 48);
            std::ofstream(dds, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                       static_cast<std::streamsize>(file.size()));
            const std::string pilPath = dds + ".pil", magickPath = dds + ".magick";
            ASSERT_TRUE(ke::test::RunTool(
                kvtest::Python3() + " -c \"import sys; from PIL import Image; "
                "open(sys.argv[2], 'wb').write(Image.open(sys.argv[1]).convert('RGBA').tobytes())\" " +
                ke::test::ShellQuote(dds) + " " + ke::test::ShellQuote(pilPath)));
            ASSERT_TRUE(ke::test::RunTool("convert " + ke::test::ShellQuote(dds) + " -depth 8 RGBA:" +
                                          ke::test::ShellQuote(magickPath)));
            const Bytes pil = ReadFile(pilPath), magick = ReadFile(magickPath);
            // Transparent texels come out as (0, 0, 0, 0) from every decoder
            // but ImageMagick, which keeps its colour: compare where opaque.
            const auto opaqueEqual = [&](const Bytes& a, const Bytes& b) {
                // Where the first picture is opaque all four bytes must match, so the second has
                // to be opaque there as well.
                for (size_t p = 0; p + 3 < a.size(); p += 4)
                    if (a[p + 3] == 255 && std::memcmp(&a[p], &b[p], 4) != 0)
                        return false;
                return a.size() == b.size();
            };
            EXPECT_TRUE(opaqueEqual(squished, pil));
            EXPECT_TRUE(opaqueEqual(squished, magick));
            // Both figures come from the same blocks, so their gap is due to the decoders alone
            // and not to the encoder.
            const double own = Psnr(source, ours);
            const double reference = Psnr(source, squished);
            std::printf("%-8s %-11s PSNR ours %.2f dB, libsquish/Pillow/ImageMagick %.2f dB\n", name, modeName, own,
                        reference);
            EXPECT_NEAR(own, reference, 6.0);
        }
    }
}
} // namespace
