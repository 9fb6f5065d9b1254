/*
 * Copies image rows between two pitched memory layouts, converting the pixel format on the way.
 * KindOf classes each pair of formats, and both CanConvertTexels and ConvertTexels go by its
 * answer, so a pair reported as convertible is one the conversion accepts. No state is kept
 * between calls.
 */
#include "Graphics/Private/Vulkan/texel_copy_vk.h"

#include <cstring>

namespace ke::graphics::detail
{
namespace
{
enum class Kind
{
    None,
    Copy,
    SwapRedBlue,
    Repack1010102,
};

// sRGB and linear formats of one byte order share a group, so they convert by plain copy; 0 leaves
// a format convertible to itself at most.
int LayoutGroup(PixelFormat format)
{
    switch (format)
    {
    case PixelFormat::RGBA8888:
    case PixelFormat::SRGB888A8: return 1;
    case PixelFormat::RGB888:
    case PixelFormat::SRGB888: return 2;
    case PixelFormat::BGRA8888: return 3;
    case PixelFormat::BGR888: return 4;
    default: return 0;
    }
}

Kind KindOf(PixelFormat from, PixelFormat to)
{
    // Precedes the equality test, which would class Unknown to Unknown as a copy.
    if (from == PixelFormat::Unknown || to == PixelFormat::Unknown)
        return Kind::None;
    // Must also precede that test, or this pair would be copied without exchanging red and blue.
    if (from == PixelFormat::RGB10A2 && to == PixelFormat::RGB10A2)
        return Kind::Repack1010102;
    if (from == to)
        return Kind::Copy;
    const int a = LayoutGroup(from);
    const int b = LayoutGroup(to);
    if (a == 0 || b == 0)
        return Kind::None;
    if (a == b)
        return Kind::Copy;
    if ((a == 1 && b == 3) || (a == 3 && b == 1) || (a == 2 && b == 4) || (a == 4 && b == 2))
        return Kind::SwapRedBlue;
    return Kind::None;
}
} // namespace

uint32_t TexelBytesPerBlock(PixelFormat format)
{
    if (format == PixelFormat::Depth24)
        return 4;
    return static_cast<uint32_t>(pixelformat::GetPixelFormatDescriptor(format).GetBytesPerBlock());
}

bool CanConvertTexels(PixelFormat from, PixelFormat to)
{
    return KindOf(from, to) != Kind::None;
}

bool ConvertTexels(void* destination, PixelFormat to, size_t destinationRowPitch, size_t destinationSlicePitch,
                   const void* source, PixelFormat from, size_t sourceRowPitch, size_t sourceSlicePitch,
                   size_t rowTexels, uint32_t rows, uint32_t slices)
{
    const Kind kind = KindOf(from, to);
    if (kind == Kind::None)
        return false;
    const size_t texelBytes = TexelBytesPerBlock(to);
    // For block-compressed formats the unit is a block, so rowTexels and rows must count blocks.
    const size_t rowBytes = rowTexels * texelBytes;
    for (uint32_t slice = 0; slice < slices; ++slice)
        for (uint32_t row = 0; row < rows; ++row)
        {
            auto* out = static_cast<uint8_t*>(destination) + slice * destinationSlicePitch + row * destinationRowPitch;
            const auto* in =
                static_cast<const uint8_t*>(source) + slice * sourceSlicePitch + row * sourceRowPitch;
            // The steps below edit the copied row and leave the source untouched; the two ranges
            // must not overlap.
            std::memcpy(out, in, rowBytes);
            if (kind == Kind::SwapRedBlue)
                for (size_t i = 0; i < rowBytes; i += texelBytes)
                    std::swap(out[i], out[i + 2]);
            else if (kind == Kind::Repack1010102)
                for (size_t i = 0; i < rowBytes; i += 4)
                {
                    // Going through memcpy puts no alignment demand on the row. 0x3FF, the lowest
                    // field full, becomes 0x3FF00000.
                    uint32_t v = 0;
                    std::memcpy(&v, out + i, 4);
                    // Red and blue trade places; the mapping is its own inverse.
                    v = (v & 0xC00FFC00u) | ((v & 0x3FFu) << 20) | ((v >> 20) & 0x3FFu);
                    std::memcpy(out + i, &v, 4);
                }
        }
    return true;
}
} // namespace ke::graphics::detail
