#pragma once

// BtPool: numbered 64-byte BT slots. One class, two roles:
// - the BT dictionary of a layer manager (CreateDictionary): its first N slots
//   are shared contents with reference counts, findable by content; slot 0 is
//   the all-zero BT and slot 1 the all-ones BT;
// - a private pool (Create): no dictionary part, every slot owned by one cell.
//
// Slots live in blocks of 64 (4096 bytes) behind a block table that readers
// index without locks; a grown table is published atomically and the old one
// stays readable until the pool dies. Four free lists, each with a head and a
// tail mutex, serve Allocate and Release from any thread; a list never hands
// out its last element, so both ends never meet. Memory only grows.
//
// Selection of a new dictionary: BuildHotBtFilter counts BT hashes into byte
// buckets and keeps the frequent ones, CollectCommonBts counts exact contents
// of BTs in those buckets and returns the zero BT, the ones BT and the
// repeated contents, most frequent first.

#include "Database/BtTypes.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace ke::database
{
using BtBytes = std::array<uint8_t, 64>;

// The content hash of a BT: the 32 little-endian 16-bit words times fixed
// factors, summed in wrapping 64-bit arithmetic, modulo 0x7FFFFFFFFC7.
uint64_t HashBt(const void* bt);

class BtPool
{
public:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;

    static std::unique_ptr<BtPool> Create(uint64_t capacity);
    static std::unique_ptr<BtPool> CreateDictionary(const std::vector<BtBytes>& bts);
    ~BtPool();
    BtPool(const BtPool&) = delete;
    BtPool& operator=(const BtPool&) = delete;

    bool IsPrivateIndex(uint32_t index) const { return index >= m_dictSize; }
    bool IsDictionaryIndex(uint32_t index) const { return index < m_dictSize; }
    uint32_t FindDictionaryBt(const void* bt) const;
    void AddRef(uint32_t index);
    uint64_t GetDictionarySize() const { return m_dictSize; }
    uint64_t GetSlotBytes() const { return m_highWater.load() * 64; }
    uint64_t GetMemoryUsage() const;
    int32_t GetRefCount(uint32_t index) const;
    uint32_t Deduplicate(uint32_t index);
    uint32_t Share(uint32_t index);
    uint32_t MakePrivate(uint32_t index);
    // Null at or above the high-water mark.
    uint8_t* GetBt(uint32_t index) const;
    uint8_t* GetBtUnchecked(uint32_t index) const
    {
        uint8_t** table = m_table.load(std::memory_order_acquire);
        return table[index >> 6] + (index & 63) * 64;
    }
    // A zeroed private slot.
    uint32_t Allocate();
    uint64_t GetSlotCount() const { return m_highWater.load(); }
    uint64_t GetLiveCount() const { return m_liveCount.load(); }
    void Release(uint32_t index);

private:
    BtPool() = default;
    void SetUp(uint64_t initialSlots, uint64_t capacity);
    uint64_t Reserve(uint64_t n);
    void GrowTo(uint64_t blocks);
    void InitFreeLists(uint32_t first);

    struct FreeList
    {
        uint32_t head = 0, tail = 0;
        std::atomic<int64_t> count{0};
        // headMutex guards head (Allocate takes from it), tailMutex guards
        // tail (Release appends to it); InitFreeLists sets both unshared.
        std::mutex headMutex, tailMutex;
    };

    // Block store.
    std::atomic<uint8_t**> m_table{nullptr};
    std::atomic<uint64_t> m_blockCount{0};
    std::atomic<uint64_t> m_bytes{0};
    // Guards the growth of the block store: the table capacity, the tables and
    // the blocks (SetUp fills them before the pool is shared).
    std::mutex m_growMutex;
    uint64_t m_tableCapacity = 0;
    std::vector<std::unique_ptr<uint8_t*[]>> m_tables;
    std::vector<std::unique_ptr<uint8_t[]>> m_blocks;
    std::atomic<uint64_t> m_highWater{0};
    std::atomic<uint64_t> m_peak{0};

    std::atomic<uint64_t> m_liveCount{0};
    std::array<FreeList, 4> m_free;
    std::atomic<uint32_t> m_allocCounter{0};
    std::atomic<uint32_t> m_releaseCounter{0};

    uint64_t m_dictSize = 0;
    uint32_t m_mask = 0;
    std::vector<int32_t> m_buckets;
    std::vector<int32_t> m_chain;
    std::unique_ptr<std::atomic<int32_t>[]> m_refs;
};

// A sequence of BTs (the dictionary rebuild walks all BTs of a manager twice).
class IBtSequence
{
public:
    virtual bool IsValid() = 0;
    virtual const uint8_t* GetBt() = 0;
    virtual void Next() = 0;
    virtual ~IBtSequence() = default;
};

class HotBtFilter
{
public:
    bool Contains(const void* bt) const;
    uint64_t BucketCount() const { return m_mask + 1; }

private:
    friend std::shared_ptr<HotBtFilter> BuildHotBtFilter(IBtSequence& all, uint64_t totalBts, uint64_t wanted);
    uint64_t m_mask = 0;
    std::vector<uint32_t> m_bits;
};

std::shared_ptr<HotBtFilter> BuildHotBtFilter(IBtSequence& all, uint64_t totalBts, uint64_t wanted);
// The dictionary list: zero BT, ones BT, then the repeated contents of the
// sequence by count, at most `wanted` entries in all.
std::vector<BtBytes> CollectCommonBts(IBtSequence& bts, uint64_t wanted);
// The two-entry dictionary of an empty manager.
std::vector<BtBytes> DefaultDictionaryBts();
// One BT of a storage that moves to a new dictionary (SetBtDictionary of
// both storages): the id of an equal entry of `dictionary`, else a copy in
// `fresh`, the storage's new private pool. The paged storage keeps its BTs
// in the entries' reference counts (countReference); the in-memory one
// keeps its own count per LOD and leaves them alone.
BtId RebindBt(const uint8_t* bt, BtPool& dictionary, BtPool& fresh, bool countReference);
} // namespace ke::database
