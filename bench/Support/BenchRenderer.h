#pragma once

// A renderer for the benchmarks on one back end: null, OpenGL (windowless,
// llvmpipe) or Vulkan, which presents to a small X window of its own (run
// under xvfb-run with lavapipe). The core, graphics and renderer types are
// registered once a process. `renderer` is empty when the back end cannot
// start; the caller makes it current (ke::renderer::SetRenderer).
// NullRenderer is a process-wide null renderer, made current.

#include "Core/Lua/CoreTypes.h"
#include "Graphics/Adapter.h"
#include "Graphics/GraphicsTypes.h"
#include "Renderer/Renderer.h"
#include "Renderer/RendererEnums.h"
#include "Support/XWindow.h"

#include <memory>

namespace ke::bench
{
class BenchRenderer
{
public:
    explicit BenchRenderer(graphics::AdapterType type, unsigned width = 64, unsigned height = 64)
    {
        static const bool registered = [] {
            RegisterCoreTypes();
            graphics::RegisterGraphicsTypes();
            renderer::RegisterRendererTypes();
            return true;
        }();
        (void)registered;
        graphics::AdapterDesc desc;
        desc.type = type;
        desc.options.debugLevel = 0;
        desc.options.vsyncMode = graphics::VSyncMode::Disabled;
        if (type == graphics::AdapterType::Vulkan && !m_window.Open(width, height, desc))
            return;
        renderer = renderer::Renderer::Create(desc, "", nullptr, nullptr);
    }
    ~BenchRenderer() { renderer.reset(); }
    BenchRenderer(const BenchRenderer&) = delete;
    BenchRenderer& operator=(const BenchRenderer&) = delete;

    std::unique_ptr<renderer::Renderer> renderer;

private:
    XWindow m_window;
};

inline renderer::Renderer* NullRenderer()
{
    static BenchRenderer null(graphics::AdapterType::Null);
    renderer::SetRenderer(null.renderer.get());
    return null.renderer.get();
}
} // namespace ke::bench
