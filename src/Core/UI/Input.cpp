/*
 * Holds the keyboard, mouse, touch, gamepad and VR button state of one process-wide instance and
 * answers queries from it. BeginFrame ends the one-frame edges and moves queued injected events to
 * the front of the frame's list, then RecordEvent appends the window system's own. NextEvent hands
 * the list out in order and keeps a separate routed state for the UI, while ProcessEvent applies
 * an event to the state the queries read. Injected input travels through the same list, so it
 * shows up only after the next BeginFrame. While game input is gated, key, button, wheel and mouse
 * movement queries report nothing, but positions are still answered.
 */
#include "Core/UI/Input.h"

#include "Core/System/KELog.h"
#include "Core/System/Log.h"
#include "Core/UI/Gamepad.h"
#include "Core/UI/InputEventRecord.h"
#include "Core/UI/SystemWindowInternal.h"
#include "kv_t/TruncToInt.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ke
{
namespace scene
{
// IsGameInputGated compares this with kGamePhaseCallback; at any other value queries are answered
// even when game input is not allowed.
int32_t ScriptCallbackPhase = 0;
}

namespace
{
// Covers button indices 0 to 16; GrowMouseButtons extends the lists for a higher one.
constexpr size_t kInitialMouseButtons = 17;

// The one instance, made during static initialisation.
Input g_input;

// Left and right keys both count. AddShortcut uses this twice: a modifier never ends a shortcut,
// and is the only kind of held key that may accompany one.
bool IsModifier(KeyCode code)
{
    switch (code)
    {
    case Input::kLeftCtrl:
    case Input::kLeftShift:
    case Input::kLeftAlt:
    case Input::kRightCtrl:
    case Input::kRightShift:
    case Input::kRightAlt:
        return true;
    default:
        return false;
    }
}

bool HasEither(const std::set<KeyCode>& held, KeyCode a, KeyCode b)
{
    return held.count(a) != 0 || held.count(b) != 0;
}

// An index past the end reads as false, so asking about a button that was never seen needs no
// growth of the lists.
bool Bit(const std::vector<bool>& bits, size_t index)
{
    return index < bits.size() && bits[index];
}

// A reciprocal that stays finite for an empty extent.
float Reciprocal(int32_t extent)
{
    return extent > 0 ? 1.0f / static_cast<float>(extent) : 0.0f;
}

// Each record has its own heap allocation, so a pointer handed out by NextEvent stays valid while
// further events are appended to the list.
std::unique_ptr<InputEventRecord> MakeRecord(const SDL_Event& event)
{
    auto record = std::make_unique<InputEventRecord>();
    record->event = event;
    record->gameFocused = false;
    return record;
}

// A device-added event names its device by index, which changes as devices
// come and go; every later event names it by instance id.
void NameAddedDeviceByInstance(SDL_Event& event)
{
    // An index that no longer names a device yields -1, which AddGamepad ignores.
    if (event.type == SDL_JOYDEVICEADDED)
        event.jdevice.which = SDL_JoystickGetDeviceInstanceID(event.jdevice.which);
    else if (event.type == SDL_CONTROLLERDEVICEADDED)
        event.cdevice.which = SDL_JoystickGetDeviceInstanceID(event.cdevice.which);
}

// The whole union is cleared, not just the type, so fields an injector leaves alone, such as
// timestamp and window id, read as 0.
SDL_Event ZeroedEvent(uint32_t type)
{
    SDL_Event event;
    std::memset(&event, 0, sizeof event);
    event.type = type;
    return event;
}
} // namespace

// The three button lists start at the same length and must keep it, since GrowMouseButtons tests
// only one of them.
Input::Input()
    : m_mouseButtonsPressed(kInitialMouseButtons, false),
      m_mouseButtonsHeld(kInitialMouseButtons, false),
      m_mouseButtonsReleased(kInitialMouseButtons, false)
{
    // The standard gamepad layout names buttons by position; by default the
    // window system would swap them on pads whose letters sit elsewhere.
    // The process-wide instance sets this before the window system starts,
    // as the mappings read it when they load.
    SDL_SetHintWithPriority(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0", SDL_HINT_DEFAULT);
}

// Defined here, where InputEventRecord and Gamepad are complete types, as destroying the owned
// records requires.
Input::~Input() = default;

Input& Input::Instance()
{
    return g_input;
}

// Also resets the viewport to the whole window, so a smaller viewport has to be set again after
// each call.
void Input::SetWindowSize(int32_t width, int32_t height)
{
    m_windowSize = {width, height};
    m_viewportSize = m_windowSize;
    m_viewportOrigin = {0, 0};
    m_inverseViewportSize = {Reciprocal(width), Reciprocal(height)};
}

// A rectangle that is empty or inverted on either axis selects the whole window instead, at origin
// 0,0.
void Input::SetViewport(const Recti& view)
{
    if (view.p2.x > view.p1.x && view.p2.y > view.p1.y)
    {
        m_viewportOrigin = view.p1;
        // Edges at the two ends of the range are further apart than an int holds.
        const auto span = [](int32_t from, int32_t to) {
            // The subtraction is done in 64 bits: from -2000000000 to 2000000000 gives 4000000000,
            // which is then capped at INT32_MAX.
            return static_cast<int32_t>(std::min<int64_t>(int64_t{to} - from, INT32_MAX));
        };
        m_viewportSize = {span(view.p1.x, view.p2.x), span(view.p1.y, view.p2.y)};
    }
    else
    {
        m_viewportOrigin = {0, 0};
        m_viewportSize = m_windowSize;
    }
    // Must follow the choice of size above. A width of 800 gives 0.00125, so a local x of 400
    // becomes 0.5.
    m_inverseViewportSize = {Reciprocal(m_viewportSize.x), Reciprocal(m_viewportSize.y)};
}

// Runs before the frame's events are recorded, since it empties the event list. Held keys, buttons
// and fingers carry over; only the edges and the per-frame sums start again.
void Input::BeginFrame()
{
    // Axes and hats are levels, not edges, so they keep their last value until a new event changes
    // them.
    for (auto& [id, pad] : m_gamepads)
    {
        pad->m_buttons.ClearEdges();
        pad->m_mapped.ClearEdges();
    }
    m_keys.ClearEdges();
    m_shortcutsThisFrame.clear();
    // From here the last position is where the mouse stood at the end of the previous frame, until
    // a mouse button press overwrites it.
    m_mousePosLast = m_mousePos;
    std::fill(m_mouseButtonsPressed.begin(), m_mouseButtonsPressed.end(), false);
    std::fill(m_mouseButtonsReleased.begin(), m_mouseButtonsReleased.end(), false);
    m_mouseMove = {0.0f, 0.0f};
    m_gestureMove = {0.0f, 0.0f};
    m_mouseWheel = 0;
    m_gesturePinch = 0.0f;
    m_gestureRotate = 0.0f;
    m_fingersPressed.clear();
    m_fingersReleased.clear();
    // This destroys the records NextEvent handed out, so a pointer to one must not be kept across
    // frames.
    m_events.clear();
    m_routingCursor = 0;
    // Injected events come first, in the order they were queued, ahead of whatever RecordEvent
    // adds later.
    for (auto& record : m_pendingInjected)
        m_events.push_back(std::move(record));
    m_pendingInjected.clear();
    m_scriptInjectedCount = 0;
    for (int hand = 0; hand < kVRHands; ++hand)
        for (int slot = 0; slot < kVRButtonSlots; ++slot)
        {
            m_vrButtonsPressed[hand][slot] = false;
            m_vrButtonsReleased[hand][slot] = false;
        }
    m_vrEvents.clear();
}

// Tests ranges of the window system's event numbering. The keyboard range also takes in text
// editing and text input; window and quit events fall outside and are dropped by the callers.
bool Input::IsRecordedEventType(uint32_t type)
{
    return (type >= SDL_KEYDOWN && type <= SDL_KEYMAPCHANGED) ||
           (type >= SDL_MOUSEMOTION && type <= SDL_MOUSEWHEEL) ||
           (type >= SDL_JOYAXISMOTION && type <= SDL_JOYDEVICEREMOVED) ||
           (type >= SDL_CONTROLLERAXISMOTION && type <= SDL_CONTROLLERDEVICEREMAPPED) ||
           (type >= SDL_FINGERDOWN && type <= SDL_FINGERMOTION);
}

void Input::RecordEvent(const SDL_Event& event)
{
    if (!IsRecordedEventType(event.type))
        return;
    auto record = MakeRecord(event);
    // Only the stored copy is rewritten. It has to happen now, while the index still refers to the
    // device that was added.
    NameAddedDeviceByInstance(record->event);
    m_events.push_back(std::move(record));
}

// Waits in the pending list until the next BeginFrame. No device index is translated here, so an
// injected device-added event must already carry an instance id.
void Input::QueueInjectedEvent(const SDL_Event& event)
{
    if (IsRecordedEventType(event.type))
        m_pendingInjected.push_back(MakeRecord(event));
}

// Limits what scripts may queue between two frames; the releases queued by ReleaseAll bypass this
// count.
void Input::QueueScriptEvent(const SDL_Event& event)
{
    if (m_scriptInjectedCount >= kMaxScriptInjectedEvents)
    {
        // The counter equals the limit for one call only, so the warning is logged once per frame:
        // with a limit of N, call N+1 warns and later calls are dropped silently.
        if (m_scriptInjectedCount++ == kMaxScriptInjectedEvents)
            KE_LOG_WARN("Input: more than {} injected events for one frame, the rest are dropped",
                        kMaxScriptInjectedEvents);
        return;
    }
    ++m_scriptInjectedCount;
    QueueInjectedEvent(event);
}

// Starts a pass over the frame's events and has to precede the NextEvent loop. The routed edges
// are cleared here and not in BeginFrame, so they last from one routing pass to the next.
void Input::BeginRouting()
{
    m_routedKeys.ClearEdges();
    m_routedButtons.ClearEdges();
    m_routingCursor = 0;
}

// The float form is rebuilt from the integer one, so both name the same whole pixel.
void Input::TakeRoutedPosition(float x, float y)
{
    m_routedMousePos = {TruncToInt(x), TruncToInt(y)};
    m_routedMousePosF = {static_cast<float>(m_routedMousePos.x), static_cast<float>(m_routedMousePos.y)};
}

// Updates the routed state before returning the record, so the caller sees keys and mouse as they
// are with this event included. The list keeps ownership; null means that the frame's events are
// used up.
InputEventRecord* Input::NextEvent()
{
    if (m_routingCursor >= m_events.size())
        return nullptr;
    InputEventRecord* record = m_events[m_routingCursor++].get();
    const SDL_Event& event = record->event;
    const auto windowWidth = static_cast<float>(m_windowSize.x);
    const auto windowHeight = static_cast<float>(m_windowSize.y);
    switch (event.type)
    {
    case SDL_KEYDOWN:
        // Routed keys are tracked by key symbol, while ProcessEvent tracks scancodes, so an
        // injected key event needs both fields filled.
        m_routedKeys.PressAgain(static_cast<uint32_t>(event.key.keysym.sym));
        break;
    case SDL_KEYUP:
        m_routedKeys.Release(static_cast<uint32_t>(event.key.keysym.sym));
        break;
    case SDL_MOUSEBUTTONDOWN:
        m_routedButtons.PressAgain(event.button.button);
        TakeRoutedPosition(static_cast<float>(event.button.x), static_cast<float>(event.button.y));
        break;
    case SDL_MOUSEBUTTONUP:
        m_routedButtons.Release(event.button.button);
        TakeRoutedPosition(static_cast<float>(event.button.x), static_cast<float>(event.button.y));
        break;
    case SDL_MOUSEMOTION:
        TakeRoutedPosition(static_cast<float>(event.motion.x), static_cast<float>(event.motion.y));
        break;
    case SDL_FINGERDOWN:
        // In the routed state a finger acts as the left mouse button.
        m_routedButtons.PressAgain(SDL_BUTTON_LEFT);
        // Finger coordinates are fractions of the window: 0.25 across a window 1920 wide is pixel
        // 480.
        TakeRoutedPosition(windowWidth * event.tfinger.x, windowHeight * event.tfinger.y);
        break;
    case SDL_FINGERUP:
        m_routedButtons.Release(SDL_BUTTON_LEFT);
        TakeRoutedPosition(windowWidth * event.tfinger.x, windowHeight * event.tfinger.y);
        break;
    case SDL_FINGERMOTION:
        TakeRoutedPosition(windowWidth * event.tfinger.x, windowHeight * event.tfinger.y);
        break;
    default:
        break;
    }
    return record;
}

// The held set must not yet contain the key itself, because any held non-modifier cancels the
// shortcut. With Ctrl and Shift held, S gives "Ctrl + Shift + S"; with A held too, nothing is
// added. The prefix order is fixed, whatever order the modifiers were pressed in.
void Input::AddShortcut(KeyCode code, const std::set<KeyCode>& held, std::vector<std::string>& shortcuts)
{
    if (IsModifier(code))
        return;
    for (const KeyCode other : held)
        if (!IsModifier(other))
            return;
    std::string text;
    if (HasEither(held, kLeftAlt, kRightAlt))
        text += "Alt + ";
    if (HasEither(held, kLeftCtrl, kRightCtrl))
        text += "Ctrl + ";
    if (HasEither(held, kLeftShift, kRightShift))
        text += "Shift + ";
    text += KeyCodeName(code);
    KELog::Get().SetString("UI/Last Keyboard Shortcut Pressed", text);
    shortcuts.push_back(std::move(text));
}

void Input::TrackShortcutKey(const SDL_Event& event)
{
    const auto scancode = static_cast<KeyCode>(event.key.keysym.scancode);
    if (event.type == SDL_KEYDOWN)
    {
        // Key-down events that repeat while the key is held add no further shortcut.
        if (m_shortcutKeysHeld.count(scancode) != 0)
            return;
        // Has to come before the insert below, or the key would count as another held key and
        // block its own shortcut.
        AddShortcut(scancode, m_shortcutKeysHeld, m_shortcutsThisFrame);
        m_shortcutKeysHeld.insert(scancode);
    }
    else if (event.type == SDL_KEYUP)
        m_shortcutKeysHeld.erase(scancode);
}

// Resizes all three lists together so that one index is valid in each; button 20 makes them 21
// long. Existing entries keep their values.
void Input::GrowMouseButtons(size_t button)
{
    if (m_mouseButtonsHeld.size() >= button + 1)
        return;
    m_mouseButtonsPressed.resize(button + 1, false);
    m_mouseButtonsHeld.resize(button + 1, false);
    m_mouseButtonsReleased.resize(button + 1, false);
}

// Applies one event to the state behind the queries. Pressed and released edges set here last
// until the next BeginFrame.
void Input::ProcessEvent(const SDL_Event& event)
{
    switch (event.type)
    {
    case SDL_KEYDOWN:
    {
        // Codes from kMouseButtonKeyBase up stand for mouse buttons; InjectKey sends such a code
        // for a name like "MouseButton1".
        const auto code = static_cast<KeyCode>(event.key.keysym.scancode);
        // Keyboard shortcuts come from the routing pass; here only the codes
        // of mouse buttons can form one.
        if (code >= kMouseButtonKeyBase)
            AddShortcut(code, m_keys.held, m_shortcutsThisFrame);
        m_keys.Press(code);
        break;
    }
    case SDL_KEYUP:
    {
        const auto code = static_cast<KeyCode>(event.key.keysym.scancode);
        m_keys.Release(code);
        break;
    }
    case SDL_MOUSEMOTION:
        m_mousePos = {static_cast<float>(event.motion.x), static_cast<float>(event.motion.y)};
        // Several motion events can arrive in one frame: their relative movements add up, while
        // the position simply takes the latest.
        m_mouseMove.x += static_cast<float>(event.motion.xrel);
        m_mouseMove.y += static_cast<float>(event.motion.yrel);
        break;
    case SDL_MOUSEBUTTONDOWN:
    {
        const uint8_t button = event.button.button;
        GrowMouseButtons(button);
        m_mouseButtonsPressed[button] = true;
        m_mouseButtonsHeld[button] = true;
        // A click reports no movement.
        m_mousePos = m_mousePosLast = {static_cast<float>(event.button.x), static_cast<float>(event.button.y)};
        // The button is also entered among the keys, which lets key queries and combos name it as
        // "MouseButton1".
        const auto code = static_cast<KeyCode>(kMouseButtonKeyBase + button);
        // Precedes Press for the same reason as in TrackShortcutKey: a held non-modifier would
        // suppress the shortcut.
        AddShortcut(code, m_keys.held, m_shortcutsThisFrame);
        m_keys.Press(code);
        break;
    }
    case SDL_MOUSEBUTTONUP:
    {
        const uint8_t button = event.button.button;
        GrowMouseButtons(button);
        m_mouseButtonsReleased[button] = true;
        m_mouseButtonsHeld[button] = false;
        // Unlike a press, a release leaves the last position alone, so movement within the frame
        // stays visible.
        m_mousePos = {static_cast<float>(event.button.x), static_cast<float>(event.button.y)};
        const auto code = static_cast<KeyCode>(kMouseButtonKeyBase + button);
        m_keys.Release(code);
        break;
    }
    case SDL_MOUSEWHEEL:
        // Whole steps; the direction flag is left to the readers of events.
        m_mouseWheel += event.wheel.y;
        break;
    case SDL_FINGERDOWN:
    {
        const int64_t id = event.tfinger.fingerId;
        const FingerState state{true, event.tfinger.x, event.tfinger.y};
        m_fingersPressed[id] = state;
        m_fingersCurrent[id] = state;
        m_fingersDown.insert(id);
        // A change in the fingers ends the running gesture. The next motion then only sets a new
        // reference, so the different pair of points causes no jump in pinch or rotation.
        m_gestureActive = false;
        ++m_fingerCount;
        break;
    }
    case SDL_FINGERUP:
    {
        const int64_t id = event.tfinger.fingerId;
        // Keeps the final position for the rest of the frame, so that FingerPos can still answer
        // once the finger has left the current set.
        m_fingersReleased[id] = FingerState{false, event.tfinger.x, event.tfinger.y};
        m_fingersCurrent.erase(id);
        m_fingersDown.erase(id);
        m_gestureActive = false;
        // A finger-up without a matching finger-down must not take the count below zero.
        if (m_fingerCount > 0)
            --m_fingerCount;
        break;
    }
    case SDL_FINGERMOTION:
        m_fingersCurrent[event.tfinger.fingerId] = FingerState{true, event.tfinger.x, event.tfinger.y};
        UpdateGesture();
        break;
    default:
        if ((event.type >= SDL_JOYAXISMOTION && event.type <= SDL_JOYDEVICEREMOVED) ||
            (event.type >= SDL_CONTROLLERAXISMOTION && event.type <= SDL_CONTROLLERDEVICEREMAPPED))
            ProcessGamepadEvent(event);
        break;
    }
}

// Works with exactly two fingers down and adds up the change since the previous sample, in window
// fractions: a distance going from 0.2 to 0.3 adds 0.1 to the pinch. The first sample has nothing
// to compare with and contributes nothing.
void Input::UpdateGesture()
{
    if (m_fingersCurrent.size() != 2)
    {
        m_gestureActive = false;
        return;
    }
    const FingerState& p1 = m_fingersCurrent.begin()->second;
    const FingerState& p2 = std::next(m_fingersCurrent.begin())->second;
    const TVector2<float> center{(p1.x + p2.x) * 0.5f, (p1.y + p2.y) * 0.5f};
    const float dx = p2.x - p1.x;
    const float dy = p2.y - p1.y;
    const float distance = std::sqrt(dx * dx + dy * dy);
    const float angle = std::atan2(dy, dx);
    if (m_gestureActive)
    {
        m_gesturePinch += distance - m_gestureLastDistance;
        // Not wrapped into -pi..pi.
        m_gestureRotate += angle - m_gestureLastAngle;
        m_gestureMove.x += center.x - m_gestureLastCenter.x;
        m_gestureMove.y += center.y - m_gestureLastCenter.y;
    }
    // Stored even when no gesture was active, since this is what gives the next sample its
    // reference.
    m_gestureLastDistance = distance;
    m_gestureLastAngle = angle;
    m_gestureLastCenter = center;
    m_gestureActive = true;
}

// Queues release events instead of clearing the state, so that keys, buttons and fingers end
// through the normal path in the next frame and readers get to see the releases. Only the shortcut
// tracking is emptied at once.
void Input::ReleaseAll()
{
    m_shortcutKeysHeld.clear();
    // A held mouse button is in this set too, so it gets a key-up for its code here as well as a
    // button-up from the loop below.
    for (const KeyCode code : std::set<KeyCode>(m_keys.held))
    {
        SDL_Event up = ZeroedEvent(SDL_KEYUP);
        up.key.keysym.scancode = static_cast<SDL_Scancode>(code);
        // Mouse button codes are not real scancodes and have no key symbol, so theirs is 0.
        up.key.keysym.sym = code < kMouseButtonKeyBase ? SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(code)) : 0;
        QueueInjectedEvent(up);
    }
    for (size_t button = 0; button < m_mouseButtonsHeld.size(); ++button)
    {
        if (!m_mouseButtonsHeld[button])
            continue;
        SDL_Event up = ZeroedEvent(SDL_MOUSEBUTTONUP);
        up.button.button = static_cast<uint8_t>(button);
        up.button.x = TruncToInt(m_mousePos.x);
        up.button.y = TruncToInt(m_mousePos.y);
        QueueInjectedEvent(up);
    }
    for (const int64_t finger : std::set<int64_t>(m_fingersDown))
    {
        SDL_Event up = ZeroedEvent(SDL_FINGERUP);
        up.tfinger.fingerId = finger;
        // A finger without a known position is released at 0,0, as left by ZeroedEvent.
        if (const auto found = m_fingersCurrent.find(finger); found != m_fingersCurrent.end())
        {
            up.tfinger.x = found->second.x;
            up.tfinger.y = found->second.y;
        }
        QueueInjectedEvent(up);
    }
}

// The wish is remembered even when no window has focus; in that case the window system's mode is
// left unchanged by this call.
void Input::SetRelativeMouseMode(bool on)
{
    KE_LOG_INFO("Setting relative mouse mode: {}", on);
    m_relativeMouseMode = on;
    SDL_Window* window = SDL_GetKeyboardFocus();
    if (window == nullptr)
        window = SDL_GetMouseFocus();
    if (window == nullptr)
        return;
    if (on)
    {
        // Relative motion follows the window's display scale.
        float scale = ui::detail::WindowDisplayScale(window);
        // Written as a negation so that NaN is caught together with zero and negative scales.
        if (!(scale > 0.0f))
            scale = 1.0f;
        char text[32];
        std::snprintf(text, sizeof text, "%f", static_cast<double>(scale));
        SDL_SetHint(SDL_HINT_MOUSE_RELATIVE_SPEED_SCALE, text);
    }
    // The window system's relative mode applies to the window with focus.
    SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE);
}

