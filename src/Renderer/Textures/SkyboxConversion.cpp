// The cube-map conversion of sky pictures. Compiled without multiply-add
// contraction (src/CMakeLists.txt), as the samplers it uses must be, so that
// its texels are the same in every preset.

#include "Core/Image/ImageSampler.h"
#include "Core/System/Log.h"
#include "Renderer/Textures/SkyboxTexture.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace ke::renderer
{
namespace
{
using Sampler3 = TVector3<float>;

// The colour component scaled to a channel of full-scale value `scale` and
// kept inside the channel's range [low, scale].
template <class Out>
float ScaledComponent(float component, double scale, double low)
{
    // Float channels have no full-scale limit, so the colour passes through unscaled and
    // unclamped.
    if constexpr (std::is_same_v<Out, float>)
        return component;
    else
    {
        // Fractions are cut, not rounded: 0.5 at scale 255 gives 127.5 and then 127, while 1.5
        // gives 382 and is clamped to 255. NaN is replaced before the clamp, because std::clamp
        // would pass it through.
        const double scaled = std::trunc(static_cast<double>(component) * scale);
        return static_cast<float>(std::clamp(std::isnan(scaled) ? 0.0 : scaled, low, scale));
    }
}

// A blended channel value kept inside [low, scale] (not a number: 0), so
// that a strength below 0 or not a number, which takes the blend out of
// the channel, converts defined.
template <class Out>
float InChannel(float value, double scale, double low)
{
    if constexpr (std::is_same_v<Out, float>)
        return value;
    else
        return static_cast<float>(std::clamp(std::isnan(value) ? 0.0 : static_cast<double>(value), low, scale));
}

// Full-scale values per channel of a layout (its own field widths for packed
// words, the type's maximum for values).
template <class Layout>
void ChannelScales(double scales[4], double& low)
{
    using Out = typename Layout::Out;
    low = 0.0;
    // Tested first, so that a packed layout is scaled by its field widths and not by the range of
    // its Out type. A 5-bit field gives (1 << 5) - 1 = 31, a 6-bit field 63.
    if constexpr (requires { Layout::kWidth; })
    {
        for (int c = 0; c < 4; ++c)
            scales[c] = static_cast<double>((1u << Layout::kWidth[c]) - 1u);
    }
    else if constexpr (std::is_same_v<Out, float>)
    {
        for (int c = 0; c < 4; ++c)
            scales[c] = 1.0;
    }
    else
    {
        // Signed types also lower `low`: Int8 gets a scale of 127 and a low of -128.
        for (int c = 0; c < 4; ++c)
            scales[c] = static_cast<double>(std::numeric_limits<Out>::max());
        low = static_cast<double>(std::numeric_limits<Out>::min());
    }
}

// Fills six faces stored one after another. Each texel becomes a direction, then a longitude and
// latitude, then a position in the source. The source must have passed CanSample, Layout must
// match its format, and `out` needs room for 6 * kFaceSize * kFaceSize texels. kDome is a template
// argument, so the choice of projection costs nothing per texel.
template <class Layout, bool kDome>
void ConvertFaces(const Image& source, uint8_t* out, const Colorf& color, float strength)
{
    using Out = typename Layout::Out;
    const Image::MipLevel& level = source.levels.front();
    ImageSampler<Layout, PixelWrap::MirroredRepeat> sampler;
    sampler.width = level.width;
    sampler.height = level.height;
    sampler.rowPitch = source.GetRowPitch();
    sampler.data = level.pixels;

    double scales[4];
    double low = 0.0;
    ChannelScales<Layout>(scales, low);
    const float components[4] = {color.r, color.g, color.b, color.a};
    float ground[4];
    for (int c = 0; c < 4; ++c)
        ground[c] = ScaledComponent<Out>(components[c], scales[c], low);

    // The spans are one less than the size, so a coordinate of 1 lands on the last column or row
    // and not past it.
    const float widthSpan = static_cast<float>(level.width - 1);
    const float heightSpan = static_cast<float>(level.height - 1);
    constexpr int32_t kSize = SkyboxTexture::kFaceSize;
    for (uint32_t face = 0; face < 6; ++face)
        for (int32_t j = 0; j < kSize; ++j)
        {
            // Row 0 gives -1 and row 512 gives 0. The divisor 1024 is a literal separate from
            // kFaceSize, so the two must change together for a face to span -1 to 1.
            const float v = static_cast<float>(j) * (1.0f / 1024.0f) * 2.0f - 1.0f;
            // Row 3 of face 2 starts (2 * kSize + 3) * kSize texels into the output.
            uint8_t* row = out + (static_cast<size_t>(face) * kSize + static_cast<size_t>(j)) * kSize * Layout::kBytes;
            for (int32_t k = 0; k < kSize; ++k)
            {
                const float u = static_cast<float>(k) * (1.0f / 1024.0f) * 2.0f - 1.0f;
                const Sampler3 d = SkyboxTexture::CubeFaceDirection(u, v, face);
                const float longitude = std::atan2(d.z, d.x);
                const float latitude = std::asin(d.y);
                // Longitude runs from -pi to pi: 0 falls on the middle of the picture, and pi
                // gives 3.1416 * 0.1591 + 0.5, just under 1, close to the last column.
                const float sx = (longitude * 0.1591f + 0.5f) * widthSpan;
                // A dome picture covers only the upper half: the horizon gives t = 0, straight up
                // about 1, and directions below the horizon a negative t. The other projection
                // covers both halves, with the horizon at 0.5.
                const float t = kDome ? latitude * 0.6366f : latitude * 0.3183f + 0.5f;
                const float sy = t * heightSpan;
                Out texel[4];
                // Below a dome's horizon sy is negative; the sampler's mirrored repeat is what
                // gives the blend below a picture value there.
                sampler.Sample(sx, sy, texel);
                // Fades the picture into the ground colour with depth below the horizon. For t =
                // -0.25 and a strength of 2, g is 0.25 and m is 0.75 squared = 0.5625, so the
                // ground gets 0.4375. A strength of 0 makes m 1 and keeps the picture; a larger
                // strength reaches the ground colour sooner.
                if (kDome && t < 0.0f)
                {
                    const float g = std::min(1.0f, -t);
                    const float m = std::pow(1.0f - g, strength);
                    for (int c = 0; c < Layout::kChannels; ++c)
                        texel[c] = pixellayout::Truncate<Out>(InChannel<Out>(
                            ground[c] * (1.0f - m) + static_cast<float>(texel[c]) * m, scales[c], low));
                }
                Layout::Write(row + static_cast<size_t>(k) * Layout::kBytes, texel);
            }
        }
}

// Turns the runtime projection into the template argument. Every value other than Dome takes the
// full-sphere path.
template <class Layout>
void Convert(const Image& source, SkyTextureType projection, uint8_t* out, const Colorf& color, float strength)
{
    if (projection == SkyTextureType::Dome)
        ConvertFaces<Layout, true>(source, out, color, strength);
    else
        ConvertFaces<Layout, false>(source, out, color, strength);
}

// The routine of the format, or null for one that is not supported.
using ConvertFn = void (*)(const Image&, SkyTextureType, uint8_t*, const Colorf&, float);
// The layout is chosen once per picture, so the texel loops hold no format switch. The sRGB
// formats share the routine of their plain counterparts, and their stored values are sampled and
// blended the same way.
ConvertFn ConverterOf(PixelFormat format)
{
    namespace L = pixellayout;
    switch (format)
    {
    case PixelFormat::RGB888:
    case PixelFormat::SRGB888:
        return &Convert<L::RGB888>;
    case PixelFormat::RGBA8888:
    case PixelFormat::SRGB888A8:
        return &Convert<L::RGBA8888>;
    case PixelFormat::BGR888:
        return &Convert<L::BGR888>;
    case PixelFormat::BGRA8888:
        return &Convert<L::BGRA8888>;
    case PixelFormat::RGB565:
        return &Convert<L::RGB565>;
    case PixelFormat::RGBA5551:
        return &Convert<L::RGBA5551>;
    case PixelFormat::RGBA4444:
        return &Convert<L::RGBA4444>;
    case PixelFormat::RGB10A2:
        return &Convert<L::RGB10A2>;
    case PixelFormat::A8:
    case PixelFormat::UInt8:
        return &Convert<L::OneByte>;
    case PixelFormat::LA88:
        return &Convert<L::LA88>;
    case PixelFormat::RGB16U:
        return &Convert<L::RGB16U>;
    case PixelFormat::RGBA16U:
        return &Convert<L::RGBA16U>;
    case PixelFormat::R32f:
        return &Convert<L::R32f>;
    case PixelFormat::RGB32f:
        return &Convert<L::RGB32f>;
    case PixelFormat::RGBA32f:
        return &Convert<L::RGBA32f>;
    case PixelFormat::Int8:
        return &Convert<L::Int8>;
    case PixelFormat::Int16:
        return &Convert<L::Int16>;
    case PixelFormat::Int32:
        return &Convert<L::Int32>;
    case PixelFormat::UInt16:
        return &Convert<L::UInt16>;
    case PixelFormat::UInt32:
        return &Convert<L::UInt32>;
    default:
        return nullptr;
    }
}

// BlendSeam works byte by byte with a limit of 255, so only formats with one byte per channel
// belong here. Formats not listed are converted without a blended seam.
bool GetsSeamBlend(PixelFormat format)
{
    return format == PixelFormat::RGB888 || format == PixelFormat::RGBA8888 || format == PixelFormat::BGR888 ||
           format == PixelFormat::BGRA8888;
}

// Level 0 has pixels, a width and height and every byte its rows need.
bool CanSample(const Image& source)
{
    if (source.levels.empty())
        return false;
    const Image::MipLevel& level = source.levels.front();
    const int64_t pitch = source.GetRowPitch();
    // The signs are tested before the casts, and the product is taken in 64 bits so that large
    // pictures do not wrap.
    return level.pixels != nullptr && level.width > 0 && level.height > 0 && pitch > 0 &&
           static_cast<uint64_t>(level.byteSize) >= static_cast<uint64_t>(pitch) * static_cast<uint64_t>(level.height);
}
} // namespace

// Faces 0 to 5 look along +x, -x, +y, -y, +z and -z. The result has unit length, which keeps y
// within the range asin needs; the fixed axis makes the length at least 1 before the division.
// Face 0 at u = v = 0 gives (1, 0, 0), the middle of a full-sphere picture. Another face number
// gives the zero vector.
TVector3<float> SkyboxTexture::CubeFaceDirection(float u, float v, uint32_t face)
{
    Sampler3 d;
    switch (face)
    {
    case 0:
        d = {1.0f, -v, -u};
        break;
    case 1:
        d = {-1.0f, -v, u};
        break;
    case 2:
        d = {u, 1.0f, v};
        break;
    case 3:
        d = {u, -1.0f, -v};
        break;
    case 4:
        d = {u, -v, 1.0f};
        break;
    case 5:
        d = {-u, -v, -1.0f};
        break;
    default:
        return {0.0f, 0.0f, 0.0f};
    }
    const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    return {d.x / length, d.y / length, d.z / length};
}

// Shifts the columns near both ends towards the mean of the row's first and last texel, so the
// picture's ends meet without a visible join. `fraction` is the share of the width blended, half
// at each end. A format without seam blending, or a source that cannot be sampled, comes back as a
// plain copy.
Image SkyboxTexture::BlendSeam(const Image& source, float fraction)
{
    Image copy(source);
    const int32_t bytes = pixelformat::GetPixelFormatDescriptor(source.format).GetBytesPerBlock();
    if (!GetsSeamBlend(source.format) || !CanSample(source))
        return copy;
    const Image::MipLevel& level = copy.levels.front();
    const int32_t width = level.width;
    // For a width of 1000 and a fraction of 0.05, w is 25, a is 25 and b is 974, so columns 25 to
    // 974 stay as they are. A fraction of 0 leaves every column in that middle range, and the
    // divisions by w are never reached.
    const float w = static_cast<float>(width) * fraction * 0.5f;
    const auto a = static_cast<int32_t>(w);
    const auto b = static_cast<int32_t>(static_cast<float>(width - 1) - w);
    const size_t pitch = static_cast<size_t>(width) * static_cast<size_t>(bytes);
    for (int32_t y = 0; y < level.height; ++y)
    {
        uint8_t* row = level.pixels + static_cast<size_t>(y) * pitch;
        const uint8_t* first = source.levels.front().pixels + static_cast<size_t>(y) * pitch;
        const uint8_t* last = first + static_cast<size_t>(width - 1) * static_cast<size_t>(bytes);
        float left[4];
        float right[4];
        for (int32_t c = 0; c < bytes; ++c)
        {
            // With 100 at the first texel and 200 at the last, mid is 150, left is +50 and right
            // is -50, so both ends become 150.
            const float mid = (static_cast<float>(first[c]) + static_cast<float>(last[c])) * 0.5f;
            left[c] = mid - static_cast<float>(first[c]);
            right[c] = mid - static_cast<float>(last[c]);
        }
        for (int32_t j = 0; j < width; ++j)
        {
            if (j >= a && j <= b)
                continue;
            const bool isLeft = j < a;
            // The weight is 1 at the outer column and falls towards the middle. The clamp matters
            // when w is not whole: a width of 100 gives w = 2.5 and b = 96, and column 99 would
            // get 3 / 2.5 = 1.2.
            const float weight = std::clamp(isLeft ? 1.0f - static_cast<float>(j) / w : static_cast<float>(j - b) / w,
                                            0.0f, 1.0f);
            uint8_t* texel = row + static_cast<size_t>(j) * static_cast<size_t>(bytes);
            for (int32_t c = 0; c < bytes; ++c)
            {
                const float offset = isLeft ? left[c] : right[c];
                texel[c] = static_cast<uint8_t>(std::clamp(static_cast<float>(texel[c]) + offset * weight, 0.0f, 255.0f));
            }
        }
    }
    return copy;
}

Image SkyboxTexture::ConvertToCubemap(const Image& source, SkyTextureType projection, const Colorf& color,
                                      float strength)
{
    // The format is checked before the pixels, so an unsupported one is reported as such even for
    // an empty picture. Both failures log and return an empty Image.
    const ConvertFn convert = ConverterOf(source.format);
    if (convert == nullptr)
    {
        kelogerr("Unsupported image format");
        return Image();
    }
    if (!CanSample(source))
    {
        kelogerr("ConvertToCubemap: the source has no pixels to sample");
        return Image();
    }
    // The cube takes the source's format, so one layout serves for reading and writing.
    Image cube({kFaceSize, kFaceSize}, 1, true, source.format);
    if (GetsSeamBlend(source.format))
        convert(BlendSeam(source, 0.05f), projection, cube.levels.front().pixels, color, strength);
    else
        convert(source, projection, cube.levels.front().pixels, color, strength);
    return cube;
}
} // namespace ke::renderer
