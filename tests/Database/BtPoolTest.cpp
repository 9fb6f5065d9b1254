/*
 * Checks how the BT pool hands out, counts and takes back private slots, how a dictionary finds
 * BTs by content, and how the contents for a dictionary are picked from a sequence. The tests call
 * the pool and then read its counters, so exact slot, byte and reference counts are part of what
 * they fix. Pattern makes the contents and VectorSequence feeds them to the collecting functions
 * one BT at a time.
 */
#include "Database/BtPool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace ke::database
{
namespace
{
// Bytes count up from seed * 31 and wrap at 256: seed 9 starts at 279 - 256 = 23. The seeds used
// here all start at different bytes, so their BTs differ.
BtBytes Pattern(uint8_t seed)
{
    BtBytes bt{};
    for (size_t i = 0; i < bt.size(); ++i)
        bt[i] = uint8_t(seed * 31 + i);
    return bt;
}

// Runs forward once with no way back, so a second pass needs a new object. GetBt points into the
// sequence's own copy and may be called only while IsValid holds.
class VectorSequence : public IBtSequence
{
public:
    explicit VectorSequence(std::vector<BtBytes> bts) : m_bts(std::move(bts)) {}
    bool IsValid() override { return m_i < m_bts.size(); }
    const uint8_t* GetBt() override { return m_bts[m_i].data(); }
    void Next() override { ++m_i; }

private:
    std::vector<BtBytes> m_bts;
    size_t m_i = 0;
};
} // namespace

TEST(BtPoolTest, PrivatePoolHandsOutZeroedSlotsAndRefillsItsLists)
{
    auto pool = BtPool::Create(0);
    EXPECT_EQ(pool->GetSlotCount(), 64u);
    EXPECT_EQ(pool->GetLiveCount(), 0u);
    // One block behind a one-entry table, plus the fixed part.
    EXPECT_EQ(pool->GetMemoryUsage(), 4096u + 8u + 960u);
    const uint32_t first = pool->Allocate();
    EXPECT_EQ(first, 0u);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(pool->GetBt(first)[i], 0);
    // Allocations rotate over the four lists; the 15th of one list refills it.
    for (int i = 1; i < 4 * 14 + 1; ++i)
        pool->Allocate();
    // The first call and the 56 in the loop make 57 allocations: 14 from each list and then a 15th
    // from one of them, which adds 16 slots to the 64.
    EXPECT_EQ(pool->GetSlotCount(), 80u);
    // The second block doubled the table; the retired one stays allocated
    // and counted.
    EXPECT_EQ(pool->GetMemoryUsage(), 2 * 4096u + 8u + 16u + 960u);
    EXPECT_EQ(pool->GetLiveCount(), 57u);
    EXPECT_EQ(pool->GetRefCount(first), 1);
    std::memset(pool->GetBt(first), 0xAB, 64);
    pool->Release(first);
    EXPECT_EQ(pool->GetLiveCount(), 56u);
    EXPECT_EQ(pool->GetBt(1000), nullptr);
}

TEST(BtPoolTest, DictionaryFindsContentAndCountsReferences)
{
    auto bts = DefaultDictionaryBts();
    bts.push_back(Pattern(3));
    auto dict = BtPool::CreateDictionary(bts);
    EXPECT_EQ(dict->GetDictionarySize(), 3u);
    EXPECT_EQ(dict->FindDictionaryBt(bts[0].data()), 0u);
    EXPECT_EQ(dict->FindDictionaryBt(bts[1].data()), 1u);
    EXPECT_EQ(dict->FindDictionaryBt(bts[2].data()), 2u);
    const BtBytes other = Pattern(9);
    EXPECT_EQ(dict->FindDictionaryBt(other.data()), BtPool::kNone);

    // A dictionary entry's count may fall below zero: it goes from 0 to 1, 0 and -1, and the BT
    // stays in place.
    dict->AddRef(2);
    dict->Release(2);
    dict->Release(2);
    EXPECT_EQ(dict->GetRefCount(2), -1);
    EXPECT_NE(dict->GetBt(2), nullptr);

    const uint32_t slot = dict->Allocate();
    EXPECT_TRUE(dict->IsPrivateIndex(slot));
    std::memcpy(dict->GetBt(slot), bts[2].data(), 64);
    // The slot holds the bytes of entry 2, so that entry is returned with a reference taken on it:
    // its count rises from -1 to 0.
    EXPECT_EQ(dict->Deduplicate(slot), 2u);
    EXPECT_EQ(dict->GetRefCount(2), 0);
    // The copy goes to a new slot and one reference on entry 1 is given up, so its count falls
    // from 0 to -1.
    const uint32_t copy = dict->MakePrivate(1);
    EXPECT_TRUE(dict->IsPrivateIndex(copy));
    EXPECT_EQ(std::memcmp(dict->GetBt(copy), bts[1].data(), 64), 0);
    EXPECT_EQ(dict->GetRefCount(1), -1);
}

TEST(BtPoolTest, RebindingFindsTheNewEntryOrCopiesTheBt)
{
    auto bts = DefaultDictionaryBts();
    bts.push_back(Pattern(3));
    auto dict = BtPool::CreateDictionary(bts);
    auto fresh = BtPool::Create(4);
    EXPECT_EQ(ke::database::RebindBt(bts[2].data(), *dict, *fresh, true), 2u);
    EXPECT_EQ(dict->GetRefCount(2), 1) << "the paged storage's BT holds a reference";
    EXPECT_EQ(ke::database::RebindBt(bts[2].data(), *dict, *fresh, false), 2u);
    EXPECT_EQ(dict->GetRefCount(2), 1) << "the in-memory storage counts its own";
    EXPECT_EQ(fresh->GetLiveCount(), 0u);

    const BtBytes other = Pattern(9);
    const ke::database::BtId id = ke::database::RebindBt(other.data(), *dict, *fresh, true);
    ASSERT_TRUE(ke::database::IsPrivateBtId(id));
    // A private id is the slot's index plus kPrivateBtBase, so the base comes off before the pool
    // is asked.
    EXPECT_EQ(std::memcmp(fresh->GetBt(id - ke::database::kPrivateBtBase), other.data(), 64), 0);
    EXPECT_EQ(fresh->GetLiveCount(), 1u);
}

TEST(BtPoolTest, ThreadsAllocateAndReleaseWithoutSharingSlots)
{
    auto pool = BtPool::Create(64);
    std::vector<std::thread> threads;
    // Sized before the threads start, so each one appends to its own inner vector and the outer
    // one never moves.
    std::vector<std::vector<uint32_t>> got(4);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i)
            {
                const uint32_t s = pool->Allocate();
                std::memset(pool->GetBt(s), t + 1, 64);
                got[t].push_back(s);
                // Rounds 0, 3, ... 1998 free the slot just taken, 667 of 2000, so each thread
                // keeps 1333 and 5332 stay live.
                if (i % 3 == 0)
                {
                    pool->Release(got[t].back());
                    got[t].pop_back();
                }
            }
        });
    for (auto& t : threads)
        t.join();
    for (int t = 0; t < 4; ++t)
        for (uint32_t s : got[t])
            ASSERT_EQ(pool->GetBt(s)[63], t + 1);
    EXPECT_EQ(pool->GetLiveCount(), got[0].size() + got[1].size() + got[2].size() + got[3].size());
}

