#pragma once

// Per-class element pools ("TCont classes"). Each pooled class has one
// TContTypeRecord, created on first use as a thread-safe function-local static
// (TContPool<T>::Record()). A pool hands out fixed-size elements from blocks of
// 256, keeps freed elements on a free list whose link lives in the first 8
// bytes of a free element, never returns a block while any element is in use,
// and frees its blocks at shutdown (kvFreeAllTContPools) once every element
// came back. A run of 64 that a thread cache gave back lies on the list as
// one entry and goes to the next cache as a whole; its links are written
// only when the list is walked element by element. The runs given back since
// the pool lock last looked lie above the rest of the list on lock-free
// stacks, eight stripes that the threads share out in turn, so that caches
// trade whole runs with one compare-and-swap each and a thread's runs mostly
// come back to it.
//
// Two ways to use a pool, both safe from any thread:
// - AllocElm / FreeElm take the pool lock for every operation.
// - AllocElmCached / FreeElmCached (or TContPool<T>::AllocCached /
//   FreeCached) go through the calling thread's cache, which moves elements
//   to and from the pool 64 at a time, so the pool is met once per 64
//   operations, and its lock only when no given-back run is there to take.
//   A thread's cache goes back to the pool when the thread ends.
//
// Elements are handed out as they were left: a fresh element is zero-filled
// (raw pools) or freshly constructed (constructed pools) and a reused one holds
// what its last user left, except for its first 8 bytes; the caller clears or
// constructs it. Classes of constructed pools therefore keep their first 8
// bytes free of anything their destructor reads.

#include "kv_t/SpinMutex.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <type_traits>
#include <typeinfo>
#include <vector>

constexpr uint32_t kvTContBlockElms = 256;
constexpr int32_t kvTContBatchElms = 64;

// 64 free elements that a thread cache gave back together, lying on the free
// list as one run: their order there (the pop order), and what follows the
// run. Their links are written only when the list is walked element by
// element, so that a run moves between threads without the pool touching its
// elements. A run's record is filled by the giving thread before it hands
// the run over and emptied by the taking thread after it got it, so the
// pool itself links only a few words. A line of its own: the record passes
// from thread to thread.
struct alignas(64) TContFreeRun
{
    void* elms[kvTContBatchElms];
    // next, linkedBelow and below: only while the run lies on the list under
    // the pool lock.
    void* next;
    // Linked elements between this run and the run below it.
    uint32_t linkedBelow;
    TContFreeRun* below;
    // The record below this one on a TContRunStack. Atomic because a thread
    // that lost the race for this record may still read it.
    std::atomic<TContFreeRun*> stackBelow = nullptr;
};

// A lock-free stack of run records, newest on top. The top is one word, the
// record's address and a count of changes, so that a thread whose view of
// the top went stale (the record was taken and came back) fails its
// compare-and-swap instead of linking in the successor it read. Such a
// thread may read a record's stackBelow after the record left the stack,
// so a record that has been on one goes back to the heap only while no
// thread uses the pool.
class TContRunStack
{
public:
    void Push(TContFreeRun* run);
    // The newest record, or null when there is none.
    TContFreeRun* Pop();
    // Every record, newest first, linked through stackBelow; null when none.
    TContFreeRun* PopAll();

private:
    // One try: false when another thread changed the top meanwhile.
    bool TryPush(TContFreeRun* run);
    // One try: the newest record, or null, with `empty` set when there is
    // none and left alone when another thread changed the top meanwhile.
    TContFreeRun* TryPop(bool& empty);
    // Copies the top's record into m_visibleTop after a change, in builds
    // with the leak checker.
    void PublishTop();

    std::atomic<uint64_t> m_top = 0;
    // The top record as a plain pointer, kept only where the leak checker
    // runs: the top word hides its address from it, and it finds a pool's
    // records only by following pointers, so it would report every record on
    // the stack of a process that ends without freeing its pools. Elsewhere
    // the copy would only cost every change of the stack a store. (The field
    // stays in every build, so that the type is one layout everywhere.)
    std::atomic<TContFreeRun*> m_visibleTop = nullptr;
};

