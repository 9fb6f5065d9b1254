#pragma once

// UberObjectData: a model file imported through assimp into vertex and index
// streams of its own (no mesh-manager cache), one draw view per mesh, the
// albedo, normal and ORM textures of the materials (embedded images only)
// and the bounding box of all positions, for the ray-tracing scene to build
// its acceleration structures from.
//
// Also the import pieces UberObject shares:
//   - BuildVertexLayout: Position0 FloatVec3; TexCoord0 (FloatVec2 for two
//     components, FloatVec3 for three, else Float) with a coordinate set;
//     Color0 UInt8Vec4 with a colour set; Normal0 FloatVec3 with normals;
//     Tangent and Bitangent FloatVec3 with both. Offsets run from 0, every
//     component flagged normalized; the stride is the sum of their sizes.
//   - FillVertexData interleaves the mesh into that layout, growing the
//     bounds over the positions.
//   - FillIndexData: one Index component, UInt16 below 65,537 vertices, else
//     UInt32; every face's indices in order, sized for faces all as long as
//     the first (the import triangulates and sorts by primitive type).
//   - LoadEmbeddedTexture: texture 0 of the type when its file text is '*'
//     followed by the number of an embedded texture that holds an encoded
//     image file (never a file on disk, never raw texels), decoded to four
//     channels and put on the GPU at once; null otherwise, without a line.
//
// Load logs each mesh (its assimp facts) and each stream's components
// ("Component #{}: {}, {}, {}, {}"), and the bounds as "UberObjectData
// AABB=AABB3D[ [min], [max] ], center=[x, y, z]". An import that fails logs
// "loading {} failed by {}" as an error and changes nothing. A stream that
// cannot be made is logged by the stream and leaves its mesh undrawn. A
// second Load overwrites the meshes and replaces the textures, which are
// those of the last mesh's material. Rendering thread only.

#include "Core/Math/Vector.h"
#include "Core/Misc/StreamTextFormatter.h"
#include "Graphics/Resources.h"
#include "Renderer/MeshManager.h"
#include "Renderer/Objects/VertexBuffers/VertexBuffer.h"
#include "Renderer/Textures/Texture.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

struct aiMaterial;
struct aiMesh;
struct aiScene;

namespace ke::renderer
{
class Renderer;
std::ostream& operator<<(std::ostream& stream, const AABB3f& box);
} // namespace ke::renderer

// "AABB3D[ [x, y, z], [x, y, z] ]" (minimum, then maximum), with the field
// options of ke::StreamTextFormatter.
template <>
struct fmt::formatter<ke::renderer::AABB3f> : ke::StreamTextFormatter
{
    fmt::format_context::iterator format(const ke::renderer::AABB3f& box, fmt::format_context& context) const
    {
        return FormatStreamed(box, context);
    }
};

namespace ke::studio
{
// assimp's post-processing of both model objects: triangulate, validate,
// sort by primitive type, optimise meshes.
inline constexpr unsigned kUberImportFlags = 0x208408;

// The path made absolute with '/' separators; one that cannot be (the
// empty path) as it stands.
std::string AbsoluteModelPath(const std::string& path);

std::vector<graphics::VertexComponentLayout> BuildVertexLayout(const aiMesh& mesh);
std::vector<uint8_t> FillVertexData(const aiMesh& mesh, const std::vector<graphics::VertexComponentLayout>& layout,
                                    renderer::AABB3f& bounds);

struct IndexData
{
    std::vector<graphics::VertexComponentLayout> layout;
    uint32_t elementSize = 0;
    std::vector<uint8_t> bytes;
};
IndexData FillIndexData(const aiMesh& mesh);

std::unique_ptr<renderer::Texture> LoadEmbeddedTexture(const aiScene& scene, const aiMaterial& material, int type,
                                                       const char* textureName,
                                                       const renderer::SamplerParams& sampler);

// One information line per component: "Component #{}: {}, {}, {}, {}".
void PrintStreamComponents(const std::vector<graphics::VertexComponentLayout>& components);
// The information line of mesh `index` with what assimp says of it.
void LogImportedMesh(unsigned index, const aiMesh& mesh);

// Mesh `mesh` as a vertex and an index stream, both named `vertexName` /
// `indexName`, bound into `view` (a stream that is not made is not bound).
// With `printComponents` each stream's layout is logged after its upload.
struct MeshStreams
{
    std::unique_ptr<renderer::VertexStream> vertices;
    std::unique_ptr<renderer::VertexStream> indices;
};
MeshStreams MakeMeshStreams(renderer::Renderer* renderer, const aiMesh& mesh, const std::string& vertexName,
                            const std::string& indexName, renderer::AABB3f& bounds, renderer::VertexBufferView& view,
                            bool printComponents);

class UberObjectData
{
public:
    UberObjectData() = default;
    UberObjectData(const UberObjectData&) = delete;
    UberObjectData& operator=(const UberObjectData&) = delete;
    ~UberObjectData();

    bool Load(const std::string& path);
    // The meshes and textures of an imported scene; `path` names the
    // streams by its file name.
    void Fill(const aiScene& scene, const std::string& path);

    graphics::ITexture* GetAlbedoTexture() const { return albedo ? albedo->GetResource() : nullptr; }
    graphics::ITexture* GetNormalTexture() const { return normal ? normal->GetResource() : nullptr; }
    graphics::ITexture* GetORMTexture() const { return orm ? orm->GetResource() : nullptr; }

    std::vector<renderer::VertexBufferView> drawViews;
    std::vector<std::unique_ptr<renderer::VertexStream>> vertexStreams;
    std::vector<std::unique_ptr<renderer::VertexStream>> indexStreams;
    std::unique_ptr<renderer::Texture> albedo;
    std::unique_ptr<renderer::Texture> normal;
    std::unique_ptr<renderer::Texture> orm;
    renderer::AABB3f bounds;
};
} // namespace ke::studio
