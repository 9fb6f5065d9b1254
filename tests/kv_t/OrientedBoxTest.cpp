// KvOBB and the capsule-box tests of KvCapsule; the overlap test against
// Bullet's GJK on random capsule-box pairs.

#include "kv_t/OrientedBox.h"

#include "kv_t/CapsuleQuad.h"
#include "kv_t/Geometry.h"
#include "VectorChecks.h"

#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <BulletCollision/CollisionShapes/btCapsuleShape.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkEpaPenetrationDepthSolver.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkPairDetector.h>
#include <BulletCollision/NarrowPhaseCollision/btPointCollector.h>
#include <BulletCollision/NarrowPhaseCollision/btVoronoiSimplexSolver.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>

namespace
{
using kvtest::ExpectNear;

// A box of edges (2, 4, 6) turned by 90 degrees about z, at (10, 0, 0).
KvOBB TurnedBox()
{
    // Set takes one corner, the three axes and the edge lengths. Edge 2 runs along +y, edge 4
    // along -x and edge 6 along +z, so the centre is (10 - 2, 0 + 1, 0 + 3) = (8, 1, 3).
    const KvVec3f axes[3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
    KvOBB box;
    box.Set({10, 0, 0}, axes, {2, 4, 6});
    return box;
}

TEST(OrientedBoxTest, PartsOfTheBox)
{
    const KvOBB box = TurnedBox();
    ExpectNear(box.GetCentre(), {8, 1, 3});
    ExpectNear(box.GetCorner(7), {6, 2, 6});
    ExpectNear(box.GetPointAt({0.5f, 0, 1}), {10, 1, 6});
    KvVec3f centre;
    float radius;
    box.GetBoundingSphere(centre, radius);
    EXPECT_NEAR(radius, std::sqrt(56.0f) / 2, 1e-5f);

    // Octant 7 is the half away from the origin on all three axes, so it begins at the centre with
    // halved edges.
    const KvOBB octant = box.GetOctant(7);
    ExpectNear(octant.edges, {1, 2, 3});
    ExpectNear(octant.origin, box.origin + box.axis[0] + box.axis[1] * 2 + box.axis[2] * 3);

    KvOBB scaled = box;
    scaled.ScaleAboutCentre({2, 1, 0.5f});
    ExpectNear(scaled.GetCentre(), box.GetCentre());
    ExpectNear(scaled.edges, {4, 4, 3});
}

TEST(OrientedBoxTest, Distances)
{
    const KvOBB box = TurnedBox();
    // The centre lies half the smallest edge inside.
    EXPECT_NEAR(box.SignedDistance(box.GetCentre()), -1.0f, 1e-5f);
    // 3 beyond the A0 face and 4 beyond the A2 face: a corner distance.
    EXPECT_NEAR(box.SignedDistance(box.GetCentre() + KvVec3f{0, 4, 7}), 5.0f, 1e-5f);
    EXPECT_NEAR(box.FarthestCornerDistance(box.GetCentre()), std::sqrt(56.0f) / 2, 1e-5f);
    EXPECT_NEAR(box.FarthestCornerDistance(box.origin), std::sqrt(56.0f), 1e-5f);

    const KvCapsule capsule{{0, 1, 3}, {1, 0, 0}, 4, 0.5f};
    // The box centre projects onto the axis end (4, 1, 3): 4 from the centre along A1.
    EXPECT_NEAR(box.DistanceToCapsuleAxis(capsule), 2.0f, 1e-5f);
    // The corners at x = 10 lie sqrt(36 + 1 + 9), about 6.78, from the axis end (4, 1, 3), so 6 is
    // a loose lower bound.
    EXPECT_GT(box.FarthestCornerDistanceToCapsuleAxis(capsule), 6.0f);
}

TEST(OrientedBoxTest, FromAABB3iAndMatrix)
{
    const AABB3i cell{0, 0, 0, 2, 3, 4};
    // Scale 2, turned about z, moved by (1, 2, 3).
    const float m[16] = {0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1};
    // Points are row vectors: the first three rows of m are the images of x, y and z, elements 12
    // to 14 the translation. Each of those rows has length 2, which goes into the edges (2, 3, 4)
    // * 2 and leaves unit axes.
    const KvOBB box = KvOBB::FromAABB3iAndMatrix(cell, m);
    ExpectNear(box.origin, {1, 2, 3});
    ExpectNear(box.edges, {4, 6, 8});
    ExpectNear(box.axis[0], {0, 1, 0});
    ExpectNear(box.axis[1], {-1, 0, 0});
    ExpectNear(box.axis[2], {0, 0, 1});
}

// An unrotated box skips the orthonormalisation: its axes are bit for bit
// what the orthonormalised identity gives.
TEST(OrientedBoxTest, AnUnrotatedBoxHasTheOrthonormalisedIdentityAxes)
{
    KvBasis3 basis{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    basis.Orthonormalize(1);
    const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 12345.5f, -7, 3, 1};
    const KvOBB box = KvOBB::FromAABB3iAndMatrix({-5, 0, 8, 11, 3, 40}, m);
    EXPECT_EQ(std::memcmp(box.axis, basis.axis, sizeof box.axis), 0);
    ExpectNear(box.origin, {12340.5f, -7, 11});
    ExpectNear(box.edges, {16, 3, 32});
}

// An unrotated box is made without the matrix products: origin and edges
// must come out bit for bit as the products give them, for boxes up to the
// 32-bit limits (turned inside out too) and translations whole, fractional,
// tiny, huge or not finite.
TEST(OrientedBoxTest, AnUnrotatedBoxIsWhatTheProductsGive)
{
    const auto map = [](const float m[16], const KvVec3f& p) {
        return KvVec3f{p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12], p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
                       p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]};
    };
    // Bits are compared so that 0 and -0 differ; any two NaNs count as equal, whatever their bits.
    const auto same = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0 || (a != a && b != b); };
    std::mt19937 rng(9105);
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX), near(-70, 70);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const float odd[] = {0.0f, -0.0f, 0.5f,     -0.99999994f, 1e-30f,    8388607.5f, -16777217.0f,
                         3e9f, 1e30f, -3.4e38f, INFINITY,     -INFINITY, NAN};
    for (int i = 0; i < 20000; ++i)
    {
        float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        for (int a = 0; a < 3; ++a)
        {
            // The three axes of a box get different kinds of translation: whole, from the odd
            // list, fractional, or over the full int32 range. For i = 5 the kinds are 1, 2 and 3,
            // and axis 0 takes odd[1], which is -0.
            const int kind = (i + a) % 4;
            m[12 + a] = kind == 0   ? float(near(rng))
                        : kind == 1 ? odd[size_t(i / 4) % std::size(odd)]
                        : kind == 2 ? unit(rng) * 1e4f
                                    : float(any(rng));
        }
        const bool wide = i % 3 == 0;
        const auto coordinate = [&] { return wide ? any(rng) : near(rng); };
        const AABB3i cell{coordinate(), coordinate(), coordinate(), coordinate(), coordinate(), coordinate()};
        const KvOBB box = KvOBB::FromAABB3iAndMatrix(cell, m);
        const KvVec3f lo{float(cell.minX), float(cell.minY), float(cell.minZ)};
        const KvVec3f origin = map(m, lo);
        // Each edge is the distance between two mapped corners, not max - min: at a translation of
        // 3e9 floats are 256 apart and an edge from 0 to 1 becomes 0, while an infinite
        // translation gives inf - inf, a NaN.
        const KvVec3f edges{KvLength(map(m, {float(cell.maxX), lo.y, lo.z}) - origin),
                            KvLength(map(m, {lo.x, float(cell.maxY), lo.z}) - origin),
                            KvLength(map(m, {lo.x, lo.y, float(cell.maxZ)}) - origin)};
        for (int a = 0; a < 3; ++a)
        {
            ASSERT_TRUE(same(box.origin[a], origin[a]))
                << i << " axis " << a << ": " << box.origin[a] << " vs " << origin[a] << ", translation " << m[12 + a];
            ASSERT_TRUE(same(box.edges[a], edges[a]))
                << i << " axis " << a << ": " << box.edges[a] << " vs " << edges[a] << ", translation " << m[12 + a];
        }
    }
}

