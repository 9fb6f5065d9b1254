#include "Graphics/Private/Vulkan/kevk/KevkRingBufferAllocator.h"

#include "Graphics/Private/Vulkan/VulkanAdapterFixture.h"

#include <gtest/gtest.h>

namespace
{
using namespace ke::graphics;
using kevk::HeapKind;
using kevk::RingBufferAllocator;

class RingBufferAllocatorTest : public ke::test::VulkanAdapterFixture
{
};

TEST_F(RingBufferAllocatorTest, RangesAlignWrapAndRestartAtZero)
{
    MakeAdapter();
    {
        RingBufferAllocator ring(&Vk(), 65536, HeapKind::Upload);
        EXPECT_EQ(ring.Allocate(100, 256).offset, 0u);
        EXPECT_EQ(ring.GetHead(), 256u);
        EXPECT_EQ(ring.Allocate(100, 256).offset, 256u);
        ring.MarkSubmission(1);
        ring.ReleaseCompleted(1);
        EXPECT_EQ(ring.GetHead(), 0u) << "an empty ring starts again at 0";
        EXPECT_EQ(ring.GetUsed(), 0u);
    }
    {
        // Head 900, tail 300, used 600: 200 bytes wrap to 0 and skip the end.
        RingBufferAllocator ring(&Vk(), 1000, HeapKind::Upload);
        ring.Allocate(300, 4);
        ring.MarkSubmission(1);
        ring.Allocate(600, 4);
        ring.MarkSubmission(2);
        ring.ReleaseCompleted(1);
        EXPECT_EQ(ring.GetTail(), 300u);
        EXPECT_EQ(ring.GetUsed(), 600u);
        EXPECT_EQ(ring.Allocate(200, 4).offset, 0u);
        EXPECT_EQ(ring.GetUsed(), 900u);
        EXPECT_EQ(ring.GetCapacity(), 1000u);
        // Head 200 below tail 300: 256-aligned 100 bytes would cross the tail,
        // so the ring grows instead and serves from 0.
        const kevk::RingBufferAllocation grown = ring.Allocate(100, 256);
        EXPECT_TRUE(grown.IsValid());
        EXPECT_EQ(grown.offset, 0u);
        EXPECT_EQ(ring.GetCapacity(), 2000u);
    }
    {
        RingBufferAllocator ring(&Vk(), 1000, HeapKind::Download);
        const kevk::RingBufferAllocation big = ring.Allocate(5000, 4);
        EXPECT_TRUE(big.IsValid());
        EXPECT_EQ(big.offset, 0u);
        EXPECT_EQ(ring.GetCapacity(), 6000u);
        ring.MarkSubmission(3);
        ring.MarkSubmission(4); // nothing taken: no mark
        ring.ReleaseCompleted(3);
        EXPECT_EQ(ring.GetUsed(), 0u);
    }
    ASSERT_TRUE(adapter->Finish());
}
// A request no buffer can hold (its aligned size or the grown capacity past
// 64 bits, or more than the device makes) is refused, and the ring goes on
// serving at its size.
TEST_F(RingBufferAllocatorTest, RequestsNoBufferCanHoldAreRefusedAndTheRingGoesOn)
{
    MakeAdapter();
    RingBufferAllocator ring(&Vk(), 1000, HeapKind::Upload);
    ASSERT_TRUE(ring.Allocate(100, 4).IsValid());
    const struct
    {
        uint64_t size, alignment;
    } cases[] = {{~0ull - 100, 256}, {~0ull - 1, 1}, {1ull << 62, 4}};
    for (const auto& [size, alignment] : cases)
    {
        EXPECT_FALSE(ring.Allocate(size, alignment).IsValid()) << size;
        EXPECT_EQ(ring.GetCapacity(), 1000u) << size;
        const kevk::RingBufferAllocation next = ring.Allocate(100, 4);
        EXPECT_TRUE(next.IsValid()) << size;
        EXPECT_LE(next.offset + next.size, ring.GetCapacity()) << size;
    }
    ASSERT_TRUE(adapter->Finish());
}
} // namespace
