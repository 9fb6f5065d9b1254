/*
 * Builds simple shapes into one vertex list and one index list, then uploads and draws them. Each
 * add call checks that its vertices fit, rebuilds the transform from its position and size and the
 * builder's angles, takes the current vertex count as its base, and appends triangles relative to
 * that base. SetGeometry copies the finished lists into the GPU streams and stores the index
 * count, which GetDrawParams hands to the draw. Triangles are wound so that the cross product of
 * their edges points outwards, unless a negative size mirrors the shape.
 */
#include "Studio/Render/GeometryRender.h"

#include "Core/Math/Vector.h"
#include "Core/System/Log.h"
#include "Renderer/Effect.h"
#include "Renderer/Material.h"
#include "Renderer/Objects/VertexBuffers/VertexStream.h"
#include "Renderer/Renderer.h"

#include <cmath>

namespace ke::studio
{
namespace
{
using graphics::GfxVertexComponent;
using graphics::GfxVertexComponentFormat;

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

TVector3<float> TransformPoint(const TVector3<float>& p, const TMatrix4<float>& m)
{
    const TVector4<float> r = TVector4<float>{p.x, p.y, p.z, 1.0f} * m;
    return {r.x, r.y, r.z};
}

// With w = 0 the translation row has no effect. Scale does: a box of size 3 is scaled by 1.5, so
// its normals come out 1.5 long.
TVector3<float> TransformDirection(const TVector3<float>& d, const TMatrix4<float>& m)
{
    const TVector4<float> r = TVector4<float>{d.x, d.y, d.z, 0.0f} * m;
    return {r.x, r.y, r.z};
}

// Corners are ordered differently from face to face, so each index list fits its own row alone;
// reordering corners without their indices would flip or tear a face. The table's corners lie at
// plus and minus 1, which is why AddBox scales by half the size.
struct BoxFace
{
    TVector3<float> normal;
    float corners[4][5]; // position, texture coordinate
    uint32_t indices[6];
};

constexpr BoxFace kBoxFaces[6] = {
    {{1, 0, 0}, {{1, 1, 1, 1, 0}, {1, -1, -1, 0, 1}, {1, 1, -1, 1, 1}, {1, -1, 1, 0, 0}}, {0, 1, 2, 0, 3, 1}},
    {{-1, 0, 0}, {{-1, 1, 1, 1, 0}, {-1, 1, -1, 1, 1}, {-1, -1, -1, 0, 1}, {-1, -1, 1, 0, 0}}, {0, 1, 2, 2, 3, 0}},
    {{0, 1, 0}, {{-1, 1, -1, 0, 1}, {1, 1, 1, 1, 0}, {1, 1, -1, 1, 1}, {-1, 1, 1, 0, 0}}, {0, 1, 2, 0, 3, 1}},
    {{0, -1, 0}, {{-1, -1, -1, 0, 1}, {1, -1, -1, 1, 1}, {1, -1, 1, 1, 0}, {-1, -1, 1, 0, 0}}, {0, 1, 2, 2, 3, 0}},
    {{0, 0, 1}, {{-1, -1, 1, 0, 0}, {1, -1, 1, 1, 0}, {1, 1, 1, 1, 1}, {-1, 1, 1, 0, 1}}, {0, 1, 2, 2, 3, 0}},
    {{0, 0, -1}, {{-1, -1, -1, 0, 0}, {1, 1, -1, 1, 1}, {1, -1, -1, 1, 0}, {-1, 1, -1, 0, 1}}, {0, 3, 1, 0, 1, 2}},
};
} // namespace

// Each add that goes ahead overwrites `transform` here, so a matrix set by hand beforehand is
// lost; to turn a shape, set `angles` before adding it.
void GeometryBuilder::SetTransform(const TVector3<float>& position, const TVector3<float>& scale,
                                   const TVector3<float>& rotation)
{
    // Just the diagonal is written, so this counts on a default-built matrix being the identity; a
    // zero in its last diagonal element would lose the translation.
    TMatrix4<float> s;
    s(0, 0) = scale.x;
    s(1, 1) = scale.y;
    s(2, 2) = scale.z;
    TMatrix4<float> r;
    TMatrix4<float>::RotateYawPitchRoll(r, rotation.x, rotation.y, rotation.z);
    transform = s * r * TMatrix4<float>::Translation(position);
}

// Has to run before anything is appended, so that a refusal leaves both lists as they were.
// Exactly 65536 vertices pass, since the highest index is then 65535; with 65530 present, a box's
// 24 would make 65554 and be refused.
bool GeometryBuilder::Reserve(size_t count, const char* shape) const
{
    if (vertices.size() + count <= kMaxVertices)
        return true;
    KE_LOG_ERROR("GeometryBuilder::{}: {} more vertices would pass the 65536 that 16-bit indices reach; not added",
                 shape, count);
    return false;
}

void GeometryBuilder::AddVertex(const TVector3<float>& position, const TVector3<float>& normal, float u, float v)
{
    vertices.push_back({{position.x, position.y, position.z}, {normal.x, normal.y, normal.z}, {u, v}});
}

void GeometryBuilder::AddIndices(uint32_t base, std::initializer_list<uint32_t> offsets)
{
    for (const uint32_t offset : offsets)
        indices.push_back(static_cast<uint16_t>(base + offset));
}

// Corners are repeated per face, 24 vertices rather than 8, because a corner needs a different
// normal on each face it touches.
bool GeometryBuilder::AddBox(const TVector3<float>& position, const TVector3<float>& size)
{
    if (!Reserve(24, "AddBox"))
        return false;
    SetTransform(position, size * 0.5f, angles);
    const auto base = static_cast<uint32_t>(vertices.size());
    for (int face = 0; face < 6; ++face)
    {
        const BoxFace& f = kBoxFaces[face];
        const TVector3<float> normal = TransformDirection(f.normal, transform);
        for (const auto& c : f.corners)
            AddVertex(TransformPoint({c[0], c[1], c[2]}, transform), normal, c[3], c[4]);
        const uint32_t first = base + 4 * static_cast<uint32_t>(face);
        for (const uint32_t index : f.indices)
            indices.push_back(static_cast<uint16_t>(first + index));
    }
    return true;
}

// Vertices form rings + 1 rows from the top pole down: 16 rings and 32 segments give 17 * 32 = 544
// vertices and 16 * 32 * 6 = 3072 indices. With 0 rings, one row is added and no triangles.
bool GeometryBuilder::AddSphere(const TVector3<float>& position, const TVector3<float>& size, int rings,
                                int segments)
{
    // Tested before the casts below, which would turn a negative count into a huge one. Nothing is
    // added, yet the result is true: false is kept for lack of room.
    if (segments <= 0 || rings < 0)
        return true;
    const size_t count = static_cast<size_t>(rings + 1) * static_cast<size_t>(segments);
    if (!Reserve(count, "AddSphere"))
        return false;
    SetTransform(position, size, angles);
    const auto base = static_cast<uint32_t>(vertices.size());
    const auto n = static_cast<float>(rings);
    const auto m = static_cast<float>(segments);
    for (int i = 0; i <= rings; ++i)
    {
        const float phi = 1.5707964f - (rings > 0 ? static_cast<float>(i) * kPi / n : 0.0f);
        for (int j = 0; j < segments; ++j)
        {
            const float theta = static_cast<float>(j) * kTwoPi / m;
            const TVector3<float> d{std::cos(phi) * std::sin(theta), std::sin(phi), std::cos(phi) * std::cos(theta)};
            AddVertex(TransformPoint(d * 0.5f, transform), TransformDirection(d, transform),
                      static_cast<float>(j) / m, static_cast<float>(i) / (n + 1.0f));
        }
    }
    const auto ms = static_cast<uint32_t>(segments);
    for (uint32_t i = 0; i < static_cast<uint32_t>(rings); ++i)
        for (uint32_t j = 0; j < ms; ++j)
        {
            const uint32_t e = base + ms * (i + 1) + j;
            // The modulo joins the last column to column 0, so no duplicate column is needed to
            // close the sphere.
            const uint32_t g = base + ms * (i + 1) + (j + 1) % ms;
            const uint32_t h = base + ms * i + (j + 1) % ms;
            const uint32_t l = base + ms * i + j;
            AddIndices(0, {e, g, h, h, l, e});
        }
    return true;
}

// The size scales a radius of 1, so size 3 gives a cylinder 6 across and 3 high. Each segment has
// four vertices, because cap and side need different normals at the same rim point.
bool GeometryBuilder::AddCylinder(const TVector3<float>& position, const TVector3<float>& size, int segments)
{
    const size_t count = 2 + (segments > 0 ? 4 * static_cast<size_t>(segments) : 0);
    if (!Reserve(count, "AddCylinder"))
        return false;
    SetTransform(position, size, angles);
    const auto base = static_cast<uint32_t>(vertices.size());
    const TVector3<float> top = TransformDirection({0, 1, 0}, transform);
    const TVector3<float> bottom = TransformDirection({0, -1, 0}, transform);
    AddVertex(TransformPoint({0, 0.5f, 0}, transform), top, 0.5f, 0.5f);
    AddVertex(TransformPoint({0, -0.5f, 0}, transform), bottom, 0.5f, 0.5f);
    if (segments < 1)
        return true;
    const auto m = static_cast<float>(segments);
    for (int i = 0; i < segments; ++i)
    {
        const float t = static_cast<float>(i) * kTwoPi / m;
        const float s = std::sin(t);
        const float c = std::cos(t);
        const TVector3<float> side = TransformDirection({s, 0, c}, transform);
        const TVector3<float> upper = TransformPoint({s, 0.5f, c}, transform);
        const TVector3<float> lower = TransformPoint({s, -0.5f, c}, transform);
        const float u = static_cast<float>(i) / m;
        AddVertex(upper, top, 0.5f + 0.5f * s, 0.5f + 0.5f * c);
        AddVertex(upper, side, u, 1.0f);
        AddVertex(lower, side, u, 0.0f);
        AddVertex(lower, bottom, 0.5f + 0.5f * s, 0.5f + 0.5f * c);
    }
    const auto ms = static_cast<uint32_t>(segments);
    for (uint32_t j = 0; j < ms; ++j)
    {
        const uint32_t cj = 4 * j;
        const uint32_t dj = 4 * ((j + 1) % ms);
        // Offsets 0 and 1 are the cap centres; segment j follows from 2 + 4 * j as upper cap,
        // upper side, lower side, lower cap. For j = 0, with more than one segment, the triangles
        // are (0, 2, 6), (3, 4, 7), (4, 8, 7) and (9, 5, 1).
        AddIndices(base, {0, cj + 2, dj + 2, cj + 3, cj + 4, dj + 3, cj + 4, dj + 4, dj + 3, dj + 5, cj + 5, 1});
    }
    return true;
}

bool GeometryBuilder::AddCone(const TVector3<float>& position, const TVector3<float>& size, int segments)
{
    const size_t count = 2 + (segments > 0 ? 2 * static_cast<size_t>(segments) : 0);
    if (!Reserve(count, "AddCone"))
        return false;
    SetTransform(position, size, angles);
    const auto base = static_cast<uint32_t>(vertices.size());
    const TVector3<float> down{0, -1, 0};
    AddVertex(TransformPoint({0, -0.5f, 0}, transform), TransformDirection(down, transform), 0.5f, 0.5f);
    // One apex vertex serves all the side triangles, so no single direction fits it. Its normal is
    // almost zero, which leaves the rim normals to decide the interpolated direction.
    AddVertex(TransformPoint({0, 0.5f, 0}, transform), {0, 0.0000001f, 0}, 0.5f, 0.5f);
    if (segments < 1)
        return true;
    const auto m = static_cast<float>(segments);
    for (int i = 0; i < segments; ++i)
    {
        const float t = static_cast<float>(i) * kTwoPi / m;
        const float s = std::sin(t);
        const float c = std::cos(t);
        const TVector3<float> rim = TransformPoint({s, -0.5f, c}, transform);
        TVector3<float> side = TransformDirection({s, 1.0f, c}, transform);
        side = side / std::sqrt(side.x * side.x + side.y * side.y + side.z * side.z);
        AddVertex(rim, side, 0.5f + 0.5f * s, 0.5f + 0.5f * c);
        AddVertex(rim, down, 0.5f + 0.5f * s, 0.5f + 0.5f * c);
    }
    const auto ms = static_cast<uint32_t>(segments);
    for (uint32_t i = 0; i < ms; ++i)
    {
        const uint32_t k = 2 * ((i + 1) % ms);
        // Rim vertices come in pairs, side first, base second. With 24 segments, i = 23 gives k =
        // 0, and the triangles (0, 3, 49) and (48, 2, 1) close the ring.
        AddIndices(base, {0, k + 3, 2 * i + 3, 2 * i + 2, k + 2, 1});
    }
    return true;
}

// Adds up to 24 + 544 + 98 + 50 = 716 vertices and 3540 indices, far below the limit, so the
// results of the add calls are not checked.
GeometryBuilder MakeSelfTestGeometry()
{
    GeometryBuilder builder;
    builder.AddBox({-10, 10, 0}, {3, 3, 3});
    builder.AddSphere({-5, 10, 0}, {3, 3, 3}, 16, 32);
    builder.AddCylinder({0, 10, 0}, {3, 3, 3}, 24);
    builder.AddCone({10, 10, 0}, {3, 3, 3}, 24);
    return builder;
}

GeometryRender::GeometryRender()
    : RenderObject("GeometryRender", renderer::Material::Find("debug_object_material")),
      m_buffer(renderer::GetRenderer(), "debug_object_buffer")
{
    m_buffer.view.topology = graphics::PrimitiveTopology::Triangles;
    // The offsets 0, 12 and 24 must follow the field order of GeometryVertex.
    m_buffer.AddDataStream(320000, sizeof(GeometryVertex), graphics::ResourceUsage::Static, false, false,
                           {{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec3, 0},
                            {GfxVertexComponent::Normal0, GfxVertexComponentFormat::FloatVec3, 12},
                            {GfxVertexComponent::TexCoord0, GfxVertexComponentFormat::FloatVec2, 24}},
                           nullptr);
    m_buffer.AddIndexStream(20000, 2, GfxVertexComponentFormat::UInt16, graphics::ResourceUsage::Static, nullptr);
    SetGeometry(GeometryBuilder());
    if (const auto shadow = renderer::Material::Find("debug_object_shadow_material"))
        if (renderer::Effect* effect = shadow->GetEffect())
        {
            m_shadowVertex = effect->GetShader(static_cast<int>(graphics::ShaderType::Vertex));
            m_shadowFragment = effect->GetShader(static_cast<int>(graphics::ShaderType::Fragment));
        }
}

void GeometryRender::SetColor(float r, float g, float b, float a)
{
    if (material)
        material->SetProperty("c_color", TVector4<float>{r, g, b, a});
}

void GeometryRender::SetGeometry(const GeometryBuilder& builder)
{
    if (!builder.vertices.empty())
        m_buffer.UpdateStream(0, 0, builder.vertices.data(), builder.vertices.size() * sizeof(GeometryVertex), true);
    if (!builder.indices.empty() && m_buffer.indexStream)
        m_buffer.indexStream->UpdateRaw(0, builder.indices.data(), builder.indices.size() * 2, true);
    // Set even when the builder is empty, so a smaller or empty mesh does not draw what a larger
    // one left behind in the streams.
    drawParams = {0, static_cast<int32_t>(builder.indices.size()), 0, 0, 0};
}

bool GeometryRender::Render()
{
    if (RenderPassFilter == -1 || RenderPassFilter == renderPassId)
        return RenderObject::Render();
    return true;
}

void GeometryRender::GetDrawParams(const renderer::VertexBufferView&, graphics::DrawCommand& params)
{
    params = drawParams;
}

uint64_t GeometryRender::GetMemoryUsage() const
{
    return m_buffer.GetMemoryUsage() + sizeof(*this);
}
} // namespace ke::studio
