/*
 * Builds a set of small test objects, each exercising a feature of the renderer such as strips,
 * matrix instancing, double attributes or draws with a base vertex. Larger meshes and instance
 * tables are function-local statics, made on first use and shared by later objects. Constructors
 * put the data into vertex buffers through AddStream, with Packed deriving the attribute offsets,
 * so a vertex struct's fields must follow the order of the component list. At run time
 * UpdateViewport sets transforms and uniforms, while Render or GetDrawParams decides what is
 * drawn.
 */
#include "Studio/Render/DemoDrawObjects.h"

#include "Core/Math/Matrix.h"
#include "Core/Time/FrameBudget.h"
#include "Graphics/Adapter.h"
#include "Renderer/Material.h"
#include "Renderer/Objects/VertexBuffers/VertexStream.h"
#include "Renderer/Renderer.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

namespace ke::studio
{
namespace
{
using graphics::GfxVertexComponent;
using graphics::GfxVertexComponentFormat;
using graphics::ResourceUsage;
using Layout = std::vector<graphics::VertexComponentLayout>;

// Components one after another from offset 0; colours in bytes are
// normalised.
Layout Packed(std::initializer_list<std::pair<GfxVertexComponent, GfxVertexComponentFormat>> components)
{
    Layout layout;
    uint32_t offset = 0;
    for (const auto& [component, format] : components)
    {
        // Only four-byte colours are marked as normalised, so a stored 255 reads as 1.0. Other
        // integer formats need the flag set by hand, as InstanceDemoObject does.
        layout.push_back({component, format, offset, format == GfxVertexComponentFormat::UInt8Vec4});
        // For BoxVertex the offsets come out as 0, 12 and 20 and the total as 24, its size. A
        // struct with padding between its fields would not match.
        offset += static_cast<uint32_t>(graphics::GetDataTypeSize(format));
    }
    return layout;
}

template <typename T>
void AddStream(renderer::VertexBuffer& buffer, const std::vector<T>& data, const Layout& layout, bool perInstance,
               const char* streamName = nullptr)
{
    // The stride is the size of T, so the layout must describe that same struct. Data goes up only
    // when a valid slot came back; a negative one leaves the buffer without this stream.
    const int64_t slot = buffer.AddDataStream(data.size() * sizeof(T), sizeof(T), ResourceUsage::Static, false,
                                              perInstance, layout, streamName);
    if (slot >= 0)
        buffer.UpdateStream(slot, 0, data.data(), data.size() * sizeof(T), false);
}

void AddIndices(renderer::VertexBuffer& buffer, const std::vector<uint16_t>& indices)
{
    // Nothing is written unless the stream was made. Indices are two bytes wide, which limits a
    // mesh to 65536 vertices.
    if (buffer.AddIndexStream(indices.size() * 2, 2, GfxVertexComponentFormat::UInt16, ResourceUsage::Static,
                              nullptr) &&
        buffer.indexStream)
        buffer.indexStream->UpdateRaw(0, indices.data(), indices.size() * 2, false);
}

// Position, normal and texture coordinate without padding: 32 bytes with float and 64 with double.
// The two P3N3T2 layouts depend on this field order.
template <typename F>
struct P3N3T2
{
    F position[3];
    F normal[3];
    F texCoord[2];
};

// The unit cube: six faces of two triangles, each with its normal.
template <typename F>
const std::vector<P3N3T2<F>>& UnitCube()
{
    // Each F has its own cube, built once. Three axes, two sides and six corners give the 36
    // vertices that the instancing tests name as their draw count.
    static const std::vector<P3N3T2<F>> cube = [] {
        // Corner signs of one face over its two axes.
        constexpr int kFront[6][2] = {{-1, -1}, {1, -1}, {1, 1}, {1, 1}, {-1, 1}, {-1, -1}};
        // Both sides of an axis reuse one corner order, so seen from outside one of them winds the
        // other way. The objects here that draw this cube turn culling off for that reason.
        constexpr int kSide[6][2] = {{1, 1}, {1, -1}, {-1, -1}, {-1, -1}, {-1, 1}, {1, 1}};
        std::vector<P3N3T2<F>> vertices;
        const auto half = [](int sign) { return static_cast<F>(0.5 * sign); };
        // The first vertex, with side -1 and corner (-1, -1), gets position (-0.5, -0.5, -0.5),
        // normal (0, 0, -1) and texture coordinate (0, 0).
        for (int side : {-1, 1}) // z faces over (x, y)
            for (const auto& c : kFront)
                vertices.push_back({{half(c[0]), half(c[1]), half(side)},
                                    {0, 0, static_cast<F>(side)},
                                    {half(c[0]) + F(0.5), half(c[1]) + F(0.5)}});
        // The second texture coordinate runs against z here: corner (1, 1) on side -1 is at (-0.5,
        // 0.5, 0.5) and gets (1, 0).
        for (int side : {-1, 1}) // x faces over (y, z)
            for (const auto& c : kSide)
                vertices.push_back({{half(side), half(c[0]), half(c[1])},
                                    {static_cast<F>(side), 0, 0},
                                    {half(c[0]) + F(0.5), F(0.5) - half(c[1])}});
        for (int side : {-1, 1}) // y faces over (x, z)
            for (const auto& c : kFront)
                vertices.push_back({{half(c[0]), half(side), half(c[1])},
                                    {0, static_cast<F>(side), 0},
                                    {half(c[0]) + F(0.5), F(0.5) - half(c[1])}});
        return vertices;
    }();
    return cube;
}

const Layout& P3N3T2DoubleLayout()
{
    // In doubles the offsets are 0, 24 and 48, and a vertex takes 64 bytes.
    static const Layout layout = Packed({{GfxVertexComponent::Position0, GfxVertexComponentFormat::DoubleVec3},
                                         {GfxVertexComponent::Normal0, GfxVertexComponentFormat::DoubleVec3},
                                         {GfxVertexComponent::TexCoord0, GfxVertexComponentFormat::DoubleVec2}});
    return layout;
}

// Twelve bytes of position, eight of texture coordinate and four of colour, in the order
// DummyBoxObject lists them.
struct BoxVertex
{
    float position[3];
    float texCoord[2];
    uint8_t color[4];
};
static_assert(sizeof(BoxVertex) == 24);

const std::vector<BoxVertex>& DummyBox()
{
    static const std::vector<BoxVertex> box = [] {
        // Each row is a position followed by a texture coordinate. The rows must stay grouped by
        // face, six to a face, because the colours are assigned by row number.
        constexpr float kCorners[36][5] = {
            {-10, -10, -10, 0.000059f, 0.000004f}, {-10, -10, 10, 0.000103f, 0.336048f},
            {-10, 10, 10, 0.335973f, 0.335903f},   {-10, -10, -10, 0.000059f, 0.000004f},
            {-10, 10, 10, 0.335973f, 0.335903f},   {-10, 10, -10, 0.336098f, 0.000071f},
            {10, -10, 10, 0.667979f, 0.335851f},   {-10, -10, 10, 0.335973f, 0.335903f},
            {-10, -10, -10, 0.336024f, 0.671877f}, {10, -10, 10, 0.667979f, 0.335851f},
            {-10, -10, -10, 0.336024f, 0.671877f}, {10, -10, -10, 0.667969f, 0.671889f},
            {10, 10, -10, 1.000023f, 0.000013f},   {10, -10, -10, 0.668104f, 0.000013f},
            {-10, -10, -10, 0.667979f, 0.335851f}, {10, 10, -10, 1.000023f, 0.000013f},
            {-10, -10, -10, 0.667979f, 0.335851f}, {-10, 10, -10, 0.999958f, 0.336064f},
            {-10, 10, 10, 1.000004f, 0.671847f},   {-10, -10, 10, 0.999958f, 0.336064f},
            {10, -10, 10, 0.667979f, 0.335851f},   {10, 10, 10, 0.667969f, 0.671889f},
            {-10, 10, 10, 1.000004f, 0.671847f},   {10, -10, 10, 0.667979f, 0.335851f},
            {10, 10, 10, 0.000103f, 0.336048f},    {10, 10, -10, 0.000004f, 0.67187f},
            {-10, 10, -10, 0.336024f, 0.671877f},  {10, 10, 10, 0.000103f, 0.336048f},
            {-10, 10, -10, 0.336024f, 0.671877f},  {-10, 10, 10, 0.335973f, 0.335903f},
            {10, 10, 10, 0.668104f, 0.000013f},    {10, -10, -10, 0.335973f, 0.335903f},
            {10, 10, -10, 0.667979f, 0.335851f},   {10, -10, -10, 0.335973f, 0.335903f},
            {10, 10, 10, 0.668104f, 0.000013f},    {10, -10, 10, 0.336098f, 0.000071f},
        };
        // x = -10 red, y = -10 green, z = -10 blue, z = +10 yellow, y = +10
        // cyan, x = +10 magenta.
        constexpr uint8_t kColors[6][4] = {{255, 0, 0, 255},   {0, 255, 0, 255},   {0, 0, 255, 255},
                                           {255, 255, 0, 255}, {0, 255, 255, 255}, {255, 0, 255, 255}};
        std::vector<BoxVertex> vertices;
        for (int i = 0; i < 36; ++i)
        {
            const float* c = kCorners[i];
            // Six vertices share a colour: vertex 13 gives 13 / 6 = 2, blue, the face at z = -10.
            const uint8_t* color = kColors[i / 6];
            vertices.push_back({{c[0], c[1], c[2]}, {c[3], c[4]}, {color[0], color[1], color[2], color[3]}});
        }
        return vertices;
    }();
    return box;
}

// One instance's record of 40 floats, or 160 bytes. The fields match Data0, Data1 and Data2 of
// MatrixInstancingTest in order and size.
struct InstanceMatrices
{
    float model[16];
    float rows3x4[12];
    float rows4x3[12];
};
static_assert(sizeof(InstanceMatrices) == 160);

// The same 40 numbers in doubles, 320 bytes. Its stream is made by AddDoubleMatrixInstanceStream
// and not by Packed, so the fields must keep to the format that call sets up.
struct InstanceMatricesDouble
{
    double model[16];
    double rows3x4[12];
    double rows4x3[12];
};
static_assert(sizeof(InstanceMatricesDouble) == 320);

// Position and scale of instance k, shared by the float and the double table. The scales are
// powers of two, so widening them to double is exact.
constexpr float kInstanceX[5] = {-20, -10, 0, 10, 20};
constexpr float kInstanceScale[5] = {0.5f, 1, 2, 4, 8};

template <typename T>
void StoreRows(const TMatrix4<T>& m, T* out)
{
    // Row by row: element (1, 2) lands at index 6. The target must have room for 16 values.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out[4 * r + c] = m(r, c);
}

// The 4 x 3 matrix is the transpose of the 3 x 4 one.
template <typename T>
void StoreTranspose(const T* rows3x4, T* rows4x3)
{
    // Element (1, 2) is read at 4 x 1 + 2 = 6 and written at 3 x 2 + 1 = 7.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            rows4x3[3 * c + r] = rows3x4[4 * r + c];
}

template <typename T>
TMatrix4<T> Scale(T s)
{
    // A new TMatrix4 is the identity, as its other uses here rely on, so setting three diagonal
    // elements is enough and (3, 3) stays 1.
    TMatrix4<T> m;
    m(0, 0) = m(1, 1) = m(2, 2) = s;
    return m;
}

const std::vector<InstanceMatrices>& FloatInstances()
{
    static const std::vector<InstanceMatrices> instances = [] {
        constexpr float kQuarter = 0.7853982f;
        // Each instance turns by 45 degrees about one axis: instance 2 by the second angle, the
        // other four by the first.
        const float rotations[5][3] = {
            {kQuarter, 0, 0}, {kQuarter, 0, 0}, {0, kQuarter, 0}, {kQuarter, 0, 0}, {kQuarter, 0, 0}};
        // The seed is the current time in seconds, so the 3 x 4 matrices differ between runs.
        // Within one run they are drawn once and stay fixed.
        std::mt19937 engine(static_cast<std::mt19937::result_type>(std::time(nullptr)));
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::vector<InstanceMatrices> out(5);
        for (int k = 0; k < 5; ++k)
        {
            const TMatrix4<float> model =
                Scale(kInstanceScale[k]) *
                TMatrix4<float>::RotationXYZ(rotations[k][0], rotations[k][1], rotations[k][2]) *
                TMatrix4<float>::Translation({kInstanceX[k], 20.0f, 0.0f});
            StoreRows(model, out[k].model);
            for (float& value : out[k].rows3x4)
                value = unit(engine);
            // Must follow the random fill, since it copies those values; the two matrices then
            // hold the same numbers in both layouts.
            StoreTranspose(out[k].rows3x4, out[k].rows4x3);
        }
        return out;
    }();
    return instances;
}

const std::vector<InstanceMatricesDouble>& DoubleInstances()
{
    static const std::vector<InstanceMatricesDouble> instances = [] {
        std::vector<InstanceMatricesDouble> out(5);
        for (int k = 0; k < 5; ++k)
        {
            // Unlike the float table this one has no rotation, just scale and translation.
            const TMatrix4<double> model = Scale<double>(kInstanceScale[k]) *
                                           TMatrix4<double>::Translation({kInstanceX[k], 20.0, 0.0});
            StoreRows(model, out[k].model);
            // Every row becomes 1, 2, 3, 4, so the transpose has the rows 1 1 1, 2 2 2, 3 3 3 and
            // 4 4 4. Nothing here is random.
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 4; ++c)
                    out[k].rows3x4[4 * r + c] = c + 1;
            StoreTranspose(out[k].rows3x4, out[k].rows4x3);
        }
        return out;
    }();
    return instances;
}

const std::vector<P3N3T2<double>>& DoubleCube()
{
    static const std::vector<P3N3T2<double>> cube = [] {
        std::vector<P3N3T2<double>> out;
        // Widens the float cube instead of building a second one. Its values are 0, +-0.5 and +-1,
        // which are exact in both types.
        for (const P3N3T2<float>& v : UnitCube<float>())
            out.push_back({{v.position[0], v.position[1], v.position[2]},
                           {v.normal[0], v.normal[1], v.normal[2]},
                           {v.texCoord[0], v.texCoord[1]}});
        return out;
    }();
    return cube;
}

// A matrix of 64 bytes and a colour of 16. DrawCallTest describes them as Data0 and Color0 in this
// order.
struct InstanceColor
{
    float model[16];
    float color[4];
};
static_assert(sizeof(InstanceColor) == 80);

// Seven faces of four vertices: 0 to 3 are the quad at z = 0 and 4 to 27 are the box. The box
// therefore has to be drawn with base vertex 4.
const std::vector<P3N3T2<float>>& DrawCallVertices()
{
    static const std::vector<P3N3T2<float>> vertices = [] {
        struct Face
        {
            float normal[3];
            float corners[4][5];
        };
        constexpr Face kFaces[7] = {
            {{0, 0, 1}, {{-1, -1, 0, 0, 0}, {1, -1, 0, 1, 0}, {1, 1, 0, 1, 1}, {-1, 1, 0, 0, 1}}},
            {{1, 0, 0}, {{1, 1, 1, 1, 0}, {1, -1, -1, 0, 1}, {1, 1, -1, 1, 1}, {1, -1, 1, 0, 0}}},
            {{-1, 0, 0}, {{-1, 1, 1, 1, 0}, {-1, 1, -1, 1, 1}, {-1, -1, -1, 0, 1}, {-1, -1, 1, 0, 0}}},
            {{0, 1, 0}, {{-1, 1, -1, 0, 1}, {1, 1, 1, 1, 0}, {1, 1, -1, 1, 1}, {-1, 1, 1, 0, 0}}},
            {{0, -1, 0}, {{-1, -1, -1, 0, 1}, {1, -1, -1, 1, 1}, {1, -1, 1, 1, 0}, {-1, -1, 1, 0, 0}}},
            {{0, 0, 1}, {{-1, -1, 1, 0, 0}, {1, -1, 1, 1, 0}, {1, 1, 1, 1, 1}, {-1, 1, 1, 0, 1}}},
            {{0, 0, -1}, {{-1, -1, -1, 0, 0}, {1, 1, -1, 1, 1}, {1, -1, -1, 1, 0}, {-1, 1, -1, 0, 1}}},
        };
        std::vector<P3N3T2<float>> out;
        for (const Face& face : kFaces)
            for (const auto& c : face.corners)
                out.push_back({{c[0], c[1], c[2]}, {face.normal[0], face.normal[1], face.normal[2]}, {c[3], c[4]}});
        return out;
    }();
    return vertices;
}

// The first 6 indices are the quad's and the other 36 the box's. The box's indices count from its
// own first vertex: with base vertex 4, index 0 fetches vertex 4 and index 23 fetches vertex 27,
// the last one.
const std::vector<uint16_t> kDrawCallIndices = {0,  1,  2,  2,  3,  0,  0,  1,  2,  0,  3,  1,  4,  5,
                                                6,  6,  7,  4,  8,  9,  10, 8,  11, 9,  12, 13, 14, 14,
                                                15, 12, 16, 17, 18, 18, 19, 16, 20, 23, 21, 20, 21, 22};

const std::vector<InstanceColor>& DrawCallInstances()
{
    static const std::vector<InstanceColor> instances = [] {
        constexpr float kColors[5][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1}, {1, 0, 1, 1}};
        std::vector<InstanceColor> out(5);
        for (int k = 0; k < 5; ++k)
        {
            // The instances stand 10 apart along x, from -20 to 20. The height of a row is not
            // stored here but comes from the transform that Render passes.
            StoreRows(TMatrix4<float>::Translation({kInstanceX[k], 0.0f, 0.0f}), out[k].model);
            std::memcpy(out[k].color, kColors[k], sizeof(out[k].color));
        }
        return out;
    }();
    return instances;
}

