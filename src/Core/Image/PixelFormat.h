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
} // namespace pixelformat

namespace graphics
{
// The same name as a string that lives as long as the registry: the
// registry's own, or one shared empty string.
const std::string& PixelFormatToString(PixelFormat format);
} // namespace graphics
} // namespace ke