// The null window stands for the one with mouse focus. The positions are set directly, so queries
// see the new place without waiting for a motion event.
void Input::WarpMouse(const TVector2<float>& position)
{
    SDL_WarpMouseInWindow(nullptr, TruncToInt(position.x), TruncToInt(position.y));
    m_mousePos = position;
    m_routedMousePosF = position;
}

// Modifier names match anywhere in the text and give the left key, so "Right Alt" also yields
// kLeftAlt; Alt is tested before Ctrl, and Ctrl before Shift. Names not handled here go to the
// window system, which answers with the unknown scancode when it has no match.
KeyCode Input::KeyCodeFromName(std::string_view name)
{
    if (name.find("Alt") != std::string_view::npos)
        return kLeftAlt;
    if (name.find("Ctrl") != std::string_view::npos)
        return kLeftCtrl;
    if (name.find("Shift") != std::string_view::npos)
        return kLeftShift;
    constexpr std::string_view kMouseButton = "MouseButton";
    if (name.substr(0, kMouseButton.size()) == kMouseButton)
    {
        // A decimal number as scanf reads one (leading blanks and a sign
        // allowed, anything may follow); one beyond int32 is no number.
        const std::string digits(name.substr(kMouseButton.size()));
        char* end = nullptr;
        errno = 0;
        const long long button = std::strtoll(digits.c_str(), &end, 10);
        // "MouseButton3" gives the base plus 3. With no digits, a negative number or one out of
        // range, the name falls through to the scancode lookup.
        if (end != digits.c_str() && errno != ERANGE && button >= 0 && button <= INT32_MAX)
            return static_cast<KeyCode>(kMouseButtonKeyBase + static_cast<uint64_t>(button)); // cut to 16 bits
    }
    return static_cast<KeyCode>(SDL_GetScancodeFromName(std::string(name).c_str()));
}

