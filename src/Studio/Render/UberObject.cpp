/*
 * Turns a model file into drawable meshes and draws them each frame. The constructor reads the
 * file and hands the scene to Build, which creates the materials and textures first, then each
 * mesh's streams while the bounds grow, and last the box material, which needs the finished
 * bounds. Render only reads what Build left, so an import that failed leaves empty lists and
 * nothing to draw. AddUberObjects picks models from the command line and passes ownership of each
 * object to its callback.
 */
#include "Studio/Render/UberObject.h"

#include "Core/Asset/AssetLink.h"
#include "Core/KEAny/Guid.h"
#include "Core/Math/CommandLine.h"
#include "Core/Math/MathFormat.h"
#include "Core/System/Log.h"
#include "Graphics/Adapter.h"
#include "Renderer/Material.h"
#include "Renderer/Renderer.h"
#include "Studio/Render/ModelImport.h"
#include "Studio/Render/UberObjectData.h"

#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/scene.h>

#include <filesystem>

namespace ke::studio
{
namespace
{
constexpr const char* kBoundingBoxEffect = "84b083309fe4afd52747bbdedd35e6c1";
} // namespace

UberObject::UberObject(const std::string& path)
    : RenderObject("UberObject - " + path, renderer::Material::Find("uber_object_default_material"))
{
    // The importer owns the scene and frees it when the constructor ends, so Build has to copy
    // whatever the object keeps.
    const std::string absolute = AbsoluteModelPath(path);
    Assimp::Importer importer;
    std::string error;
    const aiScene* scene = ReadModelFile(importer, absolute, kUberImportFlags, error);
    if (scene == nullptr)
    {
        KE_LOG_WARN("loading {} failed by {}", absolute, error);
        return;
    }
    Build(*scene, absolute);
}

// The same order in which the members would go by themselves (reverse of declaration), spelled
// out. The views point at bindings inside the streams, so nothing may draw them once the streams
// are cleared.
UberObject::~UberObject()
{
    textures.clear();
    boundingBoxMaterial.reset();
    materials.clear();
    materialIndices.clear();
    indexStreams.clear();
    vertexStreams.clear();
    drawViews.clear();
}

void UberObject::Build(const aiScene& scene, const std::string& path)
{
    renderer::Renderer* renderer = renderer::GetRenderer();
    renderer::SamplerParams sampler;
    sampler.filtering = graphics::TextureFiltering::Trilinear;
    sampler.maxAnisotropy = 8.0f;
    // If one of the three is missing, `materials` stays empty, and Render then finds no material
    // for a mesh whose index is 0 or more.
    if (scene.HasMaterials() && material && renderer != nullptr)
    {
        materials.resize(scene.mNumMaterials);
        for (unsigned m = 0; m < scene.mNumMaterials; ++m)
        {
            // A fresh GUID as the name keeps the materials of two models, or of one model loaded
            // twice, apart.
            materials[m] = renderer->CreateMaterial(material->effect, Guid::Generate().ToHexString());
            const std::pair<const char*, int> slots[] = {
                {"c_albedo", aiTextureType_DIFFUSE}, {"c_normal", aiTextureType_NORMALS}, {"c_orm", aiTextureType_LIGHTMAP}};
            for (const auto& [uniform, type] : slots)
            {
                std::unique_ptr<renderer::Texture> texture =
                    LoadEmbeddedTexture(scene, *scene.mMaterials[m], type, nullptr, sampler);
                // The property is set even without a texture, then with a null pointer. The
                // material gets a bare pointer while `textures` owns the object; moving the
                // unique_ptr, or growing the vector, does not move the texture itself.
                materials[m]->SetProperty(uniform, renderer::ShaderConstantValue(texture.get()));
                if (texture)
                    textures.push_back(std::move(texture));
            }
        }
    }
    // Fresh views, because MakeMeshStreams appends to a view's data bindings instead of replacing
    // them.
    drawViews.assign(scene.mNumMeshes, renderer::VertexBufferView{});
    vertexStreams.resize(scene.mNumMeshes);
    indexStreams.resize(scene.mNumMeshes);
    materialIndices.resize(scene.mNumMeshes);
    bounds = renderer::AABB3f{};
    KE_LOG_INFO("----- importing object {} -----", path);
    const std::string fileName = std::filesystem::path(path).filename().string();
    for (unsigned i = 0; i < scene.mNumMeshes; ++i)
    {
        const aiMesh& mesh = *scene.mMeshes[i];
        LogImportedMesh(i, mesh);
        // -1 marks a scene without materials, which Render answers with the object's own material.
        materialIndices[i] = scene.HasMaterials() ? static_cast<int32_t>(mesh.mMaterialIndex) : -1;
        MeshStreams streams =
            MakeMeshStreams(renderer, mesh, fileName, fileName, bounds, drawViews[i], false);
        vertexStreams[i] = std::move(streams.vertices);
        indexStreams[i] = std::move(streams.indices);
    }
    const TVector3<float> center{(bounds.min.x + bounds.max.x) * 0.5f, (bounds.min.y + bounds.max.y) * 0.5f,
                                 (bounds.min.z + bounds.max.z) * 0.5f};
    KE_LOG_INFO("UberObject AABB={}, center={}", bounds, center);

    // The streams and bounds are kept, but no box material is made; Render tests for it before
    // drawing the box.
    if (renderer == nullptr)
        return;
    AssetLink boxEffect("Effect");
    boxEffect.id = Guid::ParseHexString(kBoundingBoxEffect);
    boundingBoxMaterial = renderer->CreateMaterial(boxEffect, fmt::format("BBox Material {}", name));
    boundingBoxMaterial->SetProperty("bboxColor", renderer::ShaderConstantValue(TVector4<float>{1, 0, 0, 0.25f}));
    // Half the size on each axis, to go with the centre: x from -1 to 3 gives a half size of 2
    // around 1.
    boundingBoxMaterial->SetProperty(
        "bboxDimensions",
        renderer::ShaderConstantValue(TVector3<float>{(bounds.max.x - bounds.min.x) * 0.5f,
                                                      (bounds.max.y - bounds.min.y) * 0.5f,
                                                      (bounds.max.z - bounds.min.z) * 0.5f}));
    boundingBoxMaterial->SetProperty("bboxOrigin", renderer::ShaderConstantValue(center));
}

bool UberObject::Render()
{
    renderer::Renderer* renderer = renderer::GetRenderer();
    // Checked before BeginRegion, so that this early return leaves no region open.
    if (renderer == nullptr || !renderer->adapter)
        return true;
    renderer->adapter->BeginRegion(name.c_str());
    const TMatrix4<float> identity;
    for (size_t i = 0; i < drawViews.size(); ++i)
    {
        // A mesh whose streams were not made has nothing bound.
        if (drawViews[i].dataBindings.empty() || drawViews[i].indexBinding == nullptr)
            continue;
        const int32_t index = materialIndices[i];
        // Three cases: a negative index takes the own material, an index inside `materials` takes
        // that entry, and one beyond it gives null. With two materials, index 2 gives null.
        renderer::Material* drawMaterial =
            index < 0 ? material.get()
                      : (static_cast<size_t>(index) < materials.size() ? materials[index].get() : nullptr);
        renderer->DrawAll(drawViews[i], drawMaterial, identity);
    }
    if (boundingBoxMaterial)
    {
        graphics::DrawCommand box;
        box.first = 0;
        box.count = 24;
        box.instanceCount = 0;
        renderer->DrawProcedural(graphics::PrimitiveTopology::Lines, boundingBoxMaterial.get(), box, identity);
    }
    renderer->adapter->EndRegion();
    return true;
}

void AddUberObjects(const CommandLine& commandLine,
                    const std::function<void(std::unique_ptr<renderer::RenderObject>)>& add)
{
    struct Model
    {
        const char* key;
        const char* file;
        const char* objectName;
    };
    static constexpr Model kModels[] = {{"spider", "spider.fbx", "Spider"},
                                        {"bee", "bee.glb", "Bee"},
                                        {"trex", "trex.glb", "T-Rex"},
                                        {"dragon", "dragon.glb", "Dragon"}};
    renderer::Renderer* renderer = renderer::GetRenderer();
    const std::string folder = (renderer != nullptr ? renderer->appDataPath : std::string(".")) + "/Studio/TestModels/";
    const std::string list = commandLine.GetOption("show-uber-object", std::string("dragon"));
    // "bee,trex" gives "bee" from 0 to 3, then "trex" from 4 to 8, and start 9 ends the loop. An
    // empty list or a trailing comma yields an empty entry that matches no key. Entries are
    // compared exactly, so a space after a comma makes one unknown, and a repeated key adds
    // another object.
    for (size_t start = 0; start <= list.size();)
    {
        const size_t comma = std::min(list.find(',', start), list.size());
        const std::string_view entry(list.data() + start, comma - start);
        for (const Model& model : kModels)
            if (entry == model.key)
            {
                auto object = std::make_unique<UberObject>(folder + model.file);
                // Set after the constructor has run, so Render's region shows this name while the
                // box material keeps the one built from the path.
                object->name = model.objectName;
                add(std::move(object));
            }
        start = comma + 1;
    }
}
} // namespace ke::studio
