/*
 * Binds one level of each layer slot to a pen and reads and writes single voxels or boxes through
 * those bindings. BindLayers must run before the accessors, since they work on the cached level
 * pointers. The volume, colour and normal writers return the database's status and, where a write
 * gave 0, repeat the position in the modification layer while marking is on. The rest derives
 * facts from the occupancy bits: a normal from the empty neighbours of a voxel, and the bounding
 * box of the content.
 */
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"

#include "kv_t/Assert.h"
#include "kv_t/ColorWord.h"
#include "kv_t/TruncToInt.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

using ke::database::CellPos;
using ke::database::VLod;

namespace
{
// Applying it twice gives the position back: (1, 2, 3) becomes (1, 3, 2) and then (1, 2, 3) again.
// The 16-bit colour and normal accessors use it for the layer, while their marks keep the plain
// position.
constexpr CellPos Exchanged(CellPos p) { return {p.x, p.z, p.y}; }

// Callers dereference the result without a test of their own, so a bound level is their
// precondition. Code that accepts a missing level, such as ClearColor, asks Lod itself.
VLod& Required(const _KvVPlotterHead::Pen& pen, int slot)
{
    VLod* lod = pen.Lod(slot);
    KE_ASSERT(lod != nullptr);
    return *lod;
}

// 128 bits per voxel.
constexpr uint32_t kSkinWidthCode = 7;

bool HoldsBts(VLod* lod) { return lod && lod->GetBtCount() != 0; }
} // namespace

// Stores the context and resolves nothing; the owner has to be known before BindSlot, which reads
// the layer indices from it.
void _KvVPlotterHead::Pen::Init(int lod, ke::database::ILayerManager* manager, _KvVPlotterHead* owner)
{
    lodIndex = lod;
    layerManager = manager;
    head = owner;
}

// Slot order matters: the volume comes first because slots without a level copy its voxel shift.
void _KvVPlotterHead::Pen::BindLayers(ke::database::ILayerManager* manager)
{
    layerManager = manager;
    for (int i = 0; i < kSlotCount; ++i)
        BindSlot(i);
}

// Resolves the slot anew from the owner's slotLayer. The old pointers are dropped first, so a slot
// that has lost its layer ends with null instead of a stale level.
void _KvVPlotterHead::Pen::BindSlot(int i)
{
    SlotLod& s = slots[size_t(i)];
    s.layerIndex = head ? head->slotLayer[size_t(i)] : -1;
    s.lodIndex = lodIndex;
    s.layer = nullptr;
    s.lod = nullptr;
    if (s.layerIndex < 0)
        s.layerIndex = -1;
    else if (layerManager)
    {
        s.layer = layerManager->GetLayerChecked(s.layerIndex);
        s.lod = s.layer ? s.layer->GetLodChecked(uint32_t(lodIndex)) : nullptr;
    }
    // Slot 0 keeps the pen's shift when it has no level; the others
    // carry their own level's, or the pen's.
    if (i == kVolumeSlot && !s.lod)
        return;
    // A level of shift 3 gives edge 8. Shifts outside 0..30 give edge 0, since 1 << 31 does not
    // fit a signed 32-bit int.
    s.voxelSdp = s.lod ? s.lod->GetVoxelShift() : slots[kVolumeSlot].voxelSdp;
    s.voxelEdge = s.voxelSdp >= 0 && s.voxelSdp < 31 ? 1 << s.voxelSdp : 0;
}

// The modification level is asked for after the flag test, so a pen that does not mark can do
// without one.
void _KvVPlotterHead::Pen::Mark(CellPos p)
{
    if (markModifications)
        Required(*this, kModBtSlot).SetVoxel(p);
}

