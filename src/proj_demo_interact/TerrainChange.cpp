#include "proj_demo_interact/TerrainChange.h"

#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "ke_raytrace_box/AABB3iOps.h"

#include <algorithm>

AABB3i DemoTerrainChangeUpdate(const TerrainChangeRegion& region, const _KvVPlotterHead* terrain, int64_t /*frame*/)
{
    AABB3i changed;
    changed.InitEmpty(true);
    for (const AABB3i& box : region.boxes)
        if (box.IsValid(true))
            changed.Extend(box);
    if (!changed.IsValid(true))
        return changed;
    const int32_t step = terrain && terrain->lodRecordCount > 0 ? terrain->levelCaches[0].VoxelSize() : 1;
    AABB3iAlignToStep(changed, std::max(1, step));
    return changed;
}
