#pragma once

// The command pool of one render context and the recycling of its command
// buffers (Allocate, Retire with the submission number, Recycle once that
// number has completed), and the fence pool of the adapter's submissions
// (Acquire gives an unsignalled fence, Return takes it back). Buffers go only
// with their pool; spare fences with the pool's destructor.
//
// Failures: "[Vulkan] Failed to allocate command buffer : {}", "[Vulkan]
// Failed to create command list allocator, because it was not possible to
// create command pool"; a spare fence that will not reset ("[Vulkan] Failed
// to reset fence : {}") is destroyed and a fresh one made. Used on the main
// dispatcher thread only (the fence pool under the execution queue's mutex).

#include "Graphics/Private/Vulkan/kevk/KevkRefCounted.h"
#include "Graphics/Private/Vulkan/kevk/KevkVulkan.h"

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace ke::graphics
{
class AdapterVk;
}

namespace ke::graphics::kevk
{
class Device;

class CommandListAllocator final : public RefCounted
{
public:
    static CommandListAllocator* Create(AdapterVk* adapter, uint32_t queueFamily);
    ~CommandListAllocator() override;

    bool Init(uint32_t queueFamily);
    VkCommandBuffer Allocate();
    void Retire(VkCommandBuffer buffer, uint64_t number);
    void Recycle(uint64_t completed);
    size_t GetBufferCount() const { return m_allocated; }

private:
    explicit CommandListAllocator(AdapterVk* adapter) : m_adapter(adapter) {}

    AdapterVk* m_adapter;
    VkCommandPool m_pool = VK_NULL_HANDLE;
    std::deque<VkCommandBuffer> m_free;
    std::deque<std::pair<uint64_t, VkCommandBuffer>> m_retired;
    size_t m_allocated = 0;
};

class FencePool final : public RefCounted
{
public:
    explicit FencePool(Device& device) : m_device(device) {}
    ~FencePool() override;
    // Null when no fence can be made.
    VkFence Acquire();
    void Return(VkFence fence);
    size_t GetSpareCount() const { return m_spare.size(); }

private:
    Device& m_device;
    std::vector<VkFence> m_spare;
};
} // namespace ke::graphics::kevk
