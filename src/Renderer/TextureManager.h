#pragma once

// TextureManager: encoded image files, or encoded images held in memory,
// turned into adapter textures and kept by name (the name given with the
// bytes, or the file path, compared byte for byte), so that a texture asked
// for twice is decoded and uploaded once. Both forms share one cache.
//
// Decoding is stb_image's, flipped per thread (the first texture row is the
// picture's bottom row); Radiance HDR files decode to 32-bit floats (R32f,
// RGB32f, RGBA32f), everything else to bytes (A8, RGB888, RGBA8888), with
// the file's channel count. Three-channel pixels go to a four-channel
// texture, the adapter converting on upload. A two-channel picture is
// refused before the adapter: "TextureManager: the image '{}' has two
// channels, which no texture format holds".
//
// Failures return null and cache nothing: "Failed to load image from memory
// due to {}.", "Failed to load image from {} due to {}." (the path first;
// "can't fopen" for a file that does not read), "Failed to create texture
// resource.". The returned texture is borrowed: it stays valid while the
// manager lives. Rendering thread only.

#include "Graphics/Objects.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace ke::renderer
{
class Renderer;

class TextureManager
{
public:
    explicit TextureManager(Renderer* owner) : renderer(owner) {}

    graphics::ITexture* RequestTexture(const std::string& name, const uint8_t* bytes, size_t count,
                                       bool generateMipMaps);
    graphics::ITexture* RequestTexture(const std::string& path, bool generateMipMaps);

    Renderer* renderer = nullptr;
    std::unordered_map<std::string, graphics::RefPtr<graphics::ITexture>> cache;

private:
    // Decodes and uploads; `path` says which failure line to write.
    graphics::ITexture* Create(const std::string& key, const uint8_t* bytes, size_t count, bool generateMipMaps,
                               bool fromFile);
};
} // namespace ke::renderer
