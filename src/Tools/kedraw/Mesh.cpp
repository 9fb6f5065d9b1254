/*
 * Loads the meshes of a model, or generates one shape, reports their sizes and bounds, and draws
 * those the camera can see into a small offscreen picture. Mesh() collects Shown records, tests
 * each bounding sphere against the view and hands pointers to the remaining ones to DrawMeshes.
 * That function writes two effects into a scratch folder, gives each mesh a render object with its
 * own material and renders a frame, then a second one if a Lua script is to change the first
 * material. The records borrow textures and the renderer is installed globally, so the nested
 * blocks end the users before what they use is torn down.
 */
#include "Tools/kedraw/Kedraw.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FileStream.h"
#include "Core/Image/Image.h"
#include "Core/KEAny/KEAny.h"
#include "Core/Lua/LuaRegCore.h"
#include "Core/Math/Camera.h"
#include "Core/Math/CommandLine.h"
#include "Core/Misc/StringUtils.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/LuaDocClass.h"
#include "Graphics/Adapter.h"
#include "Renderer/Effect.h"
#include "Renderer/FrustumPlanes.h"
#include "Renderer/Material.h"
#include "Renderer/MeshManager.h"
#include "Renderer/RenderObject.h"
#include "Renderer/RenderTarget.h"
#include "Renderer/Renderer.h"
#include "Renderer/TextureManager.h"
#include "Renderer/Textures/Sampler.h"
#include "Studio/Render/ModelImport.h"
#include "Tools/Common/ToolAdapter.h"
#include "Tools/kedraw/AssetFiles.h"

#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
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
namespace fs = std::filesystem;

// Edge of the square picture in pixels. The target, the viewport and the read-back all use it, and
// a square fits the camera's aspect of 1.
constexpr uint32_t kPictureSize = 64;

// Each mesh in the start-up camera's view, its diffuse texture unfiltered
// (without KE_MESH_UV, a mesh without texture coordinates, white) times the
// tint.
constexpr const char* kMeshShader = R"(KE_BINDING(0) uniform mat
{
    mat4 h_viewProjPersp;
    mat4 h_model;
    vec3 u_tint;
};
#if defined(KE_MESH_UV)
KE_BINDING(1) uniform sampler2D u_texture;
#endif

#if defined(KE_SHADER_VERTEX)
KE_LOCATION(0) in vec3 v_position0;
#if defined(KE_MESH_UV)
KE_LOCATION(1) in vec2 v_texCoord0;
KE_LOCATION(0) out vec2 f_texCoord;
#endif
void KEMain()
{
#if defined(KE_MESH_UV)
    f_texCoord = v_texCoord0;
#endif
    keSetPosition(h_viewProjPersp * h_model * vec4(v_position0, 1.0));
}
#elif defined(KE_SHADER_FRAGMENT)
#if defined(KE_MESH_UV)
KE_LOCATION(0) in vec2 f_texCoord;
#endif
KE_LOCATION(0) out vec4 o_color;
void KEMain()
{
#if defined(KE_MESH_UV)
    o_color = texture(u_texture, f_texCoord) * vec4(u_tint, 1.0);
#else
    o_color = vec4(u_tint, 1.0);
#endif
}
#endif
)";

// One mesh on its way from loading to drawing. DrawMeshes receives pointers to these records, so
// the vector that holds them must not grow or move once the view test has begun.
struct Shown
{
    std::string name;
    std::shared_ptr<renderer::Mesh> mesh;
    // Borrowed from the texture manager, which has to outlive the record. Null is no error: the
    // mesh is then drawn with the white texel.
    graphics::ITexture* texture = nullptr;
    // Chooses between the two effects. A generated shape sets just the name and mesh, so it keeps
    // these defaults and is drawn by the textured effect with the white texel.
    bool uv = true;
};

// Ties a mesh to a material for the renderer. It shares ownership of the mesh because
// GetVertexBuffer hands out a pointer into it, which stays valid as long as the object lives.
class MeshObject final : public renderer::RenderObject
{
public:
    MeshObject(const Shown& shown, std::shared_ptr<renderer::Material> material)
        : RenderObject(shown.name, std::move(material)), m_mesh(shown.mesh)
    {
    }
    renderer::VertexBufferView* GetVertexBuffer() override { return &m_mesh->vertexBuffer.view; }

private:
    std::shared_ptr<renderer::Mesh> m_mesh;
};

