/*
 * Turns a sky image into a pyramid of eight half-float levels and looks up the sky's light in it
 * by direction. Load refuses unknown kinds and hands the image to GenHDRPyramid, which resamples
 * it into level 0, averages each level into the next and raises isSetUp only after the last one.
 * Sample depends on that flag and returns a colour chosen by the job index while it is down. A
 * build rewrites the levels in place without a lock, so it must not overlap sampling.
 * DebugSavePyramid draws the levels into one picture.
 */
#include "ke_raytrace/SkyProps.h"

#include "Core/File/FileReplacement.h"
#include "Core/System/Log.h"
#include "kv_t/PrintStream.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{
constexpr uint32_t kBytesPerPixelShift = 19;
constexpr uint32_t kBytesPerPixelMask = 0x1F;

// The distance in bytes from one pixel to the next, held in five bits of the flags. Values under 3
// count as 3, so a byte pixel has its three channels and a division by the result never meets
// zero.
int32_t PixelStride(const TBitmap8& image)
{
    return std::max<int32_t>(3, static_cast<int32_t>((image.flags >> kBytesPerPixelShift) & kBytesPerPixelMask));
}

// The bytes one pixel of the element code needs.
int32_t ElementBytes(uint32_t code)
{
    // Codes 10 and 11 are three halves and three floats, matching what ReadTap copies for them.
    return code == 10 ? 6 : code == 11 ? 12 : 3;
}

// A source the resampling may read whole: pixels, at least 1 x 1, rows inside
// the buffer and pixels as wide as their element. The row length in bytes is
// the width; rows are stride bytes apart.
bool IsReadableSource(const TBitmap8& image)
{
    const int32_t pixelWidth = _KERaytrace::_SkyProps::SourcePixelWidth(image);
    if (!image.data || pixelWidth < 1 || image.height < 1 || image.stride < image.width)
        return false;
    if (PixelStride(image) < ElementBytes(image.GetTypeCode()))
        return false;
    // The last row needs only its own width, not a full stride: 100 rows of 300 bytes at stride
    // 400 need 39900. The checks above rule out negative factors, and the 64-bit product keeps a
    // large image from wrapping.
    const uint64_t needed = static_cast<uint64_t>(image.height - 1) * static_cast<uint64_t>(image.stride) +
                            static_cast<uint64_t>(image.width);
    return needed <= image.size;
}

// Reads one texel as three floats according to the element code. The caller keeps x and y inside
// the image, as nothing is checked here; codes 6 and 13 give fixed black and red without touching
// the pixel.
void ReadTap(const TBitmap8& image, int32_t pixelStride, int32_t x, int32_t y, float out[3])
{
    const uint8_t* pixel = image.Row(y) + static_cast<int64_t>(x) * pixelStride;
    switch (image.GetTypeCode())
    {
    case 6:
        out[0] = out[1] = out[2] = 0.0f;
        break;
    case 10:
        for (int c = 0; c < 3; ++c)
        {
            KvHalf h;
            // Copied bytewise, because an odd pixel stride can put a half at an odd address.
            std::memcpy(&h.bits, pixel + 2 * c, 2);
            out[c] = h.ToFloat();
        }
        break;
    case 11:
        std::memcpy(out, pixel, 12);
        break;
    case 13:
        out[0] = 1.0f;
        out[1] = out[2] = 0.0f;
        break;
    default:
        // The factor is 1/255, which brings a byte of 255 to 1.
        for (int c = 0; c < 3; ++c)
            out[c] = pixel[c] * 0.003921569f;
        break;
    }
}

// The largest finite half.
constexpr float kHalfMax = 65504.0f;

// A level-0 tap as light the pyramid can hold: a NaN or negative channel (a
// broken HDR texel, a negative value raised to a fractional gamma) gives no
// light, and one past the largest half stays finite, so that no blend of
// taps meets an infinity with a zero weight and turns the sky into NaN.
float TapLight(float value)
{
    return value >= 0.0f ? std::min(value, kHalfMax) : 0.0f;
}

