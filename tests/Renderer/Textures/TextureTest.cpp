/*
 * Follows textures to the graphics adapter from linked picture assets, images built in code and
 * DDS files. A linked texture does its work in GetResource, which loads the picture, uploads it
 * and drops the pixels, while one built in code is uploaded by its constructor and keeps them. DDS
 * data goes up without an image being kept, so files with edited headers check that the announced
 * sizes are held against the bytes present. ImageMagick supplies real files and iinfo an
 * independent reading of one. The row order test installs the forwarding adapter to compare the
 * uploaded bytes.
 */
#include "Renderer/Textures/Texture.h"

#include "Core/Image/ImageFileKind.h"
#include "Core/XNode/XNode.h"
#include "Renderer/ForwardingAdapter.h"
#include "Renderer/RendererTestSupport.h"
#include "Support/ExternalTool.h"
#include "Support/TextSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <span>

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
        // Null stands for a missing tool or a failed run; the callers turn it into a test failure.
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
        // Unknown leaves the format to the picture; another value asks for the pixels to be
        // converted to it.
        texture->pixelFormat = format;
        return LoadedObject<Texture>(AddObjectFile(relpath, texture));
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
    // SRGB888 maps to itself, unlike the RGB rows before it. The last two rows show that
    // four-channel and block-compressed formats pass through unchanged.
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
    // PNG colour type 2 is true colour without alpha. Forcing it makes the picture decode to
    // RGB888, which the format checks below rely on.
    const auto png = Convert("img/gradient.png", "-depth 8 -define png:color-type=2");
    if (!png)
        FAIL() << "no ImageMagick (package imagemagick)";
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
    // The tree stores the picture's own format, replacing the Unknown the asset was made with, and
    // not the RGBA8888 of the uploaded texture.
    EXPECT_EQ(SavedFormat(*texture), "RGB888");

    EXPECT_EQ(texture->GetResource(), first) << "no change, no reload";
    // The extra reference keeps the first texture alive. If it were freed on reload, the new one
    // could land at the same address and the inequality check below would fail by chance.
    ke::graphics::RefPtr<ke::graphics::ITexture> keep(first);
    ke::Assets::UpdateAssetByFile(png->filepath, ke::AssetFileChanged);
    ke::graphics::ITexture* second = texture->GetResource();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first) << "a changed image file is uploaded again";
    EXPECT_EQ(texture->GetResource(), second);
    // Writing the image over a texture whose file changed meanwhile reloads
    // it first; the reloaded pixels are gone to the adapter, so nothing is
    // left to write.
    ke::Assets::UpdateAssetByFile(png->filepath, ke::AssetFileChanged);
    EXPECT_FALSE(texture->Update(false));
    EXPECT_NE(texture->resource.Get(), nullptr);
    EXPECT_EQ(texture->GetSize(), std::make_pair(16, 8));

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
    // The chain runs 256, 128 and so on down to 1, which is 9 levels. A cube counts its six faces
    // as layers, a volume its slices as depth.
    Case cases[] = {
        {"flat with a generated chain", Image({256, 256}, PixelFormat::RGBA8888), true, TextureType::Texture2D, 1, 1, 9},
        {"cube", Image({8, 8}, 1, true, PixelFormat::RGBA8888), false, TextureType::TextureCube, 6, 1, 1},
        {"volume", Image({8, 8}, 4, false, PixelFormat::RGBA8888), false, TextureType::Texture3D, 1, 4, 1},
    };
    for (Case& entry : cases)
    {
        SCOPED_TRACE(entry.what);
        // The image is moved into the constructor, so entry.image must not be read afterwards.
        Texture texture(entry.what, {}, ke::graphics::ResourceUsage::Static, std::move(entry.image), true, entry.mips);
        ASSERT_TRUE(texture.resource);
        const ke::graphics::TextureDesc& desc = *texture.resource->GetDesc();
        EXPECT_EQ(desc.type, entry.type);
        EXPECT_EQ(desc.layerCount, entry.layers);
        EXPECT_EQ(desc.depth, entry.depth);
        EXPECT_EQ(desc.mipCount, entry.levels);
        // The lowest of these three usage bits depends on whether a chain is asked for: 7 with
        // mips, 6 without.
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

    Texture oblong("oblong", {}, ke::graphics::ResourceUsage::Static, Image({8, 4}, 1, true, PixelFormat::RGBA8888),
                   true, false);
    EXPECT_FALSE(oblong.resource);
    EXPECT_TRUE(Logged("has faces of 8 x 4, not square"));
}

