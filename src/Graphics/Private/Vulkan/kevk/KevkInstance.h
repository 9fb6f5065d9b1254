#pragma once

// The Vulkan instance of the adapter: layer and extension configuration
// (required names must be offered, optional ones are taken when offered),
// instance creation, debug messages into the log, the X11 window surface and
// the ranked physical devices.
//
// Debug levels: 0 neither the validation layer nor debug utils; 1 debug
// utils (names and labels) without messages; 2 the validation layer when
// installed and verbose, warning and error messages; 3 and more info
// messages too. Every message is logged at warning level as "[Vulkan] VULKAN
// validation layer: <severity> : <types> : <message>"; the callbacks never
// change the control flow (they answer VK_FALSE).
//
// Runs on the thread that starts the adapter; the callbacks run on any
// thread that calls Vulkan and only write to the logger.

#include "Graphics/Private/Vulkan/kevk/KevkPhysicalDevice.h"
#include "Graphics/Private/Vulkan/kevk/KevkUtils.h"
#include "Graphics/Private/Vulkan/kevk/KevkVulkan.h"

#include <cstdint>
#include <vector>

namespace ke::graphics::kevk
{
// Required names must all be available ("[Vulkan] Missing {kind} '{name}'",
// false); missing optional names give "[Vulkan] Missing optional {kind}
// '{name}'" warnings. The name arrays end with a null entry.
bool ConfigureProperties(const char* kind, const std::vector<VkLayerProperties>& available,
                         const char* const* required, const char* const* optional, NameList& enabled);
bool ConfigureProperties(const char* kind, const std::vector<VkExtensionProperties>& available,
                         const char* const* required, const char* const* optional, NameList& enabled);

bool EnumerateInstanceLayers(std::vector<VkLayerProperties>& out);
bool EnumerateInstanceExtensions(std::vector<VkExtensionProperties>& out);
bool EnumerateDeviceExtensions(VkPhysicalDevice device, std::vector<VkExtensionProperties>& out);

class Instance
{
public:
    Instance() = default;
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    ~Instance();

    bool CreateInstance(uint32_t apiVersion, const char* applicationName, uint32_t applicationVersion,
                        const char* engineName, uint32_t engineVersion, const NameList& layers,
                        const NameList& extensions, uint32_t debugLevel);
    bool CreateDebugUtilsMessenger(uint32_t debugLevel);
    bool PopulatePhysicalDevices();
    // Walks the ranked devices; without a preferred name the first suitable
    // one wins, with one the device of that exact name, else the last
    // suitable one and the warning "[Vulkan] Preferred device '{}' was not
    // found" (the best is then chosen).
    bool SelectDevice(VkSurfaceKHR surface, const char* const* requiredExtensions,
                      const char* const* optionalExtensions, const char* preferredName,
                      const PhysicalDevice*& selected, uint32_t& graphicsFamily, uint32_t& presentationFamily,
                      NameList& enabledExtensions);

    // window: the X11 window id; display: the X11 Display. Null on failure
    // ("[Vulkan] Failed to create surface due to '{}'").
    VkSurfaceKHR CreateSurface(void* window, void* display) const;
    void DestroySurface(VkSurfaceKHR surface) const;

    static VKAPI_ATTR VkBool32 VKAPI_CALL DebugUtilsCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                             VkDebugUtilsMessageTypeFlagsEXT types,
                                                             const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                             void* userData);
    static VKAPI_ATTR VkBool32 VKAPI_CALL DebugReportCallback(VkDebugReportFlagsEXT flags,
                                                              VkDebugReportObjectTypeEXT objectType, uint64_t object,
                                                              size_t location, int32_t messageCode,
                                                              const char* layerPrefix, const char* message,
                                                              void* userData);

    VkInstance instance = nullptr;
    VkDebugUtilsMessengerEXT debugMessenger = VK_NULL_HANDLE;
    VkDebugReportCallbackEXT debugReportCallback = VK_NULL_HANDLE;
    std::vector<PhysicalDevice> physicalDevices;
};
} // namespace ke::graphics::kevk
