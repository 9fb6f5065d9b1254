#include "Renderer/Textures/Texture.h"

#include "Core/Image/ImageFileKind.h"
#include "Core/KEAny/KEAny.h"
#include "Core/XNode/XNode.h"
#include "Renderer/RendererTestSupport.h"
#include "Support/ExternalTool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>

namespace
{
using ke::Image;
using ke::PixelFormat;
using ke::graphics::TextureType;
using ke::renderer::Texture;

class TextureTest : public ke::test::RendererFixture
{
protected:
    void SetUp() override
    {
        RendererFixture::SetUp();
        ASSERT_TRUE(MakeRenderer());
    }

    // A picture written by ImageMagick with the given convert options.
    std::shared_ptr<ke::Asset> Convert(const std::string& relpath, const std::string& options)
    {
        if (!ke::test::HaveTool("convert"))
            return nullptr;
        const std::string path = PathOf(relpath);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        if (!ke::test::RunTool("convert -size 16x8 gradient:red-blue " + options + " " + ke::test::ShellQuote(path)))
            return nullptr;
        return ke::Assets::UpdateAssetByFile(path, ke::AssetFileAdded);
    }

    std::string Bytes(const std::string& relpath)
    {
        std::string bytes;
        EXPECT_TRUE(ke::FileStream::ReadBinaryFile(Root() / relpath, bytes));
        return bytes;
    }

    // A texture asset over the image asset, loaded through the database.
    std::shared_ptr<Texture> TextureAsset(const std::string& relpath, const std::shared_ptr<ke::Asset>& image,
                                          PixelFormat format = PixelFormat::Unknown)
    {
        auto texture = std::make_shared<Texture>();
        texture->imageLink = ke::AssetLink(image);
        texture->pixelFormat = format;
        ke::KEAny value;
        value.Set(texture);
        EXPECT_TRUE(value.SaveXMLFile(PathOf(relpath)));
        const auto asset = ke::Assets::UpdateAssetByFile(PathOf(relpath), ke::AssetFileAdded);
        EXPECT_TRUE(asset && asset->EnsureLoaded());
        return *static_cast<const std::shared_ptr<Texture>*>(asset->object.GetObject());
    }

    static std::string SavedFormat(Texture& texture)
    {
        XNode root;
        root.Clear(false);
        texture.XSer(root);
        return root.FindChild("pixelFormat")->value.GetText();
    }
};

TEST_F(TextureTest, ThreeChannelFormatsGoToTheAdapterAsTheirFourChannelSisters)
{
    const std::pair<PixelFormat, PixelFormat> table[] = {
        {PixelFormat::RGB888, PixelFormat::RGBA8888}, {PixelFormat::BGR888, PixelFormat::BGRA8888},
        {PixelFormat::RGB16U, PixelFormat::RGBA16U},  {PixelFormat::RGB32f, PixelFormat::RGBA32f},
        {PixelFormat::RGB16f, PixelFormat::RGBA16f},  {PixelFormat::SRGB888, PixelFormat::SRGB888},
        {PixelFormat::RGBA8888, PixelFormat::RGBA8888}, {PixelFormat::DXT1, PixelFormat::DXT1},
    };
    for (const auto& [image, adapter] : table)
        EXPECT_EQ(ke::renderer::GetGpuPixelFormat(image), adapter) << ke::pixelformat::GetName(image);
}

TEST_F(TextureTest, LinkedImageUploadsOnFirstUseDropsItsPixelsAndReloadsAfterAChange)
{
    const auto png = Convert("img/gradient.png", "-depth 8 -define png:color-type=2");
    if (!png)
        GTEST_SKIP() << "no ImageMagick";
    const auto texture = TextureAsset("img/gradient.keTexture", png);
    EXPECT_FALSE(texture->resource) << "nothing is made before it is asked for";

    ke::graphics::ITexture* first = texture->GetResource();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetDesc()->format, PixelFormat::RGBA8888) << "RGB888 pixels, RGBA8888 texture";
    EXPECT_EQ(first->GetDesc()->type, TextureType::Texture2D);
    EXPECT_EQ(texture->pixelFormat, PixelFormat::RGB888);
    EXPECT_EQ(texture->name, "img/gradient.png");
    EXPECT_TRUE(png->object.IsEmpty()) << "the image asset dropped its pixels";
    EXPECT_EQ(texture->image.GetDataSize(), 0u);
    EXPECT_EQ(texture->GetSize(), std::make_pair(16, 8)) << "the level sizes stay";
    EXPECT_EQ(texture->GetMemoryUsage(), sizeof(Texture));
    EXPECT_EQ(SavedFormat(*texture), "RGB888");

