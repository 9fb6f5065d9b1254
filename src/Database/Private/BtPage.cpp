/*
 * Holds a page's groups of cells in memory and converts them to and from a page record. BtPage
 * carries out the limiter's calls: Load builds a BtPageData and fills it from the record, Save
 * writes it back or deletes the record of an empty page, and Unload drops the content once Save
 * has succeeded. A cell's id names either a reference-counted dictionary BT or one in the page's
 * own pool. MakeWritable turns the first kind into the second before an edit, and ReleaseElm can
 * turn it back when a group's last handle goes.
 */
#include "Database/Private/BtPage.h"

#include "Database/Private/PagedBtStorage.h"

#include "Core/System/Log.h"
#include "kv_t/ElmPool.h"

#include <chrono>
#include <cstring>

namespace ke::database
{
namespace
{
uint64_t MicrosSince(std::chrono::steady_clock::time_point t0)
{
    return uint64_t(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
}
} // namespace

// Empty cells need kNoBt rather than 0, since 0 is a possible dictionary id.
void Elm::Init()
{
    std::memset(cellBytes, 0, sizeof(cellBytes));
    for (BtId& id : ids)
        id = kNoBt;
    handleCount = 0;
    btMask = 0;
    descendantMask = 0;
    changedMask.store(0, std::memory_order_relaxed);
}

Elm* ElmPool::Take()
{
    auto* elm = static_cast<Elm*>(TContPool<Elm>::AllocCached());
    if (!elm)
        throw std::bad_alloc();
    elm->Init();
    return elm;
}

void ElmPool::Give(Elm* elm)
{
    TContPool<Elm>::FreeCached(elm);
}

// The map is given a pointer to m_bytes for its memory count, so m_bytes must stay declared before
// m_elms.
BtPageData::BtPageData(BtPool* dictionary, uint64_t privateCapacity)
    : m_dictionary(dictionary), m_private(BtPool::Create(privateCapacity)), m_elms(detail::ByteCounter{&m_bytes, nullptr})
{
}

BtPageData::~BtPageData()
{
    // The map holds plain pointers, so the groups must be handed back here. Dictionary references
    // are left alone, just as Read takes none: they are not tied to the page being in memory.
    m_elms.ForEachUnlocked([](BtCellKey, Elm* elm) { ElmPool::Give(elm); });
}

// Each call counts one handle that a ReleaseElm must give back; the Elm stays at its address until
// then, as the map stores only the pointer.
Elm* BtPageData::FindOrCreateElm(BtCellKey group)
{
    auto locked = m_elms.Lock(group);
    Elm*& slot = locked.map[group];
    if (!slot)
        slot = ElmPool::Take();
    ++slot->handleCount;
    return slot;
}

uint64_t BtPageData::ReleaseElm(BtCellKey group, bool deduplicate)
{
    auto locked = m_elms.Lock(group);
    auto it = locked.map.find(group);
    if (it == locked.map.end())
        return 0;
    Elm* elm = it->second;
    // The value before the decrement is compared: 2 leaves one handle and returns, 1 was the last
    // and goes on.
    if (elm->handleCount-- != 1)
        return 0;
    if (!elm->HasBits())
    {
        ElmPool::Give(elm);
        locked.map.erase(it);
        return 0;
    }
    uint64_t count = 0;
    const uint8_t changed = elm->changedMask.load();
    if (changed != 0)
    {
        if (deduplicate)
            for (int i = 0; i < 8; ++i)
            {
                const BtId id = elm->ids[i];
                if (!((changed >> i) & 1) || !IsPrivateBtId(id))
                    continue;
                const uint32_t slot = id - kPrivateBtBase;
                const uint32_t e = m_dictionary->FindDictionaryBt(m_private->GetBtUnchecked(slot));
                if (e == BtPool::kNone)
                    continue;
                elm->ids[i] = e;
                m_dictionary->AddRef(e);
                m_private->Release(slot);
                ++count;
            }
        elm->changedMask = 0;
    }
    return count;
}

// Copy on write: a private BT is returned as it is, while a dictionary BT, which other cells may
// share, is first copied to a new private slot. The id is replaced through the reference, so the
// caller must pass the cell's own entry.
uint8_t* BtPageData::MakeWritable(BtId& id)
{
    if (IsPrivateBtId(id))
        return m_private->GetBtUnchecked(id - kPrivateBtBase);
    const uint32_t slot = m_private->Allocate();
    uint8_t* bt = m_private->GetBtUnchecked(slot);
    if (id != kNoBt)
    {
        // Copied before the release, which may give up the last reference.
        std::memcpy(bt, m_dictionary->GetBtUnchecked(id), 64);
        m_dictionary->Release(id);
    }
    id = kPrivateBtBase + slot;
    return bt;
}

void BtPageData::ReleaseBt(BtId id)
{
    if (id == kNoBt)
        return;
    if (IsDictionaryBtId(id))
        m_dictionary->Release(id);
    else
        m_private->Release(id - kPrivateBtBase);
}

const uint8_t* BtPageData::GetBt(BtId id) const
{
    if (id == kNoBt)
        return nullptr;
    return IsDictionaryBtId(id) ? m_dictionary->GetBtUnchecked(id) : m_private->GetBtUnchecked(id - kPrivateBtBase);
}

uint64_t BtPageData::SetBtDictionary(BtPool* dictionary)
{
    auto fresh = BtPool::Create(m_private->GetLiveCount());
    uint64_t shared = 0;
    // GetBt still reads through the old dictionary and pool here, so both members are replaced
    // only after every id has been rebound.
    m_elms.ForEachUnlocked([&](BtCellKey, Elm* elm) {
        for (BtId& id : elm->ids)
        {
            if (id == kNoBt)
                continue;
            id = RebindBt(GetBt(id), *dictionary, *fresh, true);
            shared += IsDictionaryBtId(id);
        }
    });
    m_dictionary = dictionary;
    m_private = std::move(fresh);
    return shared;
}

Status BtPageData::Write(RecordWriter& writer)
{
    const uint32_t privateCount = uint32_t(m_private->GetLiveCount());
    const uint32_t elmCount = uint32_t(m_elms.SizeUnlocked());
    Status status = writer.WriteValue(privateCount);
    if (status)
        status = writer.WriteValue(elmCount);
    for (size_t s = 0; s < ElmMap::ShardCount() && status; ++s)
        for (auto& [key, elm] : m_elms.Shard(s))
        {
            // Room for the largest group: 22 bytes of head and eight private BTs, 534 in all. With
            // two private cells a group takes 22 + 2 * 64 + 6 * 4 = 174 bytes.
            uint8_t record[22 + 8 * 64];
            const CellPos corner = UnpackBtCellKey(key);
            std::memcpy(record, &corner.x, 4);
            std::memcpy(record + 4, &corner.y, 4);
            std::memcpy(record + 8, &corner.z, 4);
            record[12] = elm->descendantMask;
            std::memcpy(record + 13, elm->cellBytes, 8);
            uint8_t privateMask = 0;
            size_t n = 22;
            for (int i = 0; i < 8; ++i)
            {
                const BtId id = elm->ids[i];
                if (IsPrivateBtId(id))
                {
                    privateMask |= uint8_t(1u << i);
                    std::memcpy(record + n, m_private->GetBtUnchecked(id - kPrivateBtBase), 64);
                    n += 64;
                }
                else
                {
                    std::memcpy(record + n, &id, 4);
                    n += 4;
                }
            }
            record[21] = privateMask;
            status = writer.Write(record, n);
            if (!status)
                break;
        }
    return status;
}

Status BtPageData::Read(RecordReader& reader, CellPos pageCorner)
{
    const auto fail = [](const char* text) { return tl::unexpected<std::string>(text); };
    uint32_t privateCount = 0, elmCount = 0;
    if (auto s = reader.ReadValue(privateCount); !s)
        return s;
    if (auto s = reader.ReadValue(elmCount); !s)
        return s;
    // Both counts size allocations below, so they are bounded first. 4096 is the 16 x 16 x 16
    // groups of a page, each with at most 8 private BTs.
    if (elmCount > 4096 || privateCount > 8ull * elmCount)
        return fail("Corrupted page record (group or BT count out of range)");
    m_private = BtPool::Create(privateCount);
    for (size_t s = 0; s < ElmMap::ShardCount(); ++s)
        m_elms.Shard(s).reserve(elmCount / 4);
    for (uint32_t g = 0; g < elmCount; ++g)
    {
        uint8_t head[22];
        if (auto s = reader.Read(head, sizeof(head)); !s)
            return s;
        int32_t c[3];
        std::memcpy(c, head, 12);
        const int32_t base[3] = {pageCorner.x, pageCorner.y, pageCorner.z};
        // The sum is taken in 64 bits: for a page starting at 2147483616, adding 32 gives
        // 2147483648, one more than an int32_t can hold.
        for (int a = 0; a < 3; ++a)
            if ((c[a] & 1) != 0 || c[a] < base[a] || int64_t(c[a]) >= int64_t(base[a]) + 32)
                return fail("Corrupted page record (group outside its page)");
        const BtCellKey key = PackBtCellKey(c[0], c[1], c[2]);
        // A second Elm under the same key would overwrite the map's only pointer to the first.
        if (m_elms.Shard(ElmMap::ShardOf(key)).contains(key))
            return fail("Corrupted page record (group stored twice)");
        Elm* elm = ElmPool::Take();
        // Entered in the map before its cells are read, so that the destructor returns it to the
        // pool if a later read fails.
        m_elms.Shard(ElmMap::ShardOf(key))[key] = elm;
        elm->descendantMask = head[12];
        std::memcpy(elm->cellBytes, head + 13, 8);
        const uint8_t privateMask = head[21];
        for (int i = 0; i < 8; ++i)
        {
            if ((privateMask >> i) & 1)
            {
                const uint32_t slot = m_private->Allocate();
                elm->ids[i] = kPrivateBtBase + slot;
                if (auto s = reader.Read(m_private->GetBtUnchecked(slot), 64); !s)
                    return s;
            }
            else
            {
                BtId id = kNoBt;
                if (auto s = reader.ReadValue(id); !s)
                    return s;
                // Later lookups by this id are unchecked, so its range is tested here.
                if (id != kNoBt && id >= m_dictionary->GetDictionarySize())
                    return fail("Corrupted page record (dictionary BT out of range)");
                elm->ids[i] = id;
            }
            // The BT mask is not stored in the record and is rebuilt from the ids.
            if (elm->ids[i] != kNoBt)
                elm->btMask |= uint8_t(1u << i);
        }
    }
    return {};
}

BtPage::BtPage(PagedBtStorage& owner, uint32_t lod, CellPos pageCoords, uint64_t recordId)
    : m_owner(owner), m_lod(lod), m_coords(pageCoords), m_recordId(recordId)
{
}

BtPage::~BtPage() = default;

bool BtPage::Load(uint64_t& duration)
{
    duration = kNoDiskAccess;
    // The page gets empty content first, so a page without a record, or one marked failed, is
    // usable at once and reports no disk access.
    m_content = std::make_unique<BtPageData>(m_owner.Dictionary(), 64);
    if (m_recordId == kNoPage || m_failed)
        return true;
    const auto t0 = std::chrono::steady_clock::now();
    auto reader = m_owner.Records()->OpenReader(m_recordId);
    const CellPos corner{m_coords.x * 32, m_coords.y * 32, m_coords.z * 32};
    Status status = m_content->Read(*reader, corner);
    duration = MicrosSince(t0);
    if (!status)
    {
        KE_LOG_ERROR("Failed to load database page record {} of LOD {}: {}", m_recordId, m_lod, status.error());
        m_failed = true;
        // Read may have stopped halfway; the groups taken so far are discarded so that the page is
        // empty, not partial.
        m_content = std::make_unique<BtPageData>(m_owner.Dictionary(), 64);
        return false;
    }
    return true;
}

bool BtPage::Unload(uint64_t& duration)
{
    if (!Save(duration))
        return false;
    m_content.reset();
    return true;
}

bool BtPage::Save(uint64_t& duration)
{
    duration = kNoDiskAccess;
    // A page whose record could not be read leaves that record as it was
    // until something is written into the page.
    if (!m_content || (m_failed && !m_content->IsModified()))
        return true;
    const size_t elms = m_content->ElmCount();
    IRecordStorage* records = m_owner.Records();
    if (!records)
        return false;
    // Its record would hold the groups' corners cut to the key, and never
    // load again: the page stays unsaved in memory, reported as a failure.
    // Pages are 32 cells wide and the cells a key holds end on a page edge,
    // so the page's first cell tells.
    if (elms > 0 && !IsBtCellInKeyRange({m_coords.x * 32, m_coords.y * 32, m_coords.z * 32}))
        return false;
    const auto t0 = std::chrono::steady_clock::now();
    if (m_failed)
    {
        // Its content then takes a record of its own: the old id may name no
        // record at all, and what it held could not be read anyway.
        if (m_recordId != kNoPage)
            (void)records->DeleteRecord(m_recordId);
        m_recordId = kNoPage;
        m_failed = false;
    }
    if (elms > 0)
    {
        if (m_recordId == kNoPage)
        {
            auto id = records->CreateRecord();
            if (!id)
                return false;
            m_recordId = *id;
            // The new record is still unwritten. If the write below fails, the id is already set,
            // and without this mark a page not otherwise modified would be skipped by the next
            // Save as up to date.
            m_content->MarkModified();
        }
        else if (!m_content->IsModified())
            return true;
        auto writer = records->OpenWriter(m_recordId);
        if (!m_content->Write(*writer) || !writer->Close())
        {
            duration = MicrosSince(t0);
            return false;
        }
        m_content->ClearModified();
        duration = MicrosSince(t0);
        return true;
    }
    // A page without groups keeps no record: an existing one is deleted, and the next Load starts
    // empty without reading the disk.
    if (m_recordId != kNoPage)
    {
        (void)records->DeleteRecord(m_recordId);
        m_recordId = kNoPage;
        duration = MicrosSince(t0);
    }
    return true;
}

bool BtPage::Remove(uint64_t& duration)
{
    duration = kNoDiskAccess;
    if (m_recordId == kNoPage)
        return true;
    const auto t0 = std::chrono::steady_clock::now();
    if (m_owner.Records())
        (void)m_owner.Records()->DeleteRecord(m_recordId);
    m_recordId = kNoPage;
    duration = MicrosSince(t0);
    return true;
}

bool BtPage::IsModified()
{
    return m_content && m_content->IsModified();
}

void BtPage::GetSizes(uint64_t& total, uint64_t& btBytes, uint64_t& elmBytes)
{
    if (!m_content)
    {
        total = btBytes = elmBytes = 0;
        return;
    }
    const uint64_t elms = m_content->ElmCount();
    elmBytes = elms * 48;
    // Only the BTs in use count here, while the total takes the pool's own memory figure, so the
    // total is not built from btBytes. Ten groups and 20 private BTs give 480 and 1280 bytes.
    btBytes = m_content->Private().GetLiveCount() * 64;
    total = elmBytes + m_content->MapBytes() + m_content->Private().GetMemoryUsage() + 576;
}
} // namespace ke::database
