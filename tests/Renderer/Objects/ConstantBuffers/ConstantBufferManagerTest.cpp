/*
 * Drives ConstantBufferManager through GetBuffer and compares the returned buffer, offset and
 * found flag with the manager's pools, counters and fences. A ForwardingAdapter installed over the
 * renderer's adapter lets a test choose the alignment, the transfer mode, the frame fence and the
 * failures, and it counts the buffers made. Make writes these settings before it constructs the
 * manager, and Ask then plays one request with its draw, object, frame and view keys. Direct mode
 * uses one set of pools at slot 0, while ring mode moves through eight slots and waits for a fence
 * at each move.
 */
#include "Renderer/Objects/ConstantBuffers/ConstantBufferManager.h"

#include "Graphics/ShaderConstants.h"
#include "Renderer/ForwardingAdapter.h"
#include "Renderer/RendererTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using ke::graphics::GfxUpdateFrequency;
using ke::renderer::ConstantBufferManager;

// Records the fences it waits for.
class WatchedManager : public ConstantBufferManager
{
public:
    using ConstantBufferManager::ConstantBufferManager;
    std::vector<uint64_t> waited;

protected:
    // Records before forwarding, so a wait that fails is listed as well, and the order in the list
    // is the order of the slot changes.
    bool WaitForBuffer(uint64_t fence) override
    {
        waited.push_back(fence);
        return ConstantBufferManager::WaitForBuffer(fence);
    }
};

class ConstantBufferManagerTest : public ke::test::RendererFixture
{
protected:
    void SetUp() override
    {
        RendererFixture::SetUp();
        ASSERT_TRUE(MakeRenderer());
        // A plain pointer to the adapter that the renderer now uses. It needs a renderer, which is
        // why the ASSERT above leaves SetUp when none was made.
        fake = &ke::test::ForwardingAdapter::Install(renderer->adapter);
    }

    void Make(uint32_t alignment, bool ring)
    {
        fake->caps.uniformBufferAlignment = static_cast<int32_t>(alignment);
        fake->settings.asyncBufferTransfers = ring ? 1 : 0;
        manager = std::make_unique<WatchedManager>(*renderer);
    }

    struct Answer
    {
        ke::graphics::IBuffer* buffer;
        bool found;
        uint32_t offset;
    };

    // The four keys default to 0, so a test names the ones it varies and repeated calls stay in
    // the same draw, object, frame and view.
    Answer Ask(int32_t id, uint32_t size, GfxUpdateFrequency frequency, uint32_t draw = 0, uint64_t object = 0,
               uint64_t frame = 0, uint64_t view = 0)
    {
        // Starts with values a fresh block does not give, found true and offset 99, so a GetBuffer
        // that leaves an output unwritten shows up in the checks for false and 0.
        Answer answer{nullptr, true, 99};
        answer.buffer = manager->GetBuffer(answer.found, answer.offset, draw, object, frame, view, id, size, frequency);
        return answer;
    }

    void TearDown() override
    {
        // The manager was built on a reference to the renderer, so it has to go before the base
        // fixture tears down.
        manager.reset();
        RendererFixture::TearDown();
    }

    ke::test::ForwardingAdapter* fake = nullptr;
    std::unique_ptr<WatchedManager> manager;
};

TEST_F(ConstantBufferManagerTest, BlocksAreAlignedAndPoolsGrowByDoublingAndRetire)
{
    Make(256, false);
    const Answer a = Ask(1, 100, GfxUpdateFrequency::Frame);
    const Answer b = Ask(2, 100, GfxUpdateFrequency::Frame);
    ASSERT_NE(a.buffer, nullptr);
    EXPECT_EQ(a.offset, 0u);
    // The first block ends at byte 100, and the next multiple of 256 is 256.
    EXPECT_EQ(b.offset, 256u);
    EXPECT_EQ(b.buffer, a.buffer);
    // A reference to the live pool, so the checks further down see its growth. The first index is
    // the slot, the second the pool: 0 for Once, 1 for Frame, 2 for ObjectFrame, 3 for ObjectDraw.
    const auto& pool = manager->GetPool(0, 1);
    EXPECT_EQ(pool.capacity, 131072u);
    EXPECT_EQ(pool.current->GetBuffer()->GetDesc()->size, 131072u);
    EXPECT_EQ(pool.current->GetBuffer()->GetName(), std::string("Constant Buffer - Frame frequency"));
    EXPECT_EQ(pool.current->GetBuffer()->GetDesc()->resourceUsage, ke::graphics::ResourceUsage::Stream);

    // Too big for what is left: a new buffer of twice the block, the old one
    // retired but alive until the next frame.
    const Answer big = Ask(3, 200000, GfxUpdateFrequency::Frame);
    EXPECT_EQ(big.offset, 0u);
    EXPECT_NE(big.buffer, a.buffer);
    // 2 * 200000. Doubling the old capacity would give 262144, and doubling the size rounded up to
    // 256 would give 400384, so the raw block size is what counts.
    EXPECT_EQ(pool.capacity, 400000u);
    ASSERT_EQ(pool.retired.size(), 1u);
    EXPECT_EQ(pool.retired[0]->GetBuffer(), a.buffer);
    // Frame 1 empties the retired list, while the grown buffer and its capacity stay in use.
    Ask(4, 16, GfxUpdateFrequency::Frame, 0, 0, 1);
    EXPECT_TRUE(pool.retired.empty());
    EXPECT_EQ(pool.capacity, 400000u);
    // Pools get their buffer at the first request of their frequency, and no Once block was asked
    // for here.
    EXPECT_EQ(manager->GetPool(0, 0).current, nullptr);
    EXPECT_EQ(fake->buffersMade, 2);
}

