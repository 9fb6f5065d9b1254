#pragma once

// The studio render objects behind the script draw functions, found by
// these names:
//
//   "BillboardObject"          camera-facing quads showing an image of the
//                              billboard atlas, one instanced draw
//   "BillboardTextureObject"   camera-facing quads showing a Texture asset,
//                              one draw per quad
//   "BillboardSphereObject"    spheres as instanced camera-facing quads
//   "PointSpriteSphereObject"  spheres as one point sprite each
//
// Entries are added between frames and serve every view of the frame that
// draws them: billboards are dropped by EndFrame, spheres live for a number
// of frames (their lifetime ages at the first update of each frame, or at
// the end of a frame that drew nothing, so an entry of lifetime L lasts the
// next L frames, drawn in every view of each, and one of lifetime 0 or less
// is never drawn). Each Update sorts the billboards far to near from that
// view's eye and uploads the entries of the object, so each view draws them
// with one draw call (BillboardTextureObject: one per entry, each with its
// own texture).
//
// Materials: "billboard_object_material", "billboard_texture_material",
// "billboard_sphere_object_material" and
// "point_sprite_sphere_object_material"; without its material an object
// draws nothing (its entries still come and go with the frames). Stream layouts (stream 0 of the three quad
// objects: four FloatVec2 Position0 corners (1, -1), (1, 1), (-1, -1),
// (-1, 1) as a triangle strip):
//
//   BillboardInstance (48 bytes, stream 1 per instance): Position1 FloatVec3,
//   Data0 UInt32 atlas index, Data1 FloatVec4 (half diagonal, sine, cosine,
//   squared distance to the eye), Data2 FloatVec4 colour.
//   SphereEntry (36 bytes; stream 1 per instance of BillboardSphereObject,
//   stream 0 per vertex of PointSpriteSphereObject): Position1 / Position0
//   FloatVec3 centre, Data0 Float radius, Color0 FloatVec4, Data1 UInt32
//   shade flag (0 or 1).
//
// Main dispatcher thread only; nothing is locked.

#include "Graphics/Enums.h"
#include "Renderer/Objects/VertexBuffers/VertexBuffer.h"
#include "Renderer/RenderObject.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ke::renderer
{
class Texture;
}

namespace ke::studio
{
class ScriptDrawObject : public renderer::RenderObject
{
public:
    ScriptDrawObject(std::string objectName, const char* materialName, graphics::PrimitiveTopology topology);

    // Called once at the end of every frame, after its last view.
    virtual void EndFrame() = 0;

    renderer::VertexBuffer vertexBuffer;

protected:
    // Gives the buffer the four quad corners as stream 0.
    void AddCorners();
};

struct BillboardInstance
{
    float position[3] = {0.0f, 0.0f, 0.0f};
    int32_t atlasIndex = 0;
    float halfDiagonal = 0.0f; // size x 0.5 x sqrt 2
    float sine = 0.0f;
    float cosine = 1.0f;
    float distanceSquared = 0.0f;
    float color[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};
static_assert(sizeof(BillboardInstance) == 48);

class BillboardObject : public ScriptDrawObject
{
public:
    BillboardObject();

    // `angle` in radians.
    void AddBillboard(int32_t atlasIndex, float x, float y, float z, float size, float r, float g, float b, float a,
                      float angle);
    bool UpdateViewport(uint64_t eye) override;
    void GetDrawParams(const renderer::VertexBufferView& view, graphics::DrawCommand& params) override;
    renderer::VertexBufferView* GetVertexBuffer() override;
    void EndFrame() override { entries.clear(); }

    std::vector<BillboardInstance> entries;

private:
    int64_t m_instanceStream = -1;
};

// Held shared so that a texture unloaded before the frame's draw stays
// valid until EndFrame drops it.
struct TexturedBillboardEntry
{
    std::shared_ptr<renderer::Texture> texture;
    float position[3] = {0.0f, 0.0f, 0.0f};
    float distanceSquared = 0.0f;
    float halfDiagonal = 0.0f;
    float sine = 0.0f;
    float cosine = 1.0f;
    float color[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

// Sets the material's "tex" (the entry's texture), "bbt_pos" (x, y, z, 0),
// "bbt_params" (half diagonal, sine, cosine, 0) and "bbt_color" before each
// entry's draw.
class BillboardTextureObject : public ScriptDrawObject
{
public:
    BillboardTextureObject();

    // Null texture: nothing added.
    void AddBillboard(std::shared_ptr<renderer::Texture> texture, float x, float y, float z, float size, float r,
                      float g, float b, float a, float angle);
    bool UpdateViewport(uint64_t eye) override;
    bool Render() override;
    renderer::VertexBufferView* GetVertexBuffer() override { return nullptr; }
    void EndFrame() override { entries.clear(); }

    std::vector<TexturedBillboardEntry> entries;
};

struct SphereEntry
{
    float center[3] = {0.0f, 0.0f, 0.0f};
    float radius = 0.0f;
    float color[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    uint32_t shade = 0;
};
static_assert(sizeof(SphereEntry) == 36);

// The first liveCount slots of entries and lifetimes are live; the slots
// after them are reused before the arrays grow, and the arrays never
// shrink. Removing an entry moves the last live one into its slot.
class SphereObjectBase : public ScriptDrawObject
{
public:
    SphereObjectBase(std::string objectName, const char* materialName, graphics::PrimitiveTopology topology);

    void AddSphere(float x, float y, float z, float radius, float r, float g, float b, float a, bool shade,
                   int32_t lifetime);
    // Ages the lifetimes at the first update of a frame, then uploads the
    // live entries to the sphere stream.
    bool UpdateViewport(uint64_t eye) override;
    renderer::VertexBufferView* GetVertexBuffer() override;
    // A frame with no update (nothing drawn) ages the entries here.
    void EndFrame() override
    {
        if (m_agePending)
            AgeEntries();
        m_agePending = true;
    }

    std::vector<SphereEntry> entries;
    std::vector<int32_t> lifetimes;
    uint32_t liveCount = 0;

protected:
    int64_t m_sphereStream = -1;

private:
    void AgeEntries();
    bool m_agePending = true;
};

// Default name "BillboardSphereObject"; buffer "{name}_VBO".
class BillboardSphereObject : public SphereObjectBase
{
public:
    explicit BillboardSphereObject(std::string objectName = "BillboardSphereObject");
    void GetDrawParams(const renderer::VertexBufferView& view, graphics::DrawCommand& params) override;
};

// Default name "PointSpriteSphereObject"; buffer "{name}_VBO", back-face
// culling left on.
class PointSpriteSphereObject : public SphereObjectBase
{
public:
    explicit PointSpriteSphereObject(std::string objectName = "PointSpriteSphereObject");
    void GetDrawParams(const renderer::VertexBufferView& view, graphics::DrawCommand& params) override;
};

// The self-test set of a sphere object: ten permanent spheres, centre
// (10 i, y, 0) for i = 0 to 9, radius 5, red with alpha (i + 1) / 10,
// shaded.
void AddDebugSpheres(SphereObjectBase& object, float y);
} // namespace ke::studio
