#include "kvPhys/CDFace.h"

#include "../kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace
{
constexpr uint32_t kAllFeatures = 0xff000000u;

// Corners run clockwise seen from the normal's side, so that a point
// outside an edge gives n . (edgeDir x (X - vertex)) > 0.
QvvFacef32 MakeFace(std::initializer_list<KvVec3f> corners, uint32_t flags)
{
    QvvFacef32 face{};
    int c = 0;
    for (const KvVec3f& v : corners)
        face.vertex[c++] = v;
    face.quad = c == 4;
    for (int i = 0; i < c; ++i)
    {
        const KvVec3f e = face.vertex[(i + 1) % c] - face.vertex[i];
        face.edgeDir[i] = e / KvLength(e);
    }
    const KvVec3f n = KvCross(face.vertex[2] - face.vertex[0], face.vertex[1] - face.vertex[0]);
    face.normal = n / KvLength(n);
    face.flags = flags;
    return face;
}

// The triangle (0,0), (0,100), (100,0) in the plane z = 0, normal +z.
QvvFacef32 Triangle(uint32_t flags)
{
    return MakeFace({{0, 0, 0}, {0, 100, 0}, {100, 0, 0}}, flags);
}

int SphereContact(const QvvFacef32& face, const Sphere<float>& s, QvCDRec& rec, int orie = 0)
{
    rec.Init(0.0f, 0.0f);
    return QvVolumeCDIsect(s, face, rec, orie);
}

KvVec3f ClosestOnSegment(const KvVec3f& p, const KvVec3f& a, const KvVec3f& b)
{
    const KvVec3f ab = b - a;
    const float t = std::clamp(KvDot(p - a, ab) / KvDot(ab, ab), 0.0f, 1.0f);
    return a + ab * t;
}

// The distance from p to the triangle by its plane and its three edges.
float TriangleDistance(const QvvFacef32& f, const KvVec3f& p)
{
    const float d0 = KvDot(f.normal, p - f.vertex[0]);
    bool inside = true;
    for (int i = 0; i < 3; ++i)
        inside = inside && KvDot(f.normal, KvCross(f.edgeDir[i], p - f.vertex[i])) <= 0.0f;
    if (inside)
        return std::fabs(d0);
    float best = 1e30f;
    for (int i = 0; i < 3; ++i)
        best = std::min(best, KvLength(p - ClosestOnSegment(p, f.vertex[i], f.vertex[(i + 1) % 3])));
    return best;
}
} // namespace

TEST(QvVolumeCDIsect, SphereOverTheFaceInterior)
{
    const QvvFacef32 face = Triangle(0);
    QvCDRec rec;
    ASSERT_EQ(SphereContact(face, {20, 20, 3, 5}, rec), 1);
    EXPECT_FLOAT_EQ(rec.depth, 2.0f);
    EXPECT_EQ(rec.normal, (KvVec3f{0, 0, -1})); // from the sphere (side 0) into the face
    EXPECT_EQ(rec.normalSum, (KvVec3f{0, 0, -2}));
    EXPECT_EQ(rec.sidePoint[1], (KvVec3f{20, 20, 0}));
    EXPECT_EQ(rec.sidePoint[0], (KvVec3f{20, 20, -2}));
    EXPECT_EQ(rec.sideSphere[0].centre, (KvVec3f{20, 20, 3}));
    EXPECT_EQ(rec.count, 1);

    // The face as side 0.
    ASSERT_EQ(SphereContact(face, {20, 20, 3, 5}, rec, 1), 1);
    EXPECT_EQ(rec.normal, (KvVec3f{0, 0, 1}));
    EXPECT_EQ(rec.sidePoint[0], (KvVec3f{20, 20, 0}));
    EXPECT_EQ(rec.sideSphere[1].centre, (KvVec3f{20, 20, 3}));

    // A centre on the plane penetrates by the full reach; one behind it not at all.
    ASSERT_EQ(SphereContact(face, {20, 20, 0, 5}, rec), 1);
    EXPECT_FLOAT_EQ(rec.depth, 5.0f);
    EXPECT_EQ(SphereContact(face, {20, 20, -0.01f, 5}, rec), 0);
    // Exactly at reach of the plane: the contact refuses, the test accepts.
    EXPECT_EQ(SphereContact(face, {20, 20, 5, 5}, rec), 0);
    EXPECT_EQ(QvVolumeCDTest(Sphere<float>{20, 20, 5, 5}, face, 0), 1);

    // A record holding a deeper contact stays as it is.
    rec.Init(0.0f, 0.0f);
    rec.depth = 3.0f;
    EXPECT_EQ(QvVolumeCDIsect(Sphere<float>{20, 20, 3, 5}, face, rec, 0), 0);
    EXPECT_EQ(rec.count, 0);
    EXPECT_EQ(rec.depth, 3.0f);

    // The record's swell is part of the reach; integer spheres convert.
    rec.Init(2.0f, 0.0f);
    ASSERT_EQ(QvVolumeCDIsect(Sphere<int32_t>{20, 20, 6, 5}, face, rec, 0), 1);
    EXPECT_FLOAT_EQ(rec.depth, 1.0f);
}

