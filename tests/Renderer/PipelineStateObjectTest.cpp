/*
 * Checks how pipeline state objects turn a description into a cached pipeline. Setters change the
 * description and mark the object dirty when something differs; GetResource then looks the
 * description up by value and asks the adapter for a pipeline if the cache has none. The
 * ForwardingAdapter counts and names the pipelines made, which is how a test tells reuse from
 * creation. Most tests use the renderer's own graphics object, while the compute and ray-tracing
 * ones build theirs locally.
 */
#include "Renderer/PipelineStateObject.h"

#include "Renderer/Effect.h"
#include "Renderer/ForwardingAdapter.h"
#include "Renderer/RendererTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using namespace ke::graphics;
using ke::renderer::GraphicsPipelineStateObject;
using ke::renderer::PipelineKeyEqual;
using ke::renderer::PipelineKeyHash;
using ke::renderer::RayTracingPipelineStateObject;

class PipelineStateObjectTest : public ke::test::RendererFixture
{
protected:
    void SetUp() override
    {
        RendererFixture::SetUp();
        ASSERT_TRUE(MakeRenderer());
        fake = &ke::test::ForwardingAdapter::Install(renderer->adapter);
        const ShaderDesc vsDesc{ShaderType::Vertex};
        const ShaderDesc fsDesc{ShaderType::Fragment};
        // 13 is the length of the source text without its terminating zero. The names matter too,
        // since the pipeline names checked below are built from them.
        vs.Reset(renderer->adapter->CreateShader(&vsDesc, "void main(){}", 13, "quad.vs"));
        fs.Reset(renderer->adapter->CreateShader(&fsDesc, "void main(){}", 13, "quad.fs"));
        for (auto& target : targets)
        {
            const RenderTargetDesc desc{8, 8, 1, 0, 0};
            target.Reset(renderer->adapter->CreateRenderTarget(&desc, nullptr, "target", nullptr, false));
        }
        // A description without its shaders makes no pipeline, so every test starts with both set.
        pso().Set(pso().desc.vertexShader, vs.Get());
        pso().Set(pso().desc.fragmentShader, fs.Get());
    }
    void TearDown() override
    {
        // The cached pipelines go first, then the shaders and targets they were made with, and the
        // renderer last, because its adapter created them.
        pso().ReleaseAll();
        vs.Reset();
        fs.Reset();
        for (auto& target : targets)
            target.Reset();
        RendererFixture::TearDown();
    }

    // A function, because the renderer does not exist until SetUp has run. This is the object that
    // the renderer's ReleasePipelineStates reaches.
    GraphicsPipelineStateObject& pso() { return renderer->graphicsPso; }

    ke::test::ForwardingAdapter* fake = nullptr;
    RefPtr<IShader> vs, fs;
    RefPtr<IRenderTarget> targets[3];
};

TEST_F(PipelineStateObjectTest, UnchangedDescriptionsReuseAndTargetsSwitchBetweenCachedPipelines)
{
    IPipeline* first = pso().GetResource();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(pso().GetResource(), first);
    pso().Set(pso().desc.rasterizer.cullMode, CullMode::None); // the value it holds: no change
    EXPECT_FALSE(pso().IsDirty());
    EXPECT_EQ(fake->pipelinesMade, 1);
    EXPECT_EQ(fake->pipelineNames.front(), "Graphics PSO -  quad.vs;quad.fs;");

    // A different target is a different key, so a second pipeline is made. Going back to no target
    // finds the first one again, and the count stays at 2.
    pso().Set(pso().desc.renderTarget, targets[0].Get());
    IPipeline* other = pso().GetResource();
    EXPECT_NE(other, first);
    pso().Set(pso().desc.renderTarget, static_cast<IRenderTarget*>(nullptr));
    EXPECT_EQ(pso().GetResource(), first);
    EXPECT_EQ(fake->pipelinesMade, 2);
    EXPECT_EQ(pso().GetCache().size(), 2u);
}