// Reverses KeyCodeFromName for mouse buttons: the base plus 3 becomes "MouseButton3".
std::string Input::KeyCodeName(KeyCode code)
{
    if (code < kMouseButtonKeyBase)
        return SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
    return "MouseButton" + std::to_string(code - kMouseButtonKeyBase);
}

// Both conditions are needed, so code running outside the game phase callback reads input normally
// even while game input is disallowed.
bool Input::IsGameInputGated() const
{
    return !m_allowGameInput && scene::ScriptCallbackPhase == scene::kGamePhaseCallback;
}

bool Input::KeyDown(KeyCode key) const
{
    return !IsGameInputGated() && m_keys.IsPressed(key);
}

bool Input::Key(KeyCode key) const
{
    return !IsGameInputGated() && m_keys.IsHeld(key);
}

bool Input::KeyUp(KeyCode key) const
{
    return !IsGameInputGated() && m_keys.IsReleased(key);
}

std::vector<std::string> Input::KeyCombosDown() const
{
    if (IsGameInputGated())
        return {};
    return m_shortcutsThisFrame;
}

// Counts a key pressed during this frame even if it is no longer held. The gate is not tested
// here; ComboOf does that first.
bool Input::KeyActive(KeyCode code) const
{
    return m_keys.IsPressed(code) || m_keys.IsHeld(code);
}

