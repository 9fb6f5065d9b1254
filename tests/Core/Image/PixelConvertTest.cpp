/*
 * Checks pixel format conversion at two levels: ConvertPixels on raw buffers, and the Image
 * conversions that apply it to mip chains and cubes. The raw tests fix the arithmetic of each
 * listed pair and which destination bytes must stay untouched. The Image tests then fix how levels
 * are repacked, and that a refused conversion changes nothing.
 */
#include "Core/Image/Image.h"
#include "Core/Image/PixelFormat.h"
#include "BC1/BC1.h"

#include "Support/LoggerFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace
{
using ke::Image;
using ke::PixelFormat;
using ke::pixelformat::ConvertPixels;
using Bytes = std::vector<uint8_t>;

// Destination buffers are filled with this byte first, so a byte that still holds it where no such
// value is expected was not written.
constexpr uint8_t kGuard = 0xCD;

// One run of `source` converted; the destination buffer has `room` bytes of
// guard before it is converted.
Bytes ConvertRun(PixelFormat to, PixelFormat from, const Bytes& source, size_t room, bool* converted = nullptr)
{
    Bytes destination(room, kGuard);
    // Each format is followed by the step between runs and the step between groups; the source
    // side adds the bytes in one run, and the last two arguments are the counts. The number of
    // pixels follows from the source length, not from `room`.
    const bool ok = ConvertPixels(destination.data(), to, room, room, source.data(), from, source.size(),
                                  source.size(), source.size(), 1, 1);
    if (converted)
        *converted = ok;
    return destination;
}

TEST(PixelConvertTest, ChannelRulesOfTheConvertedPairs)
{
    struct Case
    {
        const char* what;
        PixelFormat to, from;
        Bytes source, expected;
    };
    // Narrowing scales and truncates: 200 * 31 / 255 = 24.3 gives 24, where a plain shift would
    // give 25, and green 100 * 63 / 255 = 24.7 also gives 24, where rounding would give 25.
    // Widening truncates too: 30 * 255 / 31 = 246.8 gives 246. Packed words are little-endian with
    // red in the top bits, so 24, 24, 6 is 0xC306, stored as 06 C3. One-bit alpha is therefore set
    // only by 255. Alpha missing from the source becomes 255 from 888 layouts but 0 from 565.
    const Case cases[] = {
        {"565 from 8888 (200, 100, 50)", PixelFormat::RGB565, PixelFormat::RGBA8888, {200, 100, 50, 7}, {0x06, 0xC3}},
        {"4444 from 8888 (255, 254, 17, 16)", PixelFormat::RGBA4444, PixelFormat::RGBA8888, {255, 254, 17, 16},
         {0x10, 0xFE}},
        {"8888 from 565: 5 bits 4 -> 32, 6 bits 16 -> 64, 30 -> 246, alpha 0", PixelFormat::RGBA8888,
         PixelFormat::RGB565, {uint8_t((16 << 5) | 30), uint8_t((4 << 3) | (16 >> 3))}, {32, 64, 246, 0}},
        {"10:10:10:2 from 4444 0xFFFF", PixelFormat::RGB10A2, PixelFormat::RGBA4444, {0xFF, 0xFF},
         {0xFF, 0xFF, 0xFF, 0xFF}},
        {"10:10:10:2 from 4444 0x1000: red 68", PixelFormat::RGB10A2, PixelFormat::RGBA4444, {0x00, 0x10},
         {0, 0, 0, 68 >> 2}},
        {"8888 from 10:10:10:2: 1023 -> 255, 4 -> 0, alpha 2 -> 170", PixelFormat::RGBA8888, PixelFormat::RGB10A2,
         {0x02, 0x40, 0xC0, 0xFF}, {255, 0, 0, 170}},
        {"5551 from 8888: alpha 254 -> 0", PixelFormat::RGBA5551, PixelFormat::RGBA8888, {0, 0, 0, 254}, {0, 0}},
        {"5551 from 8888: alpha 255 -> 1", PixelFormat::RGBA5551, PixelFormat::RGBA8888, {0, 0, 0, 255}, {1, 0}},
        {"5551 from 565 leaves bit 0 clear", PixelFormat::RGBA5551, PixelFormat::RGB565, {0xFF, 0xFF}, {0xFE, 0xFF}},
        {"4444 from 10:10:10:2: alpha 3 -> 15, 2 -> 10", PixelFormat::RGBA4444, PixelFormat::RGB10A2,
         {3, 0, 0, 0, 2, 0, 0, 0}, {15, 0, 10, 0}},
        {"10:10:10:2 from 5551: 5 bits x 33, alpha 1 -> 3", PixelFormat::RGB10A2, PixelFormat::RGBA5551,
         {0x01, 0x08}, {0x03, 0x00, 0x40, 0x08}},
        {"8888 from 888 and BGR888: alpha 255", PixelFormat::RGBA8888, PixelFormat::BGR888, {1, 2, 3, 4, 5, 6},
         {3, 2, 1, 255, 6, 5, 4, 255}},
        {"BGRA from RGBA swaps 0 and 2", PixelFormat::BGRA8888, PixelFormat::RGBA8888, {1, 2, 3, 4}, {3, 2, 1, 4}},
        {"888 from BGRA drops alpha", PixelFormat::RGB888, PixelFormat::BGRA8888, {1, 2, 3, 4}, {3, 2, 1}},
        {"UInt8 from UInt16 0x12FF", PixelFormat::UInt8, PixelFormat::UInt16, {0xFF, 0x12}, {0x12}},
        {"RGB16U from RGB888 0xAB", PixelFormat::RGB16U, PixelFormat::RGB888, {0xAB, 0, 1},
         {0xAB, 0xAB, 0, 0, 1, 1}},
        {"RGBA8888 from RGBA16U high bytes", PixelFormat::RGBA8888, PixelFormat::RGBA16U, {0xFF, 1, 0, 2, 0, 3, 0xFF, 4},
         {1, 2, 3, 4}},
    };
    for (const Case& c : cases)
    {
        bool converted = false;
        // The destination is exactly as long as the expected bytes, so a pixel left unwritten
        // shows as guard bytes in the comparison.
        const Bytes out = ConvertRun(c.to, c.from, c.source, c.expected.size(), &converted);
        EXPECT_TRUE(converted) << c.what;
        EXPECT_EQ(out, c.expected) << c.what;
    }
}

TEST(PixelConvertTest, FloatAlphaIsZeroAndDroppedAgain)
{
    // Values outside 0 to 1 are included because float channels must pass through without
    // clamping.
    const float rgb[3] = {0.25f, -1.0f, 7.5f};
    // The 9s make sure the alpha of 0 is really written. Float formats differ here from the 888
    // ones, whose added alpha is the full 255.
    float rgba[4] = {9, 9, 9, 9};
    ASSERT_TRUE(ConvertPixels(reinterpret_cast<uint8_t*>(rgba), PixelFormat::RGBA32f, 16, 16,
                              reinterpret_cast<const uint8_t*>(rgb), PixelFormat::RGB32f, 12, 12, 12, 1, 1));
    EXPECT_EQ(rgba[0], 0.25f);
    EXPECT_EQ(rgba[2], 7.5f);
    EXPECT_EQ(rgba[3], 0.0f);
    float back[3] = {};
    ASSERT_TRUE(ConvertPixels(reinterpret_cast<uint8_t*>(back), PixelFormat::RGB32f, 12, 12,
                              reinterpret_cast<const uint8_t*>(rgba), PixelFormat::RGBA32f, 16, 16, 16, 1, 1));
    EXPECT_EQ(std::memcmp(back, rgb, sizeof rgb), 0);
}

TEST(PixelConvertTest, PairsWithoutConverterWriteNothing)
{
    // Each pair is {to, from}. Besides real formats without a converter, among them
    // block-compressed ones, it holds 47 and -1, which lie on either side of the enum's range and
    // must be refused rather than used as an index.
    const std::pair<PixelFormat, PixelFormat> pairs[] = {
        {PixelFormat::SRGB888, PixelFormat::RGB888}, {PixelFormat::A8, PixelFormat::RGBA8888},
        {PixelFormat::RGBA16f, PixelFormat::RGBA32f}, {PixelFormat::DXT1, PixelFormat::RGBA8888},
        {PixelFormat::RGBA8888, PixelFormat::DXT5}, {static_cast<PixelFormat>(47), PixelFormat::RGBA8888},
        {PixelFormat::RGBA8888, static_cast<PixelFormat>(-1)}};
    const Bytes source(64, 0x11);
    for (const auto& [to, from] : pairs)
    {
        // Starts as true so that the false checked below has to come from the call.
        bool converted = true;
        EXPECT_EQ(ConvertRun(to, from, source, 64, &converted), Bytes(64, kGuard)) << static_cast<int>(to);
        EXPECT_FALSE(converted);
    }
}

TEST(PixelConvertTest, CopiesEveryFormatToItself)
{
    // 40 is not a multiple of 3 or 16, so a copy by whole pixels or blocks would lose the tail of
    // a 3-byte or 16-byte format. A conversion to the same format must copy the run byte for byte.
    Bytes source(40);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = uint8_t(i * 7);
    for (int f = 0; f <= static_cast<int>(PixelFormat::UInt32); ++f)
        EXPECT_EQ(ConvertRun(static_cast<PixelFormat>(f), static_cast<PixelFormat>(f), source, 40), source) << f;
}

TEST(PixelConvertTest, GridWalkLeavesPartialPixelsAndGapsAlone)
{
    // Two groups of two runs of 7 bytes: two whole RGB888 pixels each.
    Bytes source(2 * 32);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = uint8_t(i);
    // Each 7-byte run holds two RGB888 pixels and one spare byte. The pixels fill 8 of the 12
    // bytes between runs, and two runs fill 24 of the 40 bytes between groups; everything else
    // must keep the guard.
    Bytes destination(2 * 40, kGuard);
    ASSERT_TRUE(ConvertPixels(destination.data(), PixelFormat::RGBA8888, 12, 40, source.data(), PixelFormat::RGB888,
                              10, 32, 7, 2, 2));
    for (size_t g = 0; g < 2; ++g)
        for (size_t r = 0; r < 2; ++r)
        {
            const uint8_t* s = source.data() + g * 32 + r * 10;
            const uint8_t* d = destination.data() + g * 40 + r * 12;
            EXPECT_EQ(Bytes(d, d + 12), (Bytes{s[0], s[1], s[2], 255, s[3], s[4], s[5], 255, kGuard, kGuard, kGuard,
                                               kGuard}));
        }
    // First byte of the gap after the second run of group 0.
    EXPECT_EQ(destination[24], kGuard);
    // A count of zero in either dimension is a success that writes nothing, not a refusal.
    const Bytes untouched = destination;
    EXPECT_TRUE(ConvertPixels(destination.data(), PixelFormat::RGBA8888, 12, 40, source.data(), PixelFormat::RGB888,
                              10, 32, 7, 0, 2));
    EXPECT_TRUE(ConvertPixels(destination.data(), PixelFormat::RGBA8888, 12, 40, source.data(), PixelFormat::RGB888,
                              10, 32, 7, 2, 0));
    EXPECT_EQ(destination, untouched);
}

// A BC1 chain: random blocks of each level decoded by the image conversion
// equal DecodeBC1Image on the same blocks, cropped to the level.
TEST(PixelConvertTest, BC1DecodeOfAChainMatchesTheCodecCropped)
{
    std::mt19937 random(5);
    const int sizes[][2] = {{13, 10}, {6, 5}, {3, 2}, {1, 1}};
    Image image;
    image.format = PixelFormat::DXT1_with_ALPHA;
    std::vector<size_t> offsets;
    for (const auto& size : sizes)
    {
        // Sizes round up to whole 4x4 blocks: 13x10 takes 4 * 3 = 12 blocks of 8 bytes, and 1x1
        // still takes one.
        const size_t blocks = size_t((size[0] + 3) / 4) * ((size[1] + 3) / 4);
        offsets.push_back(image.data.size());
        for (size_t i = 0; i < blocks * 8; ++i)
            image.data.push_back(uint8_t(random()));
        // The pixel pointer stays null for now, because the later push_back calls can move the
        // buffer. It is filled in from the saved offsets once the data is complete.
        image.levels.push_back({size[0], size[1], 1, nullptr, uint32_t(blocks * 8)});
    }
    for (size_t i = 0; i < image.levels.size(); ++i)
        image.levels[i].pixels = image.data.data() + offsets[i];
    // The reference decode reads the compressed blocks through this copy after `image` has been
    // converted, so its level pointers must still be usable then.
    const Image blocks = image;
    ASSERT_TRUE(image.ConvertToFormat(PixelFormat::RGBA8888));
    ASSERT_EQ(image.levels.size(), 4u);
    size_t offset = 0;
    for (size_t i = 0; i < 4; ++i)
    {
        const auto& level = image.levels[i];
        const int w = sizes[i][0], h = sizes[i][1];
        // Decoded levels are cropped to their real size: 13x10 gives 520 bytes, not the 768 of the
        // padded 16x12. They also lie back to back, which the running offset checks.
        ASSERT_EQ(level.byteSize, uint32_t(4 * w * h));
        EXPECT_EQ(level.pixels, image.data.data() + offset);
        offset += level.byteSize;
        // Decoded with a pitch wider than a row, then cropped.
        const int paddedW = (w + 3) / 4 * 4, paddedH = (h + 3) / 4 * 4;
        const int64_t pitch = 4 * paddedW + 12;
        Bytes reference(size_t(pitch) * paddedH, kGuard);
        ke::DecodeBC1Image(blocks.levels[i].pixels, paddedW, paddedH, reference.data(), pitch);
        // Only the first w pixels of each reference row count; the remaining columns and rows are
        // block padding that the image must not contain.
        for (int y = 0; y < h; ++y)
            EXPECT_EQ(std::memcmp(level.pixels + 4 * w * y, reference.data() + pitch * y, 4 * size_t(w)), 0)
                << "level " << i << " row " << y;
        // The byte just after the first row still holds the guard, so the decoder kept to the row
        // width and did not spill into the pitch.
        EXPECT_EQ(reference[4 * paddedW], kGuard);
    }
    EXPECT_EQ(image.data.size(), offset);
}

TEST(PixelConvertTest, BC1EncodeOfOddSizesStaysInsideTheLevel)
{
    // 5x3 pixels need 2x1 blocks, or 16 bytes, and those blocks span 8x4 pixels, more than the
    // source has. Decoding returns to 5 * 3 * 4 = 60 bytes. Only sizes are compared, since BC1 is
    // lossy.
    Image image({5, 3}, PixelFormat::RGBA8888);
    for (size_t i = 0; i < image.data.size(); ++i)
        image.data[i] = uint8_t(i * 13);
    // Makes every pixel opaque.
    for (size_t p = 3; p < image.data.size(); p += 4)
        image.data[p] = 255;
    ASSERT_TRUE(image.ConvertToFormat(PixelFormat::DXT1_with_ALPHA));
    ASSERT_EQ(image.levels[0].byteSize, 16u);
    ASSERT_EQ(image.data.size(), 16u);
    ASSERT_TRUE(image.ConvertToFormat(PixelFormat::RGBA8888));
    EXPECT_EQ(image.levels[0].byteSize, 60u);
}

class ImageConvertTest : public ke::test::LoggerFixture
{
};

TEST_F(ImageConvertTest, ThreeLevelsBackToBackHeaderDropped)
{
    Image image;
    // 20 leading bytes that belong to no level, then 32, 8 and 2 bytes for the 4x4, 2x2 and 1x1
    // levels. The conversion keeps only what the levels cover, so 62 bytes become 42.
    image.data.assign(20 + 16 * 2 + 4 * 2 + 2, 0);
    for (size_t i = 20; i < image.data.size(); ++i)
        image.data[i] = uint8_t(i);
    image.format = PixelFormat::RGB565;
    image.levels = {{4, 4, 1, image.data.data() + 20, 32}, {2, 2, 1, image.data.data() + 52, 8},
                    {1, 1, 1, image.data.data() + 60, 2}};
    // Keeps the 565 pixels, which are the input for the expected bytes after `image` itself has
    // been converted.
    const Image before = image;
    ASSERT_TRUE(image.ConvertToFormat(PixelFormat::RGBA4444));
    ASSERT_EQ(image.data.size(), 42u);
    EXPECT_EQ(image.format, PixelFormat::RGBA4444);
    const uint32_t sizes[] = {32, 8, 2};
    size_t offset = 0;
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(image.levels[i].byteSize, sizes[i]);
        EXPECT_EQ(image.levels[i].pixels, image.data.data() + offset);
        Bytes expected(sizes[i]);
        // The rows are tightly packed, so a whole level can be converted as a single run. This
        // checks the level layout; the pixel arithmetic has its own test.
        ConvertPixels(expected.data(), PixelFormat::RGBA4444, sizes[i], sizes[i], before.levels[i].pixels,
                      PixelFormat::RGB565, sizes[i], sizes[i], sizes[i], 1, 1);
        EXPECT_EQ(Bytes(image.levels[i].pixels, image.levels[i].pixels + sizes[i]), expected);
        offset += sizes[i];
    }
}

