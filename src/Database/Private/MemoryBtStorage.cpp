/*
 * Keeps a sparse grid of cells per LOD, in groups of 4x4x4, where a cell names a 64-byte BT in
 * either a dictionary pool or the storage's private pool. A group is found through one of its
 * LOD's 512 locked buckets, and an accessor pins it with a count while working on its cells. The
 * first use of a 2x2x2 octant marks the parent cell one LOD up, and so on to the content bounds;
 * removal unwinds the marks. Nested locks go from finer to coarser LOD, the bounds lock last,
 * which rules out deadlock. The last accessor to leave a group swaps its changed private BTs for
 * dictionary ones.
 */
#include "Database/Private/MemoryBtStorage.h"

#include "Database/BtPool.h"
#include "Database/Private/CountingMap.h"
#include "Database/Private/DatabaseInternal.h"
#include "Database/LoadLimiter.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

namespace ke::database
{
namespace
{
// A one-byte lock with the names std::lock_guard expects. It is not recursive: a thread that locks
// it twice waits for itself forever, so code that runs under a bucket's lock must not enter the
// same bucket again.
class SpinLock
{
public:
    void lock()
    {
        // Only the exchange writes. While the lock is taken the inner loop just reads, so waiting
        // threads share the cache line instead of pulling it from each other.
        while (m_flag.exchange(1, std::memory_order_acquire) == 1)
            while (m_flag.load(std::memory_order_relaxed) == 1)
                _mm_pause();
    }
    void unlock() { m_flag.store(0, std::memory_order_release); }

private:
    std::atomic<uint8_t> m_flag{0};
};

// No group's key: packed keys leave the top bit clear.
constexpr BtCellKey kNoGroupKey = ~BtCellKey(0);

// A mask of a group's cells, written under its bucket's lock and read
// without it by the iterators of other threads (parallel passes walk a
// layer's parts at once). Relaxed loads and stores cost what plain ones do,
// and the lock already orders the writes.
class CellMask
{
public:
    uint64_t Get() const { return m_bits.load(std::memory_order_relaxed); }
    void Set(uint64_t bits) { m_bits.store(bits, std::memory_order_relaxed); }
    // Add and Remove are a load followed by a store, not one atomic step: without the bucket's
    // lock, two writers could lose each other's bits.
    void Add(uint64_t bits) { Set(Get() | bits); }
    void Remove(uint64_t bits) { Set(Get() & ~bits); }

private:
    std::atomic<uint64_t> m_bits;
};

// 64 cells in CellIndex order. A free record stays in its bucket's blocks with the link to the
// next free one laid over its first bytes, so key must not move to the front: it has to stay
// readable while the record is free.
struct MemoryBtGroup
{
    uint8_t cellBytes[64];
    BtId ids[64];
    // Accessors that stand on this group, counted under the bucket's lock. While it is above zero
    // the record is neither freed nor reused, even with both masks empty.
    int16_t handleCount;
    // The map key the record stands under, kNoGroupKey while it is free: a
    // pointer kept past its bucket's lock is checked against it.
    BtCellKey key;
    // Cells that hold a BT of their own.
    CellMask btMask;
    // Cells with a BT somewhere below them at a finer LOD, as set by MarkCellUsed.
    CellMask descendantMask;
    // Cells handed out for writing since the last accessor left. GetBtForWrite sets its bit
    // without the bucket's lock, hence a true atomic and fetch_or rather than a CellMask.
    std::atomic<uint64_t> changedMask;

