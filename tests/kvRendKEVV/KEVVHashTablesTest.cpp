/*
 * Exercises two hash tables: one of pooled entries keyed by node address, and one of mark keys
 * made of cell, level, entity and time. The tests fill a table, watch its bucket count grow, round
 * or fall to zero, and then check that lookups and removals still agree with what was inserted.
 * Their Insert results differ: the camera table returns 0 on success, the mark table 1 for a new
 * key and 0 for a duplicate.
 */
#include "kvRendKEVV/KEVVHashTables.h"

#include "kv_t/ElmPool.h"

#include <gtest/gtest.h>

#include <vector>

namespace KERendVolume
{
namespace
{
// The time word holds two halves: t0 in the low 32 bits and t1 in the high ones, so 1 << 32 is t0
// = 0, t1 = 1.
_RAtomTimePos Key(int32_t x, int32_t y, int32_t z, int8_t level, int32_t entity, uint64_t time)
{
    _RAtomTimePos key;
    key.x = x;
    key.y = y;
    key.z = z;
    key.level = level;
    key.SetEntityId(entity);
    key.key = time;
    return key;
}

// The entry passes to the table on Insert, and Remove gives it back to the pool, which the used
// count at the end of the camera test confirms.
HTEntry* TakeEntry(const _RendKEVVGraphNode* node)
{
    auto* entry = static_cast<HTEntry*>(TContPool<HTEntry>::AllocCached());
    *entry = {node, nullptr, nullptr};
    return entry;
}

TEST(KEVVHashTablesTest, CameraTableGrowsBeforeEightyPercentAndDropsItsBucketsWhenEmpty)
{
    // The pool is shared by the whole process, so the test compares with the count at its start
    // rather than with zero.
    const uint32_t baseEntries = TContPool<HTEntry>::Record()->CountUsedElms();
    std::vector<_RendKEVVGraphNode> nodes(60);
    NodeCameraRecordHashTable table;
    EXPECT_EQ(table.GetBucketCount(), 0u);
    ASSERT_EQ(table.Insert(TakeEntry(&nodes[0])), 0);
    EXPECT_EQ(table.GetBucketCount(), 32u);
    // 32 buckets at 80 percent are 25.6, cut to 25.
    EXPECT_EQ(table.GetGrowThreshold(), 25);
    for (int i = 1; i < 24; ++i)
        ASSERT_EQ(table.Insert(TakeEntry(&nodes[i])), 0);
    EXPECT_EQ(table.GetBucketCount(), 32u);
    // The insertion that brings the count to 25 grows the table first.
    ASSERT_EQ(table.Insert(TakeEntry(&nodes[24])), 0);
    EXPECT_EQ(table.GetBucketCount(), 64u);
    for (int i = 25; i < 60; ++i)
        ASSERT_EQ(table.Insert(TakeEntry(&nodes[i])), 0);
    for (int i = 0; i < 60; ++i)
        ASSERT_TRUE(table.Remove(&nodes[i])) << i;
    EXPECT_FALSE(table.Remove(&nodes[0]));
    EXPECT_EQ(table.GetBucketCount(), 0u);
    EXPECT_EQ(table.GetEntryCount(), 0u);
    EXPECT_EQ(TContPool<HTEntry>::Record()->CountUsedElms(), baseEntries);
}

TEST(KEVVHashTablesTest, BucketCountsAreRounded)
{
    // Small requests go up to a power of two (20 to 32), 40 and 50 to a multiple of 16, and 300 to
    // 500 to a multiple of 64 (300 to 320).
    const std::pair<uint32_t, uint32_t> cases[] = {{1, 1},    {3, 4},     {20, 32},   {40, 48},
                                                   {50, 64},  {300, 320}, {400, 448}, {500, 512}};
    for (const auto& [requested, buckets] : cases)
    {
        RASTHashTable table({16, true, false, 0.8f, 0.3f});
        ASSERT_EQ(table.Resize(requested), 0);
        EXPECT_EQ(table.GetBucketCount(), buckets) << requested;
        EXPECT_EQ(table.GetRequestedSize(), requested);
    }
}

TEST(KEVVHashTablesTest, ResizeKeepsEveryKey)
{
    RASTHashTable table({16, true, true, 1.6f, 0.3f});
    for (int32_t i = 0; i < 500; ++i)
        ASSERT_EQ(table.Insert(Key(i, -i, i * 7, 3, 1, uint64_t{1} << 32)), 1);
    EXPECT_EQ(table.GetEntryCount(), 500u);
    // Asks for far fewer buckets than the 500 keys held; moving the keys must lose none of them.
    ASSERT_EQ(table.Resize(20), 0);
    for (int32_t i = 0; i < 500; ++i)
        ASSERT_NE(table.Find(Key(i, -i, i * 7, 3, 1, uint64_t{1} << 32)), nullptr) << i;
    table.Clear();
    EXPECT_EQ(table.Find(Key(0, 0, 0, 3, 1, uint64_t{1} << 32)), nullptr);
}

TEST(KEVVHashTablesTest, MarkKeyEquality)
{
    RASTHashTable table({16, true, true, 1.6f, 0.3f});
    const uint64_t marks = uint64_t{1} << 32;
    ASSERT_EQ(table.Insert(Key(5, 6, 7, 2, 3, marks)), 1);
    EXPECT_EQ(table.Insert(Key(5, 6, 7, 2, 3, marks)), 0);
    struct Case
    {
        const char* name;
        _RAtomTimePos key;
        bool found;
    };
    const Case cases[] = {
        {"same", Key(5, 6, 7, 2, 3, marks), true},
        {"other entity", Key(5, 6, 7, 2, 4, marks), false},
        {"other level", Key(5, 6, 7, 3, 3, marks), false},
        {"other cell", Key(5, 6, 8, 2, 3, marks), false},
        {"other t0", Key(5, 6, 7, 2, 3, marks | 1), false},
        {"other t1", Key(5, 6, 7, 2, 3, uint64_t{2} << 32), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(table.Find(c.key) != nullptr, c.found) << c.name;
    // Entity -1 matches any entity in the comparison. This is checked on Equal alone, not through
    // a lookup by hash.
    EXPECT_TRUE(RASTKeyHash::Equal(Key(5, 6, 7, 2, -1, marks), Key(5, 6, 7, 2, 3, marks)));
    EXPECT_EQ(table.Remove(Key(5, 6, 7, 2, 4, marks)), 0);
    EXPECT_EQ(table.Remove(Key(5, 6, 7, 2, 3, marks)), 1);
    EXPECT_EQ(table.GetBucketCount(), 0u);
}
} // namespace
} // namespace KERendVolume
