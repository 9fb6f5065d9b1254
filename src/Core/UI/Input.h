#pragma once

// ke::Input: the client's input state. Each frame the event poll opens a
// frame (BeginFrame) and copies every input event of the window system into
// the frame's event list (RecordEvent); the client's routing pass then walks
// that list once (BeginRouting, NextEvent), which keeps a routed copy of the
// keyboard and mouse state for the interface, and hands the events that
// reach the game to ProcessEvent, which keeps the state that scripts query.
// Scripts may inject synthetic events; they are queued and join the event
// list at the start of the next frame, before its real events.
//
// Key codes are 16-bit and shared by the keyboard and the mouse: 0 to 511
// are window-system scancodes, 512 + n is mouse button n (1 left, 2 middle,
// 3 right, 4 and 5 the extra buttons).
//
// One process-wide instance (Instance) exists from static initialisation to
// process exit; server flavours never feed it. Everything runs on the main
// thread; nothing here locks. The window system's types stay in Core/UI:
// the event records are defined in Core/UI/InputEventRecord.h.

#include "Core/Math/Rect.h"
#include "Core/Math/Vector.h"
#include "Core/UI/KeyStateSet.h"
#include "Core/UI/VRInput.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

union SDL_Event;

namespace ke
{
namespace lua
{
class StateView;
}
class Gamepad;
struct InputEventRecord;

namespace scene
{
// Which kind of script callback runs now: 0 outside callbacks and in the
// editor-phase ones, kGamePhaseCallback while a script's game-phase Update,
// FixedUpdate or LateUpdate runs (the script runner sets and clears it).
// The input gate reads it.
extern int32_t ScriptCallbackPhase;
inline constexpr int32_t kGamePhaseCallback = 2;
} // namespace scene

using KeyCode = uint16_t;

class Input
{
public:
    static constexpr KeyCode kMouseButtonKeyBase = 512;
    static constexpr KeyCode kLeftCtrl = 224;
    static constexpr KeyCode kLeftShift = 225;
    static constexpr KeyCode kLeftAlt = 226;
    static constexpr KeyCode kRightCtrl = 228;
    static constexpr KeyCode kRightShift = 229;
    static constexpr KeyCode kRightAlt = 230;
    // The most wheel steps one InjectMouseWheel call queues, each way.
    static constexpr int32_t kMaxInjectedWheelSteps = 100;
    // The most events the Inject* calls queue for one frame; the rest are
    // dropped (a script's loop would otherwise grow the queue without end).
    static constexpr size_t kMaxScriptInjectedEvents = 1024;

    struct FingerState
    {
        bool down = false;
        // Window-normalised touch coordinates, 0..1.
        float x = 0.0f;
        float y = 0.0f;
    };

    using EventList = std::vector<std::unique_ptr<InputEventRecord>>;
    using GamepadMap = std::map<int64_t, std::shared_ptr<Gamepad>>;

    Input();
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    // The process-wide instance.
    static Input& Instance();

    // --- Feeding, by the event poll -------------------------------------

    // The application window's size, every frame before the poll. Sets the
    // viewport to the whole window. A zero size (a minimised window) gives
    // zero reciprocals, so percentages stay finite.
    void SetWindowSize(int32_t width, int32_t height);
    // Opens a frame: clears this frame's edges and events, then moves the
    // injected events into the event list.
    void BeginFrame();
    // Appends a copy of an input event to the frame's list; other event
    // types are dropped. A device-added event names its device by index;
    // the copy names it by instance id, like every later event of it.
    void RecordEvent(const SDL_Event& event);
    // Whether the type is one of the input events that are recorded.
    static bool IsRecordedEventType(uint32_t type);

    // --- Routing, by the client ------------------------------------------

    // The game view in window pixels; an invalid rectangle means the whole
    // window.
    void SetViewport(const Recti& view);
    // Clears the routed edges and starts the walk at the first event.
    void BeginRouting();
    // The next record of the walk, null at the end; updates the routed
    // state from it. The caller stores its decision in gameFocused.
    InputEventRecord* NextEvent();
    // Follows a key event that the interface does not take, to record the
    // keyboard shortcuts of the frame.
    void TrackShortcutKey(const SDL_Event& event);
    // Applies an event that reaches the game to the game-side state.
    void ProcessEvent(const SDL_Event& event);
    // Queues, for the next frame, a release of every held key, mouse button
    // and finger (the window lost focus).
    void ReleaseAll();

