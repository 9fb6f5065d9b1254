/*
 * Pins down how an image owns its bytes and how its level list points into them. Images are
 * allocated, filled from raw pixels or laid out by hand behind a header, then refilled, released,
 * copied or moved, and the level pointers are compared with the start of the buffer. Sizes are
 * checked against worked byte counts, up to the largest that fits 32 bits and the refusals beyond
 * it. The name stands apart: copying, moving and clearing do not carry it along or erase it.
 */
#include "Core/Image/Image.h"

#include "Support/Thrown.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <numeric>
#include <utility>
#include <vector>

namespace
{
using ke::Image;
using ke::PixelFormat;
using ke::test::ThrownMessage;

constexpr const char* kTooBig = "Image: level size exceeds 4294967295 bytes";

// Byte i holds i + 1, wrapping to 0 after 255, so bytes copied from a wrong offset show up.
std::vector<uint8_t> Counting(size_t count)
{
    std::vector<uint8_t> bytes(count);
    std::iota(bytes.begin(), bytes.end(), uint8_t(1));
    return bytes;
}

// Laid out as a texture file read whole: a header in front of level 0, then
// a smaller level, and a level described but not in memory.
Image ImageWithHeaderAndLevels()
{
    // The buffer must be filled before the level pointers are taken, as a later resize could move
    // it. The levels start at bytes 128 and 192 of 208.
    Image image;
    image.data = Counting(128 + 64 + 16);
    image.format = PixelFormat::RGBA8888;
    image.levels = {{4, 4, 1, image.data.data() + 128, 64},
                    {2, 2, 1, image.data.data() + 192, 16},
                    {1, 1, 1, nullptr, 4}};
    return image;
}

// The name is left out, because a cleared or moved-from image keeps it.
void ExpectDefault(const Image& image)
{
    EXPECT_FALSE(image.IsValid());
    EXPECT_FALSE(image.IsCube());
    EXPECT_EQ(image.GetDataSize(), 0u);
    EXPECT_EQ(image.GetRowPitch(), 0);
    EXPECT_TRUE(image.data.empty());
    EXPECT_TRUE(image.levels.empty());
}

TEST(ImageTest, DefaultImageIsInvalidAndEmpty)
{
    Image image;
    ExpectDefault(image);
    EXPECT_TRUE(image.name.empty());
}

TEST(ImageTest, AllocatedCubeHoldsSixZeroFacesInOneLevel)
{
    // A face takes 1024 * 1024 * 3 = 3,145,728 bytes. The one level's size covers all six faces,
    // while the pitch stays that of a single row.
    const Image image({1024, 1024}, 1, true, PixelFormat::RGB888);
    ASSERT_EQ(image.data.size(), 18'874'368u);
    EXPECT_TRUE(image.data == std::vector<uint8_t>(image.data.size()));
    ASSERT_EQ(image.levels.size(), 1u);
    const Image::MipLevel& level = image.levels[0];
    EXPECT_EQ(level.pixels, image.data.data());
    EXPECT_EQ(level.byteSize, 18'874'368u);
    EXPECT_EQ(level.byteSize / 6, 3'145'728u);
    EXPECT_EQ(level.depth, 1);
    EXPECT_TRUE(image.IsCube());
    EXPECT_TRUE(image.IsValid());
    EXPECT_EQ(image.GetRowPitch(), 3072);
    EXPECT_EQ(image.GetDataSize(), 18'874'368u);
}

TEST(ImageTest, AllocatedSizesFollowBitsPerPixelAndPitchRoundsDown)
{
    struct Case
    {
        int width;
        int height;
        int depth;
        PixelFormat format;
        size_t bytes;
        int64_t rowPitch;
    };
    // Bytes follow bits per pixel over the whole level, fraction dropped: 6 x 4 in DXT1 is 24 * 4
    // / 8 = 12. The pitch of a compressed format counts whole blocks, so a width of 6 gives one
    // 8-byte block and a width of 2 gives 0.
    const Case cases[] = {
        {4, 4, 1, PixelFormat::DXT1, 8, 8},
        {2, 2, 1, PixelFormat::DXT1, 2, 0},
        {6, 4, 1, PixelFormat::DXT1, 12, 8},
        {3, 1, 1, PixelFormat::PVRTC2_RGBA, 0, 0},
        {16, 4, 1, PixelFormat::PVRTC2_RGBA, 16, 16},
        {3, 3, 3, PixelFormat::RGBA8888, 108, 12},
        {5, 2, 1, PixelFormat::RGB888, 30, 15},
        {0, 7, 1, PixelFormat::RGBA32f, 0, 0},
        {4, 4, 1, PixelFormat::Unknown, 0, 0},
    };
    for (const Case& c : cases)
    {
        const Image image({c.width, c.height}, c.depth, false, c.format);
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.depth << " format "
                                        << static_cast<int>(c.format));
        EXPECT_EQ(image.data.size(), c.bytes);
        ASSERT_EQ(image.levels.size(), 1u);
        EXPECT_EQ(image.levels[0].byteSize, c.bytes);
        EXPECT_EQ(image.levels[0].depth, c.depth);
        EXPECT_EQ(image.GetRowPitch(), c.rowPitch);
    }
    const Image flat({4, 4}, PixelFormat::DXT5);
    EXPECT_EQ(flat.data.size(), 16u);
    EXPECT_EQ(flat.levels[0].depth, 1);
    EXPECT_FALSE(flat.IsCube());
}

