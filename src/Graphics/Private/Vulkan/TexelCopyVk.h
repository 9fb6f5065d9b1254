#pragma once

// The pixel layouts of the Vulkan back end's texture transfers: bytes per
// block as the staging buffers hold them (Depth24 is 4 bytes a texel, the
// D24X8 layout), and the copy of texel rows between the caller's format and
// the texture's device layout. Supported pairs: equal formats and formats of
// one layout (RGBA8888 and SRGB888A8, RGB888 and SRGB888) copy as they are;
// any two of the 8-bit colour formats RGBA8888, SRGB888A8, BGRA8888, RGB888,
// SRGB888 and BGR888 reorder their channels (a missing alpha reads as 255);
// RGB10A2 keeps its bytes in the GL layout (red in the low bits) and is
// repacked to and from the device's A2R10G10B10; other uncompressed pairs
// that the common pixel converters know (RGBA5551, RGB565, RGBA4444 and
// RGBA8888 among one another, ...) go through them, the device holding those
// packed formats in the same bit layout. Anything else is not convertible.

#include "Core/Image/PixelFormat.h"

#include <cstddef>
#include <cstdint>

namespace ke::graphics::detail
{
uint32_t TexelBytesPerBlock(PixelFormat format);
bool CanConvertTexels(PixelFormat from, PixelFormat to);
// Rows of rowTexels texels (blocks for block formats) of `from` into `to`;
// false, copying nothing, for an unconvertible pair.
bool ConvertTexels(void* destination, PixelFormat to, size_t destinationRowPitch, size_t destinationSlicePitch,
                   const void* source, PixelFormat from, size_t sourceRowPitch, size_t sourceSlicePitch,
                   size_t rowTexels, uint32_t rows, uint32_t slices);
} // namespace ke::graphics::detail
