/*
 * Creates Vulkan images with their memory and views, or wraps an image that someone else owns.
 * Create checks the request against the device, then makes the image, allocates and binds its
 * memory and builds the views; CreateFromVkImage takes a ready image and builds only the views.
 * The allocation pointer records ownership: where it is null, the destructor leaves the image
 * alone. Both paths delete the half-made texture on failure and return null.
 */
#include "Graphics/Private/Vulkan/TextureVk.h"

#include "Core/System/Log.h"
#include "Graphics/Private/Common/InternalUtils.h"
#include "Graphics/Private/Vulkan/AdapterVk.h"
#include "Graphics/Private/Vulkan/kevk/KevkUtils.h"

#include <string>

namespace ke::graphics
{
using detail::ObjectKind;
using detail::Tracking;

// Combined formats report both aspects. Unknown, and any value past UInt32, gives 0, which is no
// valid aspect for a view.
VkImageAspectFlags GetImageAspect(PixelFormat format)
{
    switch (format)
    {
    case PixelFormat::Unknown: return 0;
    case PixelFormat::Depth16:
    case PixelFormat::Depth24:
    case PixelFormat::Depth32: return VK_IMAGE_ASPECT_DEPTH_BIT;
    case PixelFormat::Depth24Stencil8:
    case PixelFormat::Depth32Stencil8X24: return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
    default: return static_cast<uint32_t>(format) <= static_cast<uint32_t>(PixelFormat::UInt32) ? VK_IMAGE_ASPECT_COLOR_BIT : 0;
    }
}


TextureVk::TextureVk(AdapterVk* adapter, const TextureDesc& desc, const char* name, bool generateMipMaps)
    : TextureBase(adapter, desc, name, generateMipMaps), m_vk(adapter)
{
    Tracking::Made(*this, ObjectKind::Texture, Bits(m_desc.type), m_size);
}

TextureVk::~TextureVk()
{
    Tracking::Gone(*this, ObjectKind::Texture, Bits(m_desc.type), m_size);
    // Only Create sets an allocation, so a wrapped image has none and is never destroyed here.
    const bool ownsImage = m_allocation != nullptr;
    // A texture that failed before it got a view or memory has nothing to queue.
    if (!m_defaultView && !m_depthView && !ownsImage)
        return;
    // The handles are copied because the texture no longer exists when the lambda runs. An image
    // that is not owned is passed as null, which skips its destruction.
    m_vk->DeferRelease([vk = m_vk, depthView = m_depthView, defaultView = m_defaultView,
                        image = ownsImage ? m_image : VK_NULL_HANDLE, allocation = m_allocation] {
        kevk::Device& device = vk->GetDevice();
        // Views go before the image they refer to, and the image before the memory it is bound to.
        if (depthView)
            device.Destroy(depthView);
        if (defaultView)
            device.Destroy(defaultView);
        if (image)
            device.Destroy(image);
        vk->GetAllocator().Free(allocation);
    });
}

VkFormat TextureVk::GetVkFormat() const
{
    return kevk::PixelFormatToVkFormat(m_desc.format);
}

namespace
{
// An unlisted type gives the MAX_ENUM value. In Create such a type does not get this far, since
// its image type is already refused by CanBeMade.
VkImageViewType ViewTypeOf(TextureType type)
{
    switch (type)
    {
    case TextureType::Texture1D: return VK_IMAGE_VIEW_TYPE_1D;
    case TextureType::Texture1DArray: return VK_IMAGE_VIEW_TYPE_1D_ARRAY;
    case TextureType::Texture2D: return VK_IMAGE_VIEW_TYPE_2D;
    case TextureType::Texture2DArray: return VK_IMAGE_VIEW_TYPE_2D_ARRAY;
    case TextureType::Texture3D: return VK_IMAGE_VIEW_TYPE_3D;
    case TextureType::TextureCube: return VK_IMAGE_VIEW_TYPE_CUBE;
    case TextureType::TextureCubeArray: return VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
    default: return VK_IMAGE_VIEW_TYPE_MAX_ENUM;
    }
}

} // namespace

// Asks the device before the image is made, because exceeding its limits is invalid use of Vulkan
// and need not come back as an error code. The caller has to fill in `info` completely first, as
// format, type, tiling, usage and flags all shape the answer.
bool TextureVk::CanBeMade(const VkImageCreateInfo& info) const
{
    const TextureDesc& d = m_desc;
    if (!detail::CubeShapeFits(d))
        return kelogerr(fmt::format("[Vulkan] A cube texture is square and of six layers a cube, not {}x{} with {} "
                                    "layers",
                                    d.width, d.height, d.layerCount));
    VkImageFormatProperties limits{};
    // An undefined format or unknown image type must not be passed to the query, so it is treated
    // as unsupported straight away.
    const VkResult result =
        info.format == VK_FORMAT_UNDEFINED || info.imageType == VK_IMAGE_TYPE_MAX_ENUM
            ? VK_ERROR_FORMAT_NOT_SUPPORTED
            : kevk::vkGetPhysicalDeviceImageFormatProperties(m_vk->GetDevice().physicalDevice->handle, info.format,
                                                             info.imageType, info.tiling, info.usage, info.flags,
                                                             &limits);
    // The limits mean something only after a successful query, so the result is tested first. A
    // width of 20000 against a limit of 16384 is refused here although the query succeeded; the
    // message then carries the query's success code, which tells a limit from an unsupported
    // format.
    if (result != VK_SUCCESS || info.extent.width > limits.maxExtent.width ||
        info.extent.height > limits.maxExtent.height || info.extent.depth > limits.maxExtent.depth ||
        info.mipLevels > limits.maxMipLevels || info.arrayLayers > limits.maxArrayLayers)
        return kelogerr(fmt::format("[Vulkan] The device makes no {} image of {}x{}x{}, {} levels and {} layers with "
                                    "usage 0x{:X} ({})",
                                    pixelformat::GetName(d.format), d.width, d.height, d.depth, d.mipCount,
                                    d.layerCount, d.usage, kevk::VkResultToString(result)));
    return true;
}

// The image needs its memory bound before this call, as Vulkan requires for views. On failure,
// views already made stay in their members, and the caller's delete releases them.
bool TextureVk::CreateViews()
{
    kevk::Device& device = m_vk->GetDevice();
    VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    info.image = m_image;
    info.viewType = ViewTypeOf(m_desc.type);
    info.format = GetVkFormat();
    // The default view spans all mip levels and layers, and both aspects of a combined format.
    info.subresourceRange = {GetImageAspect(m_desc.format), 0, m_desc.mipCount, 0, m_desc.layerCount};
    m_defaultView = device.CreateVulkanObject(info, detail::ViewName(GetName(), "Default View").c_str());
    if (!m_defaultView)
    {
        KE_LOG_ERROR("[Vulkan] Failed to initialize texture, because it was not possible to create its default view");
        return false;
    }
    // A view read by a shader may name only one aspect, so combined formats get a second view of
    // depth alone. For other depth formats the default view already has just that aspect.
    if (m_desc.format == PixelFormat::Depth24Stencil8 || m_desc.format == PixelFormat::Depth32Stencil8X24)
    {
        // Everything else in `info` is kept, so the depth view covers the same levels and layers.
        info.subresourceRange.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
        m_depthView = device.CreateVulkanObject(info, detail::ViewName(GetName(), "Depth View").c_str());
        if (!m_depthView)
        {
            KE_LOG_ERROR("[Vulkan] Failed to initialize texture, because it was not possible to create its depth view");
            return false;
        }
    }
    return true;
}

TextureVk* TextureVk::Create(AdapterVk* adapter, const TextureDesc& desc, const char* name,
                             GfxResourceMemoryUsage usage, bool generateMipMaps)
{
    auto* texture = new TextureVk(adapter, desc, name, generateMipMaps);
    // Reads the texture's own description, as CanBeMade and CreateViews do, so image, check and
    // views agree.
    const TextureDesc& d = texture->m_desc;
    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    // Vulkan allows a cube view only on an image created with this flag.
    if (d.type == TextureType::TextureCube || d.type == TextureType::TextureCubeArray)
        info.flags = VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
    switch (d.type)
    {
    case TextureType::Texture1D:
    case TextureType::Texture1DArray: info.imageType = VK_IMAGE_TYPE_1D; break;
    case TextureType::Texture3D: info.imageType = VK_IMAGE_TYPE_3D; break;
    // Cubes are 2D images whose faces are array layers, so they share this case.
    case TextureType::Texture2D:
    case TextureType::Texture2DArray:
    case TextureType::TextureCube:
    case TextureType::TextureCubeArray: info.imageType = VK_IMAGE_TYPE_2D; break;
    default: info.imageType = VK_IMAGE_TYPE_MAX_ENUM; break;
    }
    info.format = texture->GetVkFormat();
    info.extent = {d.width, d.height, d.depth};
    info.mipLevels = d.mipCount;
    info.arrayLayers = d.layerCount;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = d.optimalTiling ? VK_IMAGE_TILING_OPTIMAL : VK_IMAGE_TILING_LINEAR;
    info.usage = d.usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // The contents start undefined, and the image has to be moved to a real layout before its
    // first use.
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    kevk::Device& device = adapter->GetDevice();
    if (!texture->CanBeMade(info))
    {
        KE_LOG_ERROR("[Vulkan] Failed to create VkImage");
        delete texture;
        return nullptr;
    }
    texture->m_image = device.CreateVulkanObject(info, texture->GetName());
    if (!texture->m_image)
    {
        KE_LOG_ERROR("[Vulkan] Failed to create VkImage");
        delete texture;
        return nullptr;
    }
    kevk::MemoryAllocator& allocator = adapter->GetAllocator();
    // The cast relies on both usage enums having the same numbering.
    VkResult result = allocator.AllocateForImage(texture->m_image, static_cast<kevk::MemoryUsage>(usage),
                                                 texture->m_allocation);
    if (result != VK_SUCCESS)
    {
        KE_LOG_ERROR("[Vulkan] Failed to allocate memory for texture : {}", kevk::VkResultToString(result));
        // Without an allocation the destructor does not regard the image as owned, so it is
        // destroyed by hand. Clearing the handle keeps the deleted texture from referring to it.
        device.Destroy(texture->m_image);
        texture->m_image = VK_NULL_HANDLE;
        delete texture;
        return nullptr;
    }
    result = allocator.BindImage(texture->m_image, *texture->m_allocation);
    if (result != VK_SUCCESS)
    {
        KE_LOG_ERROR("[Vulkan] Failed to bind texture with allocated memory : {}", kevk::VkResultToString(result));
        // The allocation is set by now, so the destructor releases image and memory through the
        // deferred queue.
        delete texture;
        return nullptr;
    }
    if (!texture->CreateViews())
    {
        delete texture;
        return nullptr;
    }
    return texture;
}

// The caller keeps ownership of the image and has to keep it alive as long as the texture is used.
// `desc` has to describe the image truthfully, since the views are built from it.
TextureVk* TextureVk::CreateFromVkImage(AdapterVk* adapter, VkImage image, const TextureDesc& desc, const char* name,
                                        bool generateMipMaps)
{
    // A runtime whose image enumeration failed hands over empty records.
    if (!image)
    {
        KE_LOG_ERROR("[Vulkan] No image to wrap as texture '{}'", name ? name : "");
        return nullptr;
    }
    auto* texture = new TextureVk(adapter, desc, name, generateMipMaps);
    texture->m_image = image;
    // The name only helps debugging, so a failure here is logged as a warning and the texture is
    // still made.
    if (!adapter->GetDevice().SetObjectName(image, texture->GetName()))
        KE_LOG_WARN("[Vulkan] Failed to set debug name of image to '{}'", texture->GetName());
    if (!texture->CreateViews())
    {
        // The delete releases any view already made, and the wrapped image stays with its owner.
        delete texture;
        return nullptr;
    }
    return texture;
}
} // namespace ke::graphics
