#pragma once

// One physical device as read once at instance creation: properties,
// features, memory, queue families, format support and extensions, and its
// rank (type score << 56 plus device-local bytes >> 8; discrete 5,
// integrated 4, virtual 3, CPU 2, other 1). The record answers the surface
// questions of the swap chain. Read-only after Init; any thread may read it.
//
// Failures: the surface queries log "[Vulkan] <vkFunction> failed: {}" with
// the result's name and answer false. Their lists hold the entries the
// second call wrote, which may be fewer than the first counted.

#include "Graphics/Private/Vulkan/kevk/KevkVulkan.h"

#include <array>
#include <cstdint>
#include <vector>

namespace ke::graphics::kevk
{
class PhysicalDevice
{
public:
    bool Init(VkPhysicalDevice handle);
    uint64_t GetRank() const;

    // Graphics family: the last family with graphics; presentation: the last
    // that can present before both are found.
    bool QuerySurfaceSupport(VkSurfaceKHR surface, uint32_t& graphicsFamily, uint32_t& presentationFamily) const;
    bool QuerySurfaceCapabilities(VkSurfaceKHR surface, VkSurfaceCapabilitiesKHR& out) const;
    bool QuerySurfaceFormats(VkSurfaceKHR surface, std::vector<VkSurfaceFormatKHR>& out) const;
    bool QuerySurfacePresentModes(VkSurfaceKHR surface, std::vector<VkPresentModeKHR>& out) const;
    // Any of the linear, optimal or buffer feature masks non-zero.
    bool IsFormatSupported(VkFormat format) const;
    // Formats 1 to 183 from the table, others asked of the driver.
    VkFormatProperties GetFormatProperties(VkFormat format) const;

    VkPhysicalDevice handle = nullptr;
    uint64_t deviceLocalMemory = 0;
    VkPhysicalDeviceProperties properties{};
    VkPhysicalDeviceFeatures features{};
    VkPhysicalDeviceRayTracingPropertiesNV rayTracingProperties{};
    VkPhysicalDeviceMemoryProperties memoryProperties{};
    std::vector<VkQueueFamilyProperties> queueFamilies;
    std::array<VkFormatProperties, 184> formats{};
    std::vector<VkExtensionProperties> extensions;
};
} // namespace ke::graphics::kevk
