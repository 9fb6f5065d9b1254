// The OpenXR back end's input vocabulary: one action set "moving_around"
// with 21 actions, bindings suggested for five interaction profiles, an
// action space per hand for the grip and for the aim pose, attached to the
// session. Failed calls log "XR error: {}" and the set-up goes on.

#include "VR/OpenXR.h"
#include "VR/OpenXRInput.h"
#include "VR/OpenXRInternal.h"

#include <cstring>
#include <string>

namespace ke::studio
{
using detail::CheckXr;
using detail::XrRecord;

namespace
{
enum class Hands
{
    None,
    Left,
    Right,
    Both,
};

struct ActionDesc
{
    XrInputAction action;
    const char* name;
    const char* localizedName;
    XrActionType type;
    Hands hands;
};

// In the order they are created.
constexpr ActionDesc kActions[] = {
    {XrInputAction::GrabObject, "grab_object", "Grab Object", XR_ACTION_TYPE_FLOAT_INPUT, Hands::Both},
    {XrInputAction::HandPose, "hand_pose", "Hand Pose", XR_ACTION_TYPE_POSE_INPUT, Hands::Both},
    {XrInputAction::PointerPose, "pointer_pose", "Pointer Pose", XR_ACTION_TYPE_POSE_INPUT, Hands::Both},
    {XrInputAction::VibrateHand, "vibrate_hand", "Vibrate Hand", XR_ACTION_TYPE_VIBRATION_OUTPUT, Hands::Both},
    {XrInputAction::QuitSession, "quit_session", "Quit Session", XR_ACTION_TYPE_BOOLEAN_INPUT, Hands::None},
    {XrInputAction::MenuClickLeft, "menu_click_left", "Menu Click Left", XR_ACTION_TYPE_BOOLEAN_INPUT, Hands::Left},
    {XrInputAction::MenuClickRight, "menu_click_right", "Menu Click Right", XR_ACTION_TYPE_BOOLEAN_INPUT,
     Hands::Right},
    {XrInputAction::ShoulderClickLeft, "shoulder_click_left", "Shoulder Click Left", XR_ACTION_TYPE_BOOLEAN_INPUT,
     Hands::Left},
    {XrInputAction::ShoulderClickRight, "shoulder_click_right", "Shoulder Click Right", XR_ACTION_TYPE_BOOLEAN_INPUT,
     Hands::Right},
    {XrInputAction::TrackpadLeft, "trackpad_left", "Trackpad Left", XR_ACTION_TYPE_VECTOR2F_INPUT, Hands::Left},
    {XrInputAction::TrackpadRight, "trackpad_right", "Trackpad Right", XR_ACTION_TYPE_VECTOR2F_INPUT, Hands::Right},
    {XrInputAction::MoveCamera, "move_camera", "Move Camera", XR_ACTION_TYPE_VECTOR2F_INPUT, Hands::Left},
    {XrInputAction::RotateCamera, "rotate_camera", "Rotate Camera", XR_ACTION_TYPE_VECTOR2F_INPUT, Hands::Right},
    {XrInputAction::GripLeft, "grip_left", "Grip left", XR_ACTION_TYPE_FLOAT_INPUT, Hands::Left},
    {XrInputAction::GripRight, "grip_right", "Grip right", XR_ACTION_TYPE_FLOAT_INPUT, Hands::Right},
    {XrInputAction::ThumbStickClickLeft, "thumb_stick_click_left", "Thumb stick click left",
     XR_ACTION_TYPE_BOOLEAN_INPUT, Hands::Left},
    {XrInputAction::ThumbStickClickRight, "thumb_stick_click_right", "Thumb stick click right",
     XR_ACTION_TYPE_BOOLEAN_INPUT, Hands::Right},
    {XrInputAction::AButtonRight, "a_button_right", "Button A right", XR_ACTION_TYPE_BOOLEAN_INPUT, Hands::Right},
    {XrInputAction::BButtonRight, "b_button_right", "Button B right", XR_ACTION_TYPE_BOOLEAN_INPUT, Hands::Right},
    {XrInputAction::AButtonLeft, "a_button_left", "Button A left", XR_ACTION_TYPE_BOOLEAN_INPUT, Hands::Left},
    {XrInputAction::BButtonLeft, "b_button_left", "Button B left", XR_ACTION_TYPE_BOOLEAN_INPUT, Hands::Left},
};

// The binding paths, converted in this order before any suggestion.
constexpr const char* kBindingPaths[] = {
    "/user/hand/left/input/select/click",    "/user/hand/right/input/select/click",
    "/user/hand/left/input/squeeze/value",   "/user/hand/right/input/squeeze/value",
    "/user/hand/left/input/grip/pose",       "/user/hand/right/input/grip/pose",
    "/user/hand/left/input/aim/pose",        "/user/hand/right/input/aim/pose",
    "/user/hand/left/output/haptic",         "/user/hand/right/output/haptic",
    "/user/hand/left/input/menu/click",      "/user/hand/right/input/menu/click",
    "/user/hand/left/input/a/click",         "/user/hand/right/input/a/click",
    "/user/hand/left/input/b/click",         "/user/hand/right/input/b/click",
    "/user/hand/left/input/x/click",         "/user/hand/left/input/y/click",
    "/user/hand/left/input/trigger/value",   "/user/hand/right/input/trigger/value",
    "/user/hand/left/input/thumbstick",      "/user/hand/right/input/thumbstick",
    "/user/hand/left/input/thumbstick/click", "/user/hand/right/input/thumbstick/click",
};

struct Binding
{
    XrInputAction action;
    const char* path;
};

struct Profile
{
    const char* path;
    std::initializer_list<Binding> bindings;
};

using A = XrInputAction;

const Profile kProfiles[] = {
    {"/interaction_profiles/oculus/touch_controller",
     {{A::GrabObject, "/user/hand/left/input/trigger/value"},
      {A::GrabObject, "/user/hand/right/input/trigger/value"},
      {A::HandPose, "/user/hand/left/input/grip/pose"},
      {A::HandPose, "/user/hand/right/input/grip/pose"},
      {A::PointerPose, "/user/hand/left/input/aim/pose"},
      {A::PointerPose, "/user/hand/right/input/aim/pose"},
      {A::QuitSession, "/user/hand/left/input/menu/click"},
      {A::VibrateHand, "/user/hand/left/output/haptic"},
      {A::VibrateHand, "/user/hand/right/output/haptic"},
      {A::MoveCamera, "/user/hand/left/input/thumbstick"},
      {A::RotateCamera, "/user/hand/right/input/thumbstick"},
      {A::GripLeft, "/user/hand/left/input/squeeze/value"},
      {A::GripRight, "/user/hand/right/input/squeeze/value"},
      {A::ThumbStickClickLeft, "/user/hand/left/input/thumbstick/click"},
      {A::ThumbStickClickRight, "/user/hand/right/input/thumbstick/click"},
      {A::AButtonLeft, "/user/hand/left/input/x/click"},
      {A::AButtonRight, "/user/hand/right/input/a/click"},
      {A::BButtonLeft, "/user/hand/left/input/y/click"},
      {A::BButtonRight, "/user/hand/right/input/b/click"}}},
    {"/interaction_profiles/valve/index_controller",
     {{A::GrabObject, "/user/hand/left/input/trigger/value"},
      {A::GrabObject, "/user/hand/right/input/trigger/value"},
      {A::HandPose, "/user/hand/left/input/grip/pose"},
      {A::HandPose, "/user/hand/right/input/grip/pose"},
      {A::PointerPose, "/user/hand/left/input/aim/pose"},
      {A::PointerPose, "/user/hand/right/input/aim/pose"},
      {A::VibrateHand, "/user/hand/left/output/haptic"},
      {A::VibrateHand, "/user/hand/right/output/haptic"},
      {A::MoveCamera, "/user/hand/left/input/thumbstick"},
      {A::RotateCamera, "/user/hand/right/input/thumbstick"},
      {A::GripLeft, "/user/hand/left/input/squeeze/value"},
      {A::GripRight, "/user/hand/right/input/squeeze/value"},
      {A::ThumbStickClickLeft, "/user/hand/left/input/thumbstick/click"},
      {A::ThumbStickClickRight, "/user/hand/right/input/thumbstick/click"},
      {A::AButtonLeft, "/user/hand/left/input/a/click"},
      {A::AButtonRight, "/user/hand/right/input/a/click"},
      {A::BButtonLeft, "/user/hand/left/input/b/click"},
      {A::BButtonRight, "/user/hand/right/input/b/click"}}},
    {"/interaction_profiles/htc/vive_controller",
     {{A::GrabObject, "/user/hand/left/input/trigger/value"},
      {A::GrabObject, "/user/hand/right/input/trigger/value"},
      {A::HandPose, "/user/hand/left/input/grip/pose"},
      {A::HandPose, "/user/hand/right/input/grip/pose"},
      {A::PointerPose, "/user/hand/left/input/aim/pose"},
      {A::PointerPose, "/user/hand/right/input/aim/pose"},
      {A::QuitSession, "/user/hand/left/input/menu/click"},
      {A::QuitSession, "/user/hand/right/input/menu/click"},
      {A::VibrateHand, "/user/hand/left/output/haptic"},
      {A::VibrateHand, "/user/hand/right/output/haptic"}}},
    {"/interaction_profiles/khr/simple_controller",
     {{A::GrabObject, "/user/hand/left/input/select/click"},
      {A::GrabObject, "/user/hand/right/input/select/click"},
      {A::HandPose, "/user/hand/left/input/grip/pose"},
      {A::HandPose, "/user/hand/right/input/grip/pose"},
      {A::PointerPose, "/user/hand/left/input/aim/pose"},
      {A::PointerPose, "/user/hand/right/input/aim/pose"},
      {A::QuitSession, "/user/hand/left/input/menu/click"},
      {A::QuitSession, "/user/hand/right/input/menu/click"},
      {A::VibrateHand, "/user/hand/left/output/haptic"},
      {A::VibrateHand, "/user/hand/right/output/haptic"}}},
    {"/interaction_profiles/microsoft/motion_controller",
     {{A::HandPose, "/user/hand/left/input/grip/pose"},
      {A::HandPose, "/user/hand/right/input/grip/pose"},
      {A::QuitSession, "/user/hand/left/input/menu/click"},
      {A::QuitSession, "/user/hand/right/input/menu/click"},
      {A::VibrateHand, "/user/hand/left/output/haptic"},
      {A::VibrateHand, "/user/hand/right/output/haptic"}}},
};

XrPath ToPath(XrInstance instance, const char* text)
{
    XrPath path = XR_NULL_PATH;
    CheckXr(xrStringToPath(instance, text, &path));
    return path;
}

void CreateActionSpace(XrSession session, XrAction action, XrPath hand, XrSpace& space)
{
    auto info = XrRecord<XrActionSpaceCreateInfo>(XR_TYPE_ACTION_SPACE_CREATE_INFO);
    info.action = action;
    info.subactionPath = hand;
    info.poseInActionSpace.orientation.w = 1.0f;
    CheckXr(xrCreateActionSpace(session, &info, &space));
}
} // namespace

bool OpenXR::PrepareXrActions()
{
    XrInputState& input = GetXrInputState();
    input = XrInputState();

    auto setInfo = XrRecord<XrActionSetCreateInfo>(XR_TYPE_ACTION_SET_CREATE_INFO);
    std::strncpy(setInfo.actionSetName, "moving_around", XR_MAX_ACTION_SET_NAME_SIZE - 1);
    std::strncpy(setInfo.localizedActionSetName, "Moving around", XR_MAX_LOCALIZED_ACTION_SET_NAME_SIZE - 1);
    CheckXr(xrCreateActionSet(mInstance, &setInfo, &input.actionSet));

    input.handPaths[0] = ToPath(mInstance, "/user/hand/left");
    input.handPaths[1] = ToPath(mInstance, "/user/hand/right");

    for (const ActionDesc& desc : kActions)
    {
        auto info = XrRecord<XrActionCreateInfo>(XR_TYPE_ACTION_CREATE_INFO);
        std::strncpy(info.actionName, desc.name, XR_MAX_ACTION_NAME_SIZE - 1);
        std::strncpy(info.localizedActionName, desc.localizedName, XR_MAX_LOCALIZED_ACTION_NAME_SIZE - 1);
        info.actionType = desc.type;
        switch (desc.hands)
        {
        case Hands::None:
            break;
        case Hands::Left:
            info.countSubactionPaths = 1;
            info.subactionPaths = &input.handPaths[0];
            break;
        case Hands::Right:
            info.countSubactionPaths = 1;
            info.subactionPaths = &input.handPaths[1];
            break;
        case Hands::Both:
            info.countSubactionPaths = 2;
            info.subactionPaths = input.handPaths;
            break;
        }
        CheckXr(xrCreateAction(input.actionSet, &info, &input.Action(desc.action)));
    }

    std::vector<std::pair<std::string, XrPath>> paths;
    for (const char* text : kBindingPaths)
        paths.emplace_back(text, ToPath(mInstance, text));
    const auto pathOf = [&paths](const char* text) {
        for (const auto& [name, path] : paths)
            if (name == text)
                return path;
        return XrPath{XR_NULL_PATH};
    };
    std::vector<XrActionSuggestedBinding> suggested;
    for (const Profile& profile : kProfiles)
    {
        suggested.clear();
        for (const Binding& binding : profile.bindings)
            suggested.push_back({input.Action(binding.action), pathOf(binding.path)});
        auto suggestion = XrRecord<XrInteractionProfileSuggestedBinding>(XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING);
        suggestion.interactionProfile = ToPath(mInstance, profile.path);
        suggestion.countSuggestedBindings = static_cast<uint32_t>(suggested.size());
        suggestion.suggestedBindings = suggested.data();
        CheckXr(xrSuggestInteractionProfileBindings(mInstance, &suggestion));
    }

    for (int hand = 0; hand < 2; ++hand)
        CreateActionSpace(mSession, input.Action(XrInputAction::HandPose), input.handPaths[hand], input.handSpaces[hand]);
    for (int hand = 0; hand < 2; ++hand)
        CreateActionSpace(mSession, input.Action(XrInputAction::PointerPose), input.handPaths[hand],
                          input.pointerSpaces[hand]);

    auto attach = XrRecord<XrSessionActionSetsAttachInfo>(XR_TYPE_SESSION_ACTION_SETS_ATTACH_INFO);
    attach.countActionSets = 1;
    attach.actionSets = &input.actionSet;
    CheckXr(xrAttachSessionActionSets(mSession, &attach));
    return true;
}
} // namespace ke::studio
