#pragma once

// "DummyRTXScene": a whole imported model ray-traced against a cloud sky box
// into a 400 x 400 image, copied each time the object is drawn into the
// current render target at y 300..700, clipped to it (RayTracedImage of
// RTXTriangle.h).
//
// Its set-up runs only while the adapter has ray tracing; without it nothing
// is loaded, made or logged. It loads the test model
// "Studio/TestModels/rtx_scene.glb" of the data folder as UberObjectData
// (whose import logs its meshes and streams), puts every mesh in
// the bottom-level structure ("DummyRTXScene BLAS") with one instance in
// "DummyRTXScene TLAS", loads "Studio/Shaders/scene.rgen", ".rmiss" and
// ".rchit", makes the shader binding table and "DummyRTXScene storage
// texture", the studio's cloud sky box (SkyboxFaces.h) as "DummyRTXScene
// skybox texture" and the samplers "DummyRTXScene trilinear texture
// sampler" (model textures) and "DummyRTXScene linear texture sampler" (sky
// box). The first step that fails logs its error and ends the set-up (faces
// the sky box refuses end it as that file says). The trace and its copy are
// skipped (one error line) while a resource of the trace is missing.
//
// Uniforms answered: "topLevelAS", "image", the block "cam" with
// "cam.viewInverse" = inverse(T x V), T the translation by -c - (0, 0, 1.25 x
// depth) of the model's bounds (centre c) and V the current view matrix;
// "cam.projInverse" = inverse(P x C), P the current projection and C the
// flip of y with depth moved from [-1, 1] to [0, 1]; "cam.proj" = P;
// "vertices" and "indices", the buffers of the first mesh only; "c_albedo",
// "c_orm", "c_normal" with the trilinear sampler and "skyBox" with the
// linear one.
//
// Main dispatcher thread only.

#include "Graphics/Objects.h"
#include "Graphics/ShaderConstants.h"
#include "Renderer/RenderObject.h"
#include "Studio/Render/RTXTriangle.h"
#include "Studio/Render/UberObjectData.h"

#include <cstdint>

namespace ke::studio
{
class DummyRTXScene : public renderer::RenderObject, public graphics::IShaderConstantProvider
{
public:
    static constexpr uint32_t kImageSide = 400;
    static constexpr uint32_t kDestinationY = 300;
    static constexpr const char* kModelPath = "Studio/TestModels/rtx_scene.glb";

    DummyRTXScene();
    ~DummyRTXScene() override;

    bool UpdateViewport(uint64_t) override { return true; }
    bool Render() override;
    renderer::VertexBufferView* GetVertexBuffer() override { return nullptr; }

    bool QueryShaderConstant(const graphics::ShaderConstantRecord& uniform, graphics::GfxShaderResourceType type,
                             uint32_t count, bool& skip, void* dst) override;
    bool QueryConstantBuffer(uint32_t, uint32_t, graphics::GfxUpdateFrequency, bool&, graphics::IBuffer*&,
                             uint32_t&) override
    {
        return false;
    }

    // The camera matrices the shaders get for the current view.
    TMatrix4<float> ViewInverse() const;
    TMatrix4<float> ProjectionInverse() const;

    UberObjectData model;
    RayTracedImage rayTracing;
    graphics::RefPtr<graphics::ITexture> skyBox;
    graphics::RefPtr<graphics::ISampler> trilinearSampler;
    graphics::RefPtr<graphics::ISampler> linearSampler;

private:
    void MakeSamplers();
};
} // namespace ke::studio