TEST(ImageTest, RawPixelsWithoutSourceOnlyDescribeTheLevel)
{
    // With a null source and count 0 the level size is still computed, 8192 * 8192 * 4, but no
    // memory is taken. Such an image is valid, while GetDataSize reports 0.
    const Image image({8192, 8192}, nullptr, 0, PixelFormat::UInt32);
    EXPECT_TRUE(image.data.empty());
    ASSERT_EQ(image.levels.size(), 1u);
    EXPECT_EQ(image.levels[0].pixels, nullptr);
    EXPECT_EQ(image.levels[0].byteSize, 268'435'456u);
    EXPECT_EQ(image.GetDataSize(), 0u);
    EXPECT_TRUE(image.IsValid());
    EXPECT_EQ(image.GetRowPitch(), 8192 * 4);

    // The largest level a 32-bit size holds: 65535 x 65537 one-byte pixels.
    const Image largest({65535, 65537}, nullptr, 0, PixelFormat::UInt8);
    EXPECT_EQ(largest.levels[0].byteSize, 4'294'967'295u);
}

TEST(ImageTest, RawPixelsAreCopiedWithTheGivenOrComputedCount)
{
    const std::vector<uint8_t> source = Counting(12);
    const Image computed({2, 2}, source.data(), 0, PixelFormat::RGB888);
    EXPECT_EQ(computed.data, source);
    EXPECT_EQ(computed.levels[0].pixels, computed.data.data());
    EXPECT_EQ(computed.levels[0].byteSize, 12u);

    // A non-zero count overrides the 12 bytes the format calls for, so just 5 are copied.
    const Image given({2, 2}, source.data(), 5, PixelFormat::RGB888);
    EXPECT_EQ(given.data, std::vector<uint8_t>(source.begin(), source.begin() + 5));
    EXPECT_EQ(given.GetDataSize(), 5u);
}

TEST(ImageTest, SizesBeyondALevelOrNegativeAreRefused)
{
    // 65536 * 65536 is 2^32, one more than a level may hold. The limit also applies to a count
    // passed in and to a cube's six faces together.
    EXPECT_EQ(ThrownMessage([] { Image({65536, 65536}, nullptr, 0, PixelFormat::UInt8); }), kTooBig);
    EXPECT_EQ(ThrownMessage([] { Image({1, 1}, nullptr, uint64_t(1) << 32, PixelFormat::UInt8); }), kTooBig);
    EXPECT_EQ(ThrownMessage([] { Image({16384, 16384}, 1, true, PixelFormat::RGBA32f); }), kTooBig);
    // 64-bit overflow of the product itself.
    EXPECT_EQ(ThrownMessage([] { Image({0x7fffffff, 0x7fffffff}, 0x7fffffff, true, PixelFormat::RGBA32f); }),
              kTooBig);
    EXPECT_EQ(ThrownMessage([] { Image({-1, 4}, PixelFormat::RGBA8888); }), "Image: negative image size");
    EXPECT_EQ(ThrownMessage([] { Image({4, 4}, -2, false, PixelFormat::RGBA8888); }),
              "Image: negative image size");
    // The source is null, so the size has to be refused before any byte is read.
    EXPECT_EQ(ThrownMessage([] { Image().SetPixels(65536, 65536, 1, 1, nullptr); }), kTooBig);
    EXPECT_EQ(ThrownMessage([] { Image().SetPixels(4, 4, -3, 1, nullptr); }), "Image: negative image size");
}

TEST(ImageTest, SetPixelsChoosesTheFormatFromChannelsAndBytes)
{
    struct Case
    {
        int channels;
        int bytesPerChannel;
        PixelFormat format;
    };
    // Pairs without a matching format give Unknown, yet their bytes are still stored. One channel
    // of 3 bytes falls back to A8, and the size still follows the arguments: 3 * 2 * 1 * 3 = 18.
    const Case cases[] = {
        {1, 1, PixelFormat::A8},       {1, 2, PixelFormat::UInt16},    {1, 4, PixelFormat::R32f},
        {3, 1, PixelFormat::RGB888},   {3, 2, PixelFormat::RGB16U},    {3, 4, PixelFormat::RGB32f},
        {4, 1, PixelFormat::RGBA8888}, {4, 2, PixelFormat::RGBA16U},   {4, 4, PixelFormat::RGBA32f},
        {2, 1, PixelFormat::Unknown},  {2, 4, PixelFormat::Unknown},   {1, 3, PixelFormat::A8},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.channels << " channels of " << c.bytesPerChannel);
        const size_t count = size_t(3) * 2 * c.channels * c.bytesPerChannel;
        const std::vector<uint8_t> source = Counting(count);
        Image image;
        image.SetPixels(3, 2, c.channels, c.bytesPerChannel, source.data());
        EXPECT_EQ(image.format, c.format);
        EXPECT_EQ(image.data, source);
        ASSERT_EQ(image.levels.size(), 1u);
        EXPECT_EQ(image.levels[0].pixels, image.data.data());
        EXPECT_EQ(image.levels[0].byteSize, count);
        EXPECT_EQ(image.levels[0].width, 3);
        EXPECT_EQ(image.levels[0].height, 2);
    }
}