TEST(QvVolumeCDIsect, CornersAndEdgesNeedTheirFlag)
{
    struct Case
    {
        Sphere<float> sphere;
        int bit; // the corner's or edge's flags bit
    } const cases[] = {
        {{-2, -2, 1, 5}, 24},    // beyond corner 0
        {{-1, 102, 1, 5}, 25},   // beyond corner 1
        {{103, -1, 1, 5}, 26},   // beyond corner 2
        {{-2, 50, 1, 5}, 28},    // beside edge 0
        {{52, 52, 1, 5}, 29},    // beside edge 1
        {{50, -2, 1, 5}, 30},    // beside edge 2
    };
    for (const Case& c : cases)
    {
        QvCDRec rec;
        EXPECT_EQ(SphereContact(Triangle(0), c.sphere, rec), 0) << c.bit;
        EXPECT_EQ(QvVolumeCDTest(c.sphere, Triangle(0), 0), 0) << c.bit;
        const uint32_t others = kAllFeatures & ~(1u << c.bit);
        EXPECT_EQ(SphereContact(Triangle(others), c.sphere, rec), 0) << c.bit;
        EXPECT_EQ(QvVolumeCDTest(c.sphere, Triangle(others), 0), 0) << c.bit;
        EXPECT_EQ(SphereContact(Triangle(1u << c.bit), c.sphere, rec), 1) << c.bit;
        EXPECT_GT(rec.depth, 0.0f) << c.bit;
        EXPECT_EQ(QvVolumeCDTest(c.sphere, Triangle(1u << c.bit), 0), 1) << c.bit;
    }
    // Beyond the corner but out of the sphere's reach.
    QvCDRec rec;
    EXPECT_EQ(SphereContact(Triangle(kAllFeatures), {-5, -5, 1, 5}, rec), 0);
    EXPECT_EQ(QvVolumeCDTest(Sphere<float>{-5, -5, 1, 5}, Triangle(kAllFeatures), 0), 0);
}

TEST(QvVolumeCDIsect, TriangleIgnoresTheFourthCorner)
{
    QvvFacef32 quad = MakeFace({{0, 0, 0}, {0, 100, 0}, {100, 100, 0}, {100, 0, 0}}, 0);
    const Sphere<float> sphere{90, 90, 1, 5};
    QvCDRec rec;
    EXPECT_EQ(SphereContact(quad, sphere, rec), 1);
    // As a triangle (0,0), (0,100), (100,100) the point (90, 10) lies beyond edge 2.
    quad.quad = 0;
    quad.edgeDir[2] = (quad.vertex[0] - quad.vertex[2]) / KvLength(quad.vertex[0] - quad.vertex[2]);
    EXPECT_EQ(SphereContact(quad, {90, 10, 1, 5}, rec), 0);
    EXPECT_EQ(SphereContact(quad, {30, 60, 1, 5}, rec), 1);
}

TEST(QvVolumeCDTest, SphereAgainstTheDistanceToTheFace)
{
    const QvvFacef32 face = Triangle(kAllFeatures);
    std::mt19937 rng(53);
    std::uniform_real_distribution<float> coord(-30.0f, 130.0f), height(-5.0f, 20.0f), radius(1.0f, 15.0f);
    int hits = 0;
    for (int i = 0; i < 4000; ++i)
    {
        const Sphere<float> s{coord(rng), coord(rng), height(rng), radius(rng)};
        const float gap = TriangleDistance(face, {s.x, s.y, s.z}) - s.r;
        if (std::fabs(gap) < 1e-3f)
            continue;
        const bool expected = s.z >= 0.0f && gap < 0.0f;
        ASSERT_EQ(QvVolumeCDTest(s, face, 0), expected ? 1 : 0) << s.x << " " << s.y << " " << s.z << " " << s.r;
        QvCDRec rec;
        ASSERT_EQ(SphereContact(face, s, rec), expected ? 1 : 0) << s.x << " " << s.y << " " << s.z << " " << s.r;
        if (expected)
        {
            EXPECT_NEAR(rec.depth, -gap, 2e-3f);
        }
        hits += expected;
    }
    EXPECT_GT(hits, 100);
}

