/*
 * Turns one picture file into a PNG or JPEG file; the two entry points differ just in the flag
 * they hand to a shared routine. The arguments become one options record, the image is loaded and
 * its pixel format checked, and the first bytes of the file are read a second time to learn its
 * kind. That kind decides whether level 0 is turned upside down in memory, so the flip has to sit
 * between loading and encoding. The output file is not touched until encoding has succeeded.
 */
#include "Tools/keimg/Commands.h"

#include "Core/File/FilePath.h"
#include "Core/File/FileStream.h"
#include "Core/File/Paths.h"
#include "Core/Image/Image.h"
#include "Core/Image/ImageFileKind.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ke::keimg
{
namespace
{
constexpr int kDefaultQuality = 92;

struct Options
{
    std::string input;
    std::string output;
    int maxWidth = 0;
    int maxHeight = 0;
    int quality = kDefaultQuality;
};

// Accepts the text only if the number uses it up: "92" passes, while "92x", "+92", an empty text
// and a value too large for int give nothing. Negative numbers pass, so callers check the range.
std::optional<int> ParseInt(std::string_view text)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// IN OUT, then the options in any order; --quality only when asked for.
std::optional<Options> ParseArguments(std::span<const std::string_view> arguments, bool withQuality)
{
    const size_t count = arguments.size();
    if (count < 2)
        return std::nullopt;
    Options options{std::string(arguments[0]), std::string(arguments[1])};
    for (size_t i = 2; i < count; ++i)
    {
        const std::string_view option = arguments[i];
        // An option with too few values after it fails this test and ends in the final else, which
        // refuses the arguments. A repeated option overwrites the earlier one.
        if (option == "--max" && i + 2 < count)
        {
            const auto width = ParseInt(arguments[i + 1]);
            const auto height = ParseInt(arguments[i + 2]);
            if (!width || !height || *width < 0 || *height < 0)
                return std::nullopt;
            options.maxWidth = *width;
            options.maxHeight = *height;
            i += 2;
        }
        else if (withQuality && option == "--quality" && i + 1 < count)
        {
            const auto quality = ParseInt(arguments[i + 1]);
            if (!quality || *quality < 1 || *quality > 100)
                return std::nullopt;
            options.quality = *quality;
            ++i;
        }
        else
            return std::nullopt;
    }
    return options;
}

int Usage(bool jpeg)
{
    std::fputs(jpeg ? "usage: keimg tojpg IN OUT.jpg [--max W H] [--quality Q]\n"
                    : "usage: keimg topng IN OUT.png [--max W H]\n",
               stderr);
    return kBadArguments;
}

// The decoders of TIFF, DDS and PVR files keep the file's first row first;
// every other one stores the bottom row first, which the encoders expect.
void StoreBottomRowFirst(Image& image, ImageFileKind kind)
{
    if (kind == ImageFileKind::Unknown || image.levels.empty() || !image.levels[0].pixels)
        return;
    Image::MipLevel& level = image.levels[0];
    const size_t pitch = size_t(image.GetRowPitch());
    uint8_t* rows = level.pixels;
    // Swaps rows from both ends towards the middle; bottom is one past the row to swap. With 5
    // rows, 0 and 4 then 1 and 3 change places, and the loop stops at top 2, bottom 3 with the
    // middle row left alone. Just level 0 is turned.
    for (size_t top = 0, bottom = size_t(level.height); pitch > 0 && top + 1 < bottom; ++top, --bottom)
        std::swap_ranges(rows + top * pitch, rows + (top + 1) * pitch, rows + (bottom - 1) * pitch);
}

int Convert(std::span<const std::string_view> arguments, bool jpeg)
{
    const std::optional<Options> options = ParseArguments(arguments, jpeg);
    if (!options)
        return Usage(jpeg);

    const FilePath input = Utf8ToGenericPath(options->input);
    Image image;
    if (!image.LoadFromFile(input))
        return Refused("load", options->input);
    if (image.format != PixelFormat::RGB888 && image.format != PixelFormat::RGBA8888)
    {
        // Only 8-bit RGB and RGBA pictures are encoded.
        std::fprintf(stderr, "keimg: %s is not an 8-bit RGB or RGBA picture\n", options->input.c_str());
        return kFailed;
    }
    std::vector<uint8_t> header(std::min<size_t>(image.data.size(), 48));
    {
        // The block ends the stream before the output is written, which matters when both names
        // mean the same file. A file that cannot be read again leaves an empty header.
        FileStream stream(input);
        header.resize(stream.IsOpen() && stream.Read(header.data(), header.size()) ? header.size() : 0);
    }
    StoreBottomRowFirst(image, GetImageFileKind(std::span<const uint8_t>(header)));

    std::vector<uint8_t> encoded;
    const bool ok = jpeg ? image.SaveAsJPG(options->maxWidth, options->maxHeight, encoded, options->quality)
                         : image.SaveAsPNG(options->maxWidth, options->maxHeight, encoded);
    if (!ok)
    {
        std::fprintf(stderr, "keimg: cannot encode %s\n", options->input.c_str());
        return kFailed;
    }
    if (!FileStream::WriteFile(Utf8ToGenericPath(options->output), encoded.data(), encoded.size()))
        return Refused("write", options->output);
    return 0;
}
} // namespace

int ToPng(std::span<const std::string_view> arguments)
{
    return Convert(arguments, false);
}

int ToJpg(std::span<const std::string_view> arguments)
{
    return Convert(arguments, true);
}
} // namespace ke::keimg
