// The collision primitives and frames against independent references: Bullet
// for the verdicts, depths and normals of random sphere, capsule and box
// pairs away from the touching boundary and for ray parameters and misses,
// Eigen for the eight frame kinds. Box pairs have a verdict only: their
// contact routine registers nothing.

#include "kvPhys/CDBox.h"
#include "kvPhys/CDPairTests.h"
#include "kvPhys/QvJoint.h"

#include <BulletCollision/CollisionDispatch/btBoxBoxDetector.h>
#include <BulletCollision/CollisionDispatch/btCollisionObject.h>
#include <BulletCollision/CollisionDispatch/btCollisionWorld.h>
#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <BulletCollision/CollisionShapes/btCapsuleShape.h>
#include <BulletCollision/CollisionShapes/btSphereShape.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkEpaPenetrationDepthSolver.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkPairDetector.h>
#include <BulletCollision/NarrowPhaseCollision/btPointCollector.h>
#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>
#include <BulletCollision/NarrowPhaseCollision/btVoronoiSimplexSolver.h>
#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
// Each test seeds it, so that it draws the same cases run alone or after
// the others.
std::mt19937 g_random;

float Uniform(float lo, float hi)
{
    return std::uniform_real_distribution<float>(lo, hi)(g_random);
}

KvVec3f RandomDir()
{
    for (;;)
    {
        const KvVec3f v{Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1)};
        const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        if (l > 0.2f && l <= 1.0f)
            return v / l;
    }
}

btVector3 Bt(const KvVec3f& v)
{
    return {v.x, v.y, v.z};
}

// A basis whose x axis is dir.
btMatrix3x3 BasisAlong(const KvVec3f& dir)
{
    const btVector3 x = Bt(dir);
    btVector3 y = std::fabs(dir.x) < 0.9f ? btVector3(1, 0, 0).cross(x) : btVector3(0, 1, 0).cross(x);
    y.normalize();
    const btVector3 z = x.cross(y);
    return btMatrix3x3(x.x(), y.x(), z.x(), x.y(), y.y(), z.y(), x.z(), y.z(), z.z());
}

struct Gjk
{
    bool overlap;
    float depth;
    KvVec3f normal; // from A towards B
};

Gjk Distance(const btConvexShape& a, const btTransform& ta, const btConvexShape& b, const btTransform& tb)
{
    btVoronoiSimplexSolver simplex;
    btGjkEpaPenetrationDepthSolver epa;
    btGjkPairDetector detector(&a, &b, &simplex, &epa);
    btGjkPairDetector::ClosestPointInput input;
    input.m_transformA = ta;
    input.m_transformB = tb;
    btPointCollector output;
    detector.getClosestPoints(input, output, nullptr);
    const btVector3 n = -output.m_normalOnBInWorld;
    return {output.m_distance < 0, float(-output.m_distance), {float(n.x()), float(n.y()), float(n.z())}};
}

btTransform CapsuleTransform(const Capsulef& c)
{
    const KvVec3f mid = c.p0 + c.dir * (c.length * 0.5f);
    return btTransform(BasisAlong(c.dir), Bt(mid));
}

void ExpectNormal(const KvVec3f& ours, const KvVec3f& bullet, int i)
{
    EXPECT_NEAR(ours.x, bullet.x, 1e-3f) << i;
    EXPECT_NEAR(ours.y, bullet.y, 1e-3f) << i;
    EXPECT_NEAR(ours.z, bullet.z, 1e-3f) << i;
}

// A segment of length 200 from 100 away towards a point within spread of
// target.
KvCDSegment Aimed(const KvVec3f& target, float spread)
{
    const KvVec3f origin = target - RandomDir() * 100.0f;
    const KvVec3f aim = target + KvVec3f{Uniform(-spread, spread), Uniform(-spread, spread), Uniform(-spread, spread)};
    const KvVec3f d = aim - origin;
    return {origin, d / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), 200.0f};
}

// Bullet's GJK cast is the exact one on round shapes; on boxes, whose flat
// faces its GJK misjudges, its sub-simplex cast is.
enum class Cast
{
    Round = btTriangleRaycastCallback::kF_UseGjkConvexCastRaytest,
    Box = btTriangleRaycastCallback::kF_UseSubSimplexConvexCastRaytest,
};