TEST_F(ImageConvertTest, RefusalsLeaveTheImageUntouched)
{
    struct Case
    {
        const char* what;
        PixelFormat target;
        // Damages the image just before the conversion. The lambdas capture nothing, which is what
        // lets them convert to a plain function pointer.
        void (*spoil)(Image&);
        const char* line;
    };
    // Each case fails at a different level, and the logged number is that level's index. In the
    // last two the earlier levels are convertible, so converting in place level by level would
    // leave a half-changed image. A 1x1 RGB888 level needs 3 bytes, hence the refusal at 2.
    const Case cases[] = {
        {"no converter", PixelFormat::SRGB888, [](Image&) {}, "Failed to convert image format of mip map #0"},
        {"bytes but no pixels", PixelFormat::BGR888, [](Image& i) { i.levels[1].pixels = nullptr; },
         "Failed to convert image format of mip map #1"},
        {"fewer bytes than the level needs", PixelFormat::BGR888, [](Image& i) { i.levels[2].byteSize = 2; },
         "Failed to convert image format of mip map #2"},
    };
    for (const Case& c : cases)
    {
        Image image;
        image.data.assign(48 + 12 + 3, 9);
        image.format = PixelFormat::RGB888;
        image.levels = {{4, 4, 1, image.data.data(), 48}, {2, 2, 1, image.data.data() + 48, 12},
                        {1, 1, 1, image.data.data() + 60, 3}};
        c.spoil(image);
        // Taken after the damage, so the comparison is with the state the conversion was given.
        const auto levels = image.levels;
        const uint8_t* data = image.data.data();
        EXPECT_FALSE(image.ConvertOrCopyImageFormat(c.target)) << c.what;
        EXPECT_TRUE(Logged(c.line)) << c.what;
        EXPECT_EQ(image.format, PixelFormat::RGB888);
        // Compares addresses: the buffer must be the same allocation, not an equal copy.
        EXPECT_EQ(image.data.data(), data);
        for (size_t i = 0; i < 3; ++i)
        {
            EXPECT_EQ(image.levels[i].pixels, levels[i].pixels);
            EXPECT_EQ(image.levels[i].byteSize, levels[i].byteSize);
        }
    }
}

