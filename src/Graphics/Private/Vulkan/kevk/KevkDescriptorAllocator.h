#pragma once

// The descriptor sets of one render context: every set it needs between two
// flushes comes from one pool, taken from the adapter's DescriptorPoolCache
// at the first allocation; at the flush the pool goes back through the
// deferred-release queue, to be reset once that command list has completed.
// Sets are never freed one by one.
//
// Failures: "[Vulkan] Failed to allocate descriptor pool", "[Vulkan] Failed
// to allocate descriptor sets : {}". An exhausted pool is not replaced within
// one command list; more sets than the pool's capacity give
// VK_ERROR_OUT_OF_POOL_MEMORY whatever the driver would allow. Belongs to one
// render context (main dispatcher thread).

#include "Graphics/Private/Vulkan/kevk/KevkDescriptorPoolCache.h"
#include "Graphics/Private/Vulkan/kevk/KevkRefCounted.h"
#include "Graphics/Private/Vulkan/kevk/KevkVulkan.h"

#include <cstdint>

namespace ke::graphics
{
class AdapterVk;
}

namespace ke::graphics::kevk
{
class DescriptorAllocator final : public RefCounted
{
public:
    explicit DescriptorAllocator(AdapterVk* adapter) : m_adapter(adapter) {}
    bool AllocateDescriptorSets(const VkDescriptorSetLayout* layouts, uint32_t count, VkDescriptorSet* sets);
    void ReleaseDescriptorPool();

private:
    AdapterVk* m_adapter;
    VkDescriptorPool m_pool = VK_NULL_HANDLE;
    // Drivers need not refuse sets past a pool's maximum, so the count is
    // kept here.
    uint32_t m_setsInPool = 0;
};

// A new allocator holding one reference and no pool.
Ref<DescriptorAllocator> CreateDescriptorAllocator(AdapterVk* adapter);
} // namespace ke::graphics::kevk
