/*
 * Checks six inward-facing planes, normal in x, y, z and distance in w, against three references:
 * the same formula worked out in numpy, a box written by hand, and a camera. Vectors are rows
 * multiplied from the left, so translations sit in row 3 of a matrix and the planes are sums of
 * its columns. The numpy comparison fails, and is not skipped, where python3 is absent.
 */
#include "Renderer/FrustumPlanes.h"

#include "Core/Math/Camera.h"
#include "Support/ExternalTool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

namespace
{
using ke::renderer::FrustumPlanes;

// Goes row by row, as numpy's reshape(4,4) reads. Nine digits restore a float exactly, and Python
// accepts the trailing comma in a list.
std::string Numbers(const TMatrix4<float>& m)
{
    std::ostringstream text;
    text.precision(9);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            text << m(r, c) << ",";
    return text.str();
}

TEST(FrustumPlanesTest, PlanesAreTheNormalisedColumnSumsOfViewTimesProjection)
{
    TMatrix4<float> view;
    view(3, 0) = -2.0f; // the camera at x = 2
    view(3, 2) = -1.0f;
    const TMatrix4<float> projection = TMatrix4<float>::Perspective(75.0f, 1.5f, 0.1f, 100.0f);
    FrustumPlanes frustum;
    frustum.SetFromMatrices(view, projection);
    EXPECT_GT(frustum.planes[0].x, 0.0f) << "the left plane faces +x";

    // numpy builds the same planes from the same matrices on its own.
    if (!ke::test::HaveTool("python3"))
        FAIL() << "no python3 (package python3-numpy)";
    // The tuple must keep the order of frustum.planes, since the results are compared by position.
    // Dividing by the length of the first three parts scales w along with the normal.
    const std::string script =
        "import numpy as np\n"
        "v=np.array([" + Numbers(view) + "],dtype=np.float64).reshape(4,4)\n"
        "p=np.array([" + Numbers(projection) + "],dtype=np.float64).reshape(4,4)\n"
        "m=v@p\n"
        "c=[m[:,k] for k in range(4)]\n"
        "for q in (c[3]+c[0],c[3]-c[0],c[3]-c[1],c[3]+c[1],c[3]+c[2],c[3]-c[2]):\n"
        "    q=q/np.linalg.norm(q[:3]); print(' '.join('%.9g'%x for x in q))\n";
    const auto output = ke::test::RunTool("/usr/bin/python3 -c " + ke::test::ShellQuote(script));
    ASSERT_TRUE(output.has_value());
    std::istringstream lines(*output);
    for (const auto& plane : frustum.planes)
    {
        float expected[4];
        lines >> expected[0] >> expected[1] >> expected[2] >> expected[3];
        EXPECT_NEAR(plane.x, expected[0], 1e-5);
        EXPECT_NEAR(plane.y, expected[1], 1e-5);
        EXPECT_NEAR(plane.z, expected[2], 1e-5);
        EXPECT_NEAR(plane.w, expected[3], 1e-4);
    }
}

TEST(FrustumPlanesTest, TheSphereTestIsStrictAndNeverRejectsOnNaN)
{
    FrustumPlanes frustum;
    // A box x, y, z in -1..1: every plane at distance 1 from the origin.
    const TVector4<float> box[6] = {{1, 0, 0, 1}, {-1, 0, 0, 1}, {0, -1, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {0, 0, -1, 1}};
    std::copy(std::begin(box), std::end(box), frustum.planes.begin());
    struct Case
    {
        TVector3<float> center;
        float radius;
        bool inside;
    };
    // A sphere is outside when dot(normal, center) + w < -radius for some plane. For x = 3 the
    // plane (-1, 0, 0, 1) gives -2: radius 2 just touches and counts as inside, radius 1.999 does
    // not.
    const Case cases[] = {
        {{0, 0, 0}, 0.0f, true},      {{3, 0, 0}, 2.0f, true},      {{3, 0, 0}, 1.999f, false},
        {{0, -1.5f, 0}, 0.0f, false}, {{0, 0, 1}, 0.0f, true},      {{0, 0, -7}, 6.0f, true},
        {{0, 0, -7}, 5.5f, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(frustum.IntersectsSphere(c.center, c.radius), c.inside)
            << c.center.x << " " << c.center.y << " " << c.center.z << " r " << c.radius;

    FrustumPlanes degenerate;
    // Zero matrices give normals of length 0, and 0/0 is NaN. Comparisons with NaN are false, so
    // no plane can reject the sphere.
    degenerate.SetFromMatrices(TMatrix4<float>(0.0f), TMatrix4<float>(0.0f));
    EXPECT_TRUE(std::isnan(degenerate.planes[0].x));
    EXPECT_TRUE(degenerate.IntersectsSphere({1e9f, 0, 0}, 0.0f));
}

TEST(FrustumPlanesTest, ACameraLooksDownItsOwnAxis)
{
    // The eye is the second argument, at z = 10, looking towards -z at the origin.
    ke::CameraView camera({0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 10.0f}, ke::CameraProjection(0.1f, 1000.0f, 75.0f, 1.0f));
    FrustumPlanes frustum;
    frustum.SetFromCamera(camera);
    EXPECT_TRUE(frustum.IntersectsSphere({0, 0, 0}, 0.0f)) << "ten units in front of the camera";
    EXPECT_FALSE(frustum.IntersectsSphere({0, 0, 20}, 1.0f)) << "behind it";
    EXPECT_FALSE(frustum.IntersectsSphere({500, 0, 0}, 1.0f)) << "far to the side";
}
} // namespace