const Layout& P3N3T2Layout()
{
    // Offsets 0, 12 and 24, so a vertex takes 32 bytes.
    static const Layout layout = Packed({{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec3},
                                         {GfxVertexComponent::Normal0, GfxVertexComponentFormat::FloatVec3},
                                         {GfxVertexComponent::TexCoord0, GfxVertexComponentFormat::FloatVec2}});
    return layout;
}

double AppTime()
{
    return FrameBudget::Get().appTime;
}
} // namespace

// Base for the objects that own their vertex buffer. The buffer starts without streams; the
// derived constructor adds them and sets topology and culling.
OwnedBufferObject::OwnedBufferObject(std::string objectName, const char* materialName, const char* bufferName)
    : RenderObject(std::move(objectName), renderer::Material::Find(materialName)),
      vertexBuffer(renderer::GetRenderer(), bufferName)
{
}

DummyTriangle::DummyTriangle() : RenderObject("DummyTriangle", renderer::Material::Find("dummy_triangle_material"))
{
    m_empty.cullBackFaces = false;
}

void DummyTriangle::GetDrawParams(const renderer::VertexBufferView&, graphics::DrawCommand& params)
{
    // No vertex data is added for this object, so the count cannot follow from a stream and is
    // given here.
    params.count = 3;
}

