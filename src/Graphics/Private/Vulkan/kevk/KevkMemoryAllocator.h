#pragma once

// The device-memory allocator of the Vulkan adapter: a block sub-allocator
// over vkAllocateMemory. Allocations are placed first-fit in blocks of one
// memory type (64 MiB unless a request needs more, which then gets a block
// of its own); a block goes back to the driver when its last allocation is
// freed. Buffers and images sit in separate blocks, so the device's
// bufferImageGranularity never applies between neighbours; each placement
// honours the resource's alignment. Host-visible blocks are mapped once for
// their whole life.
//
// Memory usages keep the numbers of GfxResourceMemoryUsage: GpuOnly (1)
// prefers device-local memory; CpuOnly (2) and CpuToGpu (3) need host-visible,
// host-coherent memory (CpuToGpu prefers it device-local too); GpuToCpu (4)
// needs host-visible memory and prefers it cached. Invalidate and Flush
// widen their range to nonCoherentAtomSize and do nothing on coherent memory.
//
// Thread-safe: one mutex guards the blocks, since resources may be released
// on any thread.

#include "Core/Thread/Mutex.h"
#include "Graphics/Private/Vulkan/kevk/KevkVulkan.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace ke::graphics::kevk
{
class Device;

enum class MemoryUsage : uint32_t
{
    Unknown = 0,
    GpuOnly = 1,
    CpuOnly = 2,
    CpuToGpu = 3,
    GpuToCpu = 4,
};

struct MemoryBlock;

struct MemoryAllocation
{
    MemoryBlock* block = nullptr;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize offset = 0;
    VkDeviceSize size = 0;
    void* mapped = nullptr; // the allocation's first byte when host-visible
};

class MemoryAllocator
{
public:
    static constexpr VkDeviceSize kDefaultBlockSize = 64ull << 20;

    explicit MemoryAllocator(Device& device, VkDeviceSize blockSize = kDefaultBlockSize);
    MemoryAllocator(const MemoryAllocator&) = delete;
    MemoryAllocator& operator=(const MemoryAllocator&) = delete;
    // Frees every block still held.
    ~MemoryAllocator();

    // Null with the failing result (VK_ERROR_FEATURE_NOT_PRESENT when no
    // memory type fits).
    VkResult Allocate(const VkMemoryRequirements& requirements, MemoryUsage usage, bool forImage,
                      MemoryAllocation*& out);
    VkResult AllocateForBuffer(VkBuffer buffer, MemoryUsage usage, MemoryAllocation*& out);
    VkResult AllocateForImage(VkImage image, MemoryUsage usage, MemoryAllocation*& out);
    void Free(MemoryAllocation* allocation);
    VkResult BindBuffer(VkBuffer buffer, const MemoryAllocation& allocation);
    VkResult BindImage(VkImage image, const MemoryAllocation& allocation);
    // Ranges relative to the allocation; VK_WHOLE_SIZE reaches its end.
    VkResult Invalidate(const MemoryAllocation& allocation, VkDeviceSize offset, VkDeviceSize size);
    VkResult Flush(const MemoryAllocation& allocation, VkDeviceSize offset, VkDeviceSize size);

    size_t GetBlockCount() const;
    size_t GetAllocationCount() const;

private:
    int32_t FindMemoryType(uint32_t typeBits, MemoryUsage usage) const;
    VkMappedMemoryRange AtomRange(const MemoryAllocation& allocation, VkDeviceSize offset, VkDeviceSize size) const;

    Device& m_device;
    VkDeviceSize m_blockSize;
    // Guards the blocks with their free ranges and the allocation count:
    // resources are made and freed on any thread.
    mutable Mutex m_lock;
    std::vector<std::unique_ptr<MemoryBlock>> m_blocks KE_GUARDED_BY(m_lock);
    size_t m_allocationCount KE_GUARDED_BY(m_lock) = 0;
};
} // namespace ke::graphics::kevk
