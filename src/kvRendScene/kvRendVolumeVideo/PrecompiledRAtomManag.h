#pragma once

// The in-memory model of precompiled render-atom (RAtom) data. A stream
// (_PrecompiledRAtomManag, one per geometry source) holds RAtom timelines,
// found by position through 64 per-level hash tables; a timeline holds its
// states in time order; a state holds its texture segments (TSegms) and its
// geometry chunks (gchunks of gelms) as lists of fixed-size elements of the
// process-wide CoderMan's sized allocator.
//
// The engine's conventions hold: int results (-1 on failure), report lines on
// kvOut, nothing half-built left behind. A stream has no lock: one thread owns
// it. List nodes and hash entries come from element pools through per-thread
// batches, so any thread may allocate and free them.

#include "Core/File/FileReplacement.h"
#include "Core/Thread/Mutex.h"
#include "kv_t/Bitmap.h"
#include "kv_t/Geometry.h"
#include "kv_t/SizedAllocator.h"
#include "kvRendScene/kvRendVolumeCompiledQuadBuffer/CompiledQuadBuffer.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class TPrintStream;
struct ZSTD_DCtx_s;

namespace KERendVolume
{

class CoderMan;

class _PrecompiledRAtomManag
{
public:
    // The 16 bytes of an RAtom's place, also stored in KEVV files.
    struct _RAtomPos
    {
        int32_t x = 0, y = 0, z = 0; // DC coordinates shifted right by the SDP
        int8_t level = 0;            // SDP - 13
        uint8_t reserved = 0;
        uint16_t entityId = 0xFFFF; // 0xFFFF: none, read as -1

        _RAtomPos() = default;
        _RAtomPos(int32_t entity, const int32_t dc[3], uint32_t sdp);

        int8_t GetLevel() const { return level; }
        void SetLevel(int8_t value) { level = value; }
        int32_t GetEntityId() const { return entityId == 0xFFFF ? -1 : entityId; }
        // Only -1 and 0 to 65534 fit; anything else ends the process.
        void SetEntityId(int32_t id);
        bool Matches(const _RAtomPos& other) const;
    };

    struct _RAtomTimePos : _RAtomPos
    {
        uint64_t key = 0;

        _RAtomTimePos() = default;
        _RAtomTimePos(int32_t entity, const int32_t dc[3], uint32_t sdp, uint64_t timeKey);
    };

    struct _GChunkListElm
    {
        int32_t elm;
        _GChunkListElm* next;
    };

    struct _TSegmListElm
    {
        int32_t elm;
        uint16_t u0, v0; // place in the volume material texture; 0xFFFF: not placed
        _TSegmListElm* next;
    };

    // Storage forms in the high four bits of a header's flags byte.
    static constexpr uint8_t kStorageFormMask = 0xF0;
    static constexpr uint8_t kEncodingMask = 0x0F;

    struct _RAtomStateRec
    {
        struct _TSegmData
        {
            // The 16-byte header, as stored in files and messages.
            struct Header
            {
                uint8_t resX, resY;
                int16_t count;
                uint8_t bitsPerSample;
                uint8_t sampleFormat;
                uint8_t flags;
                uint8_t reserved;
                int32_t storedSize;
                int32_t dataSize;
            } header;
            _TSegmListElm* list;
            uint8_t* block; // storage forms other than 0

            enum SampleFormat : uint8_t
            {
                FORMAT_R8G8B8A8 = 0,
                FORMAT_KE_ENCODED = 1,
                FORMAT_S3TC_DXT1 = 2,
                FORMAT_S3TC_DXT3 = 3,
                FORMAT_S3TC_DXT5 = 4,
                FORMAT_ETC2_PTALPHA = 5,
            };

            int32_t GetStorageForm() const { return header.flags >> 4; }
            // Bytes of one TSegm.
            int32_t GetTSegmSize() const { return header.bitsPerSample * header.resX * header.resY / 8; }
            bool IsHeaderValid() const;
            // The TSegms one after the other into destination (room for every
            // TSegm whole); with an index map, each TSegm's cell gets its
            // serial number, the map growing as needed. 0, or -1 when the map
            // cannot grow.
            int SerializeTo(TSizedAllocator::SizedElmMan* elmMan, uint8_t* destination, Bitmap* indexMap) const;

