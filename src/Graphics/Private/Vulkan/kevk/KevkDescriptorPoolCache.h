#pragma once

// The adapter's reset descriptor pools, last in, first out. A new pool holds
// `capacity` sets and `capacity` descriptors of every type reflection can
// produce (acceleration structures only with ray tracing). A pool that comes
// back is reset; a failed reset logs "[Vulkan] Failed to reset descriptor pool
// : {}" and the pool is kept anyway. The free list has a mutex: pools come
// back from deferred releases on any thread. Destroys its free pools.
//
// DescriptorCounts adds up the descriptors that sets take from a pool, by
// the pool's types; a type that pools do not hold makes the counts unknown.

#include "Core/Thread/Mutex.h"
#include "Graphics/Private/Vulkan/kevk/KevkRefCounted.h"
#include "Graphics/Private/Vulkan/kevk/KevkVulkan.h"

#include <array>
#include <cstdint>
#include <vector>

namespace ke::graphics::kevk
{
class Device;

struct DescriptorCounts
{
    // The core types up to input attachments by their values, then
    // acceleration structures.
    static constexpr size_t kTypeCount = 12;
    std::array<uint32_t, kTypeCount> perType{};
    // The indexes of the types that have descriptors, in the order added.
    std::array<uint8_t, kTypeCount> present{};
    uint8_t presentCount = 0;
    bool known = true;

    void Add(uint32_t descriptorType, uint32_t count);
};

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
    // What a new pool holds of the type at DescriptorCounts' index.
    uint32_t GetDescriptorCapacity(size_t index) const
    {
        return index + 1 < DescriptorCounts::kTypeCount || m_rayTracing ? m_capacity : 0;
    }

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
