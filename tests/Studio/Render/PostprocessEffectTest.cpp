#include "Studio/Render/PostprocessEffect.h"

#include "Core/Asset/Assets.h"
#include "Core/System/KELog.h"
#include "Graphics/Adapter.h"
#include "Renderer/Effect.h"
#include "Renderer/ForwardingAdapter.h"
#include "Renderer/Material.h"
#include "Renderer/RendererTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
using namespace ke::graphics;
using ke::PixelFormat;
using ke::renderer::Material;
using ke::studio::PostprocessEffect;

constexpr const char* kShader = "#if defined(KE_SHADER_VERTEX)\nvoid KEMain() {}\n#else\nvoid KEMain() {}\n#endif\n";

class PostprocessEffectTest : public ke::test::RendererFixture
{
protected:
    void SetUp() override
    {
        RendererFixture::SetUp();
        ASSERT_TRUE(MakeRenderer());
        fake = &ke::test::ForwardingAdapter::Install(renderer->adapter);
        const auto shader = AddFile("fx/plain.glsl", kShader);
        auto effect = std::make_shared<ke::renderer::Effect>();
        effect->shaderFiles[ShaderType::Vertex] = ke::AssetLink(shader);
        effect->shaderFiles[ShaderType::Fragment] = ke::AssetLink(shader);
        material = std::make_shared<Material>(ke::AssetLink(AddObjectFile("fx/plain.keEffect", effect)), "plain");
        SetViewSize(320, 200);
        main = MakeMainTarget(320, 200);
        ASSERT_TRUE(main);
        renderer->SetRenderTarget(main.Get());
    }
    void TearDown() override
    {
        renderer->SetRenderTarget(nullptr);
        main.Reset();
        material.reset();
        renderer->graphicsPso.ReleaseAll();
        RendererFixture::TearDown();
    }

    void SetViewSize(int32_t width, int32_t height)
    {
        renderer->contextStack.back()[0].SetViewport({0, 0, width, height});
    }

    // A target like the studio's main one: depth-stencil and colour.
    RefPtr<IRenderTarget> MakeMainTarget(uint32_t width, uint32_t height)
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
        desc.format = PixelFormat::RGBA8888;
        const RefPtr<ITexture> color(renderer->adapter->CreateTexture(&desc, PixelFormat::Unknown, nullptr, false, "c"));
        RenderTargetDesc target;
        target.width = width;
        target.height = height;
        target.layerCount = 1;
        target.attachments = Bits(RTAttachmentFlags::DepthAndStencil) | Bits(RTAttachmentFlags::Color0);
        ITexture* const attachments[] = {depth.Get(), color.Get()};
        return RefPtr<IRenderTarget>(renderer->adapter->CreateRenderTarget(&target, attachments, "main", nullptr, false));
    }

    ke::test::ForwardingAdapter* fake = nullptr;
    std::shared_ptr<Material> material;
    RefPtr<IRenderTarget> main;
};

