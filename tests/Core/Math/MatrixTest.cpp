/*
 * Checks the matrix templates against GLM on sampled inputs, then against small cases worked by
 * hand, and finishes with the binary and tree forms. The matrices act on row vectors, so
 * translation sits in the last row and a product applies its left factor first. ToGlm turns that
 * into GLM's column convention, which is why factors swap sides whenever a product is compared.
 * Tolerances are counted in ULPs where GLM computes the same thing, and a tolerance of 0 asks for
 * identical rounding. Default-constructed matrices are identities, and many expected values start
 * from one.
 */
#include "Core/Math/Matrix.h"

#include "Core/File/XFile.h"
#include "Core/Math/Angle.h"
#include "Core/XNode/XNode.h"
#include "GlmOracle.h"
#include "Support/XNodeTrees.h"

#include <glm/gtc/matrix_inverse.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace
{
using ke::XFile;
using ke::math::detail::Vec3;
using ke::math::detail::Vec4;
using ke::test::MatrixNearUlps;
using ke::test::ToGlm;
using Mat3 = TMatrix3<float>;
using Mat4 = TMatrix4<float>;

using ke::kDegToRad;

// Takes the nine elements row by row, so a literal in a test reads as the matrix is written.
Mat3 Mat3Of(float a, float b, float c, float d, float e, float f, float g, float h, float i)
{
    return Mat3(Vec3(a, b, c), Vec3(d, e, f), Vec3(g, h, i));
}

TEST(MatrixTest, ProductsAreGlmsInTheOtherOrderAndApplyTheLeftFactorFirst)
{
    ke::test::Inputs inputs;
    for (int i = 0; i < ke::test::kSamples; ++i)
    {
        const Mat4 a = inputs.Matrix4(-4, 4);
        const Mat4 b = inputs.Matrix4(-4, 4);
        // With no tolerance, even adding the same terms in a different order can fail this check.
        ASSERT_TRUE(MatrixNearUlps(a * b, ToGlm(b) * ToGlm(a), 0)) << i;

        const Mat3 a3 = inputs.Matrix3(-4, 4);
        const Mat3 b3 = inputs.Matrix3(-4, 4);
        ASSERT_TRUE(MatrixNearUlps(a3 * b3, ToGlm(b3) * ToGlm(a3), 0)) << i;

        // v·M is GLM's M·v, and (v·a)·b is v·(a·b) up to rounding.
        const TVector3<float> v = inputs.Vector(-4, 4);
        ASSERT_TRUE(ke::test::VecNearUlps(v * a3, ToGlm(a3) * ToGlm(v), 0, 1)) << i;
        ASSERT_TRUE(ke::test::VecNearUlps((v * a3) * b3, ToGlm(a3 * b3) * ToGlm(v), 64, 64)) << i;

        // GLM sums the four terms pairwise, we from left to right.
        const TVector4<float> mapped = Vec4(v.x, v.y, v.z, 1.0f) * a;
        const glm::vec4 expected = ToGlm(a) * glm::vec4(v.x, v.y, v.z, 1.0f);
        ASSERT_TRUE(ke::test::VecNearUlps(Vec3(mapped.x, mapped.y, mapped.z), glm::vec3(expected), 2, 16)) << i;
        ASSERT_TRUE(ke::test::NearUlps(mapped.w, expected.w, 2, 16)) << i;
    }
}

TEST(MatrixTest, MultiplyIntoAnInputUsesTheInputsAsTheyWere)
{
    // The sixteen elements all differ, so reading one after it has been overwritten shows up in
    // the product.
    TMatrix4d a(TVector4<double>{1, 2, 3, 4}, TVector4<double>{5, 6, 7, 8}, TVector4<double>{9, 10, 11, 12},
                TVector4<double>{13, 14, 15, 16});
    TMatrix4d b = TMatrix4d::Translation({1, 2, 3});
    // The extra off-diagonal element makes column 1 depend on column 0 of the left factor. In the
    // first row, element (0, 0) becomes 1 + 4 = 5 and (0, 1) must be 1*2 + 2*1 + 4*2 = 12. Using
    // the new 5 in place of the old 1 would give 20.
    b(0, 1) = 2;
    const TMatrix4d product = a * b;
    TMatrix4d left = a;
    TMatrix4d::Multiply(left, left, b);
    EXPECT_EQ(left, product);
    TMatrix4d right = b;
    // Here the destination is the right factor, whose rows are needed again for each later row of
    // the result.
    TMatrix4d::Multiply(right, a, right);
    EXPECT_EQ(right, product);
    TMatrix4d square = a;
    // Both factors and the destination are one object, so neither input survives unless the result
    // is built apart from it.
    TMatrix4d::Multiply(square, square, square);
    EXPECT_EQ(square, a * a);
}

TEST(MatrixTest, InverseAndDeterminantAgreeWithGlm)
{
    ke::test::Inputs inputs;
    for (int i = 0; i < ke::test::kSamples; ++i)
    {
        const Mat4 m = inputs.Transform();
        const glm::mat4 g = ToGlm(m);
        ASSERT_TRUE(ke::test::NearUlps(m.GetDeterminant(), glm::determinant(g), 4)) << i;
        ASSERT_TRUE(MatrixNearUlps(m.GetInverted(), glm::inverse(g), 8)) << i;

        const Mat3 m3 = Mat3::FromMatrix4(m);
        const glm::mat3 g3 = ToGlm(m3);
        ASSERT_TRUE(ke::test::NearUlps(m3.GetDeterminant(), glm::determinant(g3), 4)) << i;
        ASSERT_TRUE(MatrixNearUlps(m3.GetInverted(), glm::inverse(g3), 8)) << i;

        // Any matrix, however conditioned: the inverse is the inverse.
        const Mat4 general = inputs.Matrix4(-1, 1) + Mat4(4.0f);
        // The identity equals its own transpose, so it needs no conversion to GLM's layout.
        ASSERT_TRUE(MatrixNearUlps(general * general.GetInverted(), glm::mat4(1.0f), 16)) << i;
        ASSERT_TRUE(MatrixNearUlps(general.GetInverted(), glm::inverse(ToGlm(general)), 16)) << i;
    }
}

TEST(MatrixTest, ViewsAndProjectionsAgreeWithGlm)
{
    ke::test::Inputs inputs;
    for (int i = 0; i < ke::test::kSamples; ++i)
    {
        const TVector3<float> eye = inputs.Vector(-10, 10);
        const TVector3<float> target = inputs.Vector(-10, 10);
        const TVector3<float> up = inputs.Vector(-1, 1);
        // The up vector is neither unit length nor perpendicular to the view direction, so LookAt
        // has to build its own orthonormal axes.
        ASSERT_TRUE(
            MatrixNearUlps(Mat4::LookAt(eye, target, up), glm::lookAtRH(ToGlm(eye), ToGlm(target), ToGlm(up)), 4))
            << i;

        const float fovY = inputs.Uniform(10, 170);
        const float aspect = inputs.Uniform(0.3f, 3);
        const float zNear = inputs.Uniform(0.01f, 2);
        // The far plane lies at least 1 beyond the near one, which keeps the depth range that both
        // projections divide by away from zero.
        const float zFar = zNear + inputs.Uniform(1, 1000);
        // Perspective takes its field of view in degrees but GLM wants radians, hence the
        // conversion on one side only. The rotation builders below take radians on both sides.
        ASSERT_TRUE(MatrixNearUlps(Mat4::Perspective(fovY, aspect, zNear, zFar),
                                   glm::perspectiveRH_NO(fovY * kDegToRad, aspect, zNear, zFar), 2))
            << i;

        // Each span is at least 0.5 wide, since Ortho divides by right - left and top - bottom.
        const float left = inputs.Uniform(-10, 0), right = left + inputs.Uniform(0.5f, 10);
        const float bottom = inputs.Uniform(-10, 0), top = bottom + inputs.Uniform(0.5f, 10);
        ASSERT_TRUE(MatrixNearUlps(Mat4::Ortho(left, right, bottom, top, zNear, zFar),
                                   glm::orthoRH_NO(left, right, bottom, top, zNear, zFar), 0))
            << i;

        // The range goes a little past a full turn in both directions, so angles outside one
        // period are covered too.
        const float angle = inputs.Uniform(-7, 7);
        ASSERT_TRUE(MatrixNearUlps(Mat4::RotationX(angle), glm::rotate(glm::mat4(1), angle, glm::vec3(1, 0, 0)), 2));
        ASSERT_TRUE(MatrixNearUlps(Mat4::RotationY(angle), glm::rotate(glm::mat4(1), angle, glm::vec3(0, 1, 0)), 2));
        ASSERT_TRUE(MatrixNearUlps(Mat4::RotationZ(angle), glm::rotate(glm::mat4(1), angle, glm::vec3(0, 0, 1)), 2));
    }
}

TEST(MatrixTest, ViewAndProjectionExamples)
{
    // The camera at z = 5 looking at the origin only moves the world by -5.
    Mat4 expected;
    expected.rows[3] = Vec4(0.0f, 0.0f, -5.0f, 1.0f);
    EXPECT_EQ(Mat4::LookAt(Vec3(0.0f, 0.0f, 5.0f), Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, 1.0f, 0.0f)), expected);
    // With eye and target at the same point there is no view direction to normalise, and the
    // result has to show that as NaN instead of a plausible view.
    EXPECT_TRUE(Mat4::LookAt(Vec3(1.0f, 2.0f, 3.0f), Vec3(1.0f, 2.0f, 3.0f), Vec3(0.0f, 1.0f, 0.0f)).IsAnyNaN());

    // With near 1 and far 3, element (2, 2) is -(3 + 1) / (3 - 1) = -2 and (3, 2) is -2*3*1 / (3 -
    // 1) = -3. Half of 90 degrees has tangent 1, so x and y keep their scale.
    const Mat4 perspective = Mat4::Perspective(90, 1, 1, 3);
    EXPECT_FLOAT_EQ(perspective(0, 0), 1.0f);
    EXPECT_FLOAT_EQ(perspective(1, 1), 1.0f);
    EXPECT_EQ(perspective(2, 2), -2.0f);
    EXPECT_EQ(perspective(2, 3), -1.0f);
    EXPECT_EQ(perspective(3, 2), -3.0f);
    EXPECT_EQ(perspective(3, 3), 0.0f);
    // A point on the near plane gets z = -1*-2 - 3 = -1 with w = 1, so depth -1 after the divide.
    // On the far plane z = -3*-2 - 3 = 3 with w = 3, so depth 1.
    EXPECT_EQ(Vec4(0.0f, 0.0f, -1.0f, 1.0f) * perspective, Vec4(0.0f, 0.0f, -1.0f, 1.0f));
    EXPECT_EQ(Vec4(0.0f, 0.0f, -3.0f, 1.0f) * perspective, Vec4(0.0f, 0.0f, 3.0f, 3.0f));

    // The width of 4 gives 2/4 = 0.5, the height of 2 gives 1, and the depth range of 2 gives -2/2
    // = -1 with an offset of -(3 + 1)/2 = -2. The w column stays that of the identity, so there is
    // no perspective divide.
    const Mat4 ortho = Mat4::Ortho(-2, 2, -1, 1, 1, 3);
    EXPECT_EQ(ortho(0, 0), 0.5f);
    EXPECT_EQ(ortho(1, 1), 1.0f);
    EXPECT_EQ(ortho(2, 2), -1.0f);
    EXPECT_EQ(ortho(3, 2), -2.0f);
    EXPECT_EQ(ortho(3, 3), 1.0f);
}

