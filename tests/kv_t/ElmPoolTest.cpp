#include "kv_t/ElmPool.h"

#include "OutputCapture.h"
#include "kv_t/PrintStream.h"
#include "kv_t/SanitizerBuild.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <semaphore>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using kvtest::KvOutCapture;

size_t CountOccurrences(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// Every test uses pools of its own element classes, so counts start at zero.
struct FirstBlockElm
{
    char bytes[16];
};
struct ReuseElm
{
    char bytes[24];
};
struct BatchElm
{
    char bytes[16];
};
struct ThreadExitElm
{
    char bytes[16];
};
struct LateFreeElm
{
    char bytes[16];
};
struct RunElm
{
    char bytes[16];
};
struct RunToCacheElm
{
    char bytes[16];
};
struct OwnRunElm
{
    char bytes[16];
};
struct NamedElm
{
    char bytes[16];
};
struct LeakyElm
{
    char bytes[32];
};
struct CleanElm
{
    char bytes[32];
};
struct HazardElm
{
    char bytes[8];
};
template <int kPool>
struct NestedElm
{
    char bytes[8];
};
struct StressElm
{
    uint64_t link;
    uint64_t owner;
    uint64_t serial;
};
struct CachedStressElm
{
    uint64_t link;
    uint64_t owner;
    uint64_t serial;
};
struct TradedElm
{
    uint64_t link;
    uint32_t inUse; // 1 from allocation to freeing, through std::atomic_ref
};

struct OrderElm
{
    char bytes[16];
};
struct PageElm
{
    char bytes[16384];
};

struct CountedElm
{
    uint64_t link = 0; // overwritten by the free-list link while free
    int* destroyed = &s_destroyedCount;
    ~CountedElm() { ++*destroyed; }
    static inline int s_destroyedCount = 0;
};
} // namespace

TEST(ElmPoolTest, FirstAllocationAddsOneBlockInMemoryOrder)
{
    TContTypeRecord* pool = TContPool<FirstBlockElm>::Record();
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->GetElmSize(), 16u);
    EXPECT_NE(std::string(pool->GetClassName()).find("FirstBlockElm"), std::string::npos);
    EXPECT_EQ(pool->GetCapacity(), 0u);

    auto* first = static_cast<unsigned char*>(pool->AllocElm());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(pool->GetFreeCount(), 255u);
    EXPECT_EQ(pool->GetCapacity(), 256u);
    EXPECT_EQ(pool->GetBlockCount(), 1u);
    // Zero-filled behind the link.
    EXPECT_TRUE(std::all_of(first + 8, first + 16, [](unsigned char b) { return b == 0; }));
    auto* second = static_cast<unsigned char*>(pool->AllocElm());
    auto* third = static_cast<unsigned char*>(pool->AllocElm());
    EXPECT_EQ(second, first + 16);
    EXPECT_EQ(third, first + 32);
    EXPECT_EQ(pool->CountUsedElms(), 3u);

    pool->FreeElm(third);
    pool->FreeElm(second);
    pool->FreeElm(first);
    EXPECT_EQ(pool->CountUsedElms(), 0u);
    EXPECT_EQ(pool->FreeAllBlocks(), 0);
    EXPECT_EQ(pool->GetCapacity(), 0u);
    EXPECT_EQ(pool->GetBlockCount(), 0u);
}

TEST(ElmPoolTest, FreedElementIsHandedOutAgain)
{
    TContTypeRecord* pool = TContPool<ReuseElm>::Record();
    void* a = pool->AllocElm();
    void* b = pool->AllocElm();
    pool->FreeElm(a);
    EXPECT_EQ(pool->AllocElm(), a);
    pool->FreeElm(a);
    pool->FreeElm(b);
    EXPECT_EQ(pool->FreeAllBlocks(), 0);
}

