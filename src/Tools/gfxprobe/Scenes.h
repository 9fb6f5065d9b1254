#pragma once

// The scenes gfxprobe draws into the back buffer of its 256 x 256 window.
//
// transfer: the back buffer cleared to (0.2, 0.4, 0.6, 1); a 64 x 64 render
// target cleared red and blitted to (32, 96, 64, 64); a one-level 128 x 128
// RGBA8888 texture of eight vertical stripes 16 texels wide (black, red,
// green, yellow, blue, magenta, cyan, white from the left) used as a render
// target and blitted to (112, 64, 128, 128). Rectangles have their origin
// bottom left; both are centred vertically, so the picture reads the same
// top row first.
//
// quad: the same clear; a vertex-coloured triangle (red, green, blue
// corners) in the lower left quarter over a white texel; a UInt16-indexed
// quad over the upper right quarter showing a 256 x 256 checkerboard of 32
// texel cells (black at the texture's origin, yellow through the tint),
// sampled through generated mip maps with a Trilinear sampler. Both draws
// take the shared test shader's "Frame" block: an identity transform and the
// tint (1, 1, 1, 1) for the triangle, (1, 1, 0, 1) for the quad.
//
// compute (Vulkan): the shared shader's compute stage dispatched over a
// storage buffer of 64 values, read back into squares (0 1 4 9 16 ...).

#include "Graphics/Adapter.h"

#include <string>
#include <vector>

namespace ke::gfxprobe
{
// False, after a line on stderr, when a step of the scene failed.
bool DrawTransfer(graphics::IAdapter& adapter);
bool DrawQuad(graphics::IAdapter& adapter, const std::string& shaderSource);
bool RunCompute(graphics::IAdapter& adapter, const std::string& shaderSource, std::vector<uint32_t>& squares);
} // namespace ke::gfxprobe
