#pragma once

// Eleven self-test objects, each drawing fixed geometry with its own built-in
// material through one path of the renderer; they exist to be looked at
// (studioprobe --all-objects), nothing reads back what they draw:
//
//   DummyTriangle              three vertices made by the vertex shader
//   DummyBoxObject             a coloured, textured box, turned, "alpha" pulsing
//   DummyObject                a strip over -1..1, "angle" growing per update
//   LightTest                  the unit cube twice, "light" and "cubeScale" set per draw
//   MatrixInstancingTest       five cubes through a float matrix instance stream
//   MatrixInstancingTestDouble the same in doubles (double vertex formats)
//   DrawCallTest               six indexed draws: first index, base vertex,
//                              first instance and instance count
//   TestObject                 a coloured ground quad moving with the clock
//   OutlineShaderTest          the mesh manager's torus with the outline material
//   TextureLoadTest            the mesh manager's plane with a DDS and a PNG texture
//   InstanceDemoObject         strips of instance records 2, 3 and 0: one
//                              multi-draw from a first instance where the
//                              adapter allows it, else two draws with the
//                              stream binding's offset moved
//
// The object name is also the material's prefix ("dummy_box_material", ...).
// A missing material leaves the object without one, and its draws do
// nothing; a missing mesh leaves the two mesh objects without geometry.
// Shared vertex and instance data are built once per process. Matrices act
// on row vectors. Main thread only.

#include "Renderer/MeshManager.h"
#include "Renderer/Objects/VertexBuffers/VertexBuffer.h"
#include "Renderer/RenderObject.h"

#include <memory>

namespace ke::studio
{
// A render object that owns one vertex buffer named `bufferName`.
class OwnedBufferObject : public renderer::RenderObject
{
public:
    OwnedBufferObject(std::string objectName, const char* materialName, const char* bufferName);
    renderer::VertexBufferView* GetVertexBuffer() override { return &vertexBuffer.view; }

    renderer::VertexBuffer vertexBuffer;
};

class DummyTriangle : public renderer::RenderObject
{
public:
    DummyTriangle();
    void GetDrawParams(const renderer::VertexBufferView& view, graphics::DrawCommand& params) override;
    renderer::VertexBufferView* GetVertexBuffer() override { return &m_empty; }

private:
    renderer::VertexBufferView m_empty;
};

class DummyBoxObject : public OwnedBufferObject
{
public:
    DummyBoxObject();
    bool UpdateViewport(uint64_t eye) override;
};

class DummyObject : public OwnedBufferObject
{
public:
    DummyObject();
    bool UpdateViewport(uint64_t eye) override;

    float angle = 0.0f;
};

class LightTest : public OwnedBufferObject
{
public:
    LightTest();
    bool Render() override;
};

class MatrixInstancingTest : public OwnedBufferObject
{
public:
    MatrixInstancingTest();
    void GetDrawParams(const renderer::VertexBufferView& view, graphics::DrawCommand& params) override;
};

class MatrixInstancingTestDouble : public OwnedBufferObject
{
public:
    MatrixInstancingTestDouble();
    void GetDrawParams(const renderer::VertexBufferView& view, graphics::DrawCommand& params) override;
};

class DrawCallTest : public OwnedBufferObject
{
public:
    DrawCallTest();
    bool Render() override;
};

class TestObject : public OwnedBufferObject
{
public:
    TestObject();
    bool UpdateViewport(uint64_t eye) override;
};

class OutlineShaderTest : public renderer::RenderObject
{
public:
    explicit OutlineShaderTest(renderer::MeshManager& meshes);
    bool Render() override;
    renderer::VertexBufferView* GetVertexBuffer() override;

    std::shared_ptr<renderer::Material> outlineMaterial;
    std::shared_ptr<renderer::Mesh> torus;
    float uniformScale = 1.0f;
};

class TextureLoadTest : public renderer::RenderObject
{
public:
    explicit TextureLoadTest(renderer::MeshManager& meshes);
    bool Render() override;
    renderer::VertexBufferView* GetVertexBuffer() override;

    std::shared_ptr<renderer::Mesh> plane;
};

class InstanceDemoObject : public OwnedBufferObject
{
public:
    InstanceDemoObject();
    bool Render() override;
};
} // namespace ke::studio