            int _AddTSegm(TSizedAllocator::SizedElmMan* elmMan, const void* source, int32_t length, uint16_t u0,
                          uint16_t v0, bool update);
            int AddTSegmsFromBuffer(TSizedAllocator::SizedElmMan* elmMan, const void* buffer, int32_t bytes,
                                    bool update);
            void _RemoveFirstTSegm(TSizedAllocator::SizedElmMan* elmMan, bool update);
            void Release(TSizedAllocator::SizedElmMan* elmMan, bool update);
        };

        struct _GeomData
        {
            struct Header
            {
                int16_t gchunkCount;
                uint16_t gelmsPerGChunk;
                uint16_t gelmCount;
                uint8_t gelmSize;
                uint8_t uShift, uWidth, vShift, vWidth;
                uint8_t flags;
                int32_t storedSize;
            } header;
            int32_t dataSize;
            _GChunkListElm* list;
            uint8_t* block; // storage forms 1 and 2

            int32_t GetStorageForm() const { return header.flags >> 4; }
            // Bytes of one gchunk.
            int32_t GetGChunkSize() const { return header.gelmSize * header.gelmsPerGChunk; }
            bool IsHeaderValid() const;
            // The gchunks one after the other into destination (room for
            // every gchunk whole); with an index map the texture references
            // go from the atlas into the TSegm-relative form. With a grouping
            // the sibling-index bits are reset. The number of gelms whose
            // reference found no TSegm, 0 after an error.
            int32_t _SerializeTo(TSizedAllocator::SizedElmMan* elmMan, uint8_t* destination, uint8_t resX, uint8_t resY,
                                 const Bitmap* indexMap, int32_t grouping) const;
            // A stable bucket sort of the 8-byte gelms by depth along their
            // normal, front faces of the given facing last-to-first. 0 or -1.
            int SortGElmsByOcclusion(TSizedAllocator::SizedElmMan* elmMan, uint8_t facing);

            int _AddGChunk(TSizedAllocator::SizedElmMan* elmMan, const void* source, int32_t length, bool append,
                           bool update);
            int AddGChunksFromBuffer(TSizedAllocator::SizedElmMan* elmMan, const void* buffer, int32_t bytes,
                                     bool update);
            int AppendGElms(TSizedAllocator::SizedElmMan* elmMan, const void* gelms, int32_t count);
            void _RemoveFirstGChunk(TSizedAllocator::SizedElmMan* elmMan, bool update);
            void Release(TSizedAllocator::SizedElmMan* elmMan, bool update);
        };

        int32_t timeFrom, timeTo; // valid for timeFrom <= t < timeTo
        uint8_t fileIndex;        // 255: none (states of the live link)
        uint8_t loaded;
        uint8_t reserved0;
        int32_t reserved1;
        uint64_t dataOffset;
        _TSegmData tsegms;
        _GeomData geom;

        // An empty state: times -1, no file, not loaded, zero headers.
        void Reset(int32_t from = -1, int32_t to = -1);
        void Release(TSizedAllocator::SizedElmMan* gchunkElmMan, TSizedAllocator::SizedElmMan* tsegmElmMan);
        bool IsLoaded() const { return loaded == 1; }
        // The gelms of one gchunk from the TSegm-relative into the atlas
        // form, through the origins (u0 low, v0 high 32 bits) of the state's
        // TSegms; destination may be source. The number of defect gelms.
        int32_t DeserializeGElms(void* destination, const void* source, int32_t bytes, const uint64_t* origins,
                                 int32_t entries) const;
    };
    static_assert(sizeof(_RAtomPos) == 16);
    static_assert(sizeof(_RAtomStateRec::_TSegmData::Header) == 16);
    static_assert(sizeof(_RAtomStateRec::_GeomData::Header) == 16);

    struct _RAtomTimeline
    {
        int32_t x, y, z;
        int8_t level;
        uint32_t capacity;
        int32_t count;
        _RAtomStateRec* states;