// The number of held keys must equal the number of names, so any extra key defeats the combo: Ctrl
// and S match while just those two are held, but not with Shift added. Held mouse buttons count as
// well, as they are among the keys.
bool Input::ComboOf(const std::vector<std::string_view>& names, bool lastPressed) const
{
    if (IsGameInputGated() || m_keys.held.size() != names.size())
        return false;
    for (size_t i = 0; i < names.size(); ++i)
    {
        const KeyCode code = KeyCodeFromName(names[i]);
        // With lastPressed, the final name must have been pressed this frame while the others need
        // only be down. A single name is exempt and is tested like the others.
        const bool last = i + 1 == names.size() && names.size() > 1;
        if ((lastPressed && last) ? !m_keys.IsPressed(code) : !KeyActive(code))
            return false;
    }
    return true;
}

namespace
{
// Empty names mark unused arguments. They are dropped because ComboOf compares the number of names
// with the number of held keys.
std::vector<std::string_view> NamesGiven(std::initializer_list<std::string_view> names)
{
    std::vector<std::string_view> given;
    for (const std::string_view name : names)
        if (!name.empty())
            given.push_back(name);
    return given;
}
} // namespace

bool Input::KeyCombo(std::string_view key1, std::string_view key2, std::string_view key3) const
{
    return ComboOf(NamesGiven({key1, key2, key3}), false);
}

