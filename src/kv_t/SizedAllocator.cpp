/*
 * Hands out fixed-size memory elements cut from equally sized pages, with one manager per element
 * size kept in a hash table of slots. A request finds or creates the manager for its size by
 * linear probing, and the manager pops an index from its free list, taking a new page from the
 * shared page allocator when the existing ones are used up. Elements are named by index, and
 * GetElm turns an index into an address without a lock, so page records never move while the
 * manager is in use. Locks nest in one direction: the table lock or a manager's lock first, the
 * page allocator's lock inside it. The destructor reports elements and pages still held, then
 * frees everything, and the Debug methods measure how well the hash spreads sizes over the slots.
 */
#include "kv_t/SizedAllocator.h"

#include "kv_t/EngineLog.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"

#include <algorithm>
#include <bit>
#include <bitset>
#include <cinttypes>
#include <cstring>
#include <new>

// Totals over all page allocators of the process. They are atomic because each page allocator has
// its own lock, which does not protect a counter shared with the others.
std::atomic<uint64_t> kvPagesAllocated = 0;
std::atomic<uint64_t> kvPagesFreed = 0;

namespace
{
const char* Grouped(uint64_t value)
{
    return kvUInt64ToStrGrouped(value, 0, '0', ',');
}
} // namespace

// ---------------------------------------------------------------------------
// PageAllocator

TSizedAllocator::PageAllocator::~PageAllocator()
{
    Clear();
    // Read after Clear, which has counted this allocator's own pages as freed. A difference that
    // remains therefore comes from pages held by other page allocators, which is why the messages
    // below are hedged.
    const uint64_t allocated = kvPagesAllocated.load();
    const uint64_t freed = kvPagesFreed.load();
    if (allocated == freed)
    {
        KV_LOG_INFO("TSizedAllocator::PageAllocator::~PageAllocator: %" PRIu64 " pages were allocated and %" PRIu64
                    " pages were deallocated - this is okay as long as this was the last page allocator used and "
                    "destroyed",
                    allocated, freed);
        kvOut.SetMsgType(kvMsgGreen)
            .WriteStr("TSizedAllocator::PageAllocator::~PageAllocator: All pages were allocated and deallocated - this "
                      "is okay as long as this was the last (or the only) page allocator used and destroyed\n");
    }
    else
    {
        KV_LOG_WARN("TSizedAllocator::PageAllocator::~PageAllocator: %" PRIu64 " pages were allocated but only %" PRIu64
                    " pages were deallocated - this should be an error if only one PageAllocator was used",
                    allocated, freed);
        kvOut.SetMsgType(kvMsgYellow)
            .WriteStr("TSizedAllocator::PageAllocator::~PageAllocator: Some pages were not deallocated (yet) - this "
                      "should be an error if only one PageAllocator was used\n");
    }
    kvOut.SetMsgType(kvMsgGrey);
}

// The size can change only while the page list is empty. Pages are not stored with a size of their
// own, so one size has to hold for the whole list.
void TSizedAllocator::PageAllocator::SetPageSize(uint64_t pageSize)
{
    std::lock_guard lock(m_mutex);
    if (m_pageSize != 0 && !m_pages.empty())
    {
        if (pageSize == m_pageSize)
            KV_LOG_WARN("TSizedAllocator::PageAllocator::Set: page size already set to %" PRIu64 " bytes", m_pageSize);
        else
            KV_LOG_ERROR("TSizedAllocator::PageAllocator::Set: cannot re-set page size; page size is %" PRIu64
                         " bytes, it cannot be set to %" PRIu64 " bytes",
                         m_pageSize, pageSize);
        return;
    }
    m_pageSize = pageSize;
}

uint64_t TSizedAllocator::PageAllocator::GetPageSize() const
{
    std::lock_guard lock(m_mutex);
    return m_pageSize;
}