        int32_t FindStateAtTime(int32_t t) const;
        // Indices of the last state ending at or before t, the state holding
        // t and the first state starting after t; -1 where there is none.
        void FindNeighbourStates(int32_t t, int32_t& before, int32_t& at, int32_t& after) const;
        int32_t InsertAndGet(int32_t from, int32_t to);
        // count -1 grows a full array by one rounding step; 0 or -1.
        int Reserve(int32_t count);
        void FreeStates();
    };

    class _RAtomTimelineMan
    {
    public:
        struct HTElm
        {
            int32_t x, y, z;
            uint32_t timeline;
            HTElm* next;
        };

        // One level's open hash table of timeline positions.
        struct LevelTable
        {
            static constexpr uint32_t kMinBuckets = 16;

            std::vector<HTElm*> buckets;
            uint32_t count = 0;
            bool resizeAllowed = true;
            bool freeWhenEmpty = true;
            uint32_t growThreshold = 1;
            uint32_t shrinkThreshold = 0;

            static uint32_t Hash(int32_t x, int32_t y, int32_t z);
            const HTElm* Find(int32_t x, int32_t y, int32_t z) const;
            int Insert(uint32_t timeline, int32_t x, int32_t y, int32_t z);
            int Remove(int32_t x, int32_t y, int32_t z);
            int Resize(uint32_t bucketCount);
            void Clear();
        };

        static constexpr int32_t kSlotGrowth = 16384;
        static constexpr int kLevelTables = 64;

        _RAtomTimelineMan() = default;
        ~_RAtomTimelineMan() { Clear(); }
        _RAtomTimelineMan(const _RAtomTimelineMan&) = delete;
        _RAtomTimelineMan& operator=(const _RAtomTimelineMan&) = delete;

        int32_t FindTimeline(int32_t x, int32_t y, int32_t z, int8_t level) const;
        int32_t GetOrAlloc(int32_t x, int32_t y, int32_t z, int8_t level, int32_t reserve);
        _RAtomTimeline& GetTimeline(int32_t index) { return m_slots[index]; }
        const _RAtomTimeline& GetTimeline(int32_t index) const { return m_slots[index]; }
        bool IsAllocated(int32_t index) const;
        int32_t AllocTimeline(int32_t x, int32_t y, int32_t z, int8_t level);
        void FreeTimeline(int32_t index);
        // Takes an allocated timeline out of its level table and frees it
        // (the caller released its states' data).
        void RemoveTimeline(int32_t index);
        // Frees every timeline's state array (the caller released the data),
        // the tables and the slots.
        void Clear();

        int32_t GetHighWaterMark() const { return m_highWater; }
        int32_t GetCount() const { return m_count; }
        const LevelTable& GetLevelTable(int8_t level) const { return m_tables[static_cast<uint8_t>(level) % 64]; }

    private:
        LevelTable& TableOf(int8_t level) { return m_tables[static_cast<uint8_t>(level) % 64]; }

        std::vector<_RAtomTimeline> m_slots;
        std::vector<uint32_t> m_occupied; // one bit per slot
        int32_t m_freeHead = -1;          // threaded through the free slots' count field
        int32_t m_highWater = 0;
        int32_t m_count = 0;
        LevelTable m_tables[kLevelTables];
    };

    enum TimingMode : int32_t
    {
        TIMING_FRAMES = 0,
        TIMING_MS = 1,
        TIMING_US = 2,
        TIMING_BY_CHANGE = 3,
    };

    enum StreamingMode : uint32_t
    {
        PLACEMENT_INDEX_FIRST = 1,
        PLACEMENT_INDEX_LAST = 2,
        PLACEMENT_INTERLEAVED = 3,
        STREAM_IN_FILE = 16,
        STREAM_IN_LINK = 17,
    };

    // Options of OpenFile and OpenLink.
    static constexpr uint32_t kOptionRewrite = 0x1;
    static constexpr uint32_t kOptionUntimed = 0x2;
    static constexpr uint32_t kOptionFlag3 = 0x8;
    static constexpr uint32_t kOptionRAMCopy = 0x100;