float RayFraction(const KvCDSegment& s, const btCollisionShape& shape, const btTransform& at, Cast cast,
                  btVector3* hitPoint = nullptr)
{
    btCollisionObject object;
    object.setCollisionShape(const_cast<btCollisionShape*>(&shape));
    object.setWorldTransform(at);
    const btVector3 from = Bt(s.origin), to = Bt(s.origin + s.dir * s.length);
    btCollisionWorld::ClosestRayResultCallback result(from, to);
    result.m_flags = unsigned(cast);
    btCollisionWorld::rayTestSingle(btTransform(btMatrix3x3::getIdentity(), from),
                                    btTransform(btMatrix3x3::getIdentity(), to), &object, &shape, at, result);
    if (hitPoint)
        *hitPoint = result.m_hitPointWorld;
    return result.hasHit() ? float(result.m_closestHitFraction) * s.length : -1.0f;
}

// The distance between the segment and a shape, negative when they meet:
// the segment as a capsule of negligible radius.
float SegmentGap(const KvCDSegment& s, const btConvexShape& shape, const btTransform& at)
{
    const Capsulef thin{s.origin, s.dir, s.length, 0};
    const btCapsuleShapeX segment(1e-4f, s.length);
    return -Distance(segment, CapsuleTransform(thin), shape, at).depth;
}

// Whether the two boxes, each grown by pad on every side, meet by Bullet's
// box-box detector.
bool BoxBoxDetectorMeets(const QvCDOBBm4 (&boxes)[2], const btTransform (&at)[2], float pad)
{
    btBoxShape a(Bt(boxes[0].half) + btVector3(pad, pad, pad)), b(Bt(boxes[1].half) + btVector3(pad, pad, pad));
    a.setMargin(0);
    b.setMargin(0);
    btBoxBoxDetector detector(&a, &b);
    btDiscreteCollisionDetectorInterface::ClosestPointInput input;
    input.m_transformA = at[0];
    input.m_transformB = at[1];
    btPointCollector output;
    detector.getClosestPoints(input, output, nullptr);
    return output.m_hasResult && output.m_distance < 0;
}
} // namespace

TEST(Oracle, CapsulePairsMatchBulletsVerdictDepthAndNormal)
{
    g_random.seed(52);
    int compared = 0, overlaps = 0;
    for (int i = 0; i < 400; ++i)
    {
        const Capsulef a{{Uniform(-30, 30), Uniform(-30, 30), Uniform(-30, 30)}, RandomDir(), Uniform(1, 60),
                         Uniform(1, 20)};
        const Capsulef b{{Uniform(-30, 30), Uniform(-30, 30), Uniform(-30, 30)}, RandomDir(), Uniform(1, 60),
                         Uniform(1, 20)};
        const btCapsuleShapeX sa(a.radius, a.length), sb(b.radius, b.length);
        const Gjk ref = Distance(sa, CapsuleTransform(a), sb, CapsuleTransform(b));
        if (std::fabs(ref.depth) < 0.05f)
            continue; // too near the boundary to compare verdicts
        ++compared;
        overlaps += ref.overlap;
        ASSERT_EQ(QvVolumeCDTestCapsCaps(a, b, 0, false), ref.overlap) << i;
        QvCDRec rec;
        ASSERT_EQ(QvVolumeCDIsect(a, b, rec, 0), ref.overlap ? 1 : 0) << i;
        if (ref.overlap)
        {
            EXPECT_NEAR(rec.depth, ref.depth, 1e-3f * std::max(1.0f, ref.depth)) << i;
            if (ref.depth > 0.5f)
                ExpectNormal(rec.normal, ref.normal, i);
        }
    }
    EXPECT_GT(compared, 300);
    EXPECT_GT(overlaps, 50);
    EXPECT_LT(overlaps, compared - 50);
}

