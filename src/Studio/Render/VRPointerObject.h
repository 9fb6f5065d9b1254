#pragma once

// VRPointerObject: a short ribbon along one hand's pointing ray, drawn over
// the UI in every view while a valid VR back end exists and tracks that
// hand's pointer pose. The object follows the back end through the VR
// listener lists: a valid back end created later is followed from the next
// view on, a destroyed one no longer. Geometry: vertex buffer "VR pointer",
// four vertices on the pose's -z axis from 0 to 1 (Position0, Normal0 the
// half-unit sideways offset the material's shader widens by, Normal1 (0, 0,
// 1), TexCoord0), six 16-bit indices; material "UI/ui_vr_pointer_material".
// Rendering thread only.

#include "Core/Misc/Signal.h"
#include "Renderer/Objects/VertexBuffers/VertexBuffer.h"
#include "Renderer/RenderObject.h"

#include <cstdint>
#include <string>

namespace ke::studio
{
class VR;

class VRPointerObject final : public renderer::RenderObject, public sigslot::slot_owner
{
public:
    // side: 0 the left hand, 1 the right; vr: the back end now, or null.
    VRPointerObject(int32_t side, VR* vr, std::string objectName);

    // False (not drawn) without a back end or a valid pointer pose; else the
    // model transform becomes the pose's world matrix.
    bool UpdateViewport(uint64_t eye) override;
    renderer::VertexBufferView* GetVertexBuffer() override { return &m_vertexBuffer.view; }

    VR* GetFollowed() const { return m_vr; }

private:
    void OnCreated(VR* vr);
    void OnDestroyed();

    int32_t m_side;
    VR* m_vr;
    renderer::VertexBuffer m_vertexBuffer;
};
} // namespace ke::studio
