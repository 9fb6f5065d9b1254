/*
 * Tells the kind of an image file from its leading bytes and maps the format fields of DDS and PVR
 * headers to a PixelFormat. GetImageFileKind looks only at tags; the three Get...PixelFormat
 * functions don't check the tag again, so a caller picks the one that fits the kind. Each of them
 * first checks that the span holds the fields it reads, and only then calls the unchecked ReadU32
 * and ReadU64 or the helper tables. Whatever no table lists comes back as Unknown, and no state is
 * kept between calls.
 */
#include "Core/Image/ImageFileKind.h"

#include "Core/Image/DDSHeader.h"

#include <cstddef>

namespace ke
{
namespace
{
// The tags as little-endian 32-bit values of their four bytes.
constexpr uint32_t kDDSTag = 0x20534444;        // "DDS "
constexpr uint32_t kPVR3Tag = 0x03525650;       // "PVR" 03
constexpr uint32_t kPVR2Tag = 0x21525650;       // "PVR!"
constexpr uint32_t kTiffLittleTag = 0x002A4949; // "II" 2A 00
constexpr uint32_t kTiffBigTag = 0x2A004D4D;    // "MM" 00 2A

constexpr size_t kPVR2TagOffset = 44;

// Callers have checked that offset + 4 bytes exist.
uint32_t ReadU32(std::span<const uint8_t> data, size_t offset)
{
    // Each byte is widened before its shift, as a plain uint8_t would become a signed int and a
    // top byte of 0x80 or more would reach the sign bit. The bytes 44 44 53 20 give 0x20534444,
    // which is kDDSTag on a host of either byte order.
    return uint32_t(data[offset]) | uint32_t(data[offset + 1]) << 8 | uint32_t(data[offset + 2]) << 16 |
           uint32_t(data[offset + 3]) << 24;
}

// Needs offset + 8 bytes, which the caller must have checked.
uint64_t ReadU64(std::span<const uint8_t> data, size_t offset)
{
    // The upper word becomes 64 bits wide before the shift, since shifting a 32-bit value by 32 is
    // undefined.
    return uint64_t(ReadU32(data, offset)) | uint64_t(ReadU32(data, offset + 4)) << 32;
}

// Version 3 header fields.
constexpr size_t kPVR3PixelFormatOffset = 8;
constexpr size_t kPVR3ColourSpaceOffset = 16;
constexpr size_t kPVR3ChannelTypeOffset = 20;
// End of the last field read, 20 + 4. A field added behind it must raise this value, because it is
// the only length check before the reads.
constexpr size_t kPVR3FieldsEnd = 24;

constexpr uint32_t kChannelTypeUInt16 = 6;
constexpr uint32_t kChannelTypeFloat = 12;

// The array reference takes exactly four characters and the terminator, so a three-letter code
// needs its trailing space, as in "ATC ". Being constexpr, the result can serve as a case label.
constexpr uint32_t FourCC(const char (&code)[5])
{
    // Same byte order as ReadU32, so "DXT1" gives 0x31545844, the value read from a file with
    // those four bytes. The uint8_t cast keeps a negative char from spreading its sign over the
    // higher bytes.
    return uint32_t(uint8_t(code[0])) | uint32_t(uint8_t(code[1])) << 8 | uint32_t(uint8_t(code[2])) << 16 |
           uint32_t(uint8_t(code[3])) << 24;
}

// The number alone decides here: masks and the alpha-pixels flag play no part, so 71 gives DXT1
// whatever that flag says. Of the DDS routes only this one can give an sRGB format.
PixelFormat DDSDxgiFormat(uint32_t dxgi)
{
    switch (dxgi)
    {
    case 2: return PixelFormat::RGBA32f;
    case 6: return PixelFormat::RGB32f;
    case 10: return PixelFormat::RGBA16f;
    case 12: return PixelFormat::RGBA16U;
    case 20: return PixelFormat::Depth32Stencil8X24;
    case 24: return PixelFormat::RGB10A2;
    case 28: return PixelFormat::RGBA8888;
    case 29: return PixelFormat::SRGB888A8;
    case 40: return PixelFormat::Depth32;
    case 41: return PixelFormat::R32f;
    case 45: return PixelFormat::Depth24Stencil8;
    case 54: return PixelFormat::R16f;
    case 55: return PixelFormat::Depth16;
    case 65: return PixelFormat::A8;
    case 71: return PixelFormat::DXT1;
    case 74: return PixelFormat::DXT3;
    case 77: return PixelFormat::DXT5;
    case 85: return PixelFormat::RGB565;
    case 86: return PixelFormat::RGBA5551;
    case 87: return PixelFormat::BGRA8888;
    case 115: return PixelFormat::RGBA4444;
    default: return PixelFormat::Unknown;
    }
}

// Finds the row whose bit count and four masks all equal the header's. The caller must have
// checked the length of the header.
PixelFormat DDSMaskFormat(std::span<const uint8_t> file)
{
    struct MaskRow
    {
        uint32_t bitCount;
        uint32_t masks[4]; // red, green, blue, alpha
        PixelFormat format;
    };
    static constexpr MaskRow kRows[] = {
        {32, {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000}, PixelFormat::RGBA8888},
        {32, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, PixelFormat::BGRA8888},
        {24, {0x0000FF, 0x00FF00, 0xFF0000, 0}, PixelFormat::RGB888},
        {24, {0xFF0000, 0x00FF00, 0x0000FF, 0}, PixelFormat::BGR888},
        {16, {0xF000, 0x0F00, 0x00F0, 0x000F}, PixelFormat::RGBA4444},
        {16, {0xF800, 0x07C0, 0x003E, 0x0001}, PixelFormat::RGBA5551},
        {16, {0xF800, 0x07E0, 0x001F, 0}, PixelFormat::RGB565},
    };
    const uint32_t bitCount = ReadU32(file, kDDSBitCountOffset);
    for (const MaskRow& row : kRows)
    {
        bool matches = row.bitCount == bitCount;
        // Stops at the first difference. For 16 bits with masks F800, 07E0, 001F and 0, the
        // RGBA5551 row fails at green (07C0) and the RGB565 row matches. The alpha mask counts
        // too, so a 32-bit file with alpha mask 0 fits no row.
        for (size_t i = 0; i < 4 && matches; ++i)
            matches = ReadU32(file, kDDSMasksOffset + 4 * i) == row.masks[i];
        if (matches)
            return row.format;
    }
    return PixelFormat::Unknown;
}

PixelFormat DDSFourCCFormat(uint32_t fourCC, bool alphaPixels)
{
    switch (fourCC)
    {
    case FourCC("DXT1"): return alphaPixels ? PixelFormat::DXT1_with_ALPHA : PixelFormat::DXT1;
    case FourCC("DXT3"): return PixelFormat::DXT3;
    case FourCC("DXT5"): return PixelFormat::DXT5;
    case FourCC("ATC "): return PixelFormat::ATC_RGB;
    case FourCC("ATCA"): return PixelFormat::ATC_RGBEA;
    case FourCC("ATCI"): return PixelFormat::ATC_RGBIA;
    case FourCC("ETC "): return PixelFormat::ETC_RGB;
    case FourCC("ETC2"): return PixelFormat::ETC2_RGB;
    case FourCC("ETCA"): return PixelFormat::ETC2_RGBA;
    case FourCC("ETCP"): return PixelFormat::ETC2_RGBA_PUNCHTHROUGH_ALPHA;
    default: return PixelFormat::Unknown;
    }
}

// Version 2 header field.
constexpr size_t kPVR2FlagsOffset = 16;
constexpr size_t kPVR2FieldsEnd = 20;
constexpr uint32_t kPVR2HasAlpha = 0x8000;

PixelFormat PVR3CompressedFormat(uint32_t id)
{
    switch (id)
    {
    case 0: return PixelFormat::PVRTC2_RGB;
    case 1: return PixelFormat::PVRTC2_RGBA;
    case 2: return PixelFormat::PVRTC4_RGB;
    case 3: return PixelFormat::PVRTC4_RGBA;
    default: return PixelFormat::Unknown;
    }
}

// 16-bit channels come as unsigned integers or half floats, 32-bit ones only
// as floats.
PixelFormat ByChannelType(uint32_t channelType, PixelFormat uint16, PixelFormat floating)
{
    // For three 16-bit channels, type 6 gives RGB16U, type 12 gives RGB16f and another type gives
    // Unknown. Callers pass Unknown for a variant that has no format.
    if (channelType == kChannelTypeUInt16)
        return uint16;
    if (channelType == kChannelTypeFloat)
        return floating;
    return PixelFormat::Unknown;
}
} // namespace

ImageFileKind GetImageFileKind(std::span<const uint8_t> data)
{
    if (data.size() < 4)
        return ImageFileKind::Unknown;
    switch (ReadU32(data, 0))
    {
    case kDDSTag: return ImageFileKind::DDS;
    case kPVR3Tag: return ImageFileKind::PVR3;
    case kTiffLittleTag:
    case kTiffBigTag: return ImageFileKind::TIFF;
    default: break;
    }
    // The size test must come first, as it guards the read of bytes 44 to 47. A 46-byte file
    // passes the check at the top and ends as Unknown here.
    if (data.size() >= kPVR2TagOffset + 4 && ReadU32(data, kPVR2TagOffset) == kPVR2Tag)
        return ImageFileKind::PVR2;
    return ImageFileKind::Unknown;
}

PixelFormat GetPVR3PixelFormat(std::span<const uint8_t> header)
{
    if (header.size() < kPVR3FieldsEnd)
        return PixelFormat::Unknown;
    const uint64_t format = ReadU64(header, kPVR3PixelFormatOffset);
    // An uncompressed format has bit counts in the upper half, so a zero there means that the
    // lower half is a compressed format's number.
    if ((format >> 32) == 0)
        return PVR3CompressedFormat(uint32_t(format));

    // Any value but 0 counts as sRGB. It matters only for the 8-bit rgb and rgba cases; the bgr
    // ones ignore it.
    const bool linear = ReadU32(header, kPVR3ColourSpaceOffset) == 0;
    const uint32_t channelType = ReadU32(header, kPVR3ChannelTypeOffset);
    // Channel letters in the low half, their bit counts in the high half.
    switch (format)
    {
    case 0x0000001000000072: return ByChannelType(channelType, PixelFormat::Unknown, PixelFormat::R16f);
    case 0x0000002000000072: return ByChannelType(channelType, PixelFormat::Unknown, PixelFormat::R32f);
    // Read from the lowest byte up, the low half 00626772 is r, g, b and no fourth channel, and
    // the high half 00050605 gives them 5, 6 and 5 bits.
    case 0x0005060500626772: return PixelFormat::RGB565;
    case 0x0008080800626772: return linear ? PixelFormat::RGB888 : PixelFormat::SRGB888;
    case 0x0008080800726762: return PixelFormat::BGR888;
    case 0x0010101000626772: return ByChannelType(channelType, PixelFormat::RGB16U, PixelFormat::RGB16f);
    case 0x0020202000626772: return ByChannelType(channelType, PixelFormat::Unknown, PixelFormat::RGB32f);
    case 0x0105050561626772: return PixelFormat::RGBA5551;
    case 0x020A0A0A61626772: return PixelFormat::RGB10A2;
    case 0x0404040461626772: return PixelFormat::RGBA4444;
    case 0x0808080861626772: return linear ? PixelFormat::RGBA8888 : PixelFormat::SRGB888A8;
    case 0x0808080861726762: return PixelFormat::BGRA8888;
    case 0x1010101061626772: return ByChannelType(channelType, PixelFormat::RGBA16U, PixelFormat::RGBA16f);
    case 0x2020202061626772: return ByChannelType(channelType, PixelFormat::Unknown, PixelFormat::RGBA32f);
    default: return PixelFormat::Unknown;
    }
}

PixelFormat GetPVR2PixelFormat(std::span<const uint8_t> header)
{
    if (header.size() < kPVR2FieldsEnd)
        return PixelFormat::Unknown;
    const uint32_t flags = ReadU32(header, kPVR2FlagsOffset);
    const bool hasAlpha = (flags & kPVR2HasAlpha) != 0;
    // The code is the low byte alone, and the alpha flag lies above it. Flags of 0x8019 give code
    // 0x19 with alpha, so PVRTC4_RGBA; 0x0019 gives PVRTC4_RGB.
    switch (flags & 0xFF)
    {
    case 0x02:
    case 0x13: return PixelFormat::RGB565;
    case 0x04:
    case 0x15: return PixelFormat::RGB888;
    case 0x08:
    case 0x17: return PixelFormat::LA88;
    case 0x0C:
    case 0x18: return hasAlpha ? PixelFormat::PVRTC2_RGBA : PixelFormat::PVRTC2_RGB;
    case 0x0D:
    case 0x19: return hasAlpha ? PixelFormat::PVRTC4_RGBA : PixelFormat::PVRTC4_RGB;
    case 0x10: return PixelFormat::RGBA4444;
    case 0x11: return PixelFormat::RGBA5551;
    case 0x12:
    case 0x61:
    case 0x98: return PixelFormat::RGBA8888;
    case 0x1A:
    case 0xAC: return PixelFormat::BGRA8888;
    case 0x20:
    case 0x80: return PixelFormat::DXT1;
    case 0x22:
    case 0x82: return PixelFormat::DXT3;
    case 0x24:
    case 0x84: return PixelFormat::DXT5;
    case 0x30:
    case 0x72: return PixelFormat::R16f;
    case 0x33:
    case 0x6B: return PixelFormat::R32f;
    case 0x36: return PixelFormat::ETC2_RGB;
    case 0x40:
    case 0x7B:
    case 0x9B: return PixelFormat::A8;
    case 0x53: return PixelFormat::RGB32f;
    case 0x56: return PixelFormat::RGBA16f;
    case 0x58: return PixelFormat::RGBA16U;
    case 0x5E: return PixelFormat::RGB10A2;
    case 0x62:
    case 0x91: return PixelFormat::SRGB888A8;
    default: return PixelFormat::Unknown;
    }
}

PixelFormat GetDDSPixelFormat(std::span<const uint8_t> file)
{
    if (file.size() < kDDSHeaderSize)
        return PixelFormat::Unknown;
    const uint32_t flags = ReadU32(file, kDDSPixelFlagsOffset);
    const uint32_t fourCC = ReadU32(file, kDDSFourCCOffset);
    // Must precede the other routes, since DDSFourCCFormat has no case for the DX10 code.
    if ((flags & kDDSFourCCValid) != 0 && fourCC == kDDSDX10)
    {
        // The extension adds 20 bytes to the 128 already checked, and the DXGI format lies in
        // them.
        if (file.size() < kDDSExtendedHeaderSize)
            return PixelFormat::Unknown;
        return DDSDxgiFormat(ReadU32(file, kDDSDxgiFormatOffset));
    }
    // Masks win over the FourCC: when no row matches, the result is Unknown and the FourCC isn't
    // tried.
    if ((flags & kDDSRGBWithMasks) != 0)
        return DDSMaskFormat(file);
    return DDSFourCCFormat(fourCC, (flags & kDDSAlphaPixels) != 0);
}
} // namespace ke
