/*
 * Makes a GPU buffer in three steps: the Vulkan handle, its memory, then the binding of the two.
 * Create runs them in that order and deletes the half-made object at the first failure. The
 * destructor therefore accepts an object with either handle missing, and it passes what exists to
 * the adapter as a deferred action.
 */
#include "Graphics/Private/Vulkan/BufferVk.h"

#include "Core/System/Log.h"
#include "Graphics/Private/Common/InternalUtils.h"
#include "Graphics/Private/Vulkan/AdapterVk.h"
#include "Graphics/Private/Vulkan/kevk/KevkUtils.h"

#include <utility>

namespace ke::graphics
{
using detail::ObjectKind;
using detail::Tracking;


BufferVk::BufferVk(AdapterVk* adapter, const BufferDesc& desc, const char* name)
    : IBuffer(adapter, name), m_vk(adapter), m_desc(desc)
{
    Tracking::Made(*this, ObjectKind::Buffer, Bits(m_desc.type), m_desc.size);
}

BufferVk::~BufferVk()
{
    Tracking::Gone(*this, ObjectKind::Buffer, Bits(m_desc.type), m_desc.size);
    // Neither handle exists when the VkBuffer itself could not be made, so there is nothing to
    // release later.
    if (!m_buffer && !m_allocation)
        return;
    // The action runs after this object is gone, so it captures the adapter and the handles by
    // value, not this.
    m_vk->DeferRelease([vk = m_vk, buffer = m_buffer, allocation = m_allocation] {
        if (buffer)
            vk->GetDevice().Destroy(buffer);
        vk->GetAllocator().Free(allocation);
    });
}

GfxResourceState BufferVk::SetState(GfxResourceState state)
{
    return std::exchange(m_state, state);
}

BufferVk* BufferVk::Create(AdapterVk* adapter, const BufferDesc& desc, const char* name, GfxResourceMemoryUsage usage)
{
    auto* buffer = new BufferVk(adapter, desc, name);
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = desc.size;
    // ImmutableStorage is a flag of the engine with no place in Vulkan's usage field. Only the
    // create info drops it; GetDesc still reports it.
    info.usage = desc.usage & ~Bits(GfxIBufferUsage::ImmutableStorage);
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    kevk::Device& device = adapter->GetDevice();
    buffer->m_buffer = device.CreateVulkanObject(info, buffer->GetName());
    if (!buffer->m_buffer)
    {
        KE_LOG_ERROR("[Vulkan] Failed to create VkBuffer");
        delete buffer;
        return nullptr;
    }
    kevk::MemoryAllocator& allocator = adapter->GetAllocator();
    VkResult result = allocator.AllocateForBuffer(buffer->m_buffer, static_cast<kevk::MemoryUsage>(usage),
                                                  buffer->m_allocation);
    if (result != VK_SUCCESS)
    {
        KE_LOG_ERROR("[Vulkan] Failed to allocate memory for buffer : {}", kevk::VkResultToString(result));
        delete buffer;
        return nullptr;
    }
    result = allocator.BindBuffer(buffer->m_buffer, *buffer->m_allocation);
    if (result != VK_SUCCESS)
    {
        KE_LOG_ERROR("[Vulkan] Failed to bind buffer with allocated memory : {}", kevk::VkResultToString(result));
        delete buffer;
        return nullptr;
    }
    return buffer;
}
} // namespace ke::graphics
