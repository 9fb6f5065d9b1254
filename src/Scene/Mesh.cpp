/*
 * Keeps a mesh's geometry in CPU lists and brings it to the GPU on demand. Edited marks the lists
 * as changed, Upload checks them and copies them into the vertex buffer, and GetDrawView hands out
 * the buffers with the count that the last completed Upload stored. The dirty flag links these
 * steps, while the range flags limit how often a bad index is reported. World bounds are computed
 * separately, from the builder's local bounds and the object's transform.
 */
#include "Core/Asset/Asset.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/System/Log.h"
#include "Renderer/Material.h"
#include "Renderer/Objects/VertexBuffers/VertexBuffer.h"
#include "Renderer/Renderer.h"
#include "Scene/Component.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/Transform.h"

#include <algorithm>
#include <cfloat>

namespace ke::scene
{
namespace
{
using graphics::GfxVertexComponent;
using graphics::GfxVertexComponentFormat;

// The vertex record's layout, shared by every mesh.
const std::vector<graphics::VertexComponentLayout>& VertexLayout()
{
    // The offsets must follow MeshVertex: position at 0, texture coordinate at 12, colour at 20,
    // normal at 24, which ends at the stride of 36. The list is built on the first call and then
    // returned by reference.
    static const std::vector<graphics::VertexComponentLayout> layout{
        {GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec3, 0, false},
        {GfxVertexComponent::TexCoord0, GfxVertexComponentFormat::FloatVec2, 12, false},
        {GfxVertexComponent::Color0, GfxVertexComponentFormat::UInt8Vec4, 20, true},
        {GfxVertexComponent::Normal0, GfxVertexComponentFormat::FloatVec3, 24, false},
    };
    return layout;
}

void Grow(TVector3<float>& min, TVector3<float>& max, const TVector3<float>& p)
{
    min = {std::min(min.x, p.x), std::min(min.y, p.y), std::min(min.z, p.z)};
    max = {std::max(max.x, p.x), std::max(max.y, p.y), std::max(max.z, p.z)};
}

// A box that is flat along one axis fails, and so does an inverted box or one with a NaN in it.
bool StrictlyValid(const TVector3<float>& min, const TVector3<float>& max)
{
    return max.x > min.x && max.y > min.y && max.z > min.z;
}

// The point is a row vector on the left of the matrix, and w = 1 lets the translation apply. The
// resulting w is dropped without a division.
TVector3<float> TransformPoint(const TMatrix4<float>& m, const TVector3<float>& p)
{
    const TVector4<float> r = TVector4<float>{p.x, p.y, p.z, 1.0f} * m;
    return {r.x, r.y, r.z};
}
} // namespace

Mesh::Mesh() : material("Material") {}

Mesh::~Mesh() = default;

void Mesh::PushLua(lua_State* L) const
{
    if (auto self = SelfAs<Mesh>())
        lua::Push(L, self);
    else
        lua::Push(L, lua::Nil{});
}

void Mesh::Destroy()
{
    if (IsDestroyed())
        return;
    // The base destroy drops the self reference, which may be the last one.
    const std::shared_ptr<Component> keep = GetSelf();
    // Read before the base destroy, so that removal from the index does not depend on what
    // GetScene returns afterwards.
    Scene* scene = GetScene();
    Component::Destroy();
    if (scene)
        scene->RemoveFromMeshIndex(this);
    material.Clear();
}

size_t Mesh::GetMemorySize() const
{
    return sizeof(*this) + dataBuilder.GetMemorySize() + (vertexBuffer ? vertexBuffer->GetMemoryUsage() : 0);
}

// Call after changing dataBuilder, as Upload does nothing while dirty is false. Clearing the range
// flags lets the new content be logged and warned about once more.
void Mesh::Edited()
{
    dirty = true;
    rangeLogged = rangeWarned = rangeFailed = false;
    if (Object* object = GetObject(); object && GetScene())
        GetScene()->InvalidateMesh(object);
}

std::string Mesh::ObjectName() const
{
    return GetObject() ? GetObject()->GetName() : std::string();
}

// Needs an existing vertexBuffer without streams. Both streams start without data and get the same
// usage, which is why GetResourceUsage can ask the index stream alone.
void Mesh::CreateStreams(graphics::ResourceUsage usage)
{
    vertexBuffer->AddDataStream(0, sizeof(MeshVertex), usage, false, false, VertexLayout(), nullptr);
    vertexBuffer->AddIndexStream(0, sizeof(uint32_t), GfxVertexComponentFormat::UInt32, usage, nullptr);
}

graphics::ResourceUsage Mesh::GetResourceUsage() const
{
    return vertexBuffer && vertexBuffer->indexStream ? vertexBuffer->indexStream->usage
                                                     : graphics::ResourceUsage::Static;
}

void Mesh::SetResourceUsage(graphics::ResourceUsage usage)
{
    if (vertexBuffer)
        vertexBuffer->Clear();
    else
        vertexBuffer = std::make_unique<renderer::VertexBuffer>(renderer::GetRenderer(), "VB " + ObjectName());
    CreateStreams(usage);
    // The new streams are empty, so without this the next Upload would return early and leave them
    // unfilled.
    dirty = true;
}

// True means that the GPU side matches the lists or that there is nothing to draw. On false, dirty
// stays set, so the next call tries again, and drawCount and drawIndexed keep their earlier
// values.
bool Mesh::Upload()
{
    if (!dirty)
        return true;
    const std::vector<MeshVertex>& vertices = dataBuilder.vertices;
    const std::vector<uint32_t>& indices = dataBuilder.indices;
    if (vertices.empty())
    {
        // Buffers keep their old content here; only the zero count stops it from being drawn.
        // Indices without vertices also end here, unchecked.
        dirty = false;
        drawCount = 0;
        return true;
    }
    // Scripts from the server fill the lists: an index past the vertices
    // would make the draw read past the buffer.
    const auto bad = std::find_if(indices.begin(), indices.end(),
                                  [&](uint32_t index) { return index >= vertices.size(); });
    if (bad != indices.end())
    {
        if (!rangeLogged)
            KE_LOG_ERROR("Mesh '{}': index {} out of range for {} vertices", ObjectName(), *bad, vertices.size());
        // With 3 vertices, index 3 is already out of range. As dirty stays set, every further call
        // fails here again, and rangeLogged keeps that to one log line until Edited.
        rangeLogged = rangeFailed = true;
        return false;
    }
    rangeFailed = false;
    if (!vertexBuffer)
    {
        vertexBuffer = std::make_unique<renderer::VertexBuffer>(renderer::GetRenderer(), "VB " + ObjectName());
        CreateStreams(graphics::ResourceUsage::Static);
    }
    vertexBuffer->view.topology = dataBuilder.topology;
    if (!vertexBuffer->UpdateStream(0, 0, vertices.data(), vertices.size() * sizeof(MeshVertex), true))
    {
        KE_LOG_ERROR("Failed to update vertex stream for '{}'", ObjectName());
        return false;
    }
    // No indices: the draw goes by the vertices and the index stream keeps
    // whatever it held.
    if (!vertexBuffer->indexStream ||
        (!indices.empty() &&
         !vertexBuffer->indexStream->UpdateRaw(0, indices.data(), indices.size() * sizeof(uint32_t), true)))
    {
        KE_LOG_ERROR("Failed to update index stream for '{}'", ObjectName());
        return false;
    }
    // Set only after both streams were updated. 4 vertices with 6 indices draw 6 indexed; the same
    // vertices without indices draw 4.
    drawIndexed = !indices.empty();
    drawCount = static_cast<uint32_t>(drawIndexed ? indices.size() : vertices.size());
    dirty = false;
    return true;
}

// On false, count is untouched but view may already be overwritten, so the caller must not use it.
bool Mesh::GetDrawView(renderer::VertexBufferView& view, uint32_t& count) const
{
    if (!vertexBuffer)
        return false;
    view = vertexBuffer->view;
    // Only the caller's copy loses the index binding; the stream itself may still hold indices
    // from an earlier upload.
    if (!drawIndexed)
        view.indexBinding = nullptr;
    if (view.dataBindings.empty())
        return false;
    for (const graphics::VertexStream* binding : view.dataBindings)
        if (binding->buffer == nullptr)
            return false;
    if (view.indexBinding && view.indexBinding->buffer == nullptr)
        return false;
    count = drawCount;
    return true;
}

// Asks whether a skipped draw may be warned about, and uses up that permission. After a range
// failure only the first call gives true until Edited; for other causes each call does.
bool Mesh::TakeSkipWarning()
{
    if (!rangeFailed)
        return true;
    const bool first = !rangeWarned;
    rangeWarned = true;
    return first;
}

// Starts from an inverted box and widens it until it has extent on all axes, since
// MeshOctree::Update refuses a mesh whose indexed box has none.
void Mesh::UpdateWorldBounds()
{
    worldBoundsMin = {FLT_MAX, FLT_MAX, FLT_MAX};
    worldBoundsMax = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    Object* object = GetObject();
    if (object && !object->IsDestroyed() && object->GetTransform())
    {
        const TMatrix4<float>& m = object->GetTransform()->GetWorldMatrix();
        const TVector3<float>& lo = dataBuilder.boundsMin;
        const TVector3<float>& hi = dataBuilder.boundsMax;
        // Empty local bounds are inverted and skip the loop. Otherwise all eight corners are
        // needed, because under rotation any of them can be the extreme one. The bits of corner
        // choose the sides: 5 takes hi.x, lo.y, hi.z.
        if (hi.x >= lo.x && hi.y >= lo.y && hi.z >= lo.z)
            for (int corner = 0; corner < 8; ++corner)
                Grow(worldBoundsMin, worldBoundsMax,
                     TransformPoint(m, {corner & 1 ? hi.x : lo.x, corner & 2 ? hi.y : lo.y,
                                        corner & 4 ? hi.z : lo.z}));
        // A flat mesh gets the object's unit cube added: under an identity transform, a plane at y
        // = 0 then reaches from -0.5 to 0.5 in y.
        if (!StrictlyValid(worldBoundsMin, worldBoundsMax))
        {
            Grow(worldBoundsMin, worldBoundsMax, TransformPoint(m, {-0.5f, -0.5f, -0.5f}));
            Grow(worldBoundsMin, worldBoundsMax, TransformPoint(m, {0.5f, 0.5f, 0.5f}));
        }
    }
    // Without a live object and transform, the result is a cube of side 0.2 about the world
    // origin.
    if (!StrictlyValid(worldBoundsMin, worldBoundsMax))
    {
        Grow(worldBoundsMin, worldBoundsMax, {-0.1f, -0.1f, -0.1f});
        Grow(worldBoundsMin, worldBoundsMax, {0.1f, 0.1f, 0.1f});
    }
}

renderer::Material* Mesh::GetRenderMaterial()
{
    Asset* asset = material.GetAsset();
    if (!asset)
        return nullptr;
    if (asset->object.IsEmpty())
        asset->EnsureLoaded();
    const KETypeInfo* info = asset->object.GetInfo();
    // The cast below is unchecked, so type id and flags must both match first. The returned
    // pointer is borrowed: the asset's shared pointer keeps the ownership.
    if (!info || info->id != renderer::kMaterialTypeId || info->flags != 1)
        return nullptr;
    return static_cast<const std::shared_ptr<renderer::Material>*>(asset->object.GetObject())->get();
}
} // namespace ke::scene
