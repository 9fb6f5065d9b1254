#pragma once

// The pixel formats an image can be held in. The values are stored in files
// and seen by scripts, so they never change; a new format goes at the end.
//
// Each format has a fixed descriptor telling how many bytes a pixel (or a
// compressed block) takes, and a bits-per-pixel count. The descriptors are
// constant data: every lookup may run on any thread. A format's name is the
// one the type registry holds for it ("RGB888", without the descriptor's
// prefix); the registry is filled at start-up, before any name is asked for.

#include <cstdint>
#include <string>

namespace ke
{
enum class PixelFormat : int32_t
{
    Unknown = 0,
    RGB888 = 1,
    RGBA8888 = 2,
    RGB565 = 3,
    RGBA5551 = 4,
    RGBA4444 = 5,
    RGB10A2 = 6,
    BGR888 = 7,
    BGRA8888 = 8,
    SRGB888 = 9,
    SRGB888A8 = 10,
    Depth16 = 11,
    Depth24 = 12,
    Depth32 = 13,
    Depth24Stencil8 = 14,
    Depth32Stencil8X24 = 15,
    A8 = 16,
    LA88 = 17,
    RGB16U = 18,
    RGBA16U = 19,
    R32f = 20,
    RGB32f = 21,
    RGBA32f = 22,
    R16f = 23,
    RGB16f = 24,
    RGBA16f = 25,
    DXT1 = 26,
    DXT1_with_ALPHA = 27,
    DXT3 = 28,
    DXT5 = 29,
    ATC_RGB = 30,
    ATC_RGBEA = 31,
    ATC_RGBIA = 32,
    ETC_RGB = 33,
    ETC2_RGB = 34,
    ETC2_RGBA_PUNCHTHROUGH_ALPHA = 35,
    ETC2_RGBA = 36,
    PVRTC4_RGB = 37,
    PVRTC2_RGB = 38,
    PVRTC4_RGBA = 39,
    PVRTC2_RGBA = 40,
    Int8 = 41,
    Int16 = 42,
    Int32 = 43,
    UInt8 = 44,
    UInt16 = 45,
    UInt32 = 46,
};

// The read-only layout record of one format. The packed 16-bit formats,
// RGB10A2, LA88 and the combined depth-stencil formats count as one channel
// of their whole size (Depth32Stencil8X24 as two channels of 4 bytes).
struct PixelFormatDescriptor
{
    // "PixelFormat::" followed by the enumerator.
    const char* name;
    PixelFormat format;
    // Bytes per channel, or bytes per block for the block formats DXT1 to
    // PVRTC2_RGBA.
    uint8_t bytes;
    uint8_t channelCount;
    // Pixels per block; 1 x 1 for formats stored pixel by pixel.
    uint8_t blockWidth;
    uint8_t blockHeight;
    // False only for Unknown.
    bool isDefined;

    // The bytes of one block, or of one pixel for the unblocked formats.
    uint64_t GetBytesPerBlock() const;
};

namespace pixelformat
{
// The descriptor of the format, valid for the life of the program. A value
// outside Unknown..UInt32 logs an error and gives the all-zero record of
// Unknown.
const PixelFormatDescriptor& GetPixelFormatDescriptor(PixelFormat format);

// 0 for Unknown and for every value outside the enumeration.
uint32_t GetBitsPerPixel(PixelFormat format);

// The registered name of the value; "" when the type or the value has none
// (also before the type is registered).
const char* GetName(PixelFormat format);

// Pixel conversion (PixelConvert.cpp). A converter turns a grid of pixel
// runs of one format into the same grid in another: `groups` groups of
// `runsPerGroup` runs, the source run of group g and run r starting at
// source + g x sourceGroupStride + r x sourceRunStride (the destination
// likewise). A source run holds runBytes / (source bytes per pixel) whole
// pixels, a trailing partial pixel being left out, and the destination run
// the same pixels, contiguous. Converters check nothing: every run and group
// must lie inside both buffers. They are pure and may run on any thread.
//
// The table holds the copy of every format to itself (runBytes per run,
// block formats and Unknown included) and 42 pairs: the byte reorders among
// RGB888, BGR888, RGBA8888 and BGRA8888 (alpha 255 where the source has
// none), 16 to 8 bits by the high byte (RGB16U, RGBA16U, UInt16 to A8 and
// UInt8), 8 to 16 bits by x 257, RGB32f and RGBA32f (alpha 0.0), the 20
// rescales among RGBA8888, RGB565, RGBA5551, RGBA4444 and RGB10A2 (each
// channel x (2^m - 1) / (2^n - 1) rounded toward zero; alpha 0 from RGB565),
// and the BC1 pair RGBA8888 <-> DXT1_with_ALPHA. The two BC1 entries code one
// whole block image: the decode reads runBytes / 8 blocks per block row and
// writes runsPerGroup pixel rows (whole blocks) destinationRunStride bytes
// apart; the encode reads runBytes / 4 pixels per row and runsPerGroup rows
// sourceRunStride bytes apart and writes the blocks contiguously. Both ignore
// `groups`.
using PixelConverter = void (*)(uint8_t* destination, uint64_t destinationRunStride,
                                uint64_t destinationGroupStride, const uint8_t* source, uint64_t sourceRunStride,
                                uint64_t sourceGroupStride, uint64_t runBytes, uint32_t runsPerGroup,
                                uint32_t groups);

// The converter of the pair, or null (also for values outside the
// enumeration). The table is built once, at the first call.
PixelConverter GetPixelConverter(PixelFormat destinationFormat, PixelFormat sourceFormat);

// Runs the pair's converter and answers true; false, with nothing written,
// when the pair has none.
bool ConvertPixels(uint8_t* destination, PixelFormat destinationFormat, uint64_t destinationRunStride,
                   uint64_t destinationGroupStride, const uint8_t* source, PixelFormat sourceFormat,
                   uint64_t sourceRunStride, uint64_t sourceGroupStride, uint64_t runBytes, uint32_t runsPerGroup,
                   uint32_t groups);
} // namespace pixelformat

namespace graphics
{
// The same name as a string that lives as long as the registry: the
// registry's own, or one shared empty string.
const std::string& PixelFormatToString(PixelFormat format);
} // namespace graphics
} // namespace ke
