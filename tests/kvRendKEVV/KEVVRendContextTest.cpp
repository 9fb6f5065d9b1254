#include "kvRendKEVV/KEVVRendContext.h"

#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace KERendVolume
{
namespace
{
// Resolution mode codes, the first character in the highest byte.
constexpr uint32_t kMode2x2 = 0x327832;
constexpr uint32_t kMode1_5 = 0x312E35;

// What the managers hold on the GPU side goes, and a second release finds
// nothing; the context takes new buffers and materials afterwards.
TEST(KEVVRendContextTest, ReleaseRenderDataEmptiesTheManagers)
{
    _KEVVRendContext context;
    KEVVVram& vram = context.GetVram();
    ASSERT_GE(vram.AddMaterial(0, 0, 256, 256, 64), 0);
    ASSERT_GE(vram.AddBuffer(1, 4096), 0);
    ASSERT_EQ(vram.TSegms().GetTSegmCount(), 16);
    ASSERT_EQ(vram.Buffers().GetActiveCount(), 1);

    context.ReleaseRenderData();
    EXPECT_EQ(vram.TSegms().GetTSegmCount(), 0);
    EXPECT_EQ(vram.TSegms().FindFirstValidMat(), -1);
    EXPECT_EQ(vram.Buffers().GetActiveCount(), 0);
    EXPECT_EQ(vram.Buffers().GetBuffer(0), nullptr);
    context.ReleaseRenderData();
    EXPECT_GE(vram.AddBuffer(2, 4096), 0);
    EXPECT_EQ(vram.Buffers().GetActiveCount(), 1);
}

TEST(KEVVRendContextTest, FoveatedModes)
{
    _KEVVRendContext context;
    kvtest::KvOutCapture out;

    context.SetFoveatedMode(true, 1);
    EXPECT_EQ(context.GetFoveation().mode, 1);
    const float vrValues[6] = {0.1f, 0.35f, 3.0f, 0.9f, 1.0f, 100.0f};
    for (int i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(context.GetFoveation().params[1].values[i], vrValues[i]) << i;
    EXPECT_EQ(context.GetFoveation().params[1].flags & 0x3FFFF, 0x6401u);
    EXPECT_FLOAT_EQ(context.GetFoveation().params[0].values[1], 0.2f);
    EXPECT_EQ(out.Text(), "");

    context.SetFoveatedMode(true, 3);
    EXPECT_EQ(context.GetFoveation().mode, 3);
    EXPECT_EQ(out.Text(),
              "Warning: The foveated rendering mode specified doesn't match any predefined mode for VR (3 instead of 0 "
              "or 1).\n");
    out.Clear();

    context.SetFoveatedMode(false, 4);
    EXPECT_EQ(context.GetFoveation().mode, 3);
    EXPECT_EQ(out.Text(), "Error: Cannot set foveated rendering mode, invalid mode specified.\n");
    // A reset without vr puts the second record back to the common values.
    EXPECT_FLOAT_EQ(context.GetFoveation().params[1].values[1], 0.2f);
    EXPECT_EQ(context.GetFoveation().params[1].flags & 0x39BEF, 0u);
    EXPECT_EQ(context.GetFoveation().params[1].flags & 0x6410, 0x6410u);
}

TEST(KEVVRendContextTest, ScreenToViewportScalesOnlyWithAResolutionPass)
{
    _KEVVRendContext context;
    context.SetViewport(1920, 1080);
    context.PostProcess().outputEnabled = true;
    context.PostProcess().renderScale = 1.0f;
    float uv[2];

    context.PostProcess().resolutionMode = kMode2x2;
    ASSERT_TRUE(context.NeedsResolutionPass());
    context.ScreenToViewport(960, 540, true, uv);
    EXPECT_FLOAT_EQ(uv[0], 1.0f);
    EXPECT_FLOAT_EQ(uv[1], 1.0f);
    context.ScreenToViewport(960, 540, false, uv);
    EXPECT_FLOAT_EQ(uv[0], 0.5f);

    context.PostProcess().resolutionMode = 0;
    EXPECT_FALSE(context.NeedsResolutionPass());
    context.ScreenToViewport(960, 540, true, uv);
    EXPECT_FLOAT_EQ(uv[0], 0.5f);
    EXPECT_FLOAT_EQ(uv[1], 0.5f);

    // A zero viewport counts as 1 pixel.
    context.SetViewport(0, 0);
    context.ScreenToViewport(3, 4, false, uv);
    EXPECT_FLOAT_EQ(uv[0], 3.0f);
    EXPECT_FLOAT_EQ(uv[1], 4.0f);
}

// The view's rays: straight ahead (minus z) through the middle, to the
// top left and bottom right corners through the fields of view, all unit
// length, turned with the pose; a given aspect derives the horizontal field
// of view, and a missing one is derived from the other.
TEST(KEVVRendContextTest, ViewCameraRaysFollowThePoseAndFieldsOfView)
{
    _KEVVRendContext context;
    context.SetViewFov(60.0f, 0.0f, false);
    context.SetViewCamera(false, 2.0f, nullptr);
    const float tanV = std::tan(30.0f * 0.017453292f);
    EXPECT_NEAR(std::tan(context.GetViewCamera().hFovDeg * 0.5f * 0.017453292f), 2.0f * tanV, 1e-5f);

    struct Case
    {
        float u, v;
        float x, y; // the direction's x and y over its minus z
    };
    float d[3];
    for (const Case& c : {Case{0.5f, 0.5f, 0.0f, 0.0f}, Case{0.0f, 0.0f, -2.0f * tanV, tanV},
                          Case{1.0f, 1.0f, 2.0f * tanV, -tanV}, Case{0.75f, 0.5f, tanV, 0.0f}})
    {
        context.ViewRayDirection(c.u, c.v, d);
        EXPECT_NEAR(d[0] * d[0] + d[1] * d[1] + d[2] * d[2], 1.0f, 1e-5f);
        ASSERT_LT(d[2], 0.0f);
        EXPECT_NEAR(d[0] / -d[2], c.x, 1e-4f) << c.u << "," << c.v;
        EXPECT_NEAR(d[1] / -d[2], c.y, 1e-4f) << c.u << "," << c.v;
    }

    // Turned a quarter about y: the camera looks along minus x.
    const float pose[16] = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 100, 200, 300, 1};
    context.SetViewCamera(false, 0.0f, pose);
    EXPECT_EQ(context.GetViewCamera().pose[13], 200.0f);
    context.ViewRayDirection(0.5f, 0.5f, d);
    EXPECT_NEAR(d[0], -1.0f, 1e-5f);
    EXPECT_NEAR(d[1], 0.0f, 1e-5f);

    // No horizontal field of view and no aspect: 16:9.
    context.GetViewCamera().hFovDeg = 0.0f;
    context.SetViewCamera(false, -1.0f, nullptr);
    EXPECT_NEAR(std::tan(context.GetViewCamera().hFovDeg * 0.5f * 0.017453292f), 1.7777778f * tanV, 1e-5f);
}

// Axes that drifted are made orthonormal again, the view direction kept.
TEST(KEVVRendContextTest, SetViewCameraRecomputesTheAxesWhenAsked)
{
    _KEVVRendContext context;
    float* pose = context.GetViewCamera().pose;
    const float drifted[12] = {1.1f, 0.2f, 0.0f, 0, 0.1f, 0.9f, 0.0f, 0, 0.0f, 0.0f, 2.0f, 0};
    std::copy_n(drifted, 12, pose);
    context.SetViewCamera(false, 0.0f, nullptr);
    EXPECT_EQ(pose[0], 1.1f);
    context.SetViewCamera(true, 0.0f, nullptr);
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
        {
            float dot = 0.0f;
            for (int i = 0; i < 3; ++i)
                dot += pose[a * 4 + i] * pose[b * 4 + i];
            EXPECT_NEAR(dot, a == b ? 1.0f : 0.0f, 1e-5f) << a << "," << b;
        }
    EXPECT_NEAR(pose[10], 1.0f, 1e-6f);
}

TEST(KEVVRendContextTest, ResolutionPassTriggers)
{
    struct Case
    {
        const char* name;
        void (*apply)(_KEVVRendContext::PostProcessSettings&);
        bool needed;
    };
    const Case cases[] = {
        {"plain", [](auto&) {}, false},
        {"output off", [](auto& pp) { pp.outputEnabled = false, pp.resolutionMode = kMode1_5; }, false},
        {"mode 1.5", [](auto& pp) { pp.resolutionMode = kMode1_5; }, true},
        {"scale setting", [](auto& pp) { pp.scaleSettings[1] = 1; }, true},
        {"render scale 0.98", [](auto& pp) { pp.renderScale = 0.98f; }, true},
        {"render scale 1.005", [](auto& pp) { pp.renderScale = 1.005f; }, false},
        {"scale override", [](auto& pp) { pp.renderScaleOverride = true; }, true},
        {"filter 2 without bit 2", [](auto& pp) { pp.filter = 2; }, false},
        {"filter 2 with bit 2", [](auto& pp) { pp.filter = 6; }, true},
    };
    for (const Case& c : cases)
    {
        _KEVVRendContext context;
        context.PostProcess().outputEnabled = true;
        context.PostProcess().renderScale = 1.0f;
        c.apply(context.PostProcess());
        EXPECT_EQ(context.NeedsResolutionPass(), c.needed) << c.name;
    }
}

TEST(KEVVRendContextTest, GrowCapacityTable)
{
    const std::pair<int64_t, int64_t> cases[] = {{0, 0},    {-5, 0},   {17, 32},   {32, 32},   {33, 48},
                                                 {49, 64},  {257, 320}, {449, 512}, {3, 4},     {1, 1}};
    for (const auto& [n, expected] : cases)
        EXPECT_EQ(GrowCapacity(n), expected) << n;
}

TEST(KEVVRendContextTest, Rgb565DitherEnds)
{
    const float black[3] = {0, 0, 0};
    const float white[3] = {1, 1, 1};
    for (uint32_t start : {0u, 1u, 4094u, 4095u})
    {
        uint32_t counter = start;
        EXPECT_EQ(Rgb565Dither(counter, black, 0), 0) << start;
        EXPECT_EQ(counter, (start + 3) & 4095u);
        EXPECT_EQ(Rgb565Dither(counter, white, 0), 0xFFFF) << start;
    }
    uint32_t counter = 0;
    EXPECT_EQ(Rgb565Dither(counter, black, 0x21), 0x21);
    // The third component lands in the high five bits.
    const float red[3] = {0, 0, 1};
    counter = 7;
    EXPECT_EQ(Rgb565Dither(counter, red, 0), 0xF800);

    // Out-of-range and non-number components clamp to the channel ends.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        float colour[3];
        uint16_t expected;
    } cases[] = {
        {{1e10f, 1e10f, 1e10f}, 0xFFFF},
        {{-1e10f, -1e10f, -1e10f}, 0},
        {{nan, nan, nan}, 0},
        {{0, 0, 1e30f}, 0xF800},
    };
    for (const auto& c : cases)
    {
        counter = 0;
        EXPECT_EQ(Rgb565Dither(counter, c.colour, 0), c.expected) << c.colour[0] << " " << c.colour[2];
    }
}
} // namespace
} // namespace KERendVolume
