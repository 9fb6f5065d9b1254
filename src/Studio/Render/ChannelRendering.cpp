/*
 * Feeds the channel targets and their opacities to a material and leaves the drawing to the
 * post-process base. The opacities travel through named KELog values: the constructor writes the
 * starting ones and Render reads them back on each drawn frame, so a change made in between shows
 * at the next draw. The setters supply the source target and the counts, and must have run before
 * Render can compose anything.
 */
#include "Studio/Render/ChannelRendering.h"

#include "Core/System/KELog.h"
#include "Core/System/Log.h"
#include "Graphics/Adapter.h"
#include "Renderer/Material.h"
#include "Renderer/Renderer.h"

#include <fmt/format.h>

#include <vector>

namespace ke::studio
{
namespace
{
// The constructor and Render both build the name here, so that reads find what was written.
// Channels count from 1.
std::string OpacityName(int channel)
{
    return fmt::format("alpha-channel-{}", channel);
}
} // namespace

ChannelRendering::ChannelRendering()
    : PostprocessEffect("ChannelRendering", renderer::Material::Find("channel_rendering_material"))
{
    for (int channel = 1; channel <= kOpacityCount; ++channel)
        KELog::Get().SetValue(OpacityName(channel), channel == 1 ? 1.0f : 0.2f);
    renderer::Renderer* renderer = renderer::GetRenderer();
    // With no renderer or no adapter the sampler stays null; construction then logs an error and
    // carries on.
    graphics::IAdapter* adapter = renderer != nullptr ? renderer->adapter.get() : nullptr;
    if (adapter != nullptr)
    {
        graphics::SamplerDesc desc;
        // Unfiltered reads matter for depth: a mean of two neighbouring depths would lie on
        // neither surface.
        desc.filtering = graphics::TextureFiltering::None;
        desc.maxAnisotropy = 1.0f;
        desc.compareFunc = graphics::CompareFunc::Always;
        m_nearest = graphics::RefPtr<graphics::ISampler>(adapter->CreateSampler(&desc, "ChannelRendering nearest sampler"));
    }
    if (!m_nearest)
        KE_LOG_ERROR("Failed to create nereast sampler for post process effects");
}

bool ChannelRendering::Render()
{
    // Without channel targets (the studio could not make them for this
    // size) there are no layers to compose: the frame passes unchanged.
    if (m_channelNumber == 0 || m_source == nullptr)
        return true;
    if (material)
    {
        material->SetProperty("c_colorChannels",
                              renderer::TexturePair{m_source->GetAttachment(Bits(graphics::RTAttachmentFlags::Color0)),
                                                    m_nearest.Get()});
        material->SetProperty("c_depthChannels",
                              renderer::TexturePair{m_source->GetAttachment(Bits(graphics::RTAttachmentFlags::Depth)),
                                                    m_nearest.Get()});
        float a[kOpacityCount];
        for (int k = 0; k < kOpacityCount; ++k)
            a[k] = KELog::Get().GetValue(OpacityName(k + 1), 0.0f);
        // Layer 5, counted from 0, is the second component of the second vector. The eight
        // elements are written out, so a change of kOpacityCount must change this line too.
        material->SetProperty("c_alphas",
                              std::vector<TVector4<float>>{{a[0], a[1], a[2], a[3]}, {a[4], a[5], a[6], a[7]}});
        material->SetProperty("c_channelCount", m_channelCount);
    }
    return PostprocessEffect::Render();
}
} // namespace ke::studio
