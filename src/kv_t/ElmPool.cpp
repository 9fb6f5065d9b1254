#include "kv_t/ElmPool.h"

#include "kv_t/Assert.h"
#include "kv_t/CDQuery.h"
#include "kv_t/KvTimer.h"
#include "kv_t/KvUserIoResponse.h"
#include "kv_t/PrintStream.h"
#include "kv_t/SanitizerBuild.h"
#include "kv_t/SimpleChain.h"
#include "kv_t/StrHandle.h"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <memory>

// The physics object, whose chain links this library pools by pointer.
struct _QvObj2_;

// kvTContPools: every record in creation order. Constant-initialised, so it
// exists before the first record and outlives the last one.
class TContPoolList
{
public:
    static void Append(TContTypeRecord* record)
    {
        std::lock_guard lock(s_mutex);
        record->m_nextPool = nullptr;
        (s_tail ? s_tail->m_nextPool : s_head) = record;
        s_tail = record;
    }

    static void Remove(TContTypeRecord* record)
    {
        std::lock_guard lock(s_mutex);
        TContTypeRecord* previous = nullptr;
        for (TContTypeRecord* it = s_head; it; previous = it, it = it->m_nextPool)
        {
            if (it != record)
                continue;
            (previous ? previous->m_nextPool : s_head) = it->m_nextPool;
            if (s_tail == it)
                s_tail = previous;
            return;
        }
    }

    // A copy, so that the caller may create pools (which appends to the list)
    // while it walks them.
    static std::vector<TContTypeRecord*> Snapshot()
    {
        std::lock_guard lock(s_mutex);
        std::vector<TContTypeRecord*> records;
        for (TContTypeRecord* it = s_head; it; it = it->m_nextPool)
            records.push_back(it);
        return records;
    }

private:
    // Guards the list of pools: pools are made on any thread.
    static constinit inline std::mutex s_mutex;
    static constinit inline TContTypeRecord* s_head = nullptr;
    static constinit inline TContTypeRecord* s_tail = nullptr;
};

namespace
{
// Run records a thread cache keeps: enough for a thread that gives back a few
// runs in a row before it takes as many again.
constexpr int32_t kSpareRuns = 4;

void* LoadLink(const void* elm)
{
    void* next;
    std::memcpy(&next, elm, sizeof next);
    return next;
}

void StoreLink(void* elm, void* next)
{
    std::memcpy(elm, &next, sizeof next);
}

// A stack's top: the record's address over 64 (records are line-aligned, and
// user addresses have 48 bits) below a count of changes that wraps.
constexpr int kRunStackTagShift = 42;
constexpr uint64_t kRunStackAddressMask = (uint64_t{1} << kRunStackTagShift) - 1;

uint64_t PackRunStackTop(TContFreeRun* run, uint64_t previousTop)
{
    const auto address = reinterpret_cast<uintptr_t>(run);
    KE_ASSERT(address % alignof(TContFreeRun) == 0 && address >> 48 == 0);
    return (address >> 6) | (((previousTop >> kRunStackTagShift) + 1) << kRunStackTagShift);
}

TContFreeRun* UnpackRunStackTop(uint64_t top)
{
    return reinterpret_cast<TContFreeRun*>((top & kRunStackAddressMask) << 6);
}
} // namespace

void TContRunStack::Push(TContFreeRun* run)
{
    while (!TryPush(run))
    {
    }
}

bool TContRunStack::TryPush(TContFreeRun* run)
{
    uint64_t top = m_top.load(std::memory_order_relaxed);
    run->stackBelow.store(UnpackRunStackTop(top), std::memory_order_relaxed);
    // Sequentially consistent, as PopAll's first read is: a pool's return
    // reads a flag after its push, and the pool lock clears the flag before
    // it reads the stacks, so one of the two sees the other (x86 gives both
    // for free).
    if (!m_top.compare_exchange_strong(top, PackRunStackTop(run, top), std::memory_order_seq_cst,
                                       std::memory_order_relaxed))
        return false;
    PublishTop();
    return true;
}

