#pragma once

// Primitives against a planar face of a hierarchy (QvvFacef32). The Isect
// members register a contact or hit in the QvCDRec and return 1, else 0; the
// Test members answer whether the primitive grown by swell reaches the face.
// Only a sphere whose centre lies in front of the face (on its normal's
// side) touches it. The face interior always gives contacts; a corner or an
// edge only when its flags bit is set (24 + i corner i, 28 + i edge i), so a
// mesh can give each shared edge and corner to one face.
//
// Capsules are approximated by their two end spheres; points have only a
// test; boxes and faces are not served. The unserved members return 0 and
// print their message at their 1st, 1001st, 2001st ... call.

#include "kvPhys/CDRec.h"
#include "kvPhys/CDVolume.h"

int QvVolumeCDIsect(const Sphere<float>& prim, const QvvFacef32& face, QvCDRec& cdRec, int orie);
int QvVolumeCDIsect(const Sphere<int32_t>& prim, const QvvFacef32& face, QvCDRec& cdRec, int orie);
int QvVolumeCDIsect(const Capsulef& prim, const QvvFacef32& face, QvCDRec& cdRec, int orie);
// The hit no farther than hitT of a segment running against the normal.
int QvVolumeCDIsect(const KvCDSegment& prim, const QvvFacef32& face, QvCDRec& cdRec, int orie);
int QvVolumeCDIsect(const KvVec3f& prim, const QvvFacef32& face, QvCDRec& cdRec, int orie);
int QvVolumeCDIsect(const QvCDOBBm4& prim, const QvvFacef32& face, QvCDRec& cdRec, int orie);
int QvVolumeCDIsect(const QvvFacef32& prim, const QvvFacef32& face, QvCDRec& cdRec, int orie);

// Unlike the Isect members these accept a sphere exactly at reach.
int QvVolumeCDTest(const Sphere<float>& prim, const QvvFacef32& face, int swell);
int QvVolumeCDTest(const Sphere<int32_t>& prim, const QvvFacef32& face, int swell);
int QvVolumeCDTest(const Capsulef& prim, const QvvFacef32& face, int swell);
int QvVolumeCDTest(const KvCDSegment& prim, const QvvFacef32& face, int swell);
// The face widened by swell in its plane and thickened by it on both sides.
int QvVolumeCDTest(const KvVec3f& prim, const QvvFacef32& face, int swell);
int QvVolumeCDTest(const QvCDOBBm4& prim, const QvvFacef32& face, int swell);
int QvVolumeCDTest(const QvvFacef32& prim, const QvvFacef32& face, int swell);

