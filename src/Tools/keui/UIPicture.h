#pragma once

// What keui's show and run share to draw the UI: the window size from
// "WxH", and the presenter's meshes drawn into a picture file.

#include <cstdint>
#include <string>

namespace ke::renderer
{
class Renderer;
}

namespace ke::ui
{
class UIMeshPresenter;
}

namespace ke::keui
{
// Both sides positive; false for anything else.
bool ParseSize(const std::string& text, int32_t& width, int32_t& height);
// The presenter's meshes over black in a new width x height target, saved
// as a PNG; false, with a line on stderr, when that fails.
bool SaveUIPicture(renderer::Renderer& renderer, ui::UIMeshPresenter& presenter, int32_t width, int32_t height,
                   const std::string& path);
} // namespace ke::keui
