#pragma once

// Capsules (spheres swept along a segment) against the quads of the rendered
// voxel surface: closest points of segments, the point-in-quad test, the
// capsule-quad overlap test and contact generation. Plain functions without
// allocation or messages.

#include "kv_t/Vec3.h"

#include <cstdint>

struct AABB3i;
struct KvOBB;

struct KvCapsule
{
    KvVec3f origin; // O
    KvVec3f direction; // D, unit
    float length; // L: the axis runs from O to E = O + L·D
    float radius; // R

    KvVec3f End() const { return origin + direction * length; }

    // Tests against boxes (OrientedBox.cpp).
    // The integer box of the two end spheres, each [c - R, c + R] truncated.
    AABB3i GetAABB3i() const;
    // The box's bounding sphere (centre at the integer midpoints, radius half
    // the diagonal) within R of the axis segment; the closest axis point is
    // left in closest when given.
    bool TouchesAABB3iSphere(const AABB3i& box, KvVec3f* closest = nullptr) const;
    // The segment alone against the box's bounding sphere.
    bool SegmentTouchesAABB3iSphere(const AABB3i& box) const;
    // Separating axes A0..A2 and D x A0..D x A2 of the segment against the
    // box grown by tolerance on every side; true when none separates.
    bool SegmentOverlapsOBB(const KvOBB& box, float tolerance) const;
    // The segment against the box grown by R: never misses an overlap (it
    // may report one near the box's edges and corners that is not there).
    bool OverlapsOBB(const KvOBB& box) const;

    // "o(x,y,z),d(x,y,z),Ll,rr" in the temporary text buffer: origin, length
    // and radius scaled by s, the direction unscaled; origin and direction
    // with two decimals, length and radius with six.
    const char* ToText(float s) const;
};

// A 2x2 grid of corners: the boundary runs P0 -> P1 -> P3 -> P2 -> P0 and the
// normal is normalised (P1 - P0) x (P2 - P0).
struct KvQuadCorners
{
    KvVec3d p[4];
};

struct KvCapsuleContact
{
    KvVec3f position;
    KvVec3f normal; // from the capsule axis towards the quad
    float depth;

    // The contact for penetration depth between axis point a and quad point
    // q; when q lies on the axis the capsule is pushed along the axis and the
    // plane normal n, out of the end that points away from the quad. r is the
    // capsule radius including any extra radius.
    static KvCapsuleContact Build(const KvCapsule& capsule, double r, double depth, const KvVec3d& a,
                                  const KvVec3d& q, const KvVec3f& n);
};

// Closest points of segments P1-Q1 and P2-Q2 (parallel segments take the
// first segment's start); closestB is optional.
void KvSegmentClosestPoints(const KvVec3d& p1, const KvVec3d& q1, const KvVec3d& p2, const KvVec3d& q2,
                            KvVec3d& closestA, KvVec3d* closestB);

// Segments as origin, unit direction and length; returns the squared distance
// of the closest points.
float KvSegmentClosestPointsF(const KvVec3f& originA, const KvVec3f& dirA, float lengthA, const KvVec3f& originB,
                              const KvVec3f& dirB, float lengthB, KvVec3f& closestA, KvVec3f& closestB);

// True when x lies on the inner side of every boundary edge (for a point off
// the plane: its projection along the normal lies in the quad).
bool KvPointInQuad(const KvQuadCorners& quad, const KvVec3d& x);

// Overlap of the capsule, its radius grown by extraRadius, with the quad.
// earlyOut first rejects capsules far from the quad's bounding sphere.
bool KvCapsuleTouchesQuad(const KvCapsule& capsule, const KvQuadCorners& quad, int32_t extraRadius, bool earlyOut);

// 1 with the deepest contact of the grown capsule with the quad, 0 for none.
int KvCapsuleQuadContact(const KvCapsule& capsule, const KvQuadCorners& quad, int32_t extraRadius, bool earlyOut,
                         KvCapsuleContact& contact);