TEST_F(PipelineStateObjectTest, TheDescriptionOwnsItsLayoutsAndANewLayoutGivesANewPipeline)
{
    VertexComponentLayout components[] = {{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec3, 0, false},
                                          {GfxVertexComponent::TexCoord0, GfxVertexComponentFormat::FloatVec2, 12, false}};
    ke::graphics::VertexStream stream;
    // Two components and a stride of 20: 12 bytes of position and 8 of texture coordinates.
    stream.layout = {components, 2, 20, 0, false};
    const ke::graphics::VertexStream* streams[] = {&stream};
    pso().SetVertexStreams(streams, 1);
    IPipeline* first = pso().GetResource();
    pso().SetVertexStreams(streams, 1);
    // The same layout set again compares equal by content, so the object stays clean.
    EXPECT_FALSE(pso().IsDirty());

    // The caller's records change or go: the description keeps its copy.
    components[1].offset = 16;
    // The key points at the object's current description and stores no copy, so it follows what
    // the setters write.
    const auto* key = static_cast<const GraphicsPipelineDesc*>(pso().key.desc);
    EXPECT_EQ(key->vertexLayout[0].components[1].offset, 12u);
    EXPECT_NE(key->vertexLayout[0].components, components);
    // Now it differs from the description: a new pipeline.
    pso().SetVertexStreams(streams, 1);
    EXPECT_TRUE(pso().IsDirty());
    EXPECT_NE(pso().GetResource(), first);
    // The cached key of the first pipeline is the pipeline's own copy.
    for (const auto& [cachedKey, pipeline] : pso().GetCache())
        EXPECT_EQ(cachedKey.desc, pipeline->GetDesc()->desc);
    components[1].offset = 12;
    pso().SetVertexStreams(streams, 1);
    // With the offset back at 12 the layout equals that of the first pipeline, which is found by
    // value without a third creation.
    EXPECT_EQ(pso().GetResource(), first);
    EXPECT_EQ(fake->pipelinesMade, 2);
}

TEST_F(PipelineStateObjectTest, KeysHashSignedZerosAlikeAndNeverMatchANaN)
{
    GraphicsPipelineDesc a;
    GraphicsPipelineDesc b;
    // -0.0f equals 0.0f but has another bit pattern. A hash over the raw bytes would give two
    // equal keys different hashes, and a hashed cache could then miss its entry.
    b.blend.blendConstants[2] = -0.0f;
    const PipelineDesc ka{GfxIPipelineType::Graphics, &a};
    const PipelineDesc kb{GfxIPipelineType::Graphics, &b};
    EXPECT_EQ(PipelineKeyHash{}(ka), PipelineKeyHash{}(kb));
    EXPECT_TRUE(PipelineKeyEqual{}(ka, kb));
    // Each entry changes one field of a default description. A field that the comparison left out
    // would hand a draw the pipeline of another state.
    const struct
    {
        const char* what;
        void (*change)(GraphicsPipelineDesc&);
    } changes[] = {
        {"attachment mask", [](GraphicsPipelineDesc& d) { d.attachmentMask = 8; }},
        {"line width", [](GraphicsPipelineDesc& d) { d.rasterizer.lineWidth = 2.0f; }},
        {"stencil reference", [](GraphicsPipelineDesc& d) { d.depthStencil.backBufferStencilParams.reference = 1; }},
        {"write mask", [](GraphicsPipelineDesc& d) { d.blend.colorWriteMask[3] = false; }},
        {"topology", [](GraphicsPipelineDesc& d) { d.topology = PrimitiveTopology::Lines; }},
    };
    for (const auto& c : changes)
    {
        GraphicsPipelineDesc changed;
        c.change(changed);
        const PipelineDesc kc{GfxIPipelineType::Graphics, &changed};
        EXPECT_NE(PipelineKeyHash{}(kc), PipelineKeyHash{}(ka)) << c.what;
        EXPECT_FALSE(PipelineKeyEqual{}(kc, ka)) << c.what;
    }
    // kb holds a pointer to b, so this edit changes the existing key. NaN is unequal to itself, so
    // the key does not even match itself and a lookup can't find it.
    b.rasterizer.lineWidth = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(PipelineKeyEqual{}(kb, kb));
    const ComputePipelineDesc compute{vs.Get()};
    // The type is part of the key; the two descriptions are different structs and can't be
    // compared field by field.
    EXPECT_FALSE(PipelineKeyEqual{}(ka, PipelineDesc{GfxIPipelineType::Compute, &compute}));
}

