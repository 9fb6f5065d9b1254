#pragma once

// The physics world's cache of 64-byte voxel bricks read by the voxel
// collision tests, and of bricks known to be empty. A fixed-size hash with
// no probing: each key has one possible entry, and a store overwrites what
// is there. The key is the brick's coordinates, its level (brick shift),
// the segment's full source word (layer manager and layer) and the LOD
// index, so bricks of two layers or two LODs are never confused. Emptied at
// the start of every physics step; its counters describe the last step.
//
// Physics thread only.

#include "kv_t/Geometry.h"

#include <cstdint>
#include <vector>

struct KvCDBtKey
{
    int32_t x, y, z;
    uint32_t source;
    uint8_t lod;
    uint8_t level;
};

class KvCDTerrainBtCache
{
public:
    static constexpr int kBrickBytes = 64;
    enum : uint8_t
    {
        kFree = 0,
        kEmpty = 1,
        kBrick = 2,
        kOtherKey = 3,
    };

    // bytes / 64 entries (a power of two), all free, counters zero; 0 or
    // less turns the cache off. Brick bytes already held are kept.
    void Reset(int bytes);
    // kFree or kOtherKey on a miss; on a hit the entry's bytes in out and
    // kEmpty or kBrick. A cache that is off misses without counting.
    uint8_t Lookup(uint8_t out[kBrickBytes], const KvCDBtKey& key);
    void Store(const uint8_t brick[kBrickBytes], const KvCDBtKey& key);
    void StoreEmpty(const KvCDBtKey& key);

    // Frees the entries of the collections in the mask (bit = the source
    // word's layer-manager slot) whose bricks meet the box (DC, exclusive
    // max); their number.
    int32_t Forget(const AABB3i& box, uint64_t collectionMask);

    int32_t Count() const { return m_count; }
    int32_t Mask() const { return m_mask; }
    // The entry a key hashes to.
    int32_t EntryOf(const KvCDBtKey& key) const;

    uint64_t hits = 0;
    uint64_t misses = 0;
    uint64_t collisions = 0;
    uint64_t stores = 0;

private:
    struct Entry
    {
        KvCDBtKey key;
        uint8_t state;
    };

    void Put(const uint8_t* brick, const KvCDBtKey& key, uint8_t state);

    int32_t m_count = 0;
    int32_t m_mask = 0;
    std::vector<Entry> m_keys;
    std::vector<uint8_t> m_bricks;
};
