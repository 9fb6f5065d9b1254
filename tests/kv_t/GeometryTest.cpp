/*
 * Exercises the geometry helpers: frustum planes with their corners and rays, plane intersections,
 * basis and matrix maths, boxes, spheres and bit scans. The frustum tests share a small camera
 * fixture that builds its planes on construction, and most expected values follow from its half
 * angles and its near and far distances. The box tests rest on one convention: an empty box is
 * inverted, with minimums at INT_MAX and maximums at INT_MIN, so that extending it needs no
 * special case. Status codes and edge input such as NaN, zero length and int32 limits are pinned
 * too, since callers can depend on them.
 */
#include "kv_t/Geometry.h"

#include "VectorChecks.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <set>

namespace
{
using kvtest::ExpectNear;

// A camera at (1, 2, 3) looking along -z with up +y.
struct ViewVolume
{
    KvFrustumPlanes planes;
    KvFrustumAngles angles;
    KvVec3f position{1, 2, 3};
    KvBasis3 basis{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

    ViewVolume(float nearDistance = 0.5f, float farDistance = 100.0f, float hfov = 1.2f, float vfov = 0.8f,
               float aspect = 1.5f)
    {
        // Position and basis have their default initialisers applied before this body runs, so the
        // build reads finished values.
        angles = KvBuildFrustumPlanes(planes, position, basis, nearDistance, farDistance, hfov, vfov, aspect);
    }
};

TEST(KvGeometry, FrustumDefaultsAndInside)
{
    // Zeros ask for the defaults: an aspect of 16:9 and a vertical angle of 30 degrees. The
    // horizontal angle is then derived through the tangent of the half angle, 0.2617994, and not
    // by scaling the angle itself.
    const ViewVolume defaults(0.5f, 100.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_FLOAT_EQ(defaults.angles.aspect, 1.7777778f);
    EXPECT_FLOAT_EQ(defaults.angles.verticalFov, 0.5235988f);
    EXPECT_FLOAT_EQ(defaults.angles.horizontalFov, 2.0f * std::atan(std::tan(0.2617994f) * 1.7777778f));

    // With a horizontal angle given and a negative vertical one, the derivation runs the other
    // way: the tangent of the half angle is divided by the aspect.
    const ViewVolume fromHorizontal(0.5f, 100.0f, 1.0f, -1.0f, 2.0f);
    EXPECT_FLOAT_EQ(fromHorizontal.angles.verticalFov, 2.0f * std::atan(std::tan(0.5f) / 2.0f));

    const ViewVolume view;
    const KvVec3f ahead = view.position + KvVec3f{0, 0, -10};
    // Plane normals point into the volume, so a point inside has a positive distance to each of
    // the six.
    for (const KvPlane& plane : view.planes.planes)
    {
        EXPECT_NEAR(KvLength(plane.n), 1.0f, 1e-5f);
        EXPECT_GT(plane.SignedDistance(ahead), 0.0f);
    }
    // The near plane is 0.5 ahead of the camera and the far plane 100, so 0.25 is too close and
    // 101 too far.
    EXPECT_LT(view.planes.planes[kvFrustumNear].SignedDistance(view.position + KvVec3f{0, 0, -0.25f}), 0.0f);
    EXPECT_LT(view.planes.planes[kvFrustumFar].SignedDistance(view.position + KvVec3f{0, 0, -101}), 0.0f);
    EXPECT_LT(view.planes.planes[kvFrustumLeft].SignedDistance(view.position + KvVec3f{-100, 0, -10}), 0.0f);
    EXPECT_TRUE(view.planes.HasParallelPairs(1e-3f) == false) << "the side planes of a perspective view are not";

    KvFrustumPlanes box{};
    const KvVec3f axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // The planes bound the cube from -1 to 1, with facing planes stored side by side at 2i and 2i
    // + 1 and both normals pointing inward.
    for (int i = 0; i < 3; ++i)
    {
        box.planes[2 * i] = KvPlaneFromDirPoint(axes[i], axes[i] * -1.0f);
        box.planes[2 * i + 1] = KvPlaneFromDirPoint(-axes[i], axes[i]);
    }
    EXPECT_TRUE(box.HasParallelPairs(1e-6f));
}

TEST(KvGeometry, CornersEdgesAndRays)
{
    const ViewVolume view;
    const auto result = view.planes.CornersAndEdges();
    ASSERT_EQ(result.pointCount, 8);
    EXPECT_EQ(result.edgeCount, 12);
    // An edge packs two corner indices into 64 bits, the smaller one in the low half. That gives
    // each edge a single form, so the set also exposes a duplicate written in reverse.
    std::set<uint64_t> distinct(result.edges, result.edges + result.edgeCount);
    EXPECT_EQ(distinct.size(), 12u);
    for (int e = 0; e < result.edgeCount; ++e)
        EXPECT_LT(result.edges[e] & 0xFFFFFFFF, result.edges[e] >> 32);

    // Every corner lies on its three planes and inside the others.
    for (int m = 0; m < result.pointCount; ++m)
    {
        // The masks are packed eight bits to a corner, and bit p says that the corner lies on
        // plane p.
        const auto mask = static_cast<uint8_t>(result.planeMasks >> (8 * m));
        for (int p = 0; p < 6; ++p)
        {
            const float d = view.planes.planes[p].SignedDistance(result.points[m]);
            if (mask & (1 << p))
            {
                EXPECT_NEAR(d, 0.0f, 1e-3f);
            }
            else
            {
                EXPECT_GE(d, 0.0f);
            }
        }
    }

    // The far right top corner: tan of the half angles at distance 100.
    KvVec3f corner;
    // The flags select right, top and near, so this is a far corner, and 0 means success. With
    // half angles of 0.6 and 0.4 it lies at about (69.4, 44.3, -97).
    ASSERT_EQ(view.planes.Corner(true, true, false, corner), 0);
    ExpectNear(corner, view.position + KvVec3f{100 * std::tan(0.6f), 100 * std::tan(0.4f), -100}, 1e-2f);

    // The centre ray looks straight ahead; a = 1, b = 1 runs along right x bottom.
    ExpectNear(view.planes.RayDir(0.5f, 0.5f, true), {0, 0, -1});
    KvVec3f nearCorner;
    ASSERT_EQ(view.planes.Corner(true, false, true, nearCorner), 0);
    // The side planes meet at the camera position, so the direction from there to the near corner
    // is also the direction of the corner's ray.
    const KvVec3f toCorner = nearCorner - view.position;
    ExpectNear(view.planes.RayDir(1.0f, 1.0f, true), toCorner / KvLength(toCorner));
    // The last argument flips the vertical parameter: with false, b = 0 is the bottom edge, which
    // b = 1 is with true.
    ExpectNear(view.planes.RayDir(1.0f, 0.0f, false), toCorner / KvLength(toCorner));

    // Scaling about a point multiplies its signed distances.
    const KvVec3f p{2, 3, -5};
    const KvFrustumPlanes scaled = view.planes.ScaleAbout(p, 3.0f);
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(scaled.planes[i].SignedDistance(p), 3.0f * view.planes.planes[i].SignedDistance(p), 1e-3f);
}

TEST(KvGeometry, PlaneIntersections)
{
    // The normal follows the winding, (b - a) x (c - a). A plane satisfies n . p + w = 0, so z = 1
    // gives w = -1.
    const KvPlane ground = KvPlaneFrom3Points({0, 0, 1}, {1, 0, 1}, {0, 1, 1}); // z = 1, normal +z
    ExpectNear(ground.n, {0, 0, 1});
    EXPECT_FLOAT_EQ(ground.w, -1.0f);

    KvVec3f point{9, 9, 9};
    float t = 9;
    // t counts in units of the direction vector, whose length need not be 1: 5 - 2t = 1 gives t =
    // 2.
    EXPECT_EQ(KvPlane::IntersectLine(ground.n, ground.w, {0, 0, 5}, {0, 0, -2}, &point, &t), 1);
    EXPECT_FLOAT_EQ(t, 2.0f);
    ExpectNear(point, {0, 0, 1});
    // A line lying in the plane gets its own code, 2, and yields its origin at t = 0.
    EXPECT_EQ(KvPlane::IntersectLine(ground.n, ground.w, {3, 4, 1}, {1, 0, 0}, &point, &t), 2);
    EXPECT_EQ(t, 0.0f);
    ExpectNear(point, {3, 4, 1});
    // The point is refilled so the next check can tell that a parallel miss, code 0, leaves the
    // output as it was.
    point = {9, 9, 9};
    EXPECT_EQ(KvPlane::IntersectLine(ground.n, ground.w, {3, 4, 2}, {1, 0, 0}, &point, &t), 0);
    ExpectNear(point, {9, 9, 9});

    KvPlane::Line line;
    const KvPlane wall = KvPlaneFromDirPoint({2, 0, 0}, {3, 0, 0}); // x = 3
    ASSERT_EQ(KvPlane::IntersectPlane(ground, wall, line), 0);
    EXPECT_NEAR(line.point.x, 3.0f, 1e-5f);
    EXPECT_NEAR(line.point.z, 1.0f, 1e-5f);
    // The sign of the direction depends on the order of the planes, so just its size is checked.
    EXPECT_NEAR(std::fabs(line.dir.y), 1.0f, 1e-5f);
    const KvPlane above = KvPlaneFromDirPoint({0, 0, 1}, {0, 0, 5});
    EXPECT_EQ(KvPlane::IntersectPlane(ground, above, line), -1);
    EXPECT_EQ(line.status, -1);
    ExpectNear(line.dir, {0, 1, 0});

    double td = 9, distance = 9;
    KvVec3d pd{};
    // The origin is 1e-7 above the plane, within the tolerance of 1e-6, so a parallel line still
    // counts as lying in it.
    EXPECT_EQ(KvPlane::IntersectLineD({0, 0, 1}, {0, 0, 1}, {5, 5, 1.0000001}, {1, 0, 0}, 1e-6, &td, &pd, &distance),
              2);
    EXPECT_EQ(td, 0.0);
    EXPECT_NEAR(distance, 0.0, 1e-6);
    // A parallel miss reports how far the line is from the plane: 3 - 1 = 2.
    EXPECT_EQ(KvPlane::IntersectLineD({0, 0, 1}, {0, 0, 1}, {5, 5, 3}, {1, 0, 0}, 1e-6, &td, &pd, &distance), 0);
    EXPECT_DOUBLE_EQ(distance, 2.0);
    // 3 - 4t = 1 gives t = 0.5, and a real crossing reports a distance of 0.
    EXPECT_EQ(KvPlane::IntersectLineD({0, 0, 1}, {0, 0, 1}, {5, 5, 3}, {0, 0, -4}, 1e-6, &td, &pd, &distance), 1);
    EXPECT_DOUBLE_EQ(td, 0.5);
    EXPECT_DOUBLE_EQ(pd.z, 1.0);
    EXPECT_EQ(distance, 0.0);
}

TEST(KvGeometry, OrthonormalizeEachFirstAxis)
{
    for (int first : {0, 1, 2})
    {
        // The axes start slightly skewed and off unit length, and are rebuilt for each pass so
        // that one choice of first axis cannot help the next.
        KvBasis3 basis{{{1, 0.02f, 0}, {-0.01f, 1, 0.03f}, {0, -0.02f, 1.01f}}};
        basis.Orthonormalize(first);
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_NEAR(KvLength(basis.axis[i]), 1.0f, 1e-4f) << first << " " << i;
            EXPECT_NEAR(KvDot(basis.axis[i], basis.axis[(i + 1) % 3]), 0.0f, 1e-4f) << first << " " << i;
        }
        // Orthogonal unit axes could still be mirrored; the cross product checks that the basis
        // stays right-handed.
        ExpectNear(KvCross(basis.axis[0], basis.axis[1]), basis.axis[2], 1e-4f);
    }
}

TEST(KvGeometry, Mat3Inverse)
{
    const float m[9] = {2, 0, 1, 1, 3, 0, 0, 1, 4};
    float inv[9];
    KvMat3Inverse(m, inv);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
        {
            float sum = 0;
            for (int k = 0; k < 3; ++k)
                sum += m[3 * r + k] * inv[3 * k + c];
            EXPECT_NEAR(sum, r == c ? 1.0f : 0.0f, 1e-5f);
        }
    // The second row is twice the first, so the determinant is 0. The inverse then comes out
    // non-finite, which a caller has to test for itself.
    const float singular[9] = {1, 2, 3, 2, 4, 6, 0, 1, 1};
    KvMat3Inverse(singular, inv);
    EXPECT_FALSE(std::isfinite(inv[0]));
}

TEST(KvGeometry, BoxesAndSphere)
{
    AABB3i empty;
    empty.InitEmpty(true);
    EXPECT_EQ(empty.minX, INT_MAX);
    EXPECT_EQ(empty.maxZ, INT_MIN);
    AABB3i zero;
    // The other form of InitEmpty gives a box of zero size at the origin, which counts as a point
    // and would pull the origin into a later union.
    zero.InitEmpty(false);
    EXPECT_EQ(zero.minY, 0);
    EXPECT_EQ(zero.maxY, 0);

    const AABB3i b{-5, 0, 3, 10, 20, 30};
    AABB3i grown = empty;
    grown.Extend(b);
    EXPECT_EQ(grown.minX, -5);
    EXPECT_EQ(grown.maxZ, 30);
    AABB3i same = b;
    // The inverted limits of the empty box lose each min and max comparison, so the union leaves
    // the box alone.
    same.Extend(empty);
    EXPECT_EQ(same.minX, b.minX);
    EXPECT_EQ(same.maxX, b.maxX);
    // This box sticks out at min x and max y but lies inside on max z, so 30 has to survive.
    same.Extend({-6, 1, 4, 9, 21, 29});
    EXPECT_EQ(same.minX, -6);
    EXPECT_EQ(same.maxY, 21);
    EXPECT_EQ(same.maxZ, 30);
    const AABB3f f = AABB3f::FromAABB3i(b);
    EXPECT_EQ(f.minX, -5.0f);
    EXPECT_EQ(f.maxZ, 30.0f);
    // Scaling multiplies each coordinate after the conversion: a coordinate
    // that a float cannot hold rounds first, and the origin stays put.
    const AABB3f scaled = ScaleIntAabbToFloat({-20, 0, 16777217, 40, 8, 16777219}, 0.5f);
    EXPECT_EQ(scaled.minX, -10.0f);
    EXPECT_EQ(scaled.minY, 0.0f);
    // 16777217 is 2^24 + 1, which rounds to 16777216 as a float before it is halved.
    EXPECT_EQ(scaled.minZ, 8388608.0f);
    EXPECT_EQ(scaled.maxX, 20.0f);
    EXPECT_EQ(scaled.maxY, 4.0f);
    // 16777219 lies midway between two floats and rounds to the even one, 16777220, so half of it
    // is 8388610 and not 8388609.5.
    EXPECT_EQ(scaled.maxZ, 8388610.0f);

    // A centre inside the box is at distance 0, so even a tiny radius touches.
    EXPECT_TRUE(KvSphereTouchesAABB({0, 0, 0}, {1, 1, 1}, {0.5f, 0.5f, 0.5f}, 0.01f));
}

TEST(KvGeometry, BoxValidityInBothForms)
{
    AABB3i empty;
    empty.InitEmpty(true);
    // The two flags are the answers expected from IsValid(false), which looks at x alone, and
    // IsValid(true), which needs min <= max on x, y and z. Equal limits are valid.
    struct Case
    {
        AABB3i box;
        bool xOnly, allAxes;
    };
    const Case cases[] = {
        {empty, false, false},
        {{3, 5, 0, 3, 4, 9}, true, false},  // min.x = max.x, min.y > max.y
        {{0, 0, 0, 0, 0, 0}, true, true},   // a point
        {{1, 0, 0, 0, 9, 9}, false, false}, // inverted on x only
        {{0, 0, 2, 5, 5, 1}, true, false},  // inverted on z
        {{-4, -4, -4, 4, 4, 4}, true, true},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.box.IsValid(false), c.xOnly) << c.box.minX << " " << c.box.minY;
        EXPECT_EQ(c.box.IsValid(true), c.allAxes) << c.box.minX << " " << c.box.minY;
    }
    // The nearest point of the box is (1, 1, 1), at a distance of sqrt(2), about 1.4142. A radius
    // just above that touches, and 1.4 falls short.
    EXPECT_TRUE(KvSphereTouchesAABB({0, 0, 0}, {1, 1, 1}, {2, 2, 1}, std::sqrt(2.0f) + 1e-5f));
    EXPECT_FALSE(KvSphereTouchesAABB({0, 0, 0}, {1, 1, 1}, {2, 2, 1}, 1.4f));
    const float nan = std::nanf("");
    for (const KvVec3f& centre : {KvVec3f{nan, 0.5f, 0.5f}, KvVec3f{0.5f, 0.5f, nan}})
        EXPECT_FALSE(KvSphereTouchesAABB({0, 0, 0}, {1, 1, 1}, centre, 100.0f)) << "a NaN centre touches nothing";
    EXPECT_FALSE(KvSphereTouchesAABB({0, 0, 0}, {1, 1, 1}, {0.5f, 0.5f, 0.5f}, nan));
}

TEST(KvGeometry, ProjectPointOnSegment)
{
    // The foot of the perpendicular is clamped to the segment: x = 3 stays, -3 becomes the start
    // and 13 becomes the end. A segment of zero length returns its point, where a plain division
    // by the squared length would give NaN.
    ExpectNear(KvProjectPointOnLine({0, 0, 0}, {10, 0, 0}, {3, 5, 0}), {3, 0, 0});
    ExpectNear(KvProjectPointOnLine({0, 0, 0}, {10, 0, 0}, {-3, 5, 0}), {0, 0, 0});
    ExpectNear(KvProjectPointOnLine({0, 0, 0}, {10, 0, 0}, {13, 5, 0}), {10, 0, 0});
    ExpectNear(KvProjectPointOnLine({2, 2, 2}, {2, 2, 2}, {5, 0, 1}), {2, 2, 2});
}

TEST(KvGeometry, BitScanAndSmallHelpers)
{
    // Zero has no highest bit and gives 64, one past the last valid index. The byte table below
    // marks the same case with 32.
    EXPECT_EQ(KvHighestBit64(0), 64);
    EXPECT_EQ(KvHighestBit64(1), 0);
    EXPECT_EQ(KvHighestBit64(0x300), 9);
    EXPECT_EQ(KvHighestBit64(uint64_t{1} << 63), 63);
    EXPECT_EQ(KvHighestBitTable[0], 32);
    EXPECT_EQ(KvHighestBitTable[128], 7);
    EXPECT_EQ(KvHighestBitTable[255], 7);

    const float a[4] = {1, 2, 3, 4};
    float b[4] = {1, 2, 3, 4};
    EXPECT_TRUE(KvFloat4::Equals(a, b));
    b[3] = std::numeric_limits<float>::quiet_NaN();
    // Comparison is by value and not by bits, so an array holding a NaN does not equal even
    // itself.
    EXPECT_FALSE(KvFloat4::Equals(b, b));

    KvVec3f v{3, 0, 4};
    KvNormalize3(v);
    ExpectNear(v, {0.6f, 0, 0.8f});

    EXPECT_STREQ(KvEmptyName(), "");
    // The arguments do not matter: the same pointer comes back, not just equal text.
    EXPECT_EQ(KvEmptyName(1, "x"), KvEmptyName());
}

// The box helpers: growing and aligning on ordinary and negative corners,
// and saturation at the int32 extremes instead of wrapping.
void ExpectBox(const AABB3i& b, const AABB3i& want)
{
    EXPECT_EQ(b.minX, want.minX);
    EXPECT_EQ(b.minY, want.minY);
    EXPECT_EQ(b.minZ, want.minZ);
    EXPECT_EQ(b.maxX, want.maxX);
    EXPECT_EQ(b.maxY, want.maxY);
    EXPECT_EQ(b.maxZ, want.maxZ);
}

TEST(KvGeometry, BoxAlignToStep)
{
    struct Case
    {
        AABB3i box;
        // The step is 64 bits wide because the tested sizes 2^31 and 2^33 do not fit an int.
        int64_t step;
        AABB3i want;
    };
    // Minimums round down and maximums round up, towards the enclosing grid cells: with step 8, a
    // min of -3 goes to -8 and a max of 9 to 16, while 8 and 16 stay.
    const Case cases[] = {
        {{3, -3, 8, 9, 15, 16}, 8, {0, -8, 8, 16, 16, 16}},
        // Steps past the int range (BT edges 2^31 and 2^33) round to the
        // range's ends and 0.
        {{-5, -1, 0, -1, 0, 1}, int64_t(1) << 33, {INT_MIN, INT_MIN, 0, 0, 0, INT_MAX}},
        {{INT_MIN, 1, -7, INT_MIN, 2, -7}, int64_t(1) << 31, {INT_MIN, 0, INT_MIN, INT_MIN, INT_MAX, 0}},
        // Already on the grid: unchanged.
        {{-16, 0, 32, 8, 24, 40}, 8, {-16, 0, 32, 8, 24, 40}},
        {{-1, -9, -17, -1, -9, -17}, 16, {-16, -16, -32, 0, 0, -16}},
        {{5, 6, 7, 8, 9, 10}, 1, {5, 6, 7, 8, 9, 10}},
        // The whole space stays the whole space.
        {{INT_MIN, INT_MIN, INT_MIN, INT_MAX, INT_MAX, INT_MAX},
         1 << 20,
         {INT_MIN, INT_MIN, INT_MIN, INT_MAX, INT_MAX, INT_MAX}},
        {{INT_MAX - 3, 0, 0, INT_MAX - 2, 1, 1}, 8, {INT_MAX - 7, 0, 0, INT_MAX, 8, 8}},
    };
    for (const Case& c : cases)
    {
        AABB3i b = c.box;
        // Near the top of the range the max saturates: INT_MAX - 2 would round up to 2^31 and
        // becomes INT_MAX, while INT_MAX - 3 still rounds down to the exact multiple INT_MAX - 7.
        b.AlignToStep(c.step);
        SCOPED_TRACE(testing::Message() << "step " << c.step << " min x " << c.box.minX);
        ExpectBox(b, c.want);
    }
}

TEST(KvGeometry, BoxGrownAndScaledSaturate)
{
    ExpectBox(AABB3i{0, 0, 0, 8, 8, 8}.Grown(4), {-4, -4, -4, 12, 12, 12});
    // A negative amount shrinks the box from both sides, here from 0..8 to 2..6.
    ExpectBox(AABB3i{0, 0, 0, 8, 8, 8}.Grown(-2), {2, 2, 2, 6, 6, 6});
    ExpectBox(AABB3i{INT_MIN + 1, 0, 0, INT_MAX - 1, 1, 1}.Grown(8), {INT_MIN, -8, -8, INT_MAX, 9, 9});
    ExpectBox(AABB3i{1, -2, 3, 4, 5, 6}.Scaled(2, 4, 8), {2, -8, 24, 8, 20, 48});
    // INT_MIN / 2 times 8 is -2^33, which saturates to INT_MIN; a wrapped 32-bit product would be
    // 0.
    ExpectBox(AABB3i{INT_MIN, 0, INT_MIN / 2, INT_MAX, 1, INT_MAX / 2}.Scaled(4, 4, 8),
              {INT_MIN, 0, INT_MIN, INT_MAX, 4, INT_MAX});
}

TEST(KvGeometry, BoxExtendByPointAndUnlessEmpty)
{
    AABB3i box{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MIN};
    const AABB3i empty = box;
    box.ExtendUnlessEmpty(empty, true);
    EXPECT_EQ(box.minX, INT32_MAX);
    // The first point turns the inverted box into a box of one point, with min equal to max on
    // each axis.
    box.ExtendByPoint({1, 2, 3});
    EXPECT_TRUE(box.minX == 1 && box.maxX == 1 && box.minZ == 3 && box.maxZ == 3);
    box.ExtendByPoint({-1, 5, 0});
    EXPECT_EQ(box.minX, -1);
    EXPECT_EQ(box.maxY, 5);
    box.ExtendUnlessEmpty({10, 10, 10, 20, 20, 20}, true);
    EXPECT_EQ(box.maxZ, 20);
    EXPECT_EQ(box.minZ, 0);
}
} // namespace
