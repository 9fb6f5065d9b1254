#pragma once

// ke::studio::OpenVR: the VR back end over the OpenVR runtime, reached
// through the table of Graphics/OpenVRRuntime.h. It starts the runtime as a
// scene application, renders each eye into a colour and depth texture pair
// of its own (made once, at the runtime's recommended size), hands the
// colour images to the compositor through the adapter's OpenVRSubmit and
// blits the left eye onto the window, which the frame loop then presents.
// Every frame it tracks all 64 device slots, finds the headset and the two
// hand controllers among them and reads the controllers' buttons and axes.
//
// Without a runtime (or without its system or compositor interface) the
// constructor logs one error line and the back end stays invalid.
//
// Threads: main thread only; UpdateFrame blocks in the runtime's pose wait,
// which paces the frame loop to the headset.

#include "Graphics/Objects.h"
#include "Graphics/OpenVRRuntime.h"
#include "VR/Backends.h"

#include <array>
#include <functional>

namespace ke::graphics
{
class IAdapter;
}

namespace ke::studio
{
class OpenVR final : public NoRuntimeVR
{
public:
    // The window's size, false when it cannot be read.
    using WindowSize = std::function<bool(uint32_t& width, uint32_t& height)>;

    // adapter: the renderer's, or null (no eye images are then made);
    // windowSize: the window the mirror fills, by default the adapter's
    // swap chain.
    explicit OpenVR(graphics::IAdapter* adapter, WindowSize windowSize = {});
    ~OpenVR() override;

    const uint32_t* GetRenderTargetSize() const override { return m_renderSize; }
    UpdateStatus UpdateFrame(const CameraView& camera, float userScale) override;
    bool SubmitFrame() override;
    const TMatrix4<float>* GetEyeProjection(int32_t eye) const override;
    const TMatrix4<float>* GetEyeTransform(int32_t eye) const override;
    const VRPose* GetControllerPose(int32_t hand) const override;
    const VRControllerInput* GetControllerInput(int32_t hand) const override;
    graphics::IRenderTarget* GetRenderTarget(int32_t view) override;

    // The tracked-device slot's pose of this frame.
    const VRPose& GetDevicePose(uint32_t device) const { return m_devicePoses[device]; }

private:
    static constexpr uint32_t kNoDevice = ~0u;

    bool CreateTextureSwapChain(uint32_t width, uint32_t height);
    void ReleaseTextureSwapChain();
    bool CreateMirrorTarget(uint32_t width, uint32_t height);
    void ProcessVREvent(const graphics::openvr::Event& event);

    graphics::IAdapter* m_adapter;
    WindowSize m_windowSize;
    bool m_system = false;
    uint32_t m_renderSize[2] = {0, 0};
    int m_swapChainState = -1;
    uint32_t m_hmdIndex = kNoDevice;
    uint32_t m_controllerIndex[2] = {kNoDevice, kNoDevice};
    std::array<VRPose, graphics::openvr::kMaxTrackedDeviceCount> m_devicePoses;
    std::array<graphics::openvr::TrackedDevicePose, graphics::openvr::kMaxTrackedDeviceCount> m_trackedPoses;
    VRControllerInput m_controllerInput[2];
    TMatrix4<float> m_eyeProjection[2];
    TMatrix4<float> m_eyeTransform[2];
    graphics::RefPtr<graphics::ITexture> m_eyeColor[2];
    graphics::RefPtr<graphics::ITexture> m_eyeDepth[2];
    graphics::RefPtr<graphics::IRenderTarget> m_eyeTarget[2];
    graphics::RefPtr<graphics::ITexture> m_mirrorTexture;
    graphics::RefPtr<graphics::IRenderTarget> m_mirrorTarget;
    uint32_t m_mirrorSize[2] = {0, 0};
};
} // namespace ke::studio
