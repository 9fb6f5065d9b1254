#pragma once

// ke::scene::SkyboxObject: the render object of a sky, a unit cube of 36
// positions (12 triangles, two per face) drawn with the display material
// "skybox_material" and an identity world matrix; the sky's rotation about
// y reaches the material as "yRotationAngleSinCos" before every draw. A
// material that is not found draws nothing. Rendering thread only.

#include "Renderer/Objects/VertexBuffers/VertexBuffer.h"
#include "Renderer/RenderObject.h"

#include <cstdint>

namespace ke::scene
{
class SkyboxObject : public renderer::RenderObject
{
public:
    SkyboxObject();

    // Draws the cube rotated by `yRotation` radians about y.
    void Draw(float yRotation);
    renderer::VertexBufferView* GetVertexBuffer() override;
    uint64_t GetMemoryUsage() const override;

    renderer::VertexBuffer vertexBuffer;
};
} // namespace ke::scene
