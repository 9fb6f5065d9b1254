// The Oculus back end: the runtime's eye and hand poses placed by the
// client's camera, swap chains of the runtime's images, one layer per frame
// and the runtime's mirror blitted onto the window.

#include "VR/OculusVR.h"

#include "Core/Math/Camera.h"
#include "Core/Math/Quaternion.h"
#include "Core/System/Log.h"
#include "Core/UI/VRInput.h"
#include "Graphics/Adapter.h"
#include "Renderer/Renderer.h"

namespace ke::studio
{
namespace
{
namespace oculus = graphics::oculus;

TVector3<float> Vector(const oculus::Vector3f& v)
{
    return {v.x, v.y, v.z};
}

// Both types are filled in x, y, z, w order, so the components carry over without reordering.
Quatf Quat(const oculus::Quatf& q)
{
    return {q.x, q.y, q.z, q.w};
}

// v turned by the rotation matrix (row vectors).
TVector3<float> Turned(const TVector3<float>& v, const TMatrix4<float>& rotation)
{
    // With w at 0 the matrix's translation row adds nothing, so the same helper serves directions
    // and positions. Callers that turn a position add camera.position themselves afterwards.
    const TVector4<float> turned = TVector4<float>{v.x, v.y, v.z, 0.0f} * rotation;
    return {turned.x, turned.y, turned.z};
}

// Only ever adds a bit and never clears one, so the input must start empty; UpdateFrame resets
// both hands before its calls.
void SetButton(VRControllerInput& input, uint32_t pressed, uint32_t runtimeButton, VRControllerButton button)
{
    if (pressed & runtimeButton)
        input.buttons |= static_cast<uint32_t>(button);
}
} // namespace

// Each early return leaves initialised false, which is what IsValid reports. The session and the
// render size are only usable once the last line has run.
OculusVR::OculusVR(graphics::IAdapter* adapter, WindowSize windowSize)
    : WindowMirroredVR(adapter, std::move(windowSize))
{
    oculus::Runtime& runtime = oculus::Active();
    // Runtime results count as failures only when negative; zero and positive codes are successes.
    // The same test is used for the other result codes in this class.
    if (runtime.initialize(oculus::kInitRequestVersionFocusAware, oculus::kRequestedMinorVersion) < 0)
    {
        KE_LOG_ERROR("OculusVR: ovr_Initialize failed");
        return;
    }
    if (runtime.create(m_session) < 0)
    {
        m_session = nullptr;
        // Balances the initialize above. Since initialised stays false, the destructor won't shut
        // the runtime down a second time.
        runtime.shutdown();
        KE_LOG_ERROR("OculusVR: ovr_Create failed");
        return;
    }
    m_hmdDesc = runtime.getHmdDesc(m_session);
    int32_t width = 0;
    int32_t height = 0;
    // Eye 0's field of view sizes the textures of both eyes. The 1.0f asks for one texture pixel
    // per display pixel at the centre of the view.
    runtime.getFovTextureSize(m_session, 0, m_hmdDesc.defaultEyeFov[0], 1.0f, width, height);
    m_renderSize[0] = static_cast<uint32_t>(width);
    m_renderSize[1] = static_cast<uint32_t>(height);
    initialised = true;
}

// The order matters: swap chains and the mirror are destroyed through the session, so they go
// before it, and the runtime shuts down last. After a failed constructor the handles are null and
// these steps do nothing.
OculusVR::~OculusVR()
{
    ReleaseTextureSwapChain();
    ReleaseRuntimeMirror();
    oculus::Runtime& runtime = oculus::Active();
    if (m_session)
        runtime.destroy(m_session);
    if (initialised)
        runtime.shutdown();
}

// Also cleans up after a half-finished CreateTextureSwapChain: chains that were not made are null
// and skipped, and clearing an empty list is harmless. A second call does nothing more.
void OculusVR::ReleaseTextureSwapChain()
{
    oculus::Runtime& runtime = oculus::Active();
    for (int eye = 0; eye < 2; ++eye)
    {
        // Render targets go first, then the textures they are built on, and the runtime's chain
        // that supplies the images last.
        m_eyeTargets[eye].clear();
        m_colorTextures[eye].clear();
        m_depthTextures[eye].clear();
        // Iterates over the addresses of the members, so that each handle can be set to null once
        // destroyed and is not destroyed twice.
        for (void** chain : {&m_colorChain[eye], &m_depthChain[eye]})
            if (*chain)
            {
                runtime.destroyTextureSwapChain(m_session, *chain);
                *chain = nullptr;
            }
    }
    // Anything not above zero makes the next CreateTextureSwapChain build the chains again.
    m_swapChainLength = -1;
}

// The base class lets go of its mirror objects first, while the runtime's mirror texture behind
// them still exists.
void OculusVR::ReleaseRuntimeMirror()
{
    ReleaseMirror();
    if (m_mirror)
    {
        oculus::Active().destroyMirrorTexture(m_session, m_mirror);
        m_mirror = nullptr;
    }
}

// Builds the chains on first use and returns at once afterwards, so UpdateFrame and
// GetRenderTarget can both call it freely. Once chains exist the size arguments are ignored; a new
// size needs ReleaseTextureSwapChain first. It is all or nothing: if one piece fails, everything
// made so far is released.
bool OculusVR::CreateTextureSwapChain(uint32_t width, uint32_t height)
{
    if (m_swapChainLength > 0)
        return true;
    ReleaseTextureSwapChain();
    // Without an adapter the loop is skipped and the call ends in the failure branch below.
    bool made = m_adapter != nullptr;
    for (int eye = 0; eye < 2 && made; ++eye)
    {
        oculus::TextureSwapChainDesc desc;
        desc.format = oculus::kFormatR8G8B8A8Srgb;
        desc.width = static_cast<int32_t>(width);
        desc.height = static_cast<int32_t>(height);
        m_colorChain[eye] = m_adapter->OculusCreateTextureChain(m_colorTextures[eye], m_session, false, desc);
        // The description is reused with only its format changed, so depth and colour images have
        // the same size.
        desc.format = oculus::kFormatD24S8;
        m_depthChain[eye] =
            m_colorChain[eye] ? m_adapter->OculusCreateTextureChain(m_depthTextures[eye], m_session, false, desc)
                              : nullptr;
        m_swapChainLength = static_cast<int32_t>(m_colorTextures[eye].size());
        // Each render target pairs the depth and colour images of one index, so both chains must
        // be equally long. With three images in each, targets 0 to 2 are made.
        made = m_colorChain[eye] && m_depthChain[eye] && m_swapChainLength > 0 &&
               m_depthTextures[eye].size() == m_colorTextures[eye].size();
        for (int32_t image = 0; image < m_swapChainLength && made; ++image)
        {
            const graphics::RenderTargetDesc targetDesc =
                TargetDesc(width, height,
                           static_cast<uint64_t>(graphics::RTAttachmentFlags::DepthAndStencil) |
                               static_cast<uint64_t>(graphics::RTAttachmentFlags::Color0));
            graphics::ITexture* const attachments[] = {m_depthTextures[eye][image].Get(),
                                                       m_colorTextures[eye][image].Get()};
            m_eyeTargets[eye].emplace_back(
                m_adapter->CreateRenderTarget(&targetDesc, attachments, "Oculus Target", nullptr, false));
            made = m_eyeTargets[eye].back().Get() != nullptr;
        }
    }
    if (!made)
    {
        KE_LOG_ERROR("OculusCreateTextureChain failed");
        ReleaseTextureSwapChain();
        return false;
    }
    return true;
}

// Must run before SubmitFrame, which reuses the poses, sample time, projection and frame index set
// here. The early returns for session status come before the frame is begun, so they leave no open
// frame behind.
VR::UpdateStatus OculusVR::UpdateFrame(const CameraView& camera, float)
{
    if (!CreateTextureSwapChain(m_renderSize[0], m_renderSize[1]))
        return UpdateStatus::ShouldQuit;
    oculus::Runtime& runtime = oculus::Active();
    oculus::SessionStatus status;
    if (runtime.getSessionStatus(m_session, status) < 0)
        return UpdateStatus::ShouldDestroy;
    if (status.shouldQuit)
        return UpdateStatus::ShouldQuit;
    // Done before any pose is read, so this frame's poses are already relative to the new origin.
    if (status.shouldRecenter)
        runtime.recenterTrackingOrigin(m_session);
    if (!status.isVisible)
        return UpdateStatus::NotVisible;

    int32_t code = 0;
    std::string text;
    // Wait, begin and the endFrame in SubmitFrame must all name the same frame, so m_frameIndex
    // stays unchanged until the frame has been submitted.
    if (runtime.waitToBeginFrame(m_session, m_frameIndex) < 0)
    {
        runtime.getLastErrorInfo(code, text);
        KE_LOG_ERROR("ovr_WaitToBeginFrame failed with error {} '{}'", code, text);
        return UpdateStatus::ShouldQuit;
    }
    if (runtime.beginFrame(m_session, m_frameIndex) < 0)
    {
        runtime.getLastErrorInfo(code, text);
        KE_LOG_ERROR("ovr_BeginFrame failed with error {} '{}'", code, text);
        return UpdateStatus::ShouldQuit;
    }

    oculus::Posef hmdToEye[2];
    // Asked for again each frame because the eye offsets can change while running, for instance
    // when the user adjusts the lens spacing.
    for (int eye = 0; eye < 2; ++eye)
        hmdToEye[eye] = runtime.getRenderDesc2HmdToEyePose(m_session, eye, m_hmdDesc.defaultEyeFov[eye]);
    runtime.getEyePoses2(m_session, m_frameIndex, true, hmdToEye, m_eyeRenderPose, m_sensorSampleTime);

    const CameraProjection projection = CameraView(camera).GetProjection();
    // Going through Euler angles keeps just the camera's rotation. Its position is added
    // separately below, so it isn't counted twice.
    const TMatrix4<float> rotation = EulerDegreesToMatrix(MatrixToEulerDegrees(camera.GetWorldMatrix()));
    for (int eye = 0; eye < 2; ++eye)
    {
        const Quatf orientation = Quat(m_eyeRenderPose[eye].orientation);
        // The tracked position is turned into the camera's frame, then moved to it. With an
        // unrotated camera at (10, 0, 0), an eye tracked at (0, 1.6, 0) ends up at (10, 1.6, 0).
        const TVector3<float> position = Turned(Vector(m_eyeRenderPose[eye].position), rotation) + camera.position;
        // In the runtime's space an unrotated head looks along -Z with +Y up. The head's
        // orientation is applied first, then the camera's rotation.
        const TVector3<float> forward = Turned(QuatRotateVector(orientation, {0.0f, 0.0f, -1.0f}), rotation);
        const TVector3<float> up = Turned(QuatRotateVector(orientation, {0.0f, 1.0f, 0.0f}), rotation);
        // LookAt gives a world-to-eye matrix; the inverse is the eye's placement in the world.
        m_eyeTransform[eye] = TMatrix4<float>::LookAt(position, position + forward, up).GetInverted();
        const oculus::Matrix4f eyeProjection = runtime.matrix4fProjection(
            m_hmdDesc.defaultEyeFov[eye], projection.GetNear(), projection.GetFar(), 0);
        // Transposes, because the runtime's matrices are for column vectors and ours are for row
        // vectors: its m[2][3] lands in (3, 2).
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                m_eyeProjection[eye](r, c) = eyeProjection.m[c][r];
        // The second eye's value is the one kept. Both eyes use the same near and far planes, and
        // the layer takes a single description.
        m_projectionDesc = runtime.timewarpProjectionDescFromProjection(eyeProjection, 0);
    }

    const double displayTime = runtime.getPredictedDisplayTime(m_session, 0);
    const oculus::TrackingState tracking = runtime.getTrackingState(m_session, displayTime, true);
    for (int hand = 0; hand < 2; ++hand)
    {
        VRPose& pose = m_controllerPoses[hand];
        pose.valid = true;
        // With row vectors the left factor applies first: the hand's own orientation, then the
        // camera's rotation. The translation goes into row 3 afterwards.
        pose.worldMatrix = QuatToMatrix4(Quat(tracking.handPoses[hand].orientation)) * rotation;
        const TVector3<float> position = Turned(Vector(tracking.handPoses[hand].position), rotation) + camera.position;
        pose.worldMatrix(3, 0) = position.x;
        pose.worldMatrix(3, 1) = position.y;
        pose.worldMatrix(3, 2) = position.z;
    }

    // Cleared before the query, so a failed read reports nothing pressed instead of repeating the
    // last frame's buttons.
    m_controllerInput[0] = m_controllerInput[1] = VRControllerInput();
    oculus::InputState input;
    if (runtime.getInputState(m_session, oculus::kControllerTouch, input) >= 0)
    {
        // The left hand's X and Y are reported as A and B, so callers can treat both hands alike.
        VRControllerInput& left = m_controllerInput[0];
        SetButton(left, input.buttons, oculus::kButtonX, VRControllerButton::A);
        SetButton(left, input.buttons, oculus::kButtonY, VRControllerButton::B);
        SetButton(left, input.buttons, oculus::kButtonEnter, VRControllerButton::Menu);
        SetButton(left, input.buttons, oculus::kButtonLThumb, VRControllerButton::Thumb);
        SetButton(left, input.buttons, oculus::kButtonLShoulder, VRControllerButton::Shoulder);
        VRControllerInput& right = m_controllerInput[1];
        SetButton(right, input.buttons, oculus::kButtonA, VRControllerButton::A);
        SetButton(right, input.buttons, oculus::kButtonB, VRControllerButton::B);
        SetButton(right, input.buttons, oculus::kButtonHome, VRControllerButton::Menu);
        SetButton(right, input.buttons, oculus::kButtonRThumb, VRControllerButton::Thumb);
        SetButton(right, input.buttons, oculus::kButtonRShoulder, VRControllerButton::Shoulder);
        for (int hand = 0; hand < 2; ++hand)
        {
            m_controllerInput[hand].grip = input.handTrigger[hand];
            m_controllerInput[hand].trigger = input.indexTrigger[hand];
            m_controllerInput[hand].thumbstick = {input.thumbstick[hand].x, input.thumbstick[hand].y};
        }
    }

    uint32_t width = 0;
    uint32_t height = 0;
    // The mirror is always made with the same options, so only its size
    // can make it stale.
    if (m_adapter && MirrorOutdated(width, height))
    {
        // The old mirror is destroyed before its replacement is requested, and its handle would
        // otherwise be overwritten and lost.
        ReleaseRuntimeMirror();
        m_mirrorOptions = oculus::kMirrorPostDistortionWithGuardian;
        oculus::MirrorTextureDesc desc;
        desc.format = oculus::kFormatR8G8B8A8Srgb;
        desc.width = static_cast<int32_t>(width);
        desc.height = static_cast<int32_t>(height);
        desc.mirrorOptions = m_mirrorOptions;
        graphics::ITexture* texture = nullptr;
        m_mirror = m_adapter->OculusCreateMirrorTexture(&texture, m_session, desc);
        m_mirrorTexture = texture;
        if (m_mirror && m_mirrorTexture)
        {
            const graphics::RenderTargetDesc targetDesc =
                TargetDesc(width, height, static_cast<uint64_t>(graphics::RTAttachmentFlags::Color0));
            graphics::ITexture* const attachments[] = {m_mirrorTexture.Get()};
            m_mirrorTarget =
                m_adapter->CreateRenderTarget(&targetDesc, attachments, "Oculus Mirror Target", nullptr, false);
            // SubmitFrame takes the source rectangle of its blit from this size, so it must match
            // the target just made.
            m_mirrorSize[0] = width;
            m_mirrorSize[1] = height;
        }
    }
    return UpdateStatus::Ok;
}

// Ends the frame UpdateFrame began. The layer carries the very poses and sample time used for
// rendering, which the runtime needs to correct for head movement since then.
bool OculusVR::SubmitFrame()
{
    oculus::LayerEyeFovDepth layer;
    layer.flags = oculus::kLayerFlagTextureOriginAtBottomLeft;
    for (int eye = 0; eye < 2; ++eye)
    {
        layer.colorTexture[eye] = m_colorChain[eye];
        layer.viewport[eye] = {0, 0, static_cast<int32_t>(m_renderSize[0]), static_cast<int32_t>(m_renderSize[1])};
        layer.fov[eye] = m_hmdDesc.defaultEyeFov[eye];
        layer.renderPose[eye] = m_eyeRenderPose[eye];
        layer.depthTexture[eye] = m_depthChain[eye];
    }
    layer.sensorSampleTime = m_sensorSampleTime;
    layer.projectionDesc = m_projectionDesc;
    if (oculus::Active().endFrame(m_session, m_frameIndex, layer) < 0)
    {
        KE_LOG_WARN("ovr_EndFrame failed");
        return false;
    }
    // No target means the mirror couldn't be made; the headset still gets its frame and only the
    // window copy is skipped.
    if (m_mirrorTarget && m_adapter)
    {
        // Signed copies are needed because the rectangle's height is negated: a mirror 720 high
        // starts at 720 and runs -720.
        const int32_t width = static_cast<int32_t>(m_mirrorSize[0]);
        const int32_t height = static_cast<int32_t>(m_mirrorSize[1]);
        // The runtime's image starts at the bottom row.
        BlitOntoWindow(m_mirrorTarget.Get(), graphics::Rect{0, height, width, -height});
    }
    ++m_frameIndex;
    return false;
}

// Any value other than 1 selects hand 0, so the index can't leave the array.
const VRPose* OculusVR::GetControllerPose(int32_t hand) const
{
    return &m_controllerPoses[hand == 1 ? 1 : 0];
}

// The runtime decides which image of the chain is to be drawn next, so the target must be fetched
// anew each frame rather than cached. Returns null when the chains can't be made or the index has
// no target.
graphics::IRenderTarget* OculusVR::GetRenderTarget(int32_t view)
{
    if (!CreateTextureSwapChain(m_renderSize[0], m_renderSize[1]))
        return nullptr;
    const int32_t eye = view == 1 ? 1 : 0;
    int32_t index = 0;
    oculus::Active().getTextureSwapChainCurrentIndex(m_session, m_colorChain[eye], index);
    if (index < 0 || index >= static_cast<int32_t>(m_eyeTargets[eye].size()))
        return nullptr;
    return m_eyeTargets[eye][index].Get();
}

// Call it once the eye's rendering is done and before SubmitFrame. Committing hands the current
// image to the runtime and moves the chain on, so colour and depth are committed together to keep
// their images in step.
void OculusVR::Commit(int32_t view)
{
    const int32_t eye = view == 1 ? 1 : 0;
    oculus::Runtime& runtime = oculus::Active();
    if (m_colorChain[eye])
        runtime.commitTextureSwapChain(m_session, m_colorChain[eye]);
    if (m_depthChain[eye])
        runtime.commitTextureSwapChain(m_session, m_depthChain[eye]);
}

namespace detail
{
// Initialising this flag performs the registration. The renderer is looked up inside the factory,
// when a back end is actually made, because it needn't exist yet during static initialisation.
bool g_oculusVRRegistered = VR::RegisterBackend("OculusVR", [] {
    renderer::Renderer* renderer = renderer::GetRenderer();
    return std::make_unique<OculusVR>(renderer ? renderer->adapter.get() : nullptr);
});
} // namespace detail
} // namespace ke::studio
