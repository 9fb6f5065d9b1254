/*
 * Draws small render objects through a forwarding adapter and checks what reaches the graphics
 * back end: draw counts, commands, region names and shader sources. The fixture installs the
 * adapter over the renderer's own, so the tests read its recordings through `fake`. Triangles
 * supplies the geometry, and one effect, whose vertex and fragment stages share a shader file,
 * supplies the material. The recordings add up over a whole test, so the order of the draws in it
 * matters.
 */
#include "Renderer/RenderObject.h"

#include "Graphics/Adapter.h"
#include "Renderer/Effect.h"
#include "Renderer/ForwardingAdapter.h"
#include "Renderer/Material.h"
#include "Renderer/Objects/VertexBuffers/VertexBuffer.h"
#include "Renderer/RendererTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using namespace ke::graphics;
using ke::renderer::Material;
using ke::renderer::RenderObject;
using ke::renderer::VertexBuffer;
using ke::renderer::VertexBufferView;
using ke::test::kEmptyShader;

// A render object over a buffer of `vertices` positions and, when asked,
// an index stream of `indices` indices.
class Triangles final : public RenderObject
{
public:
    Triangles(ke::renderer::Renderer* renderer, std::shared_ptr<Material> material, uint32_t vertices,
              uint32_t indices)
        : RenderObject("triangles", std::move(material)), buffer(renderer, "triangles")
    {
        // Positions are three 4-byte floats, hence the stride of 12: 36 vertices make a stream of
        // 432 bytes.
        buffer.AddDataStream(uint64_t(vertices) * 12, 12, ResourceUsage::Static, false, false,
                             {{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec3, 0, false}}, nullptr);
        // With no indices the buffer keeps only its data stream, which is how a test asks for a
        // non-indexed draw.
        if (indices > 0)
        {
            buffer.AddIndexStream(uint64_t(indices) * 4, 4, GfxVertexComponentFormat::UInt32, ResourceUsage::Static,
                                  nullptr);
            std::vector<uint32_t> zeros(indices);
            buffer.indexStream->UpdateRaw(0, zeros.data(), zeros.size() * 4, true);
        }
    }
    // Null stands for an object without geometry. Otherwise the pointer leads into `buffer`, so it
    // is good only while this object lives.
    VertexBufferView* GetVertexBuffer() override { return empty ? nullptr : &buffer.view; }

    VertexBuffer buffer;
    bool empty = false;
};

class RenderObjectTest : public ke::test::RendererFixture
{
protected:
    void SetUp() override
    {
        RendererFixture::SetUp();
        ASSERT_TRUE(MakeRenderer());
        // Comes after MakeRenderer because it needs the renderer's adapter. The fixture keeps a
        // plain pointer and does not own the object.
        fake = &ke::test::ForwardingAdapter::Install(renderer->adapter);
        const auto shader = AddFile("fx/plain.glsl", kEmptyShader);
        auto effect = std::make_shared<ke::renderer::Effect>();
        effect->shaderFiles[ShaderType::Vertex] = ke::AssetLink(shader);
        effect->shaderFiles[ShaderType::Fragment] = ke::AssetLink(shader);
        material = std::make_shared<Material>(ke::AssetLink(AddObjectFile("fx/plain.keEffect", effect)), "plain");
        // Four different numbers, so that a mixed-up field shows: UpdateViewport(0) must later
        // give y 8 and width 320.
        renderer->contextStack.back()[0].SetViewport({4, 8, 320, 200});
    }
    void TearDown() override
    {
        // The material and the cached pipelines are let go while `renderer` can still be used, so
        // the base TearDown has to come last.
        material.reset();
        renderer->graphicsPso.ReleaseAll();
        RendererFixture::TearDown();
    }

    ke::test::ForwardingAdapter* fake = nullptr;
    std::shared_ptr<Material> material;
};

