/*
 * Exercises the quad buffer in two parts: handing out chunks of video memory to geometry records,
 * and packing quads into 64-bit vertices. A grant hangs a chain of chunks on a record and files
 * the record in an age group; when too few chunks are free, whole records lose theirs until the
 * grant fits or nothing is left to take. EncodeSibIdx writes a sibling index into spare bits of a
 * vertex and splits quads whose extents would occupy those bits. The last test checks how corner
 * positions are computed from quad records.
 */
#include "kvRendScene/kvRendVolumeCompiledQuadBuffer/CompiledQuadBuffer.h"

#include "kvRendScene/kvRendVolumeVideo/PrintCapture.h"
#include "kv_t/PrintStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace KERendVolume;
using Vertex = _CompiledQuadBuffer::_PtRendVertex;

namespace
{

// The least a geometry record of the renderer carries.
struct GeomRecord
{
    // Bits 23-28 hold the age group in which the record was filed at its grant. Bits 17-22 are
    // cleared when its chunks are taken back.
    uint32_t flags;
    uint32_t useWord; // bits 5-26 the last-use stamp
    QuadChunkLink* chunks;
};

using kvtest::Capture;
using kvtest::g_printed;

// Lists the chunk numbers, the low 20 bits of word1, in chain order, so a comparison also checks
// the order in which chunks were granted.
std::vector<uint32_t> ChunkNumbers(const QuadChunkLink* chain)
{
    std::vector<uint32_t> out;
    for (; chain; chain = chain->next)
        out.push_back(chain->value.word1 & 0xFFFFF);
    return out;
}

class QuadBuffer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Configure has to come first: without it AllocBuffers refuses.
        m_man.Configure(33554432);
        ASSERT_EQ(m_man.AllocBuffers(33554432, false), 0);
        m_buffer = m_man.GetBuffer(m_man.GetActive(0));
        ASSERT_NE(m_buffer, nullptr);
    }
    // Chunks go back before the records are released, because the chain can only be reached
    // through its record. Records without chunks make ReleaseChunks return -1, which does no harm
    // here.
    void TearDown() override
    {
        for (int32_t i = 0; i < m_records.GetHighWaterMark(); ++i)
            if (m_records.IsUsed(i))
                m_man.ReleaseChunks(m_records, i);
        for (int32_t i = m_records.GetHighWaterMark() - 1; i >= 0; --i)
            m_records.Release(i);
    }

    // Gives a record without chunks, which GrantChunks requires, and with the stamp placed in the
    // last-use bits. Bits 17-22 start all set, so a test can see a release clear them.
    int32_t NewRecord(uint32_t stamp)
    {
        GeomRecord* record = nullptr;
        const int32_t index = m_records.AcquireWithRecord(record);
        *record = {0x3F << 17, stamp << 5, nullptr};
        return index;
    }

    _CompiledQuadBufferMan m_man;
    _CompiledQuadBuffer* m_buffer = nullptr;
    KvSlotTable<GeomRecord> m_records{1024, 32};
};

// Extents are stored less one. An extent of 20 is stored as 19, which needs five bits: extent A
// then reaches into bit 23 and extent B into bit 62, both of which the sibling index may claim. Up
// to 16, four bits are enough and those two stay free.
uint64_t MakeVertex(uint64_t c0, uint64_t c1, uint64_t c2, uint64_t extentA, uint64_t extentB, uint64_t orientation,
                    uint64_t u, uint64_t v)
{
    return c0 | c1 << 6 | c2 << 12 | (extentA - 1) << 19 | orientation << 24 | u << 32 | v << 45 | (extentB - 1) << 58;
}

// Reads four bits only, so it is right for extents up to 16. An unsplit 20 would read as (19 &
// 0xF) + 1 = 4.
uint64_t ExtentA(uint64_t v)
{
    return (v >> 19 & 0xF) + 1;
}
uint64_t ExtentB(uint64_t v)
{
    return (v >> 58 & 0xF) + 1;
}

