#pragma once

// SceneObject: a whole model file imported through assimp, every mesh drawn
// with its own copy of a PBR base material ("Materials/PBR/pbr_material",
// or "Materials/PBR/pbr_textured_material" for meshes with texture
// coordinates) carrying the model's textures, from the model's directory or
// embedded in the file. LoadScene is true when every mesh got an entry (also
// for a scene without meshes) and stops at the first failure, keeping the
// entries made before it; failures log one line and never throw. Meshes are
// shared through the renderer's mesh manager under the path followed by the
// mesh index; materials are never shared. Render takes the studio's main
// camera (when one is set) as the renderer's camera, binds the current
// target again and draws each mesh whose bounding sphere touches that
// camera's frustum; the first render gives the renderer its
// image-based-lighting maps when it holds none (PBRScene), as the PBR
// materials are lit by them alone.
//
// Also: the placed meshes' world matrices and the Euler rotation the model's
// placement uses. Matrices are row-major with row vectors (the fourth row
// holds the translation). Rendering thread only.

#include "Core/Math/Matrix.h"
#include "Core/Math/Vector.h"
#include "Graphics/Objects.h"
#include "Renderer/RenderObject.h"
#include "Renderer/TextureManager.h"

#include <memory>
#include <string>
#include <vector>

struct aiMaterial;
struct aiScene;

namespace ke::renderer
{
class Renderer;
struct Mesh;
} // namespace ke::renderer

namespace ke::studio
{
// m becomes m x Rz(c) x Rx(b) x Ry(a) (radians: yaw a, pitch b, roll c) and
// is returned.
TMatrix4<float>& MultiplyByEulerRotation(TMatrix4<float>& m, float a, float b, float c);

// assimp's enumerator name of a texture type (0 to 18), else "".
const char* AiTextureTypeToString(int type);

// A text with a drive marker (':' then '/' or '\') is used as it stands,
// any other is taken relative to `directory`.
std::string ResolveTexturePath(const std::string& text, const std::string& directory);

struct SceneObjectMesh;

class SceneObject : public renderer::RenderObject
{
public:
    // One placed mesh: its position and axes, and the world matrix the
    // drawing pass places the mesh and its bounding sphere with.
    struct MeshNode
    {
        TVector3<float> position{0, 0, 0};
        TVector3<float> zAxis{0, 0, 1};
        TVector3<float> xAxis{1, 0, 0};
        TVector3<float> yAxis{0, 1, 0};
        TMatrix4<float> worldMatrix;

        // Rows (X axis, 0), (Y axis, 0), (Z axis, 0), (position, 1).
        void UpdateWorldMatrix();
    };

    explicit SceneObject(std::string objectName);
    ~SceneObject() override;

    bool LoadScene(const std::string& path, renderer::Renderer& renderer);
    // The steps after the import: the materials check and one entry per
    // mesh; `path` names the meshes' cache keys and the model's directory.
    bool LoadImportedScene(const aiScene& scene, const std::string& path, renderer::Renderer& renderer);
    std::shared_ptr<renderer::Material> CreateMaterial(renderer::Renderer& renderer, const aiScene& scene,
                                                       const aiMaterial& source, const std::string& directory,
                                                       bool hasTexCoords);
    bool Render() override;
    renderer::VertexBufferView* GetVertexBuffer() override { return nullptr; }

    std::shared_ptr<renderer::Material> texturedMaterial;
    std::vector<SceneObjectMesh> meshes;
    graphics::RefPtr<graphics::ISampler> sampler;
    std::unique_ptr<renderer::TextureManager> textures;

private:
    bool m_lightingTried = false;
};

// One imported mesh of a SceneObject: where it is placed, the shared mesh and
// the material made for it.
struct SceneObjectMesh
{
    SceneObject::MeshNode node;
    std::shared_ptr<renderer::Mesh> mesh;
    std::shared_ptr<renderer::Material> material;
};
} // namespace ke::studio
