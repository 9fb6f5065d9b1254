/*
 * Implements one level of detail of a voxel layer, whose values lie in 64-byte BTs in Morton
 * order. An access turns a position into a cell and a slot, checks value width and key range, then
 * moves a handle to the cell and touches the slot. Handles are cached per thread and LOD; the LOD
 * also lists them under a lock, so that its destructor can delete those of every thread.
 * Whole-level calls go to the layer with the level's index. Free functions at the end work on raw
 * BT data.
 */
#include "Database/VLod.h"

#include "Database/Layer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>
#include <unordered_map>

namespace ke::database
{
namespace
{
// Spreads a coordinate's six bits three apart, for x, y and z in turn. The axes share no bit, so a
// slot is the plain sum of one entry per axis. Coordinate 5 (binary 101) gives 65 for x, 130 for y
// and 260 for z.
constexpr std::array<uint32_t, 192> MakeMortonTable()
{
    std::array<uint32_t, 192> t{};
    for (uint32_t i = 0; i < 64; ++i)
    {
        uint32_t m = 0;
        for (int k = 0; k < 6; ++k)
            m |= ((i >> k) & 1) << (3 * k);
        t[i] = m;
        t[64 + i] = m << 1;
        t[128 + i] = m << 2;
    }
    return t;
}

template <typename Holder>
struct ThreadHolders;

// Trivially destructible, so a LOD that goes after its thread's holders
// (a static one at exit) still finds out that they are gone.
template <typename Holder>
thread_local ThreadHolders<Holder>* t_holders = nullptr;

// The calling thread's holders per VLod. The last four found are
// remembered, latest first: hot loops go round a few LODs (a pen writes the
// volume, a colour and a normal for each voxel). The map's nodes stay put
// when it grows, so the remembered pointers stay valid until their entry
// is erased.
template <typename Holder>
struct ThreadHolders
{
    struct Recent
    {
        const VLod* lod = nullptr;
        std::shared_ptr<Holder>* holder = nullptr;
    };

    std::unordered_map<const VLod*, std::shared_ptr<Holder>> map{8};
    std::array<Recent, 4> recent;

