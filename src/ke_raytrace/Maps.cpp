/*
 * Stores traced tiles in two source maps and turns rectangles of those maps into displayable RGBA8
 * pixels. StoreTile copies the records and, when a preview is selected, calls SaveMap over the
 * same tile. SaveMap checks the view and its source map, grows the helper bitmap if needed, clips
 * the rectangle, and then either hands a pixel reader to ToneMap or converts pixel by pixel from
 * the packed record bits. The blurring tone-map modes also use hdrHelper as scratch space, so
 * calls on one object share state and must not overlap.
 */
#include "ke_raytrace/Maps.h"

#include "kv_t/PrintStream.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace
{
// Views 10 and 11 clamp their index to 0 .. 9, so a change in the number of entries needs those
// clamps changed too.
constexpr KvVec3f kPaletteA[10] = {{0.5f, 0.5f, 0.5f}, {0.0f, 0.0f, 0.5f}, {0.0f, 0.0f, 1.0f}, {0.0f, 0.5f, 1.0f},
                                   {0.0f, 1.0f, 0.5f}, {0.5f, 1.0f, 0.5f}, {1.0f, 1.0f, 0.0f}, {1.0f, 0.5f, 0.0f},
                                   {1.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 1.0f}};
// Indexed by a bit length capped at 17, the last entry.
constexpr KvVec3f kPaletteB[18] = {{0.25f, 0.25f, 0.25f}, {0.5f, 0.5f, 0.5f}, {0.7f, 0.7f, 0.7f}, {0.3f, 0.6f, 0.8f},
                                   {0.3f, 0.3f, 0.8f},    {0.0f, 0.0f, 1.0f}, {0.0f, 0.4f, 0.8f}, {0.0f, 0.8f, 0.4f},
                                   {0.0f, 1.0f, 0.0f},    {0.5f, 1.0f, 0.0f}, {1.0f, 1.0f, 0.0f}, {0.5f, 0.5f, 0.0f},
                                   {1.0f, 0.0f, 1.0f},    {0.5f, 0.0f, 0.5f}, {0.0f, 0.5f, 0.5f}, {1.0f, 1.0f, 1.0f},
                                   {1.0f, 0.0f, 0.0f},    {0.0f, 1.0f, 1.0f}};
// Views 13 and 14 show nothing recorded: one colour no other view uses.
constexpr uint32_t kMagenta = 0xFFFF00FFu;
// The alpha of 0x55 sets these pixels apart from converted ones, whose alpha is 0xFF.
constexpr uint32_t kNotConverted = 0x55ffffffu;

uint32_t ToByte(float v)
{
    // std::clamp would pass a NaN through, and converting it to an integer is undefined. The clamp
    // below comes before the cast for the same reason. For example, 0.5 gives 127.5 + 0.5 = 128,
    // and 1.0 gives 255.5, clamped to 255.
    if (std::isnan(v))
        return 0;
    return static_cast<uint32_t>(std::clamp(v * 255.0f + 0.5f, 0.0f, 255.0f));
}

uint32_t Pack(const KvVec3f& c)
{
    return ToByte(c.x) | (ToByte(c.y) << 8) | (ToByte(c.z) << 16) | 0xFF000000u;
}

// Undoes ToByte for one channel: byte 128 becomes 128 / 255, which ToByte turns back into 128.
float Channel(uint32_t pixel, int shift)
{
    return static_cast<float>((pixel >> shift) & 0xFFu) / 255.0f;
}

KvVec3f ToFloat(const KvHalfRGB& h)
{
    return {h.r.ToFloat(), h.g.ToFloat(), h.b.ToFloat()};
}

// Both ends are inclusive, hence the + 1 in the sizes; a single pixel has xe == x0.
struct PixelRect
{
    int32_t x0, y0, xe, ye;
    int32_t Width() const { return xe - x0 + 1; }
    int32_t Height() const { return ye - y0 + 1; }
};

int Blur(KvRGBFloatBitmap& image, int32_t r, const PixelRect& rect, int32_t factor)
{
    switch (factor)
    {
    case 1:
        return KvBlurRGB1(image, r, rect.x0, rect.y0, rect.xe, rect.ye);
    case 2:
        return KvBlurRGB2(image, r, rect.x0, rect.y0, rect.xe, rect.ye);
    case 4:
        return KvBlurRGB4(image, r, rect.x0, rect.y0, rect.xe, rect.ye);
    case 8:
        return KvBlurRGB8(image, r, rect.x0, rect.y0, rect.xe, rect.ye);
    // BlurFactor yields 1, 2, 4, 8 or 16, so this branch stands for 16.
    default:
        return KvBlurRGB16(image, r, rect.x0, rect.y0, rect.xe, rect.ye);
    }
}

// The subsampling factor for radius r: doubled while r reaches the block
// radius times it (at most 16), halved while it exceeds the rectangle.
int32_t BlurFactor(int32_t r, int32_t blockRadius, const PixelRect& rect)
{
    int32_t t = 1;
    // With r = 100 and a block radius of 16, t goes 1, 2, 4, 8 and stops, since 100 < 128. The
    // product is taken in 64 bits so that a large block radius cannot overflow it.
    while (t < 16 && static_cast<int64_t>(r) >= static_cast<int64_t>(blockRadius) * t)
        t *= 2;
    // A rectangle 5 pixels wide brings a factor of 8 down to 4, so a subsampled block is not
    // larger than the rectangle.
    while (t > 1 && (t > rect.Width() || t > rect.Height()))
        t /= 2;
    return t;
}

// Tone-maps source(x, y) over rect into the helper bitmap.
template <class Source>
int ToneMap(KvTraceMaps& maps, const Source& source, int32_t sourceWidth, int32_t sourceHeight, const PixelRect& rect)
{
    KvToneMapSettings& s = maps.toneMap;
    Bitmap& helper = maps.helperBitmap;
    if (s.mode < 0)
        return 0;
    // Modes 0 to 3 depend on the pixel's own colour alone and need neither the work bitmap nor a
    // blur.
    if (s.mode <= 3)
    {
        for (int32_t y = rect.y0; y <= rect.ye; ++y)
            for (int32_t x = rect.x0; x <= rect.xe; ++x)
            {
                const KvVec3f c = source(x, y);
                // The floor keeps the divisions by l defined for black pixels.
                const float l = std::max(1e-6f, KvLuminance(c));
                KvVec3f v;
                switch (s.mode)
                {
                case 0:
                    // The factor reduces to 1 / (l + 1): a luminance of 1 halves the colour, and 3
                    // quarters it.
                    v = c * (l / ((l + 1.0f) * l));
                    break;
                case 1:
                    // A pixel whose luminance equals linearPivot is scaled by 0.5 / l;
                    // linearContrast sets how fast brighter and darker pixels move away from that.
                    v = c * ((l - s.linearPivot) * s.linearContrast + 0.5f) / l;
                    break;
                case 2:
                    v = c * s.powerGain * std::pow(l, s.powerExponent) / l;
                    break;
                default:
                    v = s.GlobalCurve(c);
                    break;
                }
                helper.At(x, y) = Pack(v);
            }
        return 0;
    }

    KvRGBFloatBitmap& work = maps.hdrHelper;
    // A failed allocation leaves the size without pixels: tried again.
    if (!work.data || work.width < sourceWidth || work.height < sourceHeight)
    {
        if (work.Init(sourceWidth, sourceHeight, true) != 0)
        {
            kvOut.WriteStr("Failed to resize HDR helper bitmap when saving HDR result.\n");
            return -1;
        }
        std::fill(work.data, work.data + static_cast<int64_t>(work.width) * work.height, KvVec3f{0.5f, 0.5f, 0.5f});
    }
    s.SetupBlurLevels(maps.blurLevels);
    for (int32_t level = 0; level < s.blurLevels; ++level)
    {
        // The blur works in place, so the source has to be copied in again for each level;
        // otherwise a level would blur the previous level's result.
        for (int32_t y = rect.y0; y <= rect.ye; ++y)
            for (int32_t x = rect.x0; x <= rect.xe; ++x)
                work.At(x, y) = source(x, y);
        // The radius is a fraction of the whole source's width, not of the rectangle's, so a tile
        // preview uses the same radius as a full conversion. A width of 1920 and a fraction of
        // 0.01 give 19 pixels.
        const int32_t r = std::max(1, static_cast<int32_t>(static_cast<float>(sourceWidth) * s.blurRadius[level]));
        if (Blur(work, r, rect, BlurFactor(r, s.blurBlockRadius, rect)) != 0)
        {
            kvOut.WriteStr("Error: Failed to apply blur to a HDR image when tone-mapping.\n");
            return -1;
        }
        if (s.mode > 5)
            continue;
        const float w = s.blurWeight[level];
        for (int32_t y = rect.y0; y <= rect.ye; ++y)
            for (int32_t x = rect.x0; x <= rect.xe; ++x)
            {
                const KvVec3f c = source(x, y);
                const KvVec3f b = work.At(x, y);
                KvVec3f value;
                if (s.mode == 4)
                {
                    const float lb = KvLuminance(b);
                    // Below the floor the divisor flattens out instead of falling to zero. With a
                    // floor of 0.5, a blurred luminance of 0.5 gives 0.5, 0.25 gives about 0.33
                    // and 0 gives 0.25, so dark surroundings cannot blow up the gain.
                    const float a = lb >= s.adaptFloor ? lb : s.adaptFloor * s.adaptFloor / (2.0f * s.adaptFloor - lb);
                    const KvVec3f clipped{std::min(c.x, 1.0f), std::min(c.y, 1.0f), std::min(c.z, 1.0f)};
                    value = (c * (s.adaptGain / a * s.adaptBlend) + clipped * (1.0f - s.adaptBlend)) * w;
                }
                else
                    value = s.LocalCurve(c, b) * w;
                uint32_t& pixel = helper.At(x, y);
                // The running sum over the levels lives in the helper's own bytes: level 0
                // overwrites the pixel, later levels read it back and add to it. Each partial sum
                // is thus rounded and capped at 1. Two levels contributing 0.25 each store 64 and
                // then 128.
                if (level > 0)
                    value += KvVec3f{Channel(pixel, 0), Channel(pixel, 8), Channel(pixel, 16)};
                pixel = Pack(value);
            }
    }
    return 0;
}

// The number of bits of trunc(v) as a 32-bit integer: 0 for 0, 32 for a
// negative value; values beyond the integer range saturate.
int32_t BitLength(float v)
{
    if (std::isnan(v))
        return 0;
    if (v <= -1.0f)
        return 32;
    // The limit is applied in double because float cannot hold 2147483647 and would round it up to
    // a value outside the integer range. Values between -1 and 0 truncate to 0; 1000 has 10 bits.
    const double t = std::min(static_cast<double>(v), 2147483647.0);
    return static_cast<int32_t>(std::bit_width(static_cast<uint32_t>(static_cast<int32_t>(t))));
}
} // namespace

