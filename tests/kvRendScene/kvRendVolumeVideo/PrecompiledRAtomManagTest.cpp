/*
 * Checks the in-memory side of RAtom streams: positions, the per-level hash tables, timelines with
 * their ordered states, the gchunk and TSegm lists, and the manager that owns the streams. The
 * first tests use these types alone, while the RAtomStream fixture creates a stream through
 * CoderMan. There a timeline is obtained first, a state header is added to it, and data is
 * attached through the element manager for the state's piece size. That manager has to be the one
 * matching the header's sizes, since the lists hold element handles that only it can resolve.
 */
#include "kvRendScene/kvRendVolumeVideo/PrecompiledRAtomManag.h"

#include "kvRendScene/kvRendVolumeVideo/PrintCapture.h"
#include "kv_t/PrintStream.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

using namespace KERendVolume;
using Manag = _PrecompiledRAtomManag;

namespace
{

using kvtest::g_printed;
using kvtest::PrintCapture;

// Reset sets the fields to their defaults before a test changes some of them, so a header does not
// start with leftover values.
Manag::_RAtomStateRec StateRecord(int32_t from, int32_t to)
{
    Manag::_RAtomStateRec rec;
    rec.Reset(from, to);
    return rec;
}

} // namespace

TEST(RAtomPos, StoresPositionLevelAndEntity)
{
    // The shift by 14 rounds towards minus infinity: -24,576 becomes -2, not -1, and 40,977
    // becomes 2. The level is the shift less 13, because an RAtom of level 0 is 8192 = 1 << 13
    // wide.
    const int32_t dc[3] = {-8192 * 3, 8192 * 5 + 17, 0};
    const Manag::_RAtomPos pos(7, dc, 14);
    EXPECT_EQ(pos.x, (-8192 * 3) >> 14);
    EXPECT_EQ(pos.y, (8192 * 5 + 17) >> 14);
    EXPECT_EQ(pos.GetLevel(), 1);
    EXPECT_EQ(pos.GetEntityId(), 7);

    // The entity is part of the match, so equal coordinates and level are not enough. -1 stands
    // for no entity and is stored as 0xFFFF.
    Manag::_RAtomPos none = pos;
    none.SetEntityId(-1);
    EXPECT_EQ(none.entityId, 0xFFFF);
    EXPECT_EQ(none.GetEntityId(), -1);
    EXPECT_FALSE(pos.Matches(none));
    none.SetEntityId(7);
    EXPECT_TRUE(pos.Matches(none));
}

TEST(RAtomPosDeathTest, EntityIdTooLargeEndsTheProcess)
{
    Manag::_RAtomPos pos;
    // 65,535 is 0xFFFF, the stored form of no entity, so it cannot be an id of its own; 70,000
    // does not fit 16 bits.
    EXPECT_DEATH(pos.SetEntityId(65535), "");
    EXPECT_DEATH(pos.SetEntityId(70000), "");
}

TEST(RAtomLevelTable, GrowsAndShrinksAtItsLoadFactors)
{
    Manag::_RAtomTimelineMan::LevelTable table;
    // Looking up in an empty table must not allocate its buckets; they appear with the first
    // insert.
    EXPECT_EQ(table.Find(1, 2, 3), nullptr);
    EXPECT_TRUE(table.buckets.empty());

    ASSERT_EQ(table.Insert(0, 0, 0, 0), 0);
    EXPECT_EQ(table.buckets.size(), 16u);
    // Brings the table to 11 entries, the most that 16 buckets take before they double.
    for (uint32_t i = 1; i < 11; ++i)
        ASSERT_EQ(table.Insert(i, static_cast<int32_t>(i), 0, 0), 0);
    EXPECT_EQ(table.buckets.size(), 16u);
    ASSERT_EQ(table.Insert(11, 11, 0, 0), 0); // count + 1 reaches 12 = 16 * 0.8
    EXPECT_EQ(table.buckets.size(), 32u);
    for (uint32_t i = 12; i < 60; ++i)
        ASSERT_EQ(table.Insert(i, static_cast<int32_t>(i), 0, 0), 0);
    // 32 buckets double when the 25th entry comes and 64 when the 51st does, so 60 entries end in
    // 128. Looking each one up afterwards shows that rehashing lost none.
    EXPECT_EQ(table.buckets.size(), 128u);
    for (int32_t i = 0; i < 60; ++i)
        ASSERT_NE(table.Find(i, 0, 0), nullptr) << i;
    EXPECT_EQ(table.Remove(99, 0, 0), -1);

    // 128 buckets halve below 38 entries, 64 below 19; 32 and 16 only empty.
    for (int32_t i = 59; i >= 1; --i)
        ASSERT_EQ(table.Remove(i, 0, 0), 0);
    EXPECT_EQ(table.count, 1u);
    EXPECT_EQ(table.buckets.size(), 32u);
    ASSERT_EQ(table.Remove(0, 0, 0), 0);
    EXPECT_TRUE(table.buckets.empty());
}

