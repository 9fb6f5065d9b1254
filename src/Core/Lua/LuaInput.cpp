// The Lua classes "Input" and "Gamepad": the client's input state and its
// joysticks, read by scripts through the global Input that the client sets
// to the process-wide instance.

#include "Core/Math/Quaternion.h"
#include "Core/Math/Vector.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/LuaVectorChecks.h"
#include "Core/System/Log.h"
#include "Core/UI/Gamepad.h"
#include "Core/UI/Input.h"
#include "Core/UI/InputEventRecord.h"

#include <SDL.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <tuple>

namespace ke
{
namespace
{
using Vec2 = TVector2<float>;
using Vec2i = TVector2<int>;
using Vec3 = TVector3<float>;
using Quat = TQuaternion<float>;

// Positions of the window system's events, against the input's viewport.
class EventGeometry
{
public:
    // Copies the three values once, so that all events of one GetEvents call are measured against
    // the same viewport. The object keeps no reference to the input.
    explicit EventGeometry(const Input& input)
        : m_origin(input.ViewportOrigin()), m_inverse(input.InverseViewportSize()), m_window(input.WindowSize())
    {
    }

    // Writes the position twice: pos in whole pixels from the viewport's corner, percPos as a
    // fraction of the viewport. With the origin at (100, 50) and a viewport of 800 by 600, the
    // point (500, 350) gives pos (400, 300) and percPos (0.5, 0.5). Nothing is clamped: x = 60
    // lies left of the viewport and gives -40 and -0.05.
    void SetMouse(const lua::Table& table, float x, float y) const
    {
        table.RawSet("pos", Vec2i{static_cast<int>(x) - m_origin.x, static_cast<int>(y) - m_origin.y});
        table.RawSet("percPos", Vec2{(x - static_cast<float>(m_origin.x)) * m_inverse.x,
                                     (y - static_cast<float>(m_origin.y)) * m_inverse.y});
    }

