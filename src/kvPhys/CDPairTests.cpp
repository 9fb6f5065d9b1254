/*
 * Tests and measures pairs of simple volumes for the pair walk. Boolean tests reject cheaply where
 * they can, on an axis or a bounding sphere, before the exact comparison; contact routines find
 * distance and depth and enter the result in the QvCDRec. CDScratch carries values between steps:
 * the capsule tests leave their nearest points there, and the routines that end in
 * AddSphereContact put distance and depth there before the call.
 */
#include "kvPhys/CDPairTests.h"


#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
KvVec3f Centre(const Sphere<int32_t>& s)
{
    return {float(s.x), float(s.y), float(s.z)};
}

KvVec3f Centre(const Sphere<float>& s)
{
    return {s.x, s.y, s.z};
}

// Integer sums in 64 bits, so that no swell or radius overflows.
int64_t Abs64(int64_t v)
{
    return v < 0 ? -v : v;
}

// Each capsule is first wrapped in a sphere around its midpoint with radius length / 2 + radius.
// Two capsules of length 4 and radius 1 with no swell give a bound of 6, so midpoints 6 apart are
// already rejected, the comparison being strict. With wantPoints set, the full test also leaves
// the closest points in CDScratch for the contact routine.
bool CapsulePairPre(const Capsulef& a, const Capsulef& b, int swell, bool wantPoints)
{
    const KvVec3f ma = a.p0 + a.dir * (a.length * 0.5f);
    const KvVec3f mb = b.p0 + b.dir * (b.length * 0.5f);
    const KvVec3f gap = mb - ma;
    const float bound = a.radius + b.radius + float(swell) + (a.length + b.length) * 0.5f;
    if (!(KvDot(gap, gap) < bound * bound))
    {
        // A pair rejected here never reaches the full test, so it is counted on this path instead.
        CountCDStat(kCDStatCapsCaps);
        return false;
    }
    return QvVolumeCDTestCapsCaps(a, b, swell, wantPoints);
}

// Finds where the segment enters the swollen sphere. The direction must have unit length, so that
// the cross product gives the distance to the line and tc the position of the nearest point on it.
// For origin 0, direction x, length 10 and a sphere at (5, 3, 0) with r = 5, tc is 5 and h is 4:
// the line is inside from 1 to 9 and the hit is at 1. With hitT at 0.5 that hit would be too far
// and is dropped.
int SegmentSphereHit(const KvCDSegment& s, const KvVec3f& c, float radius, bool rejectAlong, int32_t kind,
                     QvCDRec& cdRec)
{
    CountCDStat(kCDStatSegSphere);
    const float r = float(cdRec.swellInt) + radius;
    const KvVec3f v = c - s.origin;
    const KvVec3f across = KvCross(v, s.dir);
    if (!(KvDot(across, across) <= r * r)) // NaN input misses too
        return 0;
    const float tc = KvDot(v, s.dir);
    // This only saves the square root: h is at most r, so a sphere this far off either end would
    // also fail the interval test below.
    if (rejectAlong && (tc < -r || tc > s.length + r))
        return 0;
    const KvVec3f gap = s.origin + s.dir * tc - c;
    // For a line that just grazes the sphere, rounding can push the difference slightly below
    // zero; fabs keeps the root from turning into NaN.
    const float h = std::sqrt(std::fabs(r * r - KvDot(gap, gap)));
    if (!(tc + h >= 0.0f && tc - h <= std::min(s.length, cdRec.hitT)))
        return 0;
    CountCDStat(kCDStatSegSphereHits);
    cdRec.AddHit(s, std::max(tc - h, 0.0f));
    cdRec.hitSegment = s;
    cdRec.hitKind = kind;
    cdRec.hitSphere = {c, r};
    cdRec.hitOffset = cdRec.sidePoint[1] - c;
    return 1;
}
} // namespace