void KvTraceMaps::Release()
{
    targetMap.Init(0, 0, true);
    propsMap.Init(0, 0, true);
    helperBitmap.Alloc(0, 0, true);
    hdrHelper.Init(0, 0, true);
}

void KvTraceMaps::StoreTile(const KvRayRecord* records, int32_t tileX, int32_t tileY, int32_t tileSize,
                            int32_t imageWidth, int32_t imageHeight, const KvVec3f& scale, int32_t selectedPreview,
                            const KvMapScales& scales)
{
    // A tile holds at most 32 x 32 records, also one whose size a remote
    // worker got wrong; its far edge is found in 64 bits.
    const int64_t size = std::clamp(tileSize, 0, 32);
    // A tile that begins left of or above the image starts at pixel 0, while the record index
    // still counts from the tile's corner: with tileX = -4, column 0 reads record column 4.
    const int32_t x0 = std::max(0, tileX), y0 = std::max(0, tileY);
    const int32_t x1 = int32_t(std::min<int64_t>(tileX + size, imageWidth));
    const int32_t y1 = int32_t(std::min<int64_t>(tileY + size, imageHeight));
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x)
        {
            // Rows are 32 records apart whatever the tile size: in a 16-pixel tile, the pixel 3
            // right and 2 down is record 67.
            const KvRayRecord& record = records[(y - tileY) * 32 + (x - tileX)];
            if (targetMap.data && x < targetMap.width && y < targetMap.height)
                targetMap.At(x, y) = {KvHalf::FromFloat(scale.x * record.radiance[0]),
                                      KvHalf::FromFloat(scale.y * record.radiance[1]),
                                      KvHalf::FromFloat(scale.z * record.radiance[2])};
            // The copy skips the first 12 bytes and takes the rest of the record as it is. The
            // size assertion in Maps.h guards this, so a field added to one of the two structures
            // needs its match in the other.
            if (propsMap.data && x < propsMap.width && y < propsMap.height)
                std::memcpy(static_cast<void*>(&propsMap.At(x, y)),
                            reinterpret_cast<const unsigned char*>(&record) + 12, sizeof(KvPropRecord));
        }
    // SaveMap takes inclusive ends, hence the - 1: a tile of 32 at 64 covers 64 to 95. Its result
    // is dropped, so a failed preview leaves the stored maps as they are.
    if (selectedPreview >= 0 && size > 0)
        SaveMap(selectedPreview, tileX, tileY, int32_t(std::min<int64_t>(tileX + size - 1, INT32_MAX)),
                int32_t(std::min<int64_t>(tileY + size - 1, INT32_MAX)), scales);
}

