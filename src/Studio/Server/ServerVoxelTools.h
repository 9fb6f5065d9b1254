#pragma once

// Developer tools of the server's scripts on the common collection (0) of
// the voxel scene: they write test geometry through its plotter head's
// level-0 pen, rebuild its levels and draw its normals. Positions are
// level-0 voxel indices shifted by that level's voxel-size shift; regions
// are DC boxes. They run on the main thread and log their progress.

#include "kv_t/Geometry.h"

#include <climits>
#include <cstdint>

namespace ke::studio
{
class FirstScene;

// A block of maxX x maxY x maxZ voxels in bands of patternSize along z:
// green with the normal (0, 0, -1) in even bands, yellow with (0, 0, 1) in
// odd ones; then the occupancy levels, the hidden voxels of level 0 and the
// C32 levels over the written region. A count of 0 or less writes nothing.
// Throws std::invalid_argument for a patternSize below 1, for a count
// whose last voxel has no int32 coordinate at the pen's level, and for a
// block whose last voxel lies past the cells the layers hold, before writing;
// without a voxel scene or its colour and normal layers it logs one error
// line and writes nothing.
void MakeVoxelScene(FirstScene* voxels, int64_t maxZ, int64_t maxY, int64_t maxX, int64_t patternSize);

// The staircase: in each of 128 layers along z a right triangle whose row
// y holds 4 * (y + 1) voxels along x, green, yellow where IsStaircaseTop;
// then the occupancy levels, the hidden voxels of level 0 and the C32
// levels over it. Without a voxel scene or its layers it logs one error
// line and writes nothing.
inline constexpr int32_t kStaircaseRows = 128;
inline constexpr int32_t kStaircaseStep = 4;
constexpr bool IsStaircaseTop(int32_t x, int32_t y)
{
    return y > kStaircaseRows - 1 - (kStaircaseRows - x / kStaircaseStep) / 2;
}
void GenTestVoxelScene(FirstScene* voxels);

// The 4 x 3 x 4 checkerboard of mid and dark grey, its middle row (y 1)
// with the normal (1, 0, 0), each of whose 16 positions is logged; then the
// occupancy, C32 and N16 levels over it.
void GenTestVoxelScene2(FirstScene* voxels);
// The white shell of a 16 x 8 x 8 box (520 voxels); then its occupancy
// levels, and its colours compressed into the 4-bit colour layer with that
// layer's levels.
void GenTestVoxelScene3(FirstScene* voxels);

// The region of the rebuilds when a script gives no corners.
constexpr AABB3i kWholeRegion{INT_MIN, INT_MIN, INT_MIN, INT_MAX, INT_MAX, INT_MAX};

// The level-0 normals of the region (DC) from the occupancy, then the N16
// and C32 levels from level 1 up over the box the normals were written in,
// by the gradient method. False (logged) when the normals cannot be made.
bool RebuildLODsGradientMethod(FirstScene* voxels, const AABB3i& region);

// The level-0 normals of the region, then levels 1 up of both the C32 and
// the N16 layer by brightness-weighted averaging; nothing without a C32
// layer, and no levels when the normals cannot be made.
void RebuildLODsBrightnessMethod(FirstScene* voxels, const AABB3i& region);

// Debug lines along the N16 normals of level lodI of the common collection,
// three voxels long, in the level's colour: one per voxel with a normal, or
// with perBrick the first of each brick. Returns the number of lines, or -1
// (logging one error line) without an N16 layer or for a lodI outside its
// levels and the 20 level colours. Without a lines object nothing is drawn.
int64_t ShowAllNormals(FirstScene* voxels, int64_t lodI, bool perBrick);
} // namespace ke::studio
