/*
 * Tests the static functions of SkyboxTexture that turn a flat sky picture into six cube faces,
 * blend its left and right edges, and give the direction of a face position. Conversion takes a
 * source image, a projection, a ground colour and a strength, and returns a new cube image, or an
 * invalid one when the source cannot be used. Most tests choose pictures whose result can be
 * worked out by hand for a single texel, often the one at the middle of a face. The last test
 * compares random texels with a separate Python model.
 */
#include "Core/Image/Image.h"
#include "Renderer/Textures/SkyboxTexture.h"
#include "Support/ExternalTool.h"
#include "Support/LoggerFixture.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

namespace
{
using ke::Colorf;
using ke::Image;
using ke::PixelFormat;
using ke::renderer::SkyboxTexture;
using ke::renderer::SkyTextureType;

// The tests rely on this being 1024: they take texel 512 as the middle and draw random positions
// below 1024.
constexpr int kFace = SkyboxTexture::kFaceSize;

// An RGB32f picture whose texel (x, y) holds (x, y, 0): a sample shows
// where it was taken.
Image Coordinates(int width, int height)
{
    Image image({width, height}, PixelFormat::RGB32f);
    // The pointer runs from row to row without a jump, so it counts on rows of exactly width x 12
    // bytes. The third component is not written here and stays as the constructor made it.
    auto* texel = reinterpret_cast<float*>(image.levels.front().pixels);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x, texel += 3)
        {
            texel[0] = static_cast<float>(x);
            texel[1] = static_cast<float>(y);
        }
    return image;
}

// Face texel (k, j) of face f of a converted cube, as floats of `channels`.
template <int kChannels>
std::array<float, kChannels> FaceTexel(const Image& cube, int face, int k, int j)
{
    std::array<float, kChannels> out{};
    // Faces lie one after another in a single level, rows within faces: the index is (face x 1024
    // + j) x 1024 + k. Face 1 thus starts at texel 1,048,576, which for three floats is byte
    // 12,582,912.
    std::memcpy(out.data(),
                cube.levels.front().pixels + ((size_t(face) * kFace + size_t(j)) * kFace + size_t(k)) * kChannels * 4,
                sizeof out);
    return out;
}

const uint8_t* ByteTexel(const Image& cube, int face, int k, int j, int bytes)
{
    // The same index as in FaceTexel, for any texel size. The pointer goes into the cube's own
    // data and is good only as long as the cube lives.
    return cube.levels.front().pixels + ((size_t(face) * kFace + size_t(j)) * kFace + size_t(k)) * size_t(bytes);
}

class SkyboxConversionTest : public ke::test::LoggerFixture
{
};

// Each conversion makes six million texels: the tests keep to a few.
TEST_F(SkyboxConversionTest, FaceCentresSampleTheirLongitudeAndLatitude)
{
    // The last column is 1000 and the last row 200, so a sampled value divided by these gives the
    // fraction of the picture directly: 0.749914 across reads as 749.914.
    const Image source = Coordinates(1001, 201);
    const Image dome = SkyboxTexture::ConvertToCubemap(source, SkyTextureType::Dome, {}, 1.0f);
    // White and a strength of 3 would show clearly if a sphere were faded: green straight down
    // would come near 1 instead of the 0.0031 expected below.
    const Image sphere = SkyboxTexture::ConvertToCubemap(source, SkyTextureType::Sphere, {1, 1, 1, 1}, 3.0f);
    for (const Image* cube : {&dome, &sphere})
    {
        ASSERT_TRUE(cube->IsCube());
        ASSERT_EQ(cube->format, PixelFormat::RGB32f);
        ASSERT_EQ(cube->levels.size(), 1u);
        EXPECT_EQ(cube->levels.front().width, kFace);
        EXPECT_EQ(cube->levels.front().byteSize, uint32_t(6 * kFace * kFace * 12));
    }
    // Pairs of face number and fraction of the width. With 1024 texels a side no texel is the
    // exact middle; (512, 512) is one next to it, so tolerances and fractions are given finely.
    const std::pair<int, double> centres[] = {{0, 0.5}, {4, 0.749914}, {5, 0.250086}, {1, 0.999827}};
    for (const auto& [face, column] : centres)
    {
        EXPECT_NEAR(FaceTexel<3>(dome, face, 512, 512)[0], column * 1000, 0.01) << "face " << face;
        EXPECT_NEAR(FaceTexel<3>(sphere, face, 512, 512)[0], column * 1000, 0.01) << "face " << face;
        // A dome's picture covers the upper half only, from the horizon in row 0 to the zenith in
        // the last row. A sphere's covers both halves, which puts the horizon at row 100 of 0 to
        // 200.
        EXPECT_EQ(FaceTexel<3>(dome, face, 512, 512)[1], 0.0f) << "the horizon is row 0";
        EXPECT_NEAR(FaceTexel<3>(sphere, face, 512, 512)[1], 100.0f, 0.001) << "and the middle row";
    }
    EXPECT_NEAR(FaceTexel<3>(dome, 2, 512, 512)[1], 0.99997 * 200, 0.002) << "the zenith";
    EXPECT_NEAR(FaceTexel<3>(sphere, 2, 512, 512)[1], 0.999985 * 200, 0.002);
    EXPECT_NEAR(FaceTexel<3>(sphere, 3, 512, 512)[1], 0.0000155 * 200, 0.002) << "straight down, never faded";
    EXPECT_NEAR(FaceTexel<3>(dome, 3, 512, 512)[0], 0.0f, 0.05) << "below the horizon, faded to the colour";
}