void KvTraceMaps::FillHelper(uint32_t pixel)
{
    if (!helperBitmap.data || helperBitmap.height <= 0)
        return;
    for (int32_t y = 0; y < helperBitmap.height; ++y)
        std::fill(helperBitmap.Row(y), helperBitmap.Row(y) + helperBitmap.width, pixel);
}

int KvTraceMaps::SaveMap(int32_t view, int32_t x0, int32_t y0, int32_t x1, int32_t y1, const KvMapScales& scales)
{
    if (view < 0 || view >= kViewCount)
    {
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("Error: _KERaytrace::SaveMap: Invalid property specified.\n")
            .SetMsgType(kvMsgGrey);
        return -1;
    }
    // Just this view's source map is checked below, so the readers further down may be used only
    // with the views that belong to their map.
    const bool fromTarget = view <= 1;
    const int32_t sourceWidth = fromTarget ? targetMap.width : propsMap.width;
    const int32_t sourceHeight = fromTarget ? targetMap.height : propsMap.height;
    if (fromTarget ? !targetMap.data : !propsMap.data)
    {
        kvOut.WriteStr(fromTarget ? "Cannot save target map, map not initialized.\n"
                                  : "Props map not initialized when saving prop map.\n");
        return -1;
    }
    // A failed allocation leaves the size without pixels: tried again.
    if (!helperBitmap.data || helperBitmap.width < sourceWidth || helperBitmap.height < sourceHeight)
    {
        if (helperBitmap.Alloc(sourceWidth, sourceHeight, true) != 0)
        {
            kvOut.WriteStr("Failed to init helper when saving map.\n");
            return -1;
        }
        // Growing overwrites the whole helper, so pixels converted earlier have to be converted
        // again.
        FillHelper(kNotConverted);
    }
    const PixelRect rect{std::max(0, x0), std::max(0, y0), std::min({helperBitmap.width - 1, sourceWidth - 1, x1}),
                    std::min({helperBitmap.height - 1, sourceHeight - 1, y1})};
    // A rectangle wholly outside the map is not an error; nothing is written.
    if (rect.xe < rect.x0 || rect.ye < rect.y0)
        return 0;

    const auto target = [&](int32_t x, int32_t y) { return ToFloat(targetMap.At(x, y)); };
    const auto diffuse = [&](int32_t x, int32_t y) { return ToFloat(propsMap.At(x, y).diffuse); };
    const auto specular = [&](int32_t x, int32_t y) { return ToFloat(propsMap.At(x, y).specular); };
    switch (view)
    {
    case 0:
        return ToneMap(*this, target, sourceWidth, sourceHeight, rect);
    case 2:
        return ToneMap(*this, diffuse, sourceWidth, sourceHeight, rect);
    case 4:
        return ToneMap(*this, specular, sourceWidth, sourceHeight, rect);
    default:
        break;
    }
    // At least 1, so an empty statistic does not divide by zero. With 1000 queries over 100
    // records, queryScale is 40, and a pixel with the average 10 queries shows as 0.25, byte 64.
    // If a sum is 0, a count of 0 gives NaN, which ToByte makes black.
    const float records = static_cast<float>(std::max(1, scales.recordCount));
    const float queryScale = 4.0f * static_cast<float>(scales.querySum) / records;
    const float workScale = 4.0f * static_cast<float>(scales.workSum) / records;
    const float marchScale = 2.0f * static_cast<float>(scales.workSum) / records;
    const float luminance = std::max(1e-6f, scales.maxMaterialLuminance);
    const auto grey = [](float v) { return Pack(KvVec3f{v, v, v}); };
    for (int32_t y = rect.y0; y <= rect.ye; ++y)
        for (int32_t x = rect.x0; x <= rect.xe; ++x)
        {
            uint32_t& pixel = helperBitmap.At(x, y);
            if (view == 1)
            {
                pixel = Pack(target(x, y));
                continue;
            }
            const KvPropRecord& p = propsMap.At(x, y);
            switch (view)
            {
            case 3:
                pixel = Pack(ToFloat(p.diffuse));
                break;
            case 5:
                pixel = Pack(ToFloat(p.specular));
                break;
            case 6:
                pixel = (p.normalCode & 0xFFFFFFu) | 0xFF000000u;
                break;
            case 7:
            {
                // Codes 0 and 3 are black, 1 is red and 2 is green, red being the lowest byte.
                constexpr uint32_t kSources[4] = {0xFF000000u, 0xFF0000FFu, 0xFF00FF00u, 0xFF000000u};
                pixel = kSources[(p.normalCode >> 24) & 3u];
                break;
            }
            case 8:
            {
                const float sand = static_cast<float>((p.detailCode >> 13) & 1u);
                const float mortar = static_cast<float>((p.detailCode >> 14) & 1u);
                const float bedrock = static_cast<float>((p.detailCode >> 15) & 1u);
                // Overlapping classes add up: all three bits give 0.6, 1.2 and 1.0, and Pack caps
                // the green.
                pixel = Pack(
                    {0.6f * sand, 0.3f * sand + 0.6f * mortar + 0.3f * bedrock, 0.3f * mortar + 0.7f * bedrock});
                break;
            }
            case 9:
                // Dividing by the largest material luminance stretches red and green, so dim
                // material sets stay readable; blue holds the 8-bit ratio unscaled.
                pixel = Pack({static_cast<float>((p.lumCode >> 12) & 4095u) / 4095.0f / luminance,
                              static_cast<float>(p.lumCode & 4095u) / 4095.0f / luminance,
                              static_cast<float>((p.detailCode >> 5) & 255u) / 255.0f});
                break;
            case 10:
                // Level 0 takes entry 9, magenta; level 9 and above take entry 0, grey, which
                // includes the code 31 for a ray that left the scene.
                pixel = Pack(kPaletteA[std::clamp(9 - static_cast<int32_t>((p.normalCode >> 26) & 31u), 0, 9)]);
                break;
            case 11:
                // Values up to 3 share entry 9, and values from 12 upwards share entry 0.
                pixel = Pack(kPaletteA[std::clamp(12 - static_cast<int32_t>(p.detailCode & 31u), 0, 9)]);
                break;
            case 12:
                pixel = grey(static_cast<float>(p.stepCount) / queryScale);
                break;
            case 13:
            case 14:
                pixel = kMagenta;
                break;
            case 15:
                pixel = grey(static_cast<float>(p.workCount) / workScale);
                break;
            case 16:
                pixel = grey(p.marchValue / marchScale);
                break;
            case 17:
                // A value of 1000 has 10 bits and shows as yellow; a negative one reports 32 bits
                // and lands on the last entry.
                pixel = Pack(kPaletteB[std::min(BitLength(p.marchValue), 17)]);
                break;
            }
        }
    return 0;
}
