#pragma once

// What keui's tools share to draw the UI: the background, the window size
// from "WxH", and the presenter's meshes drawn into a picture file.

#include "Graphics/Resources.h"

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
// Opaque black, the background that keui draws the UI over.
inline constexpr graphics::ClearValue kUIBackground{{0.0F, 0.0F, 0.0F, 1.0F}};

// Both sides positive; false for anything else.
bool ParseSize(const std::string& text, int32_t& width, int32_t& height);
// The presenter's meshes over black in a new width x height target, saved
// as a PNG; false, with a line on stderr, when that fails.
bool SaveUIPicture(renderer::Renderer& renderer, ui::UIMeshPresenter& presenter, int32_t width, int32_t height,
                   const std::string& path);
} // namespace ke::keui
