/*
 * Tests MessageLoader, which keeps each message as a chain of fixed-size chunks behind a record
 * index. Store puts a message in, Record and GetChunk expose its chain, and FetchMessage copies it
 * out and, if asked, releases it as ReleaseMessage does. Chunks come from the size given to the
 * constructor or from ReserveChunks, and a store that finds too few returns -1. Tests that depend
 * on the interval between refusal reports set the process-wide clock by hand and restore it at the
 * end.
 */
#include "game_core/kvStreamingDataLoader.h"
#include "game_core/kvStreamingClock.h"
#include "game_core/LogSourceSink.h"
#include "Support/LoggerFixture.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace ke::kvstreaming
{
namespace
{
// The values count up and wrap at 256. As 2040 is not a multiple of 256, neighbouring chunks start
// with different values, so chunks copied in the wrong order show up.
std::vector<uint8_t> Bytes(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), seed);
    return v;
}

int32_t Store(MessageLoader& loader, const std::vector<uint8_t>& bytes, uint64_t recvIndex = 0)
{
    return loader.LoadMessageFromNetLayer(recvIndex, -2, bytes.data(), bytes.size(), nullptr, 7, 0);
}

// Lists the chunk indices in the order in which the message fills them; a negative next ends the
// chain.
std::vector<int32_t> Chain(MessageLoader& loader, int32_t record)
{
    std::vector<int32_t> chunks;
    for (int32_t c = loader.Record(record).firstChunk; c >= 0; c = loader.GetChunk(c).next)
        chunks.push_back(c);
    return chunks;
}

size_t ChainLength(const MessageLoader& loader, int32_t first)
{
    size_t n = 0;
    for (int32_t c = first; c >= 0; c = loader.GetChunk(c).next)
        ++n;
    return n;
}
} // namespace

TEST(StreamingMessageLoader, StoresInChunksAndFetchesBack)
{
    MessageLoader loader(8 * MessageLoader::kChunkBytes);
    ASSERT_EQ(loader.FreeChunks(), 8);
    struct Case
    {
        size_t size;
        size_t chunks;
    };
    // A chunk carries 2040 bytes of message, so 2041 bytes need two chunks and 3 * 2040 + 5 need
    // four. An empty message takes a record but no chunk.
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{2040, 1}, Case{2041, 2}, Case{3 * 2040 + 5, 4}})
    {
        SCOPED_TRACE(c.size);
        const auto bytes = Bytes(c.size, static_cast<uint8_t>(c.size));
        const int32_t index = Store(loader, bytes, 5);
        ASSERT_GE(index, 0);
        EXPECT_EQ(loader.Record(index).size, c.size);
        EXPECT_EQ(loader.Record(index).recvIndex, 5u);
        EXPECT_EQ(loader.Record(index).senderId, -2);
        EXPECT_EQ(ChainLength(loader, loader.Record(index).firstChunk), c.chunks);
        EXPECT_EQ(loader.FreeChunks(), 8 - static_cast<int32_t>(c.chunks));
        // One byte more than the message, preset to 0xEE, reveals a copy that runs past the end.
        std::vector<uint8_t> out(c.size + 1, 0xEE);
        loader.FetchMessage(index, out.data(), false, nullptr);
        // Fetching twice without release shows that a plain fetch leaves the message stored.
        loader.FetchMessage(index, out.data(), false, nullptr);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), out.begin()));
        EXPECT_EQ(out[c.size], 0xEE);
        int64_t sender = 0;
        // With the flag true, the same call also frees the record and its chunks.
        loader.FetchMessage(index, out.data(), true, &sender);
        EXPECT_EQ(sender, -2);
        EXPECT_FALSE(loader.InUse(static_cast<uint32_t>(index)));
        EXPECT_EQ(loader.FreeChunks(), 8);
        EXPECT_EQ(loader.UsedRecords(), 0);
    }
}

TEST(StreamingMessageLoader, RefusesWholeWhenFullAndAlwaysSetsTheFlag)
{
    StreamingClock::Get().SetManual(0);
    MessageLoader loader(2 * MessageLoader::kChunkBytes);
    const int32_t exact = Store(loader, Bytes(2 * 2040, 1));
    ASSERT_GE(exact, 0);
    loader.ReleaseMessage(exact);
    // One byte beyond two full chunks needs a third. The store is refused before anything is kept,
    // so both chunks and all records stay free.
    EXPECT_EQ(Store(loader, Bytes(2 * 2040 + 1, 1)), -1);
    EXPECT_TRUE(loader.IsFull());
    EXPECT_EQ(loader.FreeChunks(), 2);
    EXPECT_EQ(loader.UsedRecords(), 0);
    // Refusals within the report interval still mark the loader full.
    loader.ClearFull();
    // The clock has not moved since the last refusal, so this one falls within the report
    // interval.
    EXPECT_EQ(Store(loader, Bytes(5000, 1)), -1);
    EXPECT_TRUE(loader.IsFull());

    MessageLoader empty;
    // A loader made without a size has no chunks and refuses even one byte, yet an empty message
    // needs only a record and is accepted.
    EXPECT_EQ(Store(empty, Bytes(1, 1)), -1);
    EXPECT_GE(Store(empty, {}), 0);
    StreamingClock::Get().SetReal();
}

using StreamingMessageLoaderLog = ::ke::test::LoggerFixture;

