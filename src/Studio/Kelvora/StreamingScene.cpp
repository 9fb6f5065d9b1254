/*
 * Copies camera data between the voxel renderer and the streaming code, field by field, because
 * each side has its own camera record. CurrentViewCamera builds a fresh record from the render
 * context and the settings, and WriteRenderCamera fills one of the renderer's slots. The object
 * holds only references, so the renderer, context and settings must outlive it.
 */
#include "Studio/Kelvora/StreamingScene.h"

#include "kvRendKEVV/KEVVRendContext.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kvRendScene/kvRendVolumeSettings.h"

#include <algorithm>
#include <cstring>

namespace ke::studio
{
kvstreaming::ViewCamera StreamingScene::CurrentViewCamera()
{
    const KERendVolume::_KEVVRendContext::ViewCamera& view = m_context.GetViewCamera();
    kvstreaming::ViewCamera camera;
    std::memcpy(camera.mtx, view.pose, sizeof camera.mtx);
    // The position is sent beside the matrix; it is read from element 12 of the pose onwards,
    // where the translation stands.
    std::memcpy(camera.pos, view.pose + 12, sizeof camera.pos);
    camera.fovDeg[0] = view.hFovDeg;
    camera.fovDeg[1] = view.vFovDeg;
    camera.zNearFar[0] = view.nearDist;
    camera.zNearFar[1] = view.farDist;
    camera.viewRes[0] = m_context.GetViewport()[0];
    camera.viewRes[1] = m_context.GetViewport()[1];
    camera.detail = m_settings.detailLevel;
    camera.superSampleMode = m_context.PostProcess().resolutionMode;
    return camera;
}

void StreamingScene::WriteRenderCamera(int32_t clientIndex, const kvstreaming::RenderCameraSlot& slot)
{
    if (clientIndex < 0 || clientIndex >= KERendVolume::_CameraMan::kSlots)
        return;
    KERendVolume::CameraRecord& camera = m_renderer.Cameras().cameras[clientIndex];
    // A slot that is not in use is still copied in full; only this mark tells readers to pass it
    // over.
    camera.valid = slot.inUse;
    std::memcpy(camera.pose, slot.mtx, sizeof camera.pose);
    camera.hFov = slot.fov[0];
    camera.vFov = slot.fov[1];
    camera.nearDist = slot.zNearFar[0];
    camera.farDist = slot.zNearFar[1];
    camera.detail = slot.detail;
    camera.viewport[0] = slot.viewRes[0];
    camera.viewport[1] = slot.viewRes[1];
    // A super-sampled view divides its resolution as the local view's
    // resolution mode does.
    camera.resolutionDivisor[0] = std::max(slot.superSample[0], 0.125f);
    // The floor keeps a 0 from becoming a divisor and limits the enlargement to eight times: 0
    // becomes 0.125, while 2 stays 2.
    camera.resolutionDivisor[1] = std::max(slot.superSample[1], 0.125f);
    camera.sphere[0] = slot.pos[0];
    camera.sphere[1] = slot.pos[1];
    camera.sphere[2] = slot.pos[2];
    camera.sphere[3] = slot.scale;
}
} // namespace ke::studio