    static constexpr int64_t kDefaultFrameTimeUs = 40000;
    static constexpr size_t kFileHeaderBytes = 32;
    static constexpr size_t kBlockHeaderBytes = 20;
    static constexpr size_t kTimelineRecordBytes = 20;
    static constexpr size_t kStateRecordBytes = 52;
    static constexpr size_t kStateBlockRecordBytes = 72;
    static constexpr int32_t kMaxTimelinesPerIndexBlock = 512;

    // The file I/O buffer: never shrinks, grows in steps of 1,048,576 u64.
    struct _tNonShrinkingBuffer
    {
        static constexpr uint64_t kGranule = 1048576;

        int64_t capacity = 0; // elements
        uint64_t largestAsked = 0;
        uint64_t* elements = nullptr;

        ~_tNonShrinkingBuffer() { Release(); }
        int Upsize(uint64_t bytes, bool remember, const char* sourceFile, uint32_t sourceLine, uint64_t suspicious);
        void Release();
        uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(elements); }
    };

    // One opened KEVV file or live link.
    struct _FileRec
    {
        static constexpr size_t kRAMBlockBytes = 65536;

        enum Counter
        {
            ReadOps,
            BytesRead,
            BytesNotRead,
            BlocksRead,
            StateRecordsRead,
            IndexBlocksRead,
            StatesLoaded,
            StateBlocksRead,
            WriteOps,
            BytesWritten,
            BytesNotWritten,
            BlocksWritten,
            StateRecordsWritten,
            IndexBlocksWritten,
            StateDataWritten,
            StateDataBlocksWritten,
            CounterCount
        };

        // A written file is the temporary file of its replacement, which
        // takes the target's place when the file is closed finished.
        std::FILE* file = nullptr;
        std::unique_ptr<ke::FileReplacement> replacement;
        uint32_t mode = 0;
        int32_t state = 0; // 0 open, 2 index written
        int32_t timingMode = 0;
        int64_t frameTimeUs = kDefaultFrameTimeUs;
        int32_t tag = 0;
        uint32_t flags = 0;
        int64_t lastPosition = -1;
        int64_t position = 0;
        uint32_t placement = 0;
        int64_t indexOffset = -1;
        int32_t levelOffset = 0;
        // States that the reservation hints of the state block records may
        // still reserve: no more than the file has records for, so that hints
        // of many timelines cannot add up past the file's size.
        uint64_t reservableStates = 0;
        // Decoded bytes that the state blocks loaded with the header may still
        // unpack to: bounded by the file's size, so that highly compressed
        // states cannot add up to far more memory than the file could fill.
        uint64_t unpackableBytes = 0;
        uint64_t counters[CounterCount] = {};
        std::vector<uint8_t*> ramBlocks;
        uint64_t ramSize = 0;
        std::string path;

        _FileRec() = default;
        ~_FileRec() { Close(false); }
        _FileRec(const _FileRec&) = delete;
        _FileRec& operator=(const _FileRec&) = delete;

        bool IsWriting() const { return mode >= PLACEMENT_INDEX_FIRST && mode <= PLACEMENT_INTERLEAVED; }
        bool IsUntimed() const { return (flags & kOptionUntimed) != 0; }
        void SetTiming(int32_t mode, int32_t frameTime);
        int64_t Read(void* destination, int64_t itemSize, int64_t items);
        // Writes with the write bookkeeping; items written.
        int64_t Write(const void* source, int64_t itemSize, int64_t items);
        int Seek(uint64_t target);
        int64_t GetFileSize(bool flush);
        // Bytes from the current position to the end of the file (or copy).
        int64_t BytesLeft();
        int64_t MakeSpace(int64_t at, uint64_t bytes, int64_t bufferSize);
        void MakeRAMCopy();
        void DropRAMCopy();
        // Closes the file and drops the copy; with print the counters follow.
        // A written file replaces its target when keep is set and its index
        // is written (state 2); otherwise the target stays as it was. False
        // when the replacement failed.
        bool Close(bool print = true, bool keep = true);
        void PrintCounters() const;
    };

