#pragma once

// The pixel budget of the image decoding targets: larger pictures only cost
// memory and time, and their headers go through the same code as small ones.

#include "Core/Image/Image.h"
#include "Core/Image/ImageInternal.h"

#include <stb/stb_image.h>

#include <cstddef>
#include <cstdint>

namespace ke::fuzz
{
inline constexpr uint64_t kMaxImagePixels = uint64_t(1) << 22;

// Whether the bytes claim more pixels than the budget.
inline bool ClaimsTooManyPixels(const uint8_t* data, size_t size)
{
    TVector2<int> extent;
    PixelFormat format = PixelFormat::Unknown;
    if (Image::ReadInfoFromMemory(data, size, extent, format))
        return uint64_t(extent.x) * uint64_t(extent.y) > kMaxImagePixels;
    // Asked directly only where the decoder would ask too (two-channel
    // pictures, which the header reader refuses): stb_image's own header
    // readers fail on bytes that the decoder refuses first.
    int width = 0, height = 0, channels = 0;
    if (size <= size_t(INT32_MAX) && !image::detail::StbRefusalReason(data, size) &&
        stbi_info_from_memory(data, int(size), &width, &height, &channels))
        return uint64_t(width) * uint64_t(height) > kMaxImagePixels;
    return false;
}
} // namespace ke::fuzz
