/*
 * Serves descriptor sets from one pool per cycle and keeps its own tally of the sets and
 * descriptors drawn from it. AllocateDescriptorSets checks that tally first, then either hands
 * back the sets stored by GiveBackUnwritten or asks the driver. A reuse leaves a debt in m_owed,
 * which is paid with real allocations before a request the driver could refuse.
 * ReleaseDescriptorPool clears the whole state, and the next allocation starts over with another
 * pool.
 */
#include "Graphics/Private/Vulkan/kevk/KevkDescriptorAllocator.h"

#include "Core/System/Log.h"
#include "Graphics/Private/Vulkan/AdapterVk.h"
#include "Graphics/Private/Vulkan/kevk/KevkDevice.h"
#include "Graphics/Private/Vulkan/kevk/KevkUtils.h"

namespace ke::graphics::kevk
{
bool DescriptorAllocator::AllocateDescriptorSets(const VkDescriptorSetLayout* layouts, uint32_t count,
                                                 VkDescriptorSet* sets, const DescriptorCounts* counts)
{
    if (count == 0)
    {
        KE_LOG_WARN("[Vulkan] Attempting to allocate 0 descriptor sets");
        return true;
    }
    DescriptorPoolCache& cache = m_adapter->GetDescriptorPoolCache();
    if (!m_pool)
    {
        m_pool = cache.GetDescriptorPool();
        for (size_t type = 0; type < DescriptorCounts::kTypeCount; ++type)
            m_descriptorCapacity[type] = cache.GetDescriptorCapacity(type);
    }
    if (!m_pool)
    {
        KE_LOG_ERROR("[Vulkan] Failed to allocate descriptor pool");
        return false;
    }
    // The sum is widened to 64 bits so that a large count cannot wrap past the check. With a
    // capacity of 100 and 98 sets taken, 2 more pass and 3 are refused.
    if (m_setsInPool + static_cast<uint64_t>(count) > cache.GetCapacity())
    {
        KE_LOG_ERROR("[Vulkan] Failed to allocate descriptor sets : {}", VkResultToString(VK_ERROR_OUT_OF_POOL_MEMORY));
        return false;
    }
    // Descriptors of a type past the pool's size are refused here too: the
    // driver need not refuse them, and taking them is invalid.
    const bool sure = IsSureToHold(counts);
    // When both the request and the pool are known, not being sure can only mean that some type
    // would exceed its capacity. With unknown counts the decision is left to the driver.
    if (!sure && counts && counts->known && m_descriptorsKnown)
    {
        KE_LOG_ERROR("[Vulkan] Failed to allocate descriptor sets : {}", VkResultToString(VK_ERROR_OUT_OF_POOL_MEMORY));
        return false;
    }
    if (sure && TakesUnwritten(layouts, count))
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            sets[i] = m_unwritten[i];
            // Records the layouts a fresh allocation would have used, since the pool's tally below
            // grows as if it had happened.
            m_owed.push_back(layouts[i]);
        }
        m_unwrittenCount = 0;
    }
    else
    {
        // The driver may refuse this one: it first gets the sets it would
        // have given out.
        if (!sure && !m_owed.empty())
        {
            // The handles received here go to no caller; the sets only occupy their share of the
            // pool. If this fails, m_owed is kept, so the debt remains for a later attempt.
            m_owedSets.resize(m_owed.size());
            if (!AllocateFromPool(m_owed.data(), static_cast<uint32_t>(m_owed.size()), m_owedSets.data()))
                return false;
            m_owed.clear();
        }
        if (!AllocateFromPool(layouts, count, sets))
            return false;
    }
    // Reached only on success, for reused and fresh sets alike; a refused request leaves the tally
    // as it was.
    m_setsInPool += count;
    if (counts && counts->known)
        for (uint8_t i = 0; i < counts->presentCount; ++i)
            m_descriptorsInPool[counts->present[i]] += counts->perType[counts->present[i]];
    else
        m_descriptorsKnown = false;
    m_lastFirst = sets[0];
    m_lastCount = count;
    return true;
}

bool DescriptorAllocator::IsSureToHold(const DescriptorCounts* counts) const
{
    if (!counts || !counts->known || !m_descriptorsKnown)
        return false;
    for (uint8_t i = 0; i < counts->presentCount; ++i)
    {
        const uint8_t type = counts->present[i];
        // Reaching the capacity exactly is allowed: with 96 of 100 taken, 4 more fit and 5 do not.
        if (m_descriptorsInPool[type] + counts->perType[type] > m_descriptorCapacity[type])
            return false;
    }
    return true;
}

bool DescriptorAllocator::TakesUnwritten(const VkDescriptorSetLayout* layouts, uint32_t count) const
{
    // The number and order of layouts must both match, as sets[i] has to be a set of layouts[i].
    if (m_unwrittenCount != count)
        return false;
    for (uint32_t i = 0; i < count; ++i)
        if (m_unwrittenLayouts[i] != layouts[i])
            return false;
    return true;
}

bool DescriptorAllocator::AllocateFromPool(const VkDescriptorSetLayout* layouts, uint32_t count,
                                           VkDescriptorSet* sets)
{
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
    return true;
}

void DescriptorAllocator::GiveBackUnwritten(const VkDescriptorSetLayout* layouts, const VkDescriptorSet* sets,
                                            uint32_t count)
{
    // Handles from an older allocation are ignored, and so is a second return of the same sets,
    // because the record is cleared below. Testing for zero first keeps sets[0] from being read in
    // an empty array.
    if (count == 0 || count != m_lastCount || sets[0] != m_lastFirst)
        return;
    // The arrays only grow, so entries past m_unwrittenCount may be stale and must not be read.
    if (m_unwritten.size() < count)
    {
        m_unwrittenLayouts.resize(count);
        m_unwritten.resize(count);
    }
    m_unwrittenCount = count;
    for (uint32_t i = 0; i < count; ++i)
    {
        m_unwrittenLayouts[i] = layouts[i];
        m_unwritten[i] = sets[i];
    }
    m_lastFirst = VK_NULL_HANDLE;
    m_lastCount = 0;
}

void DescriptorAllocator::ReleaseDescriptorPool()
{
    // Resetting the pool invalidates its sets, so no remembered handle or debt may carry over to
    // the next pool.
    m_lastFirst = VK_NULL_HANDLE;
    m_lastCount = 0;
    m_unwrittenCount = 0;
    m_owed.clear();
    m_descriptorsInPool.fill(0);
    m_descriptorsKnown = true;
    if (!m_pool)
        return;
    // The pool handle is captured by value because m_pool is cleared right after, and the callback
    // does not touch this allocator when it runs later.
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
