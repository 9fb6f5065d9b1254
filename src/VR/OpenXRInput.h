#pragma once

// The OpenXR back end's input record, one per process: the action set, its
// 21 actions, the hand paths (index 0 left, 1 right), the grip and aim
// action spaces of each hand and whether each pose action was active in the
// last poll. The back end's construction fills it; a later back end
// overwrites it. It owns nothing: its handles end with the session and the
// instance. Main thread only.

#include <openxr/openxr.h>

#include <cstddef>

namespace ke::studio
{
// The actions in the record's order.
enum class XrInputAction
{
    GrabObject,
    HandPose,
    PointerPose,
    VibrateHand,
    MoveCamera,
    RotateCamera,
    GripLeft,
    GripRight,
    AButtonLeft,
    AButtonRight,
    BButtonLeft,
    BButtonRight,
    MenuClickLeft,
    MenuClickRight,
    ShoulderClickLeft,
    ShoulderClickRight,
    TrackpadLeft,
    TrackpadRight,
    ThumbStickClickLeft,
    ThumbStickClickRight,
    QuitSession,
    Count,
};

struct XrInputState
{
    XrActionSet actionSet = XR_NULL_HANDLE;
    XrAction actions[static_cast<size_t>(XrInputAction::Count)] = {};
    XrPath handPaths[2] = {XR_NULL_PATH, XR_NULL_PATH};
    XrSpace handSpaces[2] = {XR_NULL_HANDLE, XR_NULL_HANDLE};
    XrSpace pointerSpaces[2] = {XR_NULL_HANDLE, XR_NULL_HANDLE};
    XrBool32 handActive[2] = {XR_FALSE, XR_FALSE};
    XrBool32 pointerActive[2] = {XR_FALSE, XR_FALSE};

    XrAction& Action(XrInputAction action) { return actions[static_cast<size_t>(action)]; }
};

XrInputState& GetXrInputState();
} // namespace ke::studio
