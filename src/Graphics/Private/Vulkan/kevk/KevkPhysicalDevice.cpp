/*
 * Gathers what the driver reports about a GPU into plain fields, so that later choices can mostly
 * be made without asking again. Init must succeed first, because the surface and format queries
 * pass the stored handle to the driver. GetRank works from the stored type and heap sizes alone,
 * while the surface queries ask the driver on each call, since their answers depend on the
 * surface.
 */
#include "Graphics/Private/Vulkan/kevk/KevkPhysicalDevice.h"

#include "Core/System/Log.h"
#include "Graphics/Private/Vulkan/kevk/KevkInstance.h"
#include "Graphics/Private/Vulkan/kevk/KevkUtils.h"

#include <algorithm>
#include <cstring>

namespace ke::graphics::kevk
{
// Returns false before any other field is filled when the extensions cannot be listed; the handle
// is set last, so it stays null in a fresh record that failed.
bool PhysicalDevice::Init(VkPhysicalDevice device)
{
    if (!EnumerateDeviceExtensions(device, extensions))
        return false;
    vkGetPhysicalDeviceProperties(device, &properties);
    vkGetPhysicalDeviceFeatures(device, &features);
    vkGetPhysicalDeviceMemoryProperties(device, &memoryProperties);
    deviceLocalMemory = 0;
    for (uint32_t i = 0; i < memoryProperties.memoryHeapCount; ++i)
        if (memoryProperties.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT)
            deviceLocalMemory += memoryProperties.memoryHeaps[i].size;
    // Only a device that offers ray tracing is asked for its properties.
    const bool rayTracing = std::any_of(extensions.begin(), extensions.end(), [](const VkExtensionProperties& p) {
        return std::strcmp(p.extensionName, "VK_NV_ray_tracing") == 0;
    });
    // The function pointer is null when the entry point was not loaded, so both conditions are
    // needed before the call. Otherwise rayTracingProperties keeps its zeros.
    if (vkGetPhysicalDeviceProperties2KHR && rayTracing)
    {
        rayTracingProperties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PROPERTIES_NV;
        // The driver follows the chained pointer and fills rayTracingProperties in place, which
        // needs its sType set beforehand; properties2 itself is discarded.
        VkPhysicalDeviceProperties2 properties2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &rayTracingProperties, {}};
        vkGetPhysicalDeviceProperties2KHR(device, &properties2);
    }
    uint32_t count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(device, &count, nullptr);
    queueFamilies.resize(count);
    vkGetPhysicalDeviceQueueFamilyProperties(device, &count, queueFamilies.data());
    // Starts at 1 because 0 is VK_FORMAT_UNDEFINED. The index is the format's own number, which
    // GetFormatProperties relies on.
    for (uint32_t format = 1; format < formats.size(); ++format)
        vkGetPhysicalDeviceFormatProperties(device, static_cast<VkFormat>(format), &formats[format]);
    handle = device;
    return true;
}

uint64_t PhysicalDevice::GetRank() const
{
    uint64_t score = 0;
    switch (properties.deviceType)
    {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: score = 5; break;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: score = 4; break;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: score = 3; break;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: score = 2; break;
    case VK_PHYSICAL_DEVICE_TYPE_OTHER: score = 1; break;
    default: break;
    }
    // A 64-bit size shifted right by 8 stays below 2^56, so memory only decides between devices of
    // the same type. A discrete GPU with 8 GiB scores 5 * 2^56 + 33554432 and beats any integrated
    // one.
    return (score << 56) + (deviceLocalMemory >> 8);
}

