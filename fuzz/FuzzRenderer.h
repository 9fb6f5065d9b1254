#pragma once

// What the renderer's fuzz targets share: the process's renderer on the null
// adapter, and a saved tree marked for loading again.

#include "Core/Lua/CoreTypes.h"
#include "Core/XNode/XNode.h"
#include "Graphics/GraphicsTypes.h"
#include "Renderer/Renderer.h"
#include "Renderer/RendererEnums.h"

#include <memory>

namespace ke::fuzz
{
// Made once, with the types it needs registered, and set as the process's
// renderer; null when it cannot be made.
inline renderer::Renderer* NullRenderer()
{
    static const std::unique_ptr<renderer::Renderer> made = [] {
        RegisterCoreTypes();
        graphics::RegisterGraphicsTypes();
        renderer::RegisterRendererTypes();
        graphics::AdapterDesc desc;
        desc.type = graphics::AdapterType::Null;
        desc.options.debugLevel = 0;
        auto created = renderer::Renderer::Create(desc, "", nullptr, nullptr);
        renderer::SetRenderer(created.get());
        return created;
    }();
    return made.get();
}

inline void SetLoading(XNode& node)
{
    node.loading = true;
    for (auto& child : node.children)
        SetLoading(*child);
}
} // namespace ke::fuzz
