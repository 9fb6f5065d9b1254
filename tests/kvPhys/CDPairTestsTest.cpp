/*
 * Checks the tests between single pairs of volumes on small cases whose results can be worked out
 * by hand. Pre-tests only answer whether two volumes may touch, leaving values in the shared
 * CDScratch and counting in the global CDStats; the intersection calls also write depth, normal
 * and side points into a record. Counters are therefore compared with values read beforehand, and
 * scratch values are read right after the call that set them. Several tests reuse one record on
 * purpose, to see when a later contact replaces an earlier one.
 */
#include "kvPhys/CDPairTests.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
void ExpectNear(const KvVec3f& a, const KvVec3f& b)
{
    EXPECT_NEAR(a.x, b.x, 1e-4f);
    EXPECT_NEAR(a.y, b.y, 1e-4f);
    EXPECT_NEAR(a.z, b.z, 1e-4f);
}

// An integer-sphere hit on a fresh record: t, or -1 for none.
float SphereHitT(const KvCDSegment& s, const Sphere<int32_t>& sphere, int32_t swell, float hitT = 1e38f)
{
    QvCDRec rec;
    rec.Init(float(swell), 0.0f);
    // Set after Init, so that the reset cannot overwrite the earlier hit that the case supplies.
    rec.hitT = hitT;
    // Hits lie at 0 or beyond along the segment, so -1 cannot be mistaken for one.
    return QvVolumeCDIsect(s, sphere, rec) ? rec.hitT : -1.0f;
}
} // namespace

TEST(QvVolumeCDIsect, SegmentAgainstIntegerSphere)
{
    struct Case
    {
        KvCDSegment s;
        Sphere<int32_t> sphere;
        int32_t swell;
        float hitT;
        float expected;
    } const cases[] = {
        {{{0, 0, 0}, {1, 0, 0}, 10}, {5, 0, 0, 1}, 0, 1e38f, 4.0f},
        {{{0, 0, 0}, {1, 0, 0}, 10}, {5, 0, 0, 1}, 0, 3.5f, -1.0f},   // beyond the nearest hit
        {{{0, 0, 0}, {1, 0, 0}, 10}, {5, 0, 0, 0}, 1, 1e38f, 4.0f},   // the swell is the reach
        {{{0, 0, 0}, {1, 0, 0}, 81920}, {40960, 0, 0, 8192}, 0, 1e38f, 32768.0f},
        {{{5, 0, 0}, {1, 0, 0}, 10}, {5, 0, 0, 2}, 0, 1e38f, 0.0f},   // starts inside
        {{{0, 3, 0}, {1, 0, 0}, 10}, {5, 0, 0, 2}, 0, 1e38f, -1.0f},  // passes by
        {{{0, 0, 0}, {1, 0, 0}, 2}, {5, 0, 0, 1}, 0, 1e38f, -1.0f},   // ends short
        {{{0, 0, 0}, {1, 0, 0}, 10}, {-5, 0, 0, 1}, 0, 1e38f, -1.0f}, // behind the origin
    };
    // Exact comparison works because the entries are whole numbers that a float holds exactly,
    // such as 5 - 1 = 4 and 40960 - 8192 = 32768.
    for (const Case& c : cases)
        EXPECT_EQ(SphereHitT(c.s, c.sphere, c.swell, c.hitT), c.expected) << c.sphere.x << " " << c.hitT;

    QvCDRec rec;
    const KvCDSegment s{{0, 0, 0}, {1, 0, 0}, 10};
    ASSERT_EQ(QvVolumeCDIsect(s, Sphere<int32_t>{5, 0, 0, 1}, rec), 1);
    EXPECT_EQ(rec.count, 1);
    EXPECT_EQ(rec.hitKind, 2);
    // The hit point is 4 along x, and the offset is that point less the centre, 4 - 5 = -1. The
    // normal is the segment's direction, not that of the surface.
    EXPECT_EQ(rec.sidePoint[1], (KvVec3f{4, 0, 0}));
    EXPECT_EQ(rec.hitOffset, (KvVec3f{-1, 0, 0}));
    EXPECT_EQ(rec.normal, s.dir);
    // The record still holds the hit at 4; the float sphere is entered at 3 - 1 = 2, so it is
    // nearer and takes over.
    ASSERT_EQ(QvVolumeCDIsect(s, Sphere<float>{3, 0, 0, 1}, rec), 1);
    EXPECT_EQ(rec.hitKind, 1);
    EXPECT_EQ(rec.hitT, 2.0f);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(SphereHitT({{nan, 0, 0}, {1, 0, 0}, 10}, {5, 0, 0, 1}, 0), -1.0f);
    // Radius plus swell is 2^32 - 2, too large for 32 bits. Next to 1e30 both the centre and that
    // reach vanish in float rounding, so the hit lands at the full length.
    EXPECT_EQ(SphereHitT({{-1e30f, 0, 0}, {1, 0, 0}, 1e30f}, {INT32_MAX, 0, 0, INT32_MAX}, INT32_MAX), 1e30f);
}