TEST_F(ConstantBufferManagerTest, DirectModeReusesBlocksWithinTheirPeriod)
{
    Make(1, false);
    struct Step
    {
        GfxUpdateFrequency frequency;
        uint32_t draw;
        uint64_t object, frame, view;
        bool found;
    };
    using F = GfxUpdateFrequency;
    const struct
    {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"Once lives for the run",
         {{F::Once, 0, 0, 0, 0, false}, {F::Once, 1, 1, 0, 0, true}, {F::Once, 2, 2, 5, 1, true}}},
        {"Frame: one view of one frame",
         {{F::Frame, 0, 0, 0, 0, false}, {F::Frame, 1, 1, 0, 0, true}, {F::Frame, 1, 1, 0, 1, false},
          {F::Frame, 1, 1, 1, 1, false}}},
        {"ObjectFrame: one object",
         {{F::ObjectFrame, 0, 0, 0, 0, false}, {F::ObjectFrame, 1, 0, 0, 0, true}, {F::ObjectFrame, 1, 1, 0, 0, false}}},
        {"ObjectDraw: never looked up",
         {{F::ObjectDraw, 0, 0, 0, 0, false}, {F::ObjectDraw, 0, 0, 0, 0, false}}},
    };
    // Each case gets its own id, so it can't find a block that an earlier case left behind.
    int32_t id = 100;
    for (const auto& c : cases)
    {
        ++id;
        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            const Step& s = c.steps[i];
            // Ten frames per id keep the cases apart: id 101 plays frames 1010 and 1015, id 102
            // frames 1020 and 1021.
            const Answer answer = Ask(id, 64, s.frequency, s.draw, s.object, s.frame + 10 * id, s.view);
            EXPECT_EQ(answer.found, s.found) << c.what << " step " << i;
            // A found block comes back with a null buffer, so null alone does not mean failure; it
            // has to be read together with found.
            EXPECT_EQ(answer.buffer == nullptr, s.found) << c.what << " step " << i;
        }
    }
}

TEST_F(ConstantBufferManagerTest, DirectModeKeysClearOnlyTheirPools)
{
    Make(1, false);
    Ask(1, 64, GfxUpdateFrequency::Frame, 0, 0);
    Ask(2, 64, GfxUpdateFrequency::ObjectFrame, 0, 0);
    Ask(3, 64, GfxUpdateFrequency::ObjectDraw, 0, 0);
    // A new draw key clears ObjectDraw only.
    Ask(9, 8, GfxUpdateFrequency::Once, 1, 0);
    EXPECT_EQ(manager->GetPool(0, 3).used, 0u);
    EXPECT_EQ(manager->GetPool(0, 2).used, 64u);
    EXPECT_TRUE(Ask(1, 64, GfxUpdateFrequency::Frame, 1, 0).found);
    // A new object key clears ObjectFrame too, the Frame pool stays.
    EXPECT_FALSE(Ask(2, 64, GfxUpdateFrequency::ObjectFrame, 2, 1).found);
    // Cleared and then filled with one block. Without the clear the pool would hold 128 bytes.
    EXPECT_EQ(manager->GetPool(0, 2).used, 64u);
    EXPECT_EQ(manager->GetPool(0, 1).used, 64u);
}