// The runs that caches gave back without the pool lock, in stripes of their
// own lines: a thread gives its runs back onto its own stripe and takes from
// it first, so that threads that each free what they allocate never meet,
// and a thread whose stripe is empty takes from the next stripes in turn.
// Within a stripe the newest run comes first; runs of different stripes keep
// no order among themselves. `elms` counts a stripe's
// elements after a push and before a pop reaches the stack, so it may fall
// below zero for a moment: it is read only summed with the pool's free
// count, where the unsigned wrap cancels out.
struct alignas(64) TContRunStripe
{
    TContRunStack runs;
    std::atomic<uint32_t> elms = 0;
};

// One thread's magazines for one pool. The counts are atomic only so that the
// used count can be read from other threads; each cache is used by its own
// thread.
struct TContBatchCache
{
    void* allocElms[kvTContBatchElms] = {};
    std::atomic<int32_t> allocCount = 0;
    void* freeElms[kvTContBatchElms] = {};
    std::atomic<int32_t> freeCount = 0;
    // Run records kept from refills for the next returns, linked through
    // `below`; they hold no elements. A thread that gives back what it took
    // then needs no new record.
    TContFreeRun* spareRuns = nullptr;
    int32_t spareRunCount = 0;

    TContBatchCache() = default;
    TContBatchCache(const TContBatchCache&) = delete;
    TContBatchCache& operator=(const TContBatchCache&) = delete;
    ~TContBatchCache();
};

class TContTypeRecord
{
public:
    // An empty pool, appended to the process-wide list of pools.
    TContTypeRecord();
    // Removes the record from the list of pools and frees the block array;
    // blocks still in it stay allocated (their elements may be in use).
    // TContPool<T>::Record() returns null from then on.
    virtual ~TContTypeRecord();
    TContTypeRecord(const TContTypeRecord&) = delete;
    TContTypeRecord& operator=(const TContTypeRecord&) = delete;

    // Frees every block when no element is in use: 0; -1 while elements are
    // in use. The base record never frees its blocks and returns 0. No thread
    // may use its cache of this pool meanwhile.
    virtual int FreeAllBlocks();

    // Brackets a change of the free list. Takes the pool lock, so another
    // thread waits; re-entering on the thread that holds it writes the hazard
    // line and goes on (EndModify must then be called as often).
    void BeginModify();
    void EndModify();

    // Adds one block of 256 elements to the free list (element 0 becomes the
    // head, element 255 links to the old head); free count and capacity +256.
    // The block's links are not written: each element leaves the list
    // through its place in the block, so an element never handed out stays
    // untouched.
    // The block, or null with nothing changed when memory is exhausted or the
    // block would pass the capacity limit. The caller is between BeginModify
    // and EndModify.
    void* AllocBlock();
    // No block is added past this many elements (0, the default: no limit);
    // tests use it to run a pool dry.
    void SetCapacityLimit(uint32_t elms) { m_capacityLimit.store(elms, std::memory_order_relaxed); }

    // An element under the pool lock, adding a block when none is free; null
    // when memory is exhausted.
    void* AllocElm();
    // Gives an element back under the pool lock; null is ignored.
    void FreeElm(void* elm);

    // Through a thread's cache (see TContPool for the per-thread one); the
    // pool lock is taken only to refill or flush a magazine.
    void* AllocElmCached(TContBatchCache& cache)
    {
        int32_t count = cache.allocCount.load(std::memory_order_relaxed);
        if (count == 0 && (count = RefillAllocMagazine(cache)) == 0)
            return nullptr;
        cache.allocCount.store(count - 1, std::memory_order_relaxed);
        return cache.allocElms[count - 1];
    }
    void FreeElmCached(TContBatchCache& cache, void* elm)
    {
        if (!elm)
            return;
        const int32_t count = cache.freeCount.load(std::memory_order_relaxed);
        cache.freeElms[count] = elm;
        cache.freeCount.store(count + 1, std::memory_order_relaxed);
        if (count + 1 == kvTContBatchElms)
            FlushFreeMagazine(cache);
    }
    // Thread exit: both magazines go back to the free list under the pool
    // lock, then the cache is removed from the list of caches; its spare run
    // records stay with the pool.
    void ReleaseBatchCache(TContBatchCache& cache);

