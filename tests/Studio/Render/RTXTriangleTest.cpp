/*
 * Checks an RTXTriangle scene object by building it from a command line and then inspecting what a
 * fake graphics device and context recorded. The tests in the fixture open the fixture first,
 * create the object through Make, and then call Render or QueryShaderConstant on it. The object
 * draws a rasterised triangle and, when ray tracing is available, traces a 200 x 200 image and
 * copies it into the main colour target. Counters, traces and blits accumulate in the fixture's
 * fakes, so expectations depend on what has run before them. The last test stands apart from the
 * fixture and checks that the shaders compile with the resource names the object answers.
 */
#include "Studio/Render/RTXTriangle.h"

#include "Core/Math/CommandLine.h"
#include "Graphics/RenderContext.h"
#include "Renderer/Context.h"
#include "Studio/Render/BuiltInShaderCheck.h"
#include "Studio/Render/RayTracingFixture.h"
#include "Studio/Render/RayTracingShaderCheck.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
using ke::studio::FindRenderObjectByName;
using ke::studio::InitScene;
using ke::studio::RTXTriangle;
using ke::studio::RayTracedImage;
using ke::graphics::TextureRegion;

// Compares all six bounds exactly, so a region that is merely the same size at another offset does
// not match.
bool SameRegion(const TextureRegion& a, const TextureRegion& b)
{
    return a.x0 == b.x0 && a.x1 == b.x1 && a.y0 == b.y0 && a.y1 == b.y1 && a.z0 == b.z0 && a.z1 == b.z1;
}

class RTXTriangleTest : public ke::test::RayTracingFixture
{
protected:
    // Builds the scene from the options and looks the object up by name. The result is null when
    // no such object was made or it has another type, so callers assert on it before use. Open has
    // to come first, because the acceleration structures and other ray tracing resources are
    // already expected to exist when this returns.
    RTXTriangle* Make(const char* options)
    {
        InitScene(ke::CommandLine(options, "kelvora"), nullptr);
        return dynamic_cast<RTXTriangle*>(FindRenderObjectByName("RTXTriangle"));
    }
};

TEST_F(RTXTriangleTest, WithoutRayTracingOnlyTheRasterTriangleDrawsAndNothingIsLogged)
{
    Open(false);
    // Taken before Make so that the check at the end covers messages from set-up as well as from
    // drawing.
    const int64_t mark = KELog::Get().GetLastMessageId();
    RTXTriangle* triangle = Make("--show-rtx-triangle --null-renderer");
    ASSERT_NE(triangle, nullptr);
    EXPECT_TRUE(triangle->enabled);
    EXPECT_TRUE(triangle->excludeFromDefaultPass);
    EXPECT_FALSE(triangle->rayTracing.bottomLevel);
    EXPECT_FALSE(triangle->rayTracing.topLevel);
    EXPECT_FALSE(triangle->rayTracing.shaderBindingTable);
    EXPECT_FALSE(triangle->rayTracing.storageTexture);
    // The pipeline object exists even without ray tracing; it just holds no shaders, which is why
    // it can be dereferenced here while the other resources are null.
    EXPECT_TRUE(triangle->rayTracing.pipeline->GetShaders().empty());
    triangle->Render();
    EXPECT_EQ(fake->draws, 1);
    EXPECT_TRUE(fake->traces.empty());
    EXPECT_TRUE(context->blits.empty());
    EXPECT_EQ(LoggedSince(mark), std::vector<std::string>{});
}