TEST_F(StreamingMessageLoaderLog, RefusalIsLoggedUnderTheStore)
{
    // Far beyond any earlier refusal, so the process-wide report interval
    // has passed.
    StreamingClock::Get().SetManual(int64_t{1} << 50);
    const test::ScopedLogSourceSink sink;
    MessageLoader loader(MessageLoader::kChunkBytes);
    EXPECT_EQ(Store(loader, Bytes(2041, 1)), -1);
    ASSERT_EQ(sink.Records().size(), 1u);
    EXPECT_EQ(sink.Records()[0].first, "kvstreaming::MessageLoader::LoadMessageFromNetLayer");
    // A result of 0 from rfind with position 0 means that the text starts with this phrase; what
    // follows it is left open.
    EXPECT_EQ(sink.Records()[0].second.rfind("Not enough space available to load message (size=2041)", 0), 0u);
    StreamingClock::Get().SetReal();
}

TEST(StreamingMessageLoader, ReusesLastReleasedChunkAndGrowsRecordsBy512)
{
    MessageLoader loader(4 * MessageLoader::kChunkBytes);
    const int32_t a = Store(loader, Bytes(10, 0));
    const int32_t b = Store(loader, Bytes(10, 0));
    // Read before the release, since b's record may not be used afterwards.
    const int32_t chunkOfB = loader.Record(b).firstChunk;
    loader.ReleaseMessage(b);
    const int32_t c = Store(loader, Bytes(10, 0));
    EXPECT_EQ(loader.Record(c).firstChunk, chunkOfB);
    // The record index is reused as well as the chunk.
    EXPECT_EQ(c, b);
    loader.ReleaseMessage(a);
    loader.ReleaseMessage(c);

    // Empty messages use up records without touching the four chunks.
    for (int i = 0; i < 512; ++i)
        ASSERT_GE(Store(loader, {}), 0);
    EXPECT_EQ(loader.RecordCapacity(), 512u);
    // The bitmap has one bit per record in 32-bit words: 512 / 32 = 16, and 32 words after the
    // growth to 1024.
    EXPECT_EQ(loader.BitmapWords(), 16u);
    ASSERT_GE(Store(loader, {}), 0);
    EXPECT_EQ(loader.RecordCapacity(), 1024u);
    EXPECT_EQ(loader.BitmapWords(), 32u);
    EXPECT_EQ(loader.HighWaterMark(), 513u);

    std::vector<MemoryReportEntry> report;
    const uint64_t bytes = loader.GetMemoryUsage(&report);
    ASSERT_EQ(report.size(), 3u);
    EXPECT_EQ(report[1].objSize, 4u * 2048);
    // 1024 records of 120 bytes plus 32 bitmap words of 4 bytes: 122880 + 128 = 123008.
    EXPECT_EQ(report[2].objSize, 1024u * 120 + 32 * 4);
    EXPECT_EQ(bytes, loader.GetMemoryUsage(nullptr));
}

TEST(StreamingMessageLoader, ReservationUsesTheCapacityRounding)
{
    MessageLoader loader;
    EXPECT_EQ(loader.ReserveChunks(300), 300);
    EXPECT_EQ(loader.ChunkCapacity(), 320u);
    // The argument is a total and not an increase: 200 is already covered by 300 and makes
    // nothing, while 330 makes the missing 30.
    EXPECT_EQ(loader.ReserveChunks(200), 0);
    EXPECT_EQ(loader.ReserveChunks(330), 30);
    EXPECT_EQ(loader.ChunkCapacity(), 384u);
    EXPECT_EQ(loader.ChunksCreated(), 330);
}

// Reserved chunks are taken last made first, and chunks given back go on top
// of what is left of a reserve, also across a second reserve that grows the
// array: the order in which one push per made chunk would hand them out.
TEST(StreamingMessageLoader, ChunksComeFromTheFreeListLastInFirstOut)
{
    MessageLoader loader;
    ASSERT_EQ(loader.ReserveChunks(8), 8);
    const int32_t first = Store(loader, Bytes(3 * 2040, 1));
    ASSERT_GE(first, 0);
    EXPECT_EQ(Chain(loader, first), (std::vector<int32_t>{7, 6, 5}));
    loader.ReleaseMessage(first); // pushes 7, 6, 5: 5 on top, then 6, 7, 4 … 0
    ASSERT_EQ(loader.ReserveChunks(12), 4); // pushes 8 … 11 on top
    EXPECT_EQ(loader.ChunkCapacity(), 16u);
    const int32_t second = Store(loader, Bytes(6 * 2040, 2));
    ASSERT_GE(second, 0);
    // The four new chunks go first, then 5 and 6 from the released message. This leaves 7 and 4
    // down to 0, six chunks in all.
    EXPECT_EQ(Chain(loader, second), (std::vector<int32_t>{11, 10, 9, 8, 5, 6}));
    const auto bytes = Bytes(5 * 2040 + 1, 3);
    // 5 * 2040 + 1 bytes need exactly the six chunks that are left, so the next store of a single
    // byte must fail.
    const int32_t third = Store(loader, bytes);
    ASSERT_GE(third, 0);
    EXPECT_EQ(Chain(loader, third), (std::vector<int32_t>{7, 4, 3, 2, 1, 0}));
    EXPECT_EQ(loader.FreeChunks(), 0);
    EXPECT_LT(Store(loader, Bytes(1, 4)), 0);
    std::vector<uint8_t> out(bytes.size());
    loader.FetchMessage(third, out.data(), true, nullptr);
    EXPECT_EQ(out, bytes);
    EXPECT_EQ(loader.FreeChunks(), 6);
}
} // namespace ke::kvstreaming