TEST_F(ImageConvertTest, OwnFormatIsUntouchedAndEmptyImagesAlwaysConvert)
{
    Image image({2, 2}, PixelFormat::RGB888);
    const uint8_t* pixels = image.levels[0].pixels;
    EXPECT_TRUE(image.ConvertToFormat(PixelFormat::RGB888));
    // Converting to the current format returns true without reallocating, so pointers into the
    // pixels stay valid.
    EXPECT_EQ(image.levels[0].pixels, pixels);

    Image empty;
    empty.format = PixelFormat::RGB888;
    // With no levels there is nothing to convert, so only the format changes and the result is
    // true.
    EXPECT_TRUE(empty.ConvertOrCopyImageFormat(PixelFormat::DXT5));
    EXPECT_EQ(empty.format, PixelFormat::DXT5);
    EXPECT_TRUE(empty.data.empty());
}

TEST_F(ImageConvertTest, CubeConvertsAllSixFaces)
{
    // One level holds all six faces in a row: 6 * 2 pixels of 3 bytes are 36 bytes, and 48 after
    // the conversion. Walking all 12 pixels shows that the faces keep their order and that none is
    // skipped.
    Image cube({2, 1}, 1, true, PixelFormat::RGB888);
    for (size_t i = 0; i < cube.data.size(); ++i)
        cube.data[i] = uint8_t(i);
    ASSERT_TRUE(cube.ConvertToFormat(PixelFormat::BGRA8888));
    ASSERT_EQ(cube.levels[0].byteSize, 6u * 2 * 4);
    EXPECT_TRUE(cube.IsCube());
    for (size_t p = 0; p < 12; ++p)
    {
        const uint8_t* d = cube.levels[0].pixels + 4 * p;
        EXPECT_EQ(Bytes(d, d + 4), (Bytes{uint8_t(3 * p + 2), uint8_t(3 * p + 1), uint8_t(3 * p), 255})) << p;
    }
}
} // namespace
