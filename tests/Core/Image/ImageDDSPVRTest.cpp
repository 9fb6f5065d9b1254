/*
 * Builds small DDS and PVR files in memory, runs them through the Image loaders and checks either
 * the resulting level layout or the refusal. The support builders turn a few header fields and a
 * payload size into bytes, which Load places in the image before it calls the chosen loader. Flat
 * images and one-level cubes are expected to keep the file's bytes in place with level pointers
 * into them, while cubes with several levels are rearranged. Refused files must leave an empty
 * image and exactly one new log line, so the log is part of what is tested.
 */
#include "Core/Image/Image.h"

#include "Support/LoggerFixture.h"
#include "Support/TextureFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using ke::Image;
using ke::PixelFormat;
using ke::test::DDSFile;
using ke::test::FileBytes;
using ke::test::LegacyPVRFile;
using ke::test::PVR3File;

enum class Loader
{
    DDS,
    PVR3,
    LegacyPVR,
};

// The loaders take no buffer argument: they parse image.data, so the bytes must be assigned first.
// The flag of LoadPVRFromMemory picks the PVR3 header or the legacy one.
bool Load(Image& image, Loader loader, const FileBytes& bytes)
{
    image.data = bytes;
    switch (loader)
    {
    case Loader::DDS: return image.LoadDDSFromMemory();
    case Loader::PVR3: return image.LoadPVRFromMemory(true);
    case Loader::LegacyPVR: return image.LoadPVRFromMemory(false);
    }
    return false;
}

class ImageDDSPVRTest : public ke::test::LoggerFixture
{
};

// Describes a pixel layout by channel masks in place of a four-character code; a zero alpha mask
// also leaves the alpha flag out. The 64 bytes are 4 x 4 pixels of 32 bits, so a 24-bit file,
// which needs 48, has 16 bytes to spare.
DDSFile Masked(uint32_t bitCount, uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    DDSFile file;
    file.pixelFlags = 0x40 | (a ? 0x1 : 0);
    file.fourCC = "";
    file.bitCount = bitCount;
    file.masks[0] = r;
    file.masks[1] = g;
    file.masks[2] = b;
    file.masks[3] = a;
    file.payload = 64;
    return file;
}

// Works on its own copy of the file. Count and payload are set independently, so a caller can make
// them agree or contradict each other.
DDSFile WithLevels(DDSFile file, std::optional<uint32_t> mipCount, uint64_t payload)
{
    file.mipCount = mipCount;
    file.payload = payload;
    return file;
}

