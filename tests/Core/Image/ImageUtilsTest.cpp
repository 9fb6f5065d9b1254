/*
 * Checks the conversion of Euler poses to 4x4 matrices and back, and the wrapping of angles in
 * degrees. Poses go through EulerPoseToMatrix and return through MatrixToEulerPose or
 * MatrixToEulerDegrees; the sign conventions, which a round trip cannot prove, are compared with
 * scipy in a Python process. The tests share no state.
 */
#include "Core/Image/ImageUtils.h"

#include "Core/Math/Matrix.h"

#include "Support/ExternalTool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <string>

namespace
{
using ke::EulerPose;

TEST(ImageUtilsTest, PoseRoundTripAndIdentity)
{
    const EulerPose identity = ke::MatrixToEulerPose(TMatrix4<float>());
    EXPECT_EQ(identity.angles, (TVector3<float>{0, 0, 0}));
    EXPECT_EQ(identity.position, (TVector3<float>{0, 0, 0}));

    const EulerPose pose{{-170.0f, 35.0f, 179.5f}, {1.5f, -2.0f, 3.25f}};
    const TMatrix4<float> m = ke::EulerPoseToMatrix(pose);
    // The matrices act on row vectors, so the last column stays 0, 0, 0, 1 and the translation
    // belongs in the last row.
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(m(r, 3), 0.0f);
    EXPECT_EQ(m(3, 3), 1.0f);
    const EulerPose back = ke::MatrixToEulerPose(m);
    EXPECT_EQ(back.position, pose.position);
    EXPECT_NEAR(back.angles.x, pose.angles.x, 1e-3);
    EXPECT_NEAR(back.angles.y, pose.angles.y, 1e-3);
    EXPECT_NEAR(back.angles.z, pose.angles.z, 1e-3);
}

TEST(ImageUtilsTest, GimbalLockPutsTheTurnIntoTheRoll)
{
    // At a pitch of +90 only roll minus yaw can be recovered, at -90 only roll plus yaw. Yaw is
    // returned as 0 and roll2 holds the combination: 50 - 30 = 20, 50 + 30 = 80, and 120 + 100 =
    // 220, which wraps to -140.
    const struct
    {
        float yaw, pitch, roll, roll2;
    } cases[] = {{30, 90, 50, 20}, {30, -90, 50, 80}, {-100, 90, 120, -140}, {100, -90, 120, -140}};
    for (const auto& c : cases)
    {
        TMatrix4<float> m = ke::EulerPoseToMatrix({{c.yaw, c.pitch, c.roll}, {0, 0, 0}});
        // Exact zeros where the pitch of +-90 puts them.
        m(2, 0) = m(2, 2) = 0.0f;
        const TVector3<float> angles = ke::MatrixToEulerDegrees(m);
        EXPECT_EQ(angles.x, 0.0f);
        EXPECT_NEAR(angles.y, c.pitch, 1e-3);
        EXPECT_NEAR(angles.z, c.roll2, 1e-3) << c.yaw << " " << c.pitch << " " << c.roll;
    }
}

// scipy's intrinsic 'YXZ' rotation of (yaw, pitch, roll) acts on column
// vectors: it is the transpose of the row-vector matrix.
TEST(ImageUtilsTest, MatricesAgreeWithScipy)
{
    const std::string python = ke::test::Python3();
    if (!ke::test::RunTool(python + " -c 'import scipy.spatial.transform' 2>/dev/null"))
        FAIL() << "needs python3-scipy (package python3-scipy)";
    // The fixed seed gives the same angles on every run.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> angle(-180.0f, 180.0f);
    // Pitch stays 5 degrees away from +-90, where yaw and roll could no longer be told apart and
    // the round trip below would fail.
    std::uniform_real_distribution<float> pitch(-85.0f, 85.0f);
    std::ostringstream script;
    // Nine significant digits identify a float exactly, so Python sees the same values as the C++
    // side.
    script.precision(9);
    script << "import numpy as np\nfrom scipy.spatial.transform import Rotation as R\nworst = 0\n";
    for (int n = 0; n < 40; ++n)
    {
        const TVector3<float> a{angle(random), pitch(random), angle(random)};
        const TMatrix4<float> m = ke::EulerPoseToMatrix({a, {0, 0, 0}});
        const TVector3<float> back = ke::MatrixToEulerDegrees(m);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR((&back.x)[i], (&a.x)[i], 2e-3) << n;
        script << "m = np.array([";
        for (int r = 0; r < 3; ++r)
            script << "[" << m(r, 0) << "," << m(r, 1) << "," << m(r, 2) << "],";
        script << "])\nworst = max(worst, abs(R.from_euler('YXZ', (" << a.x << "," << a.y << "," << a.z
               << "), degrees=True).as_matrix() - m.T).max())\n";
    }
    script << "print('ok' if worst < 1e-5 else worst)\n";
    // With stderr merged and the exit status forced to zero, a Python error arrives as output and
    // is printed by the comparison with ok.
    const auto output = ke::test::RunTool(python + " -c " + ke::test::ShellQuote(script.str()) + " 2>&1 || true");
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(*output, "ok\n");
}

TEST(ImageUtilsTest, WrapAngleDegreesWrapsOnce)
{
    // One turn at most is added or taken away: 900 becomes 540 and stays out of range. Both ends
    // belong to the range, so 180 and -180 are kept as they are, and 540 and -540 land on them
    // with their signs.
    const std::pair<float, float> cases[] = {{540, 180},  {900, 540},  {181, -179}, {-181, 179},
                                             {180, 180},  {-180, -180}, {-540, -180}};
    for (const auto& [angle, wrapped] : cases)
    {
        float value = angle;
        ke::WrapAngleDegrees(value);
        EXPECT_EQ(value, wrapped) << angle;
    }
}
} // namespace
