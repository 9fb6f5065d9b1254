// The native handles of the window. Kept apart because the window system's
// native header brings in X11's macros.

#include "Core/UI/SystemWindow.h"

#include "Core/System/Log.h"
#include "Core/UI/WindowSystem.h"

#include <SDL.h>
#include <SDL_syswm.h>

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xlib.h>
#include <dlfcn.h>
#endif

#if defined(SDL_VIDEO_DRIVER_X11)
namespace
{
// Xlib reports a broken connection to the X server first to the I/O error
// handler, then to the display's exit handler, whose default calls exit()
// from inside whatever Xlib call noticed it (with the program's threads
// still running). The exit handler is read before the I/O error handler
// runs, so each display has ours from the moment it is opened (below). It
// returns: the display stays dead but the program runs on, every later
// Xlib call on it returns at once, and the event poll reports the loss, so
// that the program closes as on SIGTERM.
void OnDisplayConnectionLost(Display* display, void*)
{
    const char* name = XDisplayString(display);
    ke::ReportDisplayLost(std::string("the connection to the X display ") + (name ? name : "?") + " broke");
}

// The default prints and leaves the rest to the exit handler.
int OnDisplayIOError(Display*)
{
    return 0;
}

using DisplayErrorHandler = int (*)(Display*, XErrorEvent*);
DisplayErrorHandler g_previousErrorHandler = nullptr;

// Once the connection broke, the GL driver reports the drawables it can no
// longer reach as protocol errors, and the default handler would exit() in
// the middle of a frame; those are dropped, all others go on as before.
int OnDisplayError(Display* display, XErrorEvent* event)
{
    if (ke::IsDisplayLost())
        return 0;
    return g_previousErrorHandler ? g_previousErrorHandler(display, event) : 0;
}
} // namespace

// Every connection the process opens, the window system's own included
// (SDL keeps more than the window's), gets the exit handler before any call
// can fail on it: the program exports this definition, so the libraries'
// calls reach it instead of Xlib's, which it calls.
extern "C" Display* XOpenDisplay(const char* name)
{
    using Open = Display* (*)(const char*);
    static const Open open = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "XOpenDisplay"));
    Display* display = open ? open(name) : nullptr;
    if (display)
        XSetIOErrorExitHandler(display, &OnDisplayConnectionLost, nullptr);
    return display;
}
#endif

namespace ke
{
void SystemWindow::WatchDisplayConnection() const
{
#if defined(SDL_VIDEO_DRIVER_X11)
    void* display = nullptr;
    unsigned long window = 0;
    if (!GetNativeWindowParams(display, window) || display == nullptr)
        return;
    XSetIOErrorExitHandler(static_cast<Display*>(display), &OnDisplayConnectionLost, nullptr);
    XSetIOErrorHandler(&OnDisplayIOError);
    const DisplayErrorHandler previous = XSetErrorHandler(&OnDisplayError);
    if (previous != &OnDisplayError)
        g_previousErrorHandler = previous;
#endif
}

bool SystemWindow::GetNativeWindowParams(void*& display, unsigned long& window) const
{
    display = nullptr;
    window = 0;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(m_window, &info) != SDL_TRUE)
    {
        KE_LOG_ERROR("SDL_GetWindowProperties failed : {}", SDL_GetError());
        return false;
    }
#if defined(SDL_VIDEO_DRIVER_X11)
    if (info.subsystem == SDL_SYSWM_X11)
    {
        display = info.info.x11.display;
        window = info.info.x11.window;
    }
#endif
    return true;
}
} // namespace ke
