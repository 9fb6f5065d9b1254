/*
 * Finds and creates the pages that hold a layer's BTs, counts the BTs per LOD, and reads and
 * writes the index that lists the pages. An accessor stands on one cell: it keeps that cell's page
 * acquired and points at the Elm of its group of 2 x 2 x 2 cells. MarkCellUsed reports a group's
 * first bit to the next coarser LOD and ClearCellUsed withdraws it after the last, so
 * descendantMask shows where finer content lies. Both climb with the finer group's lock still
 * held, so locks must be taken from finer LODs to coarser ones.
 */
#include "Database/Private/PagedBtStorage.h"

#include "Database/Private/DatabaseInternal.h"

#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <vector>

namespace ke::database
{
namespace
{
using detail::Shift;
// The bounds are twice the level-30 parents of the cells written; a cell of
// an int32 voxel position has -1 or 0 there, so a layer's lie within +-2.
constexpr int32_t kRootBoundLimit = 4;

// Clearing the low bit rounds down for negative coordinates too, so a group never straddles zero:
// (5, 2, -3) gives the corner (4, 2, -4).
CellPos Even(CellPos c) { return {c.x & ~1, c.y & ~1, c.z & ~1}; }
// Position within the group as 0 to 7, with x in bit 0, y in bit 1 and z in bit 2: (5, 2, -3) has
// odd x and z, which gives 1 + 4 = 5. The same number indexes ids and cellBytes and selects the
// bit in the masks.
uint8_t ChildIndex(CellPos c) { return uint8_t((c.x & 1) | (c.y & 1) << 1 | (c.z & 1) << 2); }
BtCellKey GroupKey(CellPos c) { return PackBtCellKey(c.x & ~1, c.y & ~1, c.z & ~1); }

// A loaded index may claim fewer BTs or dictionary references than its pages
// hold; releasing those stops the count at zero instead of wrapping it round
// to the largest count.
void DecrementToZero(std::atomic<uint64_t>& counter)
{
    uint64_t value = counter.load(std::memory_order_relaxed);
    // A failed exchange reloads value, so the test for zero is made again before each new attempt.
    while (value != 0 && !counter.compare_exchange_weak(value, value - 1))
    {
    }
}

// A page held for the scope of one operation.
class PageRef
{
public:
    PageRef(PagedBtStorage& storage, uint32_t lod, CellPos cell)
        : m_limiter(storage.Limiter()), m_page(storage.FindOrCreatePage(lod, Shift(cell, 5)))
    {
        // Content() may be used only after this call, which makes the page resident; the
        // destructor's Release ends that hold.
        m_limiter.Acquire(*m_page);
    }
    ~PageRef() { m_limiter.Release(*m_page); }
    BtPageData& Content() { return *m_page->Content(); }

private:
    LoadLimiter& m_limiter;
    BtPage* m_page;
};

// Holds one page and one group at a time. Ids and cell bytes are reached through m_elm without a
// lock, while btMask and descendantMask need the group's lock, because accessors on sibling cells
// or finer LODs change them as well.
class PagedBtAccessor final : public BtAccessor
{
public:
    PagedBtAccessor(PagedBtStorage& storage, uint32_t lod, CellPos cell) : m_storage(storage), m_lod(lod)
    {
        m_storage.Limiter().AddAccessor();
        m_corner = Even(cell);
        m_child = ChildIndex(cell);
        m_page = m_storage.FindOrCreatePage(lod, Shift(cell, 5));
        m_storage.Limiter().Acquire(*m_page);
        m_content = m_page->Content();
        // The Elm is created if the group has none, so even an accessor that only reads can leave
        // m_elm pointing at a group without BTs.
        m_elm = m_content->FindOrCreateElm(GroupKey(cell));
    }
    ~PagedBtAccessor() override
    {
        // The group has to be left while the page is still acquired, since LeaveGroup works on
        // m_content.
        LeaveGroup();
        m_storage.Limiter().Release(*m_page);
        m_storage.Limiter().RemoveAccessor();
    }