TEST(Oracle, SpherePairsAndSpheresAgainstBoxesMatchBullet)
{
    g_random.seed(52);
    for (int i = 0; i < 400; ++i)
    {
        const Sphere<int32_t> a{int32_t(Uniform(-50, 50)), int32_t(Uniform(-50, 50)), int32_t(Uniform(-50, 50)),
                                int32_t(Uniform(1, 30))};
        const Sphere<int32_t> b{int32_t(Uniform(-50, 50)), int32_t(Uniform(-50, 50)), int32_t(Uniform(-50, 50)),
                                int32_t(Uniform(1, 30))};
        const btSphereShape sa(float(a.r)), sb(float(b.r));
        const btTransform ta(btMatrix3x3::getIdentity(), btVector3(a.x, a.y, a.z));
        const btTransform tb(btMatrix3x3::getIdentity(), btVector3(b.x, b.y, b.z));
        const Gjk ref = Distance(sa, ta, sb, tb);
        if (std::fabs(ref.depth) < 0.05f)
            continue;
        ASSERT_EQ(QvVolumeCDTestSphiSphi(a, b, 0), ref.overlap) << i;
        QvCDRec rec;
        if (ref.overlap && QvVolumeCDIsect(a, b, rec, 0))
        {
            EXPECT_NEAR(rec.depth, ref.depth, 1e-3f * std::max(1.0f, ref.depth)) << i;
            if (ref.depth > 0.5f && (a.x != b.x || a.y != b.y || a.z != b.z))
                ExpectNormal(rec.normal, ref.normal, i);
        }
    }
    int boxContacts = 0;
    for (int i = 0; i < 400; ++i)
    {
        const KvVec3f angles{Uniform(-3, 3), Uniform(-3, 3), Uniform(-3, 3)};
        const TMatrix3<float> r = QvJoint::Rotation(angles);
        TMatrix4<float> rotation;
        for (int row = 0; row < 3; ++row)
            for (int c = 0; c < 3; ++c)
                rotation(row, c) = r(row, c);
        const QvCDOBBm4 box{{Uniform(-20, 20), Uniform(-20, 20), Uniform(-20, 20)},
                            {Uniform(1, 30), Uniform(1, 30), Uniform(1, 30)}, &rotation};
        const Sphere<float> sphere{Uniform(-40, 40), Uniform(-40, 40), Uniform(-40, 40), Uniform(1, 20)};
        btBoxShape shape(Bt(box.half));
        shape.setMargin(0);
        // The box axes are the rotation's rows: its columns in Bullet's basis.
        const btMatrix3x3 basis(r(0, 0), r(1, 0), r(2, 0), r(0, 1), r(1, 1), r(2, 1), r(0, 2), r(1, 2), r(2, 2));
        const btSphereShape ball(sphere.r);
        const Gjk ref = Distance(ball, btTransform(btMatrix3x3::getIdentity(), btVector3(sphere.x, sphere.y, sphere.z)),
                                 shape, btTransform(basis, Bt(box.centre)));
        if (std::fabs(ref.depth) < 0.6f)
            continue; // the skin of 0.512 and the boundary
        ASSERT_EQ(QvVolumeCDTestSphereBox(sphere, box, 0), ref.overlap) << i;
        QvCDRec rec;
        ASSERT_EQ(QvVolumeCDIsectSphereBox(sphere, box, rec, 0), ref.overlap ? 1 : 0) << i;
        if (ref.overlap)
        {
            ++boxContacts;
            EXPECT_NEAR(rec.depth, ref.depth, 1e-3f * std::max(1.0f, ref.depth)) << i;
            ExpectNormal(rec.normal, ref.normal, i);
        }
    }
    EXPECT_GT(boxContacts, 30);
}

TEST(Oracle, BoxPairsMatchBulletsBoxBoxDetector)
{
    g_random.seed(52);
    int compared = 0, overlaps = 0;
    for (int i = 0; i < 400; ++i)
    {
        TMatrix4<float> rotations[2];
        QvCDOBBm4 boxes[2];
        btTransform at[2];
        for (int k = 0; k < 2; ++k)
        {
            const TMatrix3<float> r = QvJoint::Rotation({Uniform(-3, 3), Uniform(-3, 3), Uniform(-3, 3)});
            for (int row = 0; row < 3; ++row)
                for (int c = 0; c < 3; ++c)
                    rotations[k](row, c) = r(row, c);
            boxes[k] = {{Uniform(-30, 30), Uniform(-30, 30), Uniform(-30, 30)},
                        {Uniform(1, 20), Uniform(1, 20), Uniform(1, 20)}, &rotations[k]};
            // The box-box test reads its axes from the columns: Bullet's
            // basis is the matrix itself.
            at[k] = btTransform(btMatrix3x3(r(0, 0), r(0, 1), r(0, 2), r(1, 0), r(1, 1), r(1, 2), r(2, 0), r(2, 1),
                                            r(2, 2)),
                                Bt(boxes[k].centre));
        }
        // Bullet's GJK misjudges some deep box pairs; its box-box detector
        // does not. Pairs whose verdict changes within 0.05 are left out.
        const bool ref = BoxBoxDetectorMeets(boxes, at, 0);
        if (BoxBoxDetectorMeets(boxes, at, -0.05f) != BoxBoxDetectorMeets(boxes, at, 0.05f))
            continue;
        ++compared;
        overlaps += ref;
        EXPECT_EQ(QvVolumeCDTestBoxBox(boxes[0], boxes[1], 0), ref) << i;
    }
    EXPECT_GT(compared, 300);
    EXPECT_GT(overlaps, 50);
    EXPECT_LT(overlaps, compared - 50);
}

