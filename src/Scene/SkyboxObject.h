#pragma once

// ke::scene::SkyboxObject: the render object of a sky, a unit cube of 36
// positions (12 triangles, two per face) drawn with the display material
// "skybox_material" and an identity world matrix; the sky's rotation about
// y reaches the material as "yRotationAngleSinCos" before every draw.
//
// In procedural mode the display material samples a cube texture of six
// 2048 x 2048 faces ("skyboxTex"), which the procedural material
// "skybox_material_proc" paints from the sky's parameters: once after the
// switch to procedural and once after each MarkChanged, at the next Render,
// with one info line "generating skybox cube texture ..." per painting. The
// parameters reach that material ("uSunPos", "params", "RayleighMieCoeff")
// just before it paints. The cube texture, its sampler and the six face
// targets are made on the first switch to procedural and kept until the
// object goes; failing to make them logs "Failed to create sampler for
// SkyBox" or "Failed to create texture for SkyBox" and leaves them missing,
// and painting then draws nothing. Painting binds its face targets and then
// the target that was bound before. A material that is not found draws
// nothing. Rendering thread only.

#include "Graphics/Objects.h"
#include "Renderer/Objects/VertexBuffers/VertexBuffer.h"
#include "Renderer/RenderObject.h"

#include <array>
#include <cstdint>
#include <memory>

namespace ke::scene
{
struct SkyParams;

class SkyboxObject : public renderer::RenderObject
{
public:
    static constexpr int32_t kCubeSize = 2048;

    SkyboxObject();
    ~SkyboxObject() override;

    // Procedural (true) or static: binds the cube texture to the display
    // material, or removes that binding so that the material's own texture
    // applies again.
    void SetProceduralMode(bool procedural);
    // The parameters changed: the next Render paints the faces again.
    void MarkChanged() { needsRender = true; }

    // Paints the faces when procedural and asked to, then draws the cube
    // rotated by `yRotation` radians about y.
    void Draw(const SkyParams& params, float yRotation);
    renderer::VertexBufferView* GetVertexBuffer() override;
    uint64_t GetMemoryUsage() const override;

    renderer::VertexBuffer vertexBuffer;
    graphics::RefPtr<graphics::ISampler> sampler;
    graphics::RefPtr<graphics::ITexture> cubeTexture;
    std::array<graphics::RefPtr<graphics::IRenderTarget>, 6> faceTargets;
    std::shared_ptr<renderer::Material> proceduralMaterial;

private:
    bool InitSkyboxRT();
    void ReleaseBinding();
    void RenderToTexture(const SkyParams& params);

    bool needsRender = true;
    bool staticMode = true;
};
} // namespace ke::scene
