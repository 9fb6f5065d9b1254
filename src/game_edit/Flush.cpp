/*
 * Writes the pending cells of an edit cache back to the database layers and announces the edited
 * boxes. FlushChangesToDB handles the volume mask first, then colour, and then albedo, normals and
 * the auxiliary layers if the options ask for them. For colour, albedo and normals,
 * FlushLayerListChanges first corrects or removes the BTs the layers already hold through
 * FlushLayerChanges, then creates the ones still missing in the first layer. The passes share the
 * cache's state and pending flags, so their order matters: an earlier pass may mark a cell empty
 * for a later one. PublishEditBounds is a separate step that takes a merged result.
 */
#include "game_edit/Flush.h"

#include "Core/System/Log.h"
#include "Database/KvScene.h"
#include "game_edit/NamedTimer.h"
#include "kv_t/TruncToInt.h"

#include <array>
#include <atomic>
#include <cstring>

using ke::database::CellPos;
using ke::database::VLod;
using Cache = EffectCache<64>;

namespace
{
// Tests x alone, so an empty box must be inverted on x. A box with minX equal to maxX is not empty
// here, yet IsValidVolume rejects it.
bool IsEmpty(const AABB3i& b) { return b.minX > b.maxX; }
template <typename Box>
bool IsValidVolume(const Box& b)
{
    return b.minX < b.maxX && b.minY < b.maxY && b.minZ < b.maxZ;
}

// Empty operands are left out, so their inverted corners never enter Extend; two empty boxes give
// an empty box.
AABB3i Union(const AABB3i& a, const AABB3i& b)
{
    if (IsEmpty(a))
        return b;
    if (IsEmpty(b))
        return a;
    AABB3i u = a;
    u.Extend(b);
    return u;
}

// The step must be a power of two. Negative values round toward minus infinity: Down(-3, 8) is -8
// and Up(-3, 8) is 0, while Up(8, 8) stays 8.
int64_t Down(int64_t v, int64_t step) { return v & ~(step - 1); }
int64_t Up(int64_t v, int64_t step) { return Down(v + step - 1, step); }

// The box aligned outward per axis, clamped into the 32-bit range.
AABB3i AlignOut(const AABB3i& b, int64_t sx, int64_t sy, int64_t sz)
{
    const auto c = SaturateToInt;
    return {c(Down(b.minX, sx)), c(Down(b.minY, sy)), c(Down(b.minZ, sz)),
            c(Up(b.maxX, sx)),   c(Up(b.maxY, sy)),   c(Up(b.maxZ, sz))};
}

// Reads one voxel of a 64-byte mask of 8 x 8 x 8 bits in Morton order; coordinates wrap at 8.
bool Bit(const uint8_t* brick, int x, int y, int z)
{
    const uint32_t n = ke::database::MortonSlotTable[size_t(x & 7)] + ke::database::MortonSlotTable[64 + size_t(y & 7)] +
                       ke::database::MortonSlotTable[128 + size_t(z & 7)];
    return (brick[n >> 3] >> (n & 7)) & 1;
}

bool AllZero(const void* data)
{
    static const uint8_t kZero[64] = {};
    return std::memcmp(data, kZero, 64) == 0;
}

uint32_t WidthBits(const VLod& lod) { return 1u << lod.GetValueWidthCode(); }

// Exact for 1, 2, 4 and 8; larger values give 3 and smaller ones 0.
int32_t Log2(int32_t v) { return v >= 8 ? 3 : v >= 4 ? 2 : v >= 2 ? 1 : 0; }

// The BT cell of a DC position by the database's rule for the width: the
// position scaled by the width's factors, shifted by the BT shift, taken
// as one shift, since the scaled position of a voxel beyond 2^28 DC is no
// int. A shift past 31 floors as the database's does.
CellPos BtCellOf(const VLod& lod, CellPos p)
{
    const uint32_t w = WidthBits(lod);
    // The swap comes before the shifts, because the factors belong to the axes as the layer stores
    // them.
    if (ke::database::ExchangesYZ(w))
        std::swap(p.y, p.z);
    const CellPos f = ke::database::GridDimsForPartCount({1, 1, 1}, w);
    const int32_t k = lod.GetBtShift();
    // Multiplying by f and shifting by k equals one shift by k - log2(f). With k = 5 and f = 4, x
    // = 20 gives 80 >> 5 = 2, the same as 20 >> 3.
    return {p.x >> ke::database::IntShift(k - Log2(f.x)), p.y >> ke::database::IntShift(k - Log2(f.y)),
            p.z >> ke::database::IntShift(k - Log2(f.z))};
}

// The minimum corner (DC) of a BT cell of the layer, in 64 bits: a layer of
// a file's largest voxels has corners beyond the int range.
std::array<int64_t, 3> BtOrigin(const VLod& lod, CellPos cell)
{
    const uint32_t w = WidthBits(lod);
    const CellPos f = ke::database::GridDimsForPartCount({1, 1, 1}, w);
    const int32_t k = lod.GetBtShift();
    std::array<int64_t, 3> o{int64_t(cell.x) << (k - Log2(f.x)), int64_t(cell.y) << (k - Log2(f.y)),
                             int64_t(cell.z) << (k - Log2(f.z))};
    // Undoes the exchange after scaling, the reverse of the order in BtCellOf, so the result is in
    // world axes again.
    if (ke::database::ExchangesYZ(w))
        std::swap(o[1], o[2]);
    return o;
}

// The base-2 logarithm of the width, held at 9 so that it always fits the ten columns of the table
// in WarnOnce: 16 gives 4, 1024 gives 9.
int WidthIndex(uint32_t w)
{
    int i = 0;
    while (w > 1 && i < 9)
    {
        w >>= 1;
        ++i;
    }
    return i;
}

// Once per process for each kind, width and message.
void WarnOnce(FlushTable table, uint32_t width, int message, const char* text)
{
    static std::atomic<bool> warned[2][10][3];
    // The exchange returns the old value, so of several threads arriving together exactly one sees
    // false and logs.
    if (!warned[table == FlushTable::NORMAL ? 1 : 0][WidthIndex(width)][message].exchange(true))
        KE_LOG_WARN("{}", text);
}

struct KindShape
{
    int32_t cx, cy, cz; // cell edge in voxels
};
// Both shapes fill a 64-byte brick: 4 x 2 x 2 voxels of 32 bits, or 4 x 2 x 4 voxels of 16 bits
// for normals.
KindShape ShapeOf(FlushTable table) { return table != FlushTable::NORMAL ? KindShape{4, 2, 2} : KindShape{4, 2, 4}; }

int CellIndex(FlushTable table, int x, int y, int z)
{
    return table != FlushTable::NORMAL ? Cache::ColorCell(x, y, z) : Cache::NormalCell(x, y, z);
}

struct TableView
{
    uint32_t* bricks;
    uint8_t* flags;
};

// The pointers lead into the cache's own tables, so a flag written through the view changes the
// cache.
TableView ViewOf(Cache& cache, FlushTable table)
{
    if (table == FlushTable::NORMAL)
        return {cache.normal.brick.data(), cache.normal.flags.data()};
    Cache::ColorTable& t = table == FlushTable::ALBEDO ? cache.albedo : cache.color;
    return {t.brick.data(), t.flags.data()};
}

const uint8_t* BrickOfCell(Cache& cache, const TableView& view, int cell)
{
    const uint32_t offset = view.bricks[cell];
    return offset == Cache::kNoBrick ? nullptr : cache.Brick(offset);
}

// The visibility of a full mask cell, which has no brick of its own.
const uint8_t* AllVisible()
{
    static const auto ones = [] {
        std::array<uint8_t, 64> a;
        a.fill(0xFF);
        return a;
    }();
    return ones.data();
}

// Builds the BT of a cell; true when all zero.
bool BuildFromCell(FlushTable table, const uint8_t* cellBrick, const uint8_t* visibility, const KvVec3i& corner,
                   uint8_t out[64])
{
    if (table != FlushTable::NORMAL)
    {
        // Copies through typed arrays, since a byte pointer may not be read as wider integers
        // whatever its alignment.
        uint32_t cell[16], bt[16];
        std::memcpy(cell, cellBrick, 64);
        const bool zero = BtFromCell32(cell, visibility, corner, bt);
        std::memcpy(out, bt, 64);
        return zero;
    }
    uint16_t cell[32], bt[32];
    std::memcpy(cell, cellBrick, 64);
    const bool zero = BtFromCell16(cell, visibility, corner, bt);
    std::memcpy(out, bt, 64);
    return zero;
}

// Filters a BT that is already in database order, for cells whose values were never brought into
// the cache. Returns true when nothing is left, so the caller can remove the BT.
bool MaskInPlace(FlushTable table, uint8_t* data, const uint8_t* visibility, const KvVec3i& corner)
{
    if (table != FlushTable::NORMAL)
    {
        uint32_t v[16];
        std::memcpy(v, data, 64);
        const bool zero = MaskBt32(v, visibility, corner);
        std::memcpy(data, v, 64);
        return zero;
    }
    uint16_t v[32];
    std::memcpy(v, data, 64);
    const bool zero = MaskBt16(v, visibility, corner);
    std::memcpy(data, v, 64);
    return zero;
}
} // namespace