    // Pops 64 free elements for the cache's allocation magazine (magazine
    // order = pop order) and sets its count; the caller holds the pool lock
    // and made sure that 64 are free. When they lie on the list as one run,
    // the run's record is returned and the caller copies it into the magazine
    // once it let go of the lock; else they are already in the magazine and
    // the result is null.
    [[nodiscard]] TContFreeRun* TakeBatch64(TContBatchCache& cache);
    // Pushes the 64 elements of the cache's free magazine onto the free list,
    // first entry first; the caller holds the pool lock. `run` holds them
    // already in that order and goes to the pool with them; without one they
    // are linked one by one.
    void ReturnBatch64(TContBatchCache& cache, TContFreeRun* run);

    void AddBatchCache(TContBatchCache* cache);
    void RemoveBatchCache(TContBatchCache* cache);

    // capacity - (free count + both magazines of every cache); exact only
    // while no thread allocates or frees, and never above the true count
    // meanwhile: elements on their way between a cache and the pool are
    // counted on both sides for a moment.
    uint32_t CountUsedElms();
    // free count + both magazines of every cache.
    uint32_t CountFreeElms();

    uint32_t GetElmSize() const { return m_elmSize; }
    const char* GetClassName() const { return m_className; }
    // The name the pool's user gives it for reports ("QvObj2"), empty until
    // set; the first name set stays.
    void SetDisplayName(const char* name);
    const char* GetDisplayName() const { return m_displayName; }
    uint32_t GetFreeCount() const;
    uint32_t GetCapacity() const { return m_capacity.load(std::memory_order_relaxed); }
    size_t GetBlockCount();

    // Pools of this library; null once the record was destroyed at exit.
    // Raw text buffers of the string table, one pool per size class.
    static TContTypeRecord* GetStrBuf8();
    static TContTypeRecord* GetStrBuf16();
    static TContTypeRecord* GetStrBuf24();
    static TContTypeRecord* GetStrBuf32();
    static TContTypeRecord* GetStrBuf48();
    static TContTypeRecord* GetStrBuf64();
    static TContTypeRecord* GetStrBuf96();
    static TContTypeRecord* GetStrBuf128();
    static TContTypeRecord* GetStrBuf192();
    // Constructed _KvTimer elements; the destructor releases the name handle.
    static TContTypeRecord* GetKvTimer();
    // Raw links of _TSimpleChain_<int> and _TSimpleChain_<QvObj2*>.
    static TContTypeRecord* GetSimpleChainInt();
    static TContTypeRecord* GetSimpleChainQvObj2();
    // Raw links of the collision queries' hit chains (kv_t/CDQuery.h).
    static TContTypeRecord* GetSimpleChainQvCDInfo();
    // Raw links of a user-IO response's entity lists, and the constructed
    // responses themselves (kv_t/KvUserIoResponse.h).
    static TContTypeRecord* GetUserIoResponseChain();
    static TContTypeRecord* GetKvUserIoResponse();

protected:
    // Sets the element class: its readable name (cut to 255 characters) and
    // element size (at least 8; a record without one allocates nothing).
    void SetClass(const char* className, uint32_t elmSize);
    // The common part of the derived FreeAllBlocks: frees the blocks through
    // DeleteBlock when no element is in use.
    int FreeBlocksWhenUnused();
    // One block of 256 elements; raw blocks are zero-filled byte arrays from
    // calloc, whose fresh pages stay unwritten until an element is used.
    virtual void* NewBlock();
    virtual void DeleteBlock(void* block);

private:
    friend class TContPoolList;

    // 64 elements into the empty allocation magazine: its new count, or 0
    // when memory is exhausted.
    int32_t RefillAllocMagazine(TContBatchCache& cache);
    // Takes the pool lock as BeginModify does but leaves the given-back runs
    // on their stripes; false when it re-entered as a hazard.
    bool LockForModify();
    // The newest run given back onto the calling thread's stripe, else onto
    // the first other stripe that holds one; null when there is none.
    TContFreeRun* TakeReturnedRun();
    void FlushFreeMagazine(TContBatchCache& cache);
    // Changes the free count under the pool lock: a plain store, since other
    // threads only read it.
    void AddFree(int32_t elms)
    {
        m_freeCount.store(m_freeCount.load(std::memory_order_relaxed) + elms, std::memory_order_relaxed);
    }
    void PushFree(void* elm);
    void* PopFree();
    void LinkTopRun();
    // Puts a run on top of the list under the pool lock, as if its elements
    // had been pushed first entry first.
    void LinkRunOnTop(TContFreeRun* run);
    // Moves the runs given back without the lock under it, each stripe's
    // newest above its older ones; BeginModify does this as it takes the
    // lock.
    void TakeReturnedRuns();
    // Keeps an emptied run record for the cache's next return, else for any
    // thread's.
    void KeepSpareRun(TContBatchCache& cache, TContFreeRun* run);
    void DeleteRuns();
    // Writes the links of the newest block's elements that were never
    // handed out, before another block goes on top of them.
    void LinkUnlinkedRun();
    void WriteHazardLine();

