/*
 * Merges the valid boxes of a changed terrain region into one box on the voxel grid.
 */
#include "proj_demo_interact/TerrainChange.h"

#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kv_t/Geometry.h"

#include <algorithm>

AABB3i DemoTerrainChangeUpdate(const TerrainChangeRegion& region, const _KvVPlotterHead* terrain, int64_t /*frame*/)
{
    AABB3i changed;
    changed.InitEmpty(true);
    for (const AABB3i& box : region.boxes)
        if (box.IsValid(true))
            changed.Extend(box);
    // Returns before the alignment, so an empty result keeps its inverted empty form.
    if (!changed.IsValid(true))
        return changed;
    const int32_t step = terrain && terrain->lodRecordCount > 0 ? terrain->levelCaches[0].VoxelSize() : 1;
    changed.AlignToStep(std::max(1, step));
    return changed;
}
