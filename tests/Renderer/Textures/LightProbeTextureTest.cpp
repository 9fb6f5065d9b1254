/*
 * Follows LightProbeTexture and HUNormalsTexture from their fields to the adapter. Objects are
 * mostly saved to a file and loaded back through the database, then CreateResource makes the
 * texture; the installed ForwardingAdapter records what arrives. Probe pixels are written as boxes
 * into an existing 3D texture and appear in textureWrites, while a normal table's bytes are handed
 * over at creation and appear in textureData. The last test looks at the tree form alone and needs
 * no adapter texture.
 */
#include "Renderer/Textures/LightProbeTexture.h"

#include "Core/XNode/XNode.h"
#include "Renderer/ForwardingAdapter.h"
#include "Renderer/RendererTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using ke::Image;
using ke::PixelFormat;
using ke::renderer::HUNormalsTexture;
using ke::renderer::LightProbeTexture;

class LightProbeTextureTest : public ke::test::RendererFixture
{
protected:
    void SetUp() override
    {
        RendererFixture::SetUp();
        ASSERT_TRUE(MakeRenderer());
        fake = &ke::test::ForwardingAdapter::Install(renderer->adapter);
    }

    // A normal table of the size over a ".dat" file of `bytes` bytes, loaded
    // through the database from its tree form with the given usage name.
    std::shared_ptr<HUNormalsTexture> NormalTable(int32_t x, int32_t y, size_t bytes, const char* usage)
    {
        // The byte count is part of both file names, so the tables of 262144 and 262143 bytes in
        // one test do not overwrite each other.
        const auto data = AddFile("tables/normals" + std::to_string(bytes) + ".dat", std::string(bytes, '\x5A'));
        auto table = std::make_shared<HUNormalsTexture>();
        table->dataLink = ke::AssetLink(data);
        table->sizeX = x;
        table->sizeY = y;
        // Any name other than "Dynamic" gives Static.
        table->usage = std::string(usage) == "Dynamic" ? ke::graphics::ResourceUsage::Dynamic
                                                        : ke::graphics::ResourceUsage::Static;
        return LoadedObject<HUNormalsTexture>(
            AddObjectFile("tables/t" + std::to_string(bytes) + ".HUNormalsTexture", table));
    }

    ke::test::ForwardingAdapter* fake = nullptr;
};

TEST_F(LightProbeTextureTest, ProbeTexturesAre3DInTheirFourChannelFormatAndTakeBoxesInside)
{
    auto probe = std::make_shared<LightProbeTexture>();
    // A three-channel format on purpose: the texture below must come out as RGBA8888.
    probe->pixelFormat = PixelFormat::RGB888;
    probe->sizeX = probe->sizeY = probe->sizeZ = 32;
    probe = LoadedObject<LightProbeTexture>(AddObjectFile("probe.LightProbeTexture", probe));
    // Loading fills the fields only; the texture waits for CreateResource.
    EXPECT_FALSE(probe->IsInitialised());
    probe->CreateResource();
    ASSERT_TRUE(probe->texture);
    const ke::graphics::TextureDesc& desc = *probe->texture->GetDesc();
    EXPECT_EQ(desc.type, ke::graphics::TextureType::Texture3D);
    EXPECT_EQ(desc.format, PixelFormat::RGBA8888);
    EXPECT_EQ(desc.width, 32u);
    EXPECT_EQ(desc.depth, 32u);
    EXPECT_EQ(desc.reserved0, uint32_t(ke::graphics::ResourceUsage::Dynamic));
    // Without an image link the texture is still made, but the attempt to fill it logs one
    // message.
    EXPECT_EQ(CountLogged("LightProbeTexture::UpdateByImage: not valid"), 1u) << "no image link";

    // A box of 16 x 16 x 16 texels at 4 bytes, 16384 bytes in all. Placed at (16, 0, 16) it ends
    // at 32 on x and z, which just fits, since the region's end values are exclusive.
    const Image box({16, 16}, 16, false, PixelFormat::RGBA8888);
    EXPECT_TRUE(probe->UpdateByImage(&box, 16, 0, 16));
    ASSERT_EQ(fake->textureWrites.size(), 1u);
    const ke::graphics::TextureRegion& region = fake->textureWrites[0].region;
    const std::array<uint32_t, 6> covered{region.x0, region.x1, region.y0, region.y1, region.z0, region.z1};
    EXPECT_EQ(covered, (std::array<uint32_t, 6>{16, 32, 0, 16, 16, 32}));

    Image cut = box;
    // One byte short, 16383 of 16384, at a position that would otherwise fit.
    cut.levels.front().byteSize -= 1;
    // 17 + 16 = 33 is one past the side of 32. INT32_MAX + 16 does not fit in 32 bits, so a check
    // that adds in int32_t could wrap and let that box through.
    const std::array<int32_t, 3> outside[] = {{17, 0, 0}, {0, 17, 0}, {0, 0, 17}, {-1, 0, 0}, {0, 0, INT32_MAX}};
    for (const auto& [x, y, z] : outside)
        EXPECT_FALSE(probe->UpdateByImage(&box, x, y, z)) << x << " " << y << " " << z;
    EXPECT_TRUE(Logged("lies outside the texture of 32 x 32 x 32"));
    EXPECT_FALSE(probe->UpdateByImage(&cut, 0, 0, 0));
    EXPECT_TRUE(Logged("fewer than its box needs"));
    EXPECT_FALSE(probe->UpdateByImage(nullptr, 0, 0, 0));
    EXPECT_EQ(fake->textureWrites.size(), 1u) << "nothing refused was written";
}