TEST(QvVolumeCDTest, SphereAndPointPreTestsAtTheirReach)
{
    // Exactly at reach: the integer pair is inclusive, the float one strict.
    EXPECT_TRUE(QvVolumeCDTestSphiSphi({0, 0, 0, 3}, {10, 0, 0, 5}, 2));
    EXPECT_FALSE(QvVolumeCDTestSphfSphi({0, 0, 0, 3}, {10, 0, 0, 5}, 2));
    EXPECT_TRUE(QvVolumeCDTestSphfSphi({0, 0, 0, 3}, {10, 0, 0, 5}, 3));
    EXPECT_FALSE(QvVolumeCDTestSphiSphi({0, 0, 0, 3}, {0, 11, 0, 5}, 2));
    // The centres are 2^32 - 1 apart and the reach is only 2^31 + 1. In the next line the reach is
    // exactly 2^32 - 1 as well, which counts as touching; both need sums wider than 32 bits.
    EXPECT_FALSE(QvVolumeCDTestSphiSphi({INT32_MIN, 0, 0, 1}, {INT32_MAX, 0, 0, 1}, INT32_MAX));
    EXPECT_TRUE(QvVolumeCDTestSphiSphi({INT32_MIN, 0, 0, INT32_MAX}, {INT32_MAX, 0, 0, INT32_MAX}, 1));
    EXPECT_FALSE(QvVolumeCDTestPointSphi({0, 0, 6}, {0, 0, 0, 5}, 1)); // on the inflated surface
    EXPECT_TRUE(QvVolumeCDTestPointSphi({0, 0, 5.9f}, {0, 0, 0, 5}, 1));
    // The segment ends at 10 and the sphere begins at 12 - 2 = 10, so they just meet. One unit
    // further on they do not.
    EXPECT_TRUE(QvVolumeCDTestSegSphi({{0, 0, 0}, {1, 0, 0}, 10}, {12, 0, 0, 2}, 0));
    EXPECT_FALSE(QvVolumeCDTestSegSphi({{0, 0, 0}, {1, 0, 0}, 10}, {13, 0, 0, 2}, 0));

    const Capsulef capsule{{0, 0, 0}, {0, 0, 1}, 10, 1};
    // The capsule's radius and the argument 1 give a reach of 2, and both end points are passed at
    // a distance of 1.5. The axis point is left in CDScratch, where the next pre-test may
    // overwrite it.
    EXPECT_TRUE(QvVolumeCDTestCapsPointPre({0, 0, -1.5f}, 1, capsule)); // measured against p0
    EXPECT_EQ(CDScratch.axisPoint, (KvVec3f{0, 0, 0}));
    EXPECT_TRUE(QvVolumeCDTestCapsPointPre({0, 0, 11.5f}, 1, capsule)); // and the end point
    EXPECT_EQ(CDScratch.axisPoint, (KvVec3f{0, 0, 10}));
    EXPECT_FALSE(QvVolumeCDTestCapsPointPre({0, 13, 5}, 1, capsule));

    const QvCDOBBm4 box{{0, 0, 0}, {1, 2, 3}, nullptr};
    EXPECT_TRUE(QvVolumeCDTestPointBox({0.9f, 1.9f, 2.9f}, box, 0));
    // The point lies exactly on the face at x = 1, which does not count as inside.
    EXPECT_FALSE(QvVolumeCDTestPointBox({1, 0, 0}, box, 5)); // the swell grows only the bound
}