    void Seek(uint32_t lod, CellPos cell) override
    {
        // Set before the early return: a move within the group changes nothing but the child
        // index, which makes visiting the eight siblings cheap.
        m_child = ChildIndex(cell);
        const CellPos corner = Even(cell);
        if (lod == m_lod && corner == m_corner)
            return;
        // Must run before m_lod, m_corner and m_content change, because it uses them to release
        // the old group and to credit the old LOD's count.
        LeaveGroup();
        // A page spans 32 cells per axis, so a move from x = 30 to x = 32 changes page, while one
        // from 28 to 30 keeps it and only looks up another Elm.
        if (lod != m_lod || !(Shift(corner, 5) == Shift(m_corner, 5)))
        {
            m_storage.Limiter().Release(*m_page);
            m_page = m_storage.FindOrCreatePage(lod, Shift(cell, 5));
            m_storage.Limiter().Acquire(*m_page);
            m_content = m_page->Content();
        }
        m_lod = lod;
        m_corner = corner;
        m_elm = m_content->FindOrCreateElm(GroupKey(cell));
    }
    void SeekInLod(CellPos cell) override { Seek(m_lod, cell); }

    // Full and empty are told by comparing ids; the BT's bytes are not read.
    bool IsFull() override { return Id() == kFullBtId; }
    bool IsEmpty() override { return Id() == kZeroBtId; }
    bool Exists() override { return Id() != kNoBt; }
    bool HasContent(bool descendantsOnly) override
    {
        // The lock is needed because MarkCellUsed and ClearCellUsed change descendantMask on
        // behalf of finer LODs while this accessor stands here.
        auto locked = m_content->Elms().Lock(GroupKey(m_corner));
        const uint8_t bit = uint8_t(1u << m_child);
        return (m_elm->descendantMask & bit) || (!descendantsOnly && (m_elm->btMask & bit));
    }
    const uint8_t* GetBt() override { return m_content->GetBt(Id()); }
    const uint8_t* ReadBtInLod(CellPos cell) override
    {
        Seek(m_lod, cell);
        return GetBt();
    }
    uint8_t GetCellByte() override { return m_elm->cellBytes[m_child]; }
    BtId GetBtId() override { return Id(); }
    bool IsDictionaryBt() override { return IsDictionaryBtId(Id()); }

    // Returns bytes the caller may change. A cell without a BT gets one and is counted; a cell on
    // a dictionary BT stops being counted as a dictionary reference, and LeaveGroup may add it
    // back when the group is released.
    uint8_t* GetBtForWrite(bool* created) override
    {
        // An atomic update, as accessors on sibling cells share this mask and no lock is held
        // here.
        m_elm->changedMask.fetch_or(uint8_t(1u << m_child));
        m_content->MarkModified();
        BtId& id = m_elm->ids[m_child];
        // The old id is kept because MakeWritable can replace the one in the Elm, and the counts
        // below depend on what the cell held before.
        const BtId old = id;
        uint8_t* bt = m_content->MakeWritable(id);
        if (old == kNoBt)
        {
            if (created)
                *created = true;
            m_storage.BtCount(m_lod).fetch_add(1);
            SetBtBit();
        }
        else
        {
            if (created)
                *created = false;
            if (IsDictionaryBtId(old))
                DecrementToZero(m_storage.DictRefs(m_lod));
        }
        return bt;
    }

    // Does nothing on a cell without a BT, so counts and masks change once per BT removed. The
    // cell byte is left as it was.
    void RemoveBt() override
    {
        BtId& id = m_elm->ids[m_child];
        if (id == kNoBt)
            return;
        const uint8_t bit = uint8_t(1u << m_child);
        m_elm->changedMask.fetch_and(uint8_t(~bit));
        const BtId old = id;
        m_content->ReleaseBt(old);
        m_content->MarkModified();
        DecrementToZero(m_storage.BtCount(m_lod));
        if (IsDictionaryBtId(old))
            DecrementToZero(m_storage.DictRefs(m_lod));
        // Id and mask bit are cleared under one lock, and the test for a now unused group belongs
        // under it too: a bit set by another accessor in between would otherwise lose its mark in
        // the coarser LOD.
        auto locked = m_content->Elms().Lock(GroupKey(m_corner));
        id = kNoBt;
        m_elm->btMask &= uint8_t(~bit);
        if (!m_elm->HasBits())
            m_storage.ClearCellUsed(m_lod, Shift(m_corner, 1));
    }

