#pragma once

// Surface statistics of a 1-bit layer: over a range of LODs (first in the low
// 32 bits of lodRange, last in the high 32), the BTs, their set voxels, the
// BTs with surface voxels and the surface voxels (set voxels with a clear
// face neighbour, neighbours across BT faces read through a 6 x 6 x 6 window
// that may derive missing cells from the next coarser LOD).

#include "Database/Layer.h"

#include <cstdint>

namespace ke::database
{
struct SurfaceStats
{
    uint64_t btCount = 0;
    uint64_t surfaceBtCount = 0;
    uint64_t surfaceVoxelCount = 0;
    uint64_t totalVoxelCount = 0;
};

namespace _QvVolumeSurfaceUtil
{
// box: a DC box to walk (null: every BT of each LOD).
SurfaceStats _SurfStats(ILayerManager& manager, int32_t layerIndex, const AABB3i* box, uint64_t lodRange,
                        bool useCoarserLod, bool verbose);
} // namespace _QvVolumeSurfaceUtil
} // namespace ke::database