TEST_F(LightProbeTextureTest, TheLinkedImageFillsTheProbeAndIsUnloaded)
{
    Image picture({4, 4}, PixelFormat::RGBA8888);
    std::vector<uint8_t> png;
    ASSERT_TRUE(picture.SaveAsPNG(0, 0, png));
    const auto image = AddFile("probe.png", std::string(png.begin(), png.end()));
    LightProbeTexture probe;
    probe.imageLink = ke::AssetLink(image);
    probe.pixelFormat = PixelFormat::RGBA8888;
    probe.sizeX = probe.sizeY = probe.sizeZ = 4;
    probe.CreateResource();
    ASSERT_EQ(fake->textureWrites.size(), 1u);
    EXPECT_EQ(fake->textureWrites[0].region.x1, 4u);
    // The picture is 4 x 4 with a single layer, so it covers z from 0 to 1 of the probe's four
    // layers.
    EXPECT_EQ(fake->textureWrites[0].region.z1, 1u);
    // The link's object is dropped once its pixels have been written, so the decoded picture does
    // not stay in memory beside the texture.
    EXPECT_TRUE(image->object.IsEmpty());
    EXPECT_FALSE(Logged("not valid"));
}

TEST_F(LightProbeTextureTest, NormalTablesAreStaticUInt32TexturesOfTheirDataOrNone)
{
    // Exactly enough data: 256 x 256 entries of 4 bytes are 262144 bytes.
    const auto table = NormalTable(256, 256, 262144, "Dynamic");
    EXPECT_EQ(table->usage, ke::graphics::ResourceUsage::Dynamic) << "the key is kept";
    table->CreateResource();
    ASSERT_TRUE(table->texture);
    const ke::graphics::TextureDesc& desc = *table->texture->GetDesc();
    EXPECT_EQ(desc.type, ke::graphics::TextureType::Texture2D);
    EXPECT_EQ(desc.format, PixelFormat::UInt32);
    EXPECT_EQ(desc.width, 256u);
    EXPECT_EQ(desc.height, 256u);
    EXPECT_EQ(desc.reserved0, uint32_t(ke::graphics::ResourceUsage::Static)) << "Static whatever the key says";
    ASSERT_EQ(fake->textureData.size(), 1u);
    EXPECT_EQ(fake->textureData[0].size(), 262144u);

    const auto shortTable = NormalTable(256, 256, 262143, "Static");
    shortTable->CreateResource();
    EXPECT_FALSE(shortTable->texture);
    // A refused table still counts as initialised, which keeps a bad file from being read and
    // logged again on later calls.
    EXPECT_TRUE(shortTable->IsInitialised()) << "not tried again";
    EXPECT_TRUE(Logged("HUNormalsTexture: the data of 262143 bytes is shorter than the 256 x 256 table needs "
                       "(262144 bytes)"));

    HUNormalsTexture unlinked;
    unlinked.sizeX = unlinked.sizeY = 4;
    unlinked.CreateResource();
    EXPECT_FALSE(unlinked.texture);
    // Still the one upload of the full table: neither the short nor the unlinked one reached the
    // adapter.
    EXPECT_EQ(fake->textureData.size(), 1u);
}

TEST_F(LightProbeTextureTest, TreeFormsWriteTheirKeysInOrder)
{
    LightProbeTexture probe;
    probe.sizeZ = 9;
    XNode root;
    root.Clear(false);
    probe.XSer(root);
    std::vector<std::string> keys;
    for (const auto& child : root.children)
        keys.push_back(child->name);
    // The list is compared as a whole, so a key that is added, dropped or moved fails here.
    EXPECT_EQ(keys, (std::vector<std::string>{"sampler", "usage", "image", "pixelFormat", "dimensions"}));
    EXPECT_EQ(root.FindChild("dimensions")->FindChild("z")->value.GetInt64(), 9);
    EXPECT_EQ(root.FindChild("usage")->value.GetText(), "Dynamic");

    HUNormalsTexture table;
    XNode tableRoot;
    tableRoot.Clear(false);
    table.XSer(tableRoot);
    keys.clear();
    for (const auto& child : tableRoot.children)
        keys.push_back(child->name);
    EXPECT_EQ(keys, (std::vector<std::string>{"sampler", "usage", "data", "dimensions"}));
    // The table is two-dimensional, so its dimensions hold no z, unlike the probe's.
    EXPECT_EQ(tableRoot.FindChild("dimensions")->FindChild("z"), nullptr);
}
} // namespace
