#pragma once

// The VR back ends of this build (see VR.h). Each one's file registers it
// while the process starts and sets its flag; VR.cpp reads the flags, so a
// static link keeps the registrations.

#include "VR/VR.h"

namespace ke::studio
{
// A back end without a runtime: never valid, no views, default poses, no
// input, nothing to submit. The back ends build on it.
class NoRuntimeVR : public VR
{
public:
    bool IsValid() const override { return initialised; }
    const uint32_t* GetRenderTargetSize() const override { return m_size; }
    bool IsMultiView() const override { return false; }
    UpdateStatus UpdateFrame(const CameraView&, float) override { return UpdateStatus::NotVisible; }
    bool SubmitFrame() override { return false; }
    const TMatrix4<float>* GetEyeProjection(int32_t) const override { return &VRPose::kDefault.localMatrix; }
    const TMatrix4<float>* GetEyeTransform(int32_t) const override { return &VRPose::kDefault.localMatrix; }
    const VRPose* GetControllerPose(int32_t) const override { return &VRPose::kDefault; }
    const VRControllerInput* GetControllerInput(int32_t) const override { return &m_input; }
    graphics::IRenderTarget* GetRenderTarget(int32_t) override { return nullptr; }
    void Commit(int32_t) override {}

private:
    uint32_t m_size[2] = {0, 0};
    VRControllerInput m_input;
};

namespace detail
{
extern bool g_openVRRegistered;
extern bool g_openXRRegistered;
extern bool g_oculusVRRegistered;
} // namespace detail
} // namespace ke::studio