    ThreadHolders() { t_holders<Holder> = this; }
    ~ThreadHolders() { t_holders<Holder> = nullptr; }
};

template <typename Holder>
std::shared_ptr<Holder>& ThreadHolder(const VLod* lod)
{
    thread_local ThreadHolders<Holder> holders;
    auto& recent = holders.recent;
    if (recent[0].lod == lod && recent[0].holder)
        return *recent[0].holder;
    size_t found = 1;
    while (found < recent.size() && (recent[found].lod != lod || !recent[found].holder))
        ++found;
    // A copy, because the shift below overwrites the place it came from. On a miss the map adds an
    // empty pointer for the caller to fill.
    const typename ThreadHolders<Holder>::Recent entry =
        found < recent.size() ? recent[found] : typename ThreadHolders<Holder>::Recent{lod, &holders.map[lod]};
    // Moves a found entry to the front or, on a miss, drops the oldest: from A, B, C, D a hit on C
    // gives C, A, B, D, and a new E gives E, A, B, C.
    for (size_t i = std::min(found, recent.size() - 1); i > 0; --i)
        recent[i] = recent[i - 1];
    recent[0] = entry;
    return *entry.holder;
}

// A LOD's entry on the thread that destroys it goes with it, so that
// layers made and dropped again do not grow the map; other threads' entries
// stay until those threads end (a LOD made later at the same address takes
// them over).
template <typename Holder>
void ForgetThreadHolder(const VLod* lod)
{
    ThreadHolders<Holder>* holders = t_holders<Holder>;
    if (!holders)
        return;
    // Cleared before the erase, which frees the map node these entries point into.
    for (auto& remembered : holders->recent)
        if (remembered.lod == lod)
            remembered = {};
    holders->map.erase(lod);
}
} // namespace

const std::array<uint32_t, 192> MortonSlotTable = MakeMortonTable();

// m_btShift is the log2 of a BT's edge in position units: btEdgeLog2 3 and voxelShift 2 give 5, or
// 32 units. The low four bits of m_flags hold the width code.
VLod::VLod(uint32_t btEdgeLog2, int32_t voxelShift, ILayer* layer, uint32_t index, uint32_t valueWidthCode)
    : m_lodIndex(index), m_layer(layer), m_flags(valueWidthCode & 15), m_btShift(int32_t(btEdgeLog2) + voxelShift),
      m_voxelShift(voxelShift)
{
    SetCellShifts();
}

VLod::~VLod()
{
    {
        ke::MutexLock lock(m_writeHandleLock);
        for (auto& holder : m_writeHandles)
        {
            // The holder may live on in another thread's map. With its handle null, a LOD made
            // later at this address finds no stale handle there and makes its own.
            delete holder->handle;
            holder->handle = nullptr;
        }
    }
    {
        ke::MutexLock lock(m_readHandleLock);
        for (auto& holder : m_readHandles)
        {
            delete holder->handle;
            holder->handle = nullptr;
        }
    }
    ForgetThreadHolder<WriteHolder>(this);
    ForgetThreadHolder<ReadHolder>(this);
    s_destroyed.fetch_add(1, std::memory_order_release);
}

GridBox GridBox::Scaled(const AABB3i& b, int32_t fx, int32_t fy, int32_t fz)
{
    // An exclusive maximum of INT32_MAX is where a box aligned out to the
    // int range's end saturates: the end itself, 2^31.
    const auto end = [](int32_t v) { return v == INT32_MAX ? int64_t(1) << 31 : int64_t(v); };
    GridBox g;
    g.minX = int64_t(b.minX) * fx, g.minY = int64_t(b.minY) * fy, g.minZ = int64_t(b.minZ) * fz;
    g.maxX = end(b.maxX) * fx, g.maxY = end(b.maxY) * fy, g.maxZ = end(b.maxZ) * fz;
    return g;
}

// Grows the box to whole steps, minima down and exclusive maxima up. step must be a power of two,
// since -step serves as the mask for the low bits. With step 8, a minimum of -3 becomes -8 and a
// maximum of 9 becomes 16, while 8 stays 8.
void GridBox::AlignToStep(int64_t step)
{
    if (step <= 1)
        return;
    const int64_t mask = -step;
    const auto up = [&](int64_t v) { return (v + step - 1) & mask; };
    minX &= mask, minY &= mask, minZ &= mask;
    maxX = up(maxX), maxY = up(maxY), maxZ = up(maxZ);
}

BtHandle VLod::GetBtForWrite(CellPos cell) { return m_layer->GetBtForWrite(m_lodIndex, cell); }
ReadBtHandle VLod::GetBtForRead(CellPos cell) { return m_layer->GetBtForRead(m_lodIndex, cell); }
BtIterator VLod::BtIteratorAll(bool below) { return m_layer->BtIteratorAll(m_lodIndex, below); }
ReadBtIterator VLod::ReadBtIteratorAll(bool below) { return m_layer->ReadBtIteratorAll(m_lodIndex, below); }
BtIterator VLod::BtIteratorAabb(const AABB3i& box, bool below) { return m_layer->BtIteratorAabb(m_lodIndex, box, below); }
ReadBtIterator VLod::ReadBtIteratorAabb(const AABB3i& box, bool below)
{
    return m_layer->ReadBtIteratorAabb(m_lodIndex, box, below);
}
BtIterator VLod::BtIteratorAabb(const GridBox& box, bool below) { return m_layer->BtIteratorAabb(m_lodIndex, box, below); }
ReadBtIterator VLod::ReadBtIteratorAabb(const GridBox& box, bool below)
{
    return m_layer->ReadBtIteratorAabb(m_lodIndex, box, below);
}
void VLod::GatherBtsInAabb(const AABB3i& box, std::vector<BtRef>& found)
{
    m_layer->GatherBtsInAabb(m_lodIndex, box, found);
}
uint64_t VLod::GetBtCount() { return m_layer->GetBtCount(m_lodIndex); }

uint64_t VLod::Clear()
{
    const uint64_t count = m_layer->GetLod(m_lodIndex)->GetBtCount();
    m_layer->ClearLod(m_lodIndex);
    return count;
}

namespace
{
uint64_t RemoveAll(BtIterator it)
{
    uint64_t count = 0;
    for (; it.IsValid(); it.Next())
    {
        it.RemoveBt();
        ++count;
    }
    return count;
}
} // namespace

uint64_t VLod::RemoveBtsInAabb(const AABB3i& box)
{
    return box.minX > box.maxX ? 0 : RemoveAll(BtIteratorAabb(box, false));
}

uint64_t VLod::RemoveBtsInAabb(const GridBox& box)
{
    return box.minX > box.maxX ? 0 : RemoveAll(BtIteratorAabb(box, false));
}

// Returns the calling thread's one write handle for this LOD, moved to the cell. Later calls
// return the same object, so a call for another cell moves it for a caller who still holds the
// reference.
BtHandle& VLod::GetCachedBtForWrite(CellPos cell)
{
    std::shared_ptr<WriteHolder>& holder = ThreadHolder<WriteHolder>(this);
    if (!holder)
        holder = std::make_shared<WriteHolder>();
    if (holder->handle)
    {
        holder->handle->Seek(cell);
        return *holder->handle;
    }
    holder->handle = new BtHandle(GetBtForWrite(cell));
    // Guards only the list, which all threads append to; a handle is used by its own thread alone.
    ke::MutexLock lock(m_writeHandleLock);
    m_writeHandles.push_back(holder);
    return *holder->handle;
}

// Works like GetCachedBtForWrite with a holder and list of its own, so moving one handle leaves
// the other at its cell.
ReadBtHandle& VLod::GetCachedBtForRead(CellPos cell)
{
    std::shared_ptr<ReadHolder>& holder = ThreadHolder<ReadHolder>(this);
    if (!holder)
        holder = std::make_shared<ReadHolder>();
    if (holder->handle)
    {
        holder->handle->Seek(cell);
        return *holder->handle;
    }
    holder->handle = new ReadBtHandle(GetBtForRead(cell));
    ke::MutexLock lock(m_readHandleLock);
    m_readHandles.push_back(holder);
    return *holder->handle;
}

// Fills an entry for one cell, where a null bt means empty. known is set for a cell without a BT
// or out of range too, so that misses are remembered as well.
const uint8_t* VoxelReader::Load(Entry& e, CellPos cell)
{
    e.bt = nullptr;
    // A wider level holds no occupancy bits: every cell reads as empty.
    if (m_lod->GetValueWidthCode() == 0 && IsBtCellInKeyRange(cell))
    {
        m_handle.Seek(cell);
        e.bt = m_handle.HasBt() ? m_handle.GetBt() : nullptr;
    }
    e.cell = cell;
    e.known = true;
    return e.bt;
}

// Occupancy bits are the voxels of 1-bit levels only: in a wider level the
// bit would be part of some value, and setting it would change that value.
bool VLod::IsVoxelSet(CellPos p)
{
    const CellPos cell = CellOf(p);
    if (GetValueWidthCode() != 0 || !IsBtCellInKeyRange(cell))
        return false;
    BtHandle& h = GetCachedBtForWrite(cell);
    if (!h.HasBt())
        return false;
    const uint32_t n = SlotOf(p);
    return (h.GetBt()[n >> 3] >> (n & 7)) & 1;
}

int VLod::SetVoxel(CellPos p)
{
    const CellPos cell = CellOf(p);
    if (GetValueWidthCode() != 0 || !IsBtCellInKeyRange(cell))
        return -1;
    BtHandle& h = GetCachedBtForWrite(cell);
    const uint32_t n = SlotOf(p);
    if (h.HasBt() && ((h.GetBt()[n >> 3] >> (n & 7)) & 1))
        return 0;
    // The same bit as in the byte test above, on a little-endian processor: slot 75 is bit 11 of
    // word 2, which is bit 3 of byte 9.
    auto* words = reinterpret_cast<uint32_t*>(h.GetBtForWrite());
    words[n >> 5] |= 1u << (n & 31);
    return 0;
}

// The value width code of a level that holds values of T (2^code bits), and
// of one of 4-bit values.
template <typename T>
constexpr uint32_t kWidthCodeOf = static_cast<uint32_t>(std::countr_zero(sizeof(T))) + 3;
constexpr uint32_t kNibbleWidthCode = 2;

// fallback stands for a wrong width, a cell out of range or a missing BT; a zero stored in a BT
// comes back as zero. Even slots take a byte's low half: slot 5 is the high half of byte 2.
uint32_t VLod::GetVoxelAttr4(CellPos p, uint32_t fallback)
{
    const CellPos cell = CellOf(p);
    if (GetValueWidthCode() != kNibbleWidthCode || !IsBtCellInKeyRange(cell))
        return fallback;
    ReadBtHandle& h = GetCachedBtForRead(cell);
    if (!h.HasBt())
        return fallback;
    const uint32_t n = SlotOf(p);
    return (h.GetBt()[n >> 1] >> ((n & 1) * 4)) & 15;
}

// n counts values, not bytes: slot 3 of a 32-bit level starts at byte 12. memcpy keeps the read
// free of alignment and aliasing rules.
template <typename T>
static T ReadSlot(const uint8_t* bt, uint32_t n)
{
    T v;
    std::memcpy(&v, bt + n * sizeof(T), sizeof(T));
    return v;
}

uint16_t VLod::GetVoxelAttr16(CellPos p, uint16_t fallback)
{
    const CellPos cell = CellOf(p);
    if (GetValueWidthCode() != kWidthCodeOf<uint16_t> || !IsBtCellInKeyRange(cell))
        return fallback;
    // Reads through the write handle that SetVoxelAttr16 uses, so a thread that reads and writes
    // in turn keeps one handle at the cell.
    BtHandle& h = GetCachedBtForWrite(cell);
    return h.HasBt() ? ReadSlot<uint16_t>(h.GetBt(), SlotOf(p)) : fallback;
}

uint32_t VLod::GetVoxelAttr32(CellPos p, uint32_t fallback)
{
    const CellPos cell = CellOf(p);
    if (GetValueWidthCode() != kWidthCodeOf<uint32_t> || !IsBtCellInKeyRange(cell))
        return fallback;
    BtHandle& h = GetCachedBtForWrite(cell);
    return h.HasBt() ? ReadSlot<uint32_t>(h.GetBt(), SlotOf(p)) : fallback;
}

uint64_t VLod::GetVoxelAttr64(CellPos p, uint64_t fallback)
{
    const CellPos cell = CellOf(p);
    if (GetValueWidthCode() != kWidthCodeOf<uint64_t> || !IsBtCellInKeyRange(cell))
        return fallback;
    BtHandle& h = GetCachedBtForWrite(cell);
    return h.HasBt() ? ReadSlot<uint64_t>(h.GetBt(), SlotOf(p)) : fallback;
}

// Gives a pointer into the BT along with the thread's cached read handle, which the next cached
// read of this LOD on this thread may move. handle is set even where the cell has no BT and value
// is not.
VoxelAttr16Ref VLod::GetVoxelAttr16Ref(CellPos p)
{
    VoxelAttr16Ref ref;
    const CellPos cell = CellOf(p);
    if (GetValueWidthCode() != kWidthCodeOf<uint16_t> || !IsBtCellInKeyRange(cell))
        return ref;
    ReadBtHandle& h = GetCachedBtForRead(cell);
    ref.handle = &h;
    if (h.HasBt())
        ref.value = reinterpret_cast<const uint16_t*>(h.GetBt()) + SlotOf(p);
    return ref;
}

template <typename T>
static void WriteSlot(uint8_t* bt, uint32_t n, T v)
{
    std::memcpy(bt + n * sizeof(T), &v, sizeof(T));
}

int VLod::SetVoxelAttr16(CellPos p, uint16_t value)
{
    const CellPos cell = CellOf(p);
    if (GetValueWidthCode() != kWidthCodeOf<uint16_t> || !IsBtCellInKeyRange(cell))
        return -1;
    WriteSlot(GetCachedBtForWrite(cell).GetBtForWrite(), SlotOf(p), value);
    return 0;
}

int VLod::SetVoxelAttr32(CellPos p, uint32_t value)
{
    const CellPos cell = CellOf(p);
    if (GetValueWidthCode() != kWidthCodeOf<uint32_t> || !IsBtCellInKeyRange(cell))
        return -1;
    WriteSlot(GetCachedBtForWrite(cell).GetBtForWrite(), SlotOf(p), value);
    return 0;
}

std::pair<uint32_t, bool> VLod::TryGetVoxelAttr32(CellPos p)
{
    const CellPos cell = CellOf(p);
    if (GetValueWidthCode() != kWidthCodeOf<uint32_t> || !IsBtCellInKeyRange(cell))
        return {0, false};
    ReadBtHandle& h = GetCachedBtForRead(cell);
    if (!h.HasBt())
        return {0, false};
    return {ReadSlot<uint32_t>(h.GetBt(), SlotOf(p)), true};
}

// Sets the voxels whose low corner lies between first and last, both included. A 1-bit level gets
// its bits set whatever value is; levels of 8 to 64 bits store value's low bytes, so 0x12345 at 16
// bits becomes 0x2345. Other widths give -1.
int VLod::FillBox(CellPos first, CellPos last, uint64_t value)
{
    const uint32_t width = GetValueWidthCode();
    if (width != 0 && (width < 3 || width > 6))
        return -1;
    const WidthGrid& g = kWidthGrids[width];
    // Per axis: voxel indices lo..hi, the shift from a voxel index to its
    // cell and the local mask of its slot coordinate.
    struct Axis
    {
        int64_t lo, hi;
        int32_t cellShift;
        uint32_t mask;
    };
    const auto axis = [this](int32_t from, int32_t to, int8_t sub, uint8_t mask) {
        const int64_t edge = int64_t(1) << m_voxelShift;
        // Rounds inwards, lo up and hi down. With voxelShift 2, positions 3 to 9 give lo 6 >> 2 =
        // 1 and hi 9 >> 2 = 2: the voxels at 4 and 8.
        return Axis{(int64_t(from) + edge - 1) >> m_voxelShift, int64_t(to) >> m_voxelShift,
                    m_btShift - sub - m_voxelShift, mask};
    };
    const Axis axes[3] = {axis(first.x, last.x, g.sx, g.mx), axis(first.y, last.y, g.sy, g.my),
                          axis(first.z, last.z, g.sz, g.mz)};
    // A box that falls between voxels succeeds with nothing to do, even beyond the key range, as
    // this test comes first.
    for (const Axis& a : axes)
        if (a.lo > a.hi)
            return 0;
    // The whole box or nothing: a fill cut at the edge of the cells a key
    // holds would leave the caller a box it did not ask for.
    for (const Axis& a : axes)
        if ((a.lo >> a.cellShift) < -kBtCellLimit || (a.hi >> a.cellShift) >= kBtCellLimit)
            return -1;
    const size_t bytes = width == 0 ? 0 : size_t(1) << (width - 3);
    uint8_t whole[64];
    if (width == 0)
        std::memset(whole, 0xFF, 64);
    else
        for (size_t i = 0; i < 64; i += bytes)
            std::memcpy(whole + i, &value, bytes);
    // A handle of its own, so that the thread's cached write handle stays at its cell.
    BtHandle handle = GetBtForWrite({int32_t(axes[0].lo >> axes[0].cellShift), int32_t(axes[1].lo >> axes[1].cellShift),
                                     int32_t(axes[2].lo >> axes[2].cellShift)});
    // The voxels of one cell along an axis, and whether they fill its slots.
    struct Run
    {
        int64_t from, to;
        bool whole;
    };
    // Cuts the box to one cell. With cellShift 3, voxels -3 to 9 give -3..-1 in cell -1, all of
    // 0..7 in cell 0 and 8..9 in cell 1. The last test demands as many voxels as the mask has
    // slots, because the whole-cell copy writes every slot.
    const auto run = [](const Axis& a, int64_t cell) {
        const int64_t start = cell << a.cellShift, end = ((cell + 1) << a.cellShift) - 1;
        const int64_t from = std::max(a.lo, start), to = std::min(a.hi, end);
        return Run{from, to, from == start && to == end && end - start == int64_t(a.mask)};
    };
    for (int64_t cz = axes[2].lo >> axes[2].cellShift; cz <= axes[2].hi >> axes[2].cellShift; ++cz)
    {
        const Run rz = run(axes[2], cz);
        for (int64_t cy = axes[1].lo >> axes[1].cellShift; cy <= axes[1].hi >> axes[1].cellShift; ++cy)
        {
            const Run ry = run(axes[1], cy);
            for (int64_t cx = axes[0].lo >> axes[0].cellShift; cx <= axes[0].hi >> axes[0].cellShift; ++cx)
            {
                const Run rx = run(axes[0], cx);
                handle.Seek(int32_t(cx), int32_t(cy), int32_t(cz));
                uint8_t* bt = handle.GetBtForWrite();
                if (rx.whole && ry.whole && rz.whole)
                {
                    std::memcpy(bt, whole, 64);
                    continue;
                }
                for (int64_t z = rz.from; z <= rz.to; ++z)
                    for (int64_t y = ry.from; y <= ry.to; ++y)
                        for (int64_t x = rx.from; x <= rx.to; ++x)
                        {
                            // The masks turn negative indices into slots too: with mask 7, x -3
                            // becomes 5. Local coordinates (5, 1, 0) give slot 65 + 2 = 67.
                            const uint32_t n = MortonSlotTable[size_t(x & g.mx)] + MortonSlotTable[64 + size_t(y & g.my)] +
                                               MortonSlotTable[128 + size_t(z & g.mz)];
                            if (width == 0)
                                bt[n >> 3] |= uint8_t(1u << (n & 7));
                            else
                                std::memcpy(bt + n * bytes, &value, bytes);
                        }
            }
        }
    }
    return 0;
}

bool BtDiffers(const void* a, const void* b) { return std::memcmp(a, b, 64) != 0; }

// Finds the bounds of a 1-bit BT's set bits by halving: words, bytes and bits are cubes of 4, 2
// and 1 voxels, and full cubes are added whole. Maxima are exclusive; a BT without bits gives the
// empty box. btShift must be at least 3. At origin 0 and btShift 3, slot 75 is word 1, byte 1, bit
// 3: x 4 + 2 + 1 = 7, y 1, z 0.
AABB3i BtOccupiedBounds(const void* bt, CellPos origin, int32_t btShift)
{
    AABB3i box;
    box.InitEmpty(true);
    const auto add = [&box](int32_t x, int32_t y, int32_t z, int32_t edge) {
        box.minX = std::min(box.minX, x);
        box.minY = std::min(box.minY, y);
        box.minZ = std::min(box.minZ, z);
        box.maxX = std::max(box.maxX, x + edge);
        box.maxY = std::max(box.maxY, y + edge);
        box.maxZ = std::max(box.maxZ, z + edge);
    };
    const auto* words = static_cast<const uint64_t*>(bt);
    const int32_t e1 = 1 << (btShift - 1), e2 = 1 << (btShift - 2), e3 = 1 << (btShift - 3);
    for (int i = 0; i < 8; ++i)
    {
        const uint64_t w = words[i];
        if (w == 0)
            continue;
        const int32_t ox = origin.x + (i & 1) * e1, oy = origin.y + ((i >> 1) & 1) * e1, oz = origin.z + ((i >> 2) & 1) * e1;
        if (w == ~uint64_t(0))
        {
            add(ox, oy, oz, e1);
            continue;
        }
        for (int j = 0; j < 8; ++j)
        {
            const uint8_t b = uint8_t(w >> (8 * j));
            if (b == 0)
                continue;
            const int32_t sx = ox + (j & 1) * e2, sy = oy + ((j >> 1) & 1) * e2, sz = oz + ((j >> 2) & 1) * e2;
            if (b == 0xFF)
            {
                add(sx, sy, sz, e2);
                continue;
            }
            for (int k = 0; k < 8; ++k)
                if ((b >> k) & 1)
                    add(sx + (k & 1) * e3, sy + ((k >> 1) & 1) * e3, sz + ((k >> 2) & 1) * e3, e3);
        }
    }
    return box;
}

// Reorders a 4 x 4 x 4 cube from Morton order to x + 4 y + 16 z. The top Morton bit is the high
// bit of z, so out[0] holds slices 0 and 1, and out[1] slices 2 and 3.
void MortonWordToLinear(uint64_t word, uint32_t out[2])
{
    for (int half = 0; half < 2; ++half)
    {
        const uint32_t m = uint32_t(word >> (32 * half));
        uint32_t linear = 0;
        for (int b = 0; b < 32; ++b)
        {
            if (!((m >> b) & 1))
                continue;
            // From the lowest, the bits of b are x0, y0, z0, x1, y1: 27 (binary 11011) is x 3, y
            // 3, z 0, which is linear bit 15.
            const int x = (b & 1) | ((b >> 2) & 2), y = ((b >> 1) & 1) | ((b >> 3) & 2), z = (b >> 2) & 1;
            linear |= 1u << (x + 4 * y + 16 * z);
        }
        out[half] = linear;
    }
}

namespace
{
// Bit counting in the words themselves, for processors without a
// population count instruction (the build targets them too, where
// std::popcount is a call).
uint64_t PopCountWordsPortable(const uint8_t* p, uint64_t words)
{
    uint64_t n = 0;
    for (uint64_t i = 0; i < words;)
    {
        // Up to 31 words add their byte counts (each at most 8) before the
        // bytes are summed in 16-bit lanes.
        uint64_t bytes = 0;
        for (int k = 0; k < 31 && i < words; ++k, ++i)
        {
            uint64_t w;
            std::memcpy(&w, p + 8 * i, 8);
            // Each pair of bits becomes its own count: binary 11 gives 3 - 1 = 2.
            w -= (w >> 1) & 0x5555555555555555ull;
            w = (w & 0x3333333333333333ull) + ((w >> 2) & 0x3333333333333333ull);
            bytes += (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0Full;
        }
        // 31 words bring a byte to at most 248, which still fits, and a lane to 496. The
        // multiplication adds the four lanes into the top 16 bits, at most 1984.
        const uint64_t lanes = (bytes & 0x00FF00FF00FF00FFull) + ((bytes >> 8) & 0x00FF00FF00FF00FFull);
        n += (lanes * 0x0001000100010001ull) >> 48;
    }
    return n;
}

#if defined(__x86_64__)
// The attribute allows the instruction in this function alone, so it may be called only after the
// processor check in ChosenPopCountWords.
[[gnu::target("popcnt")]] uint64_t PopCountWordsInstruction(const uint8_t* p, uint64_t words)
{
    uint64_t n = 0;
    for (uint64_t i = 0; i < words; ++i)
    {
        uint64_t w;
        std::memcpy(&w, p + 8 * i, 8);
        n += uint64_t(__builtin_popcountll(w));
    }
    return n;
}
#endif

using PopCountWords = uint64_t (*)(const uint8_t*, uint64_t);
PopCountWords ChosenPopCountWords()
{
#if defined(__x86_64__)
    if (__builtin_cpu_supports("popcnt"))
        return &PopCountWordsInstruction;
#endif
    return &PopCountWordsPortable;
}
} // namespace

// Counts whole words first, then the tail by bytes: a length of 20 is 2 words and bytes 16 to 19.
// data needs no alignment, as each word is copied out.
uint64_t PopCountBytes(const void* data, uint64_t length)
{
    static const PopCountWords countWords = ChosenPopCountWords();
    const auto* p = static_cast<const uint8_t*>(data);
    uint64_t n = countWords(p, length / 8);
    for (uint64_t i = length / 8 * 8; i < length; ++i)
        n += uint64_t(std::popcount(p[i]));
    return n;
}

namespace
{
// Each Morton byte of a 1-bit BT is a 2 x 2 x 2 cube, its low nibble in
// slice z, its high one in z + 1, each nibble a 2 x 2 square of the slice;
// each 64-bit word is a 4 x 4 x 4 cube, so that words of one value go whole.
struct CubePlace
{
    // shift is the bit of the cube's low corner in a slice, x + 8 y, and z the first of its two
    // slices. Byte 11 lies at x 6, y 2, z 0, so its shift is 22.
    uint8_t shift, z;
};
// Byte j holds the cube at x = 2 (j & 1) + 4 (j >> 3 & 1), y and z alike
// from the next bits.
constexpr std::array<CubePlace, 64> kCubePlaces = [] {
    std::array<CubePlace, 64> places{};
    for (uint32_t j = 0; j < 64; ++j)
    {
        const uint32_t x = 2 * (j & 1) + 4 * ((j >> 3) & 1), y = 2 * ((j >> 1) & 1) + 4 * ((j >> 4) & 1);
        places[j] = {uint8_t(x + 8 * y), uint8_t(2 * ((j >> 2) & 1) + 4 * ((j >> 5) & 1))};
    }
    return places;
}();
// Four rows of four bits, the part of a slice that one word covers. WordShift moves it by 4 bits
// for x and by 32, four rows, for y.
constexpr uint64_t kSquare4 = 0x0F0F0F0Full;
constexpr uint32_t WordShift(uint32_t w) { return 4 * (w & 1) + 32 * ((w >> 1) & 1); }
} // namespace

// Turns a 1-bit BT into eight slices with voxel (x, y) at bit x + 8 y. The slices are cleared
// first because the cubes are joined in by OR.
void BtToSlices(const void* bt, uint64_t slices[8])
{
    // Spreads a nibble over two rows: bits 2 and 3 go to 8 and 9, so binary 1010 becomes 0x202.
    static constexpr auto kSquares = [] {
        std::array<uint64_t, 16> squares{};
        for (uint32_t b = 0; b < 16; ++b)
            squares[b] = (b & 1) | ((b >> 1) & 1) << 1 | uint64_t((b >> 2) & 1) << 8 | uint64_t((b >> 3) & 1) << 9;
        return squares;
    }();
    const auto* bytes = static_cast<const uint8_t*>(bt);
    for (int z = 0; z < 8; ++z)
        slices[z] = 0;
    for (uint32_t w = 0; w < 8; ++w)
    {
        uint64_t word;
        std::memcpy(&word, bytes + 8 * w, 8);
        if (word == 0)
            continue;
        if (word == ~uint64_t(0))
        {
            const uint32_t z = 4 * (w >> 2);
            for (uint32_t k = 0; k < 4; ++k)
                slices[z + k] |= kSquare4 << WordShift(w);
            continue;
        }
        for (uint32_t j = 8 * w; j < 8 * w + 8; ++j)
        {
            const uint8_t v = bytes[j];
            if (v == 0)
                continue;
            const CubePlace place = kCubePlaces[j];
            slices[place.z] |= kSquares[v & 15] << place.shift;
            slices[place.z + 1] |= kSquares[v >> 4] << place.shift;
        }
    }
}

void SlicesToBt(const uint64_t slices[8], void* bt)
{
    auto* out = static_cast<uint8_t*>(bt);
    for (uint32_t w = 0; w < 8; ++w)
    {
        const uint32_t z = 4 * (w >> 2);
        const uint64_t square = kSquare4 << WordShift(w);
        // all ends equal to square only if all four slices fill it, and none ends 0 only if all
        // four are empty there; either way the word is written whole.
        uint64_t all = square, none = 0;
        for (uint32_t k = 0; k < 4; ++k)
        {
            all &= slices[z + k];
            none |= slices[z + k] & square;
        }
        if (none == 0 || all == square)
        {
            std::memset(out + 8 * w, none == 0 ? 0 : 0xFF, 8);
            continue;
        }
        for (uint32_t j = 8 * w; j < 8 * w + 8; ++j)
        {
            const CubePlace place = kCubePlaces[j];
            const uint64_t low = slices[place.z] >> place.shift, high = slices[place.z + 1] >> place.shift;
            // The inverse of kSquares for each nibble: bits 8 and 9 come down by 6 to 2 and 3, so
            // 0x202 gives binary 1010 again.
            out[j] = uint8_t((low & 3) | ((low >> 6) & 12) | (high & 3) << 4 | ((high >> 6) & 12) << 4);
        }
    }
}

// Lays source over target: a non-zero value replaces the target's and a zero leaves it, so a zero
// in source cannot clear anything. With 4-bit values, 0x70 over 0x35 gives 0x75.
int MergeBt(uint32_t widthCode, void* target, const void* source)
{
    auto* t = static_cast<uint8_t*>(target);
    const auto* s = static_cast<const uint8_t*>(source);
    if (widthCode == 0)
    {
        for (int i = 0; i < 64; ++i)
            t[i] |= s[i];
        return 0;
    }
    if (widthCode <= 2)
    {
        const int bits = 1 << widthCode;
        const uint8_t mask = uint8_t((1u << bits) - 1);
        for (int i = 0; i < 64; ++i)
            for (int f = 0; f < 8; f += bits)
            {
                const uint8_t v = uint8_t((s[i] >> f) & mask);
                if (v)
                    t[i] = uint8_t((t[i] & ~(mask << f)) | (v << f));
            }
        return 0;
    }
    // A value moves whole if any of its bytes is non-zero: at 16 bits, 0x0100 over 0x0022 gives
    // 0x0100, not 0x0122. Codes from 9 up treat the BT as one value.
    const size_t bytes = widthCode >= 9 ? 64 : size_t(1) << (widthCode - 3);
    for (size_t i = 0; i < 64; i += bytes)
    {
        bool zero = true;
        for (size_t k = 0; k < bytes && zero; ++k)
            zero = s[i + k] == 0;
        if (!zero)
            std::memcpy(t + i, s + i, bytes);
    }
    return 0;
}
} // namespace ke::database
