#pragma once

// ChannelRendering ("ChannelRendering", material "channel_rendering_material"):
// the render-channel debug view's post-process object. While the studio's
// channel number is above 0 it composes the layers of the channel targets
// (colour and depth arrays of the first channel target) over the main
// target, layer k (from 0) with the opacity of the KELog value
// "alpha-channel-{k + 1}" (eight values; a missing one reads 0). With the
// channel number 0, or without a source target (the studio has no channel
// targets), it stays in the list and draws nothing. The source target is
// the studio's: it hands over a new one, or none, whenever it makes the
// channel targets anew.
//
// Construction sets "alpha-channel-1" to 1.0 and "alpha-channel-2" to
// "alpha-channel-8" to 0.2, overwriting earlier values. Uniforms:
// "c_colorChannels", "c_depthChannels" (nearest sampler), "c_alphas" (two
// four-float vectors), "c_channelCount", and the base's "c_framebuffer" and
// "c_depth". Main dispatcher thread only.

#include "Studio/Render/PostprocessEffect.h"

#include <cstdint>

namespace ke::studio
{
class ChannelRendering : public PostprocessEffect
{
public:
    static constexpr int kOpacityCount = 8;

    ChannelRendering();

    // Not owned; null when the studio has no channel targets.
    void SetSourceRenderTarget(graphics::IRenderTarget* target) { m_source = target; }
    void SetChannelCount(int32_t count) { m_channelCount = count; }
    // The studio's channel number, given every frame (0: off).
    void SetChannelNumber(int32_t channelNumber) { m_channelNumber = channelNumber; }
    bool Render() override;

private:
    graphics::IRenderTarget* m_source = nullptr;
    int32_t m_channelCount = 0;
    int32_t m_channelNumber = 0;
    graphics::RefPtr<graphics::ISampler> m_nearest;
};
} // namespace ke::studio
