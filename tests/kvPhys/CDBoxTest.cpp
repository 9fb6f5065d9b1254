#include "kvPhys/CDBox.h"

#include "../kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Rotation about z by 90 degrees: box x along world y.
TMatrix4<float> QuarterTurn()
{
    TMatrix4<float> m;
    m(0, 0) = 0;
    m(0, 1) = 1;
    m(1, 0) = -1;
    m(1, 1) = 0;
    return m;
}
} // namespace

TEST(QvVolumeCDTestBoxBox, SeparatingAxesWithSwell)
{
    const TMatrix4<float> turn = QuarterTurn();
    const QvCDOBBm4 a{{0, 0, 0}, {10, 1, 1}, nullptr};
    struct Case
    {
        QvCDOBBm4 b;
        int swell;
        bool overlap;
    } const cases[] = {
        {{{0, 5, 0}, {10, 1, 1}, &turn}, 0, true},    // a cross
        {{{12, 0, 0}, {1, 1, 1}, nullptr}, 0, false}, // past the end
        {{{12, 0, 0}, {1, 1, 1}, nullptr}, 1, true},  // the swell closes the gap
        {{{10.5f, 0, 0}, {10, 1, 1}, &turn}, 0, true},
        {{{11.5f, 0, 0}, {10, 1, 1}, &turn}, 0, false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(QvVolumeCDTestBoxBox(a, c.b, c.swell), c.overlap) << c.b.centre.x << " " << c.swell;
        EXPECT_EQ(QvVolumeCDTestBoxBox(c.b, a, c.swell), c.overlap) << c.b.centre.x << " swapped";
    }
    // Diagonal boxes that only a cross-product axis separates.
    TMatrix4<float> diagonal;
    const float h = std::sqrt(0.5f);
    diagonal(0, 0) = h;
    diagonal(0, 1) = h;
    diagonal(1, 0) = -h;
    diagonal(1, 1) = h;
    TMatrix4<float> tilt;
    tilt(1, 1) = h;
    tilt(1, 2) = h;
    tilt(2, 1) = -h;
    tilt(2, 2) = h;
    const QvCDOBBm4 d1{{0, 0, 0}, {1, 1, 1}, &diagonal};
    const QvCDOBBm4 d2{{2.2f, 2.2f, 0}, {1, 1, 1}, &tilt};
    EXPECT_EQ(QvVolumeCDTestBoxBox(d1, d2, 0), QvVolumeCDTestBoxBox(d2, d1, 0));
}

TEST(QvVolumeCDIsectSphereBox, SkinOutsideAndInside)
{
    const QvCDOBBm4 box{{0, 0, 0}, {10, 10, 10}, nullptr};
    QvCDRec rec;
    // The surface reaches 0.3 into the face: the test passes, no contact.
    const Sphere<float> skin{15.7f, 0, 0, 6};
    EXPECT_TRUE(QvVolumeCDTestSphereBox(skin, box, 0));
    EXPECT_EQ(QvVolumeCDIsectSphereBox(skin, box, rec, 0), 0);
    EXPECT_EQ(rec.count, 0);

    ASSERT_EQ(QvVolumeCDIsectSphereBox({14, 0, 0, 6}, box, rec, 0), 1);
    EXPECT_NEAR(rec.depth, 2.0f, 1e-5f);
    EXPECT_NEAR(rec.normal.x, -1.0f, 1e-6f); // from the sphere into the box
    EXPECT_NEAR(rec.sidePoint[0].x, 8.0f, 1e-5f);
    EXPECT_NEAR(rec.sidePoint[1].x, 10.0f, 1e-5f);
    EXPECT_NEAR(rec.normalSum.x, -2.0f, 1e-5f);

    // The centre inside: the axis of least penetration, into the box; with
    // orie 1 the stored normal flips and the sum follows it.
    QvCDRec inside;
    ASSERT_EQ(QvVolumeCDIsectSphereBox({0, -8, 1, 1}, box, inside, 1), 1);
    EXPECT_EQ(CDScratch.boxNormal, (KvVec3f{0, 1, 0}));
    EXPECT_EQ(inside.normal, (KvVec3f{0, -1, 0}));
    EXPECT_NEAR(inside.depth, 3.0f, 1e-5f);
    EXPECT_NEAR(inside.normalSum.y, -3.0f, 1e-5f);
    EXPECT_EQ(inside.sidePoint[1], (KvVec3f{0, -7, 1}));

    // A rotated box maps the normal back.
    const TMatrix4<float> turn = QuarterTurn();
    const QvCDOBBm4 turned{{0, 0, 0}, {10, 2, 2}, &turn};
    QvCDRec rotated;
    ASSERT_EQ(QvVolumeCDIsectSphereBox({0, 14, 0, 6}, turned, rotated, 0), 1);
    EXPECT_NEAR(rotated.normal.y, -1.0f, 1e-6f);
    EXPECT_NEAR(rotated.depth, 2.0f, 1e-5f);
}

TEST(QvVolumeCDIsectSegBox, FacesWideEnoughAndStartsInside)
{
    const QvCDOBBm4 box{{0, 0, 0}, {10, 10, 10}, nullptr};
    struct Case
    {
        KvCDSegment s;
        float expected;
    } const cases[] = {
        {{{-20, 0, 0}, {1, 0, 0}, 100}, 10.0f},
        {{{0, 0, 0}, {1, 0, 0}, 100}, 0.0f}, // starts inside
        {{{-20, 0, 0}, {1, 0, 0}, 5}, -1.0f},
        {{{-20, 30, 0}, {1, 0, 0}, 100}, -1.0f},
        // Enters through the x face with |d.x| below the skin: only the y
        // face can report it, and the segment never reaches it.
        {{{-11, 5, 0}, {0.5f, std::sqrt(0.75f), 0}, 3}, -1.0f},
    };
    for (const Case& c : cases)
    {
        QvCDRec rec;
        const float t = QvVolumeCDIsectSegBox(c.s, box, rec) ? rec.hitT : -1.0f;
        EXPECT_NEAR(t, c.expected, 1e-5f) << c.s.origin.x << " " << c.s.origin.y;
    }
    const Capsulef capsule{{-20, 11.5f, 0}, {1, 0, 0}, 40, 0.9f};
    EXPECT_FALSE(QvVolumeCDTestCapsBox(capsule, box, 0)); // a radius of 0.9 grows by 0
    EXPECT_TRUE(QvVolumeCDTestCapsBox(capsule, box, 2));
}

TEST(QvVolumeCDIsect, UnbuiltBoxPairsReport)
{
    kvtest::KvOutCapture capture;
    QvCDRec rec;
    const QvCDOBBm4 box{{0, 0, 0}, {1, 1, 1}, nullptr};
    const Capsulef capsule{{0, 0, 0}, {1, 0, 0}, 1, 1};
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(_QvVolumeCDCapsBoxIsect(capsule, box, rec, 0), 0);
        EXPECT_EQ(_QvVolumeCDBoxBoxIsect(box, box, rec, 0), 0);
    }
    EXPECT_EQ(capture.Text(), "_QvVolumeCDCapsBoxIsect not implemented yet!\n"
                              "_QvVolumeCDBoxBoxIsect approximated by capsules!\n"
                              "_QvVolumeCDCapsBoxIsect not implemented yet!\n");
}
