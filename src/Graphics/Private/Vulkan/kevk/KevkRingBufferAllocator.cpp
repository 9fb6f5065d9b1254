/*
 * Hands out ranges of one mapped buffer in ring order and takes them back by submission number.
 * Allocate creates the buffer on first use, TakeRange moves the head, MarkSubmission records where
 * the head stood, and ReleaseCompleted moves the tail up to that point. When no range fits, Reset
 * swaps in a larger buffer and starts again from offset 0. There is no lock, so calls on a ring
 * must not overlap.
 */
#include "Graphics/Private/Vulkan/kevk/KevkRingBufferAllocator.h"

#include "Core/System/Log.h"
#include "Graphics/Private/Vulkan/AdapterVk.h"
#include "Graphics/Private/Vulkan/kevk/KevkUtils.h"

#include <algorithm>

namespace ke::graphics::kevk
{
namespace
{
struct KindInfo
{
    VkBufferUsageFlags usage;
    MemoryUsage memory;
    const char* name;
};

KindInfo InfoOf(HeapKind kind)
{
    switch (kind)
    {
    case HeapKind::Upload:
        return {VK_BUFFER_USAGE_TRANSFER_SRC_BIT, MemoryUsage::CpuOnly, "RingBufferAllocator Upload Heap"};
    case HeapKind::Download:
        // GpuToCpu memory may lack coherence, which is why downloads need Invalidate before the
        // CPU reads them.
        return {VK_BUFFER_USAGE_TRANSFER_DST_BIT, MemoryUsage::GpuToCpu, "RingBufferAllocator Download Heap"};
    case HeapKind::Uniform:
        return {VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, MemoryUsage::CpuToGpu, "RingBufferAllocator Uniform data Heap"};
    case HeapKind::RayTracingScratch:
        return {VK_BUFFER_USAGE_RAY_TRACING_BIT_NV, MemoryUsage::CpuToGpu,
                "RingBufferAllocator Ray-tracing scratch Heap"};
    }
    return {0, MemoryUsage::CpuToGpu, "Unknown RingBufferAllocator Heap"};
}

uint64_t AlignUp(uint64_t value, uint64_t alignment)
{
    return alignment <= 1 ? value : (value + alignment - 1) / alignment * alignment;
}
} // namespace

RingBufferAllocator::RingBufferAllocator(AdapterVk* adapter, uint64_t capacity, HeapKind kind)
    : m_adapter(adapter), m_capacity(capacity), m_kind(kind)
{
}

// Destroys the buffer at once, without the deferred release that Reset uses, so the GPU must be
// finished with the ring before its last reference goes.
RingBufferAllocator::~RingBufferAllocator()
{
    DestroyBuffer();
}

// Also cleans up a half-built ring: a missing buffer is skipped and Free accepts a null
// allocation. The buffer goes before the memory it is bound to.
void RingBufferAllocator::DestroyBuffer()
{
    if (m_buffer)
        m_adapter->GetDevice().Destroy(m_buffer);
    m_adapter->GetAllocator().Free(m_allocation);
    m_buffer = VK_NULL_HANDLE;
    m_allocation = nullptr;
    m_mapped = nullptr;
}

// Leaves both the buffer and its allocation set, or neither. It does not set m_mapped; Allocate
// and Reset do that.
bool RingBufferAllocator::CreateVkBuffer()
{
    const KindInfo info = InfoOf(m_kind);
    VkBufferCreateInfo create{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    create.size = m_capacity;
    create.usage = info.usage;
    create.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    m_buffer = m_adapter->GetDevice().CreateVulkanObject(create, info.name);
    if (!m_buffer)
    {
        KE_LOG_ERROR("[Vulkan] Failed to create VkBuffer");
        return false;
    }
    MemoryAllocator& allocator = m_adapter->GetAllocator();
    VkResult result = allocator.AllocateForBuffer(m_buffer, info.memory, m_allocation);
    if (result != VK_SUCCESS)
    {
        KE_LOG_ERROR("[Vulkan] Failed to allocate memory for buffer : {}", VkResultToString(result));
        DestroyBuffer();
        return false;
    }
    result = allocator.BindBuffer(m_buffer, *m_allocation);
    if (result != VK_SUCCESS)
    {
        KE_LOG_ERROR("[Vulkan] Failed to bind buffer with allocated memory : {}", VkResultToString(result));
        DestroyBuffer();
        return false;
    }
    return true;
}

// Takes a range at the head, or at 0 when the end of the buffer is too short and the space before
// the tail suffices. Equal head and tail can mean empty or full, and m_used tells which.
uint64_t RingBufferAllocator::TakeRange(uint64_t size, uint64_t alignment)
{
    const uint64_t d = AlignUp(size, alignment);
    const uint64_t alignedHead = AlignUp(m_head, alignment);
    // Subtracted, as the sum could wrap (used never exceeds the capacity).
    if (d > m_capacity - m_used)
        return ~0ull;
    uint64_t start = ~0ull;
    bool wrapped = false;
    // The head has wrapped behind the tail, so only the gap between them is free.
    if (m_head < m_tail)
    {
        if (alignedHead + d <= m_tail)
            start = alignedHead;
    }
    else if (alignedHead + d <= m_capacity)
        start = alignedHead;
    else if (d <= m_tail)
    {
        start = 0;
        wrapped = true;
    }
    if (start == ~0ull)
        return start;
    // Bytes skipped for alignment or at the end of the buffer count as used, so that releasing the
    // mark frees them too. With capacity 1000, head 900, tail 400 and 256 bytes aligned to 256,
    // the range starts at 0 and consumes 100 + 256 = 356.
    const uint64_t consumed = wrapped ? m_capacity - m_head + d : start + d - m_head;
    m_head = start + d;
    m_used += consumed;
    m_takenSinceMark += consumed;
    return start;
}

RingBufferAllocation RingBufferAllocator::Allocate(uint64_t size, uint64_t alignment)
{
    // Aligned, such a size would wrap past 64 bits into a short range.
    if (size > ~0ull - std::max<uint64_t>(alignment, 1))
    {
        KE_LOG_ERROR("[Vulkan] A ring buffer cannot take a range of {} bytes", size);
        return {};
    }
    // Null before the first use and after a failed growth; in both cases the buffer is made here
    // at the current capacity.
    if (!m_mapped)
    {
        if (!m_buffer && !CreateVkBuffer())
        {
            KE_LOG_ERROR("[Vulkan] Failed to create underlaying Vulkan buffer");
            return {};
        }
        m_mapped = static_cast<uint8_t*>(m_allocation->mapped);
        if (!m_mapped)
        {
            KE_LOG_ERROR("[Vulkan] Failed to map underlaying Vulkan buffer");
            return {};
        }
    }
    uint64_t offset = TakeRange(size, alignment);
    if (offset == ~0ull)
    {
        if (!Reset(size))
        {
            KE_LOG_ERROR("[Vulkan] Failed to resize ring buffer");
            return {};
        }
        // The new ring is empty, so this fails only if rounding to the alignment carries the size
        // past the new capacity.
        offset = TakeRange(size, alignment);
        if (offset == ~0ull)
            return {};
    }
    // The record carries the requested size, not the rounded one, and an offset from the start of
    // the buffer.
    return {m_mapped + offset, m_buffer, offset, size, m_allocation};
}

// Numbers must not decrease from call to call, because ReleaseCompleted stops at the first mark
// above its limit.
void RingBufferAllocator::MarkSubmission(uint64_t submission)
{
    if (m_takenSinceMark == 0)
        return;
    m_marks.push_back({submission, m_head, m_takenSinceMark});
    m_takenSinceMark = 0;
}

// With marks 5 (head 256, 256 bytes) and 6 (head 512, 256 bytes), completing 5 moves the tail to
// 256 and leaves 256 bytes used.
void RingBufferAllocator::ReleaseCompleted(uint64_t completed)
{
    while (!m_marks.empty() && m_marks.front().submission <= completed)
    {
        m_tail = m_marks.front().head;
        m_used -= m_marks.front().bytes;
        m_marks.pop_front();
    }
    // m_used includes ranges not yet marked, so the rewind happens only when nothing is
    // outstanding. It makes the whole capacity available in one piece.
    if (m_used == 0)
        m_head = m_tail = 0;
}

bool RingBufferAllocator::Reset(uint64_t sizeNeeded)
{
    // A capacity of 1024 grows to 2048 for a request of 100 bytes, and to 4024 for one of 3000.
    const uint64_t growth = std::max(m_capacity, sizeNeeded);
    if (growth > ~0ull - m_capacity)
    {
        KE_LOG_ERROR("[Vulkan] A ring buffer of {} bytes cannot grow by {} bytes", m_capacity, growth);
        return false;
    }
    // The handles are captured by value because the members are cleared right below, before the
    // release runs.
    if (m_buffer)
        m_adapter->DeferRelease([adapter = m_adapter, buffer = m_buffer, allocation = m_allocation] {
            adapter->GetDevice().Destroy(buffer);
            adapter->GetAllocator().Free(allocation);
        });
    m_buffer = VK_NULL_HANDLE;
    m_allocation = nullptr;
    m_mapped = nullptr;
    // The marks describe offsets in the old buffer; kept, they would move the new ring's tail to
    // wrong places.
    m_marks.clear();
    m_head = m_tail = m_used = m_takenSinceMark = 0;
    const uint64_t previous = m_capacity;
    m_capacity += growth;
    bool made = CreateVkBuffer();
    if (!made)
        KE_LOG_ERROR("[Vulkan] Failed to create underlaying Vulkan buffer");
    else
    {
        m_mapped = static_cast<uint8_t*>(m_allocation->mapped);
        made = m_mapped != nullptr;
        if (!made)
            KE_LOG_ERROR("[Vulkan] Failed to map underlaying Vulkan buffer");
    }
    // A growth the device cannot make leaves the ring at its old size: the
    // next request makes a buffer of that size again.
    if (!made)
    {
        // Needed when the buffer was made but has no mapping; after a failed CreateVkBuffer there
        // is nothing left to destroy.
        DestroyBuffer();
        m_capacity = previous;
    }
    return made;
}

// The buffer is bound at the start of its MemoryAllocation, so the ring offset can be passed on as
// it is. The record names its own allocation, so a range taken before a growth still refers to the
// old buffer. An invalid record must not be passed, as its allocation is null.
VkResult RingBufferAllocator::Invalidate(const RingBufferAllocation& allocation)
{
    return m_adapter->GetAllocator().Invalidate(*allocation.allocation, allocation.offset, allocation.size);
}

// Stops at the first failure, leaving later ranges not invalidated; a count of 0 succeeds.
VkResult RingBufferAllocator::ProcessAllocations(const RingBufferAllocation* allocations, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        const VkResult result = Invalidate(allocations[i]);
        if (result != VK_SUCCESS)
        {
            KE_LOG_ERROR("{} failed: {}", "vkInvalidateMappedMemoryRanges", VkResultToString(result));
            return result;
        }
    }
    return VK_SUCCESS;
}
} // namespace ke::graphics::kevk
