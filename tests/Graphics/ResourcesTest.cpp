#include "Graphics/Resources.h"

#include "Core/File/XFile.h"
#include "Core/XNode/XNode.h"
#include "Graphics/GraphicsTypes.h"
#include "Support/LoggerFixture.h"
#include "Support/Thrown.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using namespace ke::graphics;
using ke::PixelFormat;
using ke::test::ThrownMessage;

TextureDesc Texture(TextureType type, uint32_t width, uint32_t height, uint32_t depth, uint32_t layers,
                    uint32_t mips, PixelFormat format = PixelFormat::RGBA8888)
{
    TextureDesc desc;
    desc.type = type;
    desc.format = format;
    desc.width = width;
    desc.height = height;
    desc.depth = depth;
    desc.layerCount = layers;
    desc.mipCount = mips;
    return desc;
}

TEST(TextureDescription, NormalisationByType)
{
    using T = TextureType;
    const struct
    {
        TextureDesc in;
        bool generateMipMaps;
        uint32_t width, height, depth, layers, mips;
    } cases[] = {
        {Texture(T::Texture2D, 8, 8, 5, 3, 1), false, 8, 8, 1, 1, 1},
        {Texture(T::TextureCube, 8, 8, 1, 0, 1), false, 8, 8, 1, 1, 1},
        {Texture(T::TextureCubeArray, 8, 8, 1, 12, 1), false, 8, 8, 1, 12, 1},
        {Texture(T::Texture2D, 16, 16, 1, 1, 20), false, 16, 16, 1, 1, 5},
        {Texture(T::Texture2D, 0, 0, 0, 0, 0), false, 1, 1, 1, 1, 1},
        {Texture(T::Texture1D, 32, 7, 3, 2, 0), false, 32, 1, 1, 1, 1},
        {Texture(T::Texture1DArray, 32, 7, 3, 4, 3), false, 32, 1, 1, 4, 3},
        {Texture(T::Texture3D, 4, 8, 32, 9, 1), true, 4, 8, 32, 1, 6},
        {Texture(T::Texture2DArray, 100, 3, 1, 6, 1), true, 100, 3, 1, 6, 7},
    };
    for (const auto& c : cases)
    {
        const TextureDesc out = NormalizeTextureDesc(c.in, c.generateMipMaps);
        EXPECT_EQ(out.width, c.width);
        EXPECT_EQ(out.height, c.height);
        EXPECT_EQ(out.depth, c.depth);
        EXPECT_EQ(out.layerCount, c.layers);
        EXPECT_EQ(out.mipCount, c.mips) << c.in.width << "x" << c.in.height << "x" << c.in.depth;
        EXPECT_EQ(out.usage, c.generateMipMaps ? 3u : 0u);
    }
}

