#pragma once

// A Vulkan render target: the attachments (RenderTargetBase), one render
// pass that loads and stores every attachment, one framebuffer and, where an
// attachment needs it, a view of one mip level (mip 0) and one layer, so
// mipmapped and layered textures attach.
//
// Refused: an empty attachment mask ("[Vulkan] Render target '{}' has no
// attachments"), a mask with a flag past the known slots ("... has
// attachment flags 0x{} past the known ones") or with both depth slots
// ("... has both a Depth and a DepthAndStencil attachment"), a size that is
// empty or past the device's framebuffer limits ("... of {w}x{h} with {n}
// layers is outside the device's framebuffer limits"), and an attachment
// that cannot serve its slot: a colour slot takes a colour texture of
// colour-attachment usage, a depth slot a depth texture of depth-stencil
// usage ("[Vulkan] Render target '{}': its {slot} attachment ({format},
// usage 0x{usage}) cannot serve as one"), and no slot a 3-D texture ("...
// is a 3-D texture, which no framebuffer takes"). Failures: "[Vulkan]
// TextureView creation failed!", "[Vulkan] RenderPass creation failed!",
// "[Vulkan] Framebuffer creation failed!".
//
// Creation is all or nothing: a complete object or null after one error line.
// Objects count themselves in the statistics from construction to
// destruction, so a failed creation leaves them unchanged. Destruction never
// destroys a Vulkan object at once: the handles go to the adapter's
// deferred-release queue, stamped with the registry's next number.

#include "Graphics/Private/Common/RenderTargetBase.h"
#include "Graphics/Private/Vulkan/kevk/KevkVulkan.h"

#include <vector>

namespace ke::graphics
{
class AdapterVk;
class TextureVk;

class RenderTargetVk final : public RenderTargetBase
{
public:
    static RenderTargetVk* Create(AdapterVk* adapter, const RenderTargetDesc& desc, const char* name,
                                  ITexture* const* attachments, const uint32_t* layerIndices);
    ~RenderTargetVk() override;

    VkRenderPass GetRenderPass() const { return m_renderPass; }
    VkFramebuffer GetFramebuffer() const { return m_framebuffer; }
    uint32_t GetWidth() const { return GetDesc()->width; }
    uint32_t GetHeight() const { return GetDesc()->height; }
    // The first colour attachment (the entry after a depth attachment).
    TextureVk* GetFirstColorTexture() const;
    // The part of attachment i the target renders into: mip 0 and its layer
    // (or all the target's layers).
    VkImageSubresourceRange GetAttachmentRange(size_t i) const;

private:
    RenderTargetVk(AdapterVk* adapter, const RenderTargetDesc& desc, const char* name);
    bool CreateTextureViews(const uint32_t* layerIndices, const char* name);
    bool CreateRenderPass(const char* name);
    bool CreateFramebuffer(const char* name);

    AdapterVk* m_vk;
    VkRenderPass m_renderPass = VK_NULL_HANDLE;
    VkFramebuffer m_framebuffer = VK_NULL_HANDLE;
    std::vector<VkImageView> m_views;
    std::vector<uint32_t> m_baseLayers; // per attachment
};
} // namespace ke::graphics