TEST_F(ConstantBufferManagerTest, RingModeAdvancesPerViewAndWaitsForTheSlotsFence)
{
    // Set before Make, because construction stores this fence for the slots.
    fake->frameFence = 40;
    Make(1, true);
    // Two views of frame 0, then frames 1 to 3 with two views each, then
    // frame 4 view 0: nine advances.
    std::vector<size_t> slots;
    for (uint64_t frame = 0; frame < 5; ++frame)
        for (uint64_t view = 0; view < 2 && slots.size() < 9; ++view)
        {
            // Raised before the request that advances, so advance i stores 100 + i in the slot it
            // enters.
            fake->frameFence = 100 + slots.size();
            EXPECT_FALSE(Ask(7, 32, GfxUpdateFrequency::Frame, 0, 0, frame, view).found);
            EXPECT_TRUE(Ask(7, 32, GfxUpdateFrequency::Frame, 5, 5, frame, view).found);
            // ObjectDraw shares the ObjectFrame pool and is never found.
            EXPECT_FALSE(Ask(8, 32, GfxUpdateFrequency::ObjectDraw, 0, 0, frame, view).found);
            slots.push_back(manager->GetRingCounter() % 8);
        }
    // The counter moves on before the first block is placed, so slot 0 comes eighth and slot 1 is
    // the first to be entered twice.
    EXPECT_EQ(slots, (std::vector<size_t>{1, 2, 3, 4, 5, 6, 7, 0, 1}));
    ASSERT_EQ(manager->waited.size(), 9u);
    // The first eight waits see the fence of construction, the ninth the
    // fence stored when slot 1 was entered first.
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(manager->waited[i], 40u);
    EXPECT_EQ(manager->waited[8], 100u);
    EXPECT_EQ(manager->GetFence(1), 108u);
    EXPECT_EQ(manager->GetPool(1, 3).current, nullptr);
    // Slot 1 took a 32-byte block on each of its two visits; 32 instead of 64 shows that entering
    // a slot clears its pools.
    EXPECT_EQ(manager->GetPool(1, 2).used, 32u);
    // Once blocks are written once per slot.
    EXPECT_FALSE(Ask(9, 16, GfxUpdateFrequency::Once, 0, 0, 4, 0).found);
    EXPECT_TRUE(Ask(9, 16, GfxUpdateFrequency::Once, 0, 0, 4, 0).found);
}

TEST_F(ConstantBufferManagerTest, AFailedFenceWaitIsLoggedAndTheSlotUsed)
{
    Make(1, true);
    // Must be set before the first request, since that request already enters a slot and waits.
    fake->waitSucceeds = false;
    EXPECT_NE(Ask(1, 16, GfxUpdateFrequency::Frame).buffer, nullptr);
    EXPECT_TRUE(Logged("frame 0 should be finished"));
}

TEST_F(ConstantBufferManagerTest, FailuresLeaveThePoolAndReportTheBlockUnserved)
{
    Make(1, false);
    // A size of 0 is refused. A null buffer with found false tells the caller that the block was
    // not served, unlike the null of a block that is found.
    const Answer empty = Ask(1, 0, GfxUpdateFrequency::ObjectDraw);
    EXPECT_EQ(empty.buffer, nullptr);
    EXPECT_FALSE(empty.found);
    EXPECT_TRUE(Logged("Failed to allocate constant block"));

    fake->failBuffersFrom = 0;
    const Answer failed = Ask(2, 64, GfxUpdateFrequency::Frame);
    EXPECT_EQ(failed.buffer, nullptr);
    EXPECT_FALSE(failed.found);
    EXPECT_TRUE(Logged("Failed to create constant buffer named Constant Buffer - Frame frequency"));
    // One message from the empty block and one from the failed buffer, which is also logged under
    // its own name.
    EXPECT_EQ(CountLogged("Failed to allocate constant block"), 2u);
    EXPECT_EQ(manager->GetPool(0, 1).capacity, 0u);
    EXPECT_EQ(manager->GetPool(0, 1).current, nullptr);
}

TEST_F(ConstantBufferManagerTest, AttachedStatisticsCountBlocksAndBytes)
{
    Make(16, false);
    ke::graphics::FrameStatistics stats;
    manager->statistics = &stats;
    Ask(1, 100, GfxUpdateFrequency::Frame);
    Ask(1, 100, GfxUpdateFrequency::Frame);
    Ask(2, 40, GfxUpdateFrequency::ObjectDraw);
    // The repeated request for block 1 is found and adds nothing. The bytes are the requested
    // ones, 100 + 40, not the 112 + 48 they take up at alignment 16.
    EXPECT_EQ(stats.cbufferAllocations, 2u);
    EXPECT_EQ(stats.cbufferBytesAllocated, 140u);
}
} // namespace