// Grazing segments, whose hit parameter hangs on the last bits, are left
// out.
TEST(Oracle, RayParametersMatchRayTestSingle)
{
    g_random.seed(52);
    int sphereHits = 0, capsuleHits = 0, capsuleMisses = 0;
    for (int i = 0; i < 300; ++i)
    {
        const Capsulef capsule{{Uniform(-10, 10), Uniform(-10, 10), Uniform(-10, 10)}, RandomDir(), Uniform(5, 40),
                               Uniform(3, 15)};
        const btCapsuleShapeX shape(capsule.radius, capsule.length);
        const KvCDSegment toCapsule = Aimed(capsule.p0 + capsule.dir * (capsule.length * 0.5f), 20.0f);
        const float capsuleRef = RayFraction(toCapsule, shape, CapsuleTransform(capsule), Cast::Round);
        QvCDRec capsuleRec;
        const float capsuleOurs =
            QvVolumeCDIsectSegCaps(toCapsule, capsule, capsuleRec) ? capsuleRec.hitT : -1.0f;
        if (std::fabs(SegmentGap(toCapsule, shape, CapsuleTransform(capsule))) > 0.05f)
        {
            ASSERT_EQ(capsuleOurs < 0, capsuleRef < 0) << i;
            if (capsuleRef >= 0)
            {
                EXPECT_NEAR(capsuleOurs, capsuleRef, 1e-3f * std::max(1.0f, capsuleRef)) << i;
            }
            (capsuleRef >= 0 ? capsuleHits : capsuleMisses) += 1;
        }

        const Sphere<int32_t> sphere{int32_t(Uniform(-10, 10)), int32_t(Uniform(-10, 10)), int32_t(Uniform(-10, 10)),
                                     int32_t(Uniform(5, 30))};
        const KvCDSegment s = Aimed({float(sphere.x), float(sphere.y), float(sphere.z)}, 35.0f);
        const btSphereShape ball(float(sphere.r));
        const btTransform at(btMatrix3x3::getIdentity(), btVector3(sphere.x, sphere.y, sphere.z));
        const float ref = RayFraction(s, ball, at, Cast::Round);
        QvCDRec rec;
        const float ours = QvVolumeCDIsect(s, sphere, rec) ? rec.hitT : -1.0f;
        if (std::fabs(SegmentGap(s, ball, at)) > 0.05f)
        {
            ASSERT_EQ(ours < 0, ref < 0) << i;
            if (ref >= 0)
            {
                EXPECT_NEAR(ours, ref, 1e-3f * std::max(1.0f, ref)) << i;
            }
            sphereHits += ref >= 0;
        }
    }
    EXPECT_GT(sphereHits, 30);
    EXPECT_GT(capsuleHits, 10);
    EXPECT_GT(capsuleMisses, 10);
}

