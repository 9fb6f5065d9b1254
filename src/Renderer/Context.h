#pragma once

// One view being rendered (the monitor, one eye of a headset, one shadow
// cascade): its viewport, pose, perspective projection and everything
// derived from them, computed once when the context is built so that the
// shader constant provider and render objects only read it.
//
// Matrices follow Core/Math/Matrix.h: row vectors, translation in row 4,
// A*B applies A first; the projection has the OpenGL form (clip depth -1 to
// 1), and `projection` reads its parameters back from it (aspect = m11/m00,
// near = m32/(m22-1), far = m32/(m22+1), fovY = 2 atan(1/m11) in degrees).
// `pixelSizeFactor` is the world size of one pixel at distance 1:
// 2 tan(fovY/2) divided by the viewport *width* (the vertical field over the
// horizontal pixel count, as shaders expect it). Nothing guards a singular
// matrix or a zero width: the results are then not finite.
//
// The renderer keeps contexts in a stack of lists (Renderer::contextStack):
// the top list holds the views of the pass being drawn, Renderer::currentEye
// selects one. Registered as "RendererContext" (912), a plain value.
//
// Plain values; main dispatcher thread like the renderer.

#include "Core/Math/Camera.h"
#include "Core/Math/Matrix.h"

#include <array>
#include <cstdint>

namespace ke::renderer
{
class Context
{
public:
    using Viewport = std::array<int32_t, 4>; // x, y, width, height in pixels

    // Identity matrices, a zero viewport, pixelSizeFactor 0 and the default
    // projection (fov 60, near 0.5, far 2000, aspect 1).
    Context() = default;
    Context(const Viewport& viewport, const TMatrix4<float>& eye, const TMatrix4<float>& projection,
            const TMatrix4<float>& headset);

    // Stores the viewport; recomputes and returns pixelSizeFactor.
    float SetViewport(const Viewport& newViewport);
    float GetPixelSize(float distance) const { return distance * pixelSizeFactor; }

    Viewport viewport{0, 0, 0, 0};
    TMatrix4<float> eye;
    TMatrix4<float> projPersp;
    TMatrix4<float> eyeInv;
    TMatrix4<float> viewProjPersp;
    TMatrix4<float> viewProjPerspInv;
    TMatrix4<float> viewRotProjPersp;
    TMatrix4<float> projPerspInv;
    TMatrix4<float> hmd;
    TMatrix4<float> hmdInv;
    CameraProjection projection;
    float pixelSizeFactor = 0.0f;

private:
    float ComputePixelSizeFactor() const;
};

// Claims "RendererContext" (912) in the type registry.
void RegisterContextType();
} // namespace ke::renderer