// Reorders a cell from x + 4y + 8z into BT slots and zeroes hidden voxels. Slot 13 (binary 1101)
// is x = 3, y = 0, z = 1 and reads cell[11]. True means no voxel kept a value.
bool BtFromCell32(const uint32_t cell[16], const uint8_t* visibility, const KvVec3i& c, uint32_t out[16])
{
    bool zero = true;
    for (int m = 0; m < 16; ++m)
    {
        const int x = (m & 1) + 2 * ((m >> 3) & 1), y = (m >> 1) & 1, z = (m >> 2) & 1;
        out[m] = Bit(visibility, c.x + x, c.y + y, c.z + z) ? cell[x + 4 * y + 8 * z] : 0;
        zero = zero && out[m] == 0;
    }
    return zero;
}

// The values already stand in slot order, so nothing moves; the offsets serve just to find each
// slot's visibility bit.
bool MaskBt32(uint32_t values[16], const uint8_t* visibility, const KvVec3i& c)
{
    bool zero = true;
    for (int m = 0; m < 16; ++m)
    {
        const int x = (m & 1) + 2 * ((m >> 3) & 1), y = (m >> 1) & 1, z = (m >> 2) & 1;
        if (!Bit(visibility, c.x + x, c.y + y, c.z + z))
            values[m] = 0;
        zero = zero && values[m] == 0;
    }
    return zero;
}

