#pragma once

// The bytes a widget shows for a script's colour: each component clamped to
// 0..1 first (NaN counts as 0), so that 1.5 shows as 255 instead of
// wrapping round to 127 as the plain byte conversion does.

#include "Core/Math/Color.h"

namespace ke::ui
{
inline Colori ClampedColorBytes(const Colorf& color)
{
    const auto clamp = [](float c) { return c > 1.0F ? 1.0F : (c > 0.0F ? c : 0.0F); };
    return Colorf{clamp(color.r), clamp(color.g), clamp(color.b), clamp(color.a)}.ToColori();
}
} // namespace ke::ui