// The caller must set both families to 0xFFFFFFFF first, as any other value counts as already
// found. If family 0 has graphics only and family 1 has both, the result is 1 and 1, because the
// later graphics family overwrites the earlier. On false, one of them may still have been set.
bool PhysicalDevice::QuerySurfaceSupport(VkSurfaceKHR surface, uint32_t& graphicsFamily,
                                         uint32_t& presentationFamily) const
{
    for (uint32_t i = 0; i < queueFamilies.size(); ++i)
    {
        if (queueFamilies[i].queueCount != 0)
        {
            if (queueFamilies[i].queueFlags & VK_QUEUE_GRAPHICS_BIT)
                graphicsFamily = i;
            VkBool32 supported = VK_FALSE;
            const VkResult result = vkGetPhysicalDeviceSurfaceSupportKHR(handle, i, surface, &supported);
            // A failed query only rules out presentation for this family; the search goes on.
            if (result != VK_SUCCESS)
                KE_LOG_ERROR("[Vulkan] vkGetPhysicalDeviceSurfaceSupportKHR failed: {}", VkResultToString(result));
            else if (supported)
                presentationFamily = i;
        }
        if (graphicsFamily != 0xFFFFFFFFu && presentationFamily != 0xFFFFFFFFu)
            return true;
    }
    return false;
}

bool PhysicalDevice::QuerySurfaceCapabilities(VkSurfaceKHR surface, VkSurfaceCapabilitiesKHR& out) const
{
    const VkResult result = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(handle, surface, &out);
    if (result == VK_SUCCESS)
        return true;
    KE_LOG_ERROR("[Vulkan] vkGetPhysicalDeviceSurfaceCapabilitiesKHR failed: {}", VkResultToString(result));
    return false;
}

// Asks for the count, then for the entries. If the list grew between the calls, the driver answers
// VK_INCOMPLETE, which counts as a failure here although out then holds the entries that did fit.
// When the first call fails, out is left untouched.
bool PhysicalDevice::QuerySurfaceFormats(VkSurfaceKHR surface, std::vector<VkSurfaceFormatKHR>& out) const
{
    uint32_t count = 0;
    VkResult result = vkGetPhysicalDeviceSurfaceFormatsKHR(handle, surface, &count, nullptr);
    if (result == VK_SUCCESS)
    {
        out.resize(count);
        result = vkGetPhysicalDeviceSurfaceFormatsKHR(handle, surface, &count, out.data());
        // The second call rewrites count with the number it wrote, so unused entries at the end
        // are cut off.
        out.resize(std::min<size_t>(count, out.size()));
    }
    if (result == VK_SUCCESS)
        return true;
    KE_LOG_ERROR("[Vulkan] vkGetPhysicalDeviceSurfaceFormatsKHR failed: {}", VkResultToString(result));
    return false;
}

// Follows the same two calls as QuerySurfaceFormats, with the same outcome for a list that changes
// in between.
bool PhysicalDevice::QuerySurfacePresentModes(VkSurfaceKHR surface, std::vector<VkPresentModeKHR>& out) const
{
    uint32_t count = 0;
    VkResult result = vkGetPhysicalDeviceSurfacePresentModesKHR(handle, surface, &count, nullptr);
    if (result == VK_SUCCESS)
    {
        out.resize(count);
        result = vkGetPhysicalDeviceSurfacePresentModesKHR(handle, surface, &count, out.data());
        out.resize(std::min<size_t>(count, out.size()));
    }
    if (result == VK_SUCCESS)
        return true;
    KE_LOG_ERROR("[Vulkan] vkGetPhysicalDeviceSurfacePresentModesKHR failed: {}", VkResultToString(result));
    return false;
}

// Asks the driver instead of the table, so formats with numbers beyond the table are covered too.
bool PhysicalDevice::IsFormatSupported(VkFormat format) const
{
    VkFormatProperties p{};
    vkGetPhysicalDeviceFormatProperties(handle, format, &p);
    return p.linearTilingFeatures != 0 || p.optimalTilingFeatures != 0 || p.bufferFeatures != 0;
}

VkFormatProperties PhysicalDevice::GetFormatProperties(VkFormat format) const
{
    const auto index = static_cast<int64_t>(format);
    // Extension formats have numbers far above the table's size; they, and 0, go to the driver
    // below.
    if (index > 0 && index < static_cast<int64_t>(formats.size()))
        return formats[index];
    VkFormatProperties p{};
    vkGetPhysicalDeviceFormatProperties(handle, format, &p);
    return p;
}
} // namespace ke::graphics::kevk
