/*
 * Turns the state handed in for two hand controllers, the headset and the eye gaze into event
 * records and into stored values that the queries read later. Each update compares the new state
 * with the stored one, appends its events through PushVREvent and overwrites the stored state at
 * the end, so every comparison still sees the old values. UpdateVRController also keeps the held,
 * pressed and released flags for each button and lets hand 1's trigger act as the left mouse
 * button. Queries check the hand first and answer false, zero or a default value when it is out of
 * range.
 */
#include "Core/UI/VRInput.h"

#include "Core/System/Log.h"
#include "Core/UI/Input.h"

#include <SDL.h>

#include <cmath>

namespace ke
{
namespace
{
// The index here is the slot in the held, pressed and released tables, so Grip (64) lives in slot
// 6. The values must stay equal to those of VRControllerButton, because the update tests them as
// bits of the state.
constexpr uint32_t kVRButtonValues[kVRButtonSlots] = {1, 2, 4, 8, 16, 32, 64};
// An analogue value counts from here on: the trigger and grip events and
// the trigger and grip buttons.
constexpr float kAnalogueEventMin = 0.01f;
constexpr float kAnalogueButtonMin = 0.05f;
// The right trigger presses the left mouse button above the first and
// releases it below the second.
constexpr float kTriggerMousePress = 0.8f;
constexpr float kTriggerMouseRelease = 0.1f;

// The limit applies to the squared length, not the length: with 0.01 a stick has to move by more
// than 0.1. For example (0.09, 0) gives 0.0081 and stays silent, while (0.2, 0) gives 0.04 and
// counts.
bool SqrLengthAbove(const TVector2<float>& v, float limit)
{
    return v.x * v.x + v.y * v.y > limit;
}

// The result refers into the pose passed in, so that pose must outlive its use.
const VRTrackedTransform& InSpace(const VRPose& pose, int32_t space)
{
    return space == static_cast<int32_t>(VRSpace::World) ? pose.world : pose.local;
}

// SDL counts in unsigned milliseconds, so the signed value turns negative after about 24.8 days.
// Compare two times by their difference, not by their size.
int32_t NowMs()
{
    return static_cast<int32_t>(SDL_GetTicks());
}
} // namespace

int VRButtonSlot(uint32_t button)
{
    for (int slot = 0; slot < kVRButtonSlots; ++slot)
        if (kVRButtonValues[slot] == button)
            return slot;
    // Falling back to slot 0 keeps every result a valid table index, so the queries need to check
    // only the hand. A combined value such as 3 (A and B) matches no entry and also lands here.
    return 0;
}

namespace
{
void CheckEventType(VRControllerEventType type, bool fits)
{
    if (!fits)
        KE_LOG_ERROR("unexpected vr controller event type={}", static_cast<int32_t>(type));
}
} // namespace

// The overload fixes payloadKind and the union member together, so the two agree even when the
// type does not fit. Readers should pick the member by payloadKind.
VRControllerEvent::VRControllerEvent(int32_t hand_, VRControllerEventType type_, const VRPose& pose)
    : hand(hand_), type(type_), payloadKind(PayloadKind::Pose)
{
    payload.pose = pose;
    CheckEventType(type, type == VRControllerEventType::Pose || type == VRControllerEventType::PointerPose);
}

VRControllerEvent::VRControllerEvent(int32_t hand_, VRControllerEventType type_, const TVector2<float>& vector)
    : hand(hand_), type(type_), payloadKind(PayloadKind::Vector)
{
    payload.vector = vector;
    CheckEventType(type, type == VRControllerEventType::Axis || type == VRControllerEventType::Trackpad);
}

VRControllerEvent::VRControllerEvent(int32_t hand_, VRControllerEventType type_, float amount)
    : hand(hand_), type(type_), payloadKind(PayloadKind::Float)
{
    payload.amount = amount;
    CheckEventType(type, type == VRControllerEventType::Trigger || type == VRControllerEventType::Grip);
}

VRControllerEvent::VRControllerEvent(int32_t hand_, VRControllerEventType type_, uint32_t button)
    : hand(hand_), type(type_), payloadKind(PayloadKind::Button)
{
    payload.button = button;
    CheckEventType(type, type == VRControllerEventType::ButtonDown || type == VRControllerEventType::ButtonUp ||
                             type == VRControllerEventType::Added || type == VRControllerEventType::Removed);
}

void Input::PushVREvent(VREventCategory category, int32_t time, const VRControllerEvent* controller,
                        const VRTrackedEvent* tracked)
{
    // The part whose pointer is null keeps its default contents, so the category has to match the
    // pointer that is passed.
    VREvent& record = m_vrEvents.emplace_back();
    record.category = category;
    record.time = time;
    // This copies the whole payload union, which compiles only while its members, VRPose among
    // them, can be copied trivially.
    if (controller)
        record.controller = *controller;
    if (tracked)
        record.tracked = *tracked;
}

void Input::PushVRControllerEvent(int32_t time, const VRControllerEvent& event)
{
    PushVREvent(VREventCategory::Controller, time, &event, nullptr);
}

void Input::PushVRHeadsetEvent(int32_t time, const VRTrackedEvent& event)
{
    PushVREvent(VREventCategory::Headset, time, nullptr, &event);
}

void Input::PushVREyeGazeEvent(int32_t time, const VRTrackedEvent& event)
{
    PushVREvent(VREventCategory::EyeGaze, time, nullptr, &event);
}

void Input::UpdateVRController(uint64_t hand, const VRControllerState& state)
{
    // The hand is unsigned, so a negative number converted by a caller becomes huge and is dropped
    // here too.
    if (hand >= kVRHands)
        return;
    const int32_t time = NowMs();
    const int32_t side = static_cast<int32_t>(hand);
    // This is a reference to the stored state, not a copy. It shows the old values only until the
    // assignment at the end of the function, which therefore has to stay last.
    const VRControllerState& previous = m_vrControllers[hand];
    using Type = VRControllerEventType;
    const auto push = [&](const VRControllerEvent& event) { PushVRControllerEvent(time, event); };

    // Added comes before the first poses of a controller. The typed zero selects the button
    // constructor; a plain 0 would be ambiguous between float and uint32_t.
    if (state.valid && !previous.valid)
        push({side, Type::Added, uint32_t{0}});
    if (previous.valid && !state.valid)
        push({side, Type::Removed, uint32_t{0}});

    if (state.valid)
    {
        push({side, Type::Pose, state.controllerPose});
        push({side, Type::PointerPose, state.pointerPose});
        // The analogue events repeat on every update above the limit, changed or not. A trigger
        // that returns to 0 sends no closing event.
        if (state.trigger > kAnalogueEventMin)
            push({side, Type::Trigger, state.trigger});
        if (state.grip > kAnalogueEventMin)
            push({side, Type::Grip, state.grip});
        if (SqrLengthAbove(state.thumbstick, kAnalogueEventMin))
            push({side, Type::Axis, state.thumbstick});
        if (SqrLengthAbove(state.trackpad, kAnalogueEventMin))
            push({side, Type::Trackpad, state.trackpad});
    }

    if (state.valid && hand == 1)
    {
        // The synthetic press is held back while the trigger still holds
        // its own press, so a trigger kept high presses once.
        const bool leftHeld = m_mouseButtonsHeld.size() > 1 && m_mouseButtonsHeld[1];
        uint32_t type = 0;
        // Between the two limits nothing changes: a trigger going 0.9, 0.5, 0.05 gives a press,
        // nothing, then a release. A left button that is already held blocks the synthetic press.
        if (state.trigger > kTriggerMousePress && !m_vrTriggerHoldsMouse && !leftHeld)
        {
            type = SDL_MOUSEBUTTONDOWN;
            m_vrTriggerHoldsMouse = true;
        }
        else if (state.trigger < kTriggerMouseRelease && m_vrTriggerHoldsMouse)
        {
            type = SDL_MOUSEBUTTONUP;
            m_vrTriggerHoldsMouse = false;
        }
        if (type != 0)
        {
            // Zeroed first, so fields not set below, such as the window id and the click count,
            // are 0.
            SDL_Event event{};
            event.button.type = type;
            event.button.timestamp = static_cast<uint32_t>(time);
            event.button.button = SDL_BUTTON_LEFT;
            event.button.x = static_cast<int32_t>(m_mousePos.x);
            event.button.y = static_cast<int32_t>(m_mousePos.y);
            RecordEvent(event);
        }
    }

    // The analogue buttons read the previous update's values, one update
    // behind the digital ones.
    for (int slot = 0; slot < kVRButtonSlots; ++slot)
    {
        // The loop also runs for an invalid state, so a controller that drops out with its button
        // bits cleared still gets ButtonUp for them, after its Removed event.
        const uint32_t value = kVRButtonValues[slot];
        bool down = (state.buttons & value) != 0;
        // The bits reported for Trigger and Grip are ignored. A trigger going from 0 to 0.5 still
        // reads as 0 here and gives its ButtonDown on the next update.
        if (value == static_cast<uint32_t>(VRControllerButton::Trigger))
            down = previous.trigger > kAnalogueButtonMin;
        else if (value == static_cast<uint32_t>(VRControllerButton::Grip))
            down = previous.grip > kAnalogueButtonMin;
        // Refers to the table entry itself; comparing it with the new value finds the edge, and a
        // button that stays down gives no further event.
        bool& held = m_vrButtonsHeld[hand][slot];
        if (down && !held)
        {
            push({side, Type::ButtonDown, value});
            m_vrButtonsPressed[hand][slot] = true;
        }
        else if (!down && held)
        {
            push({side, Type::ButtonUp, value});
            m_vrButtonsReleased[hand][slot] = true;
        }
        held = down;
    }

    m_vrControllers[hand] = state;
}

// The caller must pair the category with its own stored state, since both the validity comparison
// and the final write use it. A valid state gives a Pose event on every update, even when the pose
// has not moved, and Added precedes the first one.
void Input::UpdateVRTracked(VREventCategory category, VRTrackedState& stored, const VRTrackedState& state)
{
    const int32_t time = NowMs();
    const auto push = [&](VRTrackedEventKind kind, const VRPose& pose) {
        const VRTrackedEvent event{kind, pose};
        PushVREvent(category, time, nullptr, &event);
    };
    if (state.valid && !stored.valid)
        push(VRTrackedEventKind::Added, VRPose{});
    if (stored.valid && !state.valid)
        push(VRTrackedEventKind::Removed, VRPose{});
    if (state.valid)
        push(VRTrackedEventKind::Pose, state.pose);
    stored = state;
}

void Input::UpdateVRHeadset(const VRTrackedState& state)
{
    UpdateVRTracked(VREventCategory::Headset, m_vrHeadset, state);
}

void Input::UpdateVREyeGaze(const VRTrackedState& state)
{
    UpdateVRTracked(VREventCategory::EyeGaze, m_vrEyeGaze, state);
}

// Reads the flag raised when the button went down, whereas VRButton reads whether it is down as of
// the last update. The hand test comes first because it guards the table index.
bool Input::VRButtonDown(uint64_t hand, uint32_t button) const
{
    return hand < kVRHands && m_vrButtonsPressed[hand][VRButtonSlot(button)];
}

bool Input::VRButton(uint64_t hand, uint32_t button) const
{
    return hand < kVRHands && m_vrButtonsHeld[hand][VRButtonSlot(button)];
}

bool Input::VRButtonUp(uint64_t hand, uint32_t button) const
{
    return hand < kVRHands && m_vrButtonsReleased[hand][VRButtonSlot(button)];
}

// The hand trigger is the grip value; VRIndexTrigger returns the trigger value.
float Input::VRHandTrigger(uint64_t hand) const
{
    return hand < kVRHands ? m_vrControllers[hand].grip : 0.0f;
}

float Input::VRIndexTrigger(uint64_t hand) const
{
    return hand < kVRHands ? m_vrControllers[hand].trigger : 0.0f;
}

// Returns the stored value as it came in, so small movements that raise no Axis event still show
// here.
TVector2<float> Input::VRThumbStick(uint64_t hand) const
{
    return hand < kVRHands ? m_vrControllers[hand].thumbstick : TVector2<float>{};
}

TVector2<float> Input::VRTrackpad(uint64_t hand) const
{
    return hand < kVRHands ? m_vrControllers[hand].trackpad : TVector2<float>{};
}

bool Input::VRIsControllerValid(uint64_t hand) const
{
    return hand < kVRHands && m_vrControllers[hand].valid;
}

TVector3<float> Input::VRControllerPos(uint64_t hand) const
{
    if (hand >= kVRHands)
        return {};
    const auto& m = m_vrControllers[hand].controllerPose.world.matrix;
    return {m[12], m[13], m[14]};
}

// The direction is the matrix's second axis (elements 4 to 6), negated and divided by its length
// to remove any scale. An identity matrix gives (0, -1, 0).
TVector3<float> Input::VRControllerDir(uint64_t hand) const
{
    if (hand >= kVRHands)
        return {};
    const auto& m = m_vrControllers[hand].controllerPose.world.matrix;
    const float length = std::sqrt(m[4] * m[4] + m[5] * m[5] + m[6] * m[6]);
    return {-m[4] / length, -m[5] / length, -m[6] / length};
}

// Returns the stored position and rotation, whereas VRControllerPos takes the translation from the
// world matrix.
std::pair<TVector3<float>, TQuaternion<float>> Input::VRControllerTransform(uint64_t hand, int32_t space) const
{
    if (hand >= kVRHands)
        return {};
    const VRTrackedTransform& t = InSpace(m_vrControllers[hand].controllerPose, space);
    return {t.position, t.rotation};
}

std::pair<TVector3<float>, TQuaternion<float>> Input::VRPointerTransform(uint64_t hand, int32_t space) const
{
    if (hand >= kVRHands)
        return {};
    const VRTrackedTransform& t = InSpace(m_vrControllers[hand].pointerPose, space);
    return {t.position, t.rotation};
}
} // namespace ke
