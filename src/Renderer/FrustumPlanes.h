#pragma once

// FrustumPlanes: six planes taken from a view and a projection matrix, and a
// conservative sphere test against them, with which meshes outside a view
// are skipped.
//
// Plane i is (a, b, c, d): a point (x, y, z) with a x + b y + c z + d >= 0
// lies inside; (a, b, c) has length 1 after extraction. With M = view x
// projection (row vectors, point x matrix) and column k of M the elements
// (M(0, k), M(1, k), M(2, k), M(3, k)): 0 left = column 3 + column 0, 1 right
// = column 3 - column 0, 2 top = column 3 - column 1, 3 bottom = column 3 +
// column 1, 4 near = column 3 + column 2, 5 far = column 3 - column 2.
//
// IntersectsSphere is false only when the centre lies further than the
// radius outside some plane (strictly); a distance that is not a number never
// rejects. Plain values; no state beyond the planes.

#include "Core/Math/Matrix.h"
#include "Core/Math/Vector.h"

#include <array>

namespace ke
{
class CameraView;
}

namespace ke::renderer
{
class FrustumPlanes
{
public:
    void SetFromMatrices(const TMatrix4<float>& view, const TMatrix4<float>& projection);
    // view = the inverse of the camera's world matrix, with its projection.
    void SetFromCamera(CameraView& camera);
    bool IntersectsSphere(const TVector3<float>& center, float radius) const;

    std::array<TVector4<float>, 6> planes{};
};
} // namespace ke::renderer
