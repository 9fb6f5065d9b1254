/*
 * Stores camera poses in a configuration, applies them to a camera at a known start pose and
 * checks which half, position or rotation, was taken over. Each row of the table pairs a function
 * that fills the configuration with the pose expected afterwards.
 */
#include "Core/Lua/CoreTypes.h"
#include "Core/Math/Camera.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Studio/App/StudioInternal.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace
{
using Vec3 = TVector3<float>;

void ExpectNear(const Vec3& actual, const Vec3& expected)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-3f);
    EXPECT_NEAR(actual.y, expected.y, 1e-3f);
    EXPECT_NEAR(actual.z, expected.z, 1e-3f);
}

// The camera pose kept in the user configuration: a Vec3f of finite numbers
// moves its half of the pose; a missing key, another type, or a component
// that is no finite number (a file of another program) leaves it alone.
TEST(StartUpTest, SavedCameraPoseTakesOnlyVectorsOfFiniteNumbers)
{
    RegisterCoreTypes();
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    // The start pose differs from the saved one in both halves, so the result shows which of them
    // was applied.
    const Vec3 startPosition{5.0f, 2.0f, 15.0f};
    const Vec3 startRotation{0.0f, 0.0f, 0.0f};
    const Vec3 position{1.0f, -2.0f, 3.0f};
    const Vec3 rotation{30.0f, -20.0f, 0.0f};
    struct Case
    {
        const char* name;
        std::function<void(ke::ConfigMapBasic&)> store;
        Vec3 position;
        Vec3 rotation;
    };
    // The returned function captures by value because some arguments are temporaries, gone before
    // the loop calls it.
    const auto keep = [](const Vec3& kept, const Vec3& angles) {
        return [=](ke::ConfigMapBasic& config) {
            config.Set("Camera/Position", kept);
            config.Set("Camera/Rotation", angles);
        };
    };
    // One bad component rejects its whole vector: a saved position of (1, NaN, 3) leaves (5, 2,
    // 15), not (1, 2, 3), while the valid rotation beside it still applies.
    const Case cases[] = {
        {"both kept", keep(position, rotation), position, rotation},
        {"none kept", [](ke::ConfigMapBasic&) {}, startPosition, startRotation},
        {"position NaN", keep({1.0f, kNaN, 3.0f}, rotation), startPosition, rotation},
        {"rotation infinite", keep(position, {kInf, 0.0f, 0.0f}), position, startRotation},
        {"position of another type",
         [](ke::ConfigMapBasic& config) { config.Set("Camera/Position", TVector2<float>{1.0f, 2.0f}); },
         startPosition, startRotation},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        ke::ConfigMapBasic config;
        test.store(config);
        // A new camera and configuration for each case keep one row's pose from leaking into the
        // next.
        ke::CameraView camera(startRotation, startPosition, ke::CameraProjection(0.1f, 10000.0f, 75.0f, 1.0f));
        ke::studio::detail::ApplySavedCameraPose(config, camera);
        ExpectNear(camera.position, test.position);
        ExpectNear(camera.GetEulerAngles(), test.rotation);
    }
}
} // namespace