TEST(QvVolumeCDIsect, SegmentAgainstFace)
{
    const QvvFacef32 face = Triangle(0);
    struct Case
    {
        KvCDSegment s;
        float hitT;
        float expected; // -1: no hit
    } const cases[] = {
        {{{20, 20, 10}, {0, 0, -1}, 20}, 1e38f, 10.0f},
        {{{20, 20, 10}, {0, 0, -1}, 9}, 1e38f, -1.0f},   // ends above the plane
        {{{20, 20, 10}, {0, 0, -1}, 20}, 9.0f, -1.0f},   // beyond the nearest hit so far
        {{{20, 20, 10}, {1, 0, 0}, 20}, 1e38f, -1.0f},   // parallel
        {{{20, 20, 10}, {0, 0, 1}, 20}, 1e38f, -1.0f},   // leaving
        {{{20, 20, -1}, {0, 0, -1}, 20}, 1e38f, -1.0f},  // starts behind
        {{{80, 80, 10}, {0, 0, -1}, 20}, 1e38f, -1.0f},  // outside an edge
    };
    for (const Case& c : cases)
    {
        QvCDRec rec;
        rec.hitT = c.hitT;
        const int hit = QvVolumeCDIsect(c.s, face, rec, 0);
        EXPECT_EQ(hit, c.expected >= 0.0f ? 1 : 0) << c.s.origin.z << " " << c.s.length;
        if (hit)
        {
            EXPECT_FLOAT_EQ(rec.hitT, c.expected);
            EXPECT_EQ(rec.hitOffset, face.normal);
        }
        // The test knows no nearest hit.
        EXPECT_EQ(QvVolumeCDTest(c.s, face, 0), c.expected >= 0.0f || c.hitT < 1e30f ? 1 : 0);
    }
    // Of two faces crossed, the nearer stays whatever the order.
    const QvvFacef32 lower = MakeFace({{0, 0, -5}, {0, 100, -5}, {100, 0, -5}}, 0);
    const KvCDSegment down{{20, 20, 10}, {0, 0, -1}, 50};
    QvCDRec rec;
    EXPECT_EQ(QvVolumeCDIsect(down, lower, rec, 0), 1);
    EXPECT_EQ(QvVolumeCDIsect(down, face, rec, 0), 1);
    EXPECT_EQ(QvVolumeCDIsect(down, lower, rec, 0), 0);
    EXPECT_FLOAT_EQ(rec.hitT, 10.0f);
    // The test's swell widens the face and lengthens the segment.
    EXPECT_EQ(QvVolumeCDTest(KvCDSegment{{-2, 50, 10}, {0, 0, -1}, 20}, face, 3), 1);
    EXPECT_EQ(QvVolumeCDTest(KvCDSegment{{20, 20, 10}, {0, 0, -1}, 8}, face, 3), 1);
    EXPECT_EQ(QvVolumeCDTest(KvCDSegment{{20, 20, 10}, {0, 0, -1}, 6}, face, 3), 0);
}

