/*
 * Places integer boxes in space as an origin corner, three unit axes and edge lengths, and tests
 * capsules against them. FromAABB3iAndMatrix builds such a box, and the centre, corner, octant and
 * distance queries work from those values alone. Two capsule tests use the bounding sphere of an
 * integer box, the others a separating-axis test on the oriented box. Projections here rely on
 * axes and capsule directions of unit length.
 */
#include "kv_t/OrientedBox.h"

#include "kv_t/CapsuleQuad.h"
#include "kv_t/Geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Row vector times matrix: m[12..14] is the translation, and m[3], m[7], m[11] and m[15] are not
// read, so there is no perspective divide.
KvVec3f MapPoint(const float m[16], const KvVec3f& p)
{
    return {p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12], p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
            p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]};
}

float Length(const KvVec3f& v)
{
    return KvLength(v);
}

float Component(const KvVec3f& v, int i)
{
    return v[i];
}
} // namespace

void KvOBB::Set(const KvVec3f& o, const KvVec3f axes[3], const KvVec3f& e)
{
    origin = o;
    axis[0] = axes[0];
    axis[1] = axes[1];
    axis[2] = axes[2];
    edges = e;
}

KvOBB KvOBB::FromAABB3iAndMatrix(const AABB3i& box, const float m[16])
{
    const KvVec3f lo{float(box.minX), float(box.minY), float(box.minZ)};
    KvOBB obb;
    // Rows that are bit for bit the identity's come out of the
    // orthonormalisation unchanged: every unrotated entity's box skips it.
    static constexpr float kIdentityRows[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    // The comparison is of bits, so a -0.0 among the nine elements takes the general path.
    const bool identity = std::memcmp(m, kIdentityRows, 3 * sizeof(float)) == 0 &&
                          std::memcmp(m + 4, kIdentityRows + 4, 3 * sizeof(float)) == 0 &&
                          std::memcmp(m + 8, kIdentityRows + 8, 3 * sizeof(float)) == 0;
    if (identity && std::isfinite(m[12]) && std::isfinite(m[13]) && std::isfinite(m[14]))
    {
        // What the products below give, bit for bit, with their zero terms
        // left out: each corner is the box's integer coordinates plus the
        // translation, and each edge vector has one non-zero component (the
        // square root of its square is its magnitude: no square of these
        // differences, 0 or at least 1/2 and at most 2^33, under- or
        // overflows). Every unrotated entity's query starts here.
        const KvVec3f t{m[12], m[13], m[14]};
        obb.origin = lo + t;
        obb.edges = {std::fabs((float(box.maxX) + t.x) - obb.origin.x),
                     std::fabs((float(box.maxY) + t.y) - obb.origin.y),
                     std::fabs((float(box.maxZ) + t.z) - obb.origin.z)};
        for (int i = 0; i < 3; ++i)
            obb.axis[i] = {m[4 * i], m[4 * i + 1], m[4 * i + 2]};
        return obb;
    }
    // Edges are measured between mapped corners, so scale ends up in them and not in the axes:
    // with a first row of (2, 0, 0) and x from 0 to 3, edges.x is 6.
    obb.origin = MapPoint(m, lo);
    obb.edges = {Length(MapPoint(m, {float(box.maxX), lo.y, lo.z}) - obb.origin),
                 Length(MapPoint(m, {lo.x, float(box.maxY), lo.z}) - obb.origin),
                 Length(MapPoint(m, {lo.x, lo.y, float(box.maxZ)}) - obb.origin)};
    KvBasis3 basis{{{m[0], m[1], m[2]}, {m[4], m[5], m[6]}, {m[8], m[9], m[10]}}};
    if (!identity)
        basis.Orthonormalize(1);
    for (int i = 0; i < 3; ++i)
        obb.axis[i] = basis.axis[i];
    return obb;
}

KvVec3f KvOBB::GetCentre() const
{
    return origin + (axis[0] * edges.x + axis[1] * edges.y + axis[2] * edges.z) * 0.5f;
}

void KvOBB::GetBoundingSphere(KvVec3f& centre, float& radius) const
{
    centre = GetCentre();
    radius = Length(edges) * 0.5f;
}

KvOBB KvOBB::GetOctant(uint32_t bits) const
{
    KvOBB octant = *this;
    octant.edges = edges * 0.5f;
    if (bits & 1)
        octant.origin = octant.origin + axis[0] * octant.edges.x;
    if (bits & 2)
        octant.origin = octant.origin + axis[1] * octant.edges.y;
    if (bits & 4)
        octant.origin = octant.origin + axis[2] * octant.edges.z;
    return octant;
}

KvVec3f KvOBB::GetCorner(uint32_t bits) const
{
    return GetPointAt({float(bits & 1), float(bits >> 1 & 1), float(bits >> 2 & 1)});
}

KvVec3f KvOBB::GetPointAt(const KvVec3f& f) const
{
    return origin + axis[0] * (f.x * edges.x) + axis[1] * (f.y * edges.y) + axis[2] * (f.z * edges.z);
}

void KvOBB::ScaleAboutCentre(const KvVec3f& s)
{
    // The origin must move before the edges change, as the shift uses the old lengths. An edge of
    // 4 scaled by 1.5 moves the origin back by 1 and grows to 6, which keeps the centre.
    for (int i = 0; i < 3; ++i)
        origin = origin - axis[i] * ((Component(s, i) - 1.0f) * Component(edges, i) * 0.5f);
    edges = {edges.x * s.x, edges.y * s.y, edges.z * s.z};
}

float KvOBB::SignedDistance(const KvVec3f& p) const
{
    const KvVec3f q = p - GetCentre();
    float largest = -INFINITY;
    float outside = 0.0f;
    for (int i = 0; i < 3; ++i)
    {
        // How far p lies beyond the faces across this axis, negative between them. With half edges
        // of 1, offsets 4, 5 and 0 give 3, 4 and -1; only the positive ones add up, for a distance
        // of 5.
        const float d = std::fabs(KvDot(q, axis[i])) - Component(edges, i) * 0.5f;
        largest = std::max(largest, d);
        if (d > 0)
            outside += d * d;
    }
    return largest <= 0 ? largest : std::sqrt(outside);
}

float KvOBB::FarthestCornerDistance(const KvVec3f& p) const
{
    const KvVec3f q = p - GetCentre();
    // Picks on each axis the end opposite to p's side of the centre; at exactly 0 both ends are
    // equally far.
    const KvVec3f f{KvDot(q, axis[0]) < 0 ? 1.0f : 0.0f, KvDot(q, axis[1]) < 0 ? 1.0f : 0.0f,
                    KvDot(q, axis[2]) < 0 ? 1.0f : 0.0f};
    return Length(GetPointAt(f) - p);
}

void KvAABB3iBoundingSphere(const AABB3i& box, KvVec3f& centre, float& radius)
{
    // Taken in 64 bits because sums and differences of two int32_t coordinates can overflow 32.
    // The division truncates toward zero: -3 and 0 give -1.
    centre = {float((int64_t{box.minX} + box.maxX) / 2), float((int64_t{box.minY} + box.maxY) / 2),
              float((int64_t{box.minZ} + box.maxZ) / 2)};
    const KvVec3f diagonal{float(int64_t{box.maxX} - box.minX), float(int64_t{box.maxY} - box.minY),
                           float(int64_t{box.maxZ} - box.minZ)};
    radius = Length(diagonal) * 0.5f;
}

// --- capsules ---

AABB3i KvCapsule::GetAABB3i() const
{
    AABB3i box;
    box.InitEmpty(true);
    for (const KvVec3f& c : {origin, End()})
        box.Extend({int32_t(c.x - radius), int32_t(c.y - radius), int32_t(c.z - radius), int32_t(c.x + radius),
                    int32_t(c.y + radius), int32_t(c.z + radius)});
    return box;
}

bool KvCapsule::TouchesAABB3iSphere(const AABB3i& box, KvVec3f* closest) const
{
    KvVec3f centre;
    float r;
    KvAABB3iBoundingSphere(box, centre, r);
    // Clamping keeps the point on the segment. It is handed out even when the result is false, and
    // spheres that merely touch do not count.
    const KvVec3f point = origin + direction * std::clamp(KvDot(centre - origin, direction), 0.0f, length);
    if (closest)
        *closest = point;
    const KvVec3f d = centre - point;
    return (r + radius) * (r + radius) > KvDot(d, d);
}

bool KvCapsule::SegmentTouchesAABB3iSphere(const AABB3i& box) const
{
    KvVec3f centre;
    float r;
    KvAABB3iBoundingSphere(box, centre, r);
    const KvVec3f w = centre - origin;
    const float t = KvDot(w, direction);
    const KvVec3f offLine = w - direction * t;
    // A cheap rejection that ignores the capsule's own radius. With r 5, a centre 4 beyond the end
    // and 4 aside passes here, but its distance of about 5.66 fails the exact test below.
    if (KvDot(offLine, offLine) > r * r || t < -r || t > length + r)
        return false;
    const KvVec3f closest = origin + direction * std::clamp(t, 0.0f, length);
    const KvVec3f d = centre - closest;
    return KvDot(d, d) <= r * r;
}

bool KvCapsule::SegmentOverlapsOBB(const KvOBB& box, float tolerance) const
{
    const float half = length * 0.5f;
    const KvVec3f t = origin + direction * half - box.GetCentre();
    const float e[3] = {box.edges.x * 0.5f + tolerance, box.edges.y * 0.5f + tolerance,
                        box.edges.z * 0.5f + tolerance};
    // Separating-axis test: the shapes are apart when, on some axis, their centres lie farther
    // apart than their half extents together reach.
    for (int i = 0; i < 3; ++i)
        if (std::fabs(KvDot(t, box.axis[i])) > e[i] + half * std::fabs(KvDot(direction, box.axis[i])))
            return false;
    for (int i = 0; i < 3; ++i)
    {
        // l is perpendicular to the segment, which therefore adds no extent of its own. For a
        // segment parallel to the axis both sides are 0, and the strict comparison rejects
        // nothing.
        const KvVec3f l = KvCross(direction, box.axis[i]);
        const float reach = e[0] * std::fabs(KvDot(box.axis[0], l)) + e[1] * std::fabs(KvDot(box.axis[1], l)) +
                            e[2] * std::fabs(KvDot(box.axis[2], l));
        if (std::fabs(KvDot(t, l)) > reach)
            return false;
    }
    return true;
}

bool KvCapsule::OverlapsOBB(const KvOBB& box) const
{
    // Tests the bare segment against a box grown by radius on every side, its centre unchanged.
    // The grown box keeps square corners, so a capsule just off a corner can count as overlapping
    // though its distance exceeds radius.
    KvOBB grown = box;
    for (int i = 0; i < 3; ++i)
        grown.origin = grown.origin - box.axis[i] * radius;
    grown.edges = {box.edges.x + 2 * radius, box.edges.y + 2 * radius, box.edges.z + 2 * radius};
    return SegmentOverlapsOBB(grown, 0.0f);
}

float KvOBB::DistanceToCapsuleAxis(const KvCapsule& capsule) const
{
    return SignedDistance(KvProjectPointOnLine(capsule.origin, capsule.End(), GetCentre()));
}

float KvOBB::FarthestCornerDistanceToCapsuleAxis(const KvCapsule& capsule) const
{
    return FarthestCornerDistance(KvProjectPointOnLine(capsule.origin, capsule.End(), GetCentre()));
}