    // SDL reports a finger as fractions of the window, so the values are scaled to pixels first
    // and to the viewport second. In a window 1000 wide, with a viewport that starts at 100 and is
    // 800 wide, finger.x = 0.6 gives 600, then 500, then 0.625. Here pos is a fraction, while
    // SetMouse puts pixels in the field of that name.
    void SetTouch(const lua::Table& table, const SDL_TouchFingerEvent& finger) const
    {
        const float wx = static_cast<float>(m_window.x);
        const float wy = static_cast<float>(m_window.y);
        table.RawSet("finger", static_cast<lua_Integer>(finger.fingerId));
        table.RawSet("pos", Vec2{(wx * finger.x - static_cast<float>(m_origin.x)) * m_inverse.x,
                                 (wy * finger.y - static_cast<float>(m_origin.y)) * m_inverse.y});
        // A movement is a difference, so the origin drops out and the scale alone applies: in the
        // same window dx = 0.08 is 80 pixels, or 0.1 of the viewport.
        table.RawSet("delta", Vec2{wx * finger.dx * m_inverse.x, wy * finger.dy * m_inverse.y});
        table.RawSet("pressure", static_cast<double>(finger.pressure));
    }

private:
    // Corner of the viewport in window coordinates, subtracted from positions but not from
    // movements.
    Vec2i m_origin;
    // One over the viewport's size per axis, so that a multiplication gives the fraction.
    Vec2 m_inverse;
    // Used for touches alone, as mouse events arrive in window coordinates already.
    Vec2i m_window;
};

// "<what> event=<kind> not handled", logged as plain text: a format call
// here would instantiate the whole formatter in this file.
void LogUnhandled(const char* what, int32_t kind)
{
    const std::string message = std::string(what) + " event=" + std::to_string(kind) + " not handled";
    KE_LOG_ERROR(std::string_view(message));
}

// A signed 16-bit axis reaches one step further down than up, so each sign has its own divisor:
// -32768 gives exactly -1, 32767 exactly 1, and 0 stays 0. One shared divisor would leave one end
// short of 1 or push the other past it. No deadzone is applied.
float RawAxisValue(int16_t value)
{
    return value < 0 ? static_cast<float>(value) / 32768.0f : static_cast<float>(value) / 32767.0f;
}

// The table of one window-system event; an invalid reference for the kinds
// scripts are not shown.
lua::Table SdlEventTable(lua_State* L, const SDL_Event& event, const EventGeometry& geometry)
{
    // Six named fields are enough for the largest event, a touch: event, finger, pos, delta and
    // pressure, plus the gameFocused that GetEventsLua adds.
    const auto make = [L](const char* name) {
        lua::Table table = lua::Table::Create(L, 0, 6);
        table.RawSet("event", name);
        return table;
    };
    // The raw and the mapped gamepad events both go through this, so scripts find the device under
    // one field name.
    const auto withId = [&make](const char* name, SDL_JoystickID id) {
        lua::Table table = make(name);
        table.RawSet("id", static_cast<lua_Integer>(id));
        return table;
    };
    switch (event.type)
    {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        lua::Table table = make(event.type == SDL_KEYDOWN ? "KeyDown" : "KeyUp");
        // The key is sent by name, taken from the scancode. A scancode stands for the key's
        // physical position, not for the letter the user's layout puts on it.
        table.RawSet("key", Input::KeyCodeName(static_cast<KeyCode>(event.key.keysym.scancode)));
        return table;
    }
    case SDL_MOUSEMOTION: {
        lua::Table table = make("MouseMove");
        geometry.SetMouse(table, static_cast<float>(event.motion.x), static_cast<float>(event.motion.y));
        return table;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        lua::Table table = make(event.type == SDL_MOUSEBUTTONDOWN ? "MouseButtonDown" : "MouseButtonUp");
        geometry.SetMouse(table, static_cast<float>(event.button.x), static_cast<float>(event.button.y));
        table.RawSet("button", static_cast<lua_Integer>(event.button.button));
        return table;
    }
    case SDL_MOUSEWHEEL: {
        // Events built without the precise amount carry only the whole one.
        float wheel = event.wheel.preciseY != 0.0f ? event.wheel.preciseY : static_cast<float>(event.wheel.y);
        // A purely horizontal scroll has no vertical amount; it yields the invalid reference, and
        // GetEventsLua leaves it out.
        if (wheel == 0.0f)
            return {};
        // A flipped wheel reports the opposite sign, so it is turned back and scripts see one
        // direction whatever the system setting: 1.5 flipped becomes -1.5.
        if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED)
            wheel = -wheel;
        lua::Table table = make("MouseWheel");
        geometry.SetMouse(table, static_cast<float>(event.wheel.mouseX), static_cast<float>(event.wheel.mouseY));
        table.RawSet("wheel", static_cast<double>(wheel));
        return table;
    }
    // Raw joystick events and the controller events further down are separate kinds in SDL. A pad
    // that SDL has a mapping for can produce both, so a script may see one stick movement as
    // GamepadAxis and again as GamepadMappedAxis, and should act on one of the two.
    case SDL_JOYAXISMOTION: {
        lua::Table table = withId("GamepadAxis", event.jaxis.which);
        table.RawSet("axis", static_cast<lua_Integer>(event.jaxis.axis));
        table.RawSet("value", static_cast<double>(RawAxisValue(event.jaxis.value)));
        return table;
    }
    case SDL_JOYHATMOTION: {
        lua::Table table = withId("GamepadHat", event.jhat.which);
        table.RawSet("hat", static_cast<lua_Integer>(event.jhat.hat));
        // The hat value is SDL's bit mask, so a diagonal sets two bits: up (1) and right (2) give
        // 3.
        table.RawSet("value", static_cast<lua_Integer>(event.jhat.value));
        return table;
    }
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP: {
        lua::Table table =
            withId(event.type == SDL_JOYBUTTONDOWN ? "GamepadButtonDown" : "GamepadButtonUp", event.jbutton.which);
        table.RawSet("button", static_cast<lua_Integer>(event.jbutton.button));
        return table;
    }
    case SDL_JOYDEVICEADDED:
        return withId("GamepadAdded", event.jdevice.which);
    case SDL_JOYDEVICEREMOVED:
        return withId("GamepadRemoved", event.jdevice.which);
    case SDL_CONTROLLERAXISMOTION: {
        lua::Table table = withId("GamepadMappedAxis", event.caxis.which);
        table.RawSet("axis", static_cast<lua_Integer>(event.caxis.axis));
        // Scaled by Gamepad with the axis passed along, because triggers and sticks have different
        // ranges: the docs below give 0 to 1 for triggers and -1 to 1 for sticks.
        table.RawSet("value", static_cast<double>(Gamepad::NormaliseMappedAxis(event.caxis.axis, event.caxis.value)));
        return table;
    }
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: {
        lua::Table table = withId(
            event.type == SDL_CONTROLLERBUTTONDOWN ? "GamepadMappedButtonDown" : "GamepadMappedButtonUp",
            event.cbutton.which);
        table.RawSet("button", static_cast<lua_Integer>(event.cbutton.button));
        return table;
    }
    // The three kinds share one SDL structure, so just the name differs; an up event carries a
    // position, a delta and a pressure too.
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION: {
        const char* name = event.type == SDL_FINGERDOWN ? "TouchFingerDown"
                           : event.type == SDL_FINGERUP ? "TouchFingerUp"
                                                        : "TouchFingerMove";
        lua::Table table = make(name);
        geometry.SetTouch(table, event.tfinger);
        return table;
    }
    // An invalid reference, not an empty table: GetEventsLua tests Valid and skips the event, so
    // the kinds not handled above take no place in the list.
    default:
        return {};
    }
}

