// A sky image from outside through the HDR pyramid: the first six bytes give
// the row length in bytes (16 bits), the height (8 bits), the bytes per
// pixel, the element code and the row stride's excess; the rest are the
// pixels, in a buffer of exactly their size. The pyramid is built, or
// refused with -1 and the record left unset; no read leaves the buffer.

#include "FuzzCheck.h"
#include "ke_raytrace/SkyProps.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6 || size > 65536 + 6)
        return 0;
    const int32_t rowBytes = data[0] | (data[1] << 8);
    const int32_t height = data[2];
    const uint32_t bytesPerPixel = data[3] & 0x1F;
    const uint32_t code = data[4] & 0xF;
    const int32_t excess = data[5];
    const size_t pixelBytes = size - 6;
    const auto pixels = std::make_unique<uint8_t[]>(std::max<size_t>(pixelBytes, 1));
    std::memcpy(pixels.get(), data + 6, pixelBytes);

    TBitmap8 image;
    image.Init(rowBytes, height, false, pixels.get());
    image.stride = rowBytes + excess;
    image.size = pixelBytes;
    image.flags |= bytesPerPixel << 19;
    image.SetTypeCode(code);

    _KERaytrace::_SkyProps sky;
    const int32_t pixelWidth = _KERaytrace::_SkyProps::SourcePixelWidth(image);
    const int32_t levelSize[2] = {pixelWidth, height};
    const int result = sky.GenHDRPyramid(levelSize, &image, _KERaytrace::_SkyProps::DOME, 1.0f, 2.2f, 100.0f);
    KE_FUZZ_CHECK(result == 0 || result == -1);
    KE_FUZZ_CHECK(sky.isSetUp == (result == 0));
    if (result == 0)
    {
        KE_FUZZ_CHECK(sky.levels[0].width == pixelWidth && sky.levels[0].height == height);
        for (int n = 1; n < _KERaytrace::_SkyProps::kLevelCount; ++n)
            KE_FUZZ_CHECK(sky.levels[n].width == std::max(1, sky.levels[n - 1].width / 2));
    }
    sky.Reset();
    return 0;
}