// Both corners are inclusive. Voxels are marked one by one, so the cost grows with the number of
// voxels in the box.
void _KvVPlotterHead::Pen::MarkBox(CellPos first, CellPos last)
{
    if (!markModifications)
        return;
    const int32_t shift = VoxelShift();
    // Rounds the first corner up and the last one down, which picks the voxels whose origin lies
    // in the range. With shift 2, the range 5..12 gives voxels 2 and 3, at 8 and 12; the range
    // 5..7 holds no origin and gives 2..1, an empty loop.
    const auto voxels = [shift](int32_t from, int32_t to) {
        const int64_t edge = int64_t(1) << shift;
        return std::pair{(int64_t(from) + edge - 1) >> shift, int64_t(to) >> shift};
    };
    const auto [x0, x1] = voxels(first.x, last.x);
    const auto [y0, y1] = voxels(first.y, last.y);
    const auto [z0, z1] = voxels(first.z, last.z);
    // The counters are 64-bit so that a box ending at the greatest int32 still ends the loop.
    for (int64_t z = z0; z <= z1; ++z)
        for (int64_t y = y0; y <= y1; ++y)
            for (int64_t x = x0; x <= x1; ++x)
                Mark({int32_t(x << shift), int32_t(y << shift), int32_t(z << shift)});
}

// A status other than 0 goes back to the caller with no marks made.
int _KvVPlotterHead::Pen::FillVolume(CellPos first, CellPos last)
{
    const int status = Required(*this, kVolumeSlot).FillBox(first, last, 1);
    if (status == 0)
        MarkBox(first, last);
    return status;
}

int _KvVPlotterHead::Pen::FillColor32(CellPos first, CellPos last, uint32_t value)
{
    const int status = Required(*this, kColor32Slot).FillBox(first, last, value);
    if (status == 0)
        MarkBox(first, last);
    return status;
}

// Exchanging y and z in both corners keeps first and last in order on each axis, so the box stays
// a valid one in the layer's own axes.
int _KvVPlotterHead::Pen::FillNormal16(CellPos first, CellPos last, uint16_t code)
{
    const int status = Required(*this, kNormal16Slot).FillBox(Exchanged(first), Exchanged(last), code);
    if (status == 0)
        MarkBox(first, last);
    return status;
}

int _KvVPlotterHead::Pen::SetNormal16(CellPos p, uint16_t code)
{
    const int status = Required(*this, kNormal16Slot).SetVoxelAttr16(Exchanged(p), code);
    if (status == 0)
        Mark(p);
    return status;
}

int _KvVPlotterHead::Pen::SetColor16(CellPos p, uint16_t value)
{
    const int status = Required(*this, kColor16Slot).SetVoxelAttr16(Exchanged(p), value);
    if (status == 0)
        Mark(p);
    return status;
}

int _KvVPlotterHead::Pen::SetColor32(CellPos p, uint32_t value)
{
    const int status = Required(*this, kColor32Slot).SetVoxelAttr32(p, value);
    if (status == 0)
        Mark(p);
    return status;
}

int _KvVPlotterHead::Pen::SetColor32Bck(CellPos p, uint32_t value)
{
    const int status = Required(*this, kColor32BckSlot).SetVoxelAttr32(p, value);
    if (status == 0)
        Mark(p);
    return status;
}

// The minimum is compared with the whole packed word, not with a channel. A black that packs to 0
// is stored as 1 when minimum is 1, which keeps it distinct from the 0 that ClearColor writes.
int _KvVPlotterHead::Pen::SetColorRGB(CellPos p, const KvVec3f& rgb, uint8_t minimum)
{
    return SetColor32(p, std::max<uint32_t>(PackVec3_11_11_10(rgb), minimum));
}

// Both writes are tried even if the first one fails, and one success is enough for a mark. The
// combined status is 0 only when both are 0.
int _KvVPlotterHead::Pen::SetVoxelColor32(CellPos p, uint32_t value)
{
    const int occupancy = Required(*this, kVolumeSlot).SetVoxel(p);
    const int colour = Required(*this, kColor32Slot).SetVoxelAttr32(p, value);
    if (occupancy == 0 || colour == 0)
        Mark(p);
    return occupancy | colour;
}

