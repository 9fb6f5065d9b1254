#pragma once

// The graphics adapter of the process's renderer, or null while no renderer
// exists.

#include "Graphics/Adapter.h"
#include "Renderer/Renderer.h"

namespace ke::studio
{
inline graphics::IAdapter* CurrentAdapter()
{
    renderer::Renderer* renderer = renderer::GetRenderer();
    return renderer != nullptr ? renderer->adapter.get() : nullptr;
}
} // namespace ke::studio
