/*
 * Drives the null adapter through the general adapter interface and checks the answers it gives
 * with no graphics device behind it: fixed capabilities, frame pacing, a swap chain without a
 * window, asynchronous handles and pipeline creation. The fixture owns the adapter and replaces it
 * at each MakeAdapter, so several tests loop over options and build a fresh adapter for each case.
 * A test reads state back through the adapter, or looks for a message in the log the fixture
 * collects. Where the value needed is not part of the interface, Null() gives the concrete class.
 */
#include "Graphics/Private/Null/AdapterNull.h"

#include "Core/Time/Clock.h"
#include "Graphics/NullAdapterFixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using namespace ke::graphics;

// Null() casts without a check, so the adapter member must hold an AdapterNull when it is called;
// call it after MakeAdapter and do not keep the reference across another one.
class AdapterNullTest : public ke::test::NullAdapterFixture
{
protected:
    AdapterNull& Null() { return static_cast<AdapterNull&>(*adapter); }
};

TEST_F(AdapterNullTest, StartUpFillsCapsSettingsAndOneContext)
{
    // The expected masks are sums of flag bits: 8 with no depth buffer, 8 + 2 = 10 with depth
    // alone and 8 + 4 = 12 with depth and stencil. The last one does not contain the depth bit 2,
    // which matters to code that tests for it.
    const struct
    {
        DepthBufferMode depth;
        uint64_t attachments;
    } cases[] = {{DepthBufferMode::None, 8}, {DepthBufferMode::DepthOnly, 10}, {DepthBufferMode::DepthAndStencil, 12}};
    for (const auto& c : cases)
    {
        GraphicsOptions options;
        options.depthBufferMode = c.depth;
        options.enableRTX = true;
        options.debugLevel = 3;
        MakeAdapter(options);
        EXPECT_EQ(Null().GetDefaultAttachments(), c.attachments);
    }
    // The caps and settings below belong to the adapter from the last pass of the loop. Ray
    // tracing and debug level 3 were set in each pass, so the checks do not depend on which case
    // came last.
    const AdapterCaps& caps = adapter->GetCaps();
    EXPECT_EQ(caps.drawingCommands, 3u);
    for (bool supported : caps.pixelFormatSupported)
        EXPECT_TRUE(supported);
    // The limits do not share one "no value" marker: the uniform block limits are -1 while the
    // array layer limit is 0, so a caller cannot test them the same way.
    EXPECT_EQ(caps.maxUniformBlockSize, -1);
    EXPECT_EQ(caps.maxComputeUniformBlocks, -1);
    EXPECT_EQ(caps.maxTextureArrayLayers, 0);
    EXPECT_FALSE(caps.clampToBorder);
    const AdapterSettings& settings = *adapter->GetSettings();
    EXPECT_EQ(settings.reserved, 1);
    EXPECT_EQ(settings.rayTracing, 1);
    EXPECT_EQ(settings.debugLevel, 3);
    EXPECT_EQ(settings.asyncBufferTransfers, 0);
    EXPECT_EQ(adapter->GetRenderContextCount(), 1u);
    EXPECT_EQ(adapter->GetRenderContext(0)->GetIndex(), 0u);
    // Index 1 is the first one past the single context and gives null.
    EXPECT_EQ(adapter->GetRenderContext(1), nullptr);
}

TEST_F(AdapterNullTest, HasNoGLProgramToDelete)
{
    MakeAdapter({});
    EXPECT_FALSE(adapter->DeleteGLProgram(1));
}

TEST_F(AdapterNullTest, PresentPacesToTheRefreshRate)
{
    GraphicsOptions options;
    options.refreshRate = 100;
    MakeAdapter(options);
    EXPECT_DOUBLE_EQ(Null().GetFrameInterval(), 0.01);
    // This first Present stays outside the measurement, so that each of the ten timed ones follows
    // an earlier frame. Ten intervals of 0.01 s make 0.1 s.
    adapter->Present(nullptr);
    const double start = ke::SecondsSinceStartup();
    for (int i = 0; i < 10; ++i)
        adapter->Present(nullptr);
    const double elapsed = ke::SecondsSinceStartup() - start;
    // The lower bound leaves 5 ms for timer rounding. The upper one is loose, so that a busy
    // machine does not fail the test, yet still catches a Present that waits far too long.
    EXPECT_GE(elapsed, 0.095);
    EXPECT_LT(elapsed, 2.0);
}

