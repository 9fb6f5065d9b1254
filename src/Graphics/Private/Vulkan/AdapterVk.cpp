/*
 * Runs the Vulkan back end of the graphics interface: Init brings up instance, surface, device,
 * queues, caches, one render context and the swap chain, and the resource and drawing calls then
 * go to factories or to context 0. Work is tracked by two rising numbers, one per command list and
 * one per submitted fence. Submit links the two in the registry; when fences complete,
 * RetireCompleted turns the fence number back into a command-list number and runs the releases
 * stamped up to it. Most forwarding calls use context 0 without a null check, so they need a
 * successful Init first.
 */
#include "Graphics/Private/Vulkan/AdapterVk.h"

#include "Core/File/FileStream.h"
#include "Core/System/Log.h"
#include "Graphics/Private/Vulkan/AccelerationStructureVk.h"
#include "Graphics/Private/Vulkan/kevk/KevkCommandListAllocator.h"
#include "Graphics/Private/Vulkan/kevk/KevkDescriptorAllocator.h"
#include "Graphics/Private/Vulkan/kevk/KevkDescriptorPoolCache.h"
#include "Graphics/Private/Vulkan/kevk/KevkSwapchain.h"
#include "Graphics/Private/Vulkan/kevk/KevkUtils.h"
#include "Graphics/Private/Vulkan/PipelineVk.h"
#include "Graphics/Private/Vulkan/RenderContextVk.h"
#include "Graphics/Private/Vulkan/BufferVk.h"
#include "Graphics/Private/Vulkan/RenderTargetVk.h"
#include "Graphics/Private/Vulkan/SamplerVk.h"
#include "Graphics/Private/Vulkan/ShaderVk.h"
#include "Graphics/Private/Vulkan/TextureVk.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>

