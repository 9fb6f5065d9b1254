// The 2-D import on files the test writes: EXR fixtures made with tinyexr
// (this machine's ImageMagick writes no EXR) and checked with exrheader,
// DDS textures built byte by byte, and pictures made by ImageMagick.

#include "kvImport2D/kvImport2D.h"

#include "Core/Image/Image.h"
#include "Core/Lua/CoreTypes.h"

#include "Support/ExternalTool.h"
#include "Support/LoggerFixture.h"
#include "Support/TempDir.h"
#include "Support/TextureFiles.h"

#include <gtest/gtest.h>
#include <tinyexr.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// A width x height EXR with the named channels (planes in the same order),
// stored as half or float samples; "" when tinyexr fails.
std::string WriteExr(const std::filesystem::path& path, int width, int height, const std::vector<std::string>& names,
                     const std::vector<std::vector<float>>& planes, bool half)
{
    EXRHeader header;
    InitEXRHeader(&header);
    EXRImage image;
    InitEXRImage(&image);
    const int count = int(names.size());
    std::vector<EXRChannelInfo> channels(count);
    std::vector<int> types(count, TINYEXR_PIXELTYPE_FLOAT);
    std::vector<int> stored(count, half ? TINYEXR_PIXELTYPE_HALF : TINYEXR_PIXELTYPE_FLOAT);
    std::vector<const float*> pointers;
    for (int c = 0; c < count; ++c)
    {
        std::snprintf(channels[c].name, sizeof channels[c].name, "%s", names[c].c_str());
        pointers.push_back(planes[c].data());
    }
    header.num_channels = count;
    header.channels = channels.data();
    header.pixel_types = types.data();
    header.requested_pixel_types = stored.data();
    image.num_channels = count;
    image.width = width;
    image.height = height;
    image.images = reinterpret_cast<unsigned char**>(const_cast<float**>(pointers.data()));
    const char* error = nullptr;
    if (SaveEXRImageToFile(&image, &header, path.c_str(), &error) != TINYEXR_SUCCESS)
    {
        FreeEXRErrorMessage(error);
        return "";
    }
    return path.string();
}

class KvImport2DTest : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        // The messages name formats by their registered names.
        RegisterCoreTypes();
    }

    std::string Write(const std::string& name, const Bytes& bytes)
    {
        const auto path = m_dir / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     std::streamsize(bytes.size()));
        return path.string();
    }

    ke::test::TempDir m_dir;
};

TEST_F(KvImport2DTest, ExrSamplesMapToBytesBottomRowFirst)
{
    // Row 0 of the file: -0.5, 0.2, 7.3; row 1: 0, 1, 0.5.
    const std::vector<float> values = {-0.5f, 0.2f, 7.3f, 0.0f, 1.0f, 0.5f};
    const Bytes fileRow0 = {0, 51, 255};
    const Bytes fileRow1 = {0, 255, 128};
    const struct
    {
        std::vector<std::string> names;
        bool half;
    } cases[] = {{{"Y"}, true}, {{"Y"}, false}, {{"B", "G", "R"}, true}, {{"A", "B", "G", "R"}, false},
                 {{"A", "B", "G", "R"}, true}};
    const bool haveExrheader = ke::test::HaveTool("exrheader");
    for (const auto& c : cases)
    {
        const size_t count = c.names.size();
        // Every channel holds the values, the channel index added to the
        // alpha plane's so the channel order shows.
        std::vector<std::vector<float>> planes(count, values);
        const std::string file = WriteExr(m_dir / "fixture.Exr", 3, 2, c.names, planes, c.half);
        ASSERT_FALSE(file.empty());
        if (haveExrheader)
        {
            const auto header = ke::test::RunTool("exrheader " + ke::test::ShellQuote(file));
            ASSERT_TRUE(header.has_value());
            EXPECT_NE(header->find(c.half ? "16-bit floating-point" : "32-bit floating-point"), std::string::npos);
        }
        TBitmap8 bitmap;
        ASSERT_EQ(ke::KvImportImage(bitmap, file.c_str()), 0) << count;
        EXPECT_EQ(bitmap.width, int32_t(3 * count));
        EXPECT_EQ(bitmap.height, 2);
        EXPECT_EQ((bitmap.flags >> 15) & 0xF, count);
        EXPECT_EQ((bitmap.flags >> 19) & 0x1F, count);
        for (int x = 0; x < 3; ++x)
            for (size_t ch = 0; ch < count; ++ch)
            {
                EXPECT_EQ(bitmap.Row(1)[x * count + ch], fileRow0[x]) << count << " " << x;
                EXPECT_EQ(bitmap.Row(0)[x * count + ch], fileRow1[x]) << count << " " << x;
            }
        bitmap.Init(0, 0, true);
    }
}