// The setters skip a record byte-equal to the last one: a record edited in
// place must still reach the description, and one holding a NaN is never
// taken as unchanged.
TEST_F(PipelineStateObjectTest, BlendAndDepthStencilRecordsEditedInPlaceReachTheDescription)
{
    ke::renderer::BlendParameters blend;
    ke::renderer::DepthStencilParameters depthStencil;
    pso().SetBlendParameters(blend);
    pso().SetDepthStencilParameters(depthStencil);
    IPipeline* first = pso().GetResource();
    ASSERT_NE(first, nullptr);
    pso().SetBlendParameters(blend);
    pso().SetDepthStencilParameters(depthStencil);
    EXPECT_FALSE(pso().IsDirty());

    // Same object, same address, other bytes: a setter that went by the address would miss the
    // edit.
    blend.blendConstants[1] = 0.5f;
    pso().SetBlendParameters(blend);
    EXPECT_TRUE(pso().IsDirty());
    EXPECT_EQ(pso().desc.blend.blendConstants[1], 0.5f);
    depthStencil.backBufferStencilParams.reference = 3;
    pso().SetDepthStencilParameters(depthStencil);
    EXPECT_EQ(pso().desc.depthStencil.backBufferStencilParams.reference, 3u);
    IPipeline* second = pso().GetResource();
    EXPECT_NE(second, first);

    blend.blendConstants[1] = std::numeric_limits<float>::quiet_NaN();
    depthStencil.maxDepthBounds = std::numeric_limits<float>::quiet_NaN();
    // The second round passes records with the same bytes as the first. They must be taken as
    // changed again, because a NaN does not compare equal.
    for (int draw = 0; draw < 2; ++draw)
    {
        pso().SetBlendParameters(blend);
        EXPECT_TRUE(pso().IsDirty()) << draw;
        // Makes the pipeline for the blend change first, so the next dirty flag comes from the
        // depth-stencil setter alone.
        pso().GetResource();
        pso().SetDepthStencilParameters(depthStencil);
        EXPECT_TRUE(pso().IsDirty()) << draw;
        pso().GetResource();
    }
}

// The built-in default records match by their address once compared; a
// record of other bytes between two draws of them still reaches the
// description, and so do the defaults after it.
TEST_F(PipelineStateObjectTest, TheDefaultRecordsComeBackAfterAnotherRecord)
{
    const auto& defaultBlend = ke::renderer::DefaultBlendParameters();
    const auto& defaultDepthStencil = ke::renderer::DefaultDepthStencilParameters();
    ke::renderer::BlendParameters blend;
    blend.blendEnable = true;
    ke::renderer::DepthStencilParameters depthStencil;
    depthStencil.depthTestEnable = true;
    // A reference to the live description, so the checks below see what each setter wrote.
    const auto& desc = pso().desc;
    pso().SetBlendParameters(defaultBlend);
    pso().SetDepthStencilParameters(defaultDepthStencil);
    ASSERT_NE(pso().GetResource(), nullptr);
    // No pipeline is requested while these records are set, which is why the count at the end
    // stays at 1.
    pso().SetBlendParameters(blend);
    pso().SetDepthStencilParameters(depthStencil);
    EXPECT_TRUE(desc.blend.blendEnable);
    EXPECT_TRUE(desc.depthStencil.depthTestEnable);
    // The address is the one compared before, but another record came in between. Skipping on the
    // address alone would leave blending and the depth test enabled.
    pso().SetBlendParameters(defaultBlend);
    pso().SetDepthStencilParameters(defaultDepthStencil);
    EXPECT_FALSE(desc.blend.blendEnable);
    EXPECT_FALSE(desc.depthStencil.depthTestEnable);
    ASSERT_NE(pso().GetResource(), nullptr);
    pso().SetBlendParameters(defaultBlend);
    pso().SetDepthStencilParameters(defaultDepthStencil);
    EXPECT_FALSE(pso().IsDirty());
    EXPECT_EQ(fake->pipelinesMade, 1);
}

TEST_F(PipelineStateObjectTest, AFailedCreationIsLoggedPerAttemptAndRetried)
{
    fake->failPipelines = true;
    EXPECT_EQ(pso().GetResource(), nullptr);
    // The failure left the object dirty and nothing to reuse, so the second call tries again
    // instead of returning a remembered null.
    EXPECT_EQ(pso().GetResource(), nullptr);
    EXPECT_TRUE(Logged("Failed to create pipeline")); // the log folds the repeat
    EXPECT_TRUE(pso().IsDirty());
    fake->failPipelines = false;
    EXPECT_NE(pso().GetResource(), nullptr);
}