// "sphere:R,X,Y", "torus:SEGMENTS,RING,TUBE", "box:W,H,D" or "plane:W,H".
std::shared_ptr<renderer::Mesh> Generate(renderer::MeshManager& manager, const std::string& spec)
{
    const size_t colon = spec.find(':');
    const std::string shape = spec.substr(0, colon);
    std::vector<float> values;
    // Without a colon the list stays empty and no shape below matches. strtof turns text that is
    // not a number into 0, so a misspelt value still counts towards the number of values.
    if (colon != std::string::npos)
        for (const std::string& item : SplitString(spec.substr(colon + 1), ","))
            values.push_back(std::strtof(item.c_str(), nullptr));
    // The number of values must match exactly, and the counts lose any fraction in the cast:
    // "sphere:1,16,8" calls GetSphere(1, 16, 8), while "sphere:1,16" falls through to the empty
    // result.
    if (shape == "sphere" && values.size() == 3)
        return manager.GetSphere(values[0], uint32_t(values[1]), uint32_t(values[2]));
    if (shape == "torus" && values.size() == 3)
        return manager.GetTorus(uint32_t(values[0]), values[1], values[2]);
    if (shape == "box" && values.size() == 3)
        return manager.GetBox(values[0], values[1], values[2]);
    if (shape == "plane" && values.size() == 2)
        return manager.GetPlane(values[0], values[1]);
    // An unknown shape or a wrong number of values ends here; Mesh() turns the empty pointer into
    // exit status 1.
    return {};
}

// A texture file named by a model is read only from inside the model's
// folder: an absolute name, or one whose ".." leads out, is refused.
bool InsideFolder(const std::string& name)
{
    // Normalising first folds inner ".." parts, so that testing the first part is enough:
    // "a/../b.png" becomes "b.png" and passes, "a/../../b.png" becomes "../b.png" and is refused.
    // This works on the spelling alone and does not touch the disk.
    const std::filesystem::path relative = std::filesystem::path(name).lexically_normal();
    // The root name is tested separately because on Windows a name such as "C:b.png" has a drive
    // and yet is not absolute.
    return !name.empty() && !relative.is_absolute() && !relative.has_root_name() && relative.begin() != relative.end() &&
           *relative.begin() != "..";
}

// The diffuse texture of the mesh's material through the texture manager:
// embedded ("*N") from the model's bytes, else a file beside the model.
graphics::ITexture* LoadTexture(renderer::TextureManager& textures, const aiScene& scene, const aiMesh& mesh,
                                const std::filesystem::path& folder)
{
    if (mesh.mMaterialIndex >= scene.mNumMaterials)
        return nullptr;
    aiString path;
    if (scene.mMaterials[mesh.mMaterialIndex]->GetTexture(aiTextureType_DIFFUSE, 0, &path) != AI_SUCCESS)
        return nullptr;
    const std::string name = path.C_Str();
    graphics::ITexture* texture = nullptr;
    // Embedded textures are looked up before the folder check, since a name such as "*0" refers to
    // data in the scene and not to a file.
    if (const aiTexture* embedded = scene.GetEmbeddedTexture(path.C_Str()))
    {
        // In assimp a height of 0 marks a compressed image file held in memory, and mWidth is then
        // its length in bytes, which is why mWidth is passed as the size below. With any other
        // height the data is raw texels.
        if (embedded->mHeight != 0)
        {
            std::printf("texture %s: uncompressed embedded textures are not read\n", name.c_str());
            return nullptr;
        }
        texture = textures.RequestTexture(name, reinterpret_cast<const uint8_t*>(embedded->pcData),
                                          embedded->mWidth, false);
    }
    else if (!InsideFolder(name))
    {
        std::printf("texture %s: refused, it lies outside the model's folder\n", name.c_str());
        return nullptr;
    }
    else
        texture = textures.RequestTexture((folder / name).lexically_normal().string(), false);
    // A texture that could not be had gives null without affecting the exit status, as Mesh()
    // stores the pointer as it is.
    if (texture != nullptr)
        std::printf("texture %s: %u x %u\n", name.c_str(), texture->GetDesc()->width, texture->GetDesc()->height);
    return texture;
}

// One white texel for the meshes without a texture.
graphics::ITexture* WhiteTexture(renderer::TextureManager& textures)
{
    // The texel is encoded as a PNG so that it can take the same in-memory route through the
    // texture manager as an embedded picture.
    const uint8_t white[4] = {255, 255, 255, 255};
    std::vector<uint8_t> png;
    if (!Image({1, 1}, white, sizeof white, PixelFormat::RGBA8888).SaveAsPNG(0, 0, png))
        return nullptr;
    return textures.RequestTexture("#white", png.data(), png.size(), false);
}

