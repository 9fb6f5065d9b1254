#pragma once

// _KERaytrace::_SkyProps: a sky image turned into an HDR pyramid of eight
// half-float RGB levels, which the tracer samples for every ray that leaves
// the scene, and the pyramid's debug image.
//
// Source image: a TBitmap8 whose width is the row length in bytes; the bytes
// per pixel are flags bits 19 to 23 and the pixel stride is max(3, bytes per
// pixel); the element code (flags bits 7 to 10) says how a pixel reads: 6 is
// black, 10 three KvHalf, 11 three floats, 13 pure red, any other code the
// bytes R, G, B over 255. The kind is DOME (0: the upper half sphere, horizon
// in the first row) or SPHERICAL (1: equirectangular, nadir first).
//
// Level 0 resamples the source bilinearly after raising every tap to the
// gamma power; level n halves level n-1 (at least 1 x 1) summing the four
// parents as halves. The pyramid holds only finite light: a tap channel that
// is NaN or negative after the gamma power counts as 0, and light beyond the
// largest half (65504), in a tap or in a sum of parents, is held at it.
// lowResLevel and midResLevel are the levels whose texel counts lie nearest
// 64 and 4096, the earlier one on a tie.
//
// Refused, with -1 and one error line, and the pyramid as it was: a kind
// above 1, a source without pixels, 0 px wide or high, rows that do not fit
// its buffer, or a pixel stride below its element (6 bytes for code 10, 12
// for code 11). An allocation failure leaves the record not set up.
//
// Messages go to kvOut (and Load, GenHDRPyramid and the level builders also
// log). The record has no lock: build it on one thread and let others read
// it only while it is not rebuilt. Reset releases the levels; a record still
// holding them when destroyed reports "Error: Bitmap data left allocated!".

#include "ke_raytrace/KERaytrace.h"
#include "ke_raytrace/KvHalf.h"
#include "kv_t/Bitmap.h"
#include "kv_t/Vec3.h"

#include <cstdint>

// A pyramid level: half-float RGB texels (element code 10).
using KvHalfRGBBitmap = TBitmap<KvHalfRGB, 10>;

struct _KERaytrace::_SkyProps
{
    enum : uint32_t
    {
        DOME = 0,
        SPHERICAL = 1,
    };
    static constexpr int32_t kLevelCount = 8;

    // The scene object, its entry and texture record that carry the sky
    // (their types belong to the scene; the tracer only binds them).
    int32_t skyboxObjectId = -1;
    const void* skyboxObject = nullptr;
    int32_t skyboxMaterialId = -1;
    const void* skyboxMaterial = nullptr;
    int32_t skyboxTextureId = -1;
    const void* skyboxTexture = nullptr;
    // The sky image inside that texture record, used when GenHDRPyramid gets
    // no image.
    const TBitmap8* sourceBitmap = nullptr;
    bool spherical = false;
    float groundColor[3] = {0.1f, 0.1f, 0.1f};
    float amplitudeLimit = 100.0f;
    float yaw = 0.0f; // radians about the vertical axis
    float mBottomReflLightness = 1.0f;
    float mBottomReflLightnessIpExp = 0.2f;
    KvHalfRGBBitmap levels[kLevelCount];
    int32_t level0Size[2] = {0, 0};
    int32_t level7Size[2] = {0, 0};
    int32_t lowResLevel = 0;
    int32_t midResLevel = 0;
    bool isSetUp = false;

    // Releases the eight levels and returns every field to the values above.
    void Reset();

    // Clears the sky-box references and builds the pyramid from image at its
    // own pixel size; with a debugPath also writes the debug image (divisor
    // 10, gamma 1/2.2). 0 when the pyramid was built, else -1.
    int Load(const TBitmap8* image, uint32_t kind, float premultiplier, float gamma, float amplitudeLimit,
             const char* debugPath);
    // Level 0 of size[0] x size[1] from image (or sourceBitmap when null),
    // then levels 1 to 7. 0 on success, -1 on failure.
    int GenHDRPyramid(const int32_t size[2], const TBitmap8* image, uint32_t kind, float premultiplier, float gamma,
                      float amplitudeLimit);
    // Writes all levels, each upside down, into one RGBA image on a 0x77 grey
    // ground: level 0 at (1, 1), the others in a row below it. Each channel
    // is pow(KvHalf(h / divisor), gamma) as a byte; alpha 0 where all three
    // are 0. ".bmp"/".BMP" gives a 24-bit BMP, ".png"/".PNG" a PNG; any
    // other path a JPEG of quality 90. The file is replaced
    // atomically. 0 when written, else -1 with one error line.
    int DebugSavePyramid(const char* path, float divisor, float gamma) const;

    // The sky seen along direction at pyramid level `level` (clamped to
    // 0 .. 7): azimuth atan2(z, x) and elevation map to u = (azimuth + pi +
    // yaw) / 2 pi and v = elevation / pi + 0.5 (sphere) or elevation x 2 / pi
    // (dome, groundColor below the horizon); the level's texels are blended
    // bilinearly (wrapping in u, whole turns of yaw dropped) and each
    // channel clamped to 0 .. amplitudeLimit (0 for a limit below 0). Without
    // a pyramid, entry jobIndex mod 9 of a fixed
    // ramp from dark blue to magenta; a non-finite direction gives black.
    KvVec3f Sample(const KvVec3f& direction, int32_t level, int32_t jobIndex) const;

    // The source's pixel width (row bytes over the pixel stride).
    static int32_t SourcePixelWidth(const TBitmap8& image);

private:
    int _GenHDRBitmap0(const int32_t size[2], const TBitmap8& image, float premultiplier, float gamma);
    int _GenHDRMipmap(int32_t level);
};
