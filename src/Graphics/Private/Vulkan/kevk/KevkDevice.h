/*
 * Declares the logical device as a table of function pointers plus the calls built on it, driven
 * by X-macro lists. The lists of entry-point names yield the members of DeviceTable, and the
 * object-kind list yields a matching create and destroy overload per kind, so the declarations for
 * a new kind come from one more row. Device inherits the table, so its methods and its users reach
 * Vulkan through the same object. The VkDevice has to exist before the table can be filled, and
 * the table has to be filled before objects can be created.
 */
#pragma once

// The logical device: its table of device-level entry points, the VkDevice on
// the selected physical device, and the one place where Vulkan objects are
// created (each with its debug name) and destroyed.
//
// Creation failures log "[Vulkan] Failed to create {kind} named '{name}' due
// to '{result}'" and give a null handle; a rejected debug name logs "[Vulkan]
// Failed to set object debug name to '{}'" and "[Vulkan] Failed to set debug
// name of {kind} to '{}'" and the object is still returned. Names go through
// debug utils when the instance enabled it, else debug markers when the
// device enabled them, else they are dropped. Without "VK_NV_ray_tracing"
// acceleration structures and ray-tracing pipelines are refused with the
// usual failure line.
//
// No locks: used on the thread that drives the adapter; the table is
// read-only after Init.

#include "Graphics/Private/Vulkan/kevk/KevkPhysicalDevice.h"
#include "Graphics/Private/Vulkan/kevk/KevkUtils.h"
#include "Graphics/Private/Vulkan/kevk/KevkVulkan.h"

#include <cstdint>

// The core group, then the memory group the block sub-allocator needs.
#define KEVK_DEVICE_CORE_FUNCTIONS(X)                                                                            \
    X(vkDestroyDevice) X(vkDeviceWaitIdle) X(vkCreateBuffer) X(vkDestroyBuffer) X(vkCreateCommandPool)            \
    X(vkDestroyCommandPool) X(vkCreateComputePipelines) X(vkCreateGraphicsPipelines) X(vkDestroyPipeline)         \
    X(vkCreateDescriptorPool) X(vkDestroyDescriptorPool) X(vkCreateDescriptorSetLayout)                           \
    X(vkDestroyDescriptorSetLayout) X(vkCreateSampler) X(vkDestroySampler) X(vkGetDeviceQueue) X(vkCreateFence)   \
    X(vkDestroyFence) X(vkCreateFramebuffer) X(vkDestroyFramebuffer) X(vkCreateImage) X(vkDestroyImage)           \
    X(vkCreateImageView) X(vkDestroyImageView) X(vkCreatePipelineCache) X(vkDestroyPipelineCache)                 \
    X(vkCreatePipelineLayout) X(vkDestroyPipelineLayout) X(vkCreateRenderPass) X(vkDestroyRenderPass)             \
    X(vkCreateSemaphore) X(vkDestroySemaphore) X(vkCreateShaderModule) X(vkDestroyShaderModule) X(vkCreateEvent)  \
    X(vkDestroyEvent) X(vkCreateQueryPool) X(vkDestroyQueryPool) X(vkCreateBufferView) X(vkDestroyBufferView)     \
    X(vkFreeMemory) X(vkResetDescriptorPool) X(vkResetFences) X(vkGetFenceStatus) X(vkWaitForFences)              \
    X(vkQueueSubmit) X(vkUpdateDescriptorSets) X(vkAllocateDescriptorSets) X(vkAllocateCommandBuffers)            \
    X(vkBeginCommandBuffer) X(vkEndCommandBuffer) X(vkCmdPipelineBarrier) X(vkCmdBeginRenderPass)                 \
    X(vkCmdNextSubpass) X(vkCmdEndRenderPass) X(vkCmdDispatch) X(vkCmdDraw) X(vkCmdDrawIndexed)                   \
    X(vkCmdBlitImage) X(vkCmdCopyBuffer) X(vkCmdCopyImageToBuffer) X(vkCmdCopyBufferToImage)                      \
    X(vkCmdClearColorImage) X(vkCmdClearDepthStencilImage) X(vkCmdClearAttachments) X(vkCmdBindDescriptorSets)    \
    X(vkCmdBindIndexBuffer) X(vkCmdBindPipeline) X(vkCmdBindVertexBuffers) X(vkCmdSetViewport)                    \
    X(vkCmdSetScissor) X(vkAcquireNextImageKHR) X(vkCreateSwapchainKHR) X(vkDestroySwapchainKHR)                  \
    X(vkGetSwapchainImagesKHR) X(vkQueuePresentKHR)                                                               \
    X(vkAllocateMemory) X(vkBindBufferMemory) X(vkBindImageMemory) X(vkMapMemory) X(vkUnmapMemory)                \
    X(vkGetBufferMemoryRequirements) X(vkGetImageMemoryRequirements) X(vkInvalidateMappedMemoryRanges)            \
    X(vkFlushMappedMemoryRanges)