TEST_F(ImageDDSPVRTest, LevelsLieWhereTheFileStoresThem)
{
    DDSFile dxt1Alpha;
    dxt1Alpha.width = dxt1Alpha.height = 256;
    dxt1Alpha.mipCount = 9;
    dxt1Alpha.pixelFlags |= 0x1;
    // 256 x 256 is 64 x 64 blocks of 8 bytes, 32768 in all. Each level is a quarter of the one
    // before until 4 x 4 fills a single block; 2 x 2 and 1 x 1 still take a whole one, hence the
    // three eights.
    dxt1Alpha.payload = 32768 + 8192 + 2048 + 512 + 128 + 32 + 8 + 8 + 8;
    // 8 x 4 pixels are two DXT5 blocks of 16 bytes. The extra DX10 header takes 20 bytes, which
    // moves level 0 from 128 to 148.
    DDSFile dx10;
    dx10.dxgi = 77;
    dx10.width = 8;
    dx10.payload = 32;
    DDSFile sixBySix;
    sixBySix.width = sixBySix.height = 6;
    sixBySix.payload = 32;
    DDSFile flat;
    flat.caps2 = 0xFE00 & ~0x8000; // five faces only
    flat.caps |= 0x8;
    // Six faces of one 8-byte block. With a single level, face order and level order are the same,
    // so nothing has to move and the level is simply 48 bytes at offset 128.
    DDSFile oneLevelCube = DDSFile().Cube();
    oneLevelCube.payload = 48;
    DDSFile zeroWide;
    zeroWide.width = 0;
    PVR3File srgb;
    srgb.colourSpace = 1;
    // Metadata lies between the 52-byte header and the pixels, so level 0 is expected at 52 + 8 =
    // 60.
    PVR3File metadata;
    metadata.metadataSize = 8;
    // Blocks are 8 x 4 pixels here: 6 x 6 rounds up to one block across and two down, 16 bytes.
    PVR3File pvrtc2;
    pvrtc2.pixelFormat = 0; // PVRTC 2 bpp RGB
    pvrtc2.width = pvrtc2.height = 6;
    pvrtc2.payload = 16;
    // The legacy count leaves out the top level, so 3 means four levels: 32 bytes for 8 x 8, then
    // 8 for each smaller one, which cannot go below one block.
    LegacyPVRFile pvrtc4;
    pvrtc4.flags = 0x8119;
    pvrtc4.width = pvrtc4.height = 8;
    pvrtc4.mipCount = 3;
    pvrtc4.payload = 32 + 8 + 8 + 8;

    // The sizes are the expected bytes per level, top level first, and firstOffset is where level
    // 0 starts, counted from the start of the file.
    struct Case
    {
        const char* name;
        Loader loader;
        FileBytes bytes;
        PixelFormat format;
        std::vector<uint32_t> sizes;
        size_t firstOffset;
        bool cube = false;
    };
    const Case cases[] = {
        {"DXT1 with alpha, 9 levels", Loader::DDS, dxt1Alpha.Bytes(), PixelFormat::DXT1_with_ALPHA,
         {32768, 8192, 2048, 512, 128, 32, 8, 8, 8}, 128},
        {"DX10 header", Loader::DDS, dx10.Bytes(), PixelFormat::DXT5, {32}, 148},
        {"BGRA masks", Loader::DDS, Masked(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000).Bytes(), PixelFormat::BGRA8888,
         {64}, 128},
        {"BGR masks", Loader::DDS, Masked(24, 0xFF0000, 0xFF00, 0xFF, 0).Bytes(), PixelFormat::BGR888, {48}, 128},
        {"mip count without its flag", Loader::DDS, [] {
             FileBytes b = DDSFile().Bytes();
             // Writes a count of 5 straight into the header without the flag that makes it valid.
             // The loader must ignore it and give one level.
             ke::test::PutU32(b, 28, 5);
             return b;
         }(),
         PixelFormat::DXT1, {8}, 128},
        {"mip count 0 is the one top level", Loader::DDS, WithLevels(DDSFile(), 0, 8).Bytes(), PixelFormat::DXT1,
         {8}, 128},
        {"6 x 6 rounds up to 2 x 2 blocks", Loader::DDS, sixBySix.Bytes(), PixelFormat::DXT1, {32}, 128},
        {"five cube faces are a flat image", Loader::DDS, flat.Bytes(), PixelFormat::DXT1, {8}, 128},
        {"one-level cube", Loader::DDS, oneLevelCube.Bytes(), PixelFormat::DXT1, {48}, 128, true},
        {"32 levels, the last ones 1 x 1", Loader::DDS, WithLevels(DDSFile(), 32, 32 * 8).Bytes(), PixelFormat::DXT1,
         std::vector<uint32_t>(32, 8), 128},
        {"width 0 is one block", Loader::DDS, zeroWide.Bytes(), PixelFormat::DXT1, {8}, 128},
        {"PVR3 rgba8888 linear", Loader::PVR3, PVR3File().Bytes(), PixelFormat::RGBA8888, {64}, 52},
        {"PVR3 rgba8888 sRGB", Loader::PVR3, srgb.Bytes(), PixelFormat::SRGB888A8, {64}, 52},
        {"PVR3 metadata before level 0", Loader::PVR3, metadata.Bytes(), PixelFormat::RGBA8888, {64}, 60},
        {"PVR3 6 x 6 PVRTC2 in 8 x 4 blocks", Loader::PVR3, pvrtc2.Bytes(), PixelFormat::PVRTC2_RGB, {16}, 52},
        {"legacy PVRTC4 with alpha, 4 levels", Loader::LegacyPVR, pvrtc4.Bytes(), PixelFormat::PVRTC4_RGBA,
         {32, 8, 8, 8}, 52},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Image image;
        ASSERT_TRUE(Load(image, c.loader, c.bytes));
        EXPECT_EQ(image.format, c.format);
        EXPECT_EQ(image.IsCube(), c.cube);
        EXPECT_EQ(image.data, c.bytes) << "the file stays in data";
        std::vector<uint32_t> sizes;
        // Levels must follow each other without gaps: each pointer is checked against the sum of
        // the sizes before it. For the DXT1 chain, level 1 is expected at 128 + 32768 = 32896.
        size_t offset = c.firstOffset;
        for (const Image::MipLevel& level : image.levels)
        {
            sizes.push_back(level.byteSize);
            EXPECT_EQ(level.pixels, image.data.data() + offset);
            EXPECT_EQ(level.depth, 1);
            offset += level.byteSize;
        }
        EXPECT_EQ(sizes, c.sizes);
    }
    // The table checks bytes only, and the last three levels have equal sizes, so the sides are
    // checked here: they halve down to 1 and stop there.
    Image image;
    ASSERT_TRUE(Load(image, Loader::DDS, dxt1Alpha.Bytes()));
    const int expectedSides[] = {256, 128, 64, 32, 16, 8, 4, 2, 1};
    for (size_t i = 0; i < image.levels.size(); ++i)
    {
        EXPECT_EQ(image.levels[i].width, expectedSides[i]);
        EXPECT_EQ(image.levels[i].height, expectedSides[i]);
    }
    // Accepted files must not log, not even those with odd headers such as width 0 or a mip count
    // of 0.
    EXPECT_TRUE(LoggedLines().empty());
}

