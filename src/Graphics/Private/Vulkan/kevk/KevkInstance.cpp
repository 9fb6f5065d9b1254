/*
 * Brings up Vulkan for an X11 program: it matches wanted layer and extension names against the
 * offered ones, creates the instance, hooks debug messages to the log and ranks the physical
 * devices. CreateInstance runs the steps in a fixed order, because the debug hook needs
 * instance-level function pointers and device enumeration needs the instance. SelectDevice then
 * walks the ranked list with a surface from CreateSurface and reuses the same name matching for
 * device extensions. The destructor takes the debug hooks down before the instance they belong to.
 */
#include "Graphics/Private/Vulkan/kevk/KevkInstance.h"

#include "Core/System/Log.h"

#include <X11/Xlib.h>
#include <vulkan/vulkan_xlib.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace ke::graphics::kevk
{
namespace
{
// This overload pair lets the Configure template treat layers and extensions alike. The returned
// pointer refers to the array inside p and lives only as long as p.
const char* NameOf(const VkLayerProperties& p)
{
    return p.layerName;
}
const char* NameOf(const VkExtensionProperties& p)
{
    return p.extensionName;
}

// Builds the list of names to enable, required ones first. With A and B offered, required {A} and
// optional {B, C} give A, B and a warning for C; required {A, C} stops at C and returns false with
// A already in the list, so enabled is meaningful only on true.
template <typename P>
bool Configure(const char* kind, const std::vector<P>& available, const char* const* required,
               const char* const* optional, NameList& enabled)
{
    enabled.clear();
    auto offered = [&](const char* name) {
        return std::any_of(available.begin(), available.end(),
                           [&](const P& p) { return std::strcmp(NameOf(p), name) == 0; });
    };
    // A null array pointer counts as an empty list, just like an array that starts with the null
    // entry.
    for (; required && *required; ++required)
    {
        if (!offered(*required))
        {
            KE_LOG_ERROR("[Vulkan] Missing {} '{}'", kind, *required);
            return false;
        }
        InsertName(enabled, *required);
    }
    for (; optional && *optional; ++optional)
    {
        if (offered(*optional))
            InsertName(enabled, *optional);
        else
            KE_LOG_WARN("[Vulkan] Missing optional {} '{}'", kind, *optional);
    }
    return true;
}

// Vulkan's two-call enumeration: ask for the count, then fetch that many. The set can grow in
// between, which the second call reports as VK_INCOMPLETE; the loop then starts over. If 5 were
// counted but 7 exist at the fetch, the next pass asks for 7. The contents of out count only when
// true is returned.
template <typename P, typename Query>
bool EnumerateProperties(const char* kind, std::vector<P>& out, Query query)
{
    for (;;)
    {
        uint32_t count = 0;
        if (query(&count, nullptr) != VK_SUCCESS)
        {
            KE_LOG_ERROR("[Vulkan] Failed to query the number of available {}.", kind);
            return false;
        }
        // Nothing offered is a valid answer, not a failure; a missing required name is caught
        // later by Configure.
        if (count == 0)
        {
            KE_LOG_INFO("[Vulkan] There are no available {}.", kind);
            out.clear();
            return true;
        }
        out.assign(count, P{});
        const uint32_t asked = count;
        const VkResult result = query(&count, out.data());
        if (result == VK_SUCCESS)
        {
            out.resize(asked);
            return true;
        }
        // VK_INCOMPLETE is the one non-success result that falls through to another pass.
        if (result != VK_INCOMPLETE)
        {
            KE_LOG_ERROR("[Vulkan] Failed to query available {}.", kind);
            return false;
        }
    }
}
} // namespace

// These two overloads are the public face of the template, which stays private to this source
// file.
bool ConfigureProperties(const char* kind, const std::vector<VkLayerProperties>& available,
                         const char* const* required, const char* const* optional, NameList& enabled)
{
    return Configure(kind, available, required, optional, enabled);
}

bool ConfigureProperties(const char* kind, const std::vector<VkExtensionProperties>& available,
                         const char* const* required, const char* const* optional, NameList& enabled)
{
    return Configure(kind, available, required, optional, enabled);
}

bool EnumerateInstanceLayers(std::vector<VkLayerProperties>& out)
{
    return EnumerateProperties("instance layers", out, [](uint32_t* count, VkLayerProperties* p) {
        return vkEnumerateInstanceLayerProperties(count, p);
    });
}

// The null layer name asks for the extensions of the Vulkan implementation and implicitly enabled
// layers; those offered only by an explicit layer are not listed.
bool EnumerateInstanceExtensions(std::vector<VkExtensionProperties>& out)
{
    return EnumerateProperties("instance extensions", out, [](uint32_t* count, VkExtensionProperties* p) {
        return vkEnumerateInstanceExtensionProperties(nullptr, count, p);
    });
}

// The lambda captures the device handle because the query callback receives only the count and the
// array.
bool EnumerateDeviceExtensions(VkPhysicalDevice device, std::vector<VkExtensionProperties>& out)
{
    return EnumerateProperties("physical device extensions", out, [device](uint32_t* count, VkExtensionProperties* p) {
        return vkEnumerateDeviceExtensionProperties(device, nullptr, count, p);
    });
}

// Debug hooks are children of the instance and must go first. Logical devices and surfaces are not
// tracked here, so their owners must destroy them before this runs.
Instance::~Instance()
{
    if (debugReportCallback && vkDestroyDebugReportCallbackEXT)
        vkDestroyDebugReportCallbackEXT(instance, debugReportCallback, nullptr);
    debugReportCallback = VK_NULL_HANDLE;
    if (debugMessenger && vkDestroyDebugUtilsMessengerEXT)
        vkDestroyDebugUtilsMessengerEXT(instance, debugMessenger, nullptr);
    debugMessenger = VK_NULL_HANDLE;
    // The records refer to VkPhysicalDevice handles, which Vulkan never destroys separately but
    // which become invalid together with the instance.
    physicalDevices.clear();
    if (instance)
        vkDestroyInstance(instance, nullptr);
    instance = nullptr;
}

// On failure after vkCreateInstance has succeeded the instance stays in the member and the
// destructor releases it. The debug hook is made only after creation and nothing is chained to
// pNext, so messages from vkCreateInstance itself do not reach the callbacks.
bool Instance::CreateInstance(uint32_t apiVersion, const char* applicationName, uint32_t applicationVersion,
                              const char* engineName, uint32_t engineVersion, const NameList& layers,
                              const NameList& extensions, uint32_t debugLevel)
{
    VkApplicationInfo application{VK_STRUCTURE_TYPE_APPLICATION_INFO, nullptr, applicationName, applicationVersion,
                                  engineName, engineVersion, apiVersion};
    // Naming only the structure type zeroes the other fields, so pNext is null and flags is 0
    // unless set below.
    VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    info.pApplicationInfo = &application;
    info.enabledLayerCount = static_cast<uint32_t>(layers.size());
    info.ppEnabledLayerNames = layers.data();
    info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();
    // Without this flag the loader leaves out drivers that are not fully conformant, and the flag
    // is legal only when the extension is enabled, hence the test.
    if (ContainsName(extensions, "VK_KHR_portability_enumeration"))
        info.flags = VK_INSTANCE_CREATE_ENUMERATE_PORTABILITY_BIT_KHR;
    const VkResult result = vkCreateInstance(&info, nullptr, &instance);
    if (result != VK_SUCCESS)
    {
        // The destructor decides by this member whether there is an instance to destroy.
        instance = nullptr;
        KE_LOG_ERROR("[Vulkan] Failed to create Vulkan Instance : {}", VkResultToString(result));
        return false;
    }
    // Must come before the debug step, which chooses its path by testing which extension functions
    // are loaded.
    if (!LoadVulkanInstanceFunctionPointers(instance, apiVersion, extensions))
        return false;
    if (!CreateDebugUtilsMessenger(debugLevel))
        return false;
    return PopulatePhysicalDevices();
}

// Installs at most one hook: debug utils if loaded, else the older debug report. From level 2 on,
// having neither is an error that makes CreateInstance fail as a whole, so asking for messages on
// a system without them prevents the start.
bool Instance::CreateDebugUtilsMessenger(uint32_t debugLevel)
{
    if (debugLevel < 2)
        return true;
    if (vkCreateDebugUtilsMessengerEXT)
    {
        VkDebugUtilsMessengerCreateInfoEXT info{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
        // Level 2 takes verbose messages but not info ones; info joins at level 3.
        info.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_VERBOSE_BIT_EXT |
                               VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                               VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
        if (debugLevel >= 3)
            info.messageSeverity |= VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT;
        info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                           VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
        // pUserData stays null, since the static callbacks need no object and write only to the
        // log.
        info.pfnUserCallback = &Instance::DebugUtilsCallback;
        if (vkCreateDebugUtilsMessengerEXT(instance, &info, nullptr, &debugMessenger) != VK_SUCCESS)
        {
            // Reset so that the destructor does not try to destroy a messenger that was never
            // made.
            debugMessenger = VK_NULL_HANDLE;
            KE_LOG_ERROR("[Vulkan] Failed to set up debug messenger.");
            return false;
        }
        return true;
    }
    if (vkCreateDebugReportCallbackEXT)
    {
        VkDebugReportCallbackCreateInfoEXT info{VK_STRUCTURE_TYPE_DEBUG_REPORT_CALLBACK_CREATE_INFO_EXT};
        // Performance warnings arrive here only from level 3, whereas the debug utils path already
        // includes the performance type at level 2.
        info.flags = VK_DEBUG_REPORT_WARNING_BIT_EXT | VK_DEBUG_REPORT_ERROR_BIT_EXT;
        if (debugLevel >= 3)
            info.flags |= VK_DEBUG_REPORT_INFORMATION_BIT_EXT | VK_DEBUG_REPORT_PERFORMANCE_WARNING_BIT_EXT |
                          VK_DEBUG_REPORT_DEBUG_BIT_EXT;
        info.pfnCallback = &Instance::DebugReportCallback;
        if (vkCreateDebugReportCallbackEXT(instance, &info, nullptr, &debugReportCallback) != VK_SUCCESS)
        {
            debugReportCallback = VK_NULL_HANDLE;
            KE_LOG_ERROR("[Vulkan] Failed to set up debug callback.");
            return false;
        }
        return true;
    }
    KE_LOG_ERROR("[Vulkan] Failed to enable debugging, because either vkCreateDebugUtilsMessengerEXT or "
                 "vkCreateDebugReportCallbackEXT was not loaded");
    return false;
}

VkBool32 Instance::DebugUtilsCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                      VkDebugUtilsMessageTypeFlagsEXT types,
                                      const VkDebugUtilsMessengerCallbackDataEXT* data, void*)
{
    const char* severityTag = "";
    // Severity is a single bit, so the first match ends the chain; an unknown value leaves the tag
    // empty.
    if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_VERBOSE_BIT_EXT)
        severityTag = "[VERBOSE]";
    else if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT)
        severityTag = "[INFO]";
    else if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT)
        severityTag = "[WARNING]";
    else if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT)
        severityTag = "[ERROR]";
    // Types form a mask and may combine: general plus validation gives "[GENERAL][VALIDATION]".
    std::string typeTags;
    if (types & VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT)
        typeTags.append("[GENERAL]");
    if (types & VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT)
        typeTags.append("[VALIDATION]");
    if (types & VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT)
        typeTags.append("[PERFORMANCE]");
    KE_LOG_WARN("[Vulkan] VULKAN validation layer: {} : {} : {}", severityTag, typeTags,
                data && data->pMessage ? data->pMessage : "");
    // VK_TRUE would ask the layer to abort the Vulkan call that triggered the message.
    return VK_FALSE;
}