TEST(RAtomTimelineMan, FindsAllocatesAndTellsLevelsApartByTable)
{
    Manag::_RAtomTimelineMan man;
    EXPECT_EQ(man.FindTimeline(1, 2, 3, 5), -1);
    EXPECT_TRUE(man.GetLevelTable(5).buckets.empty());

    // Equal coordinates on two levels give two timelines. The last argument is a number of states
    // to reserve, checked through the capacity below.
    const int32_t a = man.GetOrAlloc(1, 2, 3, 5, 0);
    const int32_t b = man.GetOrAlloc(1, 2, 3, 6, 4);
    ASSERT_EQ(a, 0);
    ASSERT_EQ(b, 1);
    // Asking for the same position again returns the existing timeline, so the count below stays
    // at 2.
    EXPECT_EQ(man.GetOrAlloc(1, 2, 3, 5, 0), a);
    EXPECT_EQ(man.FindTimeline(1, 2, 3, 6), b);
    EXPECT_GE(man.GetTimeline(b).capacity, 4u);
    EXPECT_EQ(man.GetCount(), 2);
    EXPECT_EQ(man.GetHighWaterMark(), 2);

    // Levels 0 and 64 share a table: equal coordinates are one timeline.
    const int32_t c = man.GetOrAlloc(9, 9, 9, 0, 0);
    EXPECT_EQ(man.FindTimeline(9, 9, 9, 64), c);

    // A freed slot is taken again first.
    man.FreeTimeline(a);
    EXPECT_FALSE(man.IsAllocated(a));
    EXPECT_EQ(man.AllocTimeline(4, 4, 4, 1), a);
}

TEST(RAtomTimeline, FindsStatesAndInsertsInTimeOrder)
{
    Manag::_RAtomTimelineMan man;
    Manag::_RAtomTimeline& line = man.GetTimeline(man.GetOrAlloc(0, 0, 0, 0, 0));
    EXPECT_EQ(line.FindStateAtTime(0), -1);

    // Appended: [0,10) [20,30) [30,40); then [10,15) inserted before [20,30).
    int32_t expected = 0;
    for (auto [from, to] : {std::pair{0, 10}, {20, 30}, {30, 40}})
        ASSERT_EQ(line.InsertAndGet(from, to), expected++);
    // Marks the state [20,30), so that its move from slot 1 to slot 2 can be seen after the
    // insert.
    line.states[1].dataOffset = 77;
    ASSERT_EQ(line.InsertAndGet(10, 15), 1);
    ASSERT_EQ(line.count, 4);
    EXPECT_EQ(line.states[2].dataOffset, 77u);
    // The slot taken over held [20,30) until now, so the new state must get fresh defaults and not
    // keep values from the one that moved.
    EXPECT_EQ(line.states[1].fileIndex, 255);
    EXPECT_EQ(line.states[1].reserved1, -1);

    const struct
    {
        int32_t t;
        int32_t at;
    } cases[] = {{-1, -1}, {0, 0}, {9, 0}, {10, 1}, {14, 1}, {15, -1}, {19, -1}, {20, 2}, {30, 3}, {39, 3}, {40, -1}};
    // Ranges are half open: time 10 belongs to [10,15) and no longer to [0,10), and 15 lies in the
    // gap before 20.
    for (const auto& c : cases)
        EXPECT_EQ(line.FindStateAtTime(c.t), c.at) << c.t;

    int32_t before, at, after;
    // In a gap the state at the time is -1 and the neighbours are those on either side. Inside a
    // state, as with 25 below, the neighbours skip the state itself.
    line.FindNeighbourStates(17, before, at, after);
    EXPECT_EQ(before, 1);
    EXPECT_EQ(at, -1);
    EXPECT_EQ(after, 2);
    line.FindNeighbourStates(25, before, at, after);
    EXPECT_EQ(before, 1);
    EXPECT_EQ(at, 2);
    EXPECT_EQ(after, 3);

    // A state starting inside [20,30) (overlapping input) goes after it, so
    // the starts stay in order and [20,30) is still found.
    ASSERT_EQ(line.InsertAndGet(22, 26), 3);
    EXPECT_EQ(line.states[2].timeFrom, 20);
    EXPECT_EQ(line.FindStateAtTime(21), 2);
    EXPECT_EQ(line.FindStateAtTime(35), 4);

    // This timeline belongs to no manager, so the test has to free its states itself. Time 8 is
    // already past [5,8), which makes the state the one before.
    Manag::_RAtomTimeline single{};
    ASSERT_EQ(single.InsertAndGet(5, 8), 0);
    single.FindNeighbourStates(8, before, at, after);
    EXPECT_EQ(before, 0);
    single.FindNeighbourStates(4, before, at, after);
    EXPECT_EQ(after, 0);
    single.FreeStates();
}

