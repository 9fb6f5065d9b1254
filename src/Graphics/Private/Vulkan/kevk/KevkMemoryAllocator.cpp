/*
 * Carves driver memory into blocks and hands out pieces of them as MemoryAllocation records. A
 * request is turned into a memory type, then into an offset within a block of that type and kind,
 * and a new block is made when none has room. Each block keeps a map of its free ranges, which
 * Place splits and Release merges again. A resource must be created first, then given an
 * allocation, then bound to it. Records hold a raw pointer to their block, so they are usable only
 * while the allocator lives and until they are passed to Free.
 */
#include "Graphics/Private/Vulkan/kevk/KevkMemoryAllocator.h"

#include "Graphics/Private/Vulkan/kevk/KevkDevice.h"

#include <algorithm>

namespace ke::graphics::kevk
{
// One driver allocation with its bookkeeping. It has no destructor that returns the memory, so
// whoever drops a block must call vkFreeMemory first.
struct MemoryBlock
{
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize size = 0;
    uint32_t memoryType = 0;
    bool forImages = false;
    bool coherent = false;
    // Start of the mapping of the whole block, or null when the memory type is not host-visible.
    uint8_t* mapped = nullptr;
    // Ordered by offset so that Release can find both neighbours of a returned range.
    std::map<VkDeviceSize, VkDeviceSize> freeRanges; // offset -> size
    // Allocations still placed here; Free gives the block back when this reaches 0.
    size_t liveCount = 0;
};

namespace
{
// Division instead of bit masks, so the alignment need not be a power of two. For example, 100
// aligned to 64 gives 163 / 64 * 64 = 128.
VkDeviceSize AlignUp(VkDeviceSize value, VkDeviceSize alignment)
{
    return alignment <= 1 ? value : (value + alignment - 1) / alignment * alignment;
}

// First fit; the gap before an aligned start stays free.
bool Place(MemoryBlock& block, VkDeviceSize size, VkDeviceSize alignment, VkDeviceSize& offset)
{
    for (auto it = block.freeRanges.begin(); it != block.freeRanges.end(); ++it)
    {
        const VkDeviceSize start = AlignUp(it->first, alignment);
        const VkDeviceSize end = it->first + it->second;
        if (start + size > end)
            continue;
        // The start is copied because the erase invalidates the iterator. With a free range at 100
        // of 400 bytes, a request for 200 aligned to 64 starts at 128 and leaves two ranges: 100
        // with 28 bytes and 328 with 172.
        const VkDeviceSize rangeStart = it->first;
        block.freeRanges.erase(it);
        if (start > rangeStart)
            block.freeRanges[rangeStart] = start - rangeStart;
        if (start + size < end)
            block.freeRanges[start + size] = end - start - size;
        offset = start;
        return true;
    }
    return false;
}

// Returns a range and joins it to free neighbours, so that large requests can be met again. With 0
// to 100 and 300 to 400 free, releasing 200 bytes at 100 first absorbs the later range (size 300),
// then extends the earlier one to 0 to 400.
void Release(MemoryBlock& block, VkDeviceSize offset, VkDeviceSize size)
{
    auto next = block.freeRanges.lower_bound(offset);
    if (next != block.freeRanges.end() && offset + size == next->first)
    {
        size += next->second;
        // The erase yields the following range, so the step back below still lands on the range
        // before the released one.
        next = block.freeRanges.erase(next);
    }
    if (next != block.freeRanges.begin())
    {
        auto previous = std::prev(next);
        if (previous->first + previous->second == offset)
        {
            previous->second += size;
            return;
        }
    }
    block.freeRanges[offset] = size;
}
} // namespace

MemoryAllocator::MemoryAllocator(Device& device, VkDeviceSize blockSize) : m_device(device), m_blockSize(blockSize) {}

// Takes no lock, so no other thread may still be using the allocator, and the resources bound to
// its memory must no longer be in use.
MemoryAllocator::~MemoryAllocator()
{
    for (auto& block : m_blocks)
    {
        if (block->mapped)
            m_device.vkUnmapMemory(m_device.device, block->memory);
        m_device.vkFreeMemory(m_device.device, block->memory, nullptr);
    }
}

// Returns the first type with the required and preferred flags, else the first with the required
// ones, else -1. For CpuToGpu, if type 1 is host-visible and coherent and type 2 is device-local
// as well, 1 becomes the fallback and 2 is returned.
int32_t MemoryAllocator::FindMemoryType(uint32_t typeBits, MemoryUsage usage) const
{
    VkMemoryPropertyFlags required = 0;
    VkMemoryPropertyFlags preferred = 0;
    switch (usage)
    {
    case MemoryUsage::CpuOnly: required = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT; break;
    case MemoryUsage::CpuToGpu:
        required = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
        preferred = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        break;
    case MemoryUsage::GpuToCpu:
        required = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
        preferred = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
        break;
    // Nothing is required here, so any type the resource allows can serve as fallback.
    default: preferred = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT; break;
    }
    const VkPhysicalDeviceMemoryProperties& memory = m_device.physicalDevice->memoryProperties;
    int32_t fallback = -1;
    for (uint32_t i = 0; i < memory.memoryTypeCount; ++i)
    {
        const VkMemoryPropertyFlags flags = memory.memoryTypes[i].propertyFlags;
        if (!(typeBits & (1u << i)) || (flags & required) != required)
            continue;
        // With no preferred flags this test is true at once, so the first type that meets the
        // requirements wins.
        if ((flags & preferred) == preferred)
            return static_cast<int32_t>(i);
        if (fallback < 0)
            fallback = static_cast<int32_t>(i);
    }
    return fallback;
}

VkResult MemoryAllocator::Allocate(const VkMemoryRequirements& requirements, MemoryUsage usage, bool forImage,
                                   MemoryAllocation*& out)
{
    out = nullptr;
    const int32_t type = FindMemoryType(requirements.memoryTypeBits, usage);
    if (type < 0)
        return VK_ERROR_FEATURE_NOT_PRESENT;
    const VkDeviceSize alignment = std::max<VkDeviceSize>(requirements.alignment, 1);
    ke::MutexLock lock(m_lock);
    MemoryBlock* chosen = nullptr;
    VkDeviceSize offset = 0;
    // Place must stay last in the condition: on success it has already taken the range out of the
    // block.
    for (auto& block : m_blocks)
        if (block->memoryType == static_cast<uint32_t>(type) && block->forImages == forImage &&
            Place(*block, requirements.size, alignment, offset))
        {
            chosen = block.get();
            break;
        }
    if (!chosen)
    {
        auto block = std::make_unique<MemoryBlock>();
        // With the default of 64 MiB, a 10 MiB request gets a 64 MiB block and a 100 MiB request a
        // block of exactly 100 MiB.
        block->size = std::max(m_blockSize, requirements.size);
        block->memoryType = static_cast<uint32_t>(type);
        block->forImages = forImage;
        const VkMemoryPropertyFlags flags =
            m_device.physicalDevice->memoryProperties.memoryTypes[type].propertyFlags;
        block->coherent = (flags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
        VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        info.allocationSize = block->size;
        info.memoryTypeIndex = block->memoryType;
        VkResult result = m_device.vkAllocateMemory(m_device.device, &info, nullptr, &block->memory);
        if (result != VK_SUCCESS)
            return result;
        if (flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT)
        {
            void* mapped = nullptr;
            // Vulkan does not let a memory object be mapped twice at once, so the block is mapped
            // whole and its allocations share the pointer.
            result = m_device.vkMapMemory(m_device.device, block->memory, 0, VK_WHOLE_SIZE, 0, &mapped);
            if (result != VK_SUCCESS)
            {
                m_device.vkFreeMemory(m_device.device, block->memory, nullptr);
                return result;
            }
            block->mapped = static_cast<uint8_t*>(mapped);
        }
        block->freeRanges[0] = block->size;
        // Cannot fail: offset 0 suits every alignment and the block is at least as large as the
        // request.
        Place(*block, requirements.size, alignment, offset);
        chosen = block.get();
        // The block joins the list only after allocation and mapping succeeded, so a failure
        // leaves the list unchanged. Growth of the vector moves the owning pointers, not the
        // blocks, so the raw pointers in records stay valid.
        m_blocks.push_back(std::move(block));
    }
    ++chosen->liveCount;
    ++m_allocationCount;
    out = new MemoryAllocation{chosen, chosen->memory, offset, requirements.size,
                               chosen->mapped ? chosen->mapped + offset : nullptr};
    return VK_SUCCESS;
}

VkResult MemoryAllocator::AllocateForBuffer(VkBuffer buffer, MemoryUsage usage, MemoryAllocation*& out)
{
    VkMemoryRequirements requirements{};
    m_device.vkGetBufferMemoryRequirements(m_device.device, buffer, &requirements);
    return Allocate(requirements, usage, false, out);
}

VkResult MemoryAllocator::AllocateForImage(VkImage image, MemoryUsage usage, MemoryAllocation*& out)
{
    VkMemoryRequirements requirements{};
    m_device.vkGetImageMemoryRequirements(m_device.device, image, &requirements);
    return Allocate(requirements, usage, true, out);
}

// Accepts null. The resource bound to the range must be finished with, since the range can be
// handed out again at once.
void MemoryAllocator::Free(MemoryAllocation* allocation)
{
    if (!allocation)
        return;
    ke::MutexLock lock(m_lock);
    MemoryBlock* block = allocation->block;
    Release(*block, allocation->offset, allocation->size);
    --m_allocationCount;
    if (--block->liveCount == 0)
    {
        if (block->mapped)
            m_device.vkUnmapMemory(m_device.device, block->memory);
        m_device.vkFreeMemory(m_device.device, block->memory, nullptr);
        // Destroys the block record, so block must not be read after this.
        m_blocks.erase(std::find_if(m_blocks.begin(), m_blocks.end(),
                                    [block](const auto& held) { return held.get() == block; }));
    }
    delete allocation;
}

VkResult MemoryAllocator::BindBuffer(VkBuffer buffer, const MemoryAllocation& allocation)
{
    return m_device.vkBindBufferMemory(m_device.device, buffer, allocation.memory, allocation.offset);
}

VkResult MemoryAllocator::BindImage(VkImage image, const MemoryAllocation& allocation)
{
    return m_device.vkBindImageMemory(m_device.device, image, allocation.memory, allocation.offset);
}

// Widens a range to whole atoms, measured from the start of the block. With an allocation at 1000
// of 500 bytes, offset 100, size 50 and an atom of 64, 1100 to 1150 becomes 1088 to 1152.
VkMappedMemoryRange MemoryAllocator::AtomRange(const MemoryAllocation& allocation, VkDeviceSize offset,
                                               VkDeviceSize size) const
{
    const VkDeviceSize atom = std::max<VkDeviceSize>(m_device.physicalDevice->properties.limits.nonCoherentAtomSize, 1);
    const VkDeviceSize start = allocation.offset + std::min(offset, allocation.size);
    // VK_WHOLE_SIZE is the largest 64-bit value, so adding it to start would wrap; it is handled
    // apart.
    const VkDeviceSize end = size == VK_WHOLE_SIZE ? allocation.offset + allocation.size
                                                   : std::min(start + size, allocation.offset + allocation.size);
    const VkDeviceSize alignedStart = start / atom * atom;
    // The block's size need not be a multiple of the atom, and a range may not pass the end of the
    // memory.
    const VkDeviceSize alignedEnd = std::min(AlignUp(end, atom), allocation.block->size);
    VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
    range.memory = allocation.memory;
    range.offset = alignedStart;
    range.size = alignedEnd - alignedStart;
    return range;
}

// Makes finished device writes visible to the CPU, so call it before reading. The memory must be
// host-visible, as Vulkan accepts only mapped ranges.
VkResult MemoryAllocator::Invalidate(const MemoryAllocation& allocation, VkDeviceSize offset, VkDeviceSize size)
{
    if (allocation.block->coherent)
        return VK_SUCCESS;
    const VkMappedMemoryRange range = AtomRange(allocation, offset, size);
    return m_device.vkInvalidateMappedMemoryRanges(m_device.device, 1, &range);
}

// The opposite direction: call it after CPU writes and before the device reads them.
VkResult MemoryAllocator::Flush(const MemoryAllocation& allocation, VkDeviceSize offset, VkDeviceSize size)
{
    if (allocation.block->coherent)
        return VK_SUCCESS;
    const VkMappedMemoryRange range = AtomRange(allocation, offset, size);
    return m_device.vkFlushMappedMemoryRanges(m_device.device, 1, &range);
}

size_t MemoryAllocator::GetBlockCount() const
{
    ke::MutexLock lock(m_lock);
    return m_blocks.size();
}

size_t MemoryAllocator::GetAllocationCount() const
{
    ke::MutexLock lock(m_lock);
    return m_allocationCount;
}
} // namespace ke::graphics::kevk
