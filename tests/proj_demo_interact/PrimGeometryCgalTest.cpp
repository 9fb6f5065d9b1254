// The demo tools' segment-box and capsule tests against CGAL's exact
// predicates on random shapes; cases within a hair of touching, where float
// rounding may decide either way, are left out.

#include "proj_demo_interact/PrimGeometry.h"
#include "proj_demo_interact/PrimVolumeIsectAgent.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/intersections.h>
#include <CGAL/squared_distance_3.h>

#include <gtest/gtest.h>

#include <random>

namespace
{
using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = Kernel::Point_3;
using Segment = Kernel::Segment_3;
using Cuboid = Kernel::Iso_cuboid_3;

Cuboid Box(const KvVec3i& centre, double half)
{
    return {Point(centre.x - half, centre.y - half, centre.z - half),
            Point(centre.x + half, centre.y + half, centre.z + half)};
}

// Three independent normal values, scaled to length 1, give directions spread evenly over the
// sphere; uniform coordinates would favour the corners of a cube.
KvVec3f RandomDirection(std::mt19937& rng)
{
    std::normal_distribution<float> n;
    KvVec3f d{n(rng), n(rng), n(rng)};
    return d / KvLength(d);
}

TEST(PrimGeometryCgal, SegmentBoxTestAgreesWithDoIntersect)
{
    // The fixed seed repeats the same shapes on each run, so the index printed by a failure can be
    // traced again.
    std::mt19937 rng(691);
    std::uniform_int_distribution<int32_t> coord(-200, 200), half(1, 60), margin(0, 20);
    std::uniform_real_distribution<float> length(1.0f, 400.0f);
    int compared = 0, overlapping = 0;
    for (int i = 0; i < 20000; ++i)
    {
        const PrimRay ray{{float(coord(rng)), float(coord(rng)), float(coord(rng))}, RandomDirection(rng), length(rng)};
        const KvVec3i centre{coord(rng), coord(rng), coord(rng)};
        const int32_t h = half(rng), m = margin(rng);
        const KvVec3f end = ray.origin + ray.direction * ray.length;
        const Segment segment(Point(ray.origin.x, ray.origin.y, ray.origin.z), Point(end.x, end.y, end.z));
        // The margin simply adds to the half extent: h = 10 and m = 5 are tried as 15.01 and
        // 14.99. Where both boxes give the same answer, the segment is clear of the boundary and
        // that answer is the expected one.
        const bool grown = CGAL::do_intersect(segment, Box(centre, h + m + 0.01));
        const bool shrunk = CGAL::do_intersect(segment, Box(centre, h + m - 0.01));
        if (grown != shrunk)
            continue;
        ++compared;
        overlapping += grown ? 1 : 0;
        ASSERT_EQ(_PrimVolumeIsectAgent::SegmentBoxTest(ray, centre, h, m), grown) << i;
    }
    // Guards the filter: at most 999 of the 20000 shapes may be dropped as too close to call.
    EXPECT_GT(compared, 19000);
    EXPECT_GT(overlapping, 400);
}

TEST(PrimGeometryCgal, CapsuleTestsAgreeWithSquaredDistance)
{
    std::mt19937 rng(692);
    std::uniform_real_distribution<float> coord(-100.0f, 100.0f), length(0.0f, 150.0f), radius(1.0f, 80.0f);
    int compared = 0, inside = 0, boxes = 0;
    for (int i = 0; i < 20000; ++i)
    {
        const BrushCapsule capsule{{coord(rng), coord(rng), coord(rng)}, RandomDirection(rng), length(rng), radius(rng)};
        const KvVec3f end = capsule.End();
        const Segment axis(Point(capsule.origin.x, capsule.origin.y, capsule.origin.z), Point(end.x, end.y, end.z));
        // A capsule of length 0 has no real axis segment, so the distance is then measured to its
        // origin alone.
        const auto distance2 = [&](const KvVec3f& p) {
            return capsule.length > 0.0f ? CGAL::squared_distance(Point(p.x, p.y, p.z), axis)
                                         : CGAL::squared_distance(Point(p.x, p.y, p.z), axis.source());
        };
        const double r2 = double(capsule.radius) * capsule.radius;
        const KvVec3f p{coord(rng), coord(rng), coord(rng)};
        const double d2 = distance2(p);
        // The band is relative to the squared radius: for a radius of 80 it is 6.4 to either side
        // of 6400.
        if (std::fabs(d2 - r2) > 1e-3 * r2)
        {
            ++compared;
            inside += d2 <= r2 ? 1 : 0;
            ASSERT_EQ(capsule.ContainsPoint(p), d2 <= r2) << i;
        }
        // A small box near the point: inside when all eight corners are.
        const int32_t e = 1 + i % 16;
        const AABB3i box{int32_t(p.x), int32_t(p.y), int32_t(p.z), int32_t(p.x) + e, int32_t(p.y) + e,
                         int32_t(p.z) + e};
        // A capsule is convex, so a box lies inside it exactly when its corners do.
        bool all = true, clear = true;
        for (int c = 0; c < 8; ++c)
        {
            // The bits of c choose the side per axis: c = 5 gives maxX, minY, maxZ.
            const KvVec3f corner{float(c & 1 ? box.maxX : box.minX), float(c & 2 ? box.maxY : box.minY),
                                 float(c & 4 ? box.maxZ : box.minZ)};
            const double cd2 = distance2(corner);
            // One corner close to the radius could flip the answer for the whole box, so it rules
            // the box out.
            clear &= std::fabs(cd2 - r2) > 1e-3 * r2;
            all &= cd2 <= r2;
        }
        if (clear)
        {
            ++boxes;
            ASSERT_EQ(capsule.ContainsBox(box), all) << i;
        }
    }
    EXPECT_GT(compared, 19000);
    EXPECT_GT(inside, 1000);
    // The bound is lower than for points because eight corners have to be clear at once.
    EXPECT_GT(boxes, 15000);
}
} // namespace
