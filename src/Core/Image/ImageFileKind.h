#pragma once

// Which reader an image file needs, told from its first bytes, and the pixel
// format of a DDS or PVR texture file. Pure functions of the bytes: they read
// only the bytes they are given, so a short or truncated file is safe to
// pass.

#include "Core/Image/PixelFormat.h"

#include <cstdint>
#include <span>

namespace ke
{
enum class ImageFileKind : int32_t
{
    // None of the tags below; the loader goes by the file name and content.
    Unknown = 0,
    // "DDS " at byte 0.
    DDS = 1,
    // "PVR!" at byte 44 (the older PVR layout), when byte 0 holds no tag.
    PVR2 = 2,
    // "PVR" and the byte 3 at byte 0.
    PVR3 = 3,
    // A classic TIFF header of either byte order at byte 0.
    TIFF = 4,
};

// Unknown for data shorter than four bytes; the "PVR!" tag at byte 44 is
// looked for only when the data holds all 48 bytes.
ImageFileKind GetImageFileKind(std::span<const uint8_t> data);

// The pixel format of a file that begins with a version 3 PVR header;
// Unknown for a format this program does not read, or for data shorter than
// the 24 bytes that hold the format fields.
PixelFormat GetPVR3PixelFormat(std::span<const uint8_t> header);

// The pixel format of a file that begins with a legacy (version 2) PVR
// header; Unknown for a pixel-type code this program does not read, or for
// data shorter than the 20 bytes that hold the flags word.
PixelFormat GetPVR2PixelFormat(std::span<const uint8_t> header);

// The pixel format of a DDS file: by the DXGI format of a "DX10" extension
// header, else by the bit count and masks of an uncompressed RGB file, else
// by the FourCC ("DXT1" with the alpha-pixels flag is DXT1_with_ALPHA).
// Unknown for a format this program does not read, and when the header is
// not all there (128 bytes, 148 with the extension header).
PixelFormat GetDDSPixelFormat(std::span<const uint8_t> file);
} // namespace ke