TEST(OrientedBoxTest, CapsuleBoxesAndSpheres)
{
    const KvCapsule capsule{{0.5f, 0, 0}, {0, 1, 0}, 10, 2.5f};
    const AABB3i box = capsule.GetAABB3i();
    EXPECT_EQ(box.minX, -2);
    EXPECT_EQ(box.minY, -2);
    EXPECT_EQ(box.maxX, 3);
    EXPECT_EQ(box.maxY, 12);

    // A cube of sphere radius sqrt(3) centred at (0, 20, 0).
    const AABB3i cube{-1, 19, -1, 1, 21, 1};
    // A capsule of length 0 is the sphere at its start.
    KvVec3f closest;
    // The centres are 3 apart and the cube's sphere has radius 1.732: 1.3 more makes 3.032 and
    // touches, 1.2 more makes 2.932 and does not.
    EXPECT_TRUE((KvCapsule{{0, 17, 0}, {0, 1, 0}, 0, 1.3f}).TouchesAABB3iSphere(cube, &closest));
    EXPECT_EQ(closest.y, 17.0f);
    EXPECT_FALSE((KvCapsule{{0, 17, 0}, {0, 1, 0}, 0, 1.2f}).TouchesAABB3iSphere(cube));
    EXPECT_TRUE((KvCapsule{{0, 0, 0}, {0, 1, 0}, 40, 0.01f}).TouchesAABB3iSphere(cube, &closest));
    EXPECT_NEAR(closest.y, 20.0f, 1e-5f);
    // The cube's sphere begins at y = 20 - 1.732 = 18.268. This axis ends at y = 10; the next two
    // end at 18.5 and 18.2, on either side of the limit.
    EXPECT_FALSE(capsule.SegmentTouchesAABB3iSphere(cube));
    EXPECT_TRUE((KvCapsule{{0, 0, 0}, {0, 1, 0}, 18.5f, 0}).SegmentTouchesAABB3iSphere(cube));
    EXPECT_FALSE((KvCapsule{{0, 0, 0}, {0, 1, 0}, 18.2f, 0}).SegmentTouchesAABB3iSphere(cube));
    // Passing beside it within the radius.
    EXPECT_TRUE((KvCapsule{{1.5f, 0, 0}, {0, 1, 0}, 40, 0}).SegmentTouchesAABB3iSphere(cube));
}