VkBool32 Instance::DebugReportCallback(VkDebugReportFlagsEXT flags, VkDebugReportObjectTypeEXT, uint64_t, size_t,
                                       int32_t messageCode, const char* layerPrefix, const char* message, void*)
{
    // Flags may combine too, and tags follow the order of the tests: warning plus performance
    // gives "[WARNING][PERFORMANCE]".
    std::string tags;
    if (flags & VK_DEBUG_REPORT_INFORMATION_BIT_EXT)
        tags.append("[INFORMATION]");
    if (flags & VK_DEBUG_REPORT_WARNING_BIT_EXT)
        tags.append("[WARNING]");
    if (flags & VK_DEBUG_REPORT_PERFORMANCE_WARNING_BIT_EXT)
        tags.append("[PERFORMANCE]");
    if (flags & VK_DEBUG_REPORT_ERROR_BIT_EXT)
        tags.append("[ERROR]");
    if (flags & VK_DEBUG_REPORT_DEBUG_BIT_EXT)
        tags.append("[DEBUG]");
    KE_LOG_WARN("[Vulkan] VULKAN validation layer: pLayerPrefix='{}', messageCode={}, flags={}, pMessage='{}'",
                layerPrefix ? layerPrefix : "", messageCode, tags, message ? message : "");
    return VK_FALSE;
}