// The file stores a whole mip chain per face, while the image wants all six faces of level 0, then
// all six of level 1, and so on. Face 2 of level 1 goes from file offset 128 + 64 + 2 * 96 = 384
// to data offset 6 * 64 + 2 * 16 = 416.
TEST_F(ImageDDSPVRTest, CubeLevelsAreRegroupedFaceByFace)
{
    // 8 x 8 DXT5: one face's chain is 64 + 16 + 16 bytes.
    DDSFile file = DDSFile().Cube();
    file.fourCC = "DXT5";
    file.width = file.height = 8;
    file.mipCount = 3;
    const uint32_t faceSizes[] = {64, 16, 16};
    const uint64_t chain = 96;
    file.payload = 6 * chain + 5; // trailing bytes beyond the faces
    const FileBytes bytes = file.Bytes();

    Image image;
    ASSERT_TRUE(Load(image, Loader::DDS, bytes));
    EXPECT_TRUE(image.IsCube());
    ASSERT_EQ(image.levels.size(), 3u);
    // The buffer keeps the file's size although the header is gone from its front: 128 + 576 + 5 =
    // 709 bytes, of which the levels fill the first 576.
    EXPECT_EQ(image.data.size(), bytes.size());
    EXPECT_EQ(image.levels[0].pixels, image.data.data());
    size_t out = 0;
    // Where the current level starts within face 0 in the file, header included; adding face *
    // chain reaches the same level in another face.
    uint64_t levelInFace = 128;
    for (size_t level = 0; level < 3; ++level)
    {
        SCOPED_TRACE(level);
        EXPECT_EQ(image.levels[level].byteSize, 6 * faceSizes[level]);
        EXPECT_EQ(image.levels[level].pixels, image.data.data() + out);
        // The output position runs on across faces and levels without a reset, which is what
        // proves the regrouped data has no gaps.
        for (uint64_t face = 0; face < 6; ++face)
            for (uint32_t i = 0; i < faceSizes[level]; ++i, ++out)
                ASSERT_EQ(image.data[out], bytes[levelInFace + face * chain + i]) << "face " << face;
        levelInFace += faceSizes[level];
    }
    // Here out is 576, so the remaining 133 bytes are checked; none of the old file contents may
    // be left there.
    for (; out < image.data.size(); ++out)
        EXPECT_EQ(image.data[out], 0) << "the bytes after the last level are zero";
}

