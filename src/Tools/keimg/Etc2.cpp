// keimg etc2: the ETC2 punch-through encoder on a picture.

#include "Core/File/FileStream.h"
#include "Core/File/Paths.h"
#include "Core/Image/ETC2Encoder.h"
#include "Core/Image/Image.h"
#include "Tools/keimg/Commands.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace ke::keimg
{
// Pads level 0 to whole blocks, encodes block by block and writes the raw blocks without a header,
// so the printed size is what a reader needs to interpret the file.
int Etc2(std::span<const std::string_view> arguments)
{
    int quality = 50;
    bool good = arguments.size() == 2 || arguments.size() == 4;
    if (arguments.size() == 4)
    {
        const std::string_view text = arguments[3];
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), quality);
        good = arguments[2] == "--quality" && error == std::errc() && end == text.data() + text.size();
    }
    if (!good)
    {
        std::fputs("usage: keimg etc2 IN OUT [--quality Q]\n", stderr);
        return kBadArguments;
    }
    Image image;
    if (!image.LoadFromFile(Utf8ToGenericPath(std::string(arguments[0]))))
        return Refused("load", arguments[0]);
    // The order of the tests matters: the level list must be known to be non-empty before level 0
    // is looked at.
    if (!image.ConvertToFormat(PixelFormat::RGBA8888) || image.levels.empty() || !image.levels[0].pixels ||
        image.levels[0].width < 1 || image.levels[0].height < 1)
    {
        std::fprintf(stderr, "keimg: %s has no pixels that convert to RGBA8888\n", std::string(arguments[0]).c_str());
        return kFailed;
    }
    const Image::MipLevel& level = image.levels[0];
    // Rounds up to a multiple of 4: 5 becomes 8 / 4 * 4 = 8, and 8 becomes 11 / 4 * 4 = 8.
    const int32_t width = (level.width + 3) / 4 * 4;
    const int32_t height = (level.height + 3) / 4 * 4;
    // Whole blocks: the edge pixels repeat into the padding.
    std::vector<uint32_t> pixels(size_t(width) * height);
    // Coordinates past the edge are clamped to the last column or row: at width 5, columns 5 to 7
    // copy column 4. Source rows are taken as width * 4 bytes apart.
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            std::memcpy(&pixels[size_t(y) * width + x],
                        level.pixels + (size_t(std::min(y, level.height - 1)) * level.width +
                                        size_t(std::min(x, level.width - 1))) *
                                           4,
                        4);
    // Each block of 16 pixels takes 8 bytes, so an 8 x 8 picture gives 4 blocks and 32 bytes.
    std::vector<uint8_t> blocks(size_t(width / 4) * (height / 4) * 8);
    int64_t total = 0;
    for (int32_t by = 0; by < height / 4; ++by)
        for (int32_t bx = 0; bx < width / 4; ++bx)
        {
            uint32_t block[16];
            // Gathers four runs of four pixels, 16 bytes each. For block (1, 0) of an 8 pixel wide
            // picture, row 2 starts at pixel 2 * 8 + 4 = 20.
            for (int y = 0; y < 4; ++y)
                std::memcpy(block + 4 * y, &pixels[size_t(by * 4 + y) * width + size_t(bx) * 4], 16);
            ETC2BlockResult result;
            total += EncodeETC2Block(block, quality, result);
            std::memcpy(&blocks[(size_t(by) * (width / 4) + size_t(bx)) * 8], result.bytes, 8);
        }
    std::printf("%d x %d, %zu blocks, error %lld\n", width, height, blocks.size() / 8, static_cast<long long>(total));
    if (!FileStream::WriteFile(Utf8ToGenericPath(std::string(arguments[1])), blocks.data(), blocks.size()))
        return Refused("write", arguments[1]);
    return kDone;
}
} // namespace ke::keimg
