/*
 * Exercises TSizedAllocator, which keeps one manager per element size in a hash table of 256 slots
 * and lets the managers take pages from a shared page allocator. A manager hands out indices,
 * which GetElm turns into addresses and FreeElm takes back. Much of the behaviour shows only in
 * kvOut text and log records, so the tests install an OutputCapture before they make an allocator.
 * The last two tests run eight threads against one allocator, first for finding managers and then
 * for elements.
 */
#include "kv_t/SizedAllocator.h"

#include "kv_t/EngineLog.h"
#include "kv_t/PrintStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr uint64_t kMiB = 1048576;

// Collects kvOut text and engine log records while it lives.
class OutputCapture
{
public:
    struct Record
    {
        kvLogLevel level;
        std::string message;
    };

    // The callbacks are plain functions, so what they collect is static and shared by all
    // captures. Two captures must not overlap: the second would empty the first one's text, and
    // whichever ended first would detach both.
    OutputCapture()
    {
        {
            // The callbacks lock this mutex too, so it is released before they are installed.
            std::lock_guard lock(Mutex());
            Text().clear();
            Records().clear();
        }
        kvOut.SetOutputCallback(&CollectText);
        kvSetLogSink(&CollectRecord);
    }
    ~OutputCapture()
    {
        kvOut.SetOutputCallback(nullptr);
        kvSetLogSink(nullptr);
    }

    static std::string GetText()
    {
        std::lock_guard lock(Mutex());
        return Text();
    }
    static std::vector<Record> GetRecords()
    {
        std::lock_guard lock(Mutex());
        return Records();
    }

private:
    static std::mutex& Mutex()
    {
        static std::mutex mutex;
        return mutex;
    }
    static std::string& Text()
    {
        static std::string text;
        return text;
    }
    static std::vector<Record>& Records()
    {
        static std::vector<Record> records;
        return records;
    }
    static void CollectText(const char* piece)
    {
        std::lock_guard lock(Mutex());
        Text() += piece;
    }
    static void CollectRecord(kvLogLevel level, const char*, int, const char*, const char* message)
    {
        std::lock_guard lock(Mutex());
        Records().push_back({level, message});
    }
};

bool Contains(const std::string& text, const std::string& what)
{
    return text.find(what) != std::string::npos;
}
} // namespace

TEST(SizedAllocatorTest, ElementsFillPagesInIndexOrder)
{
    // Declared before the allocator and so destroyed after it, which lets the capture also receive
    // what the allocator's destructor prints.
    OutputCapture capture;
    TSizedAllocator allocator(kMiB);
    TSizedAllocator::SizedElmMan* man = allocator.GetSizedElmMan(48, true);
    ASSERT_NE(man, nullptr);
    EXPECT_EQ(allocator.GetSizedElmMan(48, false), man);
    // 1048576 / 48 is 21845 with 16 bytes left over, so page 0 holds the indices 0 to 21844.
    EXPECT_EQ(man->GetElmsPerPage(), 21845);

    EXPECT_EQ(man->AllocElm(), 0);
    EXPECT_EQ(allocator.GetPageAllocator().CountAllocatedPages(), 1);
    for (int32_t expected = 1; expected <= 21844; ++expected)
        ASSERT_EQ(man->AllocElm(), expected);
    EXPECT_EQ(man->GetPageCount(), 1);
    auto* page0 = static_cast<unsigned char*>(man->GetElm(0));
    EXPECT_EQ(man->GetElm(21844), page0 + 21844 * 48);

    EXPECT_EQ(man->AllocElm(), 21845);
    EXPECT_EQ(man->GetPageCount(), 2);
    EXPECT_EQ(allocator.GetPageAllocator().CountAllocatedPages(), 2);
    // This address would be the 16-byte rest of page 0, too small for an element; index 21845 must
    // start on the second page instead.
    EXPECT_NE(man->GetElm(21845), page0 + 21845 * 48);
    EXPECT_EQ(man->GetElm(21846), static_cast<unsigned char*>(man->GetElm(21845)) + 48);
    // Index 43691 is slot 1 of page 2, and only pages 0 and 1 exist.
    EXPECT_EQ(man->GetElm(21846 + 21845), nullptr); // no such page yet
    EXPECT_EQ(man->GetElm(-1), nullptr);

    // Freed indices come back last in, first out.
    man->FreeElm(5);
    man->FreeElm(9);
    EXPECT_EQ(man->AllocElm(), 9);
    EXPECT_EQ(man->AllocElm(), 5);
    // The free list is empty again, so the next index is a fresh one.
    EXPECT_EQ(man->AllocElm(), 21846);
    man->FreeElm(1000000); // never handed out: ignored
    EXPECT_EQ(man->GetFreeCount(), 0);

    // A second release of a free index is ignored, so the index is not
    // handed to two owners.
    man->FreeElm(7);
    man->FreeElm(3);
    // Index 7 is still in the list below 3, so this call changes nothing. The list then yields 3
    // and 7, and the third request gets the fresh index 21847.
    man->FreeElm(7);
    EXPECT_EQ(man->GetFreeCount(), 2);
    EXPECT_EQ(man->AllocElm(), 3);
    EXPECT_EQ(man->AllocElm(), 7);
    EXPECT_EQ(man->AllocElm(), 21847);
}

