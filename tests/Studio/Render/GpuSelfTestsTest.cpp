#include "Studio/Render/GpuSelfTests.h"

#include "Core/Asset/Assets.h"
#include "Core/System/KELog.h"
#include "Graphics/Adapter.h"
#include "Graphics/GraphicsTypes.h"
#include "Renderer/ForwardingAdapter.h"
#include "Renderer/RendererTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace ke::studio;
using ke::graphics::AdapterType;

TEST(GpuSelfTestPatternTest, PatternSizesDoubleUpTo64AndTheGridIsACheckerboard)
{
    std::vector<uint32_t> sizes;
    uint32_t size = 1;
    for (int i = 0; i < 8; ++i)
        sizes.push_back(size = NextPatternSize(size));
    EXPECT_EQ(sizes, (std::vector<uint32_t>{2, 4, 8, 16, 32, 64, 1, 2}));

    std::vector<uint32_t> grid(100 * 100);
    for (uint32_t y = 0; y < 100; ++y)
        for (uint32_t x = 0; x < 100; ++x)
            grid[y * 100 + x] = (x / 4 + y / 4) % 2 == 0 ? 7u : 9u;
    uint32_t x = 0;
    uint32_t y = 0;
    EXPECT_FALSE(FindGridDifference(grid.data(), 4, 7, 9, x, y));
    EXPECT_TRUE(FindGridDifference(grid.data(), 8, 7, 9, x, y));
    EXPECT_EQ(x, 4u) << "row 0 turns odd at 4 in cells of 4, not 8";
    EXPECT_EQ(y, 0u);
    grid[57 * 100 + 3] = 0;
    EXPECT_TRUE(FindGridDifference(grid.data(), 4, 7, 9, x, y));
    EXPECT_EQ(x, 3u);
    EXPECT_EQ(y, 57u);
}

TEST(GpuSelfTestPatternTest, TexturePatternsCoverEveryLevelAndLayerInTheWorkArea)
{
    TextureReadbackTest test;
    // Descriptions by format and type; the cube array holds the most texels.
    EXPECT_EQ(test.descriptions[2 * 7 + 5 - 1].type, ke::graphics::TextureType::Texture3D);
    EXPECT_EQ(test.descriptions[2 * 7 + 5 - 1].format, ke::PixelFormat::RGB565);
    EXPECT_EQ(test.FillPattern(6), 1560u * 2);
    EXPECT_EQ(test.FillPattern(4), (1000u + 125 + 8 + 1) * 2) << "Texture3D: 10^3, 5^3, 2^3, 1";
    // Level 0 of the 1-D texture alternates white and black, level 1 red
    // and cyan.
    EXPECT_EQ(test.FillPattern(0), (10u + 5 + 2 + 1) * 2);
    const auto* texels = reinterpret_cast<const uint16_t*>(test.source.data());
    EXPECT_EQ(texels[0], 0xFFFF);
    EXPECT_EQ(texels[1], 0x0001);
    EXPECT_EQ(texels[10], 31u << 11 | 1u);
    EXPECT_EQ(texels[11], 31u << 6 | 31u << 1 | 1u);
}

// The tests on a renderer of the given back end with the built-in assets
// (the compute shader among them).
class GpuSelfTestsTest : public ke::test::RendererFixture
{
protected:
    bool Open(AdapterType type)
    {
        if (!MakeRenderer(type))
            return false;
        ke::Assets::AddSource(std::string(KE_BUILD_DATA_FOLDER) + "/Sdk/Assets", "App Data", false, false, true,
                              true);
        ke::graphics::RegisterGraphicsTypes();
        since = KELog::Get().GetLastMessageId();
        return true;
    }
    void TearDown() override
    {
        if (renderer)
            renderer->adapter->Flush(true);
        RendererFixture::TearDown();
    }
    size_t Count(const std::string& text) const { return ke::test::CountLoggedSince(since, text); }

    int64_t since = 0;
};

// On GL every transfer test passes; the compute tests make nothing there and
// say nothing. A second run within 10 s logs no second success.
TEST_F(GpuSelfTestsTest, TransferTestsPassOnGLAndComputeTestsStayQuiet)
{
    ASSERT_TRUE(Open(AdapterType::GL)) << "no OpenGL adapter (Mesa's llvmpipe)";
    BufferReadbackTest readback;
    AsyncBufferReadbackTest async;
    BufferCopyTest copy;
    TextureReadbackTest textures;
    VertexBufferUpdateTest streams;
    for (int run = 0; run < 2; ++run)
        for (ke::renderer::RenderObject* test :
             std::vector<ke::renderer::RenderObject*>{&readback, &async, &copy, &textures, &streams})
        {
            EXPECT_TRUE(test->UpdateViewport(0));
            EXPECT_TRUE(test->Render());
        }
    for (const char* ok : {"BufferCopyTest: OK.", "TextureReadbackTest: OK.", "VertexBufferUpdateTest: OK."})
        EXPECT_EQ(Count(ok), 1u) << ok;
    EXPECT_EQ(Count("BufferReadbackTest"), 0u);
    EXPECT_EQ(Count("AsyncBufferReadbackTest"), 0u);
    EXPECT_EQ(Count("differ"), 0u);
    EXPECT_EQ(Count("Failed"), 0u);
    EXPECT_EQ(streams.vertexBuffer.dataStreams[0]->capacity, 1200u) << "the empty stream grew to 100 elements";
    EXPECT_TRUE(async.pending.empty());
}

// A read-back that differs in one texel names the texture's type and format;
// the other twenty textures still pass.
TEST_F(GpuSelfTestsTest, ADifferingTexelNamesItsTextureAndTheOthersRunOn)
{
    ASSERT_TRUE(Open(AdapterType::GL)) << "no OpenGL adapter (Mesa's llvmpipe)";
    ke::test::ForwardingAdapter& fake = ke::test::ForwardingAdapter::Install(renderer->adapter);
    TextureReadbackTest textures;
    ASSERT_TRUE(textures.Render());
    ASSERT_EQ(Count("differs"), 0u);
    fake.flipTexelOfTexture = textures.textures[2 * 7 + 5 - 1].Get();
    ASSERT_NE(fake.flipTexelOfTexture, nullptr);
    ASSERT_TRUE(textures.Render());
    EXPECT_EQ(Count("TextureReadbackTest: Uploaded texture differs from downloaded texture (Texture3D) with format "
                    "RGB565"),
              1u);
    EXPECT_EQ(Count("differs"), 1u) << "only the flipped one";
}

// Set-up failures: a buffer the adapter refuses is logged once and no
// adapter call follows with it.
TEST_F(GpuSelfTestsTest, RefusedBuffersSkipTheirCycles)
{
    ASSERT_TRUE(Open(AdapterType::Null));
    ke::test::ForwardingAdapter& fake = ke::test::ForwardingAdapter::Install(renderer->adapter);
    fake.failBuffersFrom = fake.buffersMade;
    BufferCopyTest copy;
    EXPECT_EQ(Count("Failed to create source buffer for BufferCopyTest"), 1u);
    EXPECT_EQ(Count("destination buffer"), 0u);
    const size_t regions = fake.regions.size();
    EXPECT_TRUE(copy.Render());
    EXPECT_EQ(fake.regions.size(), regions) << "nothing was started";
    EXPECT_EQ(Count("differ"), 0u);
}
} // namespace