class RAtomStream : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_index = m_coders.CreateStream();
        ASSERT_GE(m_index, 0);
        m_stream = m_coders.GetStream(m_index);
        ASSERT_NE(m_stream, nullptr);
    }

    // A loaded state of 8-byte gelms, 4 gelms per gchunk.
    Manag::_RAtomStateRec& GeomState()
    {
        const int32_t line = m_stream->GetTimelineMan().GetOrAlloc(0, 0, 0, 3, 1);
        Manag::_RAtomStateRec rec = StateRecord(0, 10);
        rec.geom.header.gelmSize = 8;
        rec.geom.header.gelmsPerGChunk = 4;
        // The record is stored in the timeline, so a reference to that copy is returned. Adding
        // another state to the same timeline may move it.
        const int32_t state = m_stream->AddRAtomStateHeader(255, line, rec);
        return m_stream->GetTimelineMan().GetTimeline(line).states[state];
    }

    std::vector<uint64_t> ReadGelms(const Manag::_RAtomStateRec& state)
    {
        auto* man = m_stream->GetSizedElmMan(state.geom.GetGChunkSize());
        std::vector<uint64_t> out;
        // Bounded by gelmCount, because the last gchunk can have unused slots that are not part of
        // the state.
        int32_t left = state.geom.header.gelmCount;
        for (auto* node = state.geom.list; node; node = node->next)
        {
            const auto* gelms = static_cast<const uint64_t*>(man->GetElm(node->elm));
            for (int i = 0; i < state.geom.header.gelmsPerGChunk && left > 0; ++i, --left)
                out.push_back(gelms[i]);
        }
        return out;
    }

    CoderMan m_coders;
    int32_t m_index = -1;
    Manag* m_stream = nullptr;
};