// Debug utils is an instance extension although these entry points are device-level, which is why
// filling the table takes the instance extension names as well as the device ones.
#define KEVK_DEVICE_DEBUG_UTILS_FUNCTIONS(X)                                                                     \
    X(vkSetDebugUtilsObjectNameEXT) X(vkCmdBeginDebugUtilsLabelEXT) X(vkCmdEndDebugUtilsLabelEXT)                 \
    X(vkCmdInsertDebugUtilsLabelEXT)
// Debug markers are a device extension with the same four jobs as the debug utils group: name an
// object, open a label, close it, insert one. The naming call identifies objects by
// VkDebugReportObjectTypeEXT instead of VkObjectType.
#define KEVK_DEVICE_DEBUG_MARKER_FUNCTIONS(X)                                                                    \
    X(vkDebugMarkerSetObjectNameEXT) X(vkCmdDebugMarkerBeginEXT) X(vkCmdDebugMarkerEndEXT)                        \
    X(vkCmdDebugMarkerInsertEXT)
// These need the device extension to be enabled when the VkDevice is created, so code that uses
// one has to know that the extension is present.
#define KEVK_DEVICE_RAY_TRACING_FUNCTIONS(X)                                                                     \
    X(vkCreateAccelerationStructureNV) X(vkDestroyAccelerationStructureNV)                                        \
    X(vkGetAccelerationStructureMemoryRequirementsNV) X(vkBindAccelerationStructureMemoryNV)                      \
    X(vkCmdBuildAccelerationStructureNV) X(vkCmdCopyAccelerationStructureNV) X(vkCmdTraceRaysNV)                  \
    X(vkCreateRayTracingPipelinesNV) X(vkGetRayTracingShaderGroupHandlesNV) X(vkGetAccelerationStructureHandleNV)

