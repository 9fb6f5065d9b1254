#pragma once

// The VR side of the input state: what the client hands ke::Input once per
// VR frame (the state of each hand controller, of the headset and of the
// eye-gaze tracker) and the events ke::Input derives from the changes. The
// events of a frame are kept in ke::Input's VR event list, after the window
// system's events; ke::Input's VR queries read the stored states.
//
// Main thread only, like the rest of the input state.

#include "Core/Math/Quaternion.h"
#include "Core/Math/Vector.h"

#include <array>
#include <cstdint>

namespace ke
{
// A tracked pose as one 4 x 4 matrix (elements 12, 13 and 14 hold the
// translation) and as position and rotation.
struct VRTrackedTransform
{
    std::array<float, 16> matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    TVector3<float> position;
    TQuaternion<float> rotation;
};

// The world pose and the tracking-space (local) pose.
struct VRPose
{
    VRTrackedTransform world;
    VRTrackedTransform local;
};

// The space a transform query reads: World selects the world pose, every
// other value the local one.
enum class VRSpace : int32_t
{
    Local = 0,
    World = 1,
};

enum class VRControllerButton : uint32_t
{
    A = 1,
    B = 2,
    Menu = 4,
    Thumb = 8,
    Shoulder = 16,
    Trigger = 32,
    Grip = 64,
};

inline constexpr int kVRHands = 2;
inline constexpr int kVRButtonSlots = 7;

// The slot of a button value in the per-hand flag tables; 0 (A) for any
// value that is not a button.
int VRButtonSlot(uint32_t button);

struct VRControllerState
{
    bool valid = false;
    VRPose controllerPose;
    VRPose pointerPose;
    // Bits of VRControllerButton values.
    uint32_t buttons = 0;
    float grip = 0.0f;
    float trigger = 0.0f;
    TVector2<float> thumbstick;
    TVector2<float> trackpad;
};

// The headset or the eye-gaze tracker.
struct VRTrackedState
{
    bool valid = false;
    VRPose pose;
};

enum class VRControllerEventType : int32_t
{
    Added = 0,
    Removed = 1,
    ButtonDown = 2,
    ButtonUp = 3,
    Pose = 4,
    PointerPose = 5,
    Axis = 6,
    Trackpad = 7,
    Trigger = 8,
    Grip = 9,
};

struct VRControllerEvent
{
    enum class PayloadKind : uint8_t
    {
        Button = 0,
        Pose = 1,
        Vector = 2,
        Float = 3,
    };

    union Payload
    {
        Payload() : button(0) {}
        uint32_t button;
        VRPose pose;
        TVector2<float> vector;
        float amount;
    };

    // Each constructor logs a type that does not carry its payload kind and
    // builds the event anyway. The button form serves the payload-less
    // Added and Removed without complaint.
    VRControllerEvent(int32_t hand, VRControllerEventType type, const VRPose& pose);
    VRControllerEvent(int32_t hand, VRControllerEventType type, const TVector2<float>& vector);
    VRControllerEvent(int32_t hand, VRControllerEventType type, float amount);
    VRControllerEvent(int32_t hand, VRControllerEventType type, uint32_t button);

    int32_t hand = 0;
    VRControllerEventType type = VRControllerEventType::Added;
    Payload payload;
    PayloadKind payloadKind = PayloadKind::Button;
};

enum class VREventCategory : int32_t
{
    Controller = 0,
    Headset = 1,
    EyeGaze = 2,
};

enum class VRTrackedEventKind : int32_t
{
    Added = 0,
    Removed = 1,
    Pose = 2,
};

struct VRTrackedEvent
{
    VRTrackedEventKind kind = VRTrackedEventKind::Added;
    VRPose pose;
};

// One record of the frame's VR event list. `controller` is meaningful for
// the Controller category, `tracked` for the headset and the eye gaze.
struct VREvent
{
    VREventCategory category = VREventCategory::Controller;
    // The window system's milliseconds of the update, cut to 32 bits.
    int32_t time = 0;
    VRControllerEvent controller{0, VRControllerEventType::Added, uint32_t{0}};
    VRTrackedEvent tracked;
};
} // namespace ke
