#pragma once

// The small value types every part of the voxel database shares.
//
// BtId: a cell's 32-bit reference to its BT. kNoBt (0xFFFFFFFF) means the
// cell holds none; below kPrivateBtBase an index into the layer manager's BT
// dictionary (0 the all-zero BT, 1 the all-ones BT); kPrivateBtBase + i slot i
// of the owner's private pool.
//
// BtCellKey: three 21-bit two's-complement coordinates packed into 64 bits,
// x in bits 0-20, y in 21-41, z in 42-62, bit 63 clear. Cell, group and page
// keys all use it; HashBtCellKey is the hash of every map keyed by it.
// A cell is kept by its key in both storages, the .kedb page records and
// the .kv files, so the cells a layer can hold are those whose coordinates
// lie in [-kBtCellLimit, kBtCellLimit) (IsBtCellInKeyRange): one further out
// would read back from another place or be lost on a save. The voxel writes
// of VLod refuse them.

#include <cstddef>
#include <cstdint>

namespace ke::database
{
using BtId = uint32_t;

inline constexpr BtId kNoBt = 0xFFFFFFFFu;
inline constexpr BtId kPrivateBtBase = 0x40000000u;
inline constexpr BtId kZeroBtId = 0;
inline constexpr BtId kFullBtId = 1;
inline constexpr uint32_t kLodCount = 30;
inline constexpr size_t kBtBytes = 64;

inline bool IsDictionaryBtId(BtId id) { return id < kPrivateBtBase; }
inline bool IsPrivateBtId(BtId id) { return id >= kPrivateBtBase && id != kNoBt; }

struct CellPos
{
    int32_t x = 0, y = 0, z = 0;
    bool operator==(const CellPos&) const = default;
};

using BtCellKey = uint64_t;

inline BtCellKey PackBtCellKey(int32_t x, int32_t y, int32_t z)
{
    constexpr uint64_t m = (1u << 21) - 1;
    return (uint64_t(uint32_t(x)) & m) | ((uint64_t(uint32_t(y)) & m) << 21) | ((uint64_t(uint32_t(z)) & m) << 42);
}

inline constexpr int32_t kBtCellLimit = 1 << 20;

inline bool IsBtCellInKeyRange(CellPos c)
{
    // Each coordinate moved up by the limit is below twice it exactly when
    // it lies in range; the span is a power of two, so one compare of the
    // three or-ed together tests all of them.
    constexpr uint32_t up = uint32_t(kBtCellLimit);
    return ((uint32_t(c.x) + up) | (uint32_t(c.y) + up) | (uint32_t(c.z) + up)) < 2 * up;
}

inline int32_t BtCellKeyField(BtCellKey key, int shift)
{
    const int32_t v = int32_t((key >> shift) & ((1u << 21) - 1));
    return (v ^ (1 << 20)) - (1 << 20);
}

inline CellPos UnpackBtCellKey(BtCellKey key)
{
    return {BtCellKeyField(key, 0), BtCellKeyField(key, 21), BtCellKeyField(key, 42)};
}

inline uint64_t HashBtCellKey(BtCellKey key)
{
    const uint64_t x = key & 0x1FFFFF, y = (key >> 21) & 0x1FFFFF, z = (key >> 42) & 0x1FFFFF;
    return (x * 0xB511ECE6ull + y * 1071689350ull + z * 1578499417ull) % 4294967311ull;
}

struct BtCellKeyHash
{
    size_t operator()(BtCellKey key) const { return size_t(HashBtCellKey(key)); }
};
} // namespace ke::database