// Shared by the controller, pointer, headset and eye gaze poses, so scripts read the same four
// field names in all of them. The names without a suffix hold the world pose.
void SetPoseFields(const lua::Table& table, const VRPose& pose)
{
    table.RawSet("position", pose.world.position);
    table.RawSet("rotation", pose.world.rotation);
    table.RawSet("positionLocal", pose.local.position);
    table.RawSet("rotationLocal", pose.local.rotation);
}

lua::Table ControllerEventTable(lua_State* L, const VRControllerEvent& event)
{
    // Indexed by the numeric value of the event type, so the order must follow the enum; a value
    // moved or inserted there without a change here would give events the wrong names.
    static constexpr const char* kNames[] = {
        "VRControllerAdded",  "VRControllerRemoved", "VRControllerButtonDown", "VRControllerButtonUp",
        "VRControllerPose",   "VRPointerPose",       "VRControllerAxis",       "VRControllerTrackpad",
        "VRControllerTrigger", "VRControllerGrip",
    };
    // Room for side and event plus the four pose fields, the largest case.
    lua::Table table = lua::Table::Create(L, 0, 6);
    // Set before the range test, so the table of an unknown type still has its side, but no event
    // name.
    table.RawSet("side", static_cast<lua_Integer>(event.hand));
    const int32_t type = static_cast<int32_t>(event.type);
    // Compared as a signed number, so that a value below zero and one past the end of kNames are
    // both caught before the lookup: with ten names, 0 to 9 pass.
    if (type < 0 || type >= static_cast<int32_t>(std::size(kNames)))
    {
        LogUnhandled("vr controller", type);
        return table;
    }
    table.RawSet("event", kNames[type]);
    // The event type tells which field of the payload belongs to the event, so no other field is
    // read.
    switch (event.type)
    {
    case VRControllerEventType::ButtonDown:
    case VRControllerEventType::ButtonUp:
        table.RawSet("button", static_cast<lua_Integer>(event.payload.button));
        break;
    case VRControllerEventType::Pose:
    case VRControllerEventType::PointerPose:
        SetPoseFields(table, event.payload.pose);
        break;
    // Axis and Trackpad events both carry payload.vector, but it reaches scripts under different
    // names.
    case VRControllerEventType::Axis:
        table.RawSet("axis", event.payload.vector);
        break;
    case VRControllerEventType::Trackpad:
        table.RawSet("trackpad", event.payload.vector);
        break;
    case VRControllerEventType::Trigger:
    case VRControllerEventType::Grip:
        table.RawSet("amount", static_cast<double>(event.payload.amount));
        break;
    default:
        break;
    }
    return table;
}

