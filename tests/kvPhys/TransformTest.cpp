/*
 * Checks the rigid inverse and the re-orthonormalizing of 4 x 4 transforms against Eigen. Matrices
 * are in row-vector form, with the axes in rows 0 to 2 and the translation in row 3. Rigid builds
 * the inputs and ToEigen copies them entry by entry without transposing, so products and inverses
 * keep that form.
 */
#include "kvPhys/Transform.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>

namespace
{
using RowMat4 = Eigen::Matrix<float, 4, 4, Eigen::RowMajor>;

RowMat4 ToEigen(const TMatrix4<float>& m)
{
    RowMat4 out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out(r, c) = m(r, c);
    return out;
}

// A rotation (angle about a unit axis) with a translation, row-vector form.
TMatrix4<float> Rigid(float angle, const Eigen::Vector3f& axis, const Eigen::Vector3f& t)
{
    // Eigen's rotation acts on column vectors; the transpose turns it into the row-vector form.
    // Column 3 is not written below and keeps the identity values of a new matrix.
    const Eigen::Matrix3f rotation = Eigen::AngleAxisf(angle, axis.normalized()).toRotationMatrix().transpose();
    TMatrix4<float> m;
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 3; ++c)
            m(r, c) = rotation(r, c);
        m(3, r) = t(r);
    }
    return m;
}

TEST(Transform, RigidInverseMatchesTheGeneralInverse)
{
    TMatrix4<float> shift;
    shift(3, 0) = 8192.0f;
    TMatrix4<float> inverse;
    EXPECT_EQ(&KvMat4RigidInverse(shift, inverse), &inverse);
    EXPECT_EQ(inverse(3, 0), -8192.0f);
    EXPECT_EQ(inverse(0, 0), 1.0f);

    const struct
    {
        float angle;
        Eigen::Vector3f axis, t;
    } cases[] = {
        {float(M_PI / 2), {0, 0, 1}, {10, -20, 30}},
        {0.7f, {1, 2, 3}, {-8192, 4096, 5}},
        {-2.9f, {0.3f, -1, 0.2f}, {0, 0, 0}},
    };
    for (const auto& c : cases)
    {
        const TMatrix4<float> m = Rigid(c.angle, c.axis, c.t);
        KvMat4RigidInverse(m, inverse);
        const RowMat4 expected = ToEigen(m).inverse();
        const RowMat4 product = ToEigen(m) * ToEigen(inverse);
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k)
            {
                // The translation reaches about 9000 here, where neighbouring floats lie about
                // 0.001 apart, so this check needs a wider tolerance than the product.
                EXPECT_NEAR(inverse(r, k), expected(r, k), 2e-3f) << c.angle;
                EXPECT_NEAR(product(r, k), r == k ? 1.0f : 0.0f, 1e-5f) << c.angle;
            }
    }
    // The inverse may be written over its input.
    TMatrix4<float> m = Rigid(0.7f, {1, 2, 3}, {1, 2, 3});
    const TMatrix4<float> copy = m;
    // Writing over the input works only if no entry is read after it has been replaced; exact
    // equality with the separate output shows that.
    KvMat4RigidInverse(m, m);
    KvMat4RigidInverse(copy, inverse);
    EXPECT_EQ(ToEigen(m), ToEigen(inverse));
}

TEST(Transform, EveryModeGivesARightHandedOrthonormalBasis)
{
    KvMat4Record drifted;
    drifted.matrix = Rigid(0.9f, {1, -2, 0.5f}, {7, 8, 9});
    drifted.matrix(0, 1) += 0.03f;
    drifted.matrix(1, 2) -= 0.02f;
    drifted.matrix(2, 0) += 0.05f;
    // Mode 7 stands for values outside 0 to 2 and is expected to lead with row 2, as mode 2 does.
    for (int mode : {0, 1, 2, 7})
    {
        KvMat4Record record = drifted;
        record.Orthonormalize(mode);
        const Eigen::Matrix3f basis = ToEigen(record.matrix).topLeftCorner<3, 3>();
        // One pass: exact up to the square of the drift.
        EXPECT_LT((basis * basis.transpose() - Eigen::Matrix3f::Identity()).cwiseAbs().maxCoeff(), 5e-3f) << mode;
        // A mirrored basis would pass the orthonormality check too; only the sign of the
        // determinant tells it apart.
        EXPECT_NEAR(basis.determinant(), 1.0f, 5e-3f) << mode;
        KvMat4Record again = record;
        again.Orthonormalize(mode);
        const Eigen::Matrix3f twice = ToEigen(again.matrix).topLeftCorner<3, 3>();
        // A second pass starts from a much smaller error, so it must meet a far tighter bound.
        EXPECT_TRUE((twice * twice.transpose()).isApprox(Eigen::Matrix3f::Identity(), 1e-4f)) << mode;
        EXPECT_EQ(record.matrix(3, 0), 7.0f);
        // The leading axis keeps its direction after its projection.
        const int lead = mode == 0 || mode == 1 ? mode : 2;
        const Eigen::Vector3f before = ToEigen(drifted.matrix).block<1, 3>(lead, 0).transpose();
        const Eigen::Vector3f after = basis.row(lead).transpose();
        // A dot product of 0.998 allows a turn of about 3.6 degrees.
        EXPECT_GT(before.normalized().dot(after), 0.998f) << mode;
    }

    KvMat4Record orthonormal;
    orthonormal.matrix = Rigid(1.3f, {0, 1, 1}, {0, 0, 0});
    for (int mode : {0, 1, 2})
    {
        KvMat4Record record = orthonormal;
        record.Orthonormalize(mode);
        EXPECT_TRUE(ToEigen(record.matrix).isApprox(ToEigen(orthonormal.matrix), 1e-5f)) << mode;
    }
}

TEST(Transform, ModeOneKeepsATiltedYAndRebuildsX)
{
    KvMat4Record record;
    record.matrix(1, 0) = 0.1f;
    record.matrix(1, 2) = 0.05f;
    record.matrix(0, 2) = 0.2f;
    record.Orthonormalize(1);
    // y projected off the old x = (1, 0, 0.2) and z = (0, 0, 1).
    const Eigen::Vector3f oldX(1, 0, 0.2f), oldZ(0, 0, 1), oldY(0.1f, 1, 0.05f);
    // Both dot products use the original y, and the old x is not normalised first. They are 0.11
    // and 0.05, which leaves (-0.01, 1, -0.022) before normalising.
    const Eigen::Vector3f expectedY = (oldY - oldX * oldX.dot(oldY) - oldZ * oldZ.dot(oldY)).normalized();
    const Eigen::Vector3f y(record.matrix(1, 0), record.matrix(1, 1), record.matrix(1, 2));
    EXPECT_TRUE(y.isApprox(expectedY, 1e-6f));
    const Eigen::Vector3f z(record.matrix(2, 0), record.matrix(2, 1), record.matrix(2, 2));
    const Eigen::Vector3f x(record.matrix(0, 0), record.matrix(0, 1), record.matrix(0, 2));
    EXPECT_TRUE(x.isApprox(y.cross(z), 1e-6f));
}
} // namespace
