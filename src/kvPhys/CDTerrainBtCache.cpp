/*
 * Implements a direct-mapped cache of voxel bricks: EntryOf turns a key into one index, used for
 * both the entry in m_keys and the 64 bytes in m_bricks. Lookup and Put share that index, so a new
 * key simply evicts the old one. The state, not the key, marks an entry as free. Reset must size
 * the arrays before anything can be stored.
 */
#include "kvPhys/CDTerrainBtCache.h"

#include <cstring>

namespace
{
constexpr KvCDBtKey kFreeKey{-1, -1, -1, 0xffffffffu, 0xff, 0xff};

bool SameKey(const KvCDBtKey& a, const KvCDBtKey& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z && a.source == b.source && a.lod == b.lod && a.level == b.level;
}

uint32_t Mul(int32_t v, uint32_t by)
{
    return uint32_t(v) * by;
}
} // namespace

void KvCDTerrainBtCache::Reset(int bytes)
{
    m_keys.clear();
    hits = misses = collisions = stores = 0;
    if (bytes <= 0)
    {
        m_count = m_mask = 0;
        m_bricks.clear();
        return;
    }
    // The mask works only for a power of two: 65536 bytes give 1024 entries and mask 1023. Under
    // 64 bytes the count is 0, which Lookup and Put treat as off.
    m_count = bytes / kBrickBytes;
    m_mask = m_count - 1;
    m_keys.assign(size_t(m_count), Entry{kFreeKey, kFree});
    m_bricks.resize(size_t(m_count) * kBrickBytes);
}

// The low coordinate bits add 1, 2 and 4, so the eight bricks of an even-aligned 2x2x2 block get
// consecutive entries, wrapping at the mask, and do not evict each other once there are eight or
// more.
int32_t KvCDTerrainBtCache::EntryOf(const KvCDBtKey& k) const
{
    // Wrapping 32-bit arithmetic; the shifts are arithmetic.
    const uint32_t h = Mul(k.x >> 1, 1723) + uint32_t(k.x & 1) + Mul(k.y >> 1, 7159) + uint32_t(k.y & 1) * 2 +
                       Mul(k.z >> 1, 13523) + uint32_t(k.z & 1) * 4 + uint32_t(k.level) * 1019 + k.source * 313 +
                       uint32_t(k.lod) * 2131;
    return int32_t(h) & m_mask;
}

uint8_t KvCDTerrainBtCache::Lookup(uint8_t out[kBrickBytes], const KvCDBtKey& key)
{
    if (m_count == 0)
        return kFree;
    const int32_t i = EntryOf(key);
    const Entry& e = m_keys[size_t(i)];
    if (e.state == kFree)
    {
        ++misses;
        return kFree;
    }
    if (!SameKey(e.key, key))
    {
        ++misses;
        // Tells the caller that storing this key would evict another brick; out is untouched.
        return kOtherKey;
    }
    ++hits;
    std::memcpy(out, &m_bricks[size_t(i) * kBrickBytes], kBrickBytes);
    return e.state;
}

void KvCDTerrainBtCache::Put(const uint8_t* brick, const KvCDBtKey& key, uint8_t state)
{
    if (m_count == 0)
        return;
    const int32_t i = EntryOf(key);
    Entry& e = m_keys[size_t(i)];
    if (e.state != kFree)
        ++collisions;
    ++stores;
    e = {key, state};
    uint8_t* to = &m_bricks[size_t(i) * kBrickBytes];
    if (brick)
        std::memcpy(to, brick, kBrickBytes);
    else
        std::memset(to, 0, kBrickBytes);
}

void KvCDTerrainBtCache::Store(const uint8_t brick[kBrickBytes], const KvCDBtKey& key)
{
    Put(brick, key, kBrick);
}

void KvCDTerrainBtCache::StoreEmpty(const KvCDBtKey& key)
{
    Put(nullptr, key, kEmpty);
}

int32_t KvCDTerrainBtCache::Forget(const AABB3i& box, uint64_t collectionMask)
{
    const auto meets = [](int32_t cell, int32_t shift, int32_t lo, int32_t hi) {
        // At level 3, cell -1 covers -8 up to but excluding 0, so a box starting at 0 does not
        // meet it.
        const int64_t first = int64_t(cell) * (int64_t(1) << shift);
        return first < hi && first + (int64_t(1) << shift) > lo;
    };
    int32_t forgotten = 0;
    for (Entry& e : m_keys)
    {
        const uint32_t slot = e.key.source & 0xffffu;
        // The slot bound comes before the mask shift, because shifting a 64-bit value by 64 or
        // more is undefined.
        if (e.state == kFree || slot >= 64 || !(collectionMask >> slot & 1) || e.key.level > 62)
            continue;
        if (meets(e.key.x, e.key.level, box.minX, box.maxX) && meets(e.key.y, e.key.level, box.minY, box.maxY) &&
            meets(e.key.z, e.key.level, box.minZ, box.maxZ))
        {
            // Without probing there is no chain to repair, so freeing one entry cannot hide
            // another.
            e = Entry{kFreeKey, kFree};
            ++forgotten;
        }
    }
    return forgotten;
}
