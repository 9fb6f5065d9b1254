/*
 * Drives texture arrays from saved layer lists down to the texels that reach the adapter. The test
 * pictures store each texel's coordinates in its colour, so the bytes recorded in textureWrites
 * show where a pixel landed. Arrays made by the fixture go through a file before use, and
 * GetResource then creates the texture and fills its layers on first demand. UpdateByImage is also
 * called directly to probe its bounds, and the tree form is checked by running XSer on bare nodes.
 */
#include "Renderer/Textures/TextureArray.h"

#include "Core/XNode/XNode.h"
#include "Renderer/ForwardingAdapter.h"
#include "Renderer/RendererTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using ke::Image;
using ke::PixelFormat;
using ke::renderer::TextureArray;
using ke::renderer::TextureArrayAlignmentType;

// An RGBA8888 picture whose texel (x, y) is (x, y, 7, 255), low bytes.
Image Gradient(int width, int height, int levels = 1)
{
    // Coordinates wrap at 256: they are distinct in a picture up to 256 texels wide and high,
    // while x = 300 would be stored as 44.
    Image image({width, height}, PixelFormat::RGBA8888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            uint8_t* texel = image.levels.front().pixels + (y * width + x) * 4;
            texel[0] = static_cast<uint8_t>(x);
            texel[1] = static_cast<uint8_t>(y);
            texel[2] = 7;
            texel[3] = 255;
        }
    // The extra levels are copies of the level 0 entry, size included. That is no real mip chain,
    // but it makes an image that counts several levels.
    for (int level = 1; level < levels; ++level)
        image.levels.push_back(image.levels.front());
    return image;
}

class TextureArrayTest : public ke::test::RendererFixture
{
protected:
    void SetUp() override
    {
        RendererFixture::SetUp();
        ASSERT_TRUE(MakeRenderer());
        fake = &ke::test::ForwardingAdapter::Install(renderer->adapter);
    }

    std::shared_ptr<ke::Asset> AddPng(const std::string& relpath, const Image& image)
    {
        std::vector<uint8_t> png;
        EXPECT_TRUE(image.SaveAsPNG(0, 0, png));
        return AddFile(relpath, std::string(png.begin(), png.end()));
    }

    // An array of the dimensions over the layer images, saved and loaded
    // through the database as its tree form.
    std::shared_ptr<TextureArray> ArrayAsset(uint32_t width, uint32_t height, uint32_t layers,
                                             std::vector<ke::renderer::TextureArrayLayerImage> images)
    {
        auto array = std::make_shared<TextureArray>();
        array->pixelFormat = PixelFormat::RGBA8888;
        array->width = width;
        array->height = height;
        array->layerCount = layers;
        array->layerImages = std::move(images);
        // The counter gives each array a file of its own, a1, a2 and so on, so a second array in a
        // test does not replace the first.
        return LoadedObject<TextureArray>(AddObjectFile("arrays/a" + std::to_string(++m_count) + ".TextureArray", array));
    }

    static ke::renderer::TextureArrayLayerImage Layer(const std::shared_ptr<ke::Asset>& image, uint32_t index,
                                                      TextureArrayAlignmentType alignment)
    {
        ke::renderer::TextureArrayLayerImage layer;
        layer.imageRes = ke::AssetLink(image);
        layer.index = index;
        layer.alignment = alignment;
        return layer;
    }

    ke::test::ForwardingAdapter* fake = nullptr;

private:
    int m_count = 0;
};

