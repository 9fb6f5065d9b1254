// The native handles of the window. Kept apart because the window system's
// native header brings in X11's macros.

#include "Core/UI/SystemWindow.h"

#include "Core/System/Log.h"

#include <SDL.h>
#include <SDL_syswm.h>

namespace ke
{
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
