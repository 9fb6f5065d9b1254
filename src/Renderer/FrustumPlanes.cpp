/*
 * Keeps the six planes in the space the view matrix starts from, so that spheres can be tested
 * without being transformed.
 */
#include "Renderer/FrustumPlanes.h"

#include "Core/Math/Camera.h"

#include <cmath>

namespace ke::renderer
{
void FrustumPlanes::SetFromMatrices(const TMatrix4<float>& view, const TMatrix4<float>& projection)
{
    const TMatrix4<float> m = view * projection;
    const auto column = [&m](int c) { return TVector4<float>{m(0, c), m(1, c), m(2, c), m(3, c)}; };
    const TVector4<float> w = column(3);
    const TVector4<float> x = column(0);
    const TVector4<float> y = column(1);
    const TVector4<float> z = column(2);
    const TVector4<float> built[6] = {w + x, w - x, w - y, w + y, w + z, w - z};
    for (int i = 0; i < 6; ++i)
    {
        const TVector4<float>& p = built[i];
        // The offset is scaled along with the normal, which makes plane distances comparable with
        // a radius: (0, 0, 2, 6) becomes (0, 0, 1, 3), and a centre at z = -5 gives -2, rejected
        // for radius 1 but kept for radius 2.
        const float scale = 1.0f / std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
        planes[static_cast<size_t>(i)] = {p.x * scale, p.y * scale, p.z * scale, p.w * scale};
    }
}

void FrustumPlanes::SetFromCamera(CameraView& camera)
{
    SetFromMatrices(camera.GetWorldMatrix().GetInverted(), camera.GetProjectionMatrix());
}

bool FrustumPlanes::IntersectsSphere(const TVector3<float>& center, float radius) const
{
    for (const TVector4<float>& p : planes)
        if ((p.x * center.x + p.y * center.y) + p.z * center.z + p.w < -radius)
            return false;
    return true;
}
} // namespace ke::renderer
