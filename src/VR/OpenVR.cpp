// The OpenVR back end: the runtime's tracking space turned into the
// client's camera frame, eye images of our own handed to the compositor,
// the left eye mirrored onto the window.

#include "VR/OpenVR.h"

#include "Core/Math/Camera.h"
#include "Core/System/Log.h"
#include "Core/UI/VRInput.h"
#include "Graphics/Adapter.h"
#include "Renderer/Renderer.h"

#include <fmt/format.h>

#include <numbers>

namespace ke::studio
{
namespace
{
namespace openvr = graphics::openvr;

constexpr uint32_t kEventDeviceActivated = 100;
constexpr uint32_t kEventDeviceDeactivated = 101;
constexpr uint32_t kEventDeviceUpdated = 102;
constexpr int32_t kClassHmd = 1;
constexpr int32_t kClassController = 2;
constexpr int32_t kRoleLeftHand = 1;
constexpr int32_t kRoleRightHand = 2;
// Masks for buttonPressed, which carries one bit per button: the menu button is bit 1 (value 2)
// and the grip bit 2 (value 4), so a state of 6 means both are held.
constexpr uint64_t kButtonApplicationMenu = 1ull << 1;
constexpr uint64_t kButtonGrip = 1ull << 2;

// The runtime's column-vector 3x4 as a row-vector 4x4: its transpose, with
// (0, 0, 0, 1) as the fourth column.
TMatrix4<float> RowMatrix(const openvr::Matrix34& m)
{
    // The loops write columns 0 to 2 only, so the fourth column is what a default-constructed
    // matrix already holds. The runtime keeps the translation in its last column, so m[0][3], the
    // x offset, lands in out(3, 0), where the row-vector form expects it.
    TMatrix4<float> out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            out(r, c) = m.m[c][r];
    return out;
}

// The projection needs all sixteen elements, since its fourth column, unlike a rigid transform's,
// is not fixed.
TMatrix4<float> RowMatrix(const openvr::Matrix44& m)
{
    TMatrix4<float> out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out(r, c) = m.m[c][r];
    return out;
}

TVector3<float> Vector(const float (&v)[3])
{
    return {v[0], v[1], v[2]};
}

// Both transfer bits come on top of the attachment bit, because these images are copied as well as
// drawn to: the left eye is a blit source.
uint32_t Usage(graphics::GfxITextureUsage attachment)
{
    using graphics::GfxITextureUsage;
    return static_cast<uint32_t>(GfxITextureUsage::UsageTransferSrcBIT) |
           static_cast<uint32_t>(GfxITextureUsage::UsageTransferDstBIT) | static_cast<uint32_t>(attachment);
}

graphics::TextureDesc Texture2D(PixelFormat format, uint32_t usage, uint32_t width, uint32_t height)
{
    graphics::TextureDesc desc;
    desc.type = graphics::TextureType::Texture2D;
    desc.format = format;
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    desc.layerCount = 1;
    desc.mipCount = 1;
    desc.usage = usage;
    return desc;
}
} // namespace

// Each early return leaves initialised unset. m_system records separately that the runtime is
// running, so a missing compositor still gets its shutdown from the destructor.
OpenVR::OpenVR(graphics::IAdapter* adapter, WindowSize windowSize)
    : WindowMirroredVR(adapter, std::move(windowSize))
{
    // Done before anything can fail, so GetDevicePose returns a default pose even on a back end
    // that never started.
    m_devicePoses.fill(VRPose::kDefault);
    openvr::Runtime& runtime = openvr::Active();
    uint32_t error = runtime.init(openvr::kApplicationScene);
    if (error == 0)
    {
        if (runtime.isInterfaceVersionValid(openvr::kSystemVersion))
            m_system = true;
        else
        {
            // init has succeeded here but m_system stays false, so the destructor will not shut
            // the runtime down; it has to happen now.
            runtime.shutdown();
            error = openvr::kInitErrorInterfaceNotFound;
        }
    }
    if (error != 0)
    {
        KE_LOG_ERROR("OpenVR: vr::VR_Init failed with error '{}'", runtime.initErrorDescription(error));
        return;
    }
    if (!runtime.compositor(openvr::kCompositorVersion))
    {
        KE_LOG_ERROR("OpenVR: vr::VRCompositor failed");
        return;
    }
    runtime.getRecommendedRenderTargetSize(m_renderSize[0], m_renderSize[1]);
    initialised = true;
}

// The images go before the runtime is shut down. The shutdown depends on m_system and not on
// initialised, which is also false after a compositor failure.
OpenVR::~OpenVR()
{
    ReleaseTextureSwapChain();
    ReleaseMirror();
    if (m_system)
        openvr::Active().shutdown();
}

// Each target is dropped before the two textures attached to it. The state of -1 makes the next
// CreateTextureSwapChain build everything again.
void OpenVR::ReleaseTextureSwapChain()
{
    for (int eye = 0; eye < 2; ++eye)
    {
        m_eyeTarget[eye].Reset();
        m_eyeColor[eye].Reset();
        m_eyeDepth[eye].Reset();
    }
    m_swapChainState = -1;
}

// Called every frame and from GetRenderTarget, so it returns at once when the images exist; width
// and height therefore count only for the call that makes them. A failure at either eye releases
// what was made so far, so there are two complete eyes or none, and the next call starts over.
bool OpenVR::CreateTextureSwapChain(uint32_t width, uint32_t height)
{
    if (m_swapChainState > 0)
        return true;
    ReleaseTextureSwapChain();
    if (m_adapter == nullptr)
        return false;
    using graphics::GfxITextureUsage;
    for (int eye = 0; eye < 2; ++eye)
    {
        const graphics::TextureDesc depthDesc = Texture2D(
            PixelFormat::Depth24Stencil8, Usage(GfxITextureUsage::UsageDepthStencilAttachmentBIT), width, height);
        m_eyeDepth[eye] = m_adapter->CreateTexture(&depthDesc, PixelFormat::Unknown, nullptr, false,
                                                   fmt::format("OpenVR depth texture {}", eye).c_str());
        if (!m_eyeDepth[eye])
        {
            KE_LOG_ERROR("OpenVR: failed to create depth attachment texture {}", eye);
            ReleaseTextureSwapChain();
            return false;
        }
        const graphics::TextureDesc colorDesc =
            Texture2D(PixelFormat::RGBA8888, Usage(GfxITextureUsage::UsageColorAttachmentBIT), width, height);
        m_eyeColor[eye] = m_adapter->CreateTexture(&colorDesc, PixelFormat::Unknown, nullptr, false,
                                                   fmt::format("OpenVR color texture {}", eye).c_str());
        if (!m_eyeColor[eye])
        {
            KE_LOG_ERROR("OpenVR: failed to create color attachment texture {}", eye);
            ReleaseTextureSwapChain();
            return false;
        }
        const graphics::RenderTargetDesc targetDesc =
            TargetDesc(width, height,
                       static_cast<uint64_t>(graphics::RTAttachmentFlags::DepthAndStencil) |
                           static_cast<uint64_t>(graphics::RTAttachmentFlags::Color0));
        // The list has to agree with the flags in targetDesc: depth and stencil plus one colour
        // here, colour alone for the mirror target.
        graphics::ITexture* const attachments[] = {m_eyeDepth[eye].Get(), m_eyeColor[eye].Get()};
        m_eyeTarget[eye] = m_adapter->CreateRenderTarget(&targetDesc, attachments,
                                                         fmt::format("OpenVR target {}", eye).c_str(), nullptr, false);
        if (!m_eyeTarget[eye])
        {
            KE_LOG_ERROR("OpenVR: failed to render target {}", eye);
            ReleaseTextureSwapChain();
            return false;
        }
    }
    m_swapChainState = 1;
    return true;
}

// Replaces any earlier mirror, so it can be called again whenever the window size changes.
bool OpenVR::CreateMirrorTarget(uint32_t width, uint32_t height)
{
    ReleaseMirror();
    if (m_adapter == nullptr)
        return false;
    const graphics::TextureDesc desc = Texture2D(
        PixelFormat::RGBA8888, Usage(graphics::GfxITextureUsage::UsageColorAttachmentBIT), width, height);
    m_mirrorTexture = m_adapter->CreateTexture(&desc, PixelFormat::Unknown, nullptr, false, "OpenVR mirror texture");
    if (!m_mirrorTexture)
    {
        KE_LOG_ERROR("OpenVR: failed to create VR mirror texture");
        return false;
    }
    const graphics::RenderTargetDesc targetDesc =
        TargetDesc(width, height, static_cast<uint64_t>(graphics::RTAttachmentFlags::Color0));
    graphics::ITexture* const attachments[] = {m_mirrorTexture.Get()};
    m_mirrorTarget = m_adapter->CreateRenderTarget(&targetDesc, attachments, "OpenVR mirror target", nullptr, false);
    if (!m_mirrorTarget)
    {
        KE_LOG_ERROR("OpenVR: failed to create VR mirror target");
        return false;
    }
    // Recorded only once both the texture and the target exist, so the stored size is not updated
    // by a failed attempt.
    m_mirrorSize[0] = width;
    m_mirrorSize[1] = height;
    return true;
}

// Events are only logged. Which slots are in use is worked out afresh from the connection state in
// each UpdateFrame, so a lost event cannot leave a stale device behind.
void OpenVR::ProcessVREvent(const openvr::Event& event)
{
    if (event.eventType == kEventDeviceActivated)
        KE_LOG_INFO("Device {} activated", event.trackedDeviceIndex);
    else if (event.eventType == kEventDeviceDeactivated)
        KE_LOG_INFO("Device {} deactivated", event.trackedDeviceIndex);
    else if (event.eventType == kEventDeviceUpdated)
        KE_LOG_INFO("Device {} updated.", event.trackedDeviceIndex);
}

// The order matters: poses are fetched, slots are sorted into headset and hands, and only then are
// their matrices moved into the world and the controllers read by index. The scale argument is
// ignored. Without eye images, which includes a null adapter, the caller is told to quit.
VR::UpdateStatus OpenVR::UpdateFrame(const CameraView& camera, float)
{
    if (!CreateTextureSwapChain(m_renderSize[0], m_renderSize[1]))
        return UpdateStatus::ShouldQuit;
    openvr::Runtime& runtime = openvr::Active();
    openvr::Event event;
    while (runtime.pollNextEvent(event, sizeof(event)))
        ProcessVREvent(event);

    // Forgotten every frame, so a headset or controller that has gone away is not used through
    // last frame's slot number.
    m_hmdIndex = kNoDevice;
    m_controllerIndex[0] = m_controllerIndex[1] = kNoDevice;
    m_trackedPoses.fill({});
    runtime.waitGetPoses(m_trackedPoses.data(), openvr::kMaxTrackedDeviceCount);
    for (uint32_t device = 0; device < openvr::kMaxTrackedDeviceCount; ++device)
    {
        VRPose& pose = m_devicePoses[device];
        if (!runtime.isTrackedDeviceConnected(device))
        {
            // Only the flag changes; the slot keeps its last matrix and velocities, so readers
            // must test valid first.
            pose.valid = false;
            continue;
        }
        const openvr::TrackedDevicePose& tracked = m_trackedPoses[device];
        // A connected device without a valid pose is skipped before its class is asked for. A
        // headset that loses tracking thus leaves m_hmdIndex at kNoDevice, and the eye transforms
        // and projections below keep their last values.
        pose.valid = tracked.poseIsValid;
        if (!pose.valid)
            continue;
        pose.worldMatrix = RowMatrix(tracked.deviceToAbsoluteTracking);
        pose.velocity = Vector(tracked.velocity);
        pose.angularVelocity = Vector(tracked.angularVelocity);
        const int32_t deviceClass = runtime.getTrackedDeviceClass(device);
        if (deviceClass == kClassHmd)
            m_hmdIndex = device;
        else if (deviceClass == kClassController)
        {
            const int32_t role = runtime.getControllerRoleForTrackedDeviceIndex(device);
            if (role == kRoleLeftHand)
                m_controllerIndex[0] = device;
            else if (role == kRoleRightHand)
                m_controllerIndex[1] = device;
        }
    }

    // The tracking space faces the other way round the vertical axis than
    // the camera's frame.
    const CameraProjection projection = CameraView(camera).GetProjection();
    // Going through Euler angles and back keeps only the camera's rotation; its position is then
    // written into the fourth row.
    TMatrix4<float> cameraMatrix = EulerDegreesToMatrix(MatrixToEulerDegrees(camera.GetWorldMatrix()));
    cameraMatrix(3, 0) = camera.position.x;
    cameraMatrix(3, 1) = camera.position.y;
    cameraMatrix(3, 2) = camera.position.z;
    // With row vectors the left factor applies first: the half turn negates x and z, then the
    // camera places the result. With an unrotated camera at (10, 0, 0), a device at (1, 2, 3)
    // becomes (-1, 2, -3) and then (9, 2, -3).
    const TMatrix4<float> cameraFrame = TMatrix4<float>::RotationY(std::numbers::pi_v<float>) * cameraMatrix;

    if (m_hmdIndex != kNoDevice)
    {
        VRPose& hmd = m_devicePoses[m_hmdIndex];
        hmd.worldMatrix = hmd.worldMatrix * cameraFrame;
        for (int eye = 0; eye < 2; ++eye)
        {
            // Read left to right: eye to head, then head to world. It needs the headset matrix
            // already multiplied by cameraFrame, as done just above.
            m_eyeTransform[eye] = RowMatrix(runtime.getEyeToHeadTransform(eye)) * hmd.worldMatrix;
            m_eyeProjection[eye] =
                RowMatrix(runtime.getProjectionMatrix(eye, projection.GetNear(), projection.GetFar()));
        }
    }
    // Only the headset and the two hands are moved into the world; the matrices of other slots
    // stay in the runtime's tracking space. The check skips a hand with no controller, whose index
    // would lie far outside the array.
    for (uint32_t device : m_controllerIndex)
        if (device != kNoDevice)
            m_devicePoses[device].worldMatrix = m_devicePoses[device].worldMatrix * cameraFrame;

    for (int hand = 0; hand < 2; ++hand)
    {
        VRControllerInput& input = m_controllerInput[hand];
        // Reset before the checks, so a controller that vanishes while a button is held does not
        // leave that button pressed.
        input = VRControllerInput();
        openvr::ControllerState state;
        if (m_controllerIndex[hand] == kNoDevice ||
            !runtime.getControllerState(m_controllerIndex[hand], state, sizeof(state)))
            continue;
        // The grip stands in for A and the menu button for B. A buttonPressed of 4 sets A alone, 6
        // sets both.
        if (state.buttonPressed & kButtonGrip)
            input.buttons |= static_cast<uint32_t>(VRControllerButton::A);
        if (state.buttonPressed & kButtonApplicationMenu)
            input.buttons |= static_cast<uint32_t>(VRControllerButton::B);
        // Axis 1 supplies the trigger through its x alone; axis 0 is the two-dimensional stick.
        input.trigger = state.axis[1].x;
        input.thumbstick = {state.axis[0].x, state.axis[0].y};
    }

    uint32_t width = 0;
    uint32_t height = 0;
    // The result is dropped on purpose of the control flow: without a mirror the frame still
    // counts as Ok, and SubmitFrame tests m_mirrorTarget before blitting.
    if (MirrorOutdated(width, height))
        CreateMirrorTarget(width, height);
    return UpdateStatus::Ok;
}

bool OpenVR::SubmitFrame()
{
    if (m_adapter == nullptr)
        return false;
    // Eye 0 is the left. The first refusal ends the frame, so neither the other eye nor the window
    // blit is attempted after it.
    for (uint32_t eye = 0; eye < 2; ++eye)
        if (!m_adapter->OpenVRSubmit(eye, m_eyeColor[eye].Get()))
        {
            KE_LOG_ERROR("OpenVR: OpenVRSubmit failed, did you implement it for your adapter?");
            return false;
        }
    // The source rectangle is the whole left eye image, with its size read from the texture's own
    // description.
    if (m_mirrorTarget && m_eyeColor[0])
    {
        const graphics::TextureDesc* eye = m_eyeColor[0]->GetDesc();
        BlitOntoWindow(m_eyeTarget[0].Get(), graphics::Rect{0, 0, static_cast<int32_t>(eye->width),
                                                            static_cast<int32_t>(eye->height)});
    }
    // False after a successful submit too, so the result does not tell success from failure;
    // presenting the window remains with the frame loop.
    return false;
}

// Hand 0 is the left, 1 the right. The range test must stay first, because it guards the array
// index after it. The result is never null, and it points into m_devicePoses, so the next
// UpdateFrame changes what it shows.
const VRPose* OpenVR::GetControllerPose(int32_t hand) const
{
    if ((hand != 0 && hand != 1) || m_controllerIndex[hand] == kNoDevice)
        return &VRPose::kDefault;
    return &m_devicePoses[m_controllerIndex[hand]];
}

// Makes the images on demand, so it also works before the first UpdateFrame. View 1 is the right
// eye and every other value gives the left.
graphics::IRenderTarget* OpenVR::GetRenderTarget(int32_t view)
{
    if (!CreateTextureSwapChain(m_renderSize[0], m_renderSize[1]))
        return nullptr;
    return m_eyeTarget[view == 1 ? 1 : 0].Get();
}

namespace detail
{
// The initialiser registers the back end during static initialisation. The renderer is looked up
// when the factory runs, not at registration, and a missing one becomes a null adapter, which the
// constructor accepts.
bool g_openVRRegistered = VR::RegisterBackend("OpenVR", [] {
    renderer::Renderer* renderer = renderer::GetRenderer();
    return std::make_unique<OpenVR>(renderer ? renderer->adapter.get() : nullptr);
});
} // namespace detail
} // namespace ke::studio