// An effect whose shaders did not load leaves the slots empty: the adapter
// (lavapipe crashed in making such a pipeline) is never asked.
TEST_F(PipelineStateObjectTest, ADescriptionWithoutItsShaderIsNeverHandedToTheAdapter)
{
    pso().Set(pso().desc.vertexShader, static_cast<IShader*>(nullptr));
    EXPECT_EQ(pso().GetResource(), nullptr);
    // The name in the message lists the shaders that are present, so the fragment shader appears
    // alone.
    EXPECT_TRUE(
        Logged("Pipeline 'Graphics PSO -  quad.fs;' has no vertex shader: a shader it draws with did not load"));
    EXPECT_TRUE(Logged("Failed to create pipeline"));
    EXPECT_TRUE(pso().IsDirty());

    // A fresh compute object has no shader set, so it is refused in the same way under its own
    // message.
    ke::renderer::ComputePipelineStateObject compute(*renderer, "Compute PSO");
    EXPECT_EQ(compute.GetResource(), nullptr);
    EXPECT_TRUE(Logged("Pipeline 'Compute PSO' has no compute shader: its shader did not load"));
    EXPECT_TRUE(fake->pipelineNames.empty());

    pso().Set(pso().desc.vertexShader, vs.Get());
    EXPECT_NE(pso().GetResource(), nullptr) << "the shader back: the next draw makes it";
    EXPECT_EQ(fake->pipelinesMade, 1);
}

TEST_F(PipelineStateObjectTest, ReleasingATargetDropsItsPipelines)
{
    // Three cull modes on one target give three pipelines, so the release below has to remove
    // several entries and not just the current one.
    for (const CullMode cull : {CullMode::None, CullMode::Back, CullMode::Front})
    {
        pso().Set(pso().desc.renderTarget, targets[1].Get());
        pso().Set(pso().desc.rasterizer.cullMode, cull);
        ASSERT_NE(pso().GetResource(), nullptr);
    }
    pso().Set(pso().desc.renderTarget, targets[2].Get());
    ASSERT_NE(pso().GetResource(), nullptr);
    EXPECT_EQ(renderer->ReleasePipelineStates(nullptr), 0u);
    // The three pipelines of this target go, and the one made with the other target stays in the
    // cache.
    EXPECT_EQ(renderer->ReleasePipelineStates(targets[1].Get()), 3u);
    EXPECT_EQ(pso().GetCache().size(), 1u);
    pso().Set(pso().desc.renderTarget, targets[1].Get());
    ASSERT_NE(pso().GetResource(), nullptr);
    // Four before the release and one after it. The cull mode is still Front, a description that
    // had its pipeline, but that pipeline is gone and has to be made again.
    EXPECT_EQ(fake->pipelinesMade, 5);
}

TEST_F(PipelineStateObjectTest, RendererDefaultsOfTheDescription)
{
    // Takes the description of a new object, since SetUp has already put shaders into the
    // renderer's own.
    const GraphicsPipelineDesc fresh = GraphicsPipelineStateObject(*renderer).desc;
    EXPECT_EQ(fresh.attachmentMask, ~uint64_t{0});
    EXPECT_EQ(fresh.blend.srcColorBlendFactor, BlendFactor::SrcAlpha);
    EXPECT_EQ(fresh.blend.dstAlphaBlendFactor, BlendFactor::OneMinusSrcAlpha);
    EXPECT_TRUE(fresh.depthStencil.depthWriteEnable);
    EXPECT_EQ(fresh.topology, PrimitiveTopology::Triangles);
    EXPECT_EQ(fresh.rasterizer.frontFace, GfxFrontFaceWinding::CounterClockwise);
}
// The ray-tracing form: a shader list on the null adapter.
class RayTracingPipelineStateTest : public PipelineStateObjectTest
{
protected:
    RefPtr<IShader> MakeShader(ShaderType type, const char* name)
    {
        const ShaderDesc desc{type};
        return RefPtr<IShader>(renderer->adapter->CreateShader(&desc, "void main(){}", 13, name));
    }
};