// Fills the device list sorted by descending rank, the order SelectDevice relies on. A device
// whose Init fails is skipped with a warning; the method fails only if a query fails or no usable
// device remains.
bool Instance::PopulatePhysicalDevices()
{
    uint32_t count = 0;
    if (vkEnumeratePhysicalDevices(instance, &count, nullptr) != VK_SUCCESS)
    {
        KE_LOG_ERROR("[Vulkan] Failed to query the number of available physical devices.");
        return false;
    }
    // With a count of 0 the data pointer may be null, which turns the second call into another
    // count query; limiting the size to handles.size() below keeps the list empty then.
    std::vector<VkPhysicalDevice> handles(count);
    if (vkEnumeratePhysicalDevices(instance, &count, handles.data()) != VK_SUCCESS)
    {
        KE_LOG_ERROR("[Vulkan] Failed to query available physical devices.");
        return false;
    }
    // Only the handles the second call wrote.
    handles.resize(std::min<size_t>(count, handles.size()));
    // Invalidates pointers that SelectDevice handed out earlier.
    physicalDevices.clear();
    for (uint32_t i = 0; i < handles.size(); ++i)
    {
        // A fresh record per handle keeps data from a failed Init out of the next one.
        PhysicalDevice record;
        if (record.Init(handles[i]))
            physicalDevices.push_back(std::move(record));
        else
            KE_LOG_WARN("[Vulkan] Failed to initialize physical device number {}", i);
    }
    // Stable, so devices of equal rank keep the order in which Vulkan reported them.
    std::stable_sort(physicalDevices.begin(), physicalDevices.end(),
                     [](const PhysicalDevice& a, const PhysicalDevice& b) { return a.GetRank() > b.GetRank(); });
    // The total counts the handles found, including those whose Init failed, so it can exceed the
    // lines below. Those lines are numbered by rank, unlike the number in the warning above, which
    // is Vulkan's order.
    KE_LOG_INFO("Available devices ({} in total):", handles.size());
    for (size_t i = 0; i < physicalDevices.size(); ++i)
    {
        const PhysicalDevice& device = physicalDevices[i];
        // The division turns bytes into whole mebibytes, rounding down: 8589934592 gives 8192.
        KE_LOG_INFO("#{} {} (rank: {}, type: {}, vram size: {} MB)", i, device.properties.deviceName,
                    device.GetRank(), VkPhysicalDeviceTypeToString(device.properties.deviceType),
                    device.deviceLocalMemory / 1048576);
    }
    return !physicalDevices.empty();
}

