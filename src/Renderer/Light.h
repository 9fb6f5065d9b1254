#pragma once

// The light records and the cascaded shadow-map computation of the sun.
//
// Two process-wide instances live for the whole run: the directional light
// (kind name "directionallight") and the point light ("pointlight").
//
// DirectionalLight::ComputeCascades cuts the camera's view frustum by depth
// into one slice per split distance and gives each slice an orthographic
// projection along `direction`:
// - splits: in, the far distance of each cascade in view-space units,
//   increasing; out, the same boundaries as depths in normalised device
//   coordinates (-1..1) of the camera projection P.
// - matrices: per cascade the light view V (a right-handed look-at from the
//   slice's world centre C along `direction`, up (0, 1, 0) unless |dir.y| >
//   0.999, then (1, 0, 0)) followed by the orthographic projection O of the
//   box -h..h in x and y and -(h+a)..h in depth (h = D/2, D the slice's
//   extent rounded up to a whole number, a the depth margin towards the
//   light); O's x and y offsets snap the world origin to the texel grid.
// - texelSizes: D / S, S the shadow-map size in texels.
// - planes: six planes (nx, ny, nz, d) bounding the cascade's box: right,
//   left, up, down, towards the light and away from it; p is inside when
//   n.p + d >= 0.
// P maps view space to clip space, W view space to world space. An empty
// split list gives empty outputs; the lists are resized to the split count
// (new matrices identity, new sizes 0). No state is kept between calls.
//
// Matrices follow Core/Math/Matrix.h: row vectors, translation in row 4,
// A*B applies A first. Main dispatcher thread only.

#include "Core/Math/Matrix.h"
#include "Core/Math/Vector.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ke::renderer
{
class Light
{
public:
    explicit Light(std::string kind) : kindName(std::move(kind)) {}
    virtual ~Light() = default;

    std::string kindName;
    // Set at construction; nothing reads them yet.
    uint32_t flags = 0;
    float intensity = 1.0f;
    float scale = 1.0f;
};

// Six planes (nx, ny, nz, d) of one cascade.
using CascadePlanes = std::array<TVector4<float>, 6>;

class DirectionalLight : public Light
{
public:
    DirectionalLight() : Light("directionallight") {}

    void ComputeCascades(const TMatrix4<float>& projection, const TMatrix4<float>& world,
                         std::vector<float>& splits, float depthMargin, std::vector<TMatrix4<float>>& matrices,
                         float shadowMapSize, std::vector<float>& texelSizes,
                         std::vector<CascadePlanes>& planes) const;

    TVector3<float> position{};
    // The direction the light travels, in world space.
    TVector3<float> direction{};
};

class PointLight : public Light
{
public:
    PointLight() : Light("pointlight") {}

    TVector3<float> position{};
    float range = 1000.0f;
};

DirectionalLight& GetDirectionalLight();
PointLight& GetPointLight();
} // namespace ke::renderer