TEST(ImageTest, SetPixelsKeepsEarlierLevelsInsideTheNewBuffer)
{
    Image image({4, 4}, PixelFormat::RGBA8888);
    const std::vector<uint8_t> source = Counting(4 * 4 * 4 * 4);
    // SetPixels appends a level and keeps the earlier one. The buffer now holds the new 256 bytes,
    // so the earlier level points at its old offset, 0, and sees the new contents.
    image.SetPixels(8, 8, 4, 1, source.data());
    ASSERT_EQ(image.levels.size(), 2u);
    EXPECT_EQ(image.levels[0].pixels, image.data.data());
    EXPECT_EQ(image.levels[1].pixels, image.data.data());

    // A level that no longer fits the smaller buffer loses its pixels.
    image.SetPixels(1, 1, 4, 1, source.data());
    // Only 4 bytes are left, too few for levels of 64 and 256 bytes. Their entries stay in the
    // list, so the new level is at index 2.
    EXPECT_EQ(image.levels[0].pixels, nullptr);
    EXPECT_EQ(image.levels[1].pixels, nullptr);
    EXPECT_EQ(image.levels[2].pixels, image.data.data());
    EXPECT_EQ(image.GetDataSize(), 4u);
}

TEST(ImageTest, ReleaseDataKeepsTheDescriptionAndClearKeepsTheName)
{
    Image image({16, 8}, PixelFormat::RGBA8888);
    image.name = L"albedo";
    image.ReleaseData();
    EXPECT_TRUE(image.IsValid());
    EXPECT_EQ(image.GetDataSize(), 0u);
    // Capacity 0 means the memory itself was given back, not just the size reset.
    EXPECT_EQ(image.data.capacity(), 0u);
    ASSERT_EQ(image.levels.size(), 1u);
    EXPECT_EQ(image.levels[0].pixels, nullptr);
    EXPECT_EQ(image.levels[0].byteSize, 512u);
    EXPECT_EQ(image.GetRowPitch(), 64);

    Image cube({2, 2}, 1, true, PixelFormat::RGB888);
    cube.name = L"sky";
    cube.Clear();
    ExpectDefault(cube);
    EXPECT_EQ(cube.data.capacity(), 0u);
    EXPECT_EQ(cube.name, L"sky");
}

