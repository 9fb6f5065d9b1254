/*
 * Passes text to and from SDL's clipboard, turning its status codes and C strings into a bool and
 * std::string.
 */
#include "Core/UI/Clipboard.h"

#include <SDL.h>

namespace ke::ui
{
bool SetClipboardText(const std::string& text, std::string& error)
{
    if (SDL_SetClipboardText(text.c_str()) == 0)
        return true;
    error = SDL_GetError();
    return false;
}

std::string GetClipboardText()
{
    char* text = SDL_GetClipboardText();
    if (!text)
        return {};
    // Copied first, because SDL's buffer is freed on the next line.
    std::string result(text);
    SDL_free(text);
    return result;
}
} // namespace ke::ui
