/*
 * Turns a tool's command line into an adapter description and, for Vulkan alone, starts the window
 * system and opens the window whose native handles go into it. Prepare hands out a bare pointer to
 * the window this object owns, so the object has to outlive whatever uses the description.
 */
#include "Tools/Common/ToolAdapter.h"

#include "Core/Math/CommandLine.h"
#include "Core/UI/WindowSystem.h"
#include "Core/XNode/XNode.h"

#include <cstdio>
#include <string>

namespace ke
{
using graphics::AdapterType;

ToolAdapter::~ToolAdapter()
{
    // Members are destroyed only after this body has run, so the window is released by hand before
    // its window system stops.
    m_window.reset();
    if (m_windowSystem)
        StopWindowSystem();
}

int ToolAdapter::Prepare(const CommandLine& commandLine, graphics::AdapterDesc& desc)
{
    desc.type = AdapterType::Null;
    if (const std::string* device = commandLine.FindOption("render-device"))
    {
        int64_t value = 0;
        if (!XNode::StringToEnumKEType(KETypeOf<AdapterType>(), device->c_str(), value))
            return 2;
        desc.type = static_cast<AdapterType>(value);
    }
    desc.options.debugLevel = static_cast<uint8_t>(commandLine.GetOptionUInt("render-device-dbglvl", 1));
    desc.options.enableRTX = commandLine.HasOption("rtx");
    if (desc.type != AdapterType::Vulkan)
        return 0;
    std::string error;
    m_windowSystem = StartWindowSystem(false, error);
    if (!m_windowSystem)
    {
        std::fprintf(stderr, "%s: no window system: %s\n", m_tool, error.c_str());
        return 1;
    }
    m_window = std::make_unique<SystemWindow>(m_tool, false, false, TVector2<int>{64, 64});
    void* display = nullptr;
    unsigned long native = 0;
    if (m_window->GetSDLWindow() && m_window->GetNativeWindowParams(display, native))
    {
        desc.window = m_window.get();
        desc.nativeWindow = reinterpret_cast<void*>(native);
        desc.nativeInstance = display;
    }
    return 0;
}
} // namespace ke
