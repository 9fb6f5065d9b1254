#pragma once

// The Vulkan headers as the back end sees them: no prototypes (every entry
// point is a pointer resolved at run time, KevkUtils.h), and the
// process-wide instance-level pointers of this back end.
//
// The pointers are null at program start, set by InitVulkanLib and
// LoadVulkanInstanceFunctionPointers on the thread that starts the adapter
// and only read afterwards; a group whose extension is not enabled stays
// null, so users of an optional group test its pointer first.

#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <vulkan/vulkan_core.h>

// Loader level, then the 1.0, 1.1 and 1.3 instance groups, then one group
// per instance extension.
#define KEVK_LOADER_FUNCTIONS(X)                                                                                 \
    X(vkGetInstanceProcAddr) X(vkCreateInstance) X(vkEnumerateInstanceExtensionProperties)                        \
    X(vkEnumerateInstanceLayerProperties)
#define KEVK_INSTANCE_1_0_FUNCTIONS(X)                                                                           \
    X(vkDestroyInstance) X(vkCreateDevice) X(vkDestroyDevice) X(vkEnumerateDeviceExtensionProperties)             \
    X(vkEnumerateDeviceLayerProperties) X(vkEnumeratePhysicalDevices) X(vkGetDeviceProcAddr)                      \
    X(vkGetPhysicalDeviceFeatures) X(vkGetPhysicalDeviceFormatProperties)                                         \
    X(vkGetPhysicalDeviceImageFormatProperties) X(vkGetPhysicalDeviceMemoryProperties)                            \
    X(vkGetPhysicalDeviceProperties) X(vkGetPhysicalDeviceQueueFamilyProperties)                                  \
    X(vkGetPhysicalDeviceSparseImageFormatProperties)
#define KEVK_INSTANCE_1_1_FUNCTIONS(X)                                                                           \
    X(vkEnumeratePhysicalDeviceGroups) X(vkGetPhysicalDeviceExternalBufferProperties)                             \
    X(vkGetPhysicalDeviceExternalFenceProperties) X(vkGetPhysicalDeviceExternalSemaphoreProperties)               \
    X(vkGetPhysicalDeviceFeatures2) X(vkGetPhysicalDeviceFormatProperties2)                                       \
    X(vkGetPhysicalDeviceImageFormatProperties2) X(vkGetPhysicalDeviceMemoryProperties2)                          \
    X(vkGetPhysicalDeviceProperties2) X(vkGetPhysicalDeviceQueueFamilyProperties2)                                \
    X(vkGetPhysicalDeviceSparseImageFormatProperties2)
#define KEVK_INSTANCE_1_3_FUNCTIONS(X) X(vkGetPhysicalDeviceToolProperties)
#define KEVK_DEBUG_REPORT_FUNCTIONS(X)                                                                           \
    X(vkCreateDebugReportCallbackEXT) X(vkDebugReportMessageEXT) X(vkDestroyDebugReportCallbackEXT)
#define KEVK_DEBUG_UTILS_INSTANCE_FUNCTIONS(X)                                                                   \
    X(vkCmdBeginDebugUtilsLabelEXT) X(vkCmdEndDebugUtilsLabelEXT) X(vkCmdInsertDebugUtilsLabelEXT)                \
    X(vkCreateDebugUtilsMessengerEXT) X(vkDestroyDebugUtilsMessengerEXT) X(vkQueueBeginDebugUtilsLabelEXT)        \
    X(vkQueueEndDebugUtilsLabelEXT) X(vkQueueInsertDebugUtilsLabelEXT) X(vkSetDebugUtilsObjectNameEXT)            \
    X(vkSetDebugUtilsObjectTagEXT) X(vkSubmitDebugUtilsMessageEXT)
#define KEVK_PROPERTIES2_FUNCTIONS(X)                                                                            \
    X(vkGetPhysicalDeviceFeatures2KHR) X(vkGetPhysicalDeviceFormatProperties2KHR)                                 \
    X(vkGetPhysicalDeviceImageFormatProperties2KHR) X(vkGetPhysicalDeviceMemoryProperties2KHR)                    \
    X(vkGetPhysicalDeviceProperties2KHR) X(vkGetPhysicalDeviceQueueFamilyProperties2KHR)                          \
    X(vkGetPhysicalDeviceSparseImageFormatProperties2KHR)
#define KEVK_SURFACE_FUNCTIONS(X)                                                                                \
    X(vkDestroySurfaceKHR) X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR) X(vkGetPhysicalDeviceSurfaceFormatsKHR)   \
    X(vkGetPhysicalDeviceSurfacePresentModesKHR) X(vkGetPhysicalDeviceSurfaceSupportKHR)
#define KEVK_XLIB_SURFACE_FUNCTIONS(X) X(vkCreateXlibSurfaceKHR) X(vkGetPhysicalDeviceXlibPresentationSupportKHR)

namespace ke::graphics::kevk
{
#define KEVK_DECLARE_POINTER(name) extern PFN_##name name;
KEVK_LOADER_FUNCTIONS(KEVK_DECLARE_POINTER)
KEVK_INSTANCE_1_0_FUNCTIONS(KEVK_DECLARE_POINTER)
KEVK_INSTANCE_1_1_FUNCTIONS(KEVK_DECLARE_POINTER)
KEVK_INSTANCE_1_3_FUNCTIONS(KEVK_DECLARE_POINTER)
KEVK_DEBUG_REPORT_FUNCTIONS(KEVK_DECLARE_POINTER)
KEVK_DEBUG_UTILS_INSTANCE_FUNCTIONS(KEVK_DECLARE_POINTER)
KEVK_PROPERTIES2_FUNCTIONS(KEVK_DECLARE_POINTER)
KEVK_SURFACE_FUNCTIONS(KEVK_DECLARE_POINTER)
#undef KEVK_DECLARE_POINTER
// The Xlib surface group, kept untyped so that only the surface code sees
// Xlib's header; it casts them to their own types.
#define KEVK_DECLARE_UNTYPED(name) extern PFN_vkVoidFunction name;
KEVK_XLIB_SURFACE_FUNCTIONS(KEVK_DECLARE_UNTYPED)
#undef KEVK_DECLARE_UNTYPED
} // namespace ke::graphics::kevk