int _KvVPlotterHead::Pen::SetVoxelRGB(CellPos p, const KvVec3f& rgb, uint8_t minimum)
{
    return SetVoxelColor32(p, std::max<uint32_t>(PackVec3_11_11_10(rgb), minimum));
}

// Writes colour 0 and leaves the occupancy alone. The status of the 32-bit write is returned when
// that write happens, otherwise that of the 16-bit one, or 0 if neither layer was written. With
// onlyWhereSet, absent and zero values are left untouched.
int _KvVPlotterHead::Pen::ClearColor(CellPos p, bool onlyWhereSet)
{
    int result = 0;
    if (VLod* c16 = Lod(kColor16Slot); HoldsBts(c16))
    {
        const ke::database::VoxelAttr16Ref ref = c16->GetVoxelAttr16Ref(Exchanged(p));
        if (!onlyWhereSet || (ref.value && *ref.value != 0))
            result = SetColor16(p, 0);
    }
    if (VLod* c32 = Lod(kColor32Slot); HoldsBts(c32))
    {
        const auto [value, present] = c32->TryGetVoxelAttr32(p);
        if (onlyWhereSet && (!present || value == 0))
            return result;
        const int status = c32->SetVoxelAttr32(p, 0);
        if (status == 0)
            Mark(p);
        return status;
    }
    return result;
}

uint32_t _KvVPlotterHead::Pen::GetColorRGB888(CellPos p, bool keepNonZero)
{
    const auto [w, present] = Required(*this, kColor32Slot).TryGetVoxelAttr32(p);
    if (!present)
        return 0;
    // Takes the top 8 bits of each packed channel: the 11-bit ones start at bits 0 and 11 and lose
    // 3 bits, the 10-bit one starts at 22 and loses 2. The word 0x7FF becomes 0x0000FF, so the
    // first channel lands in the low byte.
    const uint32_t c = ((w >> 3) & 0xFF) | ((w >> 14) & 0xFF) << 8 | ((w >> 24) & 0xFF) << 16;
    // A very dark colour can lose all its bits: the word 7 gives 0 after the shift. With
    // keepNonZero it returns 1, so the caller can still tell it from no colour.
    return keepNonZero && w != 0 && c == 0 ? 1 : c;
}

KvSkinWeights4 _KvVPlotterHead::Pen::GetSkinRecord(int slot, CellPos p, const KvSkinWeights4& fallback)
{
    VLod& lod = Required(*this, slot);
    // A file may give the layer narrower values, whose slots reach past a
    // BT's 64 bytes as 16-byte records.
    if (lod.GetValueWidthCode() != kSkinWidthCode)
        return fallback;
    ke::database::ReadBtHandle& h = lod.GetCachedBtForRead(lod.CellOf(p));
    if (!h.HasBt())
        return fallback;
    // Records are 16 bytes, so slot 3 covers bytes 48 to 63, the end of the BT.
    return KvSkinWeights4::Unpack(h.GetBt() + 16 * lod.SlotOf(p));
}

// Returns -1 and writes nothing if the layer's values are not 128 bits wide. Unlike the colour
// setters, it makes no mark in the modification layer.
int _KvVPlotterHead::Pen::SetSkinRecord(int slot, CellPos p, const KvSkinWeights4& record)
{
    VLod& lod = Required(*this, slot);
    if (lod.GetValueWidthCode() != kSkinWidthCode)
        return -1;
    record.Pack(lod.GetCachedBtForWrite(lod.CellOf(p)).GetBtForWrite() + 16 * lod.SlotOf(p));
    return 0;
}

// Builds a reader for this one call; a loop over many voxels can keep one reader and call the
// other overload, as GenNormals does.
KvVec3f EstimateVoxelNormal(_KvVPlotterHead::Pen& pen, const KvVec3i& p, bool all26, const AABB3i* box)
{
    ke::database::VoxelReader volume(Required(pen, _KvVPlotterHead::Pen::kVolumeSlot));
    return EstimateVoxelNormal(volume, pen.VoxelShift(), p, all26, box);
}