TEST_F(TextureTest, UpdateByImageWritesOnlyRegionsInsideTheTexture)
{
    Texture texture("target", {}, ke::graphics::ResourceUsage::Dynamic, Image({16, 8}, PixelFormat::RGBA8888), true,
                    false);
    ASSERT_TRUE(texture.resource);
    const Image patch({4, 4}, PixelFormat::RGBA8888);
    // The patch ends at 12 + 4 = 16 and 4 + 4 = 8, exactly on the texture's edges, so it is still
    // accepted.
    EXPECT_TRUE(texture.UpdateByImage(patch, 12, 4, 0));
    struct Case
    {
        int32_t x, y, z;
    };
    // One step too far along x, y and z, then a negative start. For x = 0x7FFFFFFF, adding the
    // patch width of 4 does not fit into a signed 32-bit number, so the bounds check must refuse
    // it without being fooled by a wrapped sum.
    for (const Case& at : {Case{13, 4, 0}, Case{0, 5, 0}, Case{0, 0, 1}, Case{-1, 0, 0}, Case{0x7FFFFFFF, 0, 0}})
    {
        SCOPED_TRACE(fmt::format("at {}, {}, {}", at.x, at.y, at.z));
        EXPECT_FALSE(texture.UpdateByImage(patch, at.x, at.y, at.z));
    }
    EXPECT_EQ(CountLogged("lies outside the texture 'target' of 16 x 8 x 1"), 5u);

    EXPECT_TRUE(texture.UpdateByImage(Image(), 0, 0, 0) == false);
    EXPECT_TRUE(Logged("Texture::UpdateByImage: image or texture is not valid"));

    // Update writes the texture's own image, so a wider one placed there is refused; the texture
    // is not remade at the new size.
    texture.image = Image({32, 8}, PixelFormat::RGBA8888);
    EXPECT_FALSE(texture.Update(false)) << "a larger image does not fit the texture";
    EXPECT_TRUE(Logged("does not fit the texture 'target'"));
}

// Gives each test the bytes of a real uncompressed DDS file with mips, which also serve as the
// base for damaged copies.
class TextureDDSTest : public TextureTest
{
protected:
    void SetUp() override
    {
        TextureTest::SetUp();
        if (!ke::test::HaveTool("convert") || !ke::test::HaveTool("iinfo"))
            FAIL() << "no ImageMagick or OpenImageIO tools (packages imagemagick, openimageio-tools)";
        // mipmaps=3 counts the levels below the first, so the file holds four: 16 x 8, 8 x 4, 4 x
        // 2 and 2 x 1.
        ASSERT_TRUE(Convert("dds/gradient.dds", "-define dds:compression=none -define dds:mipmaps=3"));
        file = Bytes("dds/gradient.dds");
    }

