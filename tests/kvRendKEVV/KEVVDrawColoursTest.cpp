#include "kvRendKEVV/KEVVDrawColours.h"

#include <gtest/gtest.h>

#include <cmath>

#include <algorithm>

namespace KERendVolume
{
namespace
{
constexpr uint32_t kWhite = 0xFFFFFFFFu;

TEST(KEVVDrawColoursTest, PackColorRGBA8)
{
    struct Case
    {
        float r, g, b;
        uint32_t packed;
    };
    const Case cases[] = {
        {0, 0, 0, 0},
        {0.5f, 0, 0, 0xFF000080u},
        {1, 1, 1, 0xFFFFFFFFu},
        {2, -1, 0.25f, 0xFF4000FFu}, // clamped; 0.25 x 255 + 0.5 = 64.25
        {-1, -1, -1, 0},
        {0.5f, NAN, 0, 0xFF000080u}, // NaN is dark, never wrapped
        {INFINITY, -1e10f, 0, 0xFF0000FFu},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PackColorRGBA8(c.r, c.g, c.b), c.packed) << c.r << "," << c.g << "," << c.b;
}

// One horizontal occluder along x from the origin, 10 m long, radius 1 m.
const LightOccluder kOccluder{{0, 0, 0}, {1, 0, 0}, 81920.0f, 8192.0f};

TEST(KEVVDrawColoursTest, OccludersTouchSpheresNearTheirSegment)
{
    struct Case
    {
        KvVec3f centre;
        float radius;
        bool touches;
    };
    const Case cases[] = {
        {{40960, 16000, 0}, 8000, true},   // beside the middle
        {{40960, 16500, 0}, 8000, false},  // just out of reach
        {{-15000, 0, 0}, 8000, true},      // before the start, within the end sphere
        {{-17000, 0, 0}, 8000, false},
        {{81920 + 16000, 0, 0}, 8000, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LightOccluderParams::TouchesSphere(&kOccluder, 1, c.centre, c.radius), c.touches)
            << c.centre.x << "," << c.centre.y;
    EXPECT_FALSE(LightOccluderParams::TouchesSphere(nullptr, 0, {0, 0, 0}, 1e9f));
}

TEST(KEVVDrawColoursTest, ShadeRAGreysSamplesNearAnOccluder)
{
    const LightOccluderParams params;
    uint32_t colours[kRAColours];
    std::fill(colours, colours + kRAColours, kWhite);
    const int32_t far[3] = {0, 200000, 0};
    params.ShadeRA(&kOccluder, 1, far, 8192, colours, nullptr);
    EXPECT_TRUE(std::all_of(colours, colours + kRAColours, [](uint32_t c) { return c == kWhite; }))
        << "an RA out of reach keeps its colours";

    // An RA of 1 m whose corner 0 lies on the segment: that sample is shaded
    // to maxShade (0.8: 255 - 203 = 52), the far corner, 1.41 m off the axis,
    // not at all.
    const int32_t near[3] = {8192, 0, 0};
    params.ShadeRA(&kOccluder, 1, near, 8192, colours, nullptr);
    EXPECT_EQ(colours[0], 0xFF343434u);
    EXPECT_EQ(colours[26], 0xFFFFFFFFu);
    // Sample (0, 1, 0) at 4096 DC from the axis: v = 4096 / 8192 = 0.5.
    EXPECT_EQ(colours[3] & 0xFF, uint32_t(255 - int(0.5f * 254)));

    // A transform moves only the sphere test: moved away, nothing is shaded.
    KvTransform away;
    away.SetIntTranslation(-1, {0, 500000, 0});
    std::fill(colours, colours + kRAColours, kWhite);
    params.ShadeRA(&kOccluder, 1, near, 8192, colours, &away);
    EXPECT_EQ(colours[0], kWhite);
}

TEST(KEVVDrawColoursTest, LodColouringAndTint)
{
    uint32_t mult[kRAColours], add[kRAColours];
    const auto reset = [&] {
        std::fill(mult, mult + kRAColours, 0xFF808080u);
        std::fill(add, add + kRAColours, 0u);
    };
    RAColourSettings settings;

    // No amount and a tint without alpha: the occluder shading stays.
    reset();
    uint32_t word0 = 2u << 29;
    ApplyLodAndTint(settings, word0, true, 0x00FF0000u, mult, add);
    EXPECT_EQ(mult[5], 0xFF808080u);
    EXPECT_EQ(word0, 2u << 29) << "nothing applied, nothing counted down";

    // An opaque tint replaces it: black multiplicative, the tint additive.
    reset();
    ApplyLodAndTint(settings, word0, false, 0xFF2040FFu, mult, add);
    EXPECT_EQ(mult[0], 0u);
    EXPECT_EQ(add[26], 0xFF2040FFu);

    // Mode 3 with amount 0.25 and countdown 2: x = 0.5, g = 0.75, h = 0.75,
    // s = 0.75; the LOD colour of entry 0, (1, 0.1, 0.1).
    settings.lodDebugMode = 3;
    settings.lodDebugColAmount = 0.25f;
    reset();
    word0 = 2u << 29 | 0x10u; // level bits 0-3 select entry 0
    ApplyLodAndTint(settings, word0, true, 0, mult, add);
    EXPECT_EQ(mult[13], PackColorRGBA8(0.75f, 0.75f, 0.75f));
    EXPECT_EQ(add[13], PackColorRGBA8(0.5625f, 0.05625f, 0.05625f));
    EXPECT_EQ(word0, 1u << 29 | 0x10u) << "the countdown drops by one";

    // Mode 2 alone: no amount for every RA, only the countdown's.
    settings.lodDebugMode = 2;
    reset();
    word0 = 1u << 29 | 3u;
    ApplyLodAndTint(settings, word0, false, 0, mult, add);
    EXPECT_EQ(mult[0], PackColorRGBA8(1, 1, 1));
    // x = 0.25, h = 0.25, s = 0.25: entry 3, (0.1, 1, 0.1), at 0.0625.
    EXPECT_EQ(add[0], PackColorRGBA8(0.00625f, 0.0625f, 0.00625f));
    EXPECT_EQ(word0 >> 29, 1u);
}

TEST(KEVVDrawColoursTest, BucketAffinityPalette)
{
    uint32_t mult[kRAColours];
    ApplyBucketAffinityColour(9, mult);
    EXPECT_EQ(mult[0], PackColorRGBA8(1, 0.5f, 0));
    ApplyBucketAffinityColour(6, mult);
    EXPECT_EQ(mult[26], 0xFFFF0000u);
}
} // namespace
} // namespace KERendVolume
