#pragma once

// The core, graphics and renderer type registrations, once per benchmark
// process whichever benchmark asks first.

#include "Core/KEType/CoreTypes.h"
#include "Graphics/GraphicsTypes.h"
#include "Renderer/RendererEnums.h"

namespace ke::bench
{
inline void RegisterRendererBenchTypes()
{
    static const bool registered = [] {
        RegisterCoreTypes();
        ke::graphics::RegisterGraphicsTypes();
        ke::renderer::RegisterRendererTypes();
        return true;
    }();
    (void)registered;
}
} // namespace ke::bench
