// Decoding against independent tools: ImageMagick, netpbm, libwebp's and
// libtiff's tools make the files and dump their pixels; the image must hold
// the same bytes, rows reversed where the decoder stores the bottom row first.

#include "Core/Image/Image.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/KEType/KEType.h"

#include "Support/ExternalTool.h"
#include "Support/FileText.h"
#include "Support/LoggerFixture.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using ke::Image;
using ke::PixelFormat;
using Bytes = std::vector<uint8_t>;

const std::string kConvert = "/usr/bin/convert";
const uint8_t kDht[] = {0xFF, 0xC4};

using ke::test::ReadBytes;
using ke::test::WriteBytes;

Bytes ReversedRows(const Bytes& bytes, size_t pitch)
{
    Bytes reversed;
    for (size_t row = bytes.size() / pitch; row-- > 0;)
        reversed.insert(reversed.end(), bytes.begin() + row * pitch, bytes.begin() + (row + 1) * pitch);
    return reversed;
}

class ImageDecodeTest : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        for (const char* tool : {"/usr/bin/convert", "pnmtopng", "cwebp", "dwebp", "tiffcp", "tiffinfo"})
            if (!ke::test::HaveTool(tool))
                FAIL() << "needs " << tool << " (scripts/install-deps)";
        LoggerFixture::SetUp();
        // A picture that shows every wrong row order, channel order or skew:
        // 37 x 23 (no multiple of a tile or byte), distinct corners.
        Run(kConvert + " -size 37x23 gradient:red-blue -fill lime -draw 'point 0,0' -fill white -draw "
                       "'point 36,22' -fill black -draw 'rectangle 5,3 9,7' -depth 8 " +
            Q("rgb.png"));
        Run(kConvert + " " + Q("rgb.png") + " -alpha set -channel A -fx 'i/w' +channel -depth 8 " + Q("rgba.png"));
    }

    std::string Q(const std::string& name) const { return ke::test::ShellQuote((m_dir / name).string()); }
    std::filesystem::path P(const std::string& name) const { return m_dir / name; }

    static std::string Run(const std::string& command)
    {
        const auto output = ke::test::RunTool(command + " 2>&1");
        EXPECT_TRUE(output.has_value()) << command;
        return output.value_or("");
    }

    // ImageMagick's raw dump of the file in the given layout ("rgba", "gray", ...).
    Bytes Dump(const std::string& name, const std::string& layout, int depth = 8) const
    {
        const std::string raw = (m_dir / (name + "." + layout + ".raw")).string();
        Run(kConvert + " " + Q(name) + " -depth " + std::to_string(depth) + " -endian LSB " +
            // The HDR file's own (linear) values, not ImageMagick's sRGB view of them.
            (depth == 32 ? "-set colorspace sRGB -define quantum:format=floating-point " : "") + layout + ":" +
            ke::test::ShellQuote(raw));
        return ReadBytes(raw);
    }

    ke::test::TempDir m_dir;
};

