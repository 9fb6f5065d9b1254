#pragma once

// The tone mapping of the tracer's HDR preview maps: its settings record,
// the parameters from which the blur levels of the local operators are
// derived, and the curves the operators share.
//
// Modes 0 to 3 map each pixel by its luminance L = max(1e-6, 0.299 R +
// 0.587 G + 0.114 B): 0 is c / (L + 1), 1 a linear contrast about a pivot, 2
// a power curve, 3 GlobalCurve. Modes 4 (adaptation) and 5 (LocalCurve)
// compare each pixel with blurred copies of the image at up to 16 radii and
// add the weighted results. The conversion itself is done by
// KvTraceMaps::SaveMap (Maps.h). Plain values: no threads, no I/O.

#include "kv_t/Vec3.h"

#include <cstdint>

// S^k(x), S(x) = 3x^2 - 2x^3 applied k times; x itself for k <= 0.
float KvSmoothStepIterated(float x, int32_t k);

struct KvBlurLevelParams
{
    int32_t count = 4; // levels, 1 .. 16
    float baseRadius = 0.05f; // level 0's radius as a fraction of the source width
    float radiusFactor = 2.0f; // each next level's radius over the previous one's
    float firstWeight = 1.0f;
    float lastWeight = 1.0f;
    float weightExponent = 1.0f; // weights go from first to last along t^exponent
};

struct KvToneMapSettings
{
    static constexpr int32_t kMaxLevels = 16;

    int32_t mode = 4;
    float linearContrast = 1.5f;
    float linearPivot = 0.3f;
    float powerExponent = 0.75f;
    float powerGain = 1.5f;
    float curveOffset = 0.0f;
    float curveScale = 1.0f;
    float curveExponent = 0.5f;
    float curveSmoothSteps = 1.0f;
    float blurRadius[kMaxLevels] = {0.05f, 0.1f, 0.2f, 0.4f};
    float blurWeight[kMaxLevels] = {0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f,
                                    0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f};
    int32_t blurBlockRadius = 40; // largest radius, in samples, before the blur subsamples
    int32_t blurLevels = 4;
    float adaptGain = 0.6f;
    float adaptFloor = 0.1f;
    float adaptBlend = 0.35f;
    float localOffset = 0.0f;
    float localScale = 0.25f;
    float localSmoothSteps = 1.0f;
    float localExponent = 0.5f;

    // Radii, weights (normalised to sum 1) and level count from params; -1
    // with the settings unchanged when the count is not 1 .. 16.
    int SetupBlurLevels(const KvBlurLevelParams& params);
    // Mode 3 of an RGB colour.
    KvVec3f GlobalCurve(const KvVec3f& colour) const;
    // Mode 5 of a colour against its blurred surroundings, before the level
    // weight.
    KvVec3f LocalCurve(const KvVec3f& colour, const KvVec3f& blurred) const;
};

// 0.299 R + 0.587 G + 0.114 B.
inline float KvLuminance(const KvVec3f& c)
{
    return 0.299f * c.x + 0.587f * c.y + 0.114f * c.z;
}

// S^n blended towards S^(n+1) by the fraction of steps.
float KvSmoothStepBlend(float g, float steps);
