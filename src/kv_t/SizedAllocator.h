#pragma once

// Fixed-size elements of many sizes from large pages. Elements are named by a
// 32-bit index within the manager of their size (SizedElmMan), not by a
// pointer; GetElm computes the address. Up to 256 managers, one per element
// size, sit in an open-addressing hash table keyed by the size. Pages are
// taken from the heap as needed and returned only when the allocator is
// destroyed, which checks the bookkeeping and reports what was left.
//
// Threads: each manager has its own lock, so sizes do not contend; the table
// lock guards the creation of managers, and a manager once made is found
// without it (a slot's size, once published, never changes); the page list
// shared by all managers has its own lock. GetElm takes no lock: the page records live
// in chunks that never move, so a reader never sees a table being moved by a
// growing manager.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Pages taken from and returned to the heap by every allocator of the process.
extern std::atomic<uint64_t> kvPagesAllocated;
extern std::atomic<uint64_t> kvPagesFreed;

class TSizedAllocator
{
public:
    static constexpr int32_t kSlotCount = 256;
    // Smallest element: a free element holds the next free index.
    static constexpr int32_t kMinElmSize = 4;

    class PageAllocator
    {
    public:
        struct PageRec
        {
            int64_t index = -1; // entry in the page list, -1 after release
            void* address = nullptr;
        };

        PageAllocator() = default;
        // Clear, then a note on kvOut whether every page of the process came
        // back (kvPagesAllocated == kvPagesFreed).
        ~PageAllocator();
        PageAllocator(const PageAllocator&) = delete;
        PageAllocator& operator=(const PageAllocator&) = delete;

        // Refused (logged) while a page size is set and pages are listed.
        void SetPageSize(uint64_t pageSize);
        uint64_t GetPageSize() const;
        // Entries of the page list holding a page.
        int64_t CountAllocatedPages() const;
        // Entries of the page list, null ones included.
        int64_t GetPageListLength() const;
        // Frees every listed page, empties the list, page size 0.
        void Clear();

    private:
        friend class TSizedAllocator;

        // Appends an entry and a fresh page to it; false when the heap or the
        // list cannot grow (nothing is then changed).
        bool TakePage(PageRec& rec);
        void ReleasePage(PageRec& rec);
        void ClearLocked();

        // Guards the page size and the page list; the Locked forms expect it
        // held.
        mutable std::mutex m_mutex;
        uint64_t m_pageSize = 0;
        std::vector<void*> m_pages;
    };

    class SizedElmMan
    {
    public:
        SizedElmMan() = default;
        SizedElmMan(const SizedElmMan&) = delete;
        SizedElmMan& operator=(const SizedElmMan&) = delete;

        // A free index, a fresh one (in increasing order) when none is free;
        // -1 when no page can be had. Freed indices come back last in, first
        // out.
        int32_t AllocElm();
        // Indices the manager never handed out, and indices already free, are
        // ignored: a second release would put the index on the free list
        // twice and hand one element to two owners.
        void FreeElm(int32_t index);
        // The element's address, without a lock; null for an index the manager
        // has not created.
        void* GetElm(int32_t index) const;
        // Returns every page to the page allocator; the caller holds the
        // manager's mutex. The element size stays, so the slot stays taken.
        void FreeAllPages();

        int32_t GetElmSize() const { return m_elmSize; }
        int32_t GetElmsPerPage() const { return m_perPage; }
        int32_t GetCount() const { return m_count.load(std::memory_order_relaxed); }
        int32_t GetFreeCount();
        int32_t GetPageCount() const { return m_pages.Size(); }
        std::mutex& GetMutex() { return m_mutex; }

    private:
        friend class TSizedAllocator;

        // Page records in chunks of 16, 32, 64 ... records that are published
        // once and never move.
        class PageRecTable
        {
        public:
            ~PageRecTable() { Clear(); }
            int32_t Size() const { return m_size.load(std::memory_order_acquire); }
            const PageAllocator::PageRec& operator[](int32_t n) const;
            PageAllocator::PageRec& operator[](int32_t n);
            bool Append(const PageAllocator::PageRec& rec);
            void Clear();

        private:
            static constexpr int32_t kFirstChunk = 16;
            static constexpr int kChunkCount = 28; // room for 2^31 pages
            static void Locate(int32_t n, int& chunk, int32_t& offset);

            std::atomic<PageAllocator::PageRec*> m_chunks[kChunkCount] = {};
            std::atomic<int32_t> m_size = 0;
        };

        void Init(TSizedAllocator* owner, int32_t elmSize, int32_t perPage);
        bool AddElm();

        TSizedAllocator* m_owner = nullptr;
        PageRecTable m_pages;
        int32_t m_elmSize = 0; // 0 marks an empty slot
        std::atomic<int32_t> m_count = 0;
        int32_t m_perPage = 0;
        // Guards the free list and its count, and the growth of the pages;
        // FreeAllPages's caller holds it through GetMutex.
        std::mutex m_mutex;
        int32_t m_freeCount = 0;
        int32_t m_freeHead = -1;
        // One bit per created index, set while the index is on the free list.
        std::vector<uint64_t> m_freeBits;
    };

    explicit TSizedAllocator(uint64_t pageSize);
    // Reports the hash table, elements still in use and pages left, then
    // frees every page.
    ~TSizedAllocator();
    TSizedAllocator(const TSizedAllocator&) = delete;
    TSizedAllocator& operator=(const TSizedAllocator&) = delete;

    // Slot of the manager of elmSize, or -1. With create an empty slot is
    // initialised for a size from kMinElmSize up to the page size; a full
    // table is logged as an error.
    int32_t GetSizedElmManIndex(int32_t elmSize, bool create);
    SizedElmMan* GetSizedElmMan(int32_t elmSize, bool create);

    PageAllocator& GetPageAllocator() { return mPageAllocator; }

    // The home slot of a size: a multiplies (s + (s >> 8)), b multiplies
    // ((s >> 16) + (s >> 4)).
    static int32_t HashSize(int32_t size, int32_t a = 47, int32_t b = 53);

    // Collisions of the hash with multipliers a and b among the sizes 8, 10,
    // 12, 14, 16, 20 ... (four per octave) up to maximum; from verbosity 1 a
    // summary, from 2 a listing of every size.
    int32_t DebugTestSizedElmManHashFunc(uint64_t maximum, int32_t verbosity, int32_t a, int32_t b);
    // How many used managers sit off their home slot.
    void DebugTestUsedSizedElmManHashFunc();
    // The pair of primes from 31 to 997 with the fewest collisions.
    void DebugFindSizedElmManHashFuncPrimes();

private:
    PageAllocator mPageAllocator;
    // Guards the hash table's slot assignment (which size owns which manager).
    std::mutex m_tableMutex;
    SizedElmMan mSizedElmManHT[kSlotCount];
    // Each slot's size, stored once its manager is set up: the look-up of a
    // manager that exists reads these alone, as every query of a volume does.
    std::atomic<int32_t> m_publishedSizes[kSlotCount] = {};
};
