// The tracer collects and cancels remote tiles through a real shared-memory
// block, made and written here as its worker would.

#include "proj_demo_interact/RemoteJobBlocks.h"

#include "RemoteJobBlock.h"

#include "game_core/ProjIPCSharedMem.h"
#include "kv_t/MutexRegistry.h"
#include "proj_demo_interact/ProjCore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
using kvtest::RemoteJobBlock;
using Slot = KvRemoteJobBlocks::Slot;
constexpr size_t kJobAt = RemoteJobBlock::kJobAt;

// Three different values, so swapped channels would show; each is a power of two and converts to
// half precision without rounding.
KvRayRecord Coloured()
{
    KvRayRecord r;
    r.radiance[0] = 2.0f;
    r.radiance[1] = 0.5f;
    r.radiance[2] = 0.25f;
    return r;
}

// Members are destroyed in reverse order, and the destructor resets the tracer first, so it lets
// go of `remote` while that and `core` still exist. The block must be created before this, since
// the constructor opens it by name.
struct Attached
{
    _KvProjCore core;
    KvProjRemoteJobBlocks remote{core.sharedMem, core.mutexes};
    _KERaytrace tracer;

    explicit Attached(const std::string& name)
    {
        EXPECT_EQ(core.sharedMem.OpenBlock(name.c_str()), 0);
        KvTraceMaps& maps = tracer.State().maps;
        // The same 64 x 32 size that the tests give FinishTile: two tiles side by side.
        EXPECT_EQ(maps.targetMap.Init(64, 32, true), 0);
        EXPECT_EQ(maps.propsMap.Init(64, 32, true), 0);
        EXPECT_EQ(remote.Attach(tracer), 0);
    }
    ~Attached() { tracer.Reset(); }
};

TEST(RemoteJobBlocks, AFinishedTileIsCollectedIntoTheMapsAndItsSlotFreed)
{
    RemoteJobBlock block(3);
    block.FinishTile(32, 0, 64, 32, Coloured());
    // A job running past the block's end, and a worker command.
    block.SetSlot(1, Slot::kRaytraceJob, Slot::kFinished, block.size - sizeof(_KERaytrace::_Job) + 1);
    // Kind 1 is not a raytrace job, so this slot must keep its state through both calls below.
    block.SetSlot(2, 1, 2, kJobAt);
    Attached a(block.name);
    EXPECT_EQ(a.core.mutexes.GetCount(), 1);

    EXPECT_EQ(a.tracer._RemoteProcessing(0), 1);
    EXPECT_EQ(block.State(0).load(), Slot::kFree);
    EXPECT_EQ(block.State(1).load(), Slot::kFinished);
    EXPECT_EQ(block.State(2).load(), 2);
    // The tile covers columns 32 to 63, so (40, 5) lies inside it, while column 31 just left of it
    // must stay zero.
    const KvHalfRGB& in = a.tracer.State().maps.targetMap.At(40, 5);
    EXPECT_EQ(in.r.bits, KvHalf::FromFloat(2.0f).bits);
    EXPECT_EQ(in.g.bits, KvHalf::FromFloat(0.5f).bits);
    EXPECT_EQ(in.b.bits, KvHalf::FromFloat(0.25f).bits);
    EXPECT_EQ(a.tracer.State().maps.targetMap.At(31, 5).r.bits, 0);
    EXPECT_EQ(a.tracer.State().stats.records, 1024u);
    EXPECT_EQ(a.tracer.State().stats.queries, 7u);

    // Stopping asks both tracer slots to cancel and leaves the command.
    EXPECT_EQ(a.tracer._RemoteProcessing(1), 2);
    // Slot 0 was already free after the collection, yet it is marked too and counts towards the 2
    // returned.
    EXPECT_EQ(block.State(0).load(), Slot::kCancelRequested);
    EXPECT_EQ(block.State(1).load(), Slot::kCancelRequested);
    EXPECT_EQ(block.State(2).load(), 2);
    a.tracer.Reset();
    EXPECT_EQ(a.tracer.State().remoteBlocks, nullptr);
}

TEST(RemoteJobBlocks, ABlockHeldElsewhereWaitsForTheNextCall)
{
    RemoteJobBlock block(1);
    block.FinishTile(32, 0, 64, 32, Coloured());
    Attached a(block.name);
    std::atomic<int> phase{0};
    // `phase` goes to 1 once the mutex is held and to 2 when it may be released; the same thread
    // does both.
    std::thread holder([&]() {
        // A failed EXPECT does not leave the lambda, so `phase` still reaches 1 and the main
        // thread cannot spin forever.
        EXPECT_EQ(a.core.mutexes.Wait(0, 1000), kvWaitAcquired);
        phase = 1;
        while (phase.load() != 2)
            std::this_thread::yield();
        a.core.mutexes.Release(0);
    });
    while (phase.load() != 1)
        std::this_thread::yield();
    // This must return without the lock: the holder releases only after `phase = 2` below, so an
    // endless wait here would hang the test.
    EXPECT_EQ(a.tracer._RemoteProcessing(0), 0);
    EXPECT_EQ(block.State(0).load(), Slot::kFinished);
    phase = 2;
    // Joining first guarantees that the release has happened before the second attempt.
    holder.join();
    EXPECT_EQ(a.tracer._RemoteProcessing(0), 1);
    EXPECT_EQ(block.State(0).load(), Slot::kFree);
}

// A header that claims more slots than the view holds is cut to the view
// (AddressSanitizer: nothing read past it).
TEST(RemoteJobBlocks, AHeaderClaimingMoreSlotsThanTheViewIsCut)
{
    RemoteJobBlock block(1 << 30);
    Attached a(block.name);
    ASSERT_TRUE(a.remote.TryLock(0));
    int32_t count = 0;
    a.remote.Slots(0, count);
    // 24 header bytes, then 72 per slot; the division drops a partial slot at the end.
    EXPECT_EQ(size_t(count), (block.size - 24) / 72);
    a.remote.Unlock(0);
}
} // namespace
