#pragma once

// DebugObject ("DebugObject", material "bbox_material"): a self-test object
// that draws boxes and spheres as instances of one shared unit mesh each, as
// wireframes or filled. Every shape is an entry with a centre, a size, a
// matrix and a lifetime; each Update ages the lifetimes by 16 and drops the
// entries whose lifetime had gone below 0, so an entry of lifetime L >= 0 is
// drawn in floor(L / 16) + 1 updates and one below 0 in none.
//
// The unit box (corners at +-0.5) and the unit sphere (radius 0.5, 9 rings
// of 16 vertices) each hold one index stream with the wireframe first
// (box: 24 line indices, sphere: 480) and the filled surface after it (box:
// 36, sphere: 768). Wire entries take instances 0 .. w - 1 of the instance
// streams and filled entries the f after them, so one shape needs at most
// two instanced draws; the instance streams are rewritten only when an entry
// of that shape came or went.
//
// Instance streams: "bbox_offset"/"sphere_offset" (Position1 centre,
// Position2 size, 24 bytes) and "bbox_mat"/"sphere_mat" (Data0 FloatMat4x4,
// 64 bytes). The material's "line_color" colours everything. Draws use the
// identity as model transform. Main thread only.

#include "Renderer/Objects/VertexBuffers/VertexBuffer.h"
#include "Renderer/RenderObject.h"

#include <cstdint>
#include <vector>

namespace ke::studio
{
struct DebugShapeEntry
{
    float center[3] = {0.0f, 0.0f, 0.0f};
    float size[3] = {0.0f, 0.0f, 0.0f};
    float matrix[16] = {};
    int32_t lifetime = 0;
};
static_assert(sizeof(DebugShapeEntry) == 92);

class DebugObject : public renderer::RenderObject
{
public:
    static constexpr uint32_t kBoxLimit = 1000;
    static constexpr uint32_t kSphereLimit = 1000;
    static constexpr int32_t kPermanent = 2147483647;

    DebugObject();

    // False, adding nothing, once 2 x the shape's limit entries (wire and
    // filled together) are held.
    bool AddBox(const float center[3], const float size[3], const float matrix[16], int32_t lifetime, bool filled);
    bool AddSimpleBox(float x, float y, float z, float size, bool filled);
    bool AddSphere(const float center[3], const float size[3], const float matrix[16], int32_t lifetime,
                   bool filled);
    bool AddSimpleSphere(float x, float y, float z, float size, bool filled);
    void SetLineColor(float r, float g, float b, float a);

    bool UpdateViewport(uint64_t eye) override;
    bool Render() override;
    renderer::VertexBufferView* GetVertexBuffer() override { return &m_boxes.view; }
    uint64_t GetMemoryUsage() const override;

    std::vector<DebugShapeEntry> wireBoxes;
    std::vector<DebugShapeEntry> filledBoxes;
    std::vector<DebugShapeEntry> wireSpheres;
    std::vector<DebugShapeEntry> filledSpheres;

    renderer::VertexBuffer& BoxBuffer() { return m_boxes; }
    renderer::VertexBuffer& SphereBuffer() { return m_spheres; }

private:
    struct Shape
    {
        renderer::VertexBuffer& buffer;
        std::vector<DebugShapeEntry>& wire;
        std::vector<DebugShapeEntry>& filled;
        bool& dirty;
        uint32_t wireIndexCount;
        uint32_t filledIndexCount;
    };
    Shape Boxes() { return {m_boxes, wireBoxes, filledBoxes, m_boxesDirty, 24, 36}; }
    Shape Spheres() { return {m_spheres, wireSpheres, filledSpheres, m_spheresDirty, 480, 768}; }
    void Upload(const Shape& shape);
    void Draw(const Shape& shape);

    renderer::VertexBuffer m_boxes;
    renderer::VertexBuffer m_spheres;
    bool m_boxesDirty = false;
    bool m_spheresDirty = false;
};
} // namespace ke::studio
