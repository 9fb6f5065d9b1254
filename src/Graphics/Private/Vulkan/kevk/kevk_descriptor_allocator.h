#pragma once

// Descriptor sets by the pool: a render context allocates every set it needs
// between two flushes from one pool (DescriptorAllocator) and hands the pool
// back at the flush; once that command list has completed the pool is reset
// and kept by the adapter's DescriptorPoolCache, last in, first out. Sets are
// never freed one by one. A pool holds `capacity` sets and `capacity`
// descriptors of each type reflection can produce (samplers, sampled and
// storage images, texel, uniform and storage buffers, dynamic buffers, input
// attachments, and acceleration structures when ray tracing is on).
//
// Failures: "[Vulkan] Failed to allocate descriptor pool", "[Vulkan] Failed
// to allocate descriptor sets : {}" (an exhausted pool is not replaced within
// one command list; more sets than the capacity give
// VK_ERROR_OUT_OF_POOL_MEMORY whatever the driver would allow), "[Vulkan] Failed to reset descriptor pool : {}"
// (warning; the pool is reused). The cache's free list has a mutex, since
// pools come back from deferred releases; an allocator belongs to one
// render context.

#include "Graphics/Private/Vulkan/kevk/kevk_ref_counted.h"
#include "Graphics/Private/Vulkan/kevk/kevk_vulkan.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace ke::graphics
{
class AdapterVk;
}

namespace ke::graphics::kevk
{
class Device;

class DescriptorPoolCache final : public RefCounted
{
public:
    DescriptorPoolCache(Device& device, uint32_t capacity, bool rayTracing);
    ~DescriptorPoolCache() override; // destroys the free pools
    VkDescriptorPool GetDescriptorPool();
    void DisposeDescriptorPool(VkDescriptorPool pool);
    size_t GetFreeCount();
    uint32_t GetCreatedCount() const { return m_created; }
    uint32_t GetCapacity() const { return m_capacity; }

private:
    Device& m_device;
    std::vector<VkDescriptorPool> m_free;
    std::mutex m_lock;
    uint32_t m_capacity;
    bool m_rayTracing;
    uint32_t m_created = 0;
};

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