TEST_F(RTXTriangleTest, TheTriangleIsTracedAndCopiedBelowTheTopOfTheMainTarget)
{
    Open(true);
    // Must be set before Make, since the vertex and index data are uploaded during set-up and the
    // lookups by buffer below need the recorded bytes.
    fake->keepBufferBytes = true;
    const int64_t mark = KELog::Get().GetLastMessageId();
    RTXTriangle* triangle = Make("--show-rtx-triangle --null-renderer");
    ASSERT_NE(triangle, nullptr);
    EXPECT_EQ(LoggedSince(mark), std::vector<std::string>{});
    // One Position0 stream of three vertices and 16-bit indices 0, 1, 2.
    ASSERT_EQ(triangle->vertexBuffer.dataStreams.size(), 1u);
    ASSERT_TRUE(triangle->vertexBuffer.indexStream);
    EXPECT_FALSE(triangle->vertexBuffer.view.cullBackFaces);
    std::vector<float> positions(9);
    const std::vector<uint8_t>& vertexBytes = fake->bufferBytes.at(triangle->vertexBuffer.dataStreams[0]->GetBuffer());
    // Three vertices of three 4-byte floats make 36 bytes. This is an assertion rather than an
    // expectation so that the memcpy never reads past a shorter buffer.
    ASSERT_EQ(vertexBytes.size(), 36u);
    std::memcpy(positions.data(), vertexBytes.data(), 36);
    EXPECT_EQ(positions, (std::vector<float>{1, 1, 0, -1, 1, 0, 0, -1, 0}));
    const std::vector<uint8_t>& indexBytes = fake->bufferBytes.at(triangle->vertexBuffer.indexStream->GetBuffer());
    // Each 16-bit index is stored low byte first, so 0, 1, 2 becomes 0 0, 1 0, 2 0.
    EXPECT_EQ(indexBytes, (std::vector<uint8_t>{0, 0, 1, 0, 2, 0}));
    const RayTracedImage& rt = triangle->rayTracing;
    ASSERT_TRUE(rt.bottomLevel && rt.topLevel && rt.shaderBindingTable && rt.storageTexture);
    EXPECT_STREQ(rt.bottomLevel->GetName(), "Triangle BLAS");
    EXPECT_STREQ(rt.topLevel->GetName(), "Triangle TLAS");
    EXPECT_STREQ(rt.storageTexture->GetName(), "RTX storage texture");
    EXPECT_EQ(rt.storageTexture->GetDesc()->usage, 9u);
    ASSERT_EQ(rt.pipeline->GetShaders().size(), 3u);
    // The order matters as well as the set: ray generation, then miss, then closest hit.
    const ke::graphics::ShaderType stages[] = {ke::graphics::ShaderType::RayGen, ke::graphics::ShaderType::Miss,
                                               ke::graphics::ShaderType::ClosestHit};
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(rt.pipeline->GetShaders()[i]->GetDesc()->type, stages[i]);
    ASSERT_EQ(fake->pipelineNames.size(), 1u);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test
    // that leaves the rest of the name free.
    EXPECT_EQ(fake->pipelineNames[0].rfind("PSO - RTXTriangle ", 0), 0u) << fake->pipelineNames[0];

    EXPECT_TRUE(triangle->Render());
    EXPECT_EQ(fake->draws, 1) << "the rasterised triangle";
    ASSERT_EQ(fake->traces.size(), 1u);
    // The object passes itself as the provider, so the trace gets its shader constants from
    // QueryShaderConstant, tested further down.
    EXPECT_EQ(fake->traces[0].provider, triangle);
    EXPECT_EQ(fake->traces[0].shaderBindingTable, rt.shaderBindingTable.Get());
    EXPECT_EQ(fake->traces[0].width, 200u);
    EXPECT_EQ(fake->traces[0].height, 200u);
    EXPECT_EQ(fake->traces[0].depth, 1u);
    ASSERT_EQ(context->blits.size(), 1u);
    const auto& blit = context->blits[0];
    EXPECT_EQ(blit.source, rt.storageTexture.Get());
    EXPECT_EQ(blit.destination, mainColor.Get());
    EXPECT_TRUE(SameRegion(blit.from, {0, 200, 0, 200, 0, 1}));
    // Source and destination are both 200 x 200, so the copy is unscaled; it starts 100 rows down,
    // covering rows 100 to 300.
    EXPECT_TRUE(SameRegion(blit.to, {0, 200, 100, 300, 0, 1}));
    EXPECT_EQ(blit.mode, ke::graphics::GfxResourceStateTransitionMode::Transition);
    EXPECT_EQ(LoggedSince(mark), std::vector<std::string>{});
}

