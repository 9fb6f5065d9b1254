/*
 * Tests the two stores behind RAtom streaming: the growing render list and the cache of compressed
 * payloads. Both are first driven alone, through growth, reset and release, and then inside an
 * engine, which has to empty the cache at the start of a frame, report the memory of both and free
 * them on request. The recurring point is the difference between emptying a store, which keeps its
 * buffers, and releasing it.
 */
#include "game_core/kvStreamingRenderData.h"
#include "game_core/kvStreaming.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace ke::kvstreaming
{
namespace
{
// The level is compared as an unsigned byte, so -1 and 255 count as the same value.
bool IsEmptyRecord(const RARec& rec)
{
    return rec.pos.x == -1 && rec.pos.y == -1 && rec.pos.z == -1 && static_cast<uint8_t>(rec.pos.level) == 255 &&
           rec.pos.entityId == 0xFFFF && rec.timeFrom == 0 && rec.timeTo == 0;
}

// Compares all bytes, padding included. A zeroed record is not an empty one: the empty one has -1
// and 0xFFFF in its position.
bool IsZero(const RARec& rec)
{
    static const uint8_t zero[sizeof(RARec)] = {};
    return std::memcmp(&rec, zero, sizeof rec) == 0;
}
} // namespace

TEST(StreamingRenderList, GrowsByTheCapacityRuleKeepingItsRecords)
{
    RARecArray list;
    // Steps from max(capacity, 2) + 1: 3 -> 4, then 5 -> 8, 9 -> 16, 17 -> 32.
    std::vector<uint32_t> steps;
    // A minimum of -1 asks for the next step and nothing more.
    for (int i = 0; i < 4; ++i)
    {
        ASSERT_NE(list.Grow(false, -1), nullptr);
        steps.push_back(list.capacity);
    }
    EXPECT_EQ(steps, (std::vector<uint32_t>{4, 8, 16, 32}));
    for (uint32_t i = 0; i < list.capacity; ++i)
        EXPECT_TRUE(IsEmptyRecord(list.elements[i])) << i;

    // Record 3 and the count are set to see that growing changes neither.
    list.elements[3].pos.x = 77;
    list.elements[3].timeTo = 5;
    list.count = 4;
    // 12 fits in 32, so nothing is allocated and zeroNew has nothing to zero.
    const RARec* before = list.Grow(true, 12);
    EXPECT_EQ(list.capacity, 32u) << "a capacity that holds minCount stays";
    EXPECT_EQ(list.elements, before);
    ASSERT_NE(list.Grow(true, 300), nullptr);
    // 300 leads to 320 and not to 512, the next power of two.
    EXPECT_EQ(list.capacity, 320u);
    EXPECT_EQ(list.count, 4u);
    EXPECT_EQ(list.elements[3].pos.x, 77);
    EXPECT_EQ(list.elements[3].timeTo, 5);
    // The border between copied and new records is the old capacity of 32, not the count of 4.
    EXPECT_TRUE(IsEmptyRecord(list.elements[31])) << "the old records are copied as they were";
    EXPECT_TRUE(IsZero(list.elements[32])) << "zeroNew zeroes the new ones";
    EXPECT_TRUE(IsZero(list.elements[319]));
}

TEST(StreamingRACache, InitResetAndRelease)
{
    CompressedRACache cache;
    EXPECT_EQ(cache.SlotCount(), 200);
    // A new slot: invalid, no type, no lengths, a request that names no
    // RAtom, no payload.
    const CompressedRACacheSlot& fresh = cache.Slot(199);
    EXPECT_EQ(fresh.valid, 0);
    EXPECT_EQ(fresh.type, -1);
    EXPECT_EQ(fresh.length, 0u);
    EXPECT_EQ(fresh.uncomprDataSizeHint, 0u);
    EXPECT_TRUE(IsEmptyRecord(fresh.request));
    EXPECT_EQ(fresh.payload.ByteCapacity(), 0u);
    for (int32_t i = 0; i < 200; ++i)
    {
        CompressedRACacheSlot& slot = cache.Slot(i);
        ASSERT_EQ(slot.payload.Upsize(1000, true, __FILE__, __LINE__, kSuspiciousBytes), 0);
        slot.valid = 1;
        slot.type = RA_COMPR_DATA;
        slot.length = 900;
    }
    // Read back instead of assumed, as a buffer may be larger than the 1000 bytes asked for.
    const uint64_t each = cache.Slot(0).payload.ByteCapacity();
    EXPECT_EQ(cache.GetMemorySize(), 200 * each);

    cache.Init(50);
    EXPECT_EQ(cache.SlotCount(), 50);
    EXPECT_EQ(cache.GetMemorySize(), 50 * each);
    // Slot 50 can still be read although SlotCount is now 50; the count limits use, not access.
    EXPECT_EQ(cache.Slot(50).payload.ByteCapacity(), 0u) << "slots beyond n are freed";
    EXPECT_EQ(cache.Slot(49).valid, 0);
    EXPECT_EQ(cache.Slot(49).type, -1);
    // The slots that stay keep their memory but start without content.
    EXPECT_EQ(cache.Slot(49).payload.used, 0u);

    cache.Slot(7).valid = 1;
    cache.Slot(7).type = RA_UNCOMPR_DATA;
    cache.Slot(7).length = 10;
    cache.ResetFrame();
    EXPECT_EQ(cache.Slot(7).valid, 0);
    EXPECT_EQ(cache.Slot(7).type, -1);
    EXPECT_EQ(cache.Slot(7).length, 0u);
    EXPECT_EQ(cache.GetMemorySize(), 50 * each) << "buffers stay for the next frame";

    // A request above the 200 slots is cut to 200.
    cache.Init(500);
    EXPECT_EQ(cache.SlotCount(), 200);
    cache.ReleaseAll();
    EXPECT_EQ(cache.GetMemorySize(), 0u);
}

// The engine empties its cache at the start of every streaming frame and
// reports both stores in its memory usage.
TEST(StreamingRACache, TheFrameDriverEmptiesItAndMemoryIsReported)
{
    _KvStreaming engine;
    ASSERT_EQ(engine.GetRACache().Slot(0).payload.Upsize(4096, true, __FILE__, __LINE__, kSuspiciousBytes), 0);
    engine.GetRACache().Slot(0).valid = 1;
    ASSERT_NE(engine.GetRenderList().Grow(false, 100), nullptr);
    std::vector<MemoryReportEntry> report;
    engine.GetMemoryUsage(&report);
    // Both start at 0, so a report without the entry fails the comparison below.
    uint64_t cache = 0;
    uint64_t list = 0;
    for (const auto& entry : report)
    {
        if (entry.name == "kv_streaming.compressedRACache")
            cache = entry.objSize;
        if (entry.name == "kv_streaming.rast_to_render_arr")
            list = entry.objSize;
    }
    // Slot 0 is the one slot given a buffer, so its capacity is the whole cache.
    EXPECT_EQ(cache, engine.GetRACache().Slot(0).payload.ByteCapacity());
    // The 100 records asked for were rounded up to 128, and the report covers the capacity, not
    // the records in use.
    EXPECT_EQ(list, 128u * sizeof(RARec));
    // Runs the frame with no server or renderer set; the cache must be emptied even then.
    engine.DoServerClientStreaming(false, 0);
    EXPECT_EQ(engine.GetRACache().Slot(0).valid, 0);
    engine.ReleaseBuffers();
    EXPECT_EQ(engine.GetRACache().GetMemorySize(), 0u);
    EXPECT_EQ(engine.GetRenderList().capacity, 0u);
}
} // namespace ke::kvstreaming
