/*
 * Imports a model file through Assimp into a list of meshes, each with its own node and material,
 * and draws those that meet the camera's frustum. LoadScene reads the file and passes the result
 * to LoadImportedScene, which fetches one renderer mesh per source mesh and has CreateMaterial
 * clone a material template and bind the textures. One texture manager and one sampler, both made
 * when first needed, serve all materials of the object. Render needs only the finished list, and
 * rebuilds each world matrix before it culls and draws.
 */
#include "Studio/Render/SceneObject.h"

#include "Core/KEAny/Guid.h"
#include "Core/System/Log.h"
#include "Graphics/Adapter.h"
#include "Renderer/FrustumPlanes.h"
#include "Renderer/Material.h"
#include "Renderer/MeshManager.h"
#include "Renderer/Renderer.h"
#include "Studio/Render/ModelImport.h"
#include "Studio/Render/PBRScene.h"
#include "Studio/Render/Render.h"

#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <cmath>
#include <cstdlib>
#include <string_view>

namespace ke::studio
{
namespace
{
constexpr unsigned kImportFlags =
    aiProcess_Triangulate | aiProcess_ValidateDataStructure | aiProcess_SortByPType | aiProcess_OptimizeMeshes;
// The flags are 0x8, 0x400, 0x8000 and 0x200000, which add up to 0x208408. They decide how Assimp
// splits and joins meshes, and so which mesh gets which number in the names LoadImportedScene
// builds; a changed set stops the build here.
static_assert(kImportFlags == 0x208408);

// The uniform each texture type binds to, or null for types the PBR
// shaders have no slot for.
const char* UniformForTextureType(int type)
{
    // Assimp's classic slots feed the PBR inputs: specular goes to texMetalicity and shininess to
    // texRoughness. A type such as aiTextureType_BASE_COLOR gets null, which CreateMaterial
    // answers with a warning, not a failure.
    switch (type)
    {
    case aiTextureType_DIFFUSE:
        return "texAlbedo";
    case aiTextureType_SPECULAR:
        return "texMetalicity";
    case aiTextureType_AMBIENT:
        return "texAO";
    case aiTextureType_EMISSIVE:
        return "texEmissive";
    case aiTextureType_NORMALS:
        return "texNormalMap";
    case aiTextureType_SHININESS:
        return "texRoughness";
    case aiTextureType_LIGHTMAP:
        return "texORM";
    default:
        return nullptr;
    }
}

// The backslash counts only when there is no forward slash at all: "textures\wood.png" and
// "textures/wood.png" both give "wood.png". The result points into the caller's text and must not
// outlive it.
std::string_view FileNamePart(std::string_view text)
{
    size_t cut = text.rfind('/');
    if (cut == std::string_view::npos)
        cut = text.rfind('\\');
    return cut == std::string_view::npos ? text : text.substr(cut + 1);
}

// Null means that the text names no embedded texture; CreateTexture then treats it as a file path.
const aiTexture* FindEmbeddedTexture(const aiScene& scene, const std::string& text)
{
    if (!text.empty() && text[0] == '*')
    {
        char* end = nullptr;
        const long index = std::strtol(text.c_str() + 1, &end, 10);
        // Assimp writes "*n" for the embedded texture with index n. With two textures "*1" is the
        // last valid reference and "*2" gives null.
        if (index < 0 || index >= static_cast<long>(scene.mNumTextures) || scene.mTextures == nullptr)
            return nullptr;
        return scene.mTextures[index];
    }
    // Folders are ignored on both sides, because a model often keeps the path from the machine it
    // was exported on. If two embedded textures share a file name, the first one wins.
    const std::string_view name = FileNamePart(text);
    for (unsigned i = 0; i < scene.mNumTextures; ++i)
        if (scene.mTextures[i] != nullptr && FileNamePart(scene.mTextures[i]->mFilename.C_Str()) == name)
            return scene.mTextures[i];
    return nullptr;
}

graphics::ITexture* CreateTexture(int type, const aiMaterial& material, const aiScene& scene,
                                  renderer::TextureManager& textures, const std::string& directory)
{
    const auto textureType = static_cast<aiTextureType>(type);
    if (aiGetMaterialTextureCount(&material, textureType) > 1)
        KE_LOG_WARN("Material contains more than one texture of type {}. Additional textures of the type will be "
                    "ignored.",
                    AiTextureTypeToString(type));
    aiString file;
    // "$tex.file" is Assimp's material key for a texture's path, and index 0 asks for the first
    // texture of the type.
    if (aiGetMaterialString(&material, "$tex.file", textureType, 0, &file) != aiReturn_SUCCESS)
    {
        KE_LOG_ERROR("Failed to retrieve texture path from material");
        return nullptr;
    }
    const std::string text = file.C_Str();
    if (const aiTexture* embedded = FindEmbeddedTexture(scene, text))
    {
        // A height other than 0 means raw texels, which the manager cannot decode.
        if (embedded->mHeight != 0 || embedded->pcData == nullptr)
            return nullptr;
        // For a compressed image Assimp stores the byte count in mWidth, so a PNG of 4096 bytes
        // has mWidth 4096 and mHeight 0. That is why a width is passed as the data size.
        return textures.RequestTexture(embedded->mFilename.C_Str(), reinterpret_cast<const uint8_t*>(embedded->pcData),
                                       embedded->mWidth, false);
    }
    return textures.RequestTexture(ResolveTexturePath(text, directory), false);
}
} // namespace

// The returned reference is `m` itself, so calls can be chained but the result lives no longer
// than the caller's matrix.
TMatrix4<float>& MultiplyByEulerRotation(TMatrix4<float>& m, float a, float b, float c)
{
    TMatrix4<float>::RotateYawPitchRoll(m, a, b, c);
    return m;
}

const char* AiTextureTypeToString(int type)
{
    // Indexed by Assimp's enum value, so the order must follow the enum: 10 gives
    // "aiTextureType_LIGHTMAP". Values outside the table, such as -1 or 19, give an empty string,
    // never null, so the result can go straight into a log line.
    static constexpr const char* kNames[] = {
        "aiTextureType_NONE",         "aiTextureType_DIFFUSE",      "aiTextureType_SPECULAR",
        "aiTextureType_AMBIENT",      "aiTextureType_EMISSIVE",     "aiTextureType_HEIGHT",
        "aiTextureType_NORMALS",      "aiTextureType_SHININESS",    "aiTextureType_OPACITY",
        "aiTextureType_DISPLACEMENT", "aiTextureType_LIGHTMAP",     "aiTextureType_REFLECTION",
        "aiTextureType_BASE_COLOR",   "aiTextureType_NORMAL_CAMERA", "aiTextureType_EMISSION_COLOR",
        "aiTextureType_METALNESS",    "aiTextureType_DIFFUSE_ROUGHNESS", "aiTextureType_AMBIENT_OCCLUSION",
        "aiTextureType_UNKNOWN"};
    return type >= 0 && type < static_cast<int>(std::size(kNames)) ? kNames[type] : "";
}

std::string ResolveTexturePath(const std::string& text, const std::string& directory)
{
    // A drive or scheme prefix marks a full path. With the directory "models/house",
    // "C:/art/wood.png" stays as it is and "wood.png" becomes "models/house/wood.png".
    if (text.find(":/") != std::string::npos || text.find(":\\") != std::string::npos)
        return text;
    return directory + "/" + text;
}

void SceneObject::MeshNode::UpdateWorldMatrix()
{
    // The axes and the position become rows, the layout for row vectors that Render's centre
    // calculation also uses. With unit axes and position (5, 0, 0), the point (1, 2, 3) lands at
    // (6, 2, 3).
    const TVector3<float>* rows[4] = {&xAxis, &yAxis, &zAxis, &position};
    for (int r = 0; r < 4; ++r)
    {
        worldMatrix(r, 0) = rows[r]->x;
        worldMatrix(r, 1) = rows[r]->y;
        worldMatrix(r, 2) = rows[r]->z;
        worldMatrix(r, 3) = r == 3 ? 1.0f : 0.0f;
    }
}

// Both materials are templates that CreateMaterial clones. Either may be null; that shows only
// when a mesh needs it.
SceneObject::SceneObject(std::string objectName)
    : RenderObject(std::move(objectName), renderer::Material::Find("Materials/PBR/pbr_material")),
      texturedMaterial(renderer::Material::Find("Materials/PBR/pbr_textured_material"))
{
}

SceneObject::~SceneObject()
{
    sampler = {};
    // The materials were given plain texture pointers from `textures`. That member is destroyed
    // after this body, so the materials are released here while the manager still exists.
    meshes.clear();
    texturedMaterial.reset();
}

bool SceneObject::LoadScene(const std::string& path, renderer::Renderer& renderer)
{
    // The importer owns the scene and frees it when this function returns, so nothing may keep a
    // pointer into the scene.
    Assimp::Importer importer;
    std::string error;
    const aiScene* scene = ReadModelFile(importer, path, kImportFlags, error);
    // Only the incomplete bit fails the import; other flags (validation
    // warnings among them) leave a usable scene.
    if (scene == nullptr || (scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE) != 0 || scene->mRootNode == nullptr)
    {
        KE_LOG_WARN("Failed to load scene from file '{}' due to {}", path,
                    scene == nullptr ? error : importer.GetErrorString());
        return false;
    }
    return LoadImportedScene(*scene, path, renderer);
}

// Appends to `meshes` and does not roll back: if the third mesh fails, the first two stay and are
// drawn although the result is false.
bool SceneObject::LoadImportedScene(const aiScene& scene, const std::string& path, renderer::Renderer& renderer)
{
    if (scene.mMaterials == nullptr || scene.mNumMaterials == 0)
    {
        KE_LOG_ERROR("Assimp scene loaded from '{}' is missing materials. Not continuing", path);
        return false;
    }
    if (!textures)
        textures = std::make_unique<renderer::TextureManager>(&renderer);
    const size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? path : path.substr(0, slash);
    for (unsigned i = 0; i < scene.mNumMeshes; ++i)
    {
        const aiMesh& source = *scene.mMeshes[i];
        // The index keeps the names within one file apart: "sponza.obj" gives "sponza.obj0",
        // "sponza.obj1" and so on.
        std::shared_ptr<renderer::Mesh> mesh = renderer.meshManager->GetMesh(path + std::to_string(i), source);
        if (!mesh)
        {
            KE_LOG_ERROR("Failed to process mesh from file {}", path);
            return false;
        }
        // The mesh manager keeps only the first coordinate set.
        const bool hasTexCoords = source.HasTextureCoords(0);
        // A material index out of range takes the same path as a failed material and ends the
        // load.
        std::shared_ptr<renderer::Material> meshMaterial =
            source.mMaterialIndex < scene.mNumMaterials
                ? CreateMaterial(renderer, scene, *scene.mMaterials[source.mMaterialIndex], directory, hasTexCoords)
                : nullptr;
        if (!meshMaterial)
        {
            KE_LOG_ERROR("Failed to process material from file {}", path);
            return false;
        }
        // An entry is added only when both parts exist, so Render can use the mesh without a null
        // test.
        meshes.push_back({MeshNode{}, std::move(mesh), std::move(meshMaterial)});
    }
    return true;
}

std::shared_ptr<renderer::Material> SceneObject::CreateMaterial(renderer::Renderer& renderer, const aiScene& scene,
                                                                const aiMaterial& source,
                                                                const std::string& directory, bool hasTexCoords)
{
    // A fresh name per call gives each mesh its own clone, even where two meshes share a source
    // material, so a property set on one does not reach the other.
    const std::string materialName = Guid::Generate().ToHexString();
    // Without texture coordinates nothing can be sampled, so the source's textures are not even
    // looked at.
    if (!hasTexCoords)
        return material ? renderer.CloneMaterial(*material, materialName) : nullptr;
    std::shared_ptr<renderer::Material> result =
        texturedMaterial ? renderer.CloneMaterial(*texturedMaterial, materialName) : nullptr;
    if (!result)
    {
        KE_LOG_ERROR("Failed to create default PBR material");
        return nullptr;
    }
    if (!textures)
        textures = std::make_unique<renderer::TextureManager>(&renderer);
    // Covers the values 0 to 17. A material without textures passes through untouched and needs no
    // sampler.
    for (int type = aiTextureType_NONE; type < aiTextureType_UNKNOWN; ++type)
    {
        if (aiGetMaterialTextureCount(&source, static_cast<aiTextureType>(type)) == 0)
            continue;
        const char* uniform = UniformForTextureType(type);
        if (uniform == nullptr)
        {
            KE_LOG_WARN("Assimp scene contains texture of type {}, but this texture type is not supported in renderer",
                        AiTextureTypeToString(type));
            continue;
        }
        graphics::ITexture* texture = CreateTexture(type, source, scene, *textures, directory);
        if (texture == nullptr)
        {
            KE_LOG_ERROR("Failed to load texture of type {}", AiTextureTypeToString(type));
            // Stricter than the unsupported case above: a texture that has a slot but does not
            // load fails the material, and with it the whole load.
            return nullptr;
        }
        if (!sampler && renderer.adapter)
        {
            graphics::SamplerDesc desc;
            // Repeat lets coordinates outside 0 to 1 tile the image: 1.25 samples at 0.25.
            desc.wrapS = desc.wrapT = desc.wrapR = graphics::TextureWrap::Repeat;
            desc.filtering = graphics::TextureFiltering::Linear;
            desc.maxAnisotropy = 1.0f;
            desc.compareEnable = false;
            desc.compareFunc = graphics::CompareFunc::Always;
            desc.borderColor = graphics::SamplerBorderColor::BlackTransparentFloat;
            sampler = graphics::RefPtr<graphics::ISampler>(
                renderer.adapter->CreateSampler(&desc, "SceneObject linear sampler"));
        }
        if (!sampler)
        {
            KE_LOG_ERROR("Failed to initialize SceneObject sampler");
            return nullptr;
        }
        result->SetProperty(uniform, renderer::TexturePair{texture, sampler.Get()});
    }
    return result;
}

bool SceneObject::Render()
{
    renderer::Renderer* renderer = renderer::GetRenderer();
    if (renderer == nullptr || !renderer->adapter)
        return true;
    renderer->adapter->BeginRegion(name.c_str());
    // The PBR materials sample the renderer's image-based-lighting maps;
    // without them every mesh comes out black. One try per object.
    if (!m_lightingTried && (!renderer->brdfLut || !renderer->iblMaps))
    {
        // Set before the call, so an attempt that brings no maps is not repeated every frame.
        m_lightingTried = true;
        PBRScene::ProvideRendererLighting(*renderer);
    }
    // This has to come before the frustum is built, or culling would use the earlier camera. The
    // renderer keeps the copied camera after this method returns.
    if (const CameraView* camera = GetMainCamera())
        renderer->camera = *camera;
    renderer->SetRenderTarget(renderer->currentRenderTarget.Get());
    renderer->adapter->SetViewport(&viewport);
    renderer::FrustumPlanes frustum;
    frustum.SetFromCamera(renderer->camera);
    for (SceneObjectMesh& entry : meshes)
    {
        // Rebuilt on every draw, so a change to a node's axes or position needs no further call.
        entry.node.UpdateWorldMatrix();
        const renderer::AABB3f& box = entry.mesh->bounds;
        const TVector3<float> mid{(box.min.x + box.max.x) * 0.5f, (box.min.y + box.max.y) * 0.5f,
                                  (box.min.z + box.max.z) * 0.5f};
        const TMatrix4<float>& m = entry.node.worldMatrix;
        // The box's middle as a row vector times the world matrix; the last row adds the position.
        const TVector3<float> center{mid.x * m(0, 0) + mid.y * m(1, 0) + mid.z * m(2, 0) + m(3, 0),
                                     mid.x * m(0, 1) + mid.y * m(1, 1) + mid.z * m(2, 1) + m(3, 1),
                                     mid.x * m(0, 2) + mid.y * m(1, 2) + mid.z * m(2, 2) + m(3, 2)};
        // Half the box's diagonal is the radius of the sphere around it, and turning the node does
        // not change it. A box from (-1, -1, -1) to (1, 1, 1) gives 0.5 * sqrt(12), about 1.73.
        const float dx = box.max.x - box.min.x, dy = box.max.y - box.min.y, dz = box.max.z - box.min.z;
        if (!frustum.IntersectsSphere(center, 0.5f * std::sqrt(dx * dx + dy * dy + dz * dz)))
            continue;
        renderer->DrawAll(entry.mesh->vertexBuffer.view, entry.material.get(), m);
    }
    renderer->adapter->EndRegion();
    return true;
}
} // namespace ke::studio
