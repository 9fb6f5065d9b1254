/*
 * Tests a capsule, a segment with a radius, against a flat quad, giving either yes or no or a
 * contact with point, normal and depth. Both routines start with Prepare, which derives the axis,
 * the plane and how the two lie to each other, and go on only when it sets mayOverlap. They then
 * measure the axis against the quad's edges and, for an axis over the interior, against its plane.
 * Corners 0, 1 and 2, 3 form opposite sides, so the boundary runs 0, 1, 3, 2.
 */
#include "kv_t/CapsuleQuad.h"

#include "kv_t/NumFormat.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kSmall = 1e-5;
constexpr double kMinEdgeLengthSquared = 1e-20;

// Edges in test order.
constexpr int kEdges[4][2] = {{0, 1}, {1, 3}, {0, 2}, {2, 3}};

KvVec3d ToDouble(const KvVec3f& v)
{
    return KvVecCast<double>(v);
}

double LengthSquared(const KvVec3d& v)
{
    return KvDot(v, v);
}

// The parametric closest-points method for two segments P1 + s·u and
// P2 + t·v, shared by the double and the float form.
template <class T>
void ClosestParameters(const TVec3<T>& u, const TVec3<T>& v, const TVec3<T>& w, T& s, T& t)
{
    const T small = static_cast<T>(kSmall);
    const T a = KvDot(u, u), b = KvDot(u, v), c = KvDot(v, v), dd = KvDot(u, w), e = KvDot(v, w);
    // Near 0 when the segments are parallel or one has no length; s then starts at 0 and t follows
    // from it.
    const T det = a * c - b * b;
    T sN, sD, tN, tD;
    if (det < small)
    {
        sN = 0;
        sD = 1;
        tN = e;
        tD = c;
    }
    else
    {
        // Numerators and denominators stay apart, so the range 0 to 1 is tested without dividing.
        // When s is clamped, t is derived again for that end: e / c at s = 0, (e + b) / c at s =
        // 1.
        sN = b * e - c * dd;
        tN = a * e - b * dd;
        sD = tD = det;
        if (sN < 0)
        {
            sN = 0;
            tN = e;
            tD = c;
        }
        else if (sN > sD)
        {
            sN = sD;
            tN = e + b;
            tD = c;
        }
    }
    // Clamping t moves the best s, so s is derived again and clamped. With u = (2,0,0) from the
    // origin and v = (0,2,0) from (3,1,0), s is first cut to 1, t = -2/4 becomes 0, and -dd = 6
    // above a = 4 keeps s at 1.
    if (tN < 0)
    {
        tN = 0;
        if (-dd < 0)
            sN = 0;
        else if (-dd > a)
            sN = sD;
        else
        {
            sN = -dd;
            sD = a;
        }
    }
    else if (tN > tD)
    {
        tN = tD;
        if (b - dd < 0)
            sN = 0;
        else if (b - dd > a)
            sN = sD;
        else
        {
            sN = b - dd;
            sD = a;
        }
    }
    // The zero case also prevents 0 / 0 for a segment without length.
    s = std::fabs(sN) < small ? 0 : sN / sD;
    t = std::fabs(tN) < small ? 0 : tN / tD;
}

enum class AxisCase
{
    Crossing,
    InPlane,
    Parallel,
};

// What both capsule-quad routines derive before their own tests.
struct QuadSetup
{
    double r; // capsule radius plus the extra radius
    KvVec3d o, d, e; // axis start, direction and end
    double length;
    KvVec3f planeNormal; // computed in float
    KvVec3d normal;
    double planeDistance;
    AxisCase axisCase;
    KvVec3d axisPoint; // A
    bool mayOverlap;

    // Positive on the side the normal points to, 0 on the plane.
    double SignedDistance(const KvVec3d& p) const { return KvDot(normal, p) + planeDistance; }

    // The dot product is a distance along the axis only if d has unit length.
    KvVec3d AxisPointNearest(const KvVec3d& p) const
    {
        // Not std::clamp, whose bounds must be ordered: the early out runs
        // before a negative length is refused.
        return o + d * std::min(std::max(KvDot(p - o, d), 0.0), length);
    }
};