TEST(OrientedBoxTest, SegmentSeparatingAxes)
{
    const KvOBB box = TurnedBox(); // x 6..10, y 0..2, z 0..6
    struct Case
    {
        const char* name;
        KvCapsule capsule;
        float tolerance;
        bool overlaps;
    };
    // The box ends at y = 2, so a segment at y = 3 needs a tolerance of about 1. The one past the
    // edge covers x 9.37 to 12.2 and y 0 to 2.83 and so overlaps the box on every world axis, yet
    // it runs along x + y = 12.2 while the edge has x + y = 12.
    const Case cases[] = {
        {"through", {{0, 1, 3}, {1, 0, 0}, 20, 0}, 0, true},
        {"short of it", {{0, 1, 3}, {1, 0, 0}, 5.9f, 0}, 0, false},
        {"inside", {{8, 1, 3}, {0, 0, 1}, 1, 0}, 0, true},
        {"above", {{0, 3, 3}, {1, 0, 0}, 20, 0}, 0, false},
        {"above within tolerance", {{0, 3, 3}, {1, 0, 0}, 20, 0}, 1.01f, true},
        // Diagonally past the edge x = 10, y = 2: only a cross axis separates.
        {"past the edge", {{12.2f, 0, 3}, {-0.70710678f, 0.70710678f, 0}, 4, 0}, 0, false},
        {"through the edge", {{11.8f, 0, 3}, {-0.70710678f, 0.70710678f, 0}, 4, 0}, 0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.capsule.SegmentOverlapsOBB(box, c.tolerance), c.overlaps) << c.name;
    EXPECT_TRUE((KvCapsule{{0, 3, 3}, {1, 0, 0}, 20, 1.01f}).OverlapsOBB(box));
    EXPECT_FALSE((KvCapsule{{0, 3, 3}, {1, 0, 0}, 20, 0.99f}).OverlapsOBB(box));
}

// --- against Bullet ---

std::mt19937 g_random(57);

// All draws move the shared g_random on, so an added or reordered call changes the pairs after it.
float Uniform(float lo, float hi)
{
    return std::uniform_real_distribution<float>(lo, hi)(g_random);
}

// Points outside the unit ball are drawn again, since the corners of the cube would otherwise
// favour the diagonals; very short ones too, as dividing them would magnify rounding.
KvVec3f RandomUnit()
{
    for (;;)
    {
        const KvVec3f v{Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1)};
        const float length = KvLength(v);
        if (length > 0.1f && length <= 1.0f)
            return v / length;
    }
}

