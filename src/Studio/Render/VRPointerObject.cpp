/*
 * Builds a fixed four-vertex ribbon once, at construction, and then places it per view by copying
 * a tracked pose into the object's transform. The followed back end is one pointer, set by the
 * constructor or OnCreated and cleared by OnDestroyed. UpdateViewport reads that pointer first, so
 * a missing back end just means nothing is drawn.
 */
#include "Studio/Render/VRPointerObject.h"

#include "Renderer/Material.h"
#include "Renderer/Renderer.h"
#include "VR/VR.h"

namespace ke::studio
{
namespace
{
using graphics::GfxVertexComponent;
using graphics::GfxVertexComponentFormat;

// The layout list in the constructor repeats these offsets by hand (0, 12, 24, 36), so a field
// moved or added here must be changed there too.
struct PointerVertex
{
    float position[3];
    float normal0[3];
    float normal1[3];
    float texCoord[2];
};
static_assert(sizeof(PointerVertex) == 44);

constexpr PointerVertex kVertices[] = {
    {{0.0f, 0.0f, -1.0f}, {-0.5f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 1.0f}},
    {{0.0f, 0.0f, -1.0f}, {0.5f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 0.0f}},
    {{0.0f, 0.0f, 0.0f}, {-0.5f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {1.0f, 1.0f}},
    {{0.0f, 0.0f, 0.0f}, {0.5f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {1.0f, 0.0f}},
};
// The two triangles share the edge between vertices 1 and 2 and wind the same way once Normal0 has
// spread the vertices sideways.
constexpr uint16_t kIndices[] = {1, 0, 2, 1, 2, 3};
} // namespace

VRPointerObject::VRPointerObject(int32_t side, VR* vr, std::string objectName)
    : RenderObject(std::move(objectName), renderer::Material::Find("UI/ui_vr_pointer_material")),
      m_side(side),
      m_vr(vr),
      m_vertexBuffer(renderer::GetRenderer(), "VR pointer")
{
    VR::OnCreated().Connect(this, &VRPointerObject::OnCreated);
    VR::OnDestroyed().Connect(this, &VRPointerObject::OnDestroyed);
    m_vertexBuffer.view.topology = graphics::PrimitiveTopology::Triangles;
    const std::vector<graphics::VertexComponentLayout> layout = {
        {GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec3, 0, false},
        {GfxVertexComponent::Normal0, GfxVertexComponentFormat::FloatVec3, 12, false},
        {GfxVertexComponent::Normal1, GfxVertexComponentFormat::FloatVec3, 24, false},
        {GfxVertexComponent::TexCoord0, GfxVertexComponentFormat::FloatVec2, 36, false},
    };
    const int64_t slot = m_vertexBuffer.AddDataStream(sizeof(kVertices), sizeof(PointerVertex),
                                                      graphics::ResourceUsage::Static, false, false, layout, nullptr);
    m_vertexBuffer.UpdateStream(slot, 0, kVertices, sizeof(kVertices), false);
    // The indices are uploaded only when the stream was made.
    if (m_vertexBuffer.AddIndexStream(sizeof(kIndices), sizeof(uint16_t), GfxVertexComponentFormat::UInt16,
                                      graphics::ResourceUsage::Static, nullptr) &&
        m_vertexBuffer.indexStream)
        m_vertexBuffer.indexStream->UpdateRaw(0, kIndices, sizeof(kIndices), false);
}

bool VRPointerObject::UpdateViewport(uint64_t eye)
{
    if (m_vr == nullptr || !RenderObject::UpdateViewport(eye))
        return false;
    const VRPose& pose = *m_vr->GetPointerPose(m_side);
    if (!pose.valid)
        return false;
    // Written only for a valid pose, so a lost pose leaves the last matrix in place while false
    // keeps the ribbon undrawn.
    transform = pose.worldMatrix;
    return true;
}

void VRPointerObject::OnCreated(VR* vr)
{
    // An invalid back end is destroyed by its creator at once: never followed.
    if (vr != nullptr && vr->IsValid())
        m_vr = vr;
}

void VRPointerObject::OnDestroyed()
{
    m_vr = nullptr;
}
} // namespace ke::studio
