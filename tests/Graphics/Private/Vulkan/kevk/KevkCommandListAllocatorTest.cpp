/*
 * Checks on a real device that command buffers and fences are handed out again only at the right
 * time: a buffer once the number it was retired with is recycled, a fence once it is returned and
 * reset. The adapter has to be made first, as the allocator and the fence pools are built on its
 * device.
 */
#include "Graphics/Private/Vulkan/kevk/KevkCommandListAllocator.h"

#include "Graphics/Private/Vulkan/VulkanAdapterFixture.h"

#include <gtest/gtest.h>

namespace
{
using namespace ke::graphics;

class CommandListAllocatorTest : public ke::test::VulkanAdapterFixture
{
};

TEST_F(CommandListAllocatorTest, BuffersAndFencesComeBackOnceTheirWorkIsDone)
{
    MakeAdapter();
    kevk::Ref<kevk::CommandListAllocator> allocator(kevk::CommandListAllocator::Create(&Vk(), Vk().GetGraphicsFamily()));
    ASSERT_TRUE(allocator);
    VkCommandBuffer first = allocator->Allocate();
    VkCommandBuffer second = allocator->Allocate();
    ASSERT_TRUE(first && second);
    allocator->Retire(first, 5);
    allocator->Retire(second, 6);
    // Retiring null must add nothing to the pool: the count below is still 2.
    allocator->Retire(nullptr, 7);
    allocator->Recycle(5);
    EXPECT_EQ(allocator->Allocate(), first) << "only the completed number is recycled";
    EXPECT_EQ(allocator->GetBufferCount(), 2u);
    // The second buffer waits for number 6, which has not been recycled, so a third one is
    // created.
    EXPECT_NE(allocator->Allocate(), second);
    EXPECT_EQ(allocator->GetBufferCount(), 3u);

    kevk::Ref<kevk::FencePool> fences(new kevk::FencePool(Vk().GetDevice()));
    VkFence fence = fences->Acquire();
    ASSERT_NE(fence, VK_NULL_HANDLE);
    fences->Return(fence);
    EXPECT_EQ(fences->GetSpareCount(), 1u);
    EXPECT_EQ(fences->Acquire(), fence) << "a returned fence is reset and handed out again";
    fences->Return(fence);
}
// A spare fence is signalled from its last submission; one the device will
// not reset would report the next submission done at once, so a fresh fence
// takes its place.
TEST_F(CommandListAllocatorTest, AFenceThatWillNotResetIsReplacedByAFreshOne)
{
    MakeAdapter();
    kevk::Device& device = Vk().GetDevice();
    kevk::Ref<kevk::FencePool> fences(new kevk::FencePool(device));
    VkFence fence = fences->Acquire();
    ASSERT_NE(fence, VK_NULL_HANDLE);
    // A submission without batches only signals the fence, which leaves it in need of a reset.
    ASSERT_EQ(device.vkQueueSubmit(Vk().GetGraphicsQueue(), 0, nullptr, fence), VK_SUCCESS);
    ASSERT_EQ(device.vkWaitForFences(device.device, 1, &fence, VK_TRUE, UINT64_MAX), VK_SUCCESS);
    fences->Return(fence);

    const PFN_vkResetFences reset = device.vkResetFences;
    device.vkResetFences = [](VkDevice, uint32_t, const VkFence*) { return VK_ERROR_OUT_OF_DEVICE_MEMORY; };
    VkFence next = fences->Acquire();
    // The real entry goes back right after the one Acquire under test, since the adapter shares
    // this device table.
    device.vkResetFences = reset;
    ASSERT_NE(next, VK_NULL_HANDLE);
    EXPECT_EQ(device.vkGetFenceStatus(device.device, next), VK_NOT_READY);
    EXPECT_EQ(Count("[Vulkan] Failed to reset fence : VK_ERROR_OUT_OF_DEVICE_MEMORY"), 1u);
    // The fence that failed to reset must not return to the spares.
    EXPECT_EQ(fences->GetSpareCount(), 0u);
    fences->Return(next);
}
} // namespace
