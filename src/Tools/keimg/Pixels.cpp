// keimg convert and resample: the pixel conversions and the affine
// resampling of ke::Image on a file's levels.

#include "Core/File/FilePath.h"
#include "Core/File/FileStream.h"
#include "Core/File/Paths.h"
#include "Core/Image/Image.h"
#include "Core/Image/PixelFormat.h"
#include "Core/Image/PixelUtils.h"
#include "Core/KEType/KEType.h"
#include "Core/Math/Matrix.h"
#include "Tools/keimg/Commands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace ke::keimg
{
// Looks the name up in the registered enum, by exact spelling. It depends on the type registration
// having run: without it there is no type info and each name is treated as unknown.
std::optional<PixelFormat> ParsePixelFormat(std::string_view name)
{
    const KETypeInfo* info = KETypeTryGetInfo(KETypeOf<PixelFormat>());
    if (!info)
        return std::nullopt;
    const auto found = info->enumValueByName.find(std::string(name));
    if (found == info->enumValueByName.end())
        return std::nullopt;
    return static_cast<PixelFormat>(found->second);
}

int ConvertFormat(std::span<const std::string_view> arguments)
{
    // A wrong argument count and an unknown format name both end in the usage text, before any
    // file is opened.
    const std::optional<PixelFormat> format =
        arguments.size() == 3 ? ParsePixelFormat(arguments[1]) : std::nullopt;
    if (!format)
    {
        std::fputs("usage: keimg convert IN FORMAT OUT (FORMAT a pixel format name such as RGBA8888)\n", stderr);
        return kBadArguments;
    }
    Image image;
    if (!image.LoadFromFile(Utf8ToGenericPath(std::string(arguments[0]))))
        return Refused("load", arguments[0]);
    // Kept for the error message, which names the source format after the conversion has been
    // tried.
    const PixelFormat from = image.format;
    if (!image.ConvertToFormat(*format))
    {
        std::fprintf(stderr, "keimg: no conversion from %s to %s\n", pixelformat::GetName(from),
                     pixelformat::GetName(*format));
        return kFailed;
    }
    std::vector<uint8_t> bytes;
    std::printf("format %s\n", pixelformat::GetName(image.format));
    for (size_t index = 0; index < image.levels.size(); ++index)
    {
        const Image::MipLevel& level = image.levels[index];
        std::printf("level %zu: %d x %d x %d, %u bytes\n", index, level.width, level.height, level.depth,
                    level.byteSize);
        // The levels follow each other without header or padding, so the printed byte counts are
        // the way to find one: after levels of 64 and 16 bytes the third starts at 80. A level
        // without pixels is printed but adds nothing.
        if (level.pixels)
            bytes.insert(bytes.end(), level.pixels, level.pixels + level.byteSize);
    }
    if (!FileStream::WriteFile(Utf8ToGenericPath(std::string(arguments[2])), bytes.data(), bytes.size()))
        return Refused("write", arguments[2]);
    return kDone;
}
} // namespace ke::keimg