TEST(TextureDescription, SizeSumsEveryLevelInWholeBlocks)
{
    using T = TextureType;
    const struct
    {
        TextureDesc desc;
        uint64_t size;
    } cases[] = {
        {Texture(T::Texture2D, 64, 32, 1, 1, 2), 8192 + 2048},
        {Texture(T::Texture2D, 64, 32, 1, 1, 7), 8192 + 2048 + 512 + 128 + 32 + 8 + 4},
        {Texture(T::TextureCube, 16, 16, 1, 6, 1), 6 * 1024},
        {Texture(T::Texture3D, 4, 4, 4, 1, 3), 256 + 32 + 4},
        {Texture(T::Texture2D, 8, 8, 1, 1, 2, PixelFormat::DXT1), 32 + 8},
        {Texture(T::Texture2D, 2, 2, 1, 1, 1, PixelFormat::DXT5), 16},
        // Edges that end inside a block fill it: 6 x 6 is 2 x 2 blocks, its
        // next level 3 x 3 one block.
        {Texture(T::Texture2D, 6, 6, 1, 1, 2, PixelFormat::DXT1), 32 + 8},
        {Texture(T::Texture2D, 10, 5, 1, 1, 1, PixelFormat::DXT5), 3 * 2 * 16},
        {Texture(T::Texture2D, 4, 4, 1, 1, 1, PixelFormat::Unknown), 0},
        // A zero description sizes as 1 x 1 x 1 with one layer once normalised.
        {NormalizeTextureDesc(Texture(T::Texture2D, 0, 0, 0, 0, 0), false), 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetTextureSize(c.desc), c.size) << c.desc.width << "x" << c.desc.height;
}

std::string StencilBlob(uint16_t tag, uint16_t version, int valueCount)
{
    ke::XFile file;
    file.WriteUInt16(tag);
    file.WriteUInt16(version);
    for (int i = 0; i < valueCount; ++i)
        file.WriteUInt32(static_cast<uint32_t>(i + 1));
    return file.data;
}

TEST(StencilParamsBinary, RoundTripAndItsErrors)
{
    StencilParams saved;
    saved.failOp = StencilOp::Replace;
    saved.passOp = StencilOp::IncrementWrap;
    saved.depthFailOp = StencilOp::Invert;
    saved.compareOp = CompareFunc::Gequal;
    saved.compareMask = 0xF0F0F0F0u;
    saved.writeMask = 0x0Fu;
    saved.reference = 0xFFFFFFFFu;
    ke::XFile file;
    saved.SaveToXFile(file);
    ASSERT_EQ(file.data.size(), 4u + 7 * 4);
    EXPECT_EQ(file.data.substr(0, 4), std::string("\xf6\x03\x01\x00", 4));
    StencilParams loaded;
    loaded.LoadFromXFile(file);
    EXPECT_EQ(loaded, saved);

    const std::string failed = "XFile: File data load failed.";
    const struct
    {
        std::string bytes;
        std::string error;
    } cases[] = {
        {StencilBlob(1014, 0, 7), "no throw"},
        {StencilBlob(1014, 1, 7), "no throw"},
        {StencilBlob(1014, 2, 7), "XFile: LoadTypeVer: Serializable version mismatch."},
        {StencilBlob(1013, 1, 7), "XFile: LoadTypeVer: Serializable type mismatch."},
        {std::string("\xf6", 1), failed},
        {StencilBlob(1014, 1, 0).substr(0, 3), failed},
        {StencilBlob(1014, 1, 3), failed},
    };
    for (const auto& c : cases)
    {
        ke::XFile in(c.bytes.data(), c.bytes.size());
        StencilParams params;
        EXPECT_EQ(ThrownMessage([&] { params.LoadFromXFile(in); }), c.error) << c.bytes.size();
    }

    // A short read leaves the record as it was, the fields read before the
    // end included.
    const std::string cut = StencilBlob(1014, 1, 3);
    ke::XFile in(cut.data(), cut.size());
    StencilParams partial;
    EXPECT_EQ(ThrownMessage([&] { partial.LoadFromXFile(in); }), failed);
    EXPECT_EQ(partial.failOp, StencilParams{}.failOp);
    EXPECT_EQ(partial.passOp, StencilParams{}.passOp);
    EXPECT_EQ(partial.depthFailOp, StencilParams{}.depthFailOp);
    EXPECT_EQ(partial.compareOp, StencilParams{}.compareOp);
}

class StencilParamsTree : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        RegisterGraphicsTypes();
    }
};

TEST_F(StencilParamsTree, SavesNamesAndLoadsWhatIsPresent)
{
    StencilParams saved;
    saved.failOp = StencilOp::DecrementWrap;
    saved.compareOp = CompareFunc::Notequal;
    saved.reference = 7;
    XNode node;
    node.Clear(false);
    saved.XSer(node);
    EXPECT_EQ(node.ToJSONString(false),
              R"({"failOp":"DecrementWrap","passOp":"Keep","depthFailOp":"Keep","compareOp":"Notequal",)"
              R"("compareMask":4294967295,"writeMask":4294967295,"reference":7})");

    XNode in;
    ASSERT_TRUE(in.LoadJSONFileStr(R"({"passOp":"Invert","compareOp":"Sometimes","writeMask":15})", ""));
    StencilParams loaded = saved;
    loaded.XSer(in);
    EXPECT_EQ(loaded.passOp, StencilOp::Invert);
    EXPECT_EQ(loaded.writeMask, 15u);
    // Missing keys and unknown names leave their fields alone.
    EXPECT_EQ(loaded.failOp, StencilOp::DecrementWrap);
    EXPECT_EQ(loaded.compareOp, CompareFunc::Notequal);
    EXPECT_EQ(loaded.reference, 7u);
    EXPECT_TRUE(Logged("Enum value not found. Enum: CompareFunc, Value: Sometimes"));
}
} // namespace
