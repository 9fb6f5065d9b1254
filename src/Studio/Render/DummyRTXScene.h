#pragma once

// "DummyRTXScene": a whole imported model ray-traced against a cloud sky box
// into a 400 x 400 image, copied each time the object is drawn into the
// current render target at y 300..700, clipped to it (RayTracedImage of
// RTXTriangle.h).
//
// Its set-up runs only while the adapter has ray tracing; without it nothing
// is loaded, made or logged. It loads the test model
// "Studio/TestModels/rtx_scene.glb" of the data folder, puts every mesh in
// the bottom-level structure ("DummyRTXScene BLAS") with one instance in
// "DummyRTXScene TLAS", loads "Studio/Shaders/scene.rgen", ".rmiss" and
// ".rchit", makes the shader binding table and "DummyRTXScene storage
// texture", the cube "DummyRTXScene skybox texture" from the six
// "Studio/Textures/skybox/clouds_{posx,negx,posy,negy,posz,negz}.bmp" and
// the samplers "DummyRTXScene trilinear texture sampler" (model textures)
// and "DummyRTXScene linear texture sampler" (sky box). The first step that
// fails logs its error and ends the set-up; faces of differing pixel
// formats end it silently, faces of one format but differing sizes with one
// error line. The trace and its copy are skipped (one error line) while a
// resource of the trace is missing.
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
#include "Renderer/MeshManager.h"
#include "Renderer/RenderObject.h"
#include "Renderer/Textures/Texture.h"
#include "Studio/Render/RTXTriangle.h"

#include <memory>
#include <string>
#include <vector>

namespace ke::studio
{
// The ray-traced model: one vertex buffer per mesh (an interleaved stream
// of the mesh's own components and an index stream), the bounds over all
// positions, and the embedded albedo, normal and ORM textures of the last
// mesh's material. Load imports with assimp; a file it cannot read gives the
// error "loading {} failed by {}" and false, and a texture that is not
// embedded, or is stored as raw texels, is simply absent.
class RTXSceneModel
{
public:
    bool Load(const std::string& path);

    std::vector<std::shared_ptr<renderer::Mesh>> meshes;
    renderer::AABB3f bounds;
    std::unique_ptr<renderer::Texture> albedo;
    std::unique_ptr<renderer::Texture> normal;
    std::unique_ptr<renderer::Texture> orm;
};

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

    RTXSceneModel model;
    RayTracedImage rayTracing;
    graphics::RefPtr<graphics::ITexture> skyBox;
    graphics::RefPtr<graphics::ISampler> trilinearSampler;
    graphics::RefPtr<graphics::ISampler> linearSampler;

private:
    // The sky box and both samplers; false when the set-up ends here.
    bool MakeSkyBox();
    void MakeSamplers();
};
} // namespace ke::studio
