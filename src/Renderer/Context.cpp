/*
 * Derives the matrices of one view from its pose, projection and headset matrix, and hands the
 * type registry functions to create, destroy and copy such a view. The constructor fills the
 * members in dependency order; SetViewport afterwards renews only the viewport and the pixel size.
 */
#include "Renderer/Context.h"

#include "Core/KEType/CoreTypeIds.h"
#include "Core/KEType/KEType.h"

#include <cmath>

namespace ke::renderer
{
Context::Context(const Viewport& newViewport, const TMatrix4<float>& eyeMatrix, const TMatrix4<float>& projMatrix,
                 const TMatrix4<float>& headset)
    : viewport(newViewport), eye(eyeMatrix), projPersp(projMatrix)
{
    eyeInv = eye.GetInverted();
    viewProjPersp = eyeInv * projPersp;
    viewProjPerspInv = viewProjPersp.GetInverted();
    projPerspInv = projPersp.GetInverted();
    hmd = headset;
    hmdInv = hmd.GetInverted();
    projection = CameraProjection::FromMatrix(projPersp);
    TMatrix4<float> rotation = eyeInv;
    // Row 4 holds the translation, so resetting it leaves a view that only rotates.
    rotation.rows[3] = TVector4<float>{0.0f, 0.0f, 0.0f, 1.0f};
    viewRotProjPersp = rotation * projPersp;
    pixelSizeFactor = ComputePixelSizeFactor();
}

float Context::SetViewport(const Viewport& newViewport)
{
    viewport = newViewport;
    pixelSizeFactor = ComputePixelSizeFactor();
    return pixelSizeFactor;
}

float Context::ComputePixelSizeFactor() const
{
    // The constant turns degrees into radians. A 90 degree field over a width of 1000 gives 2 *
    // tan(45 degrees) / 1000 = 0.002.
    return 2.0f * std::tan(projection.GetFovY() * 0.5f * 0.017453292f) / static_cast<float>(viewport[2]);
}

namespace
{
void CreateContext(void*& out)
{
    out = new Context();
}

void DestroyContext(void* object)
{
    delete static_cast<Context*>(object);
}

void CopyContext(void*& out, const void* source)
{
    out = new Context(*static_cast<const Context*>(source));
}
} // namespace

void RegisterContextType()
{
    KETypeInfo* info = KETypeRegister<Context>(CoreTypeId::RendererContext, 0);
    info->Create = &CreateContext;
    info->Destroy = &DestroyContext;
    info->Copy = &CopyContext;
}
} // namespace ke::renderer
