/*
 * Keeps lists of boxes and spheres, packs them into instance streams and draws each kind from one
 * shared mesh. The Add methods append an entry and set that shape's dirty flag; UpdateViewport
 * then ages the lists and uploads the shapes whose flag is set, and Render draws with the counts
 * of the lists. Upload writes wire entries before filled ones and Draw picks its instances by that
 * order, so the two must change together. The flag is also raised when an entry expires, because
 * that moves the entries after it.
 */
#include "Studio/Render/DebugObject.h"

#include "Core/Math/Vector.h"
#include "Graphics/Adapter.h"
#include "Renderer/Material.h"
#include "Renderer/Objects/VertexBuffers/VertexStream.h"
#include "Renderer/Renderer.h"

#include <array>
#include <cmath>
#include <cstring>

namespace ke::studio
{
namespace
{
using graphics::GfxVertexComponent;
using graphics::GfxVertexComponentFormat;

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// Six floats, the centre and then the size, make 24 bytes; Upload must write them in that order.
constexpr uint32_t kOffsetStride = 24;
constexpr uint32_t kMatrixStride = 64;

// These indices rely on the corner numbering of BoxCorners: two corners joined by an edge differ
// in one bit, as 1 and 5 do. The first 24 are drawn as lines and the other 36 as triangles, the
// counts that Boxes() passes on.
constexpr uint16_t kBoxIndices[60] = {
    // the 12 edges
    0, 1, 1, 3, 3, 2, 2, 0, 0, 4, 2, 6, 3, 7, 1, 5, 4, 5, 5, 7, 7, 6, 6, 4,
    // the 12 triangles
    0, 4, 6, 6, 2, 0, 4, 5, 7, 7, 6, 4, 5, 1, 3, 3, 7, 5, 1, 0, 2, 2, 3, 1, 2, 6, 7, 7, 3, 2, 0, 1, 5, 5, 4, 0};

// Nine rings make eight bands from pole to pole. SphereIndices and the index counts in Spheres()
// have these numbers written out, so they must change along with the constants.
constexpr int kSphereRings = 9;
constexpr int kSphereSegments = 16;

std::vector<TVector3<float>> BoxCorners()
{
    std::vector<TVector3<float>> corners;
    // The bits of k choose the signs: 4 for x, 2 for y and 1 for z. Corner 5 is (0.5, -0.5, 0.5).
    for (int k = 0; k < 8; ++k)
        corners.push_back({(k & 4) != 0 ? 0.5f : -0.5f, (k & 2) != 0 ? 0.5f : -0.5f, (k & 1) != 0 ? 0.5f : -0.5f});
    return corners;
}

std::vector<TVector3<float>> SpherePoints()
{
    std::vector<TVector3<float>> points;
    for (int i = 0; i < kSphereRings; ++i)
    {
        // Latitude falls from +90 degrees in steps of 22.5: ring 0 is the pole at y = 0.5, ring 4
        // the equator and ring 8 the other pole. All 16 points of a pole ring coincide, yet they
        // are kept so that a vertex index stays 16 x ring + segment.
        const float phi = 1.5707964f - static_cast<float>(i) * 3.1415927f * 0.125f;
        for (int j = 0; j < kSphereSegments; ++j)
        {
            // Sixteen steps of 22.5 degrees go round the y axis, starting at +z. The last point is
            // not a copy of the first, so the indices must wrap.
            const float theta = static_cast<float>(j) * 6.2831855f * 0.0625f;
            points.push_back(
                {0.5f * std::cos(phi) * std::sin(theta), 0.5f * std::sin(phi), 0.5f * std::cos(phi) * std::cos(theta)});
        }
    }
    return points;
}

// Wireframe (rings 1 to 7, then the meridians) followed by the surface.
std::vector<uint16_t> SphereIndices()
{
    std::vector<uint16_t> indices;
    const auto at = [](int ring, int segment) { return static_cast<uint16_t>(16 * ring + segment); };
    // The pole rings are left out because they have no extent. Seven rings of 16 lines give 224
    // indices, and the remainder joins segment 15 back to segment 0.
    for (int i = 1; i <= 7; ++i)
        for (int j = 0; j < 16; ++j)
            indices.insert(indices.end(), {at(i, j), at(i, (j + 1) % 16)});
    // Sixteen meridians of eight lines add 256 indices, which brings the wireframe to 480, where
    // the surface starts.
    for (int j = 0; j < 16; ++j)
        for (int i = 0; i < 8; ++i)
            indices.insert(indices.end(), {at(i, j), at(i + 1, j)});
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 16; ++j)
        {
            // Adding 16 reaches the same segment one ring further. For ring 0 and segment 0, a is
            // 0 and b is 1, which gives the triangles (16, 17, 1) and (1, 0, 16). In the bands at
            // the poles one of the two has practically no area.
            const uint16_t a = at(i, j);
            const uint16_t b = at(i, (j + 1) % 16);
            indices.insert(indices.end(), {static_cast<uint16_t>(a + 16), static_cast<uint16_t>(b + 16), b, b, a,
                                           static_cast<uint16_t>(a + 16)});
        }
    return indices;
}

// The unit mesh in stream 0, then the two instance streams sized for
// `limit` x 2 entries, their first record written (zero offset, identity).
void BuildShapeBuffer(renderer::VertexBuffer& buffer, const char* prefix, const std::vector<TVector3<float>>& points,
                      const std::vector<uint16_t>& indices, uint32_t limit)
{
    buffer.view.topology = graphics::PrimitiveTopology::Lines;
    const std::string name = prefix;
    const int64_t mesh = buffer.AddDataStream(points.size() * 12, 12, graphics::ResourceUsage::Static, false, false,
                                              {{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec3, 0}},
                                              (name + "_vb").c_str());
    buffer.UpdateStream(mesh, 0, points.data(), points.size() * 12, false);
    // Upload addresses the streams by number, so the offsets must be added second and the matrices
    // third.
    const int64_t offsets =
        buffer.AddDataStream(uint64_t{limit} * 2 * 12, kOffsetStride, graphics::ResourceUsage::Dynamic,
                             false, true,
                             {{GfxVertexComponent::Position1, GfxVertexComponentFormat::FloatVec3, 0},
                              {GfxVertexComponent::Position2, GfxVertexComponentFormat::FloatVec3, 12}},
                             (name + "_offset").c_str());
    const std::array<float, 6> zero{};
    buffer.UpdateStream(offsets, 0, zero.data(), sizeof(zero), false);
    const int64_t matrices = buffer.AddDataStream(uint64_t{limit} * kMatrixStride, kMatrixStride,
                                                  graphics::ResourceUsage::Dynamic, false, true,
                                                  {{GfxVertexComponent::Data0, GfxVertexComponentFormat::FloatMat4x4, 0}},
                                                  (name + "_mat").c_str());
    buffer.UpdateStream(matrices, 0, kIdentity, sizeof(kIdentity), false);
    // The indices are written only when the stream was made. Sixteen bits are ample: the highest
    // sphere index is 143.
    if (buffer.AddIndexStream(indices.size() * 2, 2, GfxVertexComponentFormat::UInt16,
                              graphics::ResourceUsage::Static, (name + "_ib").c_str()) &&
        buffer.indexStream)
        buffer.indexStream->UpdateRaw(0, indices.data(), indices.size() * 2, false);
}

// Shared by both shapes, each with its own lists and flag, so a full list of boxes does not stop
// spheres. A negative lifetime is accepted here, and the entry is dropped at the next ageing.
bool Add(std::vector<DebugShapeEntry>& wire, std::vector<DebugShapeEntry>& filled, uint32_t limit, bool& dirty,
         const float center[3], const float size[3], const float matrix[16], int32_t lifetime, bool isFilled)
{
    if (wire.size() + filled.size() >= 2 * size_t{limit})
        return false;
    DebugShapeEntry entry;
    // The array parameters are plain pointers, so the byte counts come from the entry's members;
    // callers must supply 3, 3 and 16 floats.
    std::memcpy(entry.center, center, sizeof(entry.center));
    std::memcpy(entry.size, size, sizeof(entry.size));
    std::memcpy(entry.matrix, matrix, sizeof(entry.matrix));
    entry.lifetime = lifetime;
    (isFilled ? filled : wire).push_back(entry);
    dirty = true;
    return true;
}

// Drops the entries whose lifetime is below 0 and ages the others.
void Age(std::vector<DebugShapeEntry>& entries, bool& dirty)
{
    const size_t before = entries.size();
    // Dropping comes before ageing, so an entry at 0 survives this pass and goes in the next. A
    // lifetime of 20 becomes 4, then -12, and is removed in the third pass, after two drawn
    // updates.
    std::erase_if(entries, [](const DebugShapeEntry& entry) { return entry.lifetime < 0; });
    if (entries.size() != before)
        dirty = true;
    // The survivors are at least 0, so the subtraction cannot overflow. It does not set the flag
    // either, since lifetimes are not part of the instance streams.
    for (DebugShapeEntry& entry : entries)
        entry.lifetime -= 16;
}
} // namespace

