#pragma once

// The bookkeeping of the vertex stream that holds rendered RAtom geometry:
// 8-byte quad vertices (_PtRendVertex, one gelm each) in chunks of 1,024.
// A buffer grants a geometry record as many chunks as its gelms need and,
// when none is free, takes chunks back from records granted earlier, the
// oldest age group first (its LRUCache of 28 age groups). It creates no
// graphics object: set-up only records sizes; the voxel scene object makes
// the real stream of the same byte size. Used from one thread at a time.
//
// The geometry records belong to the caller (the renderer's per-state
// records in a KvSlotTable). Grants and releases read three members of
// them: `flags` (bits 17-22 the caller's state, cleared when chunks are
// taken back; bits 23-28 the age group of the grant), `useWord` (bits 5-26
// the last-use stamp) and `chunks` (the chunk chain, null when none).

#include "kv_t/SimpleChain.h"
#include "kv_t/SlotTable.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace KERendVolume
{

struct _CompiledQuadChunk
{
    // Bit 0 free; bits 1-20 buffer index; bits 21-31 vertices written.
    uint32_t word0;
    // Bits 0-19 chunk number; bits 20-31 are left as they are.
    uint32_t word1;

    static constexpr int32_t kVertices = 1024;
};
using QuadChunkLink = _TSimpleChain_<_CompiledQuadChunk>;
static_assert(sizeof(QuadChunkLink) == 16);

// Returns every link of a chain to its pool and empties it.
void FreeChunkChain(QuadChunkLink*& chain);

class _CompiledQuadBuffer
{
public:
    static constexpr int kAttributeCount = 10;
    static constexpr uint32_t kSetUp = 0x1;
    static constexpr uint32_t kPowerOfTwo = 0x1000;
    static constexpr uint32_t kActive = 0x2000;
    static constexpr uint32_t kSizesCountAsAllocated = 0x4000;
    static constexpr uint32_t kRecordStateBits = 0x3F << 17;
    static constexpr uint32_t kAgeGroupShift = 23;
    static constexpr uint32_t kAgeGroupBits = 0x3F << kAgeGroupShift;

    // Element sizes of the vertex attributes, by bit of the attribute mask.
    static constexpr int32_t kAttributeSizes[kAttributeCount] = {12, 16, 8, 8, 12, 8, 4, 4, 4, 8};

    // One quad vertex, the 8-byte gelm: bits 0-17 the coordinates c0, c1, c2;
    // 18 a sibling-index bit; 19-23 first extent - 1; 24-25 orientation;
    // 26-31 untouched; 32-44 U; 45-57 V; 58-62 second extent - 1; 63 a
    // sibling-index bit.
    struct _PtRendVertex
    {
        uint64_t bits;

        enum EncodingSibIdxMode : int32_t
        {
            ENCODE_IN_PLACE = 0,
            ENCODE_AND_ADD_NEW = 1,
            ENCODE_AND_ADD_ALL = 2,
            COUNT_NEW = 3,
            COUNT_ALL = 4,
        };

        // Writes the sibling index into the vertices (grouping mode 1: three
        // bits, 2: four bits, 0: none), splitting quads whose extents need
        // those bits; the result as the mode says, or -1.
        static int32_t EncodeSibIdx(_PtRendVertex* vertices, int32_t count, int32_t grouping, int32_t siblingIndex,
                                    std::vector<_PtRendVertex>* fragments, int32_t mode);
        // One vertex: split (with a fragment array of room for 3) and encode;
        // the number of fragments written (0, 1 or 3).
        static int32_t SplitAndEncode(_PtRendVertex& vertex, int32_t siblingIndex, int32_t grouping,
                                      _PtRendVertex* fragments);
    };

    class LRUCache
    {
    public:
        static constexpr int kGroupCount = 28;

        struct TempGroup
        {
            struct _ContainerRec
            {
                uint32_t recordIndex;
                int32_t chunkCount;
            };
            using Link = _TSimpleChain_<_ContainerRec>;

            int32_t number;
            int32_t lowestAge, highestAge;
            int32_t unused;
            Link* head;
            int32_t totalChunks;
            int32_t recordCount;
            int32_t visits;

            int Push(uint32_t recordIndex, int32_t chunkCount);
            // The first record with the index, unlinked: {index, chunks}, or
            // {-1, 0}.
            std::pair<int32_t, int32_t> Remove(uint32_t recordIndex);
            // The head record, unlinked; false when the group is empty.
            bool PopHead(_ContainerRec& out);
            void FreeAll();
        };

        void Init();
        // The first group whose range holds the age; group 0 when none does.
        int32_t GroupOfAge(int32_t age) const;

        TempGroup groups[kGroupCount];
    };

    struct VideoMemoryRecord
    {
        int32_t unused;
        int32_t byteSize;
        uint64_t handle; // 0: none
        uint64_t unused2;
    };
    struct CpuCopyRecord
    {
        uint8_t* data;
        int32_t byteSize;
    };

    // Quad records of the renderer and their corners.
    struct QuadRecord
    {
        uint32_t origin[3]; // 1/64 units
        uint32_t extentA, extentB;
        int32_t scale;
        int32_t axisA[3], axisB[3];
        int32_t cell[3];
    };
    struct QuadRecordInt
    {
        int32_t origin[3];
        uint8_t shift;
        uint32_t extentA, extentB;
        int32_t axisA[3], axisB[3];
    };
    static void GetQuadOrigin(const QuadRecord& quad, float out[3]);
    static void GetQuadCorners(const QuadRecord& quad, float out[4][3]);
    static void GetQuadCornersInt(const QuadRecordInt& quad, int32_t out[4][3]);

    int Setup(int32_t index, uint32_t attributeMask, uint64_t byteBudget, bool powerOfTwo, bool verbose);
    int CreateChunks();
    // Gives every link, group record and copy back and zeroes the record.
    // Chunks that records still hold stay in their chains.
    void Release();
    uint64_t GetAllocatedBytes(bool countVideoMemory, bool countCpuCopies) const;

    // count chunks for the record, reclaiming from the oldest age groups when
    // too few are free; 0 or -1.
    template <class TRecord>
    int GrantChunks(KvSlotTable<TRecord>& records, int32_t recordIndex, int32_t count);

    // The age reference of grants, in the units of the records' last-use
    // stamps; the renderer advances it every frame.
    void SetCurrentTime(int32_t time) { currentTime = time; }

    bool IsActive() const { return (flags & kActive) != 0; }

    // Marks every chunk of the chain free and puts the chain in front of the
    // free chain; the number of chunks.
    int32_t TakeBackChain(QuadChunkLink*& chain);

    int32_t bufferIndex;
    int32_t activePosition; // -1 when not listed
    uint32_t flags;
    int32_t capacity; // elements, a multiple of 4
    int32_t chunkCount;
    QuadChunkLink* freeChain;
    int32_t freeCount;
    LRUCache lruCache;
    int32_t currentTime;
    VideoMemoryRecord videoMemory[kAttributeCount];
    CpuCopyRecord cpuCopies[kAttributeCount];

private:
    bool ProbeContainerPool() const;
    static void PrintBadCountWarning(int32_t count);
};

// The table of buffers; the voxel geometry uses one.
class _CompiledQuadBufferMan
{
public:
    static constexpr int kMaxActive = 32;
    static constexpr uint32_t kGeometryAttributeMask = 512; // attribute 9 alone

    _CompiledQuadBufferMan() { Init(); }
    ~_CompiledQuadBufferMan();
    _CompiledQuadBufferMan(const _CompiledQuadBufferMan&) = delete;
    _CompiledQuadBufferMan& operator=(const _CompiledQuadBufferMan&) = delete;

    void Init();
    void Configure(uint64_t byteBudget);
    int AllocBuffers(uint64_t byteBudget, bool verbose);
    int32_t AcquireBuffer();
    // Releases every buffer's contents (records stay, zeroed), rebuilds the
    // active list and stores the configuration.
    void ReleaseVRAM(uint32_t attributeMask, int32_t bufferCount, uint64_t byteBudget, bool powerOfTwo);
    // Frees the slots, gives the records back and frees the table.
    void FreeTable();
    uint64_t GetAllocatedBytes(bool countVideoMemory, bool countCpuCopies) const;
    int32_t GetChunkCountFor(int32_t vertexCount) const;
    void RebuildActiveList();

    template <class TRecord>
    int ReleaseChunks(KvSlotTable<TRecord>& records, int32_t recordIndex);

    _CompiledQuadBuffer* GetBuffer(int32_t index) const { return m_buffers.IsUsed(index) ? m_buffers.Get(index) : nullptr; }
    int32_t GetActiveCount() const { return m_activeCount; }
    int32_t GetActive(int32_t position) const { return m_active[position]; }

private:
    KvSlotTable<_CompiledQuadBuffer> m_buffers{32, 1};
    uint32_t m_attributeMask = 0;
    int32_t m_bufferCount = 0;
    uint64_t m_byteBudget = 0;
    bool m_powerOfTwo = false;
    int32_t m_active[kMaxActive] = {};
    int32_t m_activeCount = 0;
};

// --- Templates over the caller's geometry records ---------------------------

template <class TRecord>
int _CompiledQuadBuffer::GrantChunks(KvSlotTable<TRecord>& records, int32_t recordIndex, int32_t count)
{
    if (count <= 0)
    {
        PrintBadCountWarning(count);
        return -1;
    }
    if (!ProbeContainerPool())
        return -1;
    if (!records.IsUsed(recordIndex) || !records.Get(recordIndex) || records.Get(recordIndex)->chunks)
        return -1;
    TRecord& record = *records.Get(recordIndex);

    for (int group = LRUCache::kGroupCount - 1; group >= 0 && freeCount < count; --group)
    {
        LRUCache::TempGroup& temp = lruCache.groups[group];
        LRUCache::TempGroup::_ContainerRec popped;
        while (freeCount < count && temp.PopHead(popped))
        {
            const auto index = static_cast<int32_t>(popped.recordIndex);
            if (records.IsUsed(index) && records.Get(index) && records.Get(index)->chunks)
            {
                TRecord& holder = *records.Get(index);
                TakeBackChain(holder.chunks);
                holder.flags &= ~kRecordStateBits;
            }
        }
    }
    if (freeCount < count)
        return -1;

    // The first count links of the free chain, in chain order.
    QuadChunkLink* granted = freeChain;
    QuadChunkLink* last = granted;
    for (int32_t i = 1; i < count; ++i)
        last = last->next;
    freeChain = last->next;
    last->next = nullptr;
    for (QuadChunkLink* link = granted; link; link = link->next)
        link->value.word0 &= ~1u;
    freeCount -= count;
    record.chunks = granted;

    const int32_t stamp = static_cast<int32_t>(record.useWord >> 5 & 0x3FFFFF);
    const int32_t group = lruCache.GroupOfAge(currentTime - stamp);
    record.flags = (record.flags & ~kAgeGroupBits) | static_cast<uint32_t>(group) << kAgeGroupShift;
    if (lruCache.groups[group].Push(static_cast<uint32_t>(recordIndex), count) != 0)
    {
        TakeBackChain(record.chunks);
        return -1;
    }
    return 0;
}

template <class TRecord>
int _CompiledQuadBufferMan::ReleaseChunks(KvSlotTable<TRecord>& records, int32_t recordIndex)
{
    if (!records.IsUsed(recordIndex) || !records.Get(recordIndex))
        return -1;
    TRecord& record = *records.Get(recordIndex);
    record.flags &= ~_CompiledQuadBuffer::kRecordStateBits;
    if (!record.chunks)
        return -1;
    const auto bufferIndex = static_cast<int32_t>(record.chunks->value.word0 >> 1 & 0xFFFFF);
    _CompiledQuadBuffer* buffer = GetBuffer(bufferIndex);
    if (buffer && buffer->IsActive())
    {
        const auto group = static_cast<int32_t>((record.flags & _CompiledQuadBuffer::kAgeGroupBits) >>
                                                _CompiledQuadBuffer::kAgeGroupShift);
        if (group < _CompiledQuadBuffer::LRUCache::kGroupCount)
            buffer->lruCache.groups[group].Remove(static_cast<uint32_t>(recordIndex));
        buffer->TakeBackChain(record.chunks);
        return 0;
    }
    FreeChunkChain(record.chunks);
    return 0;
}

} // namespace KERendVolume