TEST_F(SkyboxConversionTest, DomeFadesBelowTheHorizonTowardTheColourByTheStrength)
{
    Image source({64, 32}, PixelFormat::SRGB888);
    // Picture bytes are 200 to 202 and the ground colour stays at 51 or less, so one byte tells
    // which of the two a texel shows.
    for (size_t i = 0; i < source.data.size(); ++i)
        source.data[i] = static_cast<uint8_t>(200 + i % 3);
    const Colorf ground{0.2f, 0.15f, 0.1f, 1.0f};
    const Image faded = SkyboxTexture::ConvertToCubemap(source, SkyTextureType::Dome, ground, 1.0f);
    const Image mirrored = SkyboxTexture::ConvertToCubemap(source, SkyTextureType::Dome, ground, 0.0f);
    const uint8_t* down = ByteTexel(faded, 3, 512, 512, 3);
    // 0.15 x 255 = 38.25 and 0.1 x 255 = 25.5 become 38 and 25: the conversion cuts the fraction
    // off and does not round.
    EXPECT_EQ(std::vector<int>(down, down + 3), (std::vector<int>{51, 38, 25})) << "0.2, 0.15, 0.1 of 255";
    const uint8_t* shown = ByteTexel(mirrored, 3, 512, 512, 3);
    EXPECT_GE(shown[0], 200) << "strength 0: the mirrored picture, no fade";
    // Row 100 of a side face lies above the horizon, so both strengths must give identical bytes
    // there.
    EXPECT_EQ(std::memcmp(ByteTexel(faded, 0, 512, 100, 3), ByteTexel(mirrored, 0, 512, 100, 3), 3), 0)
        << "above the horizon the strength does nothing";
}

TEST_F(SkyboxConversionTest, FullComponentsStayInsideTheirChannels)
{
    // Straight down m is 0.00003: a zero picture gives the full scale less
    // what the truncation takes, and a full Int32 must not wrap.
    const Image packed = SkyboxTexture::ConvertToCubemap(Image({4, 4}, PixelFormat::RGB565), SkyTextureType::Dome,
                                                         {1, 1, 1, 1}, 1.0f);
    uint16_t word = 0;
    std::memcpy(&word, ByteTexel(packed, 3, 512, 512, 2), 2);
    // Each channel is one below its maximum of 31, 63 and 31, because the tiny share taken by the
    // zero picture pushes the product just under full scale before the cut.
    EXPECT_EQ(word, (30 << 11) | (62 << 5) | 30) << std::hex << word;
    const Image wide = SkyboxTexture::ConvertToCubemap(Image({4, 4}, PixelFormat::Int32), SkyTextureType::Dome,
                                                       {1, 1, 1, 1}, 1.0f);
    int32_t value = 0;
    std::memcpy(&value, ByteTexel(wide, 3, 512, 512, 4), 4);
    // The full scale is 2147483647, and a share of 0.00003 takes off about 64,000, leaving roughly
    // 2147419000. A wrapped value would be negative.
    EXPECT_GT(value, 2147400000);
}

