#include "kvRendKEVV/KEVVRenderer.h"

#include "kvRendKEVV/KEVVRendContext.h"

#include <gtest/gtest.h>

namespace KERendVolume
{
// The camera at (1000, 2000, 3000) DC looks along minus z; a speed of 2 m/s
// over 1 s puts the point ahead 16,384 DC in front of it.
TEST(KEVVRendererHotPoint, LooksAheadOfTheViewCameraByTheBlend)
{
    _KEVVRendContext context;
    float* pose = context.GetViewCamera().pose;
    pose[12] = 1000.0f;
    pose[13] = 2000.0f;
    pose[14] = 3000.0f;
    _KEVVRenderer renderer;
    renderer.Init(&context);

    struct Case
    {
        const char* name;
        ViewAheadSettings ahead;
        float cap;
        float z;
        float radius;
    };
    const Case cases[] = {
        {"off", {0, 1.0f, 2.0f, {}}, -1.0f, 3000.0f, 0.0f},
        {"blend 1 stays on the camera", {1, 1.0f, 2.0f, {}}, -1.0f, 3000.0f, 16384.0f},
        {"blend 0 runs 20 times past", {1, 0.0f, 2.0f, {}}, -1.0f, 3000.0f + 20.0f * 16384.0f, 21.0f * 16384.0f},
        {"capped at 0.5 m", {1, 1.0f, 2.0f, {}}, 0.5f, 3000.0f, 4096.0f},
    };
    for (const Case& c : cases)
    {
        renderer.UpdateHotPoint(1.0f, c.ahead, c.cap);
        const HotPoint& hot = renderer.GetHotPoint();
        EXPECT_FLOAT_EQ(hot.centre[0], 1000.0f) << c.name;
        EXPECT_FLOAT_EQ(hot.centre[2], c.z) << c.name;
        EXPECT_NEAR(hot.radius, c.radius, c.radius * 1e-5f) << c.name;
        EXPECT_EQ(hot.centreInt[2], static_cast<int32_t>(hot.centre[2])) << c.name;
        EXPECT_EQ(hot.radiusInt, static_cast<int32_t>(hot.radius)) << c.name;
    }
    renderer.RemoveAll();
}

// A blend of -0.05 makes the blend factor infinite: the point runs off to
// infinity along z and to NaN (infinity x 0) across, and so does the radius;
// a camera beyond the integer range is far as well. The integer copies
// saturate and NaN becomes 0 instead of wrapping to the most negative value.
TEST(KEVVRendererHotPoint, InfiniteOrNaNPointsSaturate)
{
    _KEVVRendContext context;
    float* pose = context.GetViewCamera().pose;
    pose[10] = 1.0f;
    _KEVVRenderer renderer;
    renderer.Init(&context);
    renderer.UpdateHotPoint(1.0f, {1, -0.05f, 2.0f, {}}, -1.0f);
    EXPECT_EQ(renderer.GetHotPoint().centreInt[0], 0);
    EXPECT_EQ(renderer.GetHotPoint().centreInt[2], INT32_MAX);
    EXPECT_EQ(renderer.GetHotPoint().radiusInt, 0); // NaN across: the radius is NaN too
    pose[12] = 3e9f;
    renderer.UpdateHotPoint(1.0f, {}, -1.0f);
    EXPECT_EQ(renderer.GetHotPoint().centreInt[0], INT32_MAX);
    renderer.RemoveAll();
}
} // namespace KERendVolume
