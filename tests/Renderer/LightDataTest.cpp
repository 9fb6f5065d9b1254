/*
 * Checks the light record that the renderer fills: the sun direction from two angles, and the
 * cascade data derived from splits, matrices and an intensity. Each SetShadowCascades call
 * replaces what the call before it left.
 */
#include "Renderer/LightData.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using ke::renderer::LightData;

TEST(LightDataTest, SunDirectionFromAzimuthAndAltitude)
{
    const float deg = 0.017453292f;
    // The wanted values follow -(sin az * cos alt, sin alt, cos az * cos alt), the way the light
    // travels, not the way to the sun. Altitude 90 therefore points straight down.
    const struct
    {
        float azimuth, altitude;
        TVector3<float> want;
    } cases[] = {
        {0.0f, 0.0f, {0, 0, -1}},
        {90.0f, 0.0f, {-1, 0, 0}},
        {0.0f, 90.0f, {0, -1, 0}},
        {180.0f, 45.0f, {0, -0.70710677f, 0.70710677f}},
    };
    for (const auto& c : cases)
    {
        LightData light;
        light.SetSunDirection(c.azimuth * deg, c.altitude * deg);
        EXPECT_NEAR(light.lightDir.x, c.want.x, 1e-6f) << c.azimuth << " " << c.altitude;
        EXPECT_NEAR(light.lightDir.y, c.want.y, 1e-6f) << c.azimuth << " " << c.altitude;
        EXPECT_NEAR(light.lightDir.z, c.want.z, 1e-6f) << c.azimuth << " " << c.altitude;
    }
}

TEST(LightDataTest, CascadeMatricesMapGridUnitsToTextureSpace)
{
    LightData light;
    light.SetShadowCascades({10.0f, 100.0f, 200.0f, 400.0f}, {TMatrix4<float>(), TMatrix4<float>()}, 0.7f);
    ASSERT_EQ(light.lightMatrices.size(), 2u);
    EXPECT_EQ(light.cascadeSplits, (std::vector<float>{10.0f, 100.0f, 200.0f, 400.0f}));
    // The first three splits and the intensity fill the four slots; the fourth split stays in
    // cascadeSplits alone.
    EXPECT_EQ(light.intervals, (std::array<float, 4>{10.0f, 100.0f, 200.0f, 0.7f}));
    // With an identity light matrix a coordinate becomes v / 16384 + 0.5, so 8192 gives 1 and 0
    // gives 0.5.
    const TVector4<float> full = TVector4<float>{8192, 8192, 8192, 1} * light.lightMatrices[0];
    const TVector4<float> origin = TVector4<float>{0, 0, 0, 1} * light.lightMatrices[1];
    EXPECT_FLOAT_EQ(full.x, 1.0f);
    EXPECT_FLOAT_EQ(full.y, 1.0f);
    EXPECT_FLOAT_EQ(full.z, 1.0f);
    EXPECT_EQ(origin, (TVector4<float>{0.5f, 0.5f, 0.5f, 1.0f}));
}

TEST(LightDataTest, FewerThanThreeSplitsZeroTheIntervalsIntensityIncluded)
{
    LightData light;
    // Fills the record first, so that the second call has old matrices and intervals to clear.
    light.SetShadowCascades({1, 2, 3}, {TMatrix4<float>()}, 0.5f);
    light.SetShadowCascades({50.0f}, {}, 0.9f);
    EXPECT_TRUE(light.lightMatrices.empty());
    EXPECT_EQ(light.intervals, (std::array<float, 4>{0.0f, 0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(light.cascadeSplits, std::vector<float>{50.0f});
}

TEST(LightDataTest, TheProcessRecordStartsZero)
{
    // The zeros hold only while no earlier test in this process has written to the shared record.
    const LightData& light = ke::renderer::GetLightData();
    EXPECT_EQ(&light, &ke::renderer::GetLightData());
    EXPECT_TRUE(light.lightMatrices.empty());
    EXPECT_EQ(light.lightDir.y, 0.0f);
}
} // namespace