// Adds up the directions to the empty neighbours and normalises the sum. With just +x and +z empty
// the sum is (1, 0, 1) and the normal about (0.71, 0, 0.71). A voxel with all neighbours empty or
// all filled gets the zero vector, as the directions cancel or are missing.
KvVec3f EstimateVoxelNormal(ke::database::VoxelReader& volume, int32_t shift, const KvVec3i& p, bool all26,
                            const AABB3i* box)
{
    // The limits are half-open and keep neighbour coordinates within int32. A given box that is
    // empty on some axis is ignored and these limits stay.
    AABB3i bounds{INT_MIN + 1, INT_MIN + 1, INT_MIN + 1, INT_MAX, INT_MAX, INT_MAX};
    if (box && box->minX < box->maxX && box->minY < box->maxY && box->minZ < box->maxZ)
        bounds = *box;
    // The 6 faces first, then the 12 edges and 8 corners.
    static const std::array<KvVec3i, 26> offsets = [] {
        std::array<KvVec3i, 26> all{};
        int n = 0;
        for (int axis = 0; axis < 3; ++axis)
            for (int sign : {-1, 1})
            {
                KvVec3i d{0, 0, 0};
                d[axis] = sign;
                all[size_t(n++)] = d;
            }
        // The sum test leaves out the centre (0) and the faces (1): 27 - 7 = 20 offsets, which
        // fill the array exactly.
        for (int dz = -1; dz <= 1; ++dz)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (std::abs(dx) + std::abs(dy) + std::abs(dz) >= 2)
                        all[size_t(n++)] = {dx, dy, dz};
        return all;
    }();
    // Works because the faces hold the first six places of the table.
    const int count = all26 ? 26 : 6;
    KvVec3i sum{0, 0, 0};
    for (int i = 0; i < count; ++i)
    {
        const KvVec3i& d = offsets[size_t(i)];
        const int64_t nx = int64_t(p.x) + (int64_t(d.x) << shift);
        const int64_t ny = int64_t(p.y) + (int64_t(d.y) << shift);
        const int64_t nz = int64_t(p.z) + (int64_t(d.z) << shift);
        // A neighbour outside the limits adds nothing, which is the same as counting it as filled.
        if (nx < bounds.minX || nx >= bounds.maxX || ny < bounds.minY || ny >= bounds.maxY || nz < bounds.minZ ||
            nz >= bounds.maxZ)
            continue;
        if (!volume.IsVoxelSet({int32_t(nx), int32_t(ny), int32_t(nz)}))
            sum += d;
    }
    if (sum == KvVec3i{0, 0, 0})
        return {0.0f, 0.0f, 0.0f};
    const KvVec3f f = KvVecCast<float>(sum);
    return f / KvLength(f);
}

