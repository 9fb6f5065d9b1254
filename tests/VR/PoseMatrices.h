#pragma once

// The matrices of the headset back ends' tests: a translation, and the
// check that two matrices agree entry by entry within 1e-5.

#include "Core/Math/Matrix.h"

#include <gtest/gtest.h>

namespace ke::studio::vrtest
{
inline void ExpectNear(const TMatrix4<float>& actual, const TMatrix4<float>& expected)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(actual(r, c), expected(r, c), 1e-5f) << "row " << r << " column " << c;
}

inline TMatrix4<float> Moved(float x, float y, float z)
{
    TMatrix4<float> m;
    m(3, 0) = x;
    m(3, 1) = y;
    m(3, 2) = z;
    return m;
}
} // namespace ke::studio::vrtest