namespace ke::keimg
{
namespace
{
// The copy gives strtof the terminating zero that a slice of a comma list lacks. The empty text
// needs its own test, since strtof would stop at its start, which is also its end, and pass it as
// 0.
std::optional<float> ParseFloat(std::string_view text)
{
    const std::string owned(text);
    char* end = nullptr;
    const float value = std::strtof(owned.c_str(), &end);
    if (owned.empty() || end != owned.c_str() + owned.size())
        return std::nullopt;
    return value;
}

struct ResampleOptions
{
    std::string input, output;
    TMatrix3<float> matrix;
    PixelFilter filter = PixelFilter::Nearest;
    int32_t wrap = 0;
};

// Options come in pairs of name and value, so the loop steps by two and a name without a value is
// refused. A repeated option overwrites the earlier one.
std::optional<ResampleOptions> ParseResample(std::span<const std::string_view> arguments)
{
    if (arguments.size() < 2)
        return std::nullopt;
    ResampleOptions options;
    options.input = arguments[0];
    options.output = arguments[1];
    for (size_t i = 2; i < arguments.size(); i += 2)
    {
        if (i + 1 >= arguments.size())
            return std::nullopt;
        const std::string_view option = arguments[i];
        const std::string_view value = arguments[i + 1];
        if (option == "--matrix")
        {
            std::string_view rest = value;
            for (int element = 0; element < 9; ++element)
            {
                const size_t comma = rest.find(',');
                const auto number = ParseFloat(rest.substr(0, comma));
                // A comma must follow elements 0 to 7 and must not follow element 8, so eight or
                // ten numbers are both refused. The elements fill the matrix row by row: in
                // "2,0,0,0,2,0,5,0,1" the 5 lands in row 2, column 0, the shift in x.
                if (!number || (element < 8) != (comma != std::string_view::npos))
                    return std::nullopt;
                options.matrix(element / 3, element % 3) = *number;
                rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            }
        }
        else if (option == "--filter" && (value == "nearest" || value == "bilinear"))
            options.filter = value == "nearest" ? PixelFilter::Nearest : PixelFilter::Bilinear;
        else if (option == "--wrap")
        {
            // Any number: values without a loop are the resampler's to refuse.
            const auto number = ParseFloat(value);
            // The round trip through an integer refuses fractions: 1.5 comes back as 1 and
            // differs, 2 stays 2.
            if (!number || *number != float(int32_t(*number)))
                return std::nullopt;
            options.wrap = int32_t(*number);
        }
        else
            return std::nullopt;
    }
    return options;
}

// The transformed source rectangle's far corner, at least one pixel.
int32_t OutputSide(float extent)
{
    // Written as a negated comparison so that NaN, which fails every ordering test, also gives one
    // pixel. Larger extents round up, 100.2 to 101, and the cap is applied before the cast, so the
    // cast stays within the integer's range.
    if (!(extent >= 1.0f))
        return 1;
    return extent > 16384.0f ? 16384 : int32_t(std::ceil(extent));
}
} // namespace

int Resample(std::span<const std::string_view> arguments)
{
    const std::optional<ResampleOptions> options = ParseResample(arguments);
    if (!options)
    {
        std::fputs("usage: keimg resample IN OUT.png --matrix m0,...,m8 --filter nearest|bilinear --wrap N\n",
                   stderr);
        return kBadArguments;
    }
    Image image;
    if (!image.LoadFromFile(Utf8ToGenericPath(options->input)))
        return Refused("load", options->input);
    const TMatrix3<float>& m = options->matrix;
    float right = 0.0f;
    float down = 0.0f;
    // An image without levels counts as 0 x 0 here; the failure is left to the validity test on
    // the result.
    const float w = float(image.levels.empty() ? 0 : image.levels[0].width);
    const float h = float(image.levels.empty() ? 0 : image.levels[0].height);
    // Transforms the four corners as row vectors and keeps the largest x and y. A 4 x 2 picture
    // with scale 2 and a shift of 5 in x reaches 4 * 2 + 5 = 13 by 2 * 2 = 4. Both maxima start at
    // 0, because the output begins at the origin and corners at negative positions do not enlarge
    // it.
    for (const auto& [x, y] : {std::pair(0.0f, 0.0f), std::pair(w, 0.0f), std::pair(0.0f, h), std::pair(w, h)})
    {
        right = std::max(right, x * m(0, 0) + y * m(1, 0) + m(2, 0));
        down = std::max(down, x * m(0, 1) + y * m(1, 1) + m(2, 1));
    }
    const Image result = image.Resample(m, static_cast<PixelWrap>(options->wrap), options->filter, OutputSide(right),
                                        OutputSide(down));
    std::vector<uint8_t> encoded;
    // A refused resampling shows up as an invalid image and shares its message with a failed
    // encoding. The two zeros set no size limit.
    if (!result.IsValid() || !result.SaveAsPNG(0, 0, encoded))
    {
        std::fprintf(stderr, "keimg: cannot resample %s\n", options->input.c_str());
        return kFailed;
    }
    if (!FileStream::WriteFile(Utf8ToGenericPath(options->output), encoded.data(), encoded.size()))
        return Refused("write", options->output);
    std::printf("%d x %d\n", result.levels[0].width, result.levels[0].height);
    return kDone;
}
} // namespace ke::keimg
