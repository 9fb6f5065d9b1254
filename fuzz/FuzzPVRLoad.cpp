// PVR files from outside, through both loaders (version 3 and the legacy
// header) on the same bytes: each either refuses the file (false, image
// cleared) or loads a flat image whose levels all lie inside its own bytes,
// in the format the header map gives.

#include "Core/Image/Image.h"
#include "Core/Image/ImageFileKind.h"
#include "FuzzCheck.h"

#include <cstdint>
#include <span>

namespace
{
void LoadAs(bool isVersion3, const uint8_t* data, size_t size)
{
    ke::Image image;
    image.data.assign(data, data + size);
    const std::span<const uint8_t> bytes(data, size);
    const ke::PixelFormat mapped = isVersion3 ? ke::GetPVR3PixelFormat(bytes) : ke::GetPVR2PixelFormat(bytes);
    if (!image.LoadPVRFromMemory(isVersion3))
    {
        KE_FUZZ_CHECK(!image.IsValid() && image.levels.empty() && image.data.empty());
        return;
    }
    KE_FUZZ_CHECK(image.format == mapped && !image.IsCube() && !image.levels.empty());
    const uint8_t* begin = image.data.data();
    const uint8_t* end = begin + image.data.size();
    for (const ke::Image::MipLevel& level : image.levels)
    {
        KE_FUZZ_CHECK(level.width >= 1 && level.height >= 1 && level.depth == 1);
        KE_FUZZ_CHECK(level.pixels >= begin + 52 && level.pixels <= end &&
                      level.byteSize <= static_cast<size_t>(end - level.pixels));
        volatile uint8_t last = level.pixels[level.byteSize - 1];
        (void)last;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LoadAs(true, data, size);
    LoadAs(false, data, size);
    return 0;
}