    void Init(BtCellKey k)
    {
        key = k;
        std::memset(cellBytes, 0, sizeof(cellBytes));
        std::fill(std::begin(ids), std::end(ids), kNoBt);
        handleCount = 0;
        btMask.Set(0);
        descendantMask.Set(0);
        changedMask.store(0, std::memory_order_relaxed);
    }
    uint64_t UsedMask() const { return btMask.Get() | descendantMask.Get(); }
    bool HasBits() const { return UsedMask() != 0; }
};

// The cell's Morton index in its group: the low bits of x, y and z give bits 0 to 2, the second
// bits give bits 3 to 5. (7, 0, -2) gives 1 + 8 + 32 = 41. Negative coordinates work too, as Shift
// rounds toward minus infinity and the masks then pick the matching remainder.
uint8_t CellIndex(CellPos c)
{
    return uint8_t((c.x & 1) | (c.y & 1) << 1 | (c.z & 1) << 2 | (c.x & 2) << 2 | (c.y & 2) << 3 | (c.z & 2) << 4);
}
// The eight cells that share a parent at the next LOD stand side by side in Morton order, so they
// fill one byte of a mask: index 41 lies in octant 5, bits 40 to 47.
uint64_t OctantMask(uint8_t index) { return uint64_t(0xFF) << (8 * (index >> 3)); }
using detail::Shift;
// The lowest bit of each coordinate is dropped, so the 2x2x2 groups under one parent group share a
// bucket. (5, 2, -1) gives 2 + (1 << 3) + (7 << 6) = 458. The pattern repeats every 16 groups
// along an axis, and the map's key tells those apart.
uint32_t BucketOf(CellPos g)
{
    return uint32_t(((g.x >> 1) & 7) | ((g.y >> 1) & 7) << 3 | ((g.z >> 1) & 7) << 6);
}

struct Bucket
{
    explicit Bucket(const detail::ByteCounter& counter)
        : map(0, BtCellKeyHash(), std::equal_to<BtCellKey>(),
              detail::CountingAllocator<std::pair<const BtCellKey, MemoryBtGroup*>>(counter))
    {
    }

    // Guards the map, the record blocks and the free list of the bucket.
    SpinLock lock;
    detail::CountingFlatMap<BtCellKey, MemoryBtGroup*, BtCellKeyHash> map;
    // Blocks are freed only with the bucket. A record pointer kept after the lock was dropped can
    // therefore still be followed under the lock to compare its key.
    std::vector<std::unique_ptr<MemoryBtGroup[]>> blocks;
    MemoryBtGroup* freeList = nullptr;

    // Call with the bucket locked. The caller enters the record in the map under the same key.
    MemoryBtGroup* TakeRecord(BtCellKey key)
    {
        if (!freeList)
        {
            // Blocks double from 4 records to 256: most buckets hold a few
            // groups, and a record is some 350 bytes.
            const int count = 4 << std::min<size_t>(blocks.size(), 6);
            // Left uninitialised: Init readies each record as it is taken.
            blocks.push_back(std::make_unique_for_overwrite<MemoryBtGroup[]>(count));
            MemoryBtGroup* block = blocks.back().get();
            for (int i = 0; i < count; ++i)
            {
                *reinterpret_cast<MemoryBtGroup**>(&block[i]) = freeList;
                freeList = &block[i];
            }
        }
        MemoryBtGroup* g = freeList;
        // The link has to be read before Init, which clears the bytes it lies in.
        freeList = *reinterpret_cast<MemoryBtGroup**>(g);
        g->Init(key);
        return g;
    }
    // Call with the bucket locked. Resetting the key is what tells a ParentGroup that still points
    // here that its group is gone.
    void GiveRecord(MemoryBtGroup* g)
    {
        g->key = kNoGroupKey;
        *reinterpret_cast<MemoryBtGroup**>(g) = freeList;
        freeList = g;
    }
};

// Aligned to 64 bytes so that the counters of two LODs do not share a cache line when threads
// write to both.
struct alignas(64) Counter
{
    std::atomic<uint64_t> value{0};
};

// The object in the slot, made and installed by the first caller that finds
// it empty; a racing caller's copy is dropped.
template <typename T, typename Make>
T* Installed(std::atomic<T*>& slot, Make&& make)
{
    T* current = slot.load(std::memory_order_acquire);
    if (current)
        return current;
    std::unique_ptr<T> fresh = make();
    // On failure the exchange puts the winner's pointer into current, which is returned below
    // while fresh deletes the copy. The release half makes the finished object visible to the
    // acquire load above.
    if (slot.compare_exchange_strong(current, fresh.get(), std::memory_order_acq_rel))
        return fresh.release();
    return current;
}

// One LOD's 512 buckets, each made on its first use.
struct LodBuckets
{
    std::atomic<Bucket*> buckets[512] = {};