lua::Table TrackedEventTable(lua_State* L, const VREvent& event)
{
    // Five fields are the most there can be: event and the four of a pose.
    lua::Table table = lua::Table::Create(L, 0, 5);
    // One function serves both trackers, so the names are picked once here. A category other than
    // Headset is taken as eye gaze, which holds because VREventTable passes on just those two.
    const bool headset = event.category == VREventCategory::Headset;
    const char* added = headset ? "VRHeadsetAdded" : "VREyeGazeAdded";
    const char* removed = headset ? "VRHeadsetRemoved" : "VREyeGazeRemoved";
    const char* pose = headset ? "VRHeadsetPose" : "VREyeGazePose";
    switch (event.tracked.kind)
    {
    case VRTrackedEventKind::Added:
        table.RawSet("event", added);
        break;
    case VRTrackedEventKind::Removed:
        table.RawSet("event", removed);
        break;
    case VRTrackedEventKind::Pose:
        table.RawSet("event", pose);
        SetPoseFields(table, event.tracked.pose);
        break;
    // An unknown kind is logged and its table returned empty, so it still takes a place in the
    // list.
    default:
        LogUnhandled(headset ? "vr headset" : "vr eye gaze", static_cast<int32_t>(event.tracked.kind));
        break;
    }
    return table;
}

lua::Table VREventTable(lua_State* L, const VREvent& event)
{
    switch (event.category)
    {
    case VREventCategory::Controller:
        return ControllerEventTable(L, event.controller);
    case VREventCategory::Headset:
    case VREventCategory::EyeGaze:
        return TrackedEventTable(L, event);
    // An unknown category gives an empty table, which is valid and is added to the list, unlike
    // the invalid reference of SdlEventTable. Scripts should therefore expect entries without an
    // event field.
    default:
        return lua::Table::Create(L);
    }
}

// Builds a new list per call from the records and VR events the input holds. Window-system events
// come first and VR events after them, so the list does not show the order in time between the two
// groups. The input is read and not emptied, so a second call finds the same events while the
// input still holds them.
lua::Table GetEventsLua(const Input& input, lua_State* L, std::optional<bool> includeEditor)
{
    const bool withEditor = includeEditor.value_or(false);
    const Input::EventList& records = input.Events();
    const std::vector<VREvent>& vrEvents = input.VREvents();
    // An upper limit used as a size hint; skipped events make the list shorter.
    lua::Table events = lua::Table::Create(L, static_cast<int>(records.size() + vrEvents.size()));
    const EventGeometry geometry(input);
    lua_Integer count = 0;
    for (const auto& record : records)
    {
        const SDL_Event& event = record->event;
        // While a key is held the system can send further key-down events; dropping the repeats
        // leaves one KeyDown per press.
        if (event.type == SDL_KEYDOWN && event.key.repeat != 0)
            continue;
        // Events recorded while the game was not focused are kept for callers that pass true;
        // gameFocused in the table then tells them apart. Leaving the argument out means false.
        if (!withEditor && !record->gameFocused)
            continue;
        lua::Table table = SdlEventTable(L, event, geometry);
        if (!table.Valid())
            continue;
        table.RawSet("gameFocused", record->gameFocused);
        // The count moves after the filters, so the list has no holes and ipairs reaches its end.
        events.RawSet(++count, table);
    }
    // VR events skip both filters and carry no gameFocused field, so a script reads nil there.
    for (const VREvent& event : vrEvents)
        events.RawSet(++count, VREventTable(L, event));
    return events;
}

// Begins with the quote and bracket that close the call quoted by WarnGatedKey: for the key W the
// text starts "Input:InjectKey('W'): game input is GATED".
constexpr const char* kGatedKeyWarning =
    "'): game input is GATED (edit control, SetAllowGameInput=false) - this key will NOT reach game scripts. "
    "Call Input:SetAllowGameInput(true) first and restore it to false after.";

// Warns the script through its own print, when it has one.
void WarnGatedKey(lua_State* L, const std::string& key)
{
    lua_getglobal(L, "print");
    // print is a global that a script can replace or clear, so it is checked first. The pop takes
    // the value off again and leaves the stack as it was.
    if (!lua_isfunction(L, -1))
    {
        lua_pop(L, 1);
        return;
    }
    const std::string text = "Input:InjectKey('" + key + kGatedKeyWarning;
    lua_pushlstring(L, text.data(), text.size());
    // Takes the function and its argument off the stack and asks for no results, so the stack is
    // level again. The call is unprotected: an error raised by a replaced print goes on to the
    // script that called InjectKey.
    lua_call(L, 1, 0);
}

// Works for a container with size() and iteration, such as the key combos and the fingers. Lua
// lists begin at 1, hence the increment before use; an empty container gives an empty table.
lua::Table Sequence(lua_State* L, const auto& values)
{
    lua::Table table = lua::Table::Create(L, static_cast<int>(values.size()));
    lua_Integer index = 0;
    for (const auto& value : values)
        table.RawSet(++index, value);
    return table;
}