DummyBoxObject::DummyBoxObject() : OwnedBufferObject("DummyBoxObject", "dummy_box_material", "VB_dummy_box")
{
    AddStream(vertexBuffer, DummyBox(),
              Packed({{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec3},
                      {GfxVertexComponent::TexCoord0, GfxVertexComponentFormat::FloatVec2},
                      {GfxVertexComponent::Color0, GfxVertexComponentFormat::UInt8Vec4}}),
              false);
    // Culling is on for this box, so the corner order within each triangle of the table matters.
    vertexBuffer.view.cullBackFaces = true;
}

bool DummyBoxObject::UpdateViewport(uint64_t eye)
{
    if (!RenderObject::UpdateViewport(eye))
        return false;
    // The transform is the same on each call: a shift of -20 along z and two turns of -45 degrees.
    transform = TMatrix4<float>::Translation({0, 0, -20}) * TMatrix4<float>::RotationX(-0.7853982f) *
                TMatrix4<float>::RotationY(-0.7853982f);
    if (material)
        material->SetProperty("alpha",
                              static_cast<float>(std::sin(AppTime() * 1000.0 * 0.0625 * 0.017453292)));
    return true;
}

DummyObject::DummyObject() : OwnedBufferObject("DummyObject", "dummy_object_material", "VB0")
{
    vertexBuffer.view.topology = graphics::PrimitiveTopology::TriangleStrip;
    // As a strip these four corners make two triangles that share the edge from (-1, -1) to (1,
    // 1). Their order matters: swapping the middle two would reverse the winding, and culling is
    // on.
    const std::vector<std::array<float, 2>> strip = {{-1, 1}, {-1, -1}, {1, 1}, {1, -1}};
    AddStream(vertexBuffer, strip, Packed({{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec2}}),
              false);
    vertexBuffer.view.cullBackFaces = true;
}