// Both shapes draw with the one material found here. Their meshes and first instance records are
// written at once, while the entry lists start empty.
DebugObject::DebugObject()
    : RenderObject("DebugObject", renderer::Material::Find("bbox_material")),
      m_boxes(renderer::GetRenderer(), ""),
      m_spheres(renderer::GetRenderer(), "")
{
    std::vector<uint16_t> boxIndices(std::begin(kBoxIndices), std::end(kBoxIndices));
    BuildShapeBuffer(m_boxes, "bbox", BoxCorners(), boxIndices, kBoxLimit);
    BuildShapeBuffer(m_spheres, "sphere", SpherePoints(), SphereIndices(), kSphereLimit);
}

bool DebugObject::AddBox(const float center[3], const float size[3], const float matrix[16], int32_t lifetime,
                         bool filled)
{
    return Add(wireBoxes, filledBoxes, kBoxLimit, m_boxesDirty, center, size, matrix, lifetime, filled);
}

bool DebugObject::AddSimpleBox(float x, float y, float z, float size, bool filled)
{
    const float center[3] = {x, y, z};
    const float sizes[3] = {size, size, size};
    // kPermanent is aged like any other lifetime. It lasts 134217728 updates, which is almost 26
    // days at 60 a second.
    return AddBox(center, sizes, kIdentity, kPermanent, filled);
}

