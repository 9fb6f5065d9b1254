/*
 * Decides whether spheres, capsules and segments come within reach of each other, and where a
 * segment first enters a capsule. Directions must be unit vectors, because dot products with them
 * are used as lengths. The tests compare squared distances and leave details in CDScratch, while
 * the intersection passes its hit to QvCDRec::AddHit. Capsule pairs go through cheap rejections on
 * the axis lines before the full closest-point computation. The segment-capsule intersection
 * treats the side as an infinite cylinder and hands entries beyond the axis ends to QvCDRaySphere.
 */
#include "kvPhys/CDSphereCapsule.h"

#include "kv_t/Assert.h"
#include "kv_t/CapsuleQuad.h"

#include <algorithm>
#include <cmath>

namespace
{
KvVec3f End(const Capsulef& c)
{
    return c.p0 + c.dir * c.length;
}

// The point of the capsule's axis segment closest to p.
KvVec3f AxisPointNearest(const Capsulef& c, const KvVec3f& p)
{
    // A projection of 14 on an axis of length 10 clamps to the far end. The length must not be
    // negative, as clamp needs ordered bounds.
    const float t = std::clamp(KvDot(p - c.p0, c.dir), 0.0f, c.length);
    return c.p0 + c.dir * t;
}

// No overlap by the end checks of `a` against b's axis line.
bool EndsRuleOut(const Capsulef& a, const Capsulef& b, float reachSq)
{
    const float e0 = CapsuleLineDistanceSq(b, a.p0);
    const float e0Before = CapsuleLineDistanceSq(b, a.p0 - a.dir * (a.length * 3e-5f));
    if (e0 > e0Before)
        return reachSq < e0;
    const float e1 = CapsuleLineDistanceSq(b, End(a));
    const float e1After = CapsuleLineDistanceSq(b, a.p0 + a.dir * (a.length * 1.00003f));
    return e1 > e1After && reachSq < e1;
}

// The segment against the sphere (centre, w) as the capsule's end sphere.
bool EndSphereHit(const KvCDSegment& s, const KvVec3f& centre, float w, float f, float& t)
{
    float nearT, farT;
    // The sphere's interval must overlap [0, f]: nearT 4 with f 3 misses, while nearT -3 with farT
    // 5 counts and gives t = 0.
    if (!QvCDRaySphere(s.origin, s.dir, centre, w, nearT, farT) || !(farT >= 0.0f && nearT <= f))
        return false;
    t = std::max(nearT, 0.0f);
    return true;
}
} // namespace

float CapsuleLineDistanceSq(const Capsulef& capsule, const KvVec3f& p)
{
    const KvVec3f c = KvCross(capsule.dir, p - capsule.p0);
    return KvDot(c, c);
}

bool QvVolumeCDTestCapsCaps(const Capsulef& a, const Capsulef& b, int swell, bool wantPoints)
{
    KE_ASSERT(KvCDOnCollisionThread());
    CountCDStat(kCDStatCapsCaps);
    const float reach = a.radius + b.radius + float(swell);
    const float reachSq = reach * reach;
    const KvVec3f c = KvCross(a.dir, b.dir);
    // The squared sine of the angle between the axes. Near 0 the common perpendicular c is too
    // short to measure along, hence the separate parallel case.
    const float cc = KvDot(c, c);
    if (cc < 1e-7f)
    {
        // Parallel: the nearest of the four end points to the other segment.
        const KvVec3f candidates[4][2] = {{a.p0, AxisPointNearest(b, a.p0)},
                                          {End(a), AxisPointNearest(b, End(a))},
                                          {AxisPointNearest(a, b.p0), b.p0},
                                          {AxisPointNearest(a, End(b)), End(b)}};
        int best = 0;
        float bestSq = 0.0f;
        for (int i = 0; i < 4; ++i)
        {
            const KvVec3f gap = candidates[i][1] - candidates[i][0];
            const float sq = KvDot(gap, gap);
            if (i == 0 || sq < bestSq)
            {
                best = i;
                bestSq = sq;
            }
        }
        CDScratch.distanceSq = bestSq;
        if (!(bestSq < reachSq)) // NaN input misses too
            return false;
        if (wantPoints)
        {
            CDScratch.closestA = candidates[best][0];
            CDScratch.closestB = candidates[best][1];
        }
        return true;
    }
    // The gap between the lines is |across| / sqrt(cc); squaring and multiplying out avoids the
    // division. With cc 0.25, a gap of 6 and reach 5, across is 3 and 9 >= 6.25 rejects. This and
    // the next rejection leave distanceSq and the closest points as they were, so read them only
    // after a true result.
    const float across = KvDot(b.p0 - a.p0, c);
    if (across * across >= cc * reachSq)
        return false;
    if (EndsRuleOut(a, b, reachSq) || EndsRuleOut(b, a, reachSq))
        return false;
    const float s = KvSegmentClosestPointsF(a.p0, a.dir, a.length, b.p0, b.dir, b.length, CDScratch.closestA,
                                            CDScratch.closestB);
    CDScratch.distanceSq = s;
    return s < reachSq;
}