// Input returns a pair, while the bindings here use a tuple for several results: scripts get
// position and rotation as two values, as the docs list them.
std::tuple<Vec3, Quat> AsTuple(const std::pair<Vec3, Quat>& transform)
{
    return {transform.first, transform.second};
}

void BindInput(lua::StateView lua)
{
    using I = Input;
    // Key queries have two forms, a numeric key code or a name that goes through KeyCodeFromName
    // first. The four mouse and touch emulation functions are static in C++; their lambdas take
    // the input and ignore it, so that scripts can call them like the other methods.
    LuaRegisterTypedClass<Input>(lua, "Input")
        .Function("SetAllowGameInput", &I::SetAllowGameInput)
        .Function("GetAllowGameInput", &I::GetAllowGameInput)
        .Function("GetEvents", &GetEventsLua)
        .Function(
            "KeyDown", [](const I& in, uint16_t key) { return in.KeyDown(key); },
            [](const I& in, const std::string& key) { return in.KeyDown(I::KeyCodeFromName(key)); })
        .Function(
            "Key", [](const I& in, uint16_t key) { return in.Key(key); },
            [](const I& in, const std::string& key) { return in.Key(I::KeyCodeFromName(key)); })
        .Function(
            "KeyUp", [](const I& in, uint16_t key) { return in.KeyUp(key); },
            [](const I& in, const std::string& key) { return in.KeyUp(I::KeyCodeFromName(key)); })
        .Function("KeyCombosDown", [](const I& in, lua_State* L) { return Sequence(L, in.KeyCombosDown()); })
        .Function("KeyComboDown",
                  [](const I& in, const std::string& k1, std::optional<std::string> k2,
                     std::optional<std::string> k3) {
                      // Keys left out are passed as empty strings, so combos of one, two and three
                      // keys share this one call.
                      return in.KeyComboDown(k1, k2.value_or(""), k3.value_or(""));
                  })
        .Function("KeyCombo",
                  [](const I& in, const std::string& k1, std::optional<std::string> k2,
                     std::optional<std::string> k3) { return in.KeyCombo(k1, k2.value_or(""), k3.value_or("")); })
        .Function("ShiftKey", &I::ShiftKey)
        .Function("CtrlKey", &I::CtrlKey)
        .Function("AltKey", &I::AltKey)
        .Function("MouseButtonDown", &I::MouseButtonDown)
        .Function("MouseButton", &I::MouseButton)
        .Function("MouseButtonUp", &I::MouseButtonUp)
        .Function("MouseWheel", &I::MouseWheel)
        .Function("MousePos", &I::MousePos)
        .Function("MousePosLast", &I::MousePosLast)
        .Function("MouseMove", &I::MouseMove)
        .Function("MousePosPerc", &I::MousePosPerc)
        .Function("MousePosPercLast", &I::MousePosPercLast)
        .Function("MouseMovePerc", &I::MouseMovePerc)
        .Function("InjectKey",
                  [](I& in, lua_State* L, const std::string& key, bool down) {
                      // A press is warned about, while a release passes quietly even when input is
                      // gated. The warning does not replace the injection, which follows either
                      // way.
                      if (down && !in.GetAllowGameInput())
                          WarnGatedKey(L, key);
                      in.InjectKey(key, down);
                  })
        .Function("InjectMouseButton", &I::InjectMouseButton)
        .Function("InjectMouseMove", &I::InjectMouseMove)
        .Function("InjectMousePos", &I::InjectMousePos)
        .Function("InjectMouseWheel", &I::InjectMouseWheel)
        .Function("ClearInjected", &I::ClearInjected)
        .Function("GetRelativeMouseMode", &I::GetRelativeMouseMode)
        .Function("SetRelativeMouseMode", &I::SetRelativeMouseMode)
        .Function("GetEmulateMouseWithTouch", [](const I&) { return I::GetEmulateMouseWithTouch(); })
        .Function("SetEmulateMouseWithTouch", [](const I&, bool emulate) { I::SetEmulateMouseWithTouch(emulate); })
        .Function("GetEmulateTouchWithMouse", [](const I&) { return I::GetEmulateTouchWithMouse(); })
        .Function("SetEmulateTouchWithMouse", [](const I&, bool emulate) { I::SetEmulateTouchWithMouse(emulate); })
        .Function("GesturePinch", &I::GesturePinch)
        .Function("GestureRotate", &I::GestureRotate)
        .Function("GestureMove", &I::GestureMove)
        .Function("NumFingers", &I::NumFingers)
        .Function("FingerDown", &I::FingerDown)
        .Function("Fingers", [](const I& in, lua_State* L) { return Sequence(L, in.Fingers()); })
        .Function("FingerUp", &I::FingerUp)
        .Function("FingerPos", &I::FingerPos)
        .Function("VRButtonDown", &I::VRButtonDown)
        .Function("VRButton", &I::VRButton)
        .Function("VRButtonUp", &I::VRButtonUp)
        .Function("VRHandTrigger", &I::VRHandTrigger)
        .Function("VRIndexTrigger", &I::VRIndexTrigger)
        .Function("VRThumbStick", &I::VRThumbStick)
        .Function("VRTrackpad", &I::VRTrackpad)
        .Function("VRIsControllerValid", &I::VRIsControllerValid)
        .Function("VRControllerPos", &I::VRControllerPos)
        .Function("VRControllerDir", &I::VRControllerDir)
        .Function("VRControllerTransform",
                  [](const I& in, uint64_t hand, int32_t space) { return AsTuple(in.VRControllerTransform(hand, space)); })
        .Function("VRPointerTransform",
                  [](const I& in, uint64_t hand, int32_t space) { return AsTuple(in.VRPointerTransform(hand, space)); })
        .Function("Gamepads",
                  [](const I& in, lua_State* L) {
                      // Keyed by device id and not numbered from 1, so the size is given as named
                      // slots and scripts should walk the table with pairs.
                      lua::Table pads = lua::Table::Create(L, 0, static_cast<int>(in.Gamepads().size()));
                      for (const auto& [id, pad] : in.Gamepads())
                          pads.RawSet(static_cast<lua_Integer>(id), pad);
                      return pads;
                  })
        .Function("GetActiveGamepad", &I::GetActiveGamepad);
}

