#pragma once

// Helpers of the window and input code that stay inside Core/UI.

#include "Core/Math/Vector.h"
#include "Core/UI/SystemWindow.h"

#include <optional>
#include <vector>

namespace ke::ui::detail
{
// The scale of the window's display: its DPI over 96. 0 when the window
// system does not know it.
float WindowDisplayScale(SDL_Window* window);

struct DisplayModeEntry
{
    int32_t width = 0;
    int32_t height = 0;
    float refreshRate = 0.0f;
};

// Groups a display's modes by size (entries of an empty size are skipped):
// each group has the highest rate and every distinct rate, highest first;
// groups sorted by width, then height, then rate, all descending.
std::vector<SystemWindow::VideoMode> GroupVideoModes(const std::vector<DisplayModeEntry>& modes);

// The window size that keeps the physical size when the content scale goes
// from `from` to `to` (rounded); nothing when a scale is not positive, the
// scales are equal, or the size would be empty or stay the same.
std::optional<TVector2<int>> SizeForContentScale(float from, float to, TVector2<int> size);
} // namespace ke::ui::detail
