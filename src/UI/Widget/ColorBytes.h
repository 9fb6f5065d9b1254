#pragma once

// A script's fractions and colours as a widget takes them: each held to
// 0..1 first (NaN counts as 0), so that a colour of 1.5 shows as 255
// instead of wrapping round to 127 as the plain byte conversion does.

#include "Core/Math/Color.h"

#include <algorithm>

namespace ke::ui
{
// A script's fraction held to 0..1, NaN counting as 0 (std::clamp would
// pass a NaN on).
inline float UnitOrZero(float value)
{
    return value > 0.0F ? std::min(value, 1.0F) : 0.0F;
}

inline Colori ClampedColorBytes(const Colorf& color)
{
    return Colorf{UnitOrZero(color.r), UnitOrZero(color.g), UnitOrZero(color.b), UnitOrZero(color.a)}.ToColori();
}
} // namespace ke::ui
