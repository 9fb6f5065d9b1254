#pragma once

// VLod: one level of detail of a layer, through which the engine reads and
// writes single voxels and gets BT handles and iterators. Every BT operation
// goes to the owning layer with this LOD's index.
//
// BT layout: 64 bytes of 2^w-bit values (w, the layer's value width code);
// a voxel's slot is the Morton code of its voxel coordinates (x in bits 0, 3,
// 6; y in 1, 4, 7; z in 2, 5, 8) cut to 9 - w bits, so a BT covers 8x8x8
// voxels of 1 bit, 8x4x4 of 4, 4x4x4 of 8, 4x4x2 of 16, 4x2x2 of 32 and
// 2x2x2 of 64 bits. Positions are DC; shifts round towards minus infinity.
//
// A layer holds only the cells that a BtCellKey holds (IsBtCellInKeyRange;
// 2^20 cells each side of the origin, so DC -2^23 to 2^23 - 1 for 1-bit
// voxels of voxel shift 0). Outside that range the voxel writes below
// refuse (-1, nothing written) and the voxel reads answer as for a cell
// without BT, so that no voxel is kept that a save would lose. The typed
// accesses (IsVoxelSet, SetVoxel and VoxelReader for occupancy bits,
// GetVoxelAttr4/16/32/64, GetVoxelAttr16Ref, TryGetVoxelAttr32,
// SetVoxelAttr16/32) answer and refuse the same way on a level whose values
// are of another width: a file may give a layer that callers know by its
// name any width, and its slots lie elsewhere.
//
// Single-voxel access uses one write and one read handle per thread and LOD,
// cached in thread-local maps and registered here; destroying the VLod
// destroys them all and drops the destroying thread's map entries, so a
// layer is removed only while no other thread uses its LODs.

#include "Core/Thread/Mutex.h"
#include "Database/BtHandle.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <utility>

namespace ke::database
{
class ILayer;

// Mx, My, Mz of 64 entries each: bit k of i moved to bit 3k (+1 for y, +2
// for z).
extern const std::array<uint32_t, 192> MortonSlotTable;

// Per width code: how many bits below the BT shift each axis's cells start
// (a BT of 2^w-bit values is 8 >> s voxels long on that axis) and the mask
// of a voxel's coordinate inside its BT.
struct WidthGrid
{
    int8_t sx, sy, sz;
    uint8_t mx, my, mz;
};
inline constexpr WidthGrid kWidthGrids[8] = {
    {0, 0, 0, 7, 7, 7}, {0, 0, 1, 7, 7, 3}, {0, 1, 1, 7, 3, 3}, {1, 1, 1, 3, 3, 3},
    {1, 1, 2, 3, 3, 1}, {1, 2, 2, 3, 1, 1}, {2, 2, 2, 1, 1, 1}, {2, 2, 3, 1, 1, 0},
};

// The coarsest voxel a level may have: an edge of 2^30 DC, the largest
// power of two an int holds. Levels are resized up to it, so the scene
// file's reader takes every level up to it.
constexpr int32_t kLargestVoxelShift = 30;

// The shift that floors an int coordinate as a shift of s does: s itself
// from 0 to 31, 31 past it (any int shifted by 31 or more floors to -1 or
// 0). A level resized past an int BT edge is addressed through it.
constexpr int32_t IntShift(int32_t s)
{
    return std::clamp(s, 0, 31);
}

// A box of the 1-bit BT grid (exclusive maximum) in 64 bits. A layer of
// wider values scales its DC boxes per axis (twice or four times the
// coordinates) before it asks for BT cells; in an int such a box saturates,
// and the cells beyond the int range would never be walked.
struct GridBox
{
    // Not an aggregate, so that a braced int box picks the iterators' int
    // form.
    GridBox() = default;

    int64_t minX = 0, minY = 0, minZ = 0, maxX = 0, maxY = 0, maxZ = 0;

    // Every corner of box multiplied per axis, exact; a maximum of INT32_MAX
    // stands for the end of the int range.
    static GridBox Scaled(const AABB3i& box, int32_t fx, int32_t fy, int32_t fz);
    // Minimum down, maximum up to a multiple of step (a power of two up to
    // 2^62); a step of 1 or less leaves the box as it is.
    void AlignToStep(int64_t step);
};

// Both pointers stay null for a position outside the cells a key holds.
struct VoxelAttr16Ref
{
    ReadBtHandle* handle = nullptr;
    const uint16_t* value = nullptr;
    uint32_t bitOffset = 0;
};

class VLod
{
public:
    VLod(uint32_t btEdgeLog2, int32_t voxelShift, ILayer* layer, uint32_t index, uint32_t valueWidthCode);
    ~VLod();
    VLod(const VLod&) = delete;
    VLod& operator=(const VLod&) = delete;

