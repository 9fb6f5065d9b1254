/*
 * Hands out primary command buffers from one pool and reuses them by submission number, and keeps
 * a stack of fences for reuse. A buffer goes from Allocate to the caller, through Retire into a
 * queue tagged with a number, and through Recycle into the free queue that Allocate drains first.
 * Buffers are not reset on that path, whereas a spare fence is reset at the moment it is taken.
 */
#include "Graphics/Private/Vulkan/kevk/KevkCommandListAllocator.h"

#include "Core/System/Log.h"
#include "Graphics/Private/Vulkan/AdapterVk.h"
#include "Graphics/Private/Vulkan/kevk/KevkDevice.h"
#include "Graphics/Private/Vulkan/kevk/KevkUtils.h"

namespace ke::graphics::kevk
{
CommandListAllocator* CommandListAllocator::Create(AdapterVk* adapter, uint32_t queueFamily)
{
    auto* allocator = new CommandListAllocator(adapter);
    if (allocator->Init(queueFamily))
        return allocator;
    KE_LOG_ERROR("[Vulkan] Failed to create command list allocator, because it was not possible to create command "
                 "pool");
    delete allocator;
    return nullptr;
}

CommandListAllocator::~CommandListAllocator()
{
    if (m_pool)
        m_adapter->GetDevice().Destroy(m_pool);
}

bool CommandListAllocator::Init(uint32_t queueFamily)
{
    VkCommandPoolCreateInfo info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // The reset flag lets vkBeginCommandBuffer implicitly reset one buffer that was recorded
    // before. Without it, a buffer from m_free could be recorded again only after a reset of the
    // whole pool.
    info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT | VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    info.queueFamilyIndex = queueFamily;
    m_pool = m_adapter->GetDevice().CreateVulkanObject(info, "");
    if (m_pool)
        return true;
    KE_LOG_ERROR("[Vulkan] Failed to create command list allocator, because it was not possible to create command "
                 "pool");
    return false;
}

VkCommandBuffer CommandListAllocator::Allocate()
{
    if (!m_free.empty())
    {
        VkCommandBuffer buffer = m_free.front();
        m_free.pop_front();
        return buffer;
    }
    Device& device = m_adapter->GetDevice();
    VkCommandBufferAllocateInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    info.commandPool = m_pool;
    info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    info.commandBufferCount = 1;
    VkCommandBuffer buffer = nullptr;
    const VkResult result = device.vkAllocateCommandBuffers(device.device, &info, &buffer);
    if (result != VK_SUCCESS)
    {
        KE_LOG_ERROR("[Vulkan] Failed to allocate command buffer : {}", VkResultToString(result));
        return nullptr;
    }
    // Reused buffers return earlier, so this counts the buffers the pool has created, not the
    // calls.
    ++m_allocated;
    return buffer;
}

void CommandListAllocator::Retire(VkCommandBuffer buffer, uint64_t number)
{
    // Allocate returns null on failure, and such a buffer may be passed here without entering the
    // queue.
    if (buffer)
        m_retired.emplace_back(number, buffer);
}

void CommandListAllocator::Recycle(uint64_t completed)
{
    // The scan stops at the first entry not yet completed, so numbers must be retired in ascending
    // order. With 3, 5 and 8 queued and completed at 5, the first two move to m_free and 8 stays.
    while (!m_retired.empty() && m_retired.front().first <= completed)
    {
        m_free.push_back(m_retired.front().second);
        m_retired.pop_front();
    }
}

FencePool::~FencePool()
{
    // Only spare fences are reached here; one that was acquired and not returned stays with its
    // holder.
    for (VkFence fence : m_spare)
        m_device.Destroy(fence);
}

VkFence FencePool::Acquire()
{
    if (!m_spare.empty())
    {
        VkFence fence = m_spare.back();
        m_spare.pop_back();
        const VkResult result = m_device.vkResetFences(m_device.device, 1, &fence);
        if (result == VK_SUCCESS)
            return fence;
        // Left signalled, it would report its next submission done at once.
        KE_LOG_WARN("[Vulkan] Failed to reset fence : {}", VkResultToString(result));
        m_device.Destroy(fence);
    }
    VkFenceCreateInfo info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    return m_device.CreateVulkanObject(info, "");
}

void FencePool::Return(VkFence fence)
{
    // The fence may still be signalled, but no submission may be pending on it, because Acquire
    // resets or destroys it.
    m_spare.push_back(fence);
}
} // namespace ke::graphics::kevk
