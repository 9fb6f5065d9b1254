#pragma once

// ke::Gamepad: one joystick as the input state keeps it, from the event that
// announced it to the event of its removal. It holds the raw joystick state
// (axes, hats and buttons as the platform driver numbers them) and, when the
// window system knows the device as a gamepad, the state in the standard
// gamepad layout (the mapped state). ke::Input creates, updates and removes
// the records (Core/UI/Input.h); scripts keep shared references, so a record
// can outlive its removal, answering from its last state with its handles
// gone.
//
// Main thread only.

#include "Core/Math/Vector.h"
#include "Core/UI/KeyStateSet.h"

#include <array>
#include <cstdint>
#include <set>
#include <string>

struct _SDL_Joystick;
typedef struct _SDL_Joystick SDL_Joystick;
struct _SDL_GameController;
typedef struct _SDL_GameController SDL_GameController;

namespace ke
{
// The standard layout's buttons, by position (South is the bottom face
// button whatever is printed on it).
enum class GamepadButton : int32_t
{
    South = 0,
    East = 1,
    West = 2,
    North = 3,
    Back = 4,
    Guide = 5,
    Start = 6,
    LeftStick = 7,
    RightStick = 8,
    LeftShoulder = 9,
    RightShoulder = 10,
    DpadUp = 11,
    DpadDown = 12,
    DpadLeft = 13,
    DpadRight = 14,
    Misc1 = 15,
    RightPaddle1 = 16,
    LeftPaddle1 = 17,
    RightPaddle2 = 18,
    LeftPaddle2 = 19,
    Touchpad = 20,
    Misc2 = 21,
    Misc3 = 22,
    Misc4 = 23,
    Misc5 = 24,
    Misc6 = 25,
};

enum class GamepadAxis : int32_t
{
    LeftX = 0,
    LeftY = 1,
    RightX = 2,
    RightY = 3,
    LeftTrigger = 4,
    RightTrigger = 5,
};

class Gamepad
{
public:
    static constexpr int kRawAxes = 16;
    static constexpr int kRawHats = 4;
    static constexpr int kMappedAxes = 6;
    static constexpr int kMappedButtons = 26;
    // The dead zone of the raw axes and the default radial one of the
    // mapped sticks.
    static constexpr float kRawDeadzone = 0.2f;
    static constexpr float kDefaultStickDeadzone = 0.15f;

    explicit Gamepad(int64_t instanceId);
    Gamepad(const Gamepad&) = delete;
    Gamepad& operator=(const Gamepad&) = delete;

    // A 16-bit axis value as a raw axis (-1..1 after the dead zone; a
    // trigger at rest reads -1) and in the standard layout (sticks -1..1,
    // triggers 0..1, no dead zone).
    static float NormaliseRawAxis(int16_t value);
    static float NormaliseMappedAxis(int axis, int16_t value);

    // Opens the standard layout when the device has one and it is not open
    // yet; buttons already down then count as held, not as pressed.
    void TryOpenMapping();
    // Closes both handles (the device went away).
    void Close();

    // Raw state.
    bool ButtonDown(uint16_t button) const { return m_buttons.IsPressed(button); }
    bool Button(uint16_t button) const { return m_buttons.IsHeld(button); }
    bool ButtonUp(uint16_t button) const { return m_buttons.IsReleased(button); }
    float Axis(uint16_t axis) const { return axis < kRawAxes ? m_axes[axis] : 0.0f; }
    int32_t Hat(uint16_t hat) const { return hat < kRawHats ? m_hats[hat] : 0; }
    // 0 when the rumble started, -1 when the device refused it, -2 when the
    // device is gone.
    int32_t Rumble(uint16_t lowFrequency, uint16_t highFrequency, uint32_t durationMs) const;
    // Trigger rumble is not driven: -3 for a present device, -2 when gone.
    int32_t RumbleTriggers(uint16_t left, uint16_t right, uint32_t durationMs) const;

    // Standard-layout state.
    bool IsMapped() const { return m_gamepad != nullptr; }
    bool MappedButtonDown(int32_t button) const { return m_mapped.IsPressed(button); }
    bool MappedButton(int32_t button) const { return m_mapped.IsHeld(button); }
    bool MappedButtonUp(int32_t button) const { return m_mapped.IsReleased(button); }
    float MappedAxis(int32_t axis) const;
    // Stick 0 is the left one, any other value the right one; a radial dead
    // zone (clamped to 0..0.95, NaN read as the default) rescaled so that
    // full deflection has length 1.
    TVector2<float> MappedStick(int32_t stick, float deadzone = kDefaultStickDeadzone) const;
    // What is printed on a face button of this pad ("A", "Cross", ...);
    // empty for other buttons and unmapped pads.
    std::string ButtonLabel(int32_t button) const;

    int64_t Id() const { return m_id; }
    std::string Name() const;
    // "xbox360", "xboxone", "ps3", "ps4", "ps5", "switchpro", "joyconleft",
    // "joyconright", "joyconpair" or "standard"; empty when not mapped.
    std::string Type() const;
    // The device's GUID as 32 hex digits (all zero once it is gone).
    std::string Guid() const;
    int32_t VendorId() const;
    int32_t ProductId() const;

    SDL_Joystick* GetJoystick() const { return m_joystick; }

private:
    friend class Input;

    int64_t m_id = 0;
    SDL_Joystick* m_joystick = nullptr;
    SDL_GameController* m_gamepad = nullptr;
    std::array<float, kRawAxes> m_axes{};
    std::array<uint8_t, kRawHats> m_hats{};
    KeyStateSet<uint16_t> m_buttons;
    std::array<float, kMappedAxes> m_mappedAxes{};
    KeyStateSet<int32_t> m_mapped;
};
} // namespace ke