TEST(QvVolumeCDTest, CapsulePairAndSegmentPreTestsCountAsTheirKind)
{
    const Capsulef a{{-5000, 0, 0}, {1, 0, 0}, 10000, 600};
    const Capsulef b{{0, -5000, 1000}, {0, 1, 0}, 10000, 600};
    // The counters are shared by the whole process, so only their growth within this test can be
    // checked.
    const int32_t caps = CDStats[kCDStatCapsCaps];
    const int32_t segs = CDStats[kCDStatSegCaps];
    EXPECT_TRUE(QvVolumeCDTestCapsCapsPre(a, b, 0));
    EXPECT_FALSE(QvVolumeCDTestCapsCapsPre(a, Capsulef{{0, 0, 50000}, {0, 1, 0}, 10, 600}, 0)); // bounds apart
    // A pair turned away by its bounds is counted like one that passes, hence two.
    EXPECT_EQ(CDStats[kCDStatCapsCaps], caps + 2);
    EXPECT_TRUE(QvVolumeCDTestSegCaps({{0, -5000, 500}, {0, 1, 0}, 10000}, a, 0));
    // The segment crosses the axis at height 700, beyond the radius of 600; the one before it
    // passes at 500.
    EXPECT_FALSE(QvVolumeCDTestSegCaps({{0, -5000, 700}, {0, 1, 0}, 10000}, a, 0));
    EXPECT_EQ(CDStats[kCDStatCapsCaps], caps + 2);
    EXPECT_EQ(CDStats[kCDStatSegCaps], segs + 2);

    QvCDRec rec;
    // The axes cross 1000 apart, so the squared distance is 1e6 and the depth 600 + 600 - 1000 =
    // 200. Side 0 is the surface point of a facing b.
    ASSERT_EQ(QvVolumeCDIsect(a, b, rec, 0), 1);
    EXPECT_EQ(CDScratch.distanceSq, 1e6f);
    EXPECT_NEAR(rec.depth, 200.0f, 1e-3f);
    ExpectNear(rec.normal, {0, 0, 1});
    ExpectNear(rec.sidePoint[0], {0, 0, 600});
    EXPECT_EQ(QvVolumeCDIsectSegCaps({{0, -5000, 500}, {0, 1, 0}, 10000}, a, rec), 1);
    // At height 500 the half chord through the capsule is about 331.7, so the segment enters at
    // about 4668.3.
    EXPECT_NEAR(rec.hitT, 5000.0f - std::sqrt(600.0f * 600.0f - 500.0f * 500.0f), 1e-2f);
}

// A long-running process passes 2^31 tests of a kind: the counter wraps
// around, and the amount spent across the wrap stays right.
TEST(QvVolumeCDTest, StatisticsCountersWrapAroundPastTheirRange)
{
    // Saved and put back at the end, as other tests share the counter. The checks in between do
    // not end the test when they fail, so the last line is still reached.
    const int32_t kept = CDStats[kCDStatSphereSphere];
    CDStats[kCDStatSphereSphere] = std::numeric_limits<int32_t>::max();
    QvCDRec rec;
    // The spheres miss each other (4 + 5 is less than 10), yet the test is counted and takes the
    // counter over its limit.
    EXPECT_EQ(QvVolumeCDIsect(Sphere<int32_t>{0, 0, 0, 4}, Sphere<int32_t>{0, 0, 10, 5}, rec, 0), 0);
    EXPECT_EQ(CDStats[kCDStatSphereSphere], std::numeric_limits<int32_t>::min());
    EXPECT_EQ(CDStatSpent(CDStats[kCDStatSphereSphere], std::numeric_limits<int32_t>::max()), 1);
    UncountCDStat(kCDStatSphereSphere);
    EXPECT_EQ(CDStats[kCDStatSphereSphere], std::numeric_limits<int32_t>::max());
    CDStats[kCDStatSphereSphere] = kept;
}