TEST_F(AdapterNullTest, UnpacedPresentsReturnAtOnceAndCountFrames)
{
    // Two ways lead to a frame interval of 0: vsync disabled, where the 60 Hz are ignored without
    // a word, and vsync enabled at 0 Hz, which is logged because pacing was asked for and cannot
    // be done.
    const struct
    {
        VSyncMode vsync;
        uint32_t refreshRate;
        bool warned;
    } cases[] = {{VSyncMode::Disabled, 60, false}, {VSyncMode::Enabled, 0, true}};
    for (const auto& c : cases)
    {
        GraphicsOptions options;
        options.vsyncMode = c.vsync;
        options.refreshRate = c.refreshRate;
        MakeAdapter(options);
        EXPECT_EQ(Null().GetFrameInterval(), 0.0);
        EXPECT_EQ(Logged("Refresh rate of 0 Hz: Present does not pace frames"), c.warned);
        const double start = ke::SecondsSinceStartup();
        // Starts at a value the first frame cannot have, so the first pass proves that Present
        // writes its output: it must turn 99 into 0.
        uint64_t frame = 99;
        for (uint64_t i = 0; i < 200; ++i)
        {
            // GetFrameNumber gives the frame about to be presented, and Present reports that same
            // number before the count moves on. Counting starts at 0 again with each new adapter.
            EXPECT_EQ(adapter->GetFrameNumber(), i);
            ASSERT_TRUE(adapter->Present(&frame));
            EXPECT_EQ(frame, i);
        }
        // Paced at 60 Hz, 200 frames would take about 3.3 s, so staying below half a second shows
        // that no call waited.
        EXPECT_LT(ke::SecondsSinceStartup() - start, 0.5);
    }
}

TEST_F(AdapterNullTest, SwapChainWithoutWindowAndZeroFilledImage)
{
    MakeAdapter();
    // Filled with values other than the expected ones, so that the zeros and the Unknown format
    // must have been written by the query.
    SwapChainInfo info{7, 7, ke::PixelFormat::RGB888};
    EXPECT_TRUE(adapter->QuerySwapChainInfo(&info));
    EXPECT_EQ(info.width, 0u);
    EXPECT_EQ(info.height, 0u);
    EXPECT_EQ(info.format, ke::PixelFormat::Unknown);

    // The byte counts follow the format's blocks: 3 x 2 texels of 4 bytes make 24, and 5 x 6
    // texels in DXT1 round up to 2 x 2 blocks of 8 bytes. A negative width is an empty image: the
    // call succeeds and writes nothing.
    const struct
    {
        Rect rect;
        ke::PixelFormat format;
        size_t bytes;
    } cases[] = {
        {{0, 0, 3, 2}, ke::PixelFormat::RGBA8888, 24},
        {{5, 5, 5, 6}, ke::PixelFormat::DXT1, 2 * 2 * 8},
        {{0, 0, 4, 4}, ke::PixelFormat::DXT5, 16},
        {{0, 0, -3, 2}, ke::PixelFormat::RGBA8888, 0},
    };
    for (const auto& c : cases)
    {
        // The buffer is larger than the biggest case, 32 bytes, so a write past the image shows up
        // as a lost 0xAB.
        std::vector<unsigned char> image(64, 0xAB);
        ASSERT_TRUE(adapter->ReadSwapChainImage(&c.rect, c.format, image.data()));
        for (size_t i = 0; i < image.size(); ++i)
            ASSERT_EQ(image[i], i < c.bytes ? 0 : 0xAB) << i;
    }
    std::vector<unsigned char> image(16);
    Rect rect{0, 0, 2, 2};
    // Without a known format the image has no size to fill, so the read is refused.
    EXPECT_FALSE(adapter->ReadSwapChainImage(&rect, ke::PixelFormat::Unknown, image.data()));

    AdapterDesc desc;
    desc.type = AdapterType::Null;
    // The address of a plain int stands in for a window handle. Creating the adapter does not look
    // at it closely; asking for the surface size does, and fails.
    int window = 0;
    desc.nativeWindow = &window;
    adapter = CreateAdapter(desc);
    EXPECT_FALSE(adapter->QuerySwapChainInfo(&info));
    EXPECT_TRUE(Logged("Failed to query surface size"));
}

TEST_F(AdapterNullTest, FlushEmptiesTheRegionsAndAsyncHandleZeroNeverCompletes)
{
    MakeAdapter();
    EXPECT_TRUE(adapter->BeginRegion("open"));
    EXPECT_TRUE(adapter->Flush(false));
    EXPECT_TRUE(adapter->Flush(true));
    EXPECT_FALSE(adapter->EndRegion()); // nothing open after the flush
    // Handle 0 is what a refused asynchronous read returns, so it must neither count as complete
    // nor block, even with the longest timeout. Handle 1, the one a successful read returns, is
    // complete at once.
    EXPECT_FALSE(adapter->IsAsyncOperationComplete(0));
    EXPECT_FALSE(adapter->WaitForAsyncOperation(0, ~uint64_t{0}));
    EXPECT_TRUE(adapter->IsAsyncOperationComplete(1));
    EXPECT_TRUE(adapter->WaitForAsyncOperation(1, ~uint64_t{0}));
    EXPECT_FALSE(adapter->SetSwapInterval(VSyncMode::Enabled));
    EXPECT_TRUE(adapter->WaitForFrameRenderingIsComplete(5, ~uint64_t{0}));
}

