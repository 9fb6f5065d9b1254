/*
 * Answers sphere, segment and capsule queries in the box's own coordinates, where the box is three
 * half sizes around the origin; two boxes are compared by separating axes instead. A sphere is
 * measured by how far its centre lies outside each pair of faces, and a capsule becomes a segment
 * against a larger box. The segment test leaves its box-space values in CDScratch and the segment
 * hit reads them right after it, so no other segment-box test may run in between.
 */
#include "kvPhys/CDBox.h"

#include "kvPhys/PhysMath.h"
#include "kvPhys/PhysReport.h"
#include "kv_t/PrintStream.h"
#include "kv_t/TruncToInt.h"

#include <algorithm>
#include <cmath>

namespace
{
template <class M>
KvVec3f Row(const M& m, int r)
{
    return {m(r, 0), m(r, 1), m(r, 2)};
}

template <class M>
KvVec3f Column(const M& m, int c)
{
    return {m(0, c), m(1, c), m(2, c)};
}

KvVec3f Unit(int axis)
{
    KvVec3f v{0, 0, 0};
    v[axis] = 1.0f;
    return v;
}

// p - centre in box coordinates.
template <class M>
KvVec3f ToBox(const QvCDOBB<M>& box, const KvVec3f& p)
{
    const KvVec3f d = p - box.centre;
    if (!box.rotation)
        return d;
    // Each dot product with a row is the coordinate along that box axis; lengths are kept only if
    // the rows are perpendicular and of unit length.
    return {KvDot(Row(*box.rotation, 0), d), KvDot(Row(*box.rotation, 1), d), KvDot(Row(*box.rotation, 2), d)};
}

template <class M>
KvVec3f DirToBox(const QvCDOBB<M>& box, const KvVec3f& v)
{
    if (!box.rotation)
        return v;
    return {KvDot(Row(*box.rotation, 0), v), KvDot(Row(*box.rotation, 1), v), KvDot(Row(*box.rotation, 2), v)};
}

// Undoes DirToBox, given perpendicular unit rows, by summing the rows weighted with the box
// coordinates.
KvVec3f FromBox(const QvCDOBBm4& box, const KvVec3f& v)
{
    if (!box.rotation)
        return v;
    return Row(*box.rotation, 0) * v.x + Row(*box.rotation, 1) * v.y + Row(*box.rotation, 2) * v.z;
}
} // namespace

bool QvVolumeCDTestBoxBox(const QvCDOBBm4& a, const QvCDOBBm4& b, int swell)
{
    KvVec3f axesA[3], axesB[3];
    for (int i = 0; i < 3; ++i)
    {
        axesA[i] = a.rotation ? Column(*a.rotation, i) : Unit(i);
        axesB[i] = b.rotation ? Column(*b.rotation, i) : Unit(i);
    }
    float r[3][3], absR[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            r[i][j] = KvDot(axesA[i], axesB[j]);
            absR[i][j] = std::fabs(r[i][j]);
        }
    const KvVec3f offset = b.centre - a.centre;
    const float t[3] = {KvDot(offset, axesA[0]), KvDot(offset, axesA[1]), KvDot(offset, axesA[2])};
    const float m = float(swell);
    const KvVec3f& ha = a.half;
    const KvVec3f& hb = b.half;
    for (int i = 0; i < 3; ++i)
    {
        // The extent of b along a's axis i. With unrotated boxes of half size 2 and 1 and swell 1,
        // centres 4 apart still meet (4 <= 2 + 1 + 1), while 4.5 apart are separated.
        const float rb = hb.x * absR[i][0] + hb.y * absR[i][1] + hb.z * absR[i][2];
        if (!(std::fabs(t[i]) <= ha[i] + rb + m))
            return false;
    }
    for (int j = 0; j < 3; ++j)
    {
        const float ra = ha.x * absR[0][j] + ha.y * absR[1][j] + ha.z * absR[2][j];
        // The offset is already split along a's axes, so r turns it into a distance along b's axis
        // j.
        const float along = t[0] * r[0][j] + t[1] * r[1][j] + t[2] * r[2][j];
        if (!(std::fabs(along) <= ra + hb[j] + m))
            return false;
    }
    for (int i = 0; i < 3; ++i)
    {
        const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
        for (int j = 0; j < 3; ++j)
        {
            // The axis is the cross product of a's axis i and b's axis j, so neither box's extent
            // along its own crossed edge counts. It is not normalised. For exactly parallel edges
            // both the distance and the radii are 0, and the axis separates nothing.
            const int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            const float ra = ha[i1] * absR[i2][j] + ha[i2] * absR[i1][j];
            const float rb = hb[j1] * absR[i][j2] + hb[j2] * absR[i][j1];
            const float along = t[i2] * r[i1][j] - t[i1] * r[i2][j];
            if (!(std::fabs(along) <= ra + rb + m))
                return false;
        }
    }
    return true;
}

