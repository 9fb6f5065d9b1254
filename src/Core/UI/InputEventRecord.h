#pragma once

// One recorded input event: a copy of the whole window-system event, real or
// synthetic, and the routing decision. Only code in Core/UI sees the window
// system's event layout.

#include "Core/UI/Input.h"

#include <SDL.h>

namespace ke
{
struct InputEventRecord
{
    SDL_Event event{};
    // Set by the routing pass when the event reaches the game; false when
    // recorded.
    bool gameFocused = false;
};
} // namespace ke