TEST_F(KvImport2DTest, ExrChannelsAreReadByName)
{
    std::vector<std::vector<float>> planes = {{0.0f}, {0.2f}, {1.0f}, {0.6f}};
    const std::string file = WriteExr(m_dir / "one.exr", 1, 1, {"A", "B", "G", "R"}, planes, false);
    TBitmap8 bitmap;
    ASSERT_EQ(ke::KvImportEXRTo8Bit(bitmap, file.c_str()), 0);
    EXPECT_EQ(Bytes(bitmap.data, bitmap.data + 4), (Bytes{153, 255, 51, 0}));
    bitmap.Init(0, 0, true);

    const std::string two = WriteExr(m_dir / "two.exr", 1, 1, {"G", "R"}, {{0.5f}, {0.5f}}, false);
    EXPECT_EQ(ke::KvImportImage(bitmap, two.c_str()), -4);
    EXPECT_TRUE(Logged("KvImportImage: " + two + " has 2 .exr components, not supported"));
    const std::string garbage = Write("broken.EXR", Bytes(40, 7));
    EXPECT_EQ(ke::KvImportImage(bitmap, garbage.c_str()), TINYEXR_ERROR_INVALID_MAGIC_NUMBER);
    EXPECT_TRUE(Logged("KvImportImage: tinyexr failed to load " + garbage + " (code"));
}

