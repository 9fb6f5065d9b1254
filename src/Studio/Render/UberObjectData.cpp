/*
 * Converts assimp meshes into interleaved vertex bytes, index bytes and GPU streams, and decodes
 * textures embedded in the model. MakeMeshStreams ties the steps together for one mesh: the layout
 * decides the offsets and stride, the fill functions write bytes to match, and the streams are
 * created and uploaded from them. The caller's bounds grow with every mesh, so the caller resets
 * them once per model. UberObjectData::Load reads a file and Fill runs these steps over its
 * meshes, keeping the streams that its views point into.
 */
#include "Studio/Render/UberObjectData.h"

#include "Core/Image/Image.h"
#include "Core/Math/Color.h"
#include "Core/Math/MathFormat.h"
#include "Core/System/Log.h"
#include "Graphics/Enums.h"
#include "Renderer/Renderer.h"
#include "Studio/Render/ModelImport.h"

#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <charconv>
#include <cstring>
#include <filesystem>
#include <ostream>

namespace ke::renderer
{
// Placed in the namespace of AABB3f so that argument-dependent lookup finds it from other
// namespaces.
std::ostream& operator<<(std::ostream& stream, const AABB3f& box)
{
    return stream << "AABB3D[ " << box.min << ", " << box.max << " ]";
}
} // namespace ke::renderer