bool DummyObject::UpdateViewport(uint64_t eye)
{
    if (!RenderObject::UpdateViewport(eye))
        return false;
    // The angle adds up pi / 80 per unit of deltaTime, so a full turn takes 160 units. It is kept
    // in the object and goes on from its last value.
    angle += static_cast<float>(FrameBudget::Get().deltaTime * 0.03926991);
    if (material)
        material->SetProperty("angle", angle);
    return true;
}

LightTest::LightTest() : OwnedBufferObject("LightTest", "light_test_material", "VB_light_test")
{
    AddStream(vertexBuffer, UnitCube<float>(), P3N3T2Layout(), false);
    vertexBuffer.view.cullBackFaces = false;
}

// Draws the cube twice with one material. The material keeps the values it was last given, so both
// uniforms are set again before each draw; otherwise the large cube would take the small one's
// from the previous call.
bool LightTest::Render()
{
    renderer::Renderer* renderer = renderer::GetRenderer();
    if (renderer == nullptr || !material)
        return true;
    material->SetProperty("light", int32_t{0});
    material->SetProperty("cubeScale", 10.0f);
    renderer->DrawAll(vertexBuffer.view, material.get(), TMatrix4<float>());
    material->SetProperty("light", int32_t{100});
    material->SetProperty("cubeScale", 1.0f);
    renderer->DrawAll(vertexBuffer.view, material.get(), TMatrix4<float>::Translation({1.2f, 1.0f, -32.0f}));
    return true;
}

