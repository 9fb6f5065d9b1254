#pragma once

// Colour value types. ke::Colorf is the script-visible "Color": four floats
// that nothing clamps, (0, 0, 0, 0) by default.

namespace ke
{
struct Colorf
{
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 0.0f;
};
} // namespace ke