TEST_F(ImageDDSPVRTest, HostileHeadersAreRefusedWithOneLineAndACleanImage)
{
    const FileBytes full = WithLevels(DDSFile(), 1, 8).Bytes();
    DDSFile dx10;
    dx10.dxgi = 77;
    DDSFile unsupportedDxgi = dx10;
    unsupportedDxgi.dxgi = 98;
    DDSFile levelsShort;
    levelsShort.width = levelsShort.height = 16;
    levelsShort.mipCount = 3;
    // The three levels need 128, 32 and 8 bytes. One byte less must fail at level 2, the last one,
    // and not before.
    levelsShort.payload = 128 + 32 + 8 - 1;
    DDSFile facesShort = DDSFile().Cube();
    facesShort.width = facesShort.height = 8;
    facesShort.mipCount = 2;
    // A face takes 32 + 8 = 40 bytes. Five are complete and the sixth lacks its last byte, so a
    // check of the first face alone would miss it.
    facesShort.payload = 5 * 40 + 39;
    DDSFile oneLevelFacesShort = DDSFile().Cube();
    oneLevelFacesShort.payload = 5 * 8;
    DDSFile endlessMips;
    endlessMips.mipCount = 0xFFFFFFFF;
    endlessMips.payload = 4096;
    DDSFile negativeWidth;
    // As a signed 32-bit int this width is -2147483648, the number the log line must show.
    negativeWidth.width = 0x80000000;
    DDSFile hugeLevel = Masked(32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000);
    // About 2^64 bytes for one level, far beyond the 32-bit byteSize, so the size has to be
    // computed in 64 bits and refused before it is narrowed.
    hugeLevel.width = hugeLevel.height = 0x7FFFFFFF;
    FileBytes metadataBytes = PVR3File().Bytes();
    // 52 + 4294967280 = 4294967332. A 32-bit sum would wrap to 36 and seem to fit inside the file,
    // so the expected line also proves the wider arithmetic.
    ke::test::PutU32(metadataBytes, 48, 0xFFFFFFF0);
    PVR3File endlessPVR3;
    endlessPVR3.mipCount = 0xFFFFFFFF;
    PVR3File shortPVR3;
    // The default payload is one level, so the second starts right at the end of the file.
    shortPVR3.mipCount = 2;
    PVR3File negativePVR3;
    negativePVR3.height = 0xFFFFFFFF;
    PVR3File unknownPVR3;
    unknownPVR3.pixelFormat = 4;
    LegacyPVRFile endlessLegacy;
    endlessLegacy.flags = 0x112;
    // Adding the top level gives 4294967296, one more than 32 bits hold; a wrapped count would be
    // 0 and slip under the limit of 32.
    endlessLegacy.mipCount = 0xFFFFFFFF;
    LegacyPVRFile unknownLegacy;
    unknownLegacy.flags = 0x01;
    FileBytes legacy50 = LegacyPVRFile().Bytes();
    legacy50.resize(50);

    // The line is only a part of the expected message, matched with find, so an entry can leave
    // out what does not matter to it.
    struct Case
    {
        const char* name;
        Loader loader;
        FileBytes bytes;
        const char* line;
    };
    // Each line differs from the others: the logger folds repeats.
    const Case cases[] = {
        {"4-byte DDS", Loader::DDS, FileBytes{'D', 'D', 'S', ' '}, "DDS file of 4 bytes is cut short"},
        {"DDS cut at 100", Loader::DDS, FileBytes(full.begin(), full.begin() + 100), "cut short"},
        {"DX10 cut at 140", Loader::DDS, [&] {
             FileBytes b = dx10.Bytes();
             // 140 lies between the 128 bytes of the plain header and the 148 with the DX10 part,
             // so the second length check must catch it.
             b.resize(140);
             return b;
         }(),
         "DDS file of 140 bytes is cut short: its header takes 148"},
        {"DXGI 98", Loader::DDS, unsupportedDxgi.Bytes(), "Unsupported pixel format in DDS file"},
        {"levels past the end", Loader::DDS, levelsShort.Bytes(), "Malformed DDS file: level 2 ends past the end"},
        {"cube faces past the end", Loader::DDS, facesShort.Bytes(), "Malformed DDS file: level 1 ends past the end"},
        {"one-level cube faces past the end", Loader::DDS, oneLevelFacesShort.Bytes(),
         "Malformed DDS file: level 0 ends past the end"},
        {"mip count 0xFFFFFFFF", Loader::DDS, endlessMips.Bytes(), "Malformed DDS file: 4294967295 levels, more than 32"},
        {"mip count 33", Loader::DDS, WithLevels(DDSFile(), 33, 33 * 8).Bytes(), "Malformed DDS file: 33 levels, more"},
        {"width 0x80000000", Loader::DDS, negativeWidth.Bytes(), "Malformed DDS file: negative size -2147483648 x 4"},
        {"level beyond 32 bits", Loader::DDS, hugeLevel.Bytes(), "exceeds 4294967295 bytes"},
        {"PVR3 metadata past the file", Loader::PVR3, metadataBytes,
         "Malformed PVR3 file: header of 4294967332 bytes passes the end"},
        {"PVR3 mip count 0xFFFFFFFF", Loader::PVR3, endlessPVR3.Bytes(), "Malformed PVR3 file: 4294967295 levels"},
        {"PVR3 levels past the end", Loader::PVR3, shortPVR3.Bytes(), "Malformed PVR3 file: level 1 ends past"},
        {"PVR3 negative height", Loader::PVR3, negativePVR3.Bytes(), "negative size 4 x -1"},
        {"PVR3 unknown format", Loader::PVR3, unknownPVR3.Bytes(), "Unsupported pixel format in PVR3 file"},
        {"PVR3 cut at 51", Loader::PVR3, FileBytes(51, 0), "PVR3 file of 51 bytes is cut short"},
        {"50-byte legacy PVR", Loader::LegacyPVR, legacy50, "PVR file of 50 bytes is cut short: its header takes 52"},
        {"legacy mip count 0xFFFFFFFF", Loader::LegacyPVR, endlessLegacy.Bytes(), "Malformed PVR file: 4294967296 levels"},
        {"legacy unknown pixel type", Loader::LegacyPVR, unknownLegacy.Bytes(),
         "Unsupported pixel format in PVR file"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The log keeps growing over the cases, so each one is measured against the count taken
        // just before its load.
        const size_t before = LoggedLines().size();
        Image image;
        // A level left from earlier use: a refused load must remove it too, not merely add none of
        // its own.
        image.levels.push_back({1, 1, 1, nullptr, 1});
        EXPECT_FALSE(Load(image, c.loader, c.bytes));
        EXPECT_FALSE(image.IsValid());
        EXPECT_FALSE(image.IsCube());
        EXPECT_TRUE(image.levels.empty());
        EXPECT_TRUE(image.data.empty());
        const std::vector<std::string> lines = LoggedLines();
        // Exactly one more line: a silent refusal fails here, and so does one reported twice. The
        // assert also stops before lines.back() could name an earlier case's message.
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_NE(lines.back().find(c.line), std::string::npos) << lines.back();
    }
}
} // namespace