    ~LodBuckets()
    {
        for (std::atomic<Bucket*>& bucket : buckets)
            delete bucket.load(std::memory_order_relaxed);
    }
};

class MemoryBtStorage;

// The group that an accessor's last MarkCellUsed found at the next coarser
// LOD: the cells of one import mostly share it.
struct ParentGroup
{
    uint32_t lod = 0;
    // The initial value equals no packed key, so an unused ParentGroup never matches and its null
    // pointers are not followed.
    BtCellKey key = kNoGroupKey;
    Bucket* bucket = nullptr;
    MemoryBtGroup* group = nullptr;
};

// Resolves its group lazily: moving only stores a position, and the first call that needs the
// group looks it up and raises its count. A failed lookup is not remembered, so the next call
// tries again and sees a group made in between.
class MemoryBtAccessor final : public BtAccessor
{
public:
    MemoryBtAccessor(MemoryBtStorage& storage, uint32_t lod, CellPos cell);
    ~MemoryBtAccessor() override;

    void Seek(uint32_t lod, CellPos cell) override;
    void SeekInLod(CellPos cell) override { Seek(m_lod, cell); }
    // Full and empty are told by the id alone: the BT's bytes are not looked at, and a cell whose
    // group does not exist answers false to both.
    bool IsFull() override { return Resolve(false) && m_group->ids[m_index] == kFullBtId; }
    bool IsEmpty() override { return Resolve(false) && m_group->ids[m_index] == kZeroBtId; }
    bool Exists() override { return Resolve(false) && m_group->ids[m_index] != kNoBt; }
    bool HasContent(bool descendantsOnly) override;
    const uint8_t* GetBt() override;
    const uint8_t* ReadBtInLod(CellPos cell) override;
    uint8_t GetCellByte() override { return Resolve(false) ? m_group->cellBytes[m_index] : 0; }
    BtId GetBtId() override { return Resolve(false) ? m_group->ids[m_index] : kNoBt; }
    bool IsDictionaryBt() override { return Resolve(false) && IsDictionaryBtId(m_group->ids[m_index]); }
    uint8_t* GetBtForWrite(bool* created) override;
    void RemoveBt() override;
    // The byte sets no mask bit, so it does not keep a group alive: Leave drops a group without
    // BTs or marks, its bytes included.
    void SetCellByte(uint8_t value) override
    {
        Resolve(true);
        m_group->cellBytes[m_index] = value;
    }
    void SetBtId(BtId id, bool overwrite, bool* created) override;

private:
    bool Resolve(bool create);
    void Leave();
    // The accessor's cell, from its group and its Morton index there.
    CellPos Cell() const
    {
        // The inverse of CellIndex. Index 41 in group (1, 0, -1) gives offsets 3, 0 and 2, hence
        // the cell (7, 0, -2).
        return {m_groupPos.x * 4 + ((m_index & 1) | ((m_index >> 2) & 2)),
                m_groupPos.y * 4 + (((m_index >> 1) & 1) | ((m_index >> 3) & 2)),
                m_groupPos.z * 4 + (((m_index >> 2) & 1) | ((m_index >> 4) & 2))};
    }

    MemoryBtStorage& m_storage;
    MemoryBtGroup* m_group = nullptr;
    // The bucket that holds m_group, while there is one.
    Bucket* m_bucket = nullptr;
    // Used by the marking calls of GetBtForWrite and SetBtId only, and it survives Seek: it may
    // name a group far from the current one, which MarkCellUsed finds out from its LOD and key.
    ParentGroup m_parent;
    uint32_t m_lod;
    CellPos m_groupPos;
    uint8_t m_index;
};

class MemoryBtStorage final : public BtStorage
{
public:
    MemoryBtStorage(BtPool* dictionary, LoadLimiter& limiter) : m_dictionary(dictionary), m_limiter(limiter)
    {
        m_bounds.InitEmpty(true);
    }
    // Accessors must be gone by now, as their destructor still works on the buckets and the
    // limiter.
    ~MemoryBtStorage() override
    {
        for (std::atomic<LodBuckets*>& lod : m_lods)
            delete lod.load(std::memory_order_relaxed);
        delete m_private.load(std::memory_order_relaxed);
    }
    MemoryBtStorage(const MemoryBtStorage&) = delete;
    MemoryBtStorage& operator=(const MemoryBtStorage&) = delete;

