#pragma once

// The engine layer's vectors compared component by component.

#include "kv_t/Vec3.h"

#include <gtest/gtest.h>

namespace kvtest
{
inline void ExpectNear(const KvVec3f& actual, const KvVec3f& expected, float tolerance = 1e-4f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}
} // namespace kvtest