namespace
{
// Slot m of a 16-bit BT: x0 | a0 << 1 | b0 << 2 | x1 << 3 | a1 << 4, with
// a = world z and b = world y.
KvVec3i Offset16(int m)
{
    // Slot 22 (binary 10110) gives x = 0, y = 1, z = 1 + 2 = 3.
    return {(m & 1) + 2 * ((m >> 3) & 1), (m >> 2) & 1, ((m >> 1) & 1) + 2 * ((m >> 4) & 1)};
}
} // namespace

// The cell is ordered x + 4y + 8z with z up to 3, so slot 22 at (0, 1, 3) reads cell[28].
bool BtFromCell16(const uint16_t cell[32], const uint8_t* visibility, const KvVec3i& c, uint16_t out[32])
{
    bool zero = true;
    for (int m = 0; m < 32; ++m)
    {
        const KvVec3i o = Offset16(m);
        out[m] = Bit(visibility, c.x + o.x, c.y + o.y, c.z + o.z) ? cell[o.x + 4 * o.y + 8 * o.z] : uint16_t(0);
        zero = zero && out[m] == 0;
    }
    return zero;
}

bool MaskBt16(uint16_t values[32], const uint8_t* visibility, const KvVec3i& c)
{
    bool zero = true;
    for (int m = 0; m < 32; ++m)
    {
        const KvVec3i o = Offset16(m);
        if (!Bit(visibility, c.x + o.x, c.y + o.y, c.z + o.z))
            values[m] = 0;
        zero = zero && values[m] == 0;
    }
    return zero;
}