TEST(QvVolumeCDTest, PointAgainstFace)
{
    const QvvFacef32 face = Triangle(0);
    struct Case
    {
        KvVec3f p;
        int swell;
        int expected;
    } const cases[] = {
        {{20, 20, 0}, 0, 1},  {{0, 0, 0}, 0, 1},  {{50, 50, 0}, 0, 1}, // inside, corner, on edge 1
        {{20, 20, 0.5f}, 0, 0}, {{20, 20, -0.5f}, 0, 0}, {{-1, 20, 0}, 0, 0},
        {{20, 20, 2}, 2, 1},  {{20, 20, -2}, 2, 1}, {{-2, 20, 0}, 2, 1}, {{-3, 20, 0}, 2, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QvVolumeCDTest(c.p, face, c.swell), c.expected) << c.p.x << " " << c.p.y << " " << c.p.z;
}

TEST(QvVolumeCDIsect, UnservedPrimitivesReportEveryThousandCalls)
{
    kvtest::KvOutCapture capture;
    const QvvFacef32 face = Triangle(0);
    // Both end spheres over the face, the second deeper: each call registers both.
    const Capsulef capsule{{20, 20, 4}, {0.6f, 0, -0.8f}, 2.5f, 5};
    for (int i = 0; i < 1001; ++i)
    {
        QvCDRec rec;
        ASSERT_EQ(QvVolumeCDIsect(capsule, face, rec, 0), 1);
        ASSERT_EQ(rec.count, 2);
    }
    EXPECT_EQ(capture.Text(), "QvVolumeCDIsect(Capsulef& prim, QvvFacef32& face, QvCDRec& cd_rec, int orie) not implemented yet!\n"
                              "QvVolumeCDIsect(Capsulef& prim, QvvFacef32& face, QvCDRec& cd_rec, int orie) not implemented yet!\n");
    capture.Clear();
    // Between the ends, missing both end spheres: nothing.
    QvCDRec rec;
    EXPECT_EQ(QvVolumeCDIsect(Capsulef{{-50, 20, 3}, {1, 0, 0}, 200, 5}, face, rec, 0), 0);

    const QvCDOBBm4 box{{20, 20, 0}, {1, 1, 1}, nullptr};
    EXPECT_EQ(QvVolumeCDTest(capsule, face, 5), 0);
    EXPECT_EQ(QvVolumeCDIsect(KvVec3f{20, 20, 0}, face, rec, 0), 0);
    EXPECT_EQ(QvVolumeCDIsect(box, face, rec, 0), 0);
    EXPECT_EQ(QvVolumeCDTest(box, face, 0), 0);
    EXPECT_EQ(QvVolumeCDIsect(face, face, rec, 0), 0);
    EXPECT_EQ(QvVolumeCDTest(face, face, 0), 0);
    EXPECT_EQ(capture.Text(), "QvVolumeCDTest(Capsulef& prim, QvvFacef32& face, int swell) not implemented yet!\n"
                              "QvVolumeCDIsect(Vec3f& prim, QvvFacef32& face, QvCDRec& cd_rec, int orie) not implemented yet!\n"
                              "QvVolumeCDIsect(QvCDOBBm4& prim, QvvFacef32& face, QvCDRec& cd_rec, int orie) not implemented yet!\n"
                              "QvVolumeCDTest(QvOBBm4& prim, QvvFacef32& face, int swell) not implemented yet!\n"
                              "QvVolumeCDIsect(QvvFacef32& prim, QvvFacef32& face, QvCDRec& cd_rec, int orie) not implemented yet!\n"
                              "QvVolumeCDTest(QvvFacef32& prim, QvvFacef32& face, int swell) not implemented yet!\n");
}

TEST(QvVolumeCDIsect, AFaceWithANaNMeetsNothing)
{
    // Each field of a broken face made NaN in turn; every primitive sits
    // where the sound triangle would be met.
    const float nan = std::nanf("");
    struct Case
    {
        const char* what;
        void (*spoil)(QvvFacef32&, float);
    };
    const Case cases[] = {
        {"normal", [](QvvFacef32& f, float v) { f.normal.z = v; }},
        {"first corner", [](QvvFacef32& f, float v) { f.vertex[0].z = v; }},
        {"edge direction", [](QvvFacef32& f, float v) { f.edgeDir[1].x = v; }},
    };
    for (const Case& c : cases)
    {
        QvvFacef32 face = Triangle(kAllFeatures);
        c.spoil(face, nan);
        QvCDRec rec;
        EXPECT_EQ(SphereContact(face, {20, 20, 5, 10}, rec), 0) << c.what;
        EXPECT_EQ(QvVolumeCDTest(Sphere<float>{20, 20, 5, 10}, face, 0), 0) << c.what;
        const KvCDSegment down{{20, 20, 50}, {0, 0, -1}, 100};
        EXPECT_EQ(QvVolumeCDIsect(down, face, rec, 0), 0) << c.what;
        EXPECT_EQ(QvVolumeCDTest(down, face, 0), 0) << c.what;
        EXPECT_EQ(QvVolumeCDTest(KvVec3f{20, 20, 0}, face, 1), 0) << c.what;
        EXPECT_EQ(rec.count, 0) << c.what;
        EXPECT_EQ(rec.hitT, 1e38f) << c.what;
    }
}
