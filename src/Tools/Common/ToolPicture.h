#pragma once

// A tool's drawn picture on disk: an RGBA8888 colour texture read back
// from the adapter and written as a PNG file, top row first (OpenGL reads
// the bottom row first, so its rows are turned over).
//
// A target that a view was drawn into holds the view bottom row first on
// OpenGL and top row first on the other back ends (the Vulkan shaders turn
// clip-space y over).

#include "Graphics/Adapter.h"

#include <cstdint>
#include <span>
#include <string>

namespace ke
{
bool ViewBottomRowFirst(const graphics::IAdapter& adapter);

// False when the texture cannot be read or the file not written. Saved as a
// texture, a target that a view was drawn into shows the view upside down on
// every back end; with viewRows its rows are turned over so that the
// picture shows the view upright.
bool SaveTexturePicture(graphics::IAdapter& adapter, graphics::ITexture* texture, uint32_t width,
                        uint32_t height, const std::string& output, bool viewRows = false);
// The textures side by side in one picture, the first at the left; each
// width x height.
bool SaveTexturePictures(graphics::IAdapter& adapter, std::span<graphics::ITexture* const> textures, uint32_t width,
                         uint32_t height, const std::string& output, bool viewRows);
inline bool SaveTexturePicture(graphics::IAdapter& adapter, graphics::ITexture* texture, uint32_t size,
                               const std::string& output)
{
    return SaveTexturePicture(adapter, texture, size, size, output);
}
} // namespace ke
