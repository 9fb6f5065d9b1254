/*
 * Checks the sky box texture from both ends: the saved tree form it reads and writes, and the
 * adapter calls it causes. The fixture installs a forwarding adapter whose textureData and
 * textureWrites record what creating and refilling a texture send. Pictures arrive either directly
 * through LoadFromImage or through asset links followed by GetResource, and the log tells one kind
 * of failure from another. A sky box and a texture array are also bound through
 * ShaderConstantProvider, as a material's texture property would be.
 */
#include "Renderer/Textures/SkyboxTexture.h"

#include "Core/XNode/XNode.h"
#include "Graphics/Adapter.h"
#include "Renderer/ForwardingAdapter.h"
#include "Renderer/RendererTestSupport.h"
#include "Renderer/ShaderConstantProvider.h"
#include "Renderer/Textures/Sampler.h"
#include "Renderer/Textures/TextureArray.h"

#include <gtest/gtest.h>

namespace
{
using ke::Image;
using ke::PixelFormat;
using ke::renderer::SkyboxTexture;
using ke::renderer::SkyTextureType;

// A cube image of two levels (8 x 8 and 4 x 4 faces) in one buffer.
Image TwoLevelCube()
{
    Image cube;
    cube.format = PixelFormat::RGBA8888;
    cube.cube = true;
    // The levels keep raw pointers into data, so the buffer gets its full size before they are
    // added; growing it later could leave them dangling. The faces of level 0 take 8 * 8 * 4 * 6 =
    // 1536 bytes and those of level 1 take 384, so level 1 starts at byte 1536 of 1920.
    cube.data.assign(8 * 8 * 4 * 6 + 4 * 4 * 4 * 6, 0x33);
    cube.levels.push_back({8, 8, 1, cube.data.data(), 8 * 8 * 4 * 6});
    cube.levels.push_back({4, 4, 1, cube.data.data() + 8 * 8 * 4 * 6, 4 * 4 * 4 * 6});
    return cube;
}

class SkyboxTextureTest : public ke::test::RendererFixture
{
protected:
    void SetUp() override
    {
        RendererFixture::SetUp();
        ASSERT_TRUE(MakeRenderer());
        // Install works on the renderer's adapter, so it can only run once MakeRenderer has
        // succeeded. fake is a plain pointer that owns nothing.
        fake = &ke::test::ForwardingAdapter::Install(renderer->adapter);
    }

    std::shared_ptr<ke::Asset> AddPng(const std::string& relpath, const Image& image)
    {
        std::vector<uint8_t> png;
        // EXPECT rather than ASSERT, because gtest's fatal checks cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(image.SaveAsPNG(0, 0, png));
        return AddFile(relpath, std::string(png.begin(), png.end()));
    }

    // The tree form of a sky box as XML text, loaded through the database.
    std::shared_ptr<SkyboxTexture> SkyFile(const std::string& relpath, const std::string& children)
    {
        AddFile(relpath, "<kelvora type=\"SkyboxTexture\">" + children + "</kelvora>");
        return LoadedObject<SkyboxTexture>(ke::Assets::UpdateAssetByFile(PathOf(relpath), ke::AssetFileChanged));
    }