bool Input::KeyComboDown(std::string_view key1, std::string_view key2, std::string_view key3) const
{
    return ComboOf(NamesGiven({key1, key2, key3}), true);
}

// All four names are passed on as given, so exactly four keys must be held.
bool Input::KeyComboDown(std::string_view key1, std::string_view key2, std::string_view key3,
                         std::string_view key4) const
{
    return ComboOf({key1, key2, key3, key4}, true);
}

bool Input::ShiftKey() const
{
    return !IsGameInputGated() && HasEither(m_keys.held, kLeftShift, kRightShift);
}

bool Input::CtrlKey() const
{
    return !IsGameInputGated() && HasEither(m_keys.held, kLeftCtrl, kRightCtrl);
}

bool Input::AltKey() const
{
    return !IsGameInputGated() && HasEither(m_keys.held, kLeftAlt, kRightAlt);
}

bool Input::MouseButtonDown(uint16_t button) const
{
    return !IsGameInputGated() && Bit(m_mouseButtonsPressed, button);
}

bool Input::MouseButton(uint16_t button) const
{
    return !IsGameInputGated() && Bit(m_mouseButtonsHeld, button);
}

bool Input::MouseButtonUp(uint16_t button) const
{
    return !IsGameInputGated() && Bit(m_mouseButtonsReleased, button);
}

