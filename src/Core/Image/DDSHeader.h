#pragma once

// The DDS header's fields, shared inside Core/Image by the file kind
// detection (ImageFileKind.cpp) and the level reader (ImageDDSPVR.cpp).
// Offsets are from the start of the file ("DDS " included): 8 header flags,
// 12 height, 16 width, 28 mip count, 80 pixel-format flags, 84 FourCC, 88
// bit count, 92 the four channel masks, 108 caps, 112 caps 2; with the
// "DX10" FourCC the extended header follows, its DXGI format at 128.

#include <cstddef>
#include <cstdint>

namespace ke
{
inline constexpr size_t kDDSHeaderSize = 128;
inline constexpr size_t kDDSExtendedHeaderSize = 148;
inline constexpr size_t kDDSPixelFlagsOffset = 80;
inline constexpr size_t kDDSFourCCOffset = 84;
inline constexpr size_t kDDSBitCountOffset = 88;
inline constexpr size_t kDDSMasksOffset = 92;
inline constexpr size_t kDDSDxgiFormatOffset = 128;

// Header flags.
inline constexpr uint32_t kDDSMipCountValid = 0x20000;
// Pixel-format flags.
inline constexpr uint32_t kDDSAlphaPixels = 0x1;
inline constexpr uint32_t kDDSFourCCValid = 0x4;
inline constexpr uint32_t kDDSRGBWithMasks = 0x40;
// The FourCC of the extended header.
inline constexpr uint32_t kDDSDX10 = 0x30315844; // "DX10"
// Caps and caps 2.
inline constexpr uint32_t kDDSComplexSurface = 0x8;
inline constexpr uint32_t kDDSAllCubeFaces = 0xFE00;
} // namespace ke
