#pragma once

// The window system as a whole, for the application's own start, event loop
// and end: its hints, its start (events only, or video, joysticks and
// gamepads too), its stop, the application lifecycle watch, and the event
// poll that sorts out the few events the application handles itself. The
// events themselves stay opaque (SDL_Event), so nothing outside Core/UI
// includes the window system's headers.
//
// Everything runs on the thread that drives the window, the main dispatcher
// thread; the lifecycle handler is called on the thread that queues the
// event (the one that polls). Failures return false with the window
// system's reason and log nothing: the caller logs one line.
//
// Quitting: started with signal handlers allowed (the hint
// "SDL_NO_SIGNAL_HANDLERS" "0"), SIGINT and SIGTERM arrive as the Quit kind
// at the next poll, with or without a window.
// A display that goes away (the X server ended) arrives as the DisplayLost
// kind; the process is not ended by the window system.

#include <cstdint>
#include <string>

union SDL_Event;

namespace ke
{
struct WindowSystemVersion
{
    int major = 0;
    int minor = 0;
    int patch = 0;
};

// The version the program was built against.
WindowSystemVersion GetWindowSystemVersion();

// Sets a hint before the start; false when the window system refused it.
bool SetWindowSystemHint(const char* name, const char* value);
// With eventsOnly only the event part starts (windowless runs); otherwise
// video, joysticks, gamepads and events. False with the reason in `error`,
// also when no display is found and only a video driver that shows nothing
// ("offscreen", "dummy") could start, unless SDL_VIDEODRIVER names it.
bool StartWindowSystem(bool eventsOnly, std::string& error);
// Stops every part of the window system; nothing when it was not started
// or when the display was lost.
void StopWindowSystem();

// The four lifecycle events, numbered as the window system numbers them.
enum class AppLifecycleEvent : uint32_t
{
    WillEnterBackground = 0x103,
    DidEnterBackground = 0x104,
    WillEnterForeground = 0x105,
    DidEnterForeground = 0x106,
};
using AppLifecycleHandler = void (*)(AppLifecycleEvent event, void* user);
// Installs a watch that calls the handler for the lifecycle events and lets
// every event through to the queue. One handler per user pointer.
void AddAppLifecycleWatch(AppLifecycleHandler handler, void* user);
void RemoveAppLifecycleWatch(AppLifecycleHandler handler, void* user);

// One polled event, sorted for the application's event loop.
struct PolledEvent
{
    enum class Kind
    {
        Quit,             // the window system asks the application to end
        DisplayLost,      // the display went away; `text` says how
        WorldLink,        // the world-link event; `text` holds the link
        ToggleFullScreen, // Alt+Return or F11 was pressed
        DropText,         // a text was dropped on the window; `text` holds it
        Other,            // every other event
    };
    Kind kind = Kind::Other;
    std::string text;
    // Valid until the next poll.
    const SDL_Event* event = nullptr;
};

// The next pending event; false when none is pending. The link text of a
// world-link event (user.data1, allocated with SDL_malloc by its poster) is
// copied out and freed here; the text of a dropped text is copied out, and
// the event's own copy is freed at the next poll.
bool PollEvent(PolledEvent& out);
// Called by the window when its display connection broke (on the thread
// whose window-system call noticed it): logs the error "Display lost: "
// and the reason once, and the next poll gives one DisplayLost event with
// the reason.
void ReportDisplayLost(const std::string& reason);
// Whether it was: the window is then not destroyed and StopWindowSystem
// does nothing (both would wait for the dead display's answers for ever).
bool IsDisplayLost();
} // namespace ke
