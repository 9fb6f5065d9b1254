#pragma once

// GeometryBuilder collects one indexed triangle mesh (16-bit indices) from
// boxes, spheres, cylinders and cones, each placed by scale, rotation and
// position. Matrices act on row vectors (p' = p·M, translation in the fourth
// row); points are transformed with w = 1, normals with w = 0 and are not
// renormalised (except the cone's side normals). An add that would take the
// builder past 65,536 vertices is refused with an error line and appends
// nothing, so no index wraps.
//
// GeometryRender ("GeometryRender", material "debug_object_material", its
// colour the uniform "c_color") draws the builder's mesh with one indexed
// draw: stream 0 holds GeometryVertex records (Position0, Normal0,
// TexCoord0; 32 bytes). It draws only while RenderPassFilter is -1 or its
// own pass id. Main thread only.

#include "Core/Math/Matrix.h"
#include "Graphics/Objects.h"
#include "Renderer/Objects/VertexBuffers/VertexBuffer.h"
#include "Renderer/RenderObject.h"

#include <cstdint>
#include <vector>

namespace ke::studio
{
struct GeometryVertex
{
    float position[3] = {0.0f, 0.0f, 0.0f};
    float normal[3] = {0.0f, 0.0f, 0.0f};
    float texCoord[2] = {0.0f, 0.0f};
};
static_assert(sizeof(GeometryVertex) == 32);

class GeometryBuilder
{
public:
    static constexpr size_t kMaxVertices = 65536;

    // The transform becomes S·R·T: scale, then the rotation Rz(c)·Rx(b)·Ry(a)
    // of the angles (a, b, c) in radians, then the move to `position`.
    void SetTransform(const TVector3<float>& position, const TVector3<float>& scale, const TVector3<float>& angles);
    // Size is the full extent of the box.
    bool AddBox(const TVector3<float>& position, const TVector3<float>& size);
    // A sphere of diameter `size`: (rings + 1) x segments vertices, no seam.
    bool AddSphere(const TVector3<float>& position, const TVector3<float>& size, int rings, int segments);
    // Radius and height 1 before scaling, centred on the origin.
    bool AddCylinder(const TVector3<float>& position, const TVector3<float>& size, int segments);
    // Base radius 1 at height -0.5, apex at +0.5, before scaling.
    bool AddCone(const TVector3<float>& position, const TVector3<float>& size, int segments);

    std::vector<uint16_t> indices;
    std::vector<GeometryVertex> vertices;
    TMatrix4<float> transform;
    TVector3<float> angles{0.0f, 0.0f, 0.0f};

private:
    // False, with its line, when `count` more vertices would not fit.
    bool Reserve(size_t count, const char* shape) const;
    void AddVertex(const TVector3<float>& position, const TVector3<float>& normal, float u, float v);
    void AddIndices(uint32_t base, std::initializer_list<uint32_t> offsets);
};

class GeometryRender : public renderer::RenderObject
{
public:
    // -1: every object draws.
    static inline int32_t RenderPassFilter = -1;

    GeometryRender();

    void SetColor(float r, float g, float b, float a);
    void SetGeometry(const GeometryBuilder& builder);

    bool Render() override;
    void GetDrawParams(const renderer::VertexBufferView& view, graphics::DrawCommand& params) override;
    renderer::VertexBufferView* GetVertexBuffer() override { return &m_buffer.view; }
    uint64_t GetMemoryUsage() const override;

    int32_t renderPassId = 0;
    graphics::DrawCommand drawParams;

private:
    renderer::VertexBuffer m_buffer;
    // The shadow material's shaders, held for the object's lifetime: the
    // object draws only with its own material, so no operation uses them.
    graphics::RefPtr<graphics::IShader> m_shadowVertex;
    graphics::RefPtr<graphics::IShader> m_shadowFragment;
};

// The self-test content: a box, a sphere (16 rings, 32 segments), a cylinder
// and a cone (24 segments each) of size 3 in a row at y = 10.
GeometryBuilder MakeSelfTestGeometry();
} // namespace ke::studio
