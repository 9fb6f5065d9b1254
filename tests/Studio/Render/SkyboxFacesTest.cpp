/*
 * Writes small BMP faces into folders under Root() and checks what CreateCloudSkyboxTexture makes
 * of them. Faces() lays out six images, with chosen ones swapped or left out, and returns the
 * folder to pass to the call. The forwarding adapter put in place by SetUp records uploads and can
 * refuse textures, so tests read its fields after the call or set them before it. One test reads
 * the shipped data folder instead.
 */
#include "Studio/Render/SkyboxFaces.h"

#include "Core/File/FileStream.h"
#include "Core/Image/Image.h"
#include "Renderer/ForwardingAdapter.h"
#include "Renderer/RendererTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
using ke::studio::CreateCloudSkyboxTexture;

// The position in this list is the cube layer the face must land in. Face i gets shade 10 * (i +
// 1), so posy, at 2, holds 30 and is looked for in layer 2.
constexpr std::array<const char*, 6> kFaces = {"posx", "negx", "posy", "negy", "posz", "negz"};

// Appends the low bytes, lowest first, as BMP headers need whatever the host's byte order: 54 in
// four bytes becomes 54, 0, 0, 0.
void Put(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// An uncompressed bottom-up BMP of one colour, 24 or 32 bits a pixel.
std::string Bmp(uint32_t width, uint32_t height, uint32_t bits, uint8_t shade)
{
    // BMP rows are padded to a multiple of four bytes. A 24-bit row 5 pixels wide has 15 bytes and
    // is stored in 16; the widths used below (4, 8 and 16) need no padding.
    const uint32_t row = (width * bits / 8 + 3) / 4 * 4;
    std::vector<uint8_t> out = {'B', 'M'};
    Put(out, 54 + row * height, 4);
    Put(out, 0, 4);
    Put(out, 54, 4);
    Put(out, 40, 4);
    Put(out, width, 4);
    Put(out, height, 4);
    Put(out, 1, 2);
    Put(out, bits, 2);
    Put(out, 0, 4);
    Put(out, row * height, 4);
    for (int i = 0; i < 4; ++i)
        Put(out, 0, 4);
    for (uint32_t y = 0; y < height; ++y)
    {
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t c = 0; c < bits / 8; ++c)
                out.push_back(c == 3 ? 255 : shade);
        out.resize(out.size() + row - width * bits / 8, 0);
    }
    return std::string(out.begin(), out.end());
}

class SkyboxFacesTest : public ke::test::RendererFixture
{
protected:
    void SetUp() override
    {
        RendererFixture::SetUp();
        ASSERT_TRUE(MakeRenderer());
        // This needs the renderer's adapter to exist, so it comes after MakeRenderer().
        fake = &ke::test::ForwardingAdapter::Install(renderer->adapter);
    }

    // Six 8 x 8 faces of 24 bits, each its own shade, with the changes.
    std::string Faces(const std::string& name, const std::vector<std::pair<size_t, std::string>>& changes = {})
    {
        // The name is part of the path, so a face left out in one case cannot be supplied by the
        // files of an earlier one.
        const std::filesystem::path folder = Root() / name / "Studio/Textures/skybox";
        std::filesystem::create_directories(folder);
        for (size_t i = 0; i < kFaces.size(); ++i)
        {
            std::string bytes = Bmp(8, 8, 24, static_cast<uint8_t>(10 * (i + 1)));
            for (const auto& [face, replacement] : changes)
                if (face == i)
                    bytes = replacement;
            // An empty replacement leaves the file unwritten, which is how the "missing" case is
            // set up.
            if (!bytes.empty())
            {
                EXPECT_TRUE(ke::FileStream::WriteFile(folder / (std::string("clouds_") + kFaces[i] + ".bmp"), bytes));
            }
        }
        return (Root() / name).generic_string();
    }

    ke::test::ForwardingAdapter* fake = nullptr;
};

TEST_F(SkyboxFacesTest, TheSixFacesMakeOneCubeInFaceOrder)
{
    const auto texture = CreateCloudSkyboxTexture(*renderer->adapter, Faces("good"), "sky box");
    ASSERT_TRUE(texture);
    const ke::graphics::TextureDesc& desc = *texture->GetDesc();
    EXPECT_EQ(desc.type, ke::graphics::TextureType::TextureCube);
    EXPECT_EQ(desc.format, ke::PixelFormat::RGBA8888);
    EXPECT_EQ(desc.width, 8u);
    EXPECT_EQ(desc.height, 8u);
    EXPECT_EQ(desc.layerCount, 6u);
    EXPECT_EQ(desc.mipCount, 1u);
    ASSERT_EQ(fake->textureData.size(), 1u);
    const std::vector<uint8_t>& bytes = fake->textureData[0];
    // This has to hold before the loop indexes the buffer. The size is 1152 bytes at 192 a face,
    // so layer 2 starts at byte 384.
    ASSERT_EQ(bytes.size(), 6u * 8 * 8 * 3) << "uploaded in the faces' own format";
    for (size_t face = 0; face < 6; ++face)
        EXPECT_EQ(bytes[face * 8 * 8 * 3], 10 * (face + 1)) << kFaces[face];
}

TEST_F(SkyboxFacesTest, TheShippedFacesAreOneFormatAndSize)
{
    const auto texture = CreateCloudSkyboxTexture(*renderer->adapter, KE_BUILD_DATA_FOLDER, "sky box");
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->GetDesc()->width, 64u);
}

TEST_F(SkyboxFacesTest, FacesThatDoNotMatchGiveNoSkyBox)
{
    struct Case
    {
        const char* name;
        size_t face;
        std::string bytes;
        const char* line; // the one line of the refusal, or none
    };
    const Case cases[] = {
        {"smaller", 3, Bmp(4, 4, 24, 1), "Sky box face '"},
        {"wider", 5, Bmp(16, 8, 24, 1), "Sky box face '"},
        {"other format", 2, Bmp(8, 8, 32, 1), nullptr},
        {"missing", 1, "", nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Taken before the call, so the counts below leave out the lines logged by earlier cases.
        const int64_t since = KELog::Get().GetLastMessageId();
        const std::string folder = Faces(c.name, {{c.face, c.bytes}});
        EXPECT_FALSE(CreateCloudSkyboxTexture(*renderer->adapter, folder, "sky box"));
        EXPECT_EQ(ke::test::CountLoggedSince(since, "Sky box face '"), c.line != nullptr ? 1u : 0u);
        if (c.line != nullptr)
        {
            EXPECT_EQ(ke::test::CountLoggedSince(since, std::string("clouds_") + kFaces[c.face] + ".bmp' is"), 1u);
        }
    }
    EXPECT_EQ(fake->texturesMade, 0) << "nothing reaches the adapter";
}

TEST_F(SkyboxFacesTest, AnAdapterWithoutTheTextureSaysSo)
{
    // Set before the call, with valid faces, so that the refusal can only come from making the
    // texture.
    fake->failTexturesFrom = 0;
    EXPECT_FALSE(CreateCloudSkyboxTexture(*renderer->adapter, Faces("refused"), "sky box"));
    EXPECT_TRUE(Logged("Failed to create target texture for RTX rendering"));
}
} // namespace
