#pragma once

// The project's terrain-change update: a region of changed terrain (up to
// five boxes) aligned to the terrain collection's voxel step; the terrain
// collidees it would regenerate are not part of this system, so the update
// only reports the box it covers.

#include "kv_t/Geometry.h"

#include <cstdint>

class _KvVPlotterHead;

struct TerrainChangeRegion
{
    int32_t objectIndex = -1;
    uint8_t flag = 1;
    uint8_t secondFlag = 0;
    AABB3i boxes[5];

    TerrainChangeRegion()
    {
        for (AABB3i& box : boxes)
            box.InitEmpty(true);
    }
};

// The union of the region's non-empty boxes aligned outward to the step of
// the terrain's finest level (1 DC without one); empty when every box is.
AABB3i DemoTerrainChangeUpdate(const TerrainChangeRegion& region, const _KvVPlotterHead* terrain, int64_t frame);
