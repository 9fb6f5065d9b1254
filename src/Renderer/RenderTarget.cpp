/*
 * Builds a layered off-screen surface in two passes: first one texture per accepted format, then
 * one adapter target per layer over those same textures. A bit mask gathered in the first pass
 * records which attachments exist; it detects a repeated depth format, selects the start of the
 * attachment list and goes into the target description. ClearAllLayers later walks the layer
 * targets through the renderer's adapter, so the renderer has to outlive any such call.
 */
#include "Renderer/RenderTarget.h"

#include "Core/System/Log.h"
#include "Graphics/Adapter.h"
#include "Renderer/Renderer.h"

#include <array>

namespace ke::renderer
{
namespace
{
using graphics::Bits;
using graphics::RTAttachmentFlags;

bool IsDepth(PixelFormat format)
{
    // Relies on the depth formats standing next to each other in the enum: a format inserted
    // between these two would be treated as depth.
    return format >= PixelFormat::Depth16 && format <= PixelFormat::Depth32Stencil8X24;
}

bool HasStencil(PixelFormat format)
{
    return format == PixelFormat::Depth24Stencil8 || format == PixelFormat::Depth32Stencil8X24;
}
} // namespace

std::shared_ptr<RenderTarget> RenderTarget::Create(Renderer& renderer, std::string name, uint32_t textureType,
                                                   uint32_t width, uint32_t height, uint32_t layerCount,
                                                   const std::vector<PixelFormat>& formats)
{
    // Counted before any texture is made, so a list that is too long is refused without creating
    // anything.
    size_t colours = 0;
    for (const PixelFormat format : formats)
        colours += IsDepth(format) ? 0 : 1;
    if (colours > kMaxColorAttachments)
    {
        KE_LOG_ERROR("Render target {} asks for {} colour attachments, at most {} are possible", name, colours,
                     kMaxColorAttachments);
        return nullptr;
    }

    const uint64_t depthBits = Bits(RTAttachmentFlags::Depth) | Bits(RTAttachmentFlags::DepthAndStencil);
    // Slot 0 is kept for depth and slots 1 to 4 for colours, whatever order the formats come in: a
    // colour format followed by Depth16 fills slot 1, then slot 0. On an early return the array
    // drops its references to the textures made so far.
    std::array<graphics::RefPtr<graphics::ITexture>, 1 + kMaxColorAttachments> textures;
    uint64_t mask = 0;
    size_t colour = 0;
    const auto type = static_cast<graphics::TextureType>(textureType);
    for (const PixelFormat format : formats)
    {
        if (IsDepth(format))
        {
            if (mask & depthBits)
            {
                KE_LOG_WARN("More than 1 depth attachment {} provided, ignoring ...", pixelformat::GetName(format));
                continue;
            }
            const std::string textureName = std::string(name).append(" Depth Attachment");
            textures[0] = renderer.CreateITexture(
                type, format, width, height, 1, layerCount, 1,
                Bits(graphics::GfxITextureUsage::UsageDepthStencilAttachmentBIT), textureName.c_str());
            if (!textures[0])
            {
                KE_LOG_ERROR("Failed to create depth attachment for render target {}", name);
                return nullptr;
            }
            mask |= HasStencil(format) ? Bits(RTAttachmentFlags::DepthAndStencil) : Bits(RTAttachmentFlags::Depth);
            continue;
        }
        const std::string textureName = std::string(name).append(" Color Attachment");
        textures[1 + colour] =
            renderer.CreateITexture(type, format, width, height, 1, layerCount, 1,
                                    Bits(graphics::GfxITextureUsage::UsageColorAttachmentBIT), textureName.c_str());
        if (!textures[1 + colour])
        {
            KE_LOG_ERROR("Failed to create attachment for render target {}", name);
            return nullptr;
        }
        // The colour bits are taken to be consecutive: the third colour, with `colour` at 2, sets
        // Color0 << 2. The index advances only after a texture was made, so the slots and bits
        // have no gaps.
        mask |= Bits(RTAttachmentFlags::Color0) << colour;
        ++colour;
    }

    auto target = std::make_shared<RenderTarget>();
    target->renderer = &renderer;
    // `name` is empty from here on, so later messages and calls read target->name.
    target->name = std::move(name);
    target->width = width;
    target->height = height;
    target->layerTargets.reserve(layerCount);

    std::array<graphics::ITexture*, 1 + kMaxColorAttachments> attachments{};
    for (size_t i = 0; i < textures.size(); ++i)
        attachments[i] = textures[i].Get();
    // Without a depth attachment the list starts at slot 1, so the adapter does not see an empty
    // entry ahead of the first colour.
    const size_t first = (mask & depthBits) ? 0 : 1;
    const graphics::RenderTargetDesc desc{width, height, 1, 0, mask};
    for (uint32_t layer = 0; layer < layerCount; ++layer)
    {
        // One entry per possible attachment, all the same: for layer 2 every attachment binds its
        // own layer 2.
        const std::array<uint32_t, 1 + kMaxColorAttachments> layers{layer, layer, layer, layer, layer};
        graphics::RefPtr<graphics::IRenderTarget> made(renderer.adapter->CreateRenderTarget(
            &desc, attachments.data() + first, target->name.c_str(), layers.data(), false));
        if (!made)
        {
            KE_LOG_ERROR("Failed to create render target resource for the layer #{} of the render target {}", layer,
                         target->name);
            return nullptr;
        }
        // Appended in loop order, so layerTargets[i] is the target of layer i.
        target->layerTargets.push_back(std::move(made));
    }
    return target;
}

void RenderTarget::ClearAllLayers(uint64_t clearFlags, const graphics::ClearValue* clearValues)
{
    for (const auto& layer : layerTargets)
        renderer->adapter->ClearRenderTarget(layer.Get(), clearFlags, clearValues,
                                             graphics::GfxResourceStateTransitionMode::Transition);
}
} // namespace ke::renderer
