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
#include "VR/WindowMirroredVR.h"

#include <array>

namespace ke::graphics
{
class IAdapter;
}

namespace ke::studio
{
class OpenVR final : public WindowMirroredVR
{
public:
    // adapter: the renderer's, or null (no eye images are then made);
    // windowSize: the window the mirror fills, by default the adapter's
    // swap chain.
    explicit OpenVR(graphics::IAdapter* adapter, WindowSize windowSize = {});
    ~OpenVR() override;

    UpdateStatus UpdateFrame(const CameraView& camera, float userScale) override;
    bool SubmitFrame() override;
    const VRPose* GetControllerPose(int32_t hand) const override;
    graphics::IRenderTarget* GetRenderTarget(int32_t view) override;

    // The tracked-device slot's pose of this frame.
    const VRPose& GetDevicePose(uint32_t device) const { return m_devicePoses[device]; }

private:
    static constexpr uint32_t kNoDevice = ~0u;

    bool CreateTextureSwapChain(uint32_t width, uint32_t height);
    void ReleaseTextureSwapChain();
    bool CreateMirrorTarget(uint32_t width, uint32_t height);
    void ProcessVREvent(const graphics::openvr::Event& event);

    bool m_system = false;
    int m_swapChainState = -1;
    uint32_t m_hmdIndex = kNoDevice;
    uint32_t m_controllerIndex[2] = {kNoDevice, kNoDevice};
    std::array<VRPose, graphics::openvr::kMaxTrackedDeviceCount> m_devicePoses;
    std::array<graphics::openvr::TrackedDevicePose, graphics::openvr::kMaxTrackedDeviceCount> m_trackedPoses;
    graphics::RefPtr<graphics::ITexture> m_eyeColor[2];
    graphics::RefPtr<graphics::ITexture> m_eyeDepth[2];
    graphics::RefPtr<graphics::IRenderTarget> m_eyeTarget[2];
};
} // namespace ke::studio