// Writes the pending mask cells of the box, one BT for each cell of 8 voxels per axis. The flags
// are not cleared here, so calling it again writes the same cells again.
void FlushVMaskChangesToDB(Cache& cache, const AABB3i& box)
{
    NamedTimer named("FlushVMaskChangesToDB");
    cache.LapUs();
    VLod* volume = cache.Pen()->Lod(_KvVPlotterHead::Pen::kVolumeSlot);
    const int32_t t = cache.Pen()->VoxelShift() + 3;
    const int64_t b = int64_t(1) << t;
    if (volume && !IsEmpty(box))
    {
        const AABB3i a = AlignOut(box, b, b, b);
        const AABB3i& full = cache.FullBox();
        ke::database::BtHandle handle = volume->GetBtForWrite({0, 0, 0});
        // Clipping to the full box keeps the cell index inside the tables. The steps stay on BT
        // corners only if the full box itself starts on one. The counters are 64-bit so the last
        // step cannot overflow.
        for (int64_t z = std::max<int64_t>(a.minZ, full.minZ); z < std::min<int64_t>(a.maxZ, full.maxZ); z += b)
            for (int64_t y = std::max<int64_t>(a.minY, full.minY); y < std::min<int64_t>(a.maxY, full.maxY); y += b)
                for (int64_t x = std::max<int64_t>(a.minX, full.minX); x < std::min<int64_t>(a.maxX, full.maxX); x += b)
                {
                    const int i = Cache::MaskCell(int((x - full.minX) >> (t - 3)), int((y - full.minY) >> (t - 3)),
                                                  int((z - full.minZ) >> (t - 3)));
                    const uint8_t flags = cache.volume.flags[size_t(i)];
                    if (!(flags & (Cache::kPendingFirst | Cache::kPendingSecond)))
                        continue;
                    // No BT lies beyond the cells a layer keeps, nor may one be
                    // made there.
                    const CellPos bt{int32_t(x >> t), int32_t(y >> t), int32_t(z >> t)};
                    if (!ke::database::IsBtCellInKeyRange(bt))
                        continue;
                    handle.Seek(bt);
                    const uint8_t* brick = cache.Brick(cache.volume.brick[size_t(i)]);
                    switch (flags & Cache::kStateMask)
                    {
                    // An empty cell is expressed by the absence of a BT, so a stored one is
                    // removed and none is created.
                    case Cache::kEmpty:
                        if (handle.HasBt())
                            handle.RemoveBt();
                        break;
                    case Cache::kFull: std::memset(handle.GetBtForWrite(), 0xFF, 64); break;
                    case Cache::kMixed:
                        // A mixed cell with no bits left counts as empty; storing it would leave a
                        // BT of zeros in the layer.
                        if (!brick || AllZero(brick))
                        {
                            if (handle.HasBt())
                                handle.RemoveBt();
                        }
                        else
                            std::memcpy(handle.GetBtForWrite(), brick, 64);
                        break;
                    default: break;
                    }
                }
    }
    cache.timing.flushModif += cache.LapUs();
}

