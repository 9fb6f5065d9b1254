#include "Studio/Render/DummyRTXScene.h"

#include "Core/File/FilePath.h"
#include "Core/Image/Image.h"
#include "Core/System/Log.h"
#include "Graphics/Adapter.h"
#include "Renderer/Context.h"
#include "Renderer/Renderer.h"

#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace ke::studio
{
namespace
{
// Triangulate, ValidateDataStructure, SortByPType, OptimizeMeshes.
constexpr unsigned kImportFlags = aiProcess_Triangulate | aiProcess_ValidateDataStructure | aiProcess_SortByPType |
                                  aiProcess_OptimizeMeshes;
static_assert(kImportFlags == 0x208408);

// The embedded texture "*N" of the material's first texture of the type,
// decoded to four channels; none for a file path, a bad index or raw texels.
std::unique_ptr<renderer::Texture> LoadEmbeddedTexture(const aiScene& scene, const aiMaterial& material,
                                                       aiTextureType type)
{
    if (aiGetMaterialTextureCount(&material, type) == 0)
        return nullptr;
    aiString file;
    if (aiGetMaterialString(&material, AI_MATKEY_TEXTURE(type, 0), &file) != aiReturn_SUCCESS ||
        file.C_Str()[0] != '*')
        return nullptr;
    char* end = nullptr;
    const unsigned long index = std::strtoul(file.C_Str() + 1, &end, 10);
    if (end == file.C_Str() + 1 || *end != '\0' || index >= scene.mNumTextures || scene.mTextures == nullptr)
        return nullptr;
    const aiTexture* embedded = scene.mTextures[index];
    if (embedded == nullptr || embedded->mHeight != 0 || embedded->pcData == nullptr)
        return nullptr;
    Image image(reinterpret_cast<const uint8_t*>(embedded->pcData), embedded->mWidth, 4);
    if (!image.IsValid())
        return nullptr;
    renderer::SamplerParams sampler;
    sampler.filtering = graphics::TextureFiltering::None;
    sampler.maxAnisotropy = 1.0f;
    return std::make_unique<renderer::Texture>("UberObjectData", sampler, graphics::ResourceUsage::Static,
                                               std::move(image), true, false);
}

graphics::SamplerDesc ClampedSampler(graphics::TextureFiltering filtering, float maxAnisotropy)
{
    graphics::SamplerDesc desc;
    desc.filtering = filtering;
    desc.maxAnisotropy = maxAnisotropy;
    desc.compareEnable = false;
    desc.compareFunc = graphics::CompareFunc::Always;
    desc.borderColor = graphics::SamplerBorderColor::BlackTransparentFloat;
    return desc;
}

void WritePointer(const void* pointer, void* dst)
{
    std::memcpy(dst, &pointer, sizeof pointer);
}

void WriteTexture(graphics::ITexture* texture, graphics::ISampler* sampler, void* dst)
{
    const graphics::ShaderTextureBinding binding{texture, sampler};
    std::memcpy(dst, &binding, sizeof binding);
}

graphics::ITexture* ResourceOf(const std::unique_ptr<renderer::Texture>& texture)
{
    return texture ? texture->GetResource() : nullptr;
}
} // namespace

bool RTXSceneModel::Load(const std::string& path)
{
    renderer::Renderer* renderer = renderer::GetRenderer();
    const std::string absolute = std::filesystem::absolute(std::filesystem::path(path)).generic_string();
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(absolute, kImportFlags);
    if (scene == nullptr || renderer == nullptr)
    {
        KE_LOG_ERROR("loading {} failed by {}", path, importer.GetErrorString());
        return false;
    }
    meshes.clear();
    bounds = {};
    const std::string fileName = std::filesystem::path(path).filename().generic_string();
    for (unsigned i = 0; i < scene->mNumMeshes; ++i)
    {
        const aiMesh& source = *scene->mMeshes[i];
        if (scene->HasMaterials() && source.mMaterialIndex < scene->mNumMaterials)
        {
            const aiMaterial& material = *scene->mMaterials[source.mMaterialIndex];
            albedo = LoadEmbeddedTexture(*scene, material, aiTextureType_DIFFUSE);
            normal = LoadEmbeddedTexture(*scene, material, aiTextureType_NORMALS);
            orm = LoadEmbeddedTexture(*scene, material, aiTextureType_LIGHTMAP);
        }
        // A mesh that cannot be built is logged by the mesh manager and
        // left out.
        std::shared_ptr<renderer::Mesh> mesh = renderer->meshManager->LoadFromAiMesh(
            source, "UberObjectData VTX data - " + fileName + " " + std::to_string(i));
        if (!mesh || !mesh->vertexBuffer.indexStream || mesh->vertexBuffer.dataStreams.empty())
            continue;
        bounds.Extend(mesh->bounds.min);
        bounds.Extend(mesh->bounds.max);
        meshes.push_back(std::move(mesh));
    }
    return true;
}

DummyRTXScene::DummyRTXScene()
    : RenderObject("DummyRTXScene"), rayTracing("PSO - DummyRTXScene", kImageSide, kImageSide)
{
    renderer::Renderer* renderer = renderer::GetRenderer();
    if (!RayTracingEnabled() || renderer == nullptr)
        return;
    if (!model.Load(renderer->appDataPath + "/" + kModelPath))
    {
        KE_LOG_ERROR("Failed to initialize UberObjectData");
        return;
    }
    if (model.meshes.empty())
    {
        KE_LOG_ERROR("Failed to create bottom level acceleration structure");
        return;
    }
    // One geometry per mesh: its index stream and its first vertex stream.
    std::vector<const graphics::VertexStream*> indexStreams;
    std::vector<const graphics::VertexStream*> vertexStreams;
    for (const std::shared_ptr<renderer::Mesh>& mesh : model.meshes)
    {
        indexStreams.push_back(&mesh->vertexBuffer.indexStream->binding);
        vertexStreams.push_back(&mesh->vertexBuffer.dataStreams.front()->binding);
    }
    const RayTracingNames names{"DummyRTXScene BLAS",
                                "DummyRTXScene TLAS",
                                {"Studio/Shaders/scene.rgen", "Studio/Shaders/scene.rmiss",
                                 "Studio/Shaders/scene.rchit"},
                                "DummyRTXScene storage texture"};
    if (const char* failure = rayTracing.Build(indexStreams, vertexStreams, names))
    {
        KE_LOG_ERROR("{}", failure);
        return;
    }
    if (MakeSkyBox())
        MakeSamplers();
}

DummyRTXScene::~DummyRTXScene()
{
    linearSampler.Reset();
    trilinearSampler.Reset();
    skyBox.Reset();
    rayTracing.storageTexture.Reset();
    rayTracing.shaderBindingTable.Reset();
    rayTracing.topLevel.Reset();
    rayTracing.bottomLevel.Reset();
}

bool DummyRTXScene::MakeSkyBox()
{
    renderer::Renderer& renderer = *renderer::GetRenderer();
    // Cube face order: +X, -X, +Y, -Y, +Z, -Z.
    static constexpr const char* kFaces[6] = {"posx", "negx", "posy", "negy", "posz", "negz"};
    std::vector<Image> faces(6);
    for (size_t i = 0; i < 6; ++i)
    {
        const std::string path = renderer.appDataPath + "/Studio/Textures/skybox/clouds_" + kFaces[i] + ".bmp";
        // A face that does not load is logged by the image itself.
        if (!faces[i].LoadFromFile(FilePath(path)) || faces[i].levels.empty())
            return false;
        if (faces[i].format != faces[0].format)
            return false;
    }
    const Image::MipLevel& first = faces[0].levels[0];
    for (size_t i = 1; i < 6; ++i)
    {
        const Image::MipLevel& level = faces[i].levels[0];
        if (level.width != first.width || level.height != first.height || level.byteSize != first.byteSize ||
            level.pixels == nullptr)
        {
            KE_LOG_ERROR("Sky box face clouds_{} is {} x {}, not {} x {} as clouds_posx: no sky box", kFaces[i],
                         level.width, level.height, first.width, first.height);
            return false;
        }
    }
    std::vector<uint8_t> pixels;
    pixels.reserve(size_t{first.byteSize} * 6);
    for (const Image& face : faces)
        pixels.insert(pixels.end(), face.levels[0].pixels, face.levels[0].pixels + face.levels[0].byteSize);

    graphics::TextureDesc desc;
    desc.type = graphics::TextureType::TextureCube;
    desc.format = PixelFormat::RGBA8888;
    desc.usage = static_cast<uint32_t>(graphics::GfxITextureUsage::UsageTransferDstBIT) |
                 static_cast<uint32_t>(graphics::GfxITextureUsage::UsageSampledBIT);
    desc.width = static_cast<uint32_t>(first.width);
    desc.height = static_cast<uint32_t>(first.height);
    desc.depth = 1;
    desc.layerCount = 6;
    desc.mipCount = 1;
    skyBox = renderer.adapter->CreateTexture(&desc, faces[0].format, pixels.data(), false,
                                             "DummyRTXScene skybox texture");
    if (!skyBox)
    {
        KE_LOG_ERROR("Failed to create target texture for RTX rendering");
        return false;
    }
    return true;
}

void DummyRTXScene::MakeSamplers()
{
    graphics::IAdapter& adapter = *renderer::GetRenderer()->adapter;
    const graphics::SamplerDesc trilinear = ClampedSampler(graphics::TextureFiltering::Trilinear, 8.0f);
    trilinearSampler = adapter.CreateSampler(&trilinear, "DummyRTXScene trilinear texture sampler");
    if (!trilinearSampler)
    {
        KE_LOG_ERROR("Failed to create trilinear texture sampler for RTX rendering");
        return;
    }
    const graphics::SamplerDesc linear = ClampedSampler(graphics::TextureFiltering::Linear, 1.0f);
    linearSampler = adapter.CreateSampler(&linear, "DummyRTXScene linear texture sampler");
    if (!linearSampler)
        KE_LOG_ERROR("Failed to create linear texture sampler for RTX rendering");
}

bool DummyRTXScene::Render()
{
    if (!RayTracingEnabled())
        return true;
    graphics::IAdapter& adapter = *renderer::GetRenderer()->adapter;
    adapter.BeginRegion(name.c_str());
    rayTracing.TraceAndCopy(*this, kDestinationY, name);
    adapter.EndRegion();
    return true;
}

TMatrix4<float> DummyRTXScene::ViewInverse() const
{
    const TVector3<float>& low = model.bounds.min;
    const TVector3<float>& high = model.bounds.max;
    const TVector3<float> centre{(low.x + high.x) * 0.5f, (low.y + high.y) * 0.5f, (low.z + high.z) * 0.5f};
    const TMatrix4<float> back =
        TMatrix4<float>::Translation({-centre.x, -centre.y, -centre.z - 1.25f * (high.z - low.z)});
    return (back * CurrentViewContext().eyeInv).GetInverted();
}

TMatrix4<float> DummyRTXScene::ProjectionInverse() const
{
    // Y flipped, depth from [-1, 1] to [0, 1].
    const TMatrix4<float> clip({1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, 0.5f, 0}, {0, 0, 0.5f, 1});
    return (CurrentViewContext().projPersp * clip).GetInverted();
}

bool DummyRTXScene::QueryShaderConstant(const graphics::ShaderConstantRecord& uniform,
                                        graphics::GfxShaderResourceType, uint32_t, bool& skip, void* dst)
{
    const std::string& n = uniform.name;
    const renderer::Mesh* first = model.meshes.empty() ? nullptr : model.meshes.front().get();
    if (n == "topLevelAS")
        WritePointer(rayTracing.topLevel.Get(), dst);
    else if (n == "image")
        WriteTexture(rayTracing.storageTexture.Get(), nullptr, dst);
    else if (n == "cam")
        skip = true;
    else if (n == "cam.viewInverse")
        WriteMatrix(ViewInverse(), dst);
    else if (n == "cam.projInverse")
        WriteMatrix(ProjectionInverse(), dst);
    else if (n == "cam.proj")
        WriteMatrix(CurrentViewContext().projPersp, dst);
    else if (n == "vertices")
        WritePointer(first != nullptr ? first->vertexBuffer.dataStreams.front()->GetBuffer() : nullptr, dst);
    else if (n == "indices")
        WritePointer(first != nullptr ? first->vertexBuffer.indexStream->GetBuffer() : nullptr, dst);
    else if (n == "c_albedo")
        WriteTexture(ResourceOf(model.albedo), trilinearSampler.Get(), dst);
    else if (n == "c_orm")
        WriteTexture(ResourceOf(model.orm), trilinearSampler.Get(), dst);
    else if (n == "c_normal")
        WriteTexture(ResourceOf(model.normal), trilinearSampler.Get(), dst);
    else if (n == "skyBox")
        WriteTexture(skyBox.Get(), linearSampler.Get(), dst);
    else
        return false;
    return true;
}
} // namespace ke::studio