TEST(SizedAllocatorTest, LookupsOfUnusableSizesInitialiseNothing)
{
    OutputCapture capture;
    TSizedAllocator allocator(4096);
    // Zero and negative sizes, and a lookup that may not create, return -1 without a log record;
    // only the two sizes below are reported.
    EXPECT_EQ(allocator.GetSizedElmManIndex(0, true), -1);
    EXPECT_EQ(allocator.GetSizedElmManIndex(-48, true), -1);
    EXPECT_EQ(allocator.GetSizedElmManIndex(48, false), -1);
    // Smaller than the free-list link or larger than a page.
    EXPECT_EQ(allocator.GetSizedElmManIndex(3, true), -1);
    EXPECT_EQ(allocator.GetSizedElmManIndex(4097, true), -1);
    EXPECT_EQ(OutputCapture::GetRecords().size(), 2u);

    // Both ends of the usable range are accepted: a whole page, and the 4 bytes the free-list link
    // takes. Each manager lands in its own hash slot, which shows that the refused sizes took
    // none.
    EXPECT_EQ(allocator.GetSizedElmManIndex(4096, true), TSizedAllocator::HashSize(4096));
    EXPECT_EQ(allocator.GetSizedElmManIndex(4, true), TSizedAllocator::HashSize(4));
}

TEST(SizedAllocatorTest, FullTableRefusesTheTwoHundredFiftySeventhSize)
{
    OutputCapture capture;
    TSizedAllocator allocator(kMiB);
    // The sizes 8 to 263 fill all 256 slots, so many of them end up away from their hash slot.
    for (int32_t size = 8; size < 8 + 256; ++size)
        ASSERT_GE(allocator.GetSizedElmManIndex(size, true), 0) << size;
    // Every size can still be found past its collisions.
    for (int32_t size = 8; size < 8 + 256; ++size)
        ASSERT_EQ(allocator.GetSizedElmMan(size, false)->GetElmSize(), size);
    EXPECT_TRUE(OutputCapture::GetRecords().empty());

    EXPECT_EQ(allocator.GetSizedElmManIndex(1000, true), -1);
    const auto records = OutputCapture::GetRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, kvLogLevel::Error);
    EXPECT_EQ(records[0].message, "TSizedAllocator::GetOrInitSizedElmMan: cannot initialize new SizedElmMan for block "
                                  "size of 1000 bytes - all slots in TSizedAllocator taken");
    // With no empty slot left to stop at, the search for a missing size must still come to an end.
    EXPECT_EQ(allocator.GetSizedElmManIndex(1000, false), -1);
}

