/*
 * Shades one voxel by summing the diffuse light of a set, adding ambient, blending in fog and
 * clamping to 0..1. Two random draws per light that passes the flag checks choose a normal between
 * the two given and a shadow position between the two given. Both draws come before the facing and
 * shadow tests, so how far the random sequence advances does not depend on the geometry.
 */
#include "game_edit/VoxelLighting.h"

#include "kv_t/RandTable.h"

#include <algorithm>
#include <cmath>

float KvLightRandom::Draw()
{
    // A period of 0 means not yet started: the first draw reads entry 0, sets the cursor to 1 and
    // the period to 4007. Later, a cursor that has reached the period reads entry 0 again and
    // continues from 1.
    const float value = kvRandTable[cursor < period ? cursor : 0];
    cursor = cursor < period ? uint16_t(cursor + 1) : uint16_t(1);
    if (period == 0)
        period = 4007;
    return value;
}

namespace
{
// A point between a and b, truncated; near the ends of the int range the
// float sum can round to 2^31, which is kept at the largest float below it.
int32_t Blend(int32_t a, int32_t b, float j)
{
    // For example, 10 and 20 with j = 0.25 give 12.5, truncated to 12.
    const float v = std::trunc(float(a) * (1.0f - j) + float(b) * j);
    return int32_t(std::clamp(v, -2147483648.0f, 2147483520.0f));
}
} // namespace

KvVec3f ShadeVoxel(const _KvVPlotterHead::Pen& pen, const KvLightSet& set, const KvVec3f& base,
                   const KvVec3i& positionA, const KvVec3i& positionB, const KvVec3f& normalA, const KvVec3f& normalB,
                   KvLightRandom& random, bool useNormals, bool useShadows, float softness)
{
    double diffuse[3] = {0, 0, 0};
    for (int32_t i = 0; i < set.count; ++i)
    {
        const KvLight& light = set.lights[i];
        // The first light that is not enabled ends the loop, so enabled lights must be packed at
        // the front of the set.
        if (!(light.flags & KvLight::kEnabled))
            break;
        if (pen.useAltLightColors && !(light.flags & KvLight::kHasAltColor))
            continue;
        const KvVec3f& colour = pen.useAltLightColors ? light.altColor : light.color;
        const float f = random.Draw();
        const float j = random.Draw();
        double k = 1.0;
        if (useNormals)
        {
            const KvVec3f n = normalA * (1.0f - f) + normalB * f;
            // The light's direction points towards the surface, hence the minus: normal (0, 0, 1)
            // under direction (0, 0, -1) gives k = 1. The blended normal is not renormalised.
            k = -double(KvDot(n, light.direction));
            if (k <= 0.0)
                continue;
        }
        double visibility = 1.0;
        if (useShadows && light.cascadeCount > 0)
        {
            const int32_t q[3] = {Blend(positionA.x, positionB.x, j), Blend(positionA.y, positionB.y, j),
                                  Blend(positionA.z, positionB.z, j)};
            const int32_t count = std::min<int32_t>(light.cascadeCount, int32_t(light.cascades.size()));
            // Coarser pens start at a coarser cascade: voxel shift 5 with base shift 3 starts at
            // index 2, if there are that many.
            for (int32_t c = std::clamp(pen.VoxelShift() - light.baseVoxelShift, 0, count - 1); c < count; ++c)
            {
                const KvShadowMap& map = light.cascades[size_t(c)];
                if (!map.samples)
                    continue;
                const float v = KvShadowMapSample(map, q, 1, softness);
                // A negative sample means this cascade gives no answer and the next one is tried.
                // If none answers, visibility stays 1 and the light counts in full.
                if (v >= 0.0f)
                {
                    visibility = std::fabs(v);
                    break;
                }
            }
        }
        for (int ch = 0; ch < 3; ++ch)
            diffuse[ch] += double(base[ch]) * double(colour[ch]) * k * visibility;
    }
    // Ambient is taken from the first slot alone and added once, whatever that light's flags.
    const KvVec3f& ambient = set.lights[0].ambient;
    const float lit[3] = {float(double(ambient.x * base.x) + diffuse[0]), float(double(ambient.y * base.y) + diffuse[1]),
                          float(double(ambient.z * base.z) + diffuse[2])};
    // Fog uses position A itself, not the randomly blended shadow position.
    const float point[3] = {float(positionA.x), float(positionA.y), float(positionA.z)};
    const float fogColour[3] = {set.fog.color.x, set.fog.color.y, set.fog.color.z};
    float fogged[3];
    KvFogBlend(set.fog.params, point, lit, fogColour, fogged);
    // The grading stage's neutral setting: only a luminance floor and the clamp.
    const float y = 0.2126f * fogged[0] + 0.7152f * fogged[1] + 0.0722f * fogged[2];
    // The scale is 1 from a luminance of 1e-6 upwards; below that it darkens, so y = 5e-7 gives
    // 0.5, and y = 0 avoids a division by zero.
    const float scale = y / std::max(y, 1e-6f);
    return {std::clamp(fogged[0] * scale, 0.0f, 1.0f), std::clamp(fogged[1] * scale, 0.0f, 1.0f),
            std::clamp(fogged[2] * scale, 0.0f, 1.0f)};
}
