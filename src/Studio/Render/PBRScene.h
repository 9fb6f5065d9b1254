#pragma once

// PBRScene: the physically based lighting demo drawn as one object
// ("PBRScene", material "Materials/PBR/pbr_material"): a 7 x 7 grid of
// spheres whose metalness grows by row (row / 7) and roughness by column
// (column / 7, at least 0.05), a torus and a box with the textured PBR
// material, and a cube showing the irradiance map.
//
// Before the first draw of the process the lighting inputs are computed on
// the GPU, once: the environment cube map from the equirectangular sky, its
// diffuse irradiance, the prefiltered specular map (five levels for the
// roughness steps 0, 0.25, 0.5, 0.75 and 1, each level rendered at its size
// in the prefilter target and copied into its level of the prefilter map)
// and the BRDF table; they are then bound on both PBR materials as
// "h_prefilterMap", "h_irradianceMap" and "h_brdfLUT", and handed to the
// renderer (its `iblMaps` and `brdfLut`) unless it holds maps already, so
// every PBR material of the process is lit by them. The flag that asks for
// this is process-wide, so a second scene neither recomputes nor binds.
// Later frames cost 52 draws and no uploads.
//
// ProvideRendererLighting gives the renderer these maps without the demo:
// the imported models' PBR materials are lit by nothing else.
//
// A target, texture or sampler that cannot be made logs its line and stays
// null, a material that is not found stays empty; while anything is
// missing, the computation and the draws are skipped with one error line
// (the line once per object). Matrices act on row vectors (the fourth row
// holds the translation). Main dispatcher thread only.

#include "Core/Image/PixelFormat.h"
#include "Core/Math/Matrix.h"
#include "Graphics/Enums.h"
#include "Graphics/Objects.h"
#include "Graphics/Resources.h"
#include "Renderer/RenderObject.h"

#include <memory>
#include <string>

namespace ke::renderer
{
class MeshManager;
class Renderer;
struct Mesh;
} // namespace ke::renderer

namespace ke::studio
{
class PBRScene : public renderer::RenderObject
{
public:
    enum class Placement
    {
        Sphere = 0, // row a, column b of the grid
        Torus = 1,
        Box = 2,
        DisplayCube = 3,
    };

    static constexpr uint32_t kPrefilterLevels = 5;

    explicit PBRScene(renderer::MeshManager& meshes);
    ~PBRScene() override;

    bool UpdateViewport(uint64_t eye) override;
    bool Render() override;
    renderer::VertexBufferView* GetVertexBuffer() override;

    // The model matrix of a placement (a, b: the sphere's row and column);
    // identity for a kind outside the list.
    static TMatrix4<float> GetObjectTransform(Placement kind, int a, int b);

    // Null after "Failed to create color attachment" or "Failed to create
    // Render Target".
    static graphics::RefPtr<graphics::IRenderTarget> CreateRT(graphics::TextureType type, uint32_t width,
                                                              uint32_t height, PixelFormat format,
                                                              const std::string& targetName);
    // mips -1: the full chain; a cube gets layerMultiplier x 6 layers. Null
    // after "Failed to create texture named '{}' for the PBR test scene".
    static graphics::RefPtr<graphics::ITexture> CreateTexture(graphics::TextureType type, uint32_t width,
                                                              uint32_t height, PixelFormat format, int32_t mips,
                                                              uint32_t layerMultiplier,
                                                              const std::string& textureName);
    // Null after "Failed to create sampler named '{}' for the PBR test
    // scene."
    static graphics::RefPtr<graphics::ISampler> CreateSampler(const graphics::SamplerDesc& params,
                                                              const std::string& samplerName);

    // Whether the lighting inputs still have to be computed; set when the
    // program starts, cleared by the first render of any scene.
    static bool& LightingInputsPending();

    // When the renderer holds no image-based-lighting maps, computes them
    // once as the first render of a scene would, through a scene made for
    // the purpose and dropped again, and hands them to the renderer, which
    // keeps them until it ends. False, after one error line naming what is
    // missing, when they cannot be computed (nothing is drawn then).
    static bool ProvideRendererLighting(renderer::Renderer& renderer);

    std::shared_ptr<renderer::Mesh> sphere;
    std::shared_ptr<renderer::Mesh> plane;
    std::shared_ptr<renderer::Mesh> torus;
    std::shared_ptr<renderer::Mesh> box;
    std::shared_ptr<renderer::Material> texturedMaterial;
    std::shared_ptr<renderer::Material> displayMaterial;
    std::shared_ptr<renderer::Material> equirectMaterial;
    std::shared_ptr<renderer::Material> irradianceMaterial;
    std::shared_ptr<renderer::Material> prefilterMaterial;
    std::shared_ptr<renderer::Material> brdfMaterial;
    graphics::RefPtr<graphics::ITexture> prefilterMap;
    graphics::RefPtr<graphics::IRenderTarget> environmentTarget;
    graphics::RefPtr<graphics::IRenderTarget> irradianceTarget;
    graphics::RefPtr<graphics::IRenderTarget> prefilterTarget;
    graphics::RefPtr<graphics::IRenderTarget> brdfTarget;
    graphics::RefPtr<graphics::ISampler> trilinearSampler;
    graphics::RefPtr<graphics::ISampler> linearSampler;

private:
    // The first member that is missing, for the error line; null when all
    // are there.
    const char* FirstMissing() const;
    void PrecomputeIBL(renderer::Renderer& renderer);
    // The renderer's `iblMaps` become the environment, irradiance and
    // prefilter targets and the prefilter map, its `brdfLut` the BRDF
    // target, unless it holds maps already.
    void GiveMapsTo(renderer::Renderer& renderer) const;
    // Level `level` of the prefilter map from level 0 of the prefilter
    // target (the region the level was rendered into).
    bool CopyPrefilterLevel(graphics::IAdapter& adapter, uint32_t level, uint32_t width, uint32_t height);

    bool m_reportedMissing = false;
};
} // namespace ke::studio