TEST_F(ImageDecodeTest, StbFormatsGiveTheToolsPixelsBottomRowFirst)
{
    Run(kConvert + " " + Q("rgb.png") + " -colorspace gray " + Q("grey8.png"));
    Run(kConvert + " " + Q("rgb.png") + " -colorspace gray -depth 16 " + Q("grey16.png"));
    Run(kConvert + " -size 37x23 gradient:red-blue -define png:bit-depth=16 " + Q("rgb16.png"));
    Run(kConvert + " " + Q("rgb.png") + " -type TrueColor " + Q("image.bmp"));
    // ImageMagick keeps a TGA's rows in its own order whatever the origin
    // flag says, so the bottom-origin file comes from netpbm, which agrees
    // with the format (and with stb_image).
    Run("pngtopnm " + Q("rgb.png") + " | ppmtotga -rgb > " + Q("bottom.tga"));
    Run(kConvert + " " + Q("rgb.png") + " -type TrueColor -orient TopLeft " + Q("top.tga"));
    Run(kConvert + " " + Q("rgba.png") + " -orient TopLeft " + Q("alpha-top.TGA"));
    Run(kConvert + " " + Q("rgb.png") + " " + Q("image.gif"));
    Run(kConvert + " " + Q("rgb.png") + " -type TrueColor " + Q("image.psd"));
    Run("pngtopnm " + Q("rgb.png") + " > " + Q("image.ppm"));
    Run("pngtopnm " + Q("grey8.png") + " > " + Q("image.pgm"));
    // The TGA origins differ in the files themselves.
    EXPECT_EQ(ReadBytes(P("bottom.tga")).at(17) & 0x20, 0);
    EXPECT_EQ(ReadBytes(P("top.tga")).at(17) & 0x20, 0x20);

    // `reference` is the file whose dump holds the expected pixels.
    const struct
    {
        const char* file;
        const char* reference;
        const char* layout;
        int depth;
        PixelFormat format;
        int bytesPerPixel;
    } cases[] = {
        {"grey8.png", "grey8.png", "gray", 8, PixelFormat::A8, 1},
        {"grey16.png", "grey16.png", "gray", 16, PixelFormat::UInt16, 2},
        {"rgb.png", "rgb.png", "rgb", 8, PixelFormat::RGB888, 3},
        {"rgba.png", "rgba.png", "rgba", 8, PixelFormat::RGBA8888, 4},
        {"rgb16.png", "rgb16.png", "rgb", 16, PixelFormat::RGB16U, 6},
        {"image.bmp", "image.bmp", "rgb", 8, PixelFormat::RGB888, 3},
        {"bottom.tga", "rgb.png", "rgb", 8, PixelFormat::RGB888, 3},
        {"top.tga", "rgb.png", "rgb", 8, PixelFormat::RGB888, 3},
        {"alpha-top.TGA", "rgba.png", "rgba", 8, PixelFormat::RGBA8888, 4},
        // stb_image gives GIF frames and PSD composites four channels.
        {"image.gif", "image.gif", "rgba", 8, PixelFormat::RGBA8888, 4},
        {"image.psd", "rgb.png", "rgba", 8, PixelFormat::RGBA8888, 4},
        {"image.ppm", "image.ppm", "rgb", 8, PixelFormat::RGB888, 3},
        {"image.pgm", "image.pgm", "gray", 8, PixelFormat::A8, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        Image image;
        ASSERT_TRUE(image.LoadFromFile(P(c.file)));
        EXPECT_EQ(image.format, c.format);
        ASSERT_EQ(image.levels.size(), 1u);
        EXPECT_EQ(image.levels[0].width, 37);
        EXPECT_EQ(image.levels[0].height, 23);
        EXPECT_EQ(image.levels[0].byteSize, 37u * 23u * c.bytesPerPixel);
        EXPECT_TRUE(image.data == ReversedRows(Dump(c.reference, c.layout, c.depth), 37 * c.bytesPerPixel));

        const Bytes file = ReadBytes(P(c.file));
        TVector2<int> size;
        PixelFormat format = PixelFormat::Unknown;
        EXPECT_TRUE(Image::ReadInfoFromMemory(file.data(), file.size(), size, format));
        EXPECT_EQ(size, (TVector2<int>{37, 23}));
        EXPECT_EQ(format, c.format);
    }
    EXPECT_TRUE(LoggedLines().empty());
}

TEST_F(ImageDecodeTest, HdrGivesTheToolsFloatsAndRequestedChannelsConvert)
{
    Run(kConvert + " " + Q("rgb.png") + " " + Q("image.hdr"));
    Image hdr;
    ASSERT_TRUE(hdr.LoadFromFile(P("image.hdr")));
    EXPECT_EQ(hdr.format, PixelFormat::RGB32f);
    ASSERT_EQ(hdr.data.size(), 37u * 23u * 12u);
    const Bytes dumped = ReversedRows(Dump("image.hdr", "rgb", 32), 37 * 12);
    ASSERT_EQ(dumped.size(), hdr.data.size());
    std::vector<float> expected(dumped.size() / 4), actual(expected.size());
    std::memcpy(expected.data(), dumped.data(), dumped.size());
    std::memcpy(actual.data(), hdr.data.data(), hdr.data.size());
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR(actual[i], expected[i], 1e-3f + expected[i] * 1e-2f) << i;

    Run(kConvert + " " + Q("rgb.png") + " -quality 95 " + Q("image.jpg"));
    const Bytes jpeg = ReadBytes(P("image.jpg"));
    const struct
    {
        int requested;
        PixelFormat format;
    } cases[] = {{0, PixelFormat::RGB888}, {4, PixelFormat::RGBA8888}, {1, PixelFormat::A8},
                 {3, PixelFormat::RGB888}, {2, PixelFormat::RGB888}, {7, PixelFormat::RGB888}};
    for (const auto& c : cases)
    {
        const Image image(jpeg.data(), jpeg.size(), c.requested);
        EXPECT_EQ(image.format, c.format) << c.requested;
        EXPECT_EQ(image.data.size(), 37u * 23u * ke::pixelformat::GetBitsPerPixel(c.format) / 8) << c.requested;
    }
}

TEST_F(ImageDecodeTest, WebPGivesDwebpsPixelsBottomRowFirst)
{
    Run("cwebp -quiet -lossless " + Q("rgb.png") + " -o " + Q("rgb.webp"));
    Run("cwebp -quiet -lossless -exact " + Q("rgba.png") + " -o " + Q("rgba.webp"));
    // dwebp's PAM: a text header up to "ENDHDR\n", then RGBA bytes.
    auto pam = [&](const std::string& name) {
        Run("dwebp -quiet -pam " + Q(name) + " -o " + Q(name + ".pam"));
        const Bytes file = ReadBytes(P(name + ".pam"));
        const std::string text(file.begin(), file.end());
        return Bytes(file.begin() + text.find("ENDHDR\n") + 7, file.end());
    };
    const Bytes rgba = ReversedRows(pam("rgba.webp"), 37 * 4);
    Bytes rgb, grey;
    for (size_t i = 0; i < rgba.size(); i += 4)
    {
        rgb.insert(rgb.end(), rgba.begin() + i, rgba.begin() + i + 3);
        grey.push_back(uint8_t((77 * rgba[i] + 150 * rgba[i + 1] + 29 * rgba[i + 2]) >> 8));
    }
    const Bytes opaque = ReversedRows(pam("rgb.webp"), 37 * 4);
    Bytes opaqueRgb;
    for (size_t i = 0; i < opaque.size(); i += 4)
        opaqueRgb.insert(opaqueRgb.end(), opaque.begin() + i, opaque.begin() + i + 3);

    const struct
    {
        const char* file;
        int requested;
        PixelFormat format;
        const Bytes& expected;
    } cases[] = {
        {"rgba.webp", 0, PixelFormat::RGBA8888, rgba}, {"rgba.webp", 4, PixelFormat::RGBA8888, rgba},
        {"rgba.webp", 3, PixelFormat::RGB888, rgb},    {"rgba.webp", 1, PixelFormat::A8, grey},
        {"rgb.webp", 0, PixelFormat::RGB888, opaqueRgb}, {"rgb.webp", 2, PixelFormat::RGB888, opaqueRgb},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.requested));
        const Bytes file = ReadBytes(P(c.file));
        const Image image(file.data(), file.size(), c.requested);
        EXPECT_EQ(image.format, c.format);
        EXPECT_TRUE(image.data == c.expected);
    }
    Image fromFile;
    ASSERT_TRUE(fromFile.LoadFromFile(P("rgba.webp")));
    EXPECT_TRUE(fromFile.data == rgba);
    const Bytes file = ReadBytes(P("rgba.webp"));
    TVector2<int> size;
    PixelFormat format = PixelFormat::Unknown;
    EXPECT_TRUE(Image::ReadInfoFromMemory(file.data(), file.size(), size, format));
    EXPECT_EQ(size, (TVector2<int>{37, 23}));
    EXPECT_EQ(format, PixelFormat::RGBA8888);
}

