// JPEG and PNG bytes of an image's level 0 through stb_image_write, scaled
// down with stb_image_resize when asked. The writers get their rows from a
// buffer of their own, last row in memory first, so stb_image_write's
// process-wide flip setting is never touched.

#include "Core/Image/Image.h"
#include "Core/Image/ImageInternal.h"
#include "Core/System/Log.h"

#include <stb/stb_image_resize.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <utility>

namespace ke
{
namespace
{
// The picture that the writers encode, top row first.
struct Picture
{
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<uint8_t> rows;
};

// Scaled down to fit the maxima (0 or less: that axis is free), keeping the
// aspect ratio; never enlarged; each side at least 1.
TVector2<int> FittedSize(int width, int height, int32_t maxWidth, int32_t maxHeight)
{
    if (maxWidth <= 0 && maxHeight <= 0)
        return {width, height};
    constexpr float kUnlimited = 1e30f;
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    const float widthRatio = maxWidth > 0 ? static_cast<float>(maxWidth) / w : kUnlimited;
    const float heightRatio = maxHeight > 0 ? static_cast<float>(maxHeight) / h : kUnlimited;
    const float scale = std::min(widthRatio, heightRatio);
    if (scale >= 1.0f)
        return {width, height};
    return {std::max(1, static_cast<int>(w * scale)), std::max(1, static_cast<int>(h * scale))};
}

void ReverseRows(std::vector<uint8_t>& rows, size_t pitch)
{
    const size_t count = pitch == 0 ? 0 : rows.size() / pitch;
    for (size_t top = 0, bottom = count; top + 1 < bottom; ++top, --bottom)
        std::swap_ranges(rows.begin() + top * pitch, rows.begin() + (top + 1) * pitch,
                         rows.begin() + (bottom - 1) * pitch);
}

// stb_image_write and stb_image_resize index pixels with int.
bool FitsStb(uint64_t width, uint64_t height, uint64_t channels)
{
    return width * height * channels <= uint64_t(INT_MAX);
}

// Steps shared by both encoders: the checks with their lines ("JPG" or
// "PNG" in them), the fit and the rows in the writers' order. Nothing when
// the image is refused or cannot be scaled.
std::optional<Picture> PrepareForEncode(const Image& image, int32_t maxWidth, int32_t maxHeight, const char* kind)
{
    if (image.format == PixelFormat::Unknown)
        return std::nullopt;
    if (image.data.empty() || image.levels.empty())
    {
        KE_LOG_ERROR("Image::SaveAs{0} - Image has no data to save as {0}", kind);
        return std::nullopt;
    }
    if (image.format != PixelFormat::RGB888 && image.format != PixelFormat::RGBA8888)
    {
        KE_LOG_ERROR("Image::SaveAs{0} - Image must be in RGB888 or RGBA8888 format to save as {0}", kind);
        return std::nullopt;
    }
    const Image::MipLevel& level = image.levels.front();
    const int channels = image.format == PixelFormat::RGB888 ? 3 : 4;
    // A level whose bytes do not hold its pixels has nothing to save either.
    if (!level.pixels || level.width <= 0 || level.height <= 0 ||
        uint64_t(level.byteSize) < uint64_t(level.width) * uint64_t(level.height) * channels)
    {
        KE_LOG_ERROR("Image::SaveAs{0} - Image has no data to save as {0}", kind);
        return std::nullopt;
    }
    if (!FitsStb(level.width, level.height, channels))
        return std::nullopt;

    Picture picture;
    const TVector2<int> size = FittedSize(level.width, level.height, maxWidth, maxHeight);
    picture.width = size.x;
    picture.height = size.y;
    picture.channels = channels;
    const size_t pitch = size_t(size.x) * channels;
    picture.rows.resize(pitch * size_t(size.y));
    if (size.x != level.width || size.y != level.height)
    {
        if (!stbir_resize_uint8(level.pixels, level.width, level.height, 0, picture.rows.data(), size.x, size.y, 0,
                                channels))
            return std::nullopt;
        ReverseRows(picture.rows, pitch);
    }
    else
    {
        for (int row = 0; row < size.y; ++row)
            std::memcpy(picture.rows.data() + size_t(row) * pitch, level.pixels + size_t(size.y - 1 - row) * pitch,
                        pitch);
    }
    return picture;
}

void AppendChunk(void* context, void* bytes, int size)
{
    auto& output = *static_cast<std::vector<uint8_t>*>(context);
    const auto* first = static_cast<const uint8_t*>(bytes);
    output.insert(output.end(), first, first + size);
}
} // namespace

bool Image::SaveAsJPG(int32_t maxWidth, int32_t maxHeight, std::vector<uint8_t>& output, int32_t quality) const
{
    const std::optional<Picture> picture = PrepareForEncode(*this, maxWidth, maxHeight, "JPG");
    // A JPEG frame stores each side in 16 bits.
    if (!picture || picture->width > 65535 || picture->height > 65535)
        return false;
    return stbi_write_jpg_to_func(&AppendChunk, &output, picture->width, picture->height, picture->channels,
                                  picture->rows.data(), std::clamp(quality, 1, 100)) != 0;
}

bool Image::SaveAsPNG(int32_t maxWidth, int32_t maxHeight, std::vector<uint8_t>& output) const
{
    const std::optional<Picture> picture = PrepareForEncode(*this, maxWidth, maxHeight, "PNG");
    // The writer keeps every filtered row (one filter byte more each) in one
    // int-sized buffer.
    if (!picture || !FitsStb(uint64_t(picture->width) * picture->channels + 1, picture->height, 1))
        return false;
    return image::detail::AppendStbPng(picture->rows.data(), picture->width * picture->channels, picture->width,
                                       picture->height, picture->channels, output);
}
} // namespace ke
