/*
 * Tallies descriptors by type and keeps a stack of descriptor pools that are all created with the
 * same sizes. GetDescriptorPool pops a free pool or creates one, and DisposeDescriptorPool resets
 * a pool before pushing it back. Both work under the same lock as the free list.
 */
#include "Graphics/Private/Vulkan/kevk/KevkDescriptorPoolCache.h"

#include "Core/System/Log.h"
#include "Graphics/Private/Vulkan/kevk/KevkDevice.h"
#include "Graphics/Private/Vulkan/kevk/KevkUtils.h"

namespace ke::graphics::kevk
{
void DescriptorCounts::Add(uint32_t descriptorType, uint32_t count)
{
    // Core types use their own enum value, 0 to 10, as index. The acceleration structure value
    // lies far outside the array, so it gets the last slot, 11.
    size_t index = kTypeCount - 1;
    if (descriptorType <= VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT)
        index = descriptorType;
    else if (descriptorType != VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_NV)
    {
        // Nothing sets this back to true, so one unsupported type marks the whole tally as
        // unknown, even when its count is zero.
        known = false;
        return;
    }
    if (count == 0)
        return;
    // A type is listed at its first nonzero count only. Adding 2 and then 3 of type 6 gives one
    // entry in present and perType[6] == 5.
    if (perType[index] == 0)
        present[presentCount++] = static_cast<uint8_t>(index);
    perType[index] += count;
}

DescriptorPoolCache::DescriptorPoolCache(Device& device, uint32_t capacity, bool rayTracing)
    : m_device(device), m_capacity(capacity), m_rayTracing(rayTracing)
{
}

DescriptorPoolCache::~DescriptorPoolCache()
{
    for (VkDescriptorPool pool : m_free)
        m_device.Destroy(pool);
}

VkDescriptorPool DescriptorPoolCache::GetDescriptorPool()
{
    ke::MutexLock lock(m_lock);
    if (!m_free.empty())
    {
        VkDescriptorPool pool = m_free.back();
        m_free.pop_back();
        return pool;
    }
    std::vector<VkDescriptorPoolSize> sizes;
    for (VkDescriptorType type :
         {VK_DESCRIPTOR_TYPE_SAMPLER, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
          VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER,
          VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
          VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC,
          VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT})
        sizes.push_back({type, m_capacity});
    // This type may be named only when its extension is enabled. The condition must agree with
    // GetDescriptorCapacity, which reports 0 for the last slot without ray tracing.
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
    ke::MutexLock lock(m_lock);
    // The reset frees every set allocated from the pool, so no pending command buffer may still
    // use them. It comes before the push so that the next taker can allocate from it.
    const VkResult result = m_device.vkResetDescriptorPool(m_device.device, pool, 0);
    if (result != VK_SUCCESS)
        KE_LOG_WARN("[Vulkan] Failed to reset descriptor pool : {}", VkResultToString(result));
    m_free.push_back(pool);
}

size_t DescriptorPoolCache::GetFreeCount()
{
    ke::MutexLock lock(m_lock);
    return m_free.size();
}
} // namespace ke::graphics::kevk