MatrixInstancingTest::MatrixInstancingTest()
    : OwnedBufferObject("MatrixInstancingTest", "matrix_instancing_test_material", "VB_matrix_instancing_test")
{
    AddStream(vertexBuffer, UnitCube<float>(), P3N3T2Layout(), false);
    // The second stream advances once per instance. Its components must be listed as
    // InstanceMatrices holds them, because Packed works out the offsets from their order.
    AddStream(vertexBuffer, FloatInstances(),
              Packed({{GfxVertexComponent::Data0, GfxVertexComponentFormat::FloatMat4x4},
                      {GfxVertexComponent::Data1, GfxVertexComponentFormat::FloatMat3x4},
                      {GfxVertexComponent::Data2, GfxVertexComponentFormat::FloatMat4x3}}),
              true, "VB_matrix_instancing_test_matrices");
    vertexBuffer.view.cullBackFaces = false;
}

void MatrixInstancingTest::GetDrawParams(const renderer::VertexBufferView&, graphics::DrawCommand& params)
{
    // The 36 vertices of UnitCube for each of the five records of FloatInstances; the numbers must
    // follow those tables.
    params.count = 36;
    params.instanceCount = 5;
}

MatrixInstancingTestDouble::MatrixInstancingTestDouble()
    : OwnedBufferObject("MatrixInstancingTestDouble", "matrix_instancing_test_double_material",
                        "VB_matrix_instancing_test_double")
{
    AddStream(vertexBuffer, DoubleCube(), P3N3T2DoubleLayout(), false);
    // The count of 5 must equal the size of DoubleInstances, whose records are written into this
    // stream next.
    const int64_t slot =
        vertexBuffer.AddDoubleMatrixInstanceStream(5, ResourceUsage::Static, "VB_matrix_instancing_test_matrices");
    if (slot >= 0)
        vertexBuffer.UpdateStream(slot, 0, DoubleInstances().data(),
                                  DoubleInstances().size() * sizeof(InstanceMatricesDouble), false);
    vertexBuffer.view.cullBackFaces = false;
}