TEST(SizedAllocatorTest, PageSizeIsFixedOncePagesAreTaken)
{
    OutputCapture capture;
    TSizedAllocator allocator(kMiB);
    TSizedAllocator::PageAllocator& pages = allocator.GetPageAllocator();
    pages.SetPageSize(2 * kMiB); // no page yet: accepted silently
    EXPECT_EQ(pages.GetPageSize(), 2 * kMiB);
    EXPECT_TRUE(OutputCapture::GetRecords().empty());

    TSizedAllocator::SizedElmMan* man = allocator.GetSizedElmMan(64, true);
    const int32_t index = man->AllocElm();
    // Once a page is taken, repeating the current size is only a warning, while a different size
    // is an error; the size stays in both cases.
    pages.SetPageSize(2 * kMiB);
    pages.SetPageSize(kMiB);
    EXPECT_EQ(pages.GetPageSize(), 2 * kMiB);
    const auto records = OutputCapture::GetRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, kvLogLevel::Warning);
    EXPECT_EQ(records[0].message, "TSizedAllocator::PageAllocator::Set: page size already set to 2097152 bytes");
    EXPECT_EQ(records[1].level, kvLogLevel::Error);
    EXPECT_EQ(records[1].message, "TSizedAllocator::PageAllocator::Set: cannot re-set page size; page size is "
                                  "2097152 bytes, it cannot be set to 1048576 bytes");
    man->FreeElm(index);
}

TEST(SizedAllocatorTest, ShrunkPageSizeNeverOverflowsAManagersPages)
{
    OutputCapture capture;
    TSizedAllocator allocator(kMiB);
    // The manager is made for pages of 1 MiB, which hold 16384 elements of 64 bytes. A page of
    // 4096 bytes holds only 64, so index 64 would already lie past its end; AllocElm has to refuse
    // before it takes a page.
    TSizedAllocator::SizedElmMan* man = allocator.GetSizedElmMan(64, true);
    // No page taken yet, so the page size may change under the manager.
    allocator.GetPageAllocator().SetPageSize(4096);
    EXPECT_EQ(man->AllocElm(), -1);
    EXPECT_EQ(allocator.GetPageAllocator().CountAllocatedPages(), 0);
}

TEST(SizedAllocatorTest, DestructionReportsWhatWasLeftAndFreesEverything)
{
    std::string text;
    {
        OutputCapture capture;
        // The counter covers the whole process, so only its growth says something about this
        // allocator.
        const uint64_t freedBefore = kvPagesFreed.load();
        {
            TSizedAllocator allocator(kMiB);
            TSizedAllocator::SizedElmMan* small = allocator.GetSizedElmMan(48, true);
            TSizedAllocator::SizedElmMan* large = allocator.GetSizedElmMan(4096, true);
            // The 1500 elements fit on one page, and the 4096-byte element takes a second, hence
            // two freed pages. One of the 1500 is given back, which leaves the 1,499 of the
            // warning.
            for (int i = 0; i < 1500; ++i)
                small->AllocElm();
            small->FreeElm(7);
            large->FreeElm(large->AllocElm());
        }
        EXPECT_EQ(kvPagesFreed.load() - freedBefore, 2u);
        // Read after the allocator is gone, so that the destructor's report is in the text.
        text = OutputCapture::GetText();
    }
    EXPECT_TRUE(Contains(text, "Warning: TSizedAllocator::~TSizedAllocator: 1,499 elements of 48 bytes were not freed\n"))
        << text;
    EXPECT_FALSE(Contains(text, "of 4,096 bytes were not freed")) << text;
    EXPECT_TRUE(Contains(text, "TSizedAllocator::mSizedElmManHT had 0 collisions with 2 sized elm managers within the "
                               "256 HT slots\n"))
        << text;
    EXPECT_TRUE(Contains(text, "TSizedAllocator::~TSizedAllocator: All 0 pages (and maybe more at some point during "
                               "execution) in mPageAllocator with total size of 0 bytes were freed correctly\n"))
        << text;
    // This wording depends on the pages of all allocators in the process, so the test needs
    // earlier ones to have given theirs back.
    EXPECT_TRUE(Contains(text, "TSizedAllocator::PageAllocator::~PageAllocator: All pages were allocated and "
                               "deallocated - this is okay as long as this was the last (or the only) page allocator "
                               "used and destroyed\n"))
        << text;
}

TEST(SizedAllocatorTest, PageAllocatorNotesPagesHeldElsewhere)
{
    OutputCapture capture;
    // Holds a page for the whole life of the inner allocator, so the process still has one in use
    // when that allocator reports.
    auto other = std::make_unique<TSizedAllocator>(4096);
    const int32_t held = other->GetSizedElmMan(16, true)->AllocElm();
    {
        TSizedAllocator allocator(4096);
        allocator.GetSizedElmMan(16, true)->AllocElm();
    }
    EXPECT_TRUE(Contains(OutputCapture::GetText(), "TSizedAllocator::PageAllocator::~PageAllocator: Some pages were "
                                                   "not deallocated (yet) - this should be an error if only one "
                                                   "PageAllocator was used\n"));
    other->GetSizedElmMan(16, false)->FreeElm(held);
}

