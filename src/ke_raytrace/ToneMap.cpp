/*
 * Maps HDR luminance to display brightness through power and iterated smoothstep curves, and
 * derives the blur levels for the local operators. Both curves scale the whole colour by new over
 * old luminance, which keeps its channel ratios, and hold luminance at 1e-6 or more so that the
 * division stays finite.
 */
#include "ke_raytrace/ToneMap.h"

#include <algorithm>
#include <cmath>

float KvSmoothStepIterated(float x, int32_t k)
{
    for (int32_t i = 0; i < k; ++i)
        x = x * x * (3.0f - 2.0f * x);
    return x;
}

float KvSmoothStepBlend(float g, float steps)
{
    const int32_t n = static_cast<int32_t>(steps);
    const float f = steps - static_cast<float>(n);
    // For steps 1.5, n is 1 and f 0.5: half S^1(g), half S^2(g).
    return KvSmoothStepIterated(g, n + 1) * f + KvSmoothStepIterated(g, n) * (1.0f - f);
}

int KvToneMapSettings::SetupBlurLevels(const KvBlurLevelParams& params)
{
    if (params.count < 1 || params.count > kMaxLevels)
        return -1;
    float sum = 0.0f;
    for (int32_t i = 0; i < params.count; ++i)
    {
        blurRadius[i] = i == 0 ? params.baseRadius : blurRadius[i - 1] * params.radiusFactor;
        // A single level divides by 1, not 0: t is 0.
        const float t = static_cast<float>(i) / static_cast<float>(params.count == 1 ? 1 : params.count - 1);
        const float a = std::pow(t, params.weightExponent);
        blurWeight[i] = (1.0f - a) * params.firstWeight + a * params.lastWeight;
        sum += blurWeight[i];
    }
    for (int32_t i = 0; i < params.count; ++i)
        blurWeight[i] /= sum;
    blurLevels = params.count;
    return 0;
}

KvVec3f KvToneMapSettings::GlobalCurve(const KvVec3f& colour) const
{
    const float l = std::max(1e-6f, KvLuminance(colour));
    const float x = std::clamp((l + curveOffset) * curveScale, 0.0f, 1.0f);
    const float v = KvSmoothStepBlend(std::pow(x, curveExponent), curveSmoothSteps);
    return colour * (v / l);
}

KvVec3f KvToneMapSettings::LocalCurve(const KvVec3f& colour, const KvVec3f& blurred) const
{
    const float lc = std::max(1e-6f, KvLuminance(colour));
    const float lb = std::max(1e-6f, KvLuminance(blurred));
    // With localScale 0.25 and no offset, a pixel exactly as bright as its surroundings gets x =
    // 0.25.
    const float x = std::clamp(localScale / lb * (lc + localOffset), 0.0f, 1.0f);
    const float v = KvSmoothStepBlend(std::pow(x, localExponent), localSmoothSteps);
    return colour * (v / lc);
}
