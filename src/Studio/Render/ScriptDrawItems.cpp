/*
 * Collects billboards and spheres between frames and turns them into draw data for each view. An
 * add call only stores an entry; UpdateViewport later orders billboards by the current eye or ages
 * spheres, and uploads what the instanced and point draws read. The non-textured objects then
 * answer GetVertexBuffer and GetDrawParams, while the textured one issues its own draws in Render.
 * Entry structs are copied to the GPU byte for byte, so their member order and the stream layouts
 * built here must change together. EndFrame closes the cycle by dropping billboards and re-arming
 * the ageing of spheres.
 */
#include "Studio/Render/ScriptDrawItems.h"

#include "Graphics/Adapter.h"
#include "Renderer/Material.h"
#include "Renderer/Renderer.h"
#include "Renderer/Textures/Texture.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ke::studio
{
namespace
{
using graphics::GfxVertexComponent;
using graphics::GfxVertexComponentFormat;

// Half the diagonal of a square of side 1, about 0.7071: the distance from a quad's centre to each
// corner. A billboard of size 2 therefore stores about 1.414.
constexpr float kHalfDiagonal = 0.5f * 1.4142135f;
constexpr float kCorners[] = {1.0f, -1.0f, 1.0f, 1.0f, -1.0f, -1.0f, -1.0f, 1.0f};

// The eye position of the renderer's current view; the origin without one.
TVector3<float> CurrentEyePosition()
{
    const renderer::Renderer* renderer = renderer::GetRenderer();
    // The stack must be tested before back(), which is undefined on an empty vector, and the eye
    // index before it is used on the top entry.
    if (renderer == nullptr || renderer->contextStack.empty() ||
        renderer->currentEye >= renderer->contextStack.back().size())
        return {};
    // With row vectors the fourth row of the eye's matrix holds its translation, which is the eye
    // position.
    const TVector4<float>& row = renderer->contextStack.back()[renderer->currentEye].eye.rows[3];
    return {row.x, row.y, row.z};
}

// The square root is left out because it would not change the order: distances 5 and 10 compare as
// 25 and 100 just the same.
float DistanceSquared(const float* position, const TVector3<float>& eye)
{
    const float dx = position[0] - eye.x;
    const float dy = position[1] - eye.y;
    const float dz = position[2] - eye.z;
    return dx * dx + dy * dy + dz * dz;
}

// Far to near; ties in no particular order. A script's position that is not
// a number gives no distance: such entries sort as the farthest, since a
// comparison with NaN is no ordering and would scramble the others (or let
// the sort run past the array).
template <typename Entry>
void SortFarToNear(std::vector<Entry>& entries)
{
    const TVector3<float> eye = CurrentEyePosition();
    for (Entry& entry : entries)
        entry.distanceSquared = DistanceSquared(entry.position, eye);
    // Only the sort key is replaced by infinity; the entry itself keeps its NaN distance. Two such
    // entries compare equal, which keeps the strict weak ordering std::sort demands.
    const auto key = [](const Entry& entry)
    { return std::isnan(entry.distanceSquared) ? std::numeric_limits<float>::infinity() : entry.distanceSquared; };
    std::sort(entries.begin(), entries.end(), [&key](const Entry& a, const Entry& b) { return key(a) > key(b); });
}

// Packs the components without gaps, each offset being the sum of the sizes before it. For
// BillboardInstance the offsets come to 0, 12, 16 and 32, ending at 48, the struct's size.
// Components must be listed in member order, and a struct with padding would not match.
std::vector<graphics::VertexComponentLayout> Layout(
    std::initializer_list<std::pair<GfxVertexComponent, GfxVertexComponentFormat>> components)
{
    std::vector<graphics::VertexComponentLayout> layout;
    uint32_t offset = 0;
    for (const auto& [component, format] : components)
    {
        layout.push_back({component, format, offset, false});
        offset += static_cast<uint32_t>(graphics::GetDataTypeSize(format));
    }
    return layout;
}

std::string BufferName(const std::string& objectName)
{
    return fmt::format("{}_VBO", objectName);
}
} // namespace

// The buffer name is built from the base's `name`, not from objectName, which has already been
// moved from. This works because the base class is initialised before the member vertexBuffer.
ScriptDrawObject::ScriptDrawObject(std::string objectName, const char* materialName,
                                   graphics::PrimitiveTopology topology)
    : RenderObject(std::move(objectName), renderer::Material::Find(materialName)),
      vertexBuffer(renderer::GetRenderer(), BufferName(name))
{
    vertexBuffer.view.topology = topology;
}

// Constructors call this before adding their own stream, so that the corners take stream 0 and the
// entries stream 1. The corners are shared by all quads and are uploaded just this once; a
// negative slot means there is no stream to fill.
void ScriptDrawObject::AddCorners()
{
    vertexBuffer.view.cullBackFaces = false;
    const int64_t slot = vertexBuffer.AddQuadCornerStream(4, graphics::ResourceUsage::Static, nullptr);
    if (slot >= 0)
        vertexBuffer.UpdateStream(slot, 0, kCorners, sizeof(kCorners), false);
}

BillboardObject::BillboardObject()
    : ScriptDrawObject("BillboardObject", "billboard_object_material", graphics::PrimitiveTopology::TriangleStrip)
{
    AddCorners();
    // Data1 spans four consecutive floats of the struct, halfDiagonal to distanceSquared, so these
    // must stay adjacent and in that order.
    m_instanceStream =
        vertexBuffer.AddDataStream(0, sizeof(BillboardInstance), graphics::ResourceUsage::Static, false, true,
                                   Layout({{GfxVertexComponent::Position1, GfxVertexComponentFormat::FloatVec3},
                                           {GfxVertexComponent::Data0, GfxVertexComponentFormat::UInt32},
                                           {GfxVertexComponent::Data1, GfxVertexComponentFormat::FloatVec4},
                                           {GfxVertexComponent::Data2, GfxVertexComponentFormat::FloatVec4}}),
                                   nullptr);
}

void BillboardObject::AddBillboard(int32_t atlasIndex, float x, float y, float z, float size, float r, float g,
                                   float b, float a, float angle)
{
    // The sine and cosine are computed once here rather than for each view; angle 0 gives 0 and 1.
    // The distance stays 0 until a view sorts the entries.
    entries.push_back(
        {{x, y, z}, atlasIndex, size * kHalfDiagonal, std::sin(angle), std::cos(angle), 0.0f, {r, g, b, a}});
}

// Sorting reorders the entries in place and the upload replaces the previous view's data, so this
// has to run again for each view before its draw.
bool BillboardObject::UpdateViewport(uint64_t eye)
{
    if (!RenderObject::UpdateViewport(eye))
        return false;
    if (entries.empty())
        return true;
    SortFarToNear(entries);
    vertexBuffer.UpdateStream(m_instanceStream, 0, entries.data(), entries.size() * sizeof(BillboardInstance), true);
    return true;
}

void BillboardObject::GetDrawParams(const renderer::VertexBufferView&, graphics::DrawCommand& params)
{
    // Four strip vertices per quad, one instance per entry.
    params = {0, 4, 0, static_cast<int32_t>(entries.size()), 0};
}

renderer::VertexBufferView* BillboardObject::GetVertexBuffer()
{
    return entries.empty() ? nullptr : &vertexBuffer.view;
}

BillboardTextureObject::BillboardTextureObject()
    : ScriptDrawObject("BillboardTextureObject", "billboard_texture_material",
                       graphics::PrimitiveTopology::TriangleStrip)
{
    AddCorners();
}

void BillboardTextureObject::AddBillboard(std::shared_ptr<renderer::Texture> texture, float x, float y, float z,
                                          float size, float r, float g, float b, float a, float angle)
{
    if (!texture)
        return;
    entries.push_back({std::move(texture),
                       {x, y, z},
                       0.0f,
                       size * kHalfDiagonal,
                       std::sin(angle),
                       std::cos(angle),
                       {r, g, b, a}});
}

bool BillboardTextureObject::UpdateViewport(uint64_t eye)
{
    if (!RenderObject::UpdateViewport(eye))
        return false;
    // Nothing is uploaded here, since each entry reaches the shader through material properties in
    // Render.
    if (!entries.empty())
        SortFarToNear(entries);
    return true;
}

bool BillboardTextureObject::Render()
{
    renderer::Renderer* renderer = renderer::GetRenderer();
    if (!visible || entries.empty() || !material || renderer == nullptr || !renderer->adapter)
        return true;
    graphics::IAdapter& adapter = *renderer->adapter;
    adapter.BeginRegion(name.c_str());
    // Calls the base version on purpose: it skips the sort, so entries are drawn in the order the
    // last UpdateViewport of this class left them.
    RenderObject::UpdateViewport(renderer->currentEye);
    adapter.SetViewport(&viewport);
    for (const TexturedBillboardEntry& entry : entries)
    {
        // All entries share one material, so its four properties must be set again before each
        // draw, or a quad would show the previous entry's values.
        material->SetProperty("tex",
                              renderer::ShaderConstantValue(std::in_place_type<renderer::Texture*>, entry.texture.get()));
        material->SetProperty("bbt_pos",
                              TVector4<float>{entry.position[0], entry.position[1], entry.position[2], 0.0f});
        material->SetProperty("bbt_params", TVector4<float>{entry.halfDiagonal, entry.sine, entry.cosine, 0.0f});
        material->SetProperty("bbt_color", TVector4<float>{entry.color[0], entry.color[1], entry.color[2],
                                                           entry.color[3]});
        renderer->Draw(vertexBuffer.view, material.get(), graphics::DrawCommand{0, 4, 0, 1, 0}, transform);
    }
    adapter.EndRegion();
    return true;
}

SphereObjectBase::SphereObjectBase(std::string objectName, const char* materialName,
                                   graphics::PrimitiveTopology topology)
    : ScriptDrawObject(std::move(objectName), materialName, topology)
{
}

void SphereObjectBase::AddSphere(float x, float y, float z, float radius, float r, float g, float b, float a,
                                 bool shade, int32_t lifetime)
{
    const SphereEntry entry{{x, y, z}, radius, {r, g, b, a}, shade ? 1u : 0u};
    // Slots past liveCount hold removed spheres and are overwritten first. With 5 slots and 3
    // live, the new sphere goes to index 3 and no array grows. Both arrays must be written alike,
    // as they share their index.
    if (liveCount < entries.size())
    {
        entries[liveCount] = entry;
        lifetimes[liveCount] = lifetime;
    }
    else
    {
        entries.push_back(entry);
        lifetimes.push_back(lifetime);
    }
    ++liveCount;
}

void SphereObjectBase::AgeEntries()
{
    // Backwards: the entry moved into a freed slot has been aged already.
    for (uint32_t slot = liveCount; slot-- > 0;)
    {
        // Tested before counting down, so a lifetime of 1 drops to 0 and is still drawn this
        // frame, then goes at the next ageing. Lifetimes 2, 0, 1 become 1, 0: the last sphere is
        // aged, then moved into the middle slot.
        if (lifetimes[slot] > 0)
        {
            --lifetimes[slot];
            continue;
        }
        --liveCount;
        entries[slot] = entries[liveCount];
        lifetimes[slot] = lifetimes[liveCount];
    }
}

bool SphereObjectBase::UpdateViewport(uint64_t eye)
{
    if (!RenderObject::UpdateViewport(eye))
        return false;
    // The flag lets only the first view of a frame age the spheres; later views upload the same
    // set. Ageing must precede the upload, or expired spheres would be drawn. If the base update
    // fails, the flag stays set and EndFrame does the ageing.
    if (m_agePending)
        AgeEntries();
    m_agePending = false;
    if (liveCount > 0)
        vertexBuffer.UpdateStream(m_sphereStream, 0, entries.data(), uint64_t{liveCount} * sizeof(SphereEntry), true);
    return true;
}

renderer::VertexBufferView* SphereObjectBase::GetVertexBuffer()
{
    return liveCount > 0 ? &vertexBuffer.view : nullptr;
}

BillboardSphereObject::BillboardSphereObject(std::string objectName)
    : SphereObjectBase(std::move(objectName), "billboard_sphere_object_material",
                       graphics::PrimitiveTopology::TriangleStrip)
{
    AddCorners();
    m_sphereStream =
        vertexBuffer.AddDataStream(0, sizeof(SphereEntry), graphics::ResourceUsage::Static, false, true,
                                   Layout({{GfxVertexComponent::Position1, GfxVertexComponentFormat::FloatVec3},
                                           {GfxVertexComponent::Data0, GfxVertexComponentFormat::Float},
                                           {GfxVertexComponent::Color0, GfxVertexComponentFormat::FloatVec4},
                                           {GfxVertexComponent::Data1, GfxVertexComponentFormat::UInt32}}),
                                   nullptr);
}

void BillboardSphereObject::GetDrawParams(const renderer::VertexBufferView&, graphics::DrawCommand& params)
{
    params = {0, 4, 0, static_cast<int32_t>(liveCount), 0};
}

PointSpriteSphereObject::PointSpriteSphereObject(std::string objectName)
    : SphereObjectBase(std::move(objectName), "point_sprite_sphere_object_material",
                       graphics::PrimitiveTopology::Points)
{
    // No corners are added, so this is stream 0 and advances per vertex, one point for each
    // sphere.
    m_sphereStream =
        vertexBuffer.AddDataStream(0, sizeof(SphereEntry), graphics::ResourceUsage::Static, false, false,
                                   Layout({{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec3},
                                           {GfxVertexComponent::Data0, GfxVertexComponentFormat::Float},
                                           {GfxVertexComponent::Color0, GfxVertexComponentFormat::FloatVec4},
                                           {GfxVertexComponent::Data1, GfxVertexComponentFormat::UInt32}}),
                                   nullptr);
}

void PointSpriteSphereObject::GetDrawParams(const renderer::VertexBufferView&, graphics::DrawCommand& params)
{
    // Here the live count is the number of vertices, in a single instance, unlike the quad
    // version.
    params = {0, static_cast<int32_t>(liveCount), 0, 1, 0};
}

// Neighbouring spheres just touch, being 10 apart with radius 5; alpha runs from 0.1 to 1. The
// lifetime is the largest int32_t and still counts down, lasting over 400 days at 60 frames a
// second. Each call adds another ten.
void AddDebugSpheres(SphereObjectBase& object, float y)
{
    for (int i = 0; i < 10; ++i)
        object.AddSphere(10.0f * static_cast<float>(i), y, 0.0f, 5.0f, 1.0f, 0.0f, 0.0f,
                         static_cast<float>(i + 1) / 10.0f, true, 2147483647);
}
} // namespace ke::studio
