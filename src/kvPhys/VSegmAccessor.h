#pragma once

// Reading a voxel segment's layer brick by brick for the voxel collision
// tests. The accessor holds one read handle on the segment's LOD (fine: the
// bricks the tests look at, one BT of 2^(L+3) DC each) and one on the next
// coarser LOD, whose BT at a segment cell's place tells at one seek that
// the whole cell (2 x 2 x 2 bricks) is empty; such a cell's bit is cleared
// in the segment's cellMask, and stays cleared. The terrain brick cache,
// when given, answers repeated fetches without the database.
//
// An accessor lives for one pair test; both LODs must exist (the pair walk
// checks). Physics thread only.

#include "Database/Layer.h"
#include "kvPhys/CDTerrainBtCache.h"
#include "kvPhys/CDVolume.h"

#include <cstdint>

struct _KvVSegmAccessor;

// One brick walk of a voxel test.
struct _KvVSegmCursor
{
    ke::database::ReadBtHandle* bt = nullptr; // the accessor's fine handle once positioned
    KvCDTerrainBtCache* cache = nullptr;
    uint8_t hasData = 0;
    int32_t shift = 0; // a brick covers 2^shift DC
    uint32_t source = 0;
    uint8_t lod = 0;
    uint8_t brick[KvCDTerrainBtCache::kBrickBytes] = {};

    explicit _KvVSegmCursor(const _KvVSegmAccessor& accessor);
};

struct _KvVSegmAccessor
{
    int32_t origin[3];  // DC of the first cell
    int32_t cellSize;   // 2^(L+4) DC
    int32_t cellShift;  // L + 4
    int32_t cellReach;  // seven eighths of the cell edge
    int32_t cells[3];   // 1 to 4 per axis
    uint32_t lodIndex;
    _KvVSegm* segment;
    ke::database::VLod* fineLod;
    ke::database::VLod* coarseLod;
    ke::database::ReadBtHandle fineBt;
    ke::database::ReadBtHandle coarseBt;
    KvCDTerrainBtCache* cache;
    int32_t seeks = 0;
    int32_t fetches = 0;

    _KvVSegmAccessor(_KvVSegm& segm, ke::database::ILayer& layer, KvCDTerrainBtCache* brickCache);
    ~_KvVSegmAccessor();
    _KvVSegmAccessor(const _KvVSegmAccessor&) = delete;
    _KvVSegmAccessor& operator=(const _KvVSegmAccessor&) = delete;

    // Positions both handles at pos (DC) of the segment cell; clears the
    // cell's bit when the coarse LOD shows it empty. The fine handle.
    ke::database::ReadBtHandle& GetBt(const int32_t cell[3], const int32_t pos[3]);
    // 0: the segment cell is empty; 1: the brick is; 2: its bytes are in the
    // cursor. brick is in fine BT units.
    int FetchBrick(_KvVSegmCursor& cursor, const int32_t cell[3], const int32_t brick[3]);
};

// The segment's shape word: LOD bits 8-11, level L bits 12-16, cells per
// axis minus 1 in bits 17-18, 19-20, 21-22.
inline uint32_t KvVSegmLod(const _KvVSegm& s)
{
    return s.shape >> 8 & 15u;
}
inline int32_t KvVSegmLevel(const _KvVSegm& s)
{
    return int32_t(s.shape >> 12 & 31u);
}
// The segment's first cell (x, y, z in cells of 2^(L+4) DC) and its cells
// per axis.
void KvVSegmCells(const _KvVSegm& s, int32_t first[3], int32_t cells[3]);
// The bit of cell (x, y, z) in cellMask.
inline uint64_t KvVSegmCellBit(const int32_t cell[3])
{
    return uint64_t(1) << (cell[0] + 4 * cell[1] + 16 * cell[2]);
}