TEST_F(TextureArrayTest, LayersAreFittedByTheirAlignment)
{
    const auto square = AddPng("img/square.png", Gradient(256, 256));
    const auto small = AddPng("img/small.png", Gradient(16, 8));
    // A 256 wide picture centred in a 512 wide layer leaves (512 - 256) / 2 = 128 columns on
    // either side, so it covers columns 128 to 383. The heights are equal and need no margin.
    const auto array = ArrayAsset(512, 256, 4,
                                  {Layer(square, 0, TextureArrayAlignmentType::AlignToCenter),
                                   Layer(square, 1, TextureArrayAlignmentType::ScaleToFit),
                                   Layer(small, 2, TextureArrayAlignmentType::AlignToTopLeft),
                                   Layer(small, 3, TextureArrayAlignmentType::AlignToBottomRight)});
    EXPECT_FALSE(array->texture) << "nothing is made at load";
    ke::graphics::ITexture* texture = array->GetResource();
    ASSERT_NE(texture, nullptr);
    const ke::graphics::TextureDesc& desc = *texture->GetDesc();
    EXPECT_EQ(desc.type, ke::graphics::TextureType::Texture2DArray);
    EXPECT_EQ(desc.layerCount, 4u);
    EXPECT_EQ(desc.format, PixelFormat::RGBA8888);
    EXPECT_TRUE(square->object.IsEmpty()) << "the image asset dropped its pixels";
    ASSERT_EQ(fake->textureWrites.size(), 4u);

    // width is the row length of the recorded bytes, not of the picture: the centred, stretched
    // and bottom-right layers arrive as full rows of 512 texels.
    const auto texel = [](const std::vector<uint8_t>& bytes, uint32_t width, uint32_t x, uint32_t y) {
        const uint8_t* t = bytes.data() + (y * width + x) * 4;
        return std::array<int, 4>{t[0], t[1], t[2], t[3]};
    };
    const auto& centred = fake->textureWrites[0];
    EXPECT_EQ(centred.region.x1, 512u);
    EXPECT_EQ(centred.region.z0, 0u);
    for (uint32_t y : {0u, 100u, 255u})
    {
        EXPECT_EQ(texel(centred.bytes, 512, 127, y), (std::array<int, 4>{0, 0, 0, 0})) << "a zero column left";
        EXPECT_EQ(texel(centred.bytes, 512, 128, y), (std::array<int, 4>{0, int(y), 7, 255}));
        EXPECT_EQ(texel(centred.bytes, 512, 383, y), (std::array<int, 4>{255, int(y), 7, 255}));
        EXPECT_EQ(texel(centred.bytes, 512, 384, y), (std::array<int, 4>{0, 0, 0, 0})) << "and right";
    }
    const auto& stretched = fake->textureWrites[1];
    EXPECT_EQ(stretched.region.z0, 1u);
    // Each source column appears twice: 101 reads column 50 and 509 reads 254. The exact values
    // also show that neighbouring columns are not blended.
    for (uint32_t x : {0u, 1u, 2u, 101u, 509u})
        EXPECT_EQ(texel(stretched.bytes, 512, x, 9)[0], int(x / 2)) << "twice the width, column " << x;

    const auto& topLeft = fake->textureWrites[2];
    EXPECT_EQ(topLeft.region.x1, 16u) << "only the image's rectangle";
    EXPECT_EQ(topLeft.region.y1, 8u);
    EXPECT_EQ(topLeft.region.z0, 2u);
    const auto& bottomRight = fake->textureWrites[3];
    // The 16 x 8 picture starts at column 512 - 16 = 496 and row 256 - 8 = 248 of a fully written
    // layer, so column 495 is still zero.
    EXPECT_EQ(texel(bottomRight.bytes, 512, 496, 248), (std::array<int, 4>{0, 0, 7, 255}));
    EXPECT_EQ(texel(bottomRight.bytes, 512, 495, 248)[3], 0);
    EXPECT_FALSE(Logged("TextureArray:"));

    EXPECT_EQ(array->GetResource(), texture) << "built once";
    EXPECT_EQ(fake->textureWrites.size(), 4u);
}

