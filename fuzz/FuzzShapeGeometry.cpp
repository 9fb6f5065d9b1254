// Shapes as a peer or a script hands them over (call arguments carry them as
// binary records), through every operation that computes with their numbers:
// bounds at a scale and in DC, the matrix transform, the polygon's plane
// check and ear clipping, the polyhedron's check, faces and derived copy,
// and the mesh builder under the input's topology. The first byte picks the
// class, the second the topology; then a scale and sixteen matrix floats
// (missing ones are the identity's), then the record's fields after its tag
// and version. Nothing may fail but with a runtime error, every index a
// shape emits names one of its vertices, and what a loaded shape saves
// loads into a shape that saves the same bytes.

#include "Core/File/XFile.h"
#include "FuzzCheck.h"
#include "Scene/MeshDataBuilder.h"
#include "Scene/Shape.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace
{
using namespace ke::scene;

ShapePtr MakeShape(uint8_t kind)
{
    switch (kind % 6)
    {
    case 0:
        return std::make_shared<BoxShape>();
    case 1:
        return std::make_shared<SphereShape>();
    case 2:
        return std::make_shared<CapsuleShape>();
    case 3:
        return std::make_shared<CylinderShape>();
    case 4:
        return std::make_shared<PolygonShape>();
    default:
        return std::make_shared<PolyhedronShape>();
    }
}

// The floats of the input from `at` on; the matrix keeps the identity's
// where the input ends.
float TakeFloat(const uint8_t* data, size_t size, size_t& at, float otherwise)
{
    float value = otherwise;
    if (at + sizeof value <= size)
        std::memcpy(&value, data + at, sizeof value);
    at += sizeof value;
    return value;
}

void CheckPolygon(const PolygonShape& polygon)
{
    std::vector<TVector2<float>> flat;
    if (polygon.ProjectTo2D(flat).second)
    {
        KE_FUZZ_CHECK(flat.empty());
        return;
    }
    KE_FUZZ_CHECK(flat.size() == polygon.points.size());
    const int n = static_cast<int>(flat.size());
    TriangulatePolygon(
        flat, [n](int a, int b, int c) { KE_FUZZ_CHECK(a >= 0 && a < n && b >= 0 && b < n && c >= 0 && c < n); });
}

void CheckPolyhedron(const PolyhedronShape& polyhedron, const TVector3<float>& pos, const ke::Quatf& rot, float scale)
{
    std::vector<TVector3<double>> vertices;
    const PolyhedronValidation result = polyhedron.Validate(&vertices);
    if (result.valid)
        KE_FUZZ_CHECK(vertices.size() >= 4 && vertices.size() <= 4096);
    else
        KE_FUZZ_CHECK(vertices.empty() && !result.message.empty());
    // The faces cost the square of the sides: a record of thousands of them
    // is the check's refusal, not its faces, to look at.
    if (polyhedron.sides.size() <= kMaxPolyhedronSides)
        polyhedron.ForEachFace([](const std::vector<TVector3<double>>& face) { KE_FUZZ_CHECK(!face.empty()); });
    KE_FUZZ_CHECK(polyhedron.Transform(pos, rot, scale)->sides.size() == polyhedron.sides.size());
}

void CheckMesh(const ShapePtr& shape, ke::graphics::PrimitiveTopology topology)
{
    if (shape->GetType() == ShapeTypeId::Polyhedron &&
        static_cast<const PolyhedronShape&>(*shape).sides.size() > kMaxPolyhedronSides)
        return;
    MeshDataBuilder mesh;
    mesh.topology = topology;
    try
    {
        mesh.AddShape(shape, ke::Colorf{0.5f, 0.25f, 1.0f, 1.0f});
    }
    catch (const std::runtime_error&)
    {
    }
    for (const uint32_t index : mesh.indices)
        KE_FUZZ_CHECK(index < mesh.vertices.size());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const ShapePtr shape = MakeShape(data[0]);
    const auto topology = static_cast<ke::graphics::PrimitiveTopology>(data[1] % 6);
    size_t at = 2;
    const float scale = TakeFloat(data, size, at, 8192.0f);
    TMatrix4<float> matrix;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            matrix(r, c) = TakeFloat(data, size, at, r == c ? 1.0f : 0.0f);

    ke::XFile record;
    record.WriteUInt16(static_cast<uint16_t>(shape->GetType()));
    record.WriteUInt16(1);
    if (at < size)
        record.WriteRaw(data + at, size - at);
    record.pos = 0;
    try
    {
        shape->XLoad(record);
    }
    catch (const std::runtime_error&)
    {
        return 0;
    }
    ke::XFile saved;
    shape->XSave(saved);
    saved.pos = 0;
    const ShapePtr again = MakeShape(data[0]);
    again->XLoad(saved);
    ke::XFile resaved;
    again->XSave(resaved);
    KE_FUZZ_CHECK(resaved.data == saved.data);

    std::ostringstream text;
    shape->Print(text);
    KE_FUZZ_CHECK(shape->Clone()->GetType() == shape->GetType());
    // A polyhedron's bounds are its faces' (see CheckPolyhedron).
    const bool manySides = shape->GetType() == ShapeTypeId::Polyhedron &&
                           static_cast<const PolyhedronShape&>(*shape).sides.size() > kMaxPolyhedronSides;
    if (!manySides)
    {
        shape->GetBounds(scale);
        shape->GetBoundsDc();
    }
    if (shape->GetType() == ShapeTypeId::Polygon)
        CheckPolygon(static_cast<const PolygonShape&>(*shape));
    if (shape->GetType() == ShapeTypeId::Polyhedron)
        CheckPolyhedron(static_cast<const PolyhedronShape&>(*shape), {matrix(3, 0), matrix(3, 1), matrix(3, 2)},
                        ke::Quatf{matrix(0, 1), matrix(0, 2), matrix(1, 0), matrix(1, 2)}, scale);
    CheckMesh(shape, topology);

    shape->ApplyTransform(matrix);
    if (!manySides)
        shape->GetBoundsDc();
    CheckMesh(shape, topology);
    return 0;
}
