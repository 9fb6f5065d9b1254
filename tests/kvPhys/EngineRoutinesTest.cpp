#include "kvPhys/EngineRoutines.h"

#include "kvRendScene/kvRendVolumeVideo/PrecompiledRAtomManag.h"
#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace
{
using KERendVolume::CoderMan;

TEST(KvTimelineAccess, FindsAndAllocatesTimelinesOfTheStream)
{
    const int32_t index = CoderMan::Get().CreateStream();
    ASSERT_GE(index, 0);
    int marker = 0;
    KvTimelineAccess access;
    access.Init(index, &marker, 77);
    EXPECT_EQ(access.stream, CoderMan::Get().GetStream(index));
    EXPECT_EQ(access.data, &marker);
    EXPECT_EQ(access.time, 77);

    const int32_t position[3] = {4, -5, 6};
    EXPECT_EQ(access.Timeline(position, 2, false), -1);
    const int32_t timeline = access.Timeline(position, 2, true);
    EXPECT_GE(timeline, 0);
    EXPECT_EQ(access.Timeline(position, 2, false), timeline);
    EXPECT_EQ(access.Timeline(position, 2, true), timeline);
    EXPECT_EQ(access.Timeline(position, 3, false), -1);
    CoderMan::Get().DestroyStream(static_cast<uint32_t>(index));

    KvTimelineAccess none;
    none.Init(-1, nullptr, 1);
    EXPECT_EQ(none.stream, nullptr);
    EXPECT_EQ(none.Timeline(position, 2, true), -1);
}

TEST(KvTimelineAccess, LargeStampsAreCutAndReportedEveryHundredth)
{
    kvtest::KvOutCapture capture;
    const std::string warning = "Warning: Timestamp seems to be too large to be used with current KEVV stream "
                                "version (4,294,967,296 converts to 0).\n";
    KvTimelineAccess access;
    access.Init(-1, nullptr, 1ull << 32);
    EXPECT_EQ(access.time, 0);
    EXPECT_EQ(capture.Text(), warning);
    capture.Clear();
    for (int call = 2; call <= 100; ++call)
    {
        access.Init(-1, nullptr, 1ull << 32);
        access.Init(-1, nullptr, 12345); // stamps that fit do not count
    }
    EXPECT_EQ(capture.Text(), "");
    access.Init(-1, nullptr, (1ull << 32) + 5);
    EXPECT_EQ(access.time, 5);
    EXPECT_EQ(capture.Text(), "Warning: Timestamp seems to be too large to be used with current KEVV stream version "
                              "(4,294,967,301 converts to 5).\n");
}

// A map whose projection puts DC (x, y, z) at texel (x, y) and depth z, with
// a pitch wider than the width whose padding holds depths that would shadow
// everything.
struct ShadowMapFixture
{
    std::vector<int16_t> samples;
    KvShadowMap map{};

    ShadowMapFixture(int32_t width, int32_t height, int32_t pitch)
    {
        samples.assign(static_cast<size_t>(pitch) * height, -1000);
        for (int32_t row = 0; row < height; ++row)
            for (int32_t column = 0; column < width; ++column)
                samples[static_cast<size_t>(row) * pitch + column] = static_cast<int16_t>(100 + row * 10);
        map.projection[0][0] = map.projection[1][1] = map.projection[2][2] = map.projection[3][3] = 1.0f;
        map.width = width;
        map.height = height;
        map.pitch = pitch;
        map.samples = samples.data();
        map.softScale = 1.0f;
        map.bias = 2;
    }
};

TEST(KvShadowMapSample, FootprintOffTheMapGivesMinusOne)
{
    ShadowMapFixture f(4, 3, 6);
    const struct
    {
        int32_t x, y;
    } cases[] = {{3, 0}, {0, 2}, {-1, 0}, {0, -1}, {100, 1}};
    for (const auto& c : cases)
    {
        const int32_t point[3] = {c.x, c.y, 0};
        EXPECT_EQ(KvShadowMapSample(f.map, point, 0, 0.0f), -1.0f) << c.x << ", " << c.y;
    }
    const int32_t inside[3] = {2, 1, 0};
    EXPECT_EQ(KvShadowMapSample(f.map, inside, 0, 0.0f), 1.0f);

    f.map.projection[3][0] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(KvShadowMapSample(f.map, inside, 0, 0.0f), -1.0f);
    f.map.projection[3][0] = 1e30f;
    EXPECT_EQ(KvShadowMapSample(f.map, inside, 0, 0.0f), -1.0f);

    // A map too small for a bilinear footprint, however it got its size,
    // reads nothing: a width or height of 0 once passed every point.
    const struct
    {
        int32_t width, height;
    } small[] = {{0, 3}, {4, 0}, {1, 3}, {4, 1}, {INT32_MIN, 3}, {4, INT32_MIN}, {-5, -5}};
    const int32_t origin[3] = {0, 0, 0};
    for (const auto& c : small)
    {
        ShadowMapFixture tiny(4, 3, 6);
        tiny.map.width = c.width;
        tiny.map.height = c.height;
        tiny.map.samples = nullptr;
        EXPECT_EQ(KvShadowMapSample(tiny.map, origin, 0, 0.0f), -1.0f) << c.width << " x " << c.height;
    }
}

TEST(KvShadowMapSample, HardTestAndSoftFade)
{
    ShadowMapFixture f(4, 3, 6);
    // Row 0 holds depth 100, row 1 depth 110; every sample reads real rows,
    // so a pitch != width map never reaches the -1000 padding.
    const struct
    {
        int32_t depth, biasFactor;
        float softness, expected;
    } cases[] = {
        {100, 0, 0.0f, 1.0f},   // at the texel's depth: lit
        {101, 0, 0.0f, 0.0f},   // behind the upper pair, the lower pair has fv = 0
        {104, 2, 0.0f, 1.0f},   // the bias pulls the reference depth in
        {90, 0, 0.5f, 1.0f},    // in front: s < 0
        {102, 0, 0.25f, 0.25f}, // s = 2 x 0.25 = 0.5: (1 - 0.5)^2
        {200, 0, 0.25f, 0.0f},  // capped at 1
        // A bias product beyond the int range pulls the reference depth to
        // the front without overflowing; a huge negative one pushes it back.
        {30000, 1 << 30, 0.0f, 1.0f},
        {-30000, -(1 << 30) - 1, 0.0f, 0.0f},
    };
    for (const auto& c : cases)
    {
        const int32_t point[3] = {1, 0, c.depth};
        EXPECT_FLOAT_EQ(KvShadowMapSample(f.map, point, c.biasFactor, c.softness), c.expected)
            << c.depth << " " << c.softness;
    }

    // Half way between rows 0 and 1 (depths 100 and 110), depth 105: the
    // upper texels shadow, the lower ones light.
    f.map.projection[3][1] = 0.5f;
    const int32_t between[3] = {1, 0, 105};
    EXPECT_FLOAT_EQ(KvShadowMapSample(f.map, between, 0, 0.0f), 0.25f);
    // Blended depth 105: s = 0.
    EXPECT_FLOAT_EQ(KvShadowMapSample(f.map, between, 0, 1.0f), 1.0f);
}

TEST(KvFogBlend, BlendsByScaledDistance)
{
    const float colour[3] = {1.0f, 0.5f, 0.25f};
    const float fogColour[3] = {0.0f, 0.0f, 1.0f};
    KvFogParams fog{{1, 2, 3}, {0.5f, 0.5f, 0.5f}, 2.0f, 1.0f};
    float result[3];

    const float centre[3] = {1, 2, 3};
    KvFogBlend(fog, centre, colour, fogColour, result);
    EXPECT_EQ(result[0], 1.0f);
    EXPECT_EQ(result[1], 0.5f);
    EXPECT_EQ(result[2], 0.25f);

    const float half[3] = {2, 2, 3}; // s = 0.25, f = 0.25
    KvFogBlend(fog, half, colour, fogColour, result);
    EXPECT_FLOAT_EQ(result[0], 0.75f);
    EXPECT_FLOAT_EQ(result[2], 0.25f * 0.75f + 0.25f);

    const float far[3] = {100, 2, 3}; // capped at 1
    KvFogBlend(fog, far, colour, fogColour, result);
    EXPECT_FLOAT_EQ(result[0], 0.0f);
    EXPECT_FLOAT_EQ(result[2], 1.0f);

    fog.strength = 0.0f;
    KvFogBlend(fog, far, colour, fogColour, result);
    EXPECT_EQ(result[0], 1.0f);
    EXPECT_EQ(result[2], 0.25f);
}
} // namespace
