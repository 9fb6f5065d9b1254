#pragma once

// PagedBtStorage: the BT storage of a layer on pages of 32 x 32 x 32 cells
// (BtPage), made resident by the layer manager's load limiter and kept as
// records of its record storage. Pages are found through 64 independently
// locked sub-maps per LOD; their bytes, the page objects and every page's
// content count towards the limiter's load.
//
// Storage index (the tail of the layer record): six i32 bounds, u32 LOD
// entry count, then per LOD u32 lod, u64 BT count, u64 dictionary reference
// count, u64 n and n pairs (u64 page key, u64 record id). LoadIndex refuses
// a LOD of 30 or more, a LOD or a page listed twice, a short record, counts
// the record cannot hold, more BTs than the LOD's pages hold, bounds beyond -4 to 4 (no voxel's root cell lies
// there) and a page key that is not the key of its coordinates or whose page
// lies beyond the cells a key holds; bounds without volume load as the empty
// box.

#include "Core/Thread/Mutex.h"
#include "Database/Private/BtPage.h"
#include "Database/BtStorage.h"

#include <array>
#include <vector>

namespace ke::database
{
class PagedBtStorage final : public BtStorage
{
public:
    PagedBtStorage(BtPool* dictionary, IRecordStorage* records, LoadLimiter& limiter);
    ~PagedBtStorage() override;

    std::unique_ptr<BtAccessor> CreateAccessor(uint32_t lod, CellPos cell) override;
    uint64_t GetBtCount(uint32_t lod) override { return m_btCount[lod].load(); }
    uint64_t GetDictionaryRefCount(uint32_t lod) override { return m_dictRefs[lod].load(); }
    void GetBounds(AABB3i& box) override;
    void SetBtDictionary(BtPool* dictionary) override;
    Status LoadIndex(RecordReader& reader) override;
    Status SaveIndex(RecordWriter& writer) override;
    void RemoveAllPages() override;
    void SetDeduplication(bool on) override { m_deduplicate = on; }
    // The records of the pages that have one, in no particular order.
    std::vector<uint64_t> GetPageRecordIds();

    // Internals of the accessor and the pages.
    using PageMap = detail::ShardedMap<BtCellKey, BtPage*, BtCellKeyHash, 64>;
    BtPage* FindOrCreatePage(uint32_t lod, CellPos pageCoords);
    void MarkCellUsed(uint32_t lod, CellPos parent);
    void ClearCellUsed(uint32_t lod, CellPos parent);
    BtPool* Dictionary() const { return m_dictionary; }
    IRecordStorage* Records() const { return m_records; }
    LoadLimiter& Limiter() { return m_limiter; }
    bool Deduplicates() const { return m_deduplicate; }
    std::atomic<uint64_t>& BtCount(uint32_t lod) { return m_btCount[lod]; }
    std::atomic<uint64_t>& DictRefs(uint32_t lod) { return m_dictRefs[lod]; }

private:
    bool m_deduplicate = true;
    BtPool* m_dictionary;
    IRecordStorage* m_records;
    LoadLimiter& m_limiter;
    // Guards the content bounds: every writer widens them.
    Mutex m_boundsMutex;
    AABB3i m_bounds KE_GUARDED_BY(m_boundsMutex);
    std::array<std::unique_ptr<PageMap>, kLodCount> m_pages;
    std::array<std::atomic<uint64_t>, kLodCount> m_btCount{};
    std::array<std::atomic<uint64_t>, kLodCount> m_dictRefs{};
};
} // namespace ke::database