// The sum is rounded back to half, so chained calls round after every addition.
KvHalf HalfSum(KvHalf a, KvHalf b)
{
    return KvHalf::FromFloat(a.ToFloat() + b.ToFloat());
}

int64_t Texels(const KvHalfRGBBitmap& level)
{
    return static_cast<int64_t>(level.width) * level.height;
}

// Maps a half to a display byte: with divisor 10 and gamma 1/2.2 a value of 5 becomes 0.73 and
// then 186. The power before clamping goes out through powered, from which the caller decides
// whether the texel is lit.
uint8_t DebugByte(KvHalf h, float divisor, float gamma, float& powered)
{
    const float q = KvHalf::FromFloat(h.ToFloat() / divisor).ToFloat();
    powered = std::pow(q, gamma);
    // int() of a NaN or a huge value is undefined: clamp in float first.
    const float scaled = std::clamp(powered * 255.0f + 0.5f, 0.0f, 255.0f);
    return static_cast<uint8_t>(std::isnan(scaled) ? 0 : static_cast<int>(scaled));
}

// Searches from the last dot on, so "sky.png.jpg" does not count as PNG. Only the two given
// spellings match; a mixed one such as ".Png" ends up in the caller's JPG case.
bool HasSuffix(const char* path, const char* lower, const char* upper)
{
    const char* dot = std::strrchr(path, '.');
    return dot && (std::strstr(dot, lower) || std::strstr(dot, upper));
}

// Writes through writer to a temporary file beside path, which then replaces
// path whole.
template <class Writer>
bool SaveAtomically(const char* path, Writer writer)
{
    ke::FileReplacement replacement{ke::FilePath(path)};
    if (!replacement.IsOpen())
        return false;
    // With no temporary path the writer is pointed at the target itself.
    const ke::FilePath& written = replacement.GetTempPath().empty() ? replacement.GetTarget()
                                                                    : replacement.GetTempPath();
    // The writer must return true on success; a false one discards the replacement, so Commit runs
    // only after a complete write.
    if (!writer(written.c_str()))
    {
        replacement.Discard();
        return false;
    }
    return replacement.Commit();
}
} // namespace

