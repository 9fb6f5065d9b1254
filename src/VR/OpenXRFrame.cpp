// The OpenXR back end's frame loop: wait, begin, locate the eyes and hands
// and end the frame.

#include "Core/Math/Camera.h"
#include "Core/System/Log.h"
#include "Graphics/Adapter.h"
#include "VR/OpenXR.h"
#include "VR/OpenXRInput.h"
#include "VR/OpenXRInternal.h"

namespace ke::studio
{
using detail::CheckXr;
using detail::XrRecord;

namespace
{
Quatf ToQuat(const XrQuaternionf& q)
{
    return {q.x, q.y, q.z, q.w};
}

TVector3<float> ToVector(const XrVector3f& v)
{
    return {v.x, v.y, v.z};
}
} // namespace

TMatrix4<float> detail::PoseMatrix(const Quatf& rotation, const TVector3<float>& position)
{
    TMatrix4<float> matrix = QuatToMatrix4(rotation);
    matrix(3, 0) = position.x;
    matrix(3, 1) = position.y;
    matrix(3, 2) = position.z;
    return matrix;
}

bool OpenXR::IsMultiView() const
{
    return mAdapter != nullptr && mAdapter->GetCaps().multiView;
}

void OpenXR::ComposeWorld(VRPose& pose, const Quatf& cameraRotation, const TVector3<float>& cameraPosition) const
{
    pose.worldRotation = cameraRotation * pose.localRotation;
    pose.worldPosition = cameraPosition + QuatRotateVector(cameraRotation, pose.localPosition * mWorldScale);
    pose.worldMatrix = detail::PoseMatrix(pose.worldRotation, pose.worldPosition);
}

VR::UpdateStatus OpenXR::UpdateFrame(const CameraView& camera, float userScale)
{
    mWorldScale = userScale;
    PollXrEvents();
    if (mExitRequested)
        return UpdateStatus::ShouldQuit;
    if (!mSessionRunning)
    {
        KE_LOG_DEBUG("UpdateStatus::NotVisible because !mSessionRunning");
        return UpdateStatus::NotVisible;
    }
    PollXrActions();

    const auto waitInfo = XrRecord<XrFrameWaitInfo>(XR_TYPE_FRAME_WAIT_INFO);
    CheckXr(xrWaitFrame(mSession, &waitInfo, &mFrameState));
    const auto beginInfo = XrRecord<XrFrameBeginInfo>(XR_TYPE_FRAME_BEGIN_INFO);
    CheckXr(xrBeginFrame(mSession, &beginInfo));
    if (mFrameState.shouldRender != XR_TRUE)
    {
        KE_LOG_DEBUG("UpdateStatus::ShouldNotRender because mFrameState.shouldRender != XR_TRUE");
        return UpdateStatus::ShouldNotRender;
    }

    auto locateInfo = XrRecord<XrViewLocateInfo>(XR_TYPE_VIEW_LOCATE_INFO);
    locateInfo.viewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
    locateInfo.displayTime = mFrameState.predictedDisplayTime;
    locateInfo.space = mAppSpace;
    auto viewState = XrRecord<XrViewState>(XR_TYPE_VIEW_STATE);
    // Sized once: nothing is allocated per frame.
    if (mViews.size() != mViewConfigViews.size())
        mViews.assign(mViewConfigViews.size(), XrRecord<XrView>(XR_TYPE_VIEW));
    uint32_t viewCount = 0;
    CheckXr(xrLocateViews(mSession, &locateInfo, &viewState, static_cast<uint32_t>(mViews.size()), &viewCount,
                          mViews.data()));
    constexpr XrViewStateFlags kTracked = XR_VIEW_STATE_ORIENTATION_VALID_BIT | XR_VIEW_STATE_POSITION_VALID_BIT;
    if ((viewState.viewStateFlags & kTracked) != kTracked || viewCount < 2)
    {
        KE_LOG_DEBUG("UpdateStatus::NotVisible because no valid tracking poses");
        return UpdateStatus::NotVisible;
    }

    const Quatf& cameraRotation = camera.rotation;
    const TVector3<float>& cameraPosition = camera.position;
    const CameraProjection projection = CameraView(camera).GetProjection();
    for (int eye = 0; eye < 2; ++eye)
    {
        mEyeProjections[eye] = EyeProjection(mViews[eye].fov, projection.GetNear(), projection.GetFar());
        VRPose& pose = mEyePoses[eye];
        pose.localRotation = ToQuat(mViews[eye].pose.orientation);
        pose.localPosition = ToVector(mViews[eye].pose.position);
        pose.localMatrix = detail::PoseMatrix(pose.localRotation, pose.localPosition);
        ComposeWorld(pose, cameraRotation, cameraPosition);
    }
    XrInputState& input = GetXrInputState();
    LocateHandSpaces(mHandPoses, input.handSpaces, input.handActive, true, cameraRotation, cameraPosition);
    LocateHandSpaces(mPointerPoses, input.pointerSpaces, input.pointerActive, false, cameraRotation, cameraPosition);
    return UpdateStatus::Ok;
}

bool OpenXR::SubmitFrame()
{
    if (!mSessionRunning)
        return true;
    auto endInfo = XrRecord<XrFrameEndInfo>(XR_TYPE_FRAME_END_INFO);
    endInfo.displayTime = mFrameState.predictedDisplayTime;
    endInfo.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
    CheckXr(xrEndFrame(mSession, &endInfo));
    return true;
}
} // namespace ke::studio