bool QvVolumeCDTestSphiSphi(const Sphere<int32_t>& a, const Sphere<int32_t>& b, int swell)
{
    CountCDStat(kCDStatSphereSphere);
    const int64_t reach = int64_t(swell) + a.r + b.r;
    const int64_t dx = int64_t(b.x) - a.x, dy = int64_t(b.y) - a.y, dz = int64_t(b.z) - a.z;
    // A negative reach fails here, before squaring could make it look positive. With radii 3 and 4
    // and swell 1 the reach is 8: offsets of 6 on two axes pass this box check but fail the sphere
    // test below, 72 against 64.
    if (Abs64(dx) > reach || Abs64(dy) > reach || Abs64(dz) > reach)
        return false;
    const float fx = float(dx), fy = float(dy), fz = float(dz), fr = float(reach);
    return fx * fx + fy * fy + fz * fz <= fr * fr;
}

bool QvVolumeCDTestSphfSphi(const Sphere<float>& a, const Sphere<int32_t>& b, int swell)
{
    CountCDStat(kCDStatSphereSphere);
    const float reach = float(swell) + a.r + float(b.r);
    const KvVec3f d = Centre(b) - Centre(a);
    // The comparison is written negated so that a NaN coordinate is rejected as well.
    if (!(std::fabs(d.x) <= reach))
        return false;
    return KvDot(d, d) < reach * reach;
}

bool QvVolumeCDTestPointSphi(const KvVec3f& p, const Sphere<int32_t>& b, int swell)
{
    CountCDStat(kCDStatPointSphere);
    const float reach = float(int64_t(b.r) + swell);
    const KvVec3f d = Centre(b) - p;
    if (!(std::fabs(d.x) <= reach))
        return false;
    return KvDot(d, d) < reach * reach;
}

bool QvVolumeCDTestSegSphi(const KvCDSegment& s, const Sphere<int32_t>& b, int swell)
{
    CountCDStat(kCDStatSegSphere);
    const float reach = float(int64_t(b.r) + swell);
    const KvVec3f c = Centre(b);
    const KvVec3f across = KvCross(c - s.origin, s.dir);
    // First the distance to the endless line, then the distance to the nearest point of the
    // segment itself. A sphere of radius 2 at 13 along a segment of length 10 passes the first
    // check, but t is clamped to 10 and the remaining gap of 3 is a miss.
    if (!(KvDot(across, across) <= reach * reach))
        return false;
    const float t = std::clamp(KvDot(c - s.origin, s.dir), 0.0f, s.length);
    const KvVec3f gap = s.origin + s.dir * t - c;
    return KvDot(gap, gap) <= reach * reach;
}

bool QvVolumeCDTestCapsPointPre(const KvVec3f& p, float reach, const Capsulef& capsule)
{
    // No point of the capsule lies farther than length + radius from p0, whatever its direction,
    // so a larger offset on one axis rules out contact.
    const float bound = capsule.length + capsule.radius + reach;
    for (int i = 0; i < 3; ++i)
        if (!(std::fabs(capsule.p0[i] - p[i]) <= bound))
        {
            CountCDStat(kCDStatCapsPoint);
            return false;
        }
    return QvVolumeCDTestCapsPoint(p, reach, capsule);
}

bool QvVolumeCDTestPointBox(const KvVec3f& p, const QvCDOBBm4& box, int swell)
{
    const KvVec3f d = p - box.centre;
    const float grow = float(swell);
    const KvVec3f h = box.half;
    const float bound = (grow + h.x) * (grow + h.x) + (grow + h.y) * (grow + h.y) + (grow + h.z) * (grow + h.z);
    if (!(KvDot(d, d) <= bound))
        return false;
    for (int i = 0; i < 3; ++i)
    {
        // The rows of the rotation are the box's axes; without a rotation the world axes are used.
        const KvVec3f axis = box.rotation ? KvVec3f{(*box.rotation)(i, 0), (*box.rotation)(i, 1), (*box.rotation)(i, 2)}
                                          : KvVec3f{i == 0 ? 1.0f : 0.0f, i == 1 ? 1.0f : 0.0f, i == 2 ? 1.0f : 0.0f};
        if (!(std::fabs(KvDot(d, axis)) < h[i]))
            return false;
    }
    return true;
}