// Object kinds: kind text, handle, create-info type, create function, object
// types for the two naming paths.
#define KEVK_OBJECT_KINDS(X)                                                                                     \
    X("acceleration structure", VkAccelerationStructureNV, VkAccelerationStructureCreateInfoNV,                   \
      vkCreateAccelerationStructureNV, VK_OBJECT_TYPE_ACCELERATION_STRUCTURE_NV,                                   \
      VK_DEBUG_REPORT_OBJECT_TYPE_ACCELERATION_STRUCTURE_NV_EXT)                                                   \
    X("buffer", VkBuffer, VkBufferCreateInfo, vkCreateBuffer, VK_OBJECT_TYPE_BUFFER,                               \
      VK_DEBUG_REPORT_OBJECT_TYPE_BUFFER_EXT)                                                                      \
    X("command pool", VkCommandPool, VkCommandPoolCreateInfo, vkCreateCommandPool, VK_OBJECT_TYPE_COMMAND_POOL,    \
      VK_DEBUG_REPORT_OBJECT_TYPE_COMMAND_POOL_EXT)                                                                \
    X("descriptor pool", VkDescriptorPool, VkDescriptorPoolCreateInfo, vkCreateDescriptorPool,                     \
      VK_OBJECT_TYPE_DESCRIPTOR_POOL, VK_DEBUG_REPORT_OBJECT_TYPE_DESCRIPTOR_POOL_EXT)                             \
    X("descriptor set layout", VkDescriptorSetLayout, VkDescriptorSetLayoutCreateInfo, vkCreateDescriptorSetLayout,\
      VK_OBJECT_TYPE_DESCRIPTOR_SET_LAYOUT, VK_DEBUG_REPORT_OBJECT_TYPE_DESCRIPTOR_SET_LAYOUT_EXT)                 \
    X("fence", VkFence, VkFenceCreateInfo, vkCreateFence, VK_OBJECT_TYPE_FENCE, VK_DEBUG_REPORT_OBJECT_TYPE_FENCE_EXT)\
    X("framebuffer", VkFramebuffer, VkFramebufferCreateInfo, vkCreateFramebuffer, VK_OBJECT_TYPE_FRAMEBUFFER,      \
      VK_DEBUG_REPORT_OBJECT_TYPE_FRAMEBUFFER_EXT)                                                                 \
    X("image", VkImage, VkImageCreateInfo, vkCreateImage, VK_OBJECT_TYPE_IMAGE, VK_DEBUG_REPORT_OBJECT_TYPE_IMAGE_EXT)\
    X("image view", VkImageView, VkImageViewCreateInfo, vkCreateImageView, VK_OBJECT_TYPE_IMAGE_VIEW,              \
      VK_DEBUG_REPORT_OBJECT_TYPE_IMAGE_VIEW_EXT)                                                                  \
    X("pipeline cache", VkPipelineCache, VkPipelineCacheCreateInfo, vkCreatePipelineCache,                         \
      VK_OBJECT_TYPE_PIPELINE_CACHE, VK_DEBUG_REPORT_OBJECT_TYPE_PIPELINE_CACHE_EXT)                               \
    X("pipeline layout", VkPipelineLayout, VkPipelineLayoutCreateInfo, vkCreatePipelineLayout,                     \
      VK_OBJECT_TYPE_PIPELINE_LAYOUT, VK_DEBUG_REPORT_OBJECT_TYPE_PIPELINE_LAYOUT_EXT)                             \
    X("render pass", VkRenderPass, VkRenderPassCreateInfo, vkCreateRenderPass, VK_OBJECT_TYPE_RENDER_PASS,         \
      VK_DEBUG_REPORT_OBJECT_TYPE_RENDER_PASS_EXT)                                                                 \
    X("semaphore", VkSemaphore, VkSemaphoreCreateInfo, vkCreateSemaphore, VK_OBJECT_TYPE_SEMAPHORE,                \
      VK_DEBUG_REPORT_OBJECT_TYPE_SEMAPHORE_EXT)                                                                   \
    X("shader module", VkShaderModule, VkShaderModuleCreateInfo, vkCreateShaderModule,                             \
      VK_OBJECT_TYPE_SHADER_MODULE, VK_DEBUG_REPORT_OBJECT_TYPE_SHADER_MODULE_EXT)                                 \
    X("swapchain", VkSwapchainKHR, VkSwapchainCreateInfoKHR, vkCreateSwapchainKHR, VK_OBJECT_TYPE_SWAPCHAIN_KHR,   \
      VK_DEBUG_REPORT_OBJECT_TYPE_SWAPCHAIN_KHR_EXT)