    ke::test::ForwardingAdapter* fake = nullptr;
};

TEST_F(SkyboxTextureTest, AnEmptyImageLinkGivesNoTextureOnceAndSilently)
{
    SkyboxTexture sky;
    EXPECT_EQ(sky.GetResource(), nullptr);
    // initialised records that the attempt was made, valid whether it gave a texture.
    EXPECT_TRUE(sky.initialised);
    EXPECT_FALSE(sky.valid);
    EXPECT_FALSE(Logged("skybox"));
    EXPECT_EQ(sky.GetResource(), nullptr);
    EXPECT_EQ(sky.GetSamplerResource(), nullptr);
}

TEST_F(SkyboxTextureTest, CubeImagesUploadAsTheyAreWithTheirLevels)
{
    SkyboxTexture sky;
    sky.usage = ke::graphics::ResourceUsage::Dynamic;
    Image cube = TwoLevelCube();
    ASSERT_TRUE(sky.LoadFromImage(cube, SkyTextureType::Cube, {0.5f, 0, 0, 1}, 2.0f));
    ASSERT_TRUE(sky.resource);
    const ke::graphics::TextureDesc& desc = *sky.resource->GetDesc();
    EXPECT_EQ(desc.type, ke::graphics::TextureType::TextureCube);
    EXPECT_EQ(desc.layerCount, 6u);
    EXPECT_EQ(desc.mipCount, 2u);
    EXPECT_EQ(desc.reserved0, uint32_t(ke::graphics::ResourceUsage::Dynamic));
    ASSERT_EQ(fake->textureData.size(), 1u);
    EXPECT_EQ(fake->textureData[0].size(), TwoLevelCube().data.size()) << "both levels from level 0 on";
    EXPECT_EQ(sky.textureType, SkyTextureType::Cube);
    EXPECT_EQ(sky.strength, 2.0f);
    EXPECT_TRUE(sky.valid);
    EXPECT_EQ(sky.cubeImage.GetDataSize(), 0u) << "the pixels are dropped, the sizes kept";
    EXPECT_EQ(sky.cubeImage.levels.front().width, 8);

    // Refilled in place: the faces of level 0 are rewritten.
    sky.cubeImage = TwoLevelCube();
    // With a texture already there, CreateResource writes into it instead of making another, and
    // the six faces go out as one region whose z ends at 6.
    EXPECT_TRUE(sky.CreateResource());
    ASSERT_EQ(fake->textureWrites.size(), 1u);
    EXPECT_EQ(fake->textureWrites[0].region.z1, 6u);
    // Level 0 has 8 x 8 RGBA faces, which need 1536 bytes. With 100 the call must fail before the
    // adapter sees anything, so the write count stays at 1.
    sky.cubeImage.levels.front().byteSize = 100;
    EXPECT_FALSE(sky.CreateResource()) << "a cut level is not written";
    EXPECT_EQ(fake->textureWrites.size(), 1u);
}

TEST_F(SkyboxTextureTest, ImagesThatAreNoCubeOrCannotBeConvertedFail)
{
    struct Case
    {
        Image image;
        SkyTextureType type;
        const char* first;
        const char* last;
    };
    // A flat picture is no cube whether it is called Cube or Unknown, and a cube needs square
    // faces, which 8 x 4 are not. The DXT1 and RGBA16f domes would need converting, so they fail
    // on their pixel format and log two lines.
    Case cases[] = {
        {Image({4, 4}, PixelFormat::RGBA8888), SkyTextureType::Cube, nullptr, "Failed to convert skybox image to cubemap"},
        {Image({4, 4}, PixelFormat::RGBA8888), SkyTextureType::Unknown, nullptr, "Failed to convert skybox image"},
        {Image({8, 4}, 1, true, PixelFormat::RGBA8888), SkyTextureType::Cube, nullptr,
         "Failed to convert skybox image to cubemap"},
        {Image({4, 4}, PixelFormat::DXT1), SkyTextureType::Dome, "Unsupported image format",
         "Failed to convert skybox image to cubemap"},
        {Image({4, 4}, PixelFormat::RGBA16f), SkyTextureType::Dome, "Unsupported image format",
         "Failed to convert skybox image to cubemap"},
        {Image(), SkyTextureType::Sphere, nullptr, "Failed to load skybox image"},
    };
    for (Case& c : cases)
    {
        SkyboxTexture sky;
        // 4 differs from both the default of 1 and the 1 passed in, so an assignment made before
        // the failure would show.
        sky.strength = 4.0f;
        EXPECT_FALSE(sky.LoadFromImage(c.image, c.type, {1, 1, 1, 1}, 1.0f)) << c.last;
        if (c.first != nullptr)
        {
            EXPECT_TRUE(Logged(c.first));
        }
        EXPECT_TRUE(Logged(c.last)) << c.last;
        EXPECT_EQ(sky.strength, 4.0f) << "kept on failure";
        EXPECT_FALSE(sky.resource);
    }
    EXPECT_TRUE(fake->textureData.empty());

    SkyboxTexture adapterless;
    // Without an adapter the image is accepted but no texture can be made. fake is not used after
    // this line, where the renderer lets its adapter go.
    renderer->adapter.reset();
    Image cube = TwoLevelCube();
    EXPECT_FALSE(adapterless.LoadFromImage(cube, SkyTextureType::Cube, {}, 1.0f));
    EXPECT_TRUE(Logged("Failed to create HW texture for the skybox image"));
    EXPECT_EQ(adapterless.cubeImage.GetDataSize(), TwoLevelCube().data.size()) << "the pixels stay";
}

TEST_F(SkyboxTextureTest, ASphereAssetConvertsUploadsAndUnloadsItsImage)
{
    const auto picture = AddPng("sky/sphere.png", Image({16, 8}, PixelFormat::RGB888));
    const auto samplerAsset = AddFile("sky/linear.Sampler", "<kelvora type=\"Sampler\"/>");
    auto made = std::make_shared<SkyboxTexture>();
    // made only serves to write the file; the checks run on the object the database loads from it.
    made->image = ke::AssetLink(picture);
    made->sampler = ke::AssetLink(samplerAsset);
    made->textureType = SkyTextureType::Sphere;
    const auto skyAsset = AddObjectFile("sky/sky.SkyboxTexture", made);
    const auto sky = LoadedObject<SkyboxTexture>(skyAsset);
    EXPECT_EQ(sky->textureType, SkyTextureType::Sphere);
    ke::graphics::ITexture* texture = sky->GetResource();
    ASSERT_NE(texture, nullptr);
    // The three-channel pixels are uploaded as RGBA8888 while cubeImage goes on reporting RGB888.
    // The faces are 1024 wide although the picture is 16 x 8.
    EXPECT_EQ(texture->GetDesc()->format, PixelFormat::RGBA8888);
    EXPECT_EQ(texture->GetDesc()->mipCount, 1u);
    EXPECT_EQ(texture->GetDesc()->width, 1024u);
    EXPECT_TRUE(picture->object.IsEmpty()) << "the image asset is unloaded";
    EXPECT_EQ(sky->cubeImage.format, PixelFormat::RGB888);
    EXPECT_EQ(sky->cubeImage.GetDataSize(), 0u);
    EXPECT_EQ(sky->cubeImage.levels.front().width, 1024);
    EXPECT_TRUE(sky->valid);

    // Bound through a material's texture property, with its sampler.
    ke::KEAny link;
    // The link names the sky box asset, not its picture. CopyPersistedTexture must hand out the
    // texture GetResource already made, which the pointer comparison proves.
    link.Set(ke::AssetLink(skyAsset));
    ke::graphics::ShaderTextureBinding pair;
    ASSERT_TRUE(ke::renderer::ShaderConstantProvider::CopyPersistedTexture("u_sky", link, &pair));
    EXPECT_EQ(pair.texture, texture);
    EXPECT_NE(pair.sampler, nullptr);
}

TEST_F(SkyboxTextureTest, TheTreeFormWritesAllSixKeysAndKeepsWhatIsMissing)
{
    SkyboxTexture sky;
    XNode root;
    // Clear(false) prepares the node for writing, so XSer fills the tree instead of reading it.
    root.Clear(false);
    sky.XSer(root);
    std::vector<std::string> keys;
    for (const auto& child : root.children)
        keys.push_back(child->name);
    // Vectors compare in order, so this fixes the sequence of the keys as well as their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"sampler", "image", "usage", "textureType", "color", "strength"}));
    EXPECT_EQ(root.FindChild("usage")->value.GetText(), "Static");
    EXPECT_EQ(root.FindChild("textureType")->value.GetText(), "Unknown");
    EXPECT_EQ(root.FindChild("color")->children.size(), 4u);
    EXPECT_EQ(root.FindChild("color")->FindChild("w")->value.GetDouble(), 0.0);
    EXPECT_EQ(root.FindChild("strength")->value.GetDouble(), 1.0);

    // The color lacks y and z, and the file lacks usage. The results are (0.25, 0, 0, 1) and
    // Static, so a missing key is no error at either depth.
    const auto loaded = SkyFile("sky/partial.SkyboxTexture",
                                "<textureType>Dome</textureType><color><x>0.25</x><w>1</w></color>"
                                "<strength>2.5</strength>");
    const auto bare = SkyFile("sky/bare.SkyboxTexture", "<usage>Dynamic</usage>");
    EXPECT_EQ(bare->strength, 1.0f) << "no \"strength\": the default";
    EXPECT_EQ(bare->color, (ke::Colorf{0, 0, 0, 0}));
    EXPECT_EQ(loaded->textureType, SkyTextureType::Dome);
    EXPECT_EQ(loaded->color, (ke::Colorf{0.25f, 0, 0, 1}));
    EXPECT_EQ(loaded->strength, 2.5f);
    EXPECT_EQ(loaded->usage, ke::graphics::ResourceUsage::Static);
}

TEST_F(SkyboxTextureTest, TextureArraysBindThroughMaterialLinksToo)
{
    // Even without layer images the 4 x 4 x 2 array gets a texture, and the binding succeeds with
    // a null sampler.
    auto array = std::make_shared<ke::renderer::TextureArray>();
    array->pixelFormat = PixelFormat::RGBA8888;
    array->width = array->height = 4;
    array->layerCount = 2;
    const auto asset = AddObjectFile("arrays/a.TextureArray", array);
    ke::KEAny link;
    link.Set(ke::AssetLink(asset));
    ke::graphics::ShaderTextureBinding pair;
    ASSERT_TRUE(ke::renderer::ShaderConstantProvider::CopyPersistedTexture("u_array", link, &pair));
    ASSERT_NE(pair.texture, nullptr);
    EXPECT_EQ(pair.texture->GetDesc()->type, ke::graphics::TextureType::Texture2DArray);
    EXPECT_EQ(pair.sampler, nullptr) << "no sampler asset";
}
} // namespace