bool DebugObject::AddSphere(const float center[3], const float size[3], const float matrix[16], int32_t lifetime,
                            bool filled)
{
    return Add(wireSpheres, filledSpheres, kSphereLimit, m_spheresDirty, center, size, matrix, lifetime, filled);
}

bool DebugObject::AddSimpleSphere(float x, float y, float z, float size, bool filled)
{
    const float center[3] = {x, y, z};
    const float sizes[3] = {size, size, size};
    return AddSphere(center, sizes, kIdentity, kPermanent, filled);
}

void DebugObject::SetLineColor(float r, float g, float b, float a)
{
    // The colour is not kept in this object, so without a material the call has no effect.
    if (material)
        material->SetProperty("line_color", TVector4<float>{r, g, b, a});
}

// When the base refuses, nothing ages and nothing is uploaded. Ageing has to come before the
// uploads, so that expired entries are gone from the streams when Render counts the lists.
bool DebugObject::UpdateViewport(uint64_t eye)
{
    if (!RenderObject::UpdateViewport(eye))
        return false;
    Age(wireBoxes, m_boxesDirty);
    Age(filledBoxes, m_boxesDirty);
    Age(wireSpheres, m_spheresDirty);
    Age(filledSpheres, m_spheresDirty);
    Upload(Boxes());
    Upload(Spheres());
    return true;
}

