#pragma once

// A Vulkan adapter that presents to a small X window of its own, for the
// benchmarks that need a real device (run under xvfb-run with lavapipe).
// Without a display, or when the adapter cannot start, `adapter` is empty.

#include "Graphics/Adapter.h"

#include <X11/Xlib.h>

namespace ke::bench
{
class VulkanWindow
{
public:
    // `registerTypes` runs first: the adapter needs the caller's types.
    VulkanWindow(void (*registerTypes)(), unsigned width, unsigned height, graphics::VSyncMode vsync)
    {
        registerTypes();
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            return;
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, width, height, 0, 0, 0);
        XMapWindow(m_display, m_window);
        XSync(m_display, 0);
        graphics::AdapterDesc desc;
        desc.type = graphics::AdapterType::Vulkan;
        desc.options.debugLevel = 0;
        desc.options.vsyncMode = vsync;
        desc.nativeWindow = reinterpret_cast<void*>(m_window);
        desc.nativeInstance = m_display;
        adapter = graphics::CreateAdapter(desc);
    }
    ~VulkanWindow()
    {
        adapter.reset();
        if (m_display)
        {
            XDestroyWindow(m_display, m_window);
            XCloseDisplay(m_display);
        }
    }
    VulkanWindow(const VulkanWindow&) = delete;
    VulkanWindow& operator=(const VulkanWindow&) = delete;

    graphics::AdapterPtr adapter;

private:
    Display* m_display = nullptr;
    unsigned long m_window = 0;
};
} // namespace ke::bench