    BtHandle GetBtForWrite(CellPos cell);
    ReadBtHandle GetBtForRead(CellPos cell);
    BtIterator BtIteratorAll(bool includeContentBelow);
    ReadBtIterator ReadBtIteratorAll(bool includeContentBelow);
    BtIterator BtIteratorAabb(const AABB3i& box, bool includeContentBelow);
    ReadBtIterator ReadBtIteratorAabb(const AABB3i& box, bool includeContentBelow);
    BtIterator BtIteratorAabb(const GridBox& box, bool includeContentBelow);
    ReadBtIterator ReadBtIteratorAabb(const GridBox& box, bool includeContentBelow);
    void GatherBtsInAabb(const AABB3i& box, std::vector<BtRef>& found);
    uint64_t GetBtCount();
    uint64_t Clear();
    uint64_t RemoveBtsInAabb(const AABB3i& box);
    uint64_t RemoveBtsInAabb(const GridBox& box);

    bool IsVoxelSet(CellPos p);
    // 0, or -1 when p lies outside the cells a key holds or the level is
    // not 1-bit.
    int SetVoxel(CellPos p);
    uint32_t GetVoxelAttr4(CellPos p, uint32_t fallback);
    uint16_t GetVoxelAttr16(CellPos p, uint16_t fallback);
    uint32_t GetVoxelAttr32(CellPos p, uint32_t fallback);
    uint64_t GetVoxelAttr64(CellPos p, uint64_t fallback);
    VoxelAttr16Ref GetVoxelAttr16Ref(CellPos p);
    // Writes through the calling thread's cached write handle, creating the
    // BT when it is absent; 0, or -1 outside the cells a key holds.
    int SetVoxelAttr16(CellPos p, uint16_t value);
    int SetVoxelAttr32(CellPos p, uint32_t value);
    // The value and true, or 0 and false when the BT holds no data; through
    // the cached read handle.
    std::pair<uint32_t, bool> TryGetVoxelAttr32(CellPos p);
    // Every voxel from first to last (DC positions, both inclusive) as
    // SetVoxel (1-bit levels) or SetVoxelAttr16/32 (8- to 64-bit levels,
    // the value cut to the width) would leave it, a BT at a time: whole BTs
    // are filled at once. 0, or -1 for other widths and for a box that
    // reaches outside the cells a key holds (nothing written).
    int FillBox(CellPos first, CellPos last, uint64_t value);

    BtHandle& GetCachedBtForWrite(CellPos cell);
    // The calling thread's read handle, moved to cell. It lives as long as
    // this VLod: a caller that keeps it across calls forgets it once
    // DestroyedCount has changed.
    ReadBtHandle& GetCachedBtForRead(CellPos cell);
    // How many VLods the process has destroyed so far.
    static uint64_t DestroyedCount() { return s_destroyed.load(std::memory_order_acquire); }

    // The BT cell of a DC position and its slot, for this LOD's width.
    CellPos CellOf(CellPos p) const { return {p.x >> m_cellShift[0], p.y >> m_cellShift[1], p.z >> m_cellShift[2]}; }
    uint32_t SlotOf(CellPos p) const
    {
        const WidthGrid& g = kWidthGrids[GetValueWidthCode() & 7];
        const int32_t lx = p.x >> m_slotShift, ly = p.y >> m_slotShift, lz = p.z >> m_slotShift;
        return MortonSlotTable[size_t(lx & g.mx)] + MortonSlotTable[64 + size_t(ly & g.my)] +
               MortonSlotTable[128 + size_t(lz & g.mz)];
    }

    uint32_t GetIndex() const { return m_lodIndex; }
    ILayer* GetLayer() const { return m_layer; }
    uint32_t GetValueWidthCode() const { return m_flags & 15; }
    // The whole flags word (the value width code in bits 0 to 3).
    uint32_t GetFlags() const { return m_flags; }
    int32_t GetBtShift() const { return m_btShift; }
    int32_t GetBtEdge() const { return m_btEdge; }
    // The BT edge of any level, a level resized past an int BT edge
    // included: what boxes align to before they walk the level.
    int64_t GetBtEdge64() const { return int64_t(1) << std::clamp(m_btShift, 0, 62); }
    int32_t GetVoxelShift() const { return m_voxelShift; }
    // Moves the level's addressing: its voxel shift and BT shift grow by the
    // deltas (the BTs stay where they are stored).
    void ShiftLevel(int32_t voxelShiftDelta, int32_t btShiftDelta)
    {
        m_voxelShift += voxelShiftDelta;
        m_btShift += btShiftDelta;
        SetCellShifts();
    }

    struct WriteHolder
    {
        BtHandle* handle = nullptr;
    };
    struct ReadHolder
    {
        ReadBtHandle* handle = nullptr;
    };

private:
    // The BT edge (0 when it does not fit an int) and the shifts from a
    // position to its cell along each axis and to its voxel. A level resized
    // past an int BT edge keeps shifts of at most 31, which floor any int
    // coordinate to the same cell and voxel as the exact shift would.
    void SetCellShifts()
    {
        m_btEdge = m_btShift >= 0 && m_btShift < 31 ? 1 << m_btShift : 0;
        const WidthGrid& g = kWidthGrids[GetValueWidthCode() & 7];
        const int8_t sub[3] = {g.sx, g.sy, g.sz};
        for (int a = 0; a < 3; ++a)
            m_cellShift[a] = IntShift(m_btShift - sub[a]);
        m_slotShift = IntShift(m_voxelShift);
    }