TEST_F(TextureArrayTest, CountMismatchBadIndicesAndMissingImagesAreWarnedAndSkipped)
{
    const auto square = AddPng("img/square.png", Gradient(8, 8));
    auto absent = std::make_shared<ke::Asset>();
    ke::renderer::TextureArrayLayerImage missing;
    missing.index = 1;
    // Four entries for three layers. The entry for layer 1 has no picture, and index 3 is past the
    // last layer, 2. The good entry for layer 2 stands last to show that filling goes on after a
    // bad one.
    const auto array = ArrayAsset(8, 8, 3,
                                  {Layer(square, 0, TextureArrayAlignmentType::AlignToTopLeft), missing,
                                   Layer(square, 3, TextureArrayAlignmentType::AlignToTopLeft),
                                   Layer(square, 2, TextureArrayAlignmentType::AlignToCenter)});
    ASSERT_NE(array->GetResource(), nullptr);
    EXPECT_TRUE(Logged("TextureArray: defined to have 3 layers but 4 layer images specified"));
    EXPECT_TRUE(Logged("TextureArray: failed to load image for layer 1"));
    EXPECT_TRUE(Logged("TextureArray: invalid layer index 3"));
    ASSERT_EQ(fake->textureWrites.size(), 2u) << "layers 0 and 2 are still filled";
    EXPECT_EQ(fake->textureWrites[1].region.z0, 2u);

    // The count of 1 below belongs to the first array, so this one, with 4 layers and no entries,
    // has added no warning.
    const auto empty = ArrayAsset(8, 8, 4, {});
    ASSERT_NE(empty->GetResource(), nullptr);
    EXPECT_EQ(empty->GetResource()->GetDesc()->layerCount, 4u);
    EXPECT_EQ(CountLogged("layer images specified"), 1u) << "an empty list is no mismatch";

    // A width of 0 makes the creation fail, so the update that follows finds no texture to write
    // to.
    const auto flat = ArrayAsset(0, 8, 4, {});
    EXPECT_EQ(flat->GetResource(), nullptr);
    EXPECT_TRUE(Logged("TextureArray: failed to create GPU resource"));
    EXPECT_FALSE(flat->UpdateByImage(Gradient(2, 2), 0, 0, 0));
    EXPECT_TRUE(Logged("image or texture not valid")) << "a failed creation is not retried";
}

TEST_F(TextureArrayTest, UpdateByImageRefusesWhatDoesNotFitAndWritesNothing)
{
    const auto array = ArrayAsset(16, 8, 2, {});
    ASSERT_NE(array->GetResource(), nullptr);
    struct Case
    {
        Image image;
        int32_t x, y;
        uint32_t layer;
        const char* line;
    };
    Image cut = Gradient(4, 4);
    cut.levels.front().byteSize = 20;
    // The end of the patch is what counts: 13 + 4 = 17 passes the width of 16 and 5 + 4 = 9 the
    // height of 8. Layers run from 0 to 1. Adding 1 to layer 0xFFFFFFFF in 32 bits gives 0, which
    // would slip through a check of the end alone. The cut image claims 20 of the 64 bytes it
    // needs.
    const Case refused[] = {
        {Gradient(4, 4, 2), 0, 0, 0, "mipmaps are not supported"},
        {Gradient(4, 4), 13, 0, 0, "lies outside the array of 16 x 8 x 2"},
        {Gradient(4, 4), 0, 5, 1, "lies outside the array"},
        {Gradient(4, 4), -1, 0, 0, "lies outside the array"},
        {Gradient(4, 4), 0, 0, 2, "in layer 2 lies outside"},
        {Gradient(4, 4), 0, 0, 0xFFFFFFFFu, "lies outside the array"},
        {std::move(cut), 0, 0, 0, "fewer than 4 x 4 need"},
        {Image(), 0, 0, 0, "image or texture not valid"},
    };
    for (const Case& c : refused)
    {
        EXPECT_FALSE(array->UpdateByImage(c.image, c.x, c.y, c.layer)) << c.line;
        EXPECT_TRUE(Logged(c.line)) << c.line;
    }
    EXPECT_TRUE(fake->textureWrites.empty());

    // An image whose levels are gone counts as nothing to do: the call logs it and returns true,
    // unlike the empty Image() above, which is refused.
    Image noLevels = Gradient(4, 4);
    noLevels.levels.clear();
    EXPECT_TRUE(array->UpdateByImage(noLevels, 0, 0, 0));
    EXPECT_TRUE(Logged("input image has no data"));
    EXPECT_TRUE(array->UpdateByImage(Gradient(4, 4), 12, 4, 1)) << "the last corner fits";
    // The single write is the corner patch, so the image without levels sent nothing. Region ends
    // are exclusive: z1 = 2 stands for layer 1.
    ASSERT_EQ(fake->textureWrites.size(), 1u);
    EXPECT_EQ(fake->textureWrites[0].region.x0, 12u);
    EXPECT_EQ(fake->textureWrites[0].region.z1, 2u);
}

