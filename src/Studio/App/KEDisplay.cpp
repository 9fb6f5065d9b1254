/*
 * Answers the scripts' questions about the window and its display by asking SDL anew on each call,
 * with fixed fallback values when there is no window.
 */
#include "Core/UI/SystemWindow.h"
#include "Studio/App/Context.h"
#include "Studio/App/KE.h"

#include <SDL.h>

namespace ke::studio
{
namespace
{
SDL_Window* NativeWindow()
{
    const SystemWindow* window = GetContext().GetSystemWindow();
    return window ? window->GetSDLWindow() : nullptr;
}
} // namespace

float KE::GetDisplayScale()
{
    const SystemWindow* window = GetContext().GetSystemWindow();
    return window ? window->GetContentScale() : 1.0f;
}

std::array<int32_t, 4> KE::GetSafeArea()
{
    SDL_Window* window = NativeWindow();
    if (!window)
        return {0, 0, 0, 0};
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(window, &width, &height);
    return {0, 0, width, height};
}

std::array<int32_t, 4> KE::GetSafeRect()
{
    // Turns sizes into edges: an area of 0, 0, 1600, 900 gives right 1600 and bottom 900.
    const std::array<int32_t, 4> area = GetSafeArea();
    return {area[0], area[1], area[0] + area[2], area[1] + area[3]};
}

std::array<int32_t, 4> KE::GetDisplayUsableArea()
{
    SDL_Window* window = NativeWindow();
    if (!window)
        return {0, 0, 0, 0};
    // SDL reports failure as a negative index, which must not reach the bounds query. Only the
    // size is tested below, since a display left of or above the primary one has a negative x or
    // y.
    const int display = SDL_GetWindowDisplayIndex(window);
    SDL_Rect bounds{};
    if (display < 0 || SDL_GetDisplayUsableBounds(display, &bounds) != 0 || bounds.w <= 0 || bounds.h <= 0)
        return {0, 0, 0, 0};
    return {bounds.x, bounds.y, bounds.w, bounds.h};
}
} // namespace ke::studio