// A block's free list order holds across frees pushed on top of it and a
// second block added before the first ran out: the second block's last
// element leads to the first block's remaining elements in block order.
TEST(ElmPoolTest, BlockOrderHoldsAcrossPushesAndASecondBlock)
{
    TContTypeRecord* pool = TContPool<OrderElm>::Record();
    auto* a = static_cast<char*>(pool->AllocElm());
    std::vector<void*> taken{a};
    for (size_t i = 1; i < 250; ++i)
    {
        taken.push_back(pool->AllocElm());
        ASSERT_EQ(taken.back(), a + i * sizeof(OrderElm)) << i;
    }
    pool->FreeElm(a + 10 * sizeof(OrderElm));
    EXPECT_EQ(pool->AllocElm(), a + 10 * sizeof(OrderElm));
    taken.push_back(pool->AllocElm());
    EXPECT_EQ(taken.back(), a + 250 * sizeof(OrderElm));

    // Five left: a cache refill adds a block on top of them.
    void* cached = TContPool<OrderElm>::AllocCached();
    EXPECT_EQ(pool->GetBlockCount(), 2u);
    auto* b = static_cast<char*>(cached) - 63 * sizeof(OrderElm);
    for (size_t i = 64; i < 256; ++i)
        ASSERT_EQ(pool->AllocElm(), b + i * sizeof(OrderElm)) << i;
    for (size_t i = 251; i < 256; ++i)
        EXPECT_EQ(pool->AllocElm(), a + i * sizeof(OrderElm)) << i;
    EXPECT_EQ(pool->GetFreeCount(), 0u);
    void* third = pool->AllocElm();
    EXPECT_EQ(pool->GetBlockCount(), 3u);
    EXPECT_EQ(pool->GetFreeCount(), 255u);
    // Every element handed out is distinct and zero-filled behind the link.
    std::set<void*> seen(taken.begin(), taken.end());
    seen.insert(third);
    EXPECT_EQ(seen.size(), 252u);
    EXPECT_TRUE(std::all_of(static_cast<char*>(third) + 8, static_cast<char*>(third) + sizeof(OrderElm),
                            [](char c) { return c == 0; }));
    pool->FreeElm(third);
    for (void* elm : taken)
        pool->FreeElm(elm);
    TContPool<OrderElm>::FreeCached(cached);
}

// A block whose elements are not yet handed out costs no memory: of a 4 MB
// block that gave out one element, only that element's pages are resident.
TEST(ElmPoolTest, ElementsNeverHandedOutStayUnwritten)
{
#if KE_THREAD_SANITIZER
    GTEST_SKIP() << "ThreadSanitizer's allocator writes the zeros of every calloc block";
#endif
    TContTypeRecord* pool = TContPool<PageElm>::Record();
    auto* first = static_cast<char*>(pool->AllocElm());
    ASSERT_NE(first, nullptr);
    std::memset(first, 1, sizeof(PageElm));
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(first) & ~(page - 1);
    const size_t pages = (reinterpret_cast<uintptr_t>(first) + kvTContBlockElms * sizeof(PageElm) - start) / page;
    std::vector<unsigned char> resident(pages);
    ASSERT_EQ(mincore(reinterpret_cast<void*>(start), pages * page, resident.data()), 0);
    const size_t residentPages = size_t(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }));
    EXPECT_LE(residentPages, sizeof(PageElm) / page + 2) << "of " << pages;
    pool->FreeElm(first);
    EXPECT_EQ(pool->FreeAllBlocks(), 0);
}

TEST(ElmPoolTest, ThePoolKeepsTheFirstDisplayNameItsUserGives)
{
    TContTypeRecord* record = TContPool<NamedElm>::Record();
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->GetDisplayName(), "");
    record->SetDisplayName(nullptr);
    EXPECT_STREQ(record->GetDisplayName(), "");
    record->SetDisplayName("Named");
    record->SetDisplayName("Other");
    EXPECT_STREQ(record->GetDisplayName(), "Named");
    EXPECT_NE(std::string(record->GetClassName()).find("NamedElm"), std::string::npos);
}

TEST(ElmPoolTest, ThreadCacheMovesElementsSixtyFourAtATime)
{
    TContTypeRecord* pool = TContPool<BatchElm>::Record();
    void* elms[64];
    elms[0] = TContPool<BatchElm>::AllocCached();
    ASSERT_NE(elms[0], nullptr);
    EXPECT_EQ(pool->GetCapacity(), 256u);
    EXPECT_EQ(pool->GetFreeCount(), 256u - 64u);
    EXPECT_EQ(pool->CountUsedElms(), 1u);

    for (int i = 1; i < 64; ++i)
        elms[i] = TContPool<BatchElm>::AllocCached();
    EXPECT_EQ(pool->GetFreeCount(), 192u);
    EXPECT_EQ(std::set<void*>(elms, elms + 64).size(), 64u);

    for (int i = 0; i < 63; ++i)
        TContPool<BatchElm>::FreeCached(elms[i]);
    EXPECT_EQ(pool->GetFreeCount(), 192u); // still in the free magazine
    EXPECT_EQ(pool->CountUsedElms(), 1u);
    TContPool<BatchElm>::FreeCached(elms[63]);
    EXPECT_EQ(pool->GetFreeCount(), 256u);
    EXPECT_EQ(pool->CountUsedElms(), 0u);
}

