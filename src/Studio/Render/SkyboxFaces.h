#pragma once

// The studio's cloud sky box as one cube texture: the six images
// "Studio/Textures/skybox/clouds_{posx,negx,posy,negy,posz,negz}.bmp" below
// the data folder, put back to back in that face order (+X, -X, +Y, -Y, +Z,
// -Z) and uploaded in their own pixel format into an RGBA8888 cube of their
// size, sampled and written only.
//
// Null, and the caller goes without a sky box: when a face does not load or
// the faces are of different pixel formats (no message: the images' own
// lines say why); when faces of one format differ in size ("Sky box face
// '{}' is {}x{}, but '{}' is {}x{}", one line); when the adapter makes no
// texture ("Failed to create target texture for RTX rendering", the line
// of the ray-tracing scene that uses it). Main dispatcher thread only.

#include "Graphics/Objects.h"

#include <string>

namespace ke::graphics
{
class IAdapter;
} // namespace ke::graphics

namespace ke::studio
{
graphics::RefPtr<graphics::ITexture> CreateCloudSkyboxTexture(graphics::IAdapter& adapter,
                                                              const std::string& dataFolder,
                                                              const char* textureName);
} // namespace ke::studio
