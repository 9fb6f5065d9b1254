/*
 * Checks the blur levels and the curves of the tone mapping. The blur test calls SetupBlurLevels
 * again and again on one settings object, so that a refused call can be seen to keep the last good
 * levels. The curve test takes the smooth step functions first, then the global and local curves
 * on settings left at their defaults, on which its expected numbers rest.
 */
#include "ke_raytrace/ToneMap.h"

#include <gtest/gtest.h>

namespace
{
TEST(ToneMapTest, BlurLevelsFollowTheirParameters)
{
    KvToneMapSettings settings;
    EXPECT_EQ(settings.SetupBlurLevels(KvBlurLevelParams{}), 0);
    const float radii[4] = {0.05f, 0.1f, 0.2f, 0.4f};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_FLOAT_EQ(settings.blurRadius[i], radii[i]);
        EXPECT_FLOAT_EQ(settings.blurWeight[i], 0.25f);
    }
    // Each radius is the one before times the factor: 0.1, 0.3, 0.9. The weights rise evenly as 1,
    // 2, 3 and are divided by their sum, 6.
    KvBlurLevelParams ramp;
    ramp.count = 3;
    ramp.baseRadius = 0.1f;
    ramp.radiusFactor = 3.0f;
    ramp.lastWeight = 3.0f;
    ASSERT_EQ(settings.SetupBlurLevels(ramp), 0);
    EXPECT_EQ(settings.blurLevels, 3);
    EXPECT_FLOAT_EQ(settings.blurRadius[2], 0.9f);
    EXPECT_FLOAT_EQ(settings.blurWeight[0], 1.0f / 6.0f);
    EXPECT_FLOAT_EQ(settings.blurWeight[1], 2.0f / 6.0f);
    EXPECT_FLOAT_EQ(settings.blurWeight[2], 3.0f / 6.0f);

    KvBlurLevelParams one;
    one.count = 1;
    ASSERT_EQ(settings.SetupBlurLevels(one), 0);
    EXPECT_EQ(settings.blurLevels, 1);
    EXPECT_FLOAT_EQ(settings.blurWeight[0], 1.0f);

    // Both counts are refused before anything is written, so the single level set up above
    // remains.
    for (int32_t count : {0, 17})
    {
        KvBlurLevelParams bad;
        bad.count = count;
        EXPECT_EQ(settings.SetupBlurLevels(bad), -1);
        EXPECT_EQ(settings.blurLevels, 1);
        EXPECT_FLOAT_EQ(settings.blurWeight[0], 1.0f);
    }
}

TEST(ToneMapTest, CurvesBlendIteratedSmoothSteps)
{
    EXPECT_FLOAT_EQ(KvSmoothStepIterated(0.25f, 0), 0.25f);
    EXPECT_FLOAT_EQ(KvSmoothStepIterated(0.25f, -3), 0.25f);
    // One step is x * x * (3 - 2x): 0.0625 * 2.5 = 0.15625. The next line feeds that result
    // through again.
    EXPECT_FLOAT_EQ(KvSmoothStepIterated(0.25f, 1), 0.15625f);
    EXPECT_FLOAT_EQ(KvSmoothStepIterated(0.25f, 2), 0.15625f * 0.15625f * (3.0f - 2.0f * 0.15625f));
    // A fractional count mixes the two whole counts around it, here half of no step and half of
    // one.
    EXPECT_FLOAT_EQ(KvSmoothStepBlend(0.25f, 0.5f), 0.5f * 0.25f + 0.5f * 0.15625f);

    KvToneMapSettings settings;
    // L 0.25: x 0.25, g 0.5, S(0.5) 0.5: each channel 0.5.
    const KvVec3f mid = settings.GlobalCurve({0.25f, 0.25f, 0.25f});
    EXPECT_FLOAT_EQ(mid.x, 0.5f);
    EXPECT_FLOAT_EQ(mid.z, 0.5f);
    // Black stays black, below the floor of L.
    EXPECT_FLOAT_EQ(settings.GlobalCurve({0.0f, 0.0f, 0.0f}).y, 0.0f);
    // Against its own blur, a colour of L 0.4 reaches x = 0.25 too.
    const KvVec3f local = settings.LocalCurve({0.4f, 0.4f, 0.4f}, {0.4f, 0.4f, 0.4f});
    EXPECT_FLOAT_EQ(local.x, 0.5f);
    // A darker surrounding raises it: x = 0.25 / 0.1 x 0.4, clamped to 1.
    EXPECT_FLOAT_EQ(settings.LocalCurve({0.4f, 0.4f, 0.4f}, {0.1f, 0.1f, 0.1f}).x, 1.0f / 0.4f * 0.4f);
}
} // namespace
