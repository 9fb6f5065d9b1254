#pragma once

// A hierarchy against the voxels of a voxel segment: the element tree and
// the voxel levels (segment, cell, BT, 4 x 4 x 4 block, 2 x 2 x 2 block,
// voxel) descend together, an element larger than the node it meets being
// replaced by its children. Node spheres use the exact half-diagonal of the
// voxel. Capsule and float-sphere elements end in voxel contacts; integer
// spheres only bound; faces are not served (a line once per run) and a
// HELM_NODE hides its subtree. Bricks come through the accessor's cache.
// Returns 0, or count once it reaches the record's limit. With the record's
// debug shapes set, each walk adds the segment's box (blue), each cell an
// element reaches (red) and the voxels of every 13th voxel byte handled
// (green spheres; capsule and sphere leaves counted apart, process-wide).

#include "kvPhys/CDRec.h"
#include "kvPhys/VSegmAccessor.h"
#include "kvPhys/VolumeHierarchy.h"

int QvVolumeCDIsect(const QvvHierarchyElm* chain, _KvVSegmAccessor& segm, QvCDRec& cdRec, int orie);
