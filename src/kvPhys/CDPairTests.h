#pragma once

// The pre-tests and simple contacts of the pair walk: boolean tests of every
// pair of simple primitives with the record's remaining swell, and the
// contact routines that measure a penetration and register it in the
// QvCDRec. Strict tests need the squared distance below the squared reach,
// inclusive ones allow it equal. Every test counts itself in CDStats first.

#include "kvPhys/CDBox.h"
#include "kvPhys/CDRec.h"
#include "kvPhys/CDSphereCapsule.h"
#include "kvPhys/CDVolume.h"

// Pre-tests.
bool QvVolumeCDTestSphiSphi(const Sphere<int32_t>& a, const Sphere<int32_t>& b, int swell);
bool QvVolumeCDTestSphfSphi(const Sphere<float>& a, const Sphere<int32_t>& b, int swell);
bool QvVolumeCDTestPointSphi(const KvVec3f& p, const Sphere<int32_t>& b, int swell);
bool QvVolumeCDTestSegSphi(const KvCDSegment& s, const Sphere<int32_t>& b, int swell);
// QvVolumeCDTestCapsPoint after rejecting on any axis farther than length +
// radius + reach from p0.
bool QvVolumeCDTestCapsPointPre(const KvVec3f& p, float reach, const Capsulef& capsule);
bool QvVolumeCDTestPointBox(const KvVec3f& p, const QvCDOBBm4& box, int swell);
// The capsules' midpoint spheres first, then QvVolumeCDTestCapsCaps.
bool QvVolumeCDTestCapsCapsPre(const Capsulef& a, const Capsulef& b, int swell);
// The segment as a capsule of radius 0, counted as a segment test.
bool QvVolumeCDTestSegCaps(const KvCDSegment& s, const Capsulef& capsule, int swell);

// Contacts; orie 1 when the first primitive is the collidee.
int QvVolumeCDIsect(const Sphere<int32_t>& a, const Sphere<int32_t>& b, QvCDRec& cdRec, int orie);
int QvVolumeCDIsect(const Sphere<float>& a, const Sphere<int32_t>& b, QvCDRec& cdRec, int orie);
// The sphere (centre, radius) against the capsule; axisRejection selects the
// pre-test form of the capsule-point test.
int QvVolumeCDIsectSphereCaps(const KvVec3f& centre, float radius, const Capsulef& capsule, QvCDRec& cdRec,
                              int orie, bool axisRejection);
int QvVolumeCDIsect(const Capsulef& a, const Capsulef& b, QvCDRec& cdRec, int orie);
// The point against the sphere; registers by itself.
int QvVolumeCDIsectPointSphere(const KvVec3f& p, const KvVec3f& centre, float radius, QvCDRec& cdRec, int orie);
// Segment hits, no farther than hitT; a start inside hits at 0. The
// integer sphere of a pair tags the hit 2, the float sphere 1.
int QvVolumeCDIsect(const KvCDSegment& s, const Sphere<int32_t>& sphere, QvCDRec& cdRec);
int QvVolumeCDIsect(const KvCDSegment& s, const Sphere<float>& sphere, QvCDRec& cdRec);
// The hit on an integer sphere inside a hierarchy or a voxel segment: tagged
// 1, as a float sphere's, since only the pair's own sphere is tagged 2.
int QvVolumeCDIsectSegSphi(const KvCDSegment& s, const Sphere<int32_t>& sphere, QvCDRec& cdRec);
int QvVolumeCDIsectSegCaps(const KvCDSegment& s, const Capsulef& capsule, QvCDRec& cdRec);
int QvVolumeCDIsect(const QvCDOBBm4& box, const Sphere<int32_t>& sphere, QvCDRec& cdRec, int orie);
