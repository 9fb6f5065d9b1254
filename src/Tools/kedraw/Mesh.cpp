#include "Tools/kedraw/Kedraw.h"

#include "Core/Math/Camera.h"
#include "Core/Math/CommandLine.h"
#include "Core/Misc/StringUtils.h"
#include "Renderer/FrustumPlanes.h"
#include "Renderer/MeshManager.h"
#include "Renderer/Renderer.h"
#include "Renderer/TextureManager.h"
#include "Tools/Common/ToolAdapter.h"

#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ke::kedraw
{
namespace
{
struct Shown
{
    std::string name;
    std::shared_ptr<renderer::Mesh> mesh;
};

// "sphere:R,X,Y", "torus:SEGMENTS,RING,TUBE", "box:W,H,D" or "plane:W,H".
std::shared_ptr<renderer::Mesh> Generate(renderer::MeshManager& manager, const std::string& spec)
{
    const size_t colon = spec.find(':');
    const std::string shape = spec.substr(0, colon);
    std::vector<float> values;
    if (colon != std::string::npos)
        for (const std::string& item : SplitString(spec.substr(colon + 1), ","))
            values.push_back(std::strtof(item.c_str(), nullptr));
    if (shape == "sphere" && values.size() == 3)
        return manager.GetSphere(values[0], uint32_t(values[1]), uint32_t(values[2]));
    if (shape == "torus" && values.size() == 3)
        return manager.GetTorus(uint32_t(values[0]), values[1], values[2]);
    if (shape == "box" && values.size() == 3)
        return manager.GetBox(values[0], values[1], values[2]);
    if (shape == "plane" && values.size() == 2)
        return manager.GetPlane(values[0], values[1]);
    return {};
}

// A texture file named by a model is read only from inside the model's
// folder: an absolute name, or one whose ".." leads out, is refused.
bool InsideFolder(const std::string& name)
{
    const std::filesystem::path relative = std::filesystem::path(name).lexically_normal();
    return !name.empty() && !relative.is_absolute() && !relative.has_root_name() && relative.begin() != relative.end() &&
           *relative.begin() != "..";
}

// The diffuse texture of the mesh's material through the texture manager:
// embedded ("*N") from the model's bytes, else a file beside the model.
void LoadTexture(renderer::TextureManager& textures, const aiScene& scene, const aiMesh& mesh,
                 const std::filesystem::path& folder)
{
    if (mesh.mMaterialIndex >= scene.mNumMaterials)
        return;
    aiString path;
    if (scene.mMaterials[mesh.mMaterialIndex]->GetTexture(aiTextureType_DIFFUSE, 0, &path) != AI_SUCCESS)
        return;
    const std::string name = path.C_Str();
    graphics::ITexture* texture = nullptr;
    if (const aiTexture* embedded = scene.GetEmbeddedTexture(path.C_Str()))
    {
        if (embedded->mHeight != 0)
        {
            std::printf("texture %s: uncompressed embedded textures are not read\n", name.c_str());
            return;
        }
        texture = textures.RequestTexture(name, reinterpret_cast<const uint8_t*>(embedded->pcData),
                                          embedded->mWidth, false);
    }
    else if (!InsideFolder(name))
    {
        std::printf("texture %s: refused, it lies outside the model's folder\n", name.c_str());
        return;
    }
    else
        texture = textures.RequestTexture((folder / name).lexically_normal().string(), false);
    if (texture != nullptr)
        std::printf("texture %s: %u x %u\n", name.c_str(), texture->GetDesc()->width, texture->GetDesc()->height);
}

void Print(const Shown& shown)
{
    const renderer::Mesh& mesh = *shown.mesh;
    const uint32_t indices = mesh.vertexBuffer.indexStream ? mesh.vertexBuffer.indexStream->binding.elementCount : 0;
    std::printf("mesh %s: vertices %u, indices %u\n", shown.name.c_str(), mesh.vertexBuffer.view.vertexCount, indices);
    std::printf("  bounds %.6g %.6g %.6g to %.6g %.6g %.6g\n", mesh.bounds.min.x, mesh.bounds.min.y, mesh.bounds.min.z,
                mesh.bounds.max.x, mesh.bounds.max.y, mesh.bounds.max.z);
}
} // namespace

int Mesh(const CommandLine& commandLine)
{
    const auto& positional = commandLine.GetPositionalArguments();
    const std::string* gen = commandLine.FindOption("gen");
    if ((positional.size() != 2) == (gen == nullptr))
    {
        std::fputs("kedraw mesh MODEL | --gen sphere:R,X,Y|torus:N,RING,TUBE|box:W,H,D|plane:W,H\n", stderr);
        return 2;
    }
    graphics::AdapterDesc desc;
    ToolAdapter adapter("kedraw");
    if (const int failed = adapter.Prepare(commandLine, desc))
        return failed;
    std::unique_ptr<renderer::Renderer> renderer = renderer::Renderer::Create(desc, "", &commandLine, nullptr);
    if (!renderer)
        return 1;
    renderer::SetRenderer(renderer.get());
    int status = 0;
    {
        renderer::MeshManager manager(renderer.get());
        renderer::TextureManager textures(renderer.get());
        std::vector<Shown> meshes;
        Assimp::Importer importer;
        if (gen != nullptr)
        {
            if (auto mesh = Generate(manager, *gen))
                meshes.push_back({*gen, std::move(mesh)});
            else
                status = 1;
        }
        else if (const aiScene* scene = importer.ReadFile(positional[1], aiProcess_Triangulate))
        {
            for (unsigned int i = 0; i < scene->mNumMeshes; ++i)
            {
                const aiMesh& source = *scene->mMeshes[i];
                const std::string name = source.mName.length > 0 ? source.mName.C_Str() : "mesh" + std::to_string(i);
                if (auto mesh = manager.GetMesh(name, source))
                    meshes.push_back({name, std::move(mesh)});
                else
                    status = 1;
                LoadTexture(textures, *scene, source, std::filesystem::path(positional[1]).parent_path());
            }
        }
        else
        {
            std::fprintf(stderr, "kedraw: %s\n", importer.GetErrorString());
            status = 1;
        }

        // The camera a fresh renderer starts with, looking down -z from
        // (5, 2, 15): every mesh whose bounding sphere lies outside is culled.
        CameraView camera({0.0f, 0.0f, 0.0f}, {5.0f, 2.0f, 15.0f}, CameraProjection(0.1f, 10000.0f, 75.0f, 1.0f));
        renderer::FrustumPlanes frustum;
        frustum.SetFromCamera(camera);
        uint32_t culled = 0;
        for (const Shown& shown : meshes)
        {
            Print(shown);
            const renderer::AABB3f& box = shown.mesh->bounds;
            const TVector3<float> centre{(box.min.x + box.max.x) * 0.5f, (box.min.y + box.max.y) * 0.5f,
                                         (box.min.z + box.max.z) * 0.5f};
            const TVector3<float> half{box.max.x - centre.x, box.max.y - centre.y, box.max.z - centre.z};
            const float radius = std::sqrt(half.x * half.x + half.y * half.y + half.z * half.z);
            culled += frustum.IntersectsSphere(centre, radius) ? 0 : 1;
        }
        std::printf("culled: %u\n", culled);
    }
    renderer->ReleaseShaderConstantProvider();
    renderer::SetRenderer(nullptr);
    return status;
}
} // namespace ke::kedraw