TEST_F(AdapterNullTest, PipelinesOwnCopiesOfTheirDescriptions)
{
    MakeAdapter();
    ShaderDesc vertexDesc{ShaderType::Vertex};
    ShaderDesc rayDesc{ShaderType::RayGen};
    RefPtr<IShader> vertex = adapter->CreateShader(&vertexDesc, "", 0, "v");
    RefPtr<IShader> rayGen = adapter->CreateShader(&rayDesc, "", 0, "r");
    RefPtr<IPipeline> graphics;
    // Declared outside the block below so that the pipelines outlive the arrays their descriptions
    // pointed to.
    RefPtr<IPipeline> rayTracing;
    {
        std::vector<VertexComponentLayout> components = {
            {GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec3, 0, false},
            {GfxVertexComponent::Normal0, GfxVertexComponentFormat::FloatVec3, 12, false},
            {GfxVertexComponent::TexCoord0, GfxVertexComponentFormat::FloatVec2, 0, false}};
        // Both streams point into one component array: the first takes entries 0 and 1, the second
        // entry 2. A copy has to give each stream its own right part, which the TexCoord0 check
        // below proves.
        std::vector<VertexStreamLayout> streams = {{components.data(), 2, 24, 0, false},
                                                   {components.data() + 2, 1, 8, 3, true}};
        GraphicsPipelineDesc desc;
        desc.vertexShader = vertex.Get();
        desc.vertexLayout = streams.data();
        desc.vertexLayoutCount = streams.size();
        PipelineDesc pipeline{GfxIPipelineType::Graphics, &desc};
        graphics = adapter->CreatePipeline(&pipeline, "graphics");

        std::vector<IShader*> shaders = {rayGen.Get()};
        RayTracingPipelineDesc rayDescription{shaders.data(), 1, 4};
        PipelineDesc rayPipeline{GfxIPipelineType::RayTracing, &rayDescription};
        rayTracing = adapter->CreatePipeline(&rayPipeline, "rays");
        // Blanking the sources before they are freed makes a kept pointer visible: freed memory
        // might still hold the old values by chance. Assigning the same number of elements writes
        // in place, so the streams' pointers would see the blanks.
        components.assign(components.size(), VertexComponentLayout{});
        shaders[0] = nullptr;
    }
    const auto& copy = *static_cast<const GraphicsPipelineDesc*>(graphics->GetDesc()->desc);
    ASSERT_EQ(copy.vertexLayoutCount, 2u);
    EXPECT_EQ(copy.vertexLayout[0].components[1].component, GfxVertexComponent::Normal0);
    EXPECT_EQ(copy.vertexLayout[1].components[0].component, GfxVertexComponent::TexCoord0);
    EXPECT_EQ(copy.vertexLayout[1].binding, 3u);
    // One reference is the local RefPtr, the other the pipeline's: it keeps its shaders alive by
    // itself.
    EXPECT_EQ(vertex->GetRefCount(), 2u);
    const auto& rays = *static_cast<const RayTracingPipelineDesc*>(rayTracing->GetDesc()->desc);
    ASSERT_EQ(rays.shaderCount, 1u);
    EXPECT_EQ(rays.shaders[0], rayGen.Get());
    EXPECT_EQ(rays.maxRecursionDepth, 4u);
    EXPECT_EQ(rayGen->GetRefCount(), 2u);

    RefPtr<IBuffer> table = adapter->GenerateShaderBindingTable(rayTracing.Get(), "sbt");
    // The table exists as a described buffer of size 0, so callers must not expect shader records
    // in it.
    EXPECT_EQ(table->GetDesc()->type, GfxIBufferType::ShaderBindingTable);
    EXPECT_EQ(table->GetDesc()->usage, 1024u | 2u);
    EXPECT_EQ(table->GetSize(), 0u);
}

TEST_F(AdapterNullTest, APipelineWithoutTheShaderItRunsIsRefused)
{
    MakeAdapter();
    const ShaderDesc fragmentDesc{ShaderType::Fragment};
    RefPtr<IShader> fragment = adapter->CreateShader(&fragmentDesc, "", 0, "f");
    GraphicsPipelineDesc graphics;
    // A fragment shader alone is not enough; setting one shows that the check is for the vertex
    // shader and not for a description with no shaders at all.
    graphics.fragmentShader = fragment.Get();
    const PipelineDesc graphicsPipeline{GfxIPipelineType::Graphics, &graphics};
    EXPECT_EQ(adapter->CreatePipeline(&graphicsPipeline, "unloaded"), nullptr);
    EXPECT_TRUE(Logged("CreatePipeline: graphics pipeline 'unloaded' has no vertex shader"));
    const ComputePipelineDesc compute{};
    const PipelineDesc computePipeline{GfxIPipelineType::Compute, &compute};
    EXPECT_EQ(adapter->CreatePipeline(&computePipeline, "empty"), nullptr);
    EXPECT_TRUE(Logged("CreatePipeline: compute pipeline 'empty' has no shader"));
    EXPECT_EQ(fragment->GetRefCount(), 1u) << "nothing made holds the shader";
}
} // namespace
