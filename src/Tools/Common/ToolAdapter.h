#pragma once

// The graphics back end of a command-line tool: "render-device" names it
// (Null when absent), "render-device-dbglvl" its debug level (1 by default),
// "rtx" switches its ray tracing on as in the studio.
// Vulkan presents to a surface, so it gets a small window of its own; OpenGL
// and the null back end run without one. The window and the window system
// live as long as this object.

#include "Core/UI/SystemWindow.h"
#include "Graphics/Adapter.h"

#include <memory>

namespace ke
{
class CommandLine;

class ToolAdapter
{
public:
    explicit ToolAdapter(const char* tool) : m_tool(tool) {}
    ~ToolAdapter();
    ToolAdapter(const ToolAdapter&) = delete;
    ToolAdapter& operator=(const ToolAdapter&) = delete;

    // Fills the description's type, debug level and window. Gives 0, or the
    // tool's exit code: 2 for an unknown back end name (the enum lookup logs
    // it), 1 when Vulkan finds no window system ("<tool>: no window system: ").
    int Prepare(const CommandLine& commandLine, graphics::AdapterDesc& desc);

private:
    const char* m_tool;
    std::unique_ptr<SystemWindow> m_window;
    bool m_windowSystem = false;
};
} // namespace ke
