#include "Graphics/Private/Vulkan/kevk/KevkDescriptorAllocator.h"

#include "Core/System/Log.h"
#include "Graphics/Private/Vulkan/AdapterVk.h"
#include "Graphics/Private/Vulkan/kevk/KevkDevice.h"
#include "Graphics/Private/Vulkan/kevk/KevkUtils.h"

namespace ke::graphics::kevk
{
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
