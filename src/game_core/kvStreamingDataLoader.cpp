/*
 * Keeps received messages as linked chunks of one array, with a record for each, and hands them
 * out by record index. LoadMessageFromNetLayer checks the free count, takes a record and fills
 * chunks; FetchMessage walks the chain to copy it out, and with release, or through
 * ReleaseMessage, chunks and record return to their free lists. Both lists run through the free
 * items themselves, chunks by len and records by their first four bytes, so they need no memory of
 * their own. Chunks must be reserved before a message with bytes can be stored; records grow on
 * demand.
 */
#include "game_core/kvStreamingDataLoader.h"

#include "Core/System/Log.h"
#include "Core/Thread/Mutex.h"
#include "game_core/kvStreamingClock.h"
#include "game_core/kvStreamingReportText.h"
#include "kv_t/Capacity.h"
#include "kv_t/PrintStream.h"

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace ke::kvstreaming
{
namespace
{
// Every line of a refused or undone store names the store as its source.
constexpr const char* kLoadSource = "kvstreaming::MessageLoader::LoadMessageFromNetLayer";

// One budget serves all loaders, so a report from one also puts off the next report from another.
struct NoSpaceThrottle
{
    // Guards the count and the time of the last warning, shared by every loader.
    Mutex lock;
    // Multiplies the 0.3 s interval and only rises. The first report leaves it at 2, so the next
    // one needs 0.6 s to have passed, and the one after that 0.9 s.
    uint64_t c KE_GUARDED_BY(lock) = 1;
    double last KE_GUARDED_BY(lock) = 0.0;
    bool started KE_GUARDED_BY(lock) = false;
};
} // namespace

// Puts the record in its unset state. A firstChunk of -1 is an empty chain, on which the loops of
// FetchMessage and ReleaseMessage do nothing.
void MessageLoader::MessageRecord::Reset()
{
    senderId = -1;
    reserved = -2;
    linkStatus = 0;
    recvIndex = 0;
    arrivalTime = ~uint64_t{0};
    firstChunk = -1;
    size = 0;
    ordered = 0;
    for (double& t : netTimes)
        t = -1.0;
}

// Only whole chunks count: 5,000 bytes reserve 2, and anything below 2,048 reserves none.
MessageLoader::MessageLoader(uint64_t initialBytes)
{
    if (initialBytes != 0)
        ReserveChunks(initialBytes / kChunkBytes);
}

MessageLoader::~MessageLoader()
{
    Clear();
}

// n is the free count wanted, not the number to add: with 10 chunks free, asking for 16 creates 6.
int32_t MessageLoader::ReserveChunks(uint64_t n)
{
    if (n <= static_cast<uint64_t>(m_freeChunks))
        return 0;
    const uint64_t m = n - static_cast<uint64_t>(m_freeChunks);
    const uint64_t needed = static_cast<uint64_t>(m_chunksCreated) + m;
    // Chunk indices are int32_t with negative values meaning none, so the total has to fit that
    // type.
    if (needed > INT32_MAX)
        return -1;
    if (needed > m_chunkCapacity)
    {
        const auto capacity = static_cast<uint64_t>(KvGrowCapacity(static_cast<int64_t>(needed)));
        if (capacity > UINT32_MAX)
            return -1;
        // Zeroed by the system: the chunks never written stay zero in the
        // new array without being copied, and in the old one without being
        // overwritten.
        auto* grown = static_cast<Chunk*>(std::calloc(capacity, sizeof(Chunk)));
        if (grown == nullptr)
            return -1;
        if (m_chunks != nullptr)
        {
            const size_t written = sizeof(Chunk) * static_cast<size_t>(m_chunksTouched);
            std::memcpy(grown, m_chunks, written);
            std::memset(static_cast<void*>(m_chunks), 0, written);
            std::free(m_chunks);
        }
        // The chunks now live at a new address: a Chunk reference held across a reserve goes
        // stale, while indices keep their meaning.
        m_chunks = grown;
        m_chunkCapacity = static_cast<uint32_t>(capacity);
    }
    // The new chunks are pushed one after another (len 0, next -1): written
    // only when a store takes them.
    LinkPendingRun();
    // These fields can describe only one run, so the earlier one had to be linked before they are
    // overwritten. Reserving 4 chunks on an empty loader gives low 0, high 4 and next kNone, and a
    // store then takes chunk 3 first, then 2.
    m_pendingLow = m_chunksCreated;
    m_pendingHigh = m_chunksCreated + static_cast<int32_t>(m);
    m_pendingNext = m_freeChunkHead;
    m_freeChunkHead = kPendingRun;
    m_chunksCreated = m_pendingHigh;
    m_freeChunks += static_cast<int32_t>(m);
    return static_cast<int32_t>(m);
}

// Writes an earlier reserve's untaken chunks into the list as their pushes
// would have: each linked to the one below it, the lowest to what followed
// the run, and the link that read kPendingRun to the highest.
void MessageLoader::LinkPendingRun()
{
    if (m_pendingHigh == m_pendingLow)
        return;
    // With low 0, high 3 and next kNone, chunks 0, 1 and 2 get the links kNone, 0 and 1, and below
    // ends as 2, the new top of the run.
    uint32_t below = m_pendingNext;
    for (int32_t index = m_pendingLow; index < m_pendingHigh; ++index)
    {
        Chunk& chunk = Touch(index);
        chunk.next = -1;
        chunk.len = below;
        below = static_cast<uint32_t>(index);
    }
    // The head holds the marker unless returned chunks lie on top of the run; then the walk looks
    // for the one whose len holds it. A run that is not empty has exactly one such link, so the
    // walk ends.
    if (m_freeChunkHead == kPendingRun)
        m_freeChunkHead = below;
    else
        for (uint32_t index = m_freeChunkHead;; index = m_chunks[index].len)
            if (m_chunks[index].len == kPendingRun)
            {
                m_chunks[index].len = below;
                break;
            }
    m_pendingLow = m_pendingHigh = 0;
    m_pendingNext = kNone;
}

// The list must not be empty; the storing loop checks the head for kNone before each call. The
// caller gets a chunk whose len and next it has to set itself.
int32_t MessageLoader::TakeFreeChunk()
{
    --m_freeChunks;
    if (m_freeChunkHead != kPendingRun)
    {
        const auto index = static_cast<int32_t>(m_freeChunkHead);
        // This link may be kPendingRun itself. The marker then moves to the head, and the next
        // take comes from the run.
        m_freeChunkHead = m_chunks[index].len;
        return index;
    }
    const int32_t index = --m_pendingHigh;
    // The run is used up, so its marker must leave the head, or the next take would step below
    // m_pendingLow. The list goes on with the chunks that lay under the run.
    if (m_pendingHigh == m_pendingLow)
    {
        m_freeChunkHead = m_pendingNext;
        m_pendingLow = m_pendingHigh = 0;
        m_pendingNext = kNone;
    }
    // The store writes through m_chunks directly, so the chunk is counted as touched here.
    // ReserveChunks copies, and Clear wipes, only up to that mark.
    Touch(index);
    return index;
}

void MessageLoader::GiveBackChunk(int32_t index)
{
    Chunk& chunk = Touch(index);
    chunk.next = -1;
    chunk.len = m_freeChunkHead; // a free chunk's len links the free list
    m_freeChunkHead = static_cast<uint32_t>(index);
    ++m_freeChunks;
}

bool MessageLoader::GrowRecords()
{
    const uint64_t capacity = static_cast<uint64_t>(m_recordCapacity) + kRecordGrowth;
    if (capacity > INT32_MAX)
        return false;
    auto* records = new (std::nothrow) MessageRecord[capacity];
    // Rounds up to whole words, then to a multiple of 16 words: 512 records take 16 words, 1,024
    // take 32.
    const uint32_t words = static_cast<uint32_t>(((capacity + 31) / 32 + 15) / 16 * 16);
    auto* used = new (std::nothrow) uint32_t[words];
    // Both arrays are obtained before any member changes, so a failure leaves the loader as it
    // was. Deleting the null one does nothing.
    if (records == nullptr || used == nullptr)
    {
        delete[] records;
        delete[] used;
        return false;
    }
    if (m_records != nullptr)
        std::memcpy(static_cast<void*>(records), m_records, sizeof(MessageRecord) * m_recordCapacity);
    // The new array comes uninitialised, so the records past the old ones get their unset values
    // here.
    for (uint64_t i = m_recordCapacity; i < capacity; ++i)
        records[i].Reset();
    std::memset(used, 0, sizeof(uint32_t) * words);
    if (m_used != nullptr)
        std::memcpy(used, m_used, sizeof(uint32_t) * m_bitmapWords);
    if (m_records != nullptr)
        std::memset(static_cast<void*>(m_records), 0, sizeof(MessageRecord) * m_recordCapacity);
    if (m_used != nullptr)
        std::memset(m_used, 0, sizeof(uint32_t) * m_bitmapWords);
    delete[] m_records;
    delete[] m_used;
    m_records = records;
    m_used = used;
    m_recordCapacity = static_cast<uint32_t>(capacity);
    m_bitmapWords = words;
    return true;
}

int32_t MessageLoader::AllocRecord()
{
    if (m_records == nullptr || m_freeRecordHead == kNone)
    {
        // An empty list means that every record is in use, so the high-water mark equals the old
        // capacity and the new records start there. The first growth links 0 to 511 in ascending
        // order, the second 512 to 1,023, each ending in kNone.
        const uint32_t h = m_highWater;
        if (!GrowRecords())
            return -1;
        for (uint32_t i = h; i < m_recordCapacity; ++i)
        {
            const uint32_t next = i + 1 < m_recordCapacity ? i + 1 : kNone;
            std::memcpy(&m_records[i], &next, sizeof next);
        }
        m_freeRecordHead = h;
    }
    const uint32_t index = m_freeRecordHead;
    // The link shares its bytes with senderId, so it has to be read before Reset overwrites them.
    std::memcpy(&m_freeRecordHead, &m_records[index], sizeof m_freeRecordHead);
    m_used[index / 32] |= 1u << (index % 32);
    ++m_usedCount;
    // The mark does not fall when records go back. It bounds the indices handed out since the last
    // Clear, so a walk up to it that asks InUse meets every stored message.
    if (index + 1 > m_highWater)
        m_highWater = index + 1;
    m_records[index].Reset();
    return static_cast<int32_t>(index);
}

void MessageLoader::GiveBackRecord(int32_t index)
{
    MessageRecord& record = m_records[index];
    record.firstChunk = -1;
    record.size = 0;
    const auto i = static_cast<uint32_t>(index);
    // A record already given back is not linked again; a second link would make the list circular
    // or hand one record to two messages.
    if (InUse(i))
    {
        m_used[i / 32] &= ~(1u << (i % 32));
        --m_usedCount;
        std::memcpy(&record, &m_freeRecordHead, sizeof m_freeRecordHead);
        m_freeRecordHead = i;
    }
}

void MessageLoader::ReportNoSpace(uint64_t size)
{
    // Every refusal marks the loader full, so the client always tells its
    // server; only the report lines are rate-limited.
    m_full = 1;
    static NoSpaceThrottle throttle;
    const double now = StreamingClock::Get().NowSeconds();
    {
        // The lock covers only the decision; formatting and logging run after it is released, so
        // other loaders do not wait for them.
        ke::MutexLock guard(throttle.lock);
        // The first refusal reports at once: its interval is taken as passed
        // rather than measured against a time 0.3 s back, which rounding can
        // leave a hair short.
        if (!throttle.started)
            throttle.started = true;
        else if (now - throttle.last < static_cast<double>(throttle.c) * 0.3)
            return;
        throttle.last = now;
        ++throttle.c;
    }
    const std::string text = fmt::format(
        "Not enough space available to load message (size={}) to MessageLoader!\nAvailable capacity: {} chunks\nUsed "
        "capacity: {} chunks\nTotal capacity: {} chunks\nMax data in chunk: {} bytes\nMessages loaded: {}\nMessages "
        "capacity: {}",
        size, m_freeChunks, m_chunksCreated - m_freeChunks, m_chunksCreated, kChunkDataBytes, m_usedCount,
        m_highWater);
    LogAs(CoreMessageLevel::Error, kLoadSource, "{}", text);
    kvOut.SetMsgType(kvMsgRed).WriteStr("Error: ").WriteStr(text.c_str()).WriteStr("\n").SetMsgType(kvMsgGrey);
}

int32_t MessageLoader::LoadMessageFromNetLayer(uint64_t recvIndex, int64_t senderId, const uint8_t* data,
                                               uint64_t size, const double netTimes[8], uint64_t arrivalTime,
                                               int32_t linkStatus)
{
    // With 3 chunks free, 6,120 bytes pass and 6,121 are refused. A size of 0 passes even with no
    // chunks and gets a record with an empty chain.
    if (size > static_cast<uint64_t>(m_freeChunks) * kChunkDataBytes)
    {
        ReportNoSpace(size);
        return -1;
    }
    const int32_t index = AllocRecord();
    if (index < 0)
    {
        LogAs(CoreMessageLevel::Critical, kLoadSource,
              "MessageLoader::LoadMessageFromNetLayer: Failed to create message record as loader is out of "
              "resources - was the client stalling for too long while receiving too many messages from "
              "server? This is a critical error, must stop execution here.");
        return -1;
    }
    MessageRecord& record = m_records[index];
    record.senderId = senderId;
    record.recvIndex = recvIndex;
    record.size = size;
    // Without times the record keeps the -1.0 values from Reset.
    if (netTimes != nullptr)
        std::memcpy(record.netTimes, netTimes, sizeof record.netTimes);
    record.arrivalTime = arrivalTime;
    record.linkStatus = linkStatus;
    uint64_t done = 0;
    int32_t previous = -1;
    while (done < size)
    {
        if (m_freeChunkHead == kNone)
        {
            LogAs(CoreMessageLevel::Critical, kLoadSource,
                  "MessageLoader::LoadMessageFromNetLayer: Failed to store message as loader is out of "
                  "storage - was the client stalling for too long while receiving too many messages from "
                  "server? This is a critical error, must stop execution here.");
            // The chain is complete after each pass, because a new chunk ends in -1 before it is
            // linked. Releasing the record therefore returns exactly the chunks stored so far.
            ReleaseMessage(index);
            return -1;
        }
        const int32_t chunkIndex = TakeFreeChunk();
        Chunk& chunk = m_chunks[chunkIndex];
        // 5,000 bytes become parts of 2,040, 2,040 and 920; only the last chunk can be partly
        // filled.
        const uint64_t part = size - done < kChunkDataBytes ? size - done : kChunkDataBytes;
        std::memcpy(chunk.data, data + done, part);
        chunk.len = static_cast<uint32_t>(part);
        chunk.next = -1;
        if (previous < 0)
            record.firstChunk = chunkIndex;
        else
            m_chunks[previous].next = chunkIndex;
        previous = chunkIndex;
        done += part;
    }
    return index;
}

void MessageLoader::FetchMessage(int32_t recordIndex, uint8_t* dest, bool release, int64_t* outSenderId)
{
    MessageRecord& record = m_records[recordIndex];
    if (outSenderId != nullptr)
        *outSenderId = record.senderId;
    int32_t chunkIndex = record.firstChunk;
    uint64_t offset = 0;
    while (chunkIndex >= 0)
    {
        Chunk& chunk = m_chunks[chunkIndex];
        // GiveBackChunk overwrites both next and len, so the link is saved and the bytes are
        // copied and counted before the chunk goes back.
        const int32_t next = chunk.next;
        std::memcpy(dest + offset, chunk.data, chunk.len);
        offset += chunk.len;
        if (release)
            GiveBackChunk(chunkIndex);
        chunkIndex = next;
    }
    if (release)
        GiveBackRecord(recordIndex);
}

void MessageLoader::ReleaseMessage(int32_t recordIndex)
{
    int32_t chunkIndex = m_records[recordIndex].firstChunk;
    while (chunkIndex >= 0)
    {
        const int32_t next = m_chunks[chunkIndex].next;
        GiveBackChunk(chunkIndex);
        chunkIndex = next;
    }
    GiveBackRecord(recordIndex);
}

// Counts the arrays at full capacity, whether or not their items are in use. 512 records with
// their 16 bitmap words come to 61,504 bytes.
uint64_t MessageLoader::GetMemoryUsage(std::vector<MemoryReportEntry>* report) const
{
    const uint64_t upsize = m_upsize.ByteCapacity();
    const uint64_t chunks = static_cast<uint64_t>(m_chunkCapacity) * kChunkBytes;
    const uint64_t records = static_cast<uint64_t>(m_recordCapacity) * sizeof(MessageRecord) +
                             static_cast<uint64_t>(m_bitmapWords) * 4;
    if (report != nullptr)
    {
        report->push_back({"kv_streaming.mMessageLoader.upsz_buff", upsize, 1, 1});
        report->push_back({"kv_streaming.mMessageLoader.chunk_man", chunks, 1, 1});
        report->push_back({"kv_streaming.mMessageLoader.msg_man", records, 1, 1});
    }
    return upsize + chunks + records;
}

// Leaves the loader empty but usable, with m_full as it stands until ClearFull. Record indices
// given out earlier no longer hold, and chunks have to be reserved again before a message with
// bytes fits.
void MessageLoader::Clear()
{
    // Chunks never written are still zero.
    if (m_chunks != nullptr)
        std::memset(static_cast<void*>(m_chunks), 0, sizeof(Chunk) * static_cast<size_t>(m_chunksTouched));
    std::free(m_chunks);
    m_chunks = nullptr;
    delete[] m_records;
    m_records = nullptr;
    delete[] m_used;
    m_used = nullptr;
    m_upsize.Release();
    m_chunkCapacity = 0;
    m_chunksCreated = 0;
    m_freeChunks = 0;
    m_freeChunkHead = kNone;
    m_pendingLow = m_pendingHigh = 0;
    m_pendingNext = kNone;
    m_chunksTouched = 0;
    m_recordCapacity = 0;
    m_highWater = 0;
    m_bitmapWords = 0;
    m_freeRecordHead = kNone;
    m_usedCount = 0;
}
} // namespace ke::kvstreaming