TEST(MatrixTest, RotationBuildersComposeInTheirDocumentedOrder)
{
    // Sets w to 0 so the vector counts as a direction, which a translation row cannot move.
    const auto turned = [](const Mat4& m, float x, float y, float z) {
        const TVector4<float> v = Vec4(x, y, z, 0.0f) * m;
        return Vec3(v.x, v.y, v.z);
    };
    const auto expectNear = [](const TVector3<float>& actual, const TVector3<float>& expected) {
        EXPECT_NEAR(actual.x, expected.x, 1e-6f);
        EXPECT_NEAR(actual.y, expected.y, 1e-6f);
        EXPECT_NEAR(actual.z, expected.z, 1e-6f);
    };
    expectNear(turned(Mat4::RotationXYZ(90 * kDegToRad, 0, 0), 0, 1, 0), Vec3(0.0f, 0.0f, 1.0f));
    expectNear(turned(Mat4::RotationYawPitchRoll(90 * kDegToRad, 0, 0), 1, 0, 0), Vec3(0.0f, 0.0f, -1.0f));
    expectNear(turned(Mat4::RotationXYZ(0, 0, 90 * kDegToRad), 1, 0, 0), Vec3(0.0f, 1.0f, 0.0f));

    const float x = 0.3f, y = -1.1f, z = 2.0f;
    // The left factor acts first, so RotationXYZ turns about z, then y, then x, the reverse of the
    // order in its name.
    EXPECT_EQ(Mat4::RotationXYZ(x, y, z), Mat4::RotationZ(z) * Mat4::RotationY(y) * Mat4::RotationX(x));
    // The first argument is the yaw about y and the second the pitch about x, so x and y trade
    // places here compared with RotationXYZ. Roll acts first and yaw last.
    EXPECT_EQ(Mat4::RotationYawPitchRoll(x, y, z), Mat4::RotationZ(z) * Mat4::RotationX(y) * Mat4::RotationY(x));
    Mat4 m = Mat4::Translation(Vec3(1.0f, 2.0f, 3.0f));
    // The rotation is multiplied on the right of m, so it acts after what m already does and turns
    // the existing translation as well.
    Mat4::RotateYawPitchRoll(m, x, y, z);
    EXPECT_EQ(m,
              Mat4::Translation(Vec3(1.0f, 2.0f, 3.0f)) * Mat4::RotationZ(z) * Mat4::RotationX(y) * Mat4::RotationY(x));

    // The Euler degrees come back from the matrix they built.
    ke::test::Inputs inputs;
    for (int i = 0; i < ke::test::kSamples; ++i)
    {
        // The middle angle stops short of 90 degrees, where the outer two can no longer be told
        // apart. The outer angles stop short of 180, where the sign could flip.
        const TVector3<float> degrees =
            Vec3(inputs.Uniform(-179, 179), inputs.Uniform(-89, 89), inputs.Uniform(-179, 179));
        const TVector3<float> back = ke::MatrixToEulerDegrees(ke::EulerDegreesToMatrix(degrees));
        ASSERT_NEAR(back.x, degrees.x, 2e-3f) << i;
        ASSERT_NEAR(back.y, degrees.y, 2e-3f) << i;
        ASSERT_NEAR(back.z, degrees.z, 2e-3f) << i;
    }
}

