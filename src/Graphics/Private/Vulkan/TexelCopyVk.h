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
//
// Depth24Stencil8 texels reach the caller as on OpenGL, 4 bytes a texel
// with the depth in the upper 24 bits and the stencil in the low 8; the
// device copies its two aspects apart, the depth as X8_D24 words (the depth
// in the low 24 bits) and the stencil as bytes. Depth32Stencil8X24 texels
// are 8 bytes, as on OpenGL: the float depth, then a word whose low byte is
// the stencil; the device copies the float depths and the stencil bytes.

#include "Core/Image/PixelFormat.h"

#include <cstddef>
#include <cstdint>

namespace ke::graphics::detail
{
uint32_t TexelBytesPerBlock(PixelFormat format);
// Whether the device copies the format's depth and stencil apart, and the
// bytes per texel of its depth copy then (else TexelBytesPerBlock).
bool CopiesDepthAndStencilApart(PixelFormat format);
uint32_t CopyBytesPerBlock(PixelFormat format);
bool CanConvertTexels(PixelFormat from, PixelFormat to);
// Rows of rowTexels texels (blocks for block formats) of `from` into `to`;
// false, copying nothing, for an unconvertible pair.
bool ConvertTexels(void* destination, PixelFormat to, size_t destinationRowPitch, size_t destinationSlicePitch,
                   const void* source, PixelFormat from, size_t sourceRowPitch, size_t sourceSlicePitch,
                   size_t rowTexels, uint32_t rows, uint32_t slices);
// `rows` rows of rowTexels texels of a format whose aspects the device
// copies apart into (Split) or out of (Join) the depth words and stencil
// bytes of the device's aspects.
void SplitDepthStencil(PixelFormat format, void* depth, size_t depthRowPitch, void* stencil, size_t stencilRowPitch,
                       const void* source, size_t sourceRowPitch, size_t rowTexels, size_t rows);
void JoinDepthStencil(PixelFormat format, void* destination, size_t destinationRowPitch, const void* depth,
                      size_t depthRowPitch, const void* stencil, size_t stencilRowPitch, size_t rowTexels,
                      size_t rows);
} // namespace ke::graphics::detail
