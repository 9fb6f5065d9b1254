#pragma once

// ke::studio::OpenXR: the VR back end over the OpenXR loader, registered as
// "OpenXR" (its factory hands it the renderer's adapter, or none).
//
// Construction prepares, in this order, the instance (the adapter's graphics
// extension, XR_EXT_debug_utils when the adapter debugs, XR_FB_passthrough
// and XR_FB_color_space where offered; never XR_META_headset_id, which these
// headers do not describe), the system (the runtime's graphics
// requirements; on Vulkan its device must be the adapter's) and the session on the adapter's graphics binding, and lists
// the session's colour spaces, then the views: the swap-chain format (the
// first of SRGB888A8, RGBA8888, RGBA16f, RGB16f, RGBA32f that the adapter
// renders and the runtime offers), the stereo configuration's two views of
// one recommended size, the LOCAL reference space, and the input actions
// (OpenXRInput.h).
//
// Each UpdateFrame polls the runtime's events (the session is begun once
// READY; a begin that fails leaves the session not running, is logged once
// and is tried again every frame while the state stays READY), syncs the
// actions, waits for and begins the frame, locates the eyes and hands and
// builds each eye's projection and pose: the local pose relative to the
// LOCAL space, the world pose the camera's pose followed by the local pose
// scaled by userScale. SubmitFrame ends a frame the session runs.
//
// The swap chains (one per eye, or one of two layers in multi view) are made
// by the first UpdateFrame or GetRenderTarget, each image with a depth
// texture and a render target; UpdateView acquires the view's image, Commit
// releases it, SubmitFrame ends the frame with the projection layer.
// A back end whose preparation stopped early is invalid, and the client
// goes on without VR.
//
// Every runtime call is checked: failures log "{call} returns XR error:
// {result name}" (successes "{call} passed" at debug level), "XR error:
// {result name}", or for an entry point that does not load "failed to load
// function pointer for {name} with error {result name}". A failed check
// stops preparation only where a step needs what it did not get.
//
// The adapter type, the system id, the entry points and the bindings are
// process-wide: one OpenXR back end at a time. Main thread only.

#include "Core/Image/PixelFormat.h"
#include "Graphics/Objects.h"
#include "VR/Backends.h"

#include <openxr/openxr.h>

#include <string>
#include <vector>

namespace ke::graphics
{
class IAdapter;
}

namespace ke::studio
{
class OpenXR final : public NoRuntimeVR
{
public:
    // adapter: the renderer's, or null (no graphics extension is then found
    // and the back end stays invalid).
    explicit OpenXR(graphics::IAdapter* adapter);
    ~OpenXR() override;

    bool IsFeatureSupported(int32_t feature) const override;
    const uint32_t* GetRenderTargetSize() const override { return mRenderTargetSize; }
    // Vibrates hand 0 (left) or 1 (right; other hands are clamped to these):
    // a negative or NaN duration asks for the runtime's shortest pulse, a
    // duration beyond what nanoseconds hold is cut to it, a negative
    // frequency is unspecified, the amplitude is clamped to 0 to 1.
    void ApplyHapticFeedback(int32_t hand, const VRHapticFeedback* feedback) override;
    // Passthrough (XR_FB_passthrough): a start runs the passthrough and
    // makes its layer, which frames submit beneath the scene, alpha-blended;
    // a stop destroys the layer and pauses it. Each tells the listeners.
    void StartPassthrough() override;
    void StopPassthrough() override;
    bool IsPassthroughEnabled() const override { return mPassthroughLayer != XR_NULL_HANDLE; }
    static sigslot::signal<OpenXR*, bool>& OnPassthroughChanged();

    bool IsMultiView() const override;
    UpdateStatus UpdateFrame(const CameraView& camera, float userScale) override;
    bool UpdateView(int32_t view) override;
    graphics::IRenderTarget* GetRenderTarget(int32_t view) override;
    void Commit(int32_t view) override;
    // Always true: the runtime shows the frame, not the window.
    bool SubmitFrame() override;
    const TMatrix4<float>* GetEyeProjection(int32_t eye) const override { return &mEyeProjections[Side(eye)]; }
    const TMatrix4<float>* GetEyeTransform(int32_t eye) const override { return &mEyePoses[Side(eye)].worldMatrix; }
    const VRPose* GetEyePose(int32_t eye) const override { return &mEyePoses[Side(eye)]; }
    const VRPose* GetControllerPose(int32_t hand) const override { return &mHandPoses[Side(hand)]; }
    const VRPose* GetPointerPose(int32_t hand) const override { return &mPointerPoses[Side(hand)]; }
    const VRControllerInput* GetControllerInput(int32_t hand) const override { return &mControllerInputs[Side(hand)]; }