TEST(BtPoolTest, CommonBtsAreTheRepeatedContentsByCount)
{
    {
        VectorSequence none({Pattern(1), Pattern(2), Pattern(3)});
        EXPECT_EQ(CollectCommonBts(none, 16).size(), 2u);
    }
    std::vector<BtBytes> bts;
    for (int i = 0; i < 5; ++i)
        bts.push_back(Pattern(7));
    for (int i = 0; i < 3; ++i)
        bts.push_back(Pattern(8));
    // Pattern(9) occurs once and is left out. The default entry occurs twice but is in the list
    // already, so the size is 2 + 2.
    bts.push_back(Pattern(9));
    bts.push_back(DefaultDictionaryBts()[1]);
    bts.push_back(DefaultDictionaryBts()[1]);
    VectorSequence first(bts);
    auto filter = BuildHotBtFilter(first, bts.size(), 16);
    EXPECT_EQ(filter->BucketCount(), 16u);
    EXPECT_TRUE(filter->Contains(Pattern(7).data()));
    // Building the filter used up the first sequence, so collecting needs one of its own.
    VectorSequence second(bts);
    const auto list = CollectCommonBts(second, 16);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[2], Pattern(7));
    EXPECT_EQ(list[3], Pattern(8));

    VectorSequence empty({});
    EXPECT_EQ(BuildHotBtFilter(empty, 0, 16)->BucketCount(), 1u);
}
} // namespace ke::database