    EXPECT_EQ(texture->GetResource(), first) << "no change, no reload";
    ke::graphics::RefPtr<ke::graphics::ITexture> keep(first);
    ke::Assets::UpdateAssetByFile(png->filepath, ke::AssetFileChanged);
    ke::graphics::ITexture* second = texture->GetResource();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first) << "a changed image file is uploaded again";
    EXPECT_EQ(texture->GetResource(), second);

    const auto converted = TextureAsset("img/gradient4.keTexture", png, PixelFormat::RGBA8888);
    ASSERT_NE(converted->GetResource(), nullptr);
    EXPECT_EQ(converted->image.format, PixelFormat::RGBA8888);
    EXPECT_EQ(SavedFormat(*converted), "RGBA8888");
}

TEST_F(TextureTest, TexturesMadeInCodeChooseTheirTypeFromTheImage)
{
    struct Case
    {
        const char* what;
        Image image;
        bool mips;
        TextureType type;
        uint32_t layers, depth, levels;
    };
    Case cases[] = {
        {"flat with a generated chain", Image({256, 256}, PixelFormat::RGBA8888), true, TextureType::Texture2D, 1, 1, 9},
        {"cube", Image({8, 8}, 1, true, PixelFormat::RGBA8888), false, TextureType::TextureCube, 6, 1, 1},
        {"volume", Image({8, 8}, 4, false, PixelFormat::RGBA8888), false, TextureType::Texture3D, 1, 4, 1},
    };
    for (Case& entry : cases)
    {
        SCOPED_TRACE(entry.what);
        Texture texture(entry.what, {}, ke::graphics::ResourceUsage::Static, std::move(entry.image), true, entry.mips);
        ASSERT_TRUE(texture.resource);
        const ke::graphics::TextureDesc& desc = *texture.resource->GetDesc();
        EXPECT_EQ(desc.type, entry.type);
        EXPECT_EQ(desc.layerCount, entry.layers);
        EXPECT_EQ(desc.depth, entry.depth);
        EXPECT_EQ(desc.mipCount, entry.levels);
        EXPECT_EQ(desc.usage & 7u, entry.mips ? 7u : 6u);
        EXPECT_NE(texture.GetSamplerResource(), nullptr) << "the own sampler";
        EXPECT_EQ(texture.image.GetDataSize(), texture.image.levels.front().byteSize) << "code keeps its pixels";
    }

    // Fewer bytes than the level's size announces: refused before the
    // adapter reads past them.
    const uint8_t few[16] = {};
    Texture cut("cut", {}, ke::graphics::ResourceUsage::Static, Image({16, 16}, few, sizeof few, PixelFormat::RGBA8888),
                true, false);
    EXPECT_FALSE(cut.resource);
    EXPECT_TRUE(Logged("holds 16 bytes, its levels need 1024"));
}

TEST_F(TextureTest, UpdateByImageWritesOnlyRegionsInsideTheTexture)
{
    Texture texture("target", {}, ke::graphics::ResourceUsage::Dynamic, Image({16, 8}, PixelFormat::RGBA8888), true,
                    false);
    ASSERT_TRUE(texture.resource);
    const Image patch({4, 4}, PixelFormat::RGBA8888);
    EXPECT_TRUE(texture.UpdateByImage(patch, 12, 4, 0));
    struct Case
    {
        int32_t x, y, z;
    };
    for (const Case& at : {Case{13, 4, 0}, Case{0, 5, 0}, Case{0, 0, 1}, Case{-1, 0, 0}, Case{0x7FFFFFFF, 0, 0}})
    {
        SCOPED_TRACE(fmt::format("at {}, {}, {}", at.x, at.y, at.z));
        EXPECT_FALSE(texture.UpdateByImage(patch, at.x, at.y, at.z));
    }
    EXPECT_EQ(CountLogged("lies outside the texture 'target' of 16 x 8 x 1"), 5u);

    EXPECT_TRUE(texture.UpdateByImage(Image(), 0, 0, 0) == false);
    EXPECT_TRUE(Logged("Texture::UpdateByImage: image or texture is not valid"));

    texture.image = Image({32, 8}, PixelFormat::RGBA8888);
    EXPECT_FALSE(texture.Update(false)) << "a larger image does not fit the texture";
    EXPECT_TRUE(Logged("does not fit the texture 'target'"));
}

