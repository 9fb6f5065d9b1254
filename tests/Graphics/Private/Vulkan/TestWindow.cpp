/*
 * Opens, resizes and destroys one X11 window over its own display connection, syncing after
 * opening and resizing so that the server has handled the request before the caller goes on.
 */
#include "Graphics/Private/Vulkan/TestWindow.h"

#include <X11/Xlib.h>

namespace ke::test
{
bool TestWindow::Open(const std::string& displayName, uint32_t width, uint32_t height)
{
    Display* x = XOpenDisplay(displayName.c_str());
    if (!x)
        return false;
    display = x;
    window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, width, height, 0, 0, 0);
    XMapWindow(x, window);
    XSync(x, False);
    return true;
}

void TestWindow::Resize(uint32_t width, uint32_t height)
{
    XResizeWindow(static_cast<Display*>(display), window, width, height);
    XSync(static_cast<Display*>(display), False);
}

void TestWindow::Close()
{
    // Closing a window that never opened, or closing twice, does nothing.
    if (!display)
        return;
    XDestroyWindow(static_cast<Display*>(display), window);
    XCloseDisplay(static_cast<Display*>(display));
    display = nullptr;
    window = 0;
}
} // namespace ke::test
