#pragma once

// A small X window of a benchmark's own for a back end that presents
// (Vulkan under xvfb-run with lavapipe). Without a display it stays closed
// and leaves the adapter description as it was.

#include "Graphics/Adapter.h"

#include <X11/Xlib.h>

namespace ke::bench
{
class XWindow
{
public:
    XWindow() = default;
    ~XWindow()
    {
        if (m_display)
        {
            XDestroyWindow(m_display, m_window);
            XCloseDisplay(m_display);
        }
    }
    XWindow(const XWindow&) = delete;
    XWindow& operator=(const XWindow&) = delete;

    // Opens the window and points `desc` at it; false without a display.
    bool Open(unsigned width, unsigned height, graphics::AdapterDesc& desc)
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            return false;
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, width, height, 0, 0, 0);
        XMapWindow(m_display, m_window);
        XSync(m_display, 0);
        desc.nativeWindow = reinterpret_cast<void*>(m_window);
        desc.nativeInstance = m_display;
        return true;
    }

private:
    Display* m_display = nullptr;
    unsigned long m_window = 0;
};
} // namespace ke::bench
