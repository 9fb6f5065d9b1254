#pragma once

// What the renderer's fuzz targets share: the core, graphics and renderer
// types registered once per process, and a saved tree marked for loading
// again.

#include "Core/KEType/CoreTypes.h"
#include "Core/XNode/XNode.h"
#include "Graphics/GraphicsTypes.h"
#include "Renderer/RendererEnums.h"

namespace ke::fuzz
{
inline void EnsureRendererTypes()
{
    static const bool registered = [] {
        RegisterCoreTypes();
        ke::graphics::RegisterGraphicsTypes();
        ke::renderer::RegisterRendererTypes();
        return true;
    }();
    (void)registered;
}

inline void SetLoading(XNode& node)
{
    node.loading = true;
    for (auto& child : node.children)
        SetLoading(*child);
}
} // namespace ke::fuzz
