// The native handles of the window. Kept apart because the window system's
// native header brings in X11's macros.

#include "Core/UI/SystemWindow.h"

#include "Core/System/Log.h"
#include "Core/UI/WindowSystem.h"

#include <SDL.h>
#include <SDL_syswm.h>

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xlib.h>
#endif

namespace ke
{
#if defined(SDL_VIDEO_DRIVER_X11)
namespace
{
// Xlib calls this once the connection to the X server broke. Returning (in
// place of the default, which calls exit() from inside whatever Xlib call
// noticed it) leaves the display dead but the program running: every later
// Xlib call on it returns at once, and the event poll reports the loss.
void OnDisplayConnectionLost(Display* display, void*)
{
    const char* name = XDisplayString(display);
    ReportDisplayLost(std::string("the connection to the X display ") + (name ? name : "?") + " broke");
}
} // namespace
#endif

void SystemWindow::WatchDisplayConnection() const
{
#if defined(SDL_VIDEO_DRIVER_X11)
    void* display = nullptr;
    unsigned long window = 0;
    if (GetNativeWindowParams(display, window) && display != nullptr)
        XSetIOErrorExitHandler(static_cast<Display*>(display), &OnDisplayConnectionLost, nullptr);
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
