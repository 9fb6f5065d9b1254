// The voxel renderer's texture array: its GPU texture in the format and size
// the scene's VRAM set-up prefers, the error lines without them, and its
// entry in the voxel object's memory report.

#include "Core/Math/CommandLine.h"
#include "Core/Misc/MemoryUsageReport.h"
#include "Graphics/Objects.h"
#include "Graphics/Resources.h"
#include "Renderer/RendererTestSupport.h"
#include "Studio/App/Context.h"
#include "Studio/Kelvora/FirstScene.h"
#include "Studio/Kelvora/VPuzzleObject.h"
#include "Studio/Kelvora/VPuzzleTextureArray.h"
#include "kvPhys/ObjWorld.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
using ke::PixelFormat;
using ke::studio::VPuzzleTextureArray;

// The preferred format and size are static members of VPuzzleTextureArray, so whatever a scene's
// set-up or a test writes there outlives the test. SetUp keeps the values found before the test
// and TearDown puts them back, which lets the tests run in any order.
class VPuzzleTextureArrayTest : public ke::test::RendererFixture
{
protected:
    void SetUp() override
    {
        RendererFixture::SetUp();
        ke::studio::GetContext().SetAppDataPath(KE_BUILD_DATA_FOLDER);
        // Two framework textures of 32 MiB in DXT1 with alpha on the null adapter.
        m_options.emplace("--client-vram-mb 64", "kelvora");
        // The context receives a plain pointer into m_options, so the command line must stay in
        // place until TearDown hands the context a null pointer.
        ke::studio::GetContext().SetCommandLine(&*m_options);
        ASSERT_TRUE(MakeRenderer());
        m_format = VPuzzleTextureArray::mPreferedPixelFormat;
        m_dimensions = VPuzzleTextureArray::mPreferedDimensions;
    }
    void TearDown() override
    {
        VPuzzleTextureArray::mPreferedPixelFormat = m_format;
        VPuzzleTextureArray::mPreferedDimensions = m_dimensions;
        // The scene goes first, while the command line, the physics world and the renderer it was
        // built on still exist.
        m_scene.reset();
        ke::studio::GetContext().SetCommandLine(nullptr);
        ke::studio::GetContext().SetAppDataPath({});
        QvObjWorld::TearDown();
        RendererFixture::TearDown();
    }
    // Allocating the VRAM resources is the step that writes the two static preferences, so a test
    // that needs them calls this before it makes an array. The reference points into m_scene and
    // ends with it.
    ke::studio::VPuzzleObject& AllocatedObject()
    {
        m_scene.emplace(true, false);
        m_scene->AllocVRAMResources(false);
        return *m_scene->GetVPuzzleObject();
    }

    std::optional<ke::CommandLine> m_options;
    std::optional<ke::studio::FirstScene> m_scene;
    PixelFormat m_format{};
    TVector3<uint32_t> m_dimensions;
};

TEST_F(VPuzzleTextureArrayTest, TheVramSetUpChoosesTheFormatAndSizeOfEveryArray)
{
    AllocatedObject();
    EXPECT_EQ(VPuzzleTextureArray::mPreferedPixelFormat, PixelFormat::DXT1_with_ALPHA);
    EXPECT_EQ(VPuzzleTextureArray::mPreferedDimensions, (TVector3<uint32_t>{8192, 8192, 2}));

    VPuzzleTextureArray array;
    // Its own fields give way to the preference.
    array.pixelFormat = PixelFormat::RGBA8888;
    array.width = array.height = 4;
    array.layerCount = 1;
    // GetResource creates the texture on demand, and the creation overwrites the 4 x 4 x 1
    // RGBA8888 set above with the preference.
    ke::graphics::ITexture* texture = array.GetResource();
    ASSERT_NE(texture, nullptr);
    const ke::graphics::TextureDesc& desc = *texture->GetDesc();
    EXPECT_EQ(desc.type, ke::graphics::TextureType::Texture2DArray);
    EXPECT_EQ(desc.format, PixelFormat::DXT1_with_ALPHA);
    EXPECT_EQ(desc.width, 8192u);
    EXPECT_EQ(desc.height, 8192u);
    EXPECT_EQ(desc.layerCount, 2u);
    EXPECT_FALSE(Logged("you have to set VPuzzleTextureArray"));
}