// Brings the BTs the layer already holds into line with the cache and creates none. In the first
// layer values are rebuilt or masked; in the second, a BT is either removed or left as it is with
// its pending bit cleared.
template <int N>
void EffectCache<N>::FlushLayerChanges(FlushTable kind, const AABB3i& box, VLod* layer, int layerBit)
{
    EffectCache& cache = *this;
    if (!layer)
        return;
    const uint32_t w = WidthBits(*layer);
    if (!IsValidVolume(box))
    {
        WarnOnce(kind, w, 0, "EffectCache<64>::FlushLayerChanges called with modifAABWc that is not a valid volume");
        return;
    }
    const int64_t edge = layer->GetBtEdge64();
    const AABB3i aligned = AlignOut(box, edge, edge, edge);
    if (!IsValidVolume(aligned))
    {
        WarnOnce(kind, w, 1,
                 "EffectCache<64>::FlushLayerChanges calculated modifAABBWcAligned that is not a valid volume");
        return;
    }
    // In 64 bits: scaled, a box near the ends of the int range reaches past
    // it, and the BTs there are the layer's too.
    const ke::database::GridBox scaled = ke::database::ToDataGridBox(aligned, w);
    if (!IsValidVolume(scaled))
    {
        WarnOnce(kind, w, 2, "EffectCache<64>::FlushLayerChanges calculated modifAABBScaled that is not a valid volume");
        return;
    }
    const TableView table = ViewOf(cache, kind);
    // 1 selects the first layer's bit; any other value selects the second's.
    const uint8_t pending = layerBit == 1 ? Cache::kPendingFirst : Cache::kPendingSecond;
    const int32_t s = cache.Pen()->VoxelShift();
    const AABB3i& full = cache.FullBox();
    for (auto it = layer->BtIteratorAabb(scaled, false); it.IsValid(); it.Next())
    {
        if (!it.HasBt())
            continue;
        const std::array<int64_t, 3> o = BtOrigin(*layer, it.GetBtPosition());
        const int64_t lx = (o[0] - full.minX) >> s, ly = (o[1] - full.minY) >> s, lz = (o[2] - full.minZ) >> s;
        // The box was aligned outward to BTs, so the iterator can visit some outside the cache.
        // The shift keeps the sign, so a BT before the corner gives a negative number and is
        // caught here.
        if (lx < 0 || ly < 0 || lz < 0 || lx >= 64 || ly >= 64 || lz >= 64)
            continue;
        const int cell = CellIndex(kind, int(lx), int(ly), int(lz));
        uint8_t& p = table.flags[cell];
        const int visCell = Cache::MaskCell(int(lx), int(ly), int(lz));
        const uint8_t r = cache.visibility.flags[size_t(visCell)] & Cache::kStateMask;
        // Either bit counts: if the first pass has already cleared its own, the second pass still
        // sees the cell as modified through the other.
        const bool modified = (p & (Cache::kPendingFirst | Cache::kPendingSecond)) != 0;
        const uint8_t state = p & Cache::kStateMask;
        // Two cases drop the BT: an edit emptied the cell, or the visibility mask has no surface
        // voxel left there, in which case the cell need not have been modified.
        if ((modified && state == Cache::kEmpty) || r == Cache::kEmpty)
        {
            it.RemoveBt();
            // Clears this layer's bit alone, so the pass over the other layer still finds its
            // work.
            p = uint8_t(p & ~pending);
            continue;
        }
        // An unmodified cell goes on when its visibility is mixed, because the mask may have
        // changed around stored values. A cell neither edited nor partly visible keeps its BT
        // untouched.
        if (!((modified && state == Cache::kMixed) || r == Cache::kMixed))
            continue;
        if (layerBit == 1)
        {
            const uint8_t* visibility = cache.Brick(cache.visibility.brick[size_t(visCell)]);
            const KvVec3i corner{int(lx & 7), int(ly & 7), int(lz & 7)};
            const uint8_t* cellBrick = BrickOfCell(cache, table, cell);
            // Without a brick the cache holds no values for this cell, so the stored ones are kept
            // and just the hidden voxels are zeroed. With no mask brick either, the BT stays as it
            // is.
            if (!cellBrick)
            {
                if (visibility)
                {
                    uint8_t data[64];
                    std::memcpy(data, it.GetBt(), 64);
                    if (MaskInPlace(kind, data, visibility, corner))
                        it.RemoveBt();
                    else
                        std::memcpy(it.GetBtForWrite(), data, 64);
                }
            }
            else
            {
                uint8_t data[64];
                if (BuildFromCell(kind, cellBrick, visibility ? visibility : AllVisible(), corner, data))
                {
                    it.RemoveBt();
                    // Nothing visible was left. Marking the cell empty with both bits set makes
                    // the second layer's pass, which runs next, remove a BT that starts in this
                    // cell, and stops the creating loop from building a new one.
                    p = uint8_t((p & ~Cache::kStateMask) | Cache::kEmpty | Cache::kPendingFirst | Cache::kPendingSecond);
                }
                else
                    std::memcpy(it.GetBtForWrite(), data, 64);
            }
        }
        p = uint8_t(p & ~pending);
    }
}

