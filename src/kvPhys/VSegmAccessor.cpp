/*
 * Unpacks a voxel segment's cell range and fetches its bricks for the collision tests. FetchBrick
 * asks the cache first, then the coarse LOD for the whole cell, then the fine LOD for the one
 * brick, and stores what it learns in the cache. A cursor points at its accessor's fine handle, so
 * the accessor must outlive it.
 */
#include "kvPhys/VSegmAccessor.h"

#include "Database/VLod.h"

#include <cstring>

namespace
{
// Moves the field's top bit to bit 31 and shifts back with the sign: 17 bits all set give -1.
int32_t SignExtend(uint32_t v, int bits)
{
    return int32_t(v << (32 - bits)) >> (32 - bits);
}


ke::database::CellPos Shifted(const int32_t p[3], int32_t shift)
{
    return {p[0] >> shift, p[1] >> shift, p[2] >> shift};
}

bool HoldsVoxels(const ke::database::ReadBtHandle& h)
{
    return h.HasBt() && !h.IsEmpty();
}
} // namespace

// x is the low 17 bits of xy and y the 15 bits above, all signed. Size bits of 3 on an axis mean 4
// cells.
void KvVSegmCells(const _KvVSegm& s, int32_t first[3], int32_t cells[3])
{
    first[0] = SignExtend(uint32_t(s.xy), 17);
    first[1] = int32_t(s.xy) >> 17;
    first[2] = SignExtend(uint32_t(s.z), 17);
    for (int a = 0; a < 3; ++a)
        cells[a] = int32_t(s.shape >> (17 + 2 * a) & 3u) + 1;
}

_KvVSegmCursor::_KvVSegmCursor(const _KvVSegmAccessor& accessor)
    : cache(accessor.cache), shift(accessor.cellShift - 1), source(accessor.segment->source),
      lod(uint8_t(accessor.lodIndex))
{
}

_KvVSegmAccessor::_KvVSegmAccessor(_KvVSegm& segm, ke::database::ILayer& layer, KvCDTerrainBtCache* brickCache)
    : segment(&segm), cache(brickCache)
{
    const int32_t level = KvVSegmLevel(segm);
    lodIndex = KvVSegmLod(segm);
    cellShift = level + 4;
    cellSize = 1 << cellShift;
    // For level 0 the cell edge is 16 and the reach 16 - 2 = 14.
    cellReach = cellSize - (cellSize >> 3);
    int32_t first[3];
    KvVSegmCells(segm, first, cells);
    for (int a = 0; a < 3; ++a)
        origin[a] = int32_t(uint32_t(first[a]) << cellShift);
    fineLod = layer.GetLod(lodIndex);
    coarseLod = layer.GetLod(lodIndex + 1);
    fineBt = fineLod->GetBtForRead(Shifted(origin, fineLod->GetBtShift()));
    coarseBt = coarseLod->GetBtForRead(Shifted(origin, coarseLod->GetBtShift()));
    fetches = 2;
}

_KvVSegmAccessor::~_KvVSegmAccessor()
{
    coarseBt = {};
    fineBt = {};
}

// The result is the accessor's own handle, not a copy: the next seek through any cursor moves it.
ke::database::ReadBtHandle& _KvVSegmAccessor::GetBt(const int32_t cell[3], const int32_t pos[3])
{
    coarseBt.Seek(Shifted(pos, coarseLod->GetBtShift()));
    ++seeks;
    if (!HoldsVoxels(coarseBt))
        segment->cellMask &= ~KvVSegmCellBit(cell);
    fineBt.Seek(Shifted(pos, fineLod->GetBtShift()));
    ++seeks;
    return fineBt;
}

int _KvVSegmAccessor::FetchBrick(_KvVSegmCursor& cursor, const int32_t cell[3], const int32_t brick[3])
{
    cursor.hasData = 0;
    const auto key = [&](int32_t x, int32_t y, int32_t z) {
        return KvCDBtKey{x, y, z, cursor.source, cursor.lod, uint8_t(cursor.shift)};
    };
    if (cache)
    {
        switch (cache->Lookup(cursor.brick, key(brick[0], brick[1], brick[2])))
        {
        case KvCDTerrainBtCache::kEmpty:
            return 1;
        case KvCDTerrainBtCache::kBrick:
            cursor.hasData = 1;
            return 2;
        default:
            break;
        }
    }
    // Done at the cursor's first cache miss only; later misses seek the brick directly.
    if (!cursor.bt)
    {
        const int32_t p[3] = {brick[0] << cursor.shift, brick[1] << cursor.shift, brick[2] << cursor.shift};
        cursor.bt = &GetBt(cell, p);
        if (!(segment->cellMask & KvVSegmCellBit(cell)))
        {
            // Flipping the lowest bit of each coordinate reaches all eight bricks of the cell:
            // brick (5, 2, 7) covers 4 to 5, 2 to 3 and 6 to 7.
            if (cache)
                for (int i = 0; i < 8; ++i)
                    cache->StoreEmpty(key(brick[0] ^ (i & 1), brick[1] ^ (i >> 1 & 1), brick[2] ^ (i >> 2 & 1)));
            return 0;
        }
    }
    cursor.bt->Seek(brick[0], brick[1], brick[2]);
    ++seeks;
    if (!HoldsVoxels(*cursor.bt))
    {
        if (cache)
            cache->StoreEmpty(key(brick[0], brick[1], brick[2]));
        return 1;
    }
    std::memcpy(cursor.brick, cursor.bt->GetBt(), KvCDTerrainBtCache::kBrickBytes);
    ++fetches;
    cursor.hasData = 1;
    if (cache)
        cache->Store(cursor.brick, key(brick[0], brick[1], brick[2]));
    return 2;
}