class TextureDDSTest : public TextureTest
{
protected:
    void SetUp() override
    {
        TextureTest::SetUp();
        if (!ke::test::HaveTool("convert") || !ke::test::HaveTool("iinfo"))
            GTEST_SKIP() << "no ImageMagick or OpenImageIO tools";
        ASSERT_TRUE(Convert("dds/gradient.dds", "-define dds:compression=none -define dds:mipmaps=3"));
        file = Bytes("dds/gradient.dds");
    }

    // The texture of a DDS asset holding the bytes.
    ke::graphics::ITexture* Upload(const std::string& relpath, const std::string& bytes)
    {
        const auto asset = AddFile(relpath, bytes);
        holders.push_back(TextureAsset(relpath + ".keTexture", asset));
        return holders.back()->GetResource();
    }

    std::string file;
    std::vector<std::shared_ptr<Texture>> holders;
};

TEST_F(TextureDDSTest, AnUncompressedFileWithMipsUploadsWithTheSizesIinfoReports)
{
    const auto report = ke::test::RunTool("iinfo -v " + ke::test::ShellQuote(PathOf("dds/gradient.dds")));
    ASSERT_TRUE(report);
    std::smatch size;
    ASSERT_TRUE(std::regex_search(*report, size, std::regex(R"((\d+) x\s+(\d+), 3 channel)")));
    std::smatch mips;
    ASSERT_TRUE(std::regex_search(*report, mips, std::regex(R"(MIP-map levels: ([0-9x ]+))")));
    const std::string chain = mips[1].str();
    const auto levels = static_cast<uint32_t>(std::count(chain.begin(), chain.end(), 'x'));

    ke::graphics::ITexture* texture = Upload("dds/a.dds", file);
    ASSERT_NE(texture, nullptr);
    const ke::graphics::TextureDesc& desc = *texture->GetDesc();
    EXPECT_EQ(desc.width, std::stoul(size[1]));
    EXPECT_EQ(desc.height, std::stoul(size[2]));
    EXPECT_EQ(desc.mipCount, levels);
    EXPECT_EQ(levels, 4u);
    EXPECT_EQ(desc.type, TextureType::Texture2D);
    EXPECT_EQ(desc.format, ke::renderer::GetGpuPixelFormat(ke::GetDDSPixelFormat(
                               {reinterpret_cast<const uint8_t*>(file.data()), file.size()})));
    EXPECT_FALSE(holders.back()->image.IsValid()) << "the DDS road keeps no image";
}

TEST_F(TextureDDSTest, FilesWhoseAnnouncedBytesAreNotThereAreRefused)
{
    auto withU32 = [&](std::string bytes, size_t offset, uint32_t value) {
        std::memcpy(bytes.data() + offset, &value, sizeof value);
        return bytes;
    };
    std::string dx10 = withU32(withU32(file, 80, 4), 84, 0x30315844);
    const std::pair<const char*, std::string> cases[] = {
        {"cut at 100", file.substr(0, 100)},
        {"exactly the header", file.substr(0, 128)},
        {"DX10 header cut at 140", dx10.substr(0, 140)},
        {"last level past the end", file.substr(0, file.size() - 1)},
        {"one level more than the file holds", withU32(file, 28, 5)},
        {"0xFFFFFFFF levels", withU32(file, 28, 0xFFFFFFFFu)},
        {"no DDS at all", std::string(200, 'x')},
    };
    int index = 0;
    for (const auto& [what, bytes] : cases)
    {
        SCOPED_TRACE(what);
        EXPECT_EQ(Upload(fmt::format("dds/bad{}.dds", index++), bytes), nullptr);
    }
    EXPECT_EQ(CountLogged("refused"), 6u);
    EXPECT_TRUE(Logged("neither a loaded image nor a DDS file"));
    EXPECT_NE(Upload("dds/zero-means-one.dds", withU32(file, 28, 0)), nullptr);
    EXPECT_EQ(holders.back()->resource->GetDesc()->mipCount, 1u);
}
} // namespace
