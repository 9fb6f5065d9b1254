#pragma once

// The process-wide record of the scene's directional light and its shadow
// cascades, written by the application every frame and read by the shader
// constant provider ("h_lightPos", "h_lightDir", "h_lightDirDc",
// "h_lightMatrix", "c_intervals"). Zero (empty lists) at program start and
// independent of the renderer's lifetime.
//
// SetSunDirection: lightDir = (-sin(az) cos(alt), -sin(alt), -cos(az)
// cos(alt)), the direction the light travels (altitude 90 degrees: straight
// down).
//
// SetShadowCascades stores the splits and each cascade matrix M (light
// view-projection in metres) as S*M*B: S scales by 2^-13 (grid units, the
// voxel engine's integer unit, to metres), B = scale 0.5 then translate 0.5,
// mapping clip -1..1 to texture 0..1. `intervals` is (split 0, split 1,
// split 2, intensity) with at least three splits, else all zero, intensity
// included.
//
// Matrices follow Core/Math/Matrix.h (row vectors, A*B applies A first).
// Main dispatcher thread only; no lock.

#include "Core/Math/Matrix.h"
#include "Core/Math/Vector.h"

#include <array>
#include <vector>

namespace ke::renderer
{
struct LightData
{
    TVector3<float> lightPos{};
    TVector3<float> lightDir{};
    std::vector<TMatrix4<float>> lightMatrices;
    std::vector<float> cascadeSplits;
    std::array<float, 4> intervals{0.0f, 0.0f, 0.0f, 0.0f};

    // Radians.
    void SetSunDirection(float azimuth, float altitude);
    void SetShadowCascades(const std::vector<float>& splits, const std::vector<TMatrix4<float>>& matrices,
                           float intensity);
};

// The one record of the process.
LightData& GetLightData();
} // namespace ke::renderer