void MatrixInstancingTestDouble::GetDrawParams(const renderer::VertexBufferView&, graphics::DrawCommand& params)
{
    // The same counts as in the float test, since DoubleCube has one vertex for each of
    // UnitCube's.
    params.count = 36;
    params.instanceCount = 5;
}

DrawCallTest::DrawCallTest() : OwnedBufferObject("DrawCallTest", "draw_call_test_material", "VB_draw_call_test")
{
    AddStream(vertexBuffer, DrawCallVertices(), P3N3T2Layout(), false);
    // Instance data goes in after the mesh, with one record for each of five instances, so rows
    // that start at instance 2 have records 2 to 4 to draw from.
    AddStream(vertexBuffer, DrawCallInstances(),
              Packed({{GfxVertexComponent::Data0, GfxVertexComponentFormat::FloatMat4x4},
                      {GfxVertexComponent::Color0, GfxVertexComponentFormat::FloatVec4}}),
              true, "VB_draw_call_test_instance_data");
    AddIndices(vertexBuffer, kDrawCallIndices);
    vertexBuffer.view.cullBackFaces = false;
}

bool DrawCallTest::Render()
{
    renderer::Renderer* renderer = renderer::GetRenderer();
    if (renderer == nullptr || !renderer->adapter)
        return true;
    // Rows from the top: the quad, then the box through base vertex 4,
    // plainly, instanced, and from instance 2.
    constexpr struct
    {
        // An instance count of 0 stands for a plain draw. The last row, {6, 36, 2, 2, 4}, takes
        // indices 6 to 41 and adds 4 to each, for instances 2 and 3: a blue box at x = 0 and a
        // yellow one at x = 10.
        float y;
        graphics::DrawCommand command;
    } kRows[] = {{60, {0, 6, 0, 0, 0}}, {50, {6, 36, 0, 0, 4}}, {40, {0, 6, 0, 5, 0}},
                 {30, {0, 6, 2, 2, 0}}, {20, {6, 36, 0, 5, 4}}, {10, {6, 36, 2, 2, 4}}};
    renderer->adapter->BeginRegion(name.c_str());
    for (const auto& row : kRows)
        renderer->Draw(vertexBuffer.view, material.get(), row.command, TMatrix4<float>::Translation({0, row.y, 0}));
    renderer->adapter->EndRegion();
    return true;
}