TEST_F(RTXTriangleTest, AllRenderTestsMakeItWithoutEnablingIt)
{
    Open(false);
    RTXTriangle* triangle = Make("--show-all-render-tests");
    ASSERT_NE(triangle, nullptr);
    EXPECT_FALSE(triangle->enabled) << "only its own option enables it";
    EXPECT_TRUE(triangle->excludeFromDefaultPass);
}

// The copied width is the smaller of 200 and the target width, and the height is the smaller of
// 200 and the target height minus the 100-row offset. For 128 x 128 that gives 128 columns and 28
// rows. A target exactly 100 high leaves zero rows, and then no blit at all may be issued.
TEST_F(RTXTriangleTest, TheCopyIsClippedToTheMainTarget)
{
    struct Case
    {
        uint32_t width, height;
        bool copied;
        TextureRegion from, to;
    };
    const Case cases[] = {
        {1024, 768, true, {0, 200, 0, 200, 0, 1}, {0, 200, 100, 300, 0, 1}},
        {128, 128, true, {0, 128, 0, 28, 0, 1}, {0, 128, 100, 128, 0, 1}},
        {300, 250, true, {0, 200, 0, 150, 0, 1}, {0, 200, 100, 250, 0, 1}},
        {128, 100, false, {}, {}},
    };
    Open(true);
    RTXTriangle* triangle = Make("--show-rtx-triangle");
    ASSERT_NE(triangle, nullptr);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        BindMainTarget(c.width, c.height);
        // Blits pile up across frames, so they are cleared to make the count below belong to this
        // case alone.
        context->blits.clear();
        triangle->Render();
        ASSERT_EQ(context->blits.size(), c.copied ? 1u : 0u);
        if (!c.copied)
            continue;
        EXPECT_TRUE(SameRegion(context->blits[0].from, c.from));
        EXPECT_TRUE(SameRegion(context->blits[0].to, c.to));
    }
}

TEST_F(RTXTriangleTest, TheProviderAnswersFromTheViewBeingDrawn)
{
    Open(true);
    RTXTriangle* triangle = Make("--show-rtx-triangle");
    ASSERT_NE(triangle, nullptr);
    // Two eyes with their own poses and projections.
    renderer->UseTwoViews();
    // The poses differ only in the sign of x and the projections in angle and aspect, so an answer
    // taken from the wrong eye fails the comparisons.
    const TMatrix4<float> poses[2] = {TMatrix4<float>::Translation({-0.03f, 1.7f, 4.0f}),
                                      TMatrix4<float>::Translation({0.03f, 1.7f, 4.0f})};
    const TMatrix4<float> projections[2] = {TMatrix4<float>::Perspective(90.0f, 1.0f, 0.1f, 100.0f),
                                            TMatrix4<float>::Perspective(60.0f, 1.5f, 0.1f, 100.0f)};
    for (size_t eye = 0; eye < 2; ++eye)
        renderer->SetViewContext(eye, ke::renderer::Context({0, 0, 64, 64}, poses[eye], projections[eye],
                                                            TMatrix4<float>()));
    for (uint64_t eye = 0; eye < 2; ++eye)
    {
        SCOPED_TRACE(eye);
        // The object is not told which eye is drawn; it has to read the renderer's current view at
        // the time of each query.
        renderer->currentEye = eye;
        TMatrix4<float> value(0.0f);
        bool skip = false;
        ASSERT_TRUE(triangle->QueryShaderConstant({"cam.viewInverse"}, ke::graphics::GfxShaderResourceType::FloatMat4x4,
                                                  1, skip, &value));
        // The pose already maps camera to world, so it is the inverse view. The bytewise
        // comparison demands that it is handed over unchanged, since inverting twice could
        // introduce rounding.
        EXPECT_EQ(std::memcmp(&value, &poses[eye], sizeof value), 0) << "the camera's own matrix";
        ASSERT_TRUE(triangle->QueryShaderConstant({"cam.projInverse"}, ke::graphics::GfxShaderResourceType::FloatMat4x4,
                                                  1, skip, &value));
        // The inverse is computed, so it is checked by multiplying back to the identity within a
        // small tolerance instead of comparing bits.
        const TMatrix4<float> back = value * projections[eye];
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(back(r, c), r == c ? 1.0f : 0.0f, 1e-5f) << "the inverse projection at " << r << c;
        EXPECT_FALSE(skip);
    }

    bool skip = false;
    // Naming the whole block succeeds without writing a value, which is why a null destination is
    // acceptable here; skip carries the answer instead.
    EXPECT_TRUE(triangle->QueryShaderConstant({"cam"}, ke::graphics::GfxShaderResourceType::Unknown, 1, skip, nullptr));
    EXPECT_TRUE(skip) << "the block's members come one by one";
    ke::graphics::IAccelerationStructure* structure = nullptr;
    ASSERT_TRUE(triangle->QueryShaderConstant(
        {"topLevelAS"}, ke::graphics::GfxShaderResourceType::AccelerationStructure, 1, skip, &structure));
    EXPECT_EQ(structure, triangle->rayTracing.topLevel.Get());
    ke::graphics::ShaderTextureBinding image;
    ASSERT_TRUE(triangle->QueryShaderConstant({"image"}, ke::graphics::GfxShaderResourceType::Image, 1, skip, &image));
    EXPECT_EQ(image.texture, triangle->rayTracing.storageTexture.Get());
    // Names must match in full and in case: "cam.proj" is only the beginning of a known name, and
    // "topLevelas" differs from one by case alone.
    for (const char* unknown : {"vertices", "cam.proj", "topLevelas", ""})
        EXPECT_FALSE(triangle->QueryShaderConstant({unknown}, ke::graphics::GfxShaderResourceType::Buffer, 1, skip,
                                                   &structure))
            << unknown;
}

