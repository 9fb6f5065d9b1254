#pragma once

// The descriptor sets of one render context: every set it needs between two
// flushes comes from one pool, taken from the adapter's DescriptorPoolCache
// at the first allocation; at the flush the pool goes back through the
// deferred-release queue, to be reset once that command list has completed.
// Sets are never freed one by one.
//
// Failures: "[Vulkan] Failed to allocate descriptor pool", "[Vulkan] Failed
// to allocate descriptor sets : {}". An exhausted pool is not replaced within
// one command list; more sets than the pool's capacity, or (while every
// allocation stated its descriptor counts) more descriptors of a type than
// the pool holds, give VK_ERROR_OUT_OF_POOL_MEMORY whatever the driver would
// allow. Belongs to one render context (main dispatcher thread).
//
// Sets that a commit leaves unwritten come back with GiveBackUnwritten, and
// the next allocation of the same layouts that states its descriptor counts
// takes them instead of fresh ones while the pool is sure to hold fresh ones
// (sets and every type within the pool's sizes, where no driver may refuse).
// The pool is counted as if the fresh sets had been taken, so each
// allocation fails where it would have, and those sets are allocated for
// real before any allocation that the driver might refuse, so the driver
// answers it from the pool it would have had.

#include "Graphics/Private/Vulkan/kevk/KevkDescriptorPoolCache.h"
#include "Graphics/Private/Vulkan/kevk/KevkRefCounted.h"
#include "Graphics/Private/Vulkan/kevk/KevkVulkan.h"

#include <array>
#include <cstdint>
#include <vector>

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
    // Without counts, the pool's descriptors are unknown from then on, and
    // no set is handed out again until it is released.
    bool AllocateDescriptorSets(const VkDescriptorSetLayout* layouts, uint32_t count, VkDescriptorSet* sets,
                                const DescriptorCounts* counts = nullptr);
    // The sets of the last allocation, when these are they, were not written.
    void GiveBackUnwritten(const VkDescriptorSetLayout* layouts, const VkDescriptorSet* sets, uint32_t count);
    void ReleaseDescriptorPool();

private:
    // Whether the pool has room for the descriptors of sets within its count.
    bool IsSureToHold(const DescriptorCounts* counts) const;
    bool TakesUnwritten(const VkDescriptorSetLayout* layouts, uint32_t count) const;
    bool AllocateFromPool(const VkDescriptorSetLayout* layouts, uint32_t count, VkDescriptorSet* sets);

    AdapterVk* m_adapter;
    VkDescriptorPool m_pool = VK_NULL_HANDLE;
    // Drivers need not refuse sets past a pool's maximum, so the count is
    // kept here.
    uint32_t m_setsInPool = 0;
    // The pool's descriptors by type, while every allocation stated them,
    // and what the pool holds of each.
    std::array<uint64_t, DescriptorCounts::kTypeCount> m_descriptorsInPool{};
    std::array<uint64_t, DescriptorCounts::kTypeCount> m_descriptorCapacity{};
    bool m_descriptorsKnown = true;
    // The last allocation, by its first set (no two live sets share one).
    VkDescriptorSet m_lastFirst = VK_NULL_HANDLE;
    uint32_t m_lastCount = 0;
    // Sets given back, with their layouts (the first m_unwrittenCount).
    std::vector<VkDescriptorSetLayout> m_unwrittenLayouts;
    std::vector<VkDescriptorSet> m_unwritten;
    uint32_t m_unwrittenCount = 0;
    // The layouts of the sets counted in the pool but not taken from it,
    // and the handles they get when they are.
    std::vector<VkDescriptorSetLayout> m_owed;
    std::vector<VkDescriptorSet> m_owedSets;
};

// A new allocator holding one reference and no pool.
Ref<DescriptorAllocator> CreateDescriptorAllocator(AdapterVk* adapter);
} // namespace ke::graphics::kevk