// Converts the direction to azimuth and elevation, these to a column and row position in the
// chosen level, and blends the four texels around it. The direction need not have unit length,
// since only ratios of its components enter the angles.
KvVec3f _KERaytrace::_SkyProps::Sample(const KvVec3f& direction, int32_t level, int32_t jobIndex) const
{
    constexpr float kPi = 3.14159265358979323846f;
    if (!isSetUp)
    {
        constexpr KvVec3f kRamp[9] = {{0.0f, 0.0f, 0.5f}, {0.0f, 0.0f, 1.0f}, {0.0f, 0.5f, 1.0f},
                                      {0.0f, 1.0f, 0.5f}, {0.5f, 1.0f, 0.5f}, {1.0f, 1.0f, 0.0f},
                                      {1.0f, 0.5f, 0.0f}, {1.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 1.0f}};
        // The double modulo keeps a negative index inside the ramp: -1 picks entry 8.
        return kRamp[((jobIndex % 9) + 9) % 9];
    }
    const float azimuth = std::atan2(direction.z, direction.x);
    const float elevation =
        std::atan2(direction.y, std::sqrt(direction.x * direction.x + direction.z * direction.z));
    // A direction that is no direction sees no sky (and no texel index is
    // made from a NaN).
    if (!std::isfinite(azimuth + elevation + yaw))
        return {0.0f, 0.0f, 0.0f};
    // A dome map holds only the upper half of the sky, so below the horizon the ground colour
    // stands in, and amplitudeLimit does not apply to it.
    if (!spherical && elevation < 0.0f)
        return {groundColor[0], groundColor[1], groundColor[2]};
    const KvHalfRGBBitmap& map = levels[std::clamp(level, 0, kLevelCount - 1)];
    const int32_t w = map.width, h = map.height;
    // Yaw is in radians. Without it the azimuth alone spans 0 to 1, and direction +x lands at 0.5.
    float u = (azimuth + kPi + yaw) / (2.0f * kPi);
    // Drops the whole turns of a negative u and makes it positive: -2.25 becomes 999.75, the same
    // column as 0.75. A tiny negative u rounds to exactly 1000 and is folded to 0 by the next
    // test.
    if (u < 0.0f)
        u += 1000.0f - std::trunc(u);
    // A yaw of countless turns (the sky settings come from scripts) would
    // take the column past every integer: only the part of a turn counts.
    if (!(u < 1000.0f))
        u -= std::floor(u);
    // The added width cancels out in the modulo: with w = 1024 and u = 0.75, px is 1792 and column
    // a is 768.
    const float px = static_cast<float>(w) * u + static_cast<float>(w);
    const int32_t a = static_cast<int32_t>(static_cast<int64_t>(px) % w);
    // Columns wrap, so the last one blends with column 0 and the sky shows no seam; rows are
    // clamped instead.
    const int32_t b = (a + 1) % w;
    const float fx = px - std::trunc(px);
    // A sphere spreads -90 to 90 degrees over the rows, a dome 0 to 90 (the factor is 2 / pi). Row
    // 0 is therefore straight down on a sphere and the horizon on a dome; 45 degrees on a dome 256
    // rows high gives row 128.
    const float v = spherical ? elevation / kPi + 0.5f : elevation * 0.63661975f;
    // At the top t stops at h - 1, where r1 equals r0 and fy is 0, so no row past the last is
    // read.
    const float t = std::clamp(static_cast<float>(h) * v, 0.0f, static_cast<float>(h - 1));
    const int32_t r0 = std::clamp(static_cast<int32_t>(t), 0, h - 1);
    const int32_t r1 = std::min(r0 + 1, h - 1);
    const float fy = t - static_cast<float>(r0);
    const auto texel = [&](int32_t row, int32_t column)
    {
        const KvHalfRGB& p = map.At(column, row);
        return KvVec3f{p.r.ToFloat(), p.g.ToFloat(), p.b.ToFloat()};
    };
    const KvVec3f c = (texel(r0, a) * (1.0f - fx) + texel(r0, b) * fx) * (1.0f - fy) +
                      (texel(r1, a) * (1.0f - fx) + texel(r1, b) * fx) * fy;
    // A limit below 0 (the sky settings come from scripts) would invert the
    // clamp's range: it lets no light through.
    const float limit = std::max(0.0f, amplitudeLimit);
    return {std::clamp(c.x, 0.0f, limit), std::clamp(c.y, 0.0f, limit), std::clamp(c.z, 0.0f, limit)};
}

// The bitmap's width counts bytes: 3072 at a stride of 3 are 1024 pixels. Bytes left over at the
// end of a row are dropped.
int32_t _KERaytrace::_SkyProps::SourcePixelWidth(const TBitmap8& image)
{
    return image.width / PixelStride(image);
}

// Back to the state before any load: the levels become 0 x 0 and Sample returns job colours again.
// The object and bitmap pointers are only cleared, with nothing released through them.
void _KERaytrace::_SkyProps::Reset()
{
    skyboxObjectId = skyboxMaterialId = skyboxTextureId = -1;
    skyboxObject = skyboxMaterial = skyboxTexture = nullptr;
    sourceBitmap = nullptr;
    spherical = false;
    groundColor[0] = groundColor[1] = groundColor[2] = 0.1f;
    amplitudeLimit = 100.0f;
    yaw = 0.0f;
    mBottomReflLightness = 1.0f;
    mBottomReflLightnessIpExp = 0.2f;
    for (KvHalfRGBBitmap& level : levels)
        level.Init(0, 0, false);
    level0Size[0] = level0Size[1] = level7Size[0] = level7Size[1] = 0;
    lowResLevel = midResLevel = 0;
    isSetUp = false;
}