TEST(MatrixTest, ScalingTranslationAndConversions)
{
    const Mat4 scaling = ke::Mat4FromVec3(Vec3(5.0f, 6.0f, 7.0f));
    EXPECT_EQ(scaling, Mat4(Vec4(5.0f, 0.0f, 0.0f, 0.0f), Vec4(0.0f, 6.0f, 0.0f, 0.0f), Vec4(0.0f, 0.0f, 7.0f, 0.0f),
                            Vec4(0.0f, 0.0f, 0.0f, 1.0f)));
    // The scalar constructor fills the whole diagonal including w, whereas the conversions from a
    // vector or a 3x3 matrix leave w at 1.
    EXPECT_EQ(Mat4(5.0f)(3, 3), 5.0f);
    EXPECT_EQ(Mat4::Translation(Vec3(1.0f, 2.0f, 3.0f)).rows[3], Vec4(1.0f, 2.0f, 3.0f, 1.0f));

    const Mat4 fromMat3 = Mat4::FromMatrix3(Mat3(2.0f));
    EXPECT_EQ(fromMat3, ke::Mat4FromVec3(Vec3(2.0f, 2.0f, 2.0f)));
    Mat4 m4;
    for (int i = 0; i < 16; ++i)
        m4(i / 4, i % 4) = static_cast<float>(i + 1);
    // Only the upper left 3x3 block is kept, so 4, 8, 12 and the whole last row drop out.
    EXPECT_EQ(Mat3::FromMatrix4(m4), Mat3Of(1, 2, 3, 5, 6, 7, 9, 10, 11));
}