    uint32_t m_elmSize = 0;
    char m_className[256] = {};
    char m_displayName[256] = {};
    // Guards the blocks and the free list below the given-back runs:
    // BeginModify takes it (re-entrant on the owning thread through the depth
    // below), EndModify releases it. It spins before it sleeps: a refill that
    // finds no run given back holds it for a few dozen instructions, and
    // threads that meet there would otherwise each sleep and be woken. It has
    // a cache line of its own, which waiters read as they spin; what a refill
    // changes under it lies in the next line, so the holder's writes do not
    // contend with them.
    alignas(64) KvSpinMutex m_poolMutex;
    // Depth of BeginModify on the thread in m_modifyOwner (0: not modifying).
    alignas(64) uint8_t m_modifying = 0;
    std::atomic<std::thread::id> m_modifyOwner;
    // The free list from its head, below the given-back runs: m_linkedOnTop
    // linked elements, then the runs from m_topRun down, each followed by its
    // linked elements. m_freeCount counts them.
    void* m_freeList = nullptr;
    uint32_t m_linkedOnTop = 0;
    TContFreeRun* m_topRun = nullptr;
    std::atomic<uint32_t> m_freeCount = 0;
    // The newest block's elements that never left the list, in block order
    // from m_unlinkedNext, followed by m_unlinkedBelow; they lie in the list
    // among the linked elements (counted in m_linkedOnTop) without links.
    unsigned char* m_unlinkedNext = nullptr;
    uint32_t m_unlinkedCount = 0;
    void* m_unlinkedBelow = nullptr;
    std::vector<void*> m_blocks;
    std::atomic<uint32_t> m_capacity = 0;
    std::atomic<uint32_t> m_capacityLimit = 0;
    // Runs that caches gave back without the lock, on top of the free list,
    // and their elements.
    static constexpr unsigned kRunStripes = 8;
    TContRunStripe m_returnedRuns[kRunStripes];
    // Set while a stripe may hold runs, so that the pool lock looks at the
    // stripes only then. A return sets it only when it finds it clear: while
    // runs keep coming back, its line stays shared by every thread.
    alignas(64) std::atomic<bool> m_runsReturned = false;
    // Emptied run records for any thread's next return: those a cache or
    // the lock had no use for, since none goes back to the heap while the
    // pool is in use.
    alignas(64) TContRunStack m_spareRuns;
    // Guards the batch caches of the threads that use the pool; never held
    // with the pool mutex.
    alignas(64) std::mutex m_cacheListMutex;
    std::vector<TContBatchCache*> m_batchCaches;
    TContTypeRecord* m_nextPool = nullptr; // kvTContPools, in creation order
};

// The readable name of a class for pool reports: its qualified type name with
// template arguments, after the class keyword for classes (e.g. "class
// _KvTimer").
std::string kvTContClassName(const std::type_info& type, bool isClass);

enum class TContBlocks
{
    Raw,         // zero-filled elements, blocks deleted as byte arrays
    Constructed, // blocks are arrays of the class; destructors run when freed
};

template <class TElm, TContBlocks kBlocks>
class TContTypeRecordOf final : public TContTypeRecord
{
    static_assert(sizeof(TElm) >= 8, "a free element holds the free-list link in its first 8 bytes");

public:
    TContTypeRecordOf() { SetClass(kvTContClassName(typeid(TElm), std::is_class_v<TElm>).c_str(), sizeof(TElm)); }
    // A pool whose elements all came back frees its blocks at exit even when
    // the shutdown clean-up did not run; one with elements in use keeps them.
    ~TContTypeRecordOf() override { FreeBlocksWhenUnused(); }

