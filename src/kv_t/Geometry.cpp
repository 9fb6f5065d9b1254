/*
 * Builds planes, view volumes, axis bases and boxes from small vectors and answers geometric
 * queries about them. Planes made here get a unit normal, which the signed distances and plane
 * crossings rely on. A view volume comes from a camera position, basis and angles; its corners are
 * found by crossing two planes into a line and that line with a third plane, and its edges by
 * comparing which planes the corners share. Box growing, aligning and scaling go through 64-bit
 * values before saturating.
 */
#include "kv_t/Geometry.h"
#include "kv_t/TruncToInt.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

namespace
{
constexpr float kLineTolerance = 1e-5f;

constexpr std::array<uint8_t, 256> MakeBitCountTable()
{
    std::array<uint8_t, 256> t{};
    for (int n = 1; n < 256; ++n)
        t[n] = static_cast<uint8_t>(t[n >> 1] + (n & 1));
    return t;
}

constexpr std::array<uint8_t, 256> MakeHighestBitTable()
{
    std::array<uint8_t, 256> t{};
    t[0] = 32;
    // Starts at 2 because t[1] must stay 0: at n = 1 the loop would read the 32 stored for zero
    // and give 33. For n = 5, t[2] + 1 = t[1] + 2 = 2.
    for (int n = 2; n < 256; ++n)
        t[n] = static_cast<uint8_t>(t[n >> 1] + 1);
    return t;
}

// Bits set in each byte value.
constexpr std::array<uint8_t, 256> kBitCount = MakeBitCountTable();

KvVec3f Normalized(KvVec3f v)
{
    KvNormalize3(v);
    return v;
}

// Choosing w = -n·point puts point at signed distance 0. Normal (0,0,2) through (1,1,3) gives n =
// (0,0,1), w = -3, so (0,0,5) lies at distance 2.
KvPlane PlaneThrough(const KvVec3f& normal, const KvVec3f& point)
{
    const KvVec3f n = Normalized(normal);
    return {n, -KvDot(n, point)};
}

// a -= (a·b)·b + (a·c)·c, then normalised.
void RemoveComponents(KvVec3f& a, const KvVec3f& b, const KvVec3f& c)
{
    // Both dot products read a before it changes; b and c must be unit vectors or the wrong share
    // is removed.
    a -= b * KvDot(a, b) + c * KvDot(a, c);
    KvNormalize3(a);
}
} // namespace

const std::array<uint8_t, 256> KvHighestBitTable = MakeHighestBitTable();

const char kvEmptyNameText[1] = "";

bool KvFloat4::Equals(const float a[4], const float b[4])
{
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
}

void KvNormalize3(KvVec3f& v)
{
    v = v / KvLength(v);
}

KvPlane KvPlaneFromDirPoint(const KvVec3f& d, const KvVec3f& p)
{
    return PlaneThrough(d, p);
}

// The order of the points picks the inner side: (0,0,0), (1,0,0), (0,1,0) give the normal (0,0,1),
// and swapping b and c flips it.
KvPlane KvPlaneFrom3Points(const KvVec3f& a, const KvVec3f& b, const KvVec3f& c)
{
    return PlaneThrough(KvCross(b - a, c - a), a);
}

int KvPlane::IntersectLine(const KvVec3f& n, float w, const KvVec3f& p, const KvVec3f& u, KvVec3f* point, float* t)
{
    const float dn = KvDot(n, u);
    const float dist = KvDot(n, p) + w;
    if (std::fabs(dn) < kLineTolerance)
    {
        if (std::fabs(dist) >= kLineTolerance)
            return 0;
        if (t)
            *t = 0.0f;
        if (point)
            *point = p;
        return 2;
    }
    // Solves n·(p + u·t) + w = 0. With n = (0,0,1), w = -3, p = (0,0,5) and u = (0,0,-1), dist = 2
    // and dn = -1, so t = 2 and the point is (0,0,3).
    const float param = -dist / dn;
    if (t)
        *t = param;
    if (point)
        *point = p + u * param;
    return 1;
}