TEST(MatrixTest, ElementwiseOperationsTestsAndTranspose)
{
    // A scalar is combined with each element, not just with the diagonal. So 2 - identity has 1 on
    // the diagonal and 2 elsewhere, unlike Mat3(2.0f) - Mat3().
    EXPECT_EQ(2.0f - Mat3(), Mat3Of(1, 2, 2, 2, 1, 2, 2, 2, 1));
    EXPECT_EQ(Mat3() - 2.0f, Mat3Of(-1, -2, -2, -2, -1, -2, -2, -2, -1));
    const Mat3 reciprocal = 1.0f / Mat3();
    EXPECT_EQ(reciprocal(0, 0), 1.0f);
    EXPECT_TRUE(std::isinf(reciprocal(0, 1)));
    EXPECT_EQ(Mat4() * 2.0f, Mat4(2.0f));
    EXPECT_EQ(2.0f * Mat4(), Mat4(2.0f));
    EXPECT_EQ(-Mat3(), Mat3(-1.0f));
    EXPECT_EQ(Mat3() + Mat3(), Mat3(2.0f));

    // Expanding along the first row gives 1*(50 - 48) - 2*(40 - 42) + 3*(32 - 35) = 2 + 4 - 9 =
    // -3. With 9 in the last place, as in the next matrix, the sum is exactly 0.
    EXPECT_EQ(Mat3Of(1, 2, 3, 4, 5, 6, 7, 8, 10).GetDeterminant(), -3.0f);
    Mat3 m = Mat3Of(1, 2, 3, 4, 5, 6, 7, 8, 9);
    Mat3& same = m.Transpose();
    EXPECT_EQ(&same, &m);
    EXPECT_EQ(m, Mat3Of(1, 4, 7, 2, 5, 8, 3, 6, 9));
    EXPECT_TRUE(m.IsSingular());

    // Singular inverses are not guarded: they hold non-numbers.
    const Mat3 zero(0.0f);
    EXPECT_TRUE(zero.IsZero());
    EXPECT_TRUE(zero.IsSingular());
    EXPECT_TRUE(zero.GetInverted().IsAnyNaN());
    EXPECT_TRUE(zero.IsZero());
    EXPECT_TRUE(Mat4(0.0f).GetInverted().IsAnyNaN());
    EXPECT_TRUE(Mat4(-0.0f).IsZero());

    Mat4 regular = ke::test::Inputs().Transform();
    const Mat4 original = regular;
    EXPECT_EQ(&regular.Invert(), &regular);
    // This is the second inversion in place, so it undoes the one in the line above and leads back
    // to the original up to rounding.
    EXPECT_TRUE(MatrixNearUlps(regular.Invert(), ToGlm(original), 16));

    EXPECT_TRUE(Mat4().IsIdentity());
    Mat4 nearIdentity;
    // IsIdentity allows a tiny deviation such as 1e-21, but the tolerance is smaller than one
    // float step above 1, about 1.2e-7.
    nearIdentity(1, 2) = 1e-21f;
    EXPECT_TRUE(nearIdentity.IsIdentity());
    nearIdentity(0, 0) = std::nextafter(1.0f, 2.0f);
    EXPECT_FALSE(nearIdentity.IsIdentity());
    nearIdentity = Mat4();
    nearIdentity(3, 0) = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(nearIdentity.IsIdentity());
    EXPECT_TRUE(nearIdentity.IsAnyNaN());
    // Equality compares numbers, not bytes: a NaN makes a matrix unequal to itself, while 0 and -0
    // count as equal.
    EXPECT_FALSE(nearIdentity == nearIdentity);
    EXPECT_TRUE(Mat3(-0.0f) == Mat3(0.0f));
}