TContFreeRun* TContRunStack::TryPop(bool& empty)
{
    uint64_t top = m_top.load(std::memory_order_acquire);
    TContFreeRun* run = UnpackRunStackTop(top);
    if (!run)
    {
        empty = true;
        return nullptr;
    }
    // Stale when another thread took the record meanwhile; the changed
    // count then fails the exchange.
    TContFreeRun* below = run->stackBelow.load(std::memory_order_relaxed);
    if (!m_top.compare_exchange_strong(top, PackRunStackTop(below, top), std::memory_order_acq_rel,
                                       std::memory_order_relaxed))
        return nullptr;
    PublishTop();
    return run;
}

TContFreeRun* TContRunStack::Pop()
{
    for (;;)
    {
        bool empty = false;
        if (TContFreeRun* run = TryPop(empty))
            return run;
        if (empty)
            return nullptr;
    }
}

TContFreeRun* TContRunStack::PopAll()
{
    uint64_t top = m_top.load(std::memory_order_seq_cst);
    while (UnpackRunStackTop(top) && !m_top.compare_exchange_weak(top, PackRunStackTop(nullptr, top),
                                                                  std::memory_order_acq_rel, std::memory_order_acquire))
    {
    }
    TContFreeRun* all = UnpackRunStackTop(top);
    if (all)
        PublishTop();
    return all;
}

void TContRunStack::PublishTop()
{
#if KE_ADDRESS_SANITIZER
    // Whoever stores last checks afterwards that the top is still what it
    // stored, so once no thread is inside an operation the copy is the top.
    for (;;)
    {
        const uint64_t top = m_top.load();
        m_visibleTop.store(UnpackRunStackTop(top));
        if (m_top.load() == top)
            return;
    }
#endif
}

namespace
{
// The stripe of given-back runs that a thread gives back onto and first
// takes from: threads spread over the stripes in the order they first meet
// a pool.
unsigned RunStripeOfThisThread(unsigned stripes)
{
    static constinit std::atomic<unsigned> s_threads = 0;
    thread_local const unsigned thread = s_threads.fetch_add(1, std::memory_order_relaxed);
    return thread % stripes;
}
} // namespace

TContBatchCache::~TContBatchCache()
{
    while (TContFreeRun* run = spareRuns)
    {
        spareRuns = run->below;
        delete run;
    }
}

std::string kvTContClassName(const std::type_info& type, bool isClass)
{
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                          &std::free);
    std::string name = isClass ? "class " : "";
    name += status == 0 && demangled ? demangled.get() : type.name();
    return name;
}

TContTypeRecord::TContTypeRecord()
{
    TContPoolList::Append(this);
}

TContTypeRecord::~TContTypeRecord()
{
    TContPoolList::Remove(this);
    DeleteRuns();
}

void TContTypeRecord::SetClass(const char* className, uint32_t elmSize)
{
    std::strncpy(m_className, className ? className : "", sizeof m_className - 1);
    m_elmSize = elmSize;
}

void TContTypeRecord::SetDisplayName(const char* name)
{
    std::lock_guard lock(m_poolMutex);
    if (m_displayName[0] == 0 && name)
        std::strncpy(m_displayName, name, sizeof m_displayName - 1);
}

int TContTypeRecord::FreeAllBlocks()
{
    return 0;
}

void TContTypeRecord::WriteHazardLine()
{
    kvOut.SetMsgType(kvMsgRed)
        .WriteStr("Hazard detected when multiple threads tried to modify type record for ")
        .WriteStr(m_className)
        .WriteStr("\n")
        .SetMsgType(kvMsgGrey);
}

namespace
{
// Pool locks this thread holds. Only the thread holding a lock ever finds
// its own id as the pool's owner, and one that holds none cannot be asking
// again for one it holds: it waits without reading the owner, a read that
// would pull in the line the holder is writing, for every taking that waits.
thread_local int t_poolLocksHeld = 0;
} // namespace

void TContTypeRecord::BeginModify()
{
    if (LockForModify())
        TakeReturnedRuns();
}

bool TContTypeRecord::LockForModify()
{
    const std::thread::id self = std::this_thread::get_id();
    if (!m_poolMutex.try_lock())
    {
        if (t_poolLocksHeld != 0 && m_modifyOwner.load(std::memory_order_relaxed) == self)
        {
            WriteHazardLine();
            ++m_modifying;
            return false;
        }
        m_poolMutex.lock();
    }
    m_modifyOwner.store(self, std::memory_order_relaxed);
    m_modifying = 1;
    ++t_poolLocksHeld;
    return true;
}