TEST_F(TextureArrayTest, ALargerTopLeftImageIsCroppedToTheLayer)
{
    const auto big = AddPng("img/big.png", Gradient(40, 30));
    const auto array = ArrayAsset(16, 8, 1, {Layer(big, 0, TextureArrayAlignmentType::AlignToTopLeft)});
    ASSERT_NE(array->GetResource(), nullptr);
    ASSERT_EQ(fake->textureWrites.size(), 1u);
    const auto& write = fake->textureWrites[0];
    EXPECT_EQ(write.region.x1, 16u);
    EXPECT_EQ(write.region.y1, 8u);
    // Texel 127, the last of the layer, must come from (15, 7) of the picture. Copying without
    // skipping the rest of each 40 texel row would put source texel 127 there, which is (7, 3).
    EXPECT_EQ(write.bytes[(7 * 16 + 15) * 4], 15);
    EXPECT_EQ(write.bytes[(7 * 16 + 15) * 4 + 1], 7) << "the first rows, the first columns";
    EXPECT_FALSE(Logged("TextureArray: failed to update layer"));
}

TEST_F(TextureArrayTest, TreeFormKeepsEveryFieldAndReadsLayerChildrenOfAnyName)
{
    TextureArray saved;
    saved.usage = ke::graphics::ResourceUsage::Dynamic;
    saved.pixelFormat = PixelFormat::DXT1;
    saved.width = 64;
    saved.height = 32;
    saved.layerCount = 5;
    saved.layerImages.resize(2);
    saved.layerImages[1].index = 4;
    saved.layerImages[1].alignment = TextureArrayAlignmentType::ScaleToFit;
    XNode root;
    root.Clear(false);
    saved.XSer(root);
    ASSERT_NE(root.FindChild("layerImages"), nullptr);
    EXPECT_EQ(root.FindChild("layerImages")->children.size(), 2u);
    EXPECT_EQ(root.FindChild("layerImages")->children[1]->name, "v");
    EXPECT_EQ(root.FindChild("usage")->value.GetText(), "Dynamic");
    EXPECT_EQ(root.FindChild("layerImages")->children[1]->FindChild("alignment")->value.GetText(), "ScaleToFit");

    root.FindChild("layerImages")->children[0]->name = "anything";
    // Turns the written tree into one to read from. Each node carries its own loading flag, so
    // setting it on the root alone would leave the children in writing mode. The lambda takes
    // itself as a parameter because it cannot name itself in its own body.
    const auto setLoading = [](auto& self, XNode& node) -> void {
        node.loading = true;
        for (auto& child : node.children)
            self(self, *child);
    };
    setLoading(setLoading, root);
    TextureArray loaded;
    // Seven stale entries go in first; loading must leave the 2 from the tree, not 7 or 9.
    loaded.layerImages.resize(7);
    loaded.XSer(root);
    EXPECT_EQ(loaded.usage, ke::graphics::ResourceUsage::Dynamic);
    EXPECT_EQ(loaded.pixelFormat, PixelFormat::DXT1);
    EXPECT_EQ(loaded.width, 64u);
    EXPECT_EQ(loaded.height, 32u);
    EXPECT_EQ(loaded.layerCount, 5u);
    ASSERT_EQ(loaded.layerImages.size(), 2u) << "the list is emptied first";
    EXPECT_EQ(loaded.layerImages[1].index, 4u);
    EXPECT_EQ(loaded.layerImages[1].alignment, TextureArrayAlignmentType::ScaleToFit);

    XNode sparse;
    // An empty tree in reading mode: no key is found, so the width set by hand and the default
    // usage must both come through unchanged.
    sparse.Clear(true);
    TextureArray kept;
    kept.width = 3;
    kept.XSer(sparse);
    EXPECT_EQ(kept.width, 3u) << "a missing key keeps its value";
    EXPECT_EQ(kept.usage, ke::graphics::ResourceUsage::Stream);
}
} // namespace
