#pragma once

// The graphics types registered once for the whole test binary: every test
// that needs value names of the graphics enumerations calls this first.

#include "Graphics/GraphicsTypes.h"

#include <mutex>

namespace ke::test
{
inline void EnsureGraphicsTypes()
{
    static std::once_flag once;
    std::call_once(once, [] { ke::graphics::RegisterGraphicsTypes(); });
}
} // namespace ke::test
