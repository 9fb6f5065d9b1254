/*
 * Walks the cache's full box one BT at a time and settles each cell with the cheapest test that
 * can decide it: sphere, clip box, one bit of the coarse window, then the BT itself. Mask tables
 * hold a state in their flags and the offset of a 64-byte brick in the cache's own memory. The
 * volume mask copies the stored BT, while the visibility mask is derived from the window around
 * the cell, so window entries are addressed relative to a centre that can move during the walk.
 */
#include "game_edit/MaskLoading.h"

#include "game_edit/NamedTimer.h"
#include "kv_t/Assert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using ke::database::CellPos;
using Cache = EffectCache<64>;

namespace
{
// The bit of voxel (x, y, z) (each 0..7) of a 1-bit BT, at its Morton position.
bool BitAt(const uint8_t* bt, uint32_t x, uint32_t y, uint32_t z)
{
    // The table holds one run of 64 entries per axis, and the three entries add up to the bit
    // number. For n = 10 this reads bit 2 of byte 1.
    const uint32_t n = ke::database::MortonSlotTable[x] + ke::database::MortonSlotTable[64 + y] +
                       ke::database::MortonSlotTable[128 + z];
    return (bt[n >> 3] >> (n & 7)) & 1;
}

CellPos Offset(CellPos cell, CellPos centre) { return {cell.x - centre.x, cell.y - centre.y, cell.z - centre.z}; }
} // namespace

bool SphereTouchesBox(const AABB3i& box, const EditSphere& s)
{
    // Squared distance along one axis. For c = 9.7 and the range 0..8 the point is 8, giving about
    // 2.89; for c = 3.5 it is 3, so the dropped fraction counts even inside the box.
    const auto axis = [](float c, int32_t lo, int32_t hi) {
        const double t = std::clamp(std::trunc(double(c)), double(lo), double(hi));
        return (double(c) - t) * (double(c) - t);
    };
    const double d2 = axis(s.x, box.minX, box.maxX) + axis(s.y, box.minY, box.maxY) + axis(s.z, box.minZ, box.maxZ);
    return d2 < double(s.radius) * double(s.radius);
}

