#pragma once

// A ring heap: one persistently mapped VkBuffer from which a render context
// takes aligned ranges (uniform data, uploads, downloads, ray-tracing
// scratch), freed in bulk once the command lists that used them completed.
// MarkSubmission(n) closes the ranges taken since the last mark under n (the
// number the next command list will receive); ReleaseCompleted(n) frees the
// marks up to n. A full ring grows to capacity + max(capacity, request) and
// hands its old buffer to the deferred-release queue, so earlier ranges stay
// valid until the GPU is done with them. The upload, uniform and ray-tracing
// heaps live in host-coherent memory; downloads are made visible with
// Invalidate or ProcessAllocations.
//
// Failures give the invalid record (offset ~0, null pointer) after "[Vulkan]
// Failed to create underlaying Vulkan buffer", "[Vulkan] Failed to map
// underlaying Vulkan buffer" or "[Vulkan] Failed to resize ring buffer"; a
// size that alignment would carry past 64 bits is refused ("[Vulkan] A ring
// buffer cannot take a range of {} bytes"), and a growth the device cannot
// make leaves the ring at its old capacity. One ring belongs to one render
// context (main dispatcher thread).

#include "Graphics/Private/Vulkan/kevk/KevkMemoryAllocator.h"
#include "Graphics/Private/Vulkan/kevk/KevkRefCounted.h"
#include "Graphics/Private/Vulkan/kevk/KevkVulkan.h"

#include <cstdint>
#include <deque>

namespace ke::graphics
{
class AdapterVk;
}

namespace ke::graphics::kevk
{
enum class HeapKind : uint32_t
{
    Upload = 1,
    Download = 2,
    Uniform = 3,
    RayTracingScratch = 4,
};

struct RingBufferAllocation
{
    uint8_t* pointer = nullptr;
    VkBuffer buffer = VK_NULL_HANDLE;
    uint64_t offset = ~0ull;
    uint64_t size = 0;
    MemoryAllocation* allocation = nullptr;

    bool IsValid() const { return pointer != nullptr; }
};

class RingBufferAllocator final : public RefCounted
{
public:
    RingBufferAllocator(AdapterVk* adapter, uint64_t capacity, HeapKind kind);
    ~RingBufferAllocator() override;

    RingBufferAllocation Allocate(uint64_t size, uint64_t alignment);
    void MarkSubmission(uint64_t submission);
    void ReleaseCompleted(uint64_t completed);
    VkResult Invalidate(const RingBufferAllocation& allocation);
    VkResult ProcessAllocations(const RingBufferAllocation* allocations, uint32_t count);
    bool Reset(uint64_t sizeNeeded);
    bool CreateVkBuffer();

    uint64_t GetCapacity() const { return m_capacity; }
    uint64_t GetUsed() const { return m_used; }
    uint64_t GetHead() const { return m_head; }
    uint64_t GetTail() const { return m_tail; }

private:
    // The offset of a fitting range, or ~0.
    uint64_t TakeRange(uint64_t size, uint64_t alignment);
    void DestroyBuffer();

    struct Mark
    {
        uint64_t submission;
        uint64_t head;
        uint64_t bytes;
    };

    AdapterVk* m_adapter;
    std::deque<Mark> m_marks;
    uint64_t m_head = 0;
    uint64_t m_tail = 0;
    uint64_t m_capacity;
    uint64_t m_used = 0;
    uint64_t m_takenSinceMark = 0;
    VkBuffer m_buffer = VK_NULL_HANDLE;
    MemoryAllocation* m_allocation = nullptr;
    uint8_t* m_mapped = nullptr;
    HeapKind m_kind;
};
} // namespace ke::graphics::kevk