bool QvVolumeCDTestCapsCapsPre(const Capsulef& a, const Capsulef& b, int swell)
{
    return CapsulePairPre(a, b, swell, false);
}

bool QvVolumeCDTestSegCaps(const KvCDSegment& s, const Capsulef& capsule, int swell)
{
    CountCDStat(kCDStatSegCaps);
    // The capsule test counts itself as a capsule pair. Its counter is put back afterwards,
    // leaving only the segment count.
    const int32_t before = CDStats[kCDStatCapsCaps];
    const bool overlap = CapsulePairPre(Capsulef{s.origin, s.dir, s.length, 0.0f}, capsule, swell, false);
    CDStats[kCDStatCapsCaps] = before;
    return overlap;
}

int QvVolumeCDIsect(const Sphere<int32_t>& a, const Sphere<int32_t>& b, QvCDRec& cdRec, int orie)
{
    CountCDStat(kCDStatSphereSphere);
    const int64_t reach = int64_t(cdRec.swellInt) + a.r + b.r;
    const int64_t dx = int64_t(b.x) - a.x;
    if (Abs64(dx) > reach)
        return 0;
    const KvVec3f d = Centre(b) - Centre(a);
    const float r = float(reach);
    const float dSq = KvDot(d, d);
    if (!(dSq <= r * r))
        return 0;
    // The small addend keeps the distance above zero when the centres coincide. Centres 6 apart
    // with a reach of 8 give a depth of about 1.9999.
    const float dist = std::sqrt(dSq) + 0.0001f;
    CDScratch.distance = dist;
    CDScratch.depth = r - dist;
    cdRec.AddSphereContact(Centre(a), float(a.r), Centre(b), float(b.r), orie);
    return 1;
}

int QvVolumeCDIsect(const Sphere<float>& a, const Sphere<int32_t>& b, QvCDRec& cdRec, int orie)
{
    CountCDStat(kCDStatSphereSphere);
    const float r = float(b.r) + a.r + float(cdRec.swellLeft);
    const KvVec3f d = Centre(b) - Centre(a);
    if (!(std::fabs(d.x) <= r))
        return 0;
    CountCDStat(kCDStatSphereSphere);
    const float dSq = KvDot(d, d);
    if (!(dSq <= r * r))
        return 0;
    const float dist = std::sqrt(dSq) + 0.0001f;
    CDScratch.distance = dist;
    CDScratch.depth = r - dist;
    cdRec.AddSphereContact(Centre(a), a.r, Centre(b), float(b.r), orie);
    return 1;
}

int QvVolumeCDIsectSphereCaps(const KvVec3f& centre, float radius, const Capsulef& capsule, QvCDRec& cdRec, int orie,
                              bool axisRejection)
{
    const float reach = float(cdRec.swellLeft) + radius;
    if (!(axisRejection ? QvVolumeCDTestCapsPointPre(centre, reach, capsule)
                        : QvVolumeCDTestCapsPoint(centre, reach, capsule)))
        return 0;
    // The capsule-point test has just left the nearest point of the axis in CDScratch, so no other
    // test may run in between. From here on the contact is that of two spheres, the capsule's
    // being centred on that point.
    const KvVec3f q = CDScratch.axisPoint;
    const KvVec3f gap = centre - q;
    const float dist = std::sqrt(KvDot(gap, gap)) + 1e-8f;
    CDScratch.distance = dist;
    CDScratch.depth = radius + capsule.radius + float(cdRec.swellInt) - dist;
    CountCDStat(kCDStatSphereCapsContacts);
    cdRec.AddSphereContact(centre, radius, q, capsule.radius, orie);
    // AddSphereContact counts a sphere contact; it is taken back because this one is already
    // counted as sphere against capsule.
    UncountCDStat(kCDStatSphereContacts);
    return 1;
}

