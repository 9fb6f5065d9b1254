#pragma once

// ke::studio::OculusVR: the VR back end over the Oculus PC runtime, reached
// through the table of Graphics/OculusRuntime.h. Per eye it renders into a
// colour and a depth swap chain that the runtime owns (made once, through
// the adapter's Oculus hooks, at the runtime's recommended size), submits
// one eye-field-of-view layer with depth per frame and blits the runtime's
// mirror onto the window, which the frame loop then presents. It reads the
// headset's eye poses, both Touch controllers' poses and their buttons,
// triggers and thumbsticks.
//
// Without a runtime (or without a session) the constructor logs one error
// line and the back end stays invalid. The frame index advances only on a
// successful end of frame, so a failed frame is begun again under its index.
//
// Threads: main thread only; UpdateFrame blocks in the runtime's frame wait,
// which paces the frame loop to the headset.

#include "Graphics/Objects.h"
#include "Graphics/OculusRuntime.h"
#include "VR/WindowMirroredVR.h"

#include <vector>

namespace ke::graphics
{
class IAdapter;
}

namespace ke::studio
{
class OculusVR final : public WindowMirroredVR
{
public:
    // adapter: the renderer's, or null (no swap chains are then made);
    // windowSize: the window the mirror fills, by default the adapter's
    // swap chain.
    explicit OculusVR(graphics::IAdapter* adapter, WindowSize windowSize = {});
    ~OculusVR() override;

    UpdateStatus UpdateFrame(const CameraView& camera, float userScale) override;
    bool SubmitFrame() override;
    const VRPose* GetControllerPose(int32_t hand) const override;
    graphics::IRenderTarget* GetRenderTarget(int32_t view) override;
    void Commit(int32_t view) override;

    int64_t GetFrameIndex() const { return m_frameIndex; }

private:
    bool CreateTextureSwapChain(uint32_t width, uint32_t height);
    void ReleaseTextureSwapChain();
    void ReleaseRuntimeMirror();

    int64_t m_frameIndex = 0;
    int32_t m_swapChainLength = -1;
    graphics::oculus::HmdDesc m_hmdDesc;
    graphics::oculus::TimewarpProjectionDesc m_projectionDesc;
    VRPose m_controllerPoses[2] = {VRPose::kDefault, VRPose::kDefault};
    void* m_session = nullptr;
    graphics::oculus::Posef m_eyeRenderPose[2];
    double m_sensorSampleTime = 0.0;
    void* m_colorChain[2] = {};
    void* m_depthChain[2] = {};
    std::vector<graphics::RefPtr<graphics::ITexture>> m_colorTextures[2];
    std::vector<graphics::RefPtr<graphics::ITexture>> m_depthTextures[2];
    std::vector<graphics::RefPtr<graphics::IRenderTarget>> m_eyeTargets[2];
    void* m_mirror = nullptr;
    uint32_t m_mirrorOptions = 0;
};
} // namespace ke::studio
