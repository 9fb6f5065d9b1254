#pragma once

// The blur of the tracer's tone mapping: a Gaussian-shaped separable blur of
// an RGB float image in place, over one inclusive rectangle, at full
// resolution (KvBlurRGB1) or on a grid subsampled by F = 2, 4, 8 or 16 that
// is brought back to full resolution with bicubic Catmull-Rom interpolation
// (KvBlurRGB2 .. KvBlurRGB16: a radius of hundreds of pixels costs about as
// much as one of tens).
//
// The rectangle is clipped to the image. Taps run over the whole image, so
// pixels outside the rectangle are read but never written; at the image's
// edge fewer taps are used and the sum is renormalised. A subsampled blur of
// a rectangle that holds no grid point changes nothing. Radius r (>= 0, in
// full-resolution pixels) uses 2r + 1 weights; r = 0 leaves the image as it
// is.
//
// Working memory stays on the stack up to r = 1024 and 4096 pixels per image
// side; beyond that it is allocated, and when that fails the call returns -1
// with the image unchanged. Pure functions of their arguments: any thread,
// one image per call.

#include "ke_raytrace/KERaytrace.h"
#include "kv_t/Bitmap.h"
#include "kv_t/Vec3.h"

#include <cstdint>

// An RGB float image (element code 11: three floats).
using KvRGBFloatBitmap = TBitmap<KvVec3f, 11>;

// The Catmull-Rom spline between p1 and p2 at t in 0 .. 1.
template <class T>
T KvCatmullRom(const T& p0, const T& p1, const T& p2, const T& p3, float t)
{
    const float t2 = t * t, t3 = t2 * t;
    return p1 * (2.0f * t3 - 3.0f * t2 + 1.0f) + p2 * (3.0f * t2 - 2.0f * t3) +
           (p2 - p0) * (0.5f * (t3 - 2.0f * t2 + t)) + (p3 - p1) * (0.5f * (t3 - t2));
}

int KvBlurRGB1(KvRGBFloatBitmap& image, int32_t r, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
int KvBlurRGB2(KvRGBFloatBitmap& image, int32_t r, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
int KvBlurRGB4(KvRGBFloatBitmap& image, int32_t r, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
int KvBlurRGB8(KvRGBFloatBitmap& image, int32_t r, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
int KvBlurRGB16(KvRGBFloatBitmap& image, int32_t r, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