// The output arguments are written only on success. The selected pointer refers into
// physicalDevices and stays valid only while that vector is unchanged.
bool Instance::SelectDevice(VkSurfaceKHR surface, const char* const* requiredExtensions,
                            const char* const* optionalExtensions, const char* preferredName,
                            const PhysicalDevice*& selected, uint32_t& graphicsFamily, uint32_t& presentationFamily,
                            NameList& enabledExtensions)
{
    const PhysicalDevice* best = nullptr;
    uint32_t bestGraphics = 0xFFFFFFFFu;
    uint32_t bestPresentation = 0xFFFFFFFFu;
    NameList bestExtensions;
    for (const PhysicalDevice& device : physicalDevices)
    {
        KE_LOG_DEBUG("[Vulkan] Checking device {}", device.properties.deviceName);
        NameList extensions;
        // A device lacking a required extension is merely skipped here, though Configure logs the
        // missing name at error level.
        if (!ConfigureProperties("extension", device.extensions, requiredExtensions, optionalExtensions, extensions))
        {
            KE_LOG_DEBUG("[Vulkan] Device does not support required extensions");
            continue;
        }
        uint32_t graphics = 0xFFFFFFFFu;
        uint32_t presentation = 0xFFFFFFFFu;
        if (!device.QuerySurfaceSupport(surface, graphics, presentation))
        {
            KE_LOG_DEBUG("[Vulkan] Device does not support all required queue families.");
            continue;
        }
        // The list is sorted by rank, so the first suitable device is the best one. Its extension
        // list is copied, not moved, because the match below may still need it.
        if (!best)
        {
            best = &device;
            bestGraphics = graphics;
            bestPresentation = presentation;
            bestExtensions = extensions;
        }
        // The name must match exactly, including case. Without a preferred name the first suitable
        // device returns here, so the code after the loop chooses a device only when a name was
        // given.
        if (!preferredName || std::strcmp(device.properties.deviceName, preferredName) == 0)
        {
            selected = &device;
            graphicsFamily = graphics;
            presentationFamily = presentation;
            enabledExtensions = std::move(extensions);
            return true;
        }
    }
    if (!best)
        return false;
    // A preferred name that matches no suitable device falls back to the best
    // one rather than the weakest.
    KE_LOG_WARN("[Vulkan] Preferred device '{}' was not found", preferredName ? preferredName : "");
    selected = best;
    graphicsFamily = bestGraphics;
    presentationFamily = bestPresentation;
    enabledExtensions = std::move(bestExtensions);
    return true;
}

