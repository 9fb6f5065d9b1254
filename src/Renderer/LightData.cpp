/*
 * Turns the sun's angles and the cascade matrices into the form shaders read, kept in one record
 * that GetLightData hands to writer and readers alike. Each setter overwrites its own fields, so
 * neither depends on the other having run.
 */
#include "Renderer/LightData.h"

#include <cmath>

namespace ke::renderer
{
namespace
{
LightData gLightData;

// Grid units to metres (2^-13), then clip space to texture space.
struct CascadeBias
{
    TMatrix4<float> toMetres;
    TMatrix4<float> toTexture;

    CascadeBias()
    {
        const float scale = 0.00012207031f;
        toMetres(0, 0) = scale;
        toMetres(1, 1) = scale;
        toMetres(2, 2) = scale;
        TMatrix4<float> half;
        half(0, 0) = 0.5f;
        half(1, 1) = 0.5f;
        half(2, 2) = 0.5f;
        // Scale first, then shift: -1 becomes -0.5 and then 0, while 1 becomes 0.5 and then 1.
        // Depth is mapped the same way.
        toTexture = half * TMatrix4<float>::Translation({0.5f, 0.5f, 0.5f});
    }
};
} // namespace

LightData& GetLightData()
{
    return gLightData;
}

void LightData::SetSunDirection(float azimuth, float altitude)
{
    lightDir = {-std::sin(azimuth) * std::cos(altitude), -std::sin(altitude), -std::cos(azimuth) * std::cos(altitude)};
}

void LightData::SetShadowCascades(const std::vector<float>& splits, const std::vector<TMatrix4<float>>& matrices,
                                  float intensity)
{
    static const CascadeBias bias;
    cascadeSplits = splits;
    lightMatrices = matrices;
    for (TMatrix4<float>& matrix : lightMatrices)
        matrix = bias.toMetres * matrix * bias.toTexture;
    // With fewer than three splits, the splits and matrices stored above still stand.
    if (splits.size() >= 3)
        intervals = {splits[0], splits[1], splits[2], intensity};
    else
        intervals = {0.0f, 0.0f, 0.0f, 0.0f};
}
} // namespace ke::renderer
