#pragma once

// Oriented boxes against boxes, spheres, segments and capsules. The sphere,
// segment and capsule tests read the box axes from the rows of its rotation
// (null: axis aligned); the box-box test reads them from the columns. A
// sphere-box contact and a segment-box hit need to reach 0.512 DC (the skin)
// past the surface.

#include "kvPhys/CDRec.h"
#include "kvPhys/CDVolume.h"

constexpr float kCDBoxSkin = 0.512f;

// Separating axes over the fifteen axes, each projected radius grown by
// swell.
bool QvVolumeCDTestBoxBox(const QvCDOBBm4& a, const QvCDOBBm4& b, int swell);
bool QvVolumeCDTestSphereBox(const Sphere<float>& sphere, const QvCDOBBm4& box, int swell);
// The sphere-box contact, registered through QvCDRec::AddBoxContact.
int QvVolumeCDIsectSphereBox(const Sphere<float>& sphere, const QvCDOBBm4& box, QvCDRec& cdRec, int orie);
// Leaves the box part of CDScratch for QvVolumeCDIsectSegBox.
template <class M>
bool QvVolumeCDTestSegBox(const KvCDSegment& s, const QvCDOBB<M>& box, int swell);
// The capsule's axis against the box grown by swell + trunc(radius).
template <class M>
bool QvVolumeCDTestCapsBox(const Capsulef& capsule, const QvCDOBB<M>& box, int swell);
// The segment's entry through a face, no farther than hitT; a start inside
// hits at 0.
int QvVolumeCDIsectSegBox(const KvCDSegment& s, const QvCDOBBm4& box, QvCDRec& cdRec);
// The capsule-box and box-box contacts register none: each reports its
// line, the box pair once per run.
int _QvVolumeCDCapsBoxIsect(const Capsulef& capsule, const QvCDOBBm4& box, QvCDRec& cdRec, int orie);
int _QvVolumeCDBoxBoxIsect(const QvCDOBBm4& a, const QvCDOBBm4& b, QvCDRec& cdRec, int orie);
