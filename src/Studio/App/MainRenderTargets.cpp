/*
 * Owns the off-screen targets of the 3-D view and readies them for each frame. Preparation creates
 * or resizes the main target when the window has no depth buffer, builds the per-channel targets
 * when a channel view is on, then clears what exists. Pipeline states made for a target are
 * released while the target is still alive, so that step comes before each reset or clear of the
 * pointers. Creation failures leave null or an empty list, and the next preparation tries again.
 */
#include "Studio/App/MainRenderTargets.h"

#include "Core/Math/CommandLine.h"
#include "Core/System/Log.h"
#include "Graphics/Adapter.h"
#include "Renderer/RenderTarget.h"
#include "Renderer/Renderer.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace ke::studio
{
namespace
{
using graphics::Bits;
using graphics::GfxITextureUsage;
using graphics::RTAttachmentFlags;
using TexturePtr = graphics::RefPtr<graphics::ITexture>;

constexpr uint32_t kDepthUsage =
    Bits(GfxITextureUsage::UsageTransferSrcBIT) | Bits(GfxITextureUsage::UsageTransferDstBIT) |
    Bits(GfxITextureUsage::UsageSampledBIT) | Bits(GfxITextureUsage::UsageDepthStencilAttachmentBIT);
constexpr uint32_t kColorUsage =
    Bits(GfxITextureUsage::UsageTransferSrcBIT) | Bits(GfxITextureUsage::UsageTransferDstBIT) |
    Bits(GfxITextureUsage::UsageSampledBIT) | Bits(GfxITextureUsage::UsageColorAttachmentBIT);
// The arrays of textures and clear values below list their entries in this order: depth, color 0,
// color 1.
constexpr uint64_t kMainAttachments =
    Bits(RTAttachmentFlags::DepthAndStencil) | Bits(RTAttachmentFlags::Color0) | Bits(RTAttachmentFlags::Color1);
// Depth without stencil, matching the Depth24 format of the channel textures.
constexpr uint64_t kChannelAttachments = Bits(RTAttachmentFlags::Depth) | Bits(RTAttachmentFlags::Color0);

TexturePtr MakeTexture(graphics::IAdapter& adapter, graphics::TextureType type, PixelFormat format, uint32_t width,
                       uint32_t height, uint32_t layers, uint32_t usage, const char* name)
{
    graphics::TextureDesc desc;
    desc.type = type;
    desc.format = format;
    desc.usage = usage;
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    desc.layerCount = layers;
    desc.mipCount = 1;
    return TexturePtr(adapter.CreateTexture(&desc, PixelFormat::Unknown, nullptr, false, name));
}
} // namespace

RenderTargetPtr CreateMainRenderTarget(renderer::Renderer& renderer, uint32_t width, uint32_t height)
{
    graphics::IAdapter& adapter = *renderer.adapter;
    // Both candidate formats carry stencil, which the main attachments include; the 32-bit one is
    // the fallback where the adapter lacks the 24-bit one.
    const bool d24s8 = adapter.GetCaps().pixelFormatSupported[static_cast<size_t>(PixelFormat::Depth24Stencil8)];
    const auto texture2D = graphics::TextureType::Texture2D;
    const TexturePtr depth = MakeTexture(adapter, texture2D,
                                         d24s8 ? PixelFormat::Depth24Stencil8 : PixelFormat::Depth32Stencil8X24,
                                         width, height, 1, kDepthUsage, "Depth Attachment");
    if (!depth)
        return kelogerr("Failed to create depth attachment"), RenderTargetPtr();
    const TexturePtr color =
        MakeTexture(adapter, texture2D, PixelFormat::RGBA8888, width, height, 1, kColorUsage, "Color 0 Attachment");
    if (!color)
        return kelogerr("Failed to create color attachment"), RenderTargetPtr();
    // The second color attachment is a half-float format, so it can hold negative components,
    // which RGBA8888 cannot.
    const TexturePtr normal =
        MakeTexture(adapter, texture2D, PixelFormat::RGBA16f, width, height, 1, kColorUsage, "Normal 0 Attachment");
    if (!normal)
        return kelogerr("Failed to create normal attachment"), RenderTargetPtr();

    graphics::RenderTargetDesc desc;
    desc.width = width;
    desc.height = height;
    desc.layerCount = 1;
    desc.attachments = kMainAttachments;
    graphics::ITexture* const attachments[] = {depth.Get(), color.Get(), normal.Get()};
    return RenderTargetPtr(adapter.CreateRenderTarget(&desc, attachments, "Main Render Target", nullptr, false));
}

// All targets share one depth and one color array texture, and target i draws into layer i of
// both. With a count of 4 there are targets 0 to 3. The result is either complete or empty, so
// callers need not look for null entries.
std::vector<RenderTargetPtr> CreateChannelRenderTargets(renderer::Renderer& renderer, uint32_t width,
                                                        uint32_t height, uint32_t count)
{
    graphics::IAdapter& adapter = *renderer.adapter;
    const auto arrayType = graphics::TextureType::Texture2DArray;
    const TexturePtr depth = MakeTexture(adapter, arrayType, PixelFormat::Depth24, width, height, count, kDepthUsage,
                                         "Channel Depth Attachment");
    if (!depth)
        return kelogerr("Failed to create depth attachment"), std::vector<RenderTargetPtr>();
    const TexturePtr color = MakeTexture(adapter, arrayType, PixelFormat::RGBA8888, width, height, count, kColorUsage,
                                         "Channel Color 0 Attachment");
    if (!color)
        return kelogerr("Failed to create color attachment"), std::vector<RenderTargetPtr>();

    std::vector<RenderTargetPtr> targets;
    graphics::RenderTargetDesc desc;
    desc.width = width;
    desc.height = height;
    // Each target covers a single layer, although the textures have as many layers as there are
    // targets.
    desc.layerCount = 1;
    desc.attachments = kChannelAttachments;
    graphics::ITexture* const attachments[] = {depth.Get(), color.Get()};
    for (uint32_t i = 0; i < count; ++i)
    {
        // One layer index per attachment, depth first and then color.
        const uint32_t layers[] = {i, i};
        const std::string name = fmt::format("Channel rendertarget {}", i);
        RenderTargetPtr target(adapter.CreateRenderTarget(&desc, attachments, name.c_str(), layers, false));
        if (!target)
            return {};
        targets.push_back(std::move(target));
    }
    return targets;
}

// The channel view is both input and output: 0 means off, and a rebuild writes the entity count it
// used back to the caller.
void MainRenderTargets::Prepare(renderer::Renderer& renderer, uint32_t width, uint32_t height,
                                const RenderTargetFrame& frame, int32_t& channelView)
{
    if (frame.depthBufferMode == static_cast<int32_t>(graphics::DepthBufferMode::None))
    {
        // The resize is tried only when the size differs. If it fails, the target is dropped and
        // the creation below makes a new one at the wanted size.
        if (main && (main->GetDesc()->width != width || main->GetDesc()->height != height) &&
            !main->Resize(width, height))
        {
            renderer.ReleasePipelineStates(main.Get());
            // The renderer must not keep a target that is about to be dropped as its current one.
            if (renderer.currentRenderTarget.Get() == main.Get())
                renderer.SetRenderTarget(nullptr);
            main.Reset();
        }
        if (!main)
            main = CreateMainRenderTarget(renderer, width, height);
        if (main)
            renderer.SetRenderTarget(main.Get());
    }

    graphics::IAdapter& adapter = *renderer.adapter;
    if (channelView != 0)
    {
        if (channels.empty())
            channels = CreateChannelRenderTargets(renderer, width, height, static_cast<uint32_t>(channelView) + 1);
        else
        {
            // The entities are a server's to make: past the adapter's layer
            // limit the array texture would be invalid (or a huge allocation),
            // so the view shows the first entities only. An adapter that
            // names no limit gets the least that every graphics API offers.
            constexpr int32_t kLeastLayerLimit = 256;
            const int32_t reported = adapter.GetCaps().maxTextureArrayLayers;
            const int32_t layerLimit = reported > 1 ? reported : kLeastLayerLimit;
            // One layer is kept back because the targets number one more than the entities: a
            // limit of 2048 allows 2047 entities and 0 entities count as 1. The limit is at least
            // 2 here, so the upper bound never falls below the lower, as std::clamp requires.
            const int32_t entities = std::clamp(frame.entityCount, 1, layerLimit - 1);
            const graphics::RenderTargetDesc& first = *channels.front()->GetDesc();
            // With a view of 3 and 5 entities, the view becomes 5 and six targets are made.
            // Storing the count stops the next frame from rebuilding again.
            if (first.width != width || first.height != height || entities != channelView)
            {
                channelView = entities;
                for (const RenderTargetPtr& target : channels)
                    renderer.ReleasePipelineStates(target.Get());
                // Dropped before the new ones are made, so this list does not hold the old set
                // during the new allocation.
                channels.clear();
                channels = CreateChannelRenderTargets(renderer, width, height, static_cast<uint32_t>(entities) + 1);
            }
        }
    }

    graphics::ClearValue depth{};
    depth.depthStencil.depth = 1.0f;
    depth.depthStencil.stencil = 0;
    graphics::ClearValue color{};
    std::copy(std::begin(frame.clearColor), std::end(frame.clearColor), color.color);
    const graphics::ClearValue channelValues[] = {depth, color};
    // The normal attachment is cleared to the same color as color 0.
    const graphics::ClearValue mainValues[] = {depth, color, color};
    const auto mode = graphics::GfxResourceStateTransitionMode::Transition;
    // Targets left from an earlier channel view are still cleared when the view is off, since only
    // a rebuild or the release empties the list.
    for (const RenderTargetPtr& target : channels)
        adapter.ClearRenderTarget(target.Get(), kChannelAttachments, channelValues, mode);
    if (frame.shadowTarget)
        frame.shadowTarget->ClearAllLayers(Bits(RTAttachmentFlags::Depth), &depth);
    if (main)
        adapter.ClearRenderTarget(main.Get(), kMainAttachments, mainValues, mode);
}

// Unbinds whatever target is current, not just the main one, before the pointers go. Safe to
// repeat: the list is then empty and the main pointer null.
void MainRenderTargets::Release(renderer::Renderer& renderer)
{
    if (renderer.currentRenderTarget)
        renderer.SetRenderTarget(nullptr);
    for (const RenderTargetPtr& target : channels)
        renderer.ReleasePipelineStates(target.Get());
    channels.clear();
    if (main)
        renderer.ReleasePipelineStates(main.Get());
    main.Reset();
}

// The no-ibl option overrides the rest, and an image type of None is refused even for the built-in
// sky. Without a type option the type is Sphere; without a path option the bundled skybox file is
// used.
bool CanEnableIBL(const CommandLine& commandLine, const FilePath& appDataPath)
{
    if (commandLine.HasOption("no-ibl"))
        return false;
    auto type = LightprobeMapType::Sphere;
    const FilePath defaultPath = appDataPath / "Sdk/Assets/Textures/skybox/day_lightflow.jpg";
    if (commandLine.HasOption("env-image-type"))
        KETypeStringToEnum(type, commandLine.GetOption("env-image-type", std::string()));
    if (type == LightprobeMapType::None)
        return kelogerr("Cannot enable IBL unknown env image type");
    // The generated default sky is a built-in name, not a file.
    if (commandLine.GetOption("env-image-pathname", std::string()) == "PREDEF:GENERATE_DEFAULT")
        return true;
    const FilePath path = commandLine.GetOptionPath("env-image-pathname", defaultPath);
    // With an error code the check does not throw; a path that cannot be examined counts as
    // absent.
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        return kelogerr("Cannot enable IBL valid env image path required");
    return true;
}
} // namespace ke::studio