// Each early return leaves mayOverlap false from the zeroed setup, so callers must check it before
// using the other fields.
QuadSetup Prepare(const KvCapsule& capsule, const KvQuadCorners& quad, int32_t extraRadius, bool earlyOut)
{
    QuadSetup s{};
    s.r = static_cast<double>(capsule.radius) + extraRadius;
    s.o = ToDouble(capsule.origin);
    s.d = ToDouble(capsule.direction);
    s.length = capsule.length;
    s.e = s.o + s.d * s.length;

    const KvVec3d* p = quad.p;
    if (earlyOut)
    {
        const KvVec3d centre = (p[0] + p[3]) * 0.5;
        // Bounds the quad by the sphere on its diagonal from corner 0 to corner 3, which encloses
        // a rectangle.
        const double quadRadius = std::sqrt(LengthSquared(p[0] - centre));
        const KvVec3d k = s.AxisPointNearest(centre);
        if (!((s.r + quadRadius) * (s.r + quadRadius) >= LengthSquared(k - centre)))
            return s;
    }

    // Neither a NaN radius nor a length that is NaN or negative makes a
    // capsule (the axis clamps need 0 <= length).
    if (std::isnan(s.r) || !(s.length >= 0.0))
        return s;

    KvVec3f nf = KvVecCast<float>(KvCross(p[1] - p[0], p[2] - p[0]));
    nf = nf / KvLength(nf);
    s.planeNormal = nf;
    s.normal = ToDouble(nf);
    s.planeDistance = -KvDot(nf, KvVecCast<float>(p[0]));

    const double sd = KvDot(s.normal, s.d);
    const double dist0 = KvDot(p[0] - s.o, s.normal);
    double t = 0.0;
    // A NaN normal fails this comparison too, lands in the crossing case and is refused there by
    // the distance test.
    if (std::fabs(sd) < 1e-4)
        s.axisCase = std::fabs(dist0) < 1e-4 ? AxisCase::InPlane : AxisCase::Parallel;
    else
    {
        // Solves normal · (o + d * t) = normal · p[0] and clamps t to the axis. From 5 above the
        // plane, pointing straight down with length 3, t = 5 becomes 3 and the axis point stays 2
        // above, so r must be at least 2.
        t = std::clamp(dist0 / sd, 0.0, s.length);
        s.axisCase = AxisCase::Crossing;
    }
    s.axisPoint = s.o + s.d * t;
    // Each test asks for overlap rather than against it, so that a capsule or
    // quad with NaN in it (a quad without area has no normal) overlaps nothing.
    if (s.axisCase == AxisCase::Crossing && !(s.r >= s.SignedDistance(s.axisPoint)))
        return s;
    if (s.axisCase == AxisCase::Parallel && !(s.r >= std::fabs(dist0)))
        return s;
    s.mayOverlap = true;
    return s;
}
} // namespace

const char* KvCapsule::ToText(float s) const
{
    // The scale applies to origin, length and radius; the direction is printed unscaled.
    const auto scaled = [s](float v) { return kvFloatToStrPrec(v * s, 2, false); };
    const auto plain = [](float v) { return kvFloatToStrPrec(v, 2, false); };
    const char* o = kvStrCat7("o(", scaled(origin.x), ",", scaled(origin.y), ",", scaled(origin.z), ")");
    const char* d = kvStrCat7(",d(", plain(direction.x), ",", plain(direction.y), ",", plain(direction.z), ")");
    return kvStrCat6(o, d, ",L", kvFloatToStr(length * s), ",r", kvFloatToStr(radius * s));
}

void KvSegmentClosestPoints(const KvVec3d& p1, const KvVec3d& q1, const KvVec3d& p2, const KvVec3d& q2,
                            KvVec3d& closestA, KvVec3d* closestB)
{
    const KvVec3d u = q1 - p1, v = q2 - p2;
    double s, t;
    ClosestParameters(u, v, p1 - p2, s, t);
    closestA = p1 + u * s;
    if (closestB)
        *closestB = p2 + v * t;
}

float KvSegmentClosestPointsF(const KvVec3f& originA, const KvVec3f& dirA, float lengthA, const KvVec3f& originB,
                              const KvVec3f& dirB, float lengthB, KvVec3f& closestA, KvVec3f& closestB)
{
    // With the length multiplied in, parameters 0 to 1 span the whole segment. The result is the
    // squared distance.
    const KvVec3f u = dirA * lengthA, v = dirB * lengthB;
    float s, t;
    ClosestParameters(u, v, originA - originB, s, t);
    closestA = originA + u * s;
    closestB = originB + v * t;
    const KvVec3f gap = closestA - closestB;
    return KvDot(gap, gap);
}

// The point must lie on the inner side of all four edges; one on an edge counts as inside. Only
// signs matter, so m is not normalised, and height above the plane has no effect: the point is
// judged as if projected along the normal.
bool KvPointInQuad(const KvQuadCorners& quad, const KvVec3d& x)
{
    const KvVec3d* p = quad.p;
    const KvVec3d m = KvCross(p[1] - p[0], p[2] - p[0]);
    constexpr int kBoundary[4][2] = {{0, 1}, {1, 3}, {3, 2}, {2, 0}};
    for (const auto& edge : kBoundary)
    {
        const KvVec3d& start = p[edge[0]];
        // Not "< 0": a NaN point lies inside no quad.
        if (!(KvDot(KvCross(p[edge[1]] - start, x - start), m) >= 0.0))
            return false;
    }
    return true;
}

