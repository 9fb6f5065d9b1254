#include "proj_demo_interact/PrimGeometry.h"

#include <gtest/gtest.h>

namespace
{
constexpr float kDcToMetres = 1.0f / 8192.0f;

bool SameBox(const AABB3i& a, const AABB3i& b)
{
    return a.minX == b.minX && a.minY == b.minY && a.minZ == b.minZ && a.maxX == b.maxX && a.maxY == b.maxY &&
           a.maxZ == b.maxZ;
}

TEST(BrushCapsule, GetBoxTruncatesTowardZeroOnBothSides)
{
    const BrushCapsule point{{-10.5f, 0, 0}, {1, 0, 0}, 0.0f, 1.0f};
    EXPECT_TRUE(SameBox(point.GetBox(), {-11, -1, -1, -9, 1, 1}));

    // Origin and end are ordered per axis: a capsule pointing down -y.
    const BrushCapsule down{{0, 100, 0}, {0, -1, 0}, 50.0f, 2.5f};
    EXPECT_TRUE(SameBox(down.GetBox(), {-2, 47, -2, 2, 102, 2}));
}

TEST(BrushCapsule, ContainsPoint)
{
    const BrushCapsule c{{0, 0, 0}, {1, 0, 0}, 10.0f, 2.0f};
    struct Case
    {
        KvVec3f p;
        bool inside;
    };
    const Case cases[] = {
        {{5, 2, 0}, true},   // exactly at the radius from the axis
        {{5, 2.01f, 0}, false},
        {{11.9f, 0, 0}, true}, // beyond the end: measured from the end point
        {{12.1f, 0, 0}, false},
        {{11, 1.9f, 0}, false}, // sqrt(1 + 3.61) > 2 from the end point
        {{-2, 0, 0}, true},    // behind the origin: measured from the origin
        {{-1.5f, 1.5f, 0}, false},
    };
    for (const Case& k : cases)
        EXPECT_EQ(c.ContainsPoint(k.p), k.inside) << k.p.x << "," << k.p.y;
}

TEST(BrushCapsule, ContainsBoxTestsTheMaxCornersThemselves)
{
    // The corner (8, 8, 8) lies at sqrt(128) ~ 11.31 from the axis point (8, 0, 0).
    const BrushCapsule justOut{{0, 0, 0}, {1, 0, 0}, 20.0f, 11.3f};
    const BrushCapsule justIn{{0, 0, 0}, {1, 0, 0}, 20.0f, 11.32f};
    const AABB3i box{0, 0, 0, 8, 8, 8};
    EXPECT_FALSE(justOut.ContainsBox(box));
    EXPECT_TRUE(justIn.ContainsBox(box));
    // Only the min corner outside.
    const BrushCapsule fromOne{{1, 0, 0}, {1, 0, 0}, 20.0f, 11.32f};
    EXPECT_FALSE(fromOne.ContainsBox(box));
}

TEST(PrimIsectParams, ConstructedEmpty)
{
    const PrimIsectParams p{};
    EXPECT_EQ(p.collectionId, -1);
    EXPECT_EQ(p.collection, nullptr);
    EXPECT_EQ(p.lowestPen, 0);
    EXPECT_EQ(p.highestPen, 0);
    EXPECT_FALSE(p.searchBox.IsValid(true));
    EXPECT_EQ(p.transform, nullptr);
}

TEST(PrimIsectParams, SetPenRange)
{
    // The mask covers SDPs 4..9 over a collection whose pen 0 has SDP 4.
    const uint64_t mask = PrimSdpInterval(4, 9);
    struct Case
    {
        int32_t lo, hi;
        bool clampLow, clampHigh;
        int result;
        int32_t lowestPen, highestPen;
    };
    const Case cases[] = {
        {-1, -1, false, false, 0, 0, 5},  // the whole mask interval
        {6, 7, false, false, 0, 2, 3},
        {2, 12, false, false, 0, 0, 5},   // clamped into the mask
        {11, -1, true, false, 0, 5, 5},   // above mhi, clamped: the single coarsest pen
        {11, -1, false, false, 1, 99, 99}, // above mhi, not clamped: no match
        {-1, 3, false, false, 1, 99, 99},  // below mlo, not clamped
        {-1, 3, false, true, 0, 0, 0},
    };
    for (const Case& k : cases)
    {
        PrimIsectParams p{};
        p.lowestPen = p.highestPen = 99;
        EXPECT_EQ(p.SetPenRange(PrimSdpInterval(k.lo, k.hi), mask, 4, k.clampLow, k.clampHigh), k.result)
            << k.lo << ".." << k.hi;
        EXPECT_EQ(p.lowestPen, k.lowestPen) << k.lo << ".." << k.hi;
        EXPECT_EQ(p.highestPen, k.highestPen) << k.lo << ".." << k.hi;
    }
}

TEST(PrimIsectHit, ResetElementKeepsThePosition)
{
    PrimIsectHit hit;
    EXPECT_EQ(hit.pen, 255);
    hit.position = {1, 2, 3};
    hit.pen = 2;
    hit.sdpCode = 9;
    hit.element.kind = 2;
    hit.element.box = {0, 0, 0, 8, 8, 8};
    hit.ResetElement();
    EXPECT_EQ(hit.element.kind, 0);
    EXPECT_FALSE(hit.element.box.IsValid(true));
    EXPECT_EQ(hit.position, (KvVec3i{1, 2, 3}));
    EXPECT_EQ(hit.pen, 2);
    EXPECT_EQ(hit.sdpCode, 9);
}

TEST(InverseTransformRay, PerKind)
{
    const PrimRay ray{{100, 200, 300}, {0, 1, 0}, 50.0f};
    const KvVec3i offset{1, 2, 3};

    KvTransform identity;
    identity.SetIdentity();
    PrimRay r = InverseTransformRay(identity, ray, offset);
    EXPECT_EQ(r.origin, (KvVec3f{101, 202, 303}));
    EXPECT_EQ(r.direction, ray.direction);
    EXPECT_EQ(r.length, 50.0f);

    KvTransform translated;
    translated.SetIntTranslation(5, {10, 20, 30});
    r = InverseTransformRay(translated, ray, offset);
    EXPECT_EQ(r.origin, (KvVec3f{91, 182, 273}));
    EXPECT_EQ(r.direction, ray.direction);

    // Rotation by 90 degrees about z with scale 2 (x -> 2y, y -> -2x), then
    // translation (10, 20, 30): the direction is not renormalised.
    const float m[16] = {0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 10, 20, 30, 1};
    KvTransform rotated;
    rotated.SetMatrixWithId(7, m);
    r = InverseTransformRay(rotated, ray, offset);
    EXPECT_NEAR(r.origin.x, (200.0f - 20.0f) / 2.0f + 1.0f, 1e-3f);
    EXPECT_NEAR(r.origin.y, -(100.0f - 10.0f) / 2.0f + 2.0f, 1e-3f);
    EXPECT_NEAR(r.origin.z, (300.0f - 30.0f) / 2.0f + 3.0f, 1e-3f);
    EXPECT_NEAR(r.direction.x, 0.5f, 1e-6f);
    EXPECT_NEAR(r.direction.y, 0.0f, 1e-6f);
    EXPECT_EQ(r.length, 50.0f);
}

TEST(PrimRayText, MetresWithTwoAndSixDecimals)
{
    const PrimRay ray{{8192, 16384, 4096}, {0, 1, 0}, 26624.0f};
    EXPECT_EQ(PrimRayText(ray, kDcToMetres), "o(1.00,2.00,0.50),d(0.00,1.00,0.00),L3.250000");
    const PrimRay negative{{-8192, 0, 0}, {-0.6f, 0, 0.8f}, 1.0f};
    EXPECT_EQ(PrimRayText(negative, 1.0f), "o(-8192.00,0.00,0.00),d(-0.60,0.00,0.80),L1.000000");
}
} // namespace
