/*
 * Checks the sphere, segment, capsule and point tests on shapes whose distances can be worked out
 * by hand. Several of them leave distances and closest points in the shared CDScratch, which has
 * to be read before the next call overwrites it. Many cases sit exactly at the reach, where the
 * functions differ: the segment and sphere test accepts a touch, while the capsule overlap and
 * point tests refuse it.
 */
#include "kvPhys/CDSphereCapsule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// The axis runs from p0 along dir for length, so dir has to be a unit vector for the end to lie
// where the cases expect it.
Capsulef Caps(KvVec3f p0, KvVec3f dir, float length, float radius)
{
    return {p0, dir, length, radius};
}

// Gives -1 for a miss. A hit has no negative distance, because a start inside the capsule counts
// as 0, so the two cannot be confused.
float CapsuleHitT(const KvCDSegment& s, const Capsulef& capsule)
{
    QvCDRec rec;
    return QvVolumeCDIsect(s, capsule, rec) ? rec.hitT : -1.0f;
}
} // namespace

TEST(QvVolumeCDTestSegSphere, ReachesAtTheSwellPlusRadius)
{
    const KvCDSegment s{{0, 0, 0}, {1, 0, 0}, 10};
    // The reach is the swell 1 plus the radius 1, so a centre 2 away still counts and 2.01 does
    // not. Past the end at x = 10 the distance is taken from the end point: 3 for the centre at
    // 13, 2 for the one at 12.
    EXPECT_TRUE(QvVolumeCDTestSegSphere(s, {5, 2, 0, 1}, 1)); // exactly at reach
    EXPECT_FALSE(QvVolumeCDTestSegSphere(s, {5, 2.01f, 0, 1}, 1));
    EXPECT_FALSE(QvVolumeCDTestSegSphere(s, {13, 0, 0, 2}, 0)); // beyond the end
    EXPECT_TRUE(QvVolumeCDTestSegSphere(s, {12, 0, 0, 2}, 0));
}

TEST(QvVolumeCDTestCapsCaps, PerpendicularAndSkewedAxes)
{
    const Capsulef a = Caps({-5000, 0, 0}, {1, 0, 0}, 10000, 600);
    const Capsulef b = Caps({0, -5000, 1000}, {0, 1, 0}, 10000, 600);
    // The axes pass each other 1000 apart with a reach of 600 + 600 = 1200.
    EXPECT_TRUE(QvVolumeCDTestCapsCaps(a, b, 0, true));
    EXPECT_EQ(CDScratch.distanceSq, 1e6f);
    EXPECT_EQ(CDScratch.closestA, (KvVec3f{0, 0, 0}));
    EXPECT_EQ(CDScratch.closestB, (KvVec3f{0, 0, 1000}));
    // Touching at the reach is no overlap.
    const Capsulef touching = Caps({0, -5000, 1200}, {0, 1, 0}, 10000, 600);
    EXPECT_FALSE(QvVolumeCDTestCapsCaps(a, touching, 0, false));
    // A swell of 1 raises the reach to 1201, which turns the touch at 1200 into an overlap.
    EXPECT_TRUE(QvVolumeCDTestCapsCaps(a, touching, 1, false));
    // The lines cross, but b starts beyond a's end.
    const Capsulef beyond = Caps({7000, 0, -5000}, {0, 0, 1}, 10000, 600);
    // The first capsule ends at x = 5000. The gap to 7000 is 2000, beyond the reach of 1200, while
    // the one to 6000 is 1000 and within it.
    EXPECT_FALSE(QvVolumeCDTestCapsCaps(a, beyond, 0, false));
    const Capsulef justBeyond = Caps({6000, 0, -5000}, {0, 0, 1}, 10000, 600);
    EXPECT_TRUE(QvVolumeCDTestCapsCaps(a, justBeyond, 0, false));
}

// Parallel axes have no single closest pair of points, and the distance between the lines alone
// would not do: the case at 500 lies 15 beside the line, within the reach of 20, but 400 past the
// end.
TEST(QvVolumeCDTestCapsCaps, ParallelCapsulesNeedTheirSegmentsWithinReach)
{
    const Capsulef a = Caps({0, 0, 0}, {1, 0, 0}, 100, 10);
    struct Case
    {
        Capsulef b;
        bool overlap;
        float distanceSq;
    } const cases[] = {
        {Caps({50, 15, 0}, {1, 0, 0}, 100, 10), true, 225},
        {Caps({500, 15, 0}, {1, 0, 0}, 100, 10), false, 400 * 400 + 225}, // same line, far along it
        {Caps({-50, 15, 0}, {-1, 0, 0}, 100, 10), false, 50 * 50 + 225},  // anti-parallel, behind
        {Caps({110, 0, 0}, {1, 0, 0}, 100, 10), true, 100},
        {Caps({120, 0, 0}, {1, 0, 0}, 100, 10), false, 400},              // end to end at the reach
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(QvVolumeCDTestCapsCaps(a, c.b, 0, true), c.overlap) << c.b.p0.x;
        // The squared distance is checked for the misses too, so it has to be written even when
        // there is no overlap.
        EXPECT_EQ(CDScratch.distanceSq, c.distanceSq) << c.b.p0.x;
    }
}