bool KvCapsuleTouchesQuad(const KvCapsule& capsule, const KvQuadCorners& quad, int32_t extraRadius, bool earlyOut)
{
    const QuadSetup s = Prepare(capsule, quad, extraRadius, earlyOut);
    if (!s.mayOverlap)
        return false;
    const double r2 = s.r * s.r;
    for (const KvVec3d& corner : quad.p)
        if (r2 >= LengthSquared(s.AxisPointNearest(corner) - corner))
            return true;
    for (const auto& edge : kEdges)
    {
        const KvVec3d& a = quad.p[edge[0]];
        const KvVec3d& b = quad.p[edge[1]];
        // Edges shorter than 1e-10 give no usable direction; the corner tests above have covered
        // their ends.
        if (LengthSquared(b - a) < kMinEdgeLengthSquared)
            continue;
        KvVec3d onAxis, onEdge;
        KvSegmentClosestPoints(s.o, s.e, a, b, onAxis, &onEdge);
        if (r2 >= LengthSquared(onEdge - onAxis))
            return true;
    }
    if (s.axisCase == AxisCase::Crossing)
        return s.r >= s.SignedDistance(s.axisPoint) && KvPointInQuad(quad, s.axisPoint);
    // The axis runs along the plane here. Had it passed over an edge within reach, the edge tests
    // would have returned, so it lies wholly over the quad or wholly beside it and its start
    // decides for all of it.
    return KvPointInQuad(quad, s.o);
}

int KvCapsuleQuadContact(const KvCapsule& capsule, const KvQuadCorners& quad, int32_t extraRadius, bool earlyOut,
                         KvCapsuleContact& contact)
{
    const QuadSetup s = Prepare(capsule, quad, extraRadius, earlyOut);
    if (!s.mayOverlap)
        return 0;
    // Penetration is r minus distance, so it is negative while apart; only a best of at least 0
    // becomes a contact.
    double best = -1.0;
    KvVec3d bestAxis{}, bestQuad{};
    bool axisTouchesEdge = false;
    for (const auto& edge : kEdges)
    {
        const KvVec3d& a = quad.p[edge[0]];
        const KvVec3d& b = quad.p[edge[1]];
        if (LengthSquared(b - a) < kMinEdgeLengthSquared)
            continue;
        KvVec3d onAxis, onEdge;
        KvSegmentClosestPoints(s.o, s.e, a, b, onAxis, &onEdge);
        const double penetration = s.r - std::sqrt(LengthSquared(onEdge - onAxis));
        if (penetration > best)
        {
            best = penetration;
            bestQuad = onEdge;
            bestAxis = onAxis;
        }
        // A penetration of about r means the axis itself meets the edge. Nothing can go deeper, so
        // the other edges and the interior are skipped.
        if (best >= 0.99999 * s.r && best <= 1.00001 * s.r)
        {
            axisTouchesEdge = true;
            break;
        }
    }
    if (!axisTouchesEdge && KvPointInQuad(quad, s.axisPoint))
    {
        // Foot of the perpendicular from the axis point to the plane.
        const KvVec3d onPlane = s.axisPoint - s.normal * s.SignedDistance(s.axisPoint);
        const double penetration = s.r - std::sqrt(LengthSquared(onPlane - s.axisPoint));
        if (penetration > best)
        {
            best = penetration;
            bestQuad = onPlane;
            bestAxis = s.axisPoint;
        }
    }
    if (best < 0.0)
        return 0;
    contact = KvCapsuleContact::Build(capsule, s.r, best, bestAxis, bestQuad, s.planeNormal);
    return 1;
}

KvCapsuleContact KvCapsuleContact::Build(const KvCapsule& capsule, double r, double depth, const KvVec3d& a,
                                         const KvVec3d& q, const KvVec3f& n)
{
    const KvVec3d g = q - a;
    const double gap = std::sqrt(LengthSquared(g));
    // The normal points from the axis to the quad, which needs a gap wide enough to give a
    // direction: above 0.05 for r = 50.
    if (gap > std::max(1e-5, 0.001 * r))
        return {KvVecCast<float>(q), KvVecCast<float>(g / gap), static_cast<float>(depth)};

    // The quad point lies on the axis: push out of the end that points away
    // from the quad.
    const KvVec3d d = ToDouble(capsule.direction);
    const KvVec3d nd = ToDouble(n);
    const bool towardsBack = KvDot(d, nd) <= 0.0;
    const KvVec3d w = towardsBack ? d : -d;
    const KvVec3d origin = ToDouble(capsule.origin);
    const KvVec3d end = towardsBack ? origin + d * static_cast<double>(capsule.length) : origin;
    const double h = std::sqrt(LengthSquared(a - end));
    // Runs along the axis to the chosen end, then r further against the plane normal; its length
    // replaces the depth passed in. With n = (0,0,1), h = 2 straight down and r = 1, v is (0,0,-3)
    // and the depth 3.
    const KvVec3d v = w * h - nd * r;
    const double length = std::sqrt(LengthSquared(v));
    // A zero vector is divided by 1 and stays a zero normal instead of becoming NaN.
    const KvVec3d normal = v / (length > 0.0 ? length : 1.0);
    return {KvVecCast<float>(a), KvVecCast<float>(normal), static_cast<float>(length)};
}