TEST(QvVolumeCDIsect, SphereContactsAgainstSpheresAndCapsules)
{
    QvCDRec rec;
    const int32_t contacts = CDStats[kCDStatSphereContacts];
    const int32_t sphereCaps = CDStats[kCDStatSphereCapsContacts];
    ASSERT_EQ(QvVolumeCDIsect(Sphere<int32_t>{0, 0, 0, 6}, Sphere<int32_t>{0, 0, 10, 6}, rec, 0), 1);
    EXPECT_NEAR(rec.depth, 2.0f, 1e-3f);
    ExpectNear(rec.normal, {0, 0, 1});
    EXPECT_EQ(QvVolumeCDIsect(Sphere<int32_t>{0, 0, 0, 4}, Sphere<int32_t>{0, 0, 10, 5}, rec, 0), 0);

    const Capsulef capsule{{0, 0, 0}, {1, 0, 0}, 100, 5};
    // The sphere's centre is 7 above the axis, so the depth is 5 + 5 - 7 = 3.
    ASSERT_EQ(QvVolumeCDIsectSphereCaps({50, 0, 7}, 5, capsule, rec, 1, true), 1);
    EXPECT_NEAR(rec.depth, 3.0f, 1e-3f);
    ExpectNear(rec.normal, {0, 0, 1}); // from the capsule (side 0) to the sphere
    // Contacts are counted by kind: the touching sphere pair adds one here, the missing pair none,
    // and the capsule contact goes to the other counter.
    EXPECT_EQ(CDStats[kCDStatSphereContacts], contacts + 1);
    EXPECT_EQ(CDStats[kCDStatSphereCapsContacts], sphereCaps + 1);

    ASSERT_EQ(QvVolumeCDIsect(Sphere<float>{0, 0, 0, 6}, Sphere<int32_t>{9, 0, 0, 6}, rec, 0), 1);
    EXPECT_NEAR(rec.depth, 3.0f, 1e-3f);
}

TEST(QvVolumeCDIsect, PointAgainstSphereRegistersOnlyDeeperContacts)
{
    QvCDRec rec;
    int object = 0;
    // Only the address matters; it is compared with bestCollidee at the end.
    rec.collidee = reinterpret_cast<_QvObj2_*>(&object);
    // The point is 4 from the centre of a sphere of radius 5, so the depth is 1 and the surface
    // point behind it is at z = 4 - 5 = -1.
    ASSERT_EQ(QvVolumeCDIsectPointSphere({0, 0, 0}, {0, 0, 4}, 5, rec, 0), 1);
    EXPECT_NEAR(rec.depth, 1.0f, 1e-4f);
    ExpectNear(rec.normal, {0, 0, 1});
    EXPECT_EQ(rec.sidePoint[0], (KvVec3f{0, 0, 0}));
    EXPECT_NEAR(rec.sidePoint[1].z, -1.0f, 1e-4f);
    EXPECT_EQ(rec.count, 1);
    EXPECT_EQ(QvVolumeCDIsectPointSphere({0, 0, 0}, {0, 0, 4}, 5, rec, 0), 0) << "as deep: nothing changes";
    EXPECT_EQ(rec.count, 1);
    // This contact is 5 - 3 = 2 deep and replaces the first. The last argument, now 1, swaps the
    // sides, so the normal points away from the sphere's centre.
    ASSERT_EQ(QvVolumeCDIsectPointSphere({0, 0, 0}, {0, 3, 0}, 5, rec, 1), 1);
    EXPECT_NEAR(rec.depth, 2.0f, 1e-4f);
    ExpectNear(rec.normal, {0, -1, 0});
    EXPECT_EQ(rec.count, 2);
    // The sum weights each normal by its depth: 1 x (0, 0, 1) + 2 x (0, -1, 0) = (0, -2, 1). The
    // contact refused as no deeper adds nothing.
    EXPECT_NEAR(rec.normalSum.z, 1.0f, 1e-4f);
    EXPECT_NEAR(rec.normalSum.y, -2.0f, 1e-4f);
    EXPECT_EQ(rec.bestCollidee, rec.collidee);
}