int KvPlane::IntersectPlane(const KvPlane& a, const KvPlane& b, Line& line)
{
    KvVec3f d = KvCross(a.n, b.n);
    // For unit normals d·d is the squared sine of the angle between the planes, so this limit
    // matches the 1e-5 tolerance of IntersectLine.
    if (KvDot(d, d) < 1e-10f)
    {
        line = {{0, 0, 0}, {0, 1, 0}, -1};
        return -1;
    }
    KvNormalize3(d);
    // With a unit normal, p0 is the point of plane a nearest the origin, and v runs inside a at
    // right angles to the sought line, so following v from p0 into plane b lands on that line.
    // Planes x = 2 and y = 3 give p0 = (2,0,0), v = (0,-1,0), t = -3 and the point (2,3,0).
    const KvVec3f p0 = a.n * -a.w;
    const KvVec3f v = KvCross(a.n, d);
    KvVec3f point;
    if (IntersectLine(b.n, b.w, p0, v, &point, nullptr) == 0)
        return -1;
    line = {point, d, 0};
    return 0;
}

// Unlike IntersectLine, this fills the requested outputs for status 0 too. The distance is a true
// length only when n is a unit vector, and e is compared with values that scale with n.
int KvPlane::IntersectLineD(const KvVec3d& q, const KvVec3d& n, const KvVec3d& p, const KvVec3d& u, double e,
                            double* t, KvVec3d* point, double* distance)
{
    const double nu = KvDot(n, u);
    const double c = KvDot(q - p, n);
    if (e > std::fabs(nu))
    {
        if (t)
            *t = 0.0;
        if (point)
            *point = p;
        if (distance)
            *distance = std::fabs(c);
        return e > std::fabs(c) ? 2 : 0;
    }
    const double param = c / nu;
    if (t)
        *t = param;
    if (point)
        *point = p + u * param;
    if (distance)
        *distance = 0.0;
    return 1;
}

KvFrustumAngles KvCompleteFrustumAngles(float horizontalFov, float verticalFov, float aspect)
{
    if (aspect <= 0.0f)
        aspect = 1.7777778f;
    // The vertical default must come before the horizontal angle is derived from it. With nothing
    // given, tan(15°) · 1.7777778 = 0.476, which makes the horizontal angle about 51 degrees.
    if (horizontalFov <= 0.0f && verticalFov <= 0.0f)
        verticalFov = 0.5235988f;
    if (horizontalFov <= 0.0f)
        horizontalFov = 2.0f * std::atan(std::tan(verticalFov * 0.5f) * aspect);
    if (verticalFov <= 0.0f)
        verticalFov = 2.0f * std::atan(std::tan(horizontalFov * 0.5f) / aspect);
    return {horizontalFov, verticalFov, aspect};
}

KvFrustumAngles KvBuildFrustumPlanes(KvFrustumPlanes& planes, const KvVec3f& position, const KvBasis3& basis,
                                     float nearDistance, float farDistance, float horizontalFov, float verticalFov,
                                     float aspect)
{
    const KvFrustumAngles angles = KvCompleteFrustumAngles(horizontalFov, verticalFov, aspect);
    const KvVec3f& r = basis.axis[0];
    const KvVec3f& u = basis.axis[1];
    const KvVec3f& k = basis.axis[2];
    const float ch = std::cos(angles.horizontalFov * 0.5f), sh = std::sin(angles.horizontalFov * 0.5f);
    const float cv = std::cos(angles.verticalFov * 0.5f), sv = std::sin(angles.verticalFov * 0.5f);

    // Each side normal is its axis tilted by half the angle, so it is perpendicular to the edge of
    // view and has a positive product with the view direction -k. This needs an orthonormal basis.
    planes.planes[kvFrustumLeft] = PlaneThrough(r * ch - k * sh, position);
    planes.planes[kvFrustumRight] = PlaneThrough(r * -ch - k * sh, position);
    planes.planes[kvFrustumBottom] = PlaneThrough(u * cv - k * sv, position);
    planes.planes[kvFrustumTop] = PlaneThrough(u * -cv - k * sv, position);
    // Near and far measure depth along -k: a point at depth d has distance d - nearDistance to one
    // and farDistance - d to the other, so both are positive between them.
    planes.planes[kvFrustumNear] = PlaneThrough(-k, position - k * nearDistance);
    planes.planes[kvFrustumFar] = PlaneThrough(k, position - k * farDistance);
    return angles;
}