    std::unique_ptr<BtAccessor> CreateAccessor(uint32_t lod, CellPos cell) override
    {
        // Paired with RemoveAccessor in the accessor's destructor.
        m_limiter.AddAccessor();
        return std::make_unique<MemoryBtAccessor>(*this, lod, cell);
    }
    uint64_t GetBtCount(uint32_t lod) override { return m_btCount[lod].value.load(); }
    uint64_t GetDictionaryRefCount(uint32_t lod) override { return m_dictRefs[lod].value.load(); }
    void GetBounds(AABB3i& box) override
    {
        std::lock_guard lock(m_boundsLock);
        box = m_bounds;
    }
    // Takes no bucket locks and replaces the private pool, so no other thread may use the storage
    // meanwhile, and BT pointers into the old private pool end here. The BT counts stay, since
    // each cell that had a BT keeps one.
    void SetBtDictionary(BtPool* dictionary) override
    {
        const BtPool* current = m_private.load(std::memory_order_acquire);
        auto fresh = BtPool::Create(current ? current->GetLiveCount() : 0);
        // Cells move between private and dictionary BTs, so each LOD's
        // count of dictionary BTs is taken anew.
        for (uint32_t l = 0; l < kLodCount; ++l)
        {
            uint64_t shared = 0;
            if (LodBuckets* buckets = m_lods[l].load(std::memory_order_acquire))
                for (std::atomic<Bucket*>& slot : buckets->buckets)
                    if (Bucket* bucket = slot.load(std::memory_order_acquire))
                        for (auto& [key, group] : bucket->map)
                            for (BtId& id : group->ids)
                            {
                                if (id == kNoBt)
                                    continue;
                                id = RebindBt(BtOf(id), *dictionary, *fresh, false);
                                shared += IsDictionaryBtId(id);
                            }
            m_dictRefs[l].value = shared;
        }
        // The pools change only after the loop: until then BtOf has to read the old ids from the
        // old dictionary and the old private pool.
        m_dictionary = dictionary;
        delete m_private.exchange(fresh.release(), std::memory_order_acq_rel);
    }
    // Group by group, each bucket under its lock.
    void GatherBts(uint32_t lod, const AABB3i* cellBox, std::vector<BtRef>& found) override
    {
        LodBuckets* buckets = lod < kLodCount ? m_lods[lod].load(std::memory_order_acquire) : nullptr;
        if (!buckets)
            return;
        const auto inside = [cellBox](int32_t v, int32_t axis) {
            const int32_t lo[3] = {cellBox->minX, cellBox->minY, cellBox->minZ};
            const int32_t hi[3] = {cellBox->maxX, cellBox->maxY, cellBox->maxZ};
            return lo[axis] <= v && v < hi[axis];
        };
        for (std::atomic<Bucket*>& slot : buckets->buckets)
        {
            Bucket* bucket = slot.load(std::memory_order_acquire);
            if (!bucket)
                continue;
            std::lock_guard lock(bucket->lock);
            for (const auto& [key, group] : bucket->map)
            {
                const CellPos g = UnpackBtCellKey(key);
                // Each round clears the lowest set bit, so only cells with a BT are visited:
                // 0b1010 gives index 1, then index 3.
                for (uint64_t bts = group->btMask.Get(); bts != 0; bts &= bts - 1)
                {
                    const uint32_t index = uint32_t(std::countr_zero(bts));
                    // RemoveBt clears the id before it takes the lock to clear the bit, so a set
                    // bit may briefly stand over a cell without a BT.
                    if (group->ids[index] == kNoBt)
                        continue;
                    const CellPos c{g.x * 4 + int32_t((index & 1) | ((index >> 2) & 2)),
                                    g.y * 4 + int32_t(((index >> 1) & 1) | ((index >> 3) & 2)),
                                    g.z * 4 + int32_t(((index >> 2) & 1) | ((index >> 4) & 2))};
                    if (cellBox && !(inside(c.x, 0) && inside(c.y, 1) && inside(c.z, 2)))
                        continue;
                    found.push_back({c, BtOf(group->ids[index])});
                }
            }
        }
    }
    Status LoadIndex(RecordReader&) override { return {}; }
    Status SaveIndex(RecordWriter&) override { return {}; }
    void RemoveAllPages() override {}
    void SetDeduplication(bool on) override { m_deduplicate = on; }

