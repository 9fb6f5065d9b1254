/*
 * Builds box, plane, sphere and torus meshes, converts assimp meshes, and shares the results by
 * key. A Get call forms a key and passes it with a builder to Cached, which runs the builder only
 * when no living mesh is held under that key. The shape generators fill a vertex list and end in
 * Finish, which computes bounds and uploads the streams; LoadFromAiMesh does its own packing and
 * upload because its vertex layout varies. The cache holds weak pointers, so callers own the
 * meshes. A failed build is logged and gives an empty pointer.
 */
#include "Renderer/MeshManager.h"

#include "Core/System/Log.h"

#include <assimp/mesh.h>
#include <fmt/format.h>

#include <cmath>
#include <cstring>

namespace ke::renderer
{
namespace
{
using graphics::GfxVertexComponent;
using graphics::GfxVertexComponentFormat;
using graphics::PrimitiveTopology;
using graphics::ResourceUsage;

constexpr float kPi = 3.1415927f;

// One vertex exactly as it is uploaded. The field order must match GetP3N3T2Layout: position at
// byte 0, normal at 12, texture coordinates at 24.
struct Vertex
{
    float px, py, pz, nx, ny, nz, u, v;
};
// Vertices are copied as raw bytes with a stride of 32, so padding or an added field would shift
// every vertex after the first.
static_assert(sizeof(Vertex) == 32);

// The generators' common end: bounds of every vertex, the vertex stream and,
// when there are indices, the index stream.
std::shared_ptr<Mesh> Finish(Renderer* renderer, const std::vector<Vertex>& vertices,
                             const std::vector<uint32_t>* indices, PrimitiveTopology topology, bool cullBackFaces,
                             const char* shape, const char* vertexName, const char* indexName)
{
    auto mesh = std::make_shared<Mesh>(renderer);
    for (const Vertex& vertex : vertices)
        mesh->bounds.Extend({vertex.px, vertex.py, vertex.pz});
    VertexBuffer& buffer = mesh->vertexBuffer;
    buffer.view.topology = topology;
    buffer.view.cullBackFaces = cullBackFaces;
    const int64_t slot =
        AddP3N3T2Streams(buffer, static_cast<uint32_t>(vertices.size()), ResourceUsage::Static, vertexName);
    // A negative slot means the stream was not added, so it is tested before the slot is used.
    // Returning here drops the half-built mesh.
    if (slot < 0 || !buffer.UpdateStream(slot, 0, vertices.data(), vertices.size() * sizeof(Vertex), true))
    {
        KE_LOG_ERROR("Failed to update vertex stream for the generated {}", shape);
        return {};
    }
    // A null pointer means the shape is drawn without indices. An empty list is different: it
    // counts as a failure below.
    if (indices != nullptr)
    {
        buffer.AddIndexStream(indices->size() * 4, 4, GfxVertexComponentFormat::UInt32, ResourceUsage::Static,
                              indexName);
        if (!buffer.indexStream || indices->empty() ||
            !buffer.indexStream->UpdateRaw(0, indices->data(), indices->size() * 4, true))
        {
            KE_LOG_ERROR("Failed to update index stream for the generated {}", shape);
            return {};
        }
    }
    return mesh;
}

// Byte size of the formats LoadFromAiMesh uses. A format added there needs a case here: with 0
// bytes the stride would not advance, the next component would get the same offset and nothing
// would be copied.
uint32_t FormatBytes(GfxVertexComponentFormat format)
{
    switch (format)
    {
    case GfxVertexComponentFormat::Float:
        return 4;
    case GfxVertexComponentFormat::FloatVec2:
        return 8;
    case GfxVertexComponentFormat::FloatVec3:
        return 12;
    case GfxVertexComponentFormat::UInt8Vec4:
        return 4;
    default:
        return 0;
    }
}

uint8_t ColourByte(float channel)
{
    // Clamps before scaling, so the cast stays within 0..255: 1.7 gives 255, and 0.5 gives 127.5,
    // which rounds to 128. A NaN becomes 0, because fmax returns its other operand.
    const float scaled = std::round(std::fmin(std::fmax(channel, 0.0f), 1.0f) * 255.0f);
    return static_cast<uint8_t>(scaled);
}

// Why the mesh cannot be read safely, or empty when it can.
std::string CheckedFaces(const aiMesh& mesh)
{
    // The null tests come first because the loops here and in LoadFromAiMesh read through these
    // pointers.
    if (mesh.mNumVertices > 0 && mesh.mVertices == nullptr)
        return "it has vertices without positions";
    if (mesh.mNumFaces > 0 && mesh.mFaces == nullptr)
        return "it has faces without records";
    for (unsigned int f = 0; f < mesh.mNumFaces; ++f)
    {
        const aiFace& face = mesh.mFaces[f];
        // Only triangles pass, so the index buffer can be sized as three indices per face. One
        // point or line face refuses the whole mesh.
        if (face.mNumIndices != 3 || face.mIndices == nullptr)
            return fmt::format("face {} has {} indices, not 3", f, face.mNumIndices);
        for (unsigned int i = 0; i < 3; ++i)
            if (face.mIndices[i] >= mesh.mNumVertices)
                return fmt::format("face {} names vertex {} of {}", f, face.mIndices[i], mesh.mNumVertices);
    }
    return {};
}
} // namespace

// Grows the box to take in the point. A NaN coordinate leaves its axis unchanged, because fmin and
// fmax return the other operand.
void AABB3f::Extend(const TVector3<float>& point)
{
    min = {std::fmin(min.x, point.x), std::fmin(min.y, point.y), std::fmin(min.z, point.z)};
    max = {std::fmax(max.x, point.x), std::fmax(max.y, point.y), std::fmax(max.z, point.z)};
}

const std::vector<graphics::VertexComponentLayout>& GetP3N3T2Layout()
{
    // Built at the first call and shared from then on. The offsets add up the sizes before them: 3
    // floats make 12, and 3 more make 24.
    static const std::vector<graphics::VertexComponentLayout> layout{
        {GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec3, 0, true},
        {GfxVertexComponent::Normal0, GfxVertexComponentFormat::FloatVec3, 12, true},
        {GfxVertexComponent::TexCoord0, GfxVertexComponentFormat::FloatVec2, 24, true},
    };
    return layout;
}

int64_t AddP3N3T2Streams(VertexBuffer& buffer, uint32_t vertexCount, graphics::ResourceUsage usage,
                         const char* streamName)
{
    // The count is widened before multiplying: 134217728 vertices of 32 bytes are 4294967296
    // bytes, one more than 32 bits can hold.
    return buffer.AddDataStream(uint64_t(vertexCount) * 32, 32, usage, false, false, GetP3N3T2Layout(), streamName);
}

// The arguments are half extents: a width of 1 spans -1 to 1. Corners are repeated for each face,
// since normals and texture coordinates differ there, giving 6 faces of 2 triangles, 36 vertices.
// With positive sizes the triangles run counterclockwise seen from outside, an order to keep when
// editing the table because back faces are culled.
std::shared_ptr<Mesh> MeshManager::GenBox(float w, float h, float d)
{
    const std::vector<Vertex> v{
        {w, h, d, 1, 0, 0, 1, 0},      {w, -h, -d, 1, 0, 0, 0, 1},    {w, h, -d, 1, 0, 0, 1, 1},
        {w, -h, -d, 1, 0, 0, 0, 1},    {w, h, d, 1, 0, 0, 1, 0},      {w, -h, d, 1, 0, 0, 0, 0},
        {-w, h, d, -1, 0, 0, 1, 0},    {-w, h, -d, -1, 0, 0, 1, 1},   {-w, -h, -d, -1, 0, 0, 0, 1},
        {-w, -h, -d, -1, 0, 0, 0, 1},  {-w, -h, d, -1, 0, 0, 0, 0},   {-w, h, d, -1, 0, 0, 1, 0},
        {-w, h, -d, 0, 1, 0, 0, 1},    {w, h, d, 0, 1, 0, 1, 0},      {w, h, -d, 0, 1, 0, 1, 1},
        {w, h, d, 0, 1, 0, 1, 0},      {-w, h, -d, 0, 1, 0, 0, 1},    {-w, h, d, 0, 1, 0, 0, 0},
        {-w, -h, -d, 0, -1, 0, 0, 1},  {w, -h, -d, 0, -1, 0, 1, 1},   {w, -h, d, 0, -1, 0, 1, 0},
        {w, -h, d, 0, -1, 0, 1, 0},    {-w, -h, d, 0, -1, 0, 0, 0},   {-w, -h, -d, 0, -1, 0, 0, 1},
        {-w, -h, d, 0, 0, 1, 0, 0},    {w, -h, d, 0, 0, 1, 1, 0},     {w, h, d, 0, 0, 1, 1, 1},
        {w, h, d, 0, 0, 1, 1, 1},      {-w, h, d, 0, 0, 1, 0, 1},     {-w, -h, d, 0, 0, 1, 0, 0},
        {-w, -h, -d, 0, 0, -1, 0, 0},  {w, h, -d, 0, 0, -1, 1, 1},    {w, -h, -d, 0, 0, -1, 1, 0},
        {w, h, -d, 0, 0, -1, 1, 1},    {-w, -h, -d, 0, 0, -1, 0, 0},  {-w, h, -d, 0, 0, -1, 0, 1},
    };
    return Finish(renderer, v, nullptr, PrimitiveTopology::Triangles, true, "box", "Box P3N3T2 vertices", nullptr);
}

// Four vertices form two triangles as a strip, so their order matters: left top, left bottom,
// right top, right bottom. The arguments are half extents here too. Culling is off, so the plane
// shows from both sides, though its normal points to +z only.
std::shared_ptr<Mesh> MeshManager::GenPlane(float w, float h)
{
    const std::vector<Vertex> v{
        {-w, h, 0, 0, 0, 1, 0, 1},
        {-w, -h, 0, 0, 0, 1, 0, 0},
        {w, h, 0, 0, 0, 1, 1, 1},
        {w, -h, 0, 0, 0, 1, 1, 0},
    };
    return Finish(renderer, v, nullptr, PrimitiveTopology::TriangleStrip, false, "plane", "Plane P3N3T2 vertices",
                  nullptr);
}

std::shared_ptr<Mesh> MeshManager::GenSphere(float /*r*/, uint32_t xSegments, uint32_t ySegments)
{
    std::vector<Vertex> vertices;
    // One extra column repeats the seam, where u is 0 at one end and 1 at the other. With 8 by 4
    // segments that makes 9 * 5 = 45 vertices.
    vertices.reserve(size_t(xSegments + 1) * (ySegments + 1));
    for (uint32_t i = 0; i <= ySegments; ++i)
        for (uint32_t j = 0; j <= xSegments; ++j)
        {
            const float v = static_cast<float>(i) / static_cast<float>(ySegments);
            const float u = static_cast<float>(j) / static_cast<float>(xSegments);
            // Theta runs from the top pole (v = 0, y = 1) to the bottom pole (v = 1, y = -1), and
            // phi once around the y axis. The points lie on the unit sphere, so the position also
            // serves as the normal.
            const float theta = v * kPi;
            const float phi = (u + u) * kPi;
            const float x = std::sin(theta) * std::cos(phi);
            const float y = std::cos(theta);
            const float z = std::sin(theta) * std::sin(phi);
            vertices.push_back({x, y, z, x, y, z, u, v});
        }
    std::vector<uint32_t> indices;
    const uint32_t columns = xSegments + 1;
    indices.reserve(size_t(2) * columns * ySegments);
    for (uint32_t y = 0; y < ySegments; ++y)
    {
        // One strip covers all rows by going forth on even rows and back on odd ones. With 8
        // segments, row 0 ends with 17, 8 and row 1 starts with 17, 26, meeting at vertex 17. The
        // lower vertex comes first on the way forth and the upper one on the way back; this swap
        // keeps the triangles facing outwards despite the change of direction.
        if (y % 2 == 0)
            for (uint32_t j = 0; j <= xSegments; ++j)
            {
                indices.push_back((y + 1) * columns + j);
                indices.push_back(y * columns + j);
            }
        else
            for (uint32_t j = xSegments + 1; j-- > 0;)
            {
                // The loop test has already lowered j, so it runs from xSegments down to 0 without
                // an unsigned value passing below zero.
                indices.push_back(y * columns + j);
                indices.push_back((y + 1) * columns + j);
            }
    }
    return Finish(renderer, vertices, &indices, PrimitiveTopology::TriangleStrip, true, "sphere",
                  "Sphere P3N3T2 vertices", "Shere P3N3T2 indices");
}

// Makes one circle of the tube in the plane z = 0, its centre ringRadius from the origin, and
// turns copies of it about the y axis. The same segment count serves both directions, giving (n +
// 1) * (n + 1) vertices and 6 * n * n indices: 81 and 384 for 8 segments. Zero segments give no
// indices, so Finish returns an empty pointer.
std::shared_ptr<Mesh> MeshManager::GenTorus(uint32_t segments, float ringRadius, float tubeRadius)
{
    const uint32_t n = segments;
    const auto angle = [n](uint32_t k, float& cosine, float& sine) {
        const float degrees = static_cast<float>(k * 360) / static_cast<float>(n);
        if (degrees == 0.0f)
        {
            cosine = 1.0f;
            sine = 0.0f;
            return;
        }
        const float radians = (degrees * kPi) / 180.0f;
        cosine = std::cos(radians);
        sine = std::sin(radians);
    };
    std::vector<Vertex> ring;
    // Runs to n inclusive: the last vertex lies practically on the first but has v = 1 instead of
    // 0, so the texture does not run backwards across the seam.
    for (uint32_t k = 0; k <= n; ++k)
    {
        float c = 0;
        float s = 0;
        angle(k, c, s);
        ring.push_back({tubeRadius * c + ringRadius, tubeRadius * s, 0, c, s, 0, 0,
                        static_cast<float>(k) / static_cast<float>(n)});
    }
    // The unturned circle is copy 0 with u = 0, which is why the loop below starts at 1.
    std::vector<Vertex> vertices = ring;
    for (uint32_t j = 1; j <= n; ++j)
    {
        float c = 0;
        float s = 0;
        angle(j, c, s);
        // Position and normal take the same turn about y, so normals keep their length. A quarter
        // turn (c = 0, s = 1) takes (x, y, 0) to (0, y, -x).
        for (const Vertex& r : ring)
            vertices.push_back({r.px * c + r.pz * s, r.py, r.pz * c - r.px * s, r.nx * c + r.nz * s, r.ny,
                                r.nz * c - r.nx * s, static_cast<float>(j) / static_cast<float>(n), r.v});
    }
    std::vector<uint32_t> indices;
    indices.reserve(size_t(6) * n * n);
    for (uint32_t j = 0; j < n; ++j)
        for (uint32_t k = 0; k < n; ++k)
        {
            // The corners of one quad: a and c on circle j, b and d on the next. For n = 8, j = 1,
            // k = 2 they are 11, 12, 20 and 21. The order a, b, c and c, b, d makes both triangles
            // face outwards, as culling needs.
            const uint32_t a = j * (n + 1) + k;
            const uint32_t b = (j + 1) * (n + 1) + k;
            const uint32_t c = a + 1;
            const uint32_t d = b + 1;
            indices.insert(indices.end(), {a, b, c, c, b, d});
        }
    return Finish(renderer, vertices, &indices, PrimitiveTopology::Triangles, true, "torus", "Torus P3N3T2 vertices",
                  "Torus P3N3T2 indices");
}

std::shared_ptr<Mesh> MeshManager::LoadFromAiMesh(const aiMesh& source, const std::string& name)
{
    // Must run before anything is read: the loops below use the vertex and face arrays without
    // further tests, and narrowing the indices relies on each being below the vertex count.
    if (const std::string fault = CheckedFaces(source); !fault.empty())
    {
        KE_LOG_ERROR("Mesh '{}': {}", name, fault);
        return {};
    }
    const uint32_t count = source.mNumVertices;
    std::vector<graphics::VertexComponentLayout> layout;
    uint32_t stride = 0;
    // Records the current stride as the component's offset, then advances it, so the order of the
    // calls below is the order in memory. Position, two-part texture coordinates and normal get
    // offsets 0, 12 and 20 and a stride of 32.
    const auto add = [&](GfxVertexComponent component, GfxVertexComponentFormat format) {
        layout.push_back({component, format, stride, true});
        stride += FormatBytes(format);
    };
    add(GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec3);
    // Only the first texture coordinate set is used. A component count other than 2 or 3 keeps
    // just the first coordinate.
    if (source.mTextureCoords[0] != nullptr)
        add(GfxVertexComponent::TexCoord0, source.mNumUVComponents[0] == 2   ? GfxVertexComponentFormat::FloatVec2
                                           : source.mNumUVComponents[0] == 3 ? GfxVertexComponentFormat::FloatVec3
                                                                             : GfxVertexComponentFormat::Float);
    if (source.mColors[0] != nullptr)
        add(GfxVertexComponent::Color0, GfxVertexComponentFormat::UInt8Vec4);
    if (source.mNormals != nullptr && count != 0)
        add(GfxVertexComponent::Normal0, GfxVertexComponentFormat::FloatVec3);
    // Tangents and bitangents are stored as a pair or not at all.
    if (source.mTangents != nullptr && source.mBitangents != nullptr && count != 0)
    {
        add(GfxVertexComponent::Tangent, GfxVertexComponentFormat::FloatVec3);
        add(GfxVertexComponent::Bitangent, GfxVertexComponentFormat::FloatVec3);
    }

    auto mesh = std::make_shared<Mesh>(renderer);
    std::vector<uint8_t> data(size_t(stride) * count);
    for (const graphics::VertexComponentLayout& component : layout)
    {
        const uint32_t bytes = FormatBytes(component.format);
        for (uint32_t v = 0; v < count; ++v)
        {
            // Vertices are interleaved: the stride selects the vertex and the offset the component
            // within it.
            uint8_t* out = data.data() + size_t(v) * stride + component.offset;
            switch (component.component)
            {
            case GfxVertexComponent::Position0:
                // Copies the vector as consecutive floats, which needs assimp's single-precision
                // vector type.
                std::memcpy(out, &source.mVertices[v], bytes);
                mesh->bounds.Extend({source.mVertices[v].x, source.mVertices[v].y, source.mVertices[v].z});
                break;
            case GfxVertexComponent::TexCoord0:
                // The source always has three floats per vertex; the byte count takes only the
                // leading ones the format keeps.
                std::memcpy(out, &source.mTextureCoords[0][v], bytes);
                break;
            case GfxVertexComponent::Color0:
            {
                const aiColor4D& c = source.mColors[0][v];
                const uint8_t rgba[4] = {ColourByte(c.r), ColourByte(c.g), ColourByte(c.b), ColourByte(c.a)};
                std::memcpy(out, rgba, 4);
                break;
            }
            case GfxVertexComponent::Normal0:
                std::memcpy(out, &source.mNormals[v], bytes);
                break;
            case GfxVertexComponent::Tangent:
                std::memcpy(out, &source.mTangents[v], bytes);
                break;
            // Bitangent is the one component left. Another component added to the layout needs its
            // own case, or it would receive bitangent data.
            default:
                std::memcpy(out, &source.mBitangents[v], bytes);
                break;
            }
        }
    }
    VertexBuffer& buffer = mesh->vertexBuffer;
    const std::string vertexName = fmt::format("{} - vertices", name);
    const int64_t slot =
        buffer.AddDataStream(data.size(), stride, ResourceUsage::Static, false, false, layout, vertexName.c_str());
    if (slot < 0 || !buffer.UpdateStream(slot, 0, data.data(), data.size(), true))
    {
        KE_LOG_ERROR("Failed to update vertex stream for the loaded mesh");
        return {};
    }

    // Indices are below the vertex count, so 65535 vertices need at most index 65534 and fit two
    // bytes; from 65536 vertices on, four are used.
    const uint32_t width = count < 65536 ? 2 : 4;
    std::vector<uint8_t> indices(size_t(source.mNumFaces) * 3 * width);
    uint8_t* out = indices.data();
    for (unsigned int f = 0; f < source.mNumFaces; ++f)
        for (unsigned int i = 0; i < 3; ++i, out += width)
        {
            const uint32_t index = source.mFaces[f].mIndices[i];
            if (width == 2)
            {
                const auto narrow = static_cast<uint16_t>(index);
                std::memcpy(out, &narrow, 2);
            }
            else
                std::memcpy(out, &index, 4);
        }
    const std::string indexName = fmt::format("{} - indices", name);
    buffer.AddIndexStream(indices.size(), width,
                          width == 2 ? GfxVertexComponentFormat::UInt16 : GfxVertexComponentFormat::UInt32,
                          ResourceUsage::Static, indexName.c_str());
    // A mesh without faces ends here with an empty pointer, even if its vertices were uploaded.
    if (!buffer.indexStream || indices.empty() || !buffer.indexStream->UpdateRaw(0, indices.data(), indices.size(), true))
    {
        KE_LOG_ERROR("Failed to update index stream for the loaded mesh");
        return {};
    }
    return mesh;
}

// Returns the living mesh of the key or builds one. The cache does not keep meshes alive: once the
// last user lets go, the next request builds again into the same entry. A failed build leaves the
// entry empty, so it is retried too. The entry is held by reference while make runs, so a builder
// must not remove it from the cache.
template <typename Make>
std::shared_ptr<Mesh> MeshManager::Cached(const std::string& key, Make make)
{
    std::weak_ptr<Mesh>& entry = cache[key];
    if (std::shared_ptr<Mesh> held = entry.lock())
        return held;
    std::shared_ptr<Mesh> made = make();
    entry = made;
    return made;
}

std::shared_ptr<Mesh> MeshManager::GetBox(float w, float h, float d)
{
    // Every size is part of the key, as in "#Box#w0.5#h1.5#d2.5", so boxes of different sizes are
    // not mixed up. A parameter added to a generator belongs in its key too.
    return Cached(fmt::format("#Box#w{}#h{}#d{}", w, h, d), [&] { return GenBox(w, h, d); });
}

std::shared_ptr<Mesh> MeshManager::GetPlane(float w, float h)
{
    return Cached(fmt::format("#Plane#w{}#h{}", w, h), [&] { return GenPlane(w, h); });
}

std::shared_ptr<Mesh> MeshManager::GetSphere(float r, uint32_t xSegments, uint32_t ySegments)
{
    return Cached(fmt::format("#Sphere#r{}#x{}#y{}", r, xSegments, ySegments),
                  [&] { return GenSphere(r, xSegments, ySegments); });
}

std::shared_ptr<Mesh> MeshManager::GetTorus(uint32_t segments, float ringRadius, float tubeRadius)
{
    return Cached(fmt::format("#Torus#p{}#i{}#o{}", segments, ringRadius, tubeRadius),
                  [&] { return GenTorus(segments, ringRadius, tubeRadius); });
}

// Only the name identifies the mesh: while one is held under it, a call with different mesh data
// returns the held one unread.
std::shared_ptr<Mesh> MeshManager::GetMesh(const std::string& name, const aiMesh& mesh)
{
    // The closing "#" keeps loaded meshes apart from generated ones, whose keys end in a number.
    // The key also appears in the stream names, as in "Rock# - vertices".
    const std::string key = name + "#";
    return Cached(key, [&] { return LoadFromAiMesh(mesh, key); });
}
} // namespace ke::renderer
