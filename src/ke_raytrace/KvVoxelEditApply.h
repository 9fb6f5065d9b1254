#pragma once

// Applying a finished voxel edit to a collection: once an edit is in the
// finest level, the levels of detail of the edited layers are rebuilt over
// the changed boxes (hidden voxels removed on request), and the physics
// voxel caches and the renderer's nodes inside the union of the boxes are
// invalidated through the owner's hooks. Runs on the caller's thread; the
// head and its database must not be used elsewhere meanwhile.

#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kv_t/Geometry.h"

#include <cstdint>
#include <functional>

// A finished edit, boxes in DC at level 0. A box counts for the LOD step
// when min < max on every axis, for the union when min.x <= max.x.
struct KvVoxelEdit
{
    // The bit of the collection's renderer entity and physics layer group.
    int32_t entityIndex = 0;
    uint8_t removeHidden = 0;
    uint8_t reportTiming = 0;
    // Colour 16, colour 32 and normals changed here.
    AABB3i otherBox{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MIN};
    // The volume changed here by earlier work.
    AABB3i volumeBox{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MIN};
    // The volume changed here by this edit.
    AABB3i editBox{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MIN};
    AABB3i colourBox{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MIN};
    AABB3i normalBox{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MIN};
};

// What the caller's side offers. The hooks stand for the physics voxel
// caches and the voxel volume renderer, which live above this library; an
// unset hook is skipped.
struct KvVoxelEditOwner
{
    // Invalidates the cached levels of the layer groups in the mask inside
    // the box and updates the objects using them (kind 3).
    std::function<void(const AABB3i& box, uint64_t layerMask, int kind)> invalidatePhysics;
    // Invalidates the render nodes of the entities in the mask inside the
    // box so that they are rebuilt (kind 2).
    std::function<void(const AABB3i& box, int kind, uint64_t entityMask)> invalidateRenderer;
};

class KvVoxelEditApply
{
public:
    // RegenerateLODs, then NotifyCaches. colourLayerIndex: the database
    // index of the colour layer to rebuild, -1 for none.
    KvVoxelEditApply(KvVoxelEditOwner& owner, const KvVoxelEdit& edit, _KvVPlotterHead& head, int colourLayerIndex);

    // Rebuilds, from each slot's level in the head's first record to its
    // layer's last level: the volume over the edit box (joined with the
    // volume box when they overlap) or else over the volume box, then the
    // colour layer, hidden voxels in slots 6 and 11 over that region grown
    // by one voxel, and slots 5, 6 and 11 over the other and normal boxes.
    static void RegenerateLODs(const KvVoxelEdit& edit, _KvVPlotterHead& head, int colourLayerIndex);
    // The union of the edit, volume, other and colour boxes, aligned to the
    // level-0 voxel, to the physics and renderer hooks; an entity index
    // outside 0..63 selects nothing.
    static void NotifyCaches(KvVoxelEditOwner& owner, const KvVoxelEdit& edit, _KvVPlotterHead& head);
};