TEST_F(SkyboxConversionTest, AStrengthBelowZeroOrNotANumberKeepsTheFadeInsideTheChannels)
{
    // A sky box file gives the strength. Straight down m = 0.00003^strength:
    // 33,000 for -1, which blends far past the byte; not a number for NaN.
    Image source({4, 4}, PixelFormat::RGB888);
    std::fill(source.data.begin(), source.data.end(), uint8_t{200});
    const Colorf ground{0.2f, 0.15f, 0.1f, 1.0f};
    // With m as the picture's weight, strength -1 gives about 51 + 33,000 x (200 - 51), close to
    // 4.9 million, which has to end at 255. NaN has to end at 0. Casting either to a byte without
    // limiting it first is undefined in C++.
    const struct
    {
        float strength;
        int down;
    } cases[] = {{-1.0f, 255}, {std::nanf(""), 0}};
    for (const auto& c : cases)
    {
        const Image cube = SkyboxTexture::ConvertToCubemap(source, SkyTextureType::Dome, ground, c.strength);
        ASSERT_TRUE(cube.IsValid()) << c.strength;
        EXPECT_EQ(ByteTexel(cube, 3, 512, 512, 3)[0], c.down) << c.strength;
    }
}

TEST_F(SkyboxConversionTest, BlendSeamMeetsTheEdgesAtTheirMidColour)
{
    Image wide({1024, 2}, PixelFormat::RGBA8888);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 1024; ++x)
        {
            uint8_t* texel = wide.levels.front().pixels + (y * 1024 + x) * 4;
            // Halves of 10 and 250 meet at the seam, so a blended column differs in red from the
            // plain one. Green tells row 0 from row 1, and the zero alpha in column 0 shows that
            // alpha is blended as well.
            texel[0] = x < 512 ? 10 : 250;
            texel[1] = static_cast<uint8_t>(y * 100);
            texel[3] = x == 0 ? 0 : 200;
        }
    // 0.05 of 1024 columns is 51.2, or 25.6 on either side of the seam.
    const Image blended = SkyboxTexture::BlendSeam(wide, 0.05f);
    const uint8_t* row = blended.levels.front().pixels;
    EXPECT_EQ(row[0], 130) << "(10 + 250) / 2";
    EXPECT_EQ(row[1023 * 4], 130);
    EXPECT_EQ(row[3], 100) << "alpha too: (0 + 200) / 2";
    EXPECT_EQ(row[1023 * 4 + 3], 100);
    for (int x = 0; x < 1024; ++x)
    {
        const bool changed = std::memcmp(row + x * 4, wide.levels.front().pixels + x * 4, 4) != 0;
        // Columns 0 to 24 and 998 to 1023 change, 25 on the left and 26 on the right; everything
        // between must stay byte for byte.
        EXPECT_EQ(changed, x <= 24 || x >= 998) << "column " << x;
    }

    // Here the seam is 20 x 0.05 = 1 column wide, half a column a side. That is too little for
    // column 0, while column 19 still gets (40 + 80) / 2 = 60.
    Image narrow({20, 1}, PixelFormat::RGB888);
    narrow.levels.front().pixels[0] = 40;
    narrow.levels.front().pixels[19 * 3] = 80;
    const Image blendedNarrow = SkyboxTexture::BlendSeam(narrow, 0.05f);
    EXPECT_EQ(blendedNarrow.levels.front().pixels[0], 40) << "w = 0.5: column 0 is left";
    EXPECT_EQ(blendedNarrow.levels.front().pixels[19 * 3], 60);

    // The same bytes under another format name, so the format alone decides that the picture comes
    // back unchanged.
    Image srgb = narrow;
    srgb.format = PixelFormat::SRGB888;
    EXPECT_EQ(SkyboxTexture::BlendSeam(srgb, 0.05f).data, srgb.data) << "no seam blend for SRGB888";
}