// Returns 0 on success and -1 otherwise. The result starts as a failure, so a null image passes
// both branches and ends in the error message. The skybox ids and pointers are cleared first, even
// when the kind is then refused.
int _KERaytrace::_SkyProps::Load(const TBitmap8* image, uint32_t kind, float premultiplier, float gamma,
                                 float amplitude, const char* debugPath)
{
    skyboxObjectId = skyboxMaterialId = skyboxTextureId = -1;
    skyboxObject = skyboxMaterial = skyboxTexture = nullptr;
    sourceBitmap = nullptr;
    int result = -1;
    if (kind > SPHERICAL)
    {
        // Refused before anything is built: an earlier pyramid stays usable,
        // but this load failed and is reported so below.
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("_KERaytrace::_SkyProps::Load: Wrong source image type - can load DOME and SPHERICAL maps "
                      "only.\n")
            .SetMsgType(kvMsgGrey);
        KE_LOG_WARN("_KERaytrace::_SkyProps::Load: Wrong source image type - can load DOME and SPHERICAL maps only");
    }
    else if (image)
    {
        // Level 0 gets the source's own pixel size here; a caller of GenHDRPyramid may ask for
        // another.
        const int32_t size[2] = {SourcePixelWidth(*image), image->height};
        result = GenHDRPyramid(size, image, kind, premultiplier, gamma, amplitude);
    }
    // The debug picture's result is ignored, so a failure to save it does not fail the load.
    if (result == 0 && debugPath)
        DebugSavePyramid(debugPath, 10.0f, 0.45454544f);
    if (result == 0 && isSetUp)
    {
        kvOut.WriteStr("_KERaytrace::_SkyProps::Load: Skybox loaded.\n");
        KE_LOG_INFO("_KERaytrace::_SkyProps::Load: Skybox loaded.");
        return 0;
    }
    kvOut.SetMsgType(kvMsgRed)
        .WriteStr("Error: _KERaytrace::_SkyProps::Load: Failed to load skybox!\n")
        .SetMsgType(kvMsgGrey);
    KE_LOG_WARN("_KERaytrace::_SkyProps::Load: Failed to load skybox!");
    return -1;
}

// Without an image the stored sourceBitmap is used; with neither, or without pixels, it returns
// -1. The size is the one wanted for level 0, not the source's.
int _KERaytrace::_SkyProps::GenHDRPyramid(const int32_t size[2], const TBitmap8* image, uint32_t kind,
                                          float premultiplier, float gamma, float amplitude)
{
    const TBitmap8* source = image ? image : sourceBitmap;
    if (!source || !source->data)
        return -1;
    // Checked while isSetUp still has its old value, so an unreadable image leaves an earlier
    // pyramid in use.
    if (!IsReadableSource(*source))
    {
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("Error: _KERaytrace::_SkyProps::GenHDRPyramid: Unreadable sky image (")
            .WriteInt(SourcePixelWidth(*source))
            .WriteStr("x")
            .WriteInt(source->height)
            .WriteStr(" px, pixel stride ")
            .WriteInt(PixelStride(*source))
            .WriteStr(", element code ")
            .WriteInt(static_cast<int32_t>(source->GetTypeCode()))
            .WriteStr(")!\n")
            .SetMsgType(kvMsgGrey);
        KE_LOG_WARN("_KERaytrace::_SkyProps::GenHDRPyramid: Unreadable sky image");
        return -1;
    }
    // From here on a failure leaves levels half built.
    isSetUp = false;
    if (const int result = _GenHDRBitmap0(size, *source, premultiplier, gamma); result != 0)
        return result;
    // The order matters, as each level is averaged from the one before it.
    for (int32_t level = 1; level < kLevelCount; ++level)
        if (const int result = _GenHDRMipmap(level); result != 0)
            return result;
    const KvHalfRGBBitmap& low = levels[lowResLevel];
    kvOut.WriteStr("_KERaytrace::_SkyProps::GenHDRPyramid: SkyBox HDR pyramid generated with 16x4 mipmap #")
        .WriteInt(lowResLevel)
        .WriteStr(" resolution=")
        .WriteInt(low.width)
        .WriteStr("x")
        .WriteInt(low.height)
        .WriteStr(".\n");
    KE_LOG_INFO("_KERaytrace::_SkyProps::GenHDRPyramid: SkyBox HDR pyramid generated with 16x4 mipmap #{}, "
                "resolution={}x{}",
                lowResLevel, low.width, low.height);
    // Kind and limit change only once all levels exist, and the flag comes last. After a failed
    // build the old values remain, but Sample does not reach them while isSetUp is down.
    spherical = kind == SPHERICAL;
    amplitudeLimit = amplitude;
    isSetUp = true;
    return 0;
}