TEST_F(RayTracingPipelineStateTest, TheListKeepsItsOrderOnceEachAndAGrownListGivesANewPipeline)
{
    const RefPtr<IShader> raygen = MakeShader(ShaderType::RayGen, "a.rgen");
    const RefPtr<IShader> miss = MakeShader(ShaderType::Miss, "a.rmiss");
    const RefPtr<IShader> hit = MakeShader(ShaderType::ClosestHit, "a.rchit");
    // Hides the fixture's pso() on purpose of this test's own list, and goes out of scope before
    // TearDown releases the renderer.
    RayTracingPipelineStateObject pso(*renderer, "PSO - Test");
    EXPECT_EQ(pso.key.type, GfxIPipelineType::RayTracing);
    EXPECT_EQ(pso.desc.maxRecursionDepth, 1u);
    // Five calls with three different shaders. A repeat is dropped and the first position counts,
    // which gives raygen, miss, hit.
    for (IShader* shader : {raygen.Get(), miss.Get(), raygen.Get(), hit.Get(), miss.Get()})
        pso.AddShader(shader);
    ASSERT_EQ(pso.desc.shaderCount, 3u);
    EXPECT_EQ(pso.desc.shaders[0], raygen.Get());
    EXPECT_EQ(pso.desc.shaders[1], miss.Get());
    EXPECT_EQ(pso.desc.shaders[2], hit.Get());

    IPipeline* first = pso.GetResource();
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(pso.IsDirty());
    ASSERT_EQ(fake->pipelineNames.size(), 1u);
    EXPECT_EQ(fake->pipelineNames[0], "PSO - Test a.rgen;a.rmiss;a.rchit;");
    // The description held by the pipeline, which stays at three shaders when the object's list
    // grows further down.
    const auto& copy = *static_cast<const RayTracingPipelineDesc*>(first->GetDesc()->desc);
    EXPECT_EQ(copy.shaderCount, 3u);
    EXPECT_EQ(copy.maxRecursionDepth, 1u);

    pso.AddShader(hit.Get());
    EXPECT_FALSE(pso.IsDirty()) << "a listed shader changes nothing";
    const RefPtr<IShader> anyHit = MakeShader(ShaderType::AnyHit, "a.rahit");
    pso.AddShader(anyHit.Get());
    EXPECT_TRUE(pso.IsDirty());
    IPipeline* second = pso.GetResource();
    EXPECT_NE(second, nullptr);
    EXPECT_NE(second, first);
    // The pipeline of the shorter list stays cached beside the new one, since the two lists are
    // different keys.
    EXPECT_EQ(pso.GetCache().size(), 2u);
    EXPECT_EQ(fake->pipelinesMade, 2);
}

TEST_F(RayTracingPipelineStateTest, AListWithAnEmptyEntryMakesNoPipeline)
{
    const RefPtr<IShader> raygen = MakeShader(ShaderType::RayGen, "a.rgen");
    RayTracingPipelineStateObject empty(*renderer, "PSO - Empty");
    EXPECT_EQ(empty.GetResource(), nullptr) << "no shader at all";

    RayTracingPipelineStateObject pso(*renderer, "PSO - Test");
    pso.AddShader(raygen.Get());
    // A null entry is kept in the list and marks it incomplete. Dropping it would build a pipeline
    // that silently lacks one of its shaders.
    pso.AddShader(nullptr);
    EXPECT_EQ(pso.desc.shaderCount, 2u) << "an empty entry is listed";
    EXPECT_FALSE(pso.IsComplete());
    EXPECT_EQ(pso.GetResource(), nullptr);
    EXPECT_TRUE(Logged("Failed to create pipeline"));
    EXPECT_TRUE(fake->pipelineNames.empty()) << "the adapter is never asked";
    EXPECT_TRUE(pso.IsDirty());
}

TEST_F(RayTracingPipelineStateTest, TheObjectHoldsItsShadersUntilItGoes)
{
    const RefPtr<IShader> raygen = MakeShader(ShaderType::RayGen, "a.rgen");
    // The count before the object exists is the base for the checks, so they don't depend on how
    // many references creation leaves.
    const uint32_t held = raygen->GetRefCount();
    {
        RayTracingPipelineStateObject pso(*renderer, "PSO - Test");
        pso.AddShader(raygen.Get());
        pso.AddShader(raygen.Get());
        // Two calls but one reference, as the repeat is not listed. This is read before
        // GetResource, so a reference taken for the pipeline can't blur the count.
        EXPECT_EQ(raygen->GetRefCount(), held + 1);
        // Makes a pipeline as well, so the end of the block has to release both the list and the
        // cached pipeline.
        ASSERT_NE(pso.GetResource(), nullptr);
    }
    EXPECT_EQ(raygen->GetRefCount(), held) << "the list and its pipeline let go";
}
} // namespace