void TContTypeRecord::EndModify()
{
    if (m_modifyOwner.load(std::memory_order_relaxed) != std::this_thread::get_id())
        return; // not modifying on this thread: nothing to end
    if (--m_modifying > 0)
        return;
    m_modifyOwner.store(std::thread::id(), std::memory_order_relaxed);
    --t_poolLocksHeld;
    m_poolMutex.unlock();
}

void* TContTypeRecord::NewBlock()
{
    // calloc hands out fresh pages as the system gave them, already zero: a
    // page no element of it reaches is never written.
    return std::calloc(kvTContBlockElms, m_elmSize);
}

void TContTypeRecord::DeleteBlock(void* block)
{
    std::free(block);
}

void* TContTypeRecord::AllocBlock()
{
    // A record whose class was never set has no room for the free-list link.
    if (m_elmSize < sizeof(void*))
        return nullptr;
    if (const uint32_t limit = m_capacityLimit.load(std::memory_order_relaxed);
        limit != 0 && GetCapacity() + kvTContBlockElms > limit)
        return nullptr;
    void* block = NewBlock();
    if (!block)
        return nullptr;
    try
    {
        m_blocks.push_back(block);
    }
    catch (const std::bad_alloc&)
    {
        DeleteBlock(block);
        return nullptr;
    }
    LinkUnlinkedRun();
    m_unlinkedNext = static_cast<unsigned char*>(block);
    m_unlinkedCount = kvTContBlockElms;
    m_unlinkedBelow = m_freeList;
    m_freeList = block;
    m_linkedOnTop += kvTContBlockElms;
    AddFree(kvTContBlockElms);
    m_capacity.fetch_add(kvTContBlockElms, std::memory_order_relaxed);
    return block;
}

void TContTypeRecord::PushFree(void* elm)
{
    StoreLink(elm, m_freeList);
    m_freeList = elm;
    ++m_linkedOnTop;
    AddFree(1);
}

void TContTypeRecord::LinkUnlinkedRun()
{
    for (; m_unlinkedCount > 1; --m_unlinkedCount, m_unlinkedNext += m_elmSize)
        StoreLink(m_unlinkedNext, m_unlinkedNext + m_elmSize);
    if (m_unlinkedCount == 1)
        StoreLink(m_unlinkedNext, m_unlinkedBelow);
    m_unlinkedNext = nullptr;
    m_unlinkedCount = 0;
    m_unlinkedBelow = nullptr;
}

void* TContTypeRecord::PopFree()
{
    if (m_linkedOnTop == 0)
        LinkTopRun();
    void* elm = m_freeList;
    if (elm == m_unlinkedNext)
    {
        m_unlinkedNext += m_elmSize;
        m_freeList = --m_unlinkedCount != 0 ? m_unlinkedNext : m_unlinkedBelow;
        if (m_unlinkedCount == 0)
            m_unlinkedNext = nullptr;
    }
    else
        m_freeList = LoadLink(elm);
    --m_linkedOnTop;
    AddFree(-1);
    return elm;
}

void TContTypeRecord::LinkTopRun()
{
    TContFreeRun* run = m_topRun;
    for (int32_t i = 0; i + 1 < kvTContBatchElms; ++i)
        StoreLink(run->elms[i], run->elms[i + 1]);
    StoreLink(run->elms[kvTContBatchElms - 1], run->next);
    m_linkedOnTop += kvTContBatchElms + run->linkedBelow;
    m_topRun = run->below;
    m_spareRuns.Push(run);
}

void TContTypeRecord::LinkRunOnTop(TContFreeRun* run)
{
    run->next = m_freeList;
    run->linkedBelow = m_linkedOnTop;
    run->below = m_topRun;
    m_topRun = run;
    m_freeList = run->elms[0];
    m_linkedOnTop = 0;
    AddFree(kvTContBatchElms);
}