    // Sets no mask bit and no count, so a cell byte alone does not make HasContent true.
    void SetCellByte(uint8_t value) override
    {
        m_elm->cellBytes[m_child] = value;
        m_content->MarkModified();
    }

    // Puts a dictionary BT into the cell. With overwrite false a cell that already has a BT keeps
    // it, and created tells the caller which case applied.
    void SetBtId(BtId newId, bool overwrite, bool* created) override
    {
        m_content->MarkModified();
        BtId& id = m_elm->ids[m_child];
        if (id == kNoBt)
        {
            id = newId;
            m_storage.BtCount(m_lod).fetch_add(1);
            m_storage.DictRefs(m_lod).fetch_add(1);
            SetBtBit();
            if (created)
                *created = true;
            return;
        }
        if (created)
            *created = false;
        if (!overwrite)
            return;
        const BtId old = id;
        m_content->ReleaseBt(old);
        m_content->Dictionary()->AddRef(newId);
        id = newId;
        // The BT count stays, as one BT replaces another. The dictionary count grows only if the
        // old BT was private; from one dictionary BT to another it is already right.
        if (IsPrivateBtId(old))
            m_storage.DictRefs(m_lod).fetch_add(1);
    }

private:
    BtId Id() const { return m_elm->ids[m_child]; }

    void SetBtBit()
    {
        auto locked = m_content->Elms().Lock(GroupKey(m_corner));
        // Taken before the bit is set: if the group already had a bit, its parent is marked and
        // the climb can be skipped.
        const bool wasUnused = !m_elm->HasBits();
        m_elm->btMask |= uint8_t(1u << m_child);
        if (wasUnused)
            m_storage.MarkCellUsed(m_lod, Shift(m_corner, 1));
    }

    void LeaveGroup()
    {
        // ReleaseElm returns how many dictionary references to add to this LOD, with deduplication
        // passed on as the storage has it set.
        const uint64_t count = m_content->ReleaseElm(GroupKey(m_corner), m_storage.Deduplicates());
        if (count)
            m_storage.DictRefs(m_lod).fetch_add(count);
    }

