#include "proj_demo_interact/PrimVolumeIsectAgent.h"

#include <gtest/gtest.h>

namespace
{
TEST(PrimVolumeIsectAgentGeometry, SegmentBoxIsTheTruncatedExtentOfBothEnds)
{
    const AABB3i box = _PrimVolumeIsectAgent::SegmentBox({{10.7f, -3.5f, 0}, {-0.6f, 0, 0.8f}, 10.0f});
    EXPECT_EQ(box.minX, 4);
    EXPECT_EQ(box.maxX, 10);
    EXPECT_EQ(box.minY, -3);
    EXPECT_EQ(box.maxY, -3);
    EXPECT_EQ(box.minZ, 0);
    EXPECT_EQ(box.maxZ, 8);
}

TEST(PrimVolumeIsectAgentGeometry, SegmentBoxTest)
{
    // A box of half extent 10 around (0, 0, 0).
    struct Case
    {
        const char* what;
        PrimRay ray;
        int32_t margin;
        bool overlaps;
    };
    const Case cases[] = {
        {"through the middle", {{-50, 0, 0}, {1, 0, 0}, 100}, 0, true},
        {"ends before the face", {{-50, 0, 0}, {1, 0, 0}, 39.9f}, 0, false},
        {"ends on the face", {{-50, 0, 0}, {1, 0, 0}, 40}, 0, true},
        {"runs along a face", {{-50, 10, 0}, {1, 0, 0}, 100}, 0, true},
        {"passes above", {{-50, 11, 0}, {1, 0, 0}, 100}, 0, false},
        {"passes above within the margin", {{-50, 11, 0}, {1, 0, 0}, 100}, 1, true},
        // Only a cross-product axis separates this diagonal segment from the box.
        {"diagonal past an edge", {{-40, 0, -15}, {0.70710678f, 0, 0.70710678f}, 60}, 0, false},
        {"diagonal through the box", {{-30, 0, -20}, {0.70710678f, 0, 0.70710678f}, 60}, 0, true},
        {"diagonal past an edge within the margin", {{-40, 0, -15}, {0.70710678f, 0, 0.70710678f}, 60}, 3, true},
    };
    for (const Case& k : cases)
        EXPECT_EQ(_PrimVolumeIsectAgent::SegmentBoxTest(k.ray, {0, 0, 0}, 10, k.margin), k.overlaps) << k.what;
}

TEST(PrimVolumeIsectAgentGeometry, LodTestAgainstTheThreshold)
{
    _PrimVolumeIsectAgent agent;
    // With threshold 0 every box of non-zero size passes, none of size 0.
    EXPECT_TRUE(agent.LodTest({1e6f, 0, 0}, {0, 0, 0}, 1, 1.0f));
    EXPECT_FALSE(agent.LodTest({1e6f, 0, 0}, {0, 0, 0}, 0, 1.0f));

    agent.lodThreshold = 0.5f;
    // Box [0, 64]^3; the point 128 beyond it on x: 64^2 > 0.25 x 128^2 fails (equal).
    EXPECT_FALSE(agent.LodTest({192, 32, 32}, {0, 0, 0}, 64, 1.0f));
    EXPECT_TRUE(agent.LodTest({191, 32, 32}, {0, 0, 0}, 64, 1.0f));
    // Inside the box the distance is 0.
    EXPECT_TRUE(agent.LodTest({10, 10, 10}, {0, 0, 0}, 64, 0.125f));
    // The factor scales the box size.
    EXPECT_FALSE(agent.LodTest({100, 32, 32}, {0, 0, 0}, 64, 0.125f));
}

TEST(PrimVolumeIsectAgentGeometry, SphereTest)
{
    struct Case
    {
        const char* what;
        PrimRay ray;
        PrimSphere sphere;
        int32_t margin;
        bool hit;
        float length;
    };
    const Case cases[] = {
        {"origin inside", {{1, 1, 1}, {1, 0, 0}, 50}, {{0, 0, 0}, 5}, 0, true, 0},
        {"ahead, long enough", {{0, 0, 0}, {1, 0, 0}, 91}, {{100, 0, 0}, 10}, 0, true, 90},
        {"ahead, just too short", {{0, 0, 0}, {1, 0, 0}, 90}, {{100, 0, 0}, 10}, 0, false, 90},
        {"ahead, short", {{0, 0, 0}, {1, 0, 0}, 50}, {{100, 0, 0}, 10}, 0, false, 50},
        {"beside the line", {{0, 0, 0}, {1, 0, 0}, 200}, {{100, 11, 0}, 10}, 0, false, 200},
        {"beside the line, reached by the margin: t - r", {{0, 0, 0}, {1, 0, 0}, 200}, {{100, 11, 0}, 10}, 11, true,
         90},
        {"margin reaches a sphere level with the origin", {{0, 0, 0}, {1, 0, 0}, 200}, {{5, 14, 0}, 10}, 20, true, 0},
        {"behind, not reached", {{0, 0, 0}, {1, 0, 0}, 200}, {{-8, 12, 0}, 10}, 1, false, 200},
        {"behind, reached by the margin", {{0, 0, 0}, {1, 0, 0}, 200}, {{-8, 12, 0}, 10}, 12, true, 0},
        {"too far for the length", {{0, 0, 0}, {0, 0, 1}, 10}, {{0, 0, 100}, 5}, 80, false, 10},
    };
    for (const Case& k : cases)
    {
        PrimRay ray = k.ray;
        EXPECT_EQ(_PrimVolumeIsectAgent::SphereTest(ray, k.sphere, k.margin), k.hit) << k.what;
        EXPECT_NEAR(ray.length, k.length, 1e-3f) << k.what;
    }
}

TEST(PrimVolumeIsectAgentGeometry, SphereTestsKeepTheNearestHit)
{
    PrimRay ray{{0, 0, 0}, {0, 1, 0}, 1000};
    EXPECT_TRUE(_PrimVolumeIsectAgent::SphereTest(ray, {{0, 500, 0}, 10}, 0));
    EXPECT_NEAR(ray.length, 490, 1e-3f);
    EXPECT_FALSE(_PrimVolumeIsectAgent::SphereTest(ray, {{0, 700, 0}, 10}, 0));
    EXPECT_TRUE(_PrimVolumeIsectAgent::SphereTest(ray, {{0, 200, 0}, 10}, 0));
    EXPECT_NEAR(ray.length, 190, 1e-3f);
}
} // namespace