    int FreeAllBlocks() override { return FreeBlocksWhenUnused(); }

private:
    void* NewBlock() override
    {
        if constexpr (kBlocks == TContBlocks::Constructed)
            return new (std::nothrow) TElm[kvTContBlockElms];
        else
            return TContTypeRecord::NewBlock();
    }

    void DeleteBlock(void* block) override
    {
        if constexpr (kBlocks == TContBlocks::Constructed)
            delete[] static_cast<TElm*>(block);
        else
            TContTypeRecord::DeleteBlock(block);
    }
};

// The pool of one class: its record, created on first use and destroyed at
// process exit, and the calling thread's cache of it.
template <class TElm, TContBlocks kBlocks = TContBlocks::Raw>
class TContPool
{
public:
    // Null once the record was destroyed at exit.
    static TContTypeRecord* Record()
    {
        if (s_destroyed.load(std::memory_order_acquire))
            return nullptr;
        static Holder holder;
        return &holder.record;
    }

    // Under the pool lock. Null when memory is exhausted or the pool is gone.
    static void* Alloc()
    {
        TContTypeRecord* record = Record();
        return record ? record->AllocElm() : nullptr;
    }
    static void Free(void* elm)
    {
        if (TContTypeRecord* record = Record())
            record->FreeElm(elm);
    }

    // Through the calling thread's cache; without memory for the cache, or
    // once the thread's cache went back at its end, under the pool lock.
    static void* AllocCached()
    {
        TContTypeRecord* record = Record();
        if (!record)
            return nullptr;
        TContBatchCache* cache = ThreadCache(record);
        return cache ? record->AllocElmCached(*cache) : record->AllocElm();
    }
    static void FreeCached(void* elm)
    {
        TContTypeRecord* record = Record();
        if (!record)
            return;
        if (TContBatchCache* cache = ThreadCache(record))
            record->FreeElmCached(*cache, elm);
        else
            record->FreeElm(elm);
    }

private:
    struct Holder
    {
        TContTypeRecordOf<TElm, kBlocks> record;
        ~Holder() { s_destroyed.store(true, std::memory_order_release); }
    };

    // The cache itself is made on the thread's first use of the pool: every
    // thread holds the thread-local data of every pool from its start, so
    // each pool costs a thread only a pointer until the thread uses it.
    // A thread-local destructor that runs after the holder's (an object
    // made before the thread's first use of the pool, or a static destroyed
    // at exit on the main thread) still frees into the pool: it finds the
    // cache gone and takes the pool lock, instead of writing into the
    // cache that went back to the heap.
    struct ThreadCacheHolder
    {
        std::unique_ptr<TContBatchCache> cache;
        TContTypeRecord* record = nullptr;
        ~ThreadCacheHolder()
        {
            t_cacheGone = true;
            if (record && !s_destroyed.load(std::memory_order_acquire))
                record->ReleaseBatchCache(*cache);
        }
    };

    static TContBatchCache* ThreadCache(TContTypeRecord* record)
    {
        if (t_cacheGone) [[unlikely]]
            return nullptr;
        thread_local ThreadCacheHolder holder;
        if (!holder.record)
        {
            holder.cache.reset(new (std::nothrow) TContBatchCache);
            if (!holder.cache)
                return nullptr;
            holder.record = record;
            record->AddBatchCache(holder.cache.get());
        }
        return holder.cache.get();
    }

    static inline std::atomic<bool> s_destroyed = false;
    // Set once the thread's cache holder is destroyed; trivial, so that it
    // stays readable through the thread's remaining destructors.
    static inline thread_local bool t_cacheGone = false;
};

// Every pool in creation order; a copy, so that pools made meanwhile do not
// disturb the caller's walk.
std::vector<TContTypeRecord*> kvTContPoolsSnapshot();

// Shutdown: "Freeing all TCont element blocks...\n" to kvOut, then for every
// pool in creation order either FreeAllBlocks (all elements came back) or, in
// kvMsgYellow, the class name, ": ", the used count and " elements were not
// freed. Blocks won't be freed.\n"; such a pool keeps its blocks.
void kvFreeAllTContPools();
