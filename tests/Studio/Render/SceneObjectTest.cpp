#include "Studio/Render/SceneObject.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
TEST(SceneObjectTest, MeshNodeWorldMatrixRowsAreAxesAndPosition)
{
    ke::studio::SceneObject::MeshNode node;
    node.position = {1, 2, 3};
    node.xAxis = {0, 1, 0};
    node.yAxis = {-1, 0, 0};
    node.UpdateWorldMatrix();
    const float expected[4][4] = {{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {1, 2, 3, 1}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(node.worldMatrix(r, c), expected[r][c]) << r << c;
}

TEST(SceneObjectTest, EulerRotationMultipliesOnTheRight)
{
    TMatrix4<float> m;
    m(3, 0) = 5.0f;
    const TMatrix4<float> expected =
        m * TMatrix4<float>::RotationZ(1.1f) * TMatrix4<float>::RotationX(-0.2f) * TMatrix4<float>::RotationY(0.3f);
    EXPECT_EQ(&ke::studio::MultiplyByEulerRotation(m, 0.3f, -0.2f, 1.1f), &m);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(m(r, c), expected(r, c)) << r << c;

    // From the identity: the third row is (cos b sin a, -sin b, cos b cos a).
    TMatrix4<float> r;
    ke::studio::MultiplyByEulerRotation(r, 0.3f, -0.2f, 1.1f);
    EXPECT_NEAR(r(2, 0), std::cos(-0.2f) * std::sin(0.3f), 1e-6);
    EXPECT_NEAR(r(2, 1), -std::sin(-0.2f), 1e-6);
    EXPECT_NEAR(r(2, 2), std::cos(-0.2f) * std::cos(0.3f), 1e-6);
    EXPECT_NEAR(r(0, 1), std::sin(1.1f) * std::cos(-0.2f), 1e-6);
}
} // namespace