namespace ke::graphics
{
namespace
{
// Passed on by the calls whose own signature has no transition mode; CreateBuffer,
// ClearRenderTarget and BlitRenderTarget take a mode from the caller instead.
constexpr auto kTransition = GfxResourceStateTransitionMode::Transition;
constexpr uint32_t kDescriptorPoolCapacity = 16384;

// A name list holding nothing but its terminating null. Init passes it as the required layers, so
// no layer is demanded, only the optional ones are asked for.
const char* const kNoNames[] = {nullptr};
} // namespace

// ---- command-list registry

std::deque<AdapterVk::CommandListRegistry::Entry>::iterator AdapterVk::CommandListRegistry::Find(uint64_t commandList)
{
    // The binary search relies on m_entries being sorted by command-list number, which
    // RegisterCommandList guarantees by appending rising numbers and removals from the front
    // preserve. Callers hold m_lock, since the returned iterator is only good while the deque
    // stays unchanged.
    auto at = std::lower_bound(m_entries.begin(), m_entries.end(), commandList,
                               [](const Entry& entry, uint64_t number) { return entry.commandList < number; });
    // lower_bound gives the first entry not below the number, which may be a larger one. With
    // entries 5 and 7, a search for 6 lands on 7 and must be reported as not found.
    return at != m_entries.end() && at->commandList == commandList ? at : m_entries.end();
}

// Hands out the next command-list number and records it with fence 0, which means registered but
// not yet submitted. RetireCommandLists stops at such an entry.
uint64_t AdapterVk::CommandListRegistry::RegisterCommandList()
{
    ke::MutexLock lock(m_lock);
    // The number is drawn under the same lock as the append. Two threads could otherwise append in
    // the opposite order to their numbers and break the sorting that Find depends on.
    const uint64_t number = m_nextNumber.fetch_add(1);
    m_entries.push_back({number, 0});
    return number;
}

// Links a command list to the fence number of its submission, which makes it eligible for
// retirement. It fails if the number was not registered or has already left the registry.
bool AdapterVk::CommandListRegistry::SetCommandListExecuting(uint64_t commandList, uint64_t fenceNumber)
{
    ke::MutexLock lock(m_lock);
    auto at = Find(commandList);
    if (at == m_entries.end())
    {
        KE_LOG_ERROR("[Vulkan] SetCommandListExecuting: Invalid command list number {}. Such command list has not "
                     "been registered.",
                     commandList);
        return false;
    }
    at->fence = fenceNumber;
    return true;
}

// A result of 0 has two meanings: the list is registered but not submitted, or it is not in the
// registry, either because it was never registered or because it has already retired. Only the
// second case logs, and WaitForAsyncOperation tells them apart through the last retired number.
uint64_t AdapterVk::CommandListRegistry::GetFenceNumberForCommandList(uint64_t commandList)
{
    ke::MutexLock lock(m_lock);
    auto at = Find(commandList);
    if (at == m_entries.end())
    {
        KE_LOG_ERROR("[Vulkan] GetFenceNumberForCommandList: Invalid command list number {}. Such command list has "
                     "not been registered.",
                     commandList);
        return 0;
    }
    return at->fence;
}

// Pops finished command lists from the front and returns the highest number retired so far, also
// when this call retires nothing. With entries 5 (fence 3), 6 (fence 4) and 7 (fence 0), a
// completed fence of 3 removes only 5 and returns 5.
uint64_t AdapterVk::CommandListRegistry::RetireCommandLists(uint64_t completedFence)
{
    ke::MutexLock lock(m_lock);
    while (!m_entries.empty())
    {
        const Entry& front = m_entries.front();
        // Retirement is strictly in order: an unsubmitted or unfinished list holds back the ones
        // behind it, even if their fences are done. That is what lets a single number stand for
        // every list up to it.
        if (front.fence == 0 || front.fence > completedFence)
            break;
        if (front.commandList > m_lastRetired)
            m_lastRetired = front.commandList;
        m_entries.pop_front();
    }
    return m_lastRetired;
}

// Takes out a command list whose submission failed, so that its zero fence does not block the
// front of the queue for good. An unknown number is ignored.
void AdapterVk::CommandListRegistry::DropCommandList(uint64_t commandList)
{
    ke::MutexLock lock(m_lock);
    auto at = Find(commandList);
    if (at == m_entries.end())
        return;
    // Everything before it has completed (the device was waited idle), so
    // it counts as retired once it reaches the front.
    if (at == m_entries.begin())
    {
        // At the front there is no earlier entry to wait for, so the list counts as retired at
        // once and releases stamped with it can run at the next RetireCompleted.
        m_lastRetired = std::max<uint64_t>(m_lastRetired, commandList);
        m_entries.pop_front();
    }
    else
        at->fence = std::prev(at)->fence;
}

// ---- execution queue

AdapterVk::ExecutionQueue::ExecutionQueue(kevk::Device& device)
    : m_device(device), m_fencePool(new kevk::FencePool(device))
{
}

// Destroys the fences still pending without waiting for them, and Vulkan forbids destroying a
// fence that a queue is still using. The adapter's destructor therefore idles the device before it
// resets this object.
AdapterVk::ExecutionQueue::~ExecutionQueue()
{
    for (auto& [number, fence] : m_pending)
        m_device.Destroy(fence);
}

// Records a finished fence number and gives the fence back for reuse. The caller holds m_lock and
// must pop the matching m_pending entry straight afterwards, or the same fence would be returned
// twice.
void AdapterVk::ExecutionQueue::Complete(uint64_t number, VkFence fence)
{
    if (number > m_lastCompleted)
        m_lastCompleted = number;
    m_fencePool->Return(fence);
}

// Submits to the queue with a pooled fence and returns the fence's number, or 0 on failure. A
// failed call has already used up its number, so the numbers of successful submissions rise but
// can have gaps.
uint64_t AdapterVk::ExecutionQueue::Submit(VkQueue queue, const VkSubmitInfo& info)
{
    // Holding the lock across vkQueueSubmit keeps m_pending in the order of both submission and
    // fence number, which Poll and the waits rely on when they look only at the front. It also
    // gives callers of this method the exclusive access to the queue that Vulkan asks for.
    ke::MutexLock lock(m_lock);
    const uint64_t number = m_nextFence.fetch_add(1);
    VkFence fence = m_fencePool->Acquire();
    if (!fence)
    {
        KE_LOG_ERROR("[Vulkan] ExecutionQueue::Submit failed : it was not possible to obtain new fence !");
        return 0;
    }
    // With no semaphores and no command buffers the submit count becomes 0. Vulkan accepts that as
    // a fence-only submission, whose fence signals once the work submitted earlier to this queue
    // is done.
    const uint32_t count = info.waitSemaphoreCount || info.commandBufferCount || info.signalSemaphoreCount ? 1 : 0;
    const VkResult result = m_device.vkQueueSubmit(queue, count, &info, fence);
    if (result != VK_SUCCESS)
    {
        m_fencePool->Return(fence);
        KE_LOG_ERROR("[Vulkan] ExecutionQueue::Submit failed : vkQueueSubmit failed due to {} !",
                     kevk::VkResultToString(result));
        return 0;
    }
    m_pending.emplace_back(number, fence);
    return number;
}

// Collects finished submissions without blocking and returns the highest completed fence number.
// It stops at the first fence that has not signalled, so with 4 and 5 done and 6 running it
// returns 5 and leaves 6 pending.
uint64_t AdapterVk::ExecutionQueue::Poll()
{
    ke::MutexLock lock(m_lock);
    while (!m_pending.empty())
    {
        // The pair is copied out, so number and fence stay usable after pop_front removes the
        // entry.
        auto [number, fence] = m_pending.front();
        if (m_device.vkGetFenceStatus(m_device.device, fence) != VK_SUCCESS)
            break;
        Complete(number, fence);
        m_pending.pop_front();
    }
    return m_lastCompleted;
}

// Blocks until the pending submissions are done and returns the last completed number. A failed
// wait returns 0 and leaves that entry and those behind it pending; Finish uses this to tell a
// failure from a queue that had nothing to do.
uint64_t AdapterVk::ExecutionQueue::WaitAll()
{
    ke::MutexLock lock(m_lock);
    while (!m_pending.empty())
    {
        auto [number, fence] = m_pending.front();
        // The status check skips the wait call for a fence that has already signalled.
        if (m_device.vkGetFenceStatus(m_device.device, fence) == VK_NOT_READY &&
            m_device.vkWaitForFences(m_device.device, 1, &fence, VK_TRUE, UINT64_MAX) != VK_SUCCESS)
        {
            KE_LOG_CRITICAL("[Vulkan] vkWaitForFences failed for fence # {}", number);
            return 0;
        }
        Complete(number, fence);
        m_pending.pop_front();
    }
    return m_lastCompleted;
}

// Waits for the submissions up to and including fenceNumber, oldest first. With 4, 5 and 6
// pending, a wait for 5 completes 4 and 5 and leaves 6 alone. The timeout is applied to each fence
// in turn, not to the call as a whole.
uint64_t AdapterVk::ExecutionQueue::WaitFor(uint64_t fenceNumber, uint64_t timeoutNanoseconds)
{
    // The lock is held while waiting, so a Submit or Poll from another thread blocks until this
    // wait ends.
    ke::MutexLock lock(m_lock);
    while (!m_pending.empty() && m_pending.front().first <= fenceNumber)
    {
        auto [number, fence] = m_pending.front();
        const VkResult result = m_device.vkWaitForFences(m_device.device, 1, &fence, VK_TRUE, timeoutNanoseconds);
        if (result == VK_TIMEOUT)
        {
            KE_LOG_DEBUG("[Vulkan] Wating for fence number {} timed out", fenceNumber);
            // A timeout is not an error: the fences collected before it still count, and the
            // caller compares the returned number with the one it wanted.
            break;
        }
        if (result != VK_SUCCESS)
        {
            KE_LOG_CRITICAL("[Vulkan] vkWaitForFences failed for fence # {}", number);
            return 0;
        }
        Complete(number, fence);
        m_pending.pop_front();
    }
    return m_lastCompleted;
}

size_t AdapterVk::ExecutionQueue::GetPendingCount()
{
    ke::MutexLock lock(m_lock);
    return m_pending.size();
}

size_t AdapterVk::ExecutionQueue::GetSpareFenceCount() const
{
    return m_fencePool->GetSpareCount();
}

// ---- deferred releases

void AdapterVk::DeferredReleaseQueue::RunAll()
{
    // Runs each action whatever its command-list number, newest first. It must be called only when
    // the device can no longer use the resources, which is why the adapter's destructor calls it
    // after the idle wait.
    ke::MutexLock lock(m_lock);
    while (!m_actions.empty())
    {
        m_actions.back().second->Run();
        m_actions.pop_back();
    }
}

// Stores a release to be run once the given command list has retired. Since RunCompleted looks
// only at the front, an action queued behind one with a higher number waits for that one too.
void AdapterVk::DeferredReleaseQueue::PushAction(uint64_t commandList, Action action)
{
    ke::MutexLock lock(m_lock);
    m_actions.emplace_back(commandList, std::move(action));
}

// Runs the releases stamped with a command list up to the retired one, in the order they were
// queued. With stamps 5, 5 and 7 and a retired number of 6, the two stamped 5 run and 7 stays.
void AdapterVk::DeferredReleaseQueue::RunCompleted(uint64_t retiredCommandList)
{
    ke::MutexLock lock(m_lock);
    while (!m_actions.empty() && m_actions.front().first <= retiredCommandList)
    {
        // The action runs while m_lock is held, and its entry is popped only after it returns.
        m_actions.front().second->Run();
        m_actions.pop_front();
    }
}

size_t AdapterVk::DeferredReleaseQueue::GetSize()
{
    ke::MutexLock lock(m_lock);
    return m_actions.size();
}

// ---- the adapter

AdapterVk::AdapterVk() = default;

// Also runs on an adapter whose Init stopped halfway, because CreateAdapterVk deletes it in that
// case. That is why the swap chain, device, queue and pipeline cache are each tested before use.
AdapterVk::~AdapterVk()
{
    m_tearingDown = true;
    if (m_swapChain && !m_swapChain->Present())
        KE_LOG_ERROR("[Vulkan] Failed to present frame. SwapChain::Present failed");
    // Idling the device covers all of its queues, whereas the execution queue's fences cover only
    // what went through its own Submit. Everything destroyed below depends on this wait.
    if (m_device.device)
        m_device.vkDeviceWaitIdle(m_device.device);
    // With the device idle the fences have signalled, so this pass retires the submitted lists and
    // runs their releases in the normal order, leaving RunAll only the remainder.
    if (m_executionQueue)
        RetireCompleted(m_executionQueue->WaitAll());
    if (m_pipelineCache)
        m_device.Destroy(m_pipelineCache);
    m_pipelineCache = VK_NULL_HANDLE;
    // Contexts and swap chain go while the allocator, the descriptor pool cache and the device
    // still exist, and ahead of RunAll, so any release they queue on their way out is still run.
    m_renderContexts.clear();
    m_swapChain = {};
    m_executionQueue.reset();
    // The remaining deferred actions need the allocator and the descriptor
    // pool cache, so they run before those go.
    m_deferredRelease.RunAll();
    m_descriptorPoolCache = {};
    m_allocator.reset();
    if (m_device.device)
        kevk::DestroyDevice(m_device.device);
    m_device.device = nullptr;
}

// Translates a completed fence number into a retired command-list number, then runs the releases
// stamped up to it. If fence 3 belongs to list 5, completing 3 frees what was stamped 5 or lower.
// A fence number of 0, as from a failed wait, retires nothing new.
void AdapterVk::RetireCompleted(uint64_t completedFence)
{
    m_deferredRelease.RunCompleted(m_registry.RetireCommandLists(completedFence));
}

// Returns null until Init has created the context. The cast holds because Init fills
// m_renderContexts only with objects from RenderContextVk::Create.
RenderContextVk* AdapterVk::GetContext0() const
{
    return m_renderContexts.empty() ? nullptr : static_cast<RenderContextVk*>(m_renderContexts[0].Get());
}

IRenderContext* AdapterVk::GetRenderContext(uint32_t index)
{
    return index < m_renderContexts.size() ? m_renderContexts[index].Get() : nullptr;
}

IRenderContext* AdapterVk::GetRenderContext(uint32_t index) const
{
    return index < m_renderContexts.size() ? m_renderContexts[index].Get() : nullptr;
}

namespace
{
// Destroys the surface when start-up ends before the swap chain took it.
struct SurfaceOwner
{
    // Refers to the adapter's own m_instance, which outlives this local of Init.
    const kevk::Instance& instance;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    ~SurfaceOwner() { instance.DestroySurface(surface); }
};
} // namespace

// Builds the adapter step by step and returns false at the first failure, leaving what already
// exists to the destructor. The order matters: the surface is needed to select a device, the
// device to create the allocator and caches, and the swap chain's extent to set the default
// viewport.
bool AdapterVk::Init(const AdapterDesc& desc)
{
    const GraphicsOptions& options = desc.options;
    m_shaderModuleFolder = options.shaderModuleFolder;
    KE_LOG_INFO("[Vulkan] Loading Vulkan library ...");
    if (!kevk::InitVulkanLib())
        return kelogerr("[Vulkan] Failed to load Vulkan library.");

    KE_LOG_INFO("[Vulkan] Configuring layers and extensions ...");
    // The layer and extension lists below are null-terminated arrays of C strings, so the closing
    // nullptr must be pushed last, after all conditional entries.
    std::vector<const char*> optionalLayers;
    if (options.debugLevel >= 2)
        optionalLayers.push_back("VK_LAYER_KHRONOS_validation");
    optionalLayers.push_back(nullptr);
    std::vector<const char*> requiredInstance = {"VK_KHR_surface", "VK_KHR_xlib_surface"};
    // VK_NV_ray_tracing, requested for the device further down, depends on this instance
    // extension.
    if (options.enableRTX)
        requiredInstance.push_back("VK_KHR_get_physical_device_properties2");
    // The loop variable has to be a reference: the list keeps the c_str() pointer, which must
    // point into desc's own string. A copy would be gone after the iteration and leave the pointer
    // dangling.
    for (const std::string& name : desc.xrInstanceExtensions)
    {
        KE_LOG_INFO("[Vulkan] Externally required instance extension : {}", name);
        requiredInstance.push_back(name.c_str());
    }
    requiredInstance.push_back(nullptr);
    std::vector<const char*> optionalInstance = {"VK_KHR_portability_enumeration"};
    if (options.debugLevel >= 1)
        optionalInstance.push_back("VK_EXT_debug_utils");
    optionalInstance.push_back(nullptr);

    std::vector<VkLayerProperties> layers;
    if (!kevk::EnumerateInstanceLayers(layers))
        return kelogerr("[Vulkan] Failed to enumerate available instance layers");
    KE_LOG_INFO("[Vulkan] Supported instance layers     : {}", kevk::ToString(layers));
    kevk::NameList enabledLayers;
    if (!kevk::ConfigureProperties("layer", layers, kNoNames, optionalLayers.data(), enabledLayers))
        return kelogerr("[Vulkan] Failed to configure instance/device layers");
    std::vector<VkExtensionProperties> extensions;
    if (!kevk::EnumerateInstanceExtensions(extensions))
        return kelogerr("[Vulkan] Failed to enumerate available instance extensions");
    KE_LOG_INFO("[Vulkan] Supported instance extensions : {}", kevk::ToString(extensions));
    kevk::NameList enabledInstance;
    if (!kevk::ConfigureProperties("extension", extensions, requiredInstance.data(), optionalInstance.data(),
                                   enabledInstance))
        return kelogerr("[Vulkan] Failed to configure instace extensions");

    std::vector<const char*> requiredDevice = {"VK_KHR_swapchain"};
    for (const std::string& name : desc.xrDeviceExtensions)
    {
        KE_LOG_INFO("[Vulkan] Externally required device extension   : {}", name);
        requiredDevice.push_back(name.c_str());
    }
    if (options.enableRTX)
    {
        // A prerequisite of VK_NV_ray_tracing, so the two are requested together.
        requiredDevice.push_back("VK_KHR_get_memory_requirements2");
        requiredDevice.push_back("VK_NV_ray_tracing");
    }
    requiredDevice.push_back(nullptr);
    // Vulkan requires VK_KHR_portability_subset to be enabled on a device that offers it, and
    // other devices lack it, so it can only be an optional entry.
    const char* const optionalDevice[] = {"VK_IMG_format_pvrtc", "VK_KHR_portability_subset", nullptr};

    KE_LOG_INFO("[Vulkan] Initializing Vulkan instance ...");
    if (!m_instance.CreateInstance(VK_MAKE_VERSION(1, 0, 0), "", 0, "", 0, enabledLayers, enabledInstance,
                                   options.debugLevel))
        return kelogerr("[Vulkan] Failed to initialize Vulkan instance.");
    KE_LOG_INFO("[Vulkan] Enabled instance layers     : {}", kevk::ToString(enabledLayers));
    KE_LOG_INFO("[Vulkan] Enabled instance extensions : {}", kevk::ToString(enabledInstance));

    KE_LOG_INFO("[Vulkan] Initializing Vulkan surface ...");
    SurfaceOwner surface{m_instance, m_instance.CreateSurface(desc.nativeWindow, desc.nativeInstance)};
    if (!surface.surface)
        return kelogerr("[Vulkan] Failed to create surface.");

    KE_LOG_INFO("[Vulkan] Selecting physical device ...");
    const kevk::PhysicalDevice* physical = nullptr;
    kevk::NameList enabledDevice;
    // An empty setting becomes null, meaning no device is preferred by name.
    const char* preferred = options.preferredDevice.empty() ? nullptr : options.preferredDevice.c_str();
    if (!m_instance.SelectDevice(surface.surface, requiredDevice.data(), optionalDevice, preferred, physical,
                                 m_graphicsFamily, m_presentationFamily, enabledDevice))
        return kelogerr("[Vulkan] Failed to find suitable physical device.");
    KE_LOG_INFO("[Vulkan] Selected device                                   : \"{}\"",
                physical->properties.deviceName);
    KE_LOG_INFO("[Vulkan] Selected device's graphics queue family index     : {}", m_graphicsFamily);
    KE_LOG_INFO("[Vulkan] Selected device's presentation queue family index : {}", m_presentationFamily);
    KE_LOG_INFO("[Vulkan] Selected device's supported extensions            : {}",
                kevk::ToString(physical->extensions));
    KE_LOG_INFO("[Vulkan] Selected device's enabled extensions              : {}", kevk::ToString(enabledDevice));

    KE_LOG_INFO("[Vulkan] Initializing Vulkan device ...");
    if (!m_device.Init(physical, m_graphicsFamily, m_presentationFamily, enabledLayers, enabledDevice,
                       enabledInstance, nullptr))
        return kelogerr("[Vulkan] Failed to initialize Vulkan device.");

    KE_LOG_INFO("[Vulkan] Initializing command queues ...");
    // Both calls take queue 0 of their family. When one family serves graphics and presentation,
    // the two handles name the same queue.
    m_device.vkGetDeviceQueue(m_device.device, m_graphicsFamily, 0, &m_graphicsQueue);
    m_device.vkGetDeviceQueue(m_device.device, m_presentationFamily, 0, &m_presentationQueue);
    KE_LOG_INFO("[Vulkan] Vulkan command queues initialized.");

    // The start-up's fixed lines keep the allocator's customary name.
    KE_LOG_INFO("[Vulkan] Initializing device allocator (VMA) ...");
    if (!InitDeviceAllocator())
        return kelogerr("[Vulkan] Failed to initialize device allocator (VMA).");
    KE_LOG_INFO("[Vulkan] Device allocator (VMA) initialized.");

    KE_LOG_INFO("[Vulkan] Initializing execution queue ...");
    m_executionQueue = std::make_unique<ExecutionQueue>(m_device);
    KE_LOG_INFO("[Vulkan] Execution queue initialized.");

    KE_LOG_INFO("[Vulkan] Initializing pipeline cache ...");
    // The remaining fields are zero, so the cache starts without any stored pipeline data.
    const VkPipelineCacheCreateInfo cacheInfo{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
    m_pipelineCache = m_device.CreateVulkanObject(cacheInfo, "");
    if (!m_pipelineCache)
        return kelogerr("[Vulkan] Failed to initialize pipeline cache !");
    KE_LOG_INFO("[Vulkan] Pipeline cache initialized ...");

    KE_LOG_INFO("[Vulkan] Initializing descriptor pool cache ...");
    m_descriptorPoolCache = new kevk::DescriptorPoolCache(m_device, kDescriptorPoolCapacity, options.enableRTX);
    KE_LOG_INFO("[Vulkan] Descriptor pool cache initialized ...");

    KE_LOG_INFO("[Vulkan] Initialiazing render contexts ...");
    m_renderContexts.clear();
    // The raw pointer stays usable to the end of Init because m_renderContexts keeps the context
    // alive; it is needed again for the default viewport.
    RenderContextVk* context = RenderContextVk::Create(this, 0);
    if (!context)
        return kelogerr(fmt::format("[Vulkan] Failed to initialize Render context #{}", 0));
    m_renderContexts.emplace_back(context);
    KE_LOG_INFO("[Vulkan] Render contexts initialized ...");

    KE_LOG_INFO("[Vulkan] Initializing Vulkan SwapChain ...");
    // Unknown stands for no depth buffer and remains if neither mode below matches. For depth with
    // stencil, the 24-bit format is preferred and the 32-bit one is the fallback, since devices
    // need not support D24S8.
    PixelFormat depthFormat = PixelFormat::Unknown;
    if (options.depthBufferMode == DepthBufferMode::DepthOnly)
        depthFormat = PixelFormat::Depth32;
    else if (options.depthBufferMode == DepthBufferMode::DepthAndStencil)
        depthFormat = physical->IsFormatSupported(VK_FORMAT_D24_UNORM_S8_UINT) ? PixelFormat::Depth24Stencil8
                                                                               : PixelFormat::Depth32Stencil8X24;
    m_settings.debugLevel = options.debugLevel; // the render targets read it
    m_swapChain = kevk::SwapChain::Create(this, surface.surface, desc.nativeInstance,
                                          options.vsyncMode == VSyncMode::Enabled, depthFormat, nullptr);
    if (!m_swapChain)
        return kelogerr("[Vulkan] Failed to initialize Vulkan SwapChain.");
    // Clearing the handle stops SurfaceOwner from destroying the surface under the swap chain when
    // Init returns.
    surface.surface = VK_NULL_HANDLE; // the swap chain owns it now
    KE_LOG_INFO("[Vulkan] Vulkan SwapChain initialized.");

    KE_LOG_INFO("[Vulkan] Initializing caps and limits ...");
    InitCaps();
    m_settings.reserved = 1;
    m_settings.rayTracing = options.enableRTX ? 1 : 0;
    m_settings.debugLevel = options.debugLevel;
    m_settings.asyncBufferTransfers = 0;
    KE_LOG_INFO("[Vulkan] Caps and limits initialzed.");

    KE_LOG_INFO("[Vulkan] Initializing default viewport ...");
    const VkExtent2D extent = m_swapChain->GetExtent();
    const Rect viewport{0, 0, static_cast<int32_t>(extent.width), static_cast<int32_t>(extent.height)};
    context->SetViewport(&viewport);
    KE_LOG_INFO("[Vulkan] Default viewport initialzed.");
    KE_LOG_INFO("[Vulkan] Vulkan adapter initialized.");
    return true;
}

// Needs an initialised m_device. The allocator must then outlive the deferred releases, so the
// destructor resets it only after RunAll.
bool AdapterVk::InitDeviceAllocator()
{
    m_allocator = std::make_unique<kevk::MemoryAllocator>(m_device);
    return true;
}

// Fills m_caps from the selected physical device, so it can run only after m_device.Init. The
// flags set to true outright are fixed for this back end; the rest come from the device's
// features, limits and formats.
void AdapterVk::InitCaps()
{
    const kevk::PhysicalDevice& physical = *m_device.physicalDevice;
    const VkPhysicalDeviceLimits& limits = physical.properties.limits;
    m_caps.drawingCommands |= Bits(DrawingCommandsFlags::BaseVertex | DrawingCommandsFlags::BaseInstance);
    m_caps.pixelFormatSupported[0] = true;
    // Usable means: sampled and written by transfers with optimal tiling.
    constexpr VkFormatFeatureFlags kNeeded = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
    for (uint32_t format = 1; format < kPixelFormatCount; ++format)
    {
        // The loop counter is cast straight to PixelFormat, so the enumerators have to be
        // contiguous below kPixelFormatCount.
        const VkFormat vkFormat = kevk::PixelFormatToVkFormat(static_cast<PixelFormat>(format));
        const VkFormatProperties properties = physical.GetFormatProperties(vkFormat);
        // Both feature bits must be present: a format that can be sampled but not written by
        // transfers counts as unsupported, because uploads are transfers. A format without a
        // Vulkan counterpart is ruled out by the first test.
        m_caps.pixelFormatSupported[format] =
            vkFormat != VK_FORMAT_UNDEFINED && (properties.optimalTilingFeatures & kNeeded) == kNeeded;
    }
    m_caps.shaderIncludes = true;
    m_caps.shaderFloat64 = physical.features.shaderFloat64 != 0;
    m_caps.clampToBorder = true;
    m_caps.uniformBufferAlignment = static_cast<int32_t>(limits.minUniformBufferOffsetAlignment & 0xFFFFFFFFu);
    m_caps.maxUniformBlockSize = static_cast<int32_t>(limits.maxUniformBufferRange);
    // Vulkan states this limit per shader stage, so one value serves all four stages.
    m_caps.maxVertexUniformBlocks = m_caps.maxFragmentUniformBlocks = m_caps.maxGeometryUniformBlocks =
        m_caps.maxComputeUniformBlocks = static_cast<int32_t>(limits.maxPerStageDescriptorUniformBuffers);
    m_caps.maxTextureArrayLayers = static_cast<int32_t>(limits.maxImageArrayLayers);
}

// ---- submission and completion

bool AdapterVk::Submit(VkCommandBuffer commandBuffer, uint64_t commandList, uint32_t waitSemaphoreCount,
                       const VkSemaphore* waitSemaphores, const VkPipelineStageFlags* waitStages,
                       uint32_t signalSemaphoreCount, const VkSemaphore* signalSemaphores, bool waitForCompletion)
{
    // Makes submitting, marking and retiring one step with respect to other submitting threads. A
    // poll on another thread may still see the new fence complete before the list is marked; the
    // entry then has fence 0, stays in the registry, and is retired by a later pass.
    std::lock_guard lock(m_submitLock);
    VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    info.waitSemaphoreCount = waitSemaphoreCount;
    info.pWaitSemaphores = waitSemaphores;
    info.pWaitDstStageMask = waitStages;
    info.commandBufferCount = 1;
    info.pCommandBuffers = &commandBuffer;
    info.signalSemaphoreCount = signalSemaphoreCount;
    info.pSignalSemaphores = signalSemaphores;
    // Submissions go to the graphics queue, and 0 is the failure value of ExecutionQueue::Submit.
    const uint64_t fence = m_executionQueue->Submit(m_graphicsQueue, info);
    if (fence == 0)
    {
        KE_LOG_ERROR("[Vulkan] AdapterVk::Submit: Failed to submit command list #{} for execution", commandList);
        // Nothing of this command list runs; once the device is idle, every
        // release stamped with it may go.
        m_device.vkDeviceWaitIdle(m_device.device);
        // The drop must come before RetireCompleted. If list 8 has fence 5 and list 9 failed, 9
        // takes over fence 5, and the completed number 5 then retires both and frees their
        // releases in one pass.
        m_registry.DropCommandList(commandList);
        RetireCompleted(m_executionQueue->WaitAll());
        return false;
    }
    // Fails only if the number is not in the registry. The work is on the queue by then, but no
    // command list will be retired on its account.
    if (!m_registry.SetCommandListExecuting(commandList, fence))
    {
        KE_LOG_CRITICAL("[Vulkan] AdapterVk::Submit: Failed to mark command list #{} as executing", commandList);
        return false;
    }
    // Whatever a submission holds (its command buffer, descriptor pool and
    // ring ranges) is recycled only once it completes, so a recorder that
    // outpaces the device would pile them up for as long as it runs.
    if (!waitForCompletion && fence > kMaxSubmissionsInFlight)
        m_executionQueue->WaitFor(fence - kMaxSubmissionsInFlight, UINT64_MAX);
    // The result of the throttling wait can be ignored, because Poll reports the highest completed
    // number, including what that wait collected.
    RetireCompleted(waitForCompletion ? m_executionQueue->WaitAll() : m_executionQueue->Poll());
    return true;
}

// The handle is a command-list number, and 0 is not a valid one. The last retired number is
// checked first, so a handle known to be finished costs no fence query; otherwise one poll is
// made, and it also runs any releases that became due.
bool AdapterVk::IsAsyncOperationComplete(uint64_t handle)
{
    if (handle == 0)
        return false;
    if (handle <= m_registry.GetLastRetired())
        return true;
    RetireCompleted(m_executionQueue->Poll());
    return m_registry.GetLastRetired() >= handle;
}

// Returns true once the command list named by the handle has retired. It may submit work itself,
// because a list that is still being recorded could not finish otherwise. It returns false for
// handle 0, a number too far ahead, a failed flush or a timeout.
bool AdapterVk::WaitForAsyncOperation(uint64_t handle, uint64_t timeoutNanoseconds)
{
    if (handle == 0)
        return false;
    if (handle <= m_registry.GetLastRetired())
        return true;
    // Without this check, a number far beyond those handed out would make the loop below flush
    // again and again to reach it.
    if (handle > m_registry.GetNextNumber())
    {
        KE_LOG_ERROR("[Vulkan] Could not find any fence associated with the given command list ({}). This means that "
                     "either the command list ID is invalid or the corresponding command list was not yet submitted.",
                     handle);
        return false;
    }
    // The handle names a command list that is still recording or not yet
    // begun: flush context 0 until it is submitted.
    RenderContextVk* context = GetContext0();
    // The loop ends only because a successful Flush moves the context on to a higher number. If
    // the context records list 12 and the handle is 13, the first flush submits 12 and the second
    // 13; the context then stands at 14.
    while (context && handle >= context->GetCommandListNumber())
        if (!context->Flush())
            return false;
    const uint64_t fence = m_registry.GetFenceNumberForCommandList(handle);
    // Fence 0 can simply mean that the list was submitted and retired during the flushes above and
    // has left the registry. The last retired number decides whether that is so.
    if (fence == 0)
        return handle <= m_registry.GetLastRetired();
    RetireCompleted(m_executionQueue->WaitFor(fence, timeoutNanoseconds));
    // After a timeout the wanted list has not retired, so this comparison yields false without a
    // separate check.
    return m_registry.GetLastRetired() >= handle;
}

// Flushes context 0 alone or all contexts. A failure does not end the loop, so the other contexts
// still get their turn, and the result is false if one or more failed.
bool AdapterVk::Flush(bool allContexts)
{
    bool result = true;
    // The minimum covers an adapter without contexts, where the count becomes 0 and the call
    // succeeds.
    const size_t count = allContexts ? m_renderContexts.size() : std::min<size_t>(1, m_renderContexts.size());
    for (size_t i = 0; i < count; ++i)
        if (!m_renderContexts[i]->Flush())
        {
            KE_LOG_WARN("[Vulkan] Failed to flush render context #{}", i);
            result = false;
        }
    return result;
}

// Waits for work already submitted and runs the releases that become due. It does not flush, so
// commands still being recorded are not waited for.
bool AdapterVk::Finish()
{
    if (!m_executionQueue)
        return true;
    const uint64_t completed = m_executionQueue->WaitAll();
    // A completed number of 0 is ambiguous: nothing has ever completed, or the wait failed. Only a
    // failed wait leaves entries pending, so the count settles it.
    if (completed == 0 && m_executionQueue->GetPendingCount() != 0)
        return false;
    RetireCompleted(completed);
    return true;
}

bool AdapterVk::Present(uint64_t*)
{
    if (!m_swapChain || !m_swapChain->Present())
        return kelogerr("[Vulkan] Failed to present frame. SwapChain::Present failed");
    return true;
}

// ---- interface operations

IShader* AdapterVk::CreateShader(const ShaderDesc* desc, const char* source, size_t length, const char* name)
{
    if (!desc || !source)
    {
        KE_LOG_ERROR("[Vulkan] CreateShader: no description or no source for '{}'", name ? name : "");
        return nullptr;
    }
    // A length of 0 reads the source up to its zero byte, as the GL back end does.
    return ShaderVk::Create(this, *desc, source, length ? length : std::strlen(source), name);
}

// Writes a shader's SPIR-V words to the configured folder, and does nothing when no folder is set.
// The running number in front keeps two modules of the same name apart. The name "a/b c" at stage
// index 1, with the counter at 2, gives "2-a_b_c.vert.spv".
void AdapterVk::WriteShaderModule(ShaderType type, const std::string& name, const std::vector<uint32_t>& code)
{
    if (m_shaderModuleFolder.empty())
        return;
    // Indexed by the numeric value of ShaderType, so the order must follow that enumeration; a
    // value past the end gets an empty stage name.
    static constexpr const char* kStages[] = {"",     "vert",  "tesc",  "tese", "geom",  "frag", "comp",
                                              "rgen", "rahit", "rchit", "rmiss", "rint", "rcall"};
    const auto index = static_cast<size_t>(type);
    std::string file = std::to_string(m_shaderModulesWritten++) + "-";
    // Replacing other characters with an underscore keeps a slash in the shader name from being
    // taken as a directory. The cast is needed because isalnum is undefined for negative char
    // values.
    for (const char c : name)
        file.push_back(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ? c : '_');
    file.append(".").append(index < std::size(kStages) ? kStages[index] : "").append(".spv");
    const FilePath path = FilePath(m_shaderModuleFolder) / file;
    // A failed write is logged by FileStream; the shader is made all the same.
    FileStream::WriteFile(path, code.data(), code.size() * sizeof(uint32_t));
}

// The type field says which structure the untyped desc pointer refers to. The casts cannot check
// this, so a mismatched pair would be read as the wrong structure. An unknown type or a missing
// description gives null.
IPipeline* AdapterVk::CreatePipeline(const PipelineDesc* desc, const char* name)
{
    if (!desc || !desc->desc)
        return nullptr;
    switch (desc->type)
    {
    case GfxIPipelineType::Graphics:
        return CreateGraphicsPipelineVk(this, *static_cast<const GraphicsPipelineDesc*>(desc->desc), name);
    case GfxIPipelineType::Compute:
        return CreateComputePipelineVk(this, *static_cast<const ComputePipelineDesc*>(desc->desc), name);
    case GfxIPipelineType::RayTracing:
        return CreateRayTracingPipelineVk(this, *static_cast<const RayTracingPipelineDesc*>(desc->desc), name);
    default: return nullptr;
    }
}

ISampler* AdapterVk::CreateSampler(const SamplerDesc* desc, const char* name)
{
    if (!desc)
    {
        KE_LOG_ERROR("[Vulkan] CreateSampler: no description for '{}'", name ? name : "");
        return nullptr;
    }
    return SamplerVk::Create(this, *desc, name);
}

namespace
{
// The usage bits a buffer may have; Vulkan makes no buffer of another bit.
constexpr uint32_t kKnownBufferUsage =
    Bits(GfxIBufferUsage::UsageTransferSrcBIT | GfxIBufferUsage::UsageTransferDstBIT |
         GfxIBufferUsage::UsageUniformTexelBufferBIT | GfxIBufferUsage::UsageStorageTexelBufferBIT |
         GfxIBufferUsage::UsageUniformBufferBIT | GfxIBufferUsage::UsageStorageBufferBIT |
         GfxIBufferUsage::UsageIndexBufferBIT | GfxIBufferUsage::UsageVertexBufferBIT |
         GfxIBufferUsage::UsageIndirectBufferBIT | GfxIBufferUsage::UsageConditionalRenderingBIT |
         GfxIBufferUsage::UsageRayTracingBIT | GfxIBufferUsage::UsageShaderDeviceAddressBIT |
         GfxIBufferUsage::ImmutableStorage);
} // namespace

// Creates a GPU-only buffer and, if data is given, records its upload on context 0. The data must
// hold desc->size bytes. A buffer whose upload fails is deleted, so the caller gets either a
// complete buffer or null.
IBuffer* AdapterVk::CreateBuffer(const BufferDesc* desc, const void* initialData, const char* name,
                                 GfxResourceStateTransitionMode mode)
{
    // The mask test rejects any usage bit outside the known set. A usage of 0 passes, since the
    // transfer bits are added below.
    if (!desc || Bits(desc->type) >= kBufferTypeCount || desc->size == 0 || (desc->usage & ~kKnownBufferUsage) != 0)
    {
        KE_LOG_ERROR("[Vulkan] CreateBuffer: invalid buffer description for '{}'", name ? name : "");
        return nullptr;
    }
    // Writes, copies and read-backs are transfers, which Vulkan allows only
    // for buffers made as their source and destination.
    BufferDesc made = *desc;
    made.usage |= Bits(GfxIBufferUsage::UsageTransferSrcBIT) | Bits(GfxIBufferUsage::UsageTransferDstBIT);
    BufferVk* buffer = BufferVk::Create(this, made, name, GfxResourceMemoryUsage::GpuOnly);
    if (!buffer)
    {
        KE_LOG_ERROR("[Vulkan] Failed to create buffer!");
        return nullptr;
    }
    if (initialData && !GetContext0()->WriteBuffer(buffer, 0, desc->size, initialData, 0, mode))
    {
        KE_LOG_ERROR("[Vulkan] Failed to update buffer with intial data!");
        delete buffer;
        return nullptr;
    }
    return buffer;
}

bool AdapterVk::WriteBuffer(IBuffer* buffer, uint64_t offset, const void* data, uint64_t size, uint32_t writeFlags)
{
    return GetContext0()->WriteBuffer(buffer, offset, size, data, writeFlags, kTransition);
}

bool AdapterVk::CopyBuffer(IBuffer* source, uint64_t sourceOffset, IBuffer* destination, uint64_t destinationOffset,
                           uint64_t size)
{
    return GetContext0()->CopyBuffer(source, sourceOffset, destination, destinationOffset, size, kTransition);
}

bool AdapterVk::ReadBuffer(IBuffer* buffer, uint64_t offset, uint64_t size, void* dst)
{
    return GetContext0()->ReadBuffer(buffer, offset, size, dst, kTransition);
}

// Creates a texture and, if data is given, uploads it and optionally generates the remaining
// levels. Without data it returns right after creation, so no mip maps are generated even when
// requested. If a later step fails, the texture is deleted and null returned.
ITexture* AdapterVk::CreateTexture(const TextureDesc* desc, PixelFormat dataFormat, const void* initialData,
                                   bool generateMipMaps, const char* name)
{
    if (!desc || Bits(desc->type) == 0 || Bits(desc->type) >= kTextureTypeCount)
    {
        KE_LOG_ERROR("[Vulkan] CreateTexture: invalid texture description for '{}'", name ? name : "");
        return nullptr;
    }
    // Generation applies only when the caller asked for 0 or 1 levels; with 2 or more, the data is
    // expected to bring its own levels.
    const bool generate = generateMipMaps && desc->mipCount < 2;
    // Uploads, clears, blits and read-backs are transfers (see CreateBuffer).
    TextureDesc made = *desc;
    made.usage |= Bits(GfxITextureUsage::UsageTransferSrcBIT) | Bits(GfxITextureUsage::UsageTransferDstBIT);
    TextureVk* texture = TextureVk::Create(this, made, name, GfxResourceMemoryUsage::GpuOnly, generate);
    if (!texture || !initialData)
        return texture;
    // From here the texture's own description is used for the sizes, because it can differ from
    // the request, for example in the number of levels.
    const TextureDesc& d = *texture->GetDesc();
    TextureRegion region{0, d.width, 0, d.height, 0, d.depth};
    // Array layers take the next free axis of the region: y for 1D arrays, and z for 2D arrays and
    // cubes. A 1D array with 6 layers is thus written as rows 0 to 6.
    if (d.type == TextureType::Texture1DArray)
        region.y1 = d.layerCount;
    if (d.type == TextureType::Texture2DArray || d.type == TextureType::TextureCube ||
        d.type == TextureType::TextureCubeArray)
        region.z1 = d.layerCount;
    // Uploads as many levels as the caller asked for, at least one and no more than the texture
    // has. On a texture with 9 levels, a request of 0 uploads 1 and a request of 4 uploads 4. The
    // clamp needs d.mipCount to be at least 1.
    const uint32_t levels = std::clamp(desc->mipCount, 1u, d.mipCount);
    if (!GetContext0()->WriteTexture(texture, &region, 0, levels, dataFormat, initialData, kTransition))
    {
        KE_LOG_ERROR("[Vulkan] Texture creation failed, because it was not possible to update it.");
        delete texture;
        return nullptr;
    }
    if (generate && !GetContext0()->GenerateMipMaps(*texture))
    {
        KE_LOG_ERROR("[Vulkan] Texture creation failed, because it was not possible to generate mip maps for the "
                     "created texture.");
        delete texture;
        return nullptr;
    }
    return texture;
}

bool AdapterVk::WriteTexture(ITexture* texture, const TextureRegion* region, uint32_t firstLevel, uint32_t levelCount,
                             PixelFormat dataFormat, const void* data, uint32_t)
{
    return GetContext0()->WriteTexture(texture, region, firstLevel, levelCount, dataFormat, data, kTransition);
}

bool AdapterVk::ReadTexture(ITexture* texture, const TextureRegion* region, uint32_t firstLevel, uint32_t levelCount,
                            PixelFormat dataFormat, void* dst, uint32_t)
{
    return GetContext0()->ReadTexture(texture, region, firstLevel, levelCount, dataFormat, dst, kTransition);
}

// The cast is unchecked, so the texture must have been created by this back end.
bool AdapterVk::GenerateMipMaps(ITexture* texture)
{
    if (!texture)
        return kelogerr("[Vulkan] GenerateMipMaps: no texture");
    return GetContext0()->GenerateMipMaps(*static_cast<TextureVk*>(texture));
}

IRenderTarget* AdapterVk::CreateRenderTarget(const RenderTargetDesc* desc, ITexture* const* attachments,
                                             const char* name, const uint32_t* attachmentLayers, bool)
{
    if (!desc)
    {
        KE_LOG_ERROR("[Vulkan] CreateRenderTarget: no description for '{}'", name ? name : "");
        return nullptr;
    }
    return RenderTargetVk::Create(this, *desc, name, attachments, attachmentLayers);
}

bool AdapterVk::SetRenderTarget(IRenderTarget* target)
{
    return GetContext0()->SetRenderTarget(target, 1, false);
}

bool AdapterVk::ClearRenderTarget(IRenderTarget* target, uint64_t attachmentFlags, const ClearValue* values,
                                  GfxResourceStateTransitionMode mode)
{
    return GetContext0()->ClearRenderTarget(target, attachmentFlags, values, mode);
}

bool AdapterVk::BlitRenderTarget(IRenderTarget* source, const Rect* sourceRect, IRenderTarget* destination,
                                 const Rect* destinationRect, uint64_t attachmentFlags,
                                 GfxResourceStateTransitionMode mode)
{
    return GetContext0()->BlitRenderTarget(source, sourceRect, destination, destinationRect, attachmentFlags, mode);
}

// Creates a bottom-level structure and builds it on context 0 if buildNow is set. Otherwise it
// comes back unbuilt and needs an UpdateBLAS call before use. A failed build deletes it and
// returns null.
IAccelerationStructure* AdapterVk::CreateBLAS(const AccelerationStructureDesc* desc,
                                              const VertexStream* const* vertexStreams,
                                              const VertexStream* const* indexOrBoxStreams, uint64_t geometryCount,
                                              IBuffer* transformBuffer, uint64_t transformOffset, bool buildNow,
                                              const char* name)
{
    if (!desc)
        return nullptr;
    AccelerationStructureVk* structure = AccelerationStructureVk::CreateBLAS(
        this, *desc, vertexStreams, indexOrBoxStreams, geometryCount, transformBuffer, transformOffset, name);
    if (!structure)
        return nullptr;
    IAccelerationStructure* list[] = {structure};
    if (buildNow && !GetContext0()->UpdateBLAS(list, 1, nullptr, 1, kTransition))
    {
        KE_LOG_ERROR("[Vulkan] Failed to update acceleration structure");
        delete structure;
        return nullptr;
    }
    return structure;
}

// The instances are read only for an immediate build. With buildNow false only their count is
// used, and the data has to be supplied to UpdateTLAS later.
IAccelerationStructure* AdapterVk::CreateTLAS(const AccelerationStructureDesc* desc, const void* instances,
                                              uint64_t instanceCount, bool buildNow, const char* name)
{
    if (!desc)
        return nullptr;
    AccelerationStructureVk* structure = AccelerationStructureVk::CreateTLAS(this, *desc, instanceCount, name);
    if (!structure)
        return nullptr;
    IAccelerationStructure* list[] = {structure};
    if (buildNow && !GetContext0()->UpdateTLAS(list, 1, instances, nullptr, 1, kTransition))
    {
        KE_LOG_ERROR("[Vulkan] Failed to update acceleration structure");
        delete structure;
        return nullptr;
    }
    return structure;
}

bool AdapterVk::UpdateBLAS(IAccelerationStructure* const* structures, uint64_t count, IBuffer* scratch,
                           uint32_t unused)
{
    return GetContext0()->UpdateBLAS(structures, count, scratch, unused, kTransition);
}

bool AdapterVk::UpdateTLAS(IAccelerationStructure* const* structures, uint64_t count, const void* instances,
                           IBuffer* scratch, uint32_t unused)
{
    return GetContext0()->UpdateTLAS(structures, count, instances, scratch, unused, kTransition);
}

// Fetches the pipeline's shader group handles and puts them in a new static buffer of exactly that
// size. It returns null for a missing pipeline, one of another type, or one that yields no
// handles.
IBuffer* AdapterVk::GenerateShaderBindingTable(IPipeline* rayTracingPipeline, const char* name)
{
    std::vector<uint8_t> handles;
    // The order of the tests matters: null is ruled out first, then the type, and only then is the
    // cast to RayTracingPipelineVk valid.
    if (!rayTracingPipeline || rayTracingPipeline->GetDesc()->type != GfxIPipelineType::RayTracing ||
        !static_cast<RayTracingPipelineVk*>(rayTracingPipeline)->GetRayTracingShaderGroupHandles(handles) ||
        handles.empty())
    {
        KE_LOG_ERROR("[Vulkan] Failed to get ray tracing shader group handles for pipeline '{}'",
                     rayTracingPipeline ? rayTracingPipeline->GetName() : "");
        return nullptr;
    }
    const BufferDesc desc{GfxIBufferType::ShaderBindingTable, ResourceUsage::Static,
                          Bits(GfxIBufferUsage::UsageRayTracingBIT) | Bits(GfxIBufferUsage::UsageTransferDstBIT),
                          handles.size()};
    return CreateBuffer(&desc, handles.data(), name, kTransition);
}

// Sets viewport and scissor together on context 0; a null state leaves both as they were.
void AdapterVk::SetViewport(const ViewportState* state)
{
    if (!state)
        return;
    GetContext0()->SetViewport(&state->viewport);
    GetContext0()->SetScissor(&state->scissor, state->scissorEnabled);
}

bool AdapterVk::BeginRegion(const char* name)
{
    return GetContext0()->BeginRegion(name);
}

bool AdapterVk::EndRegion()
{
    return GetContext0()->EndRegion();
}

bool AdapterVk::InsertMarker(const char* name)
{
    return GetContext0()->InsertMarker(name);
}

bool AdapterVk::Draw(IPipeline* pipeline, IShaderConstantProvider* provider, const IndexStream* indexStream,
                     VertexStream* const* streams, uint64_t streamCount, const DrawCommand* commands,
                     uint64_t commandCount)
{
    return GetContext0()->Draw(pipeline, provider, indexStream, streams, streamCount, commands, commandCount,
                               kTransition);
}

bool AdapterVk::TraceRays(IPipeline* pipeline, IShaderConstantProvider* provider, IBuffer* raygenBuffer,
                          uint64_t raygenOffset, IBuffer* missBuffer, uint64_t missOffset, uint64_t missStride,
                          IBuffer* hitBuffer, uint64_t hitOffset, uint64_t hitStride, IBuffer* callableBuffer,
                          uint64_t callableOffset, uint64_t callableStride, uint32_t width, uint32_t height,
                          uint32_t depth)
{
    return GetContext0()->TraceRays(pipeline, provider, raygenBuffer, raygenOffset, missBuffer, missOffset, missStride,
                                    hitBuffer, hitOffset, hitStride, callableBuffer, callableOffset, callableStride,
                                    width, height, depth, kTransition);
}

bool AdapterVk::TraceRays(IPipeline* pipeline, IShaderConstantProvider* provider, IBuffer* shaderBindingTable,
                          uint32_t width, uint32_t height, uint32_t depth)
{
    return GetContext0()->TraceRays(pipeline, provider, shaderBindingTable, width, height, depth, kTransition);
}

bool AdapterVk::DestroySwapChain()
{
    return true;
}

bool AdapterVk::RecreateSwapChain(void*, void*)
{
    return true;
}

// Reports the swap chain's current extent and its surface format converted back to a PixelFormat.
// On false, out is left untouched.
bool AdapterVk::QuerySwapChainInfo(SwapChainInfo* out)
{
    if (!m_swapChain || !out)
        return false;
    out->width = m_swapChain->GetExtent().width;
    out->height = m_swapChain->GetExtent().height;
    out->format = kevk::VkFormatToPixelFormat(m_swapChain->GetSurfaceFormat().format);
    return true;
}

// Reads part of the current back buffer through context 0. dst receives only the part of the
// rectangle that lies inside the image, so a clipped request fills fewer pixels than rect names.
bool AdapterVk::ReadSwapChainImage(const Rect* rect, PixelFormat format, void* dst)
{
    if (!m_swapChain || !rect || !dst)
        return false;
    TextureVk* backBuffer = m_swapChain->GetBackBuffer();
    if (!backBuffer)
        return false;
    // The rectangle has its origin bottom left, like the viewport, and is
    // clipped to the image; the rows arrive top row first.
    const auto width = static_cast<int64_t>(m_swapChain->GetExtent().width);
    const auto height = static_cast<int64_t>(m_swapChain->GetExtent().height);
    const int64_t x0 = std::max<int64_t>(rect->x, 0);
    // Widening to 64 bits before the addition keeps x plus width from overflowing. In an image 800
    // wide, x -10 with width 100 clips to columns 0 to 90.
    const int64_t x1 = std::min<int64_t>(static_cast<int64_t>(rect->x) + rect->width, width);
    const int64_t y0 = std::max<int64_t>(rect->y, 0);
    const int64_t y1 = std::min<int64_t>(static_cast<int64_t>(rect->y) + rect->height, height);
    if (x0 >= x1 || y0 >= y1)
        return kelogerr("[Vulkan] ReadSwapChainImage: the rectangle lies outside the image");
    // The y range is flipped because the texture region counts rows from the top. For an image 600
    // high, a rectangle from y 0 to 50 becomes rows 550 to 600, the bottom strip.
    const TextureRegion region{static_cast<uint32_t>(x0), static_cast<uint32_t>(x1),
                               static_cast<uint32_t>(height - y1), static_cast<uint32_t>(height - y0), 0, 1};
    return GetContext0()->ReadTexture(backBuffer, &region, 0, 1, format, dst, kTransition);
}

// Returns an initialised adapter that the caller owns, or null. When Init fails, the delete runs
// the destructor, which releases whatever start-up had created; if the allocation itself failed,
// deleting null has no effect.
IAdapter* CreateAdapterVk(const AdapterDesc& desc)
{
    auto* adapter = new (std::nothrow) AdapterVk();
    if (adapter && adapter->Init(desc))
        return adapter;
    KE_LOG_ERROR("[Vulkan] Failed to initialize Vulkan adapter");
    delete adapter;
    return nullptr;
}
} // namespace ke::graphics
