// keimg convert: the pixel conversions of ke::Image on a file's levels.

#include "Core/File/FilePath.h"
#include "Core/File/FileStream.h"
#include "Core/File/Paths.h"
#include "Core/Image/Image.h"
#include "Core/Image/PixelFormat.h"
#include "Core/KEType/KEType.h"
#include "Tools/keimg/Commands.h"

#include <cstdio>
#include <optional>
#include <string>

namespace ke::keimg
{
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
    const std::optional<PixelFormat> format =
        arguments.size() == 3 ? ParsePixelFormat(arguments[1]) : std::nullopt;
    if (!format)
    {
        std::fputs("usage: keimg convert IN FORMAT OUT (FORMAT a pixel format name such as RGBA8888)\n", stderr);
        return kBadArguments;
    }
    Image image;
    if (!image.LoadFromFile(Utf8ToGenericPath(std::string(arguments[0]))))
        return kFailed;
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
        if (level.pixels)
            bytes.insert(bytes.end(), level.pixels, level.pixels + level.byteSize);
    }
    if (!FileStream::WriteFile(Utf8ToGenericPath(std::string(arguments[2])), bytes.data(), bytes.size()))
    {
        std::fprintf(stderr, "keimg: cannot write %s\n", std::string(arguments[2]).c_str());
        return kFailed;
    }
    return kDone;
}
} // namespace ke::keimg