    // The bucket of a group, made when it is first used.
    Bucket& BucketFor(uint32_t lod, CellPos groupPos)
    {
        if (Bucket* bucket = FindBucket(lod, groupPos))
            return *bucket;
        return MakeBucket(lod, groupPos);
    }
    // BucketFor's first use of a bucket: installs the LOD's table and the
    // bucket, out of the way of the two loads that find them later.
    Bucket& MakeBucket(uint32_t lod, CellPos groupPos)
    {
        LodBuckets* buckets = Installed(m_lods[lod], [] { return std::make_unique<LodBuckets>(); });
        // A bucket lives as long as the storage once installed, so accessors and ParentGroup may
        // keep pointers to it without a lock.
        return *Installed(buckets->buckets[BucketOf(groupPos)], [this] {
            return std::make_unique<Bucket>(
                detail::ByteCounter{&m_limiter.CurrentLoad(), &m_limiter.PeakLoad()});
        });
    }
    // The bucket of a group, or null while nothing ever used it.
    Bucket* FindBucket(uint32_t lod, CellPos groupPos)
    {
        LodBuckets* buckets = m_lods[lod].load(std::memory_order_acquire);
        return buckets ? buckets->buckets[BucketOf(groupPos)].load(std::memory_order_acquire) : nullptr;
    }
    BtPool& PrivatePool()
    {
        return *Installed(m_private, [] { return BtPool::Create(64); });
    }
    // The pool exists while any private BT does.
    BtPool& ExistingPrivatePool() const { return *m_private.load(std::memory_order_acquire); }
    const uint8_t* BtOf(BtId id) const
    {
        return IsDictionaryBtId(id) ? m_dictionary->GetBtUnchecked(id)
                                    : ExistingPrivatePool().GetBtUnchecked(id - kPrivateBtBase);
    }

    // The last group found is looked at first, under its bucket's lock: its
    // record may have been freed or reused since, which its key tells.
    void MarkCellUsed(uint32_t lod, CellPos p, ParentGroup* last = nullptr)
    {
        // Past the coarsest LOD the marks end in the bounds, which are thus counted in cells of
        // LOD kLodCount, with exclusive maxima: a first cell at x = 5 gives 5 to 6. ClearCellUsed
        // stops here without touching them, so they never shrink.
        if (lod >= kLodCount)
        {
            std::lock_guard lock(m_boundsLock);
            m_bounds.minX = std::min(m_bounds.minX, p.x);
            m_bounds.minY = std::min(m_bounds.minY, p.y);
            m_bounds.minZ = std::min(m_bounds.minZ, p.z);
            m_bounds.maxX = std::max(m_bounds.maxX, p.x + 1);
            m_bounds.maxY = std::max(m_bounds.maxY, p.y + 1);
            m_bounds.maxZ = std::max(m_bounds.maxZ, p.z + 1);
            return;
        }
        const CellPos g = Shift(p, 2);
        const BtCellKey key = PackBtCellKey(g.x, g.y, g.z);
        const bool same = last && last->lod == lod && last->key == key;
        // last->bucket needs no check, as buckets are not freed. The group does, and its key may
        // only be read once the lock is held.
        Bucket& bucket = same ? *last->bucket : BucketFor(lod, g);
        std::lock_guard lock(bucket.lock);
        MemoryBtGroup* group = same && last->group->key == key ? last->group : nullptr;
        if (!group)
        {
            MemoryBtGroup*& found = bucket.map[key];
            if (!found)
                found = bucket.TakeRecord(key);
            group = found;
            if (last)
                *last = {lod, key, &bucket, group};
        }
        const uint8_t index = CellIndex(p);
        // If a bit of the octant is set already, the shared parent was marked by then and the
        // climb can stop. The test must come before this cell's own bit is added, or the parent
        // would never be marked.
        if ((group->UsedMask() & OctantMask(index)) == 0)
            MarkCellUsed(lod + 1, Shift(p, 1));
        group->descendantMask.Add(uint64_t(1) << index);
    }

