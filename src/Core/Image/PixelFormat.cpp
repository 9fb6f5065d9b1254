/*
 * Answers questions about pixel formats from one constant table indexed by the enum's value. The
 * table's order is checked at compile time, so a lookup is a range check and an array access.
 * Sizes come from the descriptor or the bits-per-pixel column, whereas the name functions go
 * through the reflected enum type and not the table.
 */
#include "Core/Image/PixelFormat.h"

#include "Core/KEType/KEType.h"
#include "Core/System/Log.h"

#include <array>
#include <cstddef>

namespace ke
{
namespace
{
constexpr size_t kFormatCount = static_cast<size_t>(PixelFormat::UInt32) + 1;

// The bits are stored apart from the descriptor because a pixel of a block format can take less
// than a byte: 8 bytes over 8 x 4 pixels are 2 bits each.
struct FormatRow
{
    PixelFormatDescriptor descriptor;
    uint32_t bitsPerPixel;
};

// For pixel formats bytes is the size of one channel, and a packed word counts as a single
// channel: RGB565 is 2 bytes x 1. For block formats it is the size of a whole block. The
// descriptor's last field is false for Unknown alone.
constexpr FormatRow Row(const char* name, PixelFormat format, uint8_t bytes, uint8_t channels, uint8_t blockWidth,
                        uint8_t blockHeight, uint32_t bitsPerPixel)
{
    return {{name, format, bytes, channels, blockWidth, blockHeight, format != PixelFormat::Unknown}, bitsPerPixel};
}

using P = PixelFormat;

// In value order, so the index of a row is its format's value.
constexpr std::array<FormatRow, kFormatCount> kFormats = {{
    Row("PixelFormat::Unknown", P::Unknown, 0, 0, 0, 0, 0),
    Row("PixelFormat::RGB888", P::RGB888, 1, 3, 1, 1, 24),
    Row("PixelFormat::RGBA8888", P::RGBA8888, 1, 4, 1, 1, 32),
    Row("PixelFormat::RGB565", P::RGB565, 2, 1, 1, 1, 16),
    Row("PixelFormat::RGBA5551", P::RGBA5551, 2, 1, 1, 1, 16),
    Row("PixelFormat::RGBA4444", P::RGBA4444, 2, 1, 1, 1, 16),
    Row("PixelFormat::RGB10A2", P::RGB10A2, 4, 1, 1, 1, 32),
    Row("PixelFormat::BGR888", P::BGR888, 1, 3, 1, 1, 24),
    Row("PixelFormat::BGRA8888", P::BGRA8888, 1, 4, 1, 1, 32),
    Row("PixelFormat::SRGB888", P::SRGB888, 1, 3, 1, 1, 24),
    Row("PixelFormat::SRGB888A8", P::SRGB888A8, 1, 4, 1, 1, 32),
    Row("PixelFormat::Depth16", P::Depth16, 2, 1, 1, 1, 16),
    Row("PixelFormat::Depth24", P::Depth24, 3, 1, 1, 1, 24),
    Row("PixelFormat::Depth32", P::Depth32, 4, 1, 1, 1, 32),
    Row("PixelFormat::Depth24Stencil8", P::Depth24Stencil8, 4, 1, 1, 1, 32),
    Row("PixelFormat::Depth32Stencil8X24", P::Depth32Stencil8X24, 4, 2, 1, 1, 64),
    Row("PixelFormat::A8", P::A8, 1, 1, 1, 1, 8),
    Row("PixelFormat::LA88", P::LA88, 2, 1, 1, 1, 16),
    Row("PixelFormat::RGB16U", P::RGB16U, 2, 3, 1, 1, 48),
    Row("PixelFormat::RGBA16U", P::RGBA16U, 2, 4, 1, 1, 64),
    Row("PixelFormat::R32f", P::R32f, 4, 1, 1, 1, 32),
    Row("PixelFormat::RGB32f", P::RGB32f, 4, 3, 1, 1, 96),
    Row("PixelFormat::RGBA32f", P::RGBA32f, 4, 4, 1, 1, 128),
    Row("PixelFormat::R16f", P::R16f, 2, 1, 1, 1, 16),
    Row("PixelFormat::RGB16f", P::RGB16f, 2, 3, 1, 1, 48),
    Row("PixelFormat::RGBA16f", P::RGBA16f, 2, 4, 1, 1, 64),
    Row("PixelFormat::DXT1", P::DXT1, 8, 3, 4, 4, 4),
    Row("PixelFormat::DXT1_with_ALPHA", P::DXT1_with_ALPHA, 8, 4, 4, 4, 4),
    Row("PixelFormat::DXT3", P::DXT3, 16, 4, 4, 4, 8),
    Row("PixelFormat::DXT5", P::DXT5, 16, 4, 4, 4, 8),
    Row("PixelFormat::ATC_RGB", P::ATC_RGB, 8, 3, 4, 4, 4),
    Row("PixelFormat::ATC_RGBEA", P::ATC_RGBEA, 16, 4, 4, 4, 8),
    Row("PixelFormat::ATC_RGBIA", P::ATC_RGBIA, 16, 4, 4, 4, 8),
    Row("PixelFormat::ETC_RGB", P::ETC_RGB, 8, 3, 4, 4, 4),
    Row("PixelFormat::ETC2_RGB", P::ETC2_RGB, 8, 3, 4, 4, 4),
    Row("PixelFormat::ETC2_RGBA_PUNCHTHROUGH_ALPHA", P::ETC2_RGBA_PUNCHTHROUGH_ALPHA, 8, 4, 4, 4, 4),
    Row("PixelFormat::ETC2_RGBA", P::ETC2_RGBA, 16, 4, 4, 4, 8),
    Row("PixelFormat::PVRTC4_RGB", P::PVRTC4_RGB, 8, 3, 4, 4, 4),
    Row("PixelFormat::PVRTC2_RGB", P::PVRTC2_RGB, 8, 3, 8, 4, 2),
    Row("PixelFormat::PVRTC4_RGBA", P::PVRTC4_RGBA, 8, 4, 4, 4, 4),
    Row("PixelFormat::PVRTC2_RGBA", P::PVRTC2_RGBA, 8, 4, 8, 4, 2),
    Row("PixelFormat::Int8", P::Int8, 1, 1, 1, 1, 8),
    Row("PixelFormat::Int16", P::Int16, 2, 1, 1, 1, 16),
    Row("PixelFormat::Int32", P::Int32, 4, 1, 1, 1, 32),
    Row("PixelFormat::UInt8", P::UInt8, 1, 1, 1, 1, 8),
    Row("PixelFormat::UInt16", P::UInt16, 2, 1, 1, 1, 16),
    Row("PixelFormat::UInt32", P::UInt32, 4, 1, 1, 1, 32),
}};

// A row left out or swapped would make lookups return another format's sizes; with this check it
// stops the build instead.
constexpr bool RowsAreInValueOrder()
{
    for (size_t index = 0; index < kFormats.size(); ++index)
        if (static_cast<size_t>(kFormats[index].descriptor.format) != index)
            return false;
    return true;
}
static_assert(RowsAreInValueOrder());

constexpr bool IsBlockFormat(PixelFormat format)
{
    // Holds only while the block formats stay contiguous between these two enumerators.
    return format >= PixelFormat::DXT1 && format <= PixelFormat::PVRTC2_RGBA;
}

// Negative values wrap to large ones and so fall out of range as well.
constexpr bool InRange(PixelFormat format)
{
    return static_cast<uint32_t>(format) < kFormatCount;
}
} // namespace

uint64_t PixelFormatDescriptor::GetBytesPerBlock() const
{
    // Channels do not multiply a block's size: DXT1 gives 8 although it lists 3 channels, while
    // RGB16U gives 2 x 3 = 6 for its one-pixel block.
    if (IsBlockFormat(format))
        return bytes;
    return uint64_t(bytes) * channelCount;
}

namespace pixelformat
{
const PixelFormatDescriptor& GetPixelFormatDescriptor(PixelFormat format)
{
    if (InRange(format))
        return kFormats[static_cast<uint32_t>(format)].descriptor;
    KE_LOG_ERROR("Texture format ({}) is out of allowed range [0, {}]", static_cast<int32_t>(format),
                 kFormatCount - 1);
    // The fallback is the Unknown row, so the reference is valid for any input, but its block
    // sides are 0 and a caller must test them before dividing.
    return kFormats[0].descriptor;
}

uint32_t GetBitsPerPixel(PixelFormat format)
{
    // An out-of-range format gives 0 without the log entry that GetPixelFormatDescriptor writes.
    return InRange(format) ? kFormats[static_cast<uint32_t>(format)].bitsPerPixel : 0;
}

const char* GetName(PixelFormat format)
{
    // The pointer outlives this call only because PixelFormatToString returns a reference; a
    // string returned by value would be destroyed here.
    return graphics::PixelFormatToString(format).c_str();
}
} // namespace pixelformat

namespace graphics
{
const std::string& PixelFormatToString(PixelFormat format)
{
    // The value is not range-checked here, so the result for one outside the enum is up to
    // KETypeEnumValueName.
    return KETypeEnumValueName(KETypeOf<PixelFormat>(), WidenEnumValue(format));
}
} // namespace graphics
} // namespace ke
