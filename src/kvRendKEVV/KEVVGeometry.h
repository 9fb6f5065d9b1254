#pragma once

// The renderer's geometry tests beyond the engine layer's KvOBB and
// KvCapsule, those that invert matrices: a capsule mapped into a matrix's
// space and an integer box with a matrix and its inverse; the sphere-box
// test; and a point mapped by a 16-float matrix. Plain functions without
// state.

#include "kv_t/CapsuleQuad.h"
#include "kv_t/Geometry.h"
#include "kv_t/OrientedBox.h"

namespace KERendVolume
{

// The three floats as a vector.
inline KvVec3f KvVecOf(const float v[3])
{
    return {v[0], v[1], v[2]};
}

// p (row vector, w = 1) mapped by the row-major matrix m.
inline KvVec3f KvMapPoint(const float m[16], const KvVec3f& p)
{
    return {p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12], p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
            p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]};
}

// Both ends mapped by the inverse of m (row vectors); the radius scales with
// the length.
KvCapsule KvCapsuleTransform(const KvCapsule& capsule, const float m[16]);

// Squared-distance test of the sphere against the box; a sphere that just
// reaches the box's maximum side does not count.
bool SphereOverlapsAABB3i(const KvVec3f& centre, float radius, const AABB3i& box);

struct KvBoxWithMatrix
{
    AABB3i box;
    float matrix[16];
    float inverse[16];

    void Set(const AABB3i& b, const float m[16]);
    // The integer box of the eight corners mapped by m.
    AABB3i GetTransformedAABB3i(const float m[16]) const;
    AABB3i GetTransformedAABB3i() const { return GetTransformedAABB3i(inverse); }
    // Whether other's bounding sphere, mapped by the matrix, reaches the box.
    bool SphereOfBoxTouches(const AABB3i& other) const;
};

} // namespace KERendVolume
