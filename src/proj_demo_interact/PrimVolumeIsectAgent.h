#pragma once

// _PrimVolumeIsectAgent: finds where a ray thickened by a margin first meets
// the voxel matter of the demo project's static collections. One agent
// serves one query on one thread.
//
// The tests below are the agent's fixed formulas: the segment box, the
// separating-axis test of a segment against a box, the LOD test against the
// agent's threshold T and the thick-ray sphere test. Touching counts as
// overlap in every test.

#include "proj_demo_interact/PrimGeometry.h"

#include <cstdint>

class _PrimVolumeIsectAgent
{
public:
    // Per axis the truncated extent of the origin and the end point.
    static AABB3i SegmentBox(const PrimRay& ray);
    // The segment against the box of that centre and half extent grown by
    // margin (half extent and margin summed as integers).
    static bool SegmentBoxTest(const PrimRay& ray, const KvVec3i& centre, int32_t halfExtent, int32_t margin);
    // The ray as a capsule of radius margin against the sphere: on a hit the
    // ray's length becomes the distance of first contact (0 from inside);
    // a miss leaves it, so a run of tests keeps the nearest hit.
    static bool SphereTest(PrimRay& ray, const PrimSphere& sphere, int32_t margin);

    // (size x factor)^2 > T^2 x the squared distance from p to the box
    // [boxMin, boxMin + size]: with T 0 every box of non-zero size passes.
    bool LodTest(const KvVec3f& p, const KvVec3i& boxMin, int32_t size, float factor) const;

    float lodThreshold = 0.0f;
};