TEST(ImageTest, CopyPointsIntoItsOwnBufferAndOutlivesTheOriginal)
{
    auto original = std::make_unique<Image>(ImageWithHeaderAndLevels());
    original->cube = true;
    original->name = L"kept";
    const std::vector<uint8_t> bytes = original->data;

    const Image copy(*original);
    Image assigned({1, 1}, PixelFormat::A8);
    assigned.name = L"target";
    assigned = *original;
    // Destroying the original first means that a level pointer still aimed at its buffer would
    // show in the checks below.
    original.reset();

    const Image* images[] = {&copy, &assigned};
    for (const Image* image : images)
    {
        EXPECT_EQ(image->data, bytes);
        EXPECT_EQ(image->format, PixelFormat::RGBA8888);
        EXPECT_TRUE(image->IsCube());
        ASSERT_EQ(image->levels.size(), 3u);
        // Offsets are carried over, not addresses: 128 and 192 bytes into the new buffer, with a
        // null pointer staying null.
        EXPECT_EQ(image->levels[0].pixels, image->data.data() + 128);
        EXPECT_EQ(image->levels[1].pixels, image->data.data() + 192);
        EXPECT_EQ(image->levels[2].pixels, nullptr);
        EXPECT_EQ(image->levels[1].pixels[0], bytes[192]);
        // This is 64 + 16: neither the header's 128 bytes nor the level without pixels counts.
        EXPECT_EQ(image->GetDataSize(), 80u);
    }
    EXPECT_TRUE(copy.name.empty());
    EXPECT_EQ(assigned.name, L"target");
}

TEST(ImageTest, MoveLeavesTheSourceInvalidAndEmpty)
{
    Image source = ImageWithHeaderAndLevels();
    source.name = L"source";
    const uint8_t* level0 = source.levels[0].pixels;

    // The buffer changes owner without being copied, so the recorded address of level 0 stays
    // right in the new image. The source must lose its levels too, or they would refer to bytes it
    // no longer owns.
    Image moved(std::move(source));
    ExpectDefault(source);
    EXPECT_EQ(source.name, L"source");
    EXPECT_TRUE(moved.name.empty());
    ASSERT_EQ(moved.levels.size(), 3u);
    EXPECT_EQ(moved.levels[0].pixels, level0);
    EXPECT_EQ(moved.levels[0].pixels, moved.data.data() + 128);

    Image target({2, 2}, PixelFormat::RGB888);
    target.name = L"target";
    // The target gives up its own level and takes over the same buffer, so level 0 still has the
    // address recorded from the first image.
    target = std::move(moved);
    ExpectDefault(moved);
    EXPECT_EQ(target.name, L"target");
    EXPECT_EQ(target.levels[0].pixels, level0);
    EXPECT_EQ(target.GetDataSize(), 80u);
}
} // namespace