TestObject::TestObject() : OwnedBufferObject("TestObject", "test_object_material", "test")
{
    struct Colored
    {
        float position[3];
        uint8_t color[4];
    };
    const std::vector<Colored> quad = {{{-1, 0, -2}, {255, 0, 0, 255}},
                                       {{-1, 0, 10}, {0, 255, 0, 255}},
                                       {{1, 0, -2}, {0, 0, 255, 255}},
                                       {{1, 0, 10}, {255, 255, 255, 255}}};
    AddStream(vertexBuffer, quad,
              Packed({{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec3},
                      {GfxVertexComponent::Color0, GfxVertexComponentFormat::UInt8Vec4}}),
              false);
    // Two triangles that share the edge between vertices 1 and 2. Culling is off, so the quad
    // shows from both sides.
    AddIndices(vertexBuffer, {2, 1, 0, 3, 1, 2});
    vertexBuffer.view.cullBackFaces = false;
}

bool TestObject::UpdateViewport(uint64_t eye)
{
    if (!RenderObject::UpdateViewport(eye))
        return false;
    // Moves the sine from -1..1 into 0..1. At a sine of 0 the value is 0.5, which puts the quad at
    // (2.5, 5, 10) with alpha 0.5.
    const auto a = static_cast<float>((std::sin(AppTime()) + 1.0) * 0.5);
    transform = TMatrix4<float>::Translation({5 * a, 10 * a, 20 * a});
    if (material)
        material->SetProperty("alpha", a);
    return true;
}

// Holds two materials: the base gets the light test's, while Render draws with outlineMaterial.
// The torus comes from the mesh manager instead of a buffer of its own.
OutlineShaderTest::OutlineShaderTest(renderer::MeshManager& meshes)
    : RenderObject("OutlineShaderTest", renderer::Material::Find("light_test_material")),
      outlineMaterial(renderer::Material::Find("outline_shader_test_material")),
      torus(meshes.GetTorus(48, 4.0f, 1.5f))
{
    // Either material may be missing, so each is tested. Render does not set cubeScale, so this
    // value has to be given beforehand.
    for (const auto& each : {material, outlineMaterial})
        if (each)
            each->SetProperty("cubeScale", 1.0f);
    std::srand(static_cast<unsigned>(std::time(nullptr)));
}

renderer::VertexBufferView* OutlineShaderTest::GetVertexBuffer()
{
    // Null without a torus; Render then still opens and closes its region but draws nothing in it.
    return torus ? &torus->vertexBuffer.view : nullptr;
}

bool OutlineShaderTest::Render()
{
    renderer::Renderer* renderer = renderer::GetRenderer();
    if (renderer == nullptr || !renderer->adapter)
        return true;
    renderer->adapter->BeginRegion(name.c_str());
    if (renderer::VertexBufferView* view = GetVertexBuffer())
    {
        // A full turn takes ten million seconds: the torus looks still.
        const float a = static_cast<float>(AppTime()) * 1e-7f * 6.28f;
        // The one angle serves as both the first and the third rotation; the second stays 0.
        const TMatrix4<float> model = Scale(uniformScale) * TMatrix4<float>::RotationXYZ(a, 0.0f, a);
        renderer->DrawAll(*view, outlineMaterial.get(), model);
    }
    renderer->adapter->EndRegion();
    return true;
}