void DebugObject::Upload(const Shape& shape)
{
    if (!shape.dirty)
        return;
    std::vector<float> offsets;
    std::vector<float> matrices;
    // With 3 wire and 2 filled entries the wire ones become instances 0 to 2 and the filled ones 3
    // and 4, as Draw expects.
    for (const std::vector<DebugShapeEntry>* entries : {&shape.wire, &shape.filled})
        for (const DebugShapeEntry& entry : *entries)
        {
            offsets.insert(offsets.end(), std::begin(entry.center), std::end(entry.center));
            offsets.insert(offsets.end(), std::begin(entry.size), std::end(entry.size));
            matrices.insert(matrices.end(), std::begin(entry.matrix), std::end(entry.matrix));
        }
    if (!offsets.empty())
        shape.buffer.UpdateStream(1, 0, offsets.data(), offsets.size() * sizeof(float), true);
    if (!matrices.empty())
        shape.buffer.UpdateStream(2, 0, matrices.data(), matrices.size() * sizeof(float), true);
    // The flag is cleared for empty lists too: old records may stay in the streams, but Draw's
    // counts are then 0. Shape holds a reference, so this reaches the member even through a const
    // Shape.
    shape.dirty = false;
}

bool DebugObject::Render()
{
    if (wireBoxes.empty() && filledBoxes.empty() && wireSpheres.empty() && filledSpheres.empty())
        return true;
    renderer::Renderer* renderer = renderer::GetRenderer();
    if (renderer == nullptr || !renderer->adapter)
        return true;
    graphics::IAdapter& adapter = *renderer->adapter;
    adapter.BeginRegion(name.c_str());
    // The base version is named on purpose: this class's own override would age the entries a
    // second time.
    RenderObject::UpdateViewport(renderer->currentEye);
    adapter.SetViewport(&viewport);
    Draw(Boxes());
    Draw(Spheres());
    adapter.EndRegion();
    return true;
}

void DebugObject::Draw(const Shape& shape)
{
    renderer::Renderer* renderer = renderer::GetRenderer();
    const auto wire = static_cast<int32_t>(shape.wire.size());
    const auto filled = static_cast<int32_t>(shape.filled.size());
    const TMatrix4<float> identity;
    if (wire > 0)
    {
        // Wire and filled draws share one buffer view, so the topology must be set before each of
        // them.
        shape.buffer.view.topology = graphics::PrimitiveTopology::Lines;
        renderer->Draw(shape.buffer.view, material.get(),
                       {0, static_cast<int32_t>(shape.wireIndexCount), 0, wire, 0}, identity);
    }
    if (filled > 0)
    {
        shape.buffer.view.topology = graphics::PrimitiveTopology::Triangles;
        // The command holds first index, index count, first instance, instance count and base
        // vertex. With 3 wire spheres and 2 filled ones it is {480, 768, 3, 2, 0}: the surface
        // indices for the two instances after the wire ones.
        renderer->Draw(shape.buffer.view, material.get(),
                       {static_cast<int32_t>(shape.wireIndexCount), static_cast<int32_t>(shape.filledIndexCount), wire,
                        filled, 0},
                       identity);
    }
}

uint64_t DebugObject::GetMemoryUsage() const
{
    // Entries count by list size, not capacity, at 92 bytes each; the size of the object itself
    // comes on top.
    const size_t entries = wireBoxes.size() + filledBoxes.size() + wireSpheres.size() + filledSpheres.size();
    return entries * sizeof(DebugShapeEntry) + m_boxes.GetMemoryUsage() + m_spheres.GetMemoryUsage() + sizeof(*this);
}
} // namespace ke::studio
