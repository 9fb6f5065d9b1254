#pragma once

// Affine resampling of raw pixel rectangles: `ke::TransformPixels2D` maps
// every destination pixel (c, r) through the inverse of a 3 x 3 transform and
// fills it with one Nearest copy or one Bilinear sample (ImageSampler.h) of
// the source, in the source's own pixel format; no conversion happens.
//
// The transform is nine floats row by row; a source position (x, y) goes to
// (x m0 + y m3 + m6, x m1 + y m4 + m7), and the third column takes part only
// in the inversion (KvMat3Inverse; a singular matrix gives non-finite
// positions, which sample the zero border pixel). Destination pixel (0, 0)
// samples (i6, i7) of the inverse; the position advances by (i0, i1) per
// pixel and (i3, i4) per row, by repeated single-precision additions.
//
// Supported: the formats of the twenty layouts (RGB888 and SRGB888, RGBA8888
// and SRGB888A8 alike, BGR888, BGRA8888, RGB565, RGBA5551, RGBA4444, RGB10A2,
// A8 and UInt8, LA88, RGB16U, RGBA16U, Int8, Int16, UInt16, Int32, UInt32,
// R32f, RGB32f, RGBA32f), the four PixelWrap modes and both filters: 160
// loops, each with its layout, addressing and filter built in. Any other
// format, wrap or filter value logs "Unsupported pixel format" and returns
// false before a byte is written. Nearest copies the addressed pixel's bytes
// whole; ClampToBorder reads an all-zero pixel outside the source. A source
// of zero width or height reads that border pixel everywhere.
//
// Nothing else is checked: the pitches and sizes are trusted. No shared
// state, no allocation: calls writing different destinations may run at once.

#include "Core/Image/ImageSampler.h"
#include "Core/Image/PixelFormat.h"

#include <cstdint>

namespace ke
{
struct PixelTransformJob
{
    const uint8_t* srcData = nullptr;
    int32_t srcWidth = 0;
    int32_t srcHeight = 0;
    uint64_t srcPitch = 0;
    uint8_t* dstData = nullptr;
    uint32_t dstWidth = 0;
    uint32_t dstHeight = 0;
    uint64_t dstPitch = 0;
    float transform[9] = {};

    // The loop of one layout, addressing mode and filter.
    template <class Layout, PixelWrap kMode, PixelFilter kFilter>
    void TransformRows() const;
};

bool TransformPixels2D(uint8_t* dst, uint32_t dstWidth, uint32_t dstHeight, uint64_t dstPitch, const uint8_t* src,
                       int32_t srcWidth, int32_t srcHeight, uint64_t srcPitch, PixelFormat format,
                       const float (&transform)[9], PixelWrap wrap, PixelFilter filter);
} // namespace ke
