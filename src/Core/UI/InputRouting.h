#pragma once

// The client's share of a frame's input: the routing pass, once per frame
// right after the event poll, which walks the frame's events, lets the
// interface handle each, decides whether it reaches the game (stored in the
// record's gameFocused) and delivers the events that do to the game-side
// state; and the release of everything held when the window loses focus.
//
// Delivery keeps presses and releases paired: a key, mouse button, finger or
// standard-layout gamepad button press reaches the game only when it is sent
// there, and its release then always follows it, even when the interface
// takes the release.
//
// Main thread only, like ke::Input.

#include "Core/Math/Rect.h"

#include <cstdint>
#include <functional>
#include <set>
#include <utility>

union SDL_Event;

namespace ke
{
class Input;

class InputRouter
{
public:
    // What the interface does during the pass. An empty hook means no
    // interface part: it takes no key, keeps no event, runs no drag.
    struct Interface
    {
        // Whether a focused interface element takes this key or text event
        // (the shortcut tracker then ignores it).
        std::function<bool(const SDL_Event&)> takesKeyEvent;
        // Handles the event; true when it stays with the interface.
        std::function<bool(const SDL_Event&)> handleEvent;
        // Whether the interface runs a mouse drag of its own.
        std::function<bool()> isDragging;
    };

    explicit InputRouter(Input& input);

    // The routing pass over the frame's recorded events. gameView is the
    // rectangle that shows the game in window pixels, or an invalid one
    // when the game fills the window.
    void RouteEvents(const Recti& gameView, const Interface& ui);
    // Hands one event to the game-side state by the pairing rules above;
    // joystick events always reach it.
    void ForwardInputEvent(const SDL_Event& event, bool reachesGame);
    // Follows the window system's events: on focus loss and when the
    // application goes to the background, everything held is released in
    // the next frame.
    void HandleWindowEvent(const SDL_Event& event);

    // By default every event is delivered before the interface handles it,
    // and the routing decision only marks the record; with this on, the
    // delivery follows the interface and obeys the decision.
    void SetDeliverAfterInterface(bool on) { m_deliverAfterInterface = on; }
    bool GetDeliverAfterInterface() const { return m_deliverAfterInterface; }

private:
    bool ReachesGame(const SDL_Event& event, bool keptByInterface, const Interface& ui) const;

    Input& m_input;
    bool m_deliverAfterInterface = false;
    std::set<uint16_t> mPressedKeys;
    std::set<uint8_t> mPressedMouseButtons;
    std::set<int64_t> mTouchingFingers;
    // By pad instance id and standard-layout button.
    std::set<std::pair<int64_t, uint8_t>> mPressedGamepadButtons;
};
} // namespace ke