int32_t Input::MouseWheel() const
{
    return IsGameInputGated() ? 0 : m_mouseWheel;
}

// Not clamped: with an origin of 100, window x 350 becomes 250 and window x 40 becomes -60.
TVector2<float> Input::ToViewport(const TVector2<float>& windowPos) const
{
    return {windowPos.x - static_cast<float>(m_viewportOrigin.x), windowPos.y - static_cast<float>(m_viewportOrigin.y)};
}

// Positions outside the viewport fall below 0 or above 1. An empty extent has a reciprocal of 0,
// so its coordinate reads as 0.
TVector2<float> Input::ToViewportPerc(const TVector2<float>& windowPos) const
{
    const TVector2<float> local = ToViewport(windowPos);
    return {local.x * m_inverseViewportSize.x, local.y * m_inverseViewportSize.y};
}

// Goes through window pixels: 0.5 across a window 1000 wide is 500, which in a viewport of origin
// 100 and width 800 is again 0.5.
TVector2<float> Input::TouchToViewportPerc(float x, float y) const
{
    return ToViewportPerc({static_cast<float>(m_windowSize.x) * x, static_cast<float>(m_windowSize.y) * y});
}

TVector2<float> Input::MousePos() const
{
    return ToViewport(m_mousePos);
}

TVector2<float> Input::MousePosLast() const
{
    return ToViewport(m_mousePosLast);
}