void LoadMask(Cache& cache, bool volumeMask, bool visibilityMask, const MaskLoadParams& params)
{
    NamedTimer named("LoadMask");
    // Discards the time before this call, so the lap taken at the end covers only the load.
    cache.LapUs();
    _KvVPlotterHead::Pen& pen = *cache.Pen();
    // A BT has 8 voxels per axis, hence the 3: at voxel shift 0 its edge is 8 DC. The edge and the
    // loop counters are 64-bit so that stepping past the box's end cannot overflow.
    const int32_t t = pen.VoxelShift() + 3;
    const int64_t b = int64_t(1) << t;
    const bool coarse = params.coarseCheck != 0 && cache.CoarsePen() != nullptr;
    const int32_t sc = coarse ? cache.CoarsePen()->VoxelShift() : 0;
    // A file's coarsest BTs span 2^31 DC and more: every int position
    // shifts to cell 0 or -1 there, as the database addresses them.
    const int32_t tc = ke::database::IntShift(sc + 3);

    // Every empty cell shares this one brick of zeros.
    const std::pair<uint32_t, uint8_t*> zero = cache.AllocBrick(64);
    const uint32_t zeroOffset = zero.first;
    std::memset(zero.second, 0, 64);
    // Only the state bits are replaced; the cell's other flag bits survive.
    const auto setEmpty = [&](Cache::MaskTable& table, int i) {
        table.flags[size_t(i)] = uint8_t((table.flags[size_t(i)] & ~Cache::kStateMask) | Cache::kEmpty);
        table.brick[size_t(i)] = zeroOffset;
    };
    // The bytes are copied because the sources do not last: one is window data, the other a local
    // array of the loop body.
    const auto setBrick = [&](Cache::MaskTable& table, int i, uint8_t state, const void* bytes) {
        const auto [offset, memory] = cache.AllocBrick(64);
        std::memcpy(memory, bytes, 64);
        table.flags[size_t(i)] = uint8_t((table.flags[size_t(i)] & ~Cache::kStateMask) | state);
        table.brick[size_t(i)] = offset;
    };

    const AABB3i& full = cache.FullBox();
    for (int64_t z = full.minZ; z < full.maxZ; z += b)
        for (int64_t y = full.minY; y < full.maxY; y += b)
            for (int64_t x = full.minX; x < full.maxX; x += b)
            {
                const AABB3i box{int32_t(x), int32_t(y), int32_t(z), int32_t(x + b), int32_t(y + b), int32_t(z + b)};
                if (params.sphere && !SphereTouchesBox(box, *params.sphere))
                    continue;
                // The boxes are half-open, so a clip box that merely shares a face with the cell
                // excludes it.
                if (params.clip && (params.clip->minX >= box.maxX || params.clip->maxX <= box.minX ||
                                    params.clip->minY >= box.maxY || params.clip->maxY <= box.minY ||
                                    params.clip->minZ >= box.maxZ || params.clip->maxZ <= box.minZ))
                    continue;
                // Cell coordinates count from the full box's corner, x fastest: (2, 1, 3) becomes
                // 2 + 8 + 192 = 202.
                const int lx = int((x - full.minX) >> t), ly = int((y - full.minY) >> t), lz = int((z - full.minZ) >> t);
                KE_ASSERT(lx < 8 && ly < 8 && lz < 8);
                const int i = lx + 8 * ly + 64 * lz;
                if (coarse)
                {
                    // One coarse voxel covers one fine BT. With sc = 3 and tc = 6, a cell at x =
                    // 72 is in coarse BT 1, at voxel 9 & 7 = 1.
                    const uint8_t* bt = cache.windowB.GetBt({box.minX >> tc, box.minY >> tc, box.minZ >> tc});
                    if (!BitAt(bt, uint32_t(box.minX >> sc) & 7, uint32_t(box.minY >> sc) & 7,
                               uint32_t(box.minZ >> sc) & 7))
                    {
                        if (volumeMask)
                            setEmpty(cache.volume, i);
                        if (visibilityMask)
                            setEmpty(cache.visibility, i);
                        continue;
                    }
                }
                const CellPos cell{box.minX >> t, box.minY >> t, box.minZ >> t};
                // The returned pointer is not needed, but the call must precede EntryAt, and the
                // centre is read only after it.
                cache.windowA.GetBt(cell);
                const auto& entry = cache.windowA.EntryAt(Offset(cell, cache.windowA.Centre()));
                const bool present = entry.present != 0;
                if (volumeMask)
                {
                    // This copy is taken before the window may be recentred below, while the entry
                    // still belongs to this cell.
                    if (present)
                        setBrick(cache.volume, i, entry.full ? Cache::kFull : Cache::kMixed, entry.data);
                    else
                        setEmpty(cache.volume, i);
                }
                if (!visibilityMask)
                    continue;
                if (!present)
                {
                    setEmpty(cache.visibility, i);
                    continue;
                }
                // The surface needs the cell's whole neighbourhood in the window.
                CellPos o = Offset(cell, cache.windowA.Centre());
                // Offsets 0 to 3 on each axis are used as they are. Otherwise the window is
                // centred on the cell, and the offset must be computed again because it is
                // relative to the centre.
                if (o.x < 0 || o.x > 3 || o.y < 0 || o.y > 3 || o.z < 0 || o.z > 3)
                {
                    cache.windowA.SetCentre(cell, true);
                    o = Offset(cell, cache.windowA.Centre());
                }
                uint64_t surface[8];
                // A solid BT enclosed by solid neighbours has no surface, so its volume state can
                // be full while its visibility state is empty.
                if (cache.windowA.GetSurfaceMask(o, surface))
                    setBrick(cache.visibility, i, Cache::kMixed, surface);
                else
                    setEmpty(cache.visibility, i);
            }
    cache.timing.load += cache.LapUs();
}