TEST_F(RTXTriangleTest, ShadersThatDoNotLoadMakeNoPipelineAndTheTraceIsSkippedWithOneLine)
{
    Open(true, false);
    RTXTriangle* triangle = Make("--show-rtx-triangle");
    ASSERT_NE(triangle, nullptr);
    EXPECT_TRUE(Logged("Failed to load shader from file 'Studio/Shaders/triangle.rgen'"));
    EXPECT_TRUE(Logged("Failed to create shader binding table"));
    EXPECT_TRUE(triangle->rayTracing.bottomLevel && triangle->rayTracing.topLevel) << "made before the failure";
    EXPECT_FALSE(triangle->rayTracing.shaderBindingTable);
    EXPECT_FALSE(triangle->rayTracing.storageTexture) << "the set-up ends at the failed step";
    EXPECT_EQ(fake->pipelinesMade, 0);
    // Taken after Make this time, to leave out the set-up errors checked above and count only what
    // rendering logs.
    const int64_t mark = KELog::Get().GetLastMessageId();
    // Several frames are drawn to show that the skip message appears once in total, not once per
    // frame.
    for (int frame = 0; frame < 3; ++frame)
        triangle->Render();
    EXPECT_TRUE(fake->traces.empty());
    EXPECT_TRUE(context->blits.empty());
    EXPECT_EQ(fake->draws, 0) << "no material without the built-in assets";
    const std::vector<std::string> lines = ErrorsSince(mark);
    ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
    EXPECT_NE(lines[0].find("RTXTriangle: ray tracing skipped"), std::string::npos) << lines[0];
}
TEST(RTXTriangleShaderTest, TheShadersCompileWithTheNamesTheObjectAnswers)
{
    using ke::graphics::ShaderType;
    const ke::test::TempDir dir;
    // The names listed are the ones QueryShaderConstant answers, so renaming a resource in the
    // shader has to be matched in the object and here.
    ke::test::ExpectRayTracingShaderCompiles(dir, "triangle.rgen", ShaderType::RayGen, {"topLevelAS", "image", "cam"});
    ke::test::ExpectRayTracingShaderCompiles(dir, "triangle.rmiss", ShaderType::Miss, {});
    ke::test::ExpectRayTracingShaderCompiles(dir, "triangle.rchit", ShaderType::ClosestHit, {});
    ke::test::ExpectBuiltInShaderCompiles(dir, "rtx_triangle.vs", ShaderType::Vertex, {"h_viewProjPersp", "h_model"});
    ke::test::ExpectBuiltInShaderCompiles(dir, "rtx_triangle.fs", ShaderType::Fragment, {});
}
} // namespace
