/*
 * Drives TextureManager with image files and with image bytes under a name, and looks at what
 * reaches the adapter. The fixture has a ForwardingAdapter installed in the renderer's adapter
 * slot before it builds the manager; the uploads then show up in fake->textureData, whose size
 * tells a fresh decode from a cache hit. ImageMagick writes the good pictures and the tests damage
 * or hand-build the bad ones. Refused input has to give null, log its reason, and leave both the
 * upload list and the cache empty.
 */
#include "Renderer/TextureManager.h"

#include "Renderer/ForwardingAdapter.h"
#include "Renderer/RendererTestSupport.h"
#include "Support/ExternalTool.h"

#include <gtest/gtest.h>

namespace
{
using ke::PixelFormat;
using ke::renderer::TextureManager;

class TextureManagerTest : public ke::test::RendererFixture
{
protected:
    void SetUp() override
    {
        RendererFixture::SetUp();
        // A fatal failure here ends SetUp early; GoogleTest then skips the test body but still
        // runs TearDown, which copes because resetting a null manager does nothing.
        if (!ke::test::HaveTool("convert"))
            FAIL() << "no ImageMagick (package imagemagick)";
        ASSERT_TRUE(MakeRenderer());
        fake = &ke::test::ForwardingAdapter::Install(renderer->adapter);
        manager = std::make_unique<TextureManager>(renderer.get());
    }
    void TearDown() override
    {
        // The manager was built on a raw pointer to the renderer, so it goes before the base class
        // takes its own state down.
        manager.reset();
        RendererFixture::TearDown();
    }

    // A picture ImageMagick writes from its options.
    std::string Picture(const std::string& name, const std::string& options)
    {
        const std::string path = PathOf(name);
        EXPECT_TRUE(ke::test::RunTool("convert " + options + " " + ke::test::ShellQuote(path)));
        return path;
    }

    std::string Bytes(const std::string& path)
    {
        std::string bytes;
        EXPECT_TRUE(ke::FileStream::ReadBinaryFile(path, bytes));
        return bytes;
    }

    ke::test::ForwardingAdapter* fake = nullptr;
    std::unique_ptr<TextureManager> manager;
};

TEST_F(TextureManagerTest, ATextureIsDecodedOnceWhicheverFormAsksForIt)
{
    // Top row red, bottom row blue: the texture starts with the bottom row.
    const std::string png = Picture("rows.png", "-size 4x2 xc:red -fill blue -draw 'line 0,1 3,1' -depth 8 "
                                                "-define png:color-type=2");
    ke::graphics::ITexture* texture = manager->RequestTexture(png, false);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetDesc()->format, PixelFormat::RGBA8888);
    EXPECT_EQ(texture->GetDesc()->width, 4u);
    ASSERT_EQ(fake->textureData.size(), 1u);
    ASSERT_EQ(fake->textureData[0].size(), 4u * 2 * 3) << "uploaded from RGB888 pixels";
    EXPECT_EQ(std::vector<int>(fake->textureData[0].begin(), fake->textureData[0].begin() + 3),
              (std::vector<int>{0, 0, 255}));
    EXPECT_EQ(texture->GetDesc()->usage, 6u);

    // The flag for mip maps is not part of the cache key, so the first request for a name decides.
    // That is why the mipped texture further down needs a new name, "embedded", for the same
    // bytes.
    EXPECT_EQ(manager->RequestTexture(png, true), texture) << "cached, mip maps or not";
    const std::string bytes = Bytes(png);
    EXPECT_EQ(manager->RequestTexture(png, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), false),
              texture)
        << "the path as a name finds the same entry";
    EXPECT_EQ(fake->textureData.size(), 1u);

    const ke::graphics::ITexture* mipped =
        manager->RequestTexture("embedded", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), true);
    ASSERT_NE(mipped, nullptr);
    EXPECT_EQ(mipped->GetDesc()->usage, 7u);
}