TEST_F(RenderObjectTest, RenderDrawsTheWholeGeometryInARegionNamedAfterTheObject)
{
    struct Case
    {
        uint32_t vertices;
        uint32_t indices;
        int32_t count;
    };
    // The second case has both counts: with 36 vertices and 2304 indices the command must carry
    // 2304.
    for (const Case& c : {Case{36, 0, 36}, Case{36, 2304, 2304}})
    {
        Triangles object(renderer.get(), material, c.vertices, c.indices);
        // The adapter's counter runs on over both cases, so each one compares with its own
        // starting value: 0 to 1, then 1 to 2.
        const int draws = fake->draws;
        EXPECT_TRUE(object.Render());
        ASSERT_EQ(fake->draws, draws + 1);
        EXPECT_EQ(fake->lastCommands.at(0).count, c.count);
        EXPECT_EQ(fake->lastIndexed, c.indices > 0);
    }
    EXPECT_EQ(fake->regions, (std::vector<std::string>{"triangles", "triangles"}));

    Triangles object(renderer.get(), material, 3, 0);
    object.viewport.scissorEnabled = true;
    EXPECT_TRUE(object.UpdateViewport(0));
    EXPECT_EQ(object.viewport.viewport.width, 320);
    EXPECT_EQ(object.viewport.viewport.y, 8);
    EXPECT_TRUE(object.viewport.scissorEnabled) << "the scissor part is the owner's";
    EXPECT_GT(object.GetMemoryUsage(), sizeof(RenderObject));
}

TEST_F(RenderObjectTest, HiddenObjectsAndObjectsWithoutGeometryDrawNothingAndStillSucceed)
{
    Triangles hidden(renderer.get(), material, 3, 0);
    hidden.visible = false;
    EXPECT_TRUE(hidden.Render());
    Triangles empty(renderer.get(), material, 3, 0);
    empty.empty = true;
    EXPECT_TRUE(empty.Render());
    // Geometry without a material gets as far as opening its region, unlike the two objects above,
    // and then draws nothing.
    Triangles unmaterialled(renderer.get(), nullptr, 3, 0);
    EXPECT_TRUE(unmaterialled.Render());
    EXPECT_EQ(fake->draws, 0);
    EXPECT_EQ(fake->regions.size(), 1u) << "only the object with geometry opened its region";
}

TEST_F(RenderObjectTest, LoadShaderPutsTheMultiViewDefineFirstAndReportsMissingFiles)
{
    AddFile("fx/solo.glsl", "void KEMain() {}\n");
    const RefPtr<IShader> plainShader(RenderObject::LoadShader(PathOf("fx/solo.glsl"), ShaderType::Vertex));
    ASSERT_TRUE(plainShader);
    // The flag is set between two loads of the same file, so the define is the only difference
    // expected between the two recorded sources.
    renderer->SetFlags(uint64_t(ke::renderer::RendererStateFlags::MultiView));
    const RefPtr<IShader> multiView(RenderObject::LoadShader(PathOf("fx/solo.glsl"), ShaderType::Vertex));
    ASSERT_TRUE(multiView);
    ASSERT_EQ(fake->shaderSources.size(), 2u);
    const std::string& plain = fake->shaderSources[0];
    EXPECT_NE(plain.find("void KEMain() {}"), std::string::npos);
    EXPECT_EQ(plain.find("KE_USE_MULTI_VIEW"), std::string::npos);
    // Comparing the whole text, not searching in it, pins the define to the very first line, ahead
    // of everything the plain source holds.
    EXPECT_EQ(fake->shaderSources[1], "#define KE_USE_MULTI_VIEW\n" + plain);

    const std::string missing = PathOf("fx/none.glsl");
    EXPECT_EQ(RenderObject::LoadShader(missing, ShaderType::Fragment), nullptr);
    EXPECT_EQ(CountLogged("Failed to load shader from file '" + missing + "'"), 1u);
}
} // namespace
