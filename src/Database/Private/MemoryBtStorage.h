#pragma once

// MemoryBtStorage: the BT storage that keeps the whole octree of BT cells in
// memory; nothing is paged or evicted. Cells are grouped by 4 x 4 x 4 (key
// (x >> 2, y >> 2, z >> 2), cell index in Morton order); each LOD has 512
// buckets, each with a one-byte spin lock, a flat map from group key to group
// record (bytes counted into the load limiter) and its own record allocator.
// A LOD's buckets, a bucket and its record blocks, and the pool of private
// BTs are made on first use, so a layer that holds nothing allocates nothing.
// Bounds are kept in LOD-30 units. Only storage version 13 exists
// (CreateMemoryBtStorage returns null for any other version).
//
// Locks: bucket spin locks of finer LODs before coarser ones; BtIds and cell
// bytes of a resolved group are used without locks by the one accessor that
// stands on the cell.

#include "Database/BtStorage.h"

#include <memory>

namespace ke::database
{
class LoadLimiter;

std::unique_ptr<BtStorage> CreateMemoryBtStorage(int32_t version, BtPool* dictionary, LoadLimiter& limiter);
} // namespace ke::database
