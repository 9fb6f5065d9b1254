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
    allocator->Retire(nullptr, 7);
    allocator->Recycle(5);
    EXPECT_EQ(allocator->Allocate(), first) << "only the completed number is recycled";
    EXPECT_EQ(allocator->GetBufferCount(), 2u);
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
} // namespace