bool QvVolumeCDTestSphereBox(const Sphere<float>& sphere, const QvCDOBBm4& box, int swell)
{
    const KvVec3f p = ToBox(box, {sphere.x, sphere.y, sphere.z});
    float distSq = 0.0f;
    for (int i = 0; i < 3; ++i)
    {
        const float outside = std::fabs(p[i]) - box.half[i];
        // A NaN is kept, so that a box or sphere that is no number reaches
        // nothing rather than everything.
        if (!(outside <= 0.0f))
            distSq += outside * outside;
    }
    // Example: half sizes 1 and a centre at (4, 5, 0) lie 3 and 4 outside, so distSq is 25; radius
    // 4 with swell 1 just reaches it, with swell 0 it does not.
    const float reach = float(swell) + sphere.r;
    return reach * reach >= distSq;
}

int QvVolumeCDIsectSphereBox(const Sphere<float>& sphere, const QvCDOBBm4& box, QvCDRec& cdRec, int orie)
{
    const KvVec3f c{sphere.x, sphere.y, sphere.z};
    const KvVec3f p = ToBox(box, c);
    const float e = float(cdRec.swellInt) + sphere.r;
    // Besides rejecting early, this stops a NaN coordinate, which the comparisons further down
    // would let through.
    for (int i = 0; i < 3; ++i)
        if (!(std::fabs(p[i]) <= box.half[i] + e))
            return 0;
    KvVec3f n{0, 0, 0};
    float outsideSq = 0.0f;
    int inside = -1;
    float leastPenetration = 0.0f;
    for (int i = 0; i < 3; ++i)
    {
        const float o = std::fabs(p[i]) - box.half[i];
        if (o > 0.0f)
        {
            // Directed from the sphere's centre toward the box, still in box coordinates.
            n[i] = p[i] < 0.0f ? o : -o;
            outsideSq += o * o;
        }
        else if (inside < 0 || o > leastPenetration)
        {
            // Among axes the centre is within, o is zero or negative and the largest marks the
            // nearest face: for -3, -0.5 and -4 the second axis wins. The result is used only when
            // no axis is outside.
            inside = i;
            leastPenetration = o;
        }
    }
    // A centre inside the box has outsideSq 0 and passes here whatever the skin.
    const float skinReach = e - kCDBoxSkin;
    if (outsideSq > skinReach * skinReach)
        return 0;
    float d;
    if (outsideSq > 0.0f)
    {
        const float b = std::sqrt(outsideSq);
        d = e - b;
        // The small addend keeps the division finite for a tiny distance.
        n = FromBox(box, n / (b + 1e-10f));
    }
    else
    {
        // leastPenetration is not positive here, so subtracting it adds the way out to the nearest
        // face.
        d = e - leastPenetration;
        const KvVec3f axis = box.rotation ? Row(*box.rotation, inside) : Unit(inside);
        n = p[inside] < 0.0f ? axis : -axis;
    }
    CDScratch.depth = d;
    CDScratch.boxNormal = n;
    CDScratch.sphereCentre = c;
    CDScratch.boxCentre = box.centre;
    CDScratch.spherePoint = c + n * sphere.r;
    // Outside the box, sphere.r - d is the distance less swell, so this is the surface point moved
    // out by swell. With half size 1, centre at x = 3, radius 2 and swell 1, d is 1, the sphere's
    // point is at x = 1 and the box's at x = 2.
    CDScratch.boxPoint = c + n * (sphere.r - d);
    cdRec.AddBoxContact(orie);
    return 1;
}