TEST(MatrixTest, WrapAngleDegreesWrapsOnce)
{
    const struct
    {
        // At most one turn is added or removed, so 550 becomes 190 and stays above 180. Both 180
        // and -180 are left as they are.
        float angle, wrapped;
    } cases[] = {{550, 190}, {-550, -190}, {181, -179}, {180, 180}, {-180, -180}, {-181, 179}, {0, 0}, {90, 90}};
    for (const auto& c : cases)
    {
        float angle = c.angle;
        ke::WrapAngleDegrees(angle);
        EXPECT_EQ(angle, c.wrapped) << c.angle;
    }
}

template <typename M>
void ExpectBinaryFormOfSize(const M& value, size_t size)
{
    XFile file;
    value.SaveXFile(file);
    // A failed ASSERT leaves only this helper, and the calling test carries on with its next
    // matrix.
    ASSERT_EQ(file.data.size(), size);

    // One byte too few, so a loader that copied row by row would already have changed the target
    // before it ran out.
    XFile shortFile(file.data.data(), size - 1);
    M loaded;
    const M before = loaded;
    EXPECT_THROW(
        {
            try
            {
                loaded.LoadXFile(shortFile);
            }
            catch (const std::runtime_error& error)
            {
                EXPECT_STREQ(error.what(), "XFile: File data load failed.");
                // Rethrown so that EXPECT_THROW still sees the exception after its message has
                // been checked.
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(shortFile.pos, 0u);
    EXPECT_EQ(std::memcmp(&loaded, &before, sizeof loaded), 0);

    // Loading reads from pos and advances it by the bytes taken, so the full load starts at 0 and
    // must end at size.
    file.pos = 0;
    loaded.LoadXFile(file);
    EXPECT_EQ(file.pos, size);
    EXPECT_EQ(std::memcmp(&loaded, &value, sizeof loaded), 0);
}

TEST(MatrixTest, BinaryFormsAreTheRawRowsAndLoadWholeOrNothing)
{
    Mat3 m3 = Mat3Of(1, 2, 3, 4, 5, 6, 7, 8, 9);
    ExpectBinaryFormOfSize(m3, 36);
    XFile file;
    m3.SaveXFile(file);
    float elements[9];
    std::memcpy(elements, file.data.data(), sizeof elements);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(elements[i], static_cast<float>(i + 1));

    Mat4 m4 = ke::test::Inputs().Matrix4(-1, 1);
    ExpectBinaryFormOfSize(m4, 64);

    TMatrix3<double> m3d;
    // 0.1 has no exact binary form, so passing through float on the way would change its bytes.
    m3d(2, 1) = 0.1;
    ExpectBinaryFormOfSize(m3d, 72);
    TMatrix4<double> m4d;
    m4d(3, 0) = -0.1;
    ExpectBinaryFormOfSize(m4d, 128);
    TMatrix3x4<float> m34;
    m34(2, 3) = 7.0f;
    ExpectBinaryFormOfSize(m34, 48);
    ExpectBinaryFormOfSize(TMatrix3x4<double>(), 96);

    EXPECT_EQ(TMatrix3x4<float>().rows[2], Vec4(0.0f, 0.0f, 1.0f, 0.0f));
}

using ke::test::SetLoading;

TEST(MatrixTest, TreeFormNamesRowsAndKeepsWhatIsMissing)
{
    XNode saved;
    saved.Clear(false);
    Mat4 m;
    m(0, 1) = 0.1f;
    m(3, 3) = -2.0f;
    m.XSer(saved);
    ASSERT_EQ(saved.children.size(), 4u);
    EXPECT_EQ(saved.children[3]->name, "row4");
    ASSERT_EQ(saved.children[0]->children.size(), 4u);
    EXPECT_EQ(saved.children[0]->children[1]->name, "y");
    EXPECT_EQ(saved.children[0]->children[1]->value.GetKind(), XValueKind::Double);
    // The float is widened, not rewritten as decimal 0.1, so narrowing it on load gives back the
    // same bits.
    EXPECT_EQ(saved.children[0]->children[1]->value.GetDouble(), static_cast<double>(0.1f));

    SetLoading(saved);
    // Starts from all zeros so that an element the load skips cannot pass as correct.
    Mat4 loaded(0.0f);
    loaded.XSer(saved);
    EXPECT_EQ(loaded, m);

    // Only row 2's y: every other element stays.
    XNode partial;
    partial.Clear(true);
    partial.AddChild("row2").AddChild("y").value.SetDouble(9.0);
    Mat3 m3 = Mat3Of(1, 2, 3, 4, 5, 6, 7, 8, 9);
    m3.XSer(partial);
    EXPECT_EQ(m3, Mat3Of(1, 2, 3, 4, 9, 6, 7, 8, 9));

    XNode onlyRow4;
    onlyRow4.Clear(true);
    XNode& row4 = onlyRow4.AddChild("row4");
    // The names are added in reverse and rows 1 to 3 are absent, so this passes only if rows and
    // elements are found by name and not by position.
    for (const char* name : {"w", "z", "y", "x"})
        row4.AddChild(name).value.SetDouble(3.0);
    Mat4 changed;
    changed.XSer(onlyRow4);
    Mat4 expected;
    expected.rows[3] = Vec4(3.0f, 3.0f, 3.0f, 3.0f);
    EXPECT_EQ(changed, expected);

    XNode doubles;
    doubles.Clear(false);
    TMatrix3x4<double> m34;
    m34(1, 3) = 0.1;
    m34.XSer(doubles);
    EXPECT_EQ(doubles.children.size(), 3u);
    EXPECT_EQ(doubles.children[1]->children[3]->name, "w");
    EXPECT_EQ(doubles.children[1]->children[3]->value.GetDouble(), 0.1);
}
} // namespace
