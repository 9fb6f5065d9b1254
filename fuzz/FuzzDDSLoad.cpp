// DDS files from outside, through the loader the texture code uses: a file is
// either refused (false, image cleared) or loaded with every level inside the
// image's own bytes, and its format is the one the header map gives.

#include "Core/Image/Image.h"
#include "Core/Image/ImageFileKind.h"
#include "FuzzCheck.h"

#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ke::Image image;
    image.data.assign(data, data + size);
    const ke::PixelFormat mapped = ke::GetDDSPixelFormat(std::span<const uint8_t>(data, size));
    if (!image.LoadDDSFromMemory())
    {
        KE_FUZZ_CHECK(!image.IsValid() && image.levels.empty() && image.data.empty() && !image.IsCube());
        return 0;
    }
    KE_FUZZ_CHECK(image.format == mapped && !image.levels.empty() && image.data.size() == size);
    const uint8_t* begin = image.data.data();
    const uint8_t* end = begin + image.data.size();
    for (const ke::Image::MipLevel& level : image.levels)
    {
        KE_FUZZ_CHECK(level.width >= 1 && level.height >= 1 && level.depth == 1);
        KE_FUZZ_CHECK(level.pixels >= begin && level.pixels <= end &&
                      level.byteSize <= static_cast<size_t>(end - level.pixels));
        // Touch the first and last byte so the sanitizer sees any stray pointer.
        volatile uint8_t first = level.pixels[0];
        volatile uint8_t last = level.pixels[level.byteSize - 1];
        (void)first;
        (void)last;
    }
    KE_FUZZ_CHECK(image.GetDataSize() <= image.data.size());
    return 0;
}