TEST(SizedAllocatorTest, HashTestsAgreeWithAnIndependentCount)
{
    OutputCapture capture;
    TSizedAllocator allocator(16 * kMiB);
    EXPECT_EQ(TSizedAllocator::HashSize(8), 120);
    EXPECT_EQ(TSizedAllocator::HashSize(48), 111);
    EXPECT_EQ(TSizedAllocator::HashSize(1000), 251);
    // With 0 as second argument the function only returns the collision count; the empty text
    // checked below proves that it stays silent.
    EXPECT_EQ(allocator.DebugTestSizedElmManHashFunc(kMiB, 0, 47, 53), 0);
    EXPECT_EQ(allocator.DebugTestSizedElmManHashFunc(16 * kMiB, 0, 47, 53), 10);
    EXPECT_EQ(allocator.DebugTestSizedElmManHashFunc(16 * kMiB, 0, 31, 37), 13);
    EXPECT_EQ(OutputCapture::GetText(), "");

    // With 2 it also writes the listing, to kvOut with a newline and to the log without one. The
    // listed 8->120 and 16->37 come from the primes 47 and 53, and the first agrees with
    // HashSize(8) above.
    allocator.DebugTestSizedElmManHashFunc(16, 2, 47, 53);
    const std::string listing = "TSizedAllocator::DebugTestSizedElmManHashFunc: Size->hash[status]: 8->120[ok] "
                                "10->214[ok] 12->52[ok] 14->146[ok] 16->37[ok] ";
    EXPECT_EQ(OutputCapture::GetText(),
              listing + " .. found 0 collisions among 5 sizes within 256 HT slots with primes 47 and 53\n");
    const auto records = OutputCapture::GetRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message,
              listing + " .. found 0 collisions among 5 sizes within 256 HT slots with primes 47 and 53");

    // The text still holds the listing from before, so the result is searched for instead of
    // compared as a whole.
    allocator.DebugFindSizedElmManHashFuncPrimes();
    EXPECT_TRUE(Contains(OutputCapture::GetText(), "TSizedAllocator::DebugFindSizedElmManHashFuncPrimes(): Least "
                                                   "collisions (7) were found with primes 71 and 73\n"))
        << OutputCapture::GetText();
}

// Managers are found without the table lock once made: threads making and
// finding the same sizes at once, each in its own order and past collisions,
// must all get one manager per size.
TEST(SizedAllocatorTest, ThreadsMakingTheSameSizesAtOnceShareOneManagerEach)
{
    constexpr int kThreads = 8;
    constexpr int32_t kSizes = 200;
    OutputCapture capture;
    TSizedAllocator allocator(kMiB);
    // The outer vector gets its full length before the threads start, and a thread writes only to
    // its own inner vector, so no lock is needed.
    std::vector<std::vector<TSizedAllocator::SizedElmMan*>> found(kThreads);
    std::atomic<int> waiting = kThreads;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            found[size_t(t)].assign(kSizes, nullptr);
            // Holds the threads until the last one has arrived, so that their first lookups really
            // overlap.
            for (--waiting; waiting > 0;)
                std::this_thread::yield();
            for (int round = 0; round < 3; ++round)
                for (int32_t i = 0; i < kSizes; ++i)
                {
                    // Odd threads go from 199 down to 0. Even threads step by 7, which shares no
                    // factor with 200, so they too visit each size once per round: thread 2 starts
                    // with 2, 9, 16.
                    const int32_t k = t % 2 ? kSizes - 1 - i : (i * 7 + t) % kSizes;
                    // In round 0 the threads 0, 3 and 6 only look up and may get null for a size
                    // not made yet. From round 1 on everyone may create, so each entry is filled
                    // in the end.
                    TSizedAllocator::SizedElmMan* man = allocator.GetSizedElmMan(8 + k, round > 0 || t % 3 != 0);
                    if (man)
                        found[size_t(t)][size_t(k)] = man;
                }
        });
    for (auto& thread : threads)
        thread.join();
    for (int32_t k = 0; k < kSizes; ++k)
    {
        TSizedAllocator::SizedElmMan* man = allocator.GetSizedElmMan(8 + k, false);
        ASSERT_NE(man, nullptr) << 8 + k;
        EXPECT_EQ(man->GetElmSize(), 8 + k);
        // Had two threads made separate managers for a size, at least one stored pointer would
        // differ from the one found now.
        for (int t = 0; t < kThreads; ++t)
            ASSERT_EQ(found[size_t(t)][size_t(k)], man) << "size " << 8 + k << " thread " << t;
    }
    EXPECT_TRUE(OutputCapture::GetRecords().empty());
}

