/*
 * Checks the camera path key: its defaults, the arithmetic that combines keys, and Update, which
 * brings matrix, angles and frustum into line. The argument of Update picks the direction: 0 reads
 * the angles from the matrix, 1 and 3 build the matrix from the angles, and the other kinds tried
 * here leave both alone. Arithmetic does not carry the frustum along, so its results hold the
 * default one until they are updated.
 */
#include "kvPhys/CamPathElm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
using KEEntityPath::_CamPathElm;

std::vector<float> Values(const _CamPathElm& key)
{
    // Sixteen matrix entries and seven scalars make up the 23 values; the frustum is not among
    // them and is compared by its bytes in SameFrustum.
    std::vector<float> values(key.matrix, key.matrix + 16);
    values.insert(values.end(), {key.pitch, key.yaw, key.roll, key.fovX, key.fovY, key.nearDist, key.farDist});
    return values;
}

bool SameFrustum(const _CamPathElm& a, const _CamPathElm& b)
{
    return std::memcmp(&a.frustum, &b.frustum, sizeof a.frustum) == 0;
}

// A key away from the defaults, made consistent from its angles.
_CamPathElm Posed(float pitch, float yaw, float x)
{
    _CamPathElm key;
    key.pitch = pitch;
    key.yaw = yaw;
    key.matrix[12] = x;
    key.matrix[13] = -2.0f * x;
    key.fovY = 0.9f;
    key.fovX = 0.0f;
    key.nearDist = 1000.0f;
    key.Update(1);
    return key;
}

TEST(CamPathElm, DefaultsDeriveTheHorizontalAngle)
{
    const _CamPathElm key;
    // Half of fovY is 0.29452431. Its tangent times 16/9 is the tangent of half of fovX, which
    // puts fovX at about 0.989.
    EXPECT_FLOAT_EQ(key.fovX, 2.0f * std::atan(std::tan(0.29452431f) * 1.7777778f));
    EXPECT_EQ(key.fovY, 0.58904862f);
    EXPECT_EQ(key.nearDist, 4096.0f);
    EXPECT_EQ(key.farDist, 16384000.0f);
    EXPECT_EQ(key.matrix[0], 1.0f);
    EXPECT_EQ(key.matrix[15], 1.0f);
    EXPECT_EQ(key.matrix[1], 0.0f);
}

TEST(CamPathElm, ArithmeticActsOnTheTwentyThreeValues)
{
    const _CamPathElm a = Posed(0.2f, -0.4f, 100.0f);
    const _CamPathElm b = Posed(-0.5f, 1.1f, 9000.0f);
    const _CamPathElm defaults;

    const _CamPathElm back = _CamPathElm::Sum(a, _CamPathElm::Difference(b, a));
    const std::vector<float> expected = Values(b), got = Values(back);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(got[i], expected[i], 1e-3f * std::max(1.0f, std::fabs(expected[i]))) << i;
    EXPECT_TRUE(SameFrustum(back, defaults)) << "the frustum is never combined";
    EXPECT_FALSE(SameFrustum(b, defaults));

    // Scaling by 3 and dividing by 12 leaves a factor of 0.25.
    const _CamPathElm quarter = _CamPathElm::Divided(_CamPathElm::Scaled(b, 3.0f), 12);
    const std::vector<float> q = Values(quarter);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(q[i], expected[i] * 0.25f, 1e-4f * std::max(1.0f, std::fabs(expected[i]))) << i;
    EXPECT_TRUE(SameFrustum(quarter, defaults));

    // Division by zero is not caught. farDist is checked because it is not zero and so becomes
    // infinite, where a zero value would give no number.
    const _CamPathElm byZero = _CamPathElm::Divided(b, 0);
    EXPECT_TRUE(std::isinf(byZero.farDist));
}

TEST(CamPathElm, UpdateKinds)
{
    _CamPathElm key;
    key.Update(0);
    EXPECT_EQ(key.pitch, 0.0f);
    EXPECT_EQ(key.yaw, 0.0f);
    EXPECT_EQ(key.roll, 0.0f);

    // Angles to pose and back: pitch and yaw survive, roll becomes 0.
    _CamPathElm posed = Posed(0.3f, -0.7f, 0.0f);
    EXPECT_FLOAT_EQ(posed.matrix[9], std::sin(0.3f)) << "z row (-cos p sin y, sin p, cos p cos y)";
    // The angles are spoiled so that Update(0) can only get them from the matrix.
    posed.pitch = posed.yaw = 0.0f;
    posed.roll = 0.5f;
    // Drift from blending: the pose is re-orthonormalised first.
    for (int i : {0, 5, 10})
        posed.matrix[i] *= 1.01f;
    posed.Update(0);
    // Scaling only the diagonal by 1.01 bends the rows a little, hence the wide tolerance on the
    // angles; the row lengths are held to a much tighter one.
    EXPECT_NEAR(posed.pitch, 0.3f, 1e-2f);
    EXPECT_NEAR(posed.yaw, -0.7f, 1e-2f);
    EXPECT_EQ(posed.roll, 0.0f);
    for (int row = 0; row < 3; ++row)
    {
        const float* r = posed.matrix + row * 4;
        EXPECT_NEAR(r[0] * r[0] + r[1] * r[1] + r[2] * r[2], 1.0f, 1e-5f) << row;
    }

    // Roll turns the x and y rows about z.
    _CamPathElm rolled;
    rolled.roll = 1.5707964f;
    rolled.Update(3);
    // At a quarter turn the sine is 1, and it enters the x row negated and the y row as it is.
    EXPECT_NEAR(rolled.matrix[1], -1.0f, 1e-6f);
    EXPECT_NEAR(rolled.matrix[4], 1.0f, 1e-6f);

    // Another kind only refreshes the frustum.
    _CamPathElm other;
    const _CamPathElm before = other;
    other.pitch = 0.4f;
    other.nearDist = 100.0f;
    other.Update(9);
    EXPECT_EQ(other.matrix[9], 0.0f);
    EXPECT_EQ(other.pitch, 0.4f);
    EXPECT_FALSE(SameFrustum(other, before));
    // pitch is still 0.4 here, so equal bytes also show that the frustum does not follow that
    // angle.
    other.nearDist = 4096.0f;
    other.Update(-1);
    EXPECT_TRUE(SameFrustum(other, before));
}
} // namespace