TVector2<float> Input::MouseMove() const
{
    if (IsGameInputGated())
        return {};
    return m_mouseMove;
}

TVector2<float> Input::MousePosPerc() const
{
    return ToViewportPerc(m_mousePos);
}

TVector2<float> Input::MousePosPercLast() const
{
    return ToViewportPerc(m_mousePosLast);
}

// A movement is a difference between positions, so only the viewport's size matters and its origin
// is left out.
TVector2<float> Input::MouseMovePerc() const
{
    if (IsGameInputGated())
        return {};
    return {m_mouseMove.x * m_inverseViewportSize.x, m_mouseMove.y * m_inverseViewportSize.y};
}

// Converts window fractions into viewport fractions: 0.1 of a window 1000 wide is 100 pixels, or
// 0.2 of a viewport 500 wide.
TVector2<float> Input::GestureMove() const
{
    return {m_gestureMove.x * static_cast<float>(m_windowSize.x) * m_inverseViewportSize.x,
            m_gestureMove.y * static_cast<float>(m_windowSize.y) * m_inverseViewportSize.y};
}

// Looks among the fingers now down first, then among those lifted this frame; an unknown id gives
// a default position.
TVector2<float> Input::FingerPos(int64_t finger) const
{
    auto found = m_fingersCurrent.find(finger);
    if (found == m_fingersCurrent.end())
    {
        found = m_fingersReleased.find(finger);
        if (found == m_fingersReleased.end())
            return {};
    }
    return TouchToViewportPerc(found->second.x, found->second.y);
}

// An unset hint counts as on; only the text "0" turns it off.
bool Input::GetEmulateMouseWithTouch()
{
    const char* value = SDL_GetHint(SDL_HINT_TOUCH_MOUSE_EVENTS);
    return !(value != nullptr && SDL_strcmp(value, "0") == 0);
}

void Input::SetEmulateMouseWithTouch(bool emulate)
{
    SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, emulate ? "1" : "0");
}