template <class M>
bool QvVolumeCDTestSegBox(const KvCDSegment& s, const QvCDOBB<M>& box, int swell)
{
    const float grow = float(swell);
    const KvVec3f h{box.half.x + grow, box.half.y + grow, box.half.z + grow};
    const KvVec3f o = ToBox(box, s.origin);
    const KvVec3f d = DirToBox(box, s.dir);
    // Written before any rejection, so a failed test overwrites these values too.
    CDScratch.segBoxCentre = box.centre;
    CDScratch.segBoxHalf = h;
    CDScratch.segOrigin = o;
    CDScratch.segDir = d;
    const float w = s.length * 0.5f;
    // The segment is handled as its midpoint and half length. With half size 1, a start at x = -3
    // and direction +x, length 4 puts the midpoint at -1 and passes (1 <= 2 + 1); length 1 puts it
    // at -2.5 and fails (2.5 > 0.5 + 1).
    const KvVec3f m = o + d * w;
    for (int i = 0; i < 3; ++i)
        if (!(std::fabs(m[i]) - (std::fabs(d[i]) * w + h[i]) <= 0.0f))
            return false;
    for (int i = 0; i < 3; ++i)
    {
        const int j = (i + 1) % 3, k = (i + 2) % 3;
        // Separation along the cross product of the direction and box axis i, which catches a
        // segment passing diagonally by an edge; both sides carry the factor w.
        const float cross = std::fabs(m[j] * d[k] - m[k] * d[j]) * w;
        if (!(cross <= h[j] * std::fabs(d[k]) * w + h[k] * std::fabs(d[j]) * w))
            return false;
    }
    return true;
}
// The template body is visible only in this source, so other sources can link only the matrix
// types instantiated here.
template bool QvVolumeCDTestSegBox(const KvCDSegment&, const QvCDOBB<TMatrix3<float>>&, int);
template bool QvVolumeCDTestSegBox(const KvCDSegment&, const QvCDOBBm4&, int);

template <class M>
bool QvVolumeCDTestCapsBox(const Capsulef& capsule, const QvCDOBB<M>& box, int swell)
{
    // Summed in 64 bits so that a large swell cannot overflow before saturation. Swell 2 and
    // radius 3.9 give 5.
    const int64_t grown = int64_t(swell) + kvphys::TruncToInt(capsule.radius);
    const int reach = SaturateToInt(grown);
    return QvVolumeCDTestSegBox(KvCDSegment{capsule.p0, capsule.dir, capsule.length}, box, reach);
}
template bool QvVolumeCDTestCapsBox(const Capsulef&, const QvCDOBB<TMatrix3<float>>&, int);
template bool QvVolumeCDTestCapsBox(const Capsulef&, const QvCDOBBm4&, int);

int QvVolumeCDIsectSegBox(const KvCDSegment& s, const QvCDOBBm4& box, QvCDRec& cdRec)
{
    // Cutting the segment at hitT makes the test reject boxes lying wholly beyond the nearest hit
    // so far.
    const KvCDSegment limited{s.origin, s.dir, std::min(s.length, cdRec.hitT)};
    if (!QvVolumeCDTestSegBox(limited, box, cdRec.swellInt))
        return 0;
    const KvVec3f o = CDScratch.segOrigin;
    const KvVec3f d = CDScratch.segDir;
    const KvVec3f h = CDScratch.segBoxHalf;
    for (int i = 0; i < 3; ++i)
    {
        if (!(std::fabs(d[i]) >= kCDBoxSkin))
            continue;
        const int j = (i + 1) % 3, k = (i + 2) % 3;
        // The distance to the face that the direction enters on this axis: o = -5, d = 1 and h = 2
        // give 3, the plane at -2.
        const float t = -(std::fabs(d[i]) * o[i] + d[i] * h[i]) / (std::fabs(d[i]) * d[i]);
        bool hit;
        // The start is already past this entry plane, so the start itself is checked on the other
        // two axes; the preceding test has ruled out a segment leading away beyond the far face.
        if (t <= 0.0f)
            hit = std::fabs(o[j]) < h[j] + kCDBoxSkin && std::fabs(o[k]) < h[k] + kCDBoxSkin;
        else
            hit = std::fabs(o[j] + t * d[j]) <= h[j] + kCDBoxSkin && std::fabs(o[k] + t * d[k]) <= h[k] + kCDBoxSkin;
        if (hit)
        {
            CountCDStat(kCDStatSegBoxHits);
            cdRec.AddHit(s, std::max(t, 0.0f));
            return 1;
        }
    }
    return 0;
}

int _QvVolumeCDCapsBoxIsect(const Capsulef&, const QvCDOBBm4&, QvCDRec&, int)
{
    kvphys::PrintReport(kvMsgGrey, {"_QvVolumeCDCapsBoxIsect not implemented yet!\n"});
    return 0;
}

int _QvVolumeCDBoxBoxIsect(const QvCDOBBm4&, const QvCDOBBm4&, QvCDRec&, int)
{
    static bool reported = false;
    if (!reported)
    {
        reported = true;
        kvphys::PrintReport(kvMsgGrey, {"_QvVolumeCDBoxBoxIsect approximated by capsules!\n"});
    }
    return 0;
}
