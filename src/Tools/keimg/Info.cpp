// keimg info FILE: what ke::Image makes of a file, level by level.

#include "Core/File/FilePath.h"
#include "Core/File/Paths.h"
#include "Core/Image/Image.h"
#include "Core/Image/PixelFormat.h"
#include "Tools/keimg/Commands.h"

#include <cstdio>
#include <string>

namespace ke::keimg
{
int Info(std::span<const std::string_view> arguments)
{
    if (arguments.size() != 1)
    {
        std::fputs("usage: keimg info FILE\n", stderr);
        return kBadArguments;
    }
    Image image;
    if (!image.LoadFromFile(Utf8ToGenericPath(std::string(arguments[0]))))
        return Refused("load", arguments[0]);
    std::printf("format %s\n", pixelformat::GetName(image.format));
    std::printf("cube %s\n", image.IsCube() ? "yes" : "no");
    std::printf("levels %zu\n", image.levels.size());
    for (size_t index = 0; index < image.levels.size(); ++index)
    {
        const Image::MipLevel& level = image.levels[index];
        // A loaded image has every level's bytes in `data`.
        std::printf("level %zu: %d x %d x %d, offset %td, %u bytes\n", index, level.width, level.height, level.depth,
                    level.pixels - image.data.data(), level.byteSize);
    }
    return kDone;
}
} // namespace ke::keimg