// Resamples the source to the wanted size, blending two by two texels at each target position. A
// source 1000 wide and a target 400 wide put x = 3 at 7.5, halfway between columns 7 and 8. Only
// neighbouring texels are blended, so a target less than half as wide skips some source columns.
int _KERaytrace::_SkyProps::_GenHDRBitmap0(const int32_t size[2], const TBitmap8& image, float premultiplier,
                                           float gamma)
{
    KvHalfRGBBitmap& level = levels[0];
    if (level.Init(size[0], size[1], true) != 0)
    {
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("Error: _KERaytrace::_SkyProps::_GenHDRBitmap0: Failed to allocate sky bitmap pyramid bitmap "
                      "#0.\n")
            .SetMsgType(kvMsgGrey);
        KE_LOG_ERROR("_KERaytrace::_SkyProps::_GenHDRBitmap0: Failed to allocate sky bitmap pyramid bitmap #0.");
        return -1;
    }
    const int32_t pixelStride = PixelStride(image);
    const int32_t ws = SourcePixelWidth(image);
    const int32_t hs = image.height;
    const float w0 = static_cast<float>(size[0]);
    const float h0 = static_cast<float>(size[1]);
    for (int32_t y = 0; y < size[1]; ++y)
    {
        const float fy = static_cast<float>(y) / h0 * static_cast<float>(hs);
        // Rounding may reach the source's edge on very tall images.
        const int32_t y0 = std::min(static_cast<int32_t>(fy), hs - 1);
        const float ty = fy - static_cast<float>(y0);
        // Both neighbour indices wrap past the last row or column, which keeps the taps inside the
        // source.
        const int32_t y1 = (y0 + 1) % hs;
        KvHalfRGB* row = level.Row(y);
        for (int32_t x = 0; x < size[0]; ++x)
        {
            const float fx = static_cast<float>(x) / w0 * static_cast<float>(ws);
            const int32_t x0 = std::min(static_cast<int32_t>(fx), ws - 1);
            const float tx = fx - static_cast<float>(x0);
            const int32_t x1 = (x0 + 1) % ws;
            float t00[3], t10[3], t01[3], t11[3];
            ReadTap(image, pixelStride, x0, y0, t00);
            ReadTap(image, pixelStride, x1, y0, t10);
            ReadTap(image, pixelStride, x0, y1, t01);
            ReadTap(image, pixelStride, x1, y1, t11);
            float result[3];
            for (int c = 0; c < 3; ++c)
            {
                // Scale and gamma act on each tap before the blend, which therefore mixes the
                // resulting light. With gamma 2 and premultiplier 1, taps of 0 and 1 meet halfway
                // at 0.5; blending first would give 0.25.
                const float a = TapLight(std::pow(t00[c] * premultiplier, gamma));
                const float b = TapLight(std::pow(t10[c] * premultiplier, gamma));
                const float d = TapLight(std::pow(t01[c] * premultiplier, gamma));
                const float e = TapLight(std::pow(t11[c] * premultiplier, gamma));
                result[c] = (e * tx + d * (1.0f - tx)) * ty + (b * tx + a * (1.0f - tx)) * (1.0f - ty);
            }
            row[x] = {KvHalf::FromFloat(result[0]), KvHalf::FromFloat(result[1]), KvHalf::FromFloat(result[2])};
        }
    }
    level0Size[0] = size[0];
    level0Size[1] = size[1];
    // Both choices restart at level 0, which _GenHDRMipmap needs as the first level to compare
    // against.
    lowResLevel = 0;
    midResLevel = 0;
    return 0;
}