TEST_F(SkyboxConversionTest, UnsupportedAndEmptySourcesGiveAnEmptyImage)
{
    // A half-float, a block-compressed and a depth format: the sampler has no reader for them, and
    // the result is an image without levels.
    for (const PixelFormat format : {PixelFormat::RGBA16f, PixelFormat::DXT5, PixelFormat::Depth24})
    {
        const Image source({8, 8}, format);
        const Image cube = SkyboxTexture::ConvertToCubemap(source, SkyTextureType::Sphere, {}, 1.0f);
        EXPECT_FALSE(cube.IsValid()) << ke::pixelformat::GetName(format);
        EXPECT_TRUE(cube.levels.empty());
    }
    EXPECT_TRUE(Logged("Unsupported image format"));

    // Four ways for a picture to name a usable format and yet lack pixels: no level, a width of 0,
    // a level of 224 bytes where 8 rows need 256, and released data. Each must be caught before
    // sampling, which would otherwise read outside the buffer.
    Image noLevel({8, 8}, PixelFormat::RGBA8888);
    noLevel.levels.clear();
    Image noWidth({8, 8}, PixelFormat::RGBA8888);
    noWidth.levels.front().width = 0;
    Image cut({8, 8}, PixelFormat::RGBA8888);
    cut.levels.front().byteSize = 8 * 4 * 7;
    Image released({8, 8}, PixelFormat::RGBA8888);
    released.ReleaseData();
    for (const Image* source : {&noLevel, &noWidth, &cut, &released})
        EXPECT_FALSE(SkyboxTexture::ConvertToCubemap(*source, SkyTextureType::Dome, {}, 1.0f).IsValid());
    EXPECT_TRUE(Logged("ConvertToCubemap: the source has no pixels to sample"));

    // The smallest shape tried: with a single row there is no second one to interpolate with, and
    // still the cube has its full size.
    const Image tiny({2, 1}, PixelFormat::RGBA8888);
    const Image cube = SkyboxTexture::ConvertToCubemap(tiny, SkyTextureType::Sphere, {}, 1.0f);
    EXPECT_EQ(cube.levels.front().width, kFace) << "a 2 x 1 picture still gives full faces";
    EXPECT_EQ(cube.levels.front().byteSize, uint32_t(6 * kFace * kFace * 4));
}

