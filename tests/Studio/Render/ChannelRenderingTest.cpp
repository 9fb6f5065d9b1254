/*
 * Composes the layers of a small texture array over a blue frame on GL and reads pixels back. The
 * fixture makes the array and a render target over it. The test hands that target to the object
 * with a channel count, then changes only the channel number between draws. The blending reads
 * opacities from the KELog values, which construction resets. The array must outlive the draws
 * that read it, so the test takes the target away from the object before releasing the layers.
 */
#include "Studio/Render/ChannelRendering.h"

#include "Core/System/KELog.h"
#include "Graphics/Adapter.h"
#include "Studio/Render/GLFrameFixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using ke::graphics::Bits;
using ke::graphics::ClearValue;
using ke::graphics::GfxResourceStateTransitionMode;
using ke::graphics::IRenderTarget;
using ke::graphics::ITexture;
using ke::graphics::RTAttachmentFlags;
using ke::graphics::RefPtr;
using ke::graphics::RenderTargetDesc;
using ke::graphics::TextureDesc;
using ke::graphics::TextureType;
using ke::studio::ChannelRendering;

class ChannelRenderingGLTest : public ke::test::GLFrameFixture
{
protected:
    // A two-layer colour array, red then green, both opaque, as the first
    // channel target's Color0.
    void MakeChannels()
    {
        TextureDesc desc;
        desc.type = TextureType::Texture2DArray;
        desc.format = ke::PixelFormat::RGBA8888;
        desc.usage = 23;
        desc.width = desc.height = kSize;
        desc.depth = desc.mipCount = 1;
        desc.layerCount = 2;
        // The layers lie one after the other, so the first kSize * kSize texels are layer 0. The
        // vector starts zeroed, which leaves the blue byte of both layers at 0 without a write.
        std::vector<uint8_t> layers(kSize * kSize * 4 * 2);
        for (size_t texel = 0; texel < kSize * kSize * 2; ++texel)
        {
            const bool second = texel >= kSize * kSize;
            layers[texel * 4 + 0] = second ? 0 : 255;
            layers[texel * 4 + 1] = second ? 255 : 0;
            layers[texel * 4 + 3] = 255;
        }
        channelColors = RefPtr<ITexture>(
            renderer->adapter->CreateTexture(&desc, ke::PixelFormat::Unknown, layers.data(), false, "channels"));
        ASSERT_TRUE(channelColors);
        RenderTargetDesc target;
        target.width = target.height = kSize;
        // The target attaches layer 0 alone. The green of layer 1 can reach the frame only through
        // the array texture behind Color0.
        target.layerCount = 1;
        target.attachments = Bits(RTAttachmentFlags::Color0);
        ITexture* const attachments[] = {channelColors.Get()};
        const uint32_t layer0[] = {0};
        channels = RefPtr<IRenderTarget>(
            renderer->adapter->CreateRenderTarget(&target, attachments, "Channel rendertarget 0", layer0, false));
        ASSERT_TRUE(channels);
        ClearValue blue{};
        blue.color[2] = 1.0f;
        blue.color[3] = 1.0f;
        ASSERT_TRUE(renderer->adapter->ClearRenderTarget(main.Get(), Bits(RTAttachmentFlags::Color0), &blue,
                                                         GfxResourceStateTransitionMode::Transition));
    }
    void TearDown() override
    {
        channels.Reset();
        channelColors.Reset();
        GLFrameFixture::TearDown();
    }

    RefPtr<ITexture> channelColors;
    RefPtr<IRenderTarget> channels;
};

TEST_F(ChannelRenderingGLTest, ChannelsComposeByTheirOpacitiesOnlyWhileTheViewIsOn)
{
    // Set before the object exists, so that reading 0.2 below shows the constructor wrote over it.
    // The expected blend rests on that 0.2.
    KELog::Get().SetValue("alpha-channel-5", 0.7f);
    ChannelRendering object;
    EXPECT_EQ(KELog::Get().GetValue("alpha-channel-1", -1.0f), 1.0f);
    EXPECT_EQ(KELog::Get().GetValue("alpha-channel-5", -1.0f), 0.2f) << "construction overwrites";
    ASSERT_NO_FATAL_FAILURE(MakeChannels());
    object.SetSourceRenderTarget(channels.Get());
    object.SetChannelCount(2);

    object.SetChannelNumber(0);
    std::vector<uint8_t> back = DrawOnce(object);
    EXPECT_EQ(Texel(back, 10, 10), (std::array<uint8_t, 3>{0, 0, 255})) << "off: the frame stays";

    // Red at 1.0 over the blue, then green at 0.2 over that: the shader's
    // mix in floats, rounded to bytes.
    object.SetChannelNumber(1);
    back = DrawOnce(object);
    const std::array<uint8_t, 3> composed = Texel(back, 10, 10);
    // Red at 1.0 hides the blue, leaving (255, 0, 0). Green at 0.2 then gives 0.8 * 255 = 204 red
    // and 0.2 * 255 = 51 green, either of which may round by one.
    EXPECT_NEAR(composed[0], 0.8 * 255, 1.0);
    EXPECT_NEAR(composed[1], 0.2 * 255, 1.0);
    EXPECT_EQ(composed[2], 0);
    EXPECT_EQ(Texel(back, 60, 3), composed) << "every pixel alike";

    // The studio could not make its channel targets anew: the released
    // layers are not read, and the frame passes unchanged.
    object.SetSourceRenderTarget(nullptr);
    channels.Reset();
    channelColors.Reset();
    // The last draw left the composed colour in the frame, so it is made blue again before the
    // check for an untouched frame.
    ClearValue blue{};
    blue.color[2] = 1.0f;
    blue.color[3] = 1.0f;
    ASSERT_TRUE(renderer->adapter->ClearRenderTarget(main.Get(), Bits(RTAttachmentFlags::Color0), &blue,
                                                     GfxResourceStateTransitionMode::Transition));
    back = DrawOnce(object);
    EXPECT_EQ(Texel(back, 10, 10), (std::array<uint8_t, 3>{0, 0, 255})) << "no channel targets";
    EXPECT_EQ(ke::test::CountLoggedSince(since, "Failed"), 0u);
}
} // namespace