void TContTypeRecord::TakeReturnedRuns()
{
    // Cleared before the stripes are read: a return either finds it clear
    // and sets it again, or its run is on its stripe by the time the stripe
    // is read. A return that has not set it yet counts as one after this.
    if (!m_runsReturned.load(std::memory_order_relaxed) || !m_runsReturned.exchange(false))
        return;
    for (TContRunStripe& stripe : m_returnedRuns)
    {
        TContFreeRun* newestFirst = stripe.runs.PopAll();
        if (!newestFirst)
            continue;
        TContFreeRun* oldestFirst = nullptr;
        while (TContFreeRun* run = newestFirst)
        {
            newestFirst = run->stackBelow.load(std::memory_order_relaxed);
            run->stackBelow.store(oldestFirst, std::memory_order_relaxed);
            oldestFirst = run;
        }
        uint32_t elms = 0;
        while (TContFreeRun* run = oldestFirst)
        {
            oldestFirst = run->stackBelow.load(std::memory_order_relaxed);
            LinkRunOnTop(run);
            elms += kvTContBatchElms;
        }
        // Taken off only now that the free count holds them.
        stripe.elms.fetch_sub(elms, std::memory_order_relaxed);
    }
}

void TContTypeRecord::KeepSpareRun(TContBatchCache& cache, TContFreeRun* run)
{
    if (cache.spareRunCount < kSpareRuns)
    {
        run->below = cache.spareRuns;
        cache.spareRuns = run;
        ++cache.spareRunCount;
    }
    else
        m_spareRuns.Push(run);
}

void TContTypeRecord::DeleteRuns()
{
    while (TContFreeRun* run = m_topRun)
    {
        m_topRun = run->below;
        delete run;
    }
    const auto deleteAll = [](TContRunStack& stack) {
        for (TContFreeRun* run = stack.PopAll(); run;)
        {
            TContFreeRun* below = run->stackBelow.load(std::memory_order_relaxed);
            delete run;
            run = below;
        }
    };
    for (TContRunStripe& stripe : m_returnedRuns)
    {
        deleteAll(stripe.runs);
        stripe.elms.store(0, std::memory_order_relaxed);
    }
    deleteAll(m_spareRuns);
}

void* TContTypeRecord::AllocElm()
{
    BeginModify();
    if (m_freeCount.load(std::memory_order_relaxed) == 0 && !AllocBlock())
    {
        EndModify();
        return nullptr;
    }
    void* elm = PopFree();
    EndModify();
    return elm;
}

void TContTypeRecord::FreeElm(void* elm)
{
    if (!elm)
        return;
    BeginModify();
    PushFree(elm);
    EndModify();
}

TContFreeRun* TContTypeRecord::TakeBatch64(TContBatchCache& cache)
{
    TContFreeRun* run = nullptr;
    if (m_linkedOnTop == 0 && m_topRun)
    {
        run = m_topRun;
        m_topRun = run->below;
        m_freeList = run->next;
        m_linkedOnTop = run->linkedBelow;
        AddFree(-kvTContBatchElms);
    }
    else
        for (int32_t i = 0; i < kvTContBatchElms; ++i)
            cache.allocElms[i] = PopFree();
    // Counted now, so that the elements are never missing from the free
    // count and the magazines at once.
    cache.allocCount.store(kvTContBatchElms, std::memory_order_relaxed);
    return run;
}

void TContTypeRecord::ReturnBatch64(TContBatchCache& cache, TContFreeRun* run)
{
    if (!run)
        for (int32_t i = 0; i < kvTContBatchElms; ++i)
            PushFree(cache.freeElms[i]);
    else
        LinkRunOnTop(run);
    cache.freeCount.store(0, std::memory_order_relaxed);
}

int32_t TContTypeRecord::RefillAllocMagazine(TContBatchCache& cache)
{
    // Counted in the magazine from here on, so that a run on its way to it
    // is never missing from both sides.
    cache.allocCount.store(kvTContBatchElms, std::memory_order_relaxed);
    // A run given back lies on top of the free list: taking it pops 64. The
    // runs stay on their stripes while this thread holds the lock, and it
    // asks there again once it has it: were they moved under the lock, every
    // other thread's refill would follow into it.
    TContFreeRun* run = TakeReturnedRun();
    const bool locked = !run;
    if (locked)
    {
        LockForModify();
        run = TakeReturnedRun();
    }
    if (run)
    {
        if (locked)
            EndModify();
    }
    else
    {
        // None given back: the top of the list lies under the lock.
        if (m_freeCount.load(std::memory_order_relaxed) < uint32_t{kvTContBatchElms} && !AllocBlock())
        {
            cache.allocCount.store(0, std::memory_order_relaxed);
            EndModify();
            return 0;
        }
        run = TakeBatch64(cache);
        EndModify();
    }
    if (run)
    {
        std::memcpy(cache.allocElms, run->elms, sizeof cache.allocElms);
        KeepSpareRun(cache, run);
    }
    return kvTContBatchElms;
}

