#pragma once

// A Vulkan adapter that presents to a small X window of its own, for the
// benchmarks that need a real device (run under xvfb-run with lavapipe).
// Without a display, or when the adapter cannot start, `adapter` is empty.

#include "Graphics/Adapter.h"
#include "Support/XWindow.h"

namespace ke::bench
{
class VulkanWindow
{
public:
    // `registerTypes` runs first: the adapter needs the caller's types.
    VulkanWindow(void (*registerTypes)(), unsigned width, unsigned height, graphics::VSyncMode vsync)
    {
        registerTypes();
        graphics::AdapterDesc desc;
        desc.type = graphics::AdapterType::Vulkan;
        desc.options.debugLevel = 0;
        desc.options.vsyncMode = vsync;
        if (m_window.Open(width, height, desc))
            adapter = graphics::CreateAdapter(desc);
    }
    ~VulkanWindow() { adapter.reset(); }
    VulkanWindow(const VulkanWindow&) = delete;
    VulkanWindow& operator=(const VulkanWindow&) = delete;

    graphics::AdapterPtr adapter;

private:
    XWindow m_window;
};
} // namespace ke::bench
