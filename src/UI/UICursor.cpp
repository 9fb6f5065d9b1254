// The cursor request of the UI manager, applied once per frame: the system
// cursors are made on first use (only once SDL's video is up) and a code
// without a cursor of its own, 11 and 17 among them, shows the arrow.

#include "UI/UI.h"

#include <SDL.h>

#include <array>

namespace ke::ui
{
namespace
{
SDL_Cursor* CursorFor(uint8_t code)
{
    static const std::array<SDL_SystemCursor, 10> kShapes{
        SDL_SYSTEM_CURSOR_ARROW,     SDL_SYSTEM_CURSOR_ARROW,     SDL_SYSTEM_CURSOR_CROSSHAIR,
        SDL_SYSTEM_CURSOR_IBEAM,     SDL_SYSTEM_CURSOR_HAND,      SDL_SYSTEM_CURSOR_SIZEALL,
        SDL_SYSTEM_CURSOR_SIZENWSE,  SDL_SYSTEM_CURSOR_SIZENESW,  SDL_SYSTEM_CURSOR_SIZENS,
        SDL_SYSTEM_CURSOR_SIZEWE};
    // Kept for the life of the program, like the window they belong to.
    static std::array<SDL_Cursor*, 10> cursors{};
    const size_t index = code < kShapes.size() ? code : 1;
    if (!cursors[index])
        cursors[index] = SDL_CreateSystemCursor(kShapes[index]);
    return cursors[index] ? cursors[index] : cursors[1];
}
} // namespace

void UI::ApplyCursorRequest()
{
    if (mCursorRequest == 0)
        return;
    const uint8_t code = mCursorRequest;
    mCursorRequest = 0;
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0)
        return;
    if (SDL_Cursor* cursor = CursorFor(code))
        SDL_SetCursor(cursor);
}
} // namespace ke::ui