int QvVolumeCDIsect(const Capsulef& a, const Capsulef& b, QvCDRec& cdRec, int orie)
{
    // Points are requested here because the closest points and the squared distance are read from
    // CDScratch below.
    if (!CapsulePairPre(a, b, cdRec.swellInt, true))
        return 0;
    const float dist = std::sqrt(CDScratch.distanceSq) + 1e-8f;
    CDScratch.distance = dist;
    CDScratch.depth = a.radius + b.radius + float(cdRec.swellInt) - dist;
    cdRec.AddSphereContact(CDScratch.closestA, a.radius, CDScratch.closestB, b.radius, orie);
    return 1;
}

int QvVolumeCDIsectPointSphere(const KvVec3f& p, const KvVec3f& centre, float radius, QvCDRec& cdRec, int orie)
{
    CountCDStat(kCDStatPointSphere);
    const float r = float(cdRec.swellInt) + radius;
    const KvVec3f gap = centre - p;
    const float dSq = KvDot(gap, gap);
    if (!(dSq <= r * r))
        return 0;
    CountCDStat(kCDStatPointSphereHits);
    const float dist = std::sqrt(dSq) + 1e-5f;
    const float d = r - dist;
    // Only a contact deeper than the recorded one is taken. A shallower or equal one returns 0
    // although the point is inside, and adds nothing to normalSum or count.
    if (cdRec.depth >= d)
        return 0;
    cdRec.TakePointContactDepth(d);
    // With orie 0 the normal points from the point to the sphere's centre, with orie 1 the other
    // way.
    const KvVec3f n = orie == 0 ? gap / dist : -gap / dist;
    cdRec.normal = n;
    cdRec.normalSum += n * d;
    const int pointSide = orie == 0 ? 0 : 1;
    cdRec.sideSphere[pointSide].centre = p;
    cdRec.sidePoint[pointSide] = p;
    cdRec.sideSphere[1 - pointSide].centre = centre;
    // The point of the sphere's unswollen surface on the side of p. For p at 0 and a centre at x =
    // 3 with radius 5 it lies at about x = -2, and the depth without swell is about 2.
    cdRec.sidePoint[1 - pointSide] = centre - gap * (radius / dist);
    cdRec.bestCollidee = cdRec.collidee;
    ++cdRec.count;
    return 1;
}

int QvVolumeCDIsect(const KvCDSegment& s, const Sphere<int32_t>& sphere, QvCDRec& cdRec)
{
    return SegmentSphereHit(s, Centre(sphere), float(sphere.r), true, 2, cdRec);
}

int QvVolumeCDIsect(const KvCDSegment& s, const Sphere<float>& sphere, QvCDRec& cdRec)
{
    return SegmentSphereHit(s, Centre(sphere), sphere.r, false, 1, cdRec);
}

int QvVolumeCDIsectSegSphi(const KvCDSegment& s, const Sphere<int32_t>& sphere, QvCDRec& cdRec)
{
    return SegmentSphereHit(s, Centre(sphere), float(sphere.r), true, 1, cdRec);
}

int QvVolumeCDIsectSegCaps(const KvCDSegment& s, const Capsulef& capsule, QvCDRec& cdRec)
{
    if (!QvVolumeCDTestSegCaps(s, capsule, cdRec.swellInt))
        return 0;
    return QvVolumeCDIsect(s, capsule, cdRec);
}

int QvVolumeCDIsect(const QvCDOBBm4& box, const Sphere<int32_t>& sphere, QvCDRec& cdRec, int orie)
{
    const Sphere<float> converted{float(sphere.x), float(sphere.y), float(sphere.z), float(sphere.r)};
    // The box comes first here but the sphere comes first in the callee, so orie is turned round
    // to keep naming the same collidee.
    return QvVolumeCDIsectSphereBox(converted, box, cdRec, 1 - orie);
}