// Runs in two stages: first the BTs present in either layer, then a walk over the cells that
// creates the missing BTs of the first layer. The second stage relies on the states and flags the
// first one leaves behind.
template <int N>
void EffectCache<N>::FlushLayerListChanges(FlushTable kind, const AABB3i& box, VLod* first, VLod* second)
{
    EffectCache& cache = *this;
    cache.LapUs();
    if (IsValidVolume(box))
    {
        FlushLayerChanges(kind, box, first, 1);
        FlushLayerChanges(kind, box, second, 2);
        if (first)
        {
            const TableView table = ViewOf(cache, kind);
            const KindShape shape = ShapeOf(kind);
            const int32_t s = cache.Pen()->VoxelShift();
            // Aligned to the cell size of the kind, which is also the step of the loops below, so
            // each step lands on a new cell.
            const AABB3i a = AlignOut(box, int64_t(shape.cx) << s, int64_t(shape.cy) << s, int64_t(shape.cz) << s);
            const AABB3i& full = cache.FullBox();
            ke::database::BtHandle handle = first->GetBtForWrite({0, 0, 0});
            for (int64_t z = std::max<int64_t>(a.minZ, full.minZ); z < std::min<int64_t>(a.maxZ, full.maxZ);
                 z += int64_t(shape.cz) << s)
                for (int64_t y = std::max<int64_t>(a.minY, full.minY); y < std::min<int64_t>(a.maxY, full.maxY);
                     y += int64_t(shape.cy) << s)
                    for (int64_t x = std::max<int64_t>(a.minX, full.minX); x < std::min<int64_t>(a.maxX, full.maxX);
                         x += int64_t(shape.cx) << s)
                    {
                        const int lx = int((x - full.minX) >> s), ly = int((y - full.minY) >> s),
                                  lz = int((z - full.minZ) >> s);
                        const int cell = CellIndex(kind, lx, ly, lz);
                        const uint8_t p = table.flags[cell];
                        const int visCell = Cache::MaskCell(lx, ly, lz);
                        // New BTs arise just for edited mixed cells in a partly visible mask cell.
                        // If only the second bit is still set, a BT written in the first stage is
                        // written once more with the same values.
                        if (!(p & (Cache::kPendingFirst | Cache::kPendingSecond)) ||
                            (p & Cache::kStateMask) != Cache::kMixed ||
                            (cache.visibility.flags[size_t(visCell)] & Cache::kStateMask) != Cache::kMixed)
                            continue;
                        const uint8_t* visibility = cache.Brick(cache.visibility.brick[size_t(visCell)]);
                        const uint8_t* cellBrick = BrickOfCell(cache, table, cell);
                        if (!visibility || !cellBrick)
                            continue;
                        uint8_t data[64];
                        // True means every visible value is zero, and a BT of zeros is not stored.
                        if (BuildFromCell(kind, cellBrick, visibility,
                                          {lx & 7, ly & 7, lz & 7}, data))
                            continue;
                        // A BT beyond the cells a layer keeps would be lost or
                        // read back elsewhere: such voxels have no colour to keep.
                        const CellPos bt = BtCellOf(*first, {int32_t(x), int32_t(y), int32_t(z)});
                        if (!ke::database::IsBtCellInKeyRange(bt))
                            continue;
                        handle.Seek(bt);
                        std::memcpy(handle.GetBtForWrite(), data, 64);
                    }
        }
    }
    cache.timing.flushModif += cache.LapUs();
}