TEST_F(PostprocessEffectTest, ConstructionMakesTheFullScreenTriangleAndThreeSamplers)
{
    PostprocessEffect effect("Effect", material);
    const auto& view = effect.vertexBuffer.view;
    EXPECT_EQ(view.topology, PrimitiveTopology::TriangleStrip);
    EXPECT_EQ(view.indexBinding, nullptr);
    EXPECT_EQ(view.vertexCount, 3u);
    ASSERT_EQ(effect.vertexBuffer.dataStreams.size(), 1u);
    EXPECT_EQ(effect.vertexBuffer.name, "Postprocess_vb");

    struct Expected
    {
        ISampler* sampler;
        TextureWrap wrap;
        TextureFiltering filtering;
    };
    for (const Expected& e : {Expected{effect.linearSampler.Get(), TextureWrap::ClampToEdge, TextureFiltering::Linear},
                              Expected{effect.nearestRepeatSampler.Get(), TextureWrap::Repeat, TextureFiltering::None},
                              Expected{effect.nearestSampler.Get(), TextureWrap::ClampToEdge, TextureFiltering::None}})
    {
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
    const int before = fake->targetsMade;
    ASSERT_TRUE(effect.UpdateViewport(0));
    ASSERT_TRUE(effect.renderTarget);
    EXPECT_EQ(effect.renderTarget->GetDesc()->width, 320u);
    EXPECT_EQ(effect.renderTarget->GetDesc()->attachments, Bits(RTAttachmentFlags::Color0));
    IRenderTarget* first = effect.renderTarget.Get();
    ASSERT_TRUE(effect.UpdateViewport(0));
    EXPECT_EQ(effect.renderTarget.Get(), first);
    EXPECT_EQ(fake->targetsMade, before + 1);

    SetViewSize(640, 360);
    ASSERT_TRUE(effect.UpdateViewport(0));
    ASSERT_TRUE(effect.renderTarget);
    EXPECT_EQ(effect.renderTarget->GetDesc()->width, 640u);
    EXPECT_EQ(effect.renderTarget->GetDesc()->height, 360u);
    EXPECT_EQ(fake->targetsMade, before + 2) << "one new target for the new size";

    fake->failTargetsFrom = fake->targetsMade;
    SetViewSize(100, 50);
    EXPECT_TRUE(effect.UpdateViewport(0));
    EXPECT_FALSE(effect.renderTarget);
    EXPECT_TRUE(effect.Render()) << "no target: nothing drawn";
    fake->failTargetsFrom = -1;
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
    EXPECT_EQ(fake->lastCommands.at(0).count, 3);
    EXPECT_EQ(renderer->currentRenderTarget.Get(), main.Get());
    EXPECT_EQ(fake->regions.back(), "Effect");
    const auto* framebuffer = material->FindValue("c_framebuffer");
    ASSERT_NE(framebuffer, nullptr);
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
    effect.shareMainDepthStencil = true;
    ASSERT_TRUE(effect.UpdateViewport(0));
    ASSERT_TRUE(effect.renderTarget);
    EXPECT_EQ(effect.renderTarget->GetAttachment(Bits(RTAttachmentFlags::DepthAndStencil)),
              main->GetAttachment(Bits(RTAttachmentFlags::DepthAndStencil)));
    EXPECT_NE(effect.renderTarget->GetAttachment(Bits(RTAttachmentFlags::Color0)), nullptr);

    renderer->SetRenderTarget(nullptr);
    PostprocessEffect orphan("Orphan", material);
    orphan.shareMainDepthStencil = true;
    EXPECT_TRUE(orphan.UpdateViewport(0));
    EXPECT_FALSE(orphan.renderTarget);
    EXPECT_TRUE(Logged("unknown texture type of the depth attachment"));
    const int draws = fake->draws;
    EXPECT_TRUE(orphan.Render());
    EXPECT_EQ(fake->draws, draws);
}
TEST_F(PostprocessEffectTest, FXAAFollowsItsSwitchAndDrawsStraightIntoTheMainTarget)
{
    ke::studio::FXAAEffect effect;
    EXPECT_EQ(effect.name, "FXAAEffect");
    effect.material = material;
    KELog::Get().SetValue("Effect/FXAA", 1.0f);
    ASSERT_TRUE(effect.UpdateViewport(0));
    int draws = fake->draws;
    EXPECT_TRUE(effect.Render());
    EXPECT_EQ(fake->draws, draws + 1);
    EXPECT_EQ(renderer->currentRenderTarget.Get(), main.Get()) << "drawn into the main target";
    const auto& rcp = std::get<TVector2<float>>(*material->FindValue("fxaaQualityRcpFrame"));
    EXPECT_FLOAT_EQ(rcp.x, 1.0f / 320.0f);
    EXPECT_FLOAT_EQ(rcp.y, 1.0f / 200.0f);
    const auto& source = std::get<ke::renderer::TexturePair>(*material->FindValue("c_framebuffer"));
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
    const Step steps[] = {{0.0f, 0, 0}, {1.0f, -1, 1}, {1.0f, -1, 0}, {1.0f, 1, 1}, {1.0f, -1, 1},
                          {0.0f, -1, 0}, {1.0f, -1, 1}, {1.0f, 0, 1}, {1.0f, -1, 0}};
    int index = 0;
    for (const Step& step : steps)
    {
        SCOPED_TRACE(index++);
        KELog::Get().SetValue("Dev/EnableScreenColor", step.enabled);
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
    const auto& color = std::get<TVector4<float>>(*material->FindValue("color"));
    EXPECT_EQ(color.x, 1.0f);
    EXPECT_EQ(color.w, 0.75f);
    KELog::Get().SetValue("Dev/EnableScreenColor", 0.0f);
}

TEST_F(PostprocessEffectTest, ToneMappingSkipsTheNeutralPairAndHandsOverBrightnessAndContrast)
{
    ke::studio::TonemappingEffect effect;
    effect.material = material;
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
    const auto& last = std::get<TVector2<float>>(*material->FindValue("c_brith_cont"));
    EXPECT_FLOAT_EQ(last.x, 0.75f);
    EXPECT_FLOAT_EQ(last.y, 2.0f);
    for (const char* key : {"Dev/EnableToneMapping", "Dev/ToneMapping/Brightness"})
        KELog::Get().SetValue(key, 0.0f);
    KELog::Get().SetValue("Dev/ToneMapping/Contrast", 1.001f);
}

TEST_F(PostprocessEffectTest, DepthOfFieldKeepsAHalfTargetAndHandsOverPixelSizeAndPlanes)
{
    ke::studio::DepthOfFieldEffect effect;
    EXPECT_EQ(effect.name, "DepthOfFieldEffect");
    effect.material = material;
    KELog::Get().SetValue("Dev/EnableDOF", 0.0f);
    ASSERT_TRUE(effect.UpdateViewport(0));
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
    EXPECT_EQ(fake->draws, draws + 1);
    const auto& pixel = std::get<TVector2<float>>(*material->FindValue("c_pixelSize"));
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
    effect.maskMaterial = material;
    KELog::Get().SetValue("Dev/EnableOutline", 1.0f);
    ASSERT_TRUE(effect.UpdateViewport(0));
    ASSERT_TRUE(effect.renderTarget);
    EXPECT_EQ(effect.renderTarget->GetDesc()->attachments,
              Bits(RTAttachmentFlags::DepthAndStencil) | Bits(RTAttachmentFlags::Color0))
        << "the mask pass sees the scene's stencil marks";
    const int draws = fake->draws;
    const size_t clears = fake->clears.size();
    EXPECT_TRUE(effect.Render());
    EXPECT_EQ(fake->draws, draws + 2);
    ASSERT_EQ(fake->clears.size(), clears + 1);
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
    KELog::Get().SetValue("Dev/ScreenTransition/AnimationDuration", 100.0f);
    const auto mode = [&] { return std::get<int32_t>(*material->FindValue("mode")); };
    const auto draw = [&]
    {
        EXPECT_TRUE(effect.UpdateViewport(0));
        const int draws = fake->draws;
        EXPECT_TRUE(effect.Render());
        return fake->draws - draws;
    };
    EXPECT_EQ(draw(), 0) << "idle at start (progress 2)";

    // Fade types: cut to an integer, clamped, NaN ignored.
    for (const auto& [fadeType, expected] : {std::pair{2.7f, 2}, std::pair{1e30f, 2147483647},
                                             std::pair{-1e30f, -2147483647 - 1}, std::pair{NAN, -2147483647 - 1}})
    {
        KELog::Get().SetValue("Dev/ScreenTransition/FadeType", fadeType);
        draw();
        EXPECT_EQ(mode(), expected) << fadeType;
    }
    KELog::Get().SetValue("Dev/ScreenTransition/FadeType", 1.0f);

    effect.fadeIn = false;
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
        KELog::Get().SetValue("Dev/ScreenTransition/AnimationDuration", duration);
        effect.RestartAnimation({0, 0, 0, 0});
        const size_t done = CountLogged("Animation DONE");
        EXPECT_EQ(draw(), 1) << duration;
        EXPECT_GT(effect.progress, 1.0f);
        EXPECT_EQ(CountLogged("Animation DONE"), done + 1);
        EXPECT_EQ(draw(), 0) << duration;
    }

    KELog::Get().SetValue("Dev/ScreenTransition/AnimationDuration", 100.0f);
    effect.RestartAnimation({0, 0, 0, 0});
    KELog::Get().SetValue("Dev/EnableScreenTransition", 0.0f);
    EXPECT_EQ(draw(), 0) << "switched off";

    // A mode that is not an integer is reported once and read as 0.
    KELog::Get().SetValue("Dev/EnableScreenTransition", 1.0f);
    material->SetProperty("mode", 1.5f);
    draw();
    draw();
    EXPECT_EQ(CountLogged("uniform \"mode\" is not an integer"), 1u);
    EXPECT_EQ(mode(), 1) << "the fade type setting replaced it";
    KELog::Get().SetValue("Dev/EnableScreenTransition", 0.0f);
    KELog::Get().SetValue("Dev/ScreenTransition/AnimationDuration", 2.0f);
}

// The effects on llvmpipe with the built-in materials, over a 64 x 64
// frame that is white above its diagonal and black below.
class PostprocessEffectGLTest : public PostprocessEffectTest
{
protected:
    static constexpr uint32_t kSize = 64;

    void SetUp() override
    {
        PostprocessEffectTest::SetUp();
        renderer->SetRenderTarget(nullptr);
        main.Reset();
        renderer.reset();
        ke::renderer::SetRenderer(nullptr);
        if (!MakeRenderer(AdapterType::GL))
            FAIL() << "no OpenGL adapter (Mesa's llvmpipe: packages libegl-dev, libgl-dev)";
        since = KELog::Get().GetLastMessageId();
        ASSERT_NE(ke::Assets::AddSource(std::string(KE_BUILD_DATA_FOLDER) + "/Sdk/Assets", "App Data", false, false,
                                        true, true),
                  nullptr);
        SetViewSize(kSize, kSize);
        pattern.resize(kSize * kSize * 4);
        for (uint32_t y = 0; y < kSize; ++y)
            for (uint32_t x = 0; x < kSize; ++x)
            {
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
        target.attachments = Bits(RTAttachmentFlags::Color0);
        ITexture* const attachments[] = {color.Get()};
        main = RefPtr<IRenderTarget>(
            renderer->adapter->CreateRenderTarget(&target, attachments, "main", nullptr, false));
        ASSERT_TRUE(main);
        renderer->SetRenderTarget(main.Get());
    }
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
        renderer->SetRenderTarget(nullptr);
        main = RefPtr<IRenderTarget>(
            renderer->adapter->CreateRenderTarget(&target, attachments, "main with depth", nullptr, false));
        ASSERT_TRUE(main);
        renderer->SetRenderTarget(main.Get());
        ClearValue clear{};
        clear.depthStencil = {depthValue, 0};
        ASSERT_TRUE(renderer->adapter->ClearRenderTarget(main.Get(), Bits(RTAttachmentFlags::DepthAndStencil), &clear,
                                                         GfxResourceStateTransitionMode::Transition));
    }

    // How many texels of the frame differ from the pattern.
    int Changed(const std::vector<uint8_t>& back) const
    {
        int changed = 0;
        for (size_t at = 0; at < back.size(); at += 4)
            changed += std::memcmp(&back[at], &pattern[at], 4) != 0 ? 1 : 0;
        return changed;
    }

    // Updates and draws the effect once; the frame read back.
    std::vector<uint8_t> DrawOnce(PostprocessEffect& effect)
    {
        EXPECT_TRUE(effect.material) << "the built-in material of " << effect.name;
        EXPECT_TRUE(effect.UpdateViewport(0));
        EXPECT_TRUE(effect.Render());
        std::vector<uint8_t> back(pattern.size());
        const TextureRegion all{0, kSize, 0, kSize, 0, 1};
        EXPECT_TRUE(renderer->adapter->ReadTexture(color.Get(), &all, 0, 1, PixelFormat::Unknown, back.data(), 0));
        return back;
    }

    int64_t since = 0;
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
    std::vector<uint8_t> back = DrawOnce(effect);
    for (size_t at = 0; at < back.size(); at += 4)
        ASSERT_EQ((std::array<uint8_t, 4>{back[at], back[at + 1], back[at + 2], back[at + 3]}),
                  (std::array<uint8_t, 4>{255, 0, 0, 255}))
            << at / 4;
    // Half cover over the black corner; nothing on the next, unrequested view.
    effect.color = {1.0f, 0.0f, 0.0f, 0.5f};
    effect.showNow = true;
    back = DrawOnce(effect);
    const size_t corner = (kSize - 1) * kSize * 4;
    EXPECT_NEAR(back[corner], 255, 1);
    back = DrawOnce(effect);
    EXPECT_NEAR(back[corner], 255, 1) << "the frame read back is the one drawn before";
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
        AttachDepth(depthValue);
        std::vector<uint8_t> back;
        {
            ke::studio::DepthOfFieldEffect effect;
            back = DrawOnce(effect);
        }
        if (blurred)
        {
            EXPECT_GT(Changed(back), int(kSize));
            EXPECT_EQ(back[(kSize - 1) * kSize * 4], 0) << "the flat black corner";
        }
        else
            EXPECT_EQ(Changed(back), 0);
        // The next case starts from the pattern again.
        const TextureRegion all{0, kSize, 0, kSize, 0, 1};
        ASSERT_TRUE(renderer->adapter->WriteTexture(color.Get(), &all, 0, 1, PixelFormat::Unknown, pattern.data(), 0));
    }
    EXPECT_EQ(ke::test::CountLoggedSince(since, "Failed"), 0u);
    KELog::Get().SetValue("Dev/EnableDOF", 0.0f);
}