namespace ke::studio
{
// Stops the build when the constant and assimp's flags drift apart. FillIndexData leans on two of
// them: triangulation splits larger polygons, and sorting by primitive type puts points, lines and
// triangles into separate meshes, so one mesh has faces of one length.
static_assert(kUberImportFlags == (aiProcess_Triangulate | aiProcess_ValidateDataStructure | aiProcess_SortByPType |
                                   aiProcess_OptimizeMeshes));

namespace
{
using graphics::GfxVertexComponent;
using graphics::GfxVertexComponentFormat;
using graphics::VertexComponentLayout;

// Records the component at the running offset, then moves the offset past it, so components lie
// packed in the order of the calls. A three-float position at 0 puts the next component at 12.
void Append(std::vector<VertexComponentLayout>& layout, uint32_t& offset, GfxVertexComponent component,
            GfxVertexComponentFormat format)
{
    layout.push_back({component, format, offset, true});
    offset += static_cast<uint32_t>(graphics::GetDataTypeSize(format));
}

// `source` must hold at least `size` bytes. A copy rather than a typed store, so `vertex` needs no
// alignment.
void Write(uint8_t* vertex, const void* source, uint64_t size)
{
    std::memcpy(vertex, source, size);
}
} // namespace

// Uses the overload that reports through an error code: on failure the path comes back as it was
// given. The file need not exist, and the result has forward slashes.
std::string AbsoluteModelPath(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.generic_string();
}

// Lists only what the mesh has, in a fixed order; a position is taken for granted. Of several UV
// or colour channels only the first is used. With two-part UVs, colours and normals the offsets
// are 0, 12, 20 and 24.
std::vector<VertexComponentLayout> BuildVertexLayout(const aiMesh& mesh)
{
    std::vector<VertexComponentLayout> layout;
    uint32_t offset = 0;
    Append(layout, offset, GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec3);
    if (mesh.GetNumUVChannels() > 0)
        Append(layout, offset, GfxVertexComponent::TexCoord0,
               mesh.mNumUVComponents[0] == 2   ? GfxVertexComponentFormat::FloatVec2
               : mesh.mNumUVComponents[0] == 3 ? GfxVertexComponentFormat::FloatVec3
                                               : GfxVertexComponentFormat::Float);
    if (mesh.GetNumColorChannels() > 0)
        Append(layout, offset, GfxVertexComponent::Color0, GfxVertexComponentFormat::UInt8Vec4);
    if (mesh.HasNormals())
        Append(layout, offset, GfxVertexComponent::Normal0, GfxVertexComponentFormat::FloatVec3);
    if (mesh.HasTangentsAndBitangents())
    {
        Append(layout, offset, GfxVertexComponent::Tangent, GfxVertexComponentFormat::FloatVec3);
        Append(layout, offset, GfxVertexComponent::Bitangent, GfxVertexComponentFormat::FloatVec3);
    }
    return layout;
}

// `layout` must come from BuildVertexLayout for the same mesh, since the arrays it names are read
// without a null check. `bounds` is extended, never reset, so that one box can gather several
// meshes.
std::vector<uint8_t> FillVertexData(const aiMesh& mesh, const std::vector<VertexComponentLayout>& layout,
                                    renderer::AABB3f& bounds)
{
    const uint64_t stride = renderer::GetVertexLayoutStride(layout);
    // The product is taken in 64 bits. The bytes start at zero, which is what a component the
    // switch does not handle keeps.
    std::vector<uint8_t> data(stride * mesh.mNumVertices);
    for (const VertexComponentLayout& component : layout)
    {
        const uint64_t size = graphics::GetDataTypeSize(component.format);
        for (unsigned i = 0; i < mesh.mNumVertices; ++i)
        {
            // With position, two-part UV and normal the stride is 32, so the normal of vertex 2
            // starts at 2 * 32 + 20 = 84.
            uint8_t* at = data.data() + i * stride + component.offset;
            switch (component.component)
            {
            case GfxVertexComponent::Position0:
            {
                const aiVector3D& p = mesh.mVertices[i];
                bounds.Extend({p.x, p.y, p.z});
                Write(at, &p, size);
                break;
            }
            case GfxVertexComponent::TexCoord0:
                // assimp stores three floats per UV whatever the channel uses; `size` cuts the
                // copy to the one, two or three the layout declared.
                Write(at, &mesh.mTextureCoords[0][i], size);
                break;
            case GfxVertexComponent::Color0:
            {
                const aiColor4D& c = mesh.mColors[0][i];
                const Colori packed = Colorf{c.r, c.g, c.b, c.a}.ToColori();
                // Written out one by one, so that the stream holds red, green, blue, alpha
                // whatever the member order of Colori.
                const uint8_t bytes[4] = {packed.r, packed.g, packed.b, packed.a};
                Write(at, bytes, size);
                break;
            }
            case GfxVertexComponent::Normal0:
                Write(at, &mesh.mNormals[i], size);
                break;
            case GfxVertexComponent::Tangent:
                Write(at, &mesh.mTangents[i], size);
                break;
            case GfxVertexComponent::Bitangent:
                Write(at, &mesh.mBitangents[i], size);
                break;
            default:
                break;
            }
        }
    }
    return data;
}

IndexData FillIndexData(const aiMesh& mesh)
{
    IndexData index;
    // 65536 vertices still fit 16 bits, as their highest index is 65535; one more vertex needs
    // index 65536 and so four bytes.
    const bool wide = mesh.mNumVertices >= 65537;
    index.elementSize = wide ? 4 : 2;
    index.layout.push_back({GfxVertexComponent::Index,
                            wide ? GfxVertexComponentFormat::UInt32 : GfxVertexComponentFormat::UInt16, 0, true});
    // A mesh without faces gets length 0 and thus empty data, which MakeMeshStreams does not
    // upload.
    const unsigned perFace = mesh.mNumFaces > 0 ? mesh.mFaces[0].mNumIndices : 0;
    // Widened before multiplying, so large meshes do not overflow 32 bits. 1000 triangles with
    // narrow indices take 2 * 3 * 1000 = 6000 bytes.
    index.bytes.resize(uint64_t{index.elementSize} * perFace * mesh.mNumFaces);
    // Every face has the first face's length after the import; one that
    // does not (a scene built elsewhere) is cut or padded to it, so the
    // data never runs past its size.
    uint8_t* out = index.bytes.data();
    for (unsigned f = 0; f < mesh.mNumFaces; ++f)
    {
        const aiFace& face = mesh.mFaces[f];
        for (unsigned k = 0; k < perFace; ++k)
        {
            const unsigned value = k < face.mNumIndices ? face.mIndices[k] : 0;
            if (wide)
                std::memcpy(out, &value, 4);
            else
            {
                // Loses nothing for an index below the vertex count, by the choice of `wide`
                // above.
                const auto narrow = static_cast<uint16_t>(value);
                std::memcpy(out, &narrow, 2);
            }
            out += index.elementSize;
        }
    }
    return index;
}

// Returns null for every reason a texture cannot be had: none of this type, a path to an outside
// file, a bad index, raw texels or a failed decode. Nothing is logged here, so the caller cannot
// tell these apart. Only the first texture of the type is considered.
std::unique_ptr<renderer::Texture> LoadEmbeddedTexture(const aiScene& scene, const aiMaterial& material, int type,
                                                       const char* textureName,
                                                       const renderer::SamplerParams& sampler)
{
    const auto textureType = static_cast<aiTextureType>(type);
    if (aiGetMaterialTextureCount(&material, textureType) == 0)
        return nullptr;
    aiString file;
    if (aiGetMaterialString(&material, "$tex.file", textureType, 0, &file) != aiReturn_SUCCESS)
        return nullptr;
    // A view into `file`, which has to stay alive until the name is built below.
    const std::string_view text(file.C_Str(), file.length);
    // assimp refers to an embedded texture as an asterisk and its index, such as "*3"; other text
    // is a file path.
    if (text.size() < 2 || text[0] != '*')
        return nullptr;
    unsigned index = 0;
    const auto [end, error] = std::from_chars(text.data() + 1, text.data() + text.size(), index);
    // The number must reach the end of the text: "*3" gives 3, while "*3a" stops early and is
    // refused. A minus sign or a value too large for unsigned is refused as well.
    if (error != std::errc() || end != text.data() + text.size() || index >= scene.mNumTextures ||
        scene.mTextures == nullptr || scene.mTextures[index] == nullptr)
        return nullptr;
    const aiTexture& embedded = *scene.mTextures[index];
    // In assimp a height of 0 means a compressed image file held in memory, whose width is its
    // size in bytes. That is why mWidth is passed as the length below; a texture with a height
    // holds plain texels instead.
    if (embedded.mHeight != 0 || embedded.pcData == nullptr)
        return nullptr;
    Image image;
    if (!image.LoadFromMemory(reinterpret_cast<const uint8_t*>(embedded.pcData), embedded.mWidth, 4))
        return nullptr;
    // Without a given name the index serves as one: "*3" becomes "3".
    const std::string name = textureName != nullptr ? std::string(textureName) : std::string(text.substr(1));
    return std::make_unique<renderer::Texture>(name, sampler, graphics::ResourceUsage::Static, std::move(image), true,
                                               false);
}

void PrintStreamComponents(const std::vector<VertexComponentLayout>& components)
{
    for (size_t i = 0; i < components.size(); ++i)
        KE_LOG_INFO("Component #{}: {}, {}, {}, {}", i, graphics::VertexComponentToString(components[i].component),
                    graphics::DataTypeToString(components[i].format), components[i].offset,
                    components[i].normalized);
}

// The box logged is the one assimp stores in the mesh, not the bounds that FillVertexData gathers.
void LogImportedMesh(unsigned index, const aiMesh& mesh)
{
    const aiAABB& box = mesh.mAABB;
    KE_LOG_INFO("mesh({}) \"{}\": \n\tpositios={}, faces={}, normals={}, tex coords={}, vertex colors={}, tangents & "
                "bitangents={}, bones={}, material={}, aabb=[{},{},{}] [{},{},{}]",
                index, mesh.mName.C_Str(), mesh.HasPositions(), mesh.HasFaces(), mesh.HasNormals(),
                mesh.GetNumUVChannels(), mesh.GetNumColorChannels(), mesh.HasTangentsAndBitangents(), mesh.HasBones(),
                mesh.mMaterialIndex, box.mMin.x, box.mMin.y, box.mMin.z, box.mMax.x, box.mMax.y, box.mMax.z);
}

// The view receives pointers to bindings inside the returned streams, so the caller must keep the
// streams for as long as it uses the view. Moving the unique_ptrs elsewhere is fine, since the
// streams themselves stay in place. `bounds` grows even when a stream could not be created.
MeshStreams MakeMeshStreams(renderer::Renderer* renderer, const aiMesh& mesh, const std::string& vertexName,
                            const std::string& indexName, renderer::AABB3f& bounds, renderer::VertexBufferView& view,
                            bool printComponents)
{
    MeshStreams streams;
    const std::vector<VertexComponentLayout> layout = BuildVertexLayout(mesh);
    const std::vector<uint8_t> vertexData = FillVertexData(mesh, layout, bounds);
    const auto stride = static_cast<uint32_t>(renderer::GetVertexLayoutStride(layout));
    // Created by size alone, with no initial data; the bytes follow through UpdateRaw if there are
    // any.
    streams.vertices = renderer::VertexStream::Create(renderer, 0, stride, graphics::ResourceUsage::Static, false,
                                                      false, layout, vertexName, vertexData.size(), nullptr);
    if (streams.vertices && !vertexData.empty())
        streams.vertices->UpdateRaw(0, vertexData.data(), vertexData.size(), false);
    if (printComponents)
        PrintStreamComponents(layout);

    const IndexData index = FillIndexData(mesh);
    streams.indices =
        renderer::VertexStream::Create(renderer, 0, index.elementSize, graphics::ResourceUsage::Static, false, false,
                                       index.layout, indexName, index.bytes.size(), nullptr);
    if (streams.indices && !index.bytes.empty())
        streams.indices->UpdateRaw(0, index.bytes.data(), index.bytes.size(), false);
    if (printComponents)
        PrintStreamComponents(index.layout);

    // A stream that was not created leaves its side of the view unset, which UberObject::Render
    // takes as the sign to skip the mesh.
    if (streams.vertices)
        view.dataBindings.push_back(&streams.vertices->binding);
    view.indexBinding = streams.indices ? &streams.indices->binding : nullptr;
    return streams;
}

// The streams go before the views that point into them, which holds as long as nothing reads a
// view in between.
UberObjectData::~UberObjectData()
{
    albedo.reset();
    normal.reset();
    orm.reset();
    indexStreams.clear();
    vertexStreams.clear();
    drawViews.clear();
}

// A failed read returns before Fill, so whatever an earlier Load stored remains. The scene belongs
// to the local importer and ends with this call, hence Fill copies all it keeps.
bool UberObjectData::Load(const std::string& path)
{
    const std::string absolute = AbsoluteModelPath(path);
    KE_LOG_INFO("----- importing object \"{}\" -----", absolute);
    Assimp::Importer importer;
    std::string error;
    const aiScene* scene = ReadModelFile(importer, absolute, kUberImportFlags, error);
    if (scene == nullptr)
    {
        KE_LOG_ERROR("loading {} failed by {}", path, error);
        return false;
    }
    Fill(*scene, path);
    return true;
}

void UberObjectData::Fill(const aiScene& scene, const std::string& path)
{
    renderer::Renderer* renderer = renderer::GetRenderer();
    const std::string fileName = std::filesystem::path(path).filename().string();
    drawViews.assign(scene.mNumMeshes, renderer::VertexBufferView{});
    // Clearing first drops the streams of an earlier fill, so each slot starts out null.
    vertexStreams.clear();
    indexStreams.clear();
    vertexStreams.resize(scene.mNumMeshes);
    indexStreams.resize(scene.mNumMeshes);
    bounds = renderer::AABB3f{};
    KE_LOG_INFO("Filling vertex streams");
    renderer::SamplerParams sampler;
    sampler.filtering = graphics::TextureFiltering::None;
    sampler.maxAnisotropy = 1.0f;
    for (unsigned i = 0; i < scene.mNumMeshes; ++i)
    {
        const aiMesh& mesh = *scene.mMeshes[i];
        LogImportedMesh(i, mesh);
        // The index is checked against the material count before it is used to reach into
        // mMaterials; a mesh that fails the check leaves the textures as they are.
        if (scene.HasMaterials() && mesh.mMaterialIndex < scene.mNumMaterials)
        {
            const aiMaterial& material = *scene.mMaterials[mesh.mMaterialIndex];
            // One set of textures for the whole object: each mesh with a valid material replaces
            // all three, with null where that material has none. With meshes using materials 0 and
            // then 2, those of material 2 remain.
            albedo = LoadEmbeddedTexture(scene, material, aiTextureType_DIFFUSE, "UberObjectData", sampler);
            normal = LoadEmbeddedTexture(scene, material, aiTextureType_NORMALS, "UberObjectData", sampler);
            orm = LoadEmbeddedTexture(scene, material, aiTextureType_LIGHTMAP, "UberObjectData", sampler);
        }
        MeshStreams streams =
            MakeMeshStreams(renderer, mesh, "UberObjectData VTX data - " + fileName,
                            "UberObjectData IDX data - " + fileName, bounds, drawViews[i], true);
        vertexStreams[i] = std::move(streams.vertices);
        indexStreams[i] = std::move(streams.indices);
    }
    // Read after the loop, when the bounds cover all meshes; used only for the log line.
    const TVector3<float> center{(bounds.min.x + bounds.max.x) * 0.5f, (bounds.min.y + bounds.max.y) * 0.5f,
                                 (bounds.min.z + bounds.max.z) * 0.5f};
    KE_LOG_INFO("UberObjectData AABB={}, center={}", bounds, center);
}
} // namespace ke::studio
