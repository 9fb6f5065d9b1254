#pragma once

// A Vulkan texture: a VkImage with its own memory and a default view over
// every mip and layer (plus a depth-only view for the combined depth-stencil
// formats), or a wrapper of an image somebody else owns (a swap-chain image),
// whose record destroys only the views. GetImageAspect gives the aspect of a
// pixel format. Failures: "[Vulkan] Failed to create VkImage", "[Vulkan]
// Failed to allocate memory for texture : {}", "[Vulkan] Failed to bind
// texture with allocated memory : {}", "[Vulkan] No image to wrap as texture
// '{}'" (a null image handed in for wrapping), and the view failures.
//
// Creation is all or nothing: a complete object or null after one error line.
// Objects count themselves in the statistics from construction to
// destruction, so a failed creation leaves them unchanged. Destruction never
// destroys a Vulkan object at once: the handles go to the adapter's
// deferred-release queue, stamped with the registry's next number.

#include "Graphics/Private/Common/TextureBase.h"
#include "Graphics/Private/Vulkan/kevk/KevkMemoryAllocator.h"
#include "Graphics/Private/Vulkan/kevk/KevkVulkan.h"

#include <string>

namespace ke::graphics
{
class AdapterVk;

VkImageAspectFlags GetImageAspect(PixelFormat format);

namespace detail
{
// "Name - what", or "what" without a name: the debug names of views.
inline std::string ViewName(const char* name, const char* what)
{
    std::string text = name ? name : "";
    if (!text.empty())
        text.append(" - ");
    text.append(what);
    return text;
}
} // namespace detail

class TextureVk final : public TextureBase
{
public:
    static TextureVk* Create(AdapterVk* adapter, const TextureDesc& desc, const char* name,
                             GfxResourceMemoryUsage usage, bool generateMipMaps);
    static TextureVk* CreateFromVkImage(AdapterVk* adapter, VkImage image, const TextureDesc& desc, const char* name,
                                        bool generateMipMaps);
    ~TextureVk() override;

    VkImage GetImage() const { return m_image; }
    VkImageView GetDefaultView() const { return m_defaultView; }
    VkImageView GetDepthView() const { return m_depthView; }
    VkFormat GetVkFormat() const;
    // A wrapped image (a swap-chain image) has no allocation of its own.
    bool IsSwapChainImage() const { return m_allocation == nullptr; }

private:
    TextureVk(AdapterVk* adapter, const TextureDesc& desc, const char* name, bool generateMipMaps);
    // Whether the device makes the image and its default view: the format,
    // type, tiling and usage it supports, within its limits, a cube square
    // and of whole sets of six layers. False after an error line saying why.
    bool CanBeMade(const VkImageCreateInfo& info) const;
    bool CreateViews();

    AdapterVk* m_vk;
    kevk::MemoryAllocation* m_allocation = nullptr;
    VkImage m_image = VK_NULL_HANDLE;
    VkImageView m_defaultView = VK_NULL_HANDLE;
    VkImageView m_depthView = VK_NULL_HANDLE;
};
} // namespace ke::graphics
