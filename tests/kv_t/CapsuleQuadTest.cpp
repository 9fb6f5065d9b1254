#include "kv_t/CapsuleQuad.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// The square [-1, 1]^2 in the plane z = 0, normal +z.
KvQuadCorners UnitQuad()
{
    return {{{-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}, {1, 1, 0}}};
}

KvCapsule Capsule(KvVec3f origin, KvVec3f direction, float length, float radius)
{
    return {origin, direction, length, radius};
}

TEST(KvCapsule, ToText)
{
    const KvCapsule capsule = Capsule({8192, 0, -8192}, {0, 0, 1}, 16384, 4096);
    EXPECT_STREQ(capsule.ToText(1.0f / 8192.0f), "o(1.00,0.00,-1.00),d(0.00,0.00,1.00),L2.000000,r0.500000");
}

TEST(KvSegmentClosestPoints, CrossingParallelAndClamped)
{
    KvVec3d a, b;
    // Skew segments: x axis and a segment along y at z = 2 over x = 3.
    KvSegmentClosestPoints({0, 0, 0}, {10, 0, 0}, {3, -5, 2}, {3, 5, 2}, a, &b);
    EXPECT_NEAR(a.x, 3, 1e-12);
    EXPECT_NEAR(b.y, 0, 1e-12);
    EXPECT_NEAR(b.z, 2, 1e-12);

    // Parallel: the first segment's start is taken.
    KvSegmentClosestPoints({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, a, &b);
    EXPECT_EQ(a, (KvVec3d{0, 0, 0}));
    EXPECT_EQ(b, (KvVec3d{0, 1, 0}));

    // Ends clamp: the second segment lies beyond the end of the first.
    KvSegmentClosestPoints({0, 0, 0}, {1, 0, 0}, {3, -1, 0}, {3, 1, 0}, a, nullptr);
    EXPECT_EQ(a, (KvVec3d{1, 0, 0}));

    KvVec3f fa, fb;
    const float d2 = KvSegmentClosestPointsF({0, 0, 0}, {1, 0, 0}, 10, {3, -5, 2}, {0, 1, 0}, 10, fa, fb);
    EXPECT_NEAR(d2, 4.0f, 1e-5f);
    EXPECT_NEAR(fa.x, 3.0f, 1e-5f);
    EXPECT_NEAR(fb.y, 0.0f, 1e-5f);
}

TEST(KvPointInQuad, InsideOutsideAndOffPlane)
{
    const KvQuadCorners quad = UnitQuad();
    EXPECT_TRUE(KvPointInQuad(quad, {0, 0, 0}));
    EXPECT_TRUE(KvPointInQuad(quad, {1, 1, 0})) << "the boundary counts as inside";
    EXPECT_TRUE(KvPointInQuad(quad, {0.5, -0.5, 3})) << "projection along the normal";
    EXPECT_FALSE(KvPointInQuad(quad, {1.01, 0, 0}));
    EXPECT_FALSE(KvPointInQuad(quad, {0, -1.5, 0}));
}

TEST(KvPointInQuad, NaNPointIsOutside)
{
    const double nan = std::nan("");
    EXPECT_FALSE(KvPointInQuad(UnitQuad(), {nan, 0, 0}));
    EXPECT_FALSE(KvPointInQuad(UnitQuad(), {0, 0, nan}));
}

// Values from a broken transform or a peer's record: each would otherwise
// slip past the no-overlap tests, whose comparisons are all false for NaN.
TEST(KvCapsuleQuad, NaNAndAreaLessQuadsOverlapNothing)
{
    const float nan = std::nanf("");
    // A quad whose corners lie on one line has no normal.
    const KvQuadCorners line{{{-1, 0, 0}, {1, 0, 0}, {-1, 0, 0}, {1, 0, 0}}};
    struct Case
    {
        const char* name;
        KvCapsule capsule;
        KvQuadCorners quad;
    };
    const Case cases[] = {
        {"NaN origin, parallel", Capsule({nan, 0, 0.3f}, {1, 0, 0}, 1, 0.5f), UnitQuad()},
        {"NaN origin, crossing", Capsule({0, nan, 1}, {0, 0, -1}, 2, 0.5f), UnitQuad()},
        {"NaN direction", Capsule({0, 0, 1}, {nan, 0, -1}, 2, 0.5f), UnitQuad()},
        {"NaN radius, parallel far above", Capsule({-0.5f, 0, 5}, {1, 0, 0}, 1, nan), UnitQuad()},
        {"NaN radius, in the plane", Capsule({-0.5f, 0, 0}, {1, 0, 0}, 1, nan), UnitQuad()},
        {"NaN length", Capsule({0, 0, 1}, {0, 0, -1}, nan, 0.5f), UnitQuad()},
        {"negative length", Capsule({0, 0, 1}, {0, 0, 1}, -2, 0.5f), UnitQuad()},
        // The axis runs straight through the line's middle.
        {"area-less quad", Capsule({0, 0, 1}, {0, 0, -1}, 2, 0.5f), line},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (bool earlyOut : {false, true})
        {
            EXPECT_FALSE(KvCapsuleTouchesQuad(c.capsule, c.quad, 0, earlyOut));
            KvCapsuleContact contact{};
            EXPECT_EQ(KvCapsuleQuadContact(c.capsule, c.quad, 0, earlyOut, contact), 0)
                << "depth " << contact.depth << ", normal z " << contact.normal.z;
        }
    }
}

TEST(KvCapsuleQuad, AxisThroughTheFace)
{
    // The axis runs from z = 1 straight down and ends on the quad's centre.
    const KvCapsule capsule = Capsule({0, 0, 1}, {0, 0, -1}, 1, 0.5f);
    for (bool earlyOut : {false, true})
    {
        EXPECT_TRUE(KvCapsuleTouchesQuad(capsule, UnitQuad(), 0, earlyOut));
        KvCapsuleContact contact{};
        ASSERT_EQ(KvCapsuleQuadContact(capsule, UnitQuad(), 0, earlyOut, contact), 1);
        EXPECT_NEAR(contact.depth, 0.5f, 1e-6f);
        EXPECT_NEAR(contact.position.z, 0.0f, 1e-6f) << "the contact lies on the face";
        EXPECT_NEAR(contact.normal.z, -1.0f, 1e-6f) << "from the capsule towards the quad";
    }

    // The axis crosses the plane through the face: the push-out runs from the
    // end behind the quad.
    const KvCapsule through = Capsule({0.2f, 0.1f, 1}, {0, 0, -1}, 1.5f, 0.25f);
    KvCapsuleContact contact{};
    ASSERT_EQ(KvCapsuleQuadContact(through, UnitQuad(), 0, false, contact), 1);
    EXPECT_NEAR(contact.depth, 0.5f + 0.25f, 1e-5f);
    EXPECT_NEAR(contact.position.x, 0.2f, 1e-6f);
}

TEST(KvCapsuleQuad, ContactsAtEdgesCornersAndApart)
{
    struct Case
    {
        const char* name;
        KvCapsule capsule;
        int32_t extraRadius;
        bool touches;
        float depth; // when touching
    };
    const Case cases[] = {
        // Lying in the plane beside the quad, farther than r from everything.
        {"in plane apart", Capsule({3, -2, 0}, {0, 1, 0}, 4, 0.5f), 0, false, 0},
        // The same capsule grown by an extra radius of 2 reaches the edge x = 1.
        {"in plane grown", Capsule({3, -2, 0}, {0, 1, 0}, 4, 0.5f), 2, true, 0.5f},
        // Parallel above the quad, closer than r.
        {"parallel above", Capsule({-0.5f, 0, 0.3f}, {1, 0, 0}, 1, 0.5f), 0, true, 0.2f},
        // Parallel above the quad, farther than r.
        {"parallel far", Capsule({-0.5f, 0, 0.8f}, {1, 0, 0}, 1, 0.5f), 0, false, 0},
        // Over the corner (1, 1): the sphere around the end reaches it.
        {"corner", Capsule({1.2f, 1.2f, 2}, {0, 0, -1}, 2, 0.5f), 0, true, 0.5f - 0.2f * std::sqrt(2.0f)},
        // Beside the edge x = 1 crossing the plane, 0.3 away.
        {"edge", Capsule({1.3f, 0, 1}, {0, 0, -1}, 2, 0.5f), 0, true, 0.2f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KvCapsuleTouchesQuad(c.capsule, UnitQuad(), c.extraRadius, false), c.touches);
        EXPECT_EQ(KvCapsuleTouchesQuad(c.capsule, UnitQuad(), c.extraRadius, true), c.touches);
        KvCapsuleContact contact{};
        const int found = KvCapsuleQuadContact(c.capsule, UnitQuad(), c.extraRadius, true, contact);
        EXPECT_EQ(found, c.touches ? 1 : 0);
        if (found)
        {
            EXPECT_NEAR(contact.depth, c.depth, 1e-5f);
            EXPECT_NEAR(KvLength(contact.normal), 1.0f, 1e-5f);
        }
    }
}
} // namespace
