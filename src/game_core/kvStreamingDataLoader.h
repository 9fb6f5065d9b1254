#pragma once

// MessageLoader: every streaming message from its arrival on the network
// thread until a streaming frame's ingest has handled it. Message bytes live
// in 2,048-byte chunks (2,040 data bytes each) of a pool reserved once; each
// stored message has one record. The loader has no lock: every call on a
// running engine is made under the engine's streaming mutex.
//
// Storing never allocates chunks; a message larger than the free chunks is
// refused whole, the full flag is set and the refusal is reported at growing
// intervals (0.3 s, then 0.6 s, 0.9 s, ... after the previous report).

#include "game_core/NonShrinkingBuffer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ke::kvstreaming
{
struct MemoryReportEntry
{
    std::string name;
    uint64_t objSize = 0;
    uint64_t allC = 0;
    uint64_t usedC = 0;
};

class MessageLoader
{
public:
    static constexpr uint32_t kChunkBytes = 2048;
    static constexpr uint32_t kChunkDataBytes = 2040;
    static constexpr uint32_t kRecordGrowth = 512;
    static constexpr uint32_t kNone = ~uint32_t{0};

    struct Chunk
    {
        uint32_t len;
        int32_t next;
        uint8_t data[kChunkDataBytes];
    };
    static_assert(sizeof(Chunk) == kChunkBytes);

    struct MessageRecord
    {
        int64_t senderId;
        int32_t reserved;
        int32_t linkStatus;
        uint64_t recvIndex;
        uint64_t arrivalTime;
        int32_t firstChunk;
        uint64_t size;
        uint8_t ordered;
        double netTimes[8];

        void Reset();
    };
    static_assert(sizeof(MessageRecord) == 120);

    explicit MessageLoader(uint64_t initialBytes = 0);
    ~MessageLoader();
    MessageLoader(const MessageLoader&) = delete;
    MessageLoader& operator=(const MessageLoader&) = delete;

    // Makes at least n chunks free; the number created, 0, or -1 when the
    // array could not grow (the old chunks stay intact).
    int32_t ReserveChunks(uint64_t n);
    // The record now holding the message, or -1 when nothing was stored.
    int32_t LoadMessageFromNetLayer(uint64_t recvIndex, int64_t senderId, const uint8_t* data, uint64_t size,
                                    const double netTimes[8], uint64_t arrivalTime, int32_t linkStatus);
    // Copies the message into dest (room for its size); with release the
    // chunks and record go back as it copies.
    void FetchMessage(int32_t recordIndex, uint8_t* dest, bool release, int64_t* outSenderId);
    void ReleaseMessage(int32_t recordIndex);

    uint32_t HighWaterMark() const { return m_highWater; }
    bool InUse(uint32_t index) const
    {
        return index < m_recordCapacity && (m_used[index / 32] >> (index % 32) & 1u) != 0;
    }
    MessageRecord& Record(uint32_t index) { return m_records[index]; }
    const Chunk& GetChunk(int32_t index) const { return m_chunks[index]; }
    int32_t UsedRecords() const { return m_usedCount; }
    int32_t FreeChunks() const { return m_freeChunks; }
    int32_t ChunksCreated() const { return m_chunksCreated; }
    uint32_t ChunkCapacity() const { return m_chunkCapacity; }
    uint32_t RecordCapacity() const { return m_recordCapacity; }
    uint32_t BitmapWords() const { return m_bitmapWords; }

    bool IsFull() const { return m_full != 0; }
    void ClearFull() { m_full = 0; }

    StreamBuffer& UpsizeBuffer() { return m_upsize; }

    uint64_t GetMemoryUsage(std::vector<MemoryReportEntry>* report) const;
    void Clear();

private:
    int32_t AllocRecord();
    bool GrowRecords();
    void GiveBackChunk(int32_t index);
    int32_t TakeFreeChunk();
    void LinkPendingRun();
    Chunk& Touch(int32_t index)
    {
        if (index >= m_chunksTouched)
            m_chunksTouched = index + 1;
        return m_chunks[index];
    }
    void GiveBackRecord(int32_t index);
    void ReportNoSpace(uint64_t size);

    // Chunks.
    uint32_t m_chunkCapacity = 0;
    int32_t m_chunksCreated = 0;
    Chunk* m_chunks = nullptr;
    int32_t m_freeChunks = 0;
    uint32_t m_freeChunkHead = kNone;
    // The chunks that the last reserve made and no store has taken yet are
    // free without being written: they lie in the free list where a link (or
    // the head) reads kPendingRun, highest first as their pushes would have
    // put them, and the list goes on below them with m_pendingNext. The
    // array comes zeroed from the system, so a reserve of many megabytes
    // costs memory only as its chunks are used. Chunks from m_chunksTouched
    // on were never written and are still zero.
    static constexpr uint32_t kPendingRun = kNone - 1;
    int32_t m_pendingLow = 0;
    int32_t m_pendingHigh = 0;
    uint32_t m_pendingNext = kNone;
    int32_t m_chunksTouched = 0;
    // Records.
    uint32_t m_recordCapacity = 0;
    uint32_t m_highWater = 0;
    MessageRecord* m_records = nullptr;
    uint32_t m_bitmapWords = 0;
    uint32_t* m_used = nullptr;
    uint32_t m_freeRecordHead = kNone;
    int32_t m_usedCount = 0;

    StreamBuffer m_upsize;
    uint8_t m_full = 0;
};
} // namespace ke::kvstreaming