VkSurfaceKHR Instance::CreateSurface(void* window, void* display) const
{
    if (!window || !display)
    {
        KE_LOG_ERROR("[Vulkan] Failed to create surface due to '{}'", "no native window");
        return VK_NULL_HANDLE;
    }
    VkXlibSurfaceCreateInfoKHR info{VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR};
    info.dpy = static_cast<Display*>(display);
    // The X11 window id is a number carried in the pointer's value, not an address to follow,
    // whereas display is a real pointer.
    info.window = static_cast<::Window>(reinterpret_cast<uintptr_t>(window));
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    // Preset so that an unloaded create function ends in the same failure path as a failed call.
    VkResult result = VK_ERROR_EXTENSION_NOT_PRESENT;
    if (vkCreateXlibSurfaceKHR)
        result = reinterpret_cast<PFN_vkCreateXlibSurfaceKHR>(vkCreateXlibSurfaceKHR)(instance, &info, nullptr,
                                                                                      &surface);
    if (result != VK_SUCCESS)
    {
        KE_LOG_ERROR("[Vulkan] Failed to create surface due to '{}'", VkResultToString(result));
        return VK_NULL_HANDLE;
    }
    return surface;
}

// Call it before the instance is destroyed and after any swapchain on the surface is gone. A null
// surface is ignored.
void Instance::DestroySurface(VkSurfaceKHR surface) const
{
    if (surface && vkDestroySurfaceKHR)
        vkDestroySurfaceKHR(instance, surface, nullptr);
}
} // namespace ke::graphics::kevk