    // The texture of a DDS asset holding the bytes.
    ke::graphics::ITexture* Upload(const std::string& relpath, const std::string& bytes)
    {
        const auto asset = AddFile(relpath, bytes);
        // GetResource gives out a plain pointer. holders keeps the owning texture alive until the
        // test ends, so the pointer stays usable after the return.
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
    // "<width> x <height>, 3 channel" and "MIP-map levels: 128x64 64x32 ...".
    const size_t channels = report->find(", 3 channel");
    ASSERT_NE(channels, std::string::npos) << *report;
    const size_t times = report->rfind(" x", channels);
    ASSERT_NE(times, std::string::npos) << *report;
    size_t digits = times;
    // std::isdigit is undefined for negative char values, hence the cast.
    while (digits > 0 && std::isdigit(static_cast<unsigned char>((*report)[digits - 1])))
        --digits;
    ASSERT_LT(digits, times) << *report;
    const std::string chain = ke::test::LineAfter(*report, "MIP-map levels: ").value_or("");
    ASSERT_FALSE(chain.empty()) << *report;
    // A level is printed as width, x, height, so the number of x characters is the number of
    // levels.
    const auto levels = static_cast<uint32_t>(std::count(chain.begin(), chain.end(), 'x'));

    ke::graphics::ITexture* texture = Upload("dds/a.dds", file);
    ASSERT_NE(texture, nullptr);
    const ke::graphics::TextureDesc& desc = *texture->GetDesc();
    EXPECT_EQ(desc.width, std::stoul(report->substr(digits, times - digits)));
    EXPECT_EQ(desc.height, std::stoul(report->substr(times + 2, channels - times - 2)));
    EXPECT_EQ(desc.mipCount, levels);
    // A fixed number beside the comparison, so that iinfo and the loader cannot pass by agreeing
    // on a wrong count.
    EXPECT_EQ(levels, 4u);
    EXPECT_EQ(desc.type, TextureType::Texture2D);
    EXPECT_EQ(desc.format, ke::renderer::GetGpuPixelFormat(ke::GetDDSPixelFormat(
                               {reinterpret_cast<const uint8_t*>(file.data()), file.size()})));
    EXPECT_FALSE(holders.back()->image.IsValid()) << "the DDS road keeps no image";
}

TEST_F(TextureDDSTest, FilesWhoseAnnouncedBytesAreNotThereAreRefused)
{
    // Takes the bytes by value and returns the changed copy, so file stays intact and calls can be
    // nested. The value is stored in the machine's byte order, which matches DDS on little-endian
    // machines.
    auto withU32 = [&](std::string bytes, size_t offset, uint32_t value) {
        std::memcpy(bytes.data() + offset, &value, sizeof value);
        return bytes;
    };
    // Offset 80 holds the pixel format flags, where 4 announces a FourCC, and offset 84 the FourCC
    // itself: 0x30315844 stored low byte first spells "DX10". Such a file has 20 more header bytes
    // after the first 128, so a cut at 140 falls inside them.
    std::string dx10 = withU32(withU32(file, 80, 4), 84, 0x30315844);
    // Offset 28 is the level count. The file holds 4 levels, so 5 asks for one that is absent, and
    // 0xFFFFFFFF is the largest count the field can announce.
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
    // Six of the seven cases: the 200 letters lack the DDS signature and get the other message.
    EXPECT_EQ(CountLogged("refused"), 6u);
    EXPECT_TRUE(Logged("neither a loaded image nor a DDS file"));
    EXPECT_NE(Upload("dds/zero-means-one.dds", withU32(file, 28, 0)), nullptr);
    EXPECT_EQ(holders.back()->resource->GetDesc()->mipCount, 1u);

    // A "DX10" file (DXGI format 28, RGBA8888) of 4 x 4 texels: its pixels
    // start at byte 148 and fill the file exactly.
    std::string extended(148 + 4 * 4 * 4, '\0');
    std::memcpy(extended.data(), "DDS ", 4);
    // The level count at offset 28 stays 0, which again means one level. The file has 148 + 64 =
    // 212 bytes, and the copy with 211 below is refused, so the size check is exact.
    for (const auto& [offset, value] : std::initializer_list<std::pair<size_t, uint32_t>>{
             {4, 124}, {8, 0x1007}, {12, 4}, {16, 4}, {76, 32}, {80, 4}, {84, 0x30315844}, {108, 0x1000},
             {128, 28}, {132, 3}, {140, 1}})
        extended = withU32(extended, offset, value);
    ke::graphics::ITexture* dxgi = Upload("dds/dx10.dds", extended);
    ASSERT_NE(dxgi, nullptr);
    EXPECT_EQ(dxgi->GetDesc()->format, PixelFormat::RGBA8888);
    EXPECT_EQ(dxgi->GetDesc()->width, 4u);
    EXPECT_EQ(Upload("dds/dx10-short.dds", extended.substr(0, extended.size() - 1)), nullptr);
}
// A DDS file stores its top row first; the texture gets every level bottom
// row first, like the images the other loaders decode. DXT blocks move by
// block rows and flip inside (a level under four rows flips the rows it has).
TEST_F(TextureTest, DDSLevelsReachTheAdapterBottomRowFirst)
{
    auto& adapter = ke::test::ForwardingAdapter::Install(renderer->adapter);
    // A header of the given format (FourCC, or RGBA8888 by masks), size and levels.
    auto header = [](uint32_t fourCC, uint32_t width, uint32_t height, uint32_t levels) {
        std::string bytes(128, '\0');
        const std::pair<size_t, uint32_t> fields[] = {
            {4, 124}, {8, 0x21007}, {12, height}, {16, width}, {28, levels}, {76, 32}, {108, 0x401008}};
        std::memcpy(bytes.data(), "DDS ", 4);
        for (const auto& [offset, value] : fields)
            std::memcpy(bytes.data() + offset, &value, 4);
        const std::pair<size_t, uint32_t> format[] = {{80, 4}, {84, fourCC}};
        const std::pair<size_t, uint32_t> masks[] = {
            {80, 0x41}, {88, 32}, {92, 0xFF}, {96, 0xFF00}, {100, 0xFF0000}, {104, 0xFF000000}};
        // A FourCC of 0 selects the masks. The two arrays have 2 and 6 entries and so different
        // types, which is why both arms become spans before the conditional can choose between
        // them.
        for (const auto& [offset, value] : fourCC ? std::span<const std::pair<size_t, uint32_t>>(format)
                                                  : std::span<const std::pair<size_t, uint32_t>>(masks))
            std::memcpy(bytes.data() + offset, &value, 4);
        return bytes;
    };
    struct Case
    {
        const char* what;
        std::string file;
        std::vector<uint8_t> expected;
    };
    // RGBA8888 4 x 2 then 2 x 1: one byte value per texel, row-major.
    std::string rgba = header(0, 4, 2, 2);
    std::vector<uint8_t> rgbaExpected;
    // The bottom row, texels 4 to 7, comes before 0 to 3. Level 1 has a single row, 8 and 9, and
    // stays as it is. Ten texels of 4 bytes give the values 0 to 39, each used once, so any
    // misplaced byte shows.
    for (const int texel : {4, 5, 6, 7, 0, 1, 2, 3, 8, 9})
        for (int channel = 0; channel < 4; ++channel)
            rgbaExpected.push_back(static_cast<uint8_t>(texel * 4 + channel));
    for (int texel = 0; texel < 10; ++texel)
        for (int channel = 0; channel < 4; ++channel)
            rgba.push_back(static_cast<char>(texel * 4 + channel));
    // DXT1 8 x 8, 4 x 4, 2 x 2, 1 x 1: blocks of two colour words and four
    // index rows 0x10 + row (+ 0x20 per block).
    std::string dxt1 = header(0x31545844, 8, 8, 4);
    std::vector<std::array<uint8_t, 8>> blocks;
    // Level 0 takes 2 x 2 blocks and the three smaller levels one each, together 7. The highest
    // index byte is 0x10 + 0x20 * 6 + 3 = 0xD3, which still fits.
    for (int block = 0; block < 7; ++block)
        blocks.push_back({uint8_t(block), 0, 0, 0, uint8_t(0x10 + 0x20 * block), uint8_t(0x11 + 0x20 * block),
                          uint8_t(0x12 + 0x20 * block), uint8_t(0x13 + 0x20 * block)});
    for (const auto& block : blocks)
        dxt1.append(reinterpret_cast<const char*>(block.data()), block.size());
    std::vector<uint8_t> dxt1Expected;
    // Appends the block's four colour bytes unchanged, then its index rows in the given order,
    // since a flip moves rows of texels and leaves the colours alone.
    auto expect = [&](int block, std::initializer_list<int> rows) {
        dxt1Expected.insert(dxt1Expected.end(), blocks[block].begin(), blocks[block].begin() + 4);
        for (const int row : rows)
            dxt1Expected.push_back(blocks[block][4 + row]);
    };
    // The lower pair of blocks moves ahead of the upper pair, and the rows inside each are
    // reversed too.
    for (const int block : {2, 3, 0, 1})
        expect(block, {3, 2, 1, 0});
    expect(4, {3, 2, 1, 0});
    // Only two rows of the 2 x 2 level belong to the picture, so 1 and 0 swap while 2 and 3 keep
    // their place. The 1 x 1 level after it has nothing to swap.
    expect(5, {1, 0, 2, 3});
    expect(6, {0, 1, 2, 3});
    const Case cases[] = {{"RGBA8888", rgba, rgbaExpected}, {"DXT1", dxt1, dxt1Expected}};
    int index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Drops what the previous case uploaded, so entry 0 is this case's texture, with all its
        // levels in one run of bytes.
        adapter.textureData.clear();
        const std::string relpath = fmt::format("dds/rows{}.dds", index++);
        auto texture = TextureAsset(relpath + ".keTexture", AddFile(relpath, c.file));
        ASSERT_NE(texture->GetResource(), nullptr);
        ASSERT_EQ(adapter.textureData.size(), 1u);
        EXPECT_EQ(adapter.textureData[0], c.expected);
    }
}

} // namespace
