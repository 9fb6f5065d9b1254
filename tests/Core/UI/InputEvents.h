#pragma once

// Synthetic window-system events for the input tests, and a frame that
// feeds them through the input state the way the client does when no
// interface takes anything.

#include "Core/UI/Input.h"
#include "Core/UI/InputEventRecord.h"

#include <SDL.h>

#include <cstring>
#include <initializer_list>

namespace ke::test
{
inline SDL_Event Zeroed(uint32_t type)
{
    SDL_Event event;
    std::memset(&event, 0, sizeof event);
    event.type = type;
    return event;
}

inline SDL_Event KeyEvent(uint32_t type, SDL_Scancode scancode, SDL_Keycode key = 0, bool repeat = false)
{
    SDL_Event event = Zeroed(type);
    event.key.keysym.scancode = scancode;
    event.key.keysym.sym = key;
    event.key.repeat = repeat ? 1 : 0;
    return event;
}

inline SDL_Event KeyDown(SDL_Scancode scancode, SDL_Keycode key = 0, bool repeat = false)
{
    return KeyEvent(SDL_KEYDOWN, scancode, key, repeat);
}

inline SDL_Event KeyUp(SDL_Scancode scancode, SDL_Keycode key = 0)
{
    return KeyEvent(SDL_KEYUP, scancode, key);
}

inline SDL_Event ButtonEvent(uint32_t type, uint8_t button, int x, int y)
{
    SDL_Event event = Zeroed(type);
    event.button.button = button;
    event.button.x = x;
    event.button.y = y;
    return event;
}

inline SDL_Event Motion(int x, int y, int dx, int dy)
{
    SDL_Event event = Zeroed(SDL_MOUSEMOTION);
    event.motion.x = x;
    event.motion.y = y;
    event.motion.xrel = dx;
    event.motion.yrel = dy;
    return event;
}

inline SDL_Event Wheel(int steps)
{
    SDL_Event event = Zeroed(SDL_MOUSEWHEEL);
    event.wheel.y = steps;
    return event;
}

inline SDL_Event Finger(uint32_t type, int64_t id, float x, float y)
{
    SDL_Event event = Zeroed(type);
    event.tfinger.fingerId = id;
    event.tfinger.x = x;
    event.tfinger.y = y;
    return event;
}

// One frame: opens it, records the events and routes every one of them to
// the game, with the shortcut tracking of keys no interface takes.
inline void RunFrame(Input& input, std::initializer_list<SDL_Event> events = {})
{
    input.BeginFrame();
    for (const SDL_Event& event : events)
        input.RecordEvent(event);
    input.BeginRouting();
    while (InputEventRecord* record = input.NextEvent())
    {
        if (record->event.type == SDL_KEYDOWN || record->event.type == SDL_KEYUP)
            input.TrackShortcutKey(record->event);
        record->gameFocused = true;
        input.ProcessEvent(record->event);
    }
}
} // namespace ke::test