    // The Vulkan instance and device extensions the runtime needs, asked of
    // a temporary instance before any adapter exists; false, both lists
    // empty, when there is no runtime, no headset or a query fails. Logs
    // "OpenXR requires Vulkan instance extensions: {}" and "... device
    // extensions: {}" once a headset was found.
    static bool QueryVulkanRequirements(std::vector<std::string>& instanceExtensions,
                                        std::vector<std::string>& deviceExtensions);

    // The pieces of a runtime's space-separated extension text (cut at its
    // first NUL), empty pieces left out, appended to `out`.
    static void SplitExtensionText(const char* text, size_t size, std::vector<std::string>& out);

    // An eye's projection from its field of view and the camera's planes,
    // for row vectors; an infinite far plane when farPlane <= nearPlane.
    static TMatrix4<float> EyeProjection(const XrFovf& fov, float nearPlane, float farPlane);

private:
    bool PrepareXrInstance();
    bool PrepareXrSystem();
    bool PrepareXrSession();
    bool PrepareXrViewConfigViews();
    void PrepareXrReferenceSpaces();
    // The action set, its actions, bindings and spaces; always true.
    bool PrepareXrActions();
    // All twelve passthrough entry points, in order; false at the first missing.
    bool LoadPassthroughFunctions();
    void CreatePassthrough();
    void DestroyPassthrough();
    void PollXrEvents();
    void TryBeginSession();
    void PollXrActions();
    // Locates the two spaces into the records' local halves (turned -90
    // degrees about x with gripCorrection) and composes their world halves.
    void LocateHandSpaces(VRPose (&poses)[2], const XrSpace (&spaces)[2], const XrBool32 (&active)[2],
                          bool gripCorrection, const Quatf& cameraRotation, const TVector3<float>& cameraPosition);
    void ComposeWorld(VRPose& pose, const Quatf& cameraRotation, const TVector3<float>& cameraPosition) const;
    // Makes the swap chains while none has images; always true.
    bool CreateSwapChain(uint32_t width, uint32_t height);
    void DestroySwapChain();
    // The view's swap chain: the one chain in multi view.
    XrSwapchain ViewSwapchain(int32_t view) const { return mSwapchains[IsMultiView() ? 0 : Side(view)]; }

    static int32_t Side(int32_t index) { return index <= 0 ? 0 : 1; }

    graphics::IAdapter* mAdapter;
    bool mEyeGazeSupported = false;
    bool mPassthroughSupported = false;
    bool mColorSpaceSupported = false;
    uint32_t mRenderTargetSize[2] = {0, 0};
    PixelFormat mSwapchainFormat = PixelFormat::Unknown;
    std::vector<PixelFormat> mRequestedSwapchainFormats;
    XrInstance mInstance = XR_NULL_HANDLE;
    XrDebugUtilsMessengerEXT mDebugMessenger = XR_NULL_HANDLE;
    XrSession mSession = XR_NULL_HANDLE;
    XrSpace mAppSpace = XR_NULL_HANDLE;
    XrPassthroughFB mPassthrough = XR_NULL_HANDLE;
    XrPassthroughLayerFB mPassthroughLayer = XR_NULL_HANDLE;
    std::vector<XrViewConfigurationView> mViewConfigViews;
    std::vector<XrView> mViews;
    bool mExitRequested = false;
    bool mSessionRunning = false;
    XrSessionState mSessionState = XR_SESSION_STATE_UNKNOWN;
    bool mBeginFailureLogged = false;
    XrFrameState mFrameState{XR_TYPE_FRAME_STATE, nullptr, 0, 0, XR_FALSE};
    TMatrix4<float> mEyeProjections[2];
    VRPose mEyePoses[2];
    VRPose mHandPoses[2];
    VRPose mPointerPoses[2];
    VRControllerInput mControllerInputs[2];
    float mWorldScale = 1.0f;
    uint32_t mSwapchainImageCount = 0;
    XrSwapchain mSwapchains[2] = {XR_NULL_HANDLE, XR_NULL_HANDLE};
    std::vector<graphics::RefPtr<graphics::ITexture>> mColorImages[2];
    std::vector<graphics::RefPtr<graphics::ITexture>> mDepthTextures[2];
    std::vector<graphics::RefPtr<graphics::IRenderTarget>> mRenderTargets[2];
    // The image of the view being drawn, or kNoImage while none is held (an
    // acquire the runtime refused, a frame not to render, after the release):
    // an image the runtime owns is never handed out as a target.
    static constexpr uint32_t kNoImage = UINT32_MAX;
    uint32_t mAcquiredImageIndex = kNoImage;
    std::vector<XrCompositionLayerProjectionView> mProjectionViews;
};
} // namespace ke::studio