// Builds level n by averaging two by two texels of level n - 1, which must already be built. Sizes
// halve rounding down but stay at least 1, so 5 x 1 becomes 2 x 1 and then 1 x 1.
int _KERaytrace::_SkyProps::_GenHDRMipmap(int32_t n)
{
    const KvHalfRGBBitmap& parent = levels[n - 1];
    KvHalfRGBBitmap& level = levels[n];
    const int32_t wp = parent.width;
    const int32_t hp = parent.height;
    if (level.Init(std::max(1, wp / 2), std::max(1, hp / 2), true) != 0)
    {
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("Error: _KERaytrace::_SkyProps::_GenHDRMipmap: Failed to allocate sky bitmap pyramid bitmap #")
            .WriteInt(n)
            .WriteStr(".\n")
            .SetMsgType(kvMsgGrey);
        KE_LOG_ERROR("_KERaytrace::_SkyProps::_GenHDRMipmap: Failed to allocate sky bitmap pyramid bitmap #{}", n);
        return -1;
    }
    const int64_t texels = Texels(level);
    // Keeps the level whose texel count is nearest 64, and below the one nearest 4096; on a tie
    // the finer level stays. A 1024 x 256 sky gives level 6 (16 x 4) and level 3 (128 x 32).
    if (std::llabs(texels - 64) < std::llabs(Texels(levels[lowResLevel]) - 64))
        lowResLevel = n;
    if (std::llabs(texels - 4096) < std::llabs(Texels(levels[midResLevel]) - 4096))
        midResLevel = n;
    // A single parent row or column is read twice; otherwise an odd last one
    // is left out.
    const bool clamp = std::min(wp, hp) < 2;
    // For a 5 x 1 parent, row 1 is read as row 0. Without the clamp 2x + 1 still stays inside,
    // because the level's width is half the parent's rounded down.
    const auto parentAt = [&](int32_t x, int32_t y) -> const KvHalfRGB&
    {
        if (clamp)
            return parent.At(std::min(x, wp - 1), std::min(y, hp - 1));
        return parent.At(x, y);
    };
    const KvHalf quarter = KvHalf::FromFloat(0.25f);
    // Parents near the largest half overflow the half sums; their average
    // stays the largest half rather than an infinity.
    const auto average = [&](KvHalf a, KvHalf b, KvHalf c, KvHalf d)
    {
        const float sum = HalfSum(HalfSum(HalfSum(a, b), c), d).ToFloat() * quarter.ToFloat();
        return KvHalf::FromFloat(std::min(sum, kHalfMax));
    };
    for (int32_t y = 0; y < level.height; ++y)
        for (int32_t x = 0; x < level.width; ++x)
        {
            const KvHalfRGB& a = parentAt(2 * x, 2 * y);
            const KvHalfRGB& b = parentAt(2 * x + 1, 2 * y);
            const KvHalfRGB& c = parentAt(2 * x, 2 * y + 1);
            const KvHalfRGB& d = parentAt(2 * x + 1, 2 * y + 1);
            level.At(x, y) = {average(a.r, b.r, c.r, d.r), average(a.g, b.g, c.g, d.g), average(a.b, b.b, c.b, d.b)};
        }
    if (n == kLevelCount - 1)
    {
        level7Size[0] = level.width;
        level7Size[1] = level.height;
    }
    return 0;
}

