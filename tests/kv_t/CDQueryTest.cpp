/*
 * Tests a collision query that keeps its hits in a chain sorted by descending key, and a 27-cell
 * histogram of directions. Chain links come from a pool shared by the process, so a small wrapper
 * returns them when a test ends. The maximum does not trim the chain: it limits the position at
 * which a new hit may land, and an insert at exactly that position sets the threshold for later
 * keys.
 */
#include "kv_t/CDQuery.h"

#include "kv_t/ElmPool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// A query whose links go back to their pool when the test ends.
struct Query : KvCDQuery
{
    explicit Query(int32_t maximum) { maxHits = maximum; }
    ~Query()
    {
        while (QvCDInfoLink* link = hitChain)
        {
            // The head moves on before the link is freed, because a link's next pointer must not
            // be read once the pool has it back.
            hitChain = link->next;
            TContPool<QvCDInfoLink>::Free(link);
        }
    }

    std::vector<float> Keys() const
    {
        std::vector<float> keys;
        for (const QvCDInfoLink* link = hitChain; link; link = link->next)
            keys.push_back(link->value.key);
        return keys;
    }

    // Position and direction are fixed, so the key alone decides where a hit goes.
    QvCDInfo* Insert(float key) { return InsertHitSorted({1, 2, 3}, {4, 5, 6}, key); }
};

TEST(KvCDQuery, HitsStayInDescendingKeyOrder)
{
    Query query(3);
    ASSERT_NE(query.Insert(5), nullptr);
    ASSERT_NE(query.Insert(3), nullptr);
    ASSERT_NE(query.Insert(1), nullptr);
    EXPECT_EQ(query.thresholdKey, 1.0f) << "the key inserted at the last position";

    // Key 4 lands at position 2 of 3, so the threshold stays at 1 although the old last hit moves
    // to position 4.
    QvCDInfo* hit = query.Insert(4);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->p, (KvVec3f{1, 2, 3}));
    EXPECT_EQ(hit->v, (KvVec3f{4, 5, 6}));
    EXPECT_EQ(query.Keys(), (std::vector<float>{5, 4, 3, 1})) << "hits beyond the maximum stay";
    EXPECT_EQ(query.hitCount, 4);
    EXPECT_EQ(query.thresholdKey, 1.0f);

    EXPECT_EQ(query.Insert(0.5f), nullptr) << "full and not above the threshold";
    EXPECT_EQ(query.Insert(2), nullptr) << "would land at position 4, beyond the maximum";
    EXPECT_EQ(query.Insert(3.5f)->key, 3.5f) << "lands at position 3, the maximum";
    EXPECT_EQ(query.thresholdKey, 3.5f);
    EXPECT_EQ(query.Keys(), (std::vector<float>{5, 4, 3.5f, 3, 1}));
    EXPECT_EQ(query.hitCount, 5);
}

TEST(KvCDQuery, EqualKeysGoAfterAndNoChainWithoutMaximum)
{
    Query query(4);
    QvCDInfo* first = query.Insert(3);
    QvCDInfo* second = query.Insert(3);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(&query.hitChain->value, first);
    EXPECT_EQ(&query.hitChain->next->value, second);

    Query none(0);
    EXPECT_EQ(none.Insert(10), nullptr);
    EXPECT_EQ(none.hitChain, nullptr);
    Query negative(-1);
    EXPECT_EQ(negative.Insert(10), nullptr);
    EXPECT_EQ(negative.hitChain, nullptr);
}

// A contact depth computed from broken geometry is NaN.
TEST(KvCDQuery, NaNKeyIsRefusedAndLeavesTheThreshold)
{
    Query query(2);
    ASSERT_NE(query.Insert(5), nullptr);
    // Comparisons with NaN are false, so without an explicit refusal it could slip into the order
    // or become the threshold, which would then no longer filter.
    EXPECT_EQ(query.Insert(std::nanf("")), nullptr);
    ASSERT_NE(query.Insert(3), nullptr);
    EXPECT_EQ(query.thresholdKey, 3.0f);
    EXPECT_NE(query.Insert(4), nullptr) << "above the threshold";
    EXPECT_EQ(query.Keys(), (std::vector<float>{5, 4, 3}));
}

TEST(KvCDQuery, LinksComeFromTheirPool)
{
    TContTypeRecord* pool = TContTypeRecord::GetSimpleChainQvCDInfo();
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool, TContPool<QvCDInfoLink>::Record());
    EXPECT_STREQ(pool->GetClassName(), "class _TSimpleChain_<QvCDInfo>");
    // The count is compared with its earlier value, not with zero, because other users of the pool
    // in this process may hold links.
    const uint32_t usedBefore = pool->CountUsedElms();
    {
        Query query(8);
        for (float key : {1.0f, 2.0f, 3.0f})
            query.Insert(key);
        EXPECT_EQ(pool->CountUsedElms(), usedBefore + 3);
        EXPECT_EQ(pool->GetElmSize(), sizeof(QvCDInfoLink));
    }
    EXPECT_EQ(pool->CountUsedElms(), usedBefore);
}

TEST(KvDirHistogram27, CellsAndSaturation)
{
    // Each component becomes 0, 1 or 2, and the cell is x + 3y + 9z: here 0 + 3 + 18 = 21.
    EXPECT_EQ(KvDirHistogram27::CellOf({-1, 0, 1}), 21);
    EXPECT_EQ(KvDirHistogram27::CellOf({-0.2f, -0.2f, -0.2f}), 13);
    EXPECT_EQ(KvDirHistogram27::CellOf({-5, 0.2f, 5}), 0 + 3 * 1 + 9 * 2) << "clamped";
    EXPECT_EQ(KvDirHistogram27::CellOf({0.3f, 0, 0}), 2 + 3 + 9) << "2.01 truncates to 2";

    KvDirHistogram27 histogram;
    for (int i = 0; i < 300; ++i)
        histogram.Add({1, 1, 1});
    // The cell counter stops at 255 instead of wrapping to 44, while the total goes on counting
    // all 300.
    EXPECT_EQ(histogram.counters[26], 255);
    EXPECT_EQ(histogram.total, 300u);
    histogram.Add({-1, -1, -1});
    EXPECT_EQ(histogram.counters[0], 1);
    EXPECT_EQ(histogram.total, 301u);
}
} // namespace