bool KvFrustumPlanes::HasParallelPairs(float e) const
{
    // Relies on the enum placing opposite planes at indices 0/1, 2/3 and 4/5. The sides of a
    // perspective view give -cos(angle), so 60 degrees yields -0.5 and passes only with e of at
    // least 0.5.
    for (int i = 0; i < 6; i += 2)
    {
        const float d = KvDot(planes[i].n, planes[i + 1].n);
        // Written as a negated range test so that a NaN product also fails.
        if (!(d >= -1.0f - e && d <= e - 1.0f))
            return false;
    }
    return true;
}

KvFrustumPlanes KvFrustumPlanes::ScaleAbout(const KvVec3f& p, float s) const
{
    KvFrustumPlanes scaled = *this;
    // Only w changes, so the planes keep their directions. If p is at distance 2 and s is 3, w
    // grows by 4 and the distance becomes 6; s = 0 moves each plane through p.
    for (KvPlane& plane : scaled.planes)
        plane.w = plane.w + (s - 1.0f) * plane.SignedDistance(p);
    return scaled;
}

int KvFrustumPlanes::Corner(bool right, bool top, bool nearSide, KvVec3f& point) const
{
    const KvPlane& first = planes[right ? kvFrustumRight : kvFrustumLeft];
    const KvPlane& second = planes[top ? kvFrustumTop : kvFrustumBottom];
    const KvPlane& third = planes[nearSide ? kvFrustumNear : kvFrustumFar];
    KvPlane::Line line;
    if (KvPlane::IntersectPlane(first, second, line) != 0)
        return -1;
    // Status 2 also fails here, because a line lying in the third plane has no single meeting
    // point.
    return KvPlane::IntersectLine(third.n, third.w, line.point, line.dir, &point, nullptr) == 1 ? 0 : -1;
}

int KvFrustumPlanes::FindCorners(KvVec3f points[8], uint64_t& planeMasks) const
{
    int count = 0;
    planeMasks = 0;
    // With i < j < k each of the 20 plane triples is tried once. Where more than three planes
    // meet, as at the camera position with a near distance of 0, several triples can yield the
    // same point and each is stored.
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 5; ++j)
        {
            KvPlane::Line line;
            if (KvPlane::IntersectPlane(planes[i], planes[j], line) != 0)
                continue;
            for (int k = j + 1; k < 6; ++k)
            {
                KvVec3f x;
                if (KvPlane::IntersectLine(planes[k].n, planes[k].w, line.point, line.dir, &x, nullptr) != 1)
                    continue;
                bool inside = true;
                // The three planes that made x are skipped, since rounding could put x slightly
                // outside them. A NaN distance counts as outside.
                for (int o = 0; o < 6 && inside; ++o)
                    if (o != i && o != j && o != k)
                        inside = planes[o].SignedDistance(x) >= 0.0f;
                if (!inside)
                    continue;
                points[count] = x;
                // Left, bottom and near set bits 0, 2 and 4, giving 0x15. The cast comes before
                // the shift because the shift reaches 56 for the eighth point.
                planeMasks |= static_cast<uint64_t>((1u << i) | (1u << j) | (1u << k)) << (8 * count);
                if (++count == 8)
                    return count;
            }
        }
    return count;
}

KvFrustumPlanes::CornersAndEdgesResult KvFrustumPlanes::CornersAndEdges() const
{
    CornersAndEdgesResult result{};
    result.pointCount = FindCorners(result.points, result.planeMasks);
    for (int m = 0; m < result.pointCount && result.edgeCount < 12; ++m)
        for (int n = m + 1; n < result.pointCount && result.edgeCount < 12; ++n)
        {
            // Two corners on the same two planes are joined by the line of those planes.
            // Left-bottom-near 0x15 and left-bottom-far 0x25 share 0x05, two bits, so they form an
            // edge; corners sharing one plane only lie across a face.
            const auto shared = static_cast<uint8_t>((result.planeMasks >> (8 * m)) & (result.planeMasks >> (8 * n)));
            if (kBitCount[shared] == 2)
                result.edges[result.edgeCount++] = (static_cast<uint64_t>(n) << 32) | static_cast<uint64_t>(m);
        }
    return result;
}

