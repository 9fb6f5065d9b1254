// The selection of the 160 transform loops (PixelTransformLoops.h) and the
// resampling entry points.

#include "Core/Image/PixelUtils.h"

#include "Core/Image/Image.h"
#include "Core/Image/PixelTransformLoops.h"
#include "Core/Math/Matrix.h"
#include "Core/System/Log.h"

#include <array>
#include <cstring>
#include <stdexcept>

namespace ke
{
namespace
{
using pixeltransform::Loop;

// Ends a selection that has no loop. The throw passes up through LayoutIndex or SelectLoop to
// TransformPixels2D, which catches it, logs and answers false; Resample then gives an empty image.
[[noreturn]] void NoMatch()
{
    throw std::runtime_error("Runtime argument did not match any value");
}

// The numbers are positions in the kLoops tables, five to a table, so the order here and there
// must change together. Formats with the same bytes share a number: SRGB888 runs the RGB888 loops,
// its channels taken as stored. Depth, half-float and block formats and Unknown have no loop and
// throw.
int LayoutIndex(PixelFormat format)
{
    switch (format)
    {
    case PixelFormat::RGB888:
    case PixelFormat::SRGB888:
        return 0;
    case PixelFormat::RGBA8888:
    case PixelFormat::SRGB888A8:
        return 1;
    case PixelFormat::BGR888:
        return 2;
    case PixelFormat::BGRA8888:
        return 3;
    case PixelFormat::RGB565:
        return 4;
    case PixelFormat::RGBA5551:
        return 5;
    case PixelFormat::RGBA4444:
        return 6;
    case PixelFormat::RGB10A2:
        return 7;
    case PixelFormat::A8:
    case PixelFormat::UInt8:
        return 8;
    case PixelFormat::LA88:
        return 9;
    case PixelFormat::RGB16U:
        return 10;
    case PixelFormat::RGBA16U:
        return 11;
    case PixelFormat::Int8:
        return 12;
    case PixelFormat::Int16:
        return 13;
    case PixelFormat::UInt16:
        return 14;
    case PixelFormat::Int32:
        return 15;
    case PixelFormat::UInt32:
        return 16;
    case PixelFormat::R32f:
        return 17;
    case PixelFormat::RGB32f:
        return 18;
    case PixelFormat::RGBA32f:
        return 19;
    default:
        NoMatch();
    }
}

Loop SelectLoop(PixelFormat format, PixelWrap wrap, PixelFilter filter)
{
    const int layout = LayoutIndex(format);
    const auto mode = static_cast<uint32_t>(wrap);
    const auto kind = static_cast<uint32_t>(filter);
    // Checked before the slot is worked out, since the eight-entry arrays are indexed unchecked.
    // The unsigned casts turn a negative value into a large one, which fails here too.
    if (mode > 3 || kind > 1)
        NoMatch();
    // RGBA4444 with Repeat and Bilinear: layout 6, slot 2 * 2 + 1 = 5, so entry 5 of
    // LoopsOfLayouts5To9(1).
    const int slot = static_cast<int>(mode * 2 + kind);
    if (layout < 5)
        return pixeltransform::LoopsOfLayouts0To4(layout)[slot];
    if (layout < 10)
        return pixeltransform::LoopsOfLayouts5To9(layout - 5)[slot];
    if (layout < 15)
        return pixeltransform::LoopsOfLayouts10To14(layout - 10)[slot];
    return pixeltransform::LoopsOfLayouts15To19(layout - 15)[slot];
}
} // namespace

// The transform leads from source to destination; the loop inverts it and steps through source
// positions. The buffers' sizes are not checked here, so the caller must make sure that they hold
// the rows the pitches and sizes describe. On false nothing has been written.
bool TransformPixels2D(uint8_t* dst, uint32_t dstWidth, uint32_t dstHeight, uint64_t dstPitch, const uint8_t* src,
                       int32_t srcWidth, int32_t srcHeight, uint64_t srcPitch, PixelFormat format,
                       const float (&transform)[9], PixelWrap wrap, PixelFilter filter)
{
    PixelTransformJob job;
    job.srcData = src;
    job.srcWidth = srcWidth;
    job.srcHeight = srcHeight;
    job.srcPitch = srcPitch;
    job.dstData = dst;
    job.dstWidth = dstWidth;
    job.dstHeight = dstHeight;
    job.dstPitch = dstPitch;
    std::memcpy(job.transform, transform, sizeof job.transform);
    // An empty source has no pixel to wrap to or clamp at: everything is
    // outside it.
    if (srcWidth <= 0 || srcHeight <= 0)
    {
        job.srcWidth = job.srcHeight = 0;
        // An invalid wrap is left as it is, so that SelectLoop still refuses it for an empty
        // source.
        if (static_cast<uint32_t>(wrap) <= 3)
            wrap = PixelWrap::ClampToBorder;
    }
    Loop loop = nullptr;
    try
    {
        loop = SelectLoop(format, wrap, filter);
    }
    catch (const std::exception&)
    {
        KE_LOG_ERROR("Unsupported pixel format");
        return false;
    }
    (job.*loop)();
    return true;
}

// Only level 0 is read, and the result keeps this image's format.
Image Image::Resample(const TMatrix3<float>& transform, PixelWrap wrap, PixelFilter filter, int32_t width,
                      int32_t height) const
{
    Image result({width, height}, format);
    if (levels.empty())
        return Image();
    const MipLevel& source = levels[0];
    const int64_t pitch = GetRowPitch();
    const uint64_t pixelBytes = pixelformat::GetBitsPerPixel(format) / 8;
    if (!source.pixels || source.width <= 0 || source.height <= 0)
        return Image();
    // The level's sizes may claim rows far past its bytes: a product or sum
    // past 64 bits does not fit either.
    uint64_t rowsBefore = 0, lastRow = 0, needed = 0;
    // The last row counts without its padding: 5 x 3 pixels of RGB888 at a pitch of 16 need 16 * 2
    // + 15 = 47 bytes, not 48.
    if (__builtin_mul_overflow(uint64_t(pitch), uint64_t(source.height - 1), &rowsBefore) ||
        __builtin_mul_overflow(pixelBytes, uint64_t(source.width), &lastRow) ||
        __builtin_add_overflow(rowsBefore, lastRow, &needed) || needed > source.byteSize)
        return Image();
    float matrix[9];
    // Row by row, as the loops expect: the translation lies in elements 6 and 7, from transform(2,
    // 0) and transform(2, 1).
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            matrix[r * 3 + c] = transform(r, c);
    MipLevel& target = result.levels[0];
    if (!TransformPixels2D(target.pixels, uint32_t(width), uint32_t(height), uint64_t(result.GetRowPitch()),
                           source.pixels, source.width, source.height, uint64_t(pitch), format, matrix, wrap, filter))
        return Image();
    return result;
}
} // namespace ke
