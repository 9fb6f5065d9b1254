#pragma once

// The input state is one per process, so a UI test that routes or injects
// input lets go of everything before the next test starts. ReleaseAll only
// releases what the game side holds; a key or button that the routing walk
// saw but that never went on to ProcessEvent (the interface took it, or the
// test only routed it) stays held on the routed side, where the UI reads
// Shift, Ctrl and the mouse buttons, until it gets its own release.

#include "Core/UI/Input.h"
#include "Core/UI/InputEventRecord.h"

#include <SDL.h>

#include <cstdint>
#include <set>

namespace ke::test
{
// Drops the queued input, releases every key, button and finger on both
// sides in one frame, and opens a second frame so that no release edge is
// left over either.
inline void ReleaseAllInput()
{
    ke::Input& input = ke::Input::Instance();
    input.ClearInjected();
    for (const uint32_t key : std::set<uint32_t>(input.RoutedKeysHeld()))
    {
        SDL_Event up{};
        up.type = SDL_KEYUP;
        up.key.keysym.sym = static_cast<SDL_Keycode>(key);
        up.key.keysym.scancode = SDL_GetScancodeFromKey(static_cast<SDL_Keycode>(key));
        input.QueueInjectedEvent(up);
    }
    for (const uint8_t button : std::set<uint8_t>(input.RoutedButtonsHeld()))
    {
        SDL_Event up{};
        up.type = SDL_MOUSEBUTTONUP;
        up.button.button = button;
        up.button.x = input.RoutedMousePos().x;
        up.button.y = input.RoutedMousePos().y;
        input.QueueInjectedEvent(up);
    }
    for (int frame = 0; frame < 2; ++frame)
    {
        input.BeginFrame();
        input.BeginRouting();
        while (ke::InputEventRecord* record = input.NextEvent())
            input.ProcessEvent(record->event);
    }
}
} // namespace ke::test
