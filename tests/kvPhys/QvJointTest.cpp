/*
 * Checks how a joint frame carries a point to its parent and to the world. The three kind bits
 * switch on independent steps applied in a fixed order: rotation by angles (2), then the matrix
 * (1), then the offset (4). ToParent and WorldMatrix must agree for the eight combinations, and
 * ToWorld repeats the step up the parent chain unless a cached world matrix is valid.
 */
#include "kvPhys/QvJoint.h"

#include <gtest/gtest.h>

#include <numbers>

namespace
{
QvJointf Frame(uint32_t kind, const TMatrix4<float>& m, const KvVec3f& t, const KvVec3f& angles)
{
    QvJointf frame;
    QvJoint::Reset(frame, 3u | kind << kQvJointKindShift);
    frame.matrix = m;
    frame.offset = t;
    frame.angles = angles;
    return frame;
}

// Multiplies a row vector by the matrix, so the translation sits in row 3. This gives a second
// route to compare with ToParent.
KvVec3f Map(const TMatrix4<float>& m, const KvVec3f& p)
{
    KvVec3f out;
    for (int c = 0; c < 3; ++c)
        out[c] = p.x * m(0, c) + p.y * m(1, c) + p.z * m(2, c) + m(3, c);
    return out;
}

void ExpectNear(const KvVec3f& a, const KvVec3f& b, float tolerance)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}
} // namespace

TEST(QvJoint, KindsComposeRotationMatrixAndOffset)
{
    const float half = std::numbers::pi_v<float> / 2;
    TMatrix4<float> m; // x -> y, y -> -x, translation (10, 0, 0)
    m(0, 0) = 0;
    m(0, 1) = 1;
    m(1, 0) = -1;
    m(1, 1) = 0;
    m(3, 0) = 10;
    const KvVec3f t{1, 2, 3};
    const KvVec3f angles{0, 0, half}; // R = Rz(pi/2): (1, 0, 0) -> (0, -1, 0)
    const KvVec3f p{1, 0, 0};
    // Indexed by kind. Kind 7 takes (1, 0, 0) through the rotation to (0, -1, 0), the matrix to
    // (11, 0, 0) and the offset to (12, 2, 3).
    const KvVec3f expected[8] = {
        {1, 0, 0},   {10, 1, 0}, {0, -1, 0}, {11, 0, 0},
        {2, 2, 3},   {11, 3, 3}, {1, 1, 3},  {12, 2, 3},
    };
    for (uint32_t kind = 0; kind < 8; ++kind)
    {
        const QvJointf frame = Frame(kind, m, t, angles);
        ExpectNear(QvJoint::ToParent(frame, p), expected[kind], 1e-6f);
        const TMatrix4<float> world = QvJoint::WorldMatrix(frame);
        EXPECT_EQ(world(3, 3), 1.0f);
        ExpectNear(Map(world, p), expected[kind], 1e-6f);
    }
}

TEST(QvJoint, OffsetKindsAndTheRotationOrder)
{
    const TMatrix4<float> identity;
    EXPECT_EQ(QvJoint::ToParent(Frame(5, identity, {1, 2, 3}, {}), {0, 0, 0}), (KvVec3f{1, 2, 3}));
    EXPECT_EQ(QvJoint::ToParent(Frame(4, identity, {1, 2, 3}, {}), {0, 0, 0}), (KvVec3f{1, 2, 3}));
    // Rz(a2) Rx(a0) Ry(a1) with row vectors: Rz acts first.
    const float half = std::numbers::pi_v<float> / 2;
    const QvJointf frame = Frame(2, identity, {}, {half, half, half});
    // (1, 0, 0) Rz = (0, -1, 0), then Rx gives (0, 0, 1), then Ry (-1, 0, 0).
    KvVec3f p{1, 0, 0};
    const TMatrix3<float> r = QvJoint::Rotation(frame.angles);
    const TMatrix3<float> rz({0, -1, 0}, {1, 0, 0}, {0, 0, 1});
    const TMatrix3<float> rx({1, 0, 0}, {0, 0, -1}, {0, 1, 0});
    const TMatrix3<float> ry({0, 0, 1}, {0, 1, 0}, {-1, 0, 0});
    const TMatrix3<float> product = rz * rx * ry;
    for (int row = 0; row < 3; ++row)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(r(row, c), product(row, c), 1e-6f) << row << c;
    p = QvJoint::ToParent(frame, p);
    ExpectNear(p, {-1, 0, 0}, 1e-6f);
}

TEST(QvJoint, ToWorldClimbsParentsUntilACachedWorldMatrix)
{
    const TMatrix4<float> identity;
    QvJointf root = Frame(4, identity, {100, 0, 0}, {});
    QvJointf child = Frame(4, identity, {0, 10, 0}, {});
    child.parent = &root;
    // The child's offset gives (1, 11, 1), then the root's gives (101, 11, 1).
    EXPECT_EQ(QvJoint::ToWorld(child, {1, 1, 1}), (KvVec3f{101, 11, 1}));
    // Once flagged valid, the cached matrix replaces both the child's own offset and the climb to
    // the root, so just its translation of 5 in z is added.
    child.worldMatrix(3, 2) = 5;
    child.flags |= kQvJointWorldMatrixValid;
    EXPECT_EQ(QvJoint::ToWorld(child, {1, 1, 1}), (KvVec3f{1, 1, 6}));
}