namespace
{
bool InsideHalfOpen(const AABB3i& b, int64_t x, int64_t y, int64_t z)
{
    return x >= b.minX && x < b.maxX && y >= b.minY && y < b.maxY && z >= b.minZ && z < b.maxZ;
}

// Corners taken as points: the far corner c + e becomes the new max.
void MergeBox(AABB3i& r, int64_t x0, int64_t y0, int64_t z0, int64_t e)
{
    // The far corner can reach 2^31, one past int32, hence the 64-bit parameters and the
    // saturation.
    const auto c = SaturateToInt;
    r.Extend({c(x0), c(y0), c(z0), c(x0 + e), c(y0 + e), c(z0 + e)});
}

// The maximum becomes the point itself, so InsideHalfOpen does not count a point on the maximum
// face as inside.
void MergePoint(AABB3i& r, const int32_t p[3])
{
    r.minX = std::min(r.minX, p[0]);
    r.minY = std::min(r.minY, p[1]);
    r.minZ = std::min(r.minZ, p[2]);
    r.maxX = std::max(r.maxX, p[0]);
    r.maxY = std::max(r.maxY, p[1]);
    r.maxZ = std::max(r.maxZ, p[2]);
}

// Applies an affine matrix with the translation in m[12..14]; elements 3, 7, 11 and 15 are not
// read. Results are cut toward zero and clamped, where 2147483520 is the greatest float below
// 2^31.
void Transformed(const float* m, int64_t x, int64_t y, int64_t z, int32_t out[3])
{
    for (int i = 0; i < 3; ++i)
    {
        const float v = m[i] * float(x) + m[4 + i] * float(y) + m[8 + i] * float(z) + m[12 + i];
        // A NaN corner has no place: it counts as 0 rather than convert
        // undefined.
        out[i] = std::isnan(v) ? 0 : int32_t(std::clamp(std::trunc(v), -2147483648.0f, 2147483520.0f));
    }
}

// Bits 0, 1 and 2 of k choose the far side in x, y and z: k = 5 visits (x + e, y, z + e).
template <class Visit>
void ForCorners(int64_t x, int64_t y, int64_t z, int64_t e, Visit visit)
{
    for (int k = 0; k < 8; ++k)
        visit(x + (k & 1) * e, y + ((k >> 1) & 1) * e, z + ((k >> 2) & 1) * e);
}

// The box is already in the result, or the transformed box is.
bool Covered(const AABB3i& r, const float* m, int64_t x, int64_t y, int64_t z, int64_t e)
{
    // Two opposite corners decide for an untransformed cube, as both boxes follow the axes; e - 1
    // reaches the last coordinate inside it. A transformed cube needs all eight corners.
    if (!m)
        return InsideHalfOpen(r, x, y, z) && InsideHalfOpen(r, x + e - 1, y + e - 1, z + e - 1);
    bool inside = true;
    ForCorners(x, y, z, e, [&](int64_t a, int64_t b, int64_t c) {
        int32_t p[3];
        Transformed(m, a, b, c, p);
        inside = inside && InsideHalfOpen(r, p[0], p[1], p[2]);
    });
    return inside;
}

void Merge(AABB3i& r, const float* m, int64_t x, int64_t y, int64_t z, int64_t e)
{
    if (!m)
    {
        MergeBox(r, x, y, z, e);
        return;
    }
    ForCorners(x, y, z, e, [&](int64_t a, int64_t b, int64_t c) {
        int32_t p[3];
        Transformed(m, a, b, c, p);
        MergePoint(r, p);
    });
}

// Touching faces do not overlap: a cube that ends at 8 misses a box that starts at 8.
bool Overlaps(const AABB3i& b, int64_t x, int64_t y, int64_t z, int64_t e)
{
    return x < b.maxX && x + e > b.minX && y < b.maxY && y + e > b.minY && z < b.maxZ && z + e > b.minZ;
}
} // namespace