    // --- Interface -------------------------------------------------------

    void SetRelativeMouseMode(bool on);
    bool GetRelativeMouseMode() const { return m_relativeMouseMode; }
    // Moves the cursor in the window that has mouse focus.
    void WarpMouse(const TVector2<float>& position);

    // SDL keycodes (not scancodes) and mouse buttons as the routing pass saw
    // them.
    const std::set<uint32_t>& RoutedKeysHeld() const { return m_routedKeys.held; }
    const std::set<uint32_t>& RoutedKeysPressed() const { return m_routedKeys.pressed; }
    const std::set<uint32_t>& RoutedKeysReleased() const { return m_routedKeys.released; }
    const std::set<uint8_t>& RoutedButtonsHeld() const { return m_routedButtons.held; }
    const std::set<uint8_t>& RoutedButtonsPressed() const { return m_routedButtons.pressed; }
    const std::set<uint8_t>& RoutedButtonsReleased() const { return m_routedButtons.released; }
    TVector2<int> RoutedMousePos() const { return m_routedMousePos; }
    TVector2<float> RoutedMousePosF() const { return m_routedMousePosF; }

    // --- Names -----------------------------------------------------------

    // Names containing "Alt", "Ctrl" or "Shift" give the left-hand modifier;
    // "MouseButton<n>" gives 512 + n; anything else the scancode of the key
    // name, 0 when unknown.
    static KeyCode KeyCodeFromName(std::string_view name);
    static std::string KeyCodeName(KeyCode code);

    // --- Queries ---------------------------------------------------------

    // True while game input is closed: scripts disallowed it and a
    // game-phase callback runs. The key, combination, modifier, button,
    // motion and wheel queries then answer nothing.
    bool IsGameInputGated() const;
    void SetAllowGameInput(bool allow) { m_allowGameInput = allow; }
    bool GetAllowGameInput() const { return m_allowGameInput; }

    // This frame's records, in arrival order.
    const EventList& Events() const { return m_events; }
    // The geometry the event positions are read against: the window size,
    // the viewport's origin in window pixels and the reciprocals of its
    // size.
    TVector2<int> WindowSize() const { return m_windowSize; }
    TVector2<int> ViewportOrigin() const { return m_viewportOrigin; }
    TVector2<float> InverseViewportSize() const { return m_inverseViewportSize; }

    bool KeyDown(KeyCode key) const;
    bool Key(KeyCode key) const;
    bool KeyUp(KeyCode key) const;
    // The shortcut texts of this frame ("Ctrl + Shift + S").
    std::vector<std::string> KeyCombosDown() const;
    // Exactly the named keys are held (keys and mouse buttons together),
    // each held or pressed this frame; KeyComboDown also wants the last
    // named key pressed this frame. Names as KeyCodeFromName reads them;
    // empty names are absent.
    bool KeyCombo(std::string_view key1, std::string_view key2 = {}, std::string_view key3 = {}) const;
    bool KeyComboDown(std::string_view key1, std::string_view key2 = {}, std::string_view key3 = {}) const;
    // The four-key form for the client's own hot keys.
    bool KeyComboDown(std::string_view key1, std::string_view key2, std::string_view key3,
                      std::string_view key4) const;
    bool ShiftKey() const;
    bool CtrlKey() const;
    bool AltKey() const;

    bool MouseButtonDown(uint16_t button) const;
    bool MouseButton(uint16_t button) const;
    bool MouseButtonUp(uint16_t button) const;
    int32_t MouseWheel() const;
    // Positions relative to the viewport, in pixels and as fractions of it.
    TVector2<float> MousePos() const;
    TVector2<float> MousePosLast() const;
    TVector2<float> MouseMove() const;
    TVector2<float> MousePosPerc() const;
    TVector2<float> MousePosPercLast() const;
    TVector2<float> MouseMovePerc() const;