// A box skips the faces whose axis the direction crosses by less than the
// skin and reaches the skin past its edges: there the two may differ, and
// nowhere else; a hit is never later than Bullet's nor off the skin.
TEST(Oracle, SegmentsAgainstBoxesMatchRayTestSingle)
{
    g_random.seed(52);
    int hits = 0, misses = 0;
    for (int i = 0; i < 400; ++i)
    {
        const TMatrix3<float> r = QvJoint::Rotation({Uniform(-3, 3), Uniform(-3, 3), Uniform(-3, 3)});
        TMatrix4<float> rotation;
        for (int row = 0; row < 3; ++row)
            for (int c = 0; c < 3; ++c)
                rotation(row, c) = r(row, c);
        const QvCDOBBm4 box{{Uniform(-20, 20), Uniform(-20, 20), Uniform(-20, 20)},
                            {Uniform(2, 30), Uniform(2, 30), Uniform(2, 30)}, &rotation};
        btBoxShape shape(Bt(box.half));
        shape.setMargin(0);
        const btMatrix3x3 basis(r(0, 0), r(1, 0), r(2, 0), r(0, 1), r(1, 1), r(2, 1), r(0, 2), r(1, 2), r(2, 2));
        const btTransform at(basis, Bt(box.centre));
        const KvCDSegment s = Aimed(box.centre, 40.0f);
        btVector3 hitPoint;
        const float ref = RayFraction(s, shape, at, Cast::Box, &hitPoint);
        QvCDRec rec;
        const float ours = QvVolumeCDIsectSegBox(s, box, rec) ? rec.hitT : -1.0f;
        const float gap = SegmentGap(s, shape, at);
        if (ref < 0)
        {
            if (gap > 0.6f)
            {
                EXPECT_LT(ours, 0) << i << " gap " << gap;
                ++misses;
            }
            continue;
        }
        // The entry face: the box axis along which the hit point lies on the
        // surface. Bullet's cast along an edge may end off the surface.
        const btVector3 local = at.invXform(hitPoint);
        const btVector3 dir = basis.transpose() * Bt(s.dir);
        int face = 0;
        for (int k = 1; k < 3; ++k)
            if (std::fabs(local[k]) - box.half[k] > std::fabs(local[face]) - box.half[face])
                face = k;
        if (std::fabs(std::fabs(local[face]) - box.half[face]) > 0.01f)
            continue;
        if (ours >= 0)
        {
            // Never past the entry, never farther from the box than the skin.
            EXPECT_LE(ours, ref + 1e-3f * std::max(1.0f, ref)) << i;
            const btVector3 p = at.invXform(Bt(s.origin + s.dir * ours));
            for (int k = 0; k < 3; ++k)
                EXPECT_LE(std::fabs(p[k]) - box.half[k], kCDBoxSkin + 1e-3f) << i;
        }
        if (std::fabs(dir[face]) < kCDBoxSkin)
            continue;
        // How far outside the entry face's slab the segment still is where
        // it crosses the plane of another face: within the skin, that face
        // may take the hit first.
        float slack = 1e30f;
        for (int k = 0; k < 3; ++k)
            if (k != face)
                slack = std::min(slack, float((box.half[k] - std::fabs(local[k])) * std::fabs(dir[face]) /
                                              std::max(std::fabs(dir[k]), btScalar(1e-6))));
        if (slack < 0.6f)
            continue;
        ASSERT_GE(ours, 0) << i;
        EXPECT_NEAR(ours, ref, 1e-3f * std::max(1.0f, ref)) << i;
        ++hits;
    }
    EXPECT_GT(hits, 30);
    EXPECT_GT(misses, 50);
}

TEST(Oracle, FrameKindsMatchEigenAngleAxisProducts)
{
    g_random.seed(52);
    for (int i = 0; i < 100; ++i)
    {
        const KvVec3f angles{Uniform(-3, 3), Uniform(-3, 3), Uniform(-3, 3)};
        const KvVec3f offset{Uniform(-100, 100), Uniform(-100, 100), Uniform(-100, 100)};
        const KvVec3f p{Uniform(-50, 50), Uniform(-50, 50), Uniform(-50, 50)};
        const Eigen::Matrix3f m3 = (Eigen::AngleAxisf(Uniform(-3, 3), Eigen::Vector3f::UnitY()) *
                                    Eigen::AngleAxisf(Uniform(-3, 3), Eigen::Vector3f::UnitX()))
                                       .toRotationMatrix() *
                                   Uniform(0.5f, 2.0f);
        const Eigen::Vector3f translation(Uniform(-100, 100), Uniform(-100, 100), Uniform(-100, 100));
        // The points are row vectors: p R is R^T p in Eigen's columns.
        const Eigen::Matrix3f r = (Eigen::AngleAxisf(angles.z, Eigen::Vector3f::UnitZ()) *
                                   Eigen::AngleAxisf(angles.x, Eigen::Vector3f::UnitX()) *
                                   Eigen::AngleAxisf(angles.y, Eigen::Vector3f::UnitY()))
                                      .toRotationMatrix();
        QvJointf frame;
        for (uint32_t kind = 0; kind < 8; ++kind)
        {
            QvJoint::Reset(frame, 3u | kind << kQvJointKindShift);
            frame.angles = angles;
            frame.offset = offset;
            for (int row = 0; row < 3; ++row)
            {
                for (int c = 0; c < 3; ++c)
                    frame.matrix(row, c) = m3(row, c);
                frame.matrix(3, row) = translation[row];
            }
            Eigen::Vector3f q(p.x, p.y, p.z);
            if (kind & 2)
                q = r.transpose() * q;
            if (kind & 1)
                q = m3.transpose() * q + translation;
            if (kind & 4)
                q += Eigen::Vector3f(offset.x, offset.y, offset.z);
            const KvVec3f ours = QvJoint::ToParent(frame, p);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(ours[c], q[c], 1e-3f) << i << " kind " << kind;
        }
    }
}