// The picture the camera sees, its top row the file's first. An image's
// first row in memory is the file's last; OpenGL reads the bottom row
// first, the other back ends the top one.
bool SavePicture(graphics::IAdapter& adapter, graphics::ITexture* texture, const std::string& output)
{
    const uint32_t row = kPictureSize * 4;
    std::vector<uint8_t> pixels(kPictureSize * row);
    // The region holds begin and end pairs for the whole picture and a single slice. A row is 64 *
    // 4 = 256 bytes, so the buffer takes 64 * 256 = 16384 bytes.
    const graphics::TextureRegion region{0, kPictureSize, 0, kPictureSize, 0, 1};
    if (texture == nullptr || !adapter.ReadTexture(texture, &region, 0, 1, PixelFormat::RGBA8888, pixels.data(), 0))
        return false;
    // Brings the rows into the bottom-first order that the image code expects. Row 0 trades places
    // with row 63 and so on up to 31 with 32; going past half the height would swap them all back.
    if (adapter.GetType() != graphics::AdapterType::GL)
        for (uint32_t y = 0; y < kPictureSize / 2; ++y)
            std::swap_ranges(pixels.begin() + y * row, pixels.begin() + (y + 1) * row,
                             pixels.begin() + (kPictureSize - 1 - y) * row);
    const Image image({int(kPictureSize), int(kPictureSize)}, pixels.data(), pixels.size(), PixelFormat::RGBA8888);
    std::vector<uint8_t> png;
    return image.SaveAsPNG(0, 0, png) && FileStream::WriteFile(output, png.data(), png.size());
}

// The effect of the mesh shader, with or without texture coordinates,
// written into `root`.
std::shared_ptr<Asset> MakeEffect(const fs::path& root, bool uv)
{
    // The name keeps the two variants apart, as both write their shader and effect files into the
    // same folder.
    const std::string name = uv ? "mesh" : "plain";
    const fs::path shaderPath = root / (name + ".glsl");
    // The define must stand before the shader text, because both stages test it to decide whether
    // texture coordinates and the sampler exist.
    if (!FileStream::WriteFile(shaderPath, (uv ? "#define KE_MESH_UV\n" : "") + std::string(kMeshShader)))
        return nullptr;
    const auto shader = Assets::UpdateAssetByFile(shaderPath.generic_string(), AssetFileAdded);
    if (!shader)
        return nullptr;
    auto effect = std::make_shared<renderer::Effect>();
    // Both stages link to the same file; KE_SHADER_VERTEX and KE_SHADER_FRAGMENT select the part
    // that each one compiles.
    effect->shaderFiles[graphics::ShaderType::Vertex] = AssetLink(shader);
    effect->shaderFiles[graphics::ShaderType::Fragment] = AssetLink(shader);
    effect->attachmentMask = {"Color0", "Depth"};
    return SaveAsset(root / (name + ".keEffect"), effect);
}

// Runs the script with the material as the global `material`; false
// (after one line saying why) when the file does not read or the chunk
// fails.
bool RunScript(const std::string& path, const std::shared_ptr<renderer::Material>& material)
{
    std::string code;
    if (!FileStream::ReadBinaryFile(path, code))
    {
        std::fprintf(stderr, "kedraw: cannot read '%s'\n", path.c_str());
        return false;
    }
    // The Lua state lives only for this call, so nothing a script stores in its globals lasts
    // beyond it. What carries over to the second frame is the change made to the material itself.
    lua::State state;
    luaL_openlibs(state.Lua());
    LuaDocClass::LuaDocBegin();
    LuaReg_Core(lua::StateView(state), false);
    renderer::Material::LuaReg(state);
    // With no mesh in view there is no material. The script still runs, but its global `material`
    // is then nil.
    if (material)
    {
        KEAny value;
        value.Set(material);
        state.Set("material", value.ToLuaObj(state.Lua()));
    }
    // The leading "@" tells Lua that the chunk name is a file name, so its error messages start
    // with the path and line.
    const lua::ProtectedResult result = state.Run(code, "@" + path);
    // Flushed before the error is written, so that what the script printed comes out ahead of the
    // message on stderr.
    std::fflush(stdout);
    if (!result.ok)
        std::fprintf(stderr, "kedraw: %s\n", result.error.c_str());
    return result.ok;
}