// A thread's 64 freed elements lie on the free list as pushed one by one:
// the last freed first, then what lay there before, whether the next reader
// is the pool lock (element by element) or another thread's cache.
namespace
{
// On its own thread: 64 elements from a fresh pool through the cache, all
// freed again in the order they came. The block's start is returned.
template <class TElm>
char* AllocAndFreeRunOnThread()
{
    void* elms[64];
    std::thread([&] {
        for (void*& elm : elms)
            elm = TContPool<TElm>::AllocCached();
        for (void* elm : elms)
            TContPool<TElm>::FreeCached(elm);
    }).join();
    return static_cast<char*>(*std::min_element(elms, elms + 64));
}
} // namespace

TEST(ElmPoolTest, AReturnedRunIsWalkedInPushOrderByThePoolLock)
{
    TContTypeRecord* pool = TContPool<RunElm>::Record();
    char* block = AllocAndFreeRunOnThread<RunElm>();
    EXPECT_EQ(pool->GetFreeCount(), 256u);
    std::vector<void*> elms;
    for (int i = 0; i < 70; ++i)
    {
        elms.push_back(TContPool<RunElm>::Alloc());
        EXPECT_EQ(elms.back(), block + i * sizeof(RunElm)) << i;
    }
    EXPECT_EQ(pool->GetFreeCount(), 256u - 70u);
    for (void* elm : elms)
        TContPool<RunElm>::Free(elm);
    EXPECT_EQ(TContPool<RunElm>::Alloc(), elms.back());
    TContPool<RunElm>::Free(elms.back());
    EXPECT_EQ(pool->FreeAllBlocks(), 0);
}

TEST(ElmPoolTest, AReturnedRunGoesWholeToAnotherThreadsCache)
{
    TContTypeRecord* pool = TContPool<RunToCacheElm>::Record();
    char* block = AllocAndFreeRunOnThread<RunToCacheElm>();
    std::vector<void*> elms;
    std::thread([&] {
        for (int i = 0; i < 65; ++i)
            elms.push_back(TContPool<RunToCacheElm>::AllocCached());
        EXPECT_EQ(pool->GetFreeCount(), 256u - 128u);
        for (void* elm : elms)
            TContPool<RunToCacheElm>::FreeCached(elm);
    }).join();
    // The magazine pops the run's head first and hands out its last entry first.
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(elms[i], block + (63 - i) * sizeof(RunToCacheElm)) << i;
    EXPECT_EQ(elms[64], block + 127 * sizeof(RunToCacheElm));
    EXPECT_EQ(pool->GetFreeCount(), 256u);
    EXPECT_EQ(pool->FreeAllBlocks(), 0);
}

// Threads that each give back what they took: a thread's next refill takes
// the run it gave back itself, though another thread's came later, so that
// the threads never meet over their runs. (The second thread stays until
// then: a thread's exit takes the pool lock, which takes in every run.)
TEST(ElmPoolTest, AThreadTakesBackItsOwnRunBeforeANewerOne)
{
    TContTypeRecord* pool = TContPool<OwnRunElm>::Record();
    std::binary_semaphore firstTook(0), secondTook(0), firstGave(0), secondGave(0), firstTookAgain(0);
    std::vector<void*> firsts(64), seconds(64);
    void* again = nullptr;
    std::thread first([&] {
        for (void*& elm : firsts)
            elm = TContPool<OwnRunElm>::AllocCached();
        firstTook.release();
        secondTook.acquire();
        for (void* elm : firsts)
            TContPool<OwnRunElm>::FreeCached(elm);
        firstGave.release();
        secondGave.acquire();
        again = TContPool<OwnRunElm>::AllocCached();
        TContPool<OwnRunElm>::FreeCached(again);
        firstTookAgain.release();
    });
    std::thread second([&] {
        firstTook.acquire();
        for (void*& elm : seconds)
            elm = TContPool<OwnRunElm>::AllocCached();
        secondTook.release();
        firstGave.acquire();
        for (void* elm : seconds)
            TContPool<OwnRunElm>::FreeCached(elm);
        secondGave.release();
        firstTookAgain.acquire();
    });
    first.join();
    second.join();
    EXPECT_NE(std::find(firsts.begin(), firsts.end(), again), firsts.end());
    EXPECT_EQ(pool->GetFreeCount(), 256u);
    EXPECT_EQ(pool->FreeAllBlocks(), 0);
}

