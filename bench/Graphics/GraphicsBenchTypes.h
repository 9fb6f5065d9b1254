#pragma once

// The graphics type registrations, once per benchmark process whichever
// benchmark asks first (a second registration throws).

#include "Graphics/GraphicsTypes.h"

namespace ke::bench
{
inline void RegisterGraphicsBenchTypes()
{
    static const bool registered = [] {
        ke::graphics::RegisterGraphicsTypes();
        return true;
    }();
    (void)registered;
}
} // namespace ke::bench
