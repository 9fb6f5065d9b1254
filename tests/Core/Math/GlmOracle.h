#pragma once

// GLM as the reference for the matrix, quaternion and camera math. GLM uses
// column vectors (M·v) and stores its matrices column by column; our
// matrices take row vectors (v·M) and are stored row by row. A transform in
// our form is the transpose of GLM's, so both lay out the same sixteen
// numbers: our element (r, c) is GLM's m[r][c]. Products swap their order:
// our a * b is GLM's gb * ga.

#include "Core/Math/Matrix.h"
#include "Core/Math/Quaternion.h"

// glm::rotation (the turn of one direction onto another) is in the
// experimental extensions.
#define GLM_ENABLE_EXPERIMENTAL
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtx/quaternion.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace ke::test
{
inline glm::mat4 ToGlm(const TMatrix4<float>& m)
{
    glm::mat4 g;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            g[r][c] = m(r, c);
    return g;
}

inline glm::mat3 ToGlm(const TMatrix3<float>& m)
{
    glm::mat3 g;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            g[r][c] = m(r, c);
    return g;
}

inline glm::quat ToGlm(const Quatf& q)
{
    return glm::quat(q.w, q.x, q.y, q.z);
}

inline glm::vec3 ToGlm(const TVector3<float>& v)
{
    return glm::vec3(v.x, v.y, v.z);
}

// |actual - expected| within `ulps` units in the last place of the larger
// of |expected| and `scale`: the scale stands for the size of the terms
// that cancelled to give the value (a matrix's largest element, say).
inline ::testing::AssertionResult NearUlps(float actual, float expected, float ulps, float scale = 0.0f)
{
    const float magnitude = std::max(std::fabs(expected), scale);
    const float allowed = ulps * std::numeric_limits<float>::epsilon() * std::max(magnitude, 1e-30f);
    if (std::fabs(actual - expected) <= allowed)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual << " differs from " << expected << " by "
                                         << std::fabs(actual - expected) /
                                                (std::numeric_limits<float>::epsilon() * std::max(magnitude, 1e-30f))
                                         << " ulps (allowed " << ulps << ")";
}

template <int N, typename A, typename G>
::testing::AssertionResult MatrixNearUlps(const A& actual, const G& expected, float ulps)
{
    float scale = 0.0f;
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c)
            scale = std::max(scale, std::fabs(expected[r][c]));
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c)
            if (auto result = NearUlps(actual(r, c), expected[r][c], ulps, scale); !result)
                return result << " at (" << r << ", " << c << ")";
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult MatrixNearUlps(const TMatrix4<float>& actual, const glm::mat4& expected, float ulps)
{
    return MatrixNearUlps<4>(actual, expected, ulps);
}

inline ::testing::AssertionResult MatrixNearUlps(const TMatrix3<float>& actual, const glm::mat3& expected, float ulps)
{
    return MatrixNearUlps<3>(actual, expected, ulps);
}

// Quaternions name the same rotation with either sign; compared as given.
inline ::testing::AssertionResult QuatNearUlps(const Quatf& actual, const glm::quat& expected, float ulps)
{
    const float a[4] = {actual.x, actual.y, actual.z, actual.w};
    const float e[4] = {expected.x, expected.y, expected.z, expected.w};
    for (int i = 0; i < 4; ++i)
        if (auto result = NearUlps(a[i], e[i], ulps, 1.0f); !result)
            return result << " at component " << i;
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult VecNearUlps(const TVector3<float>& actual, const glm::vec3& expected, float ulps,
                                              float scale = 1.0f)
{
    const float a[3] = {actual.x, actual.y, actual.z};
    for (int i = 0; i < 3; ++i)
        if (auto result = NearUlps(a[i], expected[i], ulps, scale); !result)
            return result << " at component " << i;
    return ::testing::AssertionSuccess();
}

// Generated inputs, the same in every run.
class Inputs
{
public:
    float Uniform(float low, float high) { return std::uniform_real_distribution<float>(low, high)(m_engine); }

    TVector3<float> Vector(float low, float high)
    {
        TVector3<float> v;
        v.x = Uniform(low, high);
        v.y = Uniform(low, high);
        v.z = Uniform(low, high);
        return v;
    }

    TMatrix4<float> Matrix4(float low, float high)
    {
        TMatrix4<float> m;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                m(r, c) = Uniform(low, high);
        return m;
    }

    TMatrix3<float> Matrix3(float low, float high)
    {
        TMatrix3<float> m;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                m(r, c) = Uniform(low, high);
        return m;
    }

    // A unit quaternion with w >= 0.
    Quatf Rotation()
    {
        Quatf q{Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1), Uniform(0.05f, 1)};
        return q.GetNormalized();
    }

    // A rotation, a scale of 0.5 to 2 per axis and a translation: well
    // conditioned, so its inverse is accurate in float.
    TMatrix4<float> Transform()
    {
        const TMatrix4<float> rotation = QuatToMatrix4(Rotation());
        TVector3<float> scale;
        scale.x = Uniform(0.5f, 2.0f);
        scale.y = Uniform(0.5f, 2.0f);
        scale.z = Uniform(0.5f, 2.0f);
        return Mat4FromVec3(scale) * rotation * TMatrix4<float>::Translation(Vector(-10, 10));
    }

private:
    std::mt19937 m_engine{20240611};
};

inline constexpr int kSamples = 500;
} // namespace ke::test
