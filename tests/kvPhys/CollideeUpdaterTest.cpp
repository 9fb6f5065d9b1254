/*
 * Checks the source list and coverage records of CollideeUpdater, then the hash table of integer
 * cells it calls CoverageHT. The table tests drive Rehash, Insert and Clear on tables of their own
 * and compare bucket counts, thresholds and lookups with values worked out here. Links come from a
 * pool outside the table, so one test reads its use before and after, and another limits it and
 * has to lift the limit again.
 */
#include "kvPhys/CollideeUpdater.h"

#include "kvPhys/PhysPool.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace
{
using KvPhysics::CollideeUpdater;
using HT = CollideeUpdater::CoverageHT;

// Callers compare two readings, since links held elsewhere would upset a fixed total.
uint32_t LinksUsed()
{
    return kvphys::PoolUsed<HT::Link>();
}

TEST(CollideeUpdater, SourcesStopAtSixtyFourAndTakeNamesAndParamsInTheirOrder)
{
    CollideeUpdater updater;
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(updater.AddSource(), i);
    EXPECT_EQ(updater.AddSource(), -1);
    EXPECT_EQ(updater.sources.size(), 64u);

    KvPhysCollideeGenHint& source = updater.sources[5];
    const std::string forty(40, 'n');
    CollideeUpdater::SetSourceName(source, forty.c_str(), 7);
    // Of the 40 characters 31 are kept, and the shorter name written next must leave none of them
    // behind.
    EXPECT_EQ(std::string(source.name), forty.substr(0, 31));
    EXPECT_EQ(source.value, 7);
    CollideeUpdater::SetSourceName(source, "short", 8);
    EXPECT_EQ(std::string(source.name), "short");
    // The first argument lands last: 1 goes to params[3], while 2, 3 and 4 fill params[0] to
    // params[2].
    CollideeUpdater::SetSourceParams(source, 1, 2, 3, 4);
    EXPECT_EQ(source.params[0], 2);
    EXPECT_EQ(source.params[1], 3);
    EXPECT_EQ(source.params[2], 4);
    EXPECT_EQ(source.params[3], 1);
}

TEST(CollideeUpdater, ResetEmptiesTheCoverageRecordsWhichStartEmpty)
{
    CollideeUpdater updater;
    for (auto& records : updater.coverage)
        records.resize(3);
    // An empty box is inverted, min above max, so it differs from a zeroed box at the origin.
    const CollideeUpdater::Coverage& record = updater.coverage[1][2];
    EXPECT_EQ(record.box.minX, INT_MAX);
    EXPECT_EQ(record.coveredBox.maxZ, INT_MIN);
    EXPECT_EQ(record.first, -1);
    EXPECT_EQ(record.last, -1);
    EXPECT_EQ(record.word, 0u);
    updater.Reset();
    for (const auto& records : updater.coverage)
        EXPECT_TRUE(records.empty());
    EXPECT_EQ(updater.indices[2], -1);
}

TEST(CoverageHT, RehashAllocatesTheEntriesOfItsSizeRule)
{
    struct Case
    {
        uint32_t a;
        uint32_t allocated;
    } const cases[] = {{300, 320}, {20, 32}, {64, 64}, {100, 128}, {40, 48}, {500, 512}, {450, 512}, {260, 320},
                       {400, 448}, {1, 1},   {33, 48}};
    // The allocation is rounded up, though not always to a power of two (33 gives 48, 300 gives
    // 320), while bucketCount keeps the exact request.
    for (const Case& c : cases)
    {
        HT table;
        ASSERT_EQ(table.Rehash(c.a), 0);
        EXPECT_EQ(table.allocated, c.allocated) << c.a;
        EXPECT_EQ(table.bucketCount, c.a);
        EXPECT_EQ(table.growThreshold, int32_t(float(c.a) * table.maxLoad));
        EXPECT_EQ(table.shrinkThreshold, int32_t(float(c.a) * table.minLoad));
    }
    HT fixed;
    fixed.minBuckets = 64;
    fixed.fixedSize = 1;
    fixed.Rehash(64);
    EXPECT_EQ(fixed.shrinkThreshold, 1);
}

TEST(CoverageHT, CellsHashByTheirKeyAndMoveWithARehash)
{
    const int32_t key[3] = {1, 2, 3};
    // The sum is 615882, and its low ten bits select bucket 458.
    EXPECT_EQ(HT::Bucket(key, 1024), (99277u + 2 * 101209u + 3 * 104729u) & 1023u);
    const int32_t far[3] = {INT_MAX, INT_MIN, -1};
    // The products wrap modulo 2^32 in unsigned arithmetic; signed ones would overflow, which is
    // undefined.
    EXPECT_EQ(HT::Bucket(far, 1u << 31),
              (uint32_t(INT_MAX) * 99277u + uint32_t(INT_MIN) * 101209u + 0xffffffffu * 104729u) & 0x7fffffffu);

    const uint32_t before = LinksUsed();
    {
        HT table;
        for (int32_t i = 0; i < 100; ++i)
        {
            const int32_t cell[3] = {i, -i, i * 7};
            ASSERT_TRUE(table.Insert(cell));
        }
        EXPECT_EQ(table.count, 100);
        // With 100 cells in 64 buckets some must share a bucket, so the lookups after the rehash
        // also cover cells that had collided.
        EXPECT_EQ(table.bucketCount, 64u);
        EXPECT_EQ(LinksUsed() - before, 100u);
        ASSERT_EQ(table.Rehash(300), 0);
        for (int32_t i = 0; i < 100; ++i)
        {
            const int32_t cell[3] = {i, -i, i * 7};
            EXPECT_TRUE(table.Contains(cell)) << i;
        }
        const int32_t absent[3] = {100, -100, 700};
        EXPECT_FALSE(table.Contains(absent));
    }
    // The inner scope has destroyed the table, which must have given back its 100 links.
    EXPECT_EQ(LinksUsed(), before);
}

TEST(CoverageHT, ClearShrinksOnlyWhenAskedAndNeverWhenEmpty)
{
    const int32_t cell[3] = {4, 5, 6};
    HT kept;
    kept.Rehash(128);
    kept.Insert(cell);
    kept.Clear();
    EXPECT_EQ(kept.count, 0);
    EXPECT_EQ(kept.bucketCount, 128u);
    EXPECT_FALSE(kept.Contains(cell));

    HT shrinking;
    shrinking.shrinkOnClear = 1;
    shrinking.minBuckets = 16;
    shrinking.Rehash(128);
    shrinking.Clear();
    EXPECT_EQ(shrinking.bucketCount, 128u) << "an empty table is left alone";
    shrinking.Insert(cell);
    shrinking.Clear();
    // One Clear goes from 128 to 64, not straight down to minBuckets.
    EXPECT_EQ(shrinking.bucketCount, 64u);

    HT fixed;
    fixed.shrinkOnClear = 1;
    fixed.fixedSize = 1;
    fixed.Rehash(32);
    fixed.Insert(cell);
    fixed.Clear();
    EXPECT_EQ(fixed.bucketCount, 0u);
    EXPECT_EQ(fixed.buckets, nullptr);
    EXPECT_EQ(fixed.growThreshold, 1);
    EXPECT_EQ(fixed.shrinkThreshold, 0);
}

TEST(CoverageHT, ADryPoolFailsTheInsertAndKeepsTheCount)
{
    HT table;
    // The budget is not tied to this table, so it is set back to -1 before the test ends.
    kvphys::SetPoolTakeBudget(0);
    const int32_t cell[3] = {1, 1, 1};
    EXPECT_FALSE(table.Insert(cell));
    kvphys::SetPoolTakeBudget(-1);
    EXPECT_EQ(table.count, 0);
    EXPECT_FALSE(table.Contains(cell));
}
} // namespace