// Clears the picture to transparent black and draws the objects into it.
void DrawFrame(renderer::Renderer& renderer, graphics::IRenderTarget* layer,
               const std::vector<std::unique_ptr<MeshObject>>& objects)
{
    renderer.SetRenderTarget(layer);
    graphics::ClearValue colour{{0, 0, 0, 0}};
    renderer.adapter->ClearRenderTarget(layer, graphics::Bits(graphics::RTAttachmentFlags::Color0), &colour,
                                        graphics::GfxResourceStateTransitionMode::Transition);
    graphics::ClearValue depth{};
    // Depth 1 is the far end of the range, so the first surface drawn at a pixel is not hidden by
    // what an earlier frame left there.
    depth.depthStencil = {1.0f, 0};
    renderer.adapter->ClearRenderTarget(layer, graphics::Bits(graphics::RTAttachmentFlags::Depth), &depth,
                                        graphics::GfxResourceStateTransitionMode::Transition);
    for (const auto& object : objects)
        object->Render();
    // The target is unbound and the work flushed before returning, because the caller may read the
    // picture back next.
    renderer.SetRenderTarget(nullptr);
    renderer.adapter->Flush(true);
}

// Draws one render object per mesh in view into a picture seen from the
// camera (RGBA8888 + Depth24); with a script, runs it over the first
// object's material and draws a second frame. Given a path, saves the last
// frame top row first.
bool DrawMeshes(renderer::Renderer& renderer, renderer::TextureManager& textures, CameraView& camera,
                const std::vector<const Shown*>& inView, const std::string* script, const std::string* output)
{
    const fs::path root = MakeScratchFolder("kedraw-mesh");
    if (root.empty())
    {
        std::fputs("kedraw: no private temporary folder could be made\n", stderr);
        return false;
    }
    // Stays false unless the frame is reached, so a failure in any of the preparations below is
    // reported to Mesh() as a failed draw.
    bool drawn = false;
    {
        std::error_code error;
        Assets::AddSource(root.generic_string(), "kedraw", false, true, true, true);
        const std::shared_ptr<Asset> textured = MakeEffect(root, true);
        const std::shared_ptr<Asset> plain = MakeEffect(root, false);
        // The materials hold the raw pointer taken from this sampler, so it has to stay in scope
        // until the objects are cleared at the end of the block. Filtering is off, so texels reach
        // the picture unblended.
        renderer::Sampler sampler;
        sampler.params.filtering = graphics::TextureFiltering::None;
        graphics::ISampler* point = sampler.GetResource();
        graphics::ITexture* white = WhiteTexture(textures);
        const auto target = renderer.CreateRenderTarget("kedraw mesh", 3, kPictureSize, kPictureSize, 1,
                                                        {PixelFormat::RGBA8888, PixelFormat::Depth24});
        std::vector<std::unique_ptr<MeshObject>> objects;
        if (!error && textured && plain && point != nullptr && white != nullptr && target)
            for (const Shown* shown : inView)
            {
                auto material = std::make_shared<renderer::Material>(AssetLink(shown->uv ? textured : plain),
                                                                     shown->name);
                if (renderer::Effect* effect = material->GetEffect())
                    // White unless a script tints the mesh.
                    effect->propertyDefaults["u_tint"] = TVector3<float>{1, 1, 1};
                // The plain effect declares no u_texture, so the property is set only for the
                // variant that has one.
                if (shown->uv)
                    material->SetProperty("u_texture",
                                          renderer::TexturePair{shown->texture ? shown->texture : white, point});
                objects.push_back(std::make_unique<MeshObject>(*shown, std::move(material)));
            }
        if (!error && textured && plain && point != nullptr && white != nullptr && target)
        {
            graphics::IRenderTarget* layer = target->layerTargets[0].Get();
            const int32_t size = static_cast<int32_t>(kPictureSize);
            // DrawFrame relies on this context and on eye 0: they supply the viewport and the
            // camera matrices for both frames.
            renderer.SetViewContext(0, renderer::Context({0, 0, size, size}, camera.GetWorldMatrix(),
                                                         camera.GetProjection().GetMatrix(), {}));
            renderer.currentEye = 0;
            DrawFrame(renderer, layer, objects);
            drawn = true;
            if (script != nullptr)
            {
                // The script's result replaces the success of the first frame. The second frame is
                // drawn even after a failed script, but the picture is then not saved, since
                // saving requires `drawn`.
                drawn = RunScript(*script, objects.empty() ? nullptr : objects.front()->material);
                DrawFrame(renderer, layer, objects);
            }
            graphics::ITexture* picture = layer->GetAttachment(graphics::Bits(graphics::RTAttachmentFlags::Color0));
            if (drawn && output != nullptr && !SavePicture(*renderer.adapter, picture, *output))
            {
                std::fputs("kedraw: the picture could not be saved\n", stderr);
                drawn = false;
            }
            renderer.ReleasePipelineStates(layer);
        }
        // The objects own materials that link to the effect assets, so they go before the asset
        // database is reset below.
        objects.clear();
        if (target)
            renderer.RemoveRenderTarget(target);
    }
    // Runs after the block has released its own asset pointers. The folder is deleted last, once
    // the assets loaded from it are dropped, and a failure to delete it does not change the
    // result.
    asset::detail::ResetDatabase();
    renderer::ReleaseLoadedEffectShaders();
    std::error_code error;
    fs::remove_all(root, error);
    return drawn;
}
void Print(const Shown& shown)
{
    const renderer::Mesh& mesh = *shown.mesh;
    // A mesh without an index stream is reported with 0 indices.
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
    // Exactly one source is wanted. A model needs two positional arguments, the second being its
    // path; with --gen, having two means that a model was named as well. Both cases print the
    // usage line.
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
    // The block destroys the meshes, the importer and both managers while the renderer they were
    // created with still exists. Inside it the meshes are declared after the managers and so are
    // destroyed before them.
    int status = 0;
    {
        renderer::MeshManager manager(renderer.get());
        renderer::TextureManager textures(renderer.get());
        std::vector<Shown> meshes;
        Assimp::Importer importer;
        std::string error;
        if (gen != nullptr)
        {
            if (auto mesh = Generate(manager, *gen))
                meshes.push_back({*gen, std::move(mesh)});
            else
                status = 1;
        }
        else if (const aiScene* scene = studio::ReadModelFile(importer, positional[1], aiProcess_Triangulate, error))
        {
            // The scene belongs to the importer, which must stay alive throughout this loop. A
            // mesh that cannot be built sets the status to 1, but the others are still printed and
            // drawn.
            for (unsigned int i = 0; i < scene->mNumMeshes; ++i)
            {
                const aiMesh& source = *scene->mMeshes[i];
                // Unnamed meshes are called after their index, so the first one becomes "mesh0".
                const std::string name = source.mName.length > 0 ? source.mName.C_Str() : "mesh" + std::to_string(i);
                graphics::ITexture* texture =
                    LoadTexture(textures, *scene, source, std::filesystem::path(positional[1]).parent_path());
                if (auto mesh = manager.GetMesh(name, source))
                    meshes.push_back({name, std::move(mesh), texture, source.mTextureCoords[0] != nullptr});
                else
                    status = 1;
            }
        }
        else
        {
            std::fprintf(stderr, "kedraw: %s\n", error.c_str());
            status = 1;
        }

        // The camera a fresh renderer starts with, looking down -z from
        // (5, 2, 15): every mesh whose bounding sphere lies outside is culled.
        CameraView camera({0.0f, 0.0f, 0.0f}, {5.0f, 2.0f, 15.0f}, CameraProjection(0.1f, 10000.0f, 75.0f, 1.0f));
        renderer::FrustumPlanes frustum;
        frustum.SetFromCamera(camera);
        std::vector<const Shown*> inView;
        for (const Shown& shown : meshes)
        {
            Print(shown);
            const renderer::AABB3f& box = shown.mesh->bounds;
            // The sphere around the box is centred on it and reaches its corners. Bounds from (-1,
            // -1, -1) to (1, 1, 1) give the centre (0, 0, 0) and the radius sqrt(3), about 1.732.
            // As the sphere is larger than the box, a mesh just outside the view may still count
            // as visible.
            const TVector3<float> centre{(box.min.x + box.max.x) * 0.5f, (box.min.y + box.max.y) * 0.5f,
                                         (box.min.z + box.max.z) * 0.5f};
            const TVector3<float> half{box.max.x - centre.x, box.max.y - centre.y, box.max.z - centre.z};
            const float radius = std::sqrt(half.x * half.x + half.y * half.y + half.z * half.z);
            if (frustum.IntersectsSphere(centre, radius))
                inView.push_back(&shown);
        }
        std::printf("culled: %zu\n", meshes.size() - inView.size());
        // Called even when nothing is in view or a mesh failed, so a script still runs and --out
        // can still save an empty picture. Success here does not clear an earlier status of 1.
        if (!DrawMeshes(*renderer, textures, camera, inView, commandLine.FindOption("lua"),
                        commandLine.FindOption("out")))
            status = 1;
    }
    // Done while the renderer is still alive and still the global one; the unique_ptr destroys it
    // only on return.
    renderer->ReleaseShaderConstantProvider();
    renderer::SetRenderer(nullptr);
    return status;
}
} // namespace ke::kedraw