TEST_F(RAtomStream, GChunkListsKeepBufferOrderAndAppendIntoTheLastChunk)
{
    Manag::_RAtomStateRec& state = GeomState();
    auto* man = m_stream->GetSizedElmMan(state.geom.GetGChunkSize());

    std::vector<uint64_t> gelms(10);
    std::iota(gelms.begin(), gelms.end(), 100);
    // Six gelms of 8 bytes are 48 bytes: one full gchunk of four and one holding two.
    ASSERT_EQ(state.geom.AddGChunksFromBuffer(man, gelms.data(), 6 * 8, true), 0);
    EXPECT_EQ(state.geom.header.gchunkCount, 2);
    EXPECT_EQ(state.geom.header.gelmCount, 6);
    EXPECT_EQ(state.geom.dataSize, 48);

    // Two fill the last gchunk's tail, four more make one new gchunk.
    EXPECT_EQ(state.geom.AppendGElms(man, gelms.data() + 6, 4 + 0), 1);
    EXPECT_EQ(state.geom.header.gchunkCount, 3);
    EXPECT_EQ(state.geom.header.gelmCount, 10);
    EXPECT_EQ(state.geom.dataSize, 80);
    EXPECT_EQ(ReadGelms(state), gelms);

    // The rest of the last gchunk is zero.
    auto* node = state.geom.list;
    while (node->next)
        node = node->next;
    const auto* last = static_cast<const uint64_t*>(man->GetElm(node->elm));
    EXPECT_EQ(last[2], 0u);
    EXPECT_EQ(last[3], 0u);

    EXPECT_EQ(state.geom.AppendGElms(man, gelms.data(), 0), 0);
    std::vector<uint64_t> many(65535);
    // 10 + 65,526 = 65,536 is one more than the 65,535 gelms a state may have. The append is
    // refused as a whole, so the count is still 10.
    EXPECT_EQ(state.geom.AppendGElms(man, many.data(), 65535 - 10 + 1), -1);
    EXPECT_EQ(state.geom.header.gelmCount, 10);
    // A byte count near the top of its range still cuts into pieces; with no
    // element manager the first piece fails.
    EXPECT_EQ(state.geom.AddGChunksFromBuffer(nullptr, gelms.data(), INT32_MAX, true), -1);
    EXPECT_EQ(state.geom.header.gelmCount, 10);

    state.geom.Release(man, true);
    EXPECT_EQ(state.geom.list, nullptr);
    EXPECT_EQ(state.geom.header.gchunkCount, 0);
    EXPECT_EQ(state.geom.dataSize, 0);
}

TEST_F(RAtomStream, TSegmsComeOutInBufferOrderAndReleaseReportsWhatWasHeld)
{
    const int32_t line = m_stream->GetTimelineMan().GetOrAlloc(1, 1, 1, 2, 0);
    Manag::_RAtomStateRec rec = StateRecord(5, 6);
    rec.tsegms.header.resX = rec.tsegms.header.resY = 4;
    rec.tsegms.header.bitsPerSample = 32;
    // Adding a header drops the bits 0x20 and 0x40 here and keeps the low ones, since data held in
    // memory is not in a stored form. The file index comes from the first argument, 0.
    rec.tsegms.header.flags = 0x21; // a stored storage form is cleared
    rec.geom.header.flags = 0x42;
    const int32_t stateIndex = m_stream->AddRAtomStateHeader(0, line, rec);
    ASSERT_EQ(stateIndex, 0);
    Manag::_RAtomStateRec& state = m_stream->GetTimelineMan().GetTimeline(line).states[stateIndex];
    EXPECT_EQ(state.tsegms.header.flags, 0x01);
    EXPECT_EQ(state.geom.header.flags, 0x02);
    EXPECT_EQ(state.fileIndex, 0);

    std::vector<uint8_t> bytes(64 * 3);
    std::iota(bytes.begin(), bytes.end(), 0);
    auto* man = m_stream->GetSizedElmMan(state.tsegms.GetTSegmSize());
    // A TSegm of 4 * 4 texels at 32 bits takes 64 bytes, so 192 bytes give three. The loop below
    // checks that list order is buffer order.
    ASSERT_EQ(state.tsegms.AddTSegmsFromBuffer(man, bytes.data(), static_cast<int32_t>(bytes.size()), true), 0);
    EXPECT_EQ(state.tsegms.header.count, 3);
    int n = 0;
    for (auto* node = state.tsegms.list; node; node = node->next, ++n)
    {
        EXPECT_EQ(node->u0, 0xFFFF);
        EXPECT_EQ(std::memcmp(man->GetElm(node->elm), bytes.data() + 64 * n, 64), 0) << n;
    }
    // Adding data does not mark the state, so the test does it by hand before releasing.
    state.loaded = 1;

    PrintCapture capture;
    EXPECT_EQ(m_stream->_ReleaseRAtomStateStorableData(line, stateIndex, true), 2);
    EXPECT_FALSE(state.IsLoaded());
    EXPECT_EQ(state.tsegms.list, nullptr);
    // A second release finds nothing held and returns 0, which is not an error; -1 is kept for a
    // timeline or state that does not exist.
    EXPECT_EQ(m_stream->_ReleaseRAtomStateStorableData(line, stateIndex, true), 0);
    EXPECT_EQ(m_stream->_ReleaseRAtomStateStorableData(-1, 0, true), -1);
    // A state past the timeline's end, or a timeline slot not in use, names nothing.
    EXPECT_EQ(m_stream->_ReleaseRAtomStateStorableData(line, 1, true), -1);
    EXPECT_EQ(m_stream->_ReleaseRAtomStateStorableData(line + 1, 0, true), -1);
    // The note is printed once per process run.
    EXPECT_LE(std::count(g_printed.begin(), g_printed.end(), '\n'), 1);
}

