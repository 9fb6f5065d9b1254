#pragma once

// Pages of the paged BT storage: 32 x 32 x 32 BT cells of one LOD, the unit
// the load limiter loads, saves and evicts and one record of the .kedb file.
// While resident a page holds a BtPageData: its private BT pool and a map from
// group key to Elm, the record of one group of 2 x 2 x 2 cells.
//
// Page record (little-endian): u32 private BT count P, u32 group count E, then
// E groups: i32 x, y, z of the even corner, u8 descendant mask, 8 cell bytes,
// u8 private mask, then per child 64 BT bytes (private) or a u32 BtId.
// A record is checked as it is read: E <= 4096, P <= 8E, dictionary ids below
// the dictionary size, corners inside the page and even; a record that fails
// (or cannot be read) marks the page failed: it holds nothing, and its record
// stays as it was until something is written into the page, whose content
// then replaces the record.
//
// Save fails when a record cannot be created or any write or the close
// fails; the content then stays modified and Unload keeps it.

#include "Database/BtPool.h"
#include "Database/BtTypes.h"
#include "Database/Private/CountingMap.h"
#include "Database/LoadLimiter.h"
#include "Database/RecordFile.h"

#include <atomic>
#include <memory>

namespace ke::database
{
class PagedBtStorage;

struct Elm
{
    uint8_t cellBytes[8];
    BtId ids[8];
    int16_t handleCount;
    uint8_t btMask;
    uint8_t descendantMask;
    std::atomic<uint8_t> changedMask;

    void Init();
    bool HasBits() const { return btMask != 0 || descendantMask != 0; }
};
static_assert(sizeof(Elm) == 48);

namespace ElmPool
{
Elm* Take();
void Give(Elm* elm);
} // namespace ElmPool

class BtPageData
{
public:
    using ElmMap = detail::ShardedMap<BtCellKey, Elm*, BtCellKeyHash, 4>;

    BtPageData(BtPool* dictionary, uint64_t privateCapacity);
    ~BtPageData();

    Elm* FindOrCreateElm(BtCellKey group);
    // Drops one handle of the group; frees an Elm without bits and handles,
    // deduplicates changed private BTs when asked. Returns the number of BTs
    // that became dictionary BTs.
    uint64_t ReleaseElm(BtCellKey group, bool deduplicate);
    uint8_t* MakeWritable(BtId& id);
    void ReleaseBt(BtId id);
    const uint8_t* GetBt(BtId id) const;
    // Returns how many of the page's cells hold a dictionary BT afterwards.
    uint64_t SetBtDictionary(BtPool* dictionary);
    Status Write(RecordWriter& writer);
    Status Read(RecordReader& reader, CellPos pageCorner);

    size_t ElmCount() const { return m_elms.SizeUnlocked(); }
    ElmMap& Elms() { return m_elms; }
    BtPool& Private() { return *m_private; }
    BtPool* Dictionary() const { return m_dictionary; }
    void MarkModified() { m_modified.store(1, std::memory_order_relaxed); }
    bool IsModified() const { return m_modified.load() != 0; }
    void ClearModified() { m_modified = 0; }
    uint64_t MapBytes() const { return m_bytes.load(); }

private:
    BtPool* m_dictionary;
    std::unique_ptr<BtPool> m_private;
    std::atomic<uint64_t> m_bytes{0};
    ElmMap m_elms;
    std::atomic<uint8_t> m_modified{0};
};

class BtPage final : public LoadLimiter::Handle
{
public:
    BtPage(PagedBtStorage& owner, uint32_t lod, CellPos pageCoords, uint64_t recordId);
    ~BtPage() override;

    bool Load(uint64_t& duration) override;
    bool Unload(uint64_t& duration) override;
    bool Save(uint64_t& duration) override;
    bool Remove(uint64_t& duration) override;
    bool IsModified() override;
    void GetSizes(uint64_t& total, uint64_t& btBytes, uint64_t& elmBytes) override;
    using LoadLimiter::Handle::Remove;
    using LoadLimiter::Handle::Save;

    BtPageData* Content() { return m_content.get(); }
    uint64_t RecordId() const { return m_recordId; }
    bool Failed() const { return m_failed; }
    void DropContent() { m_content.reset(); }

private:
    PagedBtStorage& m_owner;
    uint32_t m_lod;
    CellPos m_coords;
    uint64_t m_recordId;
    bool m_failed = false;
    std::unique_ptr<BtPageData> m_content;
};
} // namespace ke::database
