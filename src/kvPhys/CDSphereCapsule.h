#pragma once

// The collision routines of spheres, capsules and segments. The tests
// (QvVolumeCDTest...) answer whether two primitives come within the integer
// swell; the intersections (QvVolumeCDIsect) record a hit in the QvCDRec and
// return 1, or return 0. Every routine counts its CDStats entry and leaves
// its distances and closest points in CDScratch.
//
// Parallel capsules overlap only when their segments, not just their lines,
// come within reach; a segment starting inside a capsule hits at t = 0.

#include "kvPhys/CDRec.h"
#include "kvPhys/CDVolume.h"

// Whether the capsules come closer than ra + rb + swell (touching does not
// count). Leaves distanceSq, and closestA and closestB where it computes
// them: always once the lines are near enough, in the parallel case only
// with wantPoints.
bool QvVolumeCDTestCapsCaps(const Capsulef& a, const Capsulef& b, int swell, bool wantPoints);
// (reach + radius)^2 > |q - p|^2, q the closest axis point (axisPoint).
bool QvVolumeCDTestCapsPoint(const KvVec3f& p, float reach, const Capsulef& capsule);
// Whether the segment comes within float(swell) + r of the centre.
bool QvVolumeCDTestSegSphere(const KvCDSegment& s, const Sphere<float>& sphere, int swell);
// The segment's first hit on the capsule grown by swellInt, at t >= 0; the
// caller counts the test.
int QvVolumeCDIsect(const KvCDSegment& s, const Capsulef& capsule, QvCDRec& cdRec);
// The ray's entry and exit parameters on the sphere; false when it misses.
bool QvCDRaySphere(const KvVec3f& origin, const KvVec3f& dir, const KvVec3f& centre, float radius, float& nearT,
                   float& farT);
// |dir x (p - p0)|^2: the squared distance of p from the axis line.
float CapsuleLineDistanceSq(const Capsulef& capsule, const KvVec3f& p);
