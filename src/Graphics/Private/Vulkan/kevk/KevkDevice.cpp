/*
 * Creates the logical device, loads its entry points into members, and wraps the creation, naming
 * and destruction of Vulkan objects. Init creates the device first because the entry points are
 * queried from it, then works out the mask of usable shader stages. CreateVulkanObject and the
 * pipeline functions both finish by calling SetObjectName. Creation failures are logged and come
 * back as false or a null handle, while a failed name only costs a log message. Entry points of
 * optional extensions are tested before use.
 */
#include "Graphics/Private/Vulkan/kevk/KevkDevice.h"

#include "Core/System/Log.h"

#include <vector>

namespace ke::graphics::kevk
{
bool Device::Init(const PhysicalDevice* physical, uint32_t graphicsFamily, uint32_t presentationFamily,
                  const NameList& layers, const NameList& deviceExtensions, const NameList& instanceExtensions,
                  const VkPhysicalDeviceFeatures* features)
{
    // Passing no features enables everything the physical device reports. The stage mask below
    // uses this same set, so it matches what the device was created with.
    const VkPhysicalDeviceFeatures* enabled = features ? features : &physical->features;
    if (!CreateDevice(physical, graphicsFamily, presentationFamily, layers, deviceExtensions, enabled))
        return false;
    if (!InitVulkanFunctionPointers(deviceExtensions, instanceExtensions))
        return false;
    // Vulkan allows the geometry and tessellation stages in a barrier only when their features are
    // enabled, so they are added conditionally. With only geometryShader enabled, the mask is
    // vertex, fragment and geometry.
    shaderStages = VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
    if (enabled->geometryShader)
        shaderStages |= VK_PIPELINE_STAGE_GEOMETRY_SHADER_BIT;
    if (enabled->tessellationShader)
        shaderStages |= VK_PIPELINE_STAGE_TESSELLATION_CONTROL_SHADER_BIT |
                        VK_PIPELINE_STAGE_TESSELLATION_EVALUATION_SHADER_BIT;
    if (ContainsName(deviceExtensions, "VK_NV_ray_tracing"))
        shaderStages |= VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_NV;
    return true;
}

bool Device::CreateDevice(const PhysicalDevice* physical, uint32_t graphicsFamily, uint32_t presentationFamily,
                          const NameList& layers, const NameList& deviceExtensions,
                          const VkPhysicalDeviceFeatures* features)
{
    // The queue infos point at this variable, so it has to live until vkCreateDevice returns.
    const float priority = 1.0f;
    std::vector<VkDeviceQueueCreateInfo> queues;
    queues.push_back({VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, nullptr, 0, graphicsFamily, 1, &priority});
    // Vulkan wants each queue family listed once. Families 0 and 0 give one entry, while 0 and 2
    // give two entries with one queue each.
    if (presentationFamily != graphicsFamily)
        queues.push_back({VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, nullptr, 0, presentationFamily, 1, &priority});
    VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    info.queueCreateInfoCount = static_cast<uint32_t>(queues.size());
    info.pQueueCreateInfos = queues.data();
    info.enabledLayerCount = static_cast<uint32_t>(layers.size());
    info.ppEnabledLayerNames = layers.data();
    info.enabledExtensionCount = static_cast<uint32_t>(deviceExtensions.size());
    info.ppEnabledExtensionNames = deviceExtensions.data();
    info.pEnabledFeatures = features;
    if (vkCreateDevice(physical->handle, &info, nullptr, &device) != VK_SUCCESS)
    {
        // The output handle has no dependable value after a failure, so it is cleared explicitly.
        device = nullptr;
        KE_LOG_ERROR("[Vulkan] Failed to create logical device!");
        return false;
    }
    physicalDevice = physical;
    return true;
}

bool Device::InitVulkanFunctionPointers(const NameList& deviceExtensions, const NameList& instanceExtensions)
{
// Each name serves as the member to fill, the PFN_ type to cast to and the string to look up. The
// macro returns from the enclosing function, so the first function that cannot be found ends the
// loading with false. Pointers obtained this way are valid for this device only.
#define KEVK_RESOLVE(name)                                                                                        \
    name = reinterpret_cast<PFN_##name>(vkGetDeviceProcAddr(device, #name));                                      \
    if (!name)                                                                                                    \
    {                                                                                                             \
        KE_LOG_ERROR("[Vulkan] Failed to query function pointer for {}", #name);                                  \
        return false;                                                                                             \
    }
    KEVK_DEVICE_CORE_FUNCTIONS(KEVK_RESOLVE)
    if (ContainsName(instanceExtensions, "VK_EXT_debug_utils"))
    {
        // Debug utils is an instance extension, which is why its presence is looked up in the
        // instance list while the two below use the device list.
        KEVK_DEVICE_DEBUG_UTILS_FUNCTIONS(KEVK_RESOLVE)
    }
    if (ContainsName(deviceExtensions, "VK_EXT_debug_marker"))
    {
        KEVK_DEVICE_DEBUG_MARKER_FUNCTIONS(KEVK_RESOLVE)
    }
    if (ContainsName(deviceExtensions, "VK_NV_ray_tracing"))
    {
        KEVK_DEVICE_RAY_TRACING_FUNCTIONS(KEVK_RESOLVE)
    }
#undef KEVK_RESOLVE
    return true;
}

namespace
{
// Non-dispatchable handles are pointers on 64-bit targets and plain 64-bit integers on others. The
// branch is chosen at compile time because a static_cast from a pointer to an integer would not
// compile. The naming functions take the resulting 64-bit value.
template <typename Handle>
uint64_t HandleBits(Handle handle)
{
    if constexpr (std::is_pointer_v<Handle>)
        return reinterpret_cast<uint64_t>(handle);
    else
        return static_cast<uint64_t>(handle);
}
} // namespace

// Defines one overload per object kind, so the type of the create info selects the Vulkan
// function. A null create function, as with an extension that was not enabled, is turned into
// VK_ERROR_EXTENSION_NOT_PRESENT instead of being called. A null debugName is replaced before it
// reaches the log. When only the naming fails, the object is still returned and belongs to the
// caller.
#define KEVK_DEFINE_CREATE(kind, Handle, Info, create, objectType, reportType)                                   \
    Handle Device::CreateVulkanObject(const Info& info, const char* debugName)                                   \
    {                                                                                                             \
        const char* name = debugName ? debugName : "";                                                           \
        Handle handle = VK_NULL_HANDLE;                                                                           \
        const VkResult result = create ? create(device, &info, nullptr, &handle) : VK_ERROR_EXTENSION_NOT_PRESENT;\
        if (result != VK_SUCCESS)                                                                                 \
        {                                                                                                         \
            KE_LOG_ERROR("[Vulkan] Failed to create {} named '{}' due to '{}'", kind, name,                       \
                         VkResultToString(result));                                                               \
            return VK_NULL_HANDLE;                                                                                \
        }                                                                                                         \
        if (!SetObjectName(HandleBits(handle), objectType, reportType, name))                                     \
            KE_LOG_WARN("[Vulkan] Failed to set debug name of {} to '{}'", kind, name);                          \
        return handle;                                                                                            \
    }
KEVK_OBJECT_KINDS(KEVK_DEFINE_CREATE)
#undef KEVK_DEFINE_CREATE

void Device::Destroy(VkAccelerationStructureNV handle)
{
    // Without the ray tracing functions CreateVulkanObject cannot have made such an object, so
    // there is nothing to destroy.
    if (vkDestroyAccelerationStructureNV)
        vkDestroyAccelerationStructureNV(device, handle, nullptr);
}
void Device::Destroy(VkBuffer handle)
{
    // As with the other vkDestroy calls here, Vulkan ignores a null handle. The null allocator
    // argument must match the one given at creation, which is null as well. The object must no
    // longer be used by submitted work.
    vkDestroyBuffer(device, handle, nullptr);
}
void Device::Destroy(VkCommandPool handle)
{
    // Frees all command buffers allocated from the pool too, so none of them may still be
    // executing.
    vkDestroyCommandPool(device, handle, nullptr);
}
void Device::Destroy(VkDescriptorPool handle)
{
    // Implicitly frees the descriptor sets allocated from the pool, and their handles become
    // invalid.
    vkDestroyDescriptorPool(device, handle, nullptr);
}
void Device::Destroy(VkDescriptorSetLayout handle)
{
    vkDestroyDescriptorSetLayout(device, handle, nullptr);
}
void Device::Destroy(VkFence handle)
{
    vkDestroyFence(device, handle, nullptr);
}
void Device::Destroy(VkFramebuffer handle)
{
    vkDestroyFramebuffer(device, handle, nullptr);
}
void Device::Destroy(VkImage handle)
{
    // Memory bound to the image is not freed by this call. Images obtained from a swapchain belong
    // to it and must not be passed here.
    vkDestroyImage(device, handle, nullptr);
}
void Device::Destroy(VkImageView handle)
{
    vkDestroyImageView(device, handle, nullptr);
}
void Device::Destroy(VkPipelineCache handle)
{
    vkDestroyPipelineCache(device, handle, nullptr);
}
void Device::Destroy(VkPipelineLayout handle)
{
    vkDestroyPipelineLayout(device, handle, nullptr);
}
void Device::Destroy(VkRenderPass handle)
{
    vkDestroyRenderPass(device, handle, nullptr);
}
void Device::Destroy(VkSemaphore handle)
{
    vkDestroySemaphore(device, handle, nullptr);
}
void Device::Destroy(VkShaderModule handle)
{
    // A module may be destroyed as soon as the pipelines using it have been created.
    vkDestroyShaderModule(device, handle, nullptr);
}
void Device::Destroy(VkSwapchainKHR handle)
{
    // The swapchain's own images go with it, so views of them should be destroyed beforehand.
    vkDestroySwapchainKHR(device, handle, nullptr);
}
void Device::Destroy(VkPipeline handle)
{
    vkDestroyPipeline(device, handle, nullptr);
}
void Device::Destroy(VkSampler handle)
{
    vkDestroySampler(device, handle, nullptr);
}

// Null entries are skipped, so a partly filled array is accepted. Each entry is cleared
// afterwards, which makes a second call on the same array harmless.
void Device::DestroyImageViews(VkImageView* views, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        if (views[i])
            Destroy(views[i]);
        views[i] = VK_NULL_HANDLE;
    }
}

namespace
{
// Shared by the three pipeline kinds, whose Vulkan functions differ only in the create info they
// take. The two message parameters are format strings: failure receives the name and the result,
// naming receives the name alone.
template <typename Create, typename Info>
VkPipeline MakePipeline(Device& device, Create create, const Info& info, VkPipelineCache cache, const char* debugName,
                        const char* failure, const char* naming)
{
    const char* name = debugName ? debugName : "";
    VkPipeline pipeline = VK_NULL_HANDLE;
    // Asks for exactly one pipeline, so a single handle is enough for the output. The null test
    // matters for ray tracing, whose function is loaded only with its extension.
    const VkResult result = create ? create(device.device, cache, 1, &info, nullptr, &pipeline)
                                   : VK_ERROR_EXTENSION_NOT_PRESENT;
    if (result != VK_SUCCESS)
    {
        // The format is a parameter rather than a compile-time constant, so fmt::runtime is
        // required and the placeholders are not checked by the compiler. A wrong placeholder count
        // in a caller's message shows up only when it is logged.
        KE_LOG_ERROR(fmt::runtime(failure), name, VkResultToString(result));
        return VK_NULL_HANDLE;
    }
    if (!device.SetObjectName(HandleBits(pipeline), VK_OBJECT_TYPE_PIPELINE, VK_DEBUG_REPORT_OBJECT_TYPE_PIPELINE_EXT,
                              name))
        KE_LOG_WARN(fmt::runtime(naming), name);
    return pipeline;
}
} // namespace

// The cache may be VK_NULL_HANDLE, in which case Vulkan creates the pipeline without one; this
// holds for the compute and ray tracing variants too.
VkPipeline Device::CreateGraphicsPipeline(const VkGraphicsPipelineCreateInfo& info, VkPipelineCache cache,
                                          const char* debugName)
{
    return MakePipeline(*this, vkCreateGraphicsPipelines, info, cache, debugName,
                        "[Vulkan] Failed to create graphics pipeline named '{}' due to '{}'",
                        "[Vulkan] Failed to set debug name of graphics pipeline to '{}'");
}

VkPipeline Device::CreateComputePipeline(const VkComputePipelineCreateInfo& info, VkPipelineCache cache,
                                         const char* debugName)
{
    return MakePipeline(*this, vkCreateComputePipelines, info, cache, debugName,
                        "[Vulkan] Failed to create compute pipeline named '{}' due to '{}'",
                        "[Vulkan] Failed to set debug name of compute pipeline to '{}'");
}

VkPipeline Device::CreateRayTracingPipeline(const VkRayTracingPipelineCreateInfoNV& info, VkPipelineCache cache,
                                            const char* debugName)
{
    return MakePipeline(*this, vkCreateRayTracingPipelinesNV, info, cache, debugName,
                        "[Vulkan] Failed to create ray tracing pipeline named '{}' due to '{}'",
                        "[Vulkan] Failed to set debug name of ray tracing pipeline to '{}'");
}

// Returns false only when a naming call was made and failed; no name or no naming extension counts
// as success. Debug utils is preferred over debug marker when both are loaded. The two extensions
// identify object types by different enums, so callers supply both and the branch picks the one it
// needs.
bool Device::SetObjectName(uint64_t handle, VkObjectType objectType, VkDebugReportObjectTypeEXT reportType,
                           const char* name)
{
    if (!name || !*name)
        return true;
    VkResult result = VK_SUCCESS;
    if (vkSetDebugUtilsObjectNameEXT)
    {
        VkDebugUtilsObjectNameInfoEXT info{VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT, nullptr, objectType,
                                           handle, name};
        result = vkSetDebugUtilsObjectNameEXT(device, &info);
    }
    else if (vkDebugMarkerSetObjectNameEXT)
    {
        VkDebugMarkerObjectNameInfoEXT info{VK_STRUCTURE_TYPE_DEBUG_MARKER_OBJECT_NAME_INFO_EXT, nullptr, reportType,
                                            handle, name};
        result = vkDebugMarkerSetObjectNameEXT(device, &info);
    }
    else
        return true;
    if (result == VK_SUCCESS)
        return true;
    // CreateVulkanObject and MakePipeline add a warning that states the kind of object, so one
    // failed name can produce two log lines.
    KE_LOG_ERROR("[Vulkan] Failed to set object debug name to '{}'", name);
    return false;
}

// Names an image that already exists, supplying the matching value from each of the two type
// enums.
bool Device::SetObjectName(VkImage image, const char* name)
{
    return SetObjectName(HandleBits(image), VK_OBJECT_TYPE_IMAGE, VK_DEBUG_REPORT_OBJECT_TYPE_IMAGE_EXT, name);
}

// Every object created from the device must be destroyed before this call, and entry points loaded
// from it must not be used afterwards. A null device is ignored.
void DestroyDevice(VkDevice device)
{
    if (device)
        vkDestroyDevice(device, nullptr);
}
} // namespace ke::graphics::kevk
