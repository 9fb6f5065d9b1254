/*
 * Creates layered render targets through the renderer and checks which attachments a list of
 * formats gives, what a refusal leaves behind, and how clearing and removal behave. A render
 * target holds one layer target per array layer, and these share the same textures. The forwarding
 * adapter counts the targets made, records the mask of each clear and can make creation fail from
 * a chosen target on. In the masks 0x2 is depth, 0x4 depth with stencil, and 0x8 to 0x40 are the
 * four colours.
 */
#include "Renderer/RenderTarget.h"

#include "Renderer/ForwardingAdapter.h"
#include "Renderer/RendererTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using ke::PixelFormat;
using ke::graphics::ITexture;

constexpr uint32_t kArray = 4; // Texture2DArray

class RenderTargetTest : public ke::test::RendererFixture
{
protected:
    void SetUp() override
    {
        RendererFixture::SetUp();
        ASSERT_TRUE(MakeRenderer());
        fake = &ke::test::ForwardingAdapter::Install(renderer->adapter);
    }

    ke::test::ForwardingAdapter* fake = nullptr;
};

TEST_F(RenderTargetTest, AttachmentsByFormat)
{
    // In the second case the formats map to 0x8, 0x4 and 0x10 in turn. In the third, Depth16 takes
    // the depth slot and Depth24 is dropped with a warning, so the mask stays 0x2. An empty list
    // still gives a target, with mask 0.
    const struct
    {
        std::vector<PixelFormat> formats;
        uint64_t mask;
        bool warned;
    } cases[] = {
        {{PixelFormat::Depth32}, 0x2, false},
        {{PixelFormat::RGBA8888, PixelFormat::Depth24Stencil8, PixelFormat::RGBA8888}, 0x4 | 0x8 | 0x10, false},
        {{PixelFormat::Depth16, PixelFormat::Depth24}, 0x2, true},
        {{PixelFormat::RGBA8888, PixelFormat::RGBA16f, PixelFormat::R32f, PixelFormat::RGBA8888}, 0x78, false},
        {{}, 0, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mask);
        const char* warning = "More than 1 depth attachment Depth24 provided, ignoring ...";
        // The log keeps growing over the cases, so only the difference belongs to this one.
        const size_t warnings = CountLogged(warning);
        const auto target = renderer->CreateRenderTarget("rt", kArray, 32, 16, 3, c.formats);
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(renderer->renderTargets.back(), target);
        ASSERT_EQ(target->layerTargets.size(), 3u);
        EXPECT_EQ(target->width, 32u);
        EXPECT_EQ(target->height, 16u);
        EXPECT_EQ(CountLogged(warning) - warnings, c.warned ? 1u : 0u);
        for (uint32_t layer = 0; layer < 3; ++layer)
        {
            const auto* desc = target->layerTargets[layer]->GetDesc();
            EXPECT_EQ(desc->attachments, c.mask);
            EXPECT_EQ(desc->layerCount, 1u);
        }
        // One texture per attachment, shared by every layer target.
        for (uint64_t bit = 2; bit <= 0x40; bit <<= 1)
        {
            ITexture* texture = target->layerTargets[0]->GetAttachment(bit);
            EXPECT_EQ(texture != nullptr, (c.mask & bit) != 0) << bit;
            if (!texture)
                continue;
            EXPECT_EQ(target->layerTargets[2]->GetAttachment(bit), texture);
            // The texture spans all three layers, while each layer target above covers just one of
            // them.
            EXPECT_EQ(texture->GetDesc()->layerCount, 3u);
            EXPECT_EQ(texture->GetDesc()->mipCount, 1u);
            EXPECT_STREQ(texture->GetName(), bit < 8 ? "rt Depth Attachment" : "rt Color Attachment");
        }
    }
    // Colours keep their order around a depth format.
    const auto mixed = renderer->CreateRenderTarget(
        "mix", kArray, 8, 8, 1, {PixelFormat::RGBA8888, PixelFormat::Depth24Stencil8, PixelFormat::R32f});
    EXPECT_EQ(mixed->layerTargets[0]->GetAttachment(0x8)->GetDesc()->format, PixelFormat::RGBA8888);
    // A depth format uses up no colour slot: R32f is third in the list but second among the
    // colours, so it lands on 0x10, not 0x20.
    EXPECT_EQ(mixed->layerTargets[0]->GetAttachment(0x10)->GetDesc()->format, PixelFormat::R32f);
    EXPECT_EQ(mixed->layerTargets[0]->GetAttachment(0x4)->GetDesc()->format, PixelFormat::Depth24Stencil8);
}

TEST_F(RenderTargetTest, RefusalsKeepNothing)
{
    const size_t before = renderer->renderTargets.size();
    const std::vector<PixelFormat> five(5, PixelFormat::RGBA8888);
    EXPECT_EQ(renderer->CreateRenderTarget("five", kArray, 8, 8, 1, five), nullptr);
    EXPECT_TRUE(Logged("Render target five asks for 5 colour attachments, at most 4 are possible"));
    // The count is checked before a target is made, so the refusal has nothing to undo.
    EXPECT_EQ(fake->targetsMade, 0);

    // The third layer target fails: the two made go with the textures.
    fake->failTargetsFrom = 2;
    EXPECT_EQ(renderer->CreateRenderTarget("shadow", kArray, 8, 8, 4, {PixelFormat::Depth32}), nullptr);
    // Layers are numbered from zero, so #2 is the third of the four asked for.
    EXPECT_TRUE(Logged("Failed to create render target resource for the layer #2 of the render target shadow"));
    EXPECT_EQ(renderer->renderTargets.size(), before);
    std::vector<ke::graphics::TextureInfo> live;
    // No other texture exists in this test, so an empty list proves that the half-built target
    // gave up its depth texture.
    renderer->adapter->GetLiveTextures(live);
    EXPECT_TRUE(live.empty());
}

TEST_F(RenderTargetTest, ClearAllLayersAndRemove)
{
    const auto target = renderer->CreateRenderTarget("cascade_shadowmap_1", kArray, 8, 8, 3, {PixelFormat::Depth32});
    ke::graphics::ClearValue depth{};
    depth.depthStencil.depth = 1.0f;
    target->ClearAllLayers(0x2, &depth);
    // One clear per layer, each with the mask passed in.
    EXPECT_EQ(fake->clears, (std::vector<uint64_t>{2, 2, 2}));
    const auto other = std::make_shared<ke::renderer::RenderTarget>();
    // This target was never registered, so removing it must leave the list as it was.
    renderer->RemoveRenderTarget(other);
    EXPECT_EQ(renderer->renderTargets.size(), 1u);
    renderer->RemoveRenderTarget(target);
    EXPECT_TRUE(renderer->renderTargets.empty());
}
} // namespace
