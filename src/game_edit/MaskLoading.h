#pragma once

// LoadMask: fills an edit cache's volume mask (which voxels exist) and
// visibility mask (the set voxels with at least one empty face neighbour)
// from the voxel database, BT by BT over the cache's full box at its pen's
// level. Cells that the sphere or clip box excludes stay not loaded (state
// 0); cells that the level three steps coarser shows empty are marked empty
// without reading the fine level; every empty cell shares one zero brick.
// Loading never makes a cell modified.
//
// Absent BTs, absent coarse BTs and an unbound coarse window give empty
// cells, never errors. Runs on the thread that owns the cache, after its
// Init, inside the named timer "LoadMask" (stopped on exceptions too); the
// elapsed time goes to the cache's load slot.

#include "game_edit/EffectCache.h"

#include <optional>

struct MaskLoadParams
{
    // Consult the volume three levels coarser first (when the cache has it).
    uint8_t coarseCheck = 0;
    std::optional<AABB3i> clip;
    std::optional<EditSphere> sphere;
};

// The sphere's centre truncated to integers and clamped into the box (max
// inclusive): true when that point lies strictly within the radius of the
// real centre.
bool SphereTouchesBox(const AABB3i& box, const EditSphere& sphere);

void LoadMask(EffectCache<64>& cache, bool volumeMask, bool visibilityMask, const MaskLoadParams& params);