// Draws level 0 on top and the smaller levels side by side below it on grey, then saves the
// picture. It checks level 0 itself rather than isSetUp, and returns -1 on a null path, an empty
// pyramid, or a failed allocation or save.
int _KERaytrace::_SkyProps::DebugSavePyramid(const char* path, float divisor, float gamma) const
{
    if (!path)
        return -1;
    const KvHalfRGBBitmap& top = levels[0];
    if (!top.data || std::min(top.width, top.height) <= 0)
    {
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("Error: _KERaytrace::_SkyProps::DebugSavePyramid: Pyramid not set up properly!\n")
            .SetMsgType(kvMsgGrey);
        return -1;
    }
    Bitmap out;
    // Three spare rows make the border above, between and below the two bands: 1024 x 512 needs
    // 512 + 256 + 3 = 771 rows and gets 1037 columns.
    if (out.Alloc(top.width + 13, 3 * top.height / 2 + 3, true) != 0)
    {
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("Error: _KERaytrace::_SkyProps::DebugSavePyramid: Failed to allocate output bitmap!\n")
            .SetMsgType(kvMsgGrey);
        return -1;
    }
    std::fill(out.data, out.data + static_cast<int64_t>(out.width) * out.height, 0xff777777u);
    const auto place = [&](const KvHalfRGBBitmap& level, int32_t left, int32_t topRow)
    {
        for (int32_t j = 0; j < level.height; ++j)
        {
            // Rows are taken in reverse, so level row 0, the lowest elevation in Sample, is
            // written last.
            const KvHalfRGB* source = level.Row(level.height - 1 - j);
            uint32_t* target = out.Row(topRow + j) + left;
            for (int32_t i = 0; i < level.width; ++i)
            {
                float pr, pg, pb;
                const uint32_t r = DebugByte(source[i].r, divisor, gamma, pr);
                const uint32_t g = DebugByte(source[i].g, divisor, gamma, pg);
                const uint32_t b = DebugByte(source[i].b, divisor, gamma, pb);
                // A texel without light in any channel gets alpha 0. Red goes into the lowest byte
                // and alpha into the highest.
                const uint32_t alpha = std::max({pr, pg, pb}) > 0.0f ? 0xFFu : 0u;
                target[i] = r | (g << 8) | (b << 16) | (alpha << 24);
            }
        }
    };
    place(top, 1, 1);
    int32_t x = 1;
    // Levels 1 to 7 with their gaps fit the W0 + 13 columns, also for a sky
    // 1 px wide (seven levels 1 px wide).
    for (int32_t n = 1; n < kLevelCount; ++n)
    {
        if (!levels[n].data)
            continue;
        place(levels[n], x, top.height + 2);
        x += levels[n].width + 1;
    }
    bool saved = false;
    // The suffix picks the format, and a path with neither suffix is written as JPG. The bitmap
    // writers return 0 on success, which the lambdas turn into the true that SaveAtomically
    // expects.
    if (HasSuffix(path, ".bmp", ".BMP"))
        saved = SaveAtomically(path, [&](const char* file) { return out.WriteBMP24(file, false, false) == 0; });
    else if (HasSuffix(path, ".png", ".PNG"))
        saved = SaveAtomically(path, [&](const char* file) { return out.SavePNG(file) == 0; });
    else
        saved = SaveAtomically(path, [&](const char* file) { return out.SaveJPG(file, 90) == 0; });
    out.Init(0, 0, true);
    if (!saved)
    {
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("Error: _KERaytrace::_SkyProps::DebugSavePyramid: Failed to save output bitmap as '")
            .WriteStr(path)
            .WriteStr("'!\n")
            .SetMsgType(kvMsgGrey);
        return -1;
    }
    return 0;
}
