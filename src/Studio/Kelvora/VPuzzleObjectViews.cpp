// The renderable voxel object's views: the volume renderer's view camera
// (a client's, the preset, the dummy or the renderer's current view), the
// view records of the render passes, and the player LOD priority bubble.

#include "Core/Math/CommandLine.h"
#include "Core/System/Log.h"
#include "Renderer/Renderer.h"
#include "Studio/Kelvora/FirstSceneUtils.h"
#include "Studio/Kelvora/VPuzzleObject.h"
#include "kvRendKEVV/KEVVPasses.h"
#include "kvRendKEVV/KEVVRendContext.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kv_t/PrintStream.h"

#include <chrono>
#include <cmath>
#include <cstring>

namespace ke::studio
{
namespace
{
using KERendVolume::_KEVVRendContext;
using KERendVolume::_KEVVRenderer;

// Present without a value counts as 1.
int32_t FlagOption(const CommandLine* options, const char* name)
{
    // A null command line and an absent option both give 0, and an explicit value is passed
    // through, so an option given as 0 counts as switched off.
    return options && options->HasOption(name) ? options->GetOptionInt(name, 1) : 0;
}

// Rows x, y, z of the rotation Rx(a) Ry(b) Rz(c) (row vectors: x turns first).
void AnglesToAxes(const float angles[3], float pose[16])
{
    // The angles are in radians. With only angles[1] at pi/2, cy is 0 and sy is 1, so the x row
    // becomes (0, 0, -1) and the z row (1, 0, 0).
    const float cx = std::cos(angles[0]), sx = std::sin(angles[0]);
    const float cy = std::cos(angles[1]), sy = std::sin(angles[1]);
    const float cz = std::cos(angles[2]), sz = std::sin(angles[2]);
    const TMatrix4<float> rx({1, 0, 0, 0}, {0, cx, sx, 0}, {0, -sx, cx, 0}, {0, 0, 0, 1});
    const TMatrix4<float> ry({cy, 0, -sy, 0}, {0, 1, 0, 0}, {sy, 0, cy, 0}, {0, 0, 0, 1});
    const TMatrix4<float> rz({cz, sz, 0, 0}, {-sz, cz, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1});
    const TMatrix4<float> r = rx * ry * rz;
    // Only the upper 3 x 3 part is written; the position row and the fourth column stay as the
    // caller set them up.
    for (int row = 0; row < 3; ++row)
        for (int c = 0; c < 3; ++c)
            pose[row * 4 + c] = r(row, c);
}

// p (row vector, w 1) through m, divided by w.
KvVec3f Project(const TMatrix4<float>& m, float x, float y, float z)
{
    const TVector4<float> p = TVector4<float>{x, y, z, 1.0f} * m;
    // A w of 0 would divide by zero, so such a point is returned undivided.
    const float w = p.w != 0.0f ? p.w : 1.0f;
    return {p.x / w, p.y / w, p.z / w};
}
} // namespace

bool UsesDummyCamera(bool enforceContextCamera, bool nullAdapter, bool dummyCameraOption, int32_t preset)
{
    // Enforcing the context camera overrules the other three inputs, the null adapter included. A
    // negative preset counts as a dummy camera too, while ChooseViewCamera takes the preset pose
    // only from 1 up, so -1 ends in the plain dummy pose.
    return !enforceContextCamera && (nullAdapter || dummyCameraOption || preset != 0);
}

void ResizeViewRecords(std::vector<VPuzzleViewRecord>& records, size_t count) { records.resize(count); }

void MakeRenderPass(const VPuzzleViewRecord& record, KERendVolume::RenderPass& pass, int32_t toDc, int32_t shadow)
{
    // Clip space to world: a cascade's own matrix, or a camera's projection
    // then its pose.
    const TMatrix4<float> clipToWorld =
        record.shadowCascade ? record.cascade.GetInverted() : record.first.GetInverted() * record.second;
    // The four corners at clip z -1 come first, then the four at z 1 in the same x, y order, so
    // corners i and i + 4 are the two ends of one edge running in depth.
    KvVec3f corners[8];
    const float xs[4] = {-1, 1, 1, -1}, ys[4] = {-1, -1, 1, 1};
    for (int i = 0; i < 4; ++i)
    {
        corners[i] = Project(clipToWorld, xs[i], ys[i], -1.0f);
        corners[4 + i] = Project(clipToWorld, xs[i], ys[i], 1.0f);
    }
    // Negative sizes are raised to 0 before the cast; -1 would otherwise turn into 4294967295.
    const uint32_t mapRes[2] = {uint32_t(std::max(record.width, 0)), uint32_t(std::max(record.height, 0))};
    pass.SetView(KERendVolume::MakePerspectivePassView(corners, toDc != 0, mapRes, record.scale));
    // The purpose follows the argument, not record.shadowCascade: that field only selects the
    // matrix above, so the caller has to keep the two in step.
    pass.purpose = shadow ? KERendVolume::SHADOW : KERendVolume::COLOR;
}

void VPuzzleObject::ReadCameraOptions(const CommandLine* options, bool nullAdapter)
{
    const int32_t dummy = FlagOption(options, "dummy-kevvrend-cam");
    const int32_t enforceContext = FlagOption(options, "enforce-use-context-cam");
    m_cameraByClient = FlagOption(options, "dummy-kevvrend-cam-by-client") != 0;
    m_cameraPreset = options ? options->GetOptionInt("dummy-kevvrend-cam-preset", 0) : 0;
    m_useDummyCamera = ke::studio::UsesDummyCamera(enforceContext != 0, nullAdapter, dummy != 0, m_cameraPreset);
    if (m_useDummyCamera)
    {
        // The null adapter is named first, even when one of the options was given as well.
        const char* reason = nullAdapter ? "Null-renderer used"
                                         : "dummy camera enforced via '--dummy-kevvrend-cam' or "
                                           "'--dummy-kevvrend-cam-preset' cmdline arg";
        KE_LOG_INFO("Dummy kevv_rend camera used because {}", reason);
        kvOut.WriteStr("Using dummy kevv_rend camera because ").WriteStr(reason).WriteStr("\n");
    }
    else
    {
        KE_LOG_INFO("Dummy kevv_rend camera not used");
        kvOut.WriteStr("Dummy kevv_rend camera not used\n");
    }
    // Without a command line the bubble keeps the values it has. With one, a missing radius or
    // height becomes 0, which makes UpdatePlayerLODPriorityBubbleAt return at once. All three
    // values are in metres.
    if (options)
    {
        m_bubble.radius = options->GetOptionFloat("player-lod-bubble-capsule-radius", 0.0f);
        m_bubble.height = options->GetOptionFloat("player-lod-bubble-capsule-height", 0.0f);
        m_bubble.maxVoxelSize = options->GetOptionFloat("player-lod-bubble-max-voxel-size", 0.15f);
    }
}

void VPuzzleObject::SetOutputSize(int32_t width, int32_t height, float pixelScale)
{
    // The values are only stored here; SetContextCamera applies them the next time it runs, and
    // the dummy camera uses its own fixed viewport instead.
    m_outputWidth = width;
    m_outputHeight = height;
    m_pixelScale = pixelScale;
}

void VPuzzleObject::SetDummyCamera()
{
    _KEVVRendContext& context = _KEVVRendContext::Get();
    _KEVVRendContext::ViewCamera& camera = context.GetViewCamera();
    context.SetViewport(1280, 720);
    m_pixelScaleCode = 0;
    // Starting from the identity supplies the fourth column, which neither AnglesToAxes nor the
    // position loop writes.
    float pose[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    AnglesToAxes(m_dummyPose.angles, pose);
    for (int a = 0; a < 3; ++a)
        pose[12 + a] = m_dummyPose.position[a];
    context.SetViewFov(60.0f, 1.7777778f, false);
    context.SetViewCamera(false, 1.7777778f, pose);
    // Distances here are in DC, 8192 to the metre: 819.2 is 0.1 m and 8388608 is 1024 m.
    camera.nearDist = 819.2f;
    camera.farDist = 8388608.0f;
}

int32_t VPuzzleObject::SetCameraFromClient()
{
    _KEVVRenderer& volume = _KEVVRenderer::Get();
    const int32_t slot = volume.FirstClientSlot();
    if (slot < 0)
    {
        // With no client the dummy pose returns to its defaults, so a dummy camera chosen next
        // doesn't start from the last client's position. The -1 tells ChooseViewCamera to go on to
        // its other choices.
        m_dummyPose = {};
        SetDummyCamera();
        return -1;
    }
    // The client's whole pose stands in for the dummy pose's angles.
    const KERendVolume::CameraRecord& client = volume.Cameras().cameras[slot];
    // The dummy set-up runs first for its viewport, field of view and near and far distances; the
    // call after it then replaces the pose. In the other order the dummy pose would win.
    SetDummyCamera();
    _KEVVRendContext::Get().SetViewCamera(false, 0.0f, client.pose);
    for (int a = 0; a < 3; ++a)
        m_dummyPose.position[a] = client.pose[12 + a];
    return slot;
}

void VPuzzleObject::SetPresetCamera()
{
    // The preset overwrites the dummy pose rather than being used beside it, so a later
    // SetDummyCamera still shows it.
    m_dummyPose = m_presetPose;
    SetDummyCamera();
}

void VPuzzleObject::SetContextCamera()
{
    renderer::Renderer* core = renderer::GetRenderer();
    // Without a current context the view camera keeps whatever was set last. This check also
    // protects the size() - 1 below, which would wrap around on an empty list.
    if (!core || core->contextStack.empty() || core->contextStack.back().empty())
        return;
    // The eye index is clamped to the innermost entry's views: with currentEye 1 and a single
    // view, view 0 is used.
    const renderer::Context& view =
        core->contextStack.back()[std::min<size_t>(core->currentEye, core->contextStack.back().size() - 1)];
    _KEVVRendContext& context = _KEVVRendContext::Get();
    _KEVVRendContext::ViewCamera& camera = context.GetViewCamera();
    context.SetViewport(m_outputWidth, m_outputHeight);
    m_pixelScaleCode = PixelScaleCode(m_pixelScale);
    // The view's pose in metres, its rows the camera's axes and position.
    float pose[16];
    // The loops write columns 0 to 2 only, so the fourth column is carried over from the camera's
    // present pose.
    std::memcpy(pose, camera.pose, sizeof(pose));
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            pose[r * 4 + c] = view.eye(r, c) * (r == 3 ? kDcPerMetre : 1.0f);
    CameraProjection projection = view.projection;
    context.SetViewFov(projection.GetFovY(), projection.GetAspectRatio(), false);
    context.SetViewCamera(false, projection.GetAspectRatio(), pose);
    camera.nearDist = projection.GetNear() * kDcPerMetre;
    camera.farDist = projection.GetFar() * kDcPerMetre;
}

void VPuzzleObject::ChooseViewCamera()
{
    // A client's camera comes first, then a preset from 1 up, then the dummy, then the renderer's
    // context. A failed client lookup falls through, and the camera chosen below replaces the one
    // it left.
    if (m_cameraByClient && SetCameraFromClient() >= 0)
        return;
    if (m_cameraPreset >= 1)
        SetPresetCamera();
    else if (m_useDummyCamera)
        SetDummyCamera();
    else
        SetContextCamera();
}

void VPuzzleObject::UpdatePlayerLODPriorityBubble()
{
    // A steady clock doesn't jump when the system time is changed, so the step between two calls
    // can't come out negative.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    UpdatePlayerLODPriorityBubbleAt(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

void VPuzzleObject::UpdatePlayerLODPriorityBubbleAt(int64_t nowUs)
{
    if (m_bubble.radius <= 0.0f || m_bubble.height <= 0.0f)
        return;
    _KEVVRenderer& volume = _KEVVRenderer::Get();
    if (!volume.Streaming().isClientRenderer)
    {
        static bool warned = false;
        if (!warned)
        {
            warned = true;
            KE_LOG_WARN("VPuzzleObject::UpdatePlayerLODPriorityBubble: Cannot define player LOD priority bubble(s) "
                        "from server");
            kvOut.SetMsgType(kvMsgRed)
                .WriteStr("VPuzzleObject::UpdatePlayerLODPriorityBubble: Cannot define player LOD priority "
                          "bubble(s) from server\n")
                .SetMsgType(kvMsgGrey);
        }
        return;
    }
    // The bubble follows the pose now in the context, so the frame's camera has to be chosen
    // before this call; otherwise the previous one is used.
    const float* pose = _KEVVRendContext::Get().GetViewCamera().pose;
    const float position[3] = {pose[12], pose[13], pose[14]};
    float velocity[3] = {};
    if (m_bubble.lastUs >= 0)
    {
        // A negative lastUs means there is no earlier sample, and the velocity stays 0. The step
        // is at least 1 ms, so two calls with the same time don't divide by zero.
        const double seconds = std::max(double(nowUs - m_bubble.lastUs) / 1e6, 0.001);
        double length = 0.0;
        for (int a = 0; a < 3; ++a)
        {
            // Positions are in DC and the velocity in metres per second: 8192 DC in 0.5 s gives 2.
            velocity[a] = float(double(position[a] - m_bubble.lastPosition[a]) / kDcPerMetre / seconds);
            length += double(velocity[a]) * velocity[a];
        }
        length = std::sqrt(length);
        // A jump of the camera would look like enormous speed, so the velocity is cut to 40 m/s
        // with its direction kept: (60, 0, 80) has length 100 and becomes (24, 0, 32).
        if (length > 40.0)
            for (float& v : velocity)
                v = float(v * 40.0 / length);
    }
    // The shapes are rebuilt at most every 10 ms, while the position and time at the end are
    // stored on each call that gets this far, so the velocity covers just the last step.
    if (m_bubble.lastBuiltUs < 0 || nowUs - m_bubble.lastBuiltUs >= 10000)
    {
        m_bubble.lastBuiltUs = nowUs;
        KERendVolume::LodPriorityBubbleSystem& bubbles = volume.Bubbles();
        bubbles.Reset();
        const float r = m_bubble.radius * kDcPerMetre, h = m_bubble.height * kDcPerMetre;
        // Each shape is a start point, a direction, a length and a radius. Starting h / 2 above
        // the camera and running down by h centres the inner one on it; the outer one has twice
        // the length and radius, and is centred too.
        const float inner[8] = {position[0], position[1] + h / 2, position[2], 0, -1, 0, h, r};
        const float outer[8] = {position[0], position[1] + h, position[2], 0, -1, 0, 2 * h, 2 * r};
        bubbles.AddPlayerBubbleShape(inner, velocity, m_bubble.maxVoxelSize * kDcPerMetre);
        bubbles.AddPlayerBubbleShape(outer, velocity, 2 * m_bubble.maxVoxelSize * kDcPerMetre);
    }
    std::memcpy(m_bubble.lastPosition, position, sizeof(position));
    m_bubble.lastUs = nowUs;
}
} // namespace ke::studio
