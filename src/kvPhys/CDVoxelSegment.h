#pragma once

// Simple primitives against the voxels of a voxel segment. Every voxel is a
// sphere of 7/8 of its edge centred in it; the segment is descended cell,
// BT, 4 x 4 x 4 block, 2 x 2 x 2 block, voxel, entering a node only when
// the primitive grown by the record's swellInt reaches the node's bounding
// sphere, children nearest the primitive first. Cells the coarse LOD shows
// empty are dropped from the segment's cellMask on the way. The contacts go
// into the record; each overload returns 0.

#include "kvPhys/CDRec.h"
#include "kvPhys/VSegmAccessor.h"

int QvVolumeCDIsect(const Capsulef& prim, _KvVSegmAccessor& segm, QvCDRec& cdRec, int orie);
int QvVolumeCDIsect(const Sphere<int32_t>& prim, _KvVSegmAccessor& segm, QvCDRec& cdRec, int orie);
int QvVolumeCDIsect(const Sphere<float>& prim, _KvVSegmAccessor& segm, QvCDRec& cdRec, int orie);
int QvVolumeCDIsect(const KvCDSegment& prim, _KvVSegmAccessor& segm, QvCDRec& cdRec, int orie);
int QvVolumeCDIsect(const KvVec3f& prim, _KvVSegmAccessor& segm, QvCDRec& cdRec, int orie);
int QvVolumeCDIsect(const QvCDOBBm4& prim, _KvVSegmAccessor& segm, QvCDRec& cdRec, int orie);

// The capsule against the voxel sphere (v, b): reach tested with swellLeft,
// depth measured with swellInt. 1 when a contact was registered.
int QvVolumeCDIsectVoxel(const Capsulef& prim, const KvVec3f& v, float b, QvCDRec& cdRec, int orie);
// The float sphere against the voxel sphere, swellInt for both.
int QvVolumeCDIsectVoxel(const Sphere<float>& prim, const KvVec3f& v, float b, QvCDRec& cdRec, int orie);
