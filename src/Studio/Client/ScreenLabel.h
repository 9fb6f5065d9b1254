#pragma once

// One text that client scripts asked to show over the 3D view
// (Client:WriteToScreen), queued until its time runs out.

#include "Core/Math/Color.h"
#include "Core/Math/Vector.h"
#include "Core/Script/Bind/LuaBind.h"

#include <string>

namespace ke::studio
{
struct ScreenLabel
{
    std::string text;
    // Fractions of the view: (0, 0) top-left, (1, 1) bottom-right.
    TVector2<float> pos{0.0f, 0.0f};
    // The point of the text that sits at pos, as fractions of the text.
    TVector2<float> anchor{0.5f, 0.5f};
    Colorf color{1.0f, 1.0f, 1.0f, 1.0f};
    // Drawn only while its alpha is above 0.
    Colorf outlineColor{0.0f, 0.0f, 0.0f, 1.0f};
    // The font scales by 1 + 0.3 x size.
    float size = 1.0f;
    // Seconds left; the label goes once this falls below 0.
    float time = 0.0f;
    float outlineWidth = 3.0f;
    Colorf shadowColor{0.0f, 0.0f, 0.0f, 0.0f};
    TVector2<float> shadowOffset{2.0f, 2.0f};
    float shadowSoftness = 2.0f;
    // The table of the table form: its other string keys are label widget
    // properties. Released before the Lua state that made it closes.
    lua::Reference properties;
};
} // namespace ke::studio
