// The OpenXR back end's per-frame input: the runtime's events and the
// session's states, the action states, the hand poses and the haptics.

#include "VR/OpenXRInput.h"

#include "Core/System/Log.h"
#include "Core/UI/VRInput.h"
#include "VR/OpenXR.h"
#include "VR/OpenXRInternal.h"
#include "VR/OpenXRNames.h"

#include <numbers>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace ke::studio
{
using detail::CheckXr;
using detail::XrRecord;

namespace
{
// The longest duration that whole nanoseconds of an XrDuration hold.
constexpr double kMaxHapticSeconds = 9.2e9;

// Turns seconds into the runtime's nanoseconds: 0.25 becomes 250000000. Negative and NaN input
// asks for the shortest pulse the device can give. Infinity is cut to the limit, which yields
// 9.2e18 and still fits a signed 64-bit integer.
XrDuration HapticDuration(float seconds)
{
    if (std::isnan(seconds) || seconds < 0.0f)
        return XR_MIN_HAPTIC_DURATION;
    // Clamped first: the conversion of a larger value is undefined.
    const double clamped = std::min(static_cast<double>(seconds), kMaxHapticSeconds);
    return static_cast<XrDuration>(clamped * 1e9);
}

// Every state read goes through this query. A hand path narrows the action to that hand;
// XR_NULL_PATH asks for the action as a whole.
XrActionStateGetInfo StateInfo(XrInputAction action, XrPath hand)
{
    auto info = XrRecord<XrActionStateGetInfo>(XR_TYPE_ACTION_STATE_GET_INFO);
    info.action = GetXrInputState().Action(action);
    info.subactionPath = hand;
    return info;
}

// The state starts zeroed, so if the runtime refuses the call and writes nothing, the value is 0
// and active is false.
float ReadFloat(XrSession session, XrInputAction action, XrPath hand, bool& active)
{
    const XrActionStateGetInfo info = StateInfo(action, hand);
    auto state = XrRecord<XrActionStateFloat>(XR_TYPE_ACTION_STATE_FLOAT);
    CheckXr(xrGetActionStateFloat(session, &info, &state));
    active = state.isActive == XR_TRUE;
    return state.currentState;
}

TVector2<float> ReadVector(XrSession session, XrInputAction action)
{
    const XrActionStateGetInfo info = StateInfo(action, XR_NULL_PATH);
    auto state = XrRecord<XrActionStateVector2f>(XR_TYPE_ACTION_STATE_VECTOR2F);
    CheckXr(xrGetActionStateVector2f(session, &info, &state));
    return {state.currentState.x, state.currentState.y};
}

XrBool32 ReadPoseActive(XrSession session, XrInputAction action, XrPath hand)
{
    const XrActionStateGetInfo info = StateInfo(action, hand);
    auto state = XrRecord<XrActionStatePose>(XR_TYPE_ACTION_STATE_POSE);
    CheckXr(xrGetActionStatePose(session, &info, &state));
    return state.isActive;
}

// Returns the whole record rather than the value, because the quit action also needs isActive and
// changedSinceLastSync.
XrActionStateBoolean ReadBoolean(XrSession session, XrInputAction action)
{
    const XrActionStateGetInfo info = StateInfo(action, XR_NULL_PATH);
    auto state = XrRecord<XrActionStateBoolean>(XR_TYPE_ACTION_STATE_BOOLEAN);
    CheckXr(xrGetActionStateBoolean(session, &info, &state));
    return state;
}

// Only ever sets the bit, so the caller has to clear the mask before the first button of a poll.
void ReadButton(XrSession session, uint32_t& buttons, VRControllerButton bit, XrInputAction action)
{
    if (ReadBoolean(session, action).currentState == XR_TRUE)
        buttons |= static_cast<uint32_t>(bit);
}
} // namespace

XrInputState& GetXrInputState()
{
    // Built on the first call and shared from then on, so changes made through the returned
    // reference are seen by every user.
    static XrInputState state;
    return state;
}

// Drains the event queue and keeps mSessionRunning and mExitRequested in step with the runtime.
// UpdateFrame calls it before any frame call, so a session that has just stopped gets no further
// xrWaitFrame.
void OpenXR::PollXrEvents()
{
    auto buffer = XrRecord<XrEventDataBuffer>(XR_TYPE_EVENT_DATA_BUFFER);
    // Prevents a second attempt in the same poll when the begin for a READY event has just failed.
    bool triedToBegin = false;
    // An empty queue reports XR_EVENT_UNAVAILABLE, which counts as a success code. Testing with
    // XR_SUCCEEDED would therefore never end the loop.
    while (xrPollEvent(mInstance, &buffer) == XR_SUCCESS)
    {
        switch (buffer.type)
        {
        case XR_TYPE_EVENT_DATA_INSTANCE_LOSS_PENDING:
            // Later events stay queued: the application ends.
            mExitRequested = true;
            return;
        case XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED:
        {
            // The type field has identified the event, so the generic buffer can be read as that
            // event's own structure.
            const auto& stateEvent = *reinterpret_cast<const XrEventDataSessionStateChanged*>(&buffer);
            mSessionState = stateEvent.state;
            switch (stateEvent.state)
            {
            case XR_SESSION_STATE_READY:
                // Each new READY state may log one failure again; the retries that follow it stay
                // silent.
                mBeginFailureLogged = false;
                TryBeginSession();
                triedToBegin = true;
                break;
            case XR_SESSION_STATE_STOPPING:
                // STOPPING is the state in which the runtime expects xrEndSession. The flag drops
                // with it, and frame calls cease until a later READY begins the session again.
                mSessionRunning = false;
                CheckXr(xrEndSession(mSession));
                break;
            case XR_SESSION_STATE_LOSS_PENDING:
            case XR_SESSION_STATE_EXITING:
                // Unlike the loss of the instance, this lets the loop go on and empty the queue.
                mExitRequested = true;
                break;
            default:
                KE_LOG_DEBUG("Ignoring session state event {}", XrSessionStateName(stateEvent.state));
                break;
            }
            if (stateEvent.state != XR_SESSION_STATE_UNKNOWN)
                KE_LOG_DEBUG("stateEvent.state={}, mSessionRunning={}", XrSessionStateName(stateEvent.state),
                             mSessionRunning);
            break;
        }
        default:
            KE_LOG_DEBUG("Ignoring event {}", XrStructureTypeName(buffer.type));
            break;
        }
        // xrPollEvent overwrote the record, type included, and it needs the buffer type set again
        // before the next call.
        buffer = XrRecord<XrEventDataBuffer>(XR_TYPE_EVENT_DATA_BUFFER);
    }
    // A session that could not begin is tried again while the runtime waits.
    if (!triedToBegin && !mSessionRunning && mSessionState == XR_SESSION_STATE_READY && !mExitRequested)
        TryBeginSession();
}

// Begins the session unless it already runs. PollXrEvents calls it on READY and again on later
// polls while that state lasts, so it must cope with repeated failure.
void OpenXR::TryBeginSession()
{
    if (mSessionRunning)
        return;
    auto beginInfo = XrRecord<XrSessionBeginInfo>(XR_TYPE_SESSION_BEGIN_INFO);
    beginInfo.primaryViewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
    const XrResult result = xrBeginSession(mSession, &beginInfo);
    // Only a session that began runs: frame calls on any other would fail
    // every frame.
    mSessionRunning = XR_SUCCEEDED(result);
    if (!mSessionRunning && !mBeginFailureLogged)
    {
        // Checks the stored result instead of calling the runtime again; the flag then keeps a
        // failure that repeats each frame from filling the log.
        CheckXr(result);
        mBeginFailureLogged = true;
    }
}

// Copies one synchronised snapshot of the actions into the controller inputs and pose flags. It
// runs before the hand spaces are located, which read the active flags set here.
void OpenXR::PollXrActions()
{
    XrInputState& input = GetXrInputState();
    for (int hand = 0; hand < 2; ++hand)
    {
        input.handActive[hand] = XR_FALSE;
        input.pointerActive[hand] = XR_FALSE;
    }
    auto activeSet = XrActiveActionSet{input.actionSet, XR_NULL_PATH};
    auto syncInfo = XrRecord<XrActionsSyncInfo>(XR_TYPE_ACTIONS_SYNC_INFO);
    syncInfo.countActiveActionSets = 1;
    syncInfo.activeActionSets = &activeSet;
    // Action states change only at this call, so every read below belongs to the same moment and
    // none may move above it.
    CheckXr(xrSyncActions(mSession, &syncInfo));

    for (int hand = 0; hand < 2; ++hand)
    {
        bool active = false;
        const float trigger = ReadFloat(mSession, XrInputAction::GrabObject, input.handPaths[hand], active);
        // An inactive trigger counts as released, whatever value came with it.
        mControllerInputs[hand].trigger = active ? trigger : 0.0f;
        input.handActive[hand] = ReadPoseActive(mSession, XrInputAction::HandPose, input.handPaths[hand]);
        // Validity follows the pose action alone; LocateHandSpaces does not change it.
        mHandPoses[hand].valid = input.handActive[hand] != XR_FALSE;
        input.pointerActive[hand] = ReadPoseActive(mSession, XrInputAction::PointerPose, input.handPaths[hand]);
        mPointerPoses[hand].valid = input.pointerActive[hand] != XR_FALSE;
    }
    VRControllerInput& left = mControllerInputs[0];
    VRControllerInput& right = mControllerInputs[1];
    left.thumbstick = ReadVector(mSession, XrInputAction::MoveCamera);
    // The right stick turns the camera the other way round.
    const TVector2<float> rotate = ReadVector(mSession, XrInputAction::RotateCamera);
    // Both axes are negated: a stick at (0.5, -1) is stored as (-0.5, 1).
    right.thumbstick = {-rotate.x, -rotate.y};
    bool active = false;
    // ReadFloat needs somewhere to put the active flag, but the grips use the value alone.
    left.grip = ReadFloat(mSession, XrInputAction::GripLeft, XR_NULL_PATH, active);
    right.grip = ReadFloat(mSession, XrInputAction::GripRight, XR_NULL_PATH, active);
    left.trackpad = ReadVector(mSession, XrInputAction::TrackpadLeft);
    right.trackpad = ReadVector(mSession, XrInputAction::TrackpadRight);

    // ReadButton only adds bits, so without this reset a released button would stay pressed.
    left.buttons = 0;
    right.buttons = 0;
    ReadButton(mSession, left.buttons, VRControllerButton::Thumb, XrInputAction::ThumbStickClickLeft);
    ReadButton(mSession, right.buttons, VRControllerButton::Thumb, XrInputAction::ThumbStickClickRight);
    ReadButton(mSession, left.buttons, VRControllerButton::A, XrInputAction::AButtonLeft);
    ReadButton(mSession, left.buttons, VRControllerButton::B, XrInputAction::BButtonLeft);
    ReadButton(mSession, right.buttons, VRControllerButton::A, XrInputAction::AButtonRight);
    ReadButton(mSession, right.buttons, VRControllerButton::B, XrInputAction::BButtonRight);
    ReadButton(mSession, left.buttons, VRControllerButton::Menu, XrInputAction::MenuClickLeft);
    ReadButton(mSession, right.buttons, VRControllerButton::Menu, XrInputAction::MenuClickRight);
    ReadButton(mSession, left.buttons, VRControllerButton::Shoulder, XrInputAction::ShoulderClickLeft);
    ReadButton(mSession, right.buttons, VRControllerButton::Shoulder, XrInputAction::ShoulderClickRight);

    const XrActionStateBoolean quit = ReadBoolean(mSession, XrInputAction::QuitSession);
    // Acts only on the press itself: holding the button leaves changedSinceLastSync false, so the
    // exit is requested once. The session then ends through the state events that PollXrEvents
    // handles.
    if (quit.isActive == XR_TRUE && quit.changedSinceLastSync == XR_TRUE && quit.currentState == XR_TRUE)
        CheckXr(xrRequestExitSession(mSession));
}

// Updates both hands' poses for the predicted display time, so it has to run after xrWaitFrame. A
// hand that cannot be located keeps its last local pose.
void OpenXR::LocateHandSpaces(VRPose (&poses)[2], const XrSpace (&spaces)[2], const XrBool32 (&active)[2],
                              bool gripCorrection, const Quatf& cameraRotation, const TVector3<float>& cameraPosition)
{
    // -90 degrees about the controller's own x axis.
    const float half = -std::numbers::pi_v<float> / 4.0f;
    // A quaternion takes half the angle, hence -45 degrees: about (-0.707, 0, 0, 0.707) in x, y,
    // z, w order.
    const Quatf correction{std::sin(half), 0.0f, 0.0f, std::cos(half)};
    constexpr XrSpaceLocationFlags kValid = XR_SPACE_LOCATION_ORIENTATION_VALID_BIT | XR_SPACE_LOCATION_POSITION_VALID_BIT;
    for (int hand = 0; hand < 2; ++hand)
    {
        auto location = XrRecord<XrSpaceLocation>(XR_TYPE_SPACE_LOCATION);
        const XrResult result = xrLocateSpace(spaces[hand], mAppSpace, mFrameState.predictedDisplayTime, &location);
        CheckXr(result);
        // A successful call may still carry no usable pose, so both validity bits are required
        // before anything is overwritten.
        if (result == XR_SUCCESS && (location.locationFlags & kValid) == kValid)
        {
            const XrQuaternionf& q = location.pose.orientation;
            Quatf rotation{q.x, q.y, q.z, q.w};
            if (gripCorrection)
                rotation = rotation * correction;
            poses[hand].localRotation = rotation;
            poses[hand].localPosition = {location.pose.position.x, location.pose.position.y, location.pose.position.z};
            poses[hand].localMatrix = detail::PoseMatrix(poses[hand].localRotation, poses[hand].localPosition);
        }
        else if (result != XR_SUCCESS && active[hand])
            KE_LOG_DEBUG("Unable to locate {} hand action space in app space: {}", hand == 0 ? "left" : "right",
                         static_cast<int32_t>(result));
    }
    // Runs for both hands even where locating failed, so a kept local pose still moves along with
    // the camera.
    for (VRPose& pose : poses)
        ComposeWorld(pose, cameraRotation, cameraPosition);
}

// Starts one vibration on the chosen hand. The feedback pointer is read without a test, so it must
// not be null.
void OpenXR::ApplyHapticFeedback(int32_t hand, const VRHapticFeedback* feedback)
{
    // Any number becomes a valid index: -1 selects the left hand and 7 the right.
    hand = std::clamp(hand, 0, 1);
    XrInputState& input = GetXrInputState();
    auto vibration = XrRecord<XrHapticVibration>(XR_TYPE_HAPTIC_VIBRATION);
    vibration.duration = HapticDuration(feedback->duration);
    // Zero, negative and NaN all fail the comparison and leave the frequency to the runtime.
    vibration.frequency = feedback->frequency > 0.0f ? feedback->frequency : XR_FREQUENCY_UNSPECIFIED;
    // NaN is caught first because std::clamp would pass it through; 1.5 becomes 1.
    vibration.amplitude = std::isnan(feedback->amplitude) ? 0.0f : std::clamp(feedback->amplitude, 0.0f, 1.0f);
    auto info = XrRecord<XrHapticActionInfo>(XR_TYPE_HAPTIC_ACTION_INFO);
    info.action = input.Action(XrInputAction::VibrateHand);
    info.subactionPath = input.handPaths[hand];
    CheckXr(xrApplyHapticFeedback(mSession, &info, reinterpret_cast<const XrHapticBaseHeader*>(&vibration)));
}
} // namespace ke::studio