    uint32_t m_lodIndex;
    ILayer* m_layer;
    uint32_t m_flags;
    int32_t m_btShift;
    int32_t m_btEdge;
    int32_t m_voxelShift;
    int32_t m_cellShift[3];
    int32_t m_slotShift;
    // Guards the threads' cached write handles, which the LOD deletes when it goes.
    Mutex m_writeHandleLock;
    std::vector<std::shared_ptr<WriteHolder>> m_writeHandles KE_GUARDED_BY(m_writeHandleLock);
    // Guards the threads' cached read handles, which the LOD deletes when it goes.
    Mutex m_readHandleLock;
    std::vector<std::shared_ptr<ReadHolder>> m_readHandles KE_GUARDED_BY(m_readHandleLock);
    static inline std::atomic<uint64_t> s_destroyed{0};
};

// A read accessor of one level for loops that visit neighbouring voxels: it
// keeps the last BT it read for each parity of the cell coordinates, so that
// the 2 x 2 x 2 cells around any voxel's neighbourhood cost one lookup each.
// It holds those BTs' bytes by pointer, so it reads right only while nobody
// writes the level; one thread uses it.
class VoxelReader
{
public:
    explicit VoxelReader(VLod& lod) : m_lod(&lod), m_handle(lod.GetBtForRead({0, 0, 0})) {}

    // The BT of the cell, null when it holds none (as outside the cells a
    // key holds, which are tested only when the cell is not the last one).
    const uint8_t* Bt(CellPos cell)
    {
        Entry& e = m_entries[size_t((cell.x & 1) | (cell.y & 1) << 1 | (cell.z & 1) << 2)];
        if (!e.known || !(cell == e.cell)) [[unlikely]]
            return Load(e, cell);
        return e.bt;
    }
    bool IsVoxelSet(CellPos p)
    {
        const CellPos cell = m_lod->CellOf(p);
        const uint8_t* bt = Bt(cell);
        if (!bt)
            return false;
        const uint32_t n = m_lod->SlotOf(p);
        return (bt[n >> 3] >> (n & 7)) & 1;
    }
    VLod& Lod() const { return *m_lod; }

private:
    struct Entry
    {
        CellPos cell;
        const uint8_t* bt = nullptr;
        bool known = false;
    };
    // Out of line, so that the kept BT's path stays small enough to inline.
    const uint8_t* Load(Entry& e, CellPos cell);
    VLod* m_lod;
    ReadBtHandle m_handle;
    std::array<Entry, 8> m_entries;
};

// Stateless helpers on raw BTs (64 bytes each).
bool BtDiffers(const void* a, const void* b);
// The tight DC box of the set voxels of a 1-bit BT at origin with edge
// 2^btShift; the empty box (min INT_MAX, max INT_MIN) when none is set.
AABB3i BtOccupiedBounds(const void* bt, CellPos origin, int32_t btShift);
// A 4x4x4 Morton-ordered word of 1-bit voxels as two u32 in linear order.
void MortonWordToLinear(uint64_t word, uint32_t out[2]);
uint64_t PopCountBytes(const void* data, uint64_t length);
// A 1-bit BT as 8 z slices of 64 bits (bit x + 8 y: the voxel's local
// coordinates) and back, for whole-BT work on neighbours.
void BtToSlices(const void* bt, uint64_t slices[8]);
void SlicesToBt(const uint64_t slices[8], void* bt);
// Whether each voxel of slice z has its neighbour one step along the axis
// (towards plus with up) set, inside the BT (own) or, past its face, in the
// BT across that face.
inline uint64_t NeighbourSlice(const uint64_t own[8], const uint64_t across[8], int axis, bool up, int z)
{
    constexpr uint64_t kColumn0 = 0x0101010101010101ull, kColumn7 = kColumn0 << 7;
    if (axis == 0)
        return up ? ((own[z] >> 1) & ~kColumn7) | ((across[z] << 7) & kColumn7)
                  : ((own[z] << 1) & ~kColumn0) | ((across[z] >> 7) & kColumn0);
    if (axis == 1)
        return up ? (own[z] >> 8) | (across[z] << 56) : (own[z] << 8) | (across[z] >> 56);
    if (up)
        return z < 7 ? own[z + 1] : across[0];
    return z > 0 ? own[z - 1] : across[7];
}
// OR for 1 bit; non-zero fields (groups, whole BT) of the source replace the
// target's for wider values.
int MergeBt(uint32_t widthCode, void* target, const void* source);
} // namespace ke::database