    struct StreamRootInfo
    {
        int32_t timingMode = 0;
        int64_t frameTimeUs = -1;
        int32_t minTime = INT32_MAX, maxTime = 0;
        int32_t minLevel = INT32_MAX, maxLevel = INT32_MIN;
        AABB3i boxDC{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MIN};
        uint64_t geomTimelines = 0, emptyTimelines = 0, corruptTimelines = 0, states = 0;

        void Print(TPrintStream& out) const;
    };

    explicit _PrecompiledRAtomManag(CoderMan* coderMan);
    // Releases every timeline's data.
    ~_PrecompiledRAtomManag();
    _PrecompiledRAtomManag(const _PrecompiledRAtomManag&) = delete;
    _PrecompiledRAtomManag& operator=(const _PrecompiledRAtomManag&) = delete;

    TSizedAllocator::SizedElmMan* GetSizedElmMan(int32_t bytes);
    // The state record as stored (times, offset, headers, geometry data size);
    // storage forms are cleared so both kinds of data count as pooled.
    int32_t AddRAtomStateHeader(uint8_t fileIndex, int32_t timeline, const _RAtomStateRec& record);
    // Bit 0 when the state held gchunks, bit 1 when it held TSegms; -1 for a
    // timeline or state that does not exist.
    int32_t _ReleaseRAtomStateStorableData(int32_t timeline, int32_t state, bool update);
    int32_t _AddMissingParentTimelines(int32_t topLevel);
    // Writes the timeline RAtom's sibling index into the state's gelms (see
    // _PtRendVertex::EncodeSibIdx for the modes); -1 for a state that cannot
    // be encoded.
    int32_t EncodeRAtomSiblingIdx(int32_t timeline, int32_t state, int32_t grouping, int32_t mode,
                                  std::vector<_CompiledQuadBuffer::_PtRendVertex>* addedGElms);
    int32_t CountSiblingEncodedGElms(int32_t timeline, int32_t state, int32_t grouping);
    StreamRootInfo& CalcStreamRootInfo(StreamRootInfo& out) const;
    // Releases the data of every state of every timeline, last first, and
    // empties the timeline manager.
    void ReleaseAllTimelines();

    // --- KEVV files and live links ---
    int32_t OpenFile(const char* path, uint32_t mode, uint32_t options, int32_t tag);
    int32_t OpenLink(const char* name, int32_t mode, uint32_t options, int32_t tag);
    int _LoadFileHeader(bool loadStateBlocks, int32_t grouping);
    // The same, each file's state blocks loaded unless its header puts the
    // index first (placement 1).
    int _LoadFileHeader(int32_t grouping);
    int _SeekAndLoadRAtomStateData(uint32_t fileIndex, uint32_t timeline, uint32_t state, bool inStateBlock,
                                   int32_t grouping);
    int _CheckRAtomStateHeaderConsistency(const _RAtomStateRec& present, uint8_t fileIndex, const uint8_t* record);
    int _LoadData(uint32_t fileIndex, _tNonShrinkingBuffer& buffer, uint64_t hold, uint64_t read, uint64_t offset);
    int _LoadDecodeData(uint32_t fileIndex, _tNonShrinkingBuffer& buffer, uint32_t encoding, uint64_t storedSize,
                        uint64_t dataSize);
    int _LoadRAtomStateTSegmData(uint32_t fileIndex, uint32_t timeline, uint32_t state, int32_t grouping);
    int _LoadRAtomStateGChunkData(uint32_t fileIndex, uint32_t timeline, uint32_t state, int32_t grouping);
    // Writes the header and the index of a written file, by its placement.
    int32_t _WriteFileRAtomTimelines(uint32_t fileIndex, bool close);
    int32_t _WriteFileRAtomTimelinesBlock(uint32_t fileIndex, int32_t block, int32_t& cursor, uint64_t base);
    int _WriteFileRAtomTimelinesBlockRAtomStates(uint32_t fileIndex, int32_t block, const int32_t* timelines,
                                                  int32_t count, uint64_t base);
    // Records a type 2 block of states (each record followed by its TSegm
    // and geometry data in the encoding asked: 0 raw, 1 LZMA, 2 zstd) at the
    // end of a written file; the states' data offsets then point into it.
    struct StateRef
    {
        int32_t timeline;
        int32_t state;
    };
    int32_t _WriteFileRAtomStatesBlock(uint32_t fileIndex, const StateRef* states, int32_t count, uint32_t encoding);
    // Finishes every written file and closes every record.
    void CloseAllFiles();

