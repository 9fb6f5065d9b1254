#include "Studio/Render/GpuSelfTests.h"
#include "Studio/Render/TwisterBlock.h"

#include "Core/Asset/Assets.h"
#include "Core/System/KELog.h"
#include "Graphics/Adapter.h"
#include "Graphics/GraphicsTypes.h"
#include "Renderer/ForwardingAdapter.h"
#include "Renderer/RendererTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace
{
using ke::studio::AsyncBufferReadbackTest;
using ke::studio::BufferCopyTest;
using ke::studio::BufferReadbackTest;
using ke::studio::FindGridDifference;
using ke::studio::NextPatternSize;
using ke::studio::TextureReadbackTest;
using ke::studio::VertexBufferUpdateTest;
using ke::studio::kReadbackGridSide;
using ke::graphics::AdapterType;

// What the compute shader writes: the checkerboard of that pattern size.
void FillGrid(uint32_t* values, uint32_t patternSize, uint32_t even, uint32_t odd)
{
    for (uint32_t y = 0; y < kReadbackGridSide; ++y)
        for (uint32_t x = 0; x < kReadbackGridSide; ++x)
            values[y * kReadbackGridSide + x] = (x / patternSize + y / patternSize) % 2 == 0 ? even : odd;
}

// The block engine against the standard one: the same words, and the
// same values as the standard engine's words mapped one by one; a range of
// 2^31 + 1 skips about every second word, so the skipping and the ends of
// the state are crossed many times, by odd counts too.
TEST(TwisterBlockTest, GivesTheStandardWordsAndMapsThemWithoutBias)
{
    ke::studio::TwisterBlock block(12345);
    std::mt19937 standard(12345);
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(block(), standard()) << "word " << i;

    const auto mapped = [&](uint32_t low, uint32_t high) {
        const uint32_t range = high - low + 1;
        const uint32_t band = (0u - range) % range;
        for (;;)
        {
            const uint64_t product = uint64_t{standard()} * range;
            if (static_cast<uint32_t>(product) >= band)
                return low + static_cast<uint32_t>(product >> 32);
        }
    };
    for (const auto& [low, high, count] : {std::tuple<uint32_t, uint32_t, size_t>{10, 1000, 10000},
                                           {0, 0x80000000u, 1001},
                                           {7, 7, 3},
                                           {10, 1000, 4999}})
    {
        std::vector<uint32_t> values(count);
        block.FillUniform(values.data(), count, low, high);
        for (size_t i = 0; i < count; ++i)
            ASSERT_EQ(values[i], mapped(low, high)) << low << ".." << high << " value " << i;
    }
    std::vector<uint32_t> many(200000);
    block.FillUniform(many.data(), many.size(), 10, 1000);
    std::vector<int> seen(1001);
    for (const uint32_t value : many)
    {
        ASSERT_TRUE(value >= 10 && value <= 1000) << value;
        ++seen[value];
    }
    EXPECT_EQ(std::count(seen.begin() + 10, seen.end(), 0), 0);
}

// The eight-lane and four-lane paths give the same values from the same
// seed, across counts that end inside a run of lanes and on both sides of
// a regeneration of the state, with and without skipped words.
TEST(TwisterBlockTest, WideAndNarrowLanesGiveTheSameValues)
{
    if (!ke::studio::TwisterBlock::HasWideLanes())
        GTEST_SKIP() << "no AVX2 on this processor";
    ke::studio::TwisterBlock wide(777);
    ke::studio::TwisterBlock narrow(777);
    for (const auto& [low, high, count] : {std::tuple<uint32_t, uint32_t, size_t>{10, 1000, 10000},
                                           {0, 0x80000000u, 1001},
                                           {5, 9, 13},
                                           {10, 1000, 627}})
    {
        std::vector<uint32_t> wideValues(count);
        std::vector<uint32_t> narrowValues(count);
        wide.FillUniformWide(wideValues.data(), count, low, high);
        narrow.FillUniformNarrow(narrowValues.data(), count, low, high);
        ASSERT_EQ(wideValues, narrowValues) << low << ".." << high << " x" << count;
        ASSERT_EQ(wide(), narrow()) << "the engines parted after " << low << ".." << high;
    }
}

// The sixteen-lane path against the four-lane one, the same way; the single
// word drawn after each fill leaves the next fill off a run's boundary, and
// counts of 17 and 31 end inside a run.
TEST(TwisterBlockTest, WidestAndNarrowLanesGiveTheSameValues)
{
    if (!ke::studio::TwisterBlock::HasWidestLanes())
        GTEST_SKIP() << "no AVX-512F on this processor";
    ke::studio::TwisterBlock widest(777);
    ke::studio::TwisterBlock narrow(777);
    for (const auto& [low, high, count] : {std::tuple<uint32_t, uint32_t, size_t>{10, 1000, 10000},
                                           {0, 0x80000000u, 1001},
                                           {5, 9, 13},
                                           {10, 1000, 627},
                                           {10, 1000, 17},
                                           {0, 0x80000000u, 5000},
                                           {10, 1000, 31}})
    {
        std::vector<uint32_t> widestValues(count);
        std::vector<uint32_t> narrowValues(count);
        widest.FillUniformWidest(widestValues.data(), count, low, high);
        narrow.FillUniformNarrow(narrowValues.data(), count, low, high);
        ASSERT_EQ(widestValues, narrowValues) << low << ".." << high << " x" << count;
        ASSERT_EQ(widest(), narrow()) << "the engines parted after " << low << ".." << high;
    }
}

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
        ke::Assets::AddSource(std::string(KE_BUILD_DATA_FOLDER "/Sdk/Assets"), "App Data", false, false, true,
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
    // A source of one repeated value would compare equal too: every stream
    // must hold the even and odd elements' own values.
    for (const auto& stream : streams.vertexBuffer.dataStreams)
    {
        std::vector<float> held(300, 0.0f);
        ASSERT_TRUE(renderer->adapter->ReadBuffer(stream->GetBuffer(), 0, held.size() * sizeof(float), held.data()));
        for (size_t e = 0; e < 100; ++e)
            for (size_t c = 0; c < 3; ++c)
                ASSERT_EQ(held[3 * e + c], e % 2 == 0 ? 1.0f : 2.0f) << "element " << e << " component " << c;
    }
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

// The compute tests on a Vulkan stand-in over the null back end, which
// writes into each read what the shader would have.
class ComputeSelfTestsTest : public GpuSelfTestsTest
{
protected:
    void SetUp() override
    {
        GpuSelfTestsTest::SetUp();
        ASSERT_TRUE(Open(AdapterType::Null));
        fake = &ke::test::ForwardingAdapter::Install(renderer->adapter);
        fake->reportedType = AdapterType::Vulkan;
    }

    ke::test::ForwardingAdapter* fake = nullptr;
};

// Each call dispatches and reads two pattern sizes, the next two of the
// doubling sequence.
TEST_F(ComputeSelfTestsTest, BufferReadbackRunsTwoPatternSizesPerCall)
{
    BufferReadbackTest readback;
    std::vector<uint32_t> sizesRead;
    fake->onReadBuffer = [&](void* dst, uint64_t size)
    {
        ASSERT_EQ(size, uint64_t{kReadbackGridSide} * kReadbackGridSide * 4);
        sizesRead.push_back(readback.patternSize);
        FillGrid(static_cast<uint32_t*>(dst), readback.patternSize, readback.even, readback.odd);
    };
    ASSERT_TRUE(readback.Render());
    EXPECT_EQ(sizesRead, (std::vector<uint32_t>{2, 4}));
    ASSERT_TRUE(readback.Render());
    EXPECT_EQ(sizesRead, (std::vector<uint32_t>{2, 4, 8, 16}));
    EXPECT_EQ(Count("Failed"), 0u);
    EXPECT_LE(Count("BufferReadbackTest: OK."), 1u) << "at most once in 10 s";
}

// An adapter that finishes each read two frames after it started: the
// records queue up, each is checked with the pattern size it was started
// with once it is done, and a record that came back wrong is named. At the
// end the destructor waits for each record left once, also when the adapter
// no longer knows their ids.
TEST_F(ComputeSelfTestsTest, ReadsThatFinishLateAreCheckedWithTheirOwnPatternSize)
{
    std::vector<uint64_t> queued;
    {
        AsyncBufferReadbackTest async;
        // The frame and pattern size each record started with, by its array;
        // a finished record's array may come back for a later one, which then
        // takes its place.
        std::map<const uint32_t*, std::pair<int, uint32_t>> started;
        int frame = 0;
        bool spoil = false;
        fake->asyncComplete = [&](uint64_t)
        {
            const auto found = started.find(async.pending.front().values.get());
            if (found == started.end() || frame < found->second.first + 2)
                return false;
            const uint32_t size = found->second.second;
            FillGrid(async.pending.front().values.get(), spoil ? size * 2 : size, async.even, async.odd);
            return true;
        };
        for (const uint32_t size : {1u, 2u, 4u, 8u, 16u, 32u, 64u})
        {
            async.patternSize = size;
            ASSERT_TRUE(async.Render());
            const AsyncBufferReadbackTest::PendingReadback& newest = async.pending.back();
            started.insert_or_assign(newest.values.get(), std::pair{frame, newest.patternSize});
            queued.push_back(async.pending.size());
            ++frame;
        }
        EXPECT_EQ(queued, (std::vector<uint64_t>{1, 2, 2, 2, 2, 2, 2})) << "each read held for two frames";
        EXPECT_EQ(Count("Failed"), 0u) << "five records, each with its own size";
        spoil = true;
        async.patternSize = 1;
        ASSERT_TRUE(async.Render());
        EXPECT_EQ(Count("Failed to validate result with ID"), 1u);
        fake->asyncComplete = [](uint64_t) { return false; };
        fake->asyncWaits.clear();
    }
    EXPECT_EQ(fake->asyncWaits.size(), 2u);
}

// Without its shader the test makes no adapter call at all; a read the
// adapter cannot start is reported.
TEST_F(GpuSelfTestsTest, ComputeTestsWithoutTheirShaderCallNothing)
{
    ASSERT_TRUE(MakeRenderer(AdapterType::Null));
    ke::graphics::RegisterGraphicsTypes();
    since = KELog::Get().GetLastMessageId();
    ke::test::ForwardingAdapter& fake = ke::test::ForwardingAdapter::Install(renderer->adapter);
    fake.reportedType = AdapterType::Vulkan;
    BufferReadbackTest readback;
    AsyncBufferReadbackTest async;
    EXPECT_GT(Count("readbacktest.comp"), 0u) << "the missing shader is named";
    const size_t regions = fake.regions.size();
    const size_t reads = fake.asyncWaits.size();
    EXPECT_TRUE(readback.Render());
    EXPECT_TRUE(async.Render());
    EXPECT_EQ(fake.regions.size(), regions);
    EXPECT_EQ(fake.asyncWaits.size(), reads);
    EXPECT_TRUE(async.pending.empty());
}

// A texture the adapter cannot make is reported by its type and retried at
// the next call; the other twenty still run (a flipped texel in one of them
// is still found).
TEST_F(GpuSelfTestsTest, ATextureTheAdapterCannotMakeLeavesTheOthersRunning)
{
    ASSERT_TRUE(Open(AdapterType::GL)) << "no OpenGL adapter (Mesa's llvmpipe)";
    ke::test::ForwardingAdapter& fake = ke::test::ForwardingAdapter::Install(renderer->adapter);
    TextureReadbackTest textures;
    // The fifth texture made is the first format's Texture3D.
    fake.failTextureAt = fake.texturesMade + 4;
    ASSERT_TRUE(textures.Render());
    EXPECT_EQ(Count("Failed to create Texture3D texture for TextureReadbackTest"), 1u);
    EXPECT_EQ(textures.textures[4].Get(), nullptr);
    size_t made = 0;
    for (const auto& texture : textures.textures)
        made += texture ? 1 : 0;
    EXPECT_EQ(made, 20u);
    EXPECT_EQ(Count("differs"), 0u);
    EXPECT_EQ(Count("TextureReadbackTest: OK."), 0u) << "a failed run is no success";
    fake.flipTexelOfTexture = textures.textures[2 * 7 + 2 - 1].Get();
    ASSERT_TRUE(textures.Render());
    EXPECT_NE(textures.textures[4].Get(), nullptr) << "made at the next call";
    EXPECT_EQ(Count("Uploaded texture differs from downloaded texture (Texture1DArray) with format RGB565"), 1u);
}
} // namespace