bool QvVolumeCDTestCapsPoint(const KvVec3f& p, float reach, const Capsulef& capsule)
{
    CountCDStat(kCDStatCapsPoint);
    const KvVec3f q = AxisPointNearest(capsule, p);
    CDScratch.axisPoint = q;
    const KvVec3f gap = q - p;
    const float r = reach + capsule.radius;
    return r * r > KvDot(gap, gap);
}

bool QvVolumeCDTestSegSphere(const KvCDSegment& s, const Sphere<float>& sphere, int swell)
{
    CountCDStat(kCDStatSegSphere);
    const float r = float(swell) + sphere.r;
    const KvVec3f c{sphere.x, sphere.y, sphere.z};
    const KvVec3f across = KvCross(c - s.origin, s.dir);
    // A segment is never nearer than its line, so this early miss is final. Touching counts as
    // reach here, unlike in the capsule tests.
    if (KvDot(across, across) > r * r)
        return false;
    const float t = std::clamp(KvDot(c - s.origin, s.dir), 0.0f, s.length);
    const KvVec3f gap = s.origin + s.dir * t - c;
    return KvDot(gap, gap) <= r * r;
}

bool QvCDRaySphere(const KvVec3f& origin, const KvVec3f& dir, const KvVec3f& centre, float radius, float& nearT,
                   float& farT)
{
    // With the origin at (0, 0), direction +x, centre (10, 3) and radius 5, tc is 10, h2 is 16 and
    // the parameters are 6 and 14. Both may be negative, since the line is followed backwards too.
    const float tc = KvDot(centre - origin, dir);
    const KvVec3f gap = origin + dir * tc - centre;
    const float h2 = radius * radius - KvDot(gap, gap);
    if (!(h2 >= 0.0f)) // NaN input misses too
        return false;
    const float h = std::sqrt(h2);
    nearT = tc - h;
    farT = tc + h;
    return true;
}

int QvVolumeCDIsect(const KvCDSegment& s, const Capsulef& capsule, QvCDRec& cdRec)
{
    // Capping at hitT keeps a farther hit from replacing a nearer one.
    const float f = std::min(s.length, cdRec.hitT);
    const float w = float(cdRec.swellInt) + capsule.radius;
    const float e = KvDot(s.origin - capsule.p0, capsule.dir);
    const float along = KvDot(s.dir, capsule.dir);
    float t = 0.0f;
    if (std::fabs(along) > 0.999999f)
    {
        // A start on the start plane is decided by the start sphere too.
        if (!EndSphereHit(s, e <= 0.0f ? capsule.p0 : End(capsule), w, f, t))
            return 0;
    }
    else
    {
        // Removing the axial part reduces the problem to a line against a circle of radius w
        // around q, the axis point level with the origin. This part vanishes as the directions
        // align, which is why near-parallel segments branch off before the division.
        const KvVec3f u = s.dir - capsule.dir * along;
        const float uLength = std::sqrt(KvDot(u, u));
        const KvVec3f uUnit = u / uLength;
        const KvVec3f q = capsule.p0 + capsule.dir * e;
        const float k = KvDot(q - s.origin, uUnit);
        const KvVec3f gap = s.origin + uUnit * k - q;
        const float h2 = w * w - KvDot(gap, gap);
        if (!(h2 >= 0.0f)) // NaN input misses too
            return 0;
        const float h = std::sqrt(h2);
        // Distances across the axis become segment parameters: 3 units at uLength 0.5 take t = 6.
        const float nearT = (k - h) / uLength;
        const float farT = (k + h) / uLength;
        if (!(farT >= 0.0f && nearT <= f))
            return 0;
        // The entry's position along the axis. Outside 0 to length the cylinder wall is not part
        // of the capsule, so the end sphere decides.
        const float p = KvDot(s.origin + s.dir * nearT - capsule.p0, capsule.dir);
        if (p < 0.0f || p > capsule.length)
        {
            if (!EndSphereHit(s, p < 0.0f ? capsule.p0 : End(capsule), w, f, t))
                return 0;
        }
        else
            t = std::max(nearT, 0.0f);
    }
    CountCDStat(kCDStatSegCapsHits);
    cdRec.AddHit(s, t);
    return 1;
}
