#pragma once

// keui run --xdotool: the script's input events go through a real X window
// instead of being injected. keui.Event asks xdotool for the mouse, key or
// typed text, then runs the client's poll and routing until the window
// system delivered it, so a script checks the same cases both ways.

#include "Core/UI/SystemWindow.h"

#include <SDL.h>

#include <memory>
#include <string>
#include <vector>

namespace ke::ui
{
class UI;
}

namespace ke::keui
{
class RealInput
{
public:
    // Opens the window (width x height pixels) and waits until it is shown
    // and holds the keyboard focus; false (with a message on stderr) when
    // there is no X server or xdotool failed.
    bool Open(int32_t width, int32_t height);
    ~RealInput();

    // The event that SDL would have been given: xdotool performs it and
    // the UI gets every event the window system sends until that one came.
    // True when the UI consumed it.
    bool Send(ui::UI& ui, const SDL_Event& event);

private:
    bool Xdotool(const std::vector<std::string>& arguments) const;
    // Polls and routes one frame's events; true when one of type `type`
    // (and, for text, the whole awaited text) arrived.
    bool RouteFrame(ui::UI& ui, uint32_t type, std::string& awaitedText, bool& consumed);

    std::unique_ptr<SystemWindow> m_window;
    unsigned long m_xwindow = 0;
    int32_t m_pointerX = -1;
    int32_t m_pointerY = -1;
};
} // namespace ke::keui
