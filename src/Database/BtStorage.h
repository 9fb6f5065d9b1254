#pragma once

// The interfaces behind every BT handle and iterator.
//
// BtStorage keeps the BTs of one layer over 30 LODs as a sparse octree of BT
// cells: the parent of cell (x, y, z) at LOD l is (x >> 1, y >> 1, z >> 1) at
// LOD l + 1. Each cell holds a BtId, a free cell byte, a BT bit and a
// descendant bit (some finer cell below it holds a BT). Two implementations:
// PagedBtStorage (pages under the load limiter, records in a .kedb file) and
// MemoryBtStorage (everything in memory).
//
// A BtAccessor stands on one cell of one LOD; handles and iterators own one.
// An accessor belongs to one thread; accessors of one storage may work on
// disjoint cells from many threads at once. SetBtDictionary, LoadIndex,
// SaveIndex, RemoveAllPages and destruction need a storage nobody else uses.

#include "Database/BtTypes.h"
#include "Database/RecordFile.h"

#include "kv_t/Geometry.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace ke::database
{
class BtPool;

// What a whole-LOD gathering finds: a cell and the bytes of its BT.
struct BtRef
{
    CellPos cell;
    const uint8_t* bt;
};

class BtAccessor
{
public:
    virtual ~BtAccessor() = default;
    virtual void Seek(uint32_t lod, CellPos cell) = 0;
    virtual void SeekInLod(CellPos cell) = 0;
    virtual bool IsFull() = 0;
    virtual bool IsEmpty() = 0;
    virtual bool Exists() = 0;
    virtual bool HasContent(bool descendantsOnly) = 0;
    // Null without BT.
    virtual const uint8_t* GetBt() = 0;
    // SeekInLod then GetBt in one call: walks that read a BT at every step
    // pay one dispatch for both.
    virtual const uint8_t* ReadBtInLod(CellPos cell)
    {
        SeekInLod(cell);
        return GetBt();
    }
    virtual uint8_t GetCellByte() = 0;
    virtual BtId GetBtId() = 0;
    virtual bool IsDictionaryBt() = 0;
    // Makes the BT private and writable; a cell without BT gets a zeroed one
    // and created = true.
    virtual uint8_t* GetBtForWrite(bool* created) = 0;
    virtual void RemoveBt() = 0;
    virtual void SetCellByte(uint8_t value) = 0;
    // Points a cell without BT at dictionary BT id (created true); a cell
    // with a BT only when overwrite is set.
    virtual void SetBtId(BtId id, bool overwrite, bool* created) = 0;
};

class BtStorage
{
public:
    virtual ~BtStorage() = default;
    virtual std::unique_ptr<BtAccessor> CreateAccessor(uint32_t lod, CellPos cell) = 0;
    virtual uint64_t GetBtCount(uint32_t lod) = 0;
    virtual uint64_t GetDictionaryRefCount(uint32_t lod) = 0;
    uint32_t GetMaxLodCount() const { return kLodCount; }
    // A box of root cells (paged: LOD-29 units, in memory: LOD-30 units),
    // exclusive maximum; min above max when the storage is empty.
    virtual void GetBounds(AABB3i& box) = 0;
    virtual void SetBtDictionary(BtPool* dictionary) = 0;
    virtual Status LoadIndex(RecordReader& reader) = 0;
    virtual Status SaveIndex(RecordWriter& writer) = 0;
    virtual void RemoveAllPages() = 0;
    virtual void SetDeduplication(bool on) = 0;
    // Every BT of the LOD inside the box of cells (exclusive maximum; all
    // of them without one) appended to found, in an order of the storage's
    // choosing: for work that sums over the BTs and needs no walk down the
    // tree. The bytes hold while nobody writes the LOD; by default the
    // iterator's walk.
    virtual void GatherBts(uint32_t lod, const AABB3i* cellBox, std::vector<BtRef>& found);
};
} // namespace ke::database
