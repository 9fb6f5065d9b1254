#include "kvRendKEVV/KEVVGeometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace KERendVolume
{
namespace
{
TEST(KEVVGeometryTest, CapsuleTransform)
{
    const KvCapsule capsule{{1, 2, 3}, {0, 0, 1}, 4, 0.5f};
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const KvCapsule same = KvCapsuleTransform(capsule, identity);
    EXPECT_EQ(same.origin, capsule.origin);
    EXPECT_EQ(same.direction, capsule.direction);
    EXPECT_EQ(same.length, capsule.length);
    EXPECT_EQ(same.radius, capsule.radius);

    // Into the space of a matrix that scales by 2 and moves by (10, 0, 0).
    const float m[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 10, 0, 0, 1};
    const KvCapsule local = KvCapsuleTransform(capsule, m);
    EXPECT_NEAR(local.origin.x, -4.5f, 1e-5f);
    EXPECT_NEAR(local.origin.z, 1.5f, 1e-5f);
    EXPECT_NEAR(local.length, 2.0f, 1e-5f);
    EXPECT_NEAR(local.radius, 0.25f, 1e-5f);
    EXPECT_NEAR(local.direction.z, 1.0f, 1e-6f);
}

TEST(KEVVGeometryTest, SphereAgainstBoxSides)
{
    const AABB3i box{0, 0, 0, 10, 10, 10};
    EXPECT_TRUE(SphereOverlapsAABB3i({5, 5, 5}, 1, box));
    EXPECT_TRUE(SphereOverlapsAABB3i({-2, 5, 5}, 2, box));  // touching the minimum side counts
    EXPECT_FALSE(SphereOverlapsAABB3i({12, 5, 5}, 2, box)); // touching the maximum side does not
    EXPECT_TRUE(SphereOverlapsAABB3i({12, 5, 5}, 2.01f, box));
    EXPECT_FALSE(SphereOverlapsAABB3i({12, 12, 5}, 2.8f, box));
}

TEST(KEVVGeometryTest, BoxWithMatrix)
{
    KvBoxWithMatrix record;
    // Turned about z and moved by (100, 0, 0).
    const float m[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 100, 0, 0, 1};
    record.Set({0, 0, 0, 10, 20, 30}, m);
    const AABB3i mapped = record.GetTransformedAABB3i(m);
    EXPECT_EQ(mapped.minX, 80);
    EXPECT_EQ(mapped.maxX, 100);
    EXPECT_EQ(mapped.minY, 0);
    EXPECT_EQ(mapped.maxY, 10);
    // The stored inverse maps (x, y, z) to (y, 100 - x, z).
    const AABB3i back = record.GetTransformedAABB3i();
    EXPECT_EQ(back.minX, 0);
    EXPECT_EQ(back.maxX, 20);
    EXPECT_EQ(back.minY, 90);
    EXPECT_EQ(back.maxY, 100);
    // The matrix maps (x, y, z) to (100 - y, x, z): (5, 5, 5) lands outside
    // the box, (5, 95, 5) inside.
    EXPECT_FALSE(record.SphereOfBoxTouches({5, 5, 5, 5, 5, 5}));
    EXPECT_TRUE(record.SphereOfBoxTouches({5, 95, 5, 5, 95, 5}));
}
} // namespace
} // namespace KERendVolume