    PagedBtStorage& m_storage;
    BtPage* m_page = nullptr;
    BtPageData* m_content = nullptr;
    Elm* m_elm = nullptr;
    uint32_t m_lod;
    CellPos m_corner;
    uint8_t m_child = 0;
};
} // namespace

PagedBtStorage::PagedBtStorage(BtPool* dictionary, IRecordStorage* records, LoadLimiter& limiter)
    : m_dictionary(dictionary), m_records(records), m_limiter(limiter)
{
    m_bounds.InitEmpty(true);
    // Each map gets the limiter's own load and peak counters, so the limiter must outlive this
    // storage.
    for (auto& map : m_pages)
        map = std::make_unique<PageMap>(detail::ByteCounter{&limiter.CurrentLoad(), &limiter.PeakLoad()});
}

// Walks the maps without locks, so no accessor or other thread may still use the storage.
PagedBtStorage::~PagedBtStorage()
{
    uint64_t pages = 0;
    for (auto& map : m_pages)
        map->ForEachUnlocked([&](BtCellKey, BtPage* page) {
            // The limiter has to drop its record of the page before the object is deleted.
            m_limiter.Forget(*page);
            delete page;
            ++pages;
        });
    m_limiter.SubLoad(pages * sizeof(BtPage));
}

std::unique_ptr<BtAccessor> PagedBtStorage::CreateAccessor(uint32_t lod, CellPos cell)
{
    return std::make_unique<PagedBtAccessor>(*this, lod, cell);
}

void PagedBtStorage::GetBounds(AABB3i& box)
{
    ke::MutexLock lock(m_boundsMutex);
    box = m_bounds;
}

// The lookup and the creation share one lock, so two threads asking for the same page get the same
// object. The pointer stays good after the lock is gone, as page objects are deleted only by
// LoadIndex and the destructor. A page made by a mere lookup is not saved while it has neither
// Elms nor a record.
BtPage* PagedBtStorage::FindOrCreatePage(uint32_t lod, CellPos pageCoords)
{
    const BtCellKey key = PackBtCellKey(pageCoords.x, pageCoords.y, pageCoords.z);
    auto locked = m_pages[lod]->Lock(key);
    BtPage*& page = locked.map[key];
    if (!page)
    {
        page = new BtPage(*this, lod, pageCoords, kNoPage);
        m_limiter.AddLoad(sizeof(BtPage));
    }
    return page;
}

// Here p is a cell of LOD lod + 1, the parent of the group that gained its first bit. The climb
// ends at the first ancestor group that already had bits, since everything above it is marked.
void PagedBtStorage::MarkCellUsed(uint32_t lod, CellPos p)
{
    if (lod + 1 >= kLodCount)
    {
        ke::MutexLock lock(m_boundsMutex);
        // Past the coarsest LOD there is no page to mark, so the box is widened by the two cells
        // per axis that p covers: p.x = -1 gives -2 to 0, and p.x = 0 gives 0 to 2.
        m_bounds.minX = std::min(m_bounds.minX, 2 * p.x);
        m_bounds.minY = std::min(m_bounds.minY, 2 * p.y);
        m_bounds.minZ = std::min(m_bounds.minZ, 2 * p.z);
        m_bounds.maxX = std::max(m_bounds.maxX, 2 * p.x + 2);
        m_bounds.maxY = std::max(m_bounds.maxY, 2 * p.y + 2);
        m_bounds.maxZ = std::max(m_bounds.maxZ, 2 * p.z + 2);
        return;
    }
    PageRef page(*this, lod + 1, p);
    BtPageData& content = page.Content();
    const BtCellKey key = GroupKey(p);
    auto locked = content.Elms().Lock(key);
    Elm*& elm = locked.map[key];
    if (!elm)
        elm = ElmPool::Take();
    const bool wasUnused = !elm->HasBits();
    elm->descendantMask |= uint8_t(1u << ChildIndex(p));
    content.MarkModified();
    // Runs with this group's lock and page still held, so the group cannot be emptied by another
    // thread before its parent is marked.
    if (wasUnused)
        MarkCellUsed(lod + 1, Shift(p, 1));
}

// Undoes MarkCellUsed one level at a time, going on only while the group reached is left without
// bits. At the coarsest LOD it just returns, so the bounds do not shrink when content is removed.
void PagedBtStorage::ClearCellUsed(uint32_t lod, CellPos p)
{
    if (lod + 1 >= kLodCount)
        return;
    PageRef page(*this, lod + 1, p);
    BtPageData& content = page.Content();
    const BtCellKey key = GroupKey(p);
    auto locked = content.Elms().Lock(key);
    auto it = locked.map.find(key);
    if (it == locked.map.end())
        return;
    Elm* elm = it->second;
    elm->descendantMask &= uint8_t(~(1u << ChildIndex(p)));
    if (!elm->HasBits())
    {
        ClearCellUsed(lod + 1, Shift(p, 1));
        // An Elm that still has handles stays in the map even without bits, because accessors keep
        // plain pointers to it.
        if (elm->handleCount == 0)
        {
            ElmPool::Give(elm);
            locked.map.erase(it);
        }
    }
    content.MarkModified();
}

void PagedBtStorage::SetBtDictionary(BtPool* dictionary)
{
    // Cells move between private and dictionary BTs, so each LOD's count of
    // dictionary BTs is taken anew.
    for (uint32_t l = 0; l < kLodCount; ++l)
    {
        uint64_t shared = 0;
        m_pages[l]->ForEachUnlocked([&](BtCellKey, BtPage* page) {
            // Content is acquired page by page, so the walk does not need the whole layer resident
            // at once.
            m_limiter.Acquire(*page);
            page->Content()->MarkModified();
            shared += page->Content()->SetBtDictionary(dictionary);
            m_limiter.Release(*page);
        });
        m_dictRefs[l] = shared;
    }
    // Changed last, so that pages which ask for Dictionary() during the walk still get the old
    // one.
    m_dictionary = dictionary;
}

Status PagedBtStorage::SaveIndex(RecordWriter& writer)
{
    AABB3i box;
    GetBounds(box);
    const int32_t bounds[6] = {box.minX, box.minY, box.minZ, box.maxX, box.maxY, box.maxZ};
    Status status = writer.Write(bounds, sizeof(bounds));
    const uint32_t lods = kLodCount;
    if (status)
        status = writer.WriteValue(lods);
    bool saved = true;
    for (uint32_t l = 0; l < kLodCount && status; ++l)
    {
        // The pages are gathered first because their number is written ahead of the pairs. Those
        // with neither a record nor an Elm are left out; Content() is tested for null before its
        // Elms are counted.
        std::vector<std::pair<BtCellKey, BtPage*>> pages;
        m_pages[l]->ForEachUnlocked([&](BtCellKey key, BtPage* page) {
            if (page->RecordId() != kNoPage || (page->Content() && page->Content()->ElmCount() > 0))
                pages.emplace_back(key, page);
        });
        const uint64_t head[3] = {m_btCount[l].load(), m_dictRefs[l].load(), pages.size()};
        status = writer.WriteValue(l);
        if (status)
            status = writer.Write(head, sizeof(head));
        for (auto& [key, page] : pages)
        {
            if (!status)
                break;
            // Save stands on the left of && so that it runs for every page, even after one has
            // failed. It also comes before RecordId(), as a page saved for the first time has no
            // record id until then.
            saved = page->Save() && saved;
            const uint64_t pair[2] = {key, page->RecordId()};
            status = writer.Write(pair, sizeof(pair));
        }
    }
    if (status && !saved)
        return tl::unexpected<std::string>("A database page could not be saved");
    return status;
}

// Does not roll back: after an error, the bounds, counts and pages taken over so far stay in
// place, and the destructor frees those pages.
Status PagedBtStorage::LoadIndex(RecordReader& reader)
{
    const auto fail = [](const char* text) { return tl::unexpected<std::string>(text); };
    int32_t bounds[6];
    if (auto s = reader.Read(bounds, sizeof(bounds)); !s)
        return s;
    AABB3i box{bounds[0], bounds[1], bounds[2], bounds[3], bounds[4], bounds[5]};
    // Every walk over the layer visits each root cell of the box: a box no
    // layer can have would keep it going for years. One without volume is
    // the empty box, so that the first write does not widen a stray corner.
    if (box.minX >= box.maxX || box.minY >= box.maxY || box.minZ >= box.maxZ)
        box.InitEmpty(true);
    else if (std::min({box.minX, box.minY, box.minZ}) < -kRootBoundLimit ||
             std::max({box.maxX, box.maxY, box.maxZ}) > kRootBoundLimit)
        return fail("Corrupted layer record (bounds out of range)");
    {
        ke::MutexLock lock(m_boundsMutex);
        m_bounds = box;
    }
    uint32_t entries = 0;
    if (auto s = reader.ReadValue(entries); !s)
        return s;
    if (entries > kLodCount)
        return fail("Corrupted layer record (too many LOD entries)");
    // Net number of new page objects, charged to the limiter in one step after the loop, which is
    // also reached when an entry is refused.
    uint64_t created = 0;
    Status status;
    // A LOD or a page listed twice would have its first counts or its first
    // page (and that page's record) dropped: the record would stay in the
    // file, reached by nothing, and the counts would include its BTs.
    std::bitset<kLodCount> lodsSeen;
    absl::flat_hash_set<BtCellKey> keysSeen;
    for (uint32_t e = 0; e < entries && status; ++e)
    {
        uint32_t l = 0;
        uint64_t head[3];
        if (status = reader.ReadValue(l); !status)
            break;
        if (status = reader.Read(head, sizeof(head)); !status)
            break;
        if (l >= kLodCount)
        {
            status = fail("Corrupted layer record (LOD out of range)");
            break;
        }
        if (lodsSeen.test(l))
        {
            status = fail("Corrupted layer record (LOD stored twice)");
            break;
        }
        lodsSeen.set(l);
        // Each page takes 16 bytes, so 100 remaining bytes allow at most 6 pages. This also limits
        // the reserve below to what the record can really hold, and dividing avoids the overflow
        // that head[2] * 16 could have.
        if (head[2] > reader.Remaining() / 16)
        {
            status = fail("Corrupted layer record (page count out of range)");
            break;
        }
        // A page holds 32 x 32 x 32 cells: a larger BT count is no layer's,
        // and the dictionary rebuild sizes its counters from the sum.
        constexpr uint64_t kPageCells = 32 * 32 * 32;
        // Rounds the BT count up to whole pages: 32768 BTs need one page and 32769 need two.
        // Multiplying head[2] instead could overflow.
        if (head[0] / kPageCells + (head[0] % kPageCells != 0) > head[2])
        {
            status = fail("Corrupted layer record (BT count out of range)");
            break;
        }
        keysSeen.clear();
        keysSeen.reserve(head[2]);
        m_btCount[l] = head[0];
        m_dictRefs[l] = head[1];
        for (uint64_t i = 0; i < head[2] && status; ++i)
        {
            uint64_t pair[2];
            if (status = reader.Read(pair, sizeof(pair)); !status)
                break;
            // Unpacking and packing again must give the same key, which shows that no bits lie
            // outside the coordinates; times 32 turns page coordinates back into cells.
            const CellPos c = UnpackBtCellKey(pair[0]);
            // Pages are found by the key of their coordinates: a key with
            // stray high bits would hold a page that no access reaches, and
            // a page beyond the cells a key holds is never saved.
            if (PackBtCellKey(c.x, c.y, c.z) != pair[0] || !IsBtCellInKeyRange({c.x * 32, c.y * 32, c.z * 32}))
            {
                status = fail("Corrupted layer record (page key out of range)");
                break;
            }
            if (!keysSeen.insert(pair[0]).second)
            {
                status = fail("Corrupted layer record (page stored twice)");
                break;
            }
            auto locked = m_pages[l]->Lock(pair[0]);
            BtPage*& page = locked.map[pair[0]];
            // Only a page from before this load can be found here, as keysSeen has refused
            // repeats. Its bytes are already charged, so the decrement cancels the increment
            // below; from 0 the unsigned value wraps and comes straight back.
            if (page)
            {
                m_limiter.Forget(*page);
                delete page;
                --created;
            }
            page = new BtPage(*this, l, c, pair[1]);
            ++created;
        }
    }
    m_limiter.AddLoad(created * sizeof(BtPage));
    return status;
}

std::vector<uint64_t> PagedBtStorage::GetPageRecordIds()
{
    std::vector<uint64_t> ids;
    for (auto& map : m_pages)
        map->ForEachUnlocked([&](BtCellKey, BtPage* page) {
            // Pages that were never saved have no record and are skipped.
            if (page->RecordId() != kNoPage)
                ids.push_back(page->RecordId());
        });
    return ids;
}

// The page objects themselves stay in the maps until the destructor deletes them. The walk takes
// no map locks, so nothing else may add pages meanwhile.
void PagedBtStorage::RemoveAllPages()
{
    for (auto& map : m_pages)
        map->ForEachUnlocked([&](BtCellKey, BtPage* page) { page->Remove(); });
}
} // namespace ke::database