TEST(ElmPoolTest, ThreadExitReturnsItsMagazines)
{
    TContTypeRecord* pool = TContPool<ThreadExitElm>::Record();
    std::vector<void*> kept;
    std::thread([&] {
        for (int i = 0; i < 3; ++i)
            kept.push_back(TContPool<ThreadExitElm>::AllocCached());
        TContPool<ThreadExitElm>::FreeCached(kept.back());
        kept.pop_back();
    }).join();
    // 61 unused in the allocation magazine and 1 in the free magazine went back.
    EXPECT_EQ(pool->GetFreeCount(), 254u);
    EXPECT_EQ(pool->CountUsedElms(), 2u);
    for (void* elm : kept)
        pool->FreeElm(elm);
    EXPECT_EQ(pool->CountUsedElms(), 0u);
    EXPECT_EQ(pool->FreeAllBlocks(), 0);
}

// Made before the thread's first use of the pool, so destroyed after its
// cache went back: what it frees and takes then must not touch that cache.
struct LateFreer
{
    std::vector<void*> elms;
    ~LateFreer()
    {
        for (void* elm : elms)
            TContPool<LateFreeElm>::FreeCached(elm);
        TContPool<LateFreeElm>::FreeCached(TContPool<LateFreeElm>::AllocCached());
    }
};

TEST(ElmPoolTest, DestructorsAfterTheThreadCacheUseThePoolLock)
{
    TContTypeRecord* pool = TContPool<LateFreeElm>::Record();
    std::thread([] {
        thread_local LateFreer late;
        // More than a magazine, so that the late frees would flush one.
        for (int i = 0; i < kvTContBatchElms + 6; ++i)
            late.elms.push_back(TContPool<LateFreeElm>::AllocCached());
    }).join();
    EXPECT_EQ(pool->CountUsedElms(), 0u);
    EXPECT_EQ(pool->GetFreeCount(), pool->GetCapacity());
    EXPECT_EQ(pool->FreeAllBlocks(), 0);
}

