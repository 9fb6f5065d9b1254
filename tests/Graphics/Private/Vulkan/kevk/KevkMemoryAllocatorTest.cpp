/*
 * Checks how device memory is handed out from shared blocks: alignment, reuse of freed ranges,
 * separation of images from buffers, mapping for host access, and refusal when no memory type
 * fits. Each test makes the adapter first, because the allocator is built on its device, and frees
 * what it took before the allocator goes away.
 */
#include "Graphics/Private/Vulkan/kevk/KevkMemoryAllocator.h"

#include "Graphics/Private/Vulkan/VulkanAdapterFixture.h"

#include <gtest/gtest.h>

namespace
{
using namespace ke::graphics;
using kevk::MemoryAllocation;
using kevk::MemoryUsage;

class MemoryAllocatorTest : public ke::test::VulkanAdapterFixture
{
protected:
    VkMemoryRequirements Requirements(VkDeviceSize size, VkDeviceSize alignment)
    {
        // The last member is a mask with one bit per memory type, so all types are allowed: 3
        // types give (1 << 3) - 1 = 7. Without types the mask is 0.
        return {size, alignment, Vk().GetDevice().physicalDevice->memoryProperties.memoryTypeCount == 0
                                      ? 0u
                                      : (1u << Vk().GetDevice().physicalDevice->memoryProperties.memoryTypeCount) - 1};
    }
};

TEST_F(MemoryAllocatorTest, PlacesFirstFitAlignedAndGivesEmptyBlocksBack)
{
    MakeAdapter();
    kevk::MemoryAllocator allocator(Vk().GetDevice(), 1 << 20);
    MemoryAllocation* a = nullptr;
    MemoryAllocation* b = nullptr;
    MemoryAllocation* c = nullptr;
    ASSERT_EQ(allocator.Allocate(Requirements(100, 256), MemoryUsage::GpuOnly, false, a), VK_SUCCESS);
    ASSERT_EQ(allocator.Allocate(Requirements(100, 256), MemoryUsage::GpuOnly, false, b), VK_SUCCESS);
    EXPECT_EQ(a->offset, 0u);
    // The first range ends at 100, and the next multiple of 256 is 256.
    EXPECT_EQ(b->offset, 256u);
    EXPECT_EQ(a->memory, b->memory);
    allocator.Free(a);
    // The freed range leaves a gap from 0 up to b at 256, and 64 bytes fit there.
    ASSERT_EQ(allocator.Allocate(Requirements(64, 64), MemoryUsage::GpuOnly, false, a), VK_SUCCESS);
    EXPECT_EQ(a->offset, 0u) << "the freed range is used again";
    // Images never share a block with buffers; a request above the block
    // size gets a block of its own.
    ASSERT_EQ(allocator.Allocate(Requirements(100, 256), MemoryUsage::GpuOnly, true, c), VK_SUCCESS);
    EXPECT_NE(c->memory, a->memory);
    MemoryAllocation* big = nullptr;
    ASSERT_EQ(allocator.Allocate(Requirements(3 << 20, 4096), MemoryUsage::GpuOnly, false, big), VK_SUCCESS);
    // One block holds a and b, one holds the image c, and the 3 MiB request has its own because
    // blocks here are 1 MiB.
    EXPECT_EQ(allocator.GetBlockCount(), 3u);
    EXPECT_EQ(allocator.GetAllocationCount(), 4u);
    for (MemoryAllocation* allocation : {a, b, c, big})
        allocator.Free(allocation);
    EXPECT_EQ(allocator.GetBlockCount(), 0u);
    EXPECT_EQ(allocator.GetAllocationCount(), 0u);
}

TEST_F(MemoryAllocatorTest, HostVisibleUsagesAreMappedAndCoherentOnesNeedNoInvalidation)
{
    MakeAdapter();
    kevk::MemoryAllocator allocator(Vk().GetDevice(), 1 << 20);
    for (MemoryUsage usage : {MemoryUsage::CpuOnly, MemoryUsage::CpuToGpu, MemoryUsage::GpuToCpu})
    {
        MemoryAllocation* allocation = nullptr;
        ASSERT_EQ(allocator.Allocate(Requirements(1000, 16), usage, false, allocation), VK_SUCCESS);
        ASSERT_NE(allocation->mapped, nullptr) << static_cast<int>(usage);
        // Writes the last of the 1000 bytes, so the mapping has to reach the end of the
        // allocation.
        static_cast<uint8_t*>(allocation->mapped)[999] = 7;
        EXPECT_EQ(allocator.Invalidate(*allocation, 10, 100), VK_SUCCESS);
        EXPECT_EQ(allocator.Flush(*allocation, 0, VK_WHOLE_SIZE), VK_SUCCESS);
        allocator.Free(allocation);
    }
    MemoryAllocation* none = nullptr;
    // A type mask of 0 allows no memory type, so the call fails and leaves the pointer null.
    EXPECT_EQ(allocator.Allocate({16, 16, 0}, MemoryUsage::GpuOnly, false, none), VK_ERROR_FEATURE_NOT_PRESENT);
    EXPECT_EQ(none, nullptr);
}
} // namespace
