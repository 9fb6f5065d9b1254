// The Vulkan adapter's VR hooks: OpenXR only (Oculus and OpenVR have no
// runtime for this back end).

#define XR_USE_GRAPHICS_API_VULKAN
#include "Graphics/Private/Vulkan/AdapterVRVk.h"

#include "Core/Image/PixelFormat.h"
#include "Core/System/Log.h"
#include "Graphics/Private/Vulkan/AdapterVk.h"
#include "Graphics/Private/Vulkan/kevk/KevkUtils.h"
#include "Graphics/Private/Vulkan/TextureVk.h"

#include <openxr/openxr_platform.h>

#include <fmt/format.h>

#include <algorithm>

namespace ke::graphics
{
// The table is built on the first call and shared by the whole process. The swapchain hooks fetch
// it anew each time they run, so a replaced entry takes effect from the next hook call.
OpenXRFunctionsVk& GetOpenXRFunctionsVk()
{
    static OpenXRFunctionsVk functions{xrEnumerateSwapchainFormats, xrCreateSwapchain, xrEnumerateSwapchainImages,
                                       xrDestroySwapchain};
    return functions;
}

// Hands out the handles an OpenXR session needs to share this device. Without a physical device it
// fails before writing anything, so the outputs keep their old values.
bool AdapterVk::OpenXRGetVulkanBinding(VkInstance& instance, VkPhysicalDevice& physicalDevice, VkDevice& device,
                                       uint32_t& queueFamilyIndex, uint32_t& queueIndex)
{
    if (!m_device.physicalDevice)
        return kelogerr("[Vulkan] OpenXRGetVulkanBinding: device has no physical device");
    instance = m_instance.instance;
    physicalDevice = m_device.physicalDevice->handle;
    device = m_device.device;
    queueFamilyIndex = m_graphicsFamily;
    // Index 0 selects the first queue of the graphics family.
    queueIndex = 0;
    return true;
}

// The same query, packed into one struct. The handles pass through typed locals and are copied
// only on success, and the overload above writes the two queue fields only on success too, so a
// failure leaves the binding unchanged.
bool AdapterVk::OpenXRGetVulkanBinding(OpenXRVulkanBinding& binding)
{
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    if (!OpenXRGetVulkanBinding(instance, physicalDevice, device, binding.queueFamilyIndex, binding.queueIndex))
        return false;
    binding.instance = instance;
    binding.physicalDevice = physicalDevice;
    binding.device = device;
    return true;
}

// Picks the first requested format that the runtime also lists, so the order of `requested`
// decides and the runtime's order does not. If the caller asks for A then B and the runtime lists
// B then A, the answer is A. Without a match the result is PixelFormat::Unknown.
PixelFormat AdapterVk::OpenXRGetSwapchainFormat(void* session, const std::vector<PixelFormat>& requested)
{
    const OpenXRFunctionsVk& xr = GetOpenXRFunctionsVk();
    // This cast works because OpenXR handles are pointer types in 64-bit builds.
    auto* xrSession = static_cast<XrSession>(session);
    uint32_t count = 0;
    // OpenXR lists are read in two calls: capacity 0 asks for the count, then the second call
    // fills an array of that size.
    XrResult result = xr.enumerateSwapchainFormats(xrSession, 0, &count, nullptr);
    // Only negative XrResult values are errors; positive ones are qualified successes. An error is
    // logged and the function carries on, so a list left empty by it ends in the Unknown answer
    // below.
    if (result < 0)
        KE_LOG_ERROR("XR error {} from xrEnumerateSwapchainFormats(session, 0, &formatCount, nullptr)",
                     static_cast<int>(result));
    std::vector<int64_t> formats(count, 0);
    result = xr.enumerateSwapchainFormats(xrSession, static_cast<uint32_t>(formats.size()), &count, formats.data());
    if (result < 0)
        KE_LOG_ERROR("XR error {} from xrEnumerateSwapchainFormats(session, (uint32_t)runtimeFormats.size(), "
                     "&formatCount, runtimeFormats.data())",
                     static_cast<int>(result));
    KE_LOG_INFO("[Vulkan] OpenXR runtime swapchain formats (#{}):", formats.size());
    for (int64_t format : formats)
        KE_LOG_INFO("[Vulkan]  VkFormat={} ({})", format,
                    ke::pixelformat::GetName(kevk::VkFormatToPixelFormat(static_cast<VkFormat>(format))));
    for (PixelFormat wanted : requested)
    {
        // The runtime reports Vulkan formats as int64_t, so the wanted format is converted to
        // VkFormat and widened before the search.
        const auto vk = static_cast<int64_t>(kevk::PixelFormatToVkFormat(wanted));
        if (std::find(formats.begin(), formats.end(), vk) != formats.end())
        {
            KE_LOG_INFO("[Vulkan] Selected OpenXR swapchain format {}", ke::pixelformat::GetName(wanted));
            return wanted;
        }
    }
    KE_LOG_ERROR("[Vulkan] No requested swapchain format is supported by the OpenXR runtime");
    return PixelFormat::Unknown;
}

// Creates the swapchain, then wraps each of its images in a texture, in image order, so that the
// image index the runtime hands out also indexes `textures`. Returns the swapchain handle, or null
// with an empty list when creation or wrapping fails.
void* AdapterVk::OpenXRCreateSwapchain(std::vector<ITexture*>& textures, void* session, PixelFormat format,
                                       uint32_t width, uint32_t height, uint32_t sampleCount, uint32_t arraySize)
{
    const OpenXRFunctionsVk& xr = GetOpenXRFunctionsVk();
    // Clearing first means an early return leaves no stale entries. The pointers are only dropped;
    // whatever they pointed to is not deleted.
    textures.clear();
    XrSwapchainCreateInfo info{XR_TYPE_SWAPCHAIN_CREATE_INFO};
    info.usageFlags = XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT | XR_SWAPCHAIN_USAGE_SAMPLED_BIT;
    info.format = static_cast<int64_t>(kevk::PixelFormatToVkFormat(format));
    info.sampleCount = sampleCount;
    info.width = width;
    info.height = height;
    info.faceCount = 1;
    info.arraySize = arraySize;
    info.mipCount = 1;
    XrSwapchain swapchain = XR_NULL_HANDLE;
    XrResult result = xr.createSwapchain(static_cast<XrSession>(session), &info, &swapchain);
    if (result < 0)
        KE_LOG_ERROR("XR error {} from xrCreateSwapchain(session, &createInfo, &swapchain)", static_cast<int>(result));
    // The handle decides whether to go on, not the result code, which has only been logged.
    if (swapchain == XR_NULL_HANDLE)
    {
        KE_LOG_ERROR("[Vulkan] xrCreateSwapchain did not produce a swapchain");
        return nullptr;
    }
    uint32_t count = 0;
    result = xr.enumerateSwapchainImages(swapchain, 0, &count, nullptr);
    if (result < 0)
        KE_LOG_ERROR("XR error {} from xrEnumerateSwapchainImages(swapchain, 0, &imageCount, nullptr)",
                     static_cast<int>(result));
    // Each element needs its structure type set before the call, since the runtime checks it to
    // know what it is filling.
    std::vector<XrSwapchainImageVulkanKHR> images(count, XrSwapchainImageVulkanKHR{XR_TYPE_SWAPCHAIN_IMAGE_VULKAN_KHR});
    // The cast is the form OpenXR expects: each graphics API's image struct starts with the same
    // type and next fields as the base header.
    result = xr.enumerateSwapchainImages(swapchain, static_cast<uint32_t>(images.size()), &count,
                                         reinterpret_cast<XrSwapchainImageBaseHeader*>(images.data()));
    if (result < 0)
        KE_LOG_ERROR("XR error {} from xrEnumerateSwapchainImages(swapchain, (uint32_t)images.size(), &imageCount, "
                     "reinterpret_cast<XrSwapchainImageBaseHeader*>(images.data()))",
                     static_cast<int>(result));
    TextureDesc desc;
    // One layer gives a plain 2D texture; two or more, such as one per eye, give an array texture.
    desc.type = arraySize < 2 ? TextureType::Texture2D : TextureType::Texture2DArray;
    desc.format = format;
    desc.usage = Bits(GfxITextureUsage::UsageColorAttachmentBIT);
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    desc.layerCount = arraySize;
    desc.mipCount = 1;
    desc.optimalTiling = true;
    textures.reserve(images.size());
    for (size_t i = 0; i < images.size(); ++i)
    {
        const std::string name = fmt::format("OpenXR swapchain texture #{}", i);
        TextureVk* texture = TextureVk::CreateFromVkImage(this, images[i].image, desc, name.c_str(), false);
        if (!texture)
        {
            KE_LOG_ERROR("[Vulkan] Failed to wrap OpenXR swapchain image #{}", i);
            // Undoes the work in reverse: the wrappers go before the swapchain, because the images
            // they refer to belong to it. If image 2 fails, the wrappers of images 0 and 1 are
            // deleted here.
            for (ITexture* made : textures)
                delete made;
            textures.clear();
            xr.destroySwapchain(swapchain);
            return nullptr;
        }
        textures.push_back(texture);
    }
    KE_LOG_INFO("[Vulkan] Created OpenXR Vulkan swapchain {}x{} arraySize={} images={}", width, height, arraySize,
                textures.size());
    return swapchain;
}

// The overload above does the work and this one turns its raw pointers into RefPtr entries. On
// failure that list is empty, so `textures` is emptied as well and null is returned.
void* AdapterVk::OpenXRCreateSwapchain(std::vector<RefPtr<ITexture>>& textures, void* session, PixelFormat format,
                                       uint32_t width, uint32_t height, uint32_t sampleCount, uint32_t arraySize)
{
    std::vector<ITexture*> made;
    void* swapchain = OpenXRCreateSwapchain(made, session, format, width, height, sampleCount, arraySize);
    textures.assign(made.begin(), made.end());
    return swapchain;
}
} // namespace ke::graphics