TEST(SizedAllocatorTest, EightThreadsAllocateFreeAndReadConcurrently)
{
    constexpr int kThreads = 8;
    constexpr int kLeakedPerThread = 5;
    constexpr int32_t kSizes[] = {16, 48, 256};
    std::string text;
    {
        OutputCapture capture;
        // Small pages, so the managers keep growing while others read.
        auto allocator = std::make_unique<TSizedAllocator>(4096);
        std::atomic<int> bad = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
        {
            threads.emplace_back([&, t] {
                struct Held
                {
                    TSizedAllocator::SizedElmMan* man;
                    int32_t index;
                };
                std::vector<Held> held;
                for (int round = 0; round < 300; ++round)
                {
                    // Neighbouring threads start with different sizes, yet eight threads on three
                    // managers means that several always share one.
                    TSizedAllocator::SizedElmMan* man = allocator->GetSizedElmMan(kSizes[(round + t) % 3], true);
                    for (int i = 0; i < 20; ++i)
                    {
                        const int32_t index = man->AllocElm();
                        if (index < 0)
                        {
                            ++bad;
                            return;
                        }
                        // Stamp behind the free-list link.
                        const uint32_t stamp = uint32_t(t) << 24 | uint32_t(index & 0xFFFFFF);
                        std::memcpy(static_cast<unsigned char*>(man->GetElm(index)) + 4, &stamp, 4);
                        held.push_back({man, index});
                    }
                    while (held.size() > 40)
                    {
                        // Releasing from a third of the way in mixes old and new elements. With
                        // more than 40 held the position is at least 13, so the first five, leaked
                        // at the end, stay from the first batch.
                        const Held h = held[held.size() / 3];
                        held.erase(held.begin() + std::ptrdiff_t(held.size() / 3));
                        uint32_t stamp;
                        std::memcpy(&stamp, static_cast<unsigned char*>(h.man->GetElm(h.index)) + 4, 4);
                        if (stamp != (uint32_t(t) << 24 | uint32_t(h.index & 0xFFFFFF)))
                            ++bad;
                        h.man->FreeElm(h.index);
                    }
                }
                // The first five are leaked.
                for (size_t i = kLeakedPerThread; i < held.size(); ++i)
                    held[i].man->FreeElm(held[i].index);
            });
        }
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(bad.load(), 0);
        int64_t inUse = 0;
        for (int32_t size : kSizes)
        {
            TSizedAllocator::SizedElmMan* man = allocator->GetSizedElmMan(size, false);
            // Indices handed out so far minus those waiting in the free list are the elements
            // still in use, 8 * 5 = 40 over the three sizes.
            inUse += man->GetCount() - man->GetFreeCount();
        }
        EXPECT_EQ(inUse, kThreads * kLeakedPerThread);
        // Destroyed by hand so that its warnings are in the text before it is read.
        allocator.reset();
        text = OutputCapture::GetText();
    }
    size_t reported = 0;
    // Adds up the counts from the warnings of the different sizes. stoul stops at the first
    // character that is no digit, so this works only below 1,000, where no separator is printed;
    // here the total is 40.
    for (size_t at = text.find("Warning: TSizedAllocator::~TSizedAllocator: "); at != std::string::npos;
         at = text.find("Warning: TSizedAllocator::~TSizedAllocator: ", at + 1))
        reported += std::stoul(text.substr(at + std::strlen("Warning: TSizedAllocator::~TSizedAllocator: ")));
    EXPECT_EQ(reported, size_t(kThreads * kLeakedPerThread)) << text;
}