TEST_F(VPuzzleTextureArrayTest, WithoutAPreferenceAnArrayKeepsItsOwnFormatAndSize)
{
    struct Case
    {
        PixelFormat format;
        TVector3<uint32_t> dimensions;
        bool formatLine, dimensionsLine;
        PixelFormat made;
        TVector3<uint32_t> size;
    };
    const Case cases[] = {
        // Each line once: the logger folds a repeated line.
        {PixelFormat::R32f, {}, false, true, PixelFormat::R32f, {16, 8, 3}},
        // One non-zero component is a preference: all three are taken.
        {PixelFormat::Unknown, {0, 0, 2}, true, false, PixelFormat::RGBA8888, {0, 0, 2}},
    };
    for (const Case& c : cases)
    {
        // Counting starts after this message id, so lines logged by the previous case are not
        // counted again.
        const int64_t since = KELog::Get().GetLastMessageId();
        VPuzzleTextureArray::mPreferedPixelFormat = c.format;
        VPuzzleTextureArray::mPreferedDimensions = c.dimensions;
        VPuzzleTextureArray array;
        array.pixelFormat = PixelFormat::RGBA8888;
        array.width = 16;
        array.height = 8;
        array.layerCount = 3;
        // The hook is called directly and no texture is made, which is why a size with zero width
        // and height can be tried here.
        array.OnBeforeCreate();
        EXPECT_EQ(array.pixelFormat, c.made);
        EXPECT_EQ((TVector3<uint32_t>{array.width, array.height, array.layerCount}), c.size);
        EXPECT_EQ(ke::test::CountLoggedSince(
                      since, "you have to set VPuzzleTextureArray::mPreferedPixelFormat before using it"),
                  c.formatLine ? 1u : 0u);
        EXPECT_EQ(ke::test::CountLoggedSince(
                      since, "you have to set VPuzzleTextureArray::mPreferedDimensions before using it"),
                  c.dimensionsLine ? 1u : 0u);
    }
}

// An array's bytes and count move from the renderer's general 2D array entry to the VPuzzle entry,
// so that the sum over both stays the same.
TEST_F(VPuzzleTextureArrayTest, TheMemoryReportCountsArraysOnceUnderTheirOwnEntry)
{
    ke::studio::VPuzzleObject& object = AllocatedObject();
    {
        // No array: the entry is there and the renderer's figures stay.
        ke::MemoryUsageReport report;
        report.bytes["GPU Textures (2D Array)"] = 500;
        object.CollectMemoryUsage(report);
        EXPECT_EQ(report.bytes.at("GPU Textures (VPuzzle)"), 0u);
        EXPECT_EQ(report.counts.at("GPU Textures (VPuzzle)"), 0u);
        EXPECT_EQ(report.bytes.at("GPU Textures (2D Array)"), 500u);
    }
    // The object is never handed these arrays. They are counted because they exist when
    // CollectMemoryUsage runs, so they must not be constructed before the first report above.
    VPuzzleTextureArray withTexture;
    ASSERT_NE(withTexture.GetResource(), nullptr);
    // An array whose texture was never requested adds neither bytes nor a count: the report below
    // shows 1, not 2.
    const VPuzzleTextureArray withoutTexture;
    const uint64_t size = withTexture.texture->GetSize();
    // DXT1 takes half a byte per texel: 8192 x 8192 / 2 is 32 MiB a layer, and two layers make 64
    // MiB.
    ASSERT_EQ(size, 64u << 20);

    ke::MemoryUsageReport report;
    // The general entry starts with this array and 100 foreign bytes, and with 3 textures. Taking
    // the array out leaves 100 bytes and 2 textures.
    report.bytes["GPU Textures (2D Array)"] = size + 100;
    report.counts["GPU Textures (2D Array)"] = 3;
    report.bytes["GPU Textures (2D)"] = 7;
    object.CollectMemoryUsage(report);
    EXPECT_EQ(report.bytes.at("GPU Textures (VPuzzle)"), size);
    EXPECT_EQ(report.counts.at("GPU Textures (VPuzzle)"), 1u);
    EXPECT_EQ(report.bytes.at("GPU Textures (2D Array)"), 100u);
    EXPECT_EQ(report.counts.at("GPU Textures (2D Array)"), 2u);
    EXPECT_EQ(report.bytes.at("GPU Textures (2D)"), 7u) << "the framework textures are no arrays";

    // Lowered to 0 at most; a missing entry stays missing.
    ke::MemoryUsageReport small;
    // Subtracting 64 MiB from 10 bytes has to stop at 0. No count is entered here, and the
    // collection must not create one.
    small.bytes["GPU Textures (2D Array)"] = 10;
    object.CollectMemoryUsage(small);
    EXPECT_EQ(small.bytes.at("GPU Textures (2D Array)"), 0u);
    EXPECT_FALSE(small.counts.count("GPU Textures (2D Array)"));
}
} // namespace