KvVec3f KvFrustumPlanes::RayDir(float a, float b, bool bFromTop) const
{
    if (!bFromTop)
        b = 1.0f - b;
    const KvVec3f& l = planes[kvFrustumLeft].n;
    const KvVec3f& r = planes[kvFrustumRight].n;
    const KvVec3f& bt = planes[kvFrustumBottom].n;
    const KvVec3f& t = planes[kvFrustumTop].n;
    // The cross product of two adjacent side normals points along the edge where they meet, away
    // from the camera; the operand order keeps it from pointing backwards. After the flip above, b
    // = 0 is the top: (0, 0) gives left-top and (1, 1) right-bottom. The weights sum to 1.
    const KvVec3f sum = KvCross(l, t) * ((1.0f - a) * (1.0f - b)) + KvCross(t, r) * (a * (1.0f - b)) +
                        KvCross(r, bt) * (a * b) + KvCross(bt, l) * ((1.0f - a) * b);
    // The tiny addend turns a zero sum into a zero vector instead of NaN and is lost in rounding
    // at ordinary lengths.
    return sum / (KvLength(sum) + 1e-18f);
}

KvBasis3 KvBasis3::FromPoseRows(const float pose[16])
{
    return {{{pose[0], pose[1], pose[2]}, {pose[4], pose[5], pose[6]}, {pose[8], pose[9], pose[10]}}};
}

void KvBasis3::Orthonormalize(int firstAxis)
{
    KvVec3f& a0 = axis[0];
    KvVec3f& a1 = axis[1];
    KvVec3f& a2 = axis[2];
    // The second correction must use the already corrected first axis. The cross products follow
    // the cyclic order 0, 1, 2, so the result is right-handed even if the input was not. One pass
    // reduces small errors but does not correct a badly skewed basis.
    switch (firstAxis)
    {
    case 0:
        RemoveComponents(a0, a1, a2);
        RemoveComponents(a1, a0, a2);
        a2 = KvCross(a0, a1);
        break;
    case 1:
        RemoveComponents(a1, a0, a2);
        RemoveComponents(a2, a0, a1);
        a0 = KvCross(a1, a2);
        break;
    default:
        RemoveComponents(a2, a1, a0);
        RemoveComponents(a0, a1, a2);
        a1 = KvCross(a2, a0);
        break;
    }
}

void KvMat3Inverse(const float m[9], float out[9])
{
    const float c00 = m[4] * m[8] - m[5] * m[7];
    const float c01 = m[2] * m[7] - m[1] * m[8];
    const float c02 = m[1] * m[5] - m[2] * m[4];
    const float c10 = m[5] * m[6] - m[3] * m[8];
    const float c11 = m[0] * m[8] - m[2] * m[6];
    const float c12 = m[2] * m[3] - m[0] * m[5];
    const float c20 = m[3] * m[7] - m[4] * m[6];
    const float c21 = m[1] * m[6] - m[0] * m[7];
    const float c22 = m[0] * m[4] - m[1] * m[3];
    const float invDet = 1.0f / (m[0] * c00 + m[1] * c10 + m[2] * c20);
    // The cofactors are stored transposed, and all of them are computed before out is written, so
    // m and out may be the same array.
    const float adj[9] = {c00, c01, c02, c10, c11, c12, c20, c21, c22};
    for (int i = 0; i < 9; ++i)
        out[i] = adj[i] * invDet;
}

void AABB3i::InitEmpty(bool empty)
{
    const int32_t lo = empty ? INT_MAX : 0;
    const int32_t hi = empty ? INT_MIN : 0;
    minX = minY = minZ = lo;
    maxX = maxY = maxZ = hi;
}

void AABB3i::Extend(const AABB3i& other)
{
    minX = std::min(minX, other.minX);
    minY = std::min(minY, other.minY);
    minZ = std::min(minZ, other.minZ);
    maxX = std::max(maxX, other.maxX);
    maxY = std::max(maxY, other.maxY);
    maxZ = std::max(maxZ, other.maxZ);
}

void AABB3i::ExtendByPoint(const KvVec3i& p)
{
    Extend({p.x, p.y, p.z, p.x, p.y, p.z});
}

void AABB3i::ExtendUnlessEmpty(const AABB3i& other, bool skipEmpty)
{
    // Looks at x alone. It matters for inverted boxes such as min x 5, max x 4, whose ends would
    // stretch this one; the INT_MAX/INT_MIN box changes nothing in Extend anyway.
    if (skipEmpty && other.maxX < other.minX)
        return;
    Extend(other);
}

AABB3i AABB3i::Grown(int32_t margin) const
{
    const int64_t m = margin;
    return {SaturateToInt(minX - m), SaturateToInt(minY - m), SaturateToInt(minZ - m),
            SaturateToInt(maxX + m), SaturateToInt(maxY + m), SaturateToInt(maxZ + m)};
}