    float GesturePinch() const { return m_gesturePinch; }
    float GestureRotate() const { return m_gestureRotate; }
    TVector2<float> GestureMove() const;
    int32_t NumFingers() const { return m_fingerCount; }
    bool FingerDown(int64_t finger) const { return m_fingersPressed.count(finger) != 0; }
    std::vector<int64_t> Fingers() const { return {m_fingersDown.begin(), m_fingersDown.end()}; }
    bool FingerUp(int64_t finger) const { return m_fingersReleased.count(finger) != 0; }
    // The finger's last position as a fraction of the viewport; (0, 0) for
    // a finger never seen.
    TVector2<float> FingerPos(int64_t finger) const;

    // The window system's touch and mouse emulation switches.
    static bool GetEmulateMouseWithTouch();
    static void SetEmulateMouseWithTouch(bool emulate);
    static bool GetEmulateTouchWithMouse();
    static void SetEmulateTouchWithMouse(bool emulate);

    // --- Injection (takes effect in the next frame) ----------------------

    void InjectKey(std::string_view key, bool down);
    void InjectMouseButton(int32_t button, bool down);
    // By fractions of the viewport.
    void InjectMouseMove(float dxPerc, float dyPerc);
    void InjectMousePos(float xPerc, float yPerc);
    // One one-step wheel event per step, at most kMaxInjectedWheelSteps.
    void InjectMouseWheel(int32_t amount);
    // Appends a synthetic event for the next frame; the recording filter
    // applies.
    void QueueInjectedEvent(const SDL_Event& event);
    // Drops the queued events, then queues the releases of ReleaseAll.
    void ClearInjected();

    // --- Gamepads --------------------------------------------------------

    const GamepadMap& Gamepads() const { return m_gamepads; }
    // The pad that sent the last joystick or gamepad event; null when it is
    // gone or none did.
    std::shared_ptr<Gamepad> GetActiveGamepad() const;
    int64_t GetActiveGamepadId() const { return m_activeGamepadId; }
    // Opens a record for a joystick that appeared; nothing for a known id.
    void AddGamepad(int64_t instanceId);
    // Closes and drops the record of a joystick that went away.
    void RemoveGamepad(int64_t instanceId);

    // --- VR (fed by the client once per VR frame) ------------------------

    // Hands above 1 are ignored. Derives the frame's VR events and button
    // edges from the change against the state stored by the last update;
    // the right trigger also presses and releases the left mouse button.
    void UpdateVRController(uint64_t hand, const VRControllerState& state);
    void UpdateVRHeadset(const VRTrackedState& state);
    void UpdateVREyeGaze(const VRTrackedState& state);
    void PushVRControllerEvent(int32_t time, const VRControllerEvent& event);
    void PushVRHeadsetEvent(int32_t time, const VRTrackedEvent& event);
    void PushVREyeGazeEvent(int32_t time, const VRTrackedEvent& event);
    // This frame's VR events, in order.
    const std::vector<VREvent>& VREvents() const { return m_vrEvents; }

    // Queries; a hand above 1 gives false, 0, zero vectors and the identity
    // rotation.
    bool VRButtonDown(uint64_t hand, uint32_t button) const;
    bool VRButton(uint64_t hand, uint32_t button) const;
    bool VRButtonUp(uint64_t hand, uint32_t button) const;
    float VRHandTrigger(uint64_t hand) const;
    float VRIndexTrigger(uint64_t hand) const;
    TVector2<float> VRThumbStick(uint64_t hand) const;
    TVector2<float> VRTrackpad(uint64_t hand) const;
    bool VRIsControllerValid(uint64_t hand) const;
    // The translation of the controller's world transform.
    TVector3<float> VRControllerPos(uint64_t hand) const;
    // Minus the transform's normalised second row (elements 4, 5, 6).
    TVector3<float> VRControllerDir(uint64_t hand) const;
    // Position and rotation in the given space (World 1, anything else the
    // local pose).
    std::pair<TVector3<float>, TQuaternion<float>> VRControllerTransform(uint64_t hand, int32_t space) const;
    std::pair<TVector3<float>, TQuaternion<float>> VRPointerTransform(uint64_t hand, int32_t space) const;