TEST(QvVolumeCDIsect, SegmentAgainstCapsule)
{
    const Capsulef capsule = Caps({0, 0, 0}, {1, 0, 0}, 100, 10);
    // The expected value is the distance along the segment to the first contact. The last case
    // passes 5 beyond the end at x = 100, so it meets the end sphere the root of 100 - 25 before
    // its middle, at about 41.34.
    struct Case
    {
        KvCDSegment s;
        float expected;
    } const cases[] = {
        {{{50, -50, 0}, {0, 1, 0}, 100}, 40.0f},  // through the cylinder
        {{{50, 0, 0}, {0, 1, 0}, 100}, 0.0f},     // starts in the cylinder: never negative
        {{{-5, 0, 0}, {0, 1, 0}, 100}, 0.0f},     // starts in the start sphere
        {{{-50, 0, 0}, {1, 0, 0}, 100}, 40.0f},   // parallel, from before the start
        {{{0, 5, 0}, {1, 0, 0}, 100}, 0.0f},      // parallel, e = 0: the start sphere decides
        {{{0, 5, 0}, {-1, 0, 0}, 100}, 0.0f},
        {{{200, 0, 0}, {-1, 0, 0}, 100}, 90.0f},  // parallel, from beyond the end
        {{{-50, -50, 0}, {0, 1, 0}, 100}, -1.0f}, // misses beside the start
        {{{50, -50, 0}, {0, 1, 0}, 30}, -1.0f},   // ends short
        {{{105, -50, 0}, {0, 1, 0}, 100}, 50.0f - std::sqrt(75.0f)}, // the end sphere
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(CapsuleHitT(c.s, capsule), c.expected) << c.s.origin.x << " " << c.s.origin.y;
}

TEST(QvVolumeCDTestCapsPoint, LeavesTheClosestAxisPoint)
{
    const Capsulef capsule = Caps({0, 0, 0}, {0, 0, 1}, 10, 2);
    // The point lies past the end, so the closest axis point is held at z = 10. Its distance, the
    // root of 5, is below the reach of 1 + 2 = 3.
    EXPECT_TRUE(QvVolumeCDTestCapsPoint({0, 2, 11}, 1, capsule));
    EXPECT_EQ(CDScratch.axisPoint, (KvVec3f{0, 0, 10}));
    EXPECT_FALSE(QvVolumeCDTestCapsPoint({0, 3, 5}, 1, capsule)); // exactly at reach
    // This distance is to the endless line and ignores the ends: 9 + 16 = 25, although z = -100 is
    // far outside the axis.
    EXPECT_EQ(CapsuleLineDistanceSq(capsule, {3, 4, -100}), 25.0f);
}

// Comparisons with NaN are false, so an overlap test that only looks for being too far away would
// report a hit. A NaN in a position or radius must come out as no contact.
TEST(QvVolumeCDIsect, NonFiniteInputsAreAnswered)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const KvCDSegment bad{{nan, 0, 0}, {1, 0, 0}, 10};
    EXPECT_EQ(CapsuleHitT(bad, Caps({0, 0, 0}, {0, 1, 0}, 1, 1)), -1.0f);
    EXPECT_FALSE(QvVolumeCDTestCapsCaps(Caps({nan, 0, 0}, {1, 0, 0}, 1, 1), Caps({0, 0, 0}, {0, 1, 0}, 1, 1), 0, true));
    // Parallel axes take the end-point path.
    const Capsulef axis = Caps({0, 0, 0}, {1, 0, 0}, 10, 1);
    EXPECT_FALSE(QvVolumeCDTestCapsCaps(Caps({nan, 1, 0}, {1, 0, 0}, 10, 1), axis, 0, true));
    EXPECT_FALSE(QvVolumeCDTestCapsCaps(axis, Caps({0, nan, 0}, {1, 0, 0}, 10, 1), 0, false));
    EXPECT_FALSE(QvVolumeCDTestCapsCaps(Caps({0, 1, 0}, {1, 0, 0}, 10, nan), axis, 0, true));
}
