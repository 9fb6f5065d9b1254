#pragma once

// ke::scene::MeshDataBuilder: the geometry of a script-built mesh, in the
// layout of its GPU vertex stream. A vertex is 36 bytes: position (3 f32),
// texture coordinate (2 f32), colour bytes r, g, b, a, normal (3 f32, always
// (0, 1, 0)); indices are u32, stored unchecked. The local bounds grow with
// every vertex; empty bounds are min +FLT_MAX, max -FLT_MAX.
//
// A colour byte is the channel times 255 truncated toward zero, of which the
// low 8 bits are kept (1.5 gives 126, -0.2 gives 205); a product that is not
// a number or lies outside the 32-bit range stores 0.
//
// AddShape tessellates a shape in one colour, texture coordinate (0, 0):
// index triples under Triangles, index pairs under Lines, vertices only
// under the other topologies (the polyhedron emits its triples always).
// Indices are absolute; a shape shares no vertex with earlier content.
// Curved shapes revolve short profiles about their axis with
// clamp(trunc(12 x radius), 12, 48) segments; their normals are the radial
// directions. Polygons and polyhedra are double-sided. Errors throw
// std::runtime_error with fixed texts ("AddCylinder : direction error, pos
// equals pos2", "AddPolygon : ...", "AddPolyhedron : invalid polyhedron - "
// and the check's message); shapes of no known kind add nothing.

#include "Core/Math/Color.h"
#include "Core/Math/Vector.h"
#include "Graphics/Enums.h"
#include "Scene/Shape.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ke::scene
{
struct MeshVertex
{
    TVector3<float> position;
    TVector2<float> uv;
    uint8_t color[4];
    TVector3<float> normal;
};
static_assert(sizeof(MeshVertex) == 36);

class MeshDataBuilder
{
public:
    // The new vertex's index.
    uint32_t AddVertex(const TVector3<float>& position);
    uint32_t AddVertex(const TVector3<float>& position, const TVector2<float>& uv);
    uint32_t AddVertex(const TVector3<float>& position, const TVector2<float>& uv, const Colorf& color);
    uint32_t AddVertex(const TVector3<float>& position, const Colorf& color);
    void AddIndex(uint32_t a);
    void AddIndex(uint32_t a, uint32_t b);
    void AddIndex(uint32_t a, uint32_t b, uint32_t c);
    // Empties both lists and the bounds; the topology stays.
    void Clear();
    // Its own size plus the reserved vertex and index slots.
    size_t GetMemorySize() const;

    static uint8_t ColorByte(float channel);

    void AddShape(const ShapePtr& shape, const Colorf& color);
    void AddBox(const BoxShape& box, const Colorf& color);
    void AddSphere(const TVector3<float>& pos, float radius, const Colorf& color);
    void AddCapsule(const CapsuleShape& capsule, const Colorf& color);
    void AddCylinder(const CylinderShape& cylinder, const Colorf& color);
    void AddPolygon(const PolygonShape& polygon, const Colorf& color);
    void AddPolyhedron(const PolyhedronShape& polyhedron, const Colorf& color);

    TVector3<float> boundsMin;
    TVector3<float> boundsMax;
    std::vector<MeshVertex> vertices;
    std::vector<uint32_t> indices;
    graphics::PrimitiveTopology topology = graphics::PrimitiveTopology::Triangles;

    MeshDataBuilder() { Clear(); }
};
} // namespace ke::scene