TEST_F(QuadBuffer, SetupCutsTheBudgetIntoFreeChunksHighestFirst)
{
    // 33554432 bytes at 8 bytes a vertex make 4194304 vertices, and 4096 chunks of 1024 vertices
    // each. This is why 1025 vertices need two chunks.
    EXPECT_EQ(m_buffer->capacity, 4194304);
    EXPECT_EQ(m_buffer->chunkCount, 4096);
    EXPECT_EQ(m_buffer->freeCount, 4096);
    EXPECT_EQ(m_buffer->flags, 0x6001u | 512u << 1);
    EXPECT_EQ(m_man.GetAllocatedBytes(true, false), 33554432u);
    EXPECT_EQ(m_man.GetChunkCountFor(1025), 2);

    const int32_t r = NewRecord(0);
    ASSERT_EQ(m_buffer->GrantChunks(m_records, r, 2), 0);
    EXPECT_EQ(ChunkNumbers(m_records.Get(r)->chunks), (std::vector<uint32_t>{4095, 4094}));
    EXPECT_EQ(m_buffer->freeCount, 4094);
    EXPECT_EQ(m_buffer->lruCache.groups[0].totalChunks, 2);
    // Holding chunks already: refused, nothing changes.
    EXPECT_EQ(m_buffer->GrantChunks(m_records, r, 1), -1);
    EXPECT_EQ(m_buffer->freeCount, 4094);

    ASSERT_EQ(m_man.ReleaseChunks(m_records, r), 0);
    EXPECT_EQ(m_records.Get(r)->chunks, nullptr);
    EXPECT_EQ(m_records.Get(r)->flags & (0x3Fu << 17), 0u);
    EXPECT_EQ(m_buffer->freeCount, 4096);
    EXPECT_EQ(m_buffer->lruCache.groups[0].recordCount, 0);
    // The record has no chain any more, so a second release is refused instead of returning the
    // chunks twice.
    EXPECT_EQ(m_man.ReleaseChunks(m_records, r), -1);

    // A second allocation is refused while one is held.
    kvOut.Reset();
    kvOut.SetOutputCallback(Capture);
    g_printed.clear();
    EXPECT_EQ(m_man.AllocBuffers(1 << 20, true), -1);
    kvOut.Reset();
    // The size printed is that of the buffer already held, not the 1 << 20 bytes asked for.
    EXPECT_EQ(g_printed, "Warning: A buffer has been allocated already - actual buffer size=33,554,432 -> skipping\n");
}

TEST(CompiledQuadBuffer, SetupRefusesBudgetsBelowFourElements)
{
    _CompiledQuadBufferMan man;
    EXPECT_EQ(man.AllocBuffers(1 << 20, false), -1); // not configured: no attributes
    // 31 bytes hold only three whole vertices of 8 bytes; four would take 32.
    man.Configure(31);
    EXPECT_EQ(man.AllocBuffers(31, false), -1);
    EXPECT_EQ(man.GetChunkCountFor(10), -1);
}

TEST_F(QuadBuffer, BadCountsWarnOnTheFirstAndEveryHundredthCall)
{
    const int32_t r = NewRecord(0);
    kvOut.Reset();
    kvOut.SetOutputCallback(Capture);
    g_printed.clear();
    for (int i = 0; i < 101; ++i)
        EXPECT_EQ(m_buffer->GrantChunks(m_records, r, 0), -1);
    kvOut.Reset();
    const std::string line = "WARN: Bad param 'chunk_c=0' when calling _CompiledQuadBuffer::GrantChunks!\n";
    // 101 calls print the line exactly twice, and every one of them still returns -1.
    EXPECT_EQ(g_printed, line + line);
}

TEST_F(QuadBuffer, ReclaimingTakesTheOldestGroupFirstOnceTimeAdvances)
{
    // Two grants of half the buffer: at time 10 for a record last used at 0
    // (age 10, group 4), at time 1000 for one used at 1000 (age 0, group 0).
    const int32_t old = NewRecord(0);
    // The two grants of 2048 use up all 4096 chunks, so the next grant has to reclaim.
    const int32_t recent = NewRecord(1000);
    m_buffer->SetCurrentTime(10);
    ASSERT_EQ(m_buffer->GrantChunks(m_records, old, 2048), 0);
    EXPECT_EQ((m_records.Get(old)->flags >> 23) & 0x3F, 4u);
    m_buffer->SetCurrentTime(1000);
    ASSERT_EQ(m_buffer->GrantChunks(m_records, recent, 2048), 0);
    EXPECT_EQ(m_buffer->freeCount, 0);

    const int32_t next = NewRecord(1000);
    ASSERT_EQ(m_buffer->GrantChunks(m_records, next, 100), 0);
    EXPECT_EQ(m_records.Get(old)->chunks, nullptr);
    EXPECT_EQ(m_records.Get(old)->flags & (0x3Fu << 17), 0u);
    EXPECT_NE(m_records.Get(recent)->chunks, nullptr);
    // The old record loses all of its 2048 chunks although only 100 are needed, which leaves 1948
    // free.
    EXPECT_EQ(m_buffer->freeCount, 2048 - 100);

    // More than the buffer holds: every group is emptied, the grant fails,
    // what was reclaimed stays free.
    const int32_t huge = NewRecord(1000);
    EXPECT_EQ(m_buffer->GrantChunks(m_records, huge, 5000), -1);
    // The failed grant has emptied every record on the way, so a request larger than the buffer
    // costs the others their contents.
    EXPECT_EQ(m_buffer->freeCount, 4096);
}