TContFreeRun* TContTypeRecord::TakeReturnedRun()
{
    const unsigned own = RunStripeOfThisThread(kRunStripes);
    for (unsigned i = 0; i < kRunStripes; ++i)
    {
        TContRunStripe& stripe = m_returnedRuns[(own + i) % kRunStripes];
        if (TContFreeRun* run = stripe.runs.Pop())
        {
            stripe.elms.fetch_sub(kvTContBatchElms, std::memory_order_relaxed);
            return run;
        }
    }
    return nullptr;
}

void TContTypeRecord::FlushFreeMagazine(TContBatchCache& cache)
{
    TContFreeRun* run = cache.spareRuns;
    if (run)
    {
        cache.spareRuns = run->below;
        --cache.spareRunCount;
    }
    else if (!(run = m_spareRuns.Pop()))
        run = new (std::nothrow) TContFreeRun;
    if (!run) // without memory for one the elements are linked one by one
    {
        BeginModify();
        ReturnBatch64(cache, nullptr);
        EndModify();
        return;
    }
    // Pushed first entry first: the last entry becomes the head.
    for (int32_t i = 0; i < kvTContBatchElms; ++i)
        run->elms[i] = cache.freeElms[kvTContBatchElms - 1 - i];
    // Counted in the magazine until the pool or a refill has them, so that
    // they are never missing from both sides.
    TContRunStripe& stripe = m_returnedRuns[RunStripeOfThisThread(kRunStripes)];
    stripe.runs.Push(run);
    stripe.elms.fetch_add(kvTContBatchElms, std::memory_order_relaxed);
    if (!m_runsReturned.load())
        m_runsReturned.store(true);
    cache.freeCount.store(0, std::memory_order_relaxed);
}

void TContTypeRecord::ReleaseBatchCache(TContBatchCache& cache)
{
    BeginModify();
    for (int32_t i = 0, n = cache.allocCount.load(std::memory_order_relaxed); i < n; ++i)
        PushFree(cache.allocElms[i]);
    for (int32_t i = 0, n = cache.freeCount.load(std::memory_order_relaxed); i < n; ++i)
        PushFree(cache.freeElms[i]);
    cache.allocCount.store(0, std::memory_order_relaxed);
    cache.freeCount.store(0, std::memory_order_relaxed);
    // The two locks are never held together on this path.
    EndModify();
    while (TContFreeRun* run = cache.spareRuns)
    {
        cache.spareRuns = run->below;
        m_spareRuns.Push(run);
    }
    cache.spareRunCount = 0;
    RemoveBatchCache(&cache);
}

void TContTypeRecord::AddBatchCache(TContBatchCache* cache)
{
    std::lock_guard lock(m_cacheListMutex);
    m_batchCaches.push_back(cache);
}

void TContTypeRecord::RemoveBatchCache(TContBatchCache* cache)
{
    std::lock_guard lock(m_cacheListMutex);
    std::erase(m_batchCaches, cache);
}

uint32_t TContTypeRecord::GetFreeCount() const
{
    uint32_t free = m_freeCount.load(std::memory_order_relaxed);
    for (const TContRunStripe& stripe : m_returnedRuns)
        free += stripe.elms.load(std::memory_order_relaxed);
    return free;
}

uint32_t TContTypeRecord::CountFreeElms()
{
    std::lock_guard lock(m_cacheListMutex);
    int64_t free = GetFreeCount();
    for (const TContBatchCache* cache : m_batchCaches)
        free += cache->allocCount.load(std::memory_order_relaxed) + cache->freeCount.load(std::memory_order_relaxed);
    return static_cast<uint32_t>(free);
}

uint32_t TContTypeRecord::CountUsedElms()
{
    const int64_t used = int64_t{GetCapacity()} - CountFreeElms();
    return used > 0 ? static_cast<uint32_t>(used) : 0;
}

