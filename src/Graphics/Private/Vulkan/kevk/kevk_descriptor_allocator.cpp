/*
 * Hands out descriptor sets from pools that are recycled whole. An allocator takes a pool from the
 * adapter's cache at its first allocation, counts the sets drawn from it, and on release passes
 * the pool to DeferRelease, whose callback resets it and returns it to the cache. The cache
 * creates a pool only when its free list is empty.
 */
#include "Graphics/Private/Vulkan/kevk/kevk_descriptor_allocator.h"

#include "Core/System/Log.h"
#include "Graphics/Private/Vulkan/adapter_vk.h"
#include "Graphics/Private/Vulkan/kevk/kevk_device.h"
#include "Graphics/Private/Vulkan/kevk/kevk_utils.h"

namespace ke::graphics::kevk
{
DescriptorPoolCache::DescriptorPoolCache(Device& device, uint32_t capacity, bool rayTracing)
    : m_device(device), m_capacity(capacity), m_rayTracing(rayTracing)
{
}

// A pool still held by an allocator or waiting in a deferred release is not in m_free, so it has
// to come back before the cache goes.
DescriptorPoolCache::~DescriptorPoolCache()
{
    for (VkDescriptorPool pool : m_free)
        m_device.Destroy(pool);
}

VkDescriptorPool DescriptorPoolCache::GetDescriptorPool()
{
    std::lock_guard lock(m_lock);
    if (!m_free.empty())
    {
        VkDescriptorPool pool = m_free.back();
        m_free.pop_back();
        return pool;
    }
    // Each type gets m_capacity descriptors for the whole pool, not per set: at a capacity of 64,
    // 64 sets of two sampled images each would need 128.
    std::vector<VkDescriptorPoolSize> sizes;
    for (VkDescriptorType type :
         {VK_DESCRIPTOR_TYPE_SAMPLER, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
          VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER,
          VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
          VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC,
          VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT})
        sizes.push_back({type, m_capacity});
    if (m_rayTracing)
        sizes.push_back({VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_NV, m_capacity});
    VkDescriptorPoolCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    info.maxSets = m_capacity;
    info.poolSizeCount = static_cast<uint32_t>(sizes.size());
    info.pPoolSizes = sizes.data();
    VkDescriptorPool pool = m_device.CreateVulkanObject(info, "");
    if (pool)
        ++m_created;
    return pool;
}

void DescriptorPoolCache::DisposeDescriptorPool(VkDescriptorPool pool)
{
    if (!pool)
        return;
    // The reset takes back all sets of the pool at once, so the GPU must be done with them by now.
    std::lock_guard lock(m_lock);
    const VkResult result = m_device.vkResetDescriptorPool(m_device.device, pool, 0);
    if (result != VK_SUCCESS)
        KE_LOG_WARN("[Vulkan] Failed to reset descriptor pool : {}", VkResultToString(result));
    m_free.push_back(pool);
}

size_t DescriptorPoolCache::GetFreeCount()
{
    std::lock_guard lock(m_lock);
    return m_free.size();
}

bool DescriptorAllocator::AllocateDescriptorSets(const VkDescriptorSetLayout* layouts, uint32_t count,
                                                 VkDescriptorSet* sets)
{
    if (count == 0)
    {
        KE_LOG_WARN("[Vulkan] Attempting to allocate 0 descriptor sets");
        return true;
    }
    if (!m_pool)
        m_pool = m_adapter->GetDescriptorPoolCache().GetDescriptorPool();
    if (!m_pool)
    {
        KE_LOG_ERROR("[Vulkan] Failed to allocate descriptor pool");
        return false;
    }
    // Summed in 64 bits so that a huge count cannot wrap past the check. With a capacity of 64 and
    // 60 sets used, 4 more pass and 5 are refused. Descriptors per type are not counted here;
    // running out of those shows up in the driver's result.
    if (m_setsInPool + static_cast<uint64_t>(count) > m_adapter->GetDescriptorPoolCache().GetCapacity())
    {
        KE_LOG_ERROR("[Vulkan] Failed to allocate descriptor sets : {}", VkResultToString(VK_ERROR_OUT_OF_POOL_MEMORY));
        return false;
    }
    VkDescriptorSetAllocateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    info.descriptorPool = m_pool;
    info.descriptorSetCount = count;
    info.pSetLayouts = layouts;
    Device& device = m_adapter->GetDevice();
    const VkResult result = device.vkAllocateDescriptorSets(device.device, &info, sets);
    if (result != VK_SUCCESS)
    {
        KE_LOG_ERROR("[Vulkan] Failed to allocate descriptor sets : {}", VkResultToString(result));
        return false;
    }
    m_setsInPool += count;
    return true;
}

void DescriptorAllocator::ReleaseDescriptorPool()
{
    if (!m_pool)
        return;
    // The callback keeps its own copy of the pool, since m_pool is cleared right away and the next
    // allocation fetches another one.
    m_adapter->DeferRelease([adapter = m_adapter, pool = m_pool] {
        adapter->GetDescriptorPoolCache().DisposeDescriptorPool(pool);
    });
    m_pool = VK_NULL_HANDLE;
    m_setsInPool = 0;
}

Ref<DescriptorAllocator> CreateDescriptorAllocator(AdapterVk* adapter)
{
    return Ref<DescriptorAllocator>(new DescriptorAllocator(adapter));
}
} // namespace ke::graphics::kevk