// Grows the result over the occupied BTs and goes down to octants and voxels only if exact is set.
// With a finer pen, parts that have content there are left to that pen. The result stays empty for
// a missing or empty volume level.
void _KvVPlotterHead::Pen::CalcContentAABB(AABB3i& result, bool exact, Pen* finer, const AABB3i* limit,
                                           const float* transform, bool coarse)
{
    result.InitEmpty(true);
    VLod* volume = Lod(kVolumeSlot);
    // An inverted limit box holds nothing.
    if (!volume || volume->GetBtCount() == 0 || (limit && !limit->IsValid(true)))
        return;
    VLod* fine = finer ? finer->Lod(kVolumeSlot) : nullptr;
    if (fine && fine->GetBtCount() == 0)
        fine = nullptr;
    ke::database::ReadBtHandle fineHandle = fine ? fine->GetBtForRead({0, 0, 0}) : ke::database::ReadBtHandle();
    const int32_t k = volume->GetBtShift();
    const int64_t edge = int64_t(1) << k;
    const int32_t vs = VoxelShift();
    const int64_t voxel = int64_t(1) << vs;
    // The iterator takes whole BTs: the limit aligned outward.
    auto walk = [&] {
        if (!limit)
            return volume->ReadBtIteratorAll(coarse);
        // The mask rounds down, for negative values too: with edge 8 a minimum of 5 becomes 0 and
        // -3 becomes -8, and a maximum of 9 becomes (9 + 7) & ~7 = 16.
        const auto down = [edge](int64_t v) { return SaturateToInt(v & ~(edge - 1)); };
        const AABB3i aligned{down(limit->minX), down(limit->minY), down(limit->minZ),
                             down(int64_t(limit->maxX) + edge - 1), down(int64_t(limit->maxY) + edge - 1),
                             down(int64_t(limit->maxZ) + edge - 1)};
        return volume->ReadBtIteratorAabb(aligned, coarse);
    };
    for (auto it = walk(); it.IsValid(); it.Next())
    {
        if (!it.HasBt() || it.IsEmpty())
            continue;
        const CellPos cell = it.GetBtPosition();
        const int64_t cx = int64_t(cell.x) << k, cy = int64_t(cell.y) << k, cz = int64_t(cell.z) << k;
        // The result only ever grows, so a BT already inside cannot change it and its bits need
        // not be read.
        if (Covered(result, transform, cx, cy, cz, edge))
            continue;
        if (coarse)
        {
            MergeBox(result, cx, cy, cz, edge);
            continue;
        }
        // Whole BTs are merged here without clipping, so the result may reach past the limit by
        // part of a BT.
        if (!exact)
        {
            if (fine && it.HasContent(true))
                continue;
            Merge(result, transform, cx, cy, cz, edge);
            continue;
        }
        // A BT wholly inside the limit skips the overlap tests for its octants and voxels.
        const bool clip = limit && limit->minX <= limit->maxX &&
                          !(InsideHalfOpen(*limit, cx, cy, cz) &&
                            InsideHalfOpen(*limit, cx + edge - 1, cy + edge - 1, cz + edge - 1));
        const uint8_t* bt = it.GetBt();
        const int64_t half = edge >> 1;
        for (int q = 0; q < 8; ++q)
        {
            // Each 64-bit word of the BT is one octant of 4 x 4 x 4 voxels, so an empty octant is
            // dismissed with a single test.
            uint64_t word;
            std::memcpy(&word, bt + 8 * q, 8);
            if (word == 0)
                continue;
            const int64_t ox = cx + (q & 1) * half, oy = cy + ((q >> 1) & 1) * half, oz = cz + ((q >> 2) & 1) * half;
            if (Covered(result, transform, ox, oy, oz, half) || (clip && !Overlaps(*limit, ox, oy, oz, half)))
                continue;
            if (fine)
            {
                // A BT of the next finer level covers one octant: cell 3 with its x bit set is
                // cell 7 there. This holds only if the finer pen is exactly one level below. The
                // existence of that BT decides, not its content.
                fineHandle.Seek({2 * cell.x + (q & 1), 2 * cell.y + ((q >> 1) & 1), 2 * cell.z + ((q >> 2) & 1)});
                if (fineHandle.HasBt())
                    continue;
            }
            for (uint32_t n = 0; n < 64; ++n)
            {
                if (!((word >> n) & 1))
                    continue;
                // Undoes the Morton order: bits 0 and 3 of n form x, 1 and 4 form y, 2 and 5 form
                // z. For n = 41 (binary 101001) that is x = 3, y = 0, z = 2.
                const int64_t lx = int64_t((n & 1) | ((n >> 2) & 2)), ly = int64_t(((n >> 1) & 1) | ((n >> 3) & 2)),
                              lz = int64_t(((n >> 2) & 1) | ((n >> 4) & 2));
                const int64_t px = ox + (lx << vs), py = oy + (ly << vs), pz = oz + (lz << vs);
                if (clip && !Overlaps(*limit, px, py, pz, voxel))
                    continue;
                Merge(result, transform, px, py, pz, voxel);
            }
        }
    }
}