    // The reverse of MarkCellUsed, called under the finer group's lock. A missing bucket or group
    // means there is no mark to take back.
    void ClearCellUsed(uint32_t lod, CellPos p)
    {
        if (lod >= kLodCount)
            return;
        const CellPos g = Shift(p, 2);
        Bucket* found = FindBucket(lod, g);
        if (!found)
            return;
        Bucket& bucket = *found;
        std::lock_guard lock(bucket.lock);
        auto it = bucket.map.find(PackBtCellKey(g.x, g.y, g.z));
        if (it == bucket.map.end())
            return;
        MemoryBtGroup* group = it->second;
        const uint8_t index = CellIndex(p);
        group->descendantMask.Remove(uint64_t(1) << index);
        // Here the test follows the removal: only when the octant's last bit is gone does the
        // parent lose its mark. The lock held meanwhile keeps another thread from marking this
        // octant halfway through.
        if ((group->UsedMask() & OctantMask(index)) == 0)
            ClearCellUsed(lod + 1, Shift(p, 1));
        // With an accessor still on the group the record stays, and that accessor's Leave drops
        // it.
        if (!group->HasBits() && group->handleCount == 0)
        {
            bucket.GiveRecord(group);
            bucket.map.erase(it);
        }
    }

    BtPool* m_dictionary;
    LoadLimiter& m_limiter;
    // The private BTs' pool, made at the first one: most layers of a
    // plotter head never hold one.
    std::atomic<BtPool*> m_private{nullptr};
    bool m_deduplicate = true;
    // Guards the content bounds: every writer widens them.
    SpinLock m_boundsLock;
    AABB3i m_bounds;
    // Made on first use: a layer that holds nothing costs 30 pointers.
    std::array<std::atomic<LodBuckets*>, kLodCount> m_lods = {};
    std::array<Counter, kLodCount> m_btCount;
    std::array<Counter, kLodCount> m_dictRefs;
};

MemoryBtAccessor::MemoryBtAccessor(MemoryBtStorage& storage, uint32_t lod, CellPos cell)
    : m_storage(storage), m_lod(lod), m_groupPos(Shift(cell, 2)), m_index(CellIndex(cell))
{
}

MemoryBtAccessor::~MemoryBtAccessor()
{
    Leave();
    m_storage.m_limiter.RemoveAccessor();
}

void MemoryBtAccessor::Seek(uint32_t lod, CellPos cell)
{
    m_index = CellIndex(cell);
    const CellPos g = Shift(cell, 2);
    // Within a group only the index changes, so the count is kept and no lock is taken.
    if (lod == m_lod && g == m_groupPos)
        return;
    // Leave goes first: it erases the group by m_groupPos and adjusts the counts of m_lod, which
    // must still be the old ones.
    Leave();
    m_lod = lod;
    m_groupPos = g;
}

// Pins the accessor's group. With create it always succeeds and may add an empty record, which
// Leave removes again if nothing gets stored; without it, false means that the group does not
// exist.
bool MemoryBtAccessor::Resolve(bool create)
{
    if (m_group)
        return true;
    Bucket* found = create ? &m_storage.BucketFor(m_lod, m_groupPos) : m_storage.FindBucket(m_lod, m_groupPos);
    if (!found)
        return false;
    Bucket& bucket = *found;
    const BtCellKey key = PackBtCellKey(m_groupPos.x, m_groupPos.y, m_groupPos.z);
    std::lock_guard lock(bucket.lock);
    auto it = bucket.map.find(key);
    if (it != bucket.map.end())
        m_group = it->second;
    else if (create)
        m_group = bucket.map[key] = bucket.TakeRecord(key);
    if (!m_group)
        return false;
    ++m_group->handleCount;
    m_bucket = &bucket;
    return true;
}

void MemoryBtAccessor::Leave()
{
    if (!m_group)
        return;
    Bucket& bucket = *m_bucket;
    std::lock_guard lock(bucket.lock);
    MemoryBtGroup* g = m_group;
    m_group = nullptr;
    // Other accessors still stand here; the last of them does the cleanup below.
    if (--g->handleCount != 0)
        return;
    if (!g->HasBits())
    {
        bucket.map.erase(PackBtCellKey(m_groupPos.x, m_groupPos.y, m_groupPos.z));
        bucket.GiveRecord(g);
        return;
    }
    const uint64_t changed = g->changedMask.load();
    if (changed == 0)
        return;
    // With deduplication off the changed bits are still cleared below, so these BTs are not looked
    // up later unless they are written again.
    if (m_storage.m_deduplicate)
    {
        uint64_t count = 0;
        for (int i = 0; i < 64; ++i)
        {
            // A changed bit can outlive its private BT, as SetBtId may have put a dictionary id
            // there since.
            if (!((changed >> i) & 1) || !IsPrivateBtId(g->ids[i]))
                continue;
            const uint32_t slot = g->ids[i] - kPrivateBtBase;
            const uint32_t e =
                m_storage.m_dictionary->FindDictionaryBt(m_storage.ExistingPrivatePool().GetBtUnchecked(slot));
            if (e == BtPool::kNone)
                continue;
            g->ids[i] = e;
            // The private slot is given back, so a pointer from GetBtForWrite must not be used
            // once the accessor has left the group. The cell still has a BT: only the dictionary
            // count changes, not the BT count.
            m_storage.ExistingPrivatePool().Release(slot);
            ++count;
        }
        m_storage.m_dictRefs[m_lod].value.fetch_add(count);
    }
    g->changedMask = 0;
}

bool MemoryBtAccessor::HasContent(bool descendantsOnly)
{
    if (!Resolve(false))
        return false;
    const uint64_t bit = uint64_t(1) << m_index;
    return (!descendantsOnly && (m_group->btMask.Get() & bit)) || (m_group->descendantMask.Get() & bit);
}

const uint8_t* MemoryBtAccessor::GetBt()
{
    if (!Resolve(false) || m_group->ids[m_index] == kNoBt)
        return nullptr;
    return m_storage.BtOf(m_group->ids[m_index]);
}

// Seek and GetBt in one body: a walk reads a BT at every step, mostly in
// the group of the step before, and three calls cost more than the read.
const uint8_t* MemoryBtAccessor::ReadBtInLod(CellPos cell)
{
    m_index = CellIndex(cell);
    const CellPos g = Shift(cell, 2);
    // Leave must still see the old m_groupPos, as in Seek.
    if (g != m_groupPos)
    {
        Leave();
        m_groupPos = g;
    }
    if (!m_group && !Resolve(false))
        return nullptr;
    const BtId id = m_group->ids[m_index];
    return id == kNoBt ? nullptr : m_storage.BtOf(id);
}

// Always returns a private BT: a new one for a cell without any, the present one if it is private
// already, or else a copy of the dictionary's, which other cells may share.
uint8_t* MemoryBtAccessor::GetBtForWrite(bool* created)
{
    Resolve(true);
    // Set on every call, whether or not the caller then writes, so that Leave looks the BT up in
    // the dictionary.
    m_group->changedMask.fetch_or(uint64_t(1) << m_index);
    BtId& id = m_group->ids[m_index];
    BtPool& pool = m_storage.PrivatePool();
    if (id == kNoBt)
    {
        const uint32_t slot = pool.Allocate();
        id = kPrivateBtBase + slot;
        if (created)
            *created = true;
        m_storage.m_btCount[m_lod].value.fetch_add(1);
        std::lock_guard lock(m_bucket->lock);
        // As in MarkCellUsed, the parent is marked before the cell's own bit is set, since that
        // bit would make the octant look used.
        if ((m_group->UsedMask() & OctantMask(m_index)) == 0)
        {
            m_storage.MarkCellUsed(m_lod + 1, Shift(Cell(), 1), &m_parent);
        }
        m_group->btMask.Add(uint64_t(1) << m_index);
        return pool.GetBtUnchecked(slot);
    }
    if (created)
        *created = false;
    if (IsPrivateBtId(id))
        return pool.GetBtUnchecked(id - kPrivateBtBase);
    const uint32_t slot = pool.Allocate();
    // The bytes are copied before the dictionary's reference is released. The cell only changes
    // pools here, so masks and BT count stay as they are.
    std::memcpy(pool.GetBtUnchecked(slot), m_storage.m_dictionary->GetBtUnchecked(id), 64);
    m_storage.m_dictionary->Release(id);
    id = kPrivateBtBase + slot;
    m_storage.m_dictRefs[m_lod].value.fetch_sub(1);
    return pool.GetBtUnchecked(slot);
}

void MemoryBtAccessor::RemoveBt()
{
    if (!Resolve(false) || m_group->ids[m_index] == kNoBt)
        return;
    m_group->changedMask.fetch_and(~(uint64_t(1) << m_index));
    BtId& id = m_group->ids[m_index];
    if (IsDictionaryBtId(id))
    {
        m_storage.m_dictionary->Release(id);
        m_storage.m_dictRefs[m_lod].value.fetch_sub(1);
    }
    else
        m_storage.ExistingPrivatePool().Release(id - kPrivateBtBase);
    m_storage.m_btCount[m_lod].value.fetch_sub(1);
    id = kNoBt;
    // The accessor's own count keeps the group in place even if this was its last BT, so m_group
    // stays valid until Leave.
    std::lock_guard lock(m_bucket->lock);
    m_group->btMask.Remove(uint64_t(1) << m_index);
    if ((m_group->UsedMask() & OctantMask(m_index)) == 0)
    {
        m_storage.ClearCellUsed(m_lod + 1, Shift(Cell(), 1));
    }
}

// newId has to be a dictionary id, as it is counted as one. No reference is added here although
// RemoveBt later releases one, so the cell takes over the caller's; if a BT exists and overwrite
// is false, newId is not taken.
void MemoryBtAccessor::SetBtId(BtId newId, bool overwrite, bool* created)
{
    Resolve(true);
    BtId& id = m_group->ids[m_index];
    if (id == kNoBt)
    {
        id = newId;
        {
            std::lock_guard lock(m_bucket->lock);
            if ((m_group->UsedMask() & OctantMask(m_index)) == 0)
            {
                m_storage.MarkCellUsed(m_lod + 1, Shift(Cell(), 1), &m_parent);
            }
            m_group->btMask.Add(uint64_t(1) << m_index);
        }
        if (created)
            *created = true;
        m_storage.m_btCount[m_lod].value.fetch_add(1);
        m_storage.m_dictRefs[m_lod].value.fetch_add(1);
        return;
    }
    if (created)
        *created = false;
    if (!overwrite)
        return;
    const BtId old = id;
    id = newId;
    if (IsDictionaryBtId(old))
        m_storage.m_dictionary->Release(old);
    else
    {
        m_storage.ExistingPrivatePool().Release(old - kPrivateBtBase);
        // Only a private BT that gives way to a dictionary one raises the count; one dictionary BT
        // for another leaves it unchanged.
        m_storage.m_dictRefs[m_lod].value.fetch_add(1);
    }
}
} // namespace

// Returns null for any version but 13. The dictionary and the limiter are kept by address and not
// owned, so both must outlive the storage, or, for the dictionary, its replacement through
// SetBtDictionary.
std::unique_ptr<BtStorage> CreateMemoryBtStorage(int32_t version, BtPool* dictionary, LoadLimiter& limiter)
{
    if (version != 13)
        return nullptr;
    return std::make_unique<MemoryBtStorage>(dictionary, limiter);
}
} // namespace ke::database
