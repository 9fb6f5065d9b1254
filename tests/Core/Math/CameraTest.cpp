/*
 * Checks the perspective projection, the camera pose and the view frustum against GLM, hand-worked
 * numbers and round trips. The projection tests follow a lazy path: setters and loads change
 * parameters, and the next GetMatrix call rebuilds a matrix held inside the object. That
 * projection then goes, with a pose, into frustum points and edge vectors, or into a view that
 * yields world matrices and screen rays. Random inputs come from a fixed seed, so a failing index
 * names the same case in the next run.
 */
#include "Core/Math/Camera.h"

#include "Core/File/XFile.h"
#include "Core/Math/Angle.h"
#include "Core/XNode/XNode.h"
#include "GlmOracle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace
{
using ke::CameraProjection;
using ke::CameraView;
using ke::Frustum;
using ke::XFile;
using ke::math::detail::Vec3;
using ke::test::MatrixNearUlps;
using ke::test::ToGlm;
using Mat4 = TMatrix4<float>;

using ke::kDegToRad;

void ExpectVecNear(const TVector3<float>& actual, const TVector3<float>& expected, float tolerance = 1e-5f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// A load that succeeds returns a text that matches none of the expected messages, so it fails the
// comparison.
std::string LoadError(CameraProjection& projection, XFile& file)
{
    try
    {
        projection.LoadXFile(file);
    }
    catch (const std::runtime_error& error)
    {
        return error.what();
    }
    return "no error";
}

TEST(CameraTest, ProjectionMatrixAgreesWithGlmAndGivesItsParametersBack)
{
    CameraProjection projection(0.5f, 2000.0f, 60.0f, 1.0f);
    const Mat4& matrix = projection.GetMatrix();
    EXPECT_EQ(matrix.rows[1].x, 0.0f);
    EXPECT_FLOAT_EQ(matrix.rows[1].y, 1.7320508f);
    EXPECT_EQ(matrix.rows[1].z, 0.0f);
    EXPECT_EQ(matrix.rows[1].w, 0.0f);
    const CameraProjection back = CameraProjection::FromMatrix(matrix);
    EXPECT_FLOAT_EQ(back.GetNear(), 0.5f);
    // The far plane comes back less exactly: the depth term is -(2000.5 / 1999.5), about -1.0005,
    // and only its small distance from -1 tells how far the plane is, so one rounding step moves
    // the result by tenths of a unit.
    EXPECT_NEAR(back.GetFar(), 2000.0f, 0.5f);
    EXPECT_FLOAT_EQ(back.GetFovY(), 60.0f);
    EXPECT_FLOAT_EQ(back.GetAspectRatio(), 1.0f);

    ke::test::Inputs inputs;
    for (int i = 0; i < ke::test::kSamples; ++i)
    {
        const float zNear = inputs.Uniform(0.05f, 5);
        const float zFar = zNear + inputs.Uniform(1, 100);
        const float fovY = inputs.Uniform(20, 120);
        const float aspect = inputs.Uniform(0.5f, 2.5f);
        CameraProjection p(zNear, zFar, fovY, aspect);
        ASSERT_TRUE(MatrixNearUlps(p.GetMatrix(), glm::perspectiveRH_NO(fovY * kDegToRad, aspect, zNear, zFar), 2))
            << i;
        const CameraProjection q = CameraProjection::FromMatrix(p.GetMatrix());
        ASSERT_NEAR(q.GetNear(), zNear, zNear * 1e-3f) << i;
        ASSERT_NEAR(q.GetFar(), zFar, zFar * 1e-3f) << i;
        ASSERT_NEAR(q.GetFovY(), fovY, 1e-3f) << i;
        ASSERT_NEAR(q.GetAspectRatio(), aspect, 1e-5f) << i;
    }
}

TEST(CameraTest, MatrixIsRebuiltOnlyWhenAskedForAfterAChange)
{
    CameraProjection projection;
    EXPECT_EQ(projection.GetFovY(), 60.0f);
    EXPECT_EQ(projection.GetNear(), 0.5f);
    EXPECT_EQ(projection.GetFar(), 2000.0f);
    EXPECT_EQ(projection.GetAspectRatio(), 1.0f);
    const Mat4& cached = projection.GetMatrix();
    const float before = cached(1, 1);

    projection.SetFovY(60.0f);
    projection.SetFovY(90.0f);
    // The held reference still shows the old matrix until the next call.
    EXPECT_EQ(cached(1, 1), before);
    EXPECT_FLOAT_EQ(projection.GetMatrix()(1, 1), 1.0f);
    // The rebuild writes into the same object, so a reference a caller holds changes its contents
    // at this call.
    EXPECT_EQ(&projection.GetMatrix(), &cached);

    projection.SetAspectRatio(2.0f);
    EXPECT_FLOAT_EQ(projection.GetMatrix()(0, 0), 0.5f);
    projection.SetNear(1.0f);
    projection.SetFar(3.0f);
    EXPECT_EQ(projection.GetMatrix()(2, 2), -2.0f);
    projection.SetFar(std::nanf(""));
    EXPECT_TRUE(projection.GetMatrix().IsAnyNaN());
}

// The record is a 4-byte header and four floats, near and far first. The tag sits in byte 0 and
// the version in byte 2; moving any of these breaks records already written.
TEST(CameraTest, BinaryRecordIsTaggedAndVersioned)
{
    CameraProjection projection(1.0f, 10.0f, 90.0f, 2.0f);
    XFile file;
    projection.SaveXFile(file);
    ASSERT_EQ(file.data.size(), 4u + 16u);
    EXPECT_EQ(static_cast<uint8_t>(file.data[0]), 131);
    EXPECT_EQ(static_cast<uint8_t>(file.data[2]), 1);

    CameraProjection loaded;
    loaded.LoadXFile(file);
    EXPECT_EQ(file.pos, file.data.size());
    EXPECT_EQ(loaded.GetNear(), 1.0f);
    EXPECT_EQ(loaded.GetFar(), 10.0f);
    EXPECT_EQ(loaded.GetFovY(), 90.0f);
    EXPECT_EQ(loaded.GetAspectRatio(), 2.0f);
    EXPECT_EQ(loaded.GetMatrix(), projection.GetMatrix());

    XFile wrongTag = file;
    // The copy inherits the end position left by the load above, so without a rewind nothing would
    // remain to read.
    wrongTag.pos = 0;
    wrongTag.data[0] = static_cast<char>(130);
    EXPECT_EQ(LoadError(loaded, wrongTag), "XFile: LoadTypeVer: Serializable type mismatch.");
    XFile newerVersion = file;
    newerVersion.pos = 0;
    newerVersion.data[2] = 2;
    EXPECT_EQ(LoadError(loaded, newerVersion), "XFile: LoadTypeVer: Serializable version mismatch.");

    // Cut after zFar: the first two fields are taken, and the matrix follows
    // them.
    CameraProjection cut;
    // A copy, not a reference. The call also fills the cache with the default planes, so the
    // failed load below has to mark it for rebuilding.
    const Mat4 stale = cut.GetMatrix();
    XFile shortFile(file.data.data(), 4 + 8);
    EXPECT_EQ(LoadError(cut, shortFile), "XFile: File data load failed.");
    EXPECT_EQ(cut.GetNear(), 1.0f);
    EXPECT_EQ(cut.GetFar(), 10.0f);
    EXPECT_EQ(cut.GetFovY(), 60.0f);
    EXPECT_NE(cut.GetMatrix(), stale);
    // The depth term follows the loaded planes, -(10 + 1) / (10 - 1), about -1.2222, although the
    // load threw.
    EXPECT_EQ(cut.GetMatrix()(2, 2), CameraProjection(1.0f, 10.0f, 60.0f, 1.0f).GetMatrix()(2, 2));
}

TEST(CameraTest, TreeFormKeepsFieldsWithoutAChild)
{
    CameraProjection projection(1.0f, 10.0f, 90.0f, 2.0f);
    XNode saved;
    saved.Clear(false);
    projection.XSer(saved);
    ASSERT_EQ(saved.children.size(), 4u);
    const char* names[] = {"nearPlane", "farPlane", "fovY", "aspectRatio"};
    const double values[] = {1.0, 10.0, 90.0, 2.0};
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(saved.children[i]->name, names[i]);
        EXPECT_EQ(saved.children[i]->value.GetDouble(), values[i]);
    }

    XNode partial;
    partial.Clear(true);
    // The children come in another order than the one written, so they have to be found by name.
    // fovY is left out and keeps its default of 60.
    partial.AddChild("aspectRatio").value.SetDouble(0.5);
    partial.AddChild("farPlane").value.SetDouble(20.0);
    partial.AddChild("nearPlane").value.SetDouble(2.0);
    CameraProjection loaded;
    const Mat4 before = loaded.GetMatrix();
    loaded.XSer(partial);
    EXPECT_EQ(loaded.GetNear(), 2.0f);
    EXPECT_EQ(loaded.GetFar(), 20.0f);
    EXPECT_EQ(loaded.GetFovY(), 60.0f);
    EXPECT_EQ(loaded.GetAspectRatio(), 0.5f);
    EXPECT_NE(loaded.GetMatrix(), before);
}

TEST(CameraTest, FrustumOfAnIdentityPose)
{
    // At 90 degrees and a near plane of 1 the half height is tan(45 degrees) = 1, and the aspect
    // ratio of 2 makes the half width 2. Points 0 to 3 lie on the near plane, 4 to 7 on the far
    // one, 8 and 9 at their centres.
    const Frustum frustum(CameraProjection(1.0f, 10.0f, 90.0f, 2.0f), Mat4());
    const TVector3<float> nearCorners[4] = {Vec3(-2.0f, -1.0f, -1.0f), Vec3(2.0f, -1.0f, -1.0f),
                                            Vec3(2.0f, 1.0f, -1.0f), Vec3(-2.0f, 1.0f, -1.0f)};
    for (int i = 0; i < 4; ++i)
    {
        ExpectVecNear(frustum.points[i], nearCorners[i]);
        ExpectVecNear(frustum.points[4 + i], nearCorners[i] * 10.0f, 1e-4f);
    }
    ExpectVecNear(frustum.points[8], Vec3(0.0f, 0.0f, -1.0f));
    ExpectVecNear(frustum.points[9], Vec3(0.0f, 0.0f, -10.0f));
    ExpectVecNear(frustum.vectors[0], Vec3(-18.0f, -9.0f, -9.0f), 1e-4f);

    // Every edge vector joins the two points of its edge.
    const int edges[12][2] = {{0, 4}, {1, 5}, {3, 7}, {2, 6}, {4, 7}, {7, 6},
                              {6, 5}, {5, 4}, {0, 3}, {3, 2}, {2, 1}, {1, 0}};
    // The pairs fix each vector's direction too: 0 to 3 run from near to far, 4 to 7 round the far
    // plane, 8 to 11 round the near one.
    for (int i = 0; i < 12; ++i)
        ExpectVecNear(frustum.points[edges[i][0]] + frustum.vectors[i], frustum.points[edges[i][1]], 1e-4f);

    // A pose moves and turns the frustum; its axes are normalised first.
    const Mat4 pose = ke::Mat4FromVec3(Vec3(3.0f, 3.0f, 3.0f)) * TMatrix4<float>::RotationY(90 * kDegToRad) *
                      Mat4::Translation(Vec3(5.0f, 0.0f, 0.0f));
    const Frustum moved(CameraProjection(1.0f, 10.0f, 90.0f, 2.0f), pose);
    // With row vectors the leftmost factor acts first: scale, turn, shift. The turn takes (x, y,
    // z) to (z, y, -x), so the near centre (0, 0, -1) becomes (-1, 0, 0) and lands at x = 5 - 1 =
    // 4. With the scale of 3 kept it would land at 2.
    ExpectVecNear(moved.points[8], Vec3(4.0f, 0.0f, 0.0f));
    ExpectVecNear(moved.points[0], Vec3(4.0f, -1.0f, 2.0f));
}

TEST(CameraTest, ViewPoseEulerAnglesAndDirections)
{
    CameraView view;
    EXPECT_EQ(view.rotation, ke::Quatf{});
    // The ray through the screen centre runs along -Z, while GetForward gives the pose's +Z axis.
    // The two are opposite, so GetForward must not be taken for the viewing direction.
    ExpectVecNear(view.ScreenToWorldDirection(TVector2<float>{0.5f, 0.5f}), Vec3(0.0f, 0.0f, -1.0f));
    ExpectVecNear(view.GetForward(), Vec3(0.0f, 0.0f, 1.0f));
    ExpectVecNear(view.GetUp(), Vec3(0.0f, 1.0f, 0.0f));

    ke::test::Inputs inputs;
    for (int i = 0; i < 100; ++i)
    {
        // The second angle stays short of 90 degrees, where the first and third turn about the
        // same axis and could not be told apart when read back.
        const TVector3<float> degrees =
            Vec3(inputs.Uniform(-179, 179), inputs.Uniform(-89, 89), inputs.Uniform(-179, 179));
        const TVector3<float> position = inputs.Vector(-10, 10);
        CameraView posed(degrees, position,
                         CameraProjection(0.1f, 100.0f, inputs.Uniform(30, 100), inputs.Uniform(0.5f, 2)));
        ExpectVecNear(posed.GetEulerAngles(), degrees, 2e-3f);
        const Mat4 world = posed.GetWorldMatrix();
        EXPECT_EQ(world.rows[3], ke::math::detail::Vec4(position.x, position.y, position.z, 1.0f));
        ASSERT_TRUE(MatrixNearUlps(TMatrix3<float>::FromMatrix4(world),
                                   ToGlm(TMatrix3<float>::FromMatrix4(ke::EulerDegreesToMatrix(degrees))), 16))
            << i;
        ExpectVecNear(posed.GetForward(), Vec3(world(2, 0), world(2, 1), world(2, 2)));

        // Through any screen point, the direction GLM unprojects.
        const float u = inputs.Uniform(0, 1), v = inputs.Uniform(0, 1);
        const glm::vec4 viewport(0, 0, 1, 1);
        // GLM expects a view matrix, the inverse of the pose, and a window y that grows upwards,
        // hence 1 - v. Any depth between the planes serves, since only the direction from the
        // camera position is used.
        const glm::vec3 onNear = glm::unProjectNO(glm::vec3(u, 1 - v, 0.5f), ToGlm(world.GetInverted()),
                                                  ToGlm(posed.GetProjectionMatrix()), viewport);
        const glm::vec3 expected = glm::normalize(onNear - ToGlm(position));
        ASSERT_TRUE(ke::test::VecNearUlps(posed.ScreenToWorldDirection(TVector2<float>{u, v}), expected, 256)) << i;

        // The same camera from its two matrices.
        const CameraView copy = CameraView::FromMatrices(world, posed.GetProjectionMatrix());
        ExpectVecNear(copy.position, position);
        // A quaternion and its negative are the same rotation, so a dot product of -1 counts as
        // equal.
        EXPECT_NEAR(std::fabs(copy.rotation.Dot(posed.rotation)), 1.0f, 1e-5f);
    }

    // Angles are wrapped once before they are used.
    CameraView wrapped;
    wrapped.SetEulerAngles(Vec3(370.0f, 10.0f, -200.0f));
    ExpectVecNear(wrapped.GetEulerAngles(), Vec3(10.0f, 10.0f, 160.0f), 2e-3f);

    // The constructor copies the projection whole, and so does SetProjection.
    CameraProjection projection(1.0f, 10.0f, 90.0f, 2.0f);
    CameraView withProjection(Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, 0.0f), projection);
    EXPECT_EQ(withProjection.GetProjectionMatrix(), projection.GetMatrix());
    withProjection.SetProjection(CameraProjection());
    EXPECT_EQ(withProjection.GetProjection().GetFovY(), 60.0f);
}
} // namespace