void DocumentInput(lua::StateView lua)
{
    // An initializer_list does not own its elements, and copying one does not copy them. Naming
    // the lists here keeps their arrays alive until the function returns, past their use in
    // AddFunctions; a helper that returned such a list would leave it dangling.
    const std::initializer_list<const char*> none = {};
    const std::initializer_list<const char*> key = {"key: keyCode"};
    const std::initializer_list<const char*> combo = {"key1: keyCode", "key2: keyCode?", "key3: keyCode?"};
    const std::initializer_list<const char*> button = {"button: int"};
    const std::initializer_list<const char*> finger = {"fingerIndex: int"};
    const std::initializer_list<const char*> hand = {"hand: int"};
    const std::initializer_list<const char*> vrButton = {"hand: int", "button: VRControllerButton"};
    const std::initializer_list<const char*> space = {"hand: int", "space: Space"};
    const std::initializer_list<const char*> transform = {"posLocal : Vec3", "rotLocal : Quat"};
    const std::initializer_list<const char*> boolean = {"bool"};
    const std::initializer_list<const char*> vec2 = {"Vec2"};
    const std::initializer_list<const char*> vec3 = {"Vec3"};
    const std::initializer_list<const char*> number = {"float"};

    LuaDocClass doc("Input", true, true, false);
    doc.AddFunctions({
        {"GetEvents", {"includeEditor: bool?"}, {"table[]"}, ""},
        {"KeyDown", key, boolean, ""},
        {"Key", key, boolean, ""},
        {"KeyUp", key, boolean, ""},
        {"KeyCombosDown", none, {"keyCode[]"}, ""},
        {"KeyComboDown", combo, boolean, ""},
        {"KeyCombo", combo, boolean, ""},
        {"ShiftKey", none, boolean, ""},
        {"CtrlKey", none, boolean, ""},
        {"AltKey", none, boolean, ""},
        {"MouseButtonDown", button, boolean, ""},
        {"MouseButton", button, boolean, ""},
        {"MouseButtonUp", button, boolean, ""},
        {"MouseWheel", none, {"int"}, ""},
        {"MousePos", none, vec2, ""},
        {"MousePosLast", none, vec2, ""},
        {"MouseMove", none, vec2, ""},
        {"MousePosPerc", none, vec2, ""},
        {"MousePosPercLast", none, vec2, ""},
        {"MouseMovePerc", none, vec2, ""},
        {"InjectKey", {"key: string", "down: bool"}, none, ""},
        {"InjectMouseButton", {"button: int", "down: bool"}, none, ""},
        {"InjectMouseMove", {"dxPerc: float", "dyPerc: float"}, none, ""},
        {"InjectMousePos", {"xPerc: float", "yPerc: float"}, none, ""},
        {"InjectMouseWheel", {"amount: int"}, none, ""},
        {"ClearInjected", none, none, ""},
        {"SetAllowGameInput",
         {"allow: bool"},
         none,
         "Gates whether input reaches game scripts. The editor sets false in edit control, hiding ALL input "
         "(injected included) from Input:Key/events.keyDown. Restore with SetAllowGameInput(not "
         "editor:inEditMode()) - never a hard-coded false, which would gate the human's own keys until the next "
         "F8."},
        {"GetAllowGameInput", none, boolean,
         "True when input is currently allowed to reach game scripts. Per-client; see SetAllowGameInput."},
        {"GetRelativeMouseMode", none, boolean, ""},
        {"SetRelativeMouseMode", {"relative: bool"}, none, ""},
        {"GetEmulateMouseWithTouch", none, boolean, ""},
        {"SetEmulateMouseWithTouch", {"emulate: bool"}, none, ""},
        {"GetEmulateTouchWithMouse", none, boolean, ""},
        {"SetEmulateTouchWithMouse", {"emulate: bool"}, none, ""},
        {"GesturePinch", none, number, ""},
        {"GestureRotate", none, number, ""},
        {"GestureMove", none, vec2, ""},
        {"NumFingers", none, {"int"}, ""},
        {"FingerDown", finger, boolean, ""},
        {"Fingers", none, {"int[]"}, ""},
        {"FingerUp", finger, boolean, ""},
        {"FingerPos", finger, vec2, ""},
        {"VRButtonDown", vrButton, boolean, ""},
        {"VRButton", vrButton, boolean, ""},
        {"VRButtonUp", vrButton, boolean, ""},
        {"VRHandTrigger", hand, number, ""},
        {"VRIndexTrigger", hand, number, ""},
        {"VRThumbStick", hand, vec2, ""},
        {"VRTrackpad", hand, vec2, ""},
        {"VRIsControllerValid", hand, boolean, ""},
        {"VRControllerPos", hand, vec3, ""},
        {"VRControllerDir", hand, vec3, ""},
        {"VRControllerTransform", space, transform, ""},
        {"VRPointerTransform", space, transform, ""},
        {"Gamepads", none, {"Gamepad[]"}, ""},
        {"GetActiveGamepad", none, {"Gamepad"}, ""},
    });
    doc.PushToLua(lua);
}