TEST_F(TextureManagerTest, RadianceFilesBecomeFloatTextures)
{
    const std::string hdr = Picture("sky.hdr", "-size 16x8 xc:red");
    ke::graphics::ITexture* texture = manager->RequestTexture(hdr, false);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetDesc()->format, PixelFormat::RGBA32f);
    EXPECT_EQ(texture->GetDesc()->width, 16u);
    EXPECT_EQ(texture->GetDesc()->height, 8u);
    ASSERT_EQ(fake->textureData.size(), 1u);
    // Three 4-byte floats per texel, 16 x 8 x 12 = 1536 bytes, although the texture itself has
    // four channels.
    EXPECT_EQ(fake->textureData[0].size(), 16u * 8 * 12) << "RGB32f data";
}

TEST_F(TextureManagerTest, FilesThatDoNotDecodeOrFitGiveNullAndAreNotCached)
{
    const std::string missing = PathOf("none.png");
    EXPECT_EQ(manager->RequestTexture(missing, false), nullptr);
    EXPECT_TRUE(Logged("Failed to load image from " + missing + " due to can't fopen."));

    const std::string png = Picture("cut.png", "-size 64x64 plasma: -depth 8");
    std::string bytes = Bytes(png);
    bytes.resize(bytes.size() / 2);
    EXPECT_EQ(manager->RequestTexture("cut", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), false),
              nullptr);
    EXPECT_TRUE(Logged("Failed to load image from memory due to "));

    // Forms the system's decoder must not see: an empty first image-data
    // chunk, 16-bit PNM samples, a header claiming 1.3 GB of pixels and a
    // run-length TGA claiming 13904 x 13322 pixels in 23 bytes (which it
    // would read past the end for minutes).
    std::string emptyIdat = Bytes(Picture("whole.png", "-size 8x8 xc:blue -depth 8"));
    // Stepping back 4 from the type name lands on the chunk's length field, so the new chunk goes
    // in whole before the old one. It takes 4 bytes of length, 4 of type and 4 of checksum; the
    // explicit 12 is needed because the literal begins with zero bytes.
    emptyIdat.insert(emptyIdat.find("IDAT") - 4, std::string("\0\0\0\0IDAT\x35\xAF\x06\x1E", 12));
    std::string deep = "P6\n8 6\n259\n";
    deep.resize(deep.size() + 8 * 6 * 3 * 2, 'A');
    // 66 x 6666666 x 3 bytes is 1,319,999,868, against a limit of 536,870,912.
    const std::string tall = "P6\n66\n6666666\n255\n";
    const std::string claimingTga("G\0\nP\0\0\0\0NG\0\nP6\n4 6\n\0\0\0\x0c", 23);
    for (const auto& [bytes, reason] :
         {std::pair{emptyIdat, "empty first IDAT chunk"}, std::pair{deep, "PGM or PPM with 16-bit samples"},
          std::pair{tall, "image larger than the 512 MiB of pixels this program decodes"},
          std::pair{claimingTga, "outofdata"}})
    {
        // All four go by one name. A remembered failure would answer the second request without
        // logging that form's own reason.
        EXPECT_EQ(manager->RequestTexture("refused", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                          false),
                  nullptr);
        EXPECT_TRUE(Logged(std::string("Failed to load image from memory due to ") + reason)) << reason;
    }

    // Grey plus alpha decodes well, so this refusal comes after decoding, for the channel count.
    const std::string grey = Picture("grey.png", "-size 4x4 xc:gray50 -alpha set -depth 8 -define png:color-type=4");
    EXPECT_EQ(manager->RequestTexture(grey, false), nullptr);
    EXPECT_TRUE(Logged("TextureManager: the image '" + grey + "' has two channels"));
    EXPECT_TRUE(fake->textureData.empty()) << "refused before the adapter";
    EXPECT_TRUE(manager->cache.empty());
}
} // namespace