TEST_F(QuadBuffer, WithoutTimeTheMostRecentGrantIsReclaimedFirst)
{
    // The current time is never set and the stamps are equal, so age cannot tell the two records
    // apart and the order of grants decides.
    const int32_t first = NewRecord(0);
    const int32_t second = NewRecord(0);
    ASSERT_EQ(m_buffer->GrantChunks(m_records, first, 2048), 0);
    ASSERT_EQ(m_buffer->GrantChunks(m_records, second, 2048), 0);
    const int32_t third = NewRecord(0);
    ASSERT_EQ(m_buffer->GrantChunks(m_records, third, 1), 0);
    EXPECT_NE(m_records.Get(first)->chunks, nullptr);
    EXPECT_EQ(m_records.Get(second)->chunks, nullptr);
}

TEST_F(QuadBuffer, ChunksOfAReleasedBufferGoBackToThePool)
{
    const int32_t r = NewRecord(0);
    ASSERT_EQ(m_buffer->GrantChunks(m_records, r, 3), 0);
    m_man.ReleaseVRAM(0, 0, 0, false);
    EXPECT_EQ(m_man.GetActiveCount(), 0);
    // The buffer is no longer active, yet the release succeeds and clears the record's chain, so
    // records may be released after their buffer.
    EXPECT_EQ(m_man.ReleaseChunks(m_records, r), 0);
    EXPECT_EQ(m_records.Get(r)->chunks, nullptr);
}

TEST(PtRendVertex, AddAllSplitsAQuadOfExtents20IntoFourOf10)
{
    Vertex vertex{MakeVertex(4, 5, 6, 20, 20, 2, 100, 200)};
    const Vertex original = vertex;
    std::vector<Vertex> out;
    // The result counts the three additional quads, while the output receives all four pieces and
    // the input vertex stays as it was.
    EXPECT_EQ(Vertex::EncodeSibIdx(&vertex, 1, 2, 0b1011, &out, Vertex::ENCODE_AND_ADD_ALL), 3);
    EXPECT_EQ(vertex.bits, original.bits);
    ASSERT_EQ(out.size(), 4u);
    for (const Vertex& piece : out)
    {
        EXPECT_EQ(ExtentA(piece.bits), 10u);
        EXPECT_EQ(ExtentB(piece.bits), 10u);
        // Sibling index 0b1011 in bits 18, 23, 62, 63.
        EXPECT_EQ(piece.bits >> 18 & 1, 1u);
        EXPECT_EQ(piece.bits >> 23 & 1, 1u);
        EXPECT_EQ(piece.bits >> 62 & 1, 0u);
        EXPECT_EQ(piece.bits >> 63 & 1, 1u);
    }
    // Orientation 2: the first axis is c2 (with U), the second c1 (with V).
    EXPECT_EQ(out[1].bits >> 12 & 0x3F, 16u);
    EXPECT_EQ(out[1].bits >> 32 & 0x1FFF, 110u);
    EXPECT_EQ(out[2].bits >> 6 & 0x3F, 15u);
    EXPECT_EQ(out[2].bits >> 45 & 0x1FFF, 210u);
    EXPECT_EQ(out[3].bits >> 12 & 0x3F, 16u);
    EXPECT_EQ(out[3].bits >> 6 & 0x3F, 15u);
}