void BindGamepad(lua::StateView lua)
{
    using G = Gamepad;
    LuaRegisterTypedClass<Gamepad>(lua, "Gamepad")
        .Function("ButtonDown", &G::ButtonDown)
        .Function("Button", &G::Button)
        .Function("ButtonUp", &G::ButtonUp)
        .Function("Axis", &G::Axis)
        .Function("Hat", &G::Hat)
        .Function("Rumble", &G::Rumble)
        .Function("RumbleTriggers", &G::RumbleTriggers)
        .Function("IsMapped", &G::IsMapped)
        .Function("MappedButtonDown", &G::MappedButtonDown)
        .Function("MappedButton", &G::MappedButton)
        .Function("MappedButtonUp", &G::MappedButtonUp)
        .Function("MappedAxis", &G::MappedAxis)
        .Function("MappedStick",
                  [](const G& pad, int32_t stick, std::optional<float> deadzone) {
                      // Without the argument the class's own default is used; an explicit 0 is
                      // kept and means no deadzone. The doc row below quotes the default and must
                      // follow a change to it.
                      return pad.MappedStick(stick, deadzone.value_or(G::kDefaultStickDeadzone));
                  })
        .Function("ButtonLabel", &G::ButtonLabel)
        .Function("Id", &G::Id)
        .Function("Name", &G::Name)
        .Function("Type", &G::Type)
        .Function("Guid", &G::Guid)
        .Function("VendorId", &G::VendorId)
        .Function("ProductId", &G::ProductId);

    // Named for the same reason as the lists in DocumentInput: the arrays must last through the
    // AddFunctions call.
    const std::initializer_list<const char*> none = {};
    const std::initializer_list<const char*> boolean = {"bool"};
    const std::initializer_list<const char*> text = {"string"};
    const std::initializer_list<const char*> integer = {"int"};
    LuaDocClass doc("Gamepad");
    doc.AddFunctions({
        {"ButtonDown", {"button: int"}, boolean,
         "RAW joystick button pressed this frame. Numbering depends on the platform driver; prefer "
         "MappedButtonDown(GamepadButton.South)."},
        {"Button", {"button: int"}, boolean,
         "RAW joystick button held. Numbering depends on the platform driver; prefer MappedButton."},
        {"ButtonUp", {"button: int"}, boolean, "RAW joystick button released this frame; prefer MappedButtonUp."},
        {"Axis", {"axis: int"}, {"float"},
         "RAW joystick axis, -1..1 with a 0.2 per-axis deadzone (triggers rest at -1). Prefer MappedAxis / "
         "MappedStick."},
        {"Hat", {"hat: int"}, integer,
         "RAW joystick hat as an SDL bitmask: 1 up, 2 right, 4 down, 8 left, 0 centred. On mapped pads the d-pad is "
         "also GamepadButton.DpadUp/Down/Left/Right."},
        {"Rumble", {"lowFrequencyRumble: int", "highFrequencyRumble: int", "duration: int"}, integer, ""},
        {"RumbleTriggers", {"leftRumble: int", "rightRumble: int", "duration: int"}, integer, ""},
        {"IsMapped", none, boolean,
         "True when SDL recognises this device as a gamepad, so the Mapped* functions report the standard layout. "
         "Almost every pad is (Xbox, PlayStation, Switch, Steam Controller, Steam Deck, browser 'standard' pads)."},
        {"MappedButtonDown", {"button: GamepadButton"}, boolean,
         "Standard-layout button pressed this frame; same on every platform."},
        {"MappedButton", {"button: GamepadButton"}, boolean, "Standard-layout button held."},
        {"MappedButtonUp", {"button: GamepadButton"}, boolean, "Standard-layout button released this frame."},
        {"MappedAxis", {"axis: GamepadAxis"}, {"float"},
         "Standard-layout axis, no deadzone: sticks -1..1 (up is negative), triggers 0..1 (0 at rest)."},
        {"MappedStick", {"stick: int", "deadzone: float?"}, {"Vec2"},
         "Stick 0 (left) or 1 (right) as a Vec2 with a RADIAL deadzone (default 0.15), rescaled so full deflection "
         "reads length 1. y is negative when pushed up."},
        {"ButtonLabel", {"button: GamepadButton"}, text,
         "What is printed on that button of this pad: A/B/X/Y or Cross/Circle/Square/Triangle; empty when unknown. "
         "Use it to draw the right glyph."},
        {"Id", none, integer, "Device instance id; the `id` field of this pad's Input:GetEvents() entries."},
        {"Name", none, text, "Human-readable device name, e.g. 'Steam Controller' or 'Xbox Series X Controller'."},
        {"Type", none, text,
         "SDL gamepad type: xbox360, xboxone, ps3, ps4, ps5, switchpro, joyconleft, joyconright, joyconpair, "
         "gamecube, standard; empty if not mapped. Steam Controllers report standard - check VendorId() == 0x28DE "
         "(Valve)."},
        {"Guid", none, text, "SDL joystick GUID as a hex string."},
        {"VendorId", none, integer,
         "USB vendor id (0 if unknown). 0x28DE = Valve (Steam Controller, Steam Deck, Steam Input virtual pads)."},
        {"ProductId", none, integer, "USB product id (0 if unknown)."},
    });
    doc.PushToLua(lua);
}
} // namespace

// With client false the class Input is left unbound, while its docs and the class Gamepad are
// still set up.
void Input::LuaReg(lua::StateView lua, bool client)
{
    if (client)
        BindInput(lua);
    DocumentInput(lua);
    BindGamepad(lua);
}
} // namespace ke
