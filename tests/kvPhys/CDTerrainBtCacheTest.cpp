/*
 * Checks a fixed-size cache of bricks in which a key maps to one entry and a store overwrites
 * whatever that entry holds. The first test follows one entry through free, filled, taken over by
 * a colliding key, reset and switched off; its counter totals depend on the exact order of calls.
 * The second checks that keys differing in a single field do not return each other's brick.
 */
#include "kvPhys/CDTerrainBtCache.h"

#include <gtest/gtest.h>

#include <array>

namespace
{
using Brick = std::array<uint8_t, KvCDTerrainBtCache::kBrickBytes>;

Brick Filled(uint8_t v)
{
    Brick b;
    b.fill(v);
    return b;
}

// Another key of the same entry, found by walking x.
KvCDBtKey SameEntry(const KvCDTerrainBtCache& cache, const KvCDBtKey& key)
{
    // The step comes before the comparison, so the result always differs from key in x although
    // both give the same entry.
    KvCDBtKey other = key;
    do
        ++other.x;
    while (cache.EntryOf(other) != cache.EntryOf(key));
    return other;
}
} // namespace

TEST(KvCDTerrainBtCache, StoresHitsMissesAndCollisions)
{
    KvCDTerrainBtCache cache;
    cache.Reset(131072);
    EXPECT_EQ(cache.Count(), 2048);
    EXPECT_EQ(cache.Mask(), 2047);

    const KvCDBtKey key{10, -3, 7, 0x00020001u, 0, 3};
    Brick out{};
    EXPECT_EQ(cache.Lookup(out.data(), key), KvCDTerrainBtCache::kFree);
    const Brick bytes = Filled(0x5a);
    cache.Store(bytes.data(), key);
    EXPECT_EQ(cache.Lookup(out.data(), key), KvCDTerrainBtCache::kBrick);
    EXPECT_EQ(out, bytes);

    // Another key of that entry misses, then overwrites it.
    const KvCDBtKey other = SameEntry(cache, key);
    EXPECT_EQ(cache.Lookup(out.data(), other), KvCDTerrainBtCache::kOtherKey);
    cache.StoreEmpty(other);
    EXPECT_EQ(cache.Lookup(out.data(), other), KvCDTerrainBtCache::kEmpty);
    // out still held 0x5a bytes, so the zeros show that a kEmpty lookup writes the brick too.
    EXPECT_EQ(out, Filled(0));
    EXPECT_EQ(cache.Lookup(out.data(), key), KvCDTerrainBtCache::kOtherKey);
    EXPECT_EQ(cache.stores, 2u);
    EXPECT_EQ(cache.collisions, 1u);
    // The kBrick and kEmpty lookups count as hits; the kFree one and both kOtherKey ones count as
    // misses.
    EXPECT_EQ(cache.hits, 2u);
    EXPECT_EQ(cache.misses, 3u);

    // A reset empties the entries and the counters; 0 bytes turn it off.
    cache.Reset(cache.Count() * KvCDTerrainBtCache::kBrickBytes);
    EXPECT_EQ(cache.Lookup(out.data(), other), KvCDTerrainBtCache::kFree);
    // misses is left out because the lookup just above has already raised it.
    EXPECT_EQ(cache.hits + cache.stores + cache.collisions, 0u);
    cache.Reset(0);
    EXPECT_EQ(cache.Count(), 0);
    cache.Store(bytes.data(), key);
    EXPECT_EQ(cache.Lookup(out.data(), key), KvCDTerrainBtCache::kFree);
    EXPECT_EQ(cache.stores + cache.misses, 0u);
}

TEST(KvCDTerrainBtCache, LayersAndLodsNeverShareBricks)
{
    KvCDTerrainBtCache cache;
    cache.Reset(131072);
    const KvCDBtKey layer0{4, 4, 4, 0x00000001u, 2, 5};
    const Brick bytes = Filled(9);
    cache.Store(bytes.data(), layer0);
    Brick out{};
    struct Case
    {
        KvCDBtKey key;
        const char* what;
    } const cases[] = {
        {{4, 4, 4, 0x00010001u, 2, 5}, "another layer of the same manager"},
        {{4, 4, 4, 0x00000002u, 2, 5}, "another manager"},
        {{4, 4, 4, 0x00000001u, 3, 5}, "another LOD"},
        {{4, 4, 4, 0x00000001u, 2, 6}, "another level"},
    };
    // A different key may land in a free entry or in the one layer0 holds, so kFree and kOtherKey
    // are both accepted.
    for (const Case& c : cases)
        EXPECT_NE(cache.Lookup(out.data(), c.key), KvCDTerrainBtCache::kBrick) << c.what;
    EXPECT_EQ(cache.Lookup(out.data(), layer0), KvCDTerrainBtCache::kBrick);
}