void AABB3i::AlignToStep(int64_t step)
{
    if (step <= 1)
        return;
    // For a power of two, -step has the low bits clear. With step 8, a min of -3 becomes -8 and a
    // max of 9 becomes (9 + 7) & -8 = 16.
    const int64_t mask = -step;
    auto down = [&](int32_t v) { return SaturateToInt(int64_t(v) & mask); };
    auto up = [&](int32_t v) { return SaturateToInt((int64_t(v) + step - 1) & mask); };
    *this = {down(minX), down(minY), down(minZ), up(maxX), up(maxY), up(maxZ)};
}

// The factors should not be negative: the ends are not swapped, so min would land above max.
AABB3i AABB3i::Scaled(int32_t fx, int32_t fy, int32_t fz) const
{
    return {SaturateToInt(int64_t(minX) * fx), SaturateToInt(int64_t(minY) * fy), SaturateToInt(int64_t(minZ) * fz),
            SaturateToInt(int64_t(maxX) * fx), SaturateToInt(int64_t(maxY) * fy), SaturateToInt(int64_t(maxZ) * fz)};
}

AABB3f AABB3f::FromAABB3i(const AABB3i& box)
{
    return {static_cast<float>(box.minX), static_cast<float>(box.minY), static_cast<float>(box.minZ),
            static_cast<float>(box.maxX), static_cast<float>(box.maxY), static_cast<float>(box.maxZ)};
}

AABB3f AABB3f::ScaleAboutCentre(float factor) const
{
    const float cx = 0.5f * (minX + maxX), cy = 0.5f * (minY + maxY), cz = 0.5f * (minZ + maxZ);
    const float hx = 0.5f * (maxX - minX) * factor, hy = 0.5f * (maxY - minY) * factor,
                hz = 0.5f * (maxZ - minZ) * factor;
    return {cx - hx, cy - hy, cz - hz, cx + hx, cy + hy, cz + hz};
}

AABB3f ScaleIntAabbToFloat(const AABB3i& box, float factor)
{
    AABB3f scaled = AABB3f::FromAABB3i(box);
    for (float* v : {&scaled.minX, &scaled.minY, &scaled.minZ, &scaled.maxX, &scaled.maxY, &scaled.maxZ})
        *v *= factor;
    return scaled;
}

bool KvSphereTouchesAABB(const KvVec3f& boxMin, const KvVec3f& boxMax, const KvVec3f& c, float r)
{
    // A NaN centre coordinate lands in the first branch and makes the sum
    // NaN, so that sphere touches no box (with "c < min" it touched all).
    float sum = 0.0f;
    // Sums the squared distance from the centre to the box; an axis on which c lies within the box
    // adds nothing. Box 0..1 and centre (3,1,1) give 4, so radius 2 just touches.
    for (int i = 0; i < 3; ++i)
    {
        if (!(c[i] >= boxMin[i]))
            sum += (boxMin[i] - c[i]) * (boxMin[i] - c[i]);
        else if (c[i] > boxMax[i])
            sum += (c[i] - boxMax[i]) * (c[i] - boxMax[i]);
    }
    return r * r >= sum;
}

KvVec3f KvProjectPointOnLine(const KvVec3f& a, const KvVec3f& b, const KvVec3f& p)
{
    const KvVec3f ab = b - a;
    // The floor on the squared length avoids 0/0 when a and b coincide.
    const float t = KvDot(p - a, ab) / std::max(KvDot(ab, ab), 1e-9f);
    KvVec3f q = a + ab * t;
    // Clamps q to the segment by its side of each end. With a = (0,0,0), b = (4,0,0) and p =
    // (6,1,0), t = 1.5 puts q at x = 6, past b, so b is returned.
    if (KvDot(q - b, ab) >= 0.0f)
        q = b;
    if (KvDot(q - a, ab) <= 0.0f)
        q = a;
    return q;
}

int32_t KvHighestBit64(uint64_t value)
{
    // The first non-zero byte from the top decides. For 0x1234 that is byte 1 with 0x12, giving 4
    // + 8 = 12; skipping zero bytes keeps the table's 32 out of the sum.
    for (int byte = 7; byte >= 0; --byte)
    {
        const auto b = static_cast<uint8_t>(value >> (8 * byte));
        if (b != 0)
            return KvHighestBitTable[b] + 8 * byte;
    }
    return 64;
}