// A header claiming more pixels than the image decoders take (32 M pixels
// of four float channels, 512 MiB) in a file of a few hundred bytes is
// refused before anything that large is allocated: tinyexr would allocate
// all the samples, and a file of 49 KB could claim 4 GiB of them.
TEST_F(KvImport2DTest, ExrClaimingHugeSizesIsRefused)
{
    const std::string file = WriteExr(m_dir / "small.exr", 1, 1, {"B", "G", "R"}, {{0.1f}, {0.2f}, {0.3f}}, false);
    std::ifstream in(file, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string tag("dataWindow\0box2i\0", 17);
    const auto at = std::search(bytes.begin(), bytes.end(), tag.begin(), tag.end());
    ASSERT_NE(at, bytes.end());
    // After the tag: the size (16), then min x, min y, max x, max y.
    const size_t maxima = size_t(at - bytes.begin()) + tag.size() + 4 + 8;
    const struct
    {
        int32_t maxima[2];
        const char* claim;
    } cases[] = {
        {{100000, 100000}, "100001x100001x24"},
        {{8191, 4096}, "8192x4097x24"},
        {{32767, 32767}, "32768x32768x24"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.claim);
        Bytes claiming = bytes;
        std::memcpy(claiming.data() + maxima, c.maxima, sizeof c.maxima);
        const std::string patched = Write("huge.exr", claiming);
        TBitmap8 bitmap;
        EXPECT_EQ(ke::KvImportImage(bitmap, patched.c_str()), -6);
        EXPECT_TRUE(Logged("KvImportImage: failed to allocate " + std::string(c.claim) + " for " + patched));
        EXPECT_EQ(bitmap.data, nullptr);
    }
}

// Headers that tinyexr would assert on, or that the import does not take,
// are refused before tinyexr reads them: a loader failure, logged.
TEST_F(KvImport2DTest, ExrHeadersAreCheckedBeforeTinyexrSeesThem)
{
    const std::string file = WriteExr(m_dir / "good.exr", 1, 1, {"B", "G", "R"}, {{0.1f}, {0.2f}, {0.3f}}, false);
    std::ifstream in(file, std::ios::binary);
    const Bytes good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The header ends at the first attribute name that is empty.
    size_t end = 8;
    while (good.at(end) != 0)
    {
        const size_t type = size_t(std::find(good.begin() + long(end), good.end(), 0) - good.begin()) + 1;
        const size_t size = size_t(std::find(good.begin() + long(type), good.end(), 0) - good.begin()) + 1;
        uint32_t length = 0;
        std::memcpy(&length, &good.at(size), 4);
        end = size + 4 + length;
    }
    // `claimed` is the value's size as the attribute gives it.
    const auto withAttribute = [&](const std::string& name, const std::string& type, const std::string& value,
                                   std::optional<uint32_t> claimed = std::nullopt) {
        Bytes bytes(good.begin(), good.begin() + long(end));
        const uint32_t length = claimed.value_or(uint32_t(value.size()));
        const std::string attribute = name + '\0' + type + '\0' + std::string(reinterpret_cast<const char*>(&length), 4);
        bytes.insert(bytes.end(), attribute.begin(), attribute.end());
        bytes.insert(bytes.end(), value.begin(), value.end());
        const size_t table = bytes.size() + 1; // past the zero that ends the header
        bytes.insert(bytes.end(), good.begin() + long(end), good.end());
        // The one row's offset in the table after the header moves by what was added.
        uint64_t offset = 0;
        std::memcpy(&offset, &bytes.at(table), 8);
        offset += attribute.size() + value.size();
        std::memcpy(&bytes.at(table), &offset, 8);
        return bytes;
    };
    Bytes flaggedTiled = good;
    flaggedTiled[5] |= 0x02;
    Bytes cut(good.begin(), good.begin() + 40);
    const struct
    {
        const char* name;
        Bytes bytes;
        int code;
    } cases[] = {
        {"type-tiled", withAttribute("type", "string", "tiledimage"), TINYEXR_ERROR_UNSUPPORTED_FORMAT},
        {"type-unknown", withAttribute("type", "string", "bogus"), TINYEXR_ERROR_UNSUPPORTED_FORMAT},
        {"tiles", withAttribute("tiles", "tiledesc", std::string(4, '\0')), TINYEXR_ERROR_UNSUPPORTED_FORMAT},
        {"tiled-flag", flaggedTiled, TINYEXR_ERROR_UNSUPPORTED_FORMAT},
        {"long-name", withAttribute(std::string(300, 'n'), "string", "x"), TINYEXR_ERROR_INVALID_HEADER},
        {"value-past-end", withAttribute("note", "string", "x", 1u << 30), TINYEXR_ERROR_INVALID_HEADER},
        {"cut-header", cut, TINYEXR_ERROR_INVALID_HEADER},
    };
    for (const auto& c : cases)
    {
        const std::string path = Write(std::string(c.name) + ".exr", c.bytes);
        TBitmap8 bitmap;
        EXPECT_EQ(ke::KvImportEXRTo8Bit(bitmap, path.c_str()), c.code) << c.name;
        EXPECT_TRUE(Logged("KvImportImage: tinyexr failed to load " + path + " (code " + std::to_string(c.code) + ")"))
            << c.name;
    }
    TBitmap8 bitmap;
    EXPECT_EQ(ke::KvImportEXRTo8Bit(bitmap, Write("fine.exr", withAttribute("type", "string", "scanlineimage")).c_str()),
              0);
    bitmap.Init(0, 0, true);
}

TEST_F(KvImport2DTest, ResultCodesOfImages)
{
    TBitmap8 bitmap;
    EXPECT_EQ(ke::KvImportImage(bitmap, (m_dir / "missing.png").c_str()), -1);
    EXPECT_EQ(ke::KvImportImage(bitmap, Write("noise.png", Bytes(64, 3)).c_str()), -2);
    EXPECT_EQ(ke::KvImportImage(bitmap, Write("noise.exr2", Bytes(64, 3)).c_str()), -2) << "not the EXR path";

    ke::test::DDSFile dxt5;
    dxt5.fourCC = "DXT5";
    dxt5.payload = 16;
    const std::string dxt5Path = Write("dxt5.dds", dxt5.Bytes());
    EXPECT_EQ(ke::KvImportImage(bitmap, dxt5Path.c_str()), -5);
    EXPECT_TRUE(Logged("KvImportImage: Can't convert " + dxt5Path + " from DXT5 to RGBA8888 format"));
    EXPECT_EQ(bitmap.data, nullptr);
}

TEST_F(KvImport2DTest, Dxt1WithAlphaImportsThroughBC1)
{
    ke::test::DDSFile dxt1;
    dxt1.pixelFlags |= 0x1;
    dxt1.width = 8;
    dxt1.payload = 16;
    const ke::test::FileBytes bytes = dxt1.Bytes();
    const std::string path = Write("dxt1a.dds", bytes);
    TBitmap8 bitmap;
    ASSERT_EQ(ke::KvImportImage(bitmap, path.c_str()), 0);
    EXPECT_TRUE(Logged("Converting " + path + " from DXT1_with_ALPHA to RGBA8888 format"));
    EXPECT_EQ(bitmap.width, 32);
    EXPECT_EQ(bitmap.height, 4);
    EXPECT_EQ((bitmap.flags >> 19) & 0x1F, 4u);
    EXPECT_EQ((bitmap.flags >> 11) & 0xF, 6u);
    EXPECT_STREQ(ke::KvImportStatusText(), "KvImport2D: OK");
    // The texture's first row lands last.
    ke::test::FileBytes blocks(bytes.end() - 16, bytes.end());
    ke::Image image;
    image.format = ke::PixelFormat::DXT1_with_ALPHA;
    image.data = blocks;
    image.levels = {{8, 4, 1, image.data.data(), 16}};
    ASSERT_TRUE(image.ConvertToFormat(ke::PixelFormat::RGBA8888));
    EXPECT_EQ(Bytes(bitmap.Row(3), bitmap.Row(3) + 32), Bytes(image.data.begin(), image.data.begin() + 32));

    // A second import of the same size, and a smaller one, keep the buffer.
    uint8_t* buffer = bitmap.data;
    ASSERT_EQ(ke::KvImportImage(bitmap, path.c_str()), 0);
    ke::test::DDSFile small = dxt1;
    small.width = 4;
    small.payload = 8;
    ASSERT_EQ(ke::KvImportImage(bitmap, Write("small.dds", small.Bytes()).c_str()), 0);
    EXPECT_EQ(bitmap.data, buffer);
    EXPECT_EQ(bitmap.width, 16);
    EXPECT_EQ(bitmap.size, 128u);
    bitmap.Init(0, 0, true);

    // A bitmap that holds the image's size but no buffer (an allocation that
    // failed, a null buffer adopted) gets one of its own.
    TBitmap8 failed;
    failed.width = 32;
    failed.height = 4;
    failed.stride = 32;
    TBitmap8 adoptedNone;
    adoptedNone.Init(32, 4, false, nullptr);
    for (TBitmap8* empty : {&failed, &adoptedNone})
    {
        ASSERT_EQ(ke::KvImportImage(*empty, path.c_str()), 0);
        ASSERT_NE(empty->data, nullptr);
        EXPECT_FALSE(empty->IsExternal());
        EXPECT_EQ(empty->size, 128u);
        EXPECT_EQ(Bytes(empty->Row(3), empty->Row(3) + 32), Bytes(image.data.begin(), image.data.begin() + 32));
        empty->Init(0, 0, true);
    }
}
} // namespace
