#pragma once

// ke::studio::ClientInput: the client session's input routing, a part that
// `Client` owns. RouteEvents, at the end of the pre-update hook, sends every
// event of the frame either to the UI or to the 3D view (the game-side input
// state, through its InputRouter): a mouse press keeps its side until no
// button is held; keys go to the UI only while an Inputbox has the focus; in
// relative mouse mode every other non-touch event is the view's.
// HandleHotkey takes a key-down of F9 (the "UI Editor" window while
// connected) and Ctrl+F9 (a Lua reload); CheckDeveloperChords, in the early
// update, runs Ctrl+Shift+A+E/D (the permission request), U/I/O (the
// crash-reporting tests) and Ctrl+Shift+Alt+0 (TogglePhoneResolution, the
// window at 1080 x 2460 and back to the size it had).
//
// Main dispatcher thread only.

#include <memory>

union SDL_Event;

namespace ke
{
class InputRouter;
}

namespace ke::studio
{
class Client;
class Context;

class ClientInput
{
public:
    // The session whose UI, connection and permission the routing reads,
    // and the context of its window.
    ClientInput(Client& client, Context& context);
    ~ClientInput();
    ClientInput(const ClientInput&) = delete;
    ClientInput& operator=(const ClientInput&) = delete;

    void RouteEvents();
    bool HandleHotkey(const SDL_Event& event);
    void CheckDeveloperChords();
    void TogglePhoneResolution();

private:
    Client& mClient;
    Context& mContext;
    std::unique_ptr<InputRouter> mRouter;
    // The press that decides the events until its release, and the
    // relative mouse mode the last routing saw.
    bool mPressCaptured = false;
    bool mPressForView = false;
    bool mRelativeMouseActive = false;
};
} // namespace ke::studio
