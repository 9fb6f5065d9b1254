#pragma once

// KvOBB: an oriented box of the engine layer: origin corner O, three unit
// axes A0..A2 (one per row) and edge lengths E; it holds O + u A0 + v A1 +
// w A2 for u in [0, E0], v in [0, E1], w in [0, E2]. The same layout places
// a gchunk in world space, the edges then being per-axis scales. Plain
// values, no state; the capsule tests against it are members of KvCapsule
// (CapsuleQuad.h).

#include "kv_t/Vec3.h"

struct AABB3i;
struct KvCapsule;

struct KvOBB
{
    KvVec3f origin;
    KvVec3f axis[3];
    KvVec3f edges;

    void Set(const KvVec3f& o, const KvVec3f axes[3], const KvVec3f& e);
    // Origin = M applied to the box minimum; edges = the distances to M
    // applied to the minimum moved to the maximum along x, y and z; axes =
    // M's first three rows, re-orthonormalised. M maps row vectors.
    static KvOBB FromAABB3iAndMatrix(const AABB3i& box, const float m[16]);

    KvVec3f GetCentre() const;
    // Centre and |E| / 2.
    void GetBoundingSphere(KvVec3f& centre, float& radius) const;
    // Octant bits 1, 2, 4 take the upper half along A0, A1, A2.
    KvOBB GetOctant(uint32_t bits) const;
    KvVec3f GetCorner(uint32_t bits) const;
    KvVec3f GetPointAt(const KvVec3f& f) const;
    // Scales each edge by s about the centre.
    void ScaleAboutCentre(const KvVec3f& s);
    // Negative inside (the largest axis distance), else the distance to the box.
    float SignedDistance(const KvVec3f& p) const;
    // The distance from p to the corner farthest from it.
    float FarthestCornerDistance(const KvVec3f& p) const;
    // SignedDistance (or FarthestCornerDistance) from the projection of the
    // box's centre on the capsule's axis segment.
    float DistanceToCapsuleAxis(const KvCapsule& capsule) const;
    float FarthestCornerDistanceToCapsuleAxis(const KvCapsule& capsule) const;
};

// The bounding sphere of an integer box: centre at the truncated integer
// midpoints, radius half the diagonal.
void KvAABB3iBoundingSphere(const AABB3i& box, KvVec3f& centre, float& radius);