TEST(PtRendVertex, ModesCountAndRefuse)
{
    // One quad too large on both axes, one on each single axis and one on neither. With grouping 2
    // they add 3, 1, 1 and 0 quads; counting all adds the four inputs, giving 9.
    std::vector<Vertex> vertices = {{MakeVertex(0, 0, 0, 20, 20, 0, 0, 0)},
                                    {MakeVertex(0, 0, 0, 20, 4, 0, 0, 0)},
                                    {MakeVertex(0, 0, 0, 4, 20, 0, 0, 0)},
                                    {MakeVertex(0, 0, 0, 4, 4, 0, 0, 0)}};
    const struct
    {
        int32_t grouping;
        int32_t mode;
        int32_t result;
    } rows[] = {{2, Vertex::COUNT_NEW, 3 + 1 + 1}, {2, Vertex::COUNT_ALL, 5 + 4}, {1, Vertex::COUNT_NEW, 1 + 1},
                {0, Vertex::COUNT_ALL, 4},     {0, Vertex::COUNT_NEW, 0},     {2, 7, -1},
                {2, -1, -1}};
    for (const auto& row : rows)
        EXPECT_EQ(Vertex::EncodeSibIdx(vertices.data(), 4, row.grouping, 1, nullptr, row.mode), row.result)
            << row.grouping << " " << row.mode;
    // Both adding modes need an output vector, even with grouping 0, where nothing is split. The
    // refused calls must leave the vertices unsplit, or the count of 5 below would not come out.
    for (int32_t grouping : {0, 1, 2})
    {
        EXPECT_EQ(Vertex::EncodeSibIdx(vertices.data(), 4, grouping, 1, nullptr, Vertex::ENCODE_AND_ADD_NEW), -1);
        EXPECT_EQ(Vertex::EncodeSibIdx(vertices.data(), 4, grouping, 1, nullptr, Vertex::ENCODE_AND_ADD_ALL), -1);
    }

    std::vector<Vertex> added;
    EXPECT_EQ(Vertex::EncodeSibIdx(vertices.data(), 4, 2, 5, &added, Vertex::ENCODE_AND_ADD_NEW), 5);
    EXPECT_EQ(added.size(), 5u);
    // In this mode the first piece replaces the input vertex, and only the further pieces go to
    // the vector.
    EXPECT_EQ(ExtentA(vertices[0].bits), 10u);

    Vertex small{MakeVertex(1, 2, 3, 4, 4, 1, 7, 8)};
    // With grouping 1 the three index bits go to bits 18, 62 and 63. Bit 23 stays clear; it is the
    // one an extent A above 16 would reach into.
    EXPECT_EQ(Vertex::EncodeSibIdx(&small, 1, 1, 0b111, nullptr, Vertex::ENCODE_IN_PLACE), 0);
    EXPECT_EQ(small.bits >> 18 & 1, 1u);
    EXPECT_EQ(small.bits >> 62 & 3, 3u);
    EXPECT_EQ(small.bits >> 23 & 1, 0u);
}

TEST(CompiledQuadBuffer, QuadCorners)
{
    _CompiledQuadBuffer::QuadRecord quad{{64, 128, 0}, 64, 32, 2, {1, 0, 0}, {0, 0, 1}, {32, 0, 0}};
    float corners[4][3];
    _CompiledQuadBuffer::GetQuadCorners(quad, corners);
    // Positions are in units of 1/64. The start is 64 plus twice the offset 32, so 128 / 64 = 2;
    // the sizes 64 and 32 then give edges of 1 along x and 0.5 along z.
    EXPECT_FLOAT_EQ(corners[0][0], (2 * 32 + 64) / 64.0f);
    EXPECT_FLOAT_EQ(corners[0][1], 2.0f);
    EXPECT_FLOAT_EQ(corners[1][0], corners[0][0] + 1.0f);
    EXPECT_FLOAT_EQ(corners[2][2], 0.5f);
    EXPECT_FLOAT_EQ(corners[3][0], corners[1][0]);
    EXPECT_FLOAT_EQ(corners[3][2], 0.5f);

    _CompiledQuadBuffer::QuadRecordInt cell{{10, 20, 30}, 2, 3, 5, {0, 1, 0}, {0, 0, -1}};
    int32_t ints[4][3];
    _CompiledQuadBuffer::GetQuadCornersInt(cell, ints);
    // The sizes 3 and 5 are scaled by 4 here, giving edges of 12 and 20. The second axis points
    // down z, so 30 becomes 10, and the last corner combines both edges.
    EXPECT_EQ(ints[1][1], 20 + 12);
    EXPECT_EQ(ints[2][2], 30 - 20);
    EXPECT_EQ(ints[3][1], 32);
    EXPECT_EQ(ints[3][2], 10);
}
} // namespace