namespace ke::graphics::kevk
{
// Entry points fetched for one VkDevice are valid for that device and its child objects only, so
// the table belongs to a device rather than to the program. Each pointer starts null, so an entry
// that was not loaded can be recognised by a test before the call.
struct DeviceTable
{
// X(vkCreateBuffer) becomes "PFN_vkCreateBuffer vkCreateBuffer = nullptr;". The member carries the
// name of the Vulkan function, so inside Device a bare vkCreateBuffer finds the member before any
// name at namespace scope. A name listed in two groups would be declared twice and fail to
// compile.
#define KEVK_DEVICE_MEMBER(name) PFN_##name name = nullptr;
    KEVK_DEVICE_CORE_FUNCTIONS(KEVK_DEVICE_MEMBER)
    KEVK_DEVICE_DEBUG_UTILS_FUNCTIONS(KEVK_DEVICE_MEMBER)
    KEVK_DEVICE_DEBUG_MARKER_FUNCTIONS(KEVK_DEVICE_MEMBER)
    KEVK_DEVICE_RAY_TRACING_FUNCTIONS(KEVK_DEVICE_MEMBER)
#undef KEVK_DEVICE_MEMBER
};

// Declares no destructor, so letting a Device go out of scope leaves the VkDevice alive until
// DestroyDevice is called with it. A copy would share the same raw handle, so only one holder may
// destroy it.
class Device : public DeviceTable
{
public:
    // Without features, every feature the device supports is enabled.
    bool Init(const PhysicalDevice* physicalDevice, uint32_t graphicsFamily, uint32_t presentationFamily,
              const NameList& layers, const NameList& deviceExtensions, const NameList& instanceExtensions,
              const VkPhysicalDeviceFeatures* features);
    // Graphics and presentation may be the same family. Vulkan accepts a family index only once
    // among the queue create infos, so families 0 and 0 need a single request, while 0 and 2 need
    // two.
    bool CreateDevice(const PhysicalDevice* physicalDevice, uint32_t graphicsFamily, uint32_t presentationFamily,
                      const NameList& layers, const NameList& deviceExtensions,
                      const VkPhysicalDeviceFeatures* features);
    // Takes no device handle, so it relies on the device member and has to run after CreateDevice.
    bool InitVulkanFunctionPointers(const NameList& deviceExtensions, const NameList& instanceExtensions);

// Overloading picks the kind: the create-info type selects the create function and the handle type
// selects the destroy function. This needs handles that are distinct types, as on 64-bit targets;
// where Vulkan defines them all as uint64_t the Destroy overloads would collide. For the same
// reason a bare nullptr passed to Destroy is ambiguous, so pass a typed handle.
#define KEVK_DECLARE_CREATE(kind, Handle, Info, create, objectType, reportType)                                  \
    Handle CreateVulkanObject(const Info& info, const char* debugName);                                          \
    void Destroy(Handle handle);
    // The buffer row, for example, gives VkBuffer CreateVulkanObject(const VkBufferCreateInfo&,
    // const char*) and void Destroy(VkBuffer).
    KEVK_OBJECT_KINDS(KEVK_DECLARE_CREATE)
#undef KEVK_DECLARE_CREATE
    void Destroy(VkPipeline pipeline);
    // Samplers and pipelines have no row in the object-kind list, so their destroy overloads are
    // written out by hand.
    void Destroy(VkSampler sampler);
    void DestroyImageViews(VkImageView* views, uint32_t count);

    // Pipelines do not fit the kind list because their Vulkan create calls take a cache and an
    // array of create infos, not the single info the other kinds use. Vulkan accepts a null cache,
    // which only gives up reuse of earlier compilation results.
    VkPipeline CreateGraphicsPipeline(const VkGraphicsPipelineCreateInfo& info, VkPipelineCache cache,
                                      const char* debugName);
    VkPipeline CreateComputePipeline(const VkComputePipelineCreateInfo& info, VkPipelineCache cache,
                                     const char* debugName);
    VkPipeline CreateRayTracingPipeline(const VkRayTracingPipelineCreateInfoNV& info, VkPipelineCache cache,
                                        const char* debugName);

    // The handle travels as a 64-bit integer, the form both naming extensions take. The two type
    // values must describe the same kind as the handle, as in a row of the kind list: a fence goes
    // with VK_OBJECT_TYPE_FENCE and VK_DEBUG_REPORT_OBJECT_TYPE_FENCE_EXT.
    bool SetObjectName(uint64_t handle, VkObjectType objectType, VkDebugReportObjectTypeEXT reportType,
                       const char* name);
    // Swapchain images come from vkGetSwapchainImagesKHR and never pass through
    // CreateVulkanObject, so a name for them has to be set separately; this overload spares the
    // caller the type values.
    bool SetObjectName(VkImage image, const char* name);

    // Parent of the objects created through this class; Vulkan requires them to be destroyed
    // before it.
    VkDevice device = nullptr;
    // Borrowed, not owned. A pointer obtained from Instance::SelectDevice refers to an element of
    // Instance::physicalDevices, so that vector must neither be repopulated nor destroyed while
    // this is in use.
    const PhysicalDevice* physicalDevice = nullptr;
    // Every shader stage the device runs, as pipeline stages (compute apart).
    VkPipelineStageFlags shaderStages = 0;
};

// Through the instance-level pointer; used by the adapter's teardown.
void DestroyDevice(VkDevice device);
} // namespace ke::graphics::kevk
