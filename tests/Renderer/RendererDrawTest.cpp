// The renderer's draw path on the null back end, watched through a
// forwarding adapter: pipelines made once per distinct description, the
// fields a draw takes from the material's effect and the vertex buffer, and
// the draws it skips.

#include "Renderer/Renderer.h"

#include "Graphics/Adapter.h"
#include "Renderer/Effect.h"
#include "Renderer/ForwardingAdapter.h"
#include "Renderer/Material.h"
#include "Renderer/Objects/VertexBuffers/VertexBuffer.h"
#include "Renderer/RendererTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace
{
using namespace ke::graphics;
using ke::renderer::Effect;
using ke::renderer::Material;
using ke::renderer::VertexBuffer;
using ke::test::kEmptyShader;

class RendererDrawTest : public ke::test::RendererFixture
{
protected:
    void SetUp() override
    {
        RendererFixture::SetUp();
        ASSERT_TRUE(MakeRenderer());
        fake = &ke::test::ForwardingAdapter::Install(renderer->adapter);
        const auto shader = AddFile("fx/quad.glsl", kEmptyShader);
        auto made = std::make_shared<Effect>();
        made->shaderFiles[ShaderType::Vertex] = ke::AssetLink(shader);
        made->shaderFiles[ShaderType::Fragment] = ke::AssetLink(shader);
        effectAsset = AddObjectFile("fx/quad.keEffect", made);
        ASSERT_FALSE(HasFailure());
        material = std::make_unique<Material>(ke::AssetLink(effectAsset), "quad");
        ASSERT_NE(material->GetEffect(), nullptr);
        buffer = MakeBuffer({{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec3, 0, false}}, 12);
    }
    void TearDown() override
    {
        buffer.reset();
        material.reset();
        renderer->graphicsPso.ReleaseAll();
        RendererFixture::TearDown();
    }

    std::unique_ptr<VertexBuffer> MakeBuffer(const std::vector<VertexComponentLayout>& components, uint32_t stride)
    {
        auto made = std::make_unique<VertexBuffer>(renderer.get(), "quad");
        EXPECT_EQ(made->AddDataStream(4 * stride, stride, ResourceUsage::Static, false, false, components, nullptr), 0);
        return made;
    }

    Effect& TheEffect() { return *material->GetEffect(); }

    ke::test::ForwardingAdapter* fake = nullptr;
    std::shared_ptr<ke::Asset> effectAsset;
    std::unique_ptr<Material> material;
    std::unique_ptr<VertexBuffer> buffer;
    const TMatrix4<float> identity;
};

TEST_F(RendererDrawTest, IdenticalDrawsShareOnePipelineAndTargetsGetTheirOwn)
{
    for (int i = 0; i < 100; ++i)
        renderer->DrawAll(buffer->view, material.get(), identity);
    EXPECT_EQ(fake->draws, 100);
    EXPECT_EQ(fake->pipelinesMade, 1);
    const RenderTargetDesc desc{8, 8, 1, 0, 0};
    RefPtr<IRenderTarget> other(renderer->adapter->CreateRenderTarget(&desc, nullptr, "other", nullptr, false));
    renderer->SetRenderTarget(other.Get());
    renderer->DrawAll(buffer->view, material.get(), identity);
    renderer->SetRenderTarget(nullptr);
    renderer->DrawAll(buffer->view, material.get(), identity);
    EXPECT_EQ(fake->pipelinesMade, 2);
    EXPECT_EQ(renderer->ReleasePipelineStates(other.Get()), 1u);
    EXPECT_EQ(renderer->shaderConstantProvider->material, material.get());
    EXPECT_EQ(renderer->shaderConstantProvider->drawCounter, 102u);
}

TEST_F(RendererDrawTest, AnotherLayoutOrAReloadedEffectGivesANewPipeline)
{
    renderer->DrawAll(buffer->view, material.get(), identity);
    // Same layout, other streams: the same pipeline.
    auto same = MakeBuffer({{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec3, 0, false}}, 12);
    renderer->DrawAll(same->view, material.get(), identity);
    EXPECT_EQ(fake->pipelinesMade, 1);
    auto other = MakeBuffer({{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec3, 0, false},
                             {GfxVertexComponent::TexCoord0, GfxVertexComponentFormat::FloatVec2, 12, false}},
                            20);
    renderer->DrawAll(other->view, material.get(), identity);
    EXPECT_EQ(fake->pipelinesMade, 2);
    // The old buffer goes: its layout lives on in the description's copy.
    same.reset();
    buffer.reset();
    renderer->DrawAll(other->view, material.get(), identity);
    EXPECT_EQ(fake->pipelinesMade, 2);

    IShader* before = TheEffect().GetShader(1);
    TheEffect().Reload();
    renderer->DrawAll(other->view, material.get(), identity);
    EXPECT_NE(TheEffect().GetShader(1), before);
    EXPECT_EQ(fake->pipelinesMade, 3);
    EXPECT_EQ(fake->draws, 5);
}

// A repeated draw of the same streams trusts their layout stamps: each
// change made in place and announced must still reach the description.
TEST_F(RendererDrawTest, AStreamChangedInPlaceIsDrawnWithItsNewLayout)
{
    using ke::renderer::GraphicsPipelineStateObject;
    using ke::renderer::VertexStream;
    const struct
    {
        const char* what;
        void (*change)(VertexStream&);
    } changes[] = {
        {"semantic", [](VertexStream& s) { s.components[0].component = GfxVertexComponent::TexCoord0; }},
        {"format", [](VertexStream& s) { s.components[0].format = GfxVertexComponentFormat::FloatVec2; }},
        {"offset", [](VertexStream& s) { s.components[0].offset = 4; }},
        {"normalized", [](VertexStream& s) { s.components[0].normalized = true; }},
        {"stride", [](VertexStream& s) { s.binding.layout.stride = 16; }},
        {"per instance", [](VertexStream& s) { s.binding.layout.perInstance = true; }},
    };
    for (const auto& c : changes)
    {
        buffer = MakeBuffer({{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec3, 0, false}}, 12);
        renderer->DrawAll(buffer->view, material.get(), identity);
        renderer->DrawAll(buffer->view, material.get(), identity);
        const int made = fake->pipelinesMade;
        VertexStream& stream = *buffer->dataStreams[0];
        c.change(stream);
        stream.LayoutChanged();
        renderer->DrawAll(buffer->view, material.get(), identity);
        const auto& desc = renderer->graphicsPso.desc;
        ASSERT_EQ(desc.vertexLayoutCount, 1u) << c.what;
        EXPECT_TRUE(GraphicsPipelineStateObject::SameLayout(desc.vertexLayout[0], stream.binding.layout)) << c.what;
        EXPECT_EQ(fake->pipelinesMade, made + 1) << c.what;
    }
}

TEST_F(RendererDrawTest, CullModeAndCountsComeFromTheBufferUnlessTheEffectOverrides)
{
    const auto& desc = renderer->graphicsPso.desc;
    buffer->view.cullBackFaces = false;
    renderer->DrawAll(buffer->view, material.get(), identity);
    EXPECT_EQ(desc.rasterizer.cullMode, CullMode::None);
    ASSERT_EQ(fake->lastCommands.size(), 1u);
    EXPECT_EQ(fake->lastCommands[0].count, 4);
    EXPECT_EQ(fake->lastCommands[0].instanceCount, 0);
    EXPECT_FALSE(fake->lastIndexed);
    buffer->view.cullBackFaces = true;
    ASSERT_TRUE(buffer->AddIndexStream(12, 2, GfxVertexComponentFormat::UInt16, ResourceUsage::Static, nullptr));
    renderer->DrawAll(buffer->view, material.get(), identity);
    EXPECT_EQ(desc.rasterizer.cullMode, CullMode::Back);
    EXPECT_EQ(fake->lastCommands[0].count, 6);
    EXPECT_TRUE(fake->lastIndexed);
    TheEffect().SetOverrideGeometryCullMode(true);
    TheEffect().SetCullMode(CullMode::Front);
    TheEffect().SetLineWidth(3.0f);
    TheEffect().SetAttachmentMaskBits(8);
    renderer->DrawAll(buffer->view, material.get(), identity);
    EXPECT_EQ(desc.rasterizer.cullMode, CullMode::Front);
    EXPECT_EQ(desc.rasterizer.lineWidth, 3.0f);
    EXPECT_EQ(desc.attachmentMask, 8u);
    EXPECT_EQ(desc.vertexLayoutCount, 1u);
    EXPECT_EQ(desc.depthStencil.depthWriteEnable, true);

    // Procedural draws: no streams, no restart, None unless overridden.
    TheEffect().SetOverrideGeometryCullMode(false);
    const DrawCommand three{0, 3, 0, 2, 0};
    renderer->DrawProcedural(PrimitiveTopology::TriangleStrip, material.get(), three, identity);
    EXPECT_EQ(desc.rasterizer.cullMode, CullMode::None);
    EXPECT_EQ(desc.topology, PrimitiveTopology::TriangleStrip);
    EXPECT_EQ(desc.vertexLayoutCount, 0u);
    EXPECT_EQ(fake->lastStreamCount, 0u);
    EXPECT_EQ(fake->lastCommands[0].instanceCount, 2);
}

// A draw that repeats the effect drawn last keeps what it took from it; each
// change in between must still reach the description.
TEST_F(RendererDrawTest, ARepeatedDrawSeesEveryChangeOfItsEffectAndState)
{
    const auto& desc = renderer->graphicsPso.desc;
    const auto draw = [&] { renderer->DrawAll(buffer->view, material.get(), identity); };
    draw();
    draw();
    IShader* const plain = desc.vertexShader;
    ASSERT_NE(plain, nullptr);

    TheEffect().SetPolygonMode(PolygonMode::Line);
    draw();
    EXPECT_EQ(desc.rasterizer.polygonMode, PolygonMode::Line);

    // Shadows on, off and on again: each key's own shaders, also when the
    // effect keeps the answer of another key.
    TheEffect().SetRendererFlagBits(1);
    renderer->SetFlags(1);
    draw();
    IShader* const shadowed = desc.vertexShader;
    EXPECT_NE(shadowed, plain);
    renderer->ClearFlags(1);
    draw();
    EXPECT_EQ(desc.vertexShader, plain);
    renderer->SetFlags(1);
    draw();
    EXPECT_EQ(desc.vertexShader, shadowed);
    renderer->ClearFlags(1);
    draw();
    draw();
    EXPECT_EQ(desc.vertexShader, plain);

    // Released shaders are compiled again (the cached pipelines hold the old).
    ke::renderer::ReleaseLoadedEffectShaders();
    draw();
    EXPECT_NE(desc.vertexShader, plain);
    EXPECT_NE(desc.vertexShader, nullptr);

    // Another process renderer: this one's draws have no shaders of the effect.
    ke::renderer::SetRenderer(nullptr);
    draw();
    EXPECT_EQ(desc.vertexShader, nullptr);
    ke::renderer::SetRenderer(renderer.get());
    draw();
    EXPECT_NE(desc.vertexShader, nullptr);

    // A linked record changed in place reaches the next draw.
    ke::renderer::BlendParameters blend;
    const auto blendAsset = AddObjectFile("fx/blend.keBlendParameters", std::make_shared<decltype(blend)>(blend));
    TheEffect().SetBlendParamsLink(ke::AssetLink(blendAsset));
    draw();
    EXPECT_FALSE(desc.blend.blendEnable);
    LoadedObject<ke::renderer::BlendParameters>(blendAsset)->blendEnable = true;
    draw();
    EXPECT_TRUE(desc.blend.blendEnable);
}

// A repeated draw keeps the effect its material found last while the
// effect asset holds the same value: a new value, a value loaded again from
// the file and a link to another asset must each reach the next draw.
TEST_F(RendererDrawTest, ARepeatedDrawSeesTheMaterialFindAnotherEffect)
{
    const auto& desc = renderer->graphicsPso.desc;
    const auto draw = [&] { renderer->DrawAll(buffer->view, material.get(), identity); };
    const auto effectOfWidth = [&](float width) {
        auto made = std::make_shared<Effect>();
        made->shaderFiles = TheEffect().shaderFiles;
        made->name = "replacement";
        made->SetLineWidth(width);
        return made;
    };
    const auto otherAsset = AddObjectFile("fx/wide.keEffect", effectOfWidth(4.0f));
    const struct
    {
        const char* what;
        std::function<void()> change;
        float lineWidth;
    } changes[] = {
        {"a new value", [&] { effectAsset->object.Set(effectOfWidth(3.0f)); }, 3.0f},
        {"loaded again", [&] { effectAsset->UnloadValue(); }, 1.0f},
        {"another asset", [&] { material->effect = ke::AssetLink(otherAsset); }, 4.0f},
    };
    for (const auto& c : changes)
    {
        TheEffect().SetLineWidth(2.0f);
        draw();
        draw();
        ASSERT_EQ(desc.rasterizer.lineWidth, 2.0f) << c.what;
        // Held, so that a draw that kept it would draw it, not freed memory.
        const auto before = LoadedObject<Effect>(effectAsset);
        c.change();
        draw();
        EXPECT_EQ(desc.rasterizer.lineWidth, c.lineWidth) << c.what;
        EXPECT_NE(desc.vertexShader, nullptr) << c.what;
    }
    // An effect made uninitialised is prepared again before it draws.
    Effect& kept = TheEffect();
    kept.initialised = false;
    draw();
    EXPECT_TRUE(kept.initialised);
}

TEST_F(RendererDrawTest, SkippedDraws)
{
    renderer->DrawAll(buffer->view, nullptr, identity);
    bool suppress = true;
    renderer->suppressDrawing = &suppress;
    renderer->DrawAll(buffer->view, material.get(), identity);
    EXPECT_EQ(fake->draws, 0);
    // Procedural draws do not look at the suppression.
    renderer->DrawProcedural(PrimitiveTopology::Triangles, material.get(), DrawCommand{0, 3, 0, 0, 0}, identity);
    EXPECT_EQ(fake->draws, 1);
    renderer->suppressDrawing = nullptr;

    Material dangling(ke::AssetLink("Effect"), "lost");
    renderer->DrawAll(buffer->view, &dangling, identity);
    EXPECT_TRUE(Logged("AssetsReworkError: material has invalid effect asset linklost"));
    fake->failPipelines = true;
    renderer->DrawAll(buffer->view, material.get(), identity);
    EXPECT_TRUE(Logged("Failed to create pipeline"));
    EXPECT_EQ(fake->draws, 1);
}
} // namespace