// Nothing marked in the stencil: the mask stays empty and the frame as it
// was; the built-in materials draw without an error.
TEST_F(PostprocessEffectGLTest, OutlineWithoutStencilMarksLeavesTheFrame)
{
    KELog::Get().SetValue("Dev/EnableOutline", 1.0f);
    AttachDepth(1.0f);
    std::vector<uint8_t> back;
    {
        ke::studio::OutlineEffect effect;
        EXPECT_TRUE(effect.maskMaterial);
        back = DrawOnce(effect);
    }
    EXPECT_EQ(Changed(back), 0);
    EXPECT_EQ(ke::test::CountLoggedSince(since, "Failed"), 0u);
    KELog::Get().SetValue("Dev/EnableOutline", 0.0f);
}

// A fade-in starts from the colour over the whole view.
TEST_F(PostprocessEffectGLTest, ScreenTransitionFadeInStartsFromTheColour)
{
    KELog::Get().SetValue("Dev/EnableScreenTransition", 1.0f);
    KELog::Get().SetValue("Dev/ScreenTransition/AnimationDuration", 100.0f);
    std::vector<uint8_t> back;
    {
        ke::studio::ScreenTransitionEffect effect;
        effect.fadeIn = true;
        effect.RestartAnimation({0, 0, 255, 255});
        back = DrawOnce(effect);
    }
    for (size_t at = 0; at < back.size(); at += 4)
        ASSERT_EQ((std::array<uint8_t, 3>{back[at], back[at + 1], back[at + 2]}), (std::array<uint8_t, 3>{0, 0, 255}))
            << at / 4;
    EXPECT_EQ(ke::test::CountLoggedSince(since, "Failed"), 0u);
    KELog::Get().SetValue("Dev/EnableScreenTransition", 0.0f);
    KELog::Get().SetValue("Dev/ScreenTransition/AnimationDuration", 2.0f);
}
} // namespace