// Single-sample pictures keep their raw samples (sub-byte ones scaled to
// 0..255), in strips and in tiles that overhang the picture; the rest is
// libtiff's RGBA. Rows stay in the file's order.
TEST_F(ImageDecodeTest, TiffGivesTheToolsPixelsInFileOrderAlsoTiled)
{
    Run(kConvert + " " + Q("rgb.png") + " -type TrueColor -compress none " + Q("rgb.tif"));
    Run("tiffcp -t -w 16 -l 16 " + Q("rgb.tif") + " " + Q("rgb-tiled.tif"));
    Run("tiffcp -p separate " + Q("rgb.tif") + " " + Q("rgb-separate.tif"));
    for (int bits : {1, 2, 4, 8, 16, 32, 12})
    {
        const std::string name = "grey" + std::to_string(bits);
        Run(kConvert + " " + Q("rgb.png") + " -colorspace gray -depth " + std::to_string(bits) +
            " -define tiff:photometric=min-is-black -compress none " + Q(name + ".tif"));
        Run("tiffcp -t -w 16 -l 16 " + Q(name + ".tif") + " " + Q(name + "-tiled.tif"));
    }
    Run("tiffcp -c zip:2 -r 5 " + Q("grey32.tif") + " " + Q("grey32-zip.tif"));
    auto info = [&](const std::string& name) { return Run("tiffinfo " + Q(name)); };
    EXPECT_NE(info("rgb-tiled.tif").find("Tile Width: 16 Tile Length: 16"), std::string::npos);
    EXPECT_NE(info("rgb-separate.tif").find("Planar Configuration: separate image planes"), std::string::npos);
    for (int bits : {1, 2, 4, 8, 16, 32, 12})
        EXPECT_NE(info("grey" + std::to_string(bits) + ".tif").find("Bits/Sample: " + std::to_string(bits)),
                  std::string::npos)
            << bits;

    const Bytes grey8 = Dump("grey8.tif", "gray");
    // Whole 32-bit samples, not the floats that Dump asks for at that depth.
    Run(kConvert + " " + Q("grey32.tif") + " -depth 32 -endian LSB gray:" + Q("grey32.raw"));
    const Bytes grey32 = ReadBytes(P("grey32.raw"));
    const struct
    {
        const char* file;
        PixelFormat format;
        Bytes expected;
    } cases[] = {
        {"rgb.tif", PixelFormat::RGBA8888, Dump("rgb.tif", "rgba")},
        {"rgb-tiled.tif", PixelFormat::RGBA8888, Dump("rgb.tif", "rgba")},
        {"rgb-separate.tif", PixelFormat::RGBA8888, Dump("rgb.tif", "rgba")},
        {"grey1.tif", PixelFormat::UInt8, Dump("grey1.tif", "gray")},
        {"grey1-tiled.tif", PixelFormat::UInt8, Dump("grey1.tif", "gray")},
        {"grey2.tif", PixelFormat::UInt8, Dump("grey2.tif", "gray")},
        {"grey4.tif", PixelFormat::UInt8, Dump("grey4.tif", "gray")},
        {"grey4-tiled.tif", PixelFormat::UInt8, Dump("grey4.tif", "gray")},
        {"grey8.tif", PixelFormat::UInt8, grey8},
        {"grey8-tiled.tif", PixelFormat::UInt8, grey8},
        {"grey16.tif", PixelFormat::UInt16, Dump("grey16.tif", "gray", 16)},
        {"grey16-tiled.tif", PixelFormat::UInt16, Dump("grey16.tif", "gray", 16)},
        {"grey32.tif", PixelFormat::UInt32, grey32},
        {"grey32-tiled.tif", PixelFormat::UInt32, grey32},
        {"grey32-zip.tif", PixelFormat::UInt32, grey32},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        Image image;
        ASSERT_TRUE(image.LoadFromFile(P(c.file)));
        EXPECT_EQ(image.format, c.format);
        ASSERT_EQ(image.levels.size(), 1u);
        EXPECT_EQ(image.levels[0].width, 37);
        EXPECT_EQ(image.levels[0].height, 23);
        EXPECT_EQ(image.levels[0].byteSize, c.expected.size());
        EXPECT_TRUE(image.data == c.expected);
    }
    // Sub-byte samples land on their scaled steps.
    Image grey4(P("grey4.tif"));
    for (uint8_t value : grey4.data)
        ASSERT_EQ(value % 17, 0);
    EXPECT_TRUE(LoggedLines().empty());

    Image twelve;
    twelve.format = PixelFormat::RGB888;
    EXPECT_FALSE(twelve.LoadFromFile(P("grey12.tif")));
    EXPECT_FALSE(twelve.IsValid());
    EXPECT_TRUE(twelve.data.empty() && twelve.levels.empty());
    EXPECT_TRUE(Logged("Failed to load tiff from '" + P("grey12.tif").string() + "': Unsupported bits per sample"));

    const Bytes file = ReadBytes(P("rgb.tif"));
    TVector2<int> size{1, 1};
    PixelFormat format = PixelFormat::RGB888;
    EXPECT_FALSE(Image::ReadInfoFromMemory(file.data(), file.size(), size, format));
    EXPECT_EQ(size, (TVector2<int>{0, 0}));
    EXPECT_EQ(format, PixelFormat::Unknown);
}