btVector3 Bt(const KvVec3f& v)
{
    return {v.x, v.y, v.z};
}

// The rotation whose columns are the given axes (Bullet maps column vectors).
btMatrix3x3 Basis(const KvVec3f& x, const KvVec3f& y, const KvVec3f& z)
{
    return btMatrix3x3(x.x, y.x, z.x, x.y, y.y, z.y, x.z, y.z, z.z);
}

// Bullet's signed distance of the two shapes (negative: they overlap).
float GjkDistance(const btConvexShape& a, const btTransform& ta, const btConvexShape& b, const btTransform& tb)
{
    // GJK gives the distance of separate shapes; for overlapping ones the EPA solver supplies the
    // depth, reported as a negative distance.
    btVoronoiSimplexSolver simplex;
    btGjkEpaPenetrationDepthSolver epa;
    btGjkPairDetector detector(&a, &b, &simplex, &epa);
    btGjkPairDetector::ClosestPointInput input;
    input.m_transformA = ta;
    input.m_transformB = tb;
    btPointCollector output;
    detector.getClosestPoints(input, output, nullptr);
    // No result counts as far apart, so the caller passes over such a pair.
    return output.m_hasResult ? float(output.m_distance) : 1e30f;
}

TEST(OrientedBoxTest, CapsuleOverlapMissesNoOverlapBulletFinds)
{
    int overlaps = 0;
    for (int i = 0; i < 6000; ++i)
    {
        const KvVec3f a0 = RandomUnit();
        KvVec3f a1 = KvCross(a0, RandomUnit());
        // Nearly parallel vectors give a short cross product, whose direction is less exact; the
        // pair is skipped.
        if (KvLength(a1) < 0.1f)
            continue;
        a1 = a1 / KvLength(a1);
        const KvVec3f a2 = KvCross(a0, a1);
        const KvVec3f axes[3] = {a0, a1, a2};
        KvOBB box;
        box.Set({Uniform(-2, 2), Uniform(-2, 2), Uniform(-2, 2)}, axes,
                {Uniform(0.2f, 3), Uniform(0.2f, 3), Uniform(0.2f, 3)});
        const KvCapsule capsule{{Uniform(-4, 4), Uniform(-4, 4), Uniform(-4, 4)}, RandomUnit(), Uniform(0, 4),
                                Uniform(0.05f, 1.5f)};

        // Bullet's box is given by half edges around its own centre, so its pose uses GetCentre
        // and not the origin corner.
        const btBoxShape boxShape(Bt(box.edges * 0.5f));
        // This capsule lies along x around its middle, with the length counted between the centres
        // of the caps; its pose therefore turns x into the direction and moves by half the length.
        const btCapsuleShapeX capsuleShape(capsule.radius, capsule.length);
        // The helper axis must not be nearly parallel to the direction, or the cross product would
        // vanish. Which perpendicular comes out does not matter, as a capsule is round about its
        // axis.
        const KvVec3f side = std::fabs(capsule.direction.x) < 0.9f ? KvVec3f{1, 0, 0} : KvVec3f{0, 1, 0};
        KvVec3f cy = KvCross(capsule.direction, side);
        cy = cy / KvLength(cy);
        const btTransform boxPose(Basis(a0, a1, a2), Bt(box.GetCentre()));
        const btTransform capsulePose(Basis(capsule.direction, cy, KvCross(capsule.direction, cy)),
                                      Bt(capsule.origin + capsule.direction * (capsule.length * 0.5f)));
        // Away from the touching boundary, where either answer is right.
        const float distance = GjkDistance(capsuleShape, capsulePose, boxShape, boxPose);
        // Only overlaps are checked: a pair Bullet keeps apart may be reported either way without
        // failing.
        if (distance < -1e-3f)
        {
            ++overlaps;
            EXPECT_TRUE(capsule.OverlapsOBB(box)) << "pair " << i << " at depth " << -distance;
        }
    }
    // Guards against a run in which too few pairs overlap for the check to mean anything.
    EXPECT_GT(overlaps, 400);
}
} // namespace