// Packs one material cell of 8 x 4 x 4 bytes into a BT of 4-bit values, two per byte. An empty
// cell removes the BT, and a state other than empty or mixed leaves the database alone.
template <int N>
void EffectCache<N>::FlushAuxCell(int cell, const CellPos& corner, VLod& layer, ke::database::BtHandle& handle,
                                  bool metallicity, uint8_t defaultValue)
{
    EffectCache& cache = *this;
    const MaterialTable& table = metallicity ? cache.metallicity : cache.roughness;
    const CellPos bt = BtCellOf(layer, corner);
    if (!ke::database::IsBtCellInKeyRange(bt))
        return;
    handle.Seek(bt);
    const uint8_t state = table.flags[size_t(cell)] & Cache::kStateMask;
    if (state == Cache::kEmpty)
    {
        if (handle.HasBt())
            handle.RemoveBt();
        return;
    }
    if (state != Cache::kMixed)
        return;
    const uint8_t* brick = cache.Brick(table.brick[size_t(cell)]);
    if (!brick)
        return;
    uint8_t data[64] = {};
    for (uint32_t n = 0; n < 128; ++n)
    {
        // Morton order of the 8 x 4 x 4 BT: x in bits 0, 3, 6; y in 1, 4; z in 2, 5.
        const int vx = int((n & 1) | ((n >> 2) & 2) | ((n >> 4) & 4));
        const int vy = int(((n >> 1) & 1) | ((n >> 3) & 2));
        const int vz = int(((n >> 2) & 1) | ((n >> 4) & 2));
        const uint8_t c = brick[vx + 8 * vy + 32 * vz];
        // Keeps the upper four bits. The default becomes 0, so a real upper half of 0 is stored as
        // 1 to stay distinct. With default 5, 0x5A gives 0, 0x07 gives 1 and 0xC3 gives 12.
        const uint8_t nibble = (c >> 4) == defaultValue ? 0 : c < 16 ? 1 : uint8_t(c >> 4);
        data[n >> 1] |= uint8_t(nibble << ((n & 1) * 4));
    }
    // All zeros means the whole cell has the default value, which needs no BT.
    if (AllZero(data))
    {
        if (handle.HasBt())
            handle.RemoveBt();
    }
    else
        std::memcpy(handle.GetBtForWrite(), data, 64);
}

// Visits the cells of one material table that overlap the box and hands the pending ones to
// FlushAuxCell. A null layer or an empty box skips the work, and the pending bits stay set
// afterwards.
template <int N>
void EffectCache<N>::FlushAuxLayerChanges(const AABB3i& box, bool metallicity, VLod* layer, uint8_t defaultValue)
{
    EffectCache& cache = *this;
    cache.LapUs();
    if (layer && !IsEmpty(box))
    {
        Cache::MaterialTable& table = metallicity ? cache.metallicity : cache.roughness;
        const int32_t s = cache.Pen()->VoxelShift();
        const AABB3i a = AlignOut(box, int64_t(8) << s, int64_t(4) << s, int64_t(4) << s);
        const AABB3i& full = cache.FullBox();
        ke::database::BtHandle handle = layer->GetBtForWrite({0, 0, 0});
        for (int64_t z = std::max<int64_t>(a.minZ, full.minZ); z < std::min<int64_t>(a.maxZ, full.maxZ); z += 4 << s)
            for (int64_t y = std::max<int64_t>(a.minY, full.minY); y < std::min<int64_t>(a.maxY, full.maxY); y += 4 << s)
                for (int64_t x = std::max<int64_t>(a.minX, full.minX); x < std::min<int64_t>(a.maxX, full.maxX);
                     x += 8 << s)
                {
                    const int cell = Cache::MaterialCell(int((x - full.minX) >> s), int((y - full.minY) >> s),
                                                         int((z - full.minZ) >> s));
                    // Either bit is enough, as each material table has a single layer to write.
                    if (table.flags[size_t(cell)] & (Cache::kPendingFirst | Cache::kPendingSecond))
                        FlushAuxCell(cell, {int32_t(x), int32_t(y), int32_t(z)}, *layer, handle, metallicity,
                                     defaultValue);
                }
    }
    cache.timing.flushModif += cache.LapUs();
}