TextureLoadTest::TextureLoadTest(renderer::MeshManager& meshes)
    : RenderObject("TextureLoadTest", renderer::Material::Find("texture_load_test_material")),
      plane(meshes.GetPlane(1.0f, 1.0f))
{
}

renderer::VertexBufferView* TextureLoadTest::GetVertexBuffer()
{
    return plane ? &plane->vertexBuffer.view : nullptr;
}

bool TextureLoadTest::Render()
{
    renderer::Renderer* renderer = renderer::GetRenderer();
    renderer::VertexBufferView* view = GetVertexBuffer();
    // The view is tested before the region is opened, so without a plane no empty region appears.
    if (renderer == nullptr || !renderer->adapter || view == nullptr)
        return true;
    renderer->adapter->BeginRegion(name.c_str());
    renderer->DrawAll(*view, material.get(), TMatrix4<float>());
    renderer->adapter->EndRegion();
    return true;
}

InstanceDemoObject::InstanceDemoObject()
    : OwnedBufferObject("InstanceDemoObject", "Internal/instanceDemo_material", "ke_vb")
{
    vertexBuffer.view.topology = graphics::PrimitiveTopology::TriangleStrip;
    vertexBuffer.view.cullBackFaces = false;
    // Two sign-and-magnitude 16-bit numbers per Position0 word, x low:
    // (-10, -10), (0, 0), (10, 10), (20, 20), (30, 30).
    const std::vector<std::array<uint32_t, 2>> records = {
        {0x800A800Au, 0}, {0x00000000u, 0}, {0x000A000Au, 0}, {0x00140014u, 0}, {0x001E001Eu, 0}};
    Layout layout = Packed({{GfxVertexComponent::Position0, GfxVertexComponentFormat::UInt32},
                            {GfxVertexComponent::Position1, GfxVertexComponentFormat::UInt32}});
    // Packed leaves 32-bit components unnormalised, so the flag is set here, before the layout
    // reaches the stream.
    for (graphics::VertexComponentLayout& component : layout)
        component.normalized = true;
    // The sole stream is per instance, with records of 8 bytes. The four vertices of a strip carry
    // no data of their own.
    AddStream(vertexBuffer, records, layout, true);
}

bool InstanceDemoObject::Render()
{
    renderer::Renderer* renderer = renderer::GetRenderer();
    // A buffer without streams is reported as false, before the renderer is looked at; a missing
    // renderer or adapter counts as true.
    if (vertexBuffer.dataStreams.empty())
        return false;
    if (renderer == nullptr || !renderer->adapter)
        return true;
    RenderObject::UpdateViewport(renderer->currentEye);
    renderer->adapter->SetViewport(&viewport);
    const TMatrix4<float> identity;
    // Not every adapter can start at a chosen instance, so there are two paths, and both draw
    // records 2, 3 and 0 in that order.
    const uint32_t caps = renderer->adapter->GetCaps().drawingCommands;
    if ((caps & graphics::Bits(graphics::DrawingCommandsFlags::BaseInstance)) != 0)
    {
        // The first command draws two instances from record 2, at (10, 10) and (20, 20); the
        // second draws record 0, at (-10, -10).
        const graphics::DrawCommand commands[2] = {{0, 4, 2, 2, 0}, {0, 4, 0, 1, 0}};
        renderer->DrawWithEffect(vertexBuffer.view, material.get(), commands, 2, identity);
        return true;
    }
    // Without a first instance the binding starts two records later.
    graphics::VertexStream& binding = *vertexBuffer.view.dataBindings[0];
    // Two records of 8 bytes make 16, so instances 0 and 1 now read records 2 and 3.
    binding.offset = 16;
    renderer->Draw(vertexBuffer.view, material.get(), {0, 4, 0, 2, 0}, identity);
    // The binding is the buffer's own, not a copy. Without this reset the next draw, and later
    // frames as well, would start at record 2.
    binding.offset = 0;
    renderer->Draw(vertexBuffer.view, material.get(), {0, 4, 0, 1, 0}, identity);
    return true;
}
} // namespace ke::studio
