#pragma once

// The maps of the tracer's image mode and their previews. Per traced pixel
// the target map holds the HDR colour and the props map a KvPropRecord;
// SaveMap converts a rectangle of either into the RGBA8 helper bitmap (R in
// bits 0 to 7 .. alpha in bits 24 to 31) by one of 18 views:
//
//   0 / 1   the HDR colour, tone-mapped (ToneMap.h) / as bytes
//   2 / 3   the diffuse light, tone-mapped / as bytes
//   4 / 5   the specular light, tone-mapped / as bytes
//   6       the view-space normal bytes          7   the normal's source
//   8       the material class bits               9   material luminances
//   10      the smallest level hit (palette A)    11  the smallest SDP hit
//   12      queries, grey                         13, 14  opaque magenta
//   15      work, grey                            16  march value, grey
//   17      the march value's bit length (palette B)
//
// A value v becomes the byte clamp(trunc(v x 255 + 0.5), 0, 255), NaN 0;
// alpha is 255. The rectangle is inclusive and clipped to the helper and to
// the source map, so a map smaller than an earlier one is never read past
// its edge. The helper grows to the source map's size when it is smaller,
// then reads 0x55ffffff where nothing was converted yet.
//
// Messages go to kvOut with its current message type (the invalid view as
// an error). One thread at a time: the helper bitmaps are shared state.

#include "ke_raytrace/Blur.h"
#include "ke_raytrace/KvHalf.h"
#include "ke_raytrace/RayMarch.h"
#include "ke_raytrace/ToneMap.h"
#include "kv_t/Bitmap.h"

#include <cstdint>

// What the tracer records for one pixel of the props map (40 bytes).
struct KvPropRecord
{
    KvHalfRGB diffuse;
    KvHalfRGB specular;
    // Bits 0 to 23 the view-space normal bytes (127 for 0), 24 to 25 its
    // source (0 none, 1 estimated, 2 the normal layer), 26 to 30 the
    // smallest level hit (31: the ray left the scene).
    uint32_t normalCode = 0;
    // Bits 0 to 4 the smallest SDP hit, 5 to 12 the material ratio x 256,
    // 13 sand, 14 mortar, 15 bedrock.
    uint32_t detailCode = 0;
    // Bits 0 to 11 the material's first colour's luminance x 4096, 12 to 23
    // a second such value.
    uint32_t lumCode = 0;
    uint16_t stepCount = 0; // the ray's intersection queries
    uint16_t workCount = 0; // the low 16 bits of its work
    float marchValue = 0.0f; // its work times its weight
    uint8_t reserved[8] = {};
};
static_assert(sizeof(KvPropRecord) == 40);
static_assert(sizeof(KvRayRecord) == 12 + sizeof(KvPropRecord));

using KvHalfRGBMap = TBitmap<KvHalfRGB, 10>;
using KvPropMap = TBitmap<KvPropRecord, 0>;

// The scales of the statistics views and of view 9, from the tracer's
// accumulated statistics and its material lists.
struct KvMapScales
{
    uint64_t querySum = 0;
    uint64_t workSum = 0;
    int32_t recordCount = 0;
    float maxMaterialLuminance = 0.0f;
};

struct KvTraceMaps
{
    static constexpr int32_t kViewCount = 18;

    KvHalfRGBMap targetMap;
    KvPropMap propsMap;
    Bitmap helperBitmap;
    KvRGBFloatBitmap hdrHelper;
    KvToneMapSettings toneMap;
    KvBlurLevelParams blurLevels;

    KvTraceMaps() = default;
    ~KvTraceMaps() { Release(); }
    KvTraceMaps(const KvTraceMaps&) = delete;
    KvTraceMaps& operator=(const KvTraceMaps&) = delete;

    // Converts x0 .. x1, y0 .. y1 of the view's source map into the helper.
    // 0, or -1 for a view outside 0 .. 17 (helper unchanged), a source map
    // without data, or a bitmap that cannot be allocated.
    int SaveMap(int32_t view, int32_t x0, int32_t y0, int32_t x1, int32_t y1, const KvMapScales& scales);
    // Copies a finished tile of image records (pixel (x, y) is record
    // (y - tileY) x 32 + (x - tileX); a tile size above 32 counts as 32)
    // into the maps, each clipped to the image and to its own size: scale x radiance as halves into the target
    // map, bytes 12 to 51 into the props map; then, with a preview view of
    // 0 or more, converts it over the tile. Missing maps are skipped.
    void StoreTile(const KvRayRecord* records, int32_t tileX, int32_t tileY, int32_t tileSize, int32_t imageWidth,
                   int32_t imageHeight, const KvVec3f& scale, int32_t selectedPreview, const KvMapScales& scales);
    // Writes pixel into every pixel of the helper.
    void FillHelper(uint32_t pixel);
    // Frees all four bitmaps.
    void Release();
};