TEST_F(RAtomStream, MissingParentsAreFilledUpToTheTopLevel)
{
    auto& man = m_stream->GetTimelineMan();
    man.GetOrAlloc(5, -3, 8, 2, 0);
    {
        PrintCapture capture;
        // From level 2 up to level 6 the parents on levels 3, 4, 5 and 6 are absent, which makes
        // four.
        EXPECT_EQ(m_stream->_AddMissingParentTimelines(6), 4);
        EXPECT_EQ(g_printed, "Filling gaps in RAtom hierarchies:\n");
    }
    // Parent coordinates are halved by shifting, which rounds down for negative values: -3 >> 1 is
    // -2 and -3 >> 4 is -1. Division would round towards zero and name another parent.
    EXPECT_GE(man.FindTimeline(5 >> 1, -3 >> 1, 8 >> 1, 3), 0);
    EXPECT_GE(man.FindTimeline(5 >> 4, -3 >> 4, 8 >> 4, 6), 0);
    PrintCapture capture;
    // A second run finds the chain complete and adds nothing.
    EXPECT_EQ(m_stream->_AddMissingParentTimelines(6), 0);
}

TEST_F(RAtomStream, RootInfoCountsTimelinesAndBoxesTheLeaves)
{
    Manag::StreamRootInfo info;
    m_stream->CalcStreamRootInfo(info);
    // An empty stream leaves the minima at the top of their range and the maxima at the bottom,
    // apart from maxTime at 0, so the first value found replaces them.
    EXPECT_EQ(info.minTime, INT32_MAX);
    EXPECT_EQ(info.maxTime, 0);
    EXPECT_EQ(info.minLevel, INT32_MAX);
    EXPECT_EQ(info.maxLevel, INT32_MIN);
    EXPECT_EQ(info.boxDC.minX, INT32_MAX);
    EXPECT_EQ(info.boxDC.maxX, INT32_MIN);
    EXPECT_EQ(info.frameTimeUs, -1);

    auto& man = m_stream->GetTimelineMan();
    const int32_t parent = man.GetOrAlloc(0, 0, 0, 1, 0);
    // Position 1 on level 0 halves to 0 on level 1, which makes the timeline above its parent.
    const int32_t child = man.GetOrAlloc(1, 0, 0, 0, 0);
    const int32_t corrupt = man.GetOrAlloc(10, 0, 0, 0, 0);
    man.GetOrAlloc(20, 0, 0, 0, 0); // empty
    m_stream->AddRAtomStateHeader(255, parent, StateRecord(0, 100));
    m_stream->AddRAtomStateHeader(255, child, StateRecord(5, 50));
    // [7,7) covers no time, and that makes its timeline count as corrupt. It is still included in
    // the geometry timelines, the states and the box.
    m_stream->AddRAtomStateHeader(255, corrupt, StateRecord(7, 7));
    m_stream->AddRAtomStateHeader(255, corrupt, StateRecord(7, 9));
    // The stream's timing is taken from a file record, so a link is opened just to provide one.
    ASSERT_EQ(m_stream->OpenLink("dummy", 17, 0x2, 255), 0);
    m_stream->GetFileRec(0)->SetTiming(3, 40000);

    m_stream->CalcStreamRootInfo(info);
    EXPECT_EQ(info.timingMode, 3);
    EXPECT_EQ(info.frameTimeUs, 40000);
    EXPECT_EQ(info.geomTimelines, 3u);
    EXPECT_EQ(info.emptyTimelines, 1u);
    EXPECT_EQ(info.corruptTimelines, 1u);
    EXPECT_EQ(info.states, 4u);
    EXPECT_EQ(info.minTime, 0);
    EXPECT_EQ(info.maxTime, 100);
    EXPECT_EQ(info.minLevel, 0);
    EXPECT_EQ(info.maxLevel, 1);
    // Leaves: the child (8192..16384 on x) and the corrupt one; the parent
    // has a child and adds nothing.
    EXPECT_EQ(info.boxDC.minX, 1 << 13);
    // The corrupt timeline at x = 10 ends at 11 * 8192 = 90,112. The empty one at x = 20 would
    // reach 21 * 8192, so the value shows that it adds nothing.
    EXPECT_EQ(info.boxDC.maxX, 11 << 13);
    EXPECT_EQ(info.boxDC.maxY, 1 << 13);

    // Coordinates at the ends of the range wrap instead of overflowing.
    Manag::StreamRootInfo edge;
    const int32_t far = man.GetOrAlloc(INT32_MAX, INT32_MIN, -1, 3, 0);
    m_stream->AddRAtomStateHeader(255, far, StateRecord(0, 1));
    m_stream->CalcStreamRootInfo(edge);
    EXPECT_EQ(edge.geomTimelines, 4u);

    PrintCapture capture;
    info.Print(kvOut);
    EXPECT_NE(g_printed.find("  Timing mode:  TIMING_BY_CHANGE\n"), std::string::npos) << g_printed;
    EXPECT_NE(g_printed.find("  Frame [Us]:   40,000\n"), std::string::npos);
    EXPECT_NE(g_printed.find("  Time range:   (0,100)\n"), std::string::npos);
    EXPECT_NE(g_printed.find("  corrupt RATLs:1\n"), std::string::npos);
    EXPECT_NE(g_printed.find("  AABBDC:       (8192,0,0)..(90112,8192,8192)\n"), std::string::npos) << g_printed;
}

