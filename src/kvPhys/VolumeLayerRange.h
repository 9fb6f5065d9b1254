#pragma once

// The physics side of a voxel edit: after the voxels of a box changed in a
// collection's layers, the physics voxel caches must not answer from what
// they learnt before. The terrain brick cache forgets the bricks of the
// selected collections that meet the box, and every voxel segment volume of
// the object world on those collections reopens its cells that meet the
// box, which the segment's walk had marked empty and never looks at again
// otherwise. Physics thread (or a caller that holds the physics still).

#include "kv_t/Geometry.h"

#include <cstdint>

class KvCDTerrainBtCache;
class QvObjWorld;

// What the physics keeps of the voxels: the object world's segment
// volumes and, when there is one, the brick cache.
struct KvPhysVoxelCaches
{
    QvObjWorld* world = nullptr;
    KvCDTerrainBtCache* bricks = nullptr;
};

// The voxels changed in the box (DC, exclusive max) in the collections whose
// bits are set in collectionMask (bit n: layer-manager slot n). kind 3 is a
// changed region, the only kind there is; another kind does nothing and
// gives -1. Otherwise the number of bricks forgotten and cells reopened.
int32_t KvVolumeLayerRangeAABB(const KvPhysVoxelCaches& caches, const AABB3i& box, uint64_t collectionMask, int kind);