TEST(ElmPoolTest, ShutdownReportsPoolsWithElementsInUse)
{
    TContTypeRecord* leaky = TContPool<LeakyElm>::Record();
    TContTypeRecord* clean = TContPool<CleanElm>::Record();
    void* held[3] = {leaky->AllocElm(), leaky->AllocElm(), leaky->AllocElm()};
    leaky->FreeElm(leaky->AllocElm());
    clean->FreeElm(clean->AllocElm());

    std::string text;
    {
        KvOutCapture capture;
        kvFreeAllTContPools();
        text = capture.Text();
    }
    EXPECT_EQ(text.rfind("Freeing all TCont element blocks...\n", 0), 0u) << text;
    EXPECT_NE(text.find(std::string(leaky->GetClassName()) +
                        ": 3 elements were not freed. Blocks won't be freed.\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find(clean->GetClassName()), std::string::npos) << text;
    EXPECT_EQ(leaky->GetBlockCount(), 1u);
    EXPECT_EQ(clean->GetBlockCount(), 0u);
    EXPECT_EQ(leaky->FreeAllBlocks(), -1);

    for (void* elm : held)
        leaky->FreeElm(elm);
    EXPECT_EQ(leaky->FreeAllBlocks(), 0);
}

TEST(ElmPoolTest, ReenteringBeginModifyWritesTheHazardLineOnce)
{
    TContTypeRecord* pool = TContPool<HazardElm>::Record();
    KvOutCapture capture;
    pool->BeginModify();
    EXPECT_EQ(capture.Text(), "");
    pool->BeginModify();
    pool->EndModify();
    pool->EndModify();
    EXPECT_EQ(capture.Text(), std::string("Hazard detected when multiple threads tried to modify type record for ") +
                                       pool->GetClassName() + "\n");
    // The lock is free again: another thread gets in without a report.
    std::thread([pool] { pool->FreeElm(pool->AllocElm()); }).join();
    EXPECT_EQ(CountOccurrences(capture.Text(), "Hazard detected"), 1u);
    EXPECT_EQ(pool->FreeAllBlocks(), 0);
}

// A thread holds the locks of many pools at once (freeing one pool's
// elements can free another's): re-entering any of them, the first or the
// last taken, is told apart from waiting for another thread, and letting go
// in any order frees them all.
TEST(ElmPoolTest, ReenteringOneOfManyHeldPoolsIsAHazardNotAWait)
{
    const auto pools = []<int... kPool>(std::integer_sequence<int, kPool...>) {
        return std::vector<TContTypeRecord*>{TContPool<NestedElm<kPool>>::Record()...};
    }(std::make_integer_sequence<int, 12>{});
    KvOutCapture capture;
    for (TContTypeRecord* pool : pools)
        pool->BeginModify();
    for (TContTypeRecord* pool : {pools.front(), pools[5], pools.back()})
    {
        pool->BeginModify();
        pool->EndModify();
    }
    EXPECT_EQ(CountOccurrences(capture.Text(), "Hazard detected"), 3u);
    for (size_t i = 0; i < pools.size(); i += 2) // every other one first
        pools[i]->EndModify();
    for (size_t i = 1; i < pools.size(); i += 2)
        pools[i]->EndModify();
    std::thread([&pools] {
        for (TContTypeRecord* pool : pools)
            pool->FreeElm(pool->AllocElm());
    }).join();
    // Held again after all that, each is told apart as before.
    for (TContTypeRecord* pool : pools)
    {
        pool->BeginModify();
        pool->BeginModify();
        pool->EndModify();
        pool->EndModify();
    }
    EXPECT_EQ(CountOccurrences(capture.Text(), "Hazard detected"), 3u + pools.size());
    for (TContTypeRecord* pool : pools)
        EXPECT_EQ(pool->FreeAllBlocks(), 0);
}

TEST(ElmPoolTest, ConstructedBlocksRunDestructorsWhenFreed)
{
    TContTypeRecord* pool = TContPool<CountedElm, TContBlocks::Constructed>::Record();
    EXPECT_EQ(pool->GetElmSize(), sizeof(CountedElm));
    auto* elm = static_cast<CountedElm*>(pool->AllocElm());
    ASSERT_NE(elm, nullptr);
    EXPECT_EQ(elm->destroyed, &CountedElm::s_destroyedCount); // constructed, not just zeroed
    EXPECT_EQ(pool->FreeAllBlocks(), -1);
    EXPECT_EQ(CountedElm::s_destroyedCount, 0);
    pool->FreeElm(elm);
    EXPECT_EQ(pool->FreeAllBlocks(), 0);
    EXPECT_EQ(CountedElm::s_destroyedCount, 256);
}

namespace
{
constexpr int kThreads = 8;
constexpr int kRounds = 200;
constexpr int kLeakedPerThread = 5;

// Every thread keeps up to 100 elements at a time, stamps each with its own
// owner and serial, checks the stamps before freeing (an element handed to
// two threads at once shows up as a foreign stamp), and leaks a few at the end.
template <class TElm, bool kCached>
void StressPool(std::vector<void*>& leaked)
{
    std::atomic<int> badStamps = 0;
    std::mutex leakedMutex;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&, t] {
            std::vector<TElm*> held;
            uint64_t serial = 0;
            for (int round = 0; round < kRounds; ++round)
            {
                const size_t target = (round * 37 + t * 11) % 100;
                while (held.size() < target)
                {
                    auto* elm = static_cast<TElm*>(kCached ? TContPool<TElm>::AllocCached() : TContPool<TElm>::Alloc());
                    if (!elm)
                    {
                        ++badStamps;
                        return;
                    }
                    elm->owner = uint64_t(t);
                    elm->serial = ++serial;
                    held.push_back(elm);
                }
                while (held.size() > target / 2)
                {
                    TElm* elm = held.back();
                    held.pop_back();
                    if (elm->owner != uint64_t(t))
                        ++badStamps;
                    kCached ? TContPool<TElm>::FreeCached(elm) : TContPool<TElm>::Free(elm);
                }
                for (size_t i = 0; i < held.size(); ++i)
                    if (held[i]->owner != uint64_t(t))
                        ++badStamps;
            }
            while (held.size() < size_t(kLeakedPerThread))
                held.push_back(static_cast<TElm*>(kCached ? TContPool<TElm>::AllocCached() : TContPool<TElm>::Alloc()));
            while (held.size() > size_t(kLeakedPerThread))
            {
                kCached ? TContPool<TElm>::FreeCached(held.back()) : TContPool<TElm>::Free(held.back());
                held.pop_back();
            }
            std::lock_guard lock(leakedMutex);
            leaked.insert(leaked.end(), held.begin(), held.end());
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(badStamps.load(), 0);
}

template <class TElm, bool kCached>
void StressAndReport()
{
    TContTypeRecord* pool = TContPool<TElm>::Record();
    std::vector<void*> leaked;
    std::string text;
    {
        KvOutCapture capture;
        StressPool<TElm, kCached>(leaked);
        ASSERT_EQ(leaked.size(), size_t(kThreads * kLeakedPerThread));
        EXPECT_EQ(std::set<void*>(leaked.begin(), leaked.end()).size(), leaked.size());
        EXPECT_EQ(pool->CountUsedElms(), uint32_t(kThreads * kLeakedPerThread));
        kvFreeAllTContPools();
        text = capture.Text();
    }
    EXPECT_EQ(text.find("Hazard detected"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string(pool->GetClassName()) + ": 40 elements were not freed."), std::string::npos)
        << text;
    for (void* elm : leaked)
        pool->FreeElm(elm);
    EXPECT_EQ(pool->CountUsedElms(), 0u);
    EXPECT_EQ(pool->FreeAllBlocks(), 0);
}
} // namespace

TEST(ElmPoolTest, EightThreadsThroughThePoolLock)
{
    StressAndReport<StressElm, false>();
}

TEST(ElmPoolTest, EightThreadsThroughThreadCaches)
{
    StressAndReport<CachedStressElm, true>();
}

// Runs cross threads whole: producers only take (their emptied run records
// pile up and go back to the pool), consumers only give back (they need
// records from it), and one thread goes through the pool lock, which takes
// in the runs given back meanwhile. An element handed out twice at once
// finds its in-use mark already set.
TEST(ElmPoolTest, RunsTradedAcrossThreadsAndThePoolLockAreNeverShared)
{
    constexpr int kProducers = 3;
    constexpr int kConsumers = 3;
    constexpr int kElmsPerProducer = 20000;
    TContTypeRecord* pool = TContPool<TradedElm>::Record();
    std::atomic<int> doubleHandOuts = 0;
    std::atomic<int> doubleFrees = 0;
    const auto take = [&](void* elm) {
        ASSERT_NE(elm, nullptr);
        if (std::atomic_ref(static_cast<TradedElm*>(elm)->inUse).exchange(1) != 0)
            ++doubleHandOuts;
    };
    const auto release = [&](void* elm) {
        if (std::atomic_ref(static_cast<TradedElm*>(elm)->inUse).exchange(0) != 1)
            ++doubleFrees;
    };

    std::mutex handOverMutex;
    std::vector<void*> handOver;
    std::atomic<int> producersLeft = kProducers;
    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p)
        threads.emplace_back([&] {
            std::vector<void*> batch;
            for (int i = 0; i < kElmsPerProducer; ++i)
            {
                batch.push_back(TContPool<TradedElm>::AllocCached());
                take(batch.back());
                if (batch.size() == 100)
                {
                    std::lock_guard lock(handOverMutex);
                    handOver.insert(handOver.end(), batch.begin(), batch.end());
                    batch.clear();
                }
            }
            std::lock_guard lock(handOverMutex);
            handOver.insert(handOver.end(), batch.begin(), batch.end());
            --producersLeft;
        });
    for (int c = 0; c < kConsumers; ++c)
        threads.emplace_back([&] {
            for (;;)
            {
                std::vector<void*> batch;
                {
                    std::lock_guard lock(handOverMutex);
                    batch.swap(handOver);
                }
                if (batch.empty() && producersLeft.load() == 0)
                {
                    std::lock_guard lock(handOverMutex);
                    if (handOver.empty())
                        return;
                }
                for (void* elm : batch)
                {
                    release(elm);
                    TContPool<TradedElm>::FreeCached(elm);
                }
            }
        });
    threads.emplace_back([&] {
        void* held[10];
        while (producersLeft.load() != 0)
        {
            for (void*& elm : held)
            {
                elm = TContPool<TradedElm>::Alloc();
                take(elm);
            }
            for (void* elm : held)
            {
                release(elm);
                TContPool<TradedElm>::Free(elm);
            }
        }
    });
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ(doubleHandOuts.load(), 0);
    EXPECT_EQ(doubleFrees.load(), 0);
    // Every cache went back as its thread ended.
    EXPECT_EQ(pool->CountUsedElms(), 0u);
    EXPECT_EQ(pool->GetFreeCount(), pool->GetCapacity());
    EXPECT_EQ(pool->FreeAllBlocks(), 0);
}
