/*
 * Carries a voxel edit into two caches in turn: the brick cache first, before the object world's
 * lock is taken, then the segment volumes, scanned under that lock. Both get the same box and
 * collection mask, and their counts add up to one result.
 */
#include "kvPhys/VolumeLayerRange.h"

#include "kvPhys/CDTerrainBtCache.h"
#include "kvPhys/CDVolume.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/VSegmAccessor.h"

#include <mutex>

namespace
{
constexpr int kChangedRegion = 3;

// Both ranges are half-open, so touching is not meeting: a cell from 16 of size 16 misses a box
// that ends at 16.
bool Meets(int64_t first, int64_t size, int32_t lo, int32_t hi)
{
    return first < hi && first + size > lo;
}

// Sets the bits of the segment's cells that meet the box; the number of
// bits that were clear.
int32_t ReopenCells(_KvVSegm& segment, const AABB3i& box)
{
    int32_t first[3], cells[3];
    KvVSegmCells(segment, first, cells);
    // Cell edge as a power of two: 16 units at level 0, 64 at level 2.
    const int32_t shift = KvVSegmLevel(segment) + 4;
    const int64_t size = int64_t(1) << shift;
    int32_t reopened = 0;
    for (int32_t z = 0; z < cells[2]; ++z)
        for (int32_t y = 0; y < cells[1]; ++y)
            for (int32_t x = 0; x < cells[0]; ++x)
            {
                if (!Meets((int64_t(first[0]) + x) * size, size, box.minX, box.maxX) ||
                    !Meets((int64_t(first[1]) + y) * size, size, box.minY, box.maxY) ||
                    !Meets((int64_t(first[2]) + z) * size, size, box.minZ, box.maxZ))
                    continue;
                const int32_t cell[3] = {x, y, z};
                const uint64_t bit = KvVSegmCellBit(cell);
                // Tested before the bit is set, or no cell would count as reopened.
                reopened += (segment.cellMask & bit) ? 0 : 1;
                segment.cellMask |= bit;
            }
    return reopened;
}
} // namespace

int32_t KvVolumeLayerRangeAABB(const KvPhysVoxelCaches& caches, const AABB3i& box, uint64_t collectionMask, int kind)
{
    if (kind != kChangedRegion)
        return -1;
    int32_t count = caches.bricks ? caches.bricks->Forget(box, collectionMask) : 0;
    if (!caches.world)
        return count;
    QvObjWorld& world = *caches.world;
    std::lock_guard guard(world.cdVolumesMutex);
    for (int32_t i = 0; i < world.cdVolumes.GetHighWaterMark(); ++i)
    {
        if (!world.cdVolumes.IsUsed(i))
            continue;
        _KvCDVolumeStruc& volume = *world.cdVolumes.Get(i);
        if (volume.ComplexKind() != CDV_COMPLEX_VSEGM || !volume.complex)
            continue;
        auto& segment = *static_cast<_KvVSegm*>(volume.complex);
        const uint32_t slot = segment.source & 0xffffu;
        // The slot can be as high as 65535, and shifting a 64-bit mask by 64 or more is undefined,
        // so the bound comes first.
        if (slot < 64 && (collectionMask >> slot & 1))
            count += ReopenCells(segment, box);
    }
    return count;
}
