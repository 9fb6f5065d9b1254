/*
 * Stores 64-byte BTs in 4096-byte blocks and hands them out by index. Indices below m_dictSize are
 * shared dictionary BTs, found by hash and reference-counted; those above are private slots that
 * circulate through four free lists. Allocate takes from a list's head and Release appends to its
 * tail under separate mutexes, and Reserve adds blocks when the lists need new slots. The
 * functions at the end count BTs to choose dictionary contents, build a filter of frequent ones
 * and move a BT to a new dictionary.
 */
#include "Database/BtPool.h"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <cstring>

namespace ke::database
{
namespace
{
constexpr uint64_t kHashFactors[32] = {
    0x5681C7220D7, 0x47220FD85AB, 0x0FD85CAAD24, 0x5CAAD2B0E30, 0x52B0E5943ED, 0x6594411D299, 0x411D2C63BE8, 0x2C63C04FEEA,
    0x404FEFDC44F, 0x6FDC46BA367, 0x46BA398CFF8, 0x398D0177ED4, 0x0177EEDA0CA, 0x6EDA0CAA737, 0x0CAA7685D14, 0x7685D19A3B4,
    0x519A3E8C773, 0x3E8C7975694, 0x79756AFDA58, 0x6AFDA8E161A, 0x28E1649A4E3, 0x649A4F53432, 0x4F5345ECC94, 0x45ECCB752F6,
    0x4B753152351, 0x31523729A1A, 0x3729A2FF684, 0x22FF69C907B, 0x69C908A958E, 0x08A95BD1B82, 0x5BD1B85DB42, 0x385DB6AE34B,
};

uint64_t NextPowerOfTwo(uint64_t n)
{
    uint64_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

// A free slot holds the index of the next free one in its first four bytes, so releasing a BT
// overwrites the start of its data.
uint32_t& NextOf(uint8_t* slot) { return *reinterpret_cast<uint32_t*>(slot); }

bool SameBt(const void* a, const void* b) { return std::memcmp(a, b, 64) == 0; }

// Deals out 0, 1, 2, 3 in turn to spread threads over the lists. Taking off 4 keeps the counter
// small without changing its value modulo 4, so concurrent callers stay in sequence.
uint32_t TurnCounter(std::atomic<uint32_t>& counter)
{
    const uint32_t k = counter.fetch_add(1) & 3;
    if (k == 3)
        counter.fetch_sub(4);
    return k;
}

struct BtBytesHash
{
    size_t operator()(const BtBytes& bt) const { return size_t(HashBt(bt.data())); }
};
} // namespace

uint64_t HashBt(const void* bt)
{
    const auto* p = static_cast<const uint8_t*>(bt);
    uint64_t h = 0;
    // Each factor is below 2^43 and each word below 2^16, so the 32 products sum to less than 2^64
    // and cannot wrap.
    for (int i = 0; i < 32; ++i)
        h += uint64_t(p[2 * i] | (p[2 * i + 1] << 8)) * kHashFactors[i];
    return h % 0x7FFFFFFFFC7ull;
}

void BtPool::SetUp(uint64_t initialSlots, uint64_t capacity)
{
    const uint64_t blocks = (std::max(initialSlots, capacity) + 63) / 64;
    m_tableCapacity = NextPowerOfTwo(std::max<uint64_t>(blocks, 1));
    m_tables.push_back(std::make_unique<uint8_t*[]>(m_tableCapacity));
    m_table.store(m_tables.back().get());
    for (uint64_t b = 0; b < blocks; ++b)
    {
        m_blocks.push_back(std::make_unique<uint8_t[]>(4096));
        m_tables.back()[b] = m_blocks.back().get();
    }
    m_blockCount = blocks;
    m_highWater = initialSlots;
    m_peak = initialSlots;
    m_bytes = blocks * 4096 + m_tableCapacity * 8;
}

// Claims n consecutive indices and returns the first. With one block and a high water of 64,
// Reserve(16) returns 64 and grows to (80 + 63) / 64 = 2 blocks.
uint64_t BtPool::Reserve(uint64_t n)
{
    const uint64_t old = m_highWater.fetch_add(n);
    const uint64_t now = old + n;
    if (now >= m_blockCount.load() * 64)
        GrowTo((now + 63) / 64);
    uint64_t p = m_peak.load();
    while (p < now && !m_peak.compare_exchange_weak(p, now))
    {
    }
    return old;
}

void BtPool::GrowTo(uint64_t blocks)
{
    if (m_blockCount.load() >= blocks)
        return;
    std::lock_guard lock(m_growMutex);
    if (m_tableCapacity < blocks)
    {
        uint64_t capacity = m_tableCapacity ? m_tableCapacity : 1;
        while (capacity < blocks)
            capacity *= 2;
        // The new table is filled before the release store publishes it, and the old one is kept
        // because another thread may still be reading through its pointer.
        auto table = std::make_unique<uint8_t*[]>(capacity);
        const uint64_t count = m_blockCount.load();
        for (uint64_t i = 0; i < count; ++i)
            table[i] = m_tables.back()[i];
        // The retired table stays allocated, so the new one counts whole.
        m_bytes += capacity * 8;
        m_tableCapacity = capacity;
        m_tables.push_back(std::move(table));
        m_table.store(m_tables.back().get(), std::memory_order_release);
    }
    while (m_blockCount.load() < blocks)
    {
        m_blocks.push_back(std::make_unique<uint8_t[]>(4096));
        m_tables.back()[m_blockCount.load()] = m_blocks.back().get();
        m_blockCount.fetch_add(1);
        m_bytes += 4096;
    }
}

// Threads 64 already reserved slots into four lists of 16. With first 10, the lists start at 10,
// 26, 42 and 58.
void BtPool::InitFreeLists(uint32_t first)
{
    for (uint32_t k = 0; k < 4; ++k)
    {
        const uint32_t start = first + 16 * k;
        for (uint32_t i = 0; i < 16; ++i)
            NextOf(GetBtUnchecked(start + i)) = i == 15 ? kNone : start + i + 1;
        m_free[k].head = start;
        m_free[k].tail = start + 15;
        m_free[k].count = 16;
    }
}

std::unique_ptr<BtPool> BtPool::Create(uint64_t capacity)
{
    std::unique_ptr<BtPool> pool(new BtPool());
    pool->SetUp(64, std::max<uint64_t>(64, capacity));
    pool->InitFreeLists(0);
    return pool;
}

std::unique_ptr<BtPool> BtPool::CreateDictionary(const std::vector<BtBytes>& bts)
{
    std::unique_ptr<BtPool> pool(new BtPool());
    const uint64_t m = bts.size();
    pool->SetUp(0, 0);
    pool->m_refs = std::make_unique<std::atomic<int32_t>[]>(std::max<uint64_t>(m, 1));
    pool->Reserve(m + 64);
    for (uint64_t i = 0; i < m; ++i)
        std::memcpy(pool->GetBtUnchecked(uint32_t(i)), bts[i].data(), 64);
    pool->m_liveCount = m;
    pool->m_dictSize = m;
    const uint64_t buckets = NextPowerOfTwo(std::max<uint64_t>(m, 1));
    pool->m_mask = uint32_t(buckets - 1);
    pool->m_buckets.assign(buckets, -1);
    pool->m_chain.assign(m, -1);
    for (uint64_t i = 0; i < m; ++i)
    {
        // New entries go to the front of their bucket's chain, so of two equal BTs the lookup
        // finds the one with the higher index.
        const uint64_t b = HashBt(bts[i].data()) & pool->m_mask;
        pool->m_chain[i] = pool->m_buckets[b];
        pool->m_buckets[b] = int32_t(i);
    }
    pool->InitFreeLists(uint32_t(m));
    return pool;
}

BtPool::~BtPool() = default;

uint32_t BtPool::FindDictionaryBt(const void* bt) const
{
    if (m_buckets.empty())
        return kNone;
    for (int32_t i = m_buckets[HashBt(bt) & m_mask]; i >= 0; i = m_chain[i])
        if (SameBt(GetBtUnchecked(uint32_t(i)), bt))
            return uint32_t(i);
    return kNone;
}

void BtPool::AddRef(uint32_t index)
{
    if (index < m_dictSize)
        m_refs[index].fetch_add(1);
}

uint64_t BtPool::GetMemoryUsage() const
{
    return m_bytes.load() + 4 * (m_buckets.size() + m_chain.size() + m_dictSize) + 960;
}

int32_t BtPool::GetRefCount(uint32_t index) const
{
    return index < m_dictSize ? m_refs[index].load() : 1;
}

uint32_t BtPool::Deduplicate(uint32_t index)
{
    if (index < m_dictSize)
        return index;
    const uint32_t e = FindDictionaryBt(GetBtUnchecked(index));
    if (e == kNone)
        return index;
    // The search must come first, since Release overwrites part of the slot.
    Release(index);
    m_refs[e].fetch_add(1);
    return e;
}

uint32_t BtPool::Share(uint32_t index)
{
    if (index < m_dictSize)
    {
        m_refs[index].fetch_add(1);
        return index;
    }
    const uint32_t copy = Allocate();
    std::memcpy(GetBtUnchecked(copy), GetBtUnchecked(index), 64);
    return copy;
}

// Gives the caller a slot it may write to, trading its dictionary reference for a copy; a private
// index comes back unchanged.
uint32_t BtPool::MakePrivate(uint32_t index)
{
    if (index >= m_dictSize)
        return index;
    const uint32_t copy = Allocate();
    std::memcpy(GetBtUnchecked(copy), GetBtUnchecked(index), 64);
    m_refs[index].fetch_sub(1);
    return copy;
}

uint8_t* BtPool::GetBt(uint32_t index) const
{
    return index < m_highWater.load() ? GetBtUnchecked(index) : nullptr;
}

uint32_t BtPool::Allocate()
{
    const uint32_t k = TurnCounter(m_allocCounter);
    FreeList& list = m_free[k];
    std::lock_guard lock(list.headMutex);
    const uint32_t index = list.head;
    uint8_t* slot = GetBtUnchecked(index);
    list.head = NextOf(slot);
    std::memset(slot, 0, 64);
    // The list must never run empty, or head and tail would meet and the two mutexes would no
    // longer keep Allocate and Release apart. When one slot is left, 16 new ones go in front of
    // it, giving 17 with d as the head.
    if (list.count.fetch_sub(1) == 2)
    {
        const uint32_t d = uint32_t(Reserve(16));
        for (uint32_t i = 16; i-- > 0;)
        {
            NextOf(GetBtUnchecked(d + i)) = list.head;
            list.head = d + i;
        }
        list.count += 16;
    }
    m_liveCount.fetch_add(1);
    return index;
}

void BtPool::Release(uint32_t index)
{
    if (index < m_dictSize)
    {
        m_refs[index].fetch_sub(1);
        return;
    }
    // The slot joins whichever list is next in turn, not the one it came from. The count rises
    // only after the links are written, so Allocate does not count on a slot that is still being
    // attached.
    const uint32_t k = TurnCounter(m_releaseCounter);
    FreeList& list = m_free[k];
    std::lock_guard lock(list.tailMutex);
    NextOf(GetBtUnchecked(list.tail)) = index;
    NextOf(GetBtUnchecked(index)) = kNone;
    list.tail = index;
    list.count.fetch_add(1);
    m_liveCount.fetch_sub(1);
}

bool HotBtFilter::Contains(const void* bt) const
{
    const uint64_t j = HashBt(bt) & m_mask;
    return (m_bits[j >> 5] >> (j & 31)) & 1;
}

std::shared_ptr<HotBtFilter> BuildHotBtFilter(IBtSequence& all, uint64_t totalBts, uint64_t wanted)
{
    auto filter = std::make_shared<HotBtFilter>();
    const uint64_t buckets = NextPowerOfTwo(std::max<uint64_t>(totalBts, 1));
    filter->m_mask = buckets - 1;
    std::vector<uint8_t> counters(buckets, 0);
    for (; all.IsValid(); all.Next())
    {
        uint8_t& c = counters[HashBt(all.GetBt()) & filter->m_mask];
        if (c < 255)
            ++c;
    }
    uint64_t bins[256] = {};
    for (uint8_t c : counters)
        ++bins[c];
    // Lowers the threshold from 255 until the buckets at or above it reach 1.5 times wanted. It
    // stops at 2, so a bucket hit only once is never marked. For wanted 100, it looks for 150
    // buckets.
    int t = 255;
    double s = double(bins[255]);
    while (s < 1.5 * double(wanted) && t > 2)
    {
        --t;
        s += double(bins[t]);
    }
    filter->m_bits.assign((buckets + 31) / 32, 0);
    for (uint64_t j = 0; j < buckets; ++j)
        if (counters[j] >= t)
            filter->m_bits[j >> 5] |= 1u << (j & 31);
    return filter;
}

std::vector<BtBytes> DefaultDictionaryBts()
{
    BtBytes zero{}, ones{};
    ones.fill(0xFF);
    return {zero, ones};
}

std::vector<BtBytes> CollectCommonBts(IBtSequence& bts, uint64_t wanted)
{
    absl::flat_hash_map<BtBytes, uint64_t, BtBytesHash> counts;
    for (; bts.IsValid(); bts.Next())
    {
        BtBytes key;
        std::memcpy(key.data(), bts.GetBt(), 64);
        ++counts[key];
    }
    // The pointers refer to keys inside the map, so they are taken only after counting ends; a
    // later insert could move the keys.
    std::vector<std::pair<uint64_t, const BtBytes*>> candidates;
    for (const auto& [bt, count] : counts)
        if (count > 1)
            candidates.emplace_back(count, &bt);
    auto byCount = [](const auto& a, const auto& b) { return a.first > b.first; };
    if (candidates.size() > wanted)
    {
        std::nth_element(candidates.begin(), candidates.begin() + ptrdiff_t(wanted), candidates.end(), byCount);
        candidates.resize(wanted);
    }
    std::sort(candidates.begin(), candidates.end(), byCount);
    std::vector<BtBytes> list = DefaultDictionaryBts();
    for (const auto& [count, bt] : candidates)
    {
        // The two defaults are already in the list, so it has at least two entries even for a
        // smaller wanted. For wanted 4, the two most frequent other BTs are added.
        if (list.size() >= wanted)
            break;
        if (*bt == list[0] || *bt == list[1])
            continue;
        list.push_back(*bt);
    }
    return list;
}

// Returns the dictionary index on a match; otherwise copies the bytes to a slot in fresh and
// returns that slot offset by kPrivateBtBase. countReference affects only the first case.
BtId RebindBt(const uint8_t* bt, BtPool& dictionary, BtPool& fresh, bool countReference)
{
    const uint32_t e = dictionary.FindDictionaryBt(bt);
    if (e != BtPool::kNone)
    {
        if (countReference)
            dictionary.AddRef(e);
        return e;
    }
    const uint32_t slot = fresh.Allocate();
    std::memcpy(fresh.GetBtUnchecked(slot), bt, 64);
    return kPrivateBtBase + slot;
}
} // namespace ke::database