    // --- Lua -------------------------------------------------------------

    // Binds the classes "Input" (client states only) and "Gamepad", and
    // publishes the documentation of both in every state.
    static void LuaReg(ke::lua::StateView lua, bool client);

private:
    void UpdateVRTracked(VREventCategory category, VRTrackedState& stored, const VRTrackedState& state);
    void PushVREvent(VREventCategory category, int32_t time, const VRControllerEvent* controller,
                     const VRTrackedEvent* tracked);

    static void AddShortcut(KeyCode code, const std::set<KeyCode>& held, std::vector<std::string>& shortcuts);
    void ProcessGamepadEvent(const SDL_Event& event);
    // QueueInjectedEvent for the Inject* calls, within kMaxScriptInjectedEvents.
    void QueueScriptEvent(const SDL_Event& event);
    void TakeRoutedPosition(float x, float y);
    void GrowMouseButtons(size_t button);
    void UpdateGesture();
    // Viewport-relative and as a fraction of the viewport.
    TVector2<float> ToViewport(const TVector2<float>& windowPos) const;
    TVector2<float> ToViewportPerc(const TVector2<float>& windowPos) const;
    TVector2<float> TouchToViewportPerc(float x, float y) const;
    bool KeyActive(KeyCode code) const;
    bool ComboOf(const std::vector<std::string_view>& names, bool lastPressed) const;

    bool m_allowGameInput = true;
    KeyStateSet<KeyCode> m_keys;
    std::vector<std::string> m_shortcutsThisFrame;
    std::set<KeyCode> m_shortcutKeysHeld;
    TVector2<float> m_mousePos;
    TVector2<float> m_mousePosLast;
    TVector2<float> m_mouseMove;
    std::vector<bool> m_mouseButtonsPressed;
    std::vector<bool> m_mouseButtonsHeld;
    std::vector<bool> m_mouseButtonsReleased;
    int32_t m_mouseWheel = 0;
    bool m_relativeMouseMode = false;
    TVector2<int> m_windowSize;
    TVector2<int> m_viewportOrigin;
    TVector2<int> m_viewportSize;
    TVector2<float> m_inverseViewportSize;
    float m_gesturePinch = 0.0f;
    float m_gestureRotate = 0.0f;
    TVector2<float> m_gestureMove;
    TVector2<float> m_gestureLastCenter;
    float m_gestureLastDistance = 0.0f;
    float m_gestureLastAngle = 0.0f;
    bool m_gestureActive = false;
    int16_t m_fingerCount = 0;
    std::set<int64_t> m_fingersDown;
    std::map<int64_t, FingerState> m_fingersPressed;
    std::map<int64_t, FingerState> m_fingersCurrent;
    std::map<int64_t, FingerState> m_fingersReleased;
    GamepadMap m_gamepads;
    int64_t m_activeGamepadId = -1;
    EventList m_events;
    uint64_t m_routingCursor = 0;
    EventList m_pendingInjected;
    // The Inject* calls since the queue was last taken, dropped ones included.
    size_t m_scriptInjectedCount = 0;
    KeyStateSet<uint32_t> m_routedKeys;
    KeyStateSet<uint8_t> m_routedButtons;
    TVector2<int> m_routedMousePos;
    TVector2<float> m_routedMousePosF;
    std::array<VRControllerState, kVRHands> m_vrControllers{};
    VRTrackedState m_vrHeadset;
    VRTrackedState m_vrEyeGaze;
    bool m_vrButtonsPressed[kVRHands][kVRButtonSlots] = {};
    bool m_vrButtonsHeld[kVRHands][kVRButtonSlots] = {};
    bool m_vrButtonsReleased[kVRHands][kVRButtonSlots] = {};
    // The right trigger pressed the left mouse button and has not released
    // it yet, so a trigger held high presses once.
    bool m_vrTriggerHoldsMouse = false;
    std::vector<VREvent> m_vrEvents;
};
} // namespace ke
