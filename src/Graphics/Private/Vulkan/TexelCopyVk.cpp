/*
 * Moves texel rows between the caller's pixel layouts and those the device holds. KindOf picks one
 * way of copying for a pair of formats, and both the query and the conversion go by its answer.
 * Combined depth and stencil formats take another path: SplitDepthStencil parts each texel into a
 * depth word and a stencil byte, and JoinDepthStencil puts them together again. The functions keep
 * no state, and the caller provides all buffers and pitches.
 */
#include "Graphics/Private/Vulkan/TexelCopyVk.h"

#include <cstring>

namespace ke::graphics::detail
{
namespace
{
// How a pair of formats is copied; None marks a pair that cannot be.
enum class Kind
{
    None,
    Copy,
    Shuffle8,
    Repack1010102,
    // The packed 16- and 32-bit colour formats share the device's bit
    // layouts, so the common converters serve them.
    Convert,
};

// The 8-bit colour layouts: channel count and where red, green, blue and
// alpha sit (-1: absent, read as 255).
struct Layout8
{
    int count;
    int red, green, blue, alpha;
};

// Fills `out` and returns true for the 8-bit colour formats, and leaves `out` alone otherwise. The
// sRGB formats share the entries of their linear partners because only bytes are moved and no
// gamma is applied.
bool Layout8Of(PixelFormat format, Layout8& out)
{
    switch (format)
    {
    case PixelFormat::RGBA8888:
    case PixelFormat::SRGB888A8: out = {4, 0, 1, 2, 3}; return true;
    case PixelFormat::BGRA8888: out = {4, 2, 1, 0, 3}; return true;
    case PixelFormat::RGB888:
    case PixelFormat::SRGB888: out = {3, 0, 1, 2, -1}; return true;
    case PixelFormat::BGR888: out = {3, 2, 1, 0, -1}; return true;
    default: return false;
    }
}

bool SameLayout(const Layout8& a, const Layout8& b)
{
    return a.count == b.count && a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

// The order of the tests matters. RGB10A2 to itself has to be caught before the test for equal
// formats, which would copy it without the red and blue swap that the device's layout needs.
Kind KindOf(PixelFormat from, PixelFormat to)
{
    if (from == PixelFormat::Unknown || to == PixelFormat::Unknown)
        return Kind::None;
    if (from == PixelFormat::RGB10A2 && to == PixelFormat::RGB10A2)
        return Kind::Repack1010102;
    // This also covers block-compressed and depth formats, whose blocks are copied whole.
    if (from == to)
        return Kind::Copy;
    Layout8 a{};
    Layout8 b{};
    if (Layout8Of(from, a) && Layout8Of(to, b))
        return SameLayout(a, b) ? Kind::Copy : Kind::Shuffle8;
    const auto unblocked = [](PixelFormat format) {
        const PixelFormatDescriptor& d = pixelformat::GetPixelFormatDescriptor(format);
        return d.blockWidth == 1 && d.blockHeight == 1;
    };
    // RGB10A2 is kept from the common converters because the device holds it in another bit order
    // than the caller. Block formats are kept out because those converters work on single texels.
    const bool packed = from != PixelFormat::RGB10A2 && to != PixelFormat::RGB10A2 && unblocked(from) && unblocked(to);
    return packed && pixelformat::GetPixelConverter(to, from) != nullptr ? Kind::Convert : Kind::None;
}
} // namespace

uint32_t TexelBytesPerBlock(PixelFormat format)
{
    // Depth24 is given its padded 32-bit size here instead of the descriptor's figure, since the
    // copies step through texels by this number.
    if (format == PixelFormat::Depth24)
        return 4;
    return static_cast<uint32_t>(pixelformat::GetPixelFormatDescriptor(format).GetBytesPerBlock());
}

bool CopiesDepthAndStencilApart(PixelFormat format)
{
    return format == PixelFormat::Depth24Stencil8 || format == PixelFormat::Depth32Stencil8X24;
}

uint32_t CopyBytesPerBlock(PixelFormat format)
{
    // Only the float depth counts: the 8-byte texel gives 4 bytes to the depth copy, and its
    // stencil travels apart.
    return format == PixelFormat::Depth32Stencil8X24 ? 4 : TexelBytesPerBlock(format);
}

bool CanConvertTexels(PixelFormat from, PixelFormat to)
{
    return KindOf(from, to) != Kind::None;
}

// Pitches are in bytes and may exceed the row's own size; the loops below leave such padding
// untouched. The source and destination must not overlap, because rows are copied with memcpy.
bool ConvertTexels(void* destination, PixelFormat to, size_t destinationRowPitch, size_t destinationSlicePitch,
                   const void* source, PixelFormat from, size_t sourceRowPitch, size_t sourceSlicePitch,
                   size_t rowTexels, uint32_t rows, uint32_t slices)
{
    const Kind kind = KindOf(from, to);
    if (kind == Kind::None)
        return false;
    const size_t outBytes = TexelBytesPerBlock(to);
    const size_t inBytes = TexelBytesPerBlock(from);
    Layout8 in{};
    Layout8 out{};
    if (kind == Kind::Shuffle8)
    {
        Layout8Of(from, in);
        Layout8Of(to, out);
    }
    // The common converter wants the source row's length in bytes: 256 texels of a 2-byte format
    // are passed as 512. Its result is returned as it is, so this path can still report false.
    if (kind == Kind::Convert)
        return pixelformat::ConvertPixels(static_cast<uint8_t*>(destination), to, destinationRowPitch,
                                          destinationSlicePitch, static_cast<const uint8_t*>(source), from,
                                          sourceRowPitch, sourceSlicePitch, rowTexels * inBytes, rows, slices);
    for (uint32_t slice = 0; slice < slices; ++slice)
        for (uint32_t row = 0; row < rows; ++row)
        {
            auto* target = static_cast<uint8_t*>(destination) + slice * destinationSlicePitch + row * destinationRowPitch;
            const auto* texels =
                static_cast<const uint8_t*>(source) + slice * sourceSlicePitch + row * sourceRowPitch;
            if (kind == Kind::Shuffle8)
            {
                for (size_t i = 0; i < rowTexels; ++i, texels += inBytes, target += outBytes)
                {
                    // With BGRA8888 bytes 10, 20, 30, 40 going to RGB888, red is read from byte 2,
                    // so the target receives 30, 20, 10 and the alpha of 40 is dropped.
                    const uint8_t rgba[4] = {texels[in.red], texels[in.green], texels[in.blue],
                                             in.alpha < 0 ? uint8_t{255} : texels[in.alpha]};
                    target[out.red] = rgba[0];
                    target[out.green] = rgba[1];
                    target[out.blue] = rgba[2];
                    if (out.alpha >= 0)
                        target[out.alpha] = rgba[3];
                }
                // The row is finished and both pointers have moved past it, so the plain copy
                // below must not run.
                continue;
            }
            // Copy and Repack1010102 pairs have equal texel sizes, so the destination's size
            // serves for both sides.
            std::memcpy(target, texels, rowTexels * outBytes);
            if (kind == Kind::Repack1010102)
                for (size_t i = 0; i < rowTexels * 4; i += 4)
                {
                    // The swap works on the row just copied. The texel 0xC00003FF, full alpha and
                    // red in the low bits, becomes 0xFFF00000: alpha and green stay, and red moves
                    // to bits 20 to 29. Going through memcpy spares the buffer any alignment
                    // demand.
                    uint32_t v = 0;
                    std::memcpy(&v, target + i, 4);
                    // Red and blue trade places; the mapping is its own inverse.
                    v = (v & 0xC00FFC00u) | ((v & 0x3FFu) << 20) | ((v >> 20) & 0x3FFu);
                    std::memcpy(target + i, &v, 4);
                }
        }
    return true;
}

// Any format other than Depth32Stencil8X24 is read as Depth24Stencil8, so callers should pass only
// these two. The three pitches are independent; within a row, depth takes 4 bytes a texel and
// stencil 1.
void SplitDepthStencil(PixelFormat format, void* depth, size_t depthRowPitch, void* stencil, size_t stencilRowPitch,
                       const void* source, size_t sourceRowPitch, size_t rowTexels, size_t rows)
{
    const bool float32 = format == PixelFormat::Depth32Stencil8X24;
    const size_t texelBytes = float32 ? 8 : 4;
    for (size_t row = 0; row < rows; ++row)
    {
        const auto* in = static_cast<const uint8_t*>(source) + row * sourceRowPitch;
        auto* depthOut = static_cast<uint8_t*>(depth) + row * depthRowPitch;
        auto* stencilOut = static_cast<uint8_t*>(stencil) + row * stencilRowPitch;
        for (size_t i = 0; i < rowTexels; ++i, in += texelBytes)
        {
            if (float32)
            {
                std::memcpy(depthOut + i * 4, in, 4);
                // The stencil is the low byte of the second word, which comes first in
                // little-endian memory; the other three bytes are ignored.
                stencilOut[i] = in[4];
                continue;
            }
            uint32_t texel = 0;
            std::memcpy(&texel, in, 4);
            // The texel 0xABCDEF12 gives the depth word 0x00ABCDEF and the stencil 0x12.
            const uint32_t word = texel >> 8;
            std::memcpy(depthOut + i * 4, &word, 4);
            stencilOut[i] = static_cast<uint8_t>(texel & 0xFFu);
        }
    }
}

void JoinDepthStencil(PixelFormat format, void* destination, size_t destinationRowPitch, const void* depth,
                      size_t depthRowPitch, const void* stencil, size_t stencilRowPitch, size_t rowTexels,
                      size_t rows)
{
    const bool float32 = format == PixelFormat::Depth32Stencil8X24;
    const size_t texelBytes = float32 ? 8 : 4;
    for (size_t row = 0; row < rows; ++row)
    {
        auto* out = static_cast<uint8_t*>(destination) + row * destinationRowPitch;
        const auto* depthIn = static_cast<const uint8_t*>(depth) + row * depthRowPitch;
        const auto* stencilIn = static_cast<const uint8_t*>(stencil) + row * stencilRowPitch;
        for (size_t i = 0; i < rowTexels; ++i, out += texelBytes)
        {
            if (float32)
            {
                // Widening the stencil to a full word writes zeros to the three unused bytes, so
                // no old memory contents remain in the texel.
                const uint32_t word = stencilIn[i];
                std::memcpy(out, depthIn + i * 4, 4);
                std::memcpy(out + 4, &word, 4);
                continue;
            }
            uint32_t word = 0;
            std::memcpy(&word, depthIn + i * 4, 4);
            // The reverse of the split: depth 0x00ABCDEF and stencil 0x12 give 0xABCDEF12.
            // Whatever the device left in the depth word's top 8 bits does not reach the texel.
            const uint32_t texel = (word & 0xFFFFFFu) << 8 | stencilIn[i];
            std::memcpy(out, &texel, 4);
        }
    }
}
} // namespace ke::graphics::detail