// Result boxes 0 and 1 bound the mask changes, boxes 2 and 3 the attribute changes. A scorch
// extends box 2 alone, so it reaches the attribute layers without any work on the mask.
void FlushChangesToDB(Cache& cache, const EffectResult& result, const FlushOptions& options)
{
    NamedTimer named("FlushChangesToDB");
    _KvVPlotterHead::Pen& pen = *cache.Pen();
    FlushVMaskChangesToDB(cache, Union(result.boxes[0], result.boxes[1]));
    const AABB3i attributes = Union(result.boxes[2], result.boxes[3]);
    {
        NamedTimer colour("FlushColorChangesToDB");
        // The 32-bit colour layer goes first because it is the one that receives rebuilt values;
        // the second layer just loses BTs.
        cache.FlushLayerListChanges(FlushTable::COLOR, attributes, pen.Lod(_KvVPlotterHead::Pen::kColor32Slot),
                                    pen.Lod(3));
    }
    if (options.albedo)
    {
        NamedTimer albedo("FlushAlbedoChangesToDB");
        cache.FlushLayerListChanges(FlushTable::ALBEDO, attributes, pen.Lod(_KvVPlotterHead::Pen::kColor32BckSlot),
                                    pen.Lod(7));
    }
    if (options.normals)
    {
        NamedTimer normals("FlushNormalChangesToDB");
        // Normals have one layer: the null second layer makes its FlushLayerChanges call return at
        // once.
        cache.FlushLayerListChanges(FlushTable::NORMAL, attributes, pen.Lod(_KvVPlotterHead::Pen::kNormal16Slot),
                                    nullptr);
    }
    if (options.auxiliary)
    {
        cache.FlushAuxLayerChanges(attributes, false, pen.Lod(34), options.defaults.roughness);
        cache.FlushAuxLayerChanges(attributes, true, pen.Lod(31), options.defaults.metallicity);
    }
}

// Hands the edited regions to ProcessEditBounds in another order than the result has them: the
// joined attribute boxes come first, then mask boxes 0 and 1. The cache must have a head, as it is
// dereferenced without a test.
template <int N>
void EffectCache<N>::PublishEditBounds(const EffectResult& merged)
{
    EffectCache& cache = *this;
    cache.LapUs();
    KvEditBounds bounds;
    bounds.id = cache.Head()->collectionId;
    bounds.boxes[0] = Union(merged.boxes[2], merged.boxes[3]);
    bounds.boxes[1] = merged.boxes[0];
    bounds.boxes[2] = merged.boxes[1];
    ProcessEditBounds(bounds, *cache.Head(), -1);
    cache.timing.flushDb += cache.LapUs();
}

// These definitions are visible in this source alone, so a cache of another size would need its
// own instantiations here.
template void EffectCache<64>::FlushLayerChanges(FlushTable, const AABB3i&, VLod*, int);
template void EffectCache<64>::FlushLayerListChanges(FlushTable, const AABB3i&, VLod*, VLod*);
template void EffectCache<64>::FlushAuxCell(int, const CellPos&, VLod&, ke::database::BtHandle&, bool, uint8_t);
template void EffectCache<64>::FlushAuxLayerChanges(const AABB3i&, bool, VLod*, uint8_t);
template void EffectCache<64>::PublishEditBounds(const EffectResult&);
