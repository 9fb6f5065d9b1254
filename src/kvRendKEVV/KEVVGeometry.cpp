/*
 * Maps capsules and boxes through 4 x 4 matrices and tests spheres against integer boxes. Matrices
 * arrive as 16 floats, row by row, and are copied into TMatrix4 just for inversion. The box with a
 * matrix tests another box by mapping its bounding sphere and passing it to the plain sphere test.
 */
#include "kvRendKEVV/KEVVGeometry.h"

#include "Core/Math/Matrix.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace KERendVolume
{

namespace
{
TMatrix4<float> ToMatrix(const float m[16])
{
    TMatrix4<float> out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out(r, c) = m[r * 4 + c];
    return out;
}

} // namespace

// Maps the capsule by the inverse of m, not by m itself. The radius follows the change in length,
// so length 10 and radius 2 become radius 1 at length 5; this fits uniform scaling only. The 1e-30
// floors prevent division by zero.
KvCapsule KvCapsuleTransform(const KvCapsule& capsule, const float m[16])
{
    const TMatrix4<float> inv = ToMatrix(m).GetInverted();
    float im[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            im[r * 4 + c] = inv(r, c);
    const KvVec3f start = KvMapPoint(im, capsule.origin);
    const KvVec3f end = KvMapPoint(im, capsule.End());
    const KvVec3f axis = end - start;
    const float length = KvLength(axis);
    KvCapsule out;
    out.origin = start;
    out.direction = axis / std::max(length, 1e-30f);
    out.length = length;
    out.radius = capsule.radius * length / std::max(capsule.length, 1e-30f);
    return out;
}

// Adds up the squared distance outside the box per axis. Exact contact counts on the minimum side
// but not on the maximum side: for a box from 0 to 4 and radius 1, x = -1 overlaps and x = 5 does
// not.
bool SphereOverlapsAABB3i(const KvVec3f& centre, float radius, const AABB3i& box)
{
    const float r2 = radius * radius;
    const float lo[3] = {float(box.minX), float(box.minY), float(box.minZ)};
    const float hi[3] = {float(box.maxX), float(box.maxY), float(box.maxZ)};
    float d2 = 0.0f;
    for (int a = 0; a < 3; ++a)
    {
        const float c = centre[a];
        if (c < lo[a])
        {
            d2 += (lo[a] - c) * (lo[a] - c);
            if (d2 > r2)
                return false;
        }
        else if (c > hi[a])
        {
            d2 += (c - hi[a]) * (c - hi[a]);
            if (d2 >= r2)
                return false;
        }
    }
    return true;
}

// Box, matrix and inverse are set together so that the inverse always matches the matrix stored
// here.
void KvBoxWithMatrix::Set(const AABB3i& b, const float m[16])
{
    box = b;
    std::memcpy(matrix, m, sizeof(matrix));
    const TMatrix4<float> inv = ToMatrix(m).GetInverted();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            inverse[r * 4 + c] = inv(r, c);
}

AABB3i KvBoxWithMatrix::GetTransformedAABB3i(const float m[16]) const
{
    AABB3i out;
    out.InitEmpty(true);
    // A rotation can make any corner the extreme one, so all eight are mapped. The casts cut
    // toward zero: 2.7 gives 2 and -2.7 gives -2.
    for (uint32_t bits = 0; bits < 8; ++bits)
    {
        const KvVec3f corner{float(bits & 1 ? box.maxX : box.minX), float(bits & 2 ? box.maxY : box.minY),
                             float(bits & 4 ? box.maxZ : box.minZ)};
        const KvVec3f p = KvMapPoint(m, corner);
        out.Extend({int32_t(p.x), int32_t(p.y), int32_t(p.z), int32_t(p.x), int32_t(p.y), int32_t(p.z)});
    }
    return out;
}

bool KvBoxWithMatrix::SphereOfBoxTouches(const AABB3i& other) const
{
    KvVec3f centre;
    float radius;
    KvAABB3iBoundingSphere(other, centre, radius);
    float scale = 0.0f;
    // The longest of the three rows is the largest axis scale, so uneven scaling does not shrink
    // the sphere too far.
    for (int r = 0; r < 3; ++r)
        scale = std::max(scale, KvLength(KvVec3f{matrix[r * 4], matrix[r * 4 + 1], matrix[r * 4 + 2]}));
    return SphereOverlapsAABB3i(KvMapPoint(matrix, centre), float(int32_t(radius * scale)), box);
}

} // namespace KERendVolume
