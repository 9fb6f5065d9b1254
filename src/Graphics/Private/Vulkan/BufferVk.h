#pragma once

// A Vulkan buffer: a VkBuffer with its own device memory from the adapter's
// sub-allocator. Usage bits are Vulkan's. Failures: "[Vulkan] Failed to
// create VkBuffer", "[Vulkan] Failed to allocate memory for buffer : {}",
// "[Vulkan] Failed to bind buffer with allocated memory : {}".
//
// Creation is all or nothing: a complete object or null after one error line.
// Objects count themselves in the statistics from construction to
// destruction, so a failed creation leaves them unchanged. Destruction never
// destroys a Vulkan object at once: the handles go to the adapter's
// deferred-release queue, stamped with the registry's next number.

#include "Graphics/Objects.h"
#include "Graphics/Private/Vulkan/kevk/KevkMemoryAllocator.h"
#include "Graphics/Private/Vulkan/kevk/KevkVulkan.h"

namespace ke::graphics
{
class AdapterVk;

class BufferVk final : public IBuffer
{
public:
    static BufferVk* Create(AdapterVk* adapter, const BufferDesc& desc, const char* name,
                            GfxResourceMemoryUsage usage);
    ~BufferVk() override;
    uint64_t GetSize() const override { return m_desc.size; }
    GfxResourceState GetState() const override { return m_state; }
    GfxResourceState SetState(GfxResourceState state) override;
    const BufferDesc* GetDesc() const override { return &m_desc; }
    VkBuffer GetVkBuffer() const { return m_buffer; }

private:
    BufferVk(AdapterVk* adapter, const BufferDesc& desc, const char* name);

    AdapterVk* m_vk;
    BufferDesc m_desc;
    GfxResourceState m_state = GfxResourceState::Undefined;
    kevk::MemoryAllocation* m_allocation = nullptr;
    VkBuffer m_buffer = VK_NULL_HANDLE;
};
} // namespace ke::graphics
