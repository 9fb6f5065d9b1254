#pragma once

// The process-wide inputs of the built-in uniforms that no view, light or
// draw carries: the shader parameters the application shell and the voxel
// scene object publish every frame (ShaderGlobals), the cascade shadow-map
// target the shell makes ("cascade_shadowmap_<level>", empty until then) and
// the PBR material palette the volume material table publishes (8 bytes an
// entry, none until then).
//
// All three exist before the program's main code runs and outlive the
// renderer; the shader constant provider only reads them. Main dispatcher
// thread only; no lock.

#include "Core/Math/Matrix.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace ke::renderer
{
class RenderTarget;

struct ShaderGlobals
{
    float brightness = 0.0f;
    float contrast = 0.0f;
    float inputBrightness = 0.0f;
    float inputContrast = 0.0f;
    float inputGamma = 1.0f;
    float inputSaturation = 1.0f;
    // Density, height falloff, height offset.
    std::array<float, 3> fogParams{0.0f, 0.0f, 0.0f};
    std::array<float, 4> fogColor{1.0f, 1.0f, 1.0f, 1.0f};
    std::array<float, 4> intersectionTint{1.0f, 1.0f, 1.0f, 1.0f};
    std::array<float, 4> intersectionSphere{0.0f, 0.0f, 0.0f, 0.0f};
    std::array<float, 3> intersectionBoxMin{0.0f, 0.0f, 0.0f};
    std::array<float, 3> intersectionBoxMax{0.0f, 0.0f, 0.0f};
    TMatrix4<float> intersectionBoxTransform;
    std::array<float, 4> lightProbeTexResInv{0.0f, 0.0f, 0.0f, 0.0f};
    std::array<std::array<float, 4>, 16> lightProbeParams{};
};

ShaderGlobals& GetShaderGlobals();
// The shell stores the target it makes; empty until then.
std::shared_ptr<RenderTarget>& CascadeShadowMapTarget();
} // namespace ke::renderer
