/*
 * Runs the studio's screen-space effects on three levels. The first draws with a do-nothing
 * material through a forwarding adapter that counts draws, targets and textures and can be told to
 * fail. The second uses a GL renderer and the built-in materials, reads the frame back and
 * compares it with an uploaded pattern. The third compiles the shaders with external tools. An
 * effect's `UpdateViewport` has to come before its `Render`, because it takes in the settings and
 * makes the targets that the draw uses. The settings live in the `KELog` singleton and outlast a
 * test, which is why tests write them back at the end.
 */
#include "Studio/Render/PostprocessEffect.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/System/KELog.h"
#include "Graphics/Adapter.h"
#include "Core/Math/Camera.h"
#include "Renderer/Context.h"
#include "Renderer/Effect.h"
#include "Renderer/ForwardingAdapter.h"
#include "Renderer/Material.h"
#include "Renderer/RendererEnums.h"
#include "Renderer/RendererTestSupport.h"
#include "Renderer/ShaderGlobals.h"
#include "Studio/Render/BuiltInShaderCheck.h"
#include "Studio/Render/PlainShader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace
{
using ke::graphics::AdapterType;
using ke::graphics::Bits;
using ke::graphics::ClearValue;
using ke::graphics::CompareFunc;
using ke::graphics::GfxResourceStateTransitionMode;
using ke::graphics::IRenderTarget;
using ke::graphics::ISampler;
using ke::graphics::ITexture;
using ke::graphics::PrimitiveTopology;
using ke::graphics::RTAttachmentFlags;
using ke::graphics::RefPtr;
using ke::graphics::RenderTargetDesc;
using ke::graphics::SamplerDesc;
using ke::graphics::ShaderType;
using ke::graphics::TextureDesc;
using ke::graphics::TextureFiltering;
using ke::graphics::TextureRegion;
using ke::graphics::TextureType;
using ke::graphics::TextureWrap;
using ke::PixelFormat;
using ke::renderer::Material;
using ke::studio::PostprocessEffect;

class PostprocessEffectTest : public ke::test::RendererFixture
{
protected:
    // The order matters: the forwarding adapter has to replace the renderer's own before the main
    // target is made, so that later creations go through it. The setup itself makes a target and
    // textures, so tests compare the counters with a value taken beforehand and not with zero.
    void SetUp() override
    {
        RendererFixture::SetUp();
        ASSERT_TRUE(MakeRenderer());
        fake = &ke::test::ForwardingAdapter::Install(renderer->adapter);
        const auto shader = AddFile("fx/plain.glsl", ke::test::kPlainShader);
        auto effect = std::make_shared<ke::renderer::Effect>();
        effect->shaderFiles[ShaderType::Vertex] = ke::AssetLink(shader);
        effect->shaderFiles[ShaderType::Fragment] = ke::AssetLink(shader);
        // One do-nothing file serves as both vertex and fragment stage. The draws therefore leave
        // no pixels worth checking, and the tests look at call counts, bindings and the values the
        // effects put into this material.
        material = std::make_shared<Material>(ke::AssetLink(AddObjectFile("fx/plain.keEffect", effect)), "plain");
        SetViewSize(320, 200);
        main = MakeMainTarget(320, 200);
        ASSERT_TRUE(main);
        renderer->SetRenderTarget(main.Get());
    }
    // Releases what hangs on the renderer before the base class ends it: first the binding, then
    // the fixture's own reference, then the material and the cached pipeline states. `main` must
    // be unbound first, because the renderer's `currentRenderTarget` refers to it as well.
    void TearDown() override
    {
        renderer->SetRenderTarget(nullptr);
        main.Reset();
        material.reset();
        renderer->graphicsPso.ReleaseAll();
        RendererFixture::TearDown();
    }

    // Changes the viewport of the first context on top of the stack, the view that
    // `UpdateViewport(0)` measures. Nothing is resized here; an effect notices the new size at its
    // next update.
    void SetViewSize(int32_t width, int32_t height)
    {
        renderer->contextStack.back()[0].SetViewport({0, 0, width, height});
    }

    // A target like the studio's main one: depth-stencil and colour, and
    // with `normals` the scene's normals in Color1.
    RefPtr<IRenderTarget> MakeMainTarget(uint32_t width, uint32_t height, bool normals = false)
    {
        TextureDesc desc;
        desc.type = TextureType::Texture2D;
        desc.usage = 23;
        desc.width = width;
        desc.height = height;
        desc.depth = 1;
        desc.layerCount = 1;
        desc.mipCount = 1;
        desc.format = PixelFormat::Depth24Stencil8;
        const RefPtr<ITexture> depth(renderer->adapter->CreateTexture(&desc, PixelFormat::Unknown, nullptr, false, "d"));
        // The same description is reused for the colour and the normals, so all attachments agree
        // in size, layers and usage and differ in format alone.
        desc.format = PixelFormat::RGBA8888;
        const RefPtr<ITexture> color(renderer->adapter->CreateTexture(&desc, PixelFormat::Unknown, nullptr, false, "c"));
        const RefPtr<ITexture> normal(
            normals ? renderer->adapter->CreateTexture(&desc, PixelFormat::Unknown, nullptr, false, "n") : nullptr);
        // Without `normals` the third attachment stays null and the Color1 bit is left out of the
        // mask. The two have to go together, and SSR relies on the difference: with no Color1 it
        // draws nothing.
        RenderTargetDesc target;
        target.width = width;
        target.height = height;
        target.layerCount = 1;
        target.attachments = Bits(RTAttachmentFlags::DepthAndStencil) | Bits(RTAttachmentFlags::Color0) |
                             (normals ? Bits(RTAttachmentFlags::Color1) : 0);
        // The array follows the order of the mask's attachments: depth-stencil first, then Color0,
        // then Color1.
        ITexture* const attachments[] = {depth.Get(), color.Get(), normal.Get()};
        return RefPtr<IRenderTarget>(renderer->adapter->CreateRenderTarget(&target, attachments, "main", nullptr, false));
    }

    // Not owned. The GL fixture replaces the renderer this adapter was installed in, so the tests
    // built on that fixture must not use it.
    ke::test::ForwardingAdapter* fake = nullptr;
    // Plays two parts: the effects draw with it, and the tests read back from it which values an
    // effect set. If several passes share it, a later pass overwrites what an earlier one stored
    // under the same name.
    std::shared_ptr<Material> material;
    // The target an effect reads the scene from and must leave bound. Tests may put another one
    // here, and `TearDown` releases whichever is held at the end.
    RefPtr<IRenderTarget> main;
};

TEST_F(PostprocessEffectTest, ConstructionMakesTheFullScreenTriangleAndThreeSamplers)
{
    // Construction alone is enough for the buffer and the samplers; no update is needed. The
    // render target is the part that waits for `UpdateViewport`.
    PostprocessEffect effect("Effect", material);
    const auto& view = effect.vertexBuffer.view;
    EXPECT_EQ(view.topology, PrimitiveTopology::TriangleStrip);
    EXPECT_EQ(view.indexBinding, nullptr);
    // Three vertices of a strip form exactly one triangle, drawn without indices.
    EXPECT_EQ(view.vertexCount, 3u);
    ASSERT_EQ(effect.vertexBuffer.dataStreams.size(), 1u);
    EXPECT_EQ(effect.vertexBuffer.name, "Postprocess_vb");

    struct Expected
    {
        ISampler* sampler;
        TextureWrap wrap;
        TextureFiltering filtering;
    };
    // The repeating sampler is unfiltered because it goes with the tiled noise of SSAO: wrapping
    // repeats the small texture, and filtering would mix neighbouring random values.
    for (const Expected& e : {Expected{effect.linearSampler.Get(), TextureWrap::ClampToEdge, TextureFiltering::Linear},
                              Expected{effect.nearestRepeatSampler.Get(), TextureWrap::Repeat, TextureFiltering::None},
                              Expected{effect.nearestSampler.Get(), TextureWrap::ClampToEdge, TextureFiltering::None}})
    {
        // An assertion that ends the test, since the next line dereferences the sampler.
        ASSERT_NE(e.sampler, nullptr);
        const SamplerDesc& desc = *e.sampler->GetDesc();
        EXPECT_EQ(desc.wrapS, e.wrap);
        EXPECT_EQ(desc.wrapR, e.wrap);
        EXPECT_EQ(desc.filtering, e.filtering);
        EXPECT_FALSE(desc.compareEnable);
        EXPECT_EQ(desc.compareFunc, CompareFunc::Always);
    }
}

TEST_F(PostprocessEffectTest, UpdateKeepsTheTargetAtTheViewSizeAndRetriesAFailedOne)
{
    PostprocessEffect effect("Effect", material);
    EXPECT_FALSE(effect.renderTarget) << "made by the first update";
    // Taken after the fixture's own main target was made, so the differences below count this
    // effect's targets alone.
    const int before = fake->targetsMade;
    ASSERT_TRUE(effect.UpdateViewport(0));
    ASSERT_TRUE(effect.renderTarget);
    EXPECT_EQ(effect.renderTarget->GetDesc()->width, 320u);
    EXPECT_EQ(effect.renderTarget->GetDesc()->attachments, Bits(RTAttachmentFlags::Color0));
    IRenderTarget* first = effect.renderTarget.Get();
    // A second update at the same size must reuse the target: the pointer stays the same and the
    // count stays at one more than before. Without this an effect would make a new target every
    // frame.
    ASSERT_TRUE(effect.UpdateViewport(0));
    EXPECT_EQ(effect.renderTarget.Get(), first);
    EXPECT_EQ(fake->targetsMade, before + 1);

    SetViewSize(640, 360);
    ASSERT_TRUE(effect.UpdateViewport(0));
    ASSERT_TRUE(effect.renderTarget);
    EXPECT_EQ(effect.renderTarget->GetDesc()->width, 640u);
    EXPECT_EQ(effect.renderTarget->GetDesc()->height, 360u);
    EXPECT_EQ(fake->targetsMade, before + 2) << "one new target for the new size";

    // Creation fails from this count onwards, so the very next target is refused. Setting the
    // field to -1 lets creations succeed again.
    fake->failTargetsFrom = fake->targetsMade;
    SetViewSize(100, 50);
    // A target that cannot be made is no error for the caller: the update still returns true. The
    // old 640 x 360 target is dropped and not kept at a wrong size, so the draw that follows has
    // nothing to draw into and must cope with that.
    EXPECT_TRUE(effect.UpdateViewport(0));
    EXPECT_FALSE(effect.renderTarget);
    EXPECT_TRUE(effect.Render()) << "no target: nothing drawn";
    fake->failTargetsFrom = -1;
    // The view is still 100 x 50, so no size change can trigger this creation. The missing target
    // alone has to make the update try again.
    EXPECT_TRUE(effect.UpdateViewport(0));
    ASSERT_TRUE(effect.renderTarget);
    EXPECT_EQ(effect.renderTarget->GetDesc()->width, 100u);
}

TEST_F(PostprocessEffectTest, RenderDrawsOnceIntoItsTargetAndLeavesTheMainTargetBound)
{
    PostprocessEffect effect("Effect", material);
    ASSERT_TRUE(effect.UpdateViewport(0));
    const int draws = fake->draws;
    EXPECT_TRUE(effect.Render());
    EXPECT_EQ(fake->draws, draws + 1);
    // The three vertices of the full-screen triangle.
    EXPECT_EQ(fake->lastCommands.at(0).count, 3);
    // The effect binds its own target for the draw and must put the main one back, or whatever
    // draws next would land in the effect's target.
    EXPECT_EQ(renderer->currentRenderTarget.Get(), main.Get());
    EXPECT_EQ(fake->regions.back(), "Effect");
    const auto* framebuffer = material->FindValue("c_framebuffer");
    ASSERT_NE(framebuffer, nullptr);
    // `std::get` throws if the value holds another kind, so a uniform set with the wrong type
    // fails the test here as well. The scene's colour is read with the linear sampler and its
    // depth with the nearest one, which keeps depths of different surfaces from being blended.
    const auto& pair = std::get<ke::renderer::TexturePair>(*framebuffer);
    EXPECT_EQ(pair.texture, main->GetAttachment(Bits(RTAttachmentFlags::Color0)));
    EXPECT_EQ(pair.sampler, effect.linearSampler.Get());
    const auto& depth = std::get<ke::renderer::TexturePair>(*material->FindValue("c_depth"));
    EXPECT_EQ(depth.texture, main->GetAttachment(Bits(RTAttachmentFlags::DepthAndStencil)));
    EXPECT_EQ(depth.sampler, effect.nearestSampler.Get());
}

TEST_F(PostprocessEffectTest, ASharedDepthStencilComesFromTheMainTargetOrTheTargetIsRefused)
{
    PostprocessEffect effect("Outline", material);
    // Must be set before the first update, which is where the target is put together.
    effect.shareMainDepthStencil = true;
    ASSERT_TRUE(effect.UpdateViewport(0));
    ASSERT_TRUE(effect.renderTarget);
    EXPECT_EQ(effect.renderTarget->GetAttachment(Bits(RTAttachmentFlags::DepthAndStencil)),
              main->GetAttachment(Bits(RTAttachmentFlags::DepthAndStencil)));
    EXPECT_NE(effect.renderTarget->GetAttachment(Bits(RTAttachmentFlags::Color0)), nullptr);

    // A main target made anew, of the same size: the own target follows its
    // depth-stencil.
    const RefPtr<IRenderTarget> next = MakeMainTarget(320, 200);
    renderer->SetRenderTarget(next.Get());
    // The size has not changed, so comparing sizes would keep a target that still holds the old
    // depth-stencil. The update also has to compare the attachment itself with that of the main
    // target bound now.
    ASSERT_TRUE(effect.UpdateViewport(0));
    ASSERT_TRUE(effect.renderTarget);
    EXPECT_EQ(effect.renderTarget->GetAttachment(Bits(RTAttachmentFlags::DepthAndStencil)),
              next->GetAttachment(Bits(RTAttachmentFlags::DepthAndStencil)));
    // `next` ends with this test, so it is unbound first, then the effect's target that shares its
    // depth-stencil is let go. The pipeline states made for it are released while its pointer is
    // still valid.
    renderer->SetRenderTarget(nullptr);
    effect.renderTarget.Reset();
    renderer->ReleasePipelineStates(next.Get());

    PostprocessEffect orphan("Orphan", material);
    // No main target is bound at this point, so there is no depth-stencil to share. The update
    // logs that and leaves the effect without a target, yet returns true, and the draw becomes a
    // no-op.
    orphan.shareMainDepthStencil = true;
    EXPECT_TRUE(orphan.UpdateViewport(0));
    EXPECT_FALSE(orphan.renderTarget);
    EXPECT_TRUE(Logged("unknown texture type of the depth attachment"));
    const int draws = fake->draws;
    EXPECT_TRUE(orphan.Render());
    EXPECT_EQ(fake->draws, draws);
}
// The SSAO effect with the fixture's material in all three slots.
struct PlainSSAO : ke::studio::SSAOEffect
{
    // The base constructor runs first and looks for its built-in materials; the body then replaces
    // whatever it found. With one material in all three slots, a test sees the value that the last
    // pass wrote under a name.
    explicit PlainSSAO(const std::shared_ptr<Material>& plain)
    {
        material = applyMaterial = blurMaterial = plain;
    }
};

TEST_F(PostprocessEffectTest, SSAOKeepsHalfSizeBlurTargetsAndOneNoiseTexture)
{
    KELog::Get().SetValue("Dev/EnableSSAO", 1.0f);
    PlainSSAO effect(material);
    EXPECT_EQ(effect.name, "SSAOEffect");
    struct Case
    {
        int32_t width;
        int32_t height;
        uint32_t halfWidth;
        uint32_t halfHeight;
        float randScaleX;
        // Counts what a single update makes. A size equal to the previous one must cost nothing.
        int targetsMade; // the own target and both blur targets, or none for a size seen before
    };
    // Halves are cut to whole pixels: 1279 / 2 is 639 and 3 / 2 is 1. The noise scale is the half
    // size times 0.125, so 639 gives 79.875 and 3 gives 0.375. The third case repeats the second
    // to show that an unchanged view makes no new targets.
    for (const Case& c : {Case{320, 200, 160, 100, 20.0f, 3}, Case{1279, 720, 639, 360, 79.875f, 3},
                          Case{1279, 720, 639, 360, 79.875f, 0}, Case{7, 3, 3, 1, 0.375f, 3}})
    {
        SCOPED_TRACE(c.width);
        SetViewSize(c.width, c.height);
        const int targets = fake->targetsMade;
        ASSERT_TRUE(effect.UpdateViewport(0));
        for (IRenderTarget* blur : {effect.blurTarget1.Get(), effect.blurTarget2.Get()})
        {
            ASSERT_NE(blur, nullptr);
            EXPECT_EQ(blur->GetDesc()->width, c.halfWidth);
            EXPECT_EQ(blur->GetDesc()->height, c.halfHeight);
            EXPECT_EQ(blur->GetAttachment(Bits(RTAttachmentFlags::Color0))->GetDesc()->format, PixelFormat::A8);
        }
        EXPECT_EQ(effect.ssaoViewport.viewport.width, c.width / 2);
        EXPECT_EQ(effect.ssaoViewport.viewport.height, c.height / 2);
        EXPECT_EQ(fake->targetsMade - targets, c.targetsMade);
        ASSERT_TRUE(effect.Render());
        // The noise is 8 texels wide, and half size / 8 is how often it repeats over the half-size
        // target. One noise texel then falls on one pixel: 160 pixels take 20 repeats.
        const auto& scale = std::get<TVector2<float>>(*material->FindValue("c_rand_scale"));
        EXPECT_FLOAT_EQ(scale.x, c.randScaleX);
        EXPECT_FLOAT_EQ(scale.y, static_cast<float>(c.height / 2) * 0.125f);
    }

    // Made once, from the first outputs of a default-seeded mt19937.
    ASSERT_TRUE(effect.noiseTexture);
    const TextureDesc& noise = *effect.noiseTexture->GetDesc();
    EXPECT_EQ(noise.width, 8u);
    EXPECT_EQ(noise.height, 8u);
    EXPECT_EQ(noise.format, PixelFormat::RGBA8888);
    EXPECT_EQ(noise.usage, 7u);
    // The recorded list holds textures created with initial data. The targets' attachments have
    // none, so the noise is its single entry after four updates.
    ASSERT_EQ(fake->textureData.size(), 1u) << "one noise texture over every update";
    // 8 x 8 texels of 4 bytes each.
    ASSERT_EQ(fake->textureData[0].size(), 256u);
    // Each byte is the low byte of one generator output. The first output of a default
    // `std::mt19937` is 3499211612, or 0xD091BB5C, whose low byte 0x5C is 92. A changed seed or
    // order of filling shows up here.
    EXPECT_EQ((std::vector<uint8_t>(fake->textureData[0].begin(), fake->textureData[0].begin() + 4)),
              (std::vector<uint8_t>{92, 246, 238, 121}));
    const auto& rand = std::get<ke::renderer::TexturePair>(*material->FindValue("c_rand"));
    EXPECT_EQ(rand.texture, effect.noiseTexture.Get());
    EXPECT_EQ(rand.sampler, effect.nearestRepeatSampler.Get());
    KELog::Get().SetValue("Dev/EnableSSAO", 0.0f);
}

// Each row: the switch and the fog flag, then the draws and what the apply
// pass was told. Off and without fog, only the region opens.
TEST_F(PostprocessEffectTest, SSAODrawsItsPassesByTheSwitchAndTheFogFlag)
{
    PlainSSAO effect(material);
    struct Case
    {
        float enabled;
        bool fog;
        int draws;
        // -1 stands for a uniform that must not have been set at all, which differs from 0, set by
        // an apply pass that carries fog without occlusion.
        int32_t applySSAO;
    };
    // Four draws are the occlusion pass, the two blurs and the apply pass. With the switch off but
    // fog on, the apply pass alone remains, because it also lays the fog over the frame. With the
    // switch on, the fog flag changes neither the count nor `apply_ssao`.
    for (const Case& c : {Case{0.0f, false, 0, -1}, Case{0.0f, true, 1, 0}, Case{1.0f, false, 4, 1},
                          Case{1.0f, true, 4, 1}})
    {
        SCOPED_TRACE(testing::Message() << c.enabled << " fog " << c.fog);
        KELog::Get().SetValue("Dev/EnableSSAO", c.enabled);
        renderer->SetFlagsTo(static_cast<uint64_t>(ke::renderer::RendererStateFlags::Fog), c.fog);
        // The material keeps its values between cases. Without removing this one, a value left by
        // an earlier case could pass for one set now.
        material->values.erase("apply_ssao");
        ASSERT_TRUE(effect.UpdateViewport(0));
        const int draws = fake->draws;
        const size_t regions = fake->regions.size();
        EXPECT_TRUE(effect.Render());
        EXPECT_EQ(fake->draws - draws, c.draws);
        // The region opens once in all four cases, even in the one that draws nothing.
        ASSERT_EQ(fake->regions.size(), regions + 1);
        EXPECT_EQ(fake->regions.back(), "SSAOEffect");
        EXPECT_EQ(renderer->currentRenderTarget.Get(), main.Get());
        const auto* apply = material->FindValue("apply_ssao");
        if (c.applySSAO < 0)
        {
            EXPECT_EQ(apply, nullptr);
        }
        else
        {
            ASSERT_NE(apply, nullptr);
            EXPECT_EQ(std::get<int32_t>(*apply), c.applySSAO);
        }
    }
    // The last pass blurs target 2 down into target 1, which the apply pass reads.
    const auto& direction = std::get<TVector2<float>>(*material->FindValue("c_direction"));
    // The blurs share one material, so what remains is the direction and source of the second one:
    // (0, 1), reading target 2. A blur pass cannot read the texture it writes, hence the two
    // targets.
    EXPECT_EQ(direction.x, 0.0f);
    EXPECT_EQ(direction.y, 1.0f);
    EXPECT_EQ(std::get<ke::renderer::TexturePair>(*material->FindValue("c_renderbuffer")).texture,
              effect.blurTarget2->GetAttachment(Bits(RTAttachmentFlags::Color0)));
    EXPECT_EQ(std::get<ke::renderer::TexturePair>(*material->FindValue("c_aoFBO")).texture,
              effect.blurTarget1->GetAttachment(Bits(RTAttachmentFlags::Color0)));
    const auto& proj = std::get<TMatrix4<float>>(*material->FindValue("h_proj"));
    EXPECT_EQ(proj.rows[0].x, 1.0f) << "the view's projection: the identity here";
    // The effect's own numbers have to arrive in the material under these names, whichever source
    // they came from.
    EXPECT_FLOAT_EQ(std::get<float>(*material->FindValue("radius")), effect.radius);
    EXPECT_FLOAT_EQ(std::get<float>(*material->FindValue("intensity")), effect.intensity);
    renderer->ClearFlags(static_cast<uint64_t>(ke::renderer::RendererStateFlags::Fog));
    KELog::Get().SetValue("Dev/EnableSSAO", 0.0f);
}

// Blur targets or a noise texture that cannot be made this frame: every
// pass is skipped, the main target stays bound, and the next update makes
// them.
TEST_F(PostprocessEffectTest, SSAOSkipsItsPassesWhileABlurTargetIsMissing)
{
    KELog::Get().SetValue("Dev/EnableSSAO", 1.0f);
    PlainSSAO effect(material);
    // Allows exactly one more target. The effect's own target is made before the blur targets, so
    // it takes that one and both blur targets are refused.
    fake->failTargetsFrom = fake->targetsMade + 1; // the own target, then nothing
    ASSERT_TRUE(effect.UpdateViewport(0));
    EXPECT_TRUE(effect.renderTarget);
    EXPECT_FALSE(effect.blurTarget1);
    int draws = fake->draws;
    // A half-complete set must not be drawn with: none of the four passes runs, not even the
    // occlusion pass, whose input is there.
    EXPECT_TRUE(effect.Render());
    EXPECT_EQ(fake->draws, draws);
    EXPECT_EQ(renderer->currentRenderTarget.Get(), main.Get());

    fake->failTargetsFrom = -1;
    ASSERT_TRUE(effect.UpdateViewport(0));
    ASSERT_TRUE(effect.blurTarget1);
    ASSERT_TRUE(effect.blurTarget2);
    draws = fake->draws;
    EXPECT_TRUE(effect.Render());
    // All four passes are back after one successful update, at an unchanged view size.
    EXPECT_EQ(fake->draws, draws + 4);

    // A noise texture that cannot be made: nothing drawn, made the next frame.
    PlainSSAO second(material);
    // Each of the three targets needs one colour texture. Three creations succeed and the fourth,
    // the noise, fails, which depends on the noise being made after the targets.
    fake->failTexturesFrom = fake->texturesMade + 3; // after the colour of the three targets
    ASSERT_TRUE(second.UpdateViewport(0));
    ASSERT_TRUE(second.blurTarget2);
    EXPECT_FALSE(second.noiseTexture);
    draws = fake->draws;
    EXPECT_TRUE(second.Render());
    EXPECT_EQ(fake->draws, draws);
    fake->failTexturesFrom = -1;
    // Again the size is unchanged, so the missing noise alone has to cause the retry.
    ASSERT_TRUE(second.UpdateViewport(0));
    EXPECT_TRUE(second.noiseTexture);
    KELog::Get().SetValue("Dev/EnableSSAO", 0.0f);
}

// The material's own radius is taken; an intensity of the wrong kind is
// reported once with both names and the default stays.
TEST_F(PostprocessEffectTest, SSAOTakesTheMaterialsFloatsAndReportsAnotherKind)
{
    auto own = std::make_shared<Material>(material->effect, "ssao_material");
    // `radius` has the kind the effect expects and `intensity` deliberately has not. The pair
    // shows that one bad value does not keep the good one from being taken.
    own->uniforms["radius"].Set(0.5f);
    own->uniforms["intensity"].Set(TVector2<float>{1.0f, 2.0f});
    // Under the built-in material's id, which the effect finds it by.
    ke::AssetMeta meta("ssao_material.Material", ke::Guid::ParseHexString("687346a4e8806895c0aac2eaed87bef6"),
                       ke::renderer::kMaterialTypeId);
    // The sidecar carries the id and is written before the material file is added, so the material
    // comes in under that id.
    ASSERT_TRUE(meta.SaveSidecar(PathOf("ssao_material.Material") + ".zma", false, false));
    AddObjectFile("ssao_material.Material", own);
    ASSERT_TRUE(Material::Find("ssao_material"));
    ke::studio::SSAOEffect effect;
    // Read directly after construction, without an update: the constructor takes the material's
    // floats. 0.5 is the value stored above, and 0.8 is the default that stays when the stored
    // value cannot be used.
    EXPECT_EQ(effect.radius, 0.5f);
    EXPECT_EQ(effect.intensity, 0.8f);
    EXPECT_EQ(CountLogged("material ssao_material uniform \"intensity\" is not a float"), 1u);
    EXPECT_FALSE(Logged("uniform \"radius\" is not"));
    EXPECT_FALSE(effect.applyMaterial) << "no such material here";
    KELog::Get().SetValue("Dev/EnableSSAO", 1.0f);
    ASSERT_TRUE(effect.UpdateViewport(0));
    // The occlusion material exists here but the apply one does not, and the switch is on. Drawing
    // must tolerate such an incomplete set.
    EXPECT_TRUE(effect.Render()) << "missing materials draw nothing and throw nothing";
    KELog::Get().SetValue("Dev/EnableSSAO", 0.0f);
}

// Off, SSR makes nothing; the first frame on makes the HyperZ target at an
// eighth of the view and the own one at full size; off again keeps both.
TEST_F(PostprocessEffectTest, SSRMakesItsTargetsOnlyOnceSwitchedOn)
{
    // The main target is unbound before the fixture's reference is replaced, then the new one is
    // bound. This one has normals, without which SSR would not draw.
    renderer->SetRenderTarget(nullptr);
    main = MakeMainTarget(320, 200, true);
    renderer->SetRenderTarget(main.Get());
    ke::studio::SSREffect effect;
    EXPECT_EQ(effect.name, "ScreenSpaceReflectionEffect");
    effect.material = effect.hyperZMaterial = material;
    struct Step
    {
        float enabled;
        int32_t width;
        int32_t height;
        // Whether the HyperZ target exists after this step's update, which may be a leftover from
        // an earlier step.
        bool hyperZ;
        uint32_t hyperZWidth;
        uint32_t hyperZHeight;
        int draws;
    };
    // An eighth is cut to whole pixels: 320 x 200 gives 40 x 25 and 1279 x 720 gives 159 x 90.
    // Switched off at 640 x 360, the 159 x 90 target simply stays. At a width of 7 the eighth is
    // 0, so there is no target and nothing is drawn, and the last step shows that the effect
    // recovers. The two draws are the HyperZ pass and the reflection.
    const Step steps[] = {
        {0.0f, 320, 200, false, 0, 0, 0}, {1.0f, 320, 200, true, 40, 25, 2},   {1.0f, 1279, 720, true, 159, 90, 2},
        {0.0f, 640, 360, true, 159, 90, 0}, {1.0f, 7, 100, false, 0, 0, 0}, {1.0f, 320, 200, true, 40, 25, 2},
    };
    int index = 0;
    for (const Step& step : steps)
    {
        SCOPED_TRACE(index++);
        KELog::Get().SetValue("Dev/EnableSSR", step.enabled);
        SetViewSize(step.width, step.height);
        ASSERT_TRUE(effect.UpdateViewport(0));
        // The trace line above has already advanced `index`, so it is 1 during the first step and
        // `index > 1` means from the second step on. That first step is the one before the effect
        // was ever switched on; afterwards its own target stays, even while off or without a
        // HyperZ target.
        EXPECT_EQ(bool(effect.renderTarget), index > 1);
        ASSERT_EQ(bool(effect.hyperZTarget), step.hyperZ);
        if (step.hyperZ)
        {
            EXPECT_EQ(effect.hyperZTarget->GetDesc()->width, step.hyperZWidth);
            EXPECT_EQ(effect.hyperZTarget->GetDesc()->height, step.hyperZHeight);
            EXPECT_EQ(effect.hyperZTarget->GetAttachment(Bits(RTAttachmentFlags::Color0))->GetDesc()->format,
                      PixelFormat::R32f);
        }
        if (step.enabled > 0.5f && step.hyperZ)
        {
            // The size is checked in the same frame as the switch or resize, so the target may not
            // lag one update behind the view.
            EXPECT_EQ(effect.renderTarget->GetDesc()->width, uint32_t(step.width)) << "full size in the same frame";
        }
        const int draws = fake->draws;
        const size_t regions = fake->regions.size();
        EXPECT_TRUE(effect.Render());
        EXPECT_EQ(fake->draws - draws, step.draws);
        // Unlike SSAO, a frame without draws opens no region either.
        EXPECT_EQ(fake->regions.size() - regions, step.draws > 0 ? 1u : 0u);
        EXPECT_EQ(renderer->currentRenderTarget.Get(), main.Get());
    }
    const auto& hyper = std::get<ke::renderer::TexturePair>(*material->FindValue("c_hyper_depth"));
    // The last step drew, so the material holds the texture of the 40 x 25 target made in that
    // step and not one from an earlier size.
    EXPECT_EQ(hyper.texture, effect.hyperZTarget->GetAttachment(Bits(RTAttachmentFlags::Color0)));
    EXPECT_EQ(hyper.sampler, effect.nearestSampler.Get());
    EXPECT_EQ(std::get<ke::renderer::TexturePair>(*material->FindValue("c_normal")).texture,
              main->GetAttachment(Bits(RTAttachmentFlags::Color1)));
    EXPECT_EQ(std::get<ke::renderer::TexturePair>(*material->FindValue("c_depth")).texture,
              main->GetAttachment(Bits(RTAttachmentFlags::DepthAndStencil)));
    KELog::Get().SetValue("Dev/EnableSSR", 0.0f);
}

// A HyperZ texture that cannot be made is reported and the old target kept;
// without normals in the main target nothing is drawn.
TEST_F(PostprocessEffectTest, SSRKeepsItsHyperZTargetWhenANewOneFailsAndNeedsNormals)
{
    KELog::Get().SetValue("Dev/EnableSSR", 1.0f);
    ke::studio::SSREffect effect;
    effect.material = effect.hyperZMaterial = material;
    ASSERT_TRUE(effect.UpdateViewport(0));
    ASSERT_TRUE(effect.hyperZTarget);
    int draws = fake->draws;
    // The HyperZ target is there and the switch is on, so the missing normals are the one thing
    // that stops the draw.
    EXPECT_TRUE(effect.Render());
    EXPECT_EQ(fake->draws, draws) << "the fixture's main target has no Color1";

    IRenderTarget* kept = effect.hyperZTarget.Get();
    // Here the texture fails, before there is anything to replace the old target with, so the old
    // one stays even though its size no longer fits the view.
    fake->failTexturesFrom = fake->texturesMade;
    SetViewSize(640, 360);
    ASSERT_TRUE(effect.UpdateViewport(0));
    EXPECT_EQ(CountLogged("Failed to create depth attachment"), 1u);
    EXPECT_EQ(effect.hyperZTarget.Get(), kept);
    fake->failTexturesFrom = -1;
    ASSERT_TRUE(effect.UpdateViewport(0));
    // 640 / 8 is 80. The kept 40-wide target does not count as current, so the next update tries
    // again without a further size change.
    EXPECT_EQ(effect.hyperZTarget->GetDesc()->width, 80u) << "tried again the next frame";

    renderer->SetRenderTarget(nullptr);
    main = MakeMainTarget(640, 360, true);
    renderer->SetRenderTarget(main.Get());
    // This time the texture succeeds and the target built from it fails. The outcome differs from
    // the texture failure above: no old target is kept, and the effect draws nothing until an
    // update succeeds.
    fake->failTargetsFrom = fake->targetsMade;
    SetViewSize(320, 200);
    ASSERT_TRUE(effect.UpdateViewport(0));
    EXPECT_FALSE(effect.hyperZTarget);
    draws = fake->draws;
    EXPECT_TRUE(effect.Render());
    EXPECT_EQ(fake->draws, draws) << "no HyperZ target this frame";
    fake->failTargetsFrom = -1;
    ASSERT_TRUE(effect.UpdateViewport(0));
    EXPECT_TRUE(effect.Render());
    EXPECT_EQ(fake->draws, draws + 2);
    KELog::Get().SetValue("Dev/EnableSSR", 0.0f);
}

TEST_F(PostprocessEffectTest, FXAAFollowsItsSwitchAndDrawsStraightIntoTheMainTarget)
{
    ke::studio::FXAAEffect effect;
    EXPECT_EQ(effect.name, "FXAAEffect");
    effect.material = material;
    // The switch is read in `UpdateViewport`, not in `Render`, so a setting has to be written
    // before the update to count for that frame.
    KELog::Get().SetValue("Effect/FXAA", 1.0f);
    ASSERT_TRUE(effect.UpdateViewport(0));
    int draws = fake->draws;
    EXPECT_TRUE(effect.Render());
    // One draw although the scene is also copied into the effect's own target; the copy does not
    // count as a draw.
    EXPECT_EQ(fake->draws, draws + 1);
    EXPECT_EQ(renderer->currentRenderTarget.Get(), main.Get()) << "drawn into the main target";
    const auto& rcp = std::get<TVector2<float>>(*material->FindValue("fxaaQualityRcpFrame"));
    // The size of one pixel in texture coordinates, so it follows the view and not a fixed
    // resolution.
    EXPECT_FLOAT_EQ(rcp.x, 1.0f / 320.0f);
    EXPECT_FLOAT_EQ(rcp.y, 1.0f / 200.0f);
    const auto& source = std::get<ke::renderer::TexturePair>(*material->FindValue("c_framebuffer"));
    // A texture cannot be sampled while it is being drawn into. The scene's colour is therefore
    // copied to the effect's target and read from there while the main target receives the result.
    EXPECT_EQ(source.texture, effect.renderTarget->GetAttachment(Bits(RTAttachmentFlags::Color0)))
        << "the copy of the main colour is the source";

    KELog::Get().SetValue("Effect/FXAA", 0.0f);
    ASSERT_TRUE(effect.UpdateViewport(0));
    EXPECT_FALSE(effect.on);
    draws = fake->draws;
    const size_t regions = fake->regions.size();
    EXPECT_TRUE(effect.Render());
    EXPECT_EQ(fake->draws, draws);
    EXPECT_EQ(fake->regions.size(), regions) << "off: not even a region";
    // Left on, unlike the `Dev/` switches, which the tests leave off.
    KELog::Get().SetValue("Effect/FXAA", 1.0f);
}
TEST_F(PostprocessEffectTest, ScreenColourDrawsOnRequestOnceOrUntilClearedAndOnlyWhileSwitchedOn)
{
    ke::studio::ScreenColorEffect effect;
    EXPECT_EQ(effect.name, "ScreenColorEffect");
    effect.material = material;
    effect.color = {1.0f, 0.0f, 0.0f, 0.75f};
    // Each step: the switch, a request (permanent or not, or none), draws.
    struct Step
    {
        float enabled;
        int request; // -1 none, 0 once, 1 permanent
        int draws;
    };
    // Step by step: a request made while off is kept and drawn once the switch comes on, then used
    // up. A permanent request draws again in the next step, survives a step with the switch off
    // and goes on afterwards. A one-time request then replaces it, so that step draws once more
    // and the last one draws nothing.
    const Step steps[] = {{0.0f, 0, 0}, {1.0f, -1, 1}, {1.0f, -1, 0}, {1.0f, 1, 1}, {1.0f, -1, 1},
                          {0.0f, -1, 0}, {1.0f, -1, 1}, {1.0f, 0, 1}, {1.0f, -1, 0}};
    int index = 0;
    for (const Step& step : steps)
    {
        SCOPED_TRACE(index++);
        KELog::Get().SetValue("Dev/EnableScreenColor", step.enabled);
        // A step with -1 must leave both flags as the effect left them; they carry the request
        // from step to step.
        if (step.request >= 0)
        {
            effect.showNow = true;
            effect.keepShowing = step.request == 1;
        }
        ASSERT_TRUE(effect.UpdateViewport(0));
        const int draws = fake->draws;
        EXPECT_TRUE(effect.Render());
        EXPECT_EQ(fake->draws - draws, step.draws);
    }
    // The alpha goes over as given; it decides how strongly the colour covers the view.
    const auto& color = std::get<TVector4<float>>(*material->FindValue("color"));
    EXPECT_EQ(color.x, 1.0f);
    EXPECT_EQ(color.w, 0.75f);
    KELog::Get().SetValue("Dev/EnableScreenColor", 0.0f);
}

TEST_F(PostprocessEffectTest, ToneMappingSkipsTheNeutralPairAndHandsOverBrightnessAndContrast)
{
    ke::studio::TonemappingEffect effect;
    effect.material = material;
    // A negative contrast marks the case that writes neither setting and so runs on the start
    // values. Brightness 0 with contrast 1 would change no pixel, so that case expects no draw
    // although the switch is on. The start contrast of 1.001 is just off that pair and does draw.
    struct Case
    {
        float enabled;
        float brightness;
        float contrast;
        int draws;
    };
    // The first case keeps the start values, (0, 1.001).
    for (const Case& c : {Case{1.0f, -1.0f, -1.0f, 1}, Case{1.0f, 0.0f, 1.0f, 0}, Case{0.0f, 0.25f, 2.0f, 0},
                          Case{1.0f, 0.25f, 2.0f, 1}})
    {
        SCOPED_TRACE(c.brightness);
        KELog::Get().SetValue("Dev/EnableToneMapping", c.enabled);
        if (c.contrast >= 0.0f)
        {
            KELog::Get().SetValue("Dev/ToneMapping/Brightness", c.brightness);
            KELog::Get().SetValue("Dev/ToneMapping/Contrast", c.contrast);
        }
        ASSERT_TRUE(effect.UpdateViewport(0));
        const int draws = fake->draws;
        EXPECT_TRUE(effect.Render());
        EXPECT_EQ(fake->draws - draws, c.draws);
        if (c.brightness < 0.0f)
        {
            const auto& start = std::get<TVector2<float>>(*material->FindValue("c_brith_cont"));
            EXPECT_NEAR(start.x, 0.0005f, 1e-7f) << "single-precision 1.001 x 0.5 - 0.5";
            EXPECT_FLOAT_EQ(start.y, 1.001f);
        }
    }
    // The first component is brightness + contrast x 0.5 - 0.5, the second the contrast. With 0.25
    // and 2.0 that gives 0.25 + 1.0 - 0.5 = 0.75. The shift keeps mid-grey in place when the
    // contrast alone changes.
    const auto& last = std::get<TVector2<float>>(*material->FindValue("c_brith_cont"));
    EXPECT_FLOAT_EQ(last.x, 0.75f);
    EXPECT_FLOAT_EQ(last.y, 2.0f);
    for (const char* key : {"Dev/EnableToneMapping", "Dev/ToneMapping/Brightness"})
        KELog::Get().SetValue(key, 0.0f);
    // Back to the start value and not to 1: the first case above depends on finding the settings
    // as they start.
    KELog::Get().SetValue("Dev/ToneMapping/Contrast", 1.001f);
}

TEST_F(PostprocessEffectTest, DepthOfFieldKeepsAHalfTargetAndHandsOverPixelSizeAndPlanes)
{
    ke::studio::DepthOfFieldEffect effect;
    EXPECT_EQ(effect.name, "DepthOfFieldEffect");
    effect.material = material;
    KELog::Get().SetValue("Dev/EnableDOF", 0.0f);
    ASSERT_TRUE(effect.UpdateViewport(0));
    // Unlike SSR, this effect makes its target even while switched off, so switching it on later
    // needs no creation.
    ASSERT_TRUE(effect.halfTarget) << "kept while off";
    EXPECT_EQ(effect.halfTarget->GetDesc()->width, 160u);
    EXPECT_EQ(effect.halfTarget->GetDesc()->height, 100u);
    int draws = fake->draws;
    EXPECT_TRUE(effect.Render());
    EXPECT_EQ(fake->draws, draws);

    KELog::Get().SetValue("Dev/EnableDOF", 1.0f);
    SetViewSize(640, 360);
    ASSERT_TRUE(effect.UpdateViewport(0));
    EXPECT_EQ(effect.halfTarget->GetDesc()->width, 320u);
    draws = fake->draws;
    EXPECT_TRUE(effect.Render());
    // The half-size copy of the scene is filled without a draw call; the one draw is the effect
    // itself.
    EXPECT_EQ(fake->draws, draws + 1);
    const auto& pixel = std::get<TVector2<float>>(*material->FindValue("c_pixelSize"));
    // The pixel size is that of the full view, 1/640, not of the half target, which would give
    // 1/320.
    EXPECT_FLOAT_EQ(pixel.x, 1.0f / 640.0f);
    EXPECT_FLOAT_EQ(pixel.y, 1.0f / 360.0f);
    const auto& planes = std::get<TVector2<float>>(*material->FindValue("c_near_far"));
    EXPECT_FLOAT_EQ(planes.x, 0.5f) << "the view's default projection";
    EXPECT_FLOAT_EQ(planes.y, 2000.0f);
    const auto& half = std::get<ke::renderer::TexturePair>(*material->FindValue("c_half_framebuffer"));
    EXPECT_EQ(half.texture, effect.halfTarget->GetAttachment(Bits(RTAttachmentFlags::Color0)));
    KELog::Get().SetValue("Dev/EnableDOF", 0.0f);
}

TEST_F(PostprocessEffectTest, OutlineDrawsTheMaskThenComposesIntoTheMainTarget)
{
    ke::studio::OutlineEffect effect;
    EXPECT_EQ(effect.name, "OutlineEffect");
    EXPECT_EQ(effect.highlightColor, (std::array<float, 4>{1.0f, 1.0f, 0.0f, 0.3f}));
    effect.material = material;
    // Both passes use one material here. The two sets of values have different names, so both can
    // still be read afterwards.
    effect.maskMaterial = material;
    KELog::Get().SetValue("Dev/EnableOutline", 1.0f);
    ASSERT_TRUE(effect.UpdateViewport(0));
    ASSERT_TRUE(effect.renderTarget);
    // The depth-stencil bit shows that the target takes a stencil along. With a colour attachment
    // alone, the mask pass could not tell marked pixels from the others.
    EXPECT_EQ(effect.renderTarget->GetDesc()->attachments,
              Bits(RTAttachmentFlags::DepthAndStencil) | Bits(RTAttachmentFlags::Color0))
        << "the mask pass sees the scene's stencil marks";
    const int draws = fake->draws;
    const size_t clears = fake->clears.size();
    EXPECT_TRUE(effect.Render());
    // One draw for the mask into the effect's own target and one that composes it over the main
    // target.
    EXPECT_EQ(fake->draws, draws + 2);
    ASSERT_EQ(fake->clears.size(), clears + 1);
    // Only the colour is cleared. The depth-stencil is the scene's own, so clearing it here would
    // wipe out the marks before the mask pass reads them.
    EXPECT_EQ(fake->clears.back(), Bits(RTAttachmentFlags::Color0));
    EXPECT_EQ(renderer->currentRenderTarget.Get(), main.Get());
    const auto& outline = std::get<TVector4<float>>(*material->FindValue("outlineColor"));
    EXPECT_EQ(outline.w, 1.0f);
    const auto& highlight = std::get<TVector4<float>>(*material->FindValue("highlightColor"));
    EXPECT_FLOAT_EQ(highlight.w, 0.3f);

    KELog::Get().SetValue("Dev/EnableOutline", 0.0f);
    ASSERT_TRUE(effect.UpdateViewport(0));
    const int off = fake->draws;
    EXPECT_TRUE(effect.Render());
    EXPECT_EQ(fake->draws, off);
}

TEST_F(PostprocessEffectTest, ScreenTransitionRunsFromARestartUntilItsDurationHasPassed)
{
    ke::studio::ScreenTransitionEffect effect;
    EXPECT_EQ(effect.name, "ScreenTransitionEffect");
    effect.material = material;
    effect.SetMode(0);
    KELog::Get().SetValue("Dev/EnableScreenTransition", 1.0f);
    // Long enough that the time between two draws hardly moves the progress. The check below for
    // less than 0.01 allows up to one second.
    KELog::Get().SetValue("Dev/ScreenTransition/AnimationDuration", 100.0f);
    const auto mode = [&] { return std::get<int32_t>(*material->FindValue("mode")); };
    // One frame as the effect sees it: update, then draw. It returns the number of draws and not a
    // total, so the calls can be repeated in any order.
    const auto draw = [&]
    {
        EXPECT_TRUE(effect.UpdateViewport(0));
        const int draws = fake->draws;
        EXPECT_TRUE(effect.Render());
        return fake->draws - draws;
    };
    // A progress above 1 means that no animation is running. A fresh effect starts there and draws
    // nothing until `RestartAnimation` sets the progress to 0.
    EXPECT_EQ(draw(), 0) << "idle at start (progress 2)";

    // Fade types: cut to an integer, clamped, NaN ignored.
    for (const auto& [fadeType, expected] : {std::pair{2.7f, 2}, std::pair{1e30f, 2147483647},
                                             std::pair{-1e30f, -2147483647 - 1}, std::pair{NAN, -2147483647 - 1}})
    {
        // The value is a float setting but the uniform an integer. 2.7 becomes 2, and 1e30 is held
        // at the largest 32-bit integer, since converting an out-of-range float is undefined in
        // C++. The NaN row comes last on purpose: it expects the value of the row before, which
        // shows that it was ignored.
        KELog::Get().SetValue("Dev/ScreenTransition/FadeType", fadeType);
        draw();
        EXPECT_EQ(mode(), expected) << fadeType;
    }
    KELog::Get().SetValue("Dev/ScreenTransition/FadeType", 1.0f);

    effect.fadeIn = false;
    // The colour comes as bytes and is handed over as floats, so 255 becomes 1.0. The given alpha
    // of 7 plays no part: the alpha follows the direction and progress of the fade, and is 0 at
    // the start of a fade-out.
    effect.RestartAnimation({255, 0, 0, 7});
    EXPECT_TRUE(Logged("Animation START"));
    EXPECT_EQ(effect.progress, 0.0f);
    EXPECT_EQ(draw(), 1);
    const auto& color = std::get<TVector4<float>>(*material->FindValue("color"));
    EXPECT_EQ(color.x, 1.0f);
    EXPECT_EQ(color.w, 0.0f) << "a fade-out starts from the view";
    EXPECT_LT(effect.progress, 0.01f);
    EXPECT_EQ(draw(), 1) << "still running";

    effect.fadeIn = true;
    effect.RestartAnimation({0, 0, 0, 0});
    draw();
    EXPECT_EQ(std::get<TVector4<float>>(*material->FindValue("color")).w, 1.0f) << "a fade-in starts from the colour";

    // Durations that measure nothing end in the first drawn frame.
    for (float duration : {0.0f, -1.0f, NAN})
    {
        // Dividing by such a duration gives no usable progress. The animation must then end at
        // once and not run forever, but it still draws its one frame and logs its end before going
        // idle.
        KELog::Get().SetValue("Dev/ScreenTransition/AnimationDuration", duration);
        effect.RestartAnimation({0, 0, 0, 0});
        const size_t done = CountLogged("Animation DONE");
        EXPECT_EQ(draw(), 1) << duration;
        EXPECT_GT(effect.progress, 1.0f);
        EXPECT_EQ(CountLogged("Animation DONE"), done + 1);
        EXPECT_EQ(draw(), 0) << duration;
    }

    KELog::Get().SetValue("Dev/ScreenTransition/AnimationDuration", 100.0f);
    // Restarted first and switched off afterwards, so the animation is due to run and the switch
    // alone prevents the draw.
    effect.RestartAnimation({0, 0, 0, 0});
    KELog::Get().SetValue("Dev/EnableScreenTransition", 0.0f);
    EXPECT_EQ(draw(), 0) << "switched off";

    // A mode that is not an integer is reported once and read as 0.
    KELog::Get().SetValue("Dev/EnableScreenTransition", 1.0f);
    // Puts a float where the effect keeps its integer mode. The two draws below have to yield a
    // single message.
    material->SetProperty("mode", 1.5f);
    draw();
    draw();
    EXPECT_EQ(CountLogged("uniform \"mode\" is not an integer"), 1u);
    EXPECT_EQ(mode(), 1) << "the fade type setting replaced it";
    KELog::Get().SetValue("Dev/EnableScreenTransition", 0.0f);
    KELog::Get().SetValue("Dev/ScreenTransition/AnimationDuration", 2.0f);
}

// What a script's fade asks for (the studio's transition starter sets the
// mode and the duration) outlives the next Update; a setting that changes
// afterwards replaces it.
TEST_F(PostprocessEffectTest, ScreenTransitionKeepsItsStartersDurationAndModeUntilASettingChanges)
{
    ke::studio::ScreenTransitionEffect effect;
    effect.material = material;
    KELog::Get().SetValue("Dev/EnableScreenTransition", 1.0f);
    KELog::Get().SetValue("Dev/ScreenTransition/AnimationDuration", 2.0f);
    KELog::Get().SetValue("Dev/ScreenTransition/FadeType", 0.0f);
    const auto mode = [&] { return std::get<int32_t>(*material->FindValue("mode")); };
    // Lets the effect take in the current settings before the starter's values are set. The
    // updates in the loop then meet settings that have not changed and have no reason to overwrite
    // those values.
    ASSERT_TRUE(effect.UpdateViewport(0));
    effect.SetMode(2);
    effect.duration = 0.5f;
    effect.RestartAnimation({0, 0, 0, 0});
    // Two updates, because a value that survives the first could still be overwritten by the
    // second.
    for (int update = 0; update < 2; ++update)
    {
        ASSERT_TRUE(effect.UpdateViewport(0));
        EXPECT_EQ(effect.duration, 0.5f);
        EXPECT_EQ(mode(), 2);
    }
    // Each setting is followed by itself: a new duration replaces the starter's duration but
    // leaves its mode of 2 alone. The mode gives way further down, when the fade type changes.
    KELog::Get().SetValue("Dev/ScreenTransition/AnimationDuration", 3.0f);
    ASSERT_TRUE(effect.UpdateViewport(0));
    EXPECT_EQ(effect.duration, 3.0f);
    EXPECT_EQ(mode(), 2);
    KELog::Get().SetValue("Dev/ScreenTransition/FadeType", 1.0f);
    ASSERT_TRUE(effect.UpdateViewport(0));
    EXPECT_EQ(mode(), 1);
    KELog::Get().SetValue("Dev/EnableScreenTransition", 0.0f);
    KELog::Get().SetValue("Dev/ScreenTransition/AnimationDuration", 2.0f);
    KELog::Get().SetValue("Dev/ScreenTransition/FadeType", 0.0f);
}

// The effects on llvmpipe with the built-in materials, over a 64 x 64
// frame that is white above its diagonal and black below.
class PostprocessEffectGLTest : public PostprocessEffectTest
{
protected:
    static constexpr uint32_t kSize = 64;

    // Lets the base fixture build everything, then swaps its renderer for a GL one. What belongs
    // to the old renderer is released first, in the order of use: the binding, the target, the
    // renderer, and last the global pointer to it.
    void SetUp() override
    {
        PostprocessEffectTest::SetUp();
        renderer->SetRenderTarget(nullptr);
        main.Reset();
        renderer.reset();
        ke::renderer::SetRenderer(nullptr);
        // A machine without a GL adapter fails these tests and does not skip them, so a missing
        // driver cannot go unnoticed.
        if (!MakeRenderer(AdapterType::GL))
            FAIL() << "no OpenGL adapter (Mesa's llvmpipe: packages libegl-dev, libgl-dev)";
        // Marks the place in the log after the renderer was made. The tests count messages from
        // here on, so those of the base fixture and of earlier tests stay out.
        since = KELog::Get().GetLastMessageId();
        // Adds the folder the built-in materials are loaded from. It has to be there before an
        // effect is constructed, because the effects look their materials up in the constructor.
        ASSERT_NE(ke::Assets::AddSource(std::string(KE_BUILD_DATA_FOLDER "/Sdk/Assets"), "App Data", false, false,
                                        true, true),
                  nullptr);
        // The size set by the base fixture went away with the old renderer's context stack.
        SetViewSize(kSize, kSize);
        pattern.resize(kSize * kSize * 4);
        for (uint32_t y = 0; y < kSize; ++y)
            for (uint32_t x = 0; x < kSize; ++x)
            {
                // The diagonal itself, where x equals y, is black. The tests use two corners far
                // from it: x = 63 in row 0 is white, and x = 0 in row 63 is black. Their byte
                // offsets are (kSize - 1) * 4 and (kSize - 1) * kSize * 4.
                const uint8_t value = x > y ? 255 : 0;
                uint8_t* texel = &pattern[(y * kSize + x) * 4];
                texel[0] = texel[1] = texel[2] = value;
                texel[3] = 255;
            }
        TextureDesc desc;
        desc.type = TextureType::Texture2D;
        desc.format = PixelFormat::RGBA8888;
        desc.usage = 23;
        desc.width = desc.height = kSize;
        desc.depth = desc.layerCount = desc.mipCount = 1;
        color = RefPtr<ITexture>(
            renderer->adapter->CreateTexture(&desc, PixelFormat::Unknown, pattern.data(), false, "pattern"));
        ASSERT_TRUE(color);
        RenderTargetDesc target;
        target.width = target.height = kSize;
        target.layerCount = 1;
        // Colour alone at first. Tests whose effect reads the depth or the stencil call
        // `AttachDepth`, which replaces this target.
        target.attachments = Bits(RTAttachmentFlags::Color0);
        ITexture* const attachments[] = {color.Get()};
        main = RefPtr<IRenderTarget>(
            renderer->adapter->CreateRenderTarget(&target, attachments, "main", nullptr, false));
        ASSERT_TRUE(main);
        renderer->SetRenderTarget(main.Get());
    }
    // The textures are held separately from the target and belong to the GL renderer, so they are
    // released before the base class takes that renderer down.
    void TearDown() override
    {
        renderer->SetRenderTarget(nullptr);
        main.Reset();
        depth.Reset();
        color.Reset();
        PostprocessEffectTest::TearDown();
    }

    // Replaces the main target by one with a depth-stencil attachment over
    // the same colour, depth cleared to the value and stencil to 0.
    void AttachDepth(float depthValue)
    {
        TextureDesc desc;
        desc.type = TextureType::Texture2D;
        desc.format = PixelFormat::Depth24Stencil8;
        desc.usage = 23;
        desc.width = desc.height = kSize;
        desc.depth = desc.layerCount = desc.mipCount = 1;
        depth = RefPtr<ITexture>(renderer->adapter->CreateTexture(&desc, PixelFormat::Unknown, nullptr, false, "depth"));
        ASSERT_TRUE(depth);
        RenderTargetDesc target;
        target.width = target.height = kSize;
        target.layerCount = 1;
        target.attachments = Bits(RTAttachmentFlags::DepthAndStencil) | Bits(RTAttachmentFlags::Color0);
        ITexture* const attachments[] = {depth.Get(), color.Get()};
        // The old target is unbound before it is replaced. The new one shares its colour texture,
        // so what has been drawn so far remains.
        renderer->SetRenderTarget(nullptr);
        main = RefPtr<IRenderTarget>(
            renderer->adapter->CreateRenderTarget(&target, attachments, "main with depth", nullptr, false));
        ASSERT_TRUE(main);
        renderer->SetRenderTarget(main.Get());
        ClearValue clear{};
        clear.depthStencil = {depthValue, 0};
        // Clears depth and stencil but not the colour, which would otherwise lose the uploaded
        // frame. Tests that need different depths per texel write them over this afterwards.
        ASSERT_TRUE(renderer->adapter->ClearRenderTarget(main.Get(), Bits(RTAttachmentFlags::DepthAndStencil), &clear,
                                                         GfxResourceStateTransitionMode::Transition));
    }

    // How many texels of the frame differ from the pattern.
    int Changed(const std::vector<uint8_t>& back) const
    {
        // Compares whole texels of four bytes with `pattern` as it is now. A test that uploads
        // another frame has to change `pattern` along with it, as the SSAO and SSR tests do.
        int changed = 0;
        for (size_t at = 0; at < back.size(); at += 4)
            changed += std::memcmp(&back[at], &pattern[at], 4) != 0 ? 1 : 0;
        return changed;
    }

    // Updates and draws the effect once; the frame read back.
    std::vector<uint8_t> DrawOnce(PostprocessEffect& effect)
    {
        // An effect without its material draws nothing and leaves the frame as it was. Without
        // this check, a test that expects an unchanged frame would pass for that reason.
        EXPECT_TRUE(effect.material) << "the built-in material of " << effect.name;
        EXPECT_TRUE(effect.UpdateViewport(0));
        EXPECT_TRUE(effect.Render());
        std::vector<uint8_t> back(pattern.size());
        const TextureRegion all{0, kSize, 0, kSize, 0, 1};
        // Reads the main target's colour texture and not the effect's own target, so the result
        // shows what reached the frame.
        EXPECT_TRUE(renderer->adapter->ReadTexture(color.Get(), &all, 0, 1, PixelFormat::Unknown, back.data(), 0));
        return back;
    }

    int64_t since = 0;
    // The frame as uploaded, four bytes per texel and row by row. It serves both as the source for
    // `color` and as the reference for the comparison.
    std::vector<uint8_t> pattern;
    RefPtr<ITexture> color;
    RefPtr<ITexture> depth;
};

TEST_F(PostprocessEffectGLTest, FXAASoftensTheDiagonalAndKeepsFlatRegions)
{
    KELog::Get().SetValue("Effect/FXAA", 1.0f);
    std::vector<uint8_t> back;
    {
        ke::studio::FXAAEffect effect;
        back = DrawOnce(effect);
    }
    int changedNearEdge = 0;
    int changedFar = 0;
    for (uint32_t y = 0; y < kSize; ++y)
        for (uint32_t x = 0; x < kSize; ++x)
        {
            const size_t at = (y * kSize + x) * 4;
            const bool changed = std::memcmp(&back[at], &pattern[at], 4) != 0;
            // How far the texel lies from the diagonal along its row. The band of distance 0 to 2
            // holds 64 + 126 + 124 = 314 texels, and smoothing has to change more than 32 of them.
            // Outside the band not a single texel may change.
            const int distance = std::abs(static_cast<int>(x) - static_cast<int>(y));
            (distance <= 2 ? changedNearEdge : changedFar) += changed ? 1 : 0;
        }
    EXPECT_EQ(changedFar, 0);
    EXPECT_GT(changedNearEdge, int(kSize) / 2);
    EXPECT_EQ(ke::test::CountLoggedSince(since, "Failed"), 0u);
}

TEST_F(PostprocessEffectGLTest, ScreenColourCoversTheFrameByItsAlphaOnceAndThenLeavesIt)
{
    KELog::Get().SetValue("Dev/EnableScreenColor", 1.0f);
    ke::studio::ScreenColorEffect effect;
    effect.color = {1.0f, 0.0f, 0.0f, 1.0f};
    effect.showNow = true;
    // Full alpha covers the frame completely, so no trace of the pattern is left and all texels
    // can be compared with one exact colour.
    std::vector<uint8_t> back = DrawOnce(effect);
    for (size_t at = 0; at < back.size(); at += 4)
        ASSERT_EQ((std::array<uint8_t, 4>{back[at], back[at + 1], back[at + 2], back[at + 3]}),
                  (std::array<uint8_t, 4>{255, 0, 0, 255}))
            << at / 4;
    // Half cover over the black corner; nothing on the next, unrequested view.
    effect.color = {1.0f, 0.0f, 0.0f, 0.5f};
    effect.showNow = true;
    // The frame is not uploaded again between the draws and is red from the first one. Red at half
    // cover over red stays at 255, and the tolerance of 1 allows for rounding in the blend.
    back = DrawOnce(effect);
    const size_t corner = (kSize - 1) * kSize * 4;
    EXPECT_NEAR(back[corner], 255, 1);
    back = DrawOnce(effect);
    EXPECT_NEAR(back[corner], 255, 1) << "the frame read back is the one drawn before";
    // A request is used up by the draw that served it, and `keepShowing` was never set here.
    EXPECT_FALSE(effect.showNow);
    EXPECT_EQ(ke::test::CountLoggedSince(since, "Failed"), 0u);
    KELog::Get().SetValue("Dev/EnableScreenColor", 0.0f);
}
TEST_F(PostprocessEffectGLTest, ToneMappingBrightensTheBlackAndKeepsTheWhite)
{
    KELog::Get().SetValue("Dev/EnableToneMapping", 1.0f);
    KELog::Get().SetValue("Dev/ToneMapping/Brightness", 0.25f);
    KELog::Get().SetValue("Dev/ToneMapping/Contrast", 1.0f);
    std::vector<uint8_t> back;
    {
        ke::studio::TonemappingEffect effect;
        back = DrawOnce(effect);
    }
    const size_t black = (kSize - 1) * kSize * 4;
    const size_t white = (kSize - 1) * 4;
    // Brightness 0.25 with contrast 1 adds a quarter of the range to black: 0.25 x 255 = 63.75,
    // which is stored as about 64. White would go above the range and is held at 255.
    EXPECT_NEAR(back[black], 64, 1);
    EXPECT_EQ(back[white], 255);
    EXPECT_EQ(ke::test::CountLoggedSince(since, "Failed"), 0u);
    for (const char* key : {"Dev/EnableToneMapping", "Dev/ToneMapping/Brightness"})
        KELog::Get().SetValue(key, 0.0f);
    KELog::Get().SetValue("Dev/ToneMapping/Contrast", 1.001f);
}

// Depth 1 is the far plane: the whole frame blurs, the diagonal softens and
// the flat regions stay; at depth 0, the near plane, nothing changes.
TEST_F(PostprocessEffectGLTest, DepthOfFieldBlursTheFarAndKeepsTheNear)
{
    KELog::Get().SetValue("Dev/EnableDOF", 1.0f);
    for (const auto& [depthValue, blurred] : {std::pair{1.0f, true}, std::pair{0.0f, false}})
    {
        SCOPED_TRACE(depthValue);
        // Also makes a new main target for each case, while the colour texture stays the same.
        // That is why the pattern is written back at the end of the loop.
        AttachDepth(depthValue);
        std::vector<uint8_t> back;
        {
            ke::studio::DepthOfFieldEffect effect;
            back = DrawOnce(effect);
        }
        if (blurred)
        {
            // More than 64 texels, so the blur has to reach beyond a one-texel line along the
            // diagonal. The corner checked next has nothing but black around it, so blurring
            // cannot change it.
            EXPECT_GT(Changed(back), int(kSize));
            EXPECT_EQ(back[(kSize - 1) * kSize * 4], 0) << "the flat black corner";
        }
        else
        {
            EXPECT_EQ(Changed(back), 0);
        }
        // The next case starts from the pattern again.
        const TextureRegion all{0, kSize, 0, kSize, 0, 1};
        ASSERT_TRUE(renderer->adapter->WriteTexture(color.Get(), &all, 0, 1, PixelFormat::Unknown, pattern.data(), 0));
    }
    EXPECT_EQ(ke::test::CountLoggedSince(since, "Failed"), 0u);
    KELog::Get().SetValue("Dev/EnableDOF", 0.0f);
}

// The noise texture as the device holds it: the low bytes of mt19937's
// first outputs from its default seed, whatever the switch.
TEST_F(PostprocessEffectGLTest, SSAONoiseReadsBackAsTheTwisterMadeIt)
{
    ke::studio::SSAOEffect effect;
    // The update alone makes the noise; no draw and no switch is needed.
    ASSERT_TRUE(effect.UpdateViewport(0));
    ASSERT_TRUE(effect.noiseTexture);
    std::vector<uint8_t> noise(8 * 8 * 4);
    const TextureRegion all{0, 8, 0, 8, 0, 1};
    ASSERT_TRUE(renderer->adapter->ReadTexture(effect.noiseTexture.Get(), &all, 0, 1, PixelFormat::RGBA8888,
                                               noise.data(), 0));
    EXPECT_EQ((std::vector<uint8_t>(noise.begin(), noise.begin() + 4)), (std::vector<uint8_t>{92, 246, 238, 121}));
    std::mt19937 twister;
    // A second generator with the same default seed replays the sequence. All 256 bytes have to
    // match in order, one output per byte, which also covers the way from upload to device and
    // back.
    for (uint8_t& byte : noise)
        EXPECT_EQ(byte, static_cast<uint8_t>(twister() % 256));
}

// A grey floor 3 units from the camera, flat or with a square raised to
// 2.6 units in the middle: occlusion darkens the floor around the square
// and nothing else; a flat floor occludes nothing.
TEST_F(PostprocessEffectGLTest, SSAODarkensOnlyAroundARaisedSquare)
{
    ke::CameraProjection projection(0.5f, 100.0f, 60.0f, 1.0f);
    // Replaces the whole view, not just its size, because SSAO works back from stored depth to
    // positions and needs the projection that the depths below are computed with.
    renderer->contextStack.back()[0] = ke::renderer::Context({0, 0, int32_t(kSize), int32_t(kSize)},
                                                             TMatrix4<float>(), projection.GetMatrix(),
                                                             TMatrix4<float>());
    // The stored depth of a point at that distance, in 24 bits over the stencil byte.
    const auto stored = [](float distance) {
        const float n = 0.5f;
        const float f = 100.0f;
        // The usual perspective depth in the range -1 to 1, moved to 0 to 1 and scaled to 24 bits.
        // The near plane, 0.5, gives 0 and the far plane, 100, gives 1. At a distance of 3, clip
        // is (100.5 - 33.33) / 99.5 = 0.675, which is stored as 0.8375 of the full range. The
        // shift by 8 leaves the stencil byte at 0.
        const float clip = (f + n - 2.0f * n * f / distance) / (f - n);
        return static_cast<uint32_t>(std::lround((clip * 0.5f + 0.5f) * 16777215.0f)) << 8;
    };
    // The square covers texels 28 to 35 in both directions, eight by eight; `kTo` is the first one
    // outside.
    constexpr uint32_t kFrom = 28;
    constexpr uint32_t kTo = 36;
    constexpr int kReach = 20;
    // Changes the three colour bytes to an even grey and leaves alpha alone. `Changed` then
    // measures against this floor, on which any darkening is the effect's doing.
    for (size_t at = 0; at < pattern.size(); at += 4)
        std::fill_n(&pattern[at], 3, uint8_t{200});
    KELog::Get().SetValue("Dev/EnableSSAO", 1.0f);
    KELog::Get().SetValue("Dev/SSAORadius", 0.25f);
    KELog::Get().SetValue("Dev/SSAOIntensity", 1.0f);
    for (const bool raised : {false, true})
    {
        SCOPED_TRACE(raised ? "raised square" : "flat floor");
        // The cleared depth does not matter here, because the computed depths are written over it
        // below. The call is needed for the depth texture and for a main target that has one.
        AttachDepth(0.0f);
        const TextureRegion all{0, kSize, 0, kSize, 0, 1};
        std::vector<uint32_t> depths(kSize * kSize, stored(3.0f));
        if (raised)
            for (uint32_t y = kFrom; y < kTo; ++y)
                for (uint32_t x = kFrom; x < kTo; ++x)
                    depths[y * kSize + x] = stored(2.6f);
        ASSERT_TRUE(renderer->adapter->WriteTexture(depth.Get(), &all, 0, 1, PixelFormat::Unknown, depths.data(), 0));
        // The previous round drew into the same texture, so the grey is uploaded again each time.
        ASSERT_TRUE(renderer->adapter->WriteTexture(color.Get(), &all, 0, 1, PixelFormat::Unknown, pattern.data(), 0));
        std::vector<uint8_t> back;
        {
            ke::studio::SSAOEffect effect;
            EXPECT_TRUE(effect.applyMaterial && effect.blurMaterial);
            back = DrawOnce(effect);
        }
        int darkenedNear = 0;
        int changedFar = 0;
        for (uint32_t y = 0; y < kSize; ++y)
            for (uint32_t x = 0; x < kSize; ++x)
            {
                const uint8_t value = back[(y * kSize + x) * 4];
                const auto outside = [](uint32_t v) {
                    // The distance to the square along one axis, 0 inside it. Both sides count
                    // alike: 27 gives 28 - 27 = 1, and 36 gives 36 - 36 + 1 = 1.
                    return std::max(0, std::max(int(kFrom) - int(v), int(v) - int(kTo) + 1));
                };
                const int distance = std::max(outside(x), outside(y));
                // The larger of the two axis distances forms square rings around the raised part.
                // Beyond 20 texels the value must be exactly 200. Nearer, only a drop below 195
                // counts, so slight changes are not taken for the ring. The square itself, at
                // distance 0, is left out of both counts.
                if (distance > kReach)
                    changedFar += value != 200 ? 1 : 0;
                else if (distance > 0)
                    darkenedNear += value < 195 ? 1 : 0;
            }
        EXPECT_EQ(changedFar, 0);
        if (raised)
        {
            // More than 32 texels, as many as the four sides of the square have together.
            EXPECT_GT(darkenedNear, int(kTo - kFrom) * 4) << "a dark ring around the square";
        }
        else
        {
            EXPECT_EQ(Changed(back), 0);
        }
    }
    EXPECT_EQ(ke::test::CountLoggedSince(since, "Failed"), 0u);
    EXPECT_EQ(ke::test::CountLoggedSince(since, "was not found"), 0u) << "every uniform is set";
    KELog::Get().SetValue("Dev/EnableSSAO", 0.0f);
    // Back to the start values and not to 0, since these settings would otherwise carry over into
    // later tests of the same process.
    KELog::Get().SetValue("Dev/SSAORadius", 1.0f);
    KELog::Get().SetValue("Dev/SSAOIntensity", 0.8f);
}

// SSAO off and the renderer's fog on: the apply pass alone lays the fog
// colour over what was drawn (depth below 1) and leaves the rest.
TEST_F(PostprocessEffectGLTest, SSAOApplyPassCarriesTheFogWhileSwitchedOff)
{
    KELog::Get().SetValue("Dev/EnableSSAO", 0.0f);
    ke::renderer::ShaderGlobals& globals = ke::renderer::GetShaderGlobals();
    // A copy and not a reference: the globals are shared by the whole process, and the end of the
    // test restores all of them from it.
    const ke::renderer::ShaderGlobals saved = globals;
    globals.fogParams = {0.5f, 0.0f, 0.0f};
    globals.fogColor = {1.0f, 0.0f, 0.0f, 1.0f};
    renderer->SetFlags(static_cast<uint64_t>(ke::renderer::RendererStateFlags::Fog));
    // Depth 0.5 stands for something drawn and depth 1 for the empty background, which fog leaves
    // alone. The effect draws in both cases, so the second one shows that the shader itself spares
    // those texels.
    for (const auto& [depthValue, fogged] : {std::pair{0.5f, true}, std::pair{1.0f, false}})
    {
        SCOPED_TRACE(depthValue);
        AttachDepth(depthValue);
        std::vector<uint8_t> back;
        {
            ke::studio::SSAOEffect effect;
            back = DrawOnce(effect);
        }
        if (fogged)
        {
            const size_t black = (kSize - 1) * kSize * 4;
            // Fog mixes towards pure red. Black can gain red but no green, and white keeps its
            // full red and loses green, so both directions of the mix are covered.
            EXPECT_GT(back[black], 0) << "black turns towards red";
            EXPECT_EQ(back[black + 1], 0);
            const size_t white = (kSize - 1) * 4;
            EXPECT_EQ(back[white], 255);
            EXPECT_LT(back[white + 1], 255) << "white loses its green";
        }
        else
        {
            EXPECT_EQ(Changed(back), 0);
        }
        const TextureRegion all{0, kSize, 0, kSize, 0, 1};
        // The fogged frame is replaced by the pattern, because the second case compares all texels
        // with it.
        ASSERT_TRUE(renderer->adapter->WriteTexture(color.Get(), &all, 0, 1, PixelFormat::Unknown, pattern.data(), 0));
    }
    EXPECT_EQ(ke::test::CountLoggedSince(since, "Failed"), 0u);
    EXPECT_EQ(ke::test::CountLoggedSince(since, "was not found"), 0u);
    renderer->ClearFlags(static_cast<uint64_t>(ke::renderer::RendererStateFlags::Fog));
    globals = saved;
}

// A grey floor 3 units away with a red square raised to 2.6 units; only a
// strip of floor left of the square reflects, its normal leaning towards
// the square. The reflection lays red over that strip where its rays meet
// the square's side, and nothing changes anywhere else.
TEST_F(PostprocessEffectGLTest, SSRReflectsTheSquareOnlyInTheReflectiveStrip)
{
    ke::CameraProjection projection(0.5f, 100.0f, 60.0f, 1.0f);
    renderer->contextStack.back()[0] = ke::renderer::Context({0, 0, int32_t(kSize), int32_t(kSize)},
                                                             TMatrix4<float>(), projection.GetMatrix(),
                                                             TMatrix4<float>());
    // Turns a distance into the stored 24-bit depth with the same near and far planes as the
    // projection above. If the two differed, the reflected rays would look for the square at a
    // wrong distance.
    const auto stored = [](float distance) {
        const float n = 0.5f;
        const float f = 100.0f;
        const float clip = (f + n - 2.0f * n * f / distance) / (f - n);
        return static_cast<uint32_t>(std::lround((clip * 0.5f + 0.5f) * 16777215.0f)) << 8;
    };
    constexpr uint32_t kFrom = 28;
    constexpr uint32_t kTo = 36;
    const auto inSquare = [&](uint32_t x, uint32_t y) { return x >= kFrom && x < kTo && y >= kFrom && y < kTo; };
    // 16 x 16 texels that end at x = 23, four short of the square, and reach four rows above and
    // below it.
    const auto inStrip = [&](uint32_t x, uint32_t y) { return x >= 8 && x < 24 && y >= 24 && y < 40; };
    std::vector<uint32_t> depths(kSize * kSize);
    // Zero throughout means no reflection, so the strip is the one place where the effect may
    // change the frame.
    std::vector<uint8_t> normals(kSize * kSize * 4, 0);
    for (uint32_t y = 0; y < kSize; ++y)
        for (uint32_t x = 0; x < kSize; ++x)
        {
            const size_t at = y * kSize + x;
            depths[at] = stored(inSquare(x, y) ? 2.6f : 3.0f);
            const std::array<uint8_t, 4> grey{100, 100, 100, 255};
            const std::array<uint8_t, 4> red{255, 0, 0, 255};
            std::memcpy(&pattern[at * 4], (inSquare(x, y) ? red : grey).data(), 4);
            // (0.661, 0, 0.75) as n * 0.5 + 0.5, fully reflective.
            const std::array<uint8_t, 4> leaning{212, 128, 223, 255};
            // Each component is stored as (n * 0.5 + 0.5) * 255: 0.661 gives 212, 0 gives 128 and
            // 0.75 gives 223. The positive x leans to the right, where the square lies, and the
            // length of the vector is about 1.
            if (inStrip(x, y))
                std::memcpy(&normals[at * 4], leaning.data(), 4);
        }
    // Called for the depth texture. The main target it builds has no normals and is replaced
    // further down by one with all three attachments over the same depth and colour.
    AttachDepth(0.0f);
    TextureDesc desc;
    desc.type = TextureType::Texture2D;
    desc.format = PixelFormat::RGBA8888;
    desc.usage = 23;
    desc.width = desc.height = kSize;
    desc.depth = desc.layerCount = desc.mipCount = 1;
    const RefPtr<ITexture> normal(
        renderer->adapter->CreateTexture(&desc, PixelFormat::Unknown, normals.data(), false, "normals"));
    ASSERT_TRUE(normal);
    RenderTargetDesc target;
    target.width = target.height = kSize;
    target.layerCount = 1;
    target.attachments =
        Bits(RTAttachmentFlags::DepthAndStencil) | Bits(RTAttachmentFlags::Color0) | Bits(RTAttachmentFlags::Color1);
    ITexture* const attachments[] = {depth.Get(), color.Get(), normal.Get()};
    renderer->SetRenderTarget(nullptr);
    main = RefPtr<IRenderTarget>(
        renderer->adapter->CreateRenderTarget(&target, attachments, "main with normals", nullptr, false));
    ASSERT_TRUE(main);
    renderer->SetRenderTarget(main.Get());
    const TextureRegion all{0, kSize, 0, kSize, 0, 1};
    // The contents come after the target is complete: the depths replace the cleared value, and
    // the colour replaces the diagonal pattern uploaded by the fixture.
    ASSERT_TRUE(renderer->adapter->WriteTexture(depth.Get(), &all, 0, 1, PixelFormat::Unknown, depths.data(), 0));
    ASSERT_TRUE(renderer->adapter->WriteTexture(color.Get(), &all, 0, 1, PixelFormat::Unknown, pattern.data(), 0));

    KELog::Get().SetValue("Dev/EnableSSR", 1.0f);
    std::vector<uint8_t> back;
    {
        ke::studio::SSREffect effect;
        EXPECT_TRUE(effect.hyperZMaterial);
        back = DrawOnce(effect);
    }
    int reddened = 0;
    int changedElsewhere = 0;
    for (uint32_t y = 0; y < kSize; ++y)
        for (uint32_t x = 0; x < kSize; ++x)
        {
            const size_t at = (y * kSize + x) * 4;
            const bool changed = std::memcmp(&back[at], &pattern[at], 4) != 0;
            // Outside the strip any difference counts, the square included. Inside, a texel counts
            // when it has clearly turned from grey 100 to red: more than 150 red and less than 50
            // green. Texels that change less are ignored, since not every ray meets the square.
            if (!inStrip(x, y))
                changedElsewhere += changed ? 1 : 0;
            else if (changed && back[at] > 150 && back[at + 1] < 50)
                ++reddened;
        }
    EXPECT_EQ(changedElsewhere, 0);
    // More than 16 texels, or over two for each of the square's eight rows.
    EXPECT_GT(reddened, int(kTo - kFrom) * 2) << "the strip's rows beside the square see it";
    EXPECT_EQ(ke::test::CountLoggedSince(since, "Failed"), 0u);
    EXPECT_EQ(ke::test::CountLoggedSince(since, "was not found"), 0u) << "every uniform is set";
    KELog::Get().SetValue("Dev/EnableSSR", 0.0f);
}

// Nothing marked in the stencil: the mask stays empty and the frame as it
// was; the built-in materials draw without an error.
TEST_F(PostprocessEffectGLTest, OutlineWithoutStencilMarksLeavesTheFrame)
{
    KELog::Get().SetValue("Dev/EnableOutline", 1.0f);
    // The clear also sets the stencil to 0, so no texel carries a mark and the mask has nothing to
    // cover.
    AttachDepth(1.0f);
    std::vector<uint8_t> back;
    {
        ke::studio::OutlineEffect effect;
        EXPECT_TRUE(effect.maskMaterial);
        back = DrawOnce(effect);
    }
    // Both passes still run. An empty mask must compose to nothing, with neither outline nor
    // highlight.
    EXPECT_EQ(Changed(back), 0);
    EXPECT_EQ(ke::test::CountLoggedSince(since, "Failed"), 0u);
    KELog::Get().SetValue("Dev/EnableOutline", 0.0f);
}

// A fade-in starts from the colour over the whole view.
TEST_F(PostprocessEffectGLTest, ScreenTransitionFadeInStartsFromTheColour)
{
    KELog::Get().SetValue("Dev/EnableScreenTransition", 1.0f);
    // With 100 seconds to go, the first frame lies practically at the start of the fade, where the
    // colour still covers the view completely. A short duration could already let the frame show
    // through.
    KELog::Get().SetValue("Dev/ScreenTransition/AnimationDuration", 100.0f);
    std::vector<uint8_t> back;
    {
        ke::studio::ScreenTransitionEffect effect;
        effect.fadeIn = true;
        effect.RestartAnimation({0, 0, 255, 255});
        back = DrawOnce(effect);
    }
    // Alpha is left out, as it says nothing about the colour seen. `ASSERT_EQ` stops at the first
    // wrong texel and prints its index, which avoids thousands of messages.
    for (size_t at = 0; at < back.size(); at += 4)
        ASSERT_EQ((std::array<uint8_t, 3>{back[at], back[at + 1], back[at + 2]}), (std::array<uint8_t, 3>{0, 0, 255}))
            << at / 4;
    EXPECT_EQ(ke::test::CountLoggedSince(since, "Failed"), 0u);
    KELog::Get().SetValue("Dev/EnableScreenTransition", 0.0f);
    KELog::Get().SetValue("Dev/ScreenTransition/AnimationDuration", 2.0f);
}
// The chain's shaders as both back ends compile them, and the uniforms the
// effects set in the Vulkan modules.
TEST(PostprocessShaderTest, EveryShaderCompilesForBothBackEndsWithItsUniforms)
{
    // As with the GL adapter, a missing tool fails the test, because skipping it would leave the
    // shaders unchecked without notice.
    for (const char* tool : {"glslangValidator", "spirv-cross"})
        if (!ke::test::HaveTool(tool))
            FAIL() << tool << " is missing (packages glslang-tools, spirv-cross)";
    ke::test::TempDir dir;
    using ke::graphics::ShaderType;
    struct Case
    {
        const char* file;
        ShaderType stage;
        // The names the compiled module has to contain. They must match what the effects set, so
        // renaming a uniform in a shader means changing the effect and this table too.
        std::vector<std::string> uniforms;
    };
    const Case cases[] = {
        {"ssao.fs", ShaderType::Fragment,
         {"h_vtw", "h_proj", "c_rand_scale", "c_near_far", "radius", "intensity", "c_depth", "c_rand"}},
        {"ssao2.fs", ShaderType::Fragment, {"apply_ssao", "c_framebuffer", "c_depth", "c_aoFBO"}},
        {"blur.fs", ShaderType::Fragment, {"c_direction", "c_renderbuffer"}},
        {"hyperz.fs", ShaderType::Fragment, {"c_depth"}},
        {"ssr.fs", ShaderType::Fragment,
         {"h_proj", "h_projInv", "h_view", "c_depth", "c_color", "c_normal", "c_hyper_depth"}},
        {"dof.fs", ShaderType::Fragment, {"c_pixelSize", "c_near_far", "c_framebuffer", "c_depth", "c_half_framebuffer"}},
        {"tonemapping.fs", ShaderType::Fragment, {"c_brith_cont", "c_framebuffer"}},
        {"outline.fs", ShaderType::Fragment, {"outlineColor", "highlightColor", "cStencilTexture"}},
        {"outline_color.fs", ShaderType::Fragment, {}},
        {"fxaa.fs", ShaderType::Fragment, {"fxaaQualityRcpFrame", "c_framebuffer"}},
        {"screentransition.fs", ShaderType::Fragment, {"color", "mode", "c_framebuffer"}},
    };
    for (const Case& c : cases)
        ke::test::ExpectBuiltInShaderCompiles(dir, c.file, c.stage, c.uniforms);
    // The vertex stages are checked for compiling, with no uniforms asked for.
    for (const char* vertex : {"ssao.vs", "ssao2.vs", "blur.vs", "hyperz.vs", "ssr.vs", "dof.vs", "tonemapping.vs",
                               "outline.vs", "fxaa.vs", "screentransition.vs"})
        ke::test::ExpectBuiltInShaderCompiles(dir, vertex, ShaderType::Vertex, {});
}
} // namespace