TEST_F(ImageDecodeTest, BadInputFailsWithItsLineAndAddsNothing)
{
    Run(kConvert + " " + Q("rgba.png") + " -colorspace gray -type GrayscaleAlpha " + Q("grey-alpha.png"));
    const Bytes png = ReadBytes(P("rgb.png"));
    WriteBytes(P("half.png"), Bytes(png.begin(), png.begin() + png.size() / 2));
    // The image-data chunk claims 2 GiB.
    Bytes claiming = png;
    const char kIdat[] = "IDAT";
    const auto idat = std::search(claiming.begin(), claiming.end(), kIdat, kIdat + 4);
    ASSERT_NE(idat, claiming.end());
    std::copy_n(std::begin({0x7F, 0xFF, 0xFF, 0x00}), 4, idat - 4);
    WriteBytes(P("claiming.png"), claiming);
    WriteBytes(P("empty.png"), {});
    // An empty image-data chunk before the first one: stb_image would copy
    // it from a null pointer.
    Bytes emptyIdat = png;
    const auto firstIdat = std::search(emptyIdat.begin(), emptyIdat.end(), kIdat, kIdat + 4) - 4;
    emptyIdat.insert(firstIdat, {0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x35, 0xAF, 0x06, 0x1E});
    WriteBytes(P("empty-idat.png"), emptyIdat);
    // 16-bit samples: stb_image converts them to 4 channels past its buffer.
    const std::string deepHeader = "P6\n8 6\n259\n";
    Bytes deep(deepHeader.begin(), deepHeader.end());
    deep.resize(deep.size() + 8 * 6 * 3 * 2, 0x41);
    WriteBytes(P("deep.ppm"), deep);
    // A Huffman table of 16 x 32 codes: more than the 256 that fit.
    Run(kConvert + " " + Q("rgb.png") + " " + Q("image.jpg"));
    Bytes jpeg = ReadBytes(P("image.jpg"));
    const auto table = std::search(jpeg.begin(), jpeg.end(), kDht, kDht + 2);
    ASSERT_NE(table, jpeg.end());
    std::fill(table + 5, table + 21, uint8_t(32));
    WriteBytes(P("oversized-table.jpg"), jpeg);
    WriteBytes(P("exr.bin"), {0x76, 0x2F, 0x31, 0x01, 2, 0, 0, 0});
    WriteBytes(P("ktx2.bin"), {0xAB, 'K', 'T', 'X', ' ', '2', '0', 0xBB, 0x0D, 0x0A, 0x1A, 0x0A});
    WriteBytes(P("huge.ppm"), {'P', '6', ' ', '#', 'x', '\n', '9', '9', '9', '9', '9', '9', '9', '9', '9', '9', ' ', '1',
                               ' ', '2', '5', '5', '\n', 0});
    // A scanline run of 0 codes: an endless loop in stb_image's decoder.
    const std::string endless = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 8\n\x02\x02";
    Bytes endlessHdr(endless.begin(), endless.end());
    endlessHdr.insert(endlessHdr.end(), {0, 8, 0});
    WriteBytes(P("endless.hdr"), endlessHdr);
    // Flat pixels one short: 4 x 2 pixels (too narrow for run-length
    // scanlines), and 8 x 2 whose first scanline is not run-length coded,
    // which stb_image takes as every pixel flat. It would convert the
    // missing pixel from bytes it never filled.
    const std::string flatHeader = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 4\n";
    Bytes flatHdr(flatHeader.begin(), flatHeader.end());
    flatHdr.resize(flatHdr.size() + 8 * 4, 0x80);
    Image wholeFlat;
    EXPECT_TRUE(wholeFlat.LoadFromMemory(flatHdr.data(), flatHdr.size(), 0));
    flatHdr.resize(flatHdr.size() - 1);
    WriteBytes(P("flat-short.hdr"), flatHdr);
    const std::string unrunHeader = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 8\n";
    Bytes unrunHdr(unrunHeader.begin(), unrunHeader.end());
    unrunHdr.resize(unrunHdr.size() + 16 * 4 - 1, 0x80);
    WriteBytes(P("unrun-short.hdr"), unrunHdr);
    WriteBytes(P("empty.ppm"), {'P', '6', ' ', '0', ' ', '0', ' ', '2', '5', '5', '\n'});
    WriteBytes(P("ktx.bin"), {0xAB, 'K', 'T', 'X', ' ', '1', '1', 0xBB, 0x0D, 0x0A, 0x1A, 0x0A});
    WriteBytes(P("dds.bin"), {'D', 'D', 'S', ' ', 124, 0, 0, 0});
    WriteBytes(P("riff.webp"), {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8'});
    // A lossless WebP header of 16383 x 16383 pixels with alpha (1 GiB
    // decoded) in 34 bytes.
    WriteBytes(P("huge.webp"), {'R', 'I', 'F', 'F', 26, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L', 14, 0,
                                0, 0, 0x2F, 0xFE, 0xBF, 0xFF, 0x1F, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    WriteBytes(P("tiff.tif"), {0x49, 0x49, 0x2A, 0x00, 8, 0, 0, 0});
    // A TIFF of 138 bytes whose header claims 24000 x 24000 grey bytes (549
    // MiB) in one strip: the raster would be allocated before any strip is
    // read.
    Bytes hugeTiff = {0x49, 0x49, 0x2A, 0x00, 8, 0, 0, 0, 9, 0};
    const auto tiffEntry = [&hugeTiff](uint16_t tag, uint16_t type, uint32_t value) {
        for (const uint32_t field : {uint32_t(tag) | uint32_t(type) << 16, 1u, value})
            for (int shift = 0; shift < 32; shift += 8)
                hugeTiff.push_back(uint8_t(field >> shift));
    };
    const uint32_t kLong = 4, kShort = 3, kSide = 24000;
    // Width, length, 8 bits a sample, no compression, min-is-black, the
    // strip's offset, one sample a pixel, rows a strip, the strip's bytes.
    for (const auto& [tag, type, value] : {std::array<uint32_t, 3>{256, kLong, kSide}, {257, kLong, kSide},
                                           {258, kShort, 8}, {259, kShort, 1}, {262, kShort, 1}, {273, kLong, 122},
                                           {277, kShort, 1}, {278, kLong, kSide}, {279, kLong, kSide * kSide}})
        tiffEntry(uint16_t(tag), uint16_t(type), value);
    hugeTiff.insert(hugeTiff.end(), 4, 0); // no further directory
    hugeTiff.resize(138, 0x40);
    WriteBytes(P("huge.tif"), hugeTiff);
    // TGA files cut short: stb_image would read the missing pixels as zeros.
    Run(kConvert + " " + Q("rgb.png") + " -type TrueColor " + Q("whole.tga"));
    Run(kConvert + " " + Q("rgb.png") + " -type TrueColor -compress RLE " + Q("whole-rle.tga"));
    Run(kConvert + " " + Q("rgb.png") + " -type Palette " + Q("whole-palette.tga"));
    const Bytes tga = ReadBytes(P("whole.tga"));
    const Bytes rle = ReadBytes(P("whole-rle.tga"));
    const Bytes palette = ReadBytes(P("whole-palette.tga"));
    ASSERT_EQ(rle.at(2), 10); // run-length coded true colour
    ASSERT_EQ(palette.at(1), 1);
    WriteBytes(P("cut.tga"), Bytes(tga.begin(), tga.begin() + 30));
    WriteBytes(P("cut-rle.tga"), Bytes(rle.begin(), rle.begin() + long(rle.size() / 2)));
    WriteBytes(P("cut-palette.tga"), Bytes(palette.begin(), palette.begin() + 18 + 20));
    // A header claiming 66 x 6666666 pixels (1.3 GB decoded) in 78 bytes.
    const std::string tall = "P6\n66\n6666666\n255\n";
    WriteBytes(P("tall.ppm"), Bytes(tall.begin(), tall.end()));
    // A run-length TGA claiming 2048 x 2048 pixels in one packet, under a
    // name that does not say TGA: stb_image would read 4 M pixels past the
    // end.
    WriteBytes(P("claiming-tga.bin"),
               {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 8, 24, 0, 0x81, 1, 2, 3});
    // A 4-bit BMP of 61 x 62977 pixels in 216 bytes: the reader would go on
    // for every row the header claims.
    Bytes bmp(216, 0);
    const uint8_t bmpHead[] = {'B', 'M', 216, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0,
                               61, 0, 0, 0, 1, 246, 0, 0, 1, 0, 4, 0, 0, 0, 0, 0};
    std::copy(std::begin(bmpHead), std::end(bmpHead), bmp.begin());
    WriteBytes(P("tall.bmp"), bmp);
    // The same with a compression code of 0xC6C6C6C6, negative as
    // stb_image's int: it reads the pixels as uncompressed.
    std::fill_n(bmp.begin() + 30, 4, uint8_t(0xC6));
    WriteBytes(P("tall-negative-compression.bmp"), bmp);
    // A 4-bit BMP of 2 x 2 pixels whose pixel data starts at offset 0,
    // inside its header: stb_image would read no palette at all.
    Bytes insideHeader(62, 0);
    const uint8_t insideHead[] = {'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0, 0, 0,
                                  2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 4, 0, 0, 0, 0, 0};
    std::copy(std::begin(insideHead), std::end(insideHead), insideHeader.begin());
    WriteBytes(P("offset-inside-header.bmp"), insideHeader);
    // A PNM signature in front of a JPEG whose Huffman table holds 512
    // codes: the size check must read the header from the start, not from
    // behind the signature, where the decoder's table would overflow.
    Bytes behindPnm = {'P', '5', 0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x13, 0x00};
    behindPnm.insert(behindPnm.end(), 16, 0x20);
    behindPnm.resize(behindPnm.size() + 600, 0x1A);
    WriteBytes(P("jpeg-behind-pnm.bin"), behindPnm);
    // A run-length TGA of 12000 x 12000 pixels (576 MiB decoded) whose
    // packets really hold them: only the size limit stops it.
    Bytes hugeTga = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE0, 0x2E, 0xE0, 0x2E, 24, 0};
    for (int packet = 0; packet < 12000 * 12000 / 128; ++packet)
        hugeTga.insert(hugeTga.end(), {0xFF, 1, 2, 3});
    WriteBytes(P("huge-rle.tga"), hugeTga);
    const std::string skipped = " image skipped: this format is not supported by the built-in image loader "
                                "(stb_image). Convert the texture to PNG/JPG/HDR, or route it through KvImportEXR "
                                "for .exr.";
    const struct
    {
        const char* file;
        std::string line;
    } cases[] = {
        {"half.png", "Failed to load image from memory due to: "},
        {"claiming.png", "Failed to load image from memory due to: outofdata"},
        {"oversized-table.jpg", "Failed to load image from memory due to: bad DHT header"},
        {"cut-rle.tga", "Failed to load image from memory due to: outofdata"},
        {"empty.png", "Image file '" + P("empty.png").string() + "' of size 0 bytes cannot be loaded, invalid "
                                                                 "data or locked"},
        {"missing.png", "Image file '" + P("missing.png").string() + "' cannot be loaded, failed to open file."},
        {"cut.tga", "Failed to load image from memory due to: outofdata"},
        {"exr.bin", "OpenEXR" + skipped},
        {"tall.bmp", "Failed to load image from memory due to: outofdata"},
        {"offset-inside-header.bmp", "Failed to load image from memory due to: bad offset"},
        {"jpeg-behind-pnm.bin", "Failed to load image from memory due to: "},
        {"ktx2.bin", "KTX2" + skipped},
        {"ktx.bin", "KTX" + skipped},
        {"unrun-short.hdr", "Failed to load image from memory due to: outofdata"},
        {"huge-rle.tga", "Failed to load image from memory due to: image larger than the 512 MiB of pixels this "
                         "program decodes"},
        {"huge.ppm", "Failed to load image from memory due to: integer parse overflow"},
        {"endless.hdr", "Failed to load image from memory due to: corrupt"},
        {"flat-short.hdr", "Failed to load image from memory due to: outofdata"},
        {"empty.ppm", "Failed to load image from memory due to: empty image"},
        {"tall-negative-compression.bmp", "Failed to load image from memory due to: outofdata"},
        {"riff.webp", "Failed to load WebP image: corrupt or truncated header"},
        {"huge.webp", "Failed to load WebP image: image larger than the 512 MiB of pixels this program decodes"},
        {"tiff.tif", ""},
        {"huge.tif", "Failed to load tiff from '" + P("huge.tif").string() + "': Image too large"},
        {"cut-palette.tga", "Failed to load image from memory due to: outofdata"},
        {"empty-idat.png", "Failed to load image from memory due to: empty first IDAT chunk"},
        {"deep.ppm", "Failed to load image from memory due to: PGM or PPM with 16-bit samples (maximum above 255), "
                     "which this program does not read"},
        {"tall.ppm", "Failed to load image from memory due to: image larger than the 512 MiB of pixels this program "
                     "decodes"},
        {"claiming-tga.bin", "Failed to load image from memory due to: outofdata"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        const size_t before = LoggedLines().size();
        Image image;
        EXPECT_FALSE(image.LoadFromFile(P(c.file)));
        EXPECT_FALSE(image.IsValid());
        EXPECT_TRUE(image.data.empty() && image.levels.empty());
        const std::vector<std::string> lines = LoggedLines();
        ASSERT_EQ(lines.size(), before + (c.line.empty() ? 0 : 1));
        if (!c.line.empty())
        {
            EXPECT_NE(lines.back().find(c.line), std::string::npos) << lines.back();
        }
    }
    // Refused for every channel count asked for, and by the size reader.
    for (const Bytes& refused : {deep, emptyIdat})
        for (const int32_t channels : {0, 1, 3, 4})
        {
            Image image;
            EXPECT_FALSE(image.LoadFromMemory(refused.data(), refused.size(), channels)) << channels;
            TVector2<int> size{1, 1};
            PixelFormat format = PixelFormat::RGB888;
            EXPECT_FALSE(Image::ReadInfoFromMemory(refused.data(), refused.size(), size, format));
        }
    // Too large to decode is no reason to hide the size: the header reader
    // allocates no pixels.
    const struct
    {
        const char* file;
        TVector2<int> size;
        PixelFormat format;
    } tooLarge[] = {{"huge.webp", {16383, 16383}, PixelFormat::RGBA8888},
                    {"tall.ppm", {66, 6666666}, PixelFormat::RGB888},
                    {"huge-rle.tga", {12000, 12000}, PixelFormat::RGB888}};
    for (const auto& c : tooLarge)
    {
        const Bytes bytes = ReadBytes(P(c.file));
        TVector2<int> size;
        PixelFormat format = PixelFormat::Unknown;
        EXPECT_TRUE(Image::ReadInfoFromMemory(bytes.data(), bytes.size(), size, format)) << c.file;
        EXPECT_EQ(size, c.size) << c.file;
        EXPECT_EQ(format, c.format) << c.file;
    }
    // DDS bytes handed to the memory decoder are named, not decoded.
    const Bytes dds = ReadBytes(P("dds.bin"));
    Image fromMemory;
    EXPECT_FALSE(fromMemory.LoadFromMemory(dds.data(), dds.size(), 0));
    EXPECT_TRUE(fromMemory.data.empty() && fromMemory.levels.empty());
    EXPECT_TRUE(Logged("DDS" + skipped));

    TVector2<int> noSize{1, 1};
    PixelFormat noFormat = PixelFormat::RGB888;
    EXPECT_FALSE(Image::ReadInfoFromMemory(jpeg.data(), jpeg.size(), noSize, noFormat));
    EXPECT_EQ(noSize, (TVector2<int>{0, 0}));

    // Whole, the same files load.
    for (const char* whole : {"whole.tga", "whole-rle.tga", "whole-palette.tga"})
    {
        Image image;
        EXPECT_TRUE(image.LoadFromFile(P(whole))) << whole;
        EXPECT_EQ(image.levels.at(0).height, 23) << whole;
    }

    // Grey with alpha is no failure: one level of bytes in an Unknown image.
    Image greyAlpha;
    EXPECT_TRUE(greyAlpha.LoadFromFile(P("grey-alpha.png")));
    EXPECT_EQ(greyAlpha.format, PixelFormat::Unknown);
    ASSERT_EQ(greyAlpha.levels.size(), 1u);
    EXPECT_EQ(greyAlpha.levels[0].byteSize, 37u * 23u * 2u);
    const Bytes file = ReadBytes(P("grey-alpha.png"));
    TVector2<int> size{1, 1};
    PixelFormat format = PixelFormat::RGB888;
    EXPECT_FALSE(Image::ReadInfoFromMemory(file.data(), file.size(), size, format));
    EXPECT_EQ(size, (TVector2<int>{0, 0}));
}

// The size limit counts four channels of the samples' width: 512 MiB is
// taken, one row more is refused before the decoder allocates it.
// stb_image keeps the tables of its JPEG decoder in memory it never clears:
// a scan that selects a Huffman table, or a component whose quantization
// table, the file never defined would be decoded through what the memory
// held before. The baseline form checks at each scan, the progressive one
// its Huffman tables at each scan and its quantization tables at the end.
TEST_F(ImageDecodeTest, JpegTablesTheFileNeverDefinesAreRefused)
{
    Run(kConvert + " " + Q("rgb.png") + " " + Q("baseline.jpg"));
    Run(kConvert + " " + Q("rgb.png") + " -interlace Plane " + Q("progressive.jpg"));
    const Bytes baseline = ReadBytes(P("baseline.jpg"));
    const Bytes progressive = ReadBytes(P("progressive.jpg"));
    const uint8_t kSof0[] = {0xFF, 0xC0}, kSof2[] = {0xFF, 0xC2}, kSos[] = {0xFF, 0xDA};
    // `marker` found after `from`; `offset` counts from its FF byte.
    const auto changed = [](Bytes bytes, const uint8_t* marker, size_t from, size_t offset, uint8_t value) {
        const auto at = std::search(bytes.begin() + long(from), bytes.end(), marker, marker + 2);
        EXPECT_NE(at, bytes.end());
        at[long(offset)] = value;
        return bytes;
    };
    // The progressive file's first scan holds DC codes only; an AC scan follows.
    const auto firstScan = size_t(std::search(progressive.begin(), progressive.end(), kSos, kSos + 2) -
                                  progressive.begin());
    // Component 0's selectors (DC table 3, AC table 3) and its quantization
    // table (3): convert defines tables 0 and 1 only. The log folds a line
    // that repeats the one before, so the two refusals take turns.
    const std::string huffman = "JPEG scan that uses a Huffman table the file does not define";
    const std::string quant = "JPEG component that uses a quantization table the file does not define";
    const struct
    {
        const char* name;
        Bytes bytes;
        std::string line;
    } cases[] = {
        {"baseline", baseline, ""},
        {"progressive", progressive, ""},
        {"baseline, scan selects DC 3 and AC 3", changed(baseline, kSos, 0, 6, 0x33), huffman},
        {"baseline, frame uses quantization table 3", changed(baseline, kSof0, 0, 12, 3), quant},
        {"baseline, scan selects AC 3", changed(baseline, kSos, 0, 6, 0x03), huffman},
        {"progressive, frame uses quantization table 3", changed(progressive, kSof2, 0, 12, 3), quant},
        {"progressive, first AC scan selects AC 3", changed(progressive, kSos, firstScan + 2, 6, 0x03), huffman},
        {"progressive, DC scan selects AC 3 it does not use", changed(progressive, kSos, 0, 6, 0x03), ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const size_t before = LoggedLines().size();
        Image image;
        const bool loaded = image.LoadFromMemory(c.bytes.data(), c.bytes.size(), 0);
        EXPECT_EQ(loaded, c.line.empty());
        if (c.line.empty())
        {
            ASSERT_EQ(image.levels.size(), 1u);
            EXPECT_EQ(image.levels[0].width, 37);
            continue;
        }
        EXPECT_TRUE(image.data.empty() && image.levels.empty());
        const std::vector<std::string> lines = LoggedLines();
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_NE(lines.back().find("Failed to load image from memory due to: " + c.line), std::string::npos)
            << lines.back();
    }
}

// Fills a stretch of the stack below the caller with a byte that no
// decoded colour of these tests holds, so that a decoder reading stack
// memory it never wrote reads that byte.
[[gnu::noinline]] void DirtyStack()
{
    volatile uint8_t bytes[1 << 16];
    for (volatile uint8_t& byte : bytes)
        byte = 0xA5;
}

TEST_F(ImageDecodeTest, PalettesShorterThanTheirIndicesGiveBlack)
{
    // Indices 0, 1, 2, 3 (red, lime, blue, white) in the top row, 0 in the
    // bottom one; the PNG's palette lists the four, the BMP's sixteen.
    Run(kConvert + " -size 4x2 xc:red -fill lime -draw 'point 1,0' -fill blue -draw 'point 2,0' -fill white -draw "
                   "'point 3,0' -type Palette -define png:color-type=3 -define png:bit-depth=8 " +
        Q("four.png"));
    Run(kConvert + " " + Q("four.png") + " -type Palette bmp3:" + Q("four.bmp"));
    const Bytes png = ReadBytes(P("four.png"));
    const Bytes bmp = ReadBytes(P("four.bmp"));
    const char kPlte[] = "PLTE";
    const auto plte = std::search(png.begin(), png.end(), kPlte, kPlte + 4);
    ASSERT_NE(plte, png.end());
    ASSERT_EQ(plte[-1], 12);
    ASSERT_EQ(bmp.at(28), 4);  // bits a pixel
    ASSERT_EQ(bmp.at(10), 118); // 54 bytes of header, 16 entries
    // Palettes cut to their first entry, red.
    Bytes shortPng(png.begin(), plte + 7);
    shortPng[size_t(plte - png.begin()) - 1] = 3;
    shortPng.insert(shortPng.end(), plte + 16, png.end());
    Bytes shortBmp(bmp.begin(), bmp.begin() + 58);
    shortBmp[10] = 58;
    shortBmp.insert(shortBmp.end(), bmp.begin() + 118, bmp.end());
    // A transparency chunk of four entries after the cut palette.
    Bytes longTransparency = shortPng;
    const auto cutEnd = std::search(longTransparency.begin(), longTransparency.end(), kPlte, kPlte + 4) + 11;
    longTransparency.insert(cutEnd, {0, 0, 0, 4, 't', 'R', 'N', 'S', 1, 2, 3, 4, 0, 0, 0, 0});

    Image whole;
    ASSERT_TRUE(whole.LoadFromMemory(png.data(), png.size(), 0));
    ASSERT_EQ(whole.levels.at(0).width * whole.levels.at(0).height, 8);
    Bytes expected;
    for (size_t pixel = 0; pixel < 8; ++pixel)
    {
        const uint8_t* rgb = whole.data.data() + pixel * 3;
        const bool red = rgb[0] == 255 && rgb[1] == 0 && rgb[2] == 0;
        expected.insert(expected.end(), {red ? uint8_t(255) : uint8_t(0), 0, 0});
    }
    ASSERT_EQ(std::count(expected.begin(), expected.end(), 255), 5);
    for (const Bytes* cut : {&shortPng, &shortBmp})
    {
        SCOPED_TRACE(cut == &shortPng ? "PNG" : "BMP");
        DirtyStack();
        Image image;
        ASSERT_TRUE(image.LoadFromMemory(cut->data(), cut->size(), 0));
        EXPECT_EQ(image.data, expected);
    }
    Image refused;
    EXPECT_FALSE(refused.LoadFromMemory(longTransparency.data(), longTransparency.size(), 0));
    EXPECT_TRUE(Logged("Failed to load image from memory due to: bad tRNS len"));
    // Sixteen entries are all that four bits index: nothing to copy.
    EXPECT_TRUE(Image::CompletePaletteCopy(bmp.data(), bmp.size()).empty());
}

// A grey PNG of 4 x 1 pixels whose image data, in one fixed-code deflate
// block, gives the filter byte and the first pixel (7) as literals and the
// other three as a match of length 3 with distance code 30, which deflate
// does not define. Checksums are zero: stb_image reads past them.
Bytes PngWithDistanceCode30()
{
    std::vector<bool> bits;
    const auto put = [&bits](uint32_t value, int count, bool codeOrder) {
        for (int i = 0; i < count; ++i)
            bits.push_back((value >> (codeOrder ? count - 1 - i : i)) & 1);
    };
    put(1, 1, false);             // final block
    put(1, 2, false);             // fixed codes
    put(0x30 + 0, 8, true);       // literal 0: no filter
    put(0x30 + 7, 8, true);       // literal 7
    put(257 - 256, 7, true);      // length 3
    put(30, 5, true);             // distance code 30
    put(0, 7, true);              // end of block
    Bytes deflate = {0x78, 0x01}; // zlib header
    for (size_t i = 0; i < bits.size(); i += 8)
    {
        uint8_t byte = 0;
        for (size_t b = 0; b < 8 && i + b < bits.size(); ++b)
            byte |= uint8_t(bits[i + b] << b);
        deflate.push_back(byte);
    }
    deflate.insert(deflate.end(), 4, 0); // Adler-32
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    const auto chunk = [&png](const char* type, const Bytes& data) {
        const uint32_t length = uint32_t(data.size());
        png.insert(png.end(), {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length)});
        png.insert(png.end(), type, type + 4);
        png.insert(png.end(), data.begin(), data.end());
        png.insert(png.end(), 4, 0);
    };
    chunk("IHDR", {0, 0, 0, 4, 0, 0, 0, 1, 8, 0, 0, 0, 0});
    chunk("IDAT", deflate);
    chunk("IEND", {});
    return png;
}

TEST(ImageDecodeMemoryTest, BytesTheDecoderNeverWroteAreZero)
{
    // The match copies from output not yet written: what the allocation
    // held (AddressSanitizer fills it with 0xBE), unless it starts zeroed.
    const Bytes png = PngWithDistanceCode30();
    Image image;
    ASSERT_TRUE(image.LoadFromMemory(png.data(), png.size(), 0));
    EXPECT_EQ(image.data, (Bytes{7, 0, 0, 0}));
}

TEST(ImageDecodeMemoryTest, APsdColourBelowWhatItsAlphaAllowsStillDecodes)
{
    // 1 x 1, four 8-bit channels, RGB mode, raw planes: colour 0 under an
    // alpha of 100 cannot come from a colour over a white matte, and taking
    // the matte out gives a value below zero.
    const Bytes psd = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 1, 0, 8, 0, 3,
                       0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100};
    Image image;
    ASSERT_TRUE(image.LoadFromMemory(psd.data(), psd.size(), 4));
    ASSERT_EQ(image.data.size(), 4u);
    EXPECT_EQ(image.data[3], 100);
}

TEST(ImageDecodeLimitTest, HeadersPastTheDecodedSizeLimitAreRefused)
{
    const std::string tooLarge = "image larger than the 512 MiB of pixels this program decodes";
    // A Radiance header within the limit is refused for the pixels it lacks.
    const struct
    {
        std::string header;
        std::string reason;
    } cases[] = {
        {"P6 8192 16384 255\n", ""},
        {"P6 8192 16385 255\n", tooLarge},
        {"P5 16385 8192 255\n", tooLarge},
        {"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 4096 +X 8192\n", "outofdata"},
        {"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 4097 +X 8192\n", tooLarge},
    };
    for (const auto& c : cases)
    {
        const char* reason =
            Image::DecoderRefusalReason(reinterpret_cast<const uint8_t*>(c.header.data()), c.header.size());
        EXPECT_EQ(reason != nullptr ? std::string(reason) : std::string(), c.reason) << c.header;
    }
}

// The decodes flip on their own thread only while they run: stb_image
// called directly afterwards, here or on another thread, is not flipped.
TEST_F(ImageDecodeTest, FlipStaysInsideTheDecode)
{
    const Bytes png = ReadBytes(P("rgb.png"));
    auto topLeftIsLime = [&] {
        int width = 0, height = 0, channels = 0;
        stbi_uc* pixels = stbi_load_from_memory(png.data(), int(png.size()), &width, &height, &channels, 3);
        const bool lime = pixels && pixels[0] == 0 && pixels[1] == 255 && pixels[2] == 0;
        stbi_image_free(pixels);
        return lime;
    };
    std::vector<std::thread> decoders;
    for (int i = 0; i < 4; ++i)
        decoders.emplace_back([&] {
            for (int n = 0; n < 20; ++n)
            {
                const Image image(png.data(), png.size(), 0);
                // Bottom row first: the lime pixel (0, 0) opens the last row.
                EXPECT_EQ(image.data[22 * 37 * 3 + 1], 255);
            }
        });
    for (std::thread& decoder : decoders)
        decoder.join();
    EXPECT_TRUE(topLeftIsLime());
    std::thread([&] { EXPECT_TRUE(topLeftIsLime()); }).join();
}

TEST(ImageFormatReasonTest, OneSentencePerKindOfFormat)
{
    // The names come from the type registry, as start-up fills it.
    if (KETypeTryGetInfo(ke::CoreTypeId::PixelFormat)->id == 0)
        KETypeRegEnumValues(KETypeRegister<PixelFormat>(ke::CoreTypeId::PixelFormat, 1), "BGR888",
                            PixelFormat::BGR888, "DXT5", PixelFormat::DXT5);
    const struct
    {
        PixelFormat format;
        const char* reason;
    } cases[] = {
        {PixelFormat::RGB888, ""},
        {PixelFormat::RGBA8888, ""},
        {PixelFormat::A8, "grayscale images are not supported yet - re-export as RGB"},
        {PixelFormat::RGB16U, "16-bit images are not supported yet - re-export as 8-bit"},
        {PixelFormat::RGBA16U, "16-bit images are not supported yet - re-export as 8-bit"},
        {PixelFormat::Int8, "16-bit images are not supported yet - re-export as 8-bit"},
        {PixelFormat::UInt32, "16-bit images are not supported yet - re-export as 8-bit"},
        {PixelFormat::R32f, "floating point (HDR) images are not supported yet"},
        {PixelFormat::RGBA16f, "floating point (HDR) images are not supported yet"},
        {PixelFormat::BGR888, "the pixel format 'BGR888' is not supported yet"},
        {PixelFormat::DXT5, "the pixel format 'DXT5' is not supported yet"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ke::GetImageFormatUnsupportedReason(c.format), c.reason);
}
} // namespace
