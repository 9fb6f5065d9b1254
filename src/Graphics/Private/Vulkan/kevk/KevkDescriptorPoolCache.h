#pragma once

// The adapter's reset descriptor pools, last in, first out. A new pool holds
// `capacity` sets and `capacity` descriptors of every type reflection can
// produce (acceleration structures only with ray tracing). A pool that comes
// back is reset; a failed reset logs "[Vulkan] Failed to reset descriptor pool
// : {}" and the pool is kept anyway. The free list has a mutex: pools come
// back from deferred releases on any thread. Destroys its free pools.

#include "Core/Thread/Mutex.h"
#include "Graphics/Private/Vulkan/kevk/KevkRefCounted.h"
#include "Graphics/Private/Vulkan/kevk/KevkVulkan.h"

#include <cstdint>
#include <vector>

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
    // Guards the free pools: render contexts take and give back from any thread.
    Mutex m_lock;
    std::vector<VkDescriptorPool> m_free KE_GUARDED_BY(m_lock);
    uint32_t m_capacity;
    bool m_rayTracing;
    uint32_t m_created = 0;
};
} // namespace ke::graphics::kevk
