#pragma once

// The studio render objects that hold what client scripts draw for one frame,
// found by these names:
//
//   "BillboardObject"          BillboardInstance records (atlas billboards)
//   "BillboardSphereObject",
//   "PointSpriteSphereObject"  spheres (position, radius, colour, shade)
//   "BillboardTextureObject"   quads with an adapter texture
//
// They keep their items but draw nothing yet (no geometry). Draw items last
// until ClearFrameItems at the end of the frame. Main
// dispatcher thread only.

#include "Core/Math/Vector.h"
#include "Graphics/Objects.h"
#include "Renderer/RenderObject.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ke::studio
{
// One atlas billboard, 48 bytes in this order.
struct BillboardInstance
{
    float position[3] = {0.0f, 0.0f, 0.0f};
    int32_t texture = 0;
    float halfDiagonal = 0.0f; // size x 0.5 x sqrt 2
    float sine = 0.0f;
    float cosine = 1.0f;
    float zero = 0.0f;
    float color[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};
static_assert(sizeof(BillboardInstance) == 48);

class ScriptRenderObject : public renderer::RenderObject
{
public:
    explicit ScriptRenderObject(std::string objectName) : RenderObject(std::move(objectName)) {}
    renderer::VertexBufferView* GetVertexBuffer() override { return nullptr; }
    // Drops what was added for the frame that ends.
    virtual void ClearFrameItems() {}
};

class BillboardObject : public ScriptRenderObject
{
public:
    BillboardObject() : ScriptRenderObject("BillboardObject") {}
    void ClearFrameItems() override { instances.clear(); }
    std::vector<BillboardInstance> instances;
};

class SphereObject : public ScriptRenderObject
{
public:
    struct Sphere
    {
        TVector3<float> position;
        float radius = 0.0f;
        TVector4<float> color;
        bool shade = false;
        int32_t kind = 1;
    };
    using ScriptRenderObject::ScriptRenderObject;
    void AddSphere(const TVector3<float>& position, float radius, const TVector4<float>& color, bool shade,
                   int32_t kind)
    {
        spheres.push_back({position, radius, color, shade, kind});
    }
    void ClearFrameItems() override { spheres.clear(); }
    std::vector<Sphere> spheres;
};

class BillboardTextureObject : public ScriptRenderObject
{
public:
    struct Quad
    {
        graphics::RefPtr<graphics::ITexture> texture;
        TVector3<float> position;
        float size = 0.0f;
        TVector4<float> color;
        float angle = 0.0f; // radians
    };
    BillboardTextureObject() : ScriptRenderObject("BillboardTextureObject") {}
    void ClearFrameItems() override { quads.clear(); }
    std::vector<Quad> quads;
};

} // namespace ke::studio