int64_t TSizedAllocator::PageAllocator::CountAllocatedPages() const
{
    std::lock_guard lock(m_mutex);
    int64_t count = 0;
    for (const void* page : m_pages)
        count += page != nullptr;
    return count;
}

// Counts list entries, including null ones left by pages released from the middle, so it can
// exceed CountAllocatedPages.
int64_t TSizedAllocator::PageAllocator::GetPageListLength() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int64_t>(m_pages.size());
}

// Appends one page and fills rec with its list index and address. On failure it returns false and
// leaves both rec and the list as they were. The page's bytes are not initialised.
bool TSizedAllocator::PageAllocator::TakePage(PageRec& rec)
{
    std::lock_guard lock(m_mutex);
    if (m_pageSize == 0)
        return false;
    try
    {
        // The list entry is made before the page is allocated, so a failure to grow the list has
        // no page to leak. If the page allocation then fails, the entry is popped again.
        m_pages.push_back(nullptr);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    void* page = new (std::nothrow) unsigned char[m_pageSize];
    if (!page)
    {
        m_pages.pop_back();
        return false;
    }
    m_pages.back() = page;
    kvPagesAllocated.fetch_add(1);
    rec.index = static_cast<int64_t>(m_pages.size()) - 1;
    rec.address = page;
    return true;
}

// Frees the page named by rec.index and resets rec in every case, so releasing the same record
// twice does nothing the second time.
void TSizedAllocator::PageAllocator::ReleasePage(PageRec& rec)
{
    std::lock_guard lock(m_mutex);
    if (rec.index >= 0 && rec.index < static_cast<int64_t>(m_pages.size()) && m_pages[size_t(rec.index)])
    {
        delete[] static_cast<unsigned char*>(m_pages[size_t(rec.index)]);
        kvPagesFreed.fetch_add(1);
        // The entry is nulled, not erased, because other records hold indices into this list. Only
        // null entries at the tail are dropped: with pages 0, 1 and 2, releasing 1 leaves a hole,
        // and releasing 2 then shrinks the list to one entry. The last entry is thus never null
        // between calls.
        m_pages[size_t(rec.index)] = nullptr;
        if (rec.index + 1 == static_cast<int64_t>(m_pages.size()))
            while (!m_pages.empty() && !m_pages.back())
                m_pages.pop_back();
    }
    rec.index = -1;
    rec.address = nullptr;
}

void TSizedAllocator::PageAllocator::Clear()
{
    std::lock_guard lock(m_mutex);
    ClearLocked();
}

// Expects m_mutex held. Records handed out earlier keep their old addresses, so they must not be
// used afterwards. The page size becomes 0, which makes TakePage fail until SetPageSize is called
// again.
void TSizedAllocator::PageAllocator::ClearLocked()
{
    for (void* page : m_pages)
    {
        if (!page)
            continue;
        delete[] static_cast<unsigned char*>(page);
        kvPagesFreed.fetch_add(1);
    }
    m_pages.clear();
    m_pages.shrink_to_fit();
    m_pageSize = 0;
}

// ---------------------------------------------------------------------------
// SizedElmMan::PageRecTable

void TSizedAllocator::SizedElmMan::PageRecTable::Locate(int32_t n, int& chunk, int32_t& offset)
{
    // Chunk c holds kFirstChunk << c records and starts at kFirstChunk * (2^c - 1).
    const auto group = static_cast<uint32_t>(n / kFirstChunk) + 1;
    // Example: n = 3 * kFirstChunk + 5 gives group 4, whose bit width is 3, so chunk is 2. That
    // chunk starts at 3 * kFirstChunk, which leaves offset 5.
    chunk = std::bit_width(group) - 1;
    offset = n - kFirstChunk * ((int32_t{1} << chunk) - 1);
}

// Takes no lock and checks no bounds: n must be below a Size() already read. The acquire load
// pairs with the release store in Append.
const TSizedAllocator::PageAllocator::PageRec& TSizedAllocator::SizedElmMan::PageRecTable::operator[](int32_t n) const
{
    int chunk;
    int32_t offset;
    Locate(n, chunk, offset);
    return m_chunks[chunk].load(std::memory_order_acquire)[offset];
}

TSizedAllocator::PageAllocator::PageRec& TSizedAllocator::SizedElmMan::PageRecTable::operator[](int32_t n)
{
    int chunk;
    int32_t offset;
    Locate(n, chunk, offset);
    return m_chunks[chunk].load(std::memory_order_acquire)[offset];
}

// Callers must be serialised, which AddElm gets from the manager's lock. Growth adds a new chunk
// and copies nothing, so references to earlier records stay valid for concurrent readers.
bool TSizedAllocator::SizedElmMan::PageRecTable::Append(const PageAllocator::PageRec& rec)
{
    const int32_t n = Size();
    if (n == INT32_MAX)
        return false;
    int chunk;
    int32_t offset;
    Locate(n, chunk, offset);
    PageAllocator::PageRec* records = m_chunks[chunk].load(std::memory_order_relaxed);
    if (!records)
    {
        records = new (std::nothrow) PageAllocator::PageRec[size_t{kFirstChunk} << chunk];
        if (!records)
            return false;
        m_chunks[chunk].store(records, std::memory_order_release);
    }
    records[offset] = rec;
    // The size is published last. A reader that sees n + 1 also sees the finished record and its
    // chunk pointer.
    m_size.store(n + 1, std::memory_order_release);
    return true;
}

// Deletes the chunks outright, so no other thread may still be reading records.
void TSizedAllocator::SizedElmMan::PageRecTable::Clear()
{
    m_size.store(0, std::memory_order_release);
    for (auto& chunk : m_chunks)
        delete[] chunk.exchange(nullptr);
}

// ---------------------------------------------------------------------------
// SizedElmMan

void TSizedAllocator::SizedElmMan::Init(TSizedAllocator* owner, int32_t elmSize, int32_t perPage)
{
    std::lock_guard lock(m_mutex);
    m_owner = owner;
    m_count.store(0, std::memory_order_relaxed);
    m_elmSize = elmSize;
    m_perPage = perPage;
    m_freeCount = 0;
    m_freeHead = -1;
}

int32_t TSizedAllocator::SizedElmMan::GetFreeCount()
{
    std::lock_guard lock(m_mutex);
    return m_freeCount;
}

// Adds the element with index GetCount() to the free list, taking a page if needed. Expects
// m_mutex held. On false the count and free list are unchanged; a page already appended stays in
// the table and serves the next attempt.
bool TSizedAllocator::SizedElmMan::AddElm()
{
    const int32_t count = GetCount();
    if (count == INT32_MAX || m_perPage <= 0)
        return false;
    // Element number count lies on page count / m_perPage. With 4 elements per page, count 3 needs
    // one page and count 4 needs two.
    if (m_pages.Size() < count / m_perPage + 1)
    {
        // A page size changed after this manager was set up must still hold
        // all of its elements.
        if (m_owner->mPageAllocator.GetPageSize() < uint64_t(m_perPage) * uint64_t(m_elmSize))
            return false;
        PageAllocator::PageRec rec;
        if (!m_owner->mPageAllocator.TakePage(rec))
            return false;
        // A page that cannot be recorded goes straight back, since nothing else would know of it.
        if (!m_pages.Append(rec))
        {
            m_owner->mPageAllocator.ReleasePage(rec);
            return false;
        }
    }
    // One bit per element, set while the element is free. The first growth gives 16 words, enough
    // for 1,024 elements; element 1,024 then doubles that to 32 words. The count rises by one at a
    // time, so a single doubling is enough.
    if (size_t(count) / 64 >= m_freeBits.size())
    {
        try
        {
            m_freeBits.resize(std::max<size_t>(16, 2 * m_freeBits.size()));
        }
        catch (const std::bad_alloc&)
        {
            return false;
        }
    }
    // A free element stores the index of the next free one in its own first bytes, with -1 ending
    // the list, so an element must be large enough for an int32_t. GetElm already works here
    // although m_count is not yet raised, because it checks only the page.
    std::memcpy(GetElm(count), &m_freeHead, sizeof m_freeHead);
    m_freeHead = count;
    ++m_freeCount;
    m_freeBits[size_t(count) / 64] |= uint64_t{1} << (count % 64);
    m_count.store(count + 1, std::memory_order_release);
    return true;
}

// Returns the index of an element, or -1 when no memory can be had. The list is last in, first
// out: after freeing 3 and then 7, the next two calls return 7 and 3.
int32_t TSizedAllocator::SizedElmMan::AllocElm()
{
    std::lock_guard lock(m_mutex);
    if (m_freeHead == -1 && !AddElm())
        return -1;
    const int32_t index = m_freeHead;
    // The next index must be read out before the element is handed over, since the caller will
    // overwrite those bytes. A new element still carries this link in its first bytes.
    std::memcpy(&m_freeHead, GetElm(index), sizeof m_freeHead);
    --m_freeCount;
    m_freeBits[size_t(index) / 64] &= ~(uint64_t{1} << (index % 64));
    return index;
}

void TSizedAllocator::SizedElmMan::FreeElm(int32_t index)
{
    std::lock_guard lock(m_mutex);
    if (index < 0 || index >= GetCount())
        return;
    uint64_t& word = m_freeBits[size_t(index) / 64];
    const uint64_t bit = uint64_t{1} << (index % 64);
    // An element that is already free is left alone. Linking it a second time could make the list
    // loop and hand one element to two callers.
    if (word & bit)
        return;
    word |= bit;
    std::memcpy(GetElm(index), &m_freeHead, sizeof m_freeHead);
    m_freeHead = index;
    ++m_freeCount;
}

// Runs without the lock. It checks that the page exists, not that the index was ever allocated or
// is still in use. Example: with 100 elements of 40 bytes per page, index 250 is on page 2, at
// byte 50 * 40 = 2000.
void* TSizedAllocator::SizedElmMan::GetElm(int32_t index) const
{
    if (index < 0 || m_perPage <= 0)
        return nullptr;
    const int32_t page = index / m_perPage;
    if (page >= m_pages.Size())
        return nullptr;
    auto* base = static_cast<unsigned char*>(m_pages[page].address);
    return base ? base + size_t(index % m_perPage) * size_t(m_elmSize) : nullptr;
}

// Expects m_mutex held and invalidates every element address of this manager. ReleasePage works on
// the table's own records, so they must be released before the table is cleared.
void TSizedAllocator::SizedElmMan::FreeAllPages()
{
    for (int32_t page = m_pages.Size() - 1; page >= 0; --page)
        m_owner->mPageAllocator.ReleasePage(m_pages[page]);
    m_pages.Clear();
    m_count.store(0, std::memory_order_relaxed);
    m_freeCount = 0;
    m_freeHead = -1;
    m_freeBits.clear();
}

// ---------------------------------------------------------------------------
// TSizedAllocator

TSizedAllocator::TSizedAllocator(uint64_t pageSize)
{
    mPageAllocator.SetPageSize(pageSize);
}

TSizedAllocator::~TSizedAllocator()
{
    const uint64_t pageSize = mPageAllocator.GetPageSize();
    DebugTestSizedElmManHashFunc(pageSize, 2, 47, 53);
    DebugTestUsedSizedElmManHashFunc();

    for (int32_t slot = kSlotCount - 1; slot >= 0; --slot)
    {
        SizedElmMan& man = mSizedElmManHT[slot];
        if (man.m_elmSize <= 0)
            continue;
        // FreeAllPages does not lock by itself, so the lock covers both the count and the release.
        std::lock_guard lock(man.m_mutex);
        // Elements never given back are counted before their pages go.
        if (const int64_t inUse = int64_t{man.GetCount()} - man.m_freeCount; inUse > 0)
        {
            KV_LOG_WARN("TSizedAllocator::~TSizedAllocator: %" PRId64 " elements of %d bytes were not freed", inUse,
                        man.m_elmSize);
            kvOut.SetMsgType(kvMsgYellow)
                .WriteStr("Warning: TSizedAllocator::~TSizedAllocator: ")
                .WriteStr(Grouped(uint64_t(inUse)))
                .WriteStr(" elements of ")
                .WriteStr(Grouped(uint64_t(man.m_elmSize)))
                .WriteStr(" bytes were not freed\n")
                .SetMsgType(kvMsgGrey);
        }
        man.FreeAllPages();
    }

    // Counted only after each manager has returned its pages, so whatever is left belongs to no
    // manager's page table.
    const auto left = static_cast<uint64_t>(mPageAllocator.CountAllocatedPages());
    const auto total = static_cast<uint64_t>(mPageAllocator.GetPageListLength());
    if (left > 0)
    {
        KV_LOG_ERROR("TSizedAllocator::~TSizedAllocator: %" PRIu64 " pages (%" PRIu64 " bytes total) out of %" PRIu64
                     " total in mPageAllocator were left allocated - some SizedElmMan wasn't used or cleaned up "
                     "properly?",
                     left, left * pageSize, total);
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("Error: TSizedAllocator::~TSizedAllocator: ")
            .WriteStr(Grouped(left))
            .WriteStr(" pages (")
            .WriteStr(Grouped(left * pageSize))
            .WriteStr(" bytes total) out of ")
            .WriteStr(Grouped(total))
            .WriteStr(" total in mPageAllocator were left allocated - some SizedElmMan wasn't used or cleaned up "
                      "properly?\n")
            .SetMsgType(kvMsgGrey);
    }
    else
    {
        KV_LOG_INFO("TSizedAllocator::~TSizedAllocator: All %" PRIu64
                    " pages (and maybe more at some point during execution) in mPageAllocator with total size of %" PRIu64
                    " bytes were freed correctly",
                    total, total * pageSize);
        kvOut.WriteStr("TSizedAllocator::~TSizedAllocator: All ")
            .WriteStr(Grouped(total))
            .WriteStr(" pages (and maybe more at some point during execution) in mPageAllocator with total size of ")
            .WriteStr(Grouped(total * pageSize))
            .WriteStr(" bytes were freed correctly\n");
    }
    // Frees pages still left after the report. The page allocator's own destructor clears again
    // and then finds an empty list.
    mPageAllocator.Clear();
}

// The mask gives a slot from 0 to 255, and unsigned arithmetic makes overflow wrap harmlessly.
// Example with a = 47 and b = 53: size 64 gives 4 * 53 + 64 * 47 = 3220, and 3220 & 0xFF is 148.
int32_t TSizedAllocator::HashSize(int32_t size, int32_t a, int32_t b)
{
    const auto s = static_cast<uint32_t>(size);
    return static_cast<int32_t>((((s >> 16) + (s >> 4)) * uint32_t(b) + (s + (s >> 8)) * uint32_t(a)) & 0xFFu);
}

// Returns the slot of the manager for elmSize, or -1 when there is none and create is false, or
// when one cannot be made. Known sizes are found without a lock. Sizes are matched exactly, with
// no rounding up.
int32_t TSizedAllocator::GetSizedElmManIndex(int32_t elmSize, bool create)
{
    if (elmSize <= 0)
        return -1;
    const int32_t home = HashSize(elmSize);
    // The same probe over the published sizes: a slot not yet published ends
    // it, and the locked probe below then decides.
    for (int32_t slot = home;;)
    {
        const int32_t size = m_publishedSizes[slot].load(std::memory_order_acquire);
        if (size == elmSize)
            return slot;
        if (size == 0)
            break;
        slot = (slot + 1) % kSlotCount;
        if (slot == home)
            break;
    }
    // Another thread may have created the manager since the unlocked probe, so the search starts
    // over from the home slot. Without this, one size could get two managers.
    std::lock_guard lock(m_tableMutex);
    int32_t slot = home;
    while (mSizedElmManHT[slot].m_elmSize != 0)
    {
        if (mSizedElmManHT[slot].m_elmSize == elmSize)
            return slot;
        slot = (slot + 1) % kSlotCount;
        if (slot == home)
        {
            // The probe has come back to its start, so every slot holds another size. A mere
            // lookup ends here silently; only a request to create is logged.
            if (create)
                KV_LOG_ERROR("TSizedAllocator::GetOrInitSizedElmMan: cannot initialize new SizedElmMan for block size "
                             "of %d bytes - all slots in TSizedAllocator taken",
                             elmSize);
            return -1;
        }
    }
    if (!create)
        return -1;
    const uint64_t pageSize = mPageAllocator.GetPageSize();
    // Elements do not span pages: a 65,536-byte page holds 1,365 elements of 48 bytes and leaves
    // 16 bytes unused. An element larger than the page, or a page size of 0, gives 0 and is
    // refused below.
    const uint64_t perPage = pageSize / uint64_t(elmSize);
    if (elmSize < kMinElmSize || perPage == 0 || perPage > uint64_t(INT32_MAX))
    {
        KV_LOG_ERROR("TSizedAllocator::GetOrInitSizedElmMan: cannot initialize new SizedElmMan for block size of %d "
                     "bytes with a page size of %" PRIu64 " bytes",
                     elmSize, pageSize);
        return -1;
    }
    mSizedElmManHT[slot].Init(this, elmSize, static_cast<int32_t>(perPage));
    // Published only after Init. A thread that finds the size by the unlocked probe then also sees
    // the element size and per-page count that GetElm reads without a lock.
    m_publishedSizes[slot].store(elmSize, std::memory_order_release);
    return slot;
}

TSizedAllocator::SizedElmMan* TSizedAllocator::GetSizedElmMan(int32_t elmSize, bool create)
{
    const int32_t slot = GetSizedElmManIndex(elmSize, create);
    return slot >= 0 ? &mSizedElmManHT[slot] : nullptr;
}

// Hashes a series of sizes up to maximum and returns how many land on a slot that an earlier size
// already took. It does not probe onwards and touches no manager. Verbosity 0 prints nothing, 1
// prints the summary and 2 also prints each size.
int32_t TSizedAllocator::DebugTestSizedElmManHashFunc(uint64_t maximum, int32_t verbosity, int32_t a, int32_t b)
{
    static constexpr const char* kHeader = "TSizedAllocator::DebugTestSizedElmManHashFunc: Size->hash[status]: ";
    std::string listing;
    if (verbosity >= 1)
    {
        listing = kHeader;
        kvOut.WriteStr(kHeader);
    }
    std::bitset<kSlotCount> used;
    int32_t collisions = 0;
    int32_t sizes = 0;
    // The step is a quarter of the largest power of two not above s, giving four sizes per
    // doubling: 8, 10, 12, 14, 16, 20, 24, 28, 32, 40 and so on.
    for (uint64_t s = 8; s <= maximum && s <= uint64_t(INT32_MAX); s += std::bit_floor(s) / 4)
    {
        const int32_t slot = HashSize(static_cast<int32_t>(s), a, b);
        const bool collision = used.test(size_t(slot));
        used.set(size_t(slot));
        collisions += collision;
        ++sizes;
        if (verbosity < 2)
            continue;
        const std::string entry = std::to_string(s) + "->" + std::to_string(slot);
        listing += entry + (collision ? "[COLLISION] " : "[ok] ");
        kvOut.WriteStr(entry.c_str());
        if (collision)
            kvOut.SetMsgType(kvMsgYellow).WriteStr("[COLLISION] ").SetMsgType(kvMsgGrey);
        else
            kvOut.WriteStr("[ok] ");
    }
    if (verbosity >= 1)
    {
        kvOut.SetMsgType(collisions > 0 ? kvMsgGreen : kvMsgGrey)
            .WriteStr(" .. found ")
            .WriteInt(collisions)
            .WriteStr(" collisions among ")
            .WriteInt(sizes)
            .WriteStr(" sizes within ")
            .WriteInt(kSlotCount)
            .WriteStr(" HT slots with primes ")
            .WriteInt(a)
            .WriteStr(" and ")
            .WriteInt(b)
            .WriteStr("\n")
            .SetMsgType(kvMsgGrey);
        KV_LOG_INFO("%s .. found %d collisions among %d sizes within %d HT slots with primes %d and %d",
                    listing.c_str(), collisions, sizes, kSlotCount, a, b);
    }
    return collisions;
}

// Counts the managers that linear probing placed away from their home slot. The table lock keeps
// new managers from being added during the walk.
void TSizedAllocator::DebugTestUsedSizedElmManHashFunc()
{
    std::lock_guard lock(m_tableMutex);
    int32_t usedCount = 0;
    int32_t collisions = 0;
    for (int32_t slot = 0; slot < kSlotCount; ++slot)
    {
        const int32_t size = mSizedElmManHT[slot].m_elmSize;
        if (size <= 0)
            continue;
        ++usedCount;
        collisions += HashSize(size) != slot;
    }
    KV_LOG_INFO("TSizedAllocator::mSizedElmManHT had %d collisions with %d sized elm managers within the %d HT slots",
                collisions, usedCount, kSlotCount);
    kvOut.WriteStr("TSizedAllocator::mSizedElmManHT had ")
        .WriteInt(collisions)
        .WriteStr(" collisions with ")
        .WriteInt(usedCount)
        .WriteStr(" sized elm managers within the ")
        .WriteInt(kSlotCount)
        .WriteStr(" HT slots\n");
}

// Tries pairs of primes as the two hash factors and prints the pair with the fewest collisions for
// sizes up to the page size. It changes nothing in the allocator; the result has to be put into
// the code by hand.
void TSizedAllocator::DebugFindSizedElmManHashFuncPrimes()
{
    // Every prime from 31 to 997.
    std::vector<int32_t> primes;
    for (int32_t n = 31; n <= 997; ++n)
    {
        bool prime = true;
        for (int32_t d = 2; d * d <= n && prime; ++d)
            prime = n % d != 0;
        if (prime)
            primes.push_back(n);
    }
    const auto count = static_cast<int32_t>(primes.size());

    kvOut.WriteStr("TSizedAllocator::DebugFindSizedElmManHashFuncPrimes(): ");
    const uint64_t maximum = mPageAllocator.GetPageSize();
    // A start value above any possible count, so the first pair tried replaces it.
    int32_t least = 1000000;
    int32_t bestA = 0;
    int32_t bestB = 0;
    // The offset is the distance in the list between the two primes. Starting at 1 keeps a prime
    // from being paired with itself, and the modulo wraps the second index round to the start of
    // the list.
    for (int32_t offset = 1; offset <= count - 2; ++offset)
    {
        for (int32_t i = 0; i < count; ++i)
        {
            const int32_t a = primes[size_t(i)];
            const int32_t b = primes[size_t((i + offset) % count)];
            const int32_t collisions = DebugTestSizedElmManHashFunc(maximum, 0, a, b);
            // The strict comparison keeps the first of several equally good pairs.
            if (collisions < least)
            {
                least = collisions;
                bestA = a;
                bestB = b;
            }
            // Ends only the loop over i; the next offset is still tried, though no later pair can
            // replace a result of 0.
            if (collisions == 0)
                break;
        }
    }
    kvOut.SetMsgType(kvMsgGreen)
        .WriteStr("Least collisions (")
        .WriteInt(least)
        .WriteStr(") were found with primes ")
        .WriteInt(bestA)
        .WriteStr(" and ")
        .WriteInt(bestB)
        .WriteStr("\n")
        .SetMsgType(kvMsgGrey);
}
