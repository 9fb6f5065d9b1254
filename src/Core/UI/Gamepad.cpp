#include "Core/UI/Gamepad.h"

#include "Core/UI/Input.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace ke
{
namespace
{
// The device index of a joystick instance, none when it is not attached. The
// window system opens and queries devices by index, which shifts as devices
// come and go; records are kept by instance id.
std::optional<int> DeviceIndexOf(int64_t instanceId)
{
    const int count = SDL_NumJoysticks();
    for (int index = 0; index < count; ++index)
        if (SDL_JoystickGetDeviceInstanceID(index) == instanceId)
            return index;
    return std::nullopt;
}

// The open joystick of the instance, null once it is gone.
SDL_Joystick* OpenJoystickOf(int64_t instanceId)
{
    return SDL_JoystickFromInstanceID(static_cast<SDL_JoystickID>(instanceId));
}

// The texts printed on the face buttons, by the pad's family; the window
// system reports the family, not the labels.
const char* FaceButtonLabel(SDL_GameControllerType type, int32_t button)
{
    static constexpr const char* kLetters[] = {"A", "B", "X", "Y"};
    static constexpr const char* kNintendo[] = {"B", "A", "Y", "X"};
    static constexpr const char* kSymbols[] = {"Cross", "Circle", "Square", "Triangle"};
    if (button < 0 || button > static_cast<int32_t>(GamepadButton::North))
        return "";
    switch (type)
    {
    case SDL_CONTROLLER_TYPE_PS3:
    case SDL_CONTROLLER_TYPE_PS4:
    case SDL_CONTROLLER_TYPE_PS5:
        return kSymbols[button];
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO:
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR:
        return kNintendo[button];
    // A single Joy-Con held sideways has no printed face letters of its
    // layout.
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT:
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT:
        return "";
    default:
        return kLetters[button];
    }
}

const char* TypeName(SDL_GameControllerType type)
{
    switch (type)
    {
    case SDL_CONTROLLER_TYPE_XBOX360:
        return "xbox360";
    case SDL_CONTROLLER_TYPE_XBOXONE:
        return "xboxone";
    case SDL_CONTROLLER_TYPE_PS3:
        return "ps3";
    case SDL_CONTROLLER_TYPE_PS4:
        return "ps4";
    case SDL_CONTROLLER_TYPE_PS5:
        return "ps5";
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO:
        return "switchpro";
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT:
        return "joyconleft";
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT:
        return "joyconright";
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR:
        return "joyconpair";
    // Every other pad the window system maps follows the standard layout.
    default:
        return "standard";
    }
}
} // namespace

Gamepad::Gamepad(int64_t instanceId) : m_id(instanceId) {}

float Gamepad::NormaliseRawAxis(int16_t value)
{
    const float f = value > 0 ? static_cast<float>(value) / 32767.0f : static_cast<float>(value) / 32768.0f;
    if (f > kRawDeadzone)
        return (f - kRawDeadzone) / (1.0f - kRawDeadzone);
    if (f < -kRawDeadzone)
        return (f + kRawDeadzone) / (1.0f - kRawDeadzone);
    return 0.0f;
}

float Gamepad::NormaliseMappedAxis(int axis, int16_t value)
{
    if (axis == static_cast<int>(GamepadAxis::LeftTrigger) || axis == static_cast<int>(GamepadAxis::RightTrigger))
        return std::clamp(static_cast<float>(value) / 32767.0f, 0.0f, 1.0f);
    return value < 0 ? static_cast<float>(value) / 32768.0f : static_cast<float>(value) / 32767.0f;
}

void Gamepad::TryOpenMapping()
{
    if (m_gamepad != nullptr)
        return;
    const std::optional<int> index = DeviceIndexOf(m_id);
    if (!index || SDL_IsGameController(*index) != SDL_TRUE)
        return;
    m_gamepad = SDL_GameControllerOpen(*index);
    if (m_gamepad == nullptr)
        return;
    for (int axis = 0; axis < kMappedAxes; ++axis)
        m_mappedAxes[axis] =
            NormaliseMappedAxis(axis, SDL_GameControllerGetAxis(m_gamepad, static_cast<SDL_GameControllerAxis>(axis)));
    // A button already down when the mapping opens is held, not pressed.
    for (int button = 0; button < std::min<int>(kMappedButtons, SDL_CONTROLLER_BUTTON_MAX); ++button)
        if (SDL_GameControllerGetButton(m_gamepad, static_cast<SDL_GameControllerButton>(button)) != 0)
            m_mapped.held.insert(button);
}

void Gamepad::Close()
{
    if (m_gamepad != nullptr)
    {
        SDL_GameControllerClose(m_gamepad);
        m_gamepad = nullptr;
    }
    if (m_joystick != nullptr)
    {
        SDL_JoystickClose(m_joystick);
        m_joystick = nullptr;
    }
}

int32_t Gamepad::Rumble(uint16_t lowFrequency, uint16_t highFrequency, uint32_t durationMs) const
{
    SDL_Joystick* joystick = OpenJoystickOf(m_id);
    if (joystick == nullptr)
        return -2;
    return SDL_JoystickRumble(joystick, lowFrequency, highFrequency, durationMs) == 0 ? 0 : -1;
}

int32_t Gamepad::RumbleTriggers(uint16_t, uint16_t, uint32_t) const
{
    return OpenJoystickOf(m_id) == nullptr ? -2 : -3;
}

float Gamepad::MappedAxis(int32_t axis) const
{
    return static_cast<uint32_t>(axis) < kMappedAxes ? m_mappedAxes[static_cast<size_t>(axis)] : 0.0f;
}

TVector2<float> Gamepad::MappedStick(int32_t stick, float deadzone) const
{
    const size_t first = stick == 0 ? 0 : 2;
    const float x = m_mappedAxes[first];
    const float y = m_mappedAxes[first + 1];
    // A dead zone that is not a number has no place to be held at: it reads
    // as the default, not as a push to full deflection.
    const float dz = std::isnan(deadzone) ? kDefaultStickDeadzone : std::clamp(deadzone, 0.0f, 0.95f);
    const float length = std::sqrt(x * x + y * y);
    if (dz >= length || length <= 0.0f)
        return {0.0f, 0.0f};
    const float scale = std::min(1.0f, (length - dz) / (1.0f - dz));
    return {x / length * scale, y / length * scale};
}

std::string Gamepad::ButtonLabel(int32_t button) const
{
    if (m_gamepad == nullptr || static_cast<uint32_t>(button) >= kMappedButtons)
        return {};
    return FaceButtonLabel(SDL_GameControllerGetType(m_gamepad), button);
}

std::string Gamepad::Name() const
{
    if (m_gamepad != nullptr)
        if (const char* name = SDL_GameControllerName(m_gamepad))
            return name;
    if (m_joystick != nullptr)
        if (const char* name = SDL_JoystickName(m_joystick))
            return name;
    return {};
}

std::string Gamepad::Type() const
{
    if (m_gamepad == nullptr)
        return {};
    return TypeName(SDL_GameControllerGetType(m_gamepad));
}

std::string Gamepad::Guid() const
{
    // Zero once the device is gone.
    const std::optional<int> index = DeviceIndexOf(m_id);
    const SDL_JoystickGUID guid = index ? SDL_JoystickGetDeviceGUID(*index) : SDL_JoystickGUID{};
    char text[64] = {};
    SDL_JoystickGetGUIDString(guid, text, sizeof text);
    return text;
}

int32_t Gamepad::VendorId() const
{
    const std::optional<int> index = DeviceIndexOf(m_id);
    return index ? SDL_JoystickGetDeviceVendor(*index) : 0;
}

int32_t Gamepad::ProductId() const
{
    const std::optional<int> index = DeviceIndexOf(m_id);
    return index ? SDL_JoystickGetDeviceProduct(*index) : 0;
}

void Input::AddGamepad(int64_t instanceId)
{
    if (instanceId < 0 || m_gamepads.count(instanceId) != 0)
        return;
    auto pad = std::make_shared<Gamepad>(instanceId);
    if (const std::optional<int> index = DeviceIndexOf(instanceId))
        pad->m_joystick = SDL_JoystickOpen(*index);
    pad->TryOpenMapping();
    m_gamepads.emplace(instanceId, std::move(pad));
}

void Input::RemoveGamepad(int64_t instanceId)
{
    const auto found = m_gamepads.find(instanceId);
    if (found == m_gamepads.end())
        return;
    found->second->Close();
    m_gamepads.erase(found);
}

void Input::ProcessGamepadEvent(const SDL_Event& event)
{
    // Added and removed events carry the instance id in their device field
    // (recording turns a device index into it).
    switch (event.type)
    {
    case SDL_JOYDEVICEADDED:
        AddGamepad(event.jdevice.which);
        return;
    case SDL_JOYDEVICEREMOVED:
        RemoveGamepad(event.jdevice.which);
        return;
    case SDL_CONTROLLERDEVICEREMOVED:
        // Only the joystick's removal ends a record.
        return;
    default:
        break;
    }

    // Every other joystick and gamepad event starts with its instance id at
    // the same place.
    const int64_t id = event.jaxis.which;
    const auto found = m_gamepads.find(id);
    if (found == m_gamepads.end())
        return;
    Gamepad& pad = *found->second;
    m_activeGamepadId = id;
    switch (event.type)
    {
    case SDL_JOYAXISMOTION:
        if (event.jaxis.axis < Gamepad::kRawAxes)
            pad.m_axes[event.jaxis.axis] = Gamepad::NormaliseRawAxis(event.jaxis.value);
        break;
    case SDL_JOYHATMOTION:
        if (event.jhat.hat < Gamepad::kRawHats)
            pad.m_hats[event.jhat.hat] = event.jhat.value;
        break;
    case SDL_JOYBUTTONDOWN:
        pad.m_buttons.Press(event.jbutton.button);
        break;
    case SDL_JOYBUTTONUP:
        pad.m_buttons.Release(event.jbutton.button);
        break;
    case SDL_CONTROLLERAXISMOTION:
        if (event.caxis.axis < Gamepad::kMappedAxes)
            pad.m_mappedAxes[event.caxis.axis] = Gamepad::NormaliseMappedAxis(event.caxis.axis, event.caxis.value);
        break;
    case SDL_CONTROLLERBUTTONDOWN:
        pad.m_mapped.Press(event.cbutton.button);
        break;
    case SDL_CONTROLLERBUTTONUP:
        pad.m_mapped.Release(event.cbutton.button);
        break;
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMAPPED:
        pad.TryOpenMapping();
        break;
    default: // ball motion
        break;
    }
}
} // namespace ke