    // The largest decoded or stored part of a state that is read (bytes).
    void SetMaxStateDataBytes(uint64_t bytes) { m_maxStateDataBytes = bytes; }

    _RAtomTimelineMan& GetTimelineMan() { return m_timelines; }
    const _RAtomTimelineMan& GetTimelineMan() const { return m_timelines; }
    _FileRec* GetFileRec(uint32_t index) { return index < m_fileRecs.size() ? m_fileRecs[index].get() : nullptr; }
    int32_t GetFileRecCount() const { return static_cast<int32_t>(m_fileRecs.size()); }

private:
    void ReleaseState(_RAtomStateRec& state, bool update);
    int32_t AppendFileRec();
    int32_t _LoadFileDataBlocks(uint32_t fileIndex, bool loadStateBlocks, int32_t grouping);
    // stateBlocks 1 or 0 for every file, -1 by each file's placement.
    int LoadFileHeaders(int32_t stateBlocks, int32_t grouping);
    int32_t LoadIndexBlock(uint32_t fileIndex, uint32_t count);
    int32_t _LoadFileRAtomStatesData(uint32_t fileIndex, uint32_t count, int32_t grouping);
    // A stored or decoded part of this size may be read from the record.
    bool StateDataFits(_FileRec& rec, uint64_t bytes, uint64_t storedBytes);

    std::vector<std::unique_ptr<_FileRec>> m_fileRecs;
    _tNonShrinkingBuffer m_ioBuffer;
    ZSTD_DCtx_s* m_zstd = nullptr;
    uint64_t m_maxStateDataBytes = uint64_t{1} << 30;
    _RAtomTimelineMan m_timelines;
    CoderMan* m_coderMan;
};

const char* GetTSegmSampleFormatName(uint8_t format, bool shortName);
int32_t GetRAtomSiblingIdx(const int32_t point[3], uint32_t shift, int32_t grouping);
// The four-colour palette of an RGB565 pair (colour 0 in the low 16 bits).
void DecodeRGB565PairToPalette(uint32_t colours, float out[4][3]);

// The process-wide table of streams and the sized allocator that holds their
// gchunks and TSegms.
class CoderMan
{
public:
    static constexpr uint32_t kSlotGrowth = 32;
    static constexpr uint64_t kPageSize = 1 << 20;

    struct MemoryInfo
    {
        uint64_t pageSize = 0;
        int64_t pageSlots = 0;
        int64_t pagesInUse = 0;
        uint64_t bytesInUse = 0;
    };

    CoderMan();
    ~CoderMan() { DestroyAllStreams(); }
    CoderMan(const CoderMan&) = delete;
    CoderMan& operator=(const CoderMan&) = delete;

    // The process's table, destroyed at exit.
    static CoderMan& Get();

    int32_t CreateStream();
    _PrecompiledRAtomManag* GetStream(int32_t index);
    void DestroyStream(uint32_t index);
    void DestroyAllStreams();
    int32_t GetStreamCount();
    // Slots of the table, used or free.
    int32_t GetStreamSlotCount();

    void GetMemoryInfo(MemoryInfo& out);
    int64_t GetUsedPageCount();
    void DebugTestAllocator();

    TSizedAllocator& GetAllocator() { return m_allocator; }

private:
    TSizedAllocator m_allocator{kPageSize};
    // Guards the stream table: its slots, their occupancy, the free slots and
    // the counts; streams are made and destroyed on any thread.
    ke::Mutex m_mutex;
    std::vector<_PrecompiledRAtomManag*> m_streams KE_GUARDED_BY(m_mutex);
    std::vector<uint32_t> m_occupied KE_GUARDED_BY(m_mutex);
    std::vector<int32_t> m_freeSlots KE_GUARDED_BY(m_mutex); // last freed on top
    int32_t m_highWater KE_GUARDED_BY(m_mutex) = 0;
    int32_t m_count KE_GUARDED_BY(m_mutex) = 0;
};

} // namespace KERendVolume