TEST(CoderMan, StreamSlotsAreReusedAndDataGoesBackToTheAllocator)
{
    CoderMan coders;
    EXPECT_EQ(coders.GetStream(0), nullptr);
    std::vector<int32_t> made;
    for (int i = 0; i < 40; ++i)
        made.push_back(coders.CreateStream());
    EXPECT_EQ(made.front(), 0);
    EXPECT_EQ(made.back(), 39);
    EXPECT_EQ(coders.GetStreamCount(), 40);

    // A freed slot reads as null and is the next one handed out, so stream numbers of destroyed
    // streams must not be kept.
    coders.DestroyStream(7);
    EXPECT_EQ(coders.GetStream(7), nullptr);
    EXPECT_EQ(coders.CreateStream(), 7);

    Manag* stream = coders.GetStream(3);
    const int32_t line = stream->GetTimelineMan().GetOrAlloc(0, 0, 0, 0, 0);
    Manag::_RAtomStateRec rec = StateRecord(0, 1);
    rec.geom.header.gelmSize = 16;
    rec.geom.header.gelmsPerGChunk = 64;
    const int32_t state = stream->AddRAtomStateHeader(255, line, rec);
    auto& geom = stream->GetTimelineMan().GetTimeline(line).states[state].geom;
    // 200 gelms of 16 bytes are 3200 bytes. A gchunk holds 64 * 16 = 1024, so four are needed, the
    // last one partly filled.
    std::vector<uint8_t> data(16 * 200, 0xAB);
    auto* man = stream->GetSizedElmMan(geom.GetGChunkSize());
    ASSERT_EQ(geom.AddGChunksFromBuffer(man, data.data(), static_cast<int32_t>(data.size()), true), 0);
    EXPECT_EQ(man->GetCount() - man->GetFreeCount(), 4);

    CoderMan::MemoryInfo info;
    coders.GetMemoryInfo(info);
    EXPECT_EQ(info.pageSize, CoderMan::kPageSize);
    EXPECT_GE(info.pagesInUse, 1);
    EXPECT_EQ(info.bytesInUse, info.pagesInUse * info.pageSize);

    coders.DestroyStream(3);
    // The element manager outlives the stream that used it, so it can still be asked here. All
    // four gchunks are free again, which shows that destroying a stream releases its states' data.
    EXPECT_EQ(man->GetCount() - man->GetFreeCount(), 0);
    coders.DestroyAllStreams();
    EXPECT_EQ(coders.GetStreamCount(), 0);
}