// The default is the reverse of the touch-to-mouse one: an unset hint counts as off.
bool Input::GetEmulateTouchWithMouse()
{
    const char* value = SDL_GetHint(SDL_HINT_MOUSE_TOUCH_EVENTS);
    return value != nullptr && SDL_strcmp(value, "0") != 0;
}

void Input::SetEmulateTouchWithMouse(bool emulate)
{
    SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, emulate ? "1" : "0");
}

// Fills the scancode for ProcessEvent and the key symbol for the routed state, which are tracked
// separately. For a mouse button name the symbol stays 0.
void Input::InjectKey(std::string_view key, bool down)
{
    SDL_Event event = ZeroedEvent(down ? SDL_KEYDOWN : SDL_KEYUP);
    const KeyCode code = KeyCodeFromName(key);
    event.key.keysym.scancode = static_cast<SDL_Scancode>(code);
    if (code < kMouseButtonKeyBase)
    {
        // Without the window system there is no key map; the modifiers the
        // UI's routing tracks by key are then still named.
        const auto scancode = static_cast<SDL_Scancode>(code);
        const SDL_Keycode mapped = SDL_GetKeyFromScancode(scancode);
        event.key.keysym.sym = mapped != SDLK_UNKNOWN ? mapped : SDL_SCANCODE_TO_KEYCODE(scancode);
    }
    QueueScriptEvent(event);
}

// The click takes place at the current position, which does not yet include mouse moves still
// waiting in the queue. The button number is cut to 8 bits.
void Input::InjectMouseButton(int32_t button, bool down)
{
    SDL_Event event = ZeroedEvent(down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP);
    event.button.button = static_cast<uint8_t>(button);
    event.button.x = TruncToInt(m_mousePos.x);
    event.button.y = TruncToInt(m_mousePos.y);
    QueueScriptEvent(event);
}

// The arguments are fractions of the viewport, so 0.1 in a viewport 800 wide moves by 80 pixels.
void Input::InjectMouseMove(float dxPerc, float dyPerc)
{
    SDL_Event event = ZeroedEvent(SDL_MOUSEMOTION);
    const float dx = static_cast<float>(m_viewportSize.x) * dxPerc;
    const float dy = static_cast<float>(m_viewportSize.y) * dyPerc;
    event.motion.xrel = TruncToInt(dx);
    event.motion.yrel = TruncToInt(dy);
    event.motion.x = TruncToInt(m_mousePos.x + dx);
    event.motion.y = TruncToInt(m_mousePos.y + dy);
    QueueScriptEvent(event);
}

// The inverse of ToViewportPerc: 0.5 in a viewport of origin 100 and width 800 is window x 500.
// The relative movement is measured from the mouse position at the time of the call.
void Input::InjectMousePos(float xPerc, float yPerc)
{
    SDL_Event event = ZeroedEvent(SDL_MOUSEMOTION);
    const float x = static_cast<float>(m_viewportSize.x) * xPerc + static_cast<float>(m_viewportOrigin.x);
    const float y = static_cast<float>(m_viewportSize.y) * yPerc + static_cast<float>(m_viewportOrigin.y);
    event.motion.x = TruncToInt(x);
    event.motion.y = TruncToInt(y);
    event.motion.xrel = TruncToInt(x - m_mousePos.x);
    event.motion.yrel = TruncToInt(y - m_mousePos.y);
    QueueScriptEvent(event);
}

void Input::InjectMouseWheel(int32_t amount)
{
    // Bounded, so that a script's huge amount neither floods the next frame
    // with events nor overflows taking the size of INT_MIN.
    const int32_t steps = std::clamp(amount, -kMaxInjectedWheelSteps, kMaxInjectedWheelSteps);
    const int32_t step = steps > 0 ? 1 : -1;
    // One event per step, and each counts towards the script limit; ProcessEvent adds them up
    // again. An amount of 0 queues nothing, although step is then -1.
    for (int32_t i = 0; i < std::abs(steps); ++i)
    {
        SDL_Event event = ZeroedEvent(SDL_MOUSEWHEEL);
        event.wheel.y = step;
        event.wheel.preciseY = static_cast<float>(step);
        event.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
        QueueScriptEvent(event);
    }
}

// The queue must be emptied before ReleaseAll, which puts its release events into that same queue.
void Input::ClearInjected()
{
    m_pendingInjected.clear();
    m_scriptInjectedCount = 0;
    ReleaseAll();
}

// RemoveGamepad does not reset the active id, so after the active pad is removed the lookup fails
// and gives null until an event from another known pad arrives.
std::shared_ptr<Gamepad> Input::GetActiveGamepad() const
{
    const auto found = m_gamepads.find(m_activeGamepadId);
    return found == m_gamepads.end() ? nullptr : found->second;
}
} // namespace ke
