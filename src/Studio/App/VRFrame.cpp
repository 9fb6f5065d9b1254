// The VR frame of the shell: the back end's frame update once per frame,
// before the client's early update, with the headset's and controllers'
// poses handed to the input state and one view context per eye.

#include "Core/Script/ConfigMapBasic.h"
#include "Core/System/Log.h"
#include "Core/UI/Input.h"
#include "Studio/App/Context.h"
#include "Studio/App/Studio.h"
#include "VR/VR.h"

#include <algorithm>

namespace ke::studio
{
namespace
{
VRTrackedTransform ToTracked(const Quatf& rotation, const TVector3<float>& position, const TMatrix4<float>& matrix)
{
    VRTrackedTransform tracked;
    // The flat array is filled row by row, so element (1, 3) lands at index 7.
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            tracked.matrix[static_cast<size_t>(row * 4 + column)] = matrix(row, column);
    tracked.position = position;
    tracked.rotation = rotation;
    return tracked;
}

// The world transform goes first, the local one second. The pose's valid flag is not part of the
// result, so callers hand it over separately.
ke::VRPose ToInputPose(const studio::VRPose& pose)
{
    return {ToTracked(pose.worldRotation, pose.worldPosition, pose.worldMatrix),
            ToTracked(pose.localRotation, pose.localPosition, pose.localMatrix)};
}

float UserScale()
{
    // A missing setting gives 1, and the clamp keeps a stored 0 or negative scale from reaching
    // the back end: both become 0.05.
    return std::clamp(GetUserConfig().Get<float>("Camera/VR/UserScale", 1.0f), 0.05f, 100.0f);
}
} // namespace

// The status is stored before the switch, so the early returns leave it up to date as well. Only
// Ok and ShouldNotRender go on to the input and the view contexts; NotVisible keeps the
// application running but leaves the poses and views of the last full update in place.
bool Studio::UpdateFrameVR()
{
    VR* vr = GetContext().GetVR();
    if (!vr)
    {
        // A back end made later starts from a frame that shows nothing.
        mVRStatus = static_cast<int32_t>(VR::UpdateStatus::NotVisible);
        return true;
    }
    mRenderer->UseTwoViews();
    const VR::UpdateStatus status = vr->UpdateFrame(GetContext().GetMainCamera(), UserScale());
    mVRStatus = static_cast<int32_t>(status);
    switch (status)
    {
    case VR::UpdateStatus::ShouldQuit:
        KE_LOG_INFO("exiting app, VR::UpdateFrame() == VR::UpdateStatus::ShouldQuit");
        return false;
    case VR::UpdateStatus::ShouldDestroy:
        KE_LOG_ERROR("VR::UpdateFrame() == VR::UpdateStatus::ShouldDestroy, what should I do?");
        // VR is switched off in the context here, so this path returns without touching vr again.
        GetContext().DisableVR();
        return false;
    case VR::UpdateStatus::NotVisible:
        return true;
    case VR::UpdateStatus::Ok:
    // A frame that is not to be drawn still updates the tracking, so input goes on following the
    // headset and controllers.
    case VR::UpdateStatus::ShouldNotRender:
        break;
    }

    Input& input = Input::Instance();
    for (int32_t hand = 0; hand < 2; ++hand)
    {
        const VRControllerInput& controls = *vr->GetControllerInput(hand);
        const studio::VRPose& grip = *vr->GetControllerPose(hand);
        VRControllerState state;
        // The grip pose's flag decides for the whole controller state, pointer pose included.
        state.valid = grip.valid;
        state.controllerPose = ToInputPose(grip);
        state.pointerPose = ToInputPose(*vr->GetPointerPose(hand));
        state.buttons = controls.buttons;
        state.grip = controls.grip;
        state.trigger = controls.trigger;
        state.thumbstick = controls.thumbstick;
        state.trackpad = controls.trackpad;
        input.UpdateVRController(static_cast<uint64_t>(hand), state);
    }
    // The headset: the left eye's rotation between the two eyes.
    const studio::VRPose& left = *vr->GetEyePose(0);
    const studio::VRPose& right = *vr->GetEyePose(1);
    studio::VRPose head = left;
    head.worldPosition = (left.worldPosition + right.worldPosition) * 0.5f;
    head.localPosition = (left.localPosition + right.localPosition) * 0.5f;
    // Both eyes must be valid, because the head position is computed from the two.
    input.UpdateVRHeadset({left.valid && right.valid, ToInputPose(head)});
    const studio::VRPose& gaze = *vr->GetEyeGazePose();
    input.UpdateVREyeGaze({gaze.valid, ToInputPose(gaze)});

    const uint32_t* size = vr->GetRenderTargetSize();
    // Both eyes use the same full-size viewport at the origin, since each renders into its own
    // image and not into half of a shared one.
    const renderer::Context::Viewport viewport{0, 0, static_cast<int32_t>(size[0]), static_cast<int32_t>(size[1])};
    for (int32_t eye = 0; eye < 2; ++eye)
        mRenderer->SetViewContext(static_cast<size_t>(eye), renderer::Context(viewport, *vr->GetEyeTransform(eye),
                                                                              *vr->GetEyeProjection(eye),
                                                                              TMatrix4<float>()));
    return true;
}
} // namespace ke::studio