TEST_F(SkyboxConversionTest, FaceDirectionsFollowTheTable)
{
    // Copies the vector into an array, which EXPECT_EQ can compare and print.
    const auto d = [](float u, float v, uint32_t face) {
        const TVector3<float> r = SkyboxTexture::CubeFaceDirection(u, v, face);
        return std::array<float, 3>{r.x, r.y, r.z};
    };
    const float n = 1.0f / std::sqrt(3.0f);
    // Floats compare -0 equal to 0, so the signs written on the zeros do not affect the result.
    EXPECT_EQ(d(0, 0, 0), (std::array<float, 3>{1, -0.0f, -0.0f}));
    EXPECT_EQ(d(0, 0, 2), (std::array<float, 3>{0, 1, 0}));
    EXPECT_EQ(d(0, 0, 5), (std::array<float, 3>{-0.0f, -0.0f, -1}));
    // Face 3 points down, so y is negative; a corner has three equal parts, each 1 / sqrt(3) =
    // 0.57735 after scaling to length 1.
    const auto corner = d(1, 1, 3);
    EXPECT_NEAR(corner[0], n, 1e-6);
    EXPECT_NEAR(corner[1], -n, 1e-6);
    EXPECT_NEAR(corner[2], -n, 1e-6);
    // Faces run from 0 to 5, and a number beyond them gives the zero vector.
    EXPECT_EQ(d(0.5f, 0.5f, 6), (std::array<float, 3>{0, 0, 0}));
}
// Random texels of five formats, checked by the numpy model built on the
// samplers' model (cubemap_model.py).
TEST_F(SkyboxConversionTest, AgreesWithTheNumpyModel)
{
    if (!ke::test::HaveTool("convert"))
        FAIL() << "no ImageMagick (package imagemagick)";
    ke::test::TempDir dir;
    const std::string png = (dir.Path() / "x.png").string();
    const std::string hdr = (dir.Path() / "x.hdr").string();
    ASSERT_TRUE(ke::test::RunTool("convert -size 61x23 plasma:fractal -seed 7 -depth 8 PNG24:" + png));
    ASSERT_TRUE(ke::test::RunTool("convert " + png + " " + hdr));
    Image radiance;
    ASSERT_TRUE(radiance.LoadFromFile(hdr));
    ASSERT_EQ(radiance.format, PixelFormat::RGB32f);

    // A fixed seed and plain remainders instead of a standard distribution: the sequence of
    // mt19937 is laid down by the standard, so the same texels are drawn on each run and with each
    // library.
    std::mt19937 random(11);
    // Used for the integer formats only. Random bytes read as floats could be NaN or infinite, so
    // the RGB32f case takes its pixels from the converted picture.
    const auto noise = [&](PixelFormat format, int width, int height) {
        Image image({width, height}, format);
        for (uint8_t& byte : image.data)
            byte = static_cast<uint8_t>(random());
        return image;
    };
    struct Case
    {
        Image source;
        uint8_t layout; // index of bilinear_model.LAYOUTS
        SkyTextureType projection;
        ke::Colorf colour;
        float strength;
    };
    Case cases[] = {
        {noise(PixelFormat::RGBA8888, 80, 20), 1, SkyTextureType::Dome, {0.2f, 0.15f, 0.1f, 1}, 1.0f},
        {noise(PixelFormat::RGB888, 45, 30), 0, SkyTextureType::Sphere, {}, 1.0f},
        {noise(PixelFormat::RGB565, 33, 17), 4, SkyTextureType::Dome, {1, 0.5f, 0.25f, 1}, 0.5f},
        {noise(PixelFormat::UInt16, 29, 31), 14, SkyTextureType::Dome, {0.7f, 0, 0, 0}, 2.0f},
        {std::move(radiance), 18, SkyTextureType::Dome, {0.3f, 0.6f, 0.9f, 1}, 1.0f},
    };
    std::string file;
    // Appends the raw bytes of a value, in the machine's byte order and with no padding. Types and
    // order of the calls below are therefore the file format that cubemap_model.py reads, and a
    // change here needs the same change there.
    const auto put = [&file](const auto& value) { file.append(reinterpret_cast<const char*>(&value), sizeof value); };
    for (const Case& c : cases)
    {
        const Image cube = SkyboxTexture::ConvertToCubemap(c.source, c.projection, c.colour, c.strength);
        ASSERT_TRUE(cube.IsValid());
        const Image::MipLevel& level = c.source.levels.front();
        const int bytes = ke::pixelformat::GetPixelFormatDescriptor(c.source.format).GetBytesPerBlock();
        put(c.layout);
        put(static_cast<uint8_t>(c.projection));
        put(static_cast<uint8_t>(c.source.format == PixelFormat::RGB888 || c.source.format == PixelFormat::RGBA8888));
        put(level.width);
        put(level.height);
        // Cast to a fixed 64-bit type so the field's size does not depend on what GetRowPitch
        // returns.
        put(static_cast<int64_t>(c.source.GetRowPitch()));
        for (const float component : {c.colour.r, c.colour.g, c.colour.b, c.colour.a})
            put(component);
        put(c.strength);
        // The length goes ahead of the pixels, so the reader knows where they end.
        put(level.byteSize);
        file.append(reinterpret_cast<const char*>(level.pixels), level.byteSize);
        const uint32_t texels = 300;
        put(texels);
        for (uint32_t t = 0; t < texels; ++t)
        {
            // For the first six texels the drawn face is replaced by t and the row by 512, so each
            // face is checked on its middle row; the other 294 are free. The draw still happens,
            // and removing it would shift all later random values.
            const uint32_t face = random() % 6;
            const uint32_t k = random() % 1024;
            const uint32_t j = t < 6 ? 512 : random() % 1024;
            put(t < 6 ? t : face);
            put(k);
            put(j);
            file.append(reinterpret_cast<const char*>(ByteTexel(cube, int(t < 6 ? t : face), int(k), int(j), bytes)),
                        size_t(bytes));
        }
    }
    const auto casesPath = dir.Path() / "cases.bin";
    std::ofstream(casesPath, std::ios::binary).write(file.data(), std::streamsize(file.size()));
    const auto model = std::filesystem::path(__FILE__).parent_path() / "cubemap_model.py";
    // "2>&1 || true" makes the command succeed even if the model fails, so its error text arrives
    // as output and is shown by the comparison below.
    const auto output = ke::test::RunTool("/usr/bin/python3 " + ke::test::ShellQuote(model.string()) + " " +
                                          ke::test::ShellQuote(casesPath.string()) + " 2>&1 || true");
    ASSERT_TRUE(output.has_value());
    // Five cases of 300 texels each.
    EXPECT_EQ(*output, "ok 1500\n");
}
} // namespace