size_t TContTypeRecord::GetBlockCount()
{
    BeginModify();
    const size_t count = m_blocks.size();
    EndModify();
    return count;
}

int TContTypeRecord::FreeBlocksWhenUnused()
{
    BeginModify();
    if (CountUsedElms() != 0)
    {
        EndModify();
        return -1;
    }
    for (void* block : m_blocks)
        DeleteBlock(block);
    m_blocks.clear();
    m_blocks.shrink_to_fit();
    m_freeList = nullptr;
    m_linkedOnTop = 0;
    m_unlinkedNext = nullptr;
    m_unlinkedCount = 0;
    m_unlinkedBelow = nullptr;
    DeleteRuns();
    m_freeCount.store(0, std::memory_order_relaxed);
    m_capacity.store(0, std::memory_order_relaxed);
    {
        std::lock_guard lock(m_cacheListMutex);
        for (TContBatchCache* cache : m_batchCaches)
        {
            cache->allocCount.store(0, std::memory_order_relaxed);
            cache->freeCount.store(0, std::memory_order_relaxed);
        }
    }
    EndModify();
    return 0;
}

TContTypeRecord* TContTypeRecord::GetStrBuf8()
{
    return TContPool<_TStr2Elm::_Buf<8>>::Record();
}

TContTypeRecord* TContTypeRecord::GetStrBuf16()
{
    return TContPool<_TStr2Elm::_Buf<16>>::Record();
}

TContTypeRecord* TContTypeRecord::GetStrBuf24()
{
    return TContPool<_TStr2Elm::_Buf<24>>::Record();
}

TContTypeRecord* TContTypeRecord::GetStrBuf32()
{
    return TContPool<_TStr2Elm::_Buf<32>>::Record();
}

TContTypeRecord* TContTypeRecord::GetStrBuf48()
{
    return TContPool<_TStr2Elm::_Buf<48>>::Record();
}

TContTypeRecord* TContTypeRecord::GetStrBuf64()
{
    return TContPool<_TStr2Elm::_Buf<64>>::Record();
}

TContTypeRecord* TContTypeRecord::GetStrBuf96()
{
    return TContPool<_TStr2Elm::_Buf<96>>::Record();
}

TContTypeRecord* TContTypeRecord::GetStrBuf128()
{
    return TContPool<_TStr2Elm::_Buf<128>>::Record();
}

TContTypeRecord* TContTypeRecord::GetStrBuf192()
{
    return TContPool<_TStr2Elm::_Buf<192>>::Record();
}

TContTypeRecord* TContTypeRecord::GetKvTimer()
{
    return TContPool<_KvTimer, TContBlocks::Constructed>::Record();
}

TContTypeRecord* TContTypeRecord::GetSimpleChainInt()
{
    return TContPool<_TSimpleChain_<int>>::Record();
}

TContTypeRecord* TContTypeRecord::GetSimpleChainQvObj2()
{
    return TContPool<_TSimpleChain_<_QvObj2_*>>::Record();
}

TContTypeRecord* TContTypeRecord::GetSimpleChainQvCDInfo()
{
    return TContPool<QvCDInfoLink>::Record();
}

TContTypeRecord* TContTypeRecord::GetUserIoResponseChain()
{
    return TContPool<_KvUserIoResponse::EntityLink>::Record();
}

TContTypeRecord* TContTypeRecord::GetKvUserIoResponse()
{
    return TContPool<_KvUserIoResponse, TContBlocks::Constructed>::Record();
}

std::vector<TContTypeRecord*> kvTContPoolsSnapshot() { return TContPoolList::Snapshot(); }

void kvFreeAllTContPools()
{
    kvOut.WriteStr("Freeing all TCont element blocks...\n");
    for (TContTypeRecord* record : TContPoolList::Snapshot())
    {
        if (record->CountFreeElms() == record->GetCapacity())
        {
            record->FreeAllBlocks();
            continue;
        }
        kvOut.SetMsgType(kvMsgYellow)
            .WriteStr(record->GetClassName())
            .WriteStr(": ")
            .WriteUInt(record->CountUsedElms())
            .WriteStr(" elements were not freed. Blocks won't be freed.\n")
            .SetMsgType(kvMsgGrey);
    }
}
